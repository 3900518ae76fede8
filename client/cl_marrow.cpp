// The client's glue to the marrow model system: the client system and its renderer attachment,
// the replication feed, the model clock, entities, the view weapon, bolt-on spins, menu models.
#include "client/cl_marrow.h"

#include <cmath>
#include <cstring>

#include "abi/marrow_gl.h"
#include "client/client.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "marrow/bit_buffer.h"
#include "marrow/host.h"
#include "marrow/marrow_api.h"
#include "marrow/system.h"
#include "server/sv_marrow.h"

static const float CLOCK_RESYNC = 0.5f;   // seconds off the server before jumping to it
static const float CLOCK_SMOOTH = 0.05f;  // share of the server time taken per frame

static const int TEXTURE_LIMIT_DEFAULT = 256;  // without mrl_dv_maxtexsize

static const int EF_SPIN = 0x2000;          // yaw turns by the system clock
// The union of the four bits below (0x20, 0x40, 0x10, 0x1000) and 0x8. An entity with 0x8 alone
// has no bit of its own to test and lands in the plain two-frame case.
static const int EF_FRAME_ANIMS = 0x1078;   // frame from the client time
static const int EF_FRAME_FAST = 0x20;
static const int EF_FRAME_TENTHS = 0x40;
static const int EF_FRAME_PLUS2 = 0x10;
static const int EF_FRAME_HALF = 0x1000;
static const float SPIN_DEGREES_PER_TICK = 1.0f;  // per 10 ms: 100 degrees a second
static const float YAW_BYTE_DEGREES = 1.40625f;   // 360 / 256

static const int RF_MARROW_ENTITY = 0x400000;
static const int RF_MARROW_OWN = 0x400002;
static const int RF_MARROW_VIEWWEAPON = 0x400015;
static const float OWN_ORIGIN_NUDGE = 0.0625f;

static const float VIEWWEAPON_MAX_FOV = 95;
static const int PM_DEAD_TYPE = 2;

static const int BOLT_SPINS = 256;
static const int BOLT_IDLE_FRAMES = 120;  // a record unused this long may be taken over
static const float BOLT_MAX_STEP = 0.25f; // a longer gap between frames does not spin
static const float BOLT_SPEED_UNIT = 512;  // speeds are in 1/512 radian per second
static const double TWO_PI = 6.283185307179586;

static RefOptionalExport get_tal_exports = {"DV_GetTalRefExports", 0, nullptr};

namespace {
// One spinning instance. base is the transform without our spin, and applied is what the instance
// read back after our last write. When a later read differs from applied, something else moved the
// instance and base has to be taken again. The angles are in radians.
struct BoltSpin {
    int handle;  // 0 = free
    IMarrowInst *instance;
    float base[16];
    float applied[16];
    float angles[3];
    float lastTime;
    int lastFrame;
};

// Menu models are never culled.
struct MenuParams final : MarrowRenderParams {
    uint8_t Cull(const float *) override { return 0; }
};
}  // namespace

// All of the client's state for the model system, zero at start. An attached of 0, a clockSet of 0
// and a bolt handle of 0 each mean "nothing yet", so no setup call is needed before the functions
// below run.
static struct {
    int attached;
    TalRefExports *talExports;
    int clockSet;
    float clock;
    float previousClock;
    int frameNumber;
    float gameTime;
    struct {
        float previous, delta, current;
        int valid;
    } record;
    float recordedView[3];
    int recordedViewSet;
    int dumpThisFrame;
    int renderedFrames;
    struct {
        int valid;
        int handle;
        float base[16];
        float applied[16];
    } weapon;
    BoltSpin bolts[BOLT_SPINS];
} glue;

// Whoever changes the elements afterwards must also correct the flag, as MenuMatrix does, or the
// change is lost in a multiply.
void Matrix4_Identity(marrow::Matrix *m)
{
    memset(m->m, 0, sizeof(m->m));
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
    m->identity = 1;
}

// The model system reaches the engine through its host record; the client installs it
// before the client system is first used.
IMarrowSystem *CL_MarrowSystem(void)
{
    // A host record that is already installed is kept. The check runs on each call, so no caller
    // has to care which of them is first.
    if (!marrow::HostInstalled())
        marrow::SetHost(&marrow::EngineHostServices());
    return Marrow_GetSystem(1);
}

static float Value(const char *name) { return Cvar_VariableValue(name); }

bool CL_MarrowActive(void) { return glue.attached && Value("dv_clmarrow") != 0; }

// Handle 0 stands for "no instance" and is answered without touching the system, so callers can
// pass a player's or an entity's handle unchecked.
IMarrowInst *CL_MarrowInstance(int handle)
{
    if (!handle)
        return nullptr;
    IMarrowSystem *sys = CL_MarrowSystem();
    return sys ? sys->FindInstance(handle) : nullptr;
}

static void MarrowInfo_f(void)
{
    ClientPlayerState *ps = CL_CurrentPlayerState();
    int handle = ps ? ps->playerInstanceId : 0;
    Com_Printf("Marrow client system %p, renderer %s, game clock %.4f (svc_frame %d, %.4f)\n",
               (void *)CL_MarrowSystem(), glue.attached ? "attached" : "not attached", glue.clock, glue.frameNumber,
               glue.gameTime);
    Com_Printf("view weapon handle %d: %s\n", handle,
               !handle ? "none" : CL_MarrowInstance(handle) ? "instance" : "no instance");
}

void CL_MarrowInit(void)
{
    Cvar_GetInternal("dv_clmarrow", "1", 0);
    Cvar_GetInternal("dv_entdump", "0", 0);
    Cvar_GetInternal("mrl_specular", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("mrl_light_method", "3", CVAR_ARCHIVE);
    Cvar_GetInternal("mrl_no_texture_stack", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("freezeworld", "0", 0);
    Cvar_GetInternal("mrl_dv_maxtexsize", "2048", CVAR_ARCHIVE);
    Cmd_AddCommand("dv_marrowinfo", MarrowInfo_f);
    // Creates the client system now, after its settings exist, rather than at the first message or
    // frame that needs it.
    CL_MarrowSystem();
}

// ---------------------------------------------------------------- renderer

void CL_MarrowAttachRenderer(void)
{
    // The old attachment is dropped before anything can fail, so each early return below leaves a
    // consistent "not attached" state, in which entities, view weapon and bolt-ons are turned
    // away.
    glue.talExports = nullptr;
    glue.attached = 0;
    glue.weapon.valid = 0;
    auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&get_tal_exports));
    if (!get)
        return;
    TalRefExports *tal = get();
    if (!tal || !tal->TalAttachModelSystem)
        return;
    Cvar *limit = Cvar_FindVar("mrl_dv_maxtexsize");
    // CL_MarrowInit registers the variable with 2048, so the fallback of 256 applies just when the
    // variable does not exist at all.
    Marrow_SetTextureLimit(limit ? Cvar_ToInt(limit->value) : TEXTURE_LIMIT_DEFAULT);
    // The renderer answers -1 to refuse. The attachment is recorded after any other answer, so
    // attached and talExports are set together or not at all.
    if (tal->TalAttachModelSystem(0, 0, CL_MarrowSystem()) != -1) {
        glue.talExports = tal;
        glue.attached = 1;
        return;
    }
    Com_Printf("Marrow: the renderer refused the client system\n");
}

void CL_MarrowDetachRenderer(void)
{
    // A null system tells the renderer to let go of ours. This calls into the renderer, so its
    // code must still be loaded. CL_MarrowForgetRenderer clears the same three fields without that
    // call.
    if (glue.attached && glue.talExports && glue.talExports->TalAttachModelSystem)
        glue.talExports->TalAttachModelSystem(0, 0, nullptr);
    glue.attached = 0;
    glue.talExports = nullptr;
    glue.weapon.valid = 0;
}

void CL_MarrowForgetRenderer(void)
{
    glue.attached = 0;
    glue.talExports = nullptr;
    glue.weapon.valid = 0;
}

// ---------------------------------------------------------------- replication

// The model system's reader records what went wrong and stops; the rest of the stream would be
// read against state it never built, so the failure ends the connection with its text.
static void DropOnReplicationFailure(IMarrowSystem *sys)
{
    // TakeNetError belongs to the concrete class and not to the interface, hence the cast. A null
    // system or another implementation gives null here and is passed over.
    auto *system = dynamic_cast<marrow::System *>(sys);
    if (!system)
        return;
    std::string error = system->TakeNetError();
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands.
    if (!error.empty())
        Com_Error(ERR_DROP, "%s", error.c_str());
}

// What loads for a remote server's objects is the connection's: the player's own server never
// lists it for its clients, and it is let go when the connection ends.
static void NoteConnectionLoads(void)
{
    // A server state of 0 means no server runs in this process, so the loads that follow are due
    // to a remote one.
    if (!Com_ServerState())
        Marrow_NoteConnectionLoads(1);
}

void CL_MarrowBeginLevel(void)
{
    // Noted before replication is accepted, so that loads caused by the first messages already
    // count as the connection's.
    NoteConnectionLoads();
    if (IMarrowSystem *sys = CL_MarrowSystem()) {
        sys->ClientStartAccepting();
        DropOnReplicationFailure(sys);
        sys->Purge();
    }
}

void CL_ParseMarrowReliable(const byte *data, int length)
{
    IMarrowSystem *sys = CL_MarrowSystem();
    if (!sys)
        return;
    NoteConnectionLoads();
    // The reader never writes through the buffer.
    marrow::BitBuffer in(const_cast<byte *>(data), (length > 0 ? length : 0) * 8);
    // Read afresh for each message, so a changed setting reaches the next reliable message. Either
    // variable at 0 turns it off.
    int lighting = Value("mrl_specular") > 0 && Value("mrl_light_method") > 0;
    sys->ClientReadReliable(0, &in, lighting);
    DropOnReplicationFailure(sys);
}

void CL_ParseMarrowFrame(const byte *data, int length)
{
    IMarrowSystem *sys = CL_MarrowSystem();
    if (!sys)
        return;
    marrow::BitBuffer in(const_cast<byte *>(data), (length > 0 ? length : 0) * 8);
    // The frame number and time are those stored by the last CL_MarrowSetClock. That call must
    // come before the payload of the same server frame, or the reader would file the data under
    // the frame before.
    sys->ClientReadUnreliable(glue.frameNumber, &in, glue.gameTime);
    DropOnReplicationFailure(sys);
}

// ---------------------------------------------------------------- clock

void CL_MarrowResetClock(void)
{
    if (IMarrowSystem *sys = CL_MarrowSystem())
        sys->Reset();
    // With clockSet at 0, CL_MarrowTime falls back to the client time and the next server frame
    // sets the clock outright. Clearing the record makes the first delta after a reset 0 instead
    // of a leap from the old game's time.
    glue.clockSet = 0;
    glue.clock = glue.previousClock = 0;
    glue.record = {};
    glue.frameNumber = 0;
    glue.gameTime = 0;
    glue.weapon.valid = 0;
}

void CL_MarrowEndConnection(void)
{
    // The order matters: the reset lets the objects go first, and the purge can then drop the
    // files that nothing holds any more. The notes on the connection's files are forgotten last.
    CL_MarrowResetClock();
    Marrow_PurgeUnheld();
    Marrow_ForgetConnectionFiles();
}

void CL_MarrowSetClock(int frame, float gametime)
{
    // The raw server values are kept beside the smoothed clock, since the unreliable reader needs
    // the exact ones.
    glue.frameNumber = frame;
    glue.gameTime = gametime;
    if (!glue.clockSet) {
        glue.clockSet = 1;
        glue.clock = gametime;
    } else if (fabsf(glue.clock - gametime) > CLOCK_RESYNC) {
        glue.clock = gametime;
    } else {
        glue.clock = (1 - CLOCK_SMOOTH) * glue.clock + CLOCK_SMOOTH * gametime;
    }
}

void CL_MarrowAdvanceClock(float seconds)
{
    glue.previousClock = glue.clock;
    Cvar *freeze = Cvar_FindVar("freezeworld");
    // The clock runs between server frames just while it has been set, the game is active and
    // neither pause nor freezeworld holds it. The test on seconds keeps a zero or negative step
    // from turning it back.
    if (glue.clockSet && seconds > 0 && Value("paused") == 0 && (!freeze || freeze->value == 0) &&
        cls.state == ca_active)
        glue.clock += seconds;
    if (Value("dv_entdump") == 0) {
        glue.dumpThisFrame = 0;
        return;
    }
    // Stays set until the next call here, so the frame record, the entities and the view weapon of
    // this one frame all print, although the variable is already back at 0.
    glue.dumpThisFrame = 1;
    Cvar_SetDerived(Cvar_FindVar("dv_entdump"), "dv_entdump", "0");  // the one-shot switch, by its setter's hand
    Com_Printf("dv_entdump: real %d ms client time %.3f clock %.5f (svc_frame %d, game time %.3f; frame time %.4f, "
               "state %d, paused %g, freezeworld %s)\n",
               Sys_TimeMillis(), cl.time * 0.001, glue.clock, glue.frameNumber, glue.gameTime, seconds, cls.state,
               Value("paused"), freeze && freeze->string ? freeze->string : "-");
}

float CL_MarrowTime(void) { return glue.clockSet ? glue.clock : cl.time * 0.001f; }

void CL_MarrowGetClock(float *previous, float *delta, float *current)
{
    // Until a scene has been recorded there is no earlier time to measure from, so both ends are
    // the present and the delta is 0.
    if (glue.record.valid) {
        *previous = glue.record.previous;
        *delta = glue.record.delta;
        *current = glue.record.current;
    } else {
        *previous = *current = CL_MarrowTime();
        *delta = 0;
    }
}

void CL_MarrowFrameRecord(void)
{
    float now = CL_MarrowTime();
    // Each record starts where the last one ended, so the deltas add up without gaps or overlaps.
    // A second call in the same scene would replace the real delta with 0. The delta can be
    // negative when the server pulled the clock back.
    float previous = glue.record.valid ? glue.record.current : now;
    glue.record.previous = previous;
    glue.record.delta = now - previous;
    glue.record.current = now;
    glue.record.valid = 1;
    // Kept for CL_MarrowAddEntity, which places the player's own model at the view origin of this
    // scene.
    VectorCopy(cl.refdef.view_origin, glue.recordedView);
    glue.recordedViewSet = 1;
    if (glue.dumpThisFrame)
        Com_Printf("dv_entdump: frame record game %.5f/%.5f/%.5f\n", previous, now - previous, now);
}

// ---------------------------------------------------------------- entities

void CL_MarrowFrameCount(void) { glue.renderedFrames++; }

// An angle in degrees through the 16-bit angle units the wire uses. Whole turns go first: the
// integer conversion of a large angle (a spin after a day and a half) would overflow.
static float Angle16(float degrees)
{
    float turn = std::isfinite(degrees) ? fmodf(degrees, 360.0f) : 0.0f;
    // The conversion goes through int because a negative float has no defined conversion to an
    // unsigned type, while int to uint16_t wraps. So -90 gives -16384, then 49152, and comes back
    // as 270.
    return (float)((uint16_t)(int)(turn * 65536 / 360)) * 360.0f / 65536;
}

void CL_MarrowLerpEntity(SceneEntity *ent, const ParseEntity *s)
{
    ClientEntity *cent = CL_GetClientEntity(s->number);
    // Without a client entity for this number, both ends are the state itself, and every
    // interpolation below yields its plain values.
    const ParseEntity *prev = cent ? &cent->prev : s;
    const ParseEntity *cur = cent ? &cent->current : s;
    float frac = cl.lerpfrac;
    if (s->effects & EF_SPIN) {
        ent->angles[0] = LerpAngle(prev->angles[0], cur->angles[0], frac);
        // Integer division makes 10 ms ticks: 4000 ms is tick 400, which gives a yaw of 40
        // degrees. The system clock does not stop with the game, so the yaw keeps turning during a
        // pause.
        ent->angles[1] = Angle16((float)fmod((double)(Sys_TimeMillis() / 10) * SPIN_DEGREES_PER_TICK, 360.0));
        ent->angles[2] = LerpAngle(prev->angles[2], cur->angles[2], frac);
    } else {
        for (int i = 0; i < 3; i++)
            ent->angles[i] = LerpAngle(prev->angles[i], cur->angles[i], frac);
        if (s->modelindex2) {
            // The low byte is signed: 0xC0 is -64, and -64 * 1.40625 turns the yaw by -90 degrees.
            int offset = (int8_t)(s->modelindex3 & 0xff);  // 256ths of a turn
            ent->angles[0] = -ent->angles[0];
            ent->angles[2] = -ent->angles[2];
            ent->angles[1] = Angle16(ent->angles[1] + offset * YAW_BYTE_DEGREES);
        }
    }
    if (s->effects & EF_FRAME_ANIMS) {
        // Counts half seconds: 0 up to 499 ms, 1 from 500 ms, 2 from 1000 ms. The tests below go
        // in order, so the fast bit wins over the tenths bit when both are set.
        int a = (cl.time * 2) / 1000;
        if (s->effects & EF_FRAME_FAST) {
            ent->frame = a;
        } else if (s->effects & EF_FRAME_TENTHS) {
            ent->frame = cl.time / 100;
        } else {
            // Alternates between frames 0 and 1, or 2 and 3 with the plus-2 bit. The integer
            // halving then settles each pair on one frame: 0 for the first and 1 for the second.
            int f = (s->effects & EF_FRAME_PLUS2) ? (a & 1) + 2 : (a & 1);
            if (s->effects & EF_FRAME_HALF)
                f /= 2;
            ent->frame = f;
        }
    } else {
        ent->frame = s->frame;
    }
    ent->old_frame = prev->frame;
    ent->alpha = 1.0f;
    // The weight of old_frame: a quarter of the way to the current state, lerpfrac is 0.25 and the
    // old frame still counts for 0.75.
    ent->back_lerp = 1 - frac;
    ent->render_flags = s->renderfx;
}

static void DumpEntity(const char *label, const SceneEntity *e)
{
    Com_Printf("  %s org(%g %g %g) ang(%g %g %g) frame %d flags %08x alpha %g\n", label, e->origin[0], e->origin[1],
               e->origin[2], e->angles[0], e->angles[1], e->angles[2], e->frame, (unsigned)e->render_flags, e->alpha);
}

// A false return means nothing was added to the scene. Apart from the player's own entity, origin
// and angles are used as the caller filled them in.
bool CL_MarrowAddEntity(SceneEntity *ent, const ParseEntity *s, bool ownPlayer)
{
    if (!glue.attached || Value("dv_clmarrow") == 0 || !s)
        return false;
    // Model and skin are cleared because the flag set below, and not a model pointer, marks the
    // entity as the model system's.
    ent->model = nullptr;
    ent->skin = nullptr;
    ent->skin_number = 0;
    ent->render_flags = s->renderfx | RF_MARROW_ENTITY;
    if (ownPlayer) {
        ent->render_flags |= RF_MARROW_OWN;
        for (int i = 0; i < 3; i++)
            ent->origin[i] = glue.recordedViewSet ? glue.recordedView[i] : cl.refdef.view_origin[i] + OWN_ORIGIN_NUDGE;
        // With both origins equal there is no movement left to interpolate, so the player's own
        // model stays fixed to the view.
        VectorCopy(ent->origin, ent->old_origin);
    }
    if (glue.dumpThisFrame) {
        char label[32];
        Com_sprintf(label, sizeof(label), "ent %d", s->number);
        DumpEntity(label, ent);
    }
    V_AddEntity(ent);
    return true;
}

// Whether the player's own view may show a view weapon at all: alive, cl_gun set, not zoomed.
static bool ViewWeaponAllowed(const ClientPlayerState *ps)
{
    if (!ps || ps->remoteViewActive != 0 || Value("cl_gun") == 0)
        return false;
    const PlayerState34 &p = cl.frame.playerstate;
    // The limit itself still shows the weapon: a field of view of 95 passes and 96 does not.
    return p.fov <= VIEWWEAPON_MAX_FOV && p.pmove.pm_type != PM_DEAD_TYPE && p.stats[1] > 0;
}

// The conditions under which the view weapon is drawn through the model system (the player
// module's note effects ask the same).
static bool ViewWeaponShown(const ClientPlayerState *ps) { return ps && ps->playerInstanceId && ViewWeaponAllowed(ps); }

bool CL_MarrowViewWeaponShown(void) { return CL_MarrowActive() && ViewWeaponShown(CL_CurrentPlayerState()); }

bool CL_ViewWeaponAllowed(void) { return ViewWeaponAllowed(CL_CurrentPlayerState()); }

void CL_MarrowViewWeapon(void)
{
    if (!CL_MarrowViewWeaponShown())
        return;
    int handle = CL_CurrentPlayerState()->playerInstanceId;
    IMarrowInst *inst = CL_MarrowInstance(handle);
    if (!inst) {
        // The handle may arrive before its instance does. Dropping the base makes the next
        // successful lookup read the transform anew.
        glue.weapon.valid = 0;
        return;
    }
    float read[16];
    inst->GetTransform16(read);
    // Our own last write keeps the base; anything else moved the instance and becomes the base.
    if (!(glue.weapon.valid && glue.weapon.handle == handle && !memcmp(read, glue.weapon.applied, sizeof(read)))) {
        memcpy(glue.weapon.base, read, sizeof(read));
        glue.weapon.handle = handle;
        glue.weapon.valid = 1;
    }
    const float *bob = V_BobOffset();
    float m[16];
    // Each frame starts from the base and not from the last result, so the bob never accumulates.
    memcpy(m, glue.weapon.base, sizeof(m));
    // The bob is laid along the matrix's own axes, its first three rows, and added to the
    // translation in elements 12 to 14. If the first row is (0, 1, 0), a bob[0] of 2 moves the
    // weapon by 2 in y.
    for (int i = 0; i < 3; i++)
        m[12 + i] += bob[0] * m[i] + bob[1] * m[4 + i] + bob[2] * m[8 + i];
    inst->SetTransform16(m);
    // Read back instead of copying m: the next frame compares bit for bit, and any change the
    // instance makes while storing would otherwise look like a move by someone else.
    inst->GetTransform16(glue.weapon.applied);

    SceneEntity ent{};
    ent.angles[0] = -cl.refdef.view_angles[0];
    ent.angles[1] = cl.refdef.view_angles[1];
    ent.angles[2] = -cl.refdef.view_angles[2];
    VectorCopy(cl.refdef.view_origin, ent.origin);
    VectorCopy(cl.refdef.view_origin, ent.old_origin);
    // The frame field carries the instance handle here, not an animation frame.
    ent.frame = handle;
    ent.back_lerp = 1 - cl.lerpfrac;
    ent.render_flags = RF_MARROW_VIEWWEAPON;
    if (glue.dumpThisFrame)
        DumpEntity("view weapon", &ent);
    V_AddEntity(&ent);
}

// ---------------------------------------------------------------- bolt-ons

static BoltSpin *FindSpin(int handle, IMarrowInst *inst, bool *same)
{
    *same = false;
    // Handle and instance must both match, so a handle that now names another instance does not
    // inherit the old base. The whole table is searched before a free record is considered, since
    // a free one may lie ahead of the match.
    for (BoltSpin &b : glue.bolts)
        if (b.handle == handle && b.instance == inst) {
            *same = true;
            return &b;
        }
    // Idle time is counted in frames that add packet entities: a record last used in frame 100 can
    // be taken from frame 221 on.
    for (BoltSpin &b : glue.bolts)
        if (!b.handle || glue.renderedFrames - b.lastFrame > BOLT_IDLE_FRAMES)
            return &b;
    return nullptr;
}

// rows' = R x rows for the first three rows of a row-major 4x4.
static void Rotate(float *m, int axis, float angle)
{
    if (angle == 0)
        return;
    float c = cosf(angle), s = sinf(angle);
    float r[3][3];
    if (axis == 2) {
        float z[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
        memcpy(r, z, sizeof(r));
    } else if (axis == 1) {
        float y[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
        memcpy(r, y, sizeof(r));
    } else {
        float x[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
        memcpy(r, x, sizeof(r));
    }
    // Every new row needs all three old ones, so the result is built aside and copied back at the
    // end.
    float out[12];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            out[i * 4 + j] = r[i][0] * m[j] + r[i][1] * m[4 + j] + r[i][2] * m[8 + j];
    memcpy(m, out, sizeof(out));
}

void CL_MarrowAddBoltOns(const int16_t *list)
{
    if (!glue.attached || Value("dv_clmarrow") == 0 || !list)
        return;
    float now = CL_MarrowTime();
    // Elements 1 to 3 of the list are the speeds about the three axes, and 4 to 7 are up to four
    // instance handles that share them.
    for (int k = 4; k < 8; k++) {
        int handle = list[k];
        IMarrowInst *inst = handle ? CL_MarrowInstance(handle) : nullptr;
        if (!inst)
            continue;
        bool same;
        BoltSpin *b = FindSpin(handle, inst, &same);
        if (!b)
            continue;  // more spinning instances than records: this one stays still
        float read[16];
        inst->GetTransform16(read);
        if (same) {
            // Something else moved the instance since our last write, so its present transform
            // becomes the base and the spin starts again from zero.
            if (memcmp(read, b->applied, sizeof(read))) {
                memcpy(b->base, read, sizeof(read));
                b->angles[0] = b->angles[1] = b->angles[2] = 0;
            }
        } else {
            *b = {};
            memcpy(b->base, read, sizeof(read));
            b->handle = handle;
            b->instance = inst;
            b->lastTime = now;
            b->lastFrame = glue.renderedFrames - 1;  // a new record spins in this frame
        }
        // An instance listed by several entities is turned once per frame and not once for each of
        // them.
        if (b->lastFrame == glue.renderedFrames)
            continue;
        b->lastFrame = glue.renderedFrames;
        float dt = now - b->lastTime;
        b->lastTime = now;
        // Covers a clock that was set back as well as a long gap. lastTime has already moved on,
        // so the spin resumes smoothly in the next frame.
        if (dt < 0 || dt > BOLT_MAX_STEP)
            dt = 0;
        // A speed of 256 is half a radian per second, so a step of 0.1 s adds 0.05. The remainder
        // keeps the angle within one turn, where a float stays precise.
        for (int i = 0; i < 3; i++)
            b->angles[i] = (float)fmod(b->angles[i] + list[1 + i] / BOLT_SPEED_UNIT * dt, TWO_PI);
        float m[16];
        memcpy(m, b->base, sizeof(m));
        // Each turn multiplies from the left, so the order of these calls is part of the result
        // and cannot be changed freely.
        Rotate(m, 2, b->angles[2]);
        Rotate(m, 1, b->angles[1]);
        Rotate(m, 0, b->angles[0]);
        inst->SetTransform16(m);
        inst->GetTransform16(b->applied);
    }
}

// ---------------------------------------------------------------- menu models

static int TextureStackFlag(void)
{
    Cvar *var = Cvar_FindVar("mrl_no_texture_stack");
    // Asking again with the archive flag gives a variable made by a plain "set" the same
    // registration as in CL_MarrowInit.
    if (!var || !(var->flags & CVAR_ARCHIVE))  // config.cfg's "set" may have made it
        var = Cvar_GetInternal("mrl_no_texture_stack", "0", CVAR_ARCHIVE);
    return var && var->value > 0.5f;
}

static void MenuCommon(MenuParams *p, float time)
{
    p->time = time;
    p->specularAllowed = 1;
    p->noTextureAnimation = (uint8_t)TextureStackFlag();
    p->additiveScale = 1.0f;
    float one = 1.0f;
    memcpy(&p->reserved2[2], &one, sizeof(one));
}

// The identity moved to (x, y); flagged identity only when it did not move, since a flagged
// matrix is taken whole by Multiply and would lose the translation.
static void MenuMatrix(marrow::Matrix *m, float x, float y)
{
    Matrix4_Identity(m);
    m->m[12] = x;
    m->m[13] = y;
    m->identity = x == 0 && y == 0;
}

void CL_MarrowDrawMenuModel(IMarrowInst *inst, float x, float y, float time, int bolt)
{
    if (!inst)
        return;
    MenuParams p{};
    MenuCommon(&p, time);
    p.lightVector[0] = x + 50;
    p.lightVector[1] = y + 50;
    p.lightVector[2] = 200;
    if (bolt) {
        // The bolt supplies the whole placement, so x and y then affect just the light, and the
        // eye position is not set.
        inst->GetBoltMatrix(time, &p.worldMatrix, bolt, 7, 1);
    } else {
        // At (320, 240) the model stands at that point with the eye at (320, 240, -200) and the
        // light at (370, 290, 200).
        MenuMatrix(&p.worldMatrix, x, y);
        p.eyePosition[0] = x;
        p.eyePosition[1] = y;
        p.eyePosition[2] = -200;
    }
    inst->Draw(&p);
}

void CL_MarrowDrawMenuModel2(IMarrowInst *inst, float x, float y, float time, float light)
{
    if (!inst)
        return;
    MenuParams p{};
    MenuCommon(&p, time);
    p.ambient[0] = p.ambient[1] = p.ambient[2] = light;
    p.lightVector[0] = -0.45f;
    p.lightVector[1] = -0.55f;
    p.lightVector[2] = -1.0f;
    // Marks lightVector as a direction, which is why it does not depend on x and y as it does in
    // CL_MarrowDrawMenuModel.
    p.directionalLight = 1;
    MenuMatrix(&p.worldMatrix, x, y);
    p.eyePosition[0] = x;
    p.eyePosition[1] = y;
    p.eyePosition[2] = -200;
    inst->Draw(&p);
}

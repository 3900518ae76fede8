// The view: the frame's scene lists, V_RenderView, the Tal view computation with its bob, the
// Tal player-state ring, the game type and the view commands.
#include "client/view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/effects/fx.h"
#include "client/platform/vid.h"
#include "client/cl_parse.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "ui/hud.h"

// Gathers what the renderer draws each frame and works out the camera it is drawn from.
// V_RenderView drives it: BuildScene resets the counts, CL_AddEntities and the helpers here append
// through the V_Add functions, and the refdef is pointed at these static arrays before
// FX_RenderFrame. V_CalcViewValues blends the two latest server frames into the view origin,
// angles and fov, then feeds the player's position to V_Bob. V_RenderView registers its first-use
// cvars before anything reads them, while the test and stats cvars need V_Init to have run.
SceneEntity r_entities[V_MAX_ENTITIES];
SceneLight r_dlights[V_MAX_LIGHTS];
SceneParticle r_particles[V_MAX_PARTICLES];
// Indexed by style number rather than appended, and not cleared by BuildScene, so a style keeps
// its value until it is set again.
SceneLightStyle r_lightstyles[V_MAX_LIGHTSTYLES];
int r_numentities, r_numdlights, r_numparticles;

static ClientPlayerState null_playerstate;

static const int TEST_ENTITIES = 32;
static const int TEST_PARTICLE_COLOR = 8;
static const float CROSSHAIR_RANGE = 8192;
static const int CROSSHAIR_RENDER_FLAGS = 0x2018;
static const float FOV_MIN = 1, FOV_MAX = 179;
static const float THUNDER_SPEED = 1200;  // units per second the thunder travels
static const int THUNDER_VARIANTS = 3;

static const float BOB_MAX_SPEED = 300;
static const float BOB_SPEED_SMOOTH = 200;
static const float BOB_RATE = 5.1f;
static const float BOB_AMPLITUDE = 0.0046667f;
static const float BOB_LAND_SPEED = 30;  // falling faster than this dips the view on landing
static const float BOB_DIP_SCALE = -0.0216667f;
static const float BOB_DIP_MAX = -1.3f;
static const float BOB_DIP_FALL = 12, BOB_DIP_RISE = 4;

static void *gun_model;
static int gun_frame;
static int view_type;
// Remote view mode and parameter of the previous V_CalcViewValues call; a change in either makes
// the camera snap instead of gliding.
static int last_camera_mode, last_camera_entity;
// The fov before widescreen widening, as V_GetFov reports it; 95 until the first view is computed.
static float zoom_fov = 95;
static int game_type;

// State of the view bob between frames. A zeroed struct is a valid start: the next V_Bob takes its
// position as the last one, so no false speed appears.
static struct {
    bool initialised;
    vec3_t last_position;
    float last_speed;
    float phase;
    float last_vz;
    float dip, dip_target;
    vec3_t offset;
} bob;

// The latest lightning strike and its thunder, still to come while pending is set. There is one
// slot, so a new strike before the thunder sounds replaces the old one. A last_id of -1 means that
// no id has been read yet.
static struct {
    int last_id = -1;
    bool pending;
    float time;
    float distance;
    bool files_made;
} strike;

static Cvar *cl_testblend, *cl_testparticles, *cl_testentities, *cl_testlights, *cl_stats;
static Cvar *r_dv_lightning_strike, *crosshair_3d, *crosshair_3d_glow, *crosshair_3d_glow_r,
    *crosshair_3d_glow_g, *crosshair_3d_glow_b;

// ---------------------------------------------------------------- scene lists

void V_AddEntity(const SceneEntity *ent)
{
    // A full list drops the addition silently; lights and particles do the same.
    if (r_numentities >= V_MAX_ENTITIES)
        return;
    r_entities[r_numentities++] = *ent;
}

void V_AddLight(const vec3_t origin, float intensity, float r, float g, float b)
{
    if (r_numdlights >= V_MAX_LIGHTS)
        return;
    SceneLight *dl = &r_dlights[r_numdlights++];
    VectorCopy(origin, dl->origin);
    dl->intensity = intensity;
    dl->color[0] = r;
    dl->color[1] = g;
    dl->color[2] = b;
}

void V_AddParticle(const vec3_t origin, int color, float alpha)
{
    if (r_numparticles >= V_MAX_PARTICLES)
        return;
    SceneParticle *p = &r_particles[r_numparticles++];
    VectorCopy(origin, p->origin);
    p->color = color;
    p->alpha = alpha;
}

void V_AddLightStyle(int style, float r, float g, float b)
{
    if (style < 0 || style >= V_MAX_LIGHTSTYLES)
        Com_Error(ERR_DROP, "Bad light style %i", style);
    SceneLightStyle *ls = &r_lightstyles[style];
    // The plain sum, not an average: a style of 1, 1, 1 has a white of 3.
    ls->white = r + g + b;
    ls->rgb[0] = r;
    ls->rgb[1] = g;
    ls->rgb[2] = b;
}

// Orders by model address, then by skin address, so that entities sharing both end up next to each
// other after the sort. The order has no other meaning and may differ between runs.
int V_CompareEntities(const SceneEntity *a, const SceneEntity *b)
{
    uintptr_t ma = (uintptr_t)a->model, mb = (uintptr_t)b->model;
    if (ma != mb)
        return ma < mb ? -1 : 1;
    uintptr_t sa = (uintptr_t)a->skin, sb = (uintptr_t)b->skin;
    if (sa != sb)
        return sa < sb ? -1 : 1;
    return 0;
}

static int CompareEntities(const void *a, const void *b)
{
    return V_CompareEntities((const SceneEntity *)a, (const SceneEntity *)b);
}

// ---------------------------------------------------------------- player states and game type

ClientPlayerState *CL_CurrentPlayerState(void)
{
    if (CL_TalProtocol()) {
        ClientPlayerState *ps = CL_PlayerStateFrame(cl.frame.serverframe);
        // Ring slots are reused, so a valid slot may still hold another frame; the frame number
        // has to match as well.
        if (ps->valid && ps->serverframe == cl.frame.serverframe)
            return ps;
    }
    memset(&null_playerstate, 0, sizeof(null_playerstate));  // callers may have written to it
    return &null_playerstate;
}

void V_ApplyViewFlags(const ClientPlayerState *state, int flags)
{
    // The frame's values are the connection's: they end with it, and the player's own come back.
    if (flags & 0x1)
        Cvar_SetForConnection("r_nearclipdist", (view_type == 2 || view_type == 7) ? "1" : "4");
    if (flags & 0x400000) {
        char text[16];
        snprintf(text, sizeof(text), "%d", state->cinematicFreeze);
        Cvar_SetForConnection("cl_cinematicfreeze", text);
    }
}

float V_GetFov(void) { return zoom_fov; }

int CL_GameType(void) { return game_type; }

void CL_SetGameType(int type)
{
    game_type = type;
    // With a local server running, deathmatch is left as that server has it.
    if (!Com_ServerState()) {
        char text[16];
        snprintf(text, sizeof(text), "%d", type);
        Cvar_SetForConnection("deathmatch", text);  // the player's next local game keeps its own
    }
    // Player states and bob from before the change must not be blended into the new game; clearing
    // the ring makes CL_CurrentPlayerState return the zeroed state until a new one arrives.
    memset(cl_playerstates, 0, sizeof(cl_playerstates));
    memset(&bob, 0, sizeof(bob));
    CL_ClearStringPackages();
    HUD_ResetLevelState();
}

void *V_GunModelOverride(void) { return gun_model; }
int V_GunFrameOverride(void) { return gun_frame; }

// ---------------------------------------------------------------- bob

void V_Bob(const vec3_t position, int movement)
{
    float dt = cls.rframetime;
    // Both speeds are divided by dt. A frame without elapsed time keeps the previous offset and
    // last position, so its movement counts in the next one.
    if (dt <= 0)
        return;
    if (!bob.initialised) {
        bob.initialised = true;
        VectorCopy(position, bob.last_position);
    }
    float dx = position[0] - bob.last_position[0], dy = position[1] - bob.last_position[1];
    float h = sqrtf(dx * dx + dy * dy) / dt;
    // The cap also absorbs teleports, which would otherwise show up as an enormous speed.
    if (h > BOB_MAX_SPEED)
        h = BOB_MAX_SPEED;
    float vz = (position[2] - bob.last_position[2]) / dt;
    VectorCopy(position, bob.last_position);
    // At a dt of 0.01 the test is last_speed * 2 > h. Stopping dead from 300 then gives 225, then
    // 168.75, and so on, rather than cutting the swing off at once.
    if (bob.last_speed * dt * BOB_SPEED_SMOOTH > h)  // slowing down eases out
        h = (bob.last_speed * 3 + h) * 0.25f;
    bob.last_speed = h;
    // The phase advances with the square root of speed: 5.1 radians per second at 300, and still
    // 2.55 at 75. Accumulating it keeps the wave continuous when the speed changes.
    bob.phase += sqrtf(h / BOB_MAX_SPEED) * BOB_RATE * dt;
    float amplitude = h * BOB_AMPLITUDE;
    if (movement == 3 || movement == 4)
        amplitude *= 0.5f;
    // A landing is a frame with almost no vertical speed right after one falling faster than 30. A
    // last_vz of -60 gives a target of -0.65; from -90 on the target stays at -1.3. Since last_vz
    // is overwritten below, one landing triggers once.
    if (fabsf(vz) < 0.0005f && bob.last_vz < -BOB_LAND_SPEED) {
        bob.dip_target = (fabsf(bob.last_vz) - BOB_LAND_SPEED) * BOB_DIP_SCALE;
        if (bob.dip_target < BOB_DIP_MAX)
            bob.dip_target = BOB_DIP_MAX;
    }
    bob.last_vz = vz;
    // The dip falls at 12 units per second until it reaches the target, then recovers at 4. A
    // target of 0 means no fall is in progress, so it is cleared on arrival to let the recovery
    // start.
    if (bob.dip_target != 0) {
        bob.dip -= BOB_DIP_FALL * dt;
        if (bob.dip <= bob.dip_target) {
            bob.dip = bob.dip_target;
            bob.dip_target = 0;
        }
    } else if (bob.dip < 0) {
        bob.dip += BOB_DIP_RISE * dt;
        if (bob.dip > 0)
            bob.dip = 0;
    }
    float wave = sinf(bob.phase);
    bob.offset[0] = 0;
    bob.offset[1] = amplitude * 0.9f * wave;
    // The absolute value makes the view rise twice for each full sideways swing. At full speed the
    // amplitude is 1.4, which gives 1.26 sideways and 0.56 up.
    bob.offset[2] = fabsf(amplitude * 0.4f * wave) + bob.dip;
}

const float *V_BobOffset(void) { return bob.offset; }

// ---------------------------------------------------------------- Tal view

static float WidenFov(float fov, float width, float height)
{
    double half = tan(fov / 360.0 * M_PI);
    return (float)(2 * atan(half * (width / height) * 0.75) * 180.0 / M_PI);
}

static void CheckFov(float fov)
{
    if (fov < FOV_MIN || fov > FOV_MAX)
        Com_Error(ERR_DROP, "Bad fov: %f", fov);
}

// Fills the refdef's origin, angles, fov and blend for the current moment between two server
// frames. The order matters: a remote view replaces the player's origin and angles, and the
// direction vectors are taken after that.
void V_CalcViewValues(void)
{
    ClientPlayerState *s = CL_CurrentPlayerState();
    int32_t previous = (int32_t)((uint32_t)cl.frame.serverframe - 1u);  // wraps, as the frame number may
    ClientPlayerState *r = nullptr;
    ClientFrame *oldframe = &cl.frames[previous & CL_UPDATE_MASK];
    // The slot may have been reused or never filled. Falling back to the current frame makes both
    // ends of the blend equal, so the view stands still instead of sweeping from stale data.
    if (oldframe->serverframe != previous || !oldframe->valid) {
        oldframe = &cl.frame;
    } else {
        ClientPlayerState *prev = CL_PlayerStateFrame(previous);
        if (prev->valid && prev->serverframe == previous)
            r = prev;
    }
    // Without a previous Tal state, w is the current one and the blends below reduce to its
    // values.
    const ClientPlayerState *w = r ? r : s;
    const PlayerState34 *ps = &cl.frame.playerstate;
    const PlayerState34 *ops = &oldframe->playerstate;
    for (int i = 0; i < 3; i++)
        if (abs(ops->pmove.origin[i] - ps->pmove.origin[i]) > 2048)  // a teleport
            ops = ps;

    // While paused the view sits exactly on the newest frame.
    float f = Cvar_VariableValue("paused") ? 1 : cl.lerpfrac;
    view_type = cl.attractloop ? 5 : s->pmTypeRaw;
    float *org = cl.refdef.view_origin, *ang = cl.refdef.view_angles;

    if (Cvar_VariableValue("cl_predict") && !(ps->pmove.pm_flags & 0x80) && !cl.attractloop) {
        // The prediction error is taken off in full at f = 0 and fades to nothing at f = 1, so a
        // correction is spread over the server frame.
        for (int i = 0; i < 3; i++)
            org[i] = cl.predicted_origin[i] + ops->viewoffset[i] + f * (ps->viewoffset[i] - ops->viewoffset[i]) -
                     (1 - f) * cl.prediction_error[i];
        // A predicted step is smoothed over 100 ms: 25 ms after a step of 16 the view is still 12
        // lower. As the difference is unsigned, a step time ahead of the clock wraps to a huge
        // value and is skipped.
        unsigned delta = (unsigned)(cls.realtime - cl.predicted_step_time);
        if (delta < 100)
            org[2] -= cl.predicted_step * (100 - delta) * 0.01f;
    } else {
        for (int i = 0; i < 3; i++) {
            float o = ops->pmove.origin[i] * 0.125f + ops->viewoffset[i];
            float p = ps->pmove.origin[i] * 0.125f + ps->viewoffset[i];
            org[i] = o + f * (p - o);
        }
    }

    for (int i = 0; i < 3; i++) {
        // View types 0 to 2 turn with the local angles, without waiting for the server;
        // delta_angles are 16-bit turns, so 16384 adds 90 degrees. The others blend the angles the
        // server sent.
        if (view_type == 0 || view_type == 1 || view_type == 2)
            ang[i] = cl.viewangles[i] + ps->pmove.delta_angles[i] * 360.0f / 65536.0f;
        else
            ang[i] = LerpAngle(ops->viewangles[i], ps->viewangles[i], f);
        if (Cvar_VariableValue("cl_kickangles"))
            ang[i] += LerpAngle(ops->kick_angles[i], ps->kick_angles[i], f);
    }
    ang[0] += w->auxAngle + f * (s->auxAngle - w->auxAngle);

    // The view shakes vertically by a new random amount on each call, but not while zoomed: the
    // fov must be exactly 95.
    if (!strcmp(CL_GetConfigString(15), "1") && ps->fov == 95 && (s->rdFlags & 0x4))
        org[2] += Com_RandomUnit() - 0.5f;

    if (s->remoteViewActive) {
        // Gliding needs the same mode and parameter in the last call and in both states. On any
        // switch the view snaps, since blending would fly it from one camera to another.
        bool smooth = s->remoteViewActive == last_camera_mode && s->remoteViewParam == last_camera_entity && r &&
                      r->remoteViewActive == s->remoteViewActive && r->remoteViewParam == s->remoteViewParam;
        for (int i = 0; i < 3; i++) {
            float so = s->remoteViewOrigin[i] * 0.125f, sa = s->remoteViewAngles[i] * 360.0f / 65536.0f;
            if (smooth) {
                float wo = w->remoteViewOrigin[i] * 0.125f, wa = w->remoteViewAngles[i] * 360.0f / 65536.0f;
                org[i] = wo + f * (so - wo);
                ang[i] = LerpAngle(wa, sa, f);
            } else {
                org[i] = so;
                ang[i] = sa;
            }
        }
    }
    last_camera_mode = s->remoteViewActive;
    last_camera_entity = s->remoteViewParam;

    AngleVectors(ang, cl.v_forward, cl.v_right, cl.v_up);

    float fov;
    // Zooming is blended for the player's own view and for mode 16. Entering, leaving or using
    // another remote view takes the new fov at once.
    if (s->remoteViewActive == 16 || (s->remoteViewActive == 0 && w->remoteViewActive == 0)) {
        fov = ops->fov + (ps->fov - ops->fov) * f;
        if (ops->fov != ps->fov)
            FX_SniperZoomSound();
    } else {
        fov = ps->fov;
    }
    CheckFov(fov);
    // Stored before widening, so V_GetFov does not depend on the window's shape.
    zoom_fov = fov;

    Cvar *horplus = Cvar_FindVar("horplus");
    if (scr_vrect.width > 0 && scr_vrect.height > 0 && horplus && horplus->value &&
        scr_vrect.width * 3 != scr_vrect.height * 4)
        fov = WidenFov(fov, (float)scr_vrect.width, (float)scr_vrect.height);
    cl.refdef.fov_x = fov;
    for (int i = 0; i < 4; i++)
        cl.refdef.blend[i] = ps->blend[i];

    // The bob follows the player's own blended origin, not view_origin, so remote cameras, step
    // smoothing and shake do not count as walking.
    vec3_t position;
    for (int i = 0; i < 3; i++)
        position[i] = ops->pmove.origin[i] * 0.125f + f * (ps->pmove.origin[i] - ops->pmove.origin[i]) * 0.125f;
    V_Bob(position, s->stateByteA);
}

// ---------------------------------------------------------------- V_RenderView

static void ReadLightningStrike(void)
{
    int id;
    float distance;
    if (sscanf(r_dv_lightning_strike->string, "%d %f", &id, &distance) != 2 || id == strike.last_id)
        return;
    if (strike.last_id >= 0 && id > 0) {
        strike.distance = distance;
        strike.pending = true;
        // Sound lags the flash: a distance of 2400 is heard 2 seconds later.
        strike.time = cls.realtime * 0.001f + distance / THUNDER_SPEED;
    }
    strike.last_id = id;
}

static void PlayThunder(void)
{
    if (!strike.pending || cls.realtime * 0.001f < strike.time)
        return;
    strike.pending = false;
    // The sound files are checked once per run, at the first thunder. An existing file is kept,
    // and a missing one is synthesized before the sound is registered below.
    if (!strike.files_made) {
        strike.files_made = true;
        for (int n = 0; n < THUNDER_VARIANTS; n++) {
            char path[MAX_OSPATH];
            snprintf(path, sizeof(path), "%s/sound/dv/thunder%d.wav", FS_Gamedir(), n);
            if (FILE *f = fopen(path, "rb")) {
                fclose(f);
                continue;
            }
            FS_CreatePath(path);
            CL_SynthesizeWav(path, n);
        }
    }
    // Strikes nearer than 1900 use variant 2, farther ones 0 or 1 at random. The volume is full up
    // to a distance of 1400 and falls to its floor of 0.4 at 3500.
    int variant = strike.distance < 1900 ? 2 : (Com_Rand15() & 1);
    float volume = 1.4f - strike.distance / 3500;
    if (volume < 0.4f)
        volume = 0.4f;
    if (volume > 1)
        volume = 1;
    char name[MAX_QPATH];
    snprintf(name, sizeof(name), "dv/thunder%d.wav", variant);
    if (int handle = CL_SoundRegister(name))
        CL_SoundStart(nullptr, cl.playernum + 1, 0, handle, volume, 0, 0);
}

// The first pointer doubles as the guard. This has to run before ReadLightningStrike and
// Add3DCrosshair, which use the pointers unchecked.
static void RegisterFirstUseCvars(void)
{
    if (r_dv_lightning_strike)
        return;
    r_dv_lightning_strike = Cvar_GetInternal("r_dv_lightning_strike", "0 0", 0);
    crosshair_3d = Cvar_GetInternal("crosshair_3d", "0", CVAR_ARCHIVE);
    crosshair_3d_glow = Cvar_GetInternal("crosshair_3d_glow", "0", CVAR_ARCHIVE);
    crosshair_3d_glow_r = Cvar_GetInternal("crosshair_3d_glow_r", "5", CVAR_ARCHIVE);
    crosshair_3d_glow_g = Cvar_GetInternal("crosshair_3d_glow_g", "1", CVAR_ARCHIVE);
    crosshair_3d_glow_b = Cvar_GetInternal("crosshair_3d_glow_b", "4", CVAR_ARCHIVE);
}

// Traces a line from the eye along the view direction and puts a glow, a model, or both where it
// ends. The model is turned to the normal of the surface hit.
static void Add3DCrosshair(void)
{
    if (!crosshair_3d->value && !crosshair_3d_glow->value)
        return;
    vec3_t zero = {0, 0, 0}, end;
    VectorMA(cl.refdef.view_origin, CROSSHAIR_RANGE, cl.v_forward, end);
    Trace tr;
    CL_PMTrace(&tr, cl.refdef.view_origin, zero, zero, end);
    if (crosshair_3d_glow->value && r_numdlights < V_MAX_LIGHTS)
        V_AddLight(tr.endpos, crosshair_3d_glow->value, crosshair_3d_glow_r->value, crosshair_3d_glow_g->value,
                   crosshair_3d_glow_b->value);
    if (crosshair_3d->value && r_numentities < V_MAX_ENTITIES) {
        SceneEntity ent = {};
        ent.model = R_RegisterModel("models/crosshair/tris.md2");
        VectorCopy(tr.endpos, ent.origin);
        VectorToAngles(tr.plane.normal, ent.angles);
        ent.render_flags = CROSSHAIR_RENDER_FLAGS;
        V_AddEntity(&ent);
    }
}

// Debug scenes for the cl_test cvars. Particles, entities and lights overwrite their list from the
// start and set its count, replacing what was gathered before, so this has to run after the other
// additions.
static void AddTestScene(void)
{
    const float *org = cl.refdef.view_origin;
    if (cl_testparticles->value) {
        r_numparticles = V_MAX_PARTICLES;
        for (int i = 0; i < V_MAX_PARTICLES; i++) {
            SceneParticle *p = &r_particles[i];
            // A grid of 8 by 8, 4 units apart and reaching 14 units to each side, repeated ever
            // deeper as each particle lies 0.25 farther out.
            float d = i * 0.25f, r = 4 * ((i & 7) - 3.5f), u = 4 * (((i >> 3) & 7) - 3.5f);
            for (int j = 0; j < 3; j++)
                p->origin[j] = org[j] + cl.v_forward[j] * d + cl.v_right[j] * r + cl.v_up[j] * u;
            p->color = TEST_PARTICLE_COLOR;
            p->alpha = cl_testparticles->value;
        }
    }
    if (cl_testentities->value) {
        r_numentities = TEST_ENTITIES;
        memset(r_entities, 0, sizeof(r_entities[0]) * TEST_ENTITIES);
        for (int i = 0; i < TEST_ENTITIES; i++) {
            SceneEntity *ent = &r_entities[i];
            // Rows of four, 64 units apart: the first row is 128 ahead, the eighth 576, and each
            // spans -96 to 96 sideways.
            float f = 64.0f * (i / 4 + 2), r = 64 * ((i & 3) - 1.5f);
            for (int j = 0; j < 3; j++)
                ent->origin[j] = org[j] + cl.v_forward[j] * f + cl.v_right[j] * r;
            ent->model = cl.baseclientinfo.model;
            ent->skin = cl.baseclientinfo.skin;
        }
    }
    if (cl_testlights->value) {
        r_numdlights = V_MAX_LIGHTS;
        memset(r_dlights, 0, sizeof(r_dlights));
        for (int i = 0; i < V_MAX_LIGHTS; i++) {
            SceneLight *dl = &r_dlights[i];
            float f = 16.0f * i + 128, r = 64 * ((i & 3) - 1.5f);
            for (int j = 0; j < 3; j++)
                dl->origin[j] = org[j] + cl.v_forward[j] * f + cl.v_right[j] * r;
            // The bits of 1 to 6 select red, green and blue, so the lights cycle through red,
            // green, yellow, blue, magenta and cyan, and are never black or white.
            int c = (i % 6) + 1;
            dl->color[0] = (float)(c & 1);
            dl->color[1] = (float)((c >> 1) & 1);
            dl->color[2] = (float)((c >> 2) & 1);
            dl->intensity = 200;
        }
    }
    if (cl_testblend->value) {
        cl.refdef.blend[0] = 1;
        cl.refdef.blend[1] = 0.5f;
        cl.refdef.blend[2] = 0.25f;
        cl.refdef.blend[3] = 0.5f;
    }
}

static void BuildScene(void)
{
    cl.force_refdef = 0;
    r_numdlights = r_numentities = r_numparticles = 0;
    CL_AddEntities();
    Add3DCrosshair();
    AddTestScene();

    RefDef &rd = cl.refdef;
    rd.area_bits = cl.frame.areabits;
    for (int i = 0; i < 3; i++)
        rd.view_origin[i] = (float)((double)rd.view_origin[i] + 0.0625);  // off the exact grid
    rd.render_time = cl.time * 0.001f;
    // The lists are emptied after being built, so the counts handed to the renderer and printed by
    // cl_stats are 0 too.
    if (!Cvar_VariableValue("cl_entities"))
        r_numentities = 0;
    if (!Cvar_VariableValue("cl_particles"))
        r_numparticles = 0;
    if (!Cvar_VariableValue("cl_lights"))
        r_numdlights = 0;
    if (!Cvar_VariableValue("cl_blend"))
        rd.blend[0] = rd.blend[1] = rd.blend[2] = 0;
    rd.entity_count = r_numentities;
    rd.entities = r_entities;
    rd.particle_count = r_numparticles;
    rd.particles = r_particles;
    rd.light_count = r_numdlights;
    rd.lights = r_dlights;
    rd.light_styles = r_lightstyles;
    rd.rd_flags = cl.frame.playerstate.rdflags;
    // Sorts in place; rd.entities already points at this array, so the renderer sees the sorted
    // order.
    qsort(r_entities, (size_t)r_numentities, sizeof(r_entities[0]), CompareEntities);
}

// Draws one frame: sounds tied to the view first, then the scene, the final rectangle and fov, and
// the statistics. Without an active, prepared connection it just ends the world pass.
void V_RenderView(void)
{
    if (cls.state != ca_active || !cl.refresh_prepped) {
        R_EndWorldPass();
        return;
    }
    RegisterFirstUseCvars();
    ReadLightningStrike();
    PlayThunder();
    CL_WarBoomSound();
    CL_RainSound();

    if (Cvar_VariableValue("timedemo")) {
        if (!cl.timedemo_start)
            cl.timedemo_start = Sys_TimeMillis();
        cl.timedemo_frames++;
    }

    // While paused the previous lists and refdef are drawn again, unless force_refdef asks for one
    // rebuild; BuildScene clears that request.
    if (cl.frame.valid && (cl.force_refdef || !Cvar_VariableValue("paused")))
        BuildScene();

    RefDef &rd = cl.refdef;
    rd.x = scr_vrect.x;
    rd.y = scr_vrect.y;
    rd.width = scr_vrect.width;
    rd.height = scr_vrect.height;
    // Checked again because widening may have changed it, and because a fov_x of 0 would make the
    // tangent below a zero divisor.
    CheckFov(rd.fov_x);
    // Derives the vertical fov from the horizontal one and the rectangle's shape: 90 at 640 by 480
    // gives about 73.7.
    rd.fov_y = (float)(atan(rd.height / (rd.width / tan(rd.fov_x / 360.0 * M_PI))) * 360.0 / M_PI);
    FX_RenderFrame(&rd);

    if (cl_stats->value) {
        if (CL_TalProtocol())
            Com_Printf("ent %i lt %i alphaquads %i quadchains %i (quads %i)\n", r_numentities, r_numdlights, 0, 0, 0);
        else
            Com_Printf("ent:%i  lt:%i  part:%i\n", r_numentities, r_numdlights, r_numparticles);
    }
    if (Cvar_VariableValue("log_stats"))
        CL_StatsLogPrint(Com_FormatTemp("%i,%i,%i,", r_numentities, r_numdlights, r_numparticles));
    if (!CL_TalProtocol())
        SCR_DrawCrosshairPic();
}

// ---------------------------------------------------------------- commands

static void Gun_Next_f(void)
{
    gun_frame++;
    Com_Printf("frame %i\n", gun_frame);
}

static void Gun_Prev_f(void)
{
    gun_frame--;
    // Stepping back stops at frame 0; stepping forward has no limit here.
    if (gun_frame < 0)
        gun_frame = 0;
    Com_Printf("frame %i\n", gun_frame);
}

static void Gun_Model_f(void)
{
    // Without exactly one argument the command removes the override, so V_GunModelOverride returns
    // null again.
    if (Cmd_Argc() != 2) {
        gun_model = nullptr;
        return;
    }
    char name[MAX_QPATH];
    snprintf(name, sizeof(name), "models/%s/tris.md2", Cmd_Argv(1));
    gun_model = R_RegisterModel(name);
}

static void Viewpos_f(void)
{
    const float *o = cl.refdef.view_origin, *a = cl.refdef.view_angles;
    Com_Printf("position: %i %i %i, angles: %i %i %i\n", Cvar_ToInt(o[0]), Cvar_ToInt(o[1]), Cvar_ToInt(o[2]),
               Cvar_ToInt(a[0]), Cvar_ToInt(a[1]), Cvar_ToInt(a[2]));  // a turn speed may have spun the view far
}

void V_Init(void)
{
    Cmd_AddCommand("gun_next", Gun_Next_f);
    Cmd_AddCommand("gun_prev", Gun_Prev_f);
    Cmd_AddCommand("gun_model", Gun_Model_f);
    Cmd_AddCommand("viewpos", Viewpos_f);
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair_scale", "-1", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair_color_r", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair_color_g", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair_color_b", "1", CVAR_ARCHIVE);
    // These pointers are read unchecked while rendering, so V_Init must come before the first
    // active frame.
    cl_testblend = Cvar_GetInternal("cl_testblend", "0", 0);
    cl_testparticles = Cvar_GetInternal("cl_testparticles", "0", 0);
    cl_testentities = Cvar_GetInternal("cl_testentities", "0", 0);
    cl_testlights = Cvar_GetInternal("cl_testlights", "0", 0);
    cl_stats = Cvar_GetInternal("cl_stats", "0", 0);
}

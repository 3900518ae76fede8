// The effects self-test (dv_fxselftest) against the live effects code, and the gore demo.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "abi/cvar.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_debris.h"
#include "client/effects/fx_tent.h"
#include "client/effects/fx_tools.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/shared.h"

// Runs the live effects code on known input and prints PASS or FAIL for each result. Payload
// builds message bytes by hand, and ParsePayload puts them in place of net_message, so the
// client's own readers turn them into particles, debris and effects that the checks then count and
// measure. The groups share the real particle pool, effect slots and clock, so checks clear what
// they are about to count. FX_SelfTest_f runs the groups in order and restores the clock, but
// effects that were running beforehand are lost. The gore demo sends its messages by the same
// route.
static const int FX_REPORT_TEXT = 512;
static const int FX_PAYLOAD_LARGE = 1400;
// The layout check goes through types 0 to 64.
static const int FX_TEMP_ENTITY_TYPES = 65;
// Expected step counts and times below are worked out for this step and change with it.
static const float FX_TEST_STEP = 1.0f / 60;
static const uint16_t FX_QUAD_BILLBOARD = 0x0002, FX_QUAD_WORLD_LIT = 0x0008, FX_QUAD_ADDITIVE = 0x0200;
static const int FX_QUAD_FLAG_BITS = 0x3FF;

static int fx_testPassed, fx_testFailed;

// Formats the line first and prints it through %s, so a percent sign in a sprite name or other
// text is not taken as a format. Text beyond 511 characters is cut.
void FX_TestReport(int pass, const char *fmt, ...)
{
    char text[FX_REPORT_TEXT];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    (pass ? fx_testPassed : fx_testFailed)++;
    Com_Printf(pass ? "PASS %s\n" : "FAIL %s\n", text);
}

static bool Near(float a, float b, float tolerance) { return fabsf(a - b) <= tolerance; }

// ---- payloads: written into a local buffer and parsed as the client's net message

struct Payload {
    // buf points into data of the same object. A copied Payload would still write to the
    // original's bytes, so payloads are passed by reference.
    SizeBuf buf;
    byte data[FX_PAYLOAD_LARGE];
    Payload() { SZ_Init(&buf, data, sizeof(data)); }
    void Pos(float x, float y, float z)
    {
        const vec3_t v = {x, y, z};
        MSG_WritePos(&buf, v);
    }
};

// Runs the reader on the payload in place of the net message; the bytes it left unread.
// The client's message comes back also when a reader ends in a drop error (an exception).
struct NetMessageSwap {
    SizeBuf saved = net_message;
    ~NetMessageSwap() { net_message = saved; }
};

template <typename Reader> static int ParsePayload(Payload &p, Reader read)
{
    // Has to be made before net_message is changed, as it saves the state found at this point.
    NetMessageSwap swap;
    net_message.data = p.data;
    net_message.maxsize = (int)sizeof(p.data);
    net_message.cursize = p.buf.cursize;
    net_message.readcount = 0;
    read();
    // Worked out before swap goes out of scope, so it still describes the payload. Zero means the
    // reader took exactly what was written; above zero bytes were left, and below zero readcount
    // went past the end.
    return net_message.cursize - net_message.readcount;
}

static int ParseTempEntity(int type, Payload &p)
{
    return ParsePayload(p, [type] { CL_ParseTempEntity(type); });
}

// ---- the particle pool as the checks see it

static FxParticle *FirstOfKind(int kind)
{
    // Returns the first match in pool order, so it finds the particle under test just when the
    // caller has cleared the pool beforehand. The result is null when there is no match.
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i))
        if (FxParticle *p = FX_ParticleAt(i))
            if (p->kind == kind)
                return p;
    return nullptr;
}

static int LiveParticles(void) { return FX_CountParticles().live; }

static int DebrisInUse(void)
{
    int n = 0;
    for (int i = 0; i < FX_DebrisRingSize(); i++)
        if (FX_DebrisValid(i))
            n++;
    return n;
}

// Covers particles and effect slots. Debris and decals are kept elsewhere and need their own
// clears.
static void ClearAll(void)
{
    FX_ClearParticles();
    FX_ClearPool();
}

// ---- group 1: pure functions

static void StepNothing(float) {}

// These checks pass plain numbers to functions and need neither a map nor particles.
static void UnitChecks(void)
{
    int lod = FX_CountForDistance(10, 512.0f * 512.0f * 1.5f);
    FX_TestReport(lod == 6, "LOD: N=10 at 512^2*1.5 -> %d (want 6)", lod);
    // The ring starts one step in: with four elements the angles are 90, 180, 270 and 360, not 0.
    for (int i = 0; i < 4; i++) {
        float degrees = FX_RingAngle(i, 4, 0) * 180.0f / (float)M_PI;
        FX_TestReport(Near(degrees, 90.0f * (i + 1), 0.01f), "ring element %d at %.2f deg (want %d)", i, degrees,
                      90 * (i + 1));
    }
    const vec3_t floor = {0, 0, 1};
    vec3_t v = {100, 0, -200};
    // Along the floor 0.7 of the speed is expected to remain, 100 to 70; away from it 0.56, 200 to
    // 112.
    FX_ReflectVelocity(v, floor, 0.7f);
    FX_TestReport(Near(v[0], 70, 0.001f) && Near(v[1], 0, 0.001f) && Near(v[2], 112, 0.001f),
                  "bounce (100,0,-200) -> (%.2f %.2f %.2f) (want 70 0 112)", v[0], v[1], v[2]);
    // By the same ratios this would leave at (14, 0, 14). A hit this slow must come to rest
    // instead, and the test asks for exact zeros.
    VectorSet(v, 20, 0, -25);
    FX_ReflectVelocity(v, floor, 0.7f);
    FX_TestReport(v[0] == 0 && v[1] == 0 && v[2] == 0, "bounce (20,0,-25) -> (%.2f %.2f %.2f) (want rest)", v[0],
                  v[1], v[2]);
    // The expected values fit a rise to 200 at half life and an equal fall: 0.26 * 2 * 200 = 104
    // and (1 - 0.76) * 2 * 200 = 96.
    int quarter = (int)FX_AlphaCurve(2, 0.26f, 0, 200), threeQuarters = (int)FX_AlphaCurve(2, 0.76f, 0, 200);
    FX_TestReport(quarter == 104, "alpha style 2 at 1/4 life: %d (want 104)", quarter);
    FX_TestReport(threeQuarters == 96, "alpha style 2 at 3/4 life: %d (want 96)", threeQuarters);
    // The expected sizes fit growth from 2 to 25 in 3 s with an acceleration of -3.1. The starting
    // speed is then (23 + 13.95) / 3 = 12.317, and after 1 s the size is 2 + 12.317 - 1.55 =
    // 12.767.
    float at1 = FX_DecalSize(2, 25, -3.1f, 3, 1), at3 = FX_DecalSize(2, 25, -3.1f, 3, 3);
    // Just before the end the size must already be close to 25, which rules out a jump at the last
    // moment.
    float nearly3 = FX_DecalSize(2, 25, -3.1f, 3, 2.9999f);
    FX_TestReport(Near(at1, 12.767f, 0.001f), "decal growth puddle size(1 s) = %.4f (want 12.767)", at1);
    FX_TestReport(Near(at3, 25, 0.001f), "decal growth puddle size(3 s) = %.4f (want 25)", at3);
    FX_TestReport(Near(nearly3, 25, 0.01f), "decal growth puddle size(3 s - eps) = %.4f (want 25)", nearly3);
    float clock = 10;
    int steps = FX_StepClock(&clock, 10.05f, FX_TEST_STEP, StepNothing);
    FX_TestReport(steps == 3 && Near(clock, 10.05f, 0.00001f),
                  "clock 10.000 -> 10.050 at 60 Hz: %d steps, fx time %.5f (want 3, 10.05000)", steps, clock);
    // A clock far behind must not be caught up in full: 5 s would be 300 steps, and 12 are
    // allowed.
    clock = 5;
    steps = FX_StepClock(&clock, 10, FX_TEST_STEP, nullptr);
    FX_TestReport(steps == 12, "clock 5 s behind: %d steps (want 12 = 0.2 s)", steps);
    clock = 10;  // less than two steps of time: one step, and the clock stays on the step grid
    steps = FX_StepClock(&clock, 10.03f, FX_TEST_STEP, nullptr);
    FX_TestReport(steps == 1 && Near(clock, 10 + FX_TEST_STEP, 0.00001f),
                  "clock 10.000 -> 10.030 at 60 Hz: %d steps, fx time %.5f (want 1, 10.01667)", steps, clock);
    float loud = FX_ImpactVolume(10), quiet = FX_ImpactVolume(0);
    FX_TestReport(Near(loud, 0.9333f, 0.0001f), "impact volume power 10 = %.4f (want 0.9333)", loud);
    FX_TestReport(quiet == 0.6f, "impact volume power 0 = %.4f (want 0.6)", quiet);
    // Four times the distance is expected to halve the volume.
    float close = FX_FootstepVolume(1, 25), far = FX_FootstepVolume(1, 100);
    FX_TestReport(Near(close, 1, 0.0005f), "footstep id 5 at 25 units: %.3f (want 1.0)", close);
    FX_TestReport(Near(far, 0.5f, 0.0005f), "footstep id 5 at 100 units: %.3f (want 0.5)", far);
}

// ---- group 2: the game's effect file

static void StepEffects(void)
{
    // One tick at the present clock: dead particles go first, then effects emit, then particles
    // move. It does not advance the clock; the caller does that between ticks.
    FX_FreeDeadParticles();
    FX_RunAllEffects();
    FX_RunParticles(FX_TEST_STEP);
}

// The expected values hold for a particle 0.75 s old, the age at which EffectFileChecks stops.
static void CheckCanthearParticle(const FxParticle *p)
{
    const char *sprite = p->quad.sprite ? p->quad.sprite : "(none)";
    FX_TestReport(!strcmp(sprite, "textures/sprites/snow"), "canthear: sprite %s", sprite);
    FX_TestReport(Near(p->width, 8, 0.001f) && Near(p->height, 8, 0.001f), "canthear: size %.2f x %.2f (want 8 x 8)",
                  p->width, p->height);
    int flags = p->quad.flags & FX_QUAD_FLAG_BITS;
    // Both bits must be set; other bits are printed but do not fail the check.
    const int wanted = FX_QUAD_BILLBOARD | FX_QUAD_ADDITIVE;
    FX_TestReport((flags & wanted) == wanted, "canthear: flags 0x%04x (billboard + additive)", flags);
    FX_TestReport(Near(p->death - p->birth, 1.5f, 0.0001f), "canthear: lifetime %.3f (want 1.5)", p->death - p->birth);
    // 1.6022123 is 0.51 times pi, with a sine of about 0.9995, so 154.92 is cut to 154.
    int want = (int)(155 * sin(1.6022123));
    FX_TestReport(p->alpha == want, "canthear: alpha at 0.75 s = %d (want %d)", p->alpha, want);
    FX_TestReport(p->colour[0] == 255 && p->colour[1] == 127 && p->colour[2] == 30,
                  "canthear: colour at 0.75 s = (%d %d %d) (want 255 127 30)", p->colour[0], p->colour[1],
                  p->colour[2]);
    const float *v = p->velocity;
    FX_TestReport(fabsf(v[0]) <= 10 && fabsf(v[1]) <= 10 && fabsf(v[2]) <= 10,
                  "canthear: velocity (%.1f %.1f %.1f) within +-10", v[0], v[1], v[2]);
}

// Plays the effect for half its particle's lifetime on a fixed clock, then examines what is in the
// pool. A file that fails to load is reported as one failure, and the rest of the group is
// skipped.
static void EffectFileChecks(void)
{
    ClearAll();
    FX_SetClock(100);
    FS_DirCacheSync();  // the check reads the file as the disk holds it now
    FxEffectDef *def = FX_FindEffect("canthear");
    if (!def || !def->loaded) {
        FX_TestReport(0, "canthear: effects/canthear.eft not loaded");
        return;
    }
    FxStartParams params;
    FX_InitStartParams(&params);
    FX_StartEffect(def, &params, 2);
    // There are 46 ticks but 45 clock advances, so the last tick runs at 100 + 45/60 = 100.75 and
    // the alpha and colour read afterwards belong to that time.
    for (int i = 0; i < 46; i++) {
        StepEffects();
        if (i < 45)
            FX_SetClock(FX_Clock() + FX_TEST_STEP);
    }
    const FxParticle *found = nullptr;
    int count = 0;
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        const FxParticle *p = FX_ParticleAt(i);
        // A slot of -1 marks a loose particle; those do not come from the effect and are not
        // counted.
        if (p && p->slot >= 0) {
            count++;
            found = found ? found : p;
        }
    }
    FX_TestReport(count == 1, "canthear: %d particle(s) (want exactly 1)", count);
    if (found)
        CheckCanthearParticle(found);
    ClearAll();
}

// ---- group 3: payloads

static const int FX_TEST_LONG = 2131763248;

// Writes the impact layout for one kind: the kind byte and a position, then the extra fields of
// kinds 0, 2 and 3. Kind 1 has none. A change to the reader's layout has to be matched here.
static void WriteImpact(Payload &p, int kind)
{
    SizeBuf *b = &p.buf;
    MSG_WriteByte(b, kind);
    p.Pos(16, 8, 4);
    switch (kind) {
    case 0:
        p.Pos(0, 0, 1000);
        break;
    case 2:
        p.Pos(16, 8, 4);
        MSG_WriteShort(b, 1);
        MSG_WriteByte(b, 37);
        break;
    case 3:
        p.Pos(16, 8, 4);
        MSG_WriteByte(b, 35);
        break;
    }
}

// The fixed payload of a format string; impact layouts use the given impact kind.
static void WriteFormat(Payload &p, const char *format, int impactKind)
{
    // Each letter stands for the fields written in its case; N is a group of 7 bytes. An unknown
    // letter writes nothing, so a letter added to the format strings needs a case here, or the
    // payload comes out too short.
    SizeBuf *b = &p.buf;
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case 'p': p.Pos(16, 8, 4); break;
        case 'd': MSG_WriteByte(b, 7); break;
        case 'b': MSG_WriteByte(b, 2); break;
        case 's': MSG_WriteShort(b, 3); break;
        case 'l': MSG_WriteLong(b, FX_TEST_LONG); break;
        case 'I': WriteImpact(p, impactKind); break;
        case 'N':
            MSG_WriteByte(b, 2);
            MSG_WriteShort(b, 1);
            MSG_WriteByte(b, 1);
            MSG_WriteShort(b, 2);
            MSG_WriteByte(b, 1);
            break;
        }
    }
}

// Sends each type a payload built from its own format string and expects the reader to use it up
// exactly. Types with an impact field are tried with kinds 0 to 3, because the kind changes the
// length. What the values do is not checked.
static void TempEntityLayouts(void)
{
    for (int type = 0; type < FX_TEMP_ENTITY_TYPES; type++) {
        const char *format = CL_Tal_TempEntityFormat(type);
        // A type without a format is still parsed, with an empty payload, and must read nothing.
        if (!format)
            format = "";
        bool impact = strchr(format, 'I') != nullptr;
        for (int kind = 0; kind < (impact ? 4 : 1); kind++) {
            Payload p;
            WriteFormat(p, format, kind);
            int left = ParseTempEntity(type, p);
            char what[32] = "";
            if (impact)
                snprintf(what, sizeof(what), " impact kind %d", kind);
            FX_TestReport(left == 0, "temp entity %d%s: payload %d bytes, %d left", type, what, p.buf.cursize, left);
        }
        // Cleared after each type so that particles do not pile up over the whole run.
        FX_ClearParticles();
    }
}

// Particles of neither size still count in all, so a stray one shows up as a total above large
// plus medium.
static void CountBySize(int *large, int *medium, int *all)
{
    *large = *medium = *all = 0;
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        const FxParticle *p = FX_ParticleAt(i);
        if (!p)
            continue;
        (*all)++;
        if (Near(p->width, 30, 0.01f) && Near(p->height, 30, 0.01f))
            (*large)++;
        else if (Near(p->width, 20, 0.01f) && Near(p->height, 20, 0.01f))
            (*medium)++;
    }
}

static void PayloadChecks(void)
{
    TempEntityLayouts();
    // The counts that follow take in the whole pool, so particles from the layout run must be
    // gone.
    ClearAll();
    Payload explosion;
    explosion.Pos(0, 0, 0);
    MSG_WriteByte(&explosion.buf, 100);
    MSG_WriteByte(&explosion.buf, 1);
    ParseTempEntity(46, explosion);
    int flash, fireballs, all;
    CountBySize(&flash, &fireballs, &all);
    FX_TestReport(flash == 1 && fireballs == 8 && all == 9,
                  "TE 46 size 100: %d flash 30x30, %d fireballs 20x20, %d particles (want 1, 8, 9)", flash, fireballs,
                  all);
    FX_ClearParticles();
    Payload sparks;
    sparks.Pos(0, 0, 0);
    MSG_WriteByte(&sparks.buf, 5);
    ParseTempEntity(0, sparks);
    FX_TestReport(LiveParticles() == 15, "TE 0: %d particles (want 1 flash + 14 sparks)", LiveParticles());
    ClearAll();

    Payload bolt;
    SizeBuf *b = &bolt.buf;
    MSG_WriteByte(b, 1);
    MSG_WriteByte(b, 0xCC);  // bolt source with instance id, alternate axes, extension
    // The fields from here on must stay in the reader's order, but the check sees just the number
    // of bytes left: two swapped fields of equal size would go unnoticed.
    MSG_WriteShort(b, 1);
    MSG_WriteShort(b, 2);
    MSG_WriteShort(b, 3);
    MSG_WriteByte(b, 255);
    MSG_WriteShort(b, 256);
    MSG_WriteByte(b, 4);
    for (int i = 0; i < 4; i++)
        bolt.Pos(16, 8, 4);
    MSG_WriteShort(b, 128);
    MSG_WriteByte(b, 1);
    int left = ParsePayload(bolt, [] { FX_ParseEffect(); });
    FX_TestReport(left == 0, "svc_effect bolt + marrow + all extensions: %d bytes, %d left", b->cursize, left);
    // The short form has a position and no optional fields, which shows that the reader skips what
    // the flags leave out.
    Payload origin;
    MSG_WriteByte(&origin.buf, 1);
    MSG_WriteByte(&origin.buf, 1);
    origin.Pos(16, 8, 4);
    left = ParsePayload(origin, [] { FX_ParseEffect(); });
    FX_TestReport(left == 0, "svc_effect origin only: %d bytes, %d left", origin.buf.cursize, left);
    ClearAll();
    // The layout run and the messages above may also have left debris and decals, which ClearAll
    // does not touch.
    FX_ClearDebris();
    FX_ClearDecals();
}

// ---- group 4: integration

static FxEffectDef TestDefinition(const char *name, float interval, float duration, float life)
{
    // Builds a one-emitter effect in memory, so the timing checks need no file. It is returned by
    // value; callers keep it in a static so that the address given to FX_StartEffect outlives the
    // call.
    FxEffectDef def;
    memset(&def, 0, sizeof(def));
    Com_strlcpy(def.name, name, sizeof(def.name));
    def.loaded = 1;
    def.image.version = 3;
    def.image.count = 1;
    FxPrimitive &prim = def.image.primitives[0];
    prim.type = FX_PRIM_EMITTER;
    FxEmitterRecord &e = prim.emitter;
    e.version = 3;
    e.count = 1;
    // Each pair gets the same number twice, so a value picked between the two cannot vary from run
    // to run.
    e.interval = {interval, interval};
    e.duration = {duration, duration};
    e.particle.version = 7;
    Com_strlcpy(e.particle.graphic, "textures/sprites/flare", sizeof(e.particle.graphic));
    e.particle.life = {life, life};
    e.particle.alpha = {200, 200};
    return def;
}

// The first four writes are the kind 3 impact layout of WriteImpact, with the material as its last
// byte; the rest are the fields that temp entity 6 adds.
static void MaterialHit(int material, int style)
{
    Payload p;
    SizeBuf *b = &p.buf;
    MSG_WriteByte(b, 3);
    p.Pos(0, 0, 0);
    p.Pos(0, 0, 1000);
    MSG_WriteByte(b, material);
    p.Pos(0, 0, 0);
    MSG_WriteByte(b, 10);
    MSG_WriteByte(b, style);
    MSG_WriteByte(b, 1);
    ParseTempEntity(6, p);
}

// Moves particles first and the clock second, and runs no effects, unlike StepEffects.
static void StepParticle(void)
{
    FX_RunParticles(FX_TEST_STEP);
    FX_SetClock(FX_Clock() + FX_TEST_STEP);
}

static void SmokeFade(void)
{
    FX_ResetEventTimes();
    FX_ClearParticles();
    Payload p;
    p.Pos(0, 0, 0);
    for (int v : {200, 200, 200, 155})
        MSG_WriteByte(&p.buf, v);
    ParseTempEntity(45, p);
    int steps = 0;
    // Looks the particle up again on each pass, so it does not hold a pointer to one that has been
    // freed. The loop ends when alpha falls below 2, the particle is gone or 200 steps have
    // passed; 31 steps is a little over half a second.
    for (FxParticle *first; steps < 200 && (first = FirstOfKind(FXP_BILLBOARD)) && first->alpha >= 2; steps++)
        StepParticle();
    FX_TestReport(steps == 31, "I5.1 TE 45 alpha 155: below 2 after %d steps (want 31)", steps);
}

static void DropSize(void)
{
    FX_ClearParticles();
    Payload p;
    p.Pos(0, 0, 0);
    MSG_WriteShort(&p.buf, 4095);
    MSG_WriteByte(&p.buf, 8);
    ParseTempEntity(11, p);
    const FxParticle *drop = FirstOfKind(FXP_BILLBOARD);
    // A missing drop gives sizes of 0, which fails the check without reading through a null
    // pointer.
    float up = drop ? drop->width : 0, across = drop ? drop->height : 0;  // a quad's width runs along up
    FX_TestReport(Near(up, 12, 0.001f) && Near(across, 8, 0.001f), "I5.3 TE 11 size 8: %.2f x %.2f (want 12 along up x 8)",
                  up, across);
}

// Material 17 appears with both styles: style 50 must leave nothing, and style 1 must make a
// chunk, so the empty result comes from the style and not from the material.
static void MaterialStyles(void)
{
    FX_ClearParticles();
    FX_ClearDebris();
    MaterialHit(17, 50);
    FX_TestReport(LiveParticles() == 0 && DebrisInUse() == 0, "I5.4 TE 6 style 50: %d particles, debris %d (want none)",
                  LiveParticles(), DebrisInUse());
    MaterialHit(60, 1);
    FX_TestReport(LiveParticles() == 0 && DebrisInUse() == 0,
                  "I5.4 TE 6 style 1 material 60: %d particles, debris %d (want none)", LiveParticles(), DebrisInUse());
    FX_ClearDebris();
    // The hits above may have left event times behind, and the next hit must not be held back by
    // them.
    FX_ResetEventTimes();
    MaterialHit(17, 1);
    FX_TestReport(FX_DebrisValid(0) && !FX_DebrisValid(1), "I5.5 TE 6 style 1 debris, material 17: one chunk");
    // The clock has not moved since the first hit, so this one falls inside the 200 ms. Ring place
    // 1 staying empty shows that no second chunk was made.
    MaterialHit(17, 1);
    FX_TestReport(!FX_DebrisValid(1), "I5.5 second hit within 200 ms: no chunk");
}

static void ArcSegments(void)
{
    FX_ClearParticles();
    const vec3_t start = {0, 0, 0}, end = {100, 0, 0};
    FX_ParticleLine(start, end, 4, 0);
    int segments = 0;
    float farthest = 0;
    bool looks = true;
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        const FxParticle *p = FX_ParticleAt(i);
        if (!p || p->kind != FXP_LINE)
            continue;
        segments++;
        // Takes the larger x of both ends, so the result does not depend on which way a segment
        // points.
        farthest = fmaxf(farthest, fmaxf(p->position[0], p->lineEnd[0]));
        looks &= p->quad.sprite && !strcmp(p->quad.sprite, "textures/sprites/lit") &&
                 (p->quad.flags & FX_QUAD_ADDITIVE) && !(p->quad.flags & FX_QUAD_WORLD_LIT);
    }
    FX_TestReport(segments == 24, "I5.7 arc length 100, L 4: %d segments (want 24)", segments);
    float gap = 100 - farthest;
    // The gap is accepted within 5 units either side of 8. The test for segments matters for the
    // next check too: looks starts out true and would pass with no arc at all.
    FX_TestReport(segments > 0 && gap > 3 && gap < 13, "I5.7 arc stops %.1f units before its end (want about 8)", gap);
    FX_TestReport(segments > 0 && looks, "I5.7 arc segments: sprite lit, additive, not world-lit");
}

static void DebrisVisitOrder(void)
{
    char ring[32], onScreen[32];
    // Copied out because Cvar_Set replaces the string that the returned pointer refers to.
    Com_strlcpy(ring, Cvar_VariableString("cl_max_debris"), sizeof(ring));
    Com_strlcpy(onScreen, Cvar_VariableString("fx_maxdebrisonscreen"), sizeof(onScreen));
    Cvar_Set("cl_max_debris", "20");
    Cvar_Set("fx_maxdebrisonscreen", "4");
    FX_ClearDebris();
    const vec3_t zero = {0, 0, 0};
    // Twenty chunks fill the ring of 20 exactly, so index i holds chunk i + 1.
    for (int i = 0; i < 20; i++)
        FX_AddDebris(7, zero, zero, zero, zero, 0, 0);
    FX_DrawDebris();
    bool kept = FX_DebrisValid(0);
    // Indexes 16 to 19 must survive and 1 to 15 must be gone; together with index 0 that pins down
    // which chunks the drawing removes, not just how many.
    for (int i = 1; i < 20; i++)
        kept &= FX_DebrisValid(i) == (i >= 16);
    FX_TestReport(kept, "I5.12 debris visit order: chunk 1 and chunks 17-20 remain");
    Cvar_Set("cl_max_debris", ring);
    Cvar_Set("fx_maxdebrisonscreen", onScreen);
    FX_ClearDebris();
}

// Counts before any step has run, while size, colour and alpha still have their starting values.
// Other particles made by the same message are passed over.
static void FlashFlares(void)
{
    FX_ClearDebris();
    FX_ClearParticles();
    Payload p;
    p.Pos(0, 0, 0);
    ParseTempEntity(20, p);
    int flares = 0;
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        const FxParticle *q = FX_ParticleAt(i);
        if (q && q->kind == FXP_BILLBOARD && Near(q->width, 32, 0.01f) && Near(q->height, 32, 0.01f) &&
            q->colour[0] == 250 && q->colour[1] == 250 && q->colour[2] == 250 && q->alpha == 250)
            flares++;
    }
    FX_TestReport(flares == 15, "I5.15 TE 20: %d flares 32 x 32 (250, 250, 250, 250) (want 15)", flares);
}

// With an interval of 1 s and a duration of 0.1 s the effect bursts once, and its particle lives
// 0.2 s. The slot is still expected to stay taken until about 1 s, when the next burst would have
// been due.
static void SingleBurstSlot(void)
{
    ClearAll();
    static FxEffectDef def;
    def = TestDefinition("dv_test_i5_18", 1, 0.1f, 0.2f);
    FxStartParams params;
    FX_InitStartParams(&params);
    float started = FX_Clock();
    int slot = FX_StartEffect(&def, &params, 2);
    // Stays -1 if the effect never started or the slot was still active after 180 steps, or 3 s;
    // either way the check fails.
    float kept = -1;
    for (int i = 0; i < 180 && slot >= 0; i++) {
        StepEffects();
        if (!FX_PoolSlotActive(slot)) {
            kept = FX_Clock() - started;
            break;
        }
        FX_SetClock(FX_Clock() + FX_TEST_STEP);
    }
    FX_TestReport(kept >= 0.95f && kept <= 1.1f, "I5.18 effect slot kept for %.2f s after its single burst (want about 1.0)",
                  kept);
}

// Repeats the order of a frame: the scene is built, the particles step, then the quads are
// refreshed.
static void PostStepPuff(void)
{
    ClearAll();
    Payload p;
    p.Pos(0, 0, 0);
    MSG_WriteByte(&p.buf, 10);
    ParseTempEntity(26, p);
    FX_ClearScene();
    FX_AddModelParticles();
    FX_AddParticlesToScene();
    FxParticle *puff = FirstOfKind(FXP_BILLBOARD);
    vec3_t before = {0, 0, 0};
    if (puff)
        VectorCopy(puff->position, before);
    FX_RunParticles(FX_TEST_STEP);
    FX_RefreshSceneParticles();
    // The quad must match the new position, and that position must differ from the old one; a puff
    // that stood still would pass the first test without proving anything.
    bool moved = puff && VectorCompare(puff->quad.origin, puff->position) && !VectorCompare(puff->position, before);
    FX_TestReport(moved, "I5.2 submitted puff drawn at its post-step position");
}

static void IntegrationChecks(void)
{
    SmokeFade();
    DropSize();
    MaterialStyles();
    ArcSegments();
    DebrisVisitOrder();
    FlashFlares();
    SingleBurstSlot();
    PostStepPuff();
    // The scene lists hold pointers to quads inside particles, so they are emptied before the
    // particles are cleared.
    FX_ClearScene();
    FX_ClearParticles();
    FX_ClearDebris();
    FX_ClearDecals();
    FX_ResetEventTimes();
}

// ---- group 5: the full pool

static int StartTest(FxEffectDef *def, const vec3_t at, int mode, int entity)
{
    FxStartParams params;
    FX_InitStartParams(&params);
    VectorCopy(at, params.origin);
    params.sourceMode = mode;
    params.entity = entity;
    return FX_StartEffect(def, &params, 2);
}

// Fills every slot with world effects, then starts more to see which are evicted and which are
// refused. The 10 s duration keeps the slots busy throughout, as the clock does not move here.
static void PoolChecks(void)
{
    ClearAll();
    static FxEffectDef def;
    def = TestDefinition("dv_test_pool", 0.05f, 10, 2);
    const float *view = cl.refdef.view_origin;
    vec3_t at;
    for (int i = 0; i < FX_POOL_SLOTS; i++) {
        VectorCopy(view, at);
        // Each effect is one unit farther than the last, so the last slot holds the farthest and
        // the expected victim is known.
        at[0] += 3000 + i;
        StartTest(&def, at, 0, 0);
    }
    // Lets the effects emit first; without live particles the stale check below would have nothing
    // to find.
    FX_RunAllEffects();
    // The counters run on across calls, so the checks compare differences.
    int evictedBefore = fx_poolCounters.evicted;
    int own = StartTest(&def, view, 1, cl.playernum + 1);
    int evicted = fx_poolCounters.evicted - evictedBefore;
    FX_TestReport(own >= 0 && FX_SlotOwn(own) && evicted == 1, "pool full: own effect started in slot %d (evicted %d)",
                  own, evicted);
    FX_TestReport(own == FX_POOL_SLOTS - 1, "pool full: the own effect took slot %d, the farthest world effect", own);
    int stale = 0;
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i))
        if (const FxParticle *p = FX_ParticleAt(i))
            stale += own >= 0 && p->slot == own;
    FX_TestReport(stale == 0, "pool full: no particle of the evicted effect points at the reused slot (%d)", stale);
    // The farthest world effect left is 4022 units away: beyond 2998 the full-pool rule drops.
    int droppedBefore = fx_poolCounters.worldDropped;
    VectorCopy(view, at);
    at[0] += 3500;
    int far = StartTest(&def, at, 0, 0);
    FX_TestReport(far < 0 && fx_poolCounters.worldDropped == droppedBefore + 1, "pool full: a far world effect is dropped (%d)",
                  far);
    // Started right at the view, so it is nearer than the effects in the pool and must be let in
    // where the one at 3500 was refused.
    int nearSlot = StartTest(&def, view, 0, 0);
    FX_TestReport(nearSlot >= 0 && !FX_SlotOwn(nearSlot), "pool full: a near world effect replaces a far one (%d)",
                  nearSlot);
    ClearAll();
}

void FX_SelfTest_f(void)
{
    FX_Init();
    // The effects clock comes back also when a check ends in a drop error.
    struct ClockKeeper {
        // Read after FX_Init and before the checks, because EffectFileChecks sets the clock to 100
        // and the later groups carry on from there.
        float clock = FX_Clock();
        ~ClockKeeper() { FX_SetClock(clock); }
    } keeper;
    fx_testPassed = fx_testFailed = 0;
    Com_Printf("---- dv_fxselftest ----\n");
    UnitChecks();
    EffectFileChecks();
    PayloadChecks();
    IntegrationChecks();
    PoolChecks();
    Com_Printf("dv_fxselftest: %d passed, %d failed\n", fx_testPassed, fx_testFailed);
}

// ---- the gore demo

void FX_MeatDemo_f(void)
{
    // Needs an active map, as the position and direction come from the current view. Unlike the
    // self-test it clears nothing, so the results stay in the world to be looked at.
    FX_Init();
    if (cls.state != ca_active) {
        Com_Printf("dv_fxmeatdemo: need an active map\n");
        return;
    }
    vec3_t forward, at;
    AngleVectors(cl.refdef.view_angles, forward, nullptr, nullptr);
    // 80 units ahead of the eye and 8 below it.
    VectorMA(cl.refdef.view_origin, 80, forward, at);
    at[2] -= 8;
    Com_Printf("dv_fxmeatdemo: TE18 flesh sizes 1/3/4 + gore/gibbody at (%.0f %.0f %.0f)\n", at[0], at[1], at[2]);
    // All three messages go to the same point and differ just in the size byte.
    for (int size : {1, 3, 4}) {
        Payload p;
        p.Pos(at[0], at[1], at[2]);
        MSG_WriteByte(&p.buf, FX_DirIndex(forward));
        for (int v : {6, size, 32, 8, 8, 8, 35})
            MSG_WriteByte(&p.buf, v);
        ParseTempEntity(18, p);
    }
    FxStartParams params;
    FX_InitStartParams(&params);
    VectorCopy(at, params.origin);
    // The effects take a full set of axes, so right and up are derived from the view direction.
    FX_DirToAxes(forward, params.forward, params.right, params.up);
    FX_StartEffectByName("gore/gibbody", &params, 2);
    FX_StartEffectByName("gore/mpgsplatter", &params, 2);
    Com_Printf("dv_fxmeatdemo: done (dv_fxtrace 2 for model/scale lines)\n");
}

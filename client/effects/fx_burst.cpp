// Debris bursts: chunks from breaking objects, rocks from explosions on a surface, blowing
// paper and soda cans, each thrown into the debris ring.
#include <cmath>

#include "client/client.h"
#include "client/effects/fx_debris.h"
#include "client/effects/fx_tent.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Turns object breaks, explosions, paper and soda cans into flying debris. FX_DebrisBurst and
// FX_DebrisTent read their fields from net_message in wire order, so no read may be skipped or
// moved. The code then picks a model, a skin and random velocities and passes each chunk to
// FX_AddDebris, whose result can be null, so extra fields are set only on a piece that was made.
// Breaks add dust puffs and a sound, explosions add fire particles, and paper is rate limited
// through the time FX_PaperTime points to.
static const int FX_CHUNK_KINDS = 35;
static const int FX_CHUNK_KIND_DEFAULT = 8;  // metal, "light"
static const int FX_CHUNK_KIND_FLESH = 32;
static const int FX_PAPER_LIMIT_MS = 300;
static const int FX_PAPER_RESTART_MS = 3000;  // the client clock ran back this far: a new level
static const int FX_CHUNK_ROCK_SM = 7;
static const int FX_CHUNK_ROCK_TINY = 10;
static const int FX_CHUNK_CAN = 21;
static const int FX_CHUNK_PAPER = 22;

static const vec3_t kZero = {0, 0, 0};

struct ChunkKindRow {
    int base;
    const char *skin;
};

// Indexed by the kind byte of the message, so row order matters: row 32 must stay "flesh" to match
// FX_CHUNK_KIND_FLESH. The base is the first model number of a size series, and kinds 1 to 6, with
// base 0, use model 0 at every size. Row 0 is not reached, because a kind of 0 becomes the
// default.
static const ChunkKindRow CHUNK_KINDS[FX_CHUNK_KINDS] = {
    {4, "light"},    {0, "brwn_lt"},  {0, "brwn_dk"}, {0, "brwn_lt"}, {0, "grey_lt"},   {0, "grey_dk"},
    {0, "red"},      {1, "glass"},    {4, "light"},   {4, "dark"},    {4, "rusty"},     {4, "shiny"},
    {7, "brwn_lt"},  {7, "brwn_lt"},  {7, "brwn_dk"}, {7, "grey_dk"}, {7, "grey_dk"},   {15, "brwn_lt"},
    {15, "brwn_dk"}, {15, "grey_dk"}, {15, "grey_lt"}, {11, "black"}, {11, "brown"},    {11, "dbrown"},
    {11, "lbrown"},  {11, "grey"},    {11, "dgrey"},  {11, "lgrey"},  {11, "green"},    {11, "orange_cone"},
    {11, "red"},     {11, "white"},   {7, "flesh"},   {11, "straw"},  {7, "snow"},
};

static int RandomPart(int chunkType) { return FX_irand(0, FX_ChunkVariants(chunkType) - 1); }

static void RandAngularVelocity(vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = (float)FX_irand(-900, 900);
}

static void DustPuff(const vec3_t origin)
{
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    s.sprite = 0;
    s.flag8 = 1;
    s.height = s.width = 10;
    s.red = s.green = s.blue = 170;
    s.alpha = 200;
    s.life = 1200;
    // 628 hundredths is close to two pi, so the start angle can fall almost anywhere on a full
    // turn in radians.
    s.rotation = (float)(FX_Rand() % 628) / 100.0f;
    s.spin = (float)(FX_Rand() % 628) / 100.0f;
    VectorSet(s.velocity, 0, 0, 30);
    VectorSet(s.accel, 0, 0, 100);
    s.sizeRate = 0.6f;
    s.alphaRate = -333;
    FX_NewParticle(origin, &s);
}

static void BreakSound(const vec3_t p, int material, int size)
{
    int id = 86;
    float volume = 0.9f, attenuation = 1;
    if (material == 37 || material == 38) {
        // The size arrives already clamped by FX_DebrisBurst, so 84 serves size 1 and also size 4,
        // which some kinds allow.
        id = size == 3 ? 82 : size == 2 ? 83 : 84;
        volume = 0.6f;
    } else if (material >= 14 && material <= 16) {
        id = 87;
    } else if ((material >= 28 && material <= 32) || material == 42) {
        id = 85;
    } else if (material == 35) {
        id = FX_irand(45, 47);
        attenuation = 3;
    }
    FX_StartSound(id, p, volume, attenuation, -1, 5, 0);
}

static void BurstVelocity(int material, const vec3_t d, vec3_t out)
{
    // Only material 37 follows the message direction: it jitters each axis by up to 0.05, scales
    // by 50 to 100, then adds 100 to 300 upward. Material 35 drifts slowly and mostly up.
    // Everything else flies up to 300 either way on each axis and ignores d.
    if (material == 35) {
        out[0] = (float)FX_irand(-100, 100);
        out[1] = (float)FX_irand(-100, 100);
        out[2] = (float)FX_irand(-10, 100);
    } else if (material == 37) {
        for (int k = 0; k < 3; k++)
            out[k] = d[k] + FX_flrand(-0.05f, 0.05f);
        VectorScale(out, FX_flrand(50, 100), out);
        out[2] += FX_flrand(100, 300);
    } else {
        for (int k = 0; k < 3; k++)
            out[k] = (float)FX_irand(-300, 300);
    }
}

void FX_DebrisBurst(void)
{
    vec3_t p, d;
    FX_ReadPos(p);
    MSF_ReadDir(d);
    int n = MSG_ReadByte(&net_message);
    int size = MSG_ReadByte(&net_message);
    int kind = MSG_ReadByte(&net_message);
    int extent[3];
    // The cast drops the fraction: a byte of 10 gives 8.5 and so 8. A read of -1 from a cut
    // message gives 0, which leaves no spread on that axis.
    for (int k = 0; k < 3; k++)
        extent[k] = (int)((float)MSG_ReadByte(&net_message) * 0.85f);
    int material = MSG_ReadByte(&net_message);

    if (kind <= 0 || kind >= FX_CHUNK_KINDS)  // -1 from a cut message too
        kind = FX_CHUNK_KIND_DEFAULT;
    int base = CHUNK_KINDS[kind].base;
    if (size < 1)
        size = 1;
    int chunk = base;
    // Size picks a model within the series. Kind 9 with size 5 has base 4 and limit 3, so size
    // becomes 3 and the model 4 - 1 + 3 = 6. Bases 7 and 11 have four sizes: kind 13 with size 4
    // gives model 10. Without the limit the number would run into the next series.
    if (kind < 7 || base == 0) {
        size = size < 3 ? size : 3;
    } else {
        int limit = base == 7 || base == 11 ? 4 : 3;
        size = size < limit ? size : limit;
        chunk = base - 1 + size;
    }
    int debrisMaterial = 6;
    // Flesh overrides the model worked out above with the tiny rock whatever its size, while size
    // itself stays as clamped. Kinds 12 to 16 get debris material 6 to 9 for sizes 1 to 4.
    if (kind == FX_CHUNK_KIND_FLESH)
        chunk = FX_CHUNK_ROCK_TINY;
    else if (kind >= 12 && kind <= 16)
        debrisMaterial = size + 5;

    FX_Trace("TE 18 debris x%d size %d chunk type %d material %d model %d (%s) at (%.1f %.1f %.1f) dir (%.2f %.2f "
             "%.2f) extent (%d %d %d)\n",
             n, size, kind, material, chunk, FX_ChunkSequence(chunk), p[0], p[1], p[2],
             d[0], d[1], d[2], extent[0], extent[1], extent[2]);
    bool detail = fx_cvars.trace && fx_cvars.trace->value >= 2;
    float gravity = material == 35 || material == 37 ? -400.0f : -800.0f;
    // A count of -1 from a cut message runs no pass, but the break sound still plays.
    for (int i = 0; i < n; i++) {
        vec3_t origin, velocity, spin;
        for (int k = 0; k < 3; k++)
            origin[k] = p[k] + (float)FX_irand(-extent[k], extent[k]);
        RandAngularVelocity(spin);
        BurstVelocity(material, d, velocity);
        if (FxDebris *piece = FX_AddDebris(chunk, origin, kZero, velocity, spin, gravity, debrisMaterial)) {
            piece->settle = 1;
            piece->skin = CHUNK_KINDS[kind].skin;
            piece->part = RandomPart(chunk);
            if (detail)
                FX_Trace("  chunk %d model %d part %d at (%.1f %.1f %.1f) v (%.0f %.0f %.0f)\n", i, chunk,
                         piece->part, origin[0], origin[1], origin[2], velocity[0], velocity[1], velocity[2]);
        }
        // Every fifth chunk starts a puff, beginning with the first: 12 chunks give puffs at 0, 5
        // and 10. This does not depend on whether the piece was made.
        if (i % 5 == 0 && kind != FX_CHUNK_KIND_FLESH)
            DustPuff(origin);
    }
    BreakSound(p, material, size);
}

void FX_ExplosionDebris(void)
{
    FxImpact impact;
    FX_ParseImpact(&impact);
    const float *o = impact.origin, *N = impact.normal;
    vec3_t R, U, v;
    // R and U span the surface plane, so Spread can push v out along the normal and sideways
    // independently. It overwrites the shared v, so it has to run before each spawn that uses v.
    FX_Perpendicular(N, R);
    CrossProduct(N, R, U);
    auto Spread = [&](float normalMax, float side) {
        VectorScale(N, FX_flrand(0, normalMax), v);
        VectorMA(v, FX_flrand(-side, side), R, v);
        VectorMA(v, FX_flrand(-side, side), U, v);
    };
    for (int i = 0, n = FX_irand(3, 4); i < n; i++) {
        Spread(450, 300);
        // Drawing the random values into locals fixes their order; as function arguments C++ would
        // leave it unspecified.
        float life = (float)FX_irand(600, 800);
        float alphaRate = FX_flrand(-255, -175);
        float sizeRate = FX_flrand(-14, -11);
        FX_SpawnThinkParticle(o, 12, life, v, -600, sizeRate, alphaRate, FX_FireballThink, 0.075f);
    }
    for (int i = 0, n = FX_irand(2, 3); i < n; i++) {
        Spread(600, 300);
        float life = (float)FX_irand(800, 1000);
        FX_SpawnThinkParticle(o, 8, life, v, -600, -7.5f, -255, FX_FireTrailThink, 0.05f);
    }
    for (int i = 0; i < 3; i++) {
        int life = FX_irand(300, 400);
        Spread(100, 100);
        FX_FireBlob(o, 48, life, 30, v, 1);
    }
    for (int i = 0; i < 10; i++) {
        vec3_t spin;
        // Rocks use world axes instead of Spread: they go up at 600 to 2000 whichever way the
        // surface faces, and fall with twice the gravity of an ordinary chunk burst.
        v[0] = (float)FX_irand(-300, 300);
        v[1] = (float)FX_irand(-300, 300);
        v[2] = (float)FX_irand(600, 2000);
        RandAngularVelocity(spin);
        if (FxDebris *piece = FX_AddDebris(FX_CHUNK_ROCK_SM, o, kZero, v, spin, -1600, 6)) {
            piece->skin = "grey_dk";
            piece->settle = 1;
            piece->part = RandomPart(FX_CHUNK_ROCK_SM);
        }
    }
    FX_Trace("TE 19 explosion debris at (%.0f %.0f %.0f)\n", o[0], o[1], o[2]);
}

void FX_BlowingPaper(const vec3_t origin, int count)
{
    int *last = FX_PaperTime();
    // In 64 bits: the client time comes from the server and may lie anywhere.
    if ((int64_t)*last - cl.time > FX_PAPER_RESTART_MS)
        *last = -100000;
    if ((int64_t)cl.time - *last < FX_PAPER_LIMIT_MS) {
        FX_Trace("  blowing paper ignored (300 ms limit)\n");
        return;
    }
    *last = cl.time;
    if (count == 0)
        count = FX_irand(5, 10);
    for (int i = 0; i < count; i++) {
        vec3_t at, angles, velocity;
        at[0] = origin[0] + FX_flrand(-4, 4);
        at[1] = origin[1] + FX_flrand(-4, 4);
        at[2] = origin[2] + FX_flrand(1, 5);
        angles[0] = FX_flrand(40, 60);
        angles[1] = FX_flrand(0, 359);
        angles[2] = 0;
        float speed = FX_flrand(0, 70);
        float yaw = DEG2RAD(angles[1]);
        velocity[0] = cosf(yaw) * speed;
        velocity[1] = sinf(yaw) * speed;
        velocity[2] = FX_flrand(180, 240);
        const vec3_t spin = {-100, 0, 0};
        if (FxDebris *piece = FX_AddDebris(FX_CHUNK_PAPER, at, angles, velocity, spin, -800, 1))
            piece->flutter = 1;
    }
    FX_Trace("  blowing paper x%d\n", count);
}

void FX_SodaCans(const vec3_t origin, const vec3_t direction, int speed, int count)
{
    for (int i = 0; i < count; i++) {
        // One k per can scales all three axes, so it varies the speed but keeps the heading. For a
        // direction component of 1 and speed 100, the part along it runs from 0.9 * 0.32 * 100 =
        // 28.8 to 1.1 * 1.6 * 100 = 176, before the jitter of up to 32.
        float k = FX_flrand(0.32f, 1.6f);
        vec3_t velocity;
        for (int a = 0; a < 3; a++) {
            float along = (direction[a] + FX_flrand(-0.1f, 0.1f)) * k * (float)speed;
            velocity[a] = along + (float)FX_irand(-32, 32);
        }
        const vec3_t spin = {0, (float)FX_irand(-900, 900), 0};
        FX_AddDebris(FX_CHUNK_CAN, origin, kZero, velocity, spin, -300, 5);
    }
    FX_Trace("  soda cans x%d\n", count);
}

void FX_DebrisTent(int type)
{
    vec3_t p;
    FX_ReadPos(p);
    if (type == 48) {
        FX_BlowingPaper(p, MSG_ReadShort(&net_message));
        return;
    }
    vec3_t d;
    FX_ReadPos(d);
    int speed = MSG_ReadShort(&net_message);
    // Only the low byte counts, so 256 becomes 0, and 0 asks for a random 1 to 4 cans.
    int count = MSG_ReadShort(&net_message) & 255;
    FX_SodaCans(p, d, speed & 255, count ? count : FX_irand(1, 4));
}

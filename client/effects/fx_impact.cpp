// Impacts: the impact record read from a message, the surface material table, the decal and
// the surface effects of a hit by material, and the limits that keep repeated hits cheap.
#include <cmath>
#include <cstdio>

#include "client/client.h"
#include "client/effects/fx_debris.h"
#include "client/effects/fx_light.h"
#include "client/effects/fx_tent.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Turns one hit into what the player sees and hears. FX_ParseImpact reads the record and settles
// where it struck and on which material, but does not fill in style or power. FX_ImpactDecal adds
// the mark and the bullet sound, and FX_SurfaceImpact the particles, debris, named effects and
// spurts; both choose by the material's row in the table and do not call each other. Several
// branches pass through FX_RateLimit, whose time slots are shared by hits anywhere in the level,
// so FX_ResetEventTimes has to run when a level starts.
static const int NO_IMPACT_SOUND = 44;
static const int METAL_SOUND_FIRST = 79, METAL_SOUND_LAST = 81;
static const int GLASS_BREAK_SOUND = 84, WOOD_SOUND = 39, SPARK_SOUND = 0;
static const int SILENT_MATERIAL = 35;   // bullets make no impact sound on it
static const int DECAL_MATERIAL = 37;    // the one material that takes decals on entities
static const int FOOTPRINT_CLASS = 2;
// These are masks tested with a plain AND, so a single matching bit is enough to refuse the decal.
static const int NO_DECAL_FLAGS = 0x84;  // surface flags that take no decal at all
static const int NO_MARK_FLAGS = 0x4C;   // world surface flags that take no mark (as the decals refuse)
static const int SURFACE_FLAG_BITS = 0xFFFFFF;
static const int SPRITE_SMOKE = 0, SPRITE_DIRT = 9, SPRITE_POWDER = 12, SPRITE_SPARKBLUE = 15, SPRITE_SCORCH = 26;
static const int CHUNK_GLASS_SM = 1, CHUNK_WALL_SM = 11, CHUNK_WALL_TINY = 14;
static const int BOUNCE_GLASS = 6;
static const int RATE_MS = 300, CHUNK_RATE_MS = 200, CAN_RATE_MS = 3000;
static const int CLOCK_BACK_MS = 3000;  // a jump back this far (a level change) re-arms a limit
// Far enough below zero that a limit counts as long expired even at client time 0: 0 - (-100000)
// is 100000 ms, against a longest interval here of 3000.
static const int NEVER = -100000;
static const int MAX_PUFFS = 256;
static const float IMPACT_PROBE = 5;
static const float TWO_PI = 6.2831853f;

// The order is part of the data: the table below stores these kinds as plain numbers, so inserting
// or moving an entry would change the effect of existing materials. IK_COUNT also sizes the
// per-kind time slots.
enum ImpactKind {
    IK_DUST, IK_STONE, IK_METAL, IK_WATER, IK_SPLAT, IK_SPURT, IK_STEAM, IK_MACHINE, IK_FLESH, IK_GLASS,
    IK_GLASS_MACHINE, IK_ELECTRICAL, IK_WOOD, IK_PAPER, IK_COUNT
};

// Indexed by the material number of a hit, so rows must keep their places. The last number of a
// row is its ImpactKind. The name is needed by kinds 4 and 5 only: kind 4 appends it to an effect
// name, kind 5 uses it as the whole effect name, and neither checks it for null.
static const FxMaterial MATERIALS[FX_MATERIALS] = {
    {{96, 96, 96, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 0
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 2, nullptr},  // 1
    {{180, 140, 100, 250}, 2, 22, 42, 74, 13, 0, nullptr},  // 2
    {{200, 200, 200, 250}, 2, 22, 42, 74, 13, 0, nullptr},  // 3
    {{180, 130, 70, 250}, 2, 22, 42, 74, 13, 0, nullptr},  // 4
    {{120, 90, 20, 250}, 2, 22, 42, 74, 13, 0, nullptr},  // 5
    {{160, 160, 160, 250}, 1, 18, 41, 72, 13, 0, nullptr},  // 6
    {{120, 90, 20, 250}, 1, 18, 41, 72, 13, 0, nullptr},  // 7
    {{180, 140, 30, 250}, 1, 18, 41, 72, 13, 0, nullptr},  // 8
    {{230, 230, 230, 150}, 2, 6, 43, 75, 13, 0, nullptr},  // 9
    {{0, 200, 200, 250}, 0, 10, 38, 77, 13, 3, nullptr},  // 10
    {{0, 100, 50, 250}, 0, 10, 38, 77, 13, 4, "green"},  // 11
    {{190, 100, 40, 250}, 0, 10, 38, 77, 13, 4, "orange"},  // 12
    {{180, 140, 20, 250}, 0, 10, 38, 77, 13, 4, "brown"},  // 13
    {{180, 140, 60, 250}, 1, 26, 39, 78, 43, 1, nullptr},  // 14
    {{120, 90, 30, 250}, 1, 26, 39, 78, 43, 1, nullptr},  // 15
    {{80, 80, 80, 250}, 1, 26, 39, 78, 43, 1, nullptr},  // 16
    {{180, 180, 180, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 17
    {{90, 90, 90, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 18
    {{180, 140, 50, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 19
    {{130, 90, 30, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 20
    {{240, 240, 240, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 21
    {{80, 140, 80, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 22
    {{120, 20, 20, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 23
    {{10, 10, 10, 250}, 1, 30, 37, 76, 13, 1, nullptr},  // 24
    {{20, 120, 20, 250}, 0, 14, 40, 71, 13, 1, nullptr},  // 25
    {{120, 120, 20, 250}, 0, 14, 40, 71, 13, 1, nullptr},  // 26
    {{100, 25, 25, 250}, 0, 10, 38, 77, 13, 4, "red"},  // 27
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 2, nullptr},  // 28
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 5, "environ/waterspurt"},  // 29
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 5, "environ/oilspurt"},  // 30
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 5, "environ/chemspurt"},  // 31
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 7, nullptr},  // 32
    {{180, 140, 50, 250}, 2, 30, 37, 76, 13, 0, nullptr},  // 33
    {{180, 180, 180, 250}, 2, 30, 37, 76, 13, 0, nullptr},  // 34
    {{180, 180, 180, 250}, 0, 37, 37, 76, 13, 8, nullptr},  // 35
    {{23, 25, 25, 250}, 0, 10, 38, 77, 13, 4, "black"},  // 36
    {{250, 250, 250, 250}, 1, 2, 44, 73, 33, 9, nullptr},  // 37
    {{250, 250, 250, 250}, 1, 2, 44, 73, 33, 10, nullptr},  // 38
    {{250, 250, 250, 250}, 1, 2, 44, 73, 33, 11, nullptr},  // 39
    {{240, 240, 240, 250}, 1, 26, 39, 78, 43, 12, nullptr},  // 40
    {{23, 25, 25, 250}, 1, 2, 44, 73, 13, 13, nullptr},  // 41
    {{250, 250, 250, 250}, 1, 2, 44, 73, 42, 6, nullptr},  // 42
};

// Rate-limit times in client ms, all reset at level start.
static int fx_kindTimes[IK_COUNT];
static int fx_canTime = NEVER;
static int fx_paperTime = NEVER;
static int fx_chunkTimes[FX_MATERIALS];

// Returns null for a material outside the table, including the -1 that FX_ParseImpact leaves when
// a record carries no material. Callers use that null to skip the hit.
const FxMaterial *FX_Material(int material)
{
    return material >= 0 && material < FX_MATERIALS ? &MATERIALS[material] : nullptr;
}

// Hands out the slot itself rather than its value, so a caller can pass it to FX_RateLimit while
// its reset stays with the others here.
int *FX_PaperTime(void) { return &fx_paperTime; }

void FX_ResetEventTimes(void)
{
    for (int &t : fx_kindTimes)
        t = NEVER;
    for (int &t : fx_chunkTimes)
        t = NEVER;
    fx_canTime = fx_paperTime = NEVER;
}

// Without this, a clock that restarts lower would leave a slot in the future and block its effect
// until time caught up. With a slot of 50000, a time of 46999 re-arms it, while 47000 is still
// taken as a small step back and stays blocked. The 64-bit arithmetic keeps the subtraction from
// overflowing.
static void Rearm(int *slot)
{
    if (cl.time < (int64_t)*slot - CLOCK_BACK_MS)
        *slot = NEVER;
}

// Returns 1 and stamps the slot when the interval has passed, otherwise returns 0 and leaves the
// slot alone. Refused hits therefore do not prolong the wait: with 300 ms and a pass at 1000, hits
// at 1100 and 1299 fail and one at 1300 passes. Call it last in a condition, since a pass uses up
// the slot.
int FX_RateLimit(int *slot, int intervalMs)
{
    Rearm(slot);
    if ((int64_t)cl.time - *slot < intervalMs)
        return 0;
    *slot = cl.time;
    return 1;
}

// Power 0 stands apart from the line and gives a fixed 0.6. Otherwise volume climbs from 0.4 and
// is capped at 1: power 3 gives about 0.56, and the cap is reached at about 11.25.
float FX_ImpactVolume(float power)
{
    if (power == 0)
        return 0.6f;
    float v = power * 0.053333f + 0.4f;
    return v < 1 ? v : 1;
}

// ---- reading

static int SurfaceFlags(const Trace &tr) { return tr.surface ? tr.surface->flags & SURFACE_FLAG_BITS : 0; }

// Finds the surface by tracing ten units through the reported point, from five in front of it to
// five behind, so a slightly misplaced position still meets the wall. The normal must already be
// read, because it sets the line of the trace.
static void ProbeWorldImpact(FxImpact *out)
{
    vec3_t start, end;
    VectorMA(out->origin, IMPACT_PROBE, out->normal, start);
    VectorMA(out->origin, -IMPACT_PROBE, out->normal, end);
    int entity = 0;
    Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 1, &entity);
    if (tr.fraction >= 1) {  // nothing there: a point hit without a surface
        // Changing the kind to 3 matters later: TakesMark refuses kind 3, so a hit on nothing or
        // on an entity gets no pipe or steam jet.
        out->kind = 3;
        VectorCopy(end, out->origin);  // where a miss ends, with or without a world loaded
        VectorClear(out->normal);
        out->material = 0;
        out->surfaceFlags = 0;
        return;
    }
    if (entity > 0) {
        out->kind = 3;
        out->entity = entity;
    }
    out->material = FX_SurfaceMaterial(tr);
    out->surfaceFlags = SurfaceFlags(tr);
}

// Position and direction arrive relative to the entity, so they are turned by its yaw and the
// position is added to its interpolated origin; pitch and roll are not applied. At yaw 90 an
// offset of (10, 0, 0) becomes (0, 10, 0). The reads must stay in this order, as each one advances
// the message.
static void ReadEntityImpact(FxImpact *out)
{
    vec3_t offset, dir, origin, angles;
    FX_ReadPos(offset);
    FX_ReadDirScaled(dir, 1.0f / 1000);
    out->entity = MSG_ReadShort(&net_message);
    out->material = MSG_ReadByte(&net_message);
    FX_LerpEntityOrigin(out->entity, origin);
    FX_LerpEntityAngles(out->entity, angles);
    float yaw = DEG2RAD(angles[1]), c = cosf(yaw), s = sinf(yaw);
    out->normal[0] = dir[0] * c - dir[1] * s;
    out->normal[1] = dir[0] * s + dir[1] * c;
    out->normal[2] = dir[2];
    out->origin[0] = origin[0] + offset[0] * c - offset[1] * s;
    out->origin[1] = origin[1] + offset[0] * s + offset[1] * c;
    out->origin[2] = origin[2] + offset[2];
}

int FX_ParseImpact(FxImpact *out)
{
    *out = FxImpact{};
    // Zero is a valid material, so -1 marks what the message did not supply. Kind 1 leaves all
    // three at -1, and both the decal and the surface effects then find no material and do
    // nothing.
    out->entity = out->material = out->decalSprite = -1;
    out->kind = MSG_ReadByte(&net_message);
    switch (out->kind) {
    case 0:
        FX_ReadPos(out->origin);
        FX_ReadDirScaled(out->normal, 1.0f / 1000);
        ProbeWorldImpact(out);
        break;
    case 1:
        FX_ReadPos(out->origin);
        VectorSet(out->normal, 0, 0, 1);
        break;
    case 2:
        ReadEntityImpact(out);
        break;
    case 3:
        FX_ReadPos(out->origin);
        FX_ReadDirScaled(out->normal, 1.0f / 1000);
        out->material = MSG_ReadByte(&net_message);
        break;
    default:  // also -1, a message that ended at the kind
        Com_Error(ERR_DROP, "Tal: impact kind %d", out->kind);
    }
    // Looked up last because the probe may have moved the origin and entity hits compute theirs
    // from the entity.
    out->leaf = CM_PointLeaf(out->origin);
    return 1;
}

// ---- decals and sounds

void FX_ImpactDecal(const FxImpact *impact, float volumeOverride)
{
    const FxMaterial *m = FX_Material(impact->material);
    if (!m || (impact->surfaceFlags & NO_DECAL_FLAGS))
        return;
    // The sound comes before the sprite check, so a bullet hit without a decal sprite is still
    // heard. Power 0 counts as loud enough, while powers above 0 up to 1.5 are silent. A positive
    // volumeOverride replaces the volume worked out from power.
    if (impact->style == 4) {
        float p = impact->power;
        float volume = volumeOverride > 0 ? volumeOverride : FX_ImpactVolume(p);
        if ((p > 1.5f || p == 0) && impact->material != SILENT_MATERIAL) {
            int sound = m->impactSound;
            // Materials without a sound of their own borrow one of three metal sounds, 79 to 81,
            // chosen at random.
            if (sound == NO_IMPACT_SOUND)
                sound = FX_irand(METAL_SOUND_FIRST, METAL_SOUND_LAST);
            FX_StartSound(sound, impact->origin, volume, 1, 0, 0, 0);
        }
        if (impact->decalSprite < 0)
            return;
        // Caps the decal size, not the sound: power 2 gives a size of 1.2 to 1.3, and power 3 or
        // more gives 1.8 to 1.9.
        float power = p > 3 ? 3 : p;
        float alpha = (float)FX_irand(200, 240);
        float size = power * 0.6f + FX_flrand(0, 0.1f);
        FX_AddDecal(impact, FX_SpriteName(impact->decalSprite), m->colour[0], m->colour[1], m->colour[2], alpha,
                    size, -1, 0, 0, 0);
    } else if (impact->style == 5) {
        FX_AddDecal(impact, FX_SpriteName(SPRITE_SCORCH), 230, 230, 230, 230, FX_flrand(32, 36), -1, 0, 0, 0);
    } else if (m->footClass == FOOTPRINT_CLASS) {
        FX_AddDecal(impact, FX_SpriteName(impact->decalSprite), m->colour[0], m->colour[1], m->colour[2],
                    impact->decalAlphaScale * 255, 8, -1, 0, 0, -TWO_PI / 4 - impact->decalAngle);
    }
}

// ---- the pieces the surface effects are made of

void FX_DustPuffs(const FxImpact *impact, const vec3_t d, int power, int style, int n)
{
    static const struct {
        float alongNormal, alongDir, pull, lifeMs, growth;
        int sprite;
    } STYLES[3] = {{30, 10, -150, 600, 3, SPRITE_DIRT}, {30, 10, -120, 600, 2, SPRITE_POWDER},
                   {20, 10, -100, 500, 2, SPRITE_POWDER}};
    const FxMaterial *m = FX_Material(impact->material);
    if (!m || style < 0 || style > 2)
        return;
    const auto &st = STYLES[style];
    // Powers up to 4 give one puff each and higher ones half a puff more per step: 3 gives 3, and
    // 10 gives (10 - 4) * 0.5 + 4 = 7.
    if (n < 0)
        n = power > 4 ? (int)((power - 4) * 0.5f + 4) : power;
    n = n > MAX_PUFFS ? MAX_PUFFS : n;
    // Drawn once for the whole plume, so its puffs stay in line with each other while separate
    // hits differ.
    float r1 = FX_flrand(0.8f, 1.2f), r2 = FX_flrand(0.8f, 1.2f);
    float life = st.lifeMs / 1000;
    for (int i = 1; i <= n; i++) {
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        s.sprite = st.sprite;
        s.flag8 = 1;
        s.height = s.width = (float)n;
        s.red = m->colour[0];
        s.green = m->colour[1];
        s.blue = m->colour[2];
        s.alpha = m->colour[3];
        s.extra = FX_DirIndex(impact->normal);
        s.rotation = FX_flrand(0, TWO_PI);
        s.life = st.lifeMs;
        for (int k = 0; k < 3; k++)
            s.velocity[k] = d[k] * ((float)i * st.alongDir * r1) + impact->normal[k] * ((float)i * st.alongNormal * r2);
        s.velocity[2] += (float)i * 8;
        s.accel[2] = (float)i * st.pull;
        // Rates are per second, hence the life in seconds. Over its life a puff grows by i times
        // the style's growth, and its alpha reaches zero just as it ends: 250 over 0.6 s is about
        // -417 per second.
        s.sizeRate = (float)i * st.growth / life;
        s.alphaRate = -(float)s.alpha / life;
        FX_NewParticle(impact->origin, &s);
    }
    FX_Trace("  dust puffs style %d x%d\n", style, n);
}

static void SmokePuff(const vec3_t origin, const vec3_t velocity, float accelZ, float size, int red, int green,
                      int blue, int alpha, float growth)
{
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    s.sprite = SPRITE_SMOKE;
    s.flag8 = 1;
    s.life = 600;
    s.height = s.width = size;
    s.red = red;
    s.green = green;
    s.blue = blue;
    s.alpha = alpha;
    VectorCopy(velocity, s.velocity);
    s.accel[2] = accelZ;
    s.rotation = (float)(FX_Rand() % 628) / 100;
    s.spin = (float)(FX_Rand() % 628) / 100;
    s.sizeRate = growth;
    s.alphaRate = -(float)alpha / 0.6f;
    FX_NewParticle(origin, &s);
}

// The first puff has no speed, pull or growth and marks the wound itself; the fifth moves at up to
// 60 along d, rises at 40 and is pulled down at 160. Only the horizontal part of d is used, so the
// climb is the same whichever way the surface faces.
void FX_BloodPuffs(const vec3_t origin, const vec3_t d, int red, int green, int blue, int alpha, float size)
{
    for (int i = 0; i < 5; i++) {
        vec3_t v = {(float)i * 15 * d[0], (float)i * 15 * d[1], (float)i * 10};
        SmokePuff(origin, v, -40.0f * (float)i, size, red, green, blue, alpha, (float)i * 1.6667f);
    }
}

// Each axis gets its own jitter and speed, so the three puffs scatter instead of following the
// normal exactly. The positive vertical acceleration makes them drift up. With a = 2 a puff starts
// at size 3 and grows by about 2 over its 0.6 s.
static void ConcretePuffs(const FxImpact *impact, int a)
{
    for (int n = 0; n < 3; n++) {
        vec3_t v;
        for (int i = 0; i < 3; i++) {
            float spread = impact->normal[i] + FX_flrand(-0.1f, 0.1f);
            float speed = (float)(16 + FX_Rand() % 32);
            v[i] = spread * speed + (float)(FX_Rand() % 16) - 7;
        }
        SmokePuff(impact->origin, v, 40, a * 1.5f, 200, 200, 200, 100, a * 1.6667f);
    }
    FX_Trace("  concrete puffs x3 size %.1f\n", a * 1.5f);
}

static void ThrowPieces(const FxImpact *impact, float spread, int count, int chunkType, const char *skin)
{
    for (int n = 0; n < count; n++) {
        vec3_t right, up, origin, velocity, spin, angles = {0, 0, 0};
        FX_Perpendicular(impact->normal, right);
        CrossProduct(impact->normal, right, up);
        // Starting 20 to 40 units out keeps the pieces clear of the surface they come from. The
        // sideways spread can go either way, but the speed along the normal stays positive for a
        // positive spread, so it carries them away from the wall.
        VectorMA(impact->origin, FX_flrand(20, 40), impact->normal, origin);
        VectorScale(impact->normal, FX_flrand(spread * 0.1f, spread * 2), velocity);
        VectorMA(velocity, FX_flrand(-spread, spread), right, velocity);
        VectorMA(velocity, FX_flrand(-spread, spread), up, velocity);
        velocity[2] += FX_flrand(100, 300);
        for (float &s : spin)
            s = FX_flrand(-200, 200);
        FxDebris *piece = FX_AddDebris(chunkType, origin, angles, velocity, spin, -800, BOUNCE_GLASS);
        if (!piece)
            continue;
        piece->skin = skin;
        piece->settle = 1;
        piece->part = FX_irand(0, FX_ChunkVariants(chunkType) - 1);
    }
}

void FX_GlassShards(const FxImpact *impact, float spread, int count)
{
    FX_Trace("  glass shards x%d\n", count);
    ThrowPieces(impact, spread, count, CHUNK_GLASS_SM, "glass");
}

// The material argument picks chunk and skin and need not be the one that was hit: machines pass
// 18, which gives index 4, "dgrey". Materials other than 14 to 24, 37 and 40 throw nothing, even
// with a chunkOverride. The limit is kept per material argument, so machine hits and hits on
// material 18 share one slot.
void FX_ImpactChunks(const FxImpact *impact, int material, int count, float spread, int chunkOverride)
{
    static const char *const WALL_SKINS[] = {"lbrown", "dbrown", "lgrey", "lgrey", "dgrey", "lbrown",
                                             "dbrown", "white", "green", "red", "black"};
    static const int WALL_FIRST = 14, WALL_LAST = 24;
    int chunk;
    const char *skin;
    if (material >= WALL_FIRST && material <= WALL_LAST) {
        chunk = CHUNK_WALL_TINY;
        skin = WALL_SKINS[material - WALL_FIRST];
    } else if (material == 37) {
        chunk = CHUNK_GLASS_SM;
        skin = "glass";
    } else if (material == 40) {
        chunk = CHUNK_WALL_SM;
        skin = "white";
    } else {
        return;
    }
    if (chunkOverride >= 0) {
        chunk = chunkOverride;
        skin = "dgrey";
    }
    if (!FX_RateLimit(&fx_chunkTimes[material], CHUNK_RATE_MS))
        return;
    FX_Trace("  impact chunks x%d material %d scale %.0f\n", count, material, spread);
    ThrowPieces(impact, spread, count, chunk, skin);
}

// The up axis is derived as forward x right, so the two vectors passed in should be perpendicular
// and of unit length.
static void StartAlong(const char *name, const vec3_t origin, const vec3_t forward, const vec3_t right)
{
    FxStartParams sp;
    FX_InitStartParams(&sp);
    VectorCopy(origin, sp.origin);
    VectorCopy(forward, sp.forward);
    VectorCopy(right, sp.right);
    CrossProduct(forward, right, sp.up);
    FX_StartEffectByName(name, &sp, 2);
}

void FX_ImpactEffect(const FxImpact *impact, const char *effect)
{
    vec3_t right;
    FX_Perpendicular(impact->normal, right);
    StartAlong(effect, impact->origin, impact->normal, right);
}

// ---- spurts: a timer that keeps crackling where a machine or pipe was hit

static void SpurtThink(FxParticle *p, float)
{
    vec3_t at, d, r;
    VectorCopy(p->position, at);
    VectorCopy(p->lineEnd, d);
    FX_Perpendicular(d, r);
    if (FX_Rand() % 2 == 0) {
        vec3_t a, b;
        VectorMA(at, (float)FX_irand(-15, -10), r, a);
        VectorMA(a, FX_flrand(4, 8), d, a);
        VectorMA(at, (float)FX_irand(10, 15), r, b);
        VectorMA(b, FX_flrand(4, 8), d, b);
        FX_ParticleLine(a, b, 6, 0);
        return;
    }
    int red = FX_irand(120, 170), green = FX_irand(150, 200), blue = FX_irand(220, 250);
    if (FxParticle *flash = FX_Flash(at, 20, red, green, blue, 250))
        flash->widthRate = flash->heightRate = -40;
    // Key 0 asks for a free light rather than a named one, so spurts do not take over each other's
    // light by key. It shrinks by 128 per second and thus is near radius 64 when its 500 ms end.
    CL_NewDLight(0, at, 128, 128, 160, 128, 500, 128);
    int n = FX_irand(8, 15);
    for (int i = 0; i < n; i++)
        FX_Sparks(at, d, 32, 160, FX_flrand(0.5f, 1.0f), 175, -300, SPRITE_SPARKBLUE, 1, 200, 250);
    FX_StartSound(SPARK_SOUND + FX_Rand() % 2, at, 0.6f, 1, 0, 0, 0);
}

static void StartSpurt(const vec3_t origin, const vec3_t direction, float lifeMs)
{
    FxParticle *p = FX_NewTimerParticle(origin, SpurtThink, 1000, 0.7f, lifeMs);
    if (p)
        VectorCopy(direction, p->lineEnd);  // a timer has no other use for it
}

// ---- the surface effects by the material's impact kind

static bool TakesMark(const FxImpact *impact)
{
    if (impact->kind == 1 || impact->kind == 3)
        return false;
    if (impact->kind == 0)
        return !(impact->surfaceFlags & NO_MARK_FLAGS);
    return impact->material == DECAL_MATERIAL;
}

static void PipeHit(const FxImpact *impact, const FxMaterial *m, int kind)
{
    FX_ImpactEffect(impact, "environ/wallspark");
    // The mark test stands first so that a refused surface does not use up the slot. The sparks
    // above are not limited, only the jet is.
    if (!TakesMark(impact) || !FX_RateLimit(&fx_kindTimes[kind], RATE_MS))
        return;
    const char *name = kind == IK_SPURT ? m->name : "environ/metal_steam";
    vec3_t right;
    // On walls the jet is oriented by the world's vertical. Near floors and ceilings that vector
    // would be almost parallel to the normal and the cross product in StartAlong would collapse,
    // so a perpendicular is used instead.
    if (fabsf(impact->normal[2]) <= 0.9f)
        VectorSet(right, 0, 0, 1);
    else
        FX_Perpendicular(impact->normal, right);
    StartAlong(name, impact->origin, impact->normal, right);
}

static void GlassBreak(const FxImpact *impact)
{
    FX_GlassShards(impact, 10, FX_irand(4, 6));
}

// Thrown cans silence electrical hits altogether for 3 seconds: after cans at 10000, hits up to
// 12999 do nothing. This test only reads the can slot, which is stamped below when cans really
// fly, a one in four chance. Otherwise the 300 ms limit applies.
static void ElectricalHit(const FxImpact *impact)
{
    Rearm(&fx_canTime);
    if ((int64_t)cl.time - fx_canTime < CAN_RATE_MS || !FX_RateLimit(&fx_kindTimes[IK_ELECTRICAL], RATE_MS))
        return;
    vec3_t q;
    VectorMA(impact->origin, IMPACT_PROBE, impact->normal, q);
    StartSpurt(q, impact->normal, (float)FX_irand(4000, 8000));
    FX_ImpactEffect(impact, "environ/wallspark");
    if (FX_Rand() % 20 < 5) {
        FX_SodaCans(q, impact->normal, 50, FX_irand(2, 4));
        fx_canTime = cl.time;
    }
    if (FX_Rand() % 20 < 5)
        FX_SparkShower(q, impact->normal);
}

// Dust, water, flesh, glass, wood and paper react to a hit of any style; stone, metal, splats,
// pipes, machines and electrical surfaces need style 4 or 5. The value a sets the number of dust
// puffs and the size of the concrete ones, and direction is used only by the dust.
void FX_SurfaceImpact(const FxImpact *impact, const vec3_t direction, int a)
{
    const FxMaterial *m = FX_Material(impact->material);
    if (!m)
        return;
    bool styleHit = impact->style == 4 || impact->style == 5;
    int pieces = a > 2 ? 2 : 1;
    switch (m->kind) {
    case IK_DUST:
        FX_DustPuffs(impact, direction, a, 0, -1);
        break;
    case IK_STONE:
        if (styleHit) {
            ConcretePuffs(impact, a);
            FX_DustPuffs(impact, direction, a, 2, pieces);
        }
        break;
    case IK_METAL:
        if (styleHit)
            FX_ImpactEffect(impact, "environ/wallspark");
        break;
    case IK_WATER: {
        static const vec3_t up = {0, 0, 1}, east = {1, 0, 0};
        StartAlong("environ/bulletsplash", impact->origin, up, east);  // its up is (0, 1, 0)
        break;
    }
    case IK_SPLAT:
        if (styleHit) {
            char name[64];
            snprintf(name, sizeof(name), "environ/splat%s", m->name);
            FX_ImpactEffect(impact, name);
        }
        break;
    case IK_SPURT:
    case IK_STEAM:
        if (styleHit)
            PipeHit(impact, m, m->kind);
        break;
    case IK_MACHINE:
        // The style is tested before the limit, so hits of other styles leave the slot free. One
        // slot serves all machines, which bounds how many spurts of 4 to 8 seconds can run at
        // once.
        if (styleHit && FX_RateLimit(&fx_kindTimes[IK_MACHINE], RATE_MS)) {
            vec3_t q;
            VectorMA(impact->origin, IMPACT_PROBE, impact->normal, q);
            FX_ImpactEffect(impact, "environ/metal_computer");
            StartSpurt(q, impact->normal, (float)FX_irand(4000, 8000));
            FX_ImpactChunks(impact, 18, 6, 50, -1);
        }
        break;
    case IK_FLESH:
        FX_BloodPuffs(impact->origin, impact->normal, 105, 0, 0, 100, 3);
        break;
    case IK_GLASS:
        if (FX_RateLimit(&fx_kindTimes[IK_GLASS], RATE_MS)) {
            FX_DustPuffs(impact, direction, a, 2, pieces);
            GlassBreak(impact);
            FX_StartSound(GLASS_BREAK_SOUND, impact->origin, 0.6f, 1, -1, 5, 0);
        }
        break;
    // Unlike plain glass, only the chunks are limited here, inside FX_ImpactChunks; effect, shards
    // and sound come with each hit.
    case IK_GLASS_MACHINE:
        FX_ImpactEffect(impact, "environ/glass_computer");
        GlassBreak(impact);
        FX_ImpactChunks(impact, 18, 6, 50, -1);
        FX_StartSound(GLASS_BREAK_SOUND, impact->origin, 0.6f, 1, -1, 5, 0);
        break;
    case IK_ELECTRICAL:
        if (styleHit)
            ElectricalHit(impact);
        break;
    case IK_WOOD:
        FX_StartSound(WOOD_SOUND, impact->origin, 0.6f, 1, -1, 5, 0);
        break;
    case IK_PAPER: {
        vec3_t above;
        VectorCopy(impact->origin, above);
        above[2] += 5;
        FX_BlowingPaper(above, FX_irand(4, 8));
        break;
    }
    default:  // kinds above 13 do nothing
        break;
    }
}

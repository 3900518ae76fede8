// Effects utilities: random numbers, directions, frame entities, message reads, traces,
// surface materials, the built-in sprites and the effect sounds.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx_local.h"
#include "client/platform/snd_glue.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Provides the helpers that effect code shares: random draws, direction conversions, lookups of
// entities in the current frame, reads from net_message, traces, and the tables of built-in
// sprites and sounds. Random draws come from two separate generator states, so using one does not
// disturb the sequence of the other. The entity and trace helpers read the client's current frame
// from cl and the ring of parsed entities. Sprite names are built on first use and kept, sound
// handles are kept per id, and both ways of starting a sound end in StartHandle.
static const uint32_t FX_RAND_MUL = 214013;
static const uint32_t FX_RAND_ADD = 2531011;
static const uint32_t FX_SEED_A = 795556381;  // 0x2F6B3A1D
static const uint32_t FX_SEED_B = 1;
static const float RAD2DEG = 57.295776f;

// ---- random numbers

static uint32_t fx_stateA = FX_SEED_A;  // ranges and fl/irand
static uint32_t fx_stateB = FX_SEED_B;  // FX_Rand

static int DrawA(void)
{
    // The arithmetic is unsigned, so overflow simply wraps modulo 2^32, as the generator needs.
    fx_stateA = fx_stateA * FX_RAND_MUL + FX_RAND_ADD;
    // Keeps the top 15 bits, a value from 0 to 32767. The callers' scaling by 32768 depends on
    // that range.
    return (int)(fx_stateA >> 17);
}

int FX_Rand(void)
{
    fx_stateB = fx_stateB * FX_RAND_MUL + FX_RAND_ADD;
    // Takes bits 16 to 30, unlike DrawA, which takes 17 to 31. From the starting seed of 1 the
    // first result is 41.
    return (int)((fx_stateB >> 16) & 0x7FFF);
}

float FX_RandRange(const FxPair &pair)
{
    // A fixed pair returns without a draw and leaves the generator where it was, whereas FX_flrand
    // draws even for equal ends. Replacing one with the other would shift every later random
    // value.
    if (pair.min == pair.max)
        return pair.min;
    return pair.min + (pair.max - pair.min) * (float)DrawA() / 32768.0f;
}

float FX_flrand(float a, float b)
{
    // The divisor is one more than the largest draw, so apart from rounding the result includes a
    // but stops just short of b. The ends may be given in either order.
    return a + (b - a) * (float)DrawA() / 32768.0f;
}

int FX_irand(int a, int b)
{
    // Both ends are included. For 1 and 3 the span is 3, and the largest draw gives (3 * 32767) >>
    // 15 = 2, hence 3. The 64-bit type keeps a wide range from overflowing in the span or the
    // product.
    int64_t span = (int64_t)b - a + 1;
    return (int)(a + ((span * DrawA()) >> 15));
}

void FX_ResetRandomForTests(void)
{
    // Both states go back together, so a test replays the same sequence whichever functions the
    // effects draw from.
    fx_stateA = FX_SEED_A;
    fx_stateB = FX_SEED_B;
}

// ---- directions

// Pitch and yaw in degrees, each raised into 0..360.
static void PitchYaw(const vec3_t v, float *pitch, float *yaw)
{
    // A vertical vector has no heading, so yaw is set to 0. A zero vector also lands here and gets
    // a pitch of 270, as if it pointed down.
    if (v[0] == 0 && v[1] == 0) {
        *yaw = 0;
        *pitch = v[2] > 0 ? 90.0f : 270.0f;
        return;
    }
    *yaw = atan2f(v[1], v[0]) * RAD2DEG;
    // atan2f returns -180 to 180; a direction along negative y comes out as -90 and becomes 270.
    if (*yaw < 0)
        *yaw += 360;
    *pitch = atan2f(v[2], sqrtf(v[0] * v[0] + v[1] * v[1])) * RAD2DEG;
    if (*pitch < 0)
        *pitch += 360;
}

void FX_DirToAxes(const vec3_t dir, vec3_t forward, vec3_t right, vec3_t up)
{
    VectorCopy(dir, forward);
    // A zero direction falls back to the x axis, so the caller still gets three usable axes.
    if (VectorNormalize(forward) == 0)
        VectorSet(forward, 1, 0, 0);
    float pitch, yaw;
    PitchYaw(forward, &pitch, &yaw);
    // AngleVectors counts pitch as positive downwards, while PitchYaw counts it upwards, hence the
    // minus sign. Its forward result is dropped because the normalized input is already there
    // without the rounding of a trip through angles.
    vec3_t angles = {-pitch, yaw, 0}, unused;
    AngleVectors(angles, unused, right, up);
}

void FX_VecToAngles(const vec3_t v, vec3_t angles)
{
    float pitch, yaw;
    PitchYaw(v, &pitch, &yaw);
    // Uses the same negated pitch, so the stored value is zero or below: straight up gives -90 and
    // straight down -270.
    VectorSet(angles, -pitch, yaw, 0);
}

void FX_Perpendicular(const vec3_t dir, vec3_t out)
{
    vec3_t n;
    VectorCopy(dir, n);
    // PerpendicularVector expects a unit vector, so a zero direction is answered here with the x
    // axis instead of being passed on.
    if (VectorNormalize(n) == 0) {
        VectorSet(out, 1, 0, 0);
        return;
    }
    PerpendicularVector(n, out);
}

int FX_DirIndex(const vec3_t v)
{
    return MSF_DirToIndex(v);
}

// ---- entities of the current frame

static ClientEntity *LiveEntity(int number)
{
    // Entity 0 is the world and has no client entity of interest here; the count is an exclusive
    // upper limit.
    if (number < 1 || number >= CL_ClientEntityCount())
        return nullptr;
    return CL_GetClientEntity(number);
}

bool FX_EntityInFrame(int number)
{
    const ClientEntity *cent = LiveEntity(number);
    // An entity that was not in the latest frame keeps its old state, so only a matching frame
    // number shows that it is current.
    return cent && cent->serverframe == cl.frame.serverframe;
}

const ParseEntity *FX_FrameEntity(int number)
{
    for (int i = 0; i < cl.frame.num_entities; i++) {
        // Parsed entities live in a ring, and a frame's run may cross its end. The mask wraps the
        // index, which works only while CL_MAX_PARSE_ENTITIES is a power of two.
        const ParseEntity *s = &cl_parse_entities[(cl.frame.first_entity + i) & (CL_MAX_PARSE_ENTITIES - 1)];
        if (s->number == number)
            return s;
    }
    return nullptr;
}

void FX_LerpEntityOrigin(int number, vec3_t out)
{
    const ClientEntity *cent = LiveEntity(number);
    // An invalid number yields the zero vector, which a caller cannot tell from a real position at
    // the origin.
    if (!cent) {
        VectorClear(out);
        return;
    }
    // Blends from the previous to the current state: 100 to 110 at a lerpfrac of 0.25 gives 102.5.
    for (int i = 0; i < 3; i++)
        out[i] = cent->prev.origin[i] + (cent->current.origin[i] - cent->prev.origin[i]) * cl.lerpfrac;
}

void FX_LerpEntityAngles(int number, vec3_t out)
{
    const ClientEntity *cent = LiveEntity(number);
    if (!cent) {
        VectorClear(out);
        return;
    }
    // LerpAngle goes the short way round, so a turn from 350 to 10 degrees passes through 0 rather
    // than back through 180.
    for (int i = 0; i < 3; i++)
        out[i] = LerpAngle(cent->prev.angles[i], cent->current.angles[i], cl.lerpfrac);
}

bool FX_IsLocalPlayer(int number)
{
    // Player numbers start at 0 but their entities start at 1, after the world.
    return number == cl.playernum + 1;
}

// ---- message reads

void FX_ReadPos(vec3_t out)
{
    MSG_ReadPos(&net_message, out);
}

void FX_ReadDirScaled(vec3_t out, float scale)
{
    // The direction travels as three position coordinates and is scaled down afterwards: with a
    // scale of 0.001, a read of 1000 becomes 1. The result is not normalized.
    MSG_ReadPos(&net_message, out);
    VectorScale(out, scale, out);
}

void MSF_ReadDir(vec3_t out)
{
    MSF_DirFromIndex(MSG_ReadByte(&net_message), out);  // drops above 249
}

// ---- traces and materials

static const InlineModel *InlineModelOf(const ParseEntity *ent)
{
    // Index 0 means no model. The entry returned for a valid index can itself be null, which the
    // trace below treats as nothing to hit.
    if (ent->modelindex < 1 || ent->modelindex >= CL_MAX_MODELS)
        return nullptr;
    return cl.model_clip[ent->modelindex];
}

static bool Replaces(const Trace &candidate, const Trace &current)
{
    // A trace that starts inside something wins whatever its fraction. Otherwise only a strictly
    // nearer hit replaces the current one, so on a tie the world or the earlier entity stays.
    return candidate.allsolid || candidate.startsolid || candidate.fraction < current.fraction;
}

Trace FX_TraceWorld(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int mode,
                    int *entity)
{
    static const vec3_t zero = {0, 0, 0};
    if (!mins)
        mins = zero;
    if (!maxs)
        maxs = zero;
    // Zero stands for the world and also for a miss, so the caller has to look at the fraction to
    // tell them apart. It is overwritten only when an entity's trace wins below.
    if (entity)
        *entity = 0;
    Trace tr;
    CM_BoxTrace(&tr, start, end, mins, maxs, 0, FX_TRACE_MASK);
    // Mode 1 adds the frame's brush models to the world, mode 2 also its box-shaped entities; any
    // other mode stops at the world.
    if (mode != 1 && mode != 2)
        return tr;
    for (int i = 0; i < cl.frame.num_entities; i++) {
        const ParseEntity *ent = &cl_parse_entities[(cl.frame.first_entity + i) & (CL_MAX_PARSE_ENTITIES - 1)];
        if (!ent->solid)
            continue;
        int headnode;
        const float *angles = ent->angles;
        if (ent->solid == FX_SOLID_BMODEL) {
            const InlineModel *model = InlineModelOf(ent);
            if (!model)
                continue;
            headnode = model->headnode;
        } else if (mode == 2) {
            vec3_t bmins, bmaxs;
            CL_DecodeSolid(ent->solid, bmins, bmaxs);
            // The collision code has one temporary box hull that each call reshapes, so this
            // headnode must be traced before the next entity sets its own.
            headnode = CM_SetBoxHull(bmins, bmaxs);
            // Bounding boxes stay aligned to the axes, so the entity's rotation is ignored; only
            // brush models turn with their angles.
            angles = zero;
        } else {
            continue;
        }
        Trace t;
        CM_TransformedBoxTrace(&t, start, end, mins, maxs, headnode, FX_TRACE_MASK, ent->origin, angles);
        if (Replaces(t, tr)) {
            tr = t;
            if (entity)
                *entity = ent->number;
        }
    }
    return tr;
}

int FX_SurfaceMaterial(const Trace &tr)
{
    if (!tr.surface)
        return 0;
    // The material number is the top byte of the surface flags: 0x05000010 gives 5. The unsigned
    // cast keeps a set high bit from spreading during the shift. A trace without a surface reports
    // material 0.
    return (int)(((uint32_t)tr.surface->flags >> 24) & 0xFF);
}

// ---- built-in sprites

static const char *const SPRITES[FX_SPRITE_COUNT] = {
    "smoke2", "bldglob4", "bldglob5", "bldglob6", "blood_pool2", "footstep", "footstp2", "lit", "ring1",
    "dirt", "sparkpart", "water", "powder", "bhole2", "lightning", "sparkpartblue", "flare", "waterdrop",
    "dent", "rain", "mflash", "shock2", "shock3", "shock4", "boom3", "boom5", "scorch", "toxic_ooze",
    "explode1", "scorchwht", "snow", "bubble", "pipeleft", "bhole_glass3", "slash", "ring2", "beam", "flash1",
    "mflash3", "mflash4", "flare2", "smoke3", "bhole_mtl", "bhole_wd", "minimiflash1", "minimiflash2",
    "minimiflash3", "expfire1", "expfire2", "expfire3", "expfire4", "smkgrn", "smkgry", "smkwht",
    "firestreak", "whitestreak", "puddle",
};
static char fx_spriteNames[FX_SPRITE_COUNT][FX_NAME_LEN];

const char *FX_SpriteName(int index)
{
    if (index < 0 || index >= FX_SPRITE_COUNT)
        return nullptr;
    // An empty first character marks a name not yet built. The text stays in static storage, so
    // the returned pointer remains valid; index 10 gives "textures/sprites/sparkpart".
    if (!fx_spriteNames[index][0])
        snprintf(fx_spriteNames[index], FX_NAME_LEN, "textures/sprites/%s", SPRITES[index]);
    return fx_spriteNames[index];
}

void FX_PrecacheSprites(void)
{
    // Runs through the whole table in index order, which also fills in every cached name.
    for (int i = 0; i < FX_SPRITE_COUNT; i++)
        FX_RegisterSprite(FX_SpriteName(i));
}

// ---- effect sounds

static const char *const SOUNDS[FX_SOUND_COUNT] = {
    "Ambient/Gen/Electric/spark1", "Ambient/Gen/Electric/spark2",
    "player/foot/metal/metal1", "player/foot/metal/metal2", "player/foot/metal/metal3", "player/foot/metal/metal4",
    "player/foot/snow/snow1", "player/foot/snow/snow2", "player/foot/snow/snow3", "player/foot/snow/snow4",
    "player/foot/water/water1", "player/foot/water/water2", "player/foot/water/water3", "player/foot/water/water4",
    "player/foot/grass/grass1", "player/foot/grass/grass2", "player/foot/grass/grass3", "player/foot/grass/grass4",
    "player/foot/gravel/gravel1", "player/foot/gravel/gravel2", "player/foot/gravel/gravel3",
    "player/foot/gravel/gravel4",
    "player/foot/sand/sand1", "player/foot/sand/sand2", "player/foot/sand/sand3", "player/foot/sand/sand4",
    "player/foot/wood/wood1", "player/foot/wood/wood2", "player/foot/wood/wood3", "player/foot/wood/wood4",
    "player/foot/stone/stone1", "player/foot/stone/stone2", "player/foot/stone/stone3", "player/foot/stone/stone4",
    "Weapons/FX/Rics/ric1", "Weapons/FX/Rics/ric2", "Weapons/FX/Rics/ric3",
    "Impact/Surfs/stone", "Impact/Surfs/water", "Impact/Surfs/wood", "Impact/Surfs/grass", "Impact/Surfs/gravel",
    "Impact/Surfs/sand", "Impact/Surfs/snow", nullptr,
    "Impact/Gore/impact1", "Impact/Gore/impact2", "Impact/Gore/impact3",
    "Weapons/FX/FlyBy/FlyBy1", "Weapons/FX/FlyBy/FlyBy2", "Weapons/FX/FlyBy/FlyBy3", "Weapons/FX/FlyBy/FlyBy4",
    "Weapons/Glock/fire", "ambient/Nature/weather/thnder1", "weapons/FlshGren/FlshExp", "Weapons/Autoshot/fire",
    "Enemy/MGun/trnslow", "Enemy/MGun/trnstop", "weapons/C4/C4Exp",
    "Impact/Chair/Squeak1", "Impact/Chair/Squeak2", "Impact/Chair/Squeak3",
    "Ambient/Locs/Subway/Train/Brake", "Ambient/Locs/Subway/Train/Horn2", "Ambient/Locs/Subway/Train/Impact",
    "Ambient/Locs/Subway/Train/Move",
    "Weapons/Knife/Swing1", "Weapons/Knife/Swing2", "Weapons/Knife/Swing3", "Weapons/Knife/Impact",
    "Weapons/Knife/Throw",
    "Player/Land/Grass", "Player/Land/Gravel", "Player/Land/Metal", "Player/Land/Sand", "Player/Land/Snow",
    "Player/Land/Stone", "Player/Land/Water", "Player/Land/Wood",
    "impact/surfs/metal1", "impact/surfs/metal2", "impact/surfs/metal3",
    "Impact/GlassBreak/GBBig", "Impact/GlassBreak/GBMed", "Impact/GlassBreak/GBSmall",
    "Impact/Break/Metal", "Impact/Break/Stone", "Impact/Break/Wood", "Ambient/Gen/Electric/buzz",
    "Impact/Explosion/Big", "Impact/Explosion/Med", "Impact/Explosion/Small", "Ambient/Models/Phone/Hit",
    "Ambient/Models/TrashCan/LidSpin",
    "weapons/FX/Tink/Metal1", "weapons/FX/Tink/Metal2", "weapons/FX/Tink/Metal3",
    "weapons/FX/Tink/Gen1", "weapons/FX/Tink/Gen2",
    "Impact/Gore/Fall1", "Impact/Gore/Fall2", "Impact/Gore/Fall3",
    "weapons/FX/Crack/Crack1", "weapons/FX/Crack/Crack2", "weapons/FX/Crack/Crack3",
    "enemy/Helicopter/Fire1", "enemy/Helicopter/Fire2", "enemy/Helicopter/Fire3",
    "weapons/FX/Tink/shot1", "weapons/FX/Tink/shot2", "weapons/FX/Tink/shot3",
    "weapons/FX/Tink/hvy1", "weapons/FX/Tink/hvy2", "weapons/FX/Tink/hvy3",
};
static SoundHandle fx_soundHandles[FX_SOUND_COUNT];

// Zero means no handle, so after this the next request for each sound goes through CL_SoundKeep
// with an empty slot.
void FX_ClearSoundCache(void) { memset(fx_soundHandles, 0, sizeof(fx_soundHandles)); }

static void StartHandle(SoundHandle handle, const vec3_t origin, float volume, float attenuation, int entity,
                        int channel, float timeOffset)
{
    if (!handle)
        return;
    // Louder requests are capped at full volume. The negated test after it drops zero and negative
    // volumes and also NaN, which a plain comparison with zero would let through.
    if (volume > 1)
        volume = 1;
    if (!(volume > 0))
        return;
    vec3_t copy;
    // Without an origin the copy stays unset, which is why null and not the copy is handed on in
    // that case.
    if (origin)
        VectorCopy(origin, copy);
    CL_SoundStart(origin ? copy : nullptr, entity, channel, handle, volume, attenuation, timeOffset);
}

void FX_StartSound(int id, const vec3_t origin, float volume, float attenuation, int entity, int channel,
                   float timeOffset)
{
    // The table holds a null entry among its names, so an id within range can still have no sound.
    bool known = id >= 0 && id < FX_SOUND_COUNT && SOUNDS[id];
    // Traced before the checks, so unknown ids show up too, as "?", and the volume printed is the
    // one asked for, not the capped one.
    FX_Trace("  sound %d %s vol %.3f atten %.2f\n", id, known ? SOUNDS[id] : "?", volume, attenuation);
    if (!known)
        return;
    // Asked for again whenever the handle names nothing: a registration a full table refused, or a
    // record the table gave to another name, gets one once there is room (a refused file is
    // remembered by the module, not read again).
    char name[FX_NAME_LEN + 8];  // the name, ".wav" and the terminator
    snprintf(name, sizeof(name), "%.64s.wav", SOUNDS[id]);
    // The slot's address is passed so that the stored handle can be renewed in place; StartHandle
    // then ignores a handle that is still zero.
    StartHandle(CL_SoundKeep(&fx_soundHandles[id], name), origin, volume, attenuation, entity, channel, timeOffset);
}

void FX_PlaySoundHandle(SoundHandle handle, const vec3_t origin, float volume, float attenuation, int entity,
                        int channel, float timeOffset)
{
    // For callers that already hold a handle: the id table and the trace line are skipped, but the
    // same volume limits apply.
    StartHandle(handle, origin, volume, attenuation, entity, channel, timeOffset);
}

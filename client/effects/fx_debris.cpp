// Debris: the ring of chunks, their flight, bounces, settling and paper flutter, the
// on-screen limit and the dump.
#include "client/effects/fx_debris.h"

#include <cmath>
#include <cstring>

#include "client/cl_marrow.h"
#include "client/effects/fx_file.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_model.h"
#include "client/view.h"
#include "core/cvar.h"
#include "core/shared.h"

// Flies debris pieces held in a fixed array used as a ring, where a new piece takes the next slot
// and drops whatever was there. FX_AddDebris and FX_AddEmitterDebris both fill a slot through
// Spawn; FX_RunDebris then moves, bounces and settles the pieces, and FX_DrawDebris builds their
// model instances when they are first drawn and removes pieces over the on-screen limit. A slot
// owns its instance, so the instance is freed before the slot is reused. FX_ClearDebris empties
// the ring, forgets the cached chunk models and is the one place where the ring size is read
// again.
static const int DEFAULT_RING = 128;          // without cl_max_debris
static const int DEFAULT_ON_SCREEN = 16;      // without fx_maxdebrisonscreen
// Factor on the velocity along the surface normal: 1 would leave a piece sliding, 2 would mirror
// it fully, and 1.8 sends 0.8 of that speed back before the material's bounce is applied.
static const float BOUNCE_REFLECT = 1.8f;
static const int BOUNCE_STOP = 29;            // truncated speeds within ±29 stop
static const float FREE_FRACTION = 0.99f;
static const int SURF_SKY = 0x04, SURF_KILL = 0x80;
static const float SETTLE_SPEED = 80;
// A fraction of SETTLE_SPEED, so a settling piece is laid flat below 0.1 * 80 = 8 units per
// second.
static const float SETTLE_FLAT = 0.1f;
static const float SPIN_DAMP = 0.9f;
static const float FLUTTER_RISE = 5, FLUTTER_CAP = 4.5f, FLUTTER_FALL = -18, FLUTTER_TILT = 70;
static const uint32_t REC_COLLIDE = 0x10;

namespace {
struct ChunkKind {
    const char *directory, *sequence;
    int parts;
    const char *material;
};
// The box a piece is traced with and the share of its velocity kept at a bounce. Move indexes the
// table with the piece's material unchecked, so the material has to be valid before it reaches
// Spawn.
struct DebrisMaterial {
    vec3_t mins, maxs;
    float bounce;
};
}  // namespace

// Indexed by chunk type, so the order is part of the interface: FX_PreloadDebrisModels names rows
// 7, 10 and 18 by number. A parts count of 1 leaves the model's parts alone, while a higher count
// makes PieceParts select a single one. A null material is passed on to the new instance as it is.
static const ChunkKind CHUNKS[FX_CHUNK_TYPES] = {
    {"objects/generic/chunks_brick", "BRICK", 3, "Brick"},
    {"objects/generic/chunks_glass", "GLASS_SM", 3, "Glass"},
    {"objects/generic/chunks_glass", "GLASS_MED", 3, "Glass"},
    {"objects/generic/chunks_glass", "GLASS_LRG", 3, "Glass"},
    {"objects/generic/chunks_metal", "METAL_SM", 4, "Metal"},
    {"objects/generic/chunks_metal", "METAL_MED", 4, "Metal"},
    {"objects/generic/chunks_metal", "METAL_LG", 4, "Metal"},
    {"objects/generic/chunks_rock", "ROCK_SM", 4, "Rock"},
    {"objects/generic/chunks_rock", "ROCK_MED", 4, "Rock"},
    {"objects/generic/chunks_rock", "ROCK_LG", 4, "Rock"},
    {"objects/generic/chunks_rock", "ROCK_TINY", 4, "Rock"},
    {"objects/generic/chunks_wall", "WALL_SM", 4, "Wall"},
    {"objects/generic/chunks_wall", "WALL_MED", 4, "Wall"},
    {"objects/generic/chunks_wall", "WALL_LRG", 4, "Wall"},
    {"objects/generic/chunks_wall", "WALL_TINY", 4, "Wall"},
    {"objects/generic/chunks_wood", "WOOD_SM", 3, "Wood"},
    {"objects/generic/chunks_wood", "WOOD_MED", 3, "Wood"},
    {"objects/generic/chunks_wood", "WOOD_LARGE", 3, "Wood"},
    {"items/projectiles", "SHELL", 1, nullptr},
    {"effects/explosion", "EXPLODE80", 1, nullptr},
    {"effects/explosion", "EXPLODE20", 1, nullptr},
    {"objects/generic/soda_can", "CAN", 1, nullptr},
    {"objects/generic/paper_blowing", "PAPER", 1, nullptr},
    {"effects/explosion", "EXPLODE80", 1, nullptr},
};

static const DebrisMaterial MATERIALS[FX_DEBRIS_MATERIALS] = {
    {{0, 0, 0}, {0, 0, 0}, 0.7f},          {{0, 0, 0}, {0, 0, 0}, 0.7f},
    {{-2, -2, -2}, {2, 2, 2}, 0.7f},       {{-10, -10, -10}, {10, 10, 10}, 0.7f},
    {{0, 0, 0}, {0, 0, 0}, 0.95f},         {{-4, -2, -3}, {4, 2, 3}, 0.7f},
    {{0, 0, 0}, {0, 0, 0}, 0.7f},          {{-5, -5, -5}, {5, 5, 5}, 0.7f},
    {{-10, -10, -10}, {10, 10, 10}, 0.7f},
};

static FxDebris fx_debris[FX_MAX_DEBRIS];
static int fx_debrisCount = DEFAULT_RING;
static int fx_debrisNext;
static FxEffectModel *fx_chunkModels[FX_CHUNK_TYPES];
static bool fx_chunkTried[FX_CHUNK_TYPES];

// Gives 1 for a type outside the table, so a part number picked below the result is valid in
// either case.
int FX_ChunkVariants(int chunkType)
{
    return chunkType >= 0 && chunkType < FX_CHUNK_TYPES ? CHUNKS[chunkType].parts : 1;
}

const char *FX_ChunkSequence(int chunkType)
{
    return chunkType >= 0 && chunkType < FX_CHUNK_TYPES ? CHUNKS[chunkType].sequence : "?";
}

static int RingSizeSetting(void)
{
    Cvar *c = Cvar_FindVar("cl_max_debris");
    if (!c)
        return DEFAULT_RING;
    float v = c->value;
    // The lower bound of 1 also catches 0.5 and negative settings, and keeps the modulo in Spawn
    // from dividing by zero; the upper bound keeps the ring inside the array.
    return !(v >= 1) ? 1 : v > FX_MAX_DEBRIS ? FX_MAX_DEBRIS : (int)v;  // NaN too gives 1
}

static void Remove(FxDebris *d)
{
    FX_FreeModelInstance(d->instance);
    d->instance = nullptr;
    d->active = 0;
}

void FX_ClearDebris(void)
{
    // Walks the whole array and not just the ring in use, and does so before the memset, which
    // would otherwise lose the pointers to the instances.
    for (FxDebris &d : fx_debris)
        FX_FreeModelInstance(d.instance);
    memset(fx_debris, 0, sizeof(fx_debris));
    fx_debrisNext = 0;
    // A changed cl_max_debris takes effect here and not while pieces are flying. The slots were
    // emptied above, so a smaller ring leaves no active piece stranded beyond its end.
    fx_debrisCount = RingSizeSetting();
    memset(fx_chunkModels, 0, sizeof(fx_chunkModels));
    memset(fx_chunkTried, 0, sizeof(fx_chunkTried));
}

// A chunk type's model, looked up once between two debris clears; a failed lookup is not retried.
static FxEffectModel *ChunkModel(int chunkType)
{
    // The separate flag tells a failed lookup from one not made yet, since both leave a null
    // model. The index is not checked here; callers pass a type within the table.
    if (!fx_chunkTried[chunkType]) {
        fx_chunkTried[chunkType] = true;
        fx_chunkModels[chunkType] = FX_ModelForName(CHUNKS[chunkType].directory, CHUNKS[chunkType].sequence);
    }
    return fx_chunkModels[chunkType];
}

static FxDebris *Spawn(const vec3_t origin, const vec3_t angles, const vec3_t velocity, const vec3_t angularVelocity,
                       float gravity, int material)
{
    // When the ring has gone round, this slot holds the oldest piece, which is overwritten even if
    // it is still moving. A pointer returned earlier for the slot then refers to the new piece.
    FxDebris *d = &fx_debris[fx_debrisNext];
    fx_debrisNext = (fx_debrisNext + 1) % fx_debrisCount;
    // Has to come before the memset, which wipes the pointer to the old piece's instance.
    FX_FreeModelInstance(d->instance);
    memset(d, 0, sizeof(*d));
    d->active = 1;
    VectorCopy(origin, d->origin);
    VectorCopy(angles, d->angles);
    VectorCopy(velocity, d->velocity);
    VectorCopy(angularVelocity, d->angularVelocity);
    d->gravity = gravity;
    d->material = material;
    d->scale = 1;
    d->spawnTime = FX_Clock();
    return d;
}

// Returns null while effects are frozen, so the result needs a check. Part, skin, settle and
// flutter start at zero and are left for the caller to set on the returned record. A chunk type
// outside the table still yields a flying piece, but without a model, and DrawPiece then hands it
// to DrawInterim.
FxDebris *FX_AddDebris(int chunkType, const vec3_t origin, const vec3_t angles, const vec3_t velocity,
                       const vec3_t angularVelocity, float gravity, int material)
{
    if (FX_Freeze())
        return nullptr;
    if (material < 0 || material >= FX_DEBRIS_MATERIALS)
        material = 1;
    FxDebris *d = Spawn(origin, angles, velocity, angularVelocity, gravity, material);
    d->chunkType = chunkType;
    if (chunkType >= 0 && chunkType < FX_CHUNK_TYPES)
        d->model = ChunkModel(chunkType);
    return d;
}

// The chunks nearly every level throws (rock, small and tiny, and shells): loaded with the
// level's media so that the first impact does not load a model in the middle of play.
void FX_PreloadDebrisModels(void)
{
    static const int common[] = {7, 10, 18};
    for (int chunkType : common)
        ChunkModel(chunkType);
}

void FX_AddEmitterDebris(FxEffectModel *model, const FxParticleRecord *record, const vec3_t origin,
                         const vec3_t angles, const vec3_t velocity, const vec3_t angularVelocity, const vec3_t accel,
                         float scale)
{
    if (FX_Freeze())
        return;
    int material = record && (record->flags & REC_COLLIDE) ? 0 : 1;
    // Just the vertical part of the acceleration survives, as the piece's gravity; the sideways
    // parts are dropped.
    FxDebris *d = Spawn(origin, angles, velocity, angularVelocity, accel[2], material);
    // Keeps the piece away from the chunk table, so it is drawn with the model's own parts and
    // without a material name.
    d->chunkType = -1;
    d->model = model;
    d->scale = scale;
}

// A model may be visited more than once, for instance through two pieces and again through the
// cache. Emitter models are not in the cache and are reached through their active pieces alone.
void FX_ForEachDebrisModel(FxModelVisit visit, void *context)
{
    for (const FxDebris &d : fx_debris)
        if (d.active && d.model)
            visit(d.model, context);
    for (FxEffectModel *model : fx_chunkModels)
        if (model)
            visit(model, context);
}

bool FX_DebrisValid(int index) { return index >= 0 && index < fx_debrisCount && fx_debris[index].active; }
// Unlike FX_DebrisValid, this also returns slots inside the ring that hold no active piece.
FxDebris *FX_DebrisAt(int index) { return index >= 0 && index < fx_debrisCount ? &fx_debris[index] : nullptr; }
int FX_DebrisRingSize(void) { return fx_debrisCount; }
int FX_DebrisNextIndex(void) { return fx_debrisNext; }

// ---- the step

static int Truncated(float v)
{
    if (v != v)
        return 0;  // a NaN from a hostile effect stops rather than converting undefined
    return v > 1e9f ? 1000000000 : v < -1e9f ? -1000000000 : (int)v;  // defined for any speed
}

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90 and -180
// becomes 180. Flutter needs this form to compare pitch with plus and minus 70.
static float AngleMod180(float a)
{
    a = fmodf(a, 360);
    if (a > 180)
        a -= 360;
    else if (a <= -180)
        a += 360;
    return a;
}

// false: the piece was removed
static bool Move(FxDebris *d, float dt)
{
    const DebrisMaterial &m = MATERIALS[d->material];
    vec3_t end;
    VectorMA(d->origin, dt, d->velocity, end);
    Trace tr = FX_TraceWorld(d->origin, m.mins, m.maxs, end, 1, nullptr);
    // A trace that covers more than 99 percent of the way counts as free flight. The piece goes to
    // the trace's end point and not to the computed one, so it does not pass what the trace
    // touched.
    if (tr.fraction > FREE_FRACTION && !tr.startsolid) {
        VectorCopy(tr.endpos, d->origin);
        return true;
    }
    // Tested before the bounce, so a piece that reaches such a surface vanishes there. The false
    // return tells StepPiece to leave the emptied slot alone.
    if (tr.surface && (tr.surface->flags & (SURF_SKY | SURF_KILL))) {
        Remove(d);
        return false;
    }
    // Falling at 100 onto a level floor with bounce 0.7 gives k = -180, and the vertical speed
    // becomes (-100 + 180) * 0.7 = 56. The speed along the floor is just multiplied by 0.7. The
    // origin stays put during this step, and the new velocity carries the piece away in the next
    // one.
    float k = BOUNCE_REFLECT * DotProduct(d->velocity, tr.plane.normal);
    bool slow = true;
    for (int i = 0; i < 3; i++) {
        d->velocity[i] = (d->velocity[i] - k * tr.plane.normal[i]) * m.bounce;
        // All three axes must be slow: 29.9 truncates to 29 and passes, 30 does not. Without this
        // cut-off a piece would go on making ever smaller hops.
        slow &= Truncated(d->velocity[i]) >= -BOUNCE_STOP && Truncated(d->velocity[i]) <= BOUNCE_STOP;
    }
    if (slow)
        VectorClear(d->velocity);
    return true;
}

static void Flutter(FxDebris *d)
{
    // Paper that has stopped is removed and does not stay on the floor. At this point Move may
    // just have cleared the velocity, so landing and removal can fall in the same step.
    if (DotProduct(d->velocity, d->velocity) < 1) {
        Remove(d);
        return;
    }
    float pitch = AngleMod180(d->angles[0]);
    // While it still rises, the paper keeps its speed, and just its pitch is held at -70 or above.
    // Setting the state here prepares the first falling step.
    if (d->velocity[2] > FLUTTER_RISE) {
        if (pitch <= -FLUTTER_TILT) {
            d->angles[0] = -FLUTTER_TILT;
            d->angularVelocity[0] = 0;
        }
        d->flutterState = 1;
        return;
    }
    d->gravity = -1;
    d->velocity[0] *= 0.9f;
    d->velocity[1] *= 0.9f;
    // The fall speed is set afresh in each falling step, so gravity does not build up. The tilt
    // then shifts it: with the state clear and f = 0.5 it becomes -18 - 3 = -21.
    d->velocity[2] = FLUTTER_FALL;
    vec3_t forward, right, up;
    AngleVectors(d->angles, forward, right, up);
    float f = forward[2] * 1.3f, g = forward[0] * 1.4f, h = forward[1] * 1.4f;
    if (d->flutterState) {
        if (FX_irand(-15, 15) + pitch >= FLUTTER_TILT)
            d->flutterState = 0;
        // With the state set, this cancels the subtraction of 6 * f further down, so the paper
        // sinks at an even 18 while the tilt pushes it sideways.
        d->velocity[2] += 6 * f;
        if (f > 0) {
            d->velocity[0] += 6 * g;
            d->velocity[1] += 6 * h;
        }
    }
    // The random 15 degrees either way keep sheets from turning over at the same pitch. A state
    // set here is first used in the next step.
    if (FX_irand(-15, 15) + pitch <= -FLUTTER_TILT) {
        d->flutterState = 1;
        d->angularVelocity[0] = (float)(FX_irand(-50, 50) + 200) * up[2];
    } else {
        d->angularVelocity[0] = (float)(FX_irand(-50, 50) - 200) * up[2];
    }
    d->velocity[2] -= 6 * f;
    if (f < 0) {
        d->velocity[0] -= 6 * g;
        d->velocity[1] -= 6 * h;
    }
    if (d->velocity[2] >= FLUTTER_RISE)
        d->velocity[2] = FLUTTER_CAP;
}

static void StepPiece(FxDebris *d, float dt)
{
    // Gravity is added before the move, so the new speed already counts in this step.
    d->velocity[2] += d->gravity * dt;
    if (!Move(d, dt))
        return;
    VectorMA(d->angles, dt, d->angularVelocity, d->angles);
    VectorScale(d->angularVelocity, SPIN_DAMP, d->angularVelocity);
    float speed = VectorLength(d->velocity);
    // Pitch and roll shrink by the speed's share of 80 at each step, so at speed 40 both are
    // halved; yaw is kept. A piece stopped in this step has speed 0 and is laid flat at once,
    // which matters because resting pieces are not stepped again.
    if (d->settle && speed < SETTLE_SPEED) {
        float f = speed / SETTLE_SPEED;
        if (f < SETTLE_FLAT) {
            d->angles[0] = d->angles[2] = 0;
        } else {
            d->angles[0] *= f;
            d->angles[2] *= f;
        }
    }
    // An exact comparison works because Move clears a slow velocity to true zeros.
    if (d->velocity[0] == 0 && d->velocity[1] == 0 && d->velocity[2] == 0) {
        d->atRest = 1;
        VectorClear(d->angularVelocity);
    }
    if (d->flutter)
        Flutter(d);
}

void FX_RunDebris(float step)
{
    for (int i = 0; i < fx_debrisCount; i++)
        if (fx_debris[i].active && !fx_debris[i].atRest)
            StepPiece(&fx_debris[i], step);
}

// ---- drawing

static void DrawInterim(const FxDebris *d)
{
    if (fx_cvars.interim->value == 0)
        return;
    SceneEntity ent{};
    VectorCopy(d->origin, ent.origin);
    VectorCopy(d->angles, ent.angles);
    V_AddEntity(&ent);
}

// The part a chunk piece shows: null keeps the model's parts, "" switches them all off.
static const char *PieceParts(const FxDebris *d, char *name, int size)
{
    if (d->chunkType < 0 || d->chunkType >= FX_CHUNK_TYPES || CHUNKS[d->chunkType].parts < 2)
        return nullptr;
    // An empty name is the answer for a part outside the type's count and for a failed lookup,
    // which may have left something in the buffer. The result is null or the caller's own buffer.
    name[0] = 0;
    if (d->part >= 0 && d->part < CHUNKS[d->chunkType].parts && !FX_ModelPartName(d->model, d->part, name, size))
        name[0] = 0;
    return name;
}

static void DrawPiece(FxDebris *d)
{
    if (!FX_ModelSystemActive() || !d->model) {
        DrawInterim(d);
        return;
    }
    // An instance that is no longer valid is given up here, and the block below builds a new one
    // in the same frame.
    if (d->instance && !FX_InstanceValid(d->instance)) {
        FX_FreeModelInstance(d->instance);
        d->instance = nullptr;
    }
    float scale = d->scale != 0 ? d->scale : 1;
    // Building is put off until the first draw, so the skin and part a caller sets after
    // FX_AddDebris are picked up. Later changes to them have no effect while this instance lasts;
    // scale, origin and angles are passed on at each draw.
    if (!d->instance) {
        bool chunk = d->chunkType >= 0 && d->chunkType < FX_CHUNK_TYPES;
        const char *material = chunk ? CHUNKS[d->chunkType].material : nullptr;
        char name[FX_MODEL_NAME_MAX];
        const char *part = PieceParts(d, name, sizeof(name));
        d->instance = FX_NewModelInstance(d->model, CL_MarrowTime(), material, d->skin, part);
        if (fx_cvars.trace->value >= 2)
            FX_Trace("  debris newinst model %d (%s) part '%s' skin '%s' scale %.3f at (%.1f %.1f %.1f)\n",
                     d->chunkType, chunk ? CHUNKS[d->chunkType].sequence : "emitter", part ? part : "(all)",
                     d->skin ? d->skin : "", scale, d->origin[0], d->origin[1], d->origin[2]);
    }
    FX_SetModelScale(d->instance, scale, -1);
    FX_AddModelEntity(d->instance, d->origin, d->angles);
}

void FX_DrawDebris(void)
{
    Cvar *c = Cvar_FindVar("fx_maxdebrisonscreen");
    float limit = c ? c->value : DEFAULT_ON_SCREEN;
    int drawn = 0;
    for (int k = 0; k < fx_debrisCount; k++) {
        // the slot the next piece takes (the oldest), then newest to oldest
        int i = (fx_debrisNext - k + fx_debrisCount) % fx_debrisCount;
        FxDebris *d = &fx_debris[i];
        if (!d->active)
            continue;
        // The limit lets one more piece through than its value: a setting of 16 draws up to 17.
        // Pieces beyond it are removed for good and not merely hidden for this frame.
        if (drawn < limit + 1) {
            drawn++;
            DrawPiece(d);
        } else {
            Remove(d);
        }
    }
}

void FX_DumpDebris(void)
{
    float now = FX_Clock();
    for (int i = 0; i < fx_debrisCount; i++) {
        const FxDebris *d = &fx_debris[i];
        if (d->active)
            FX_Trace("  debris %d model %d part %d at (%.1f %.1f %.1f) v (%.0f %.0f %.0f)%s age %.2f\n", i,
                     d->chunkType, d->part, d->origin[0], d->origin[1], d->origin[2], d->velocity[0],
                     d->velocity[1], d->velocity[2], d->atRest ? " rest" : "", now - d->spawnTime);
    }
}

// The running-effect pool: the 1024 slots, starting with the full-pool policy, the fixed step
// that runs a slot's primitives, and the positioning that keeps an effect on its source.
#include <cmath>
#include <cstring>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_model.h"
#include "client/effects/fx_particle.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"

// Holds every running effect in a fixed array and drives each from start to retirement.
// FX_StartEffect picks a slot, evicting or dropping when none is free, and FillSlot copies the
// start parameters and rolls the primitives' times. FX_RunAllEffects then calls FX_RunEffect on
// each active slot, which first moves the effect to its source and then steps its primitives, so a
// source found gone stops them in that same step. The accessors give other code pointers into a
// slot's particle lists and chains, and they yield null, false or 0 for a slot that is not active.
static const float FX_AIM_RANGE = 1024;
static const float FX_EVICT_MARGIN = 1024;  // a new world effect must be this much nearer
static const float FX_INTERVAL_MIN = 0.01f;
static const float FX_SHAKE_STRENGTH_MIN = 0.05f;
static const float FX_SHAKE_RANGE = 600;
static const float FX_SHAKE_SCALE = 200;
static const float FX_SHAKE_DECAY = 80;
static const float FX_DECAL_REACH = 512;
static const int FX_ENTITY_HIDDEN = 0x4000;  // the entity asks its effects to let go

enum { SRC_WORLD = 0, SRC_ENTITY = 1, SRC_BOLT = 2, SRC_VIEW = 3, SRC_PARTICLE = 4 };

// The times are absolute FX_Clock values rather than offsets. Only emitters use end and next; the
// other primitives run once, after start. The particle list is held as indices, with -1 for empty
// because 0 is a valid particle.
struct FxPrimState {
    float start, end, next;
    int done, live, first;
    int last;  // the list's tail, so that a spawn appends without a walk
};

struct FxPoolSlot {
    int active;
    // Borrowed from the registry, not copied, so the record has to outlive the slot. Release in
    // the registry frees the slots that use a record before it wipes it.
    FxEffectDef *def;
    // Kept apart from params.sourceMode: this is the kind the caller named, which FX_StartEffect
    // matches against the edit segment, while positioning goes by sourceMode alone.
    int sourceKind;
    FxStartParams params;
    float startTime;
    // Once set, detached lasts until the slot is cleared or refilled. The positioning flag carries
    // over from one step to the next and says whether the next step moves the effect, own shields
    // the slot from eviction, and serial tells successive users of one slot apart.
    int detached, positioning, own, serial;
    FxPrimState prims[FX_MAX_PRIMITIVES];
    FxSceneChain chains[FX_MAX_PRIMITIVES];
};

static FxPoolSlot fx_pool[FX_POOL_SLOTS];
static int fx_serialCounter;
static RefOptionalExport fx_waterImpact = {"DV_WaterImpact", 0, nullptr};

// An index of -1, which is what an evicted particle carries as its slot, gives null here just as a
// retired slot does, so the accessors need no range check of their own.
static FxPoolSlot *ActiveSlot(int slot)
{
    return slot >= 0 && slot < FX_POOL_SLOTS && fx_pool[slot].active ? &fx_pool[slot] : nullptr;
}
static bool ValidPrimitive(int primitive) { return primitive >= 0 && primitive < FX_MAX_PRIMITIVES; }
// Clamped because the count indexes the fixed prims and chains arrays: -3 becomes 0, and anything
// above FX_MAX_PRIMITIVES becomes FX_MAX_PRIMITIVES. A definition wiped to zeros also counts 0,
// which makes FX_RunEffect end the slot.
static int PrimitiveCount(const FxEffectDef *def)
{
    int n = def->image.count;
    return n < 0 ? 0 : n > FX_MAX_PRIMITIVES ? FX_MAX_PRIMITIVES : n;
}

// ---- accessors

bool FX_PoolSlotActive(int slot) { return ActiveSlot(slot) != nullptr; }
// Drops only the flag. Unlike Evict it leaves the particles still naming this slot, so a caller
// that wants them gone must free them itself, as the registry's StopUsers does beforehand.
void FX_FreePoolSlot(int slot)
{
    if (slot >= 0 && slot < FX_POOL_SLOTS)
        fx_pool[slot].active = 0;
}
int FX_ActivePoolSlots(void)
{
    int n = 0;
    for (const FxPoolSlot &s : fx_pool)
        n += s.active != 0;
    return n;
}
// The serial counter is left alone, so numbers given out before a clear do not come round again
// straight after it.
void FX_ClearPool(void) { memset(fx_pool, 0, sizeof(fx_pool)); }
// Returns a pointer into the slot so that the caller can relink the list in place. It should not
// be kept, since the same memory serves the next effect to take the slot.
int *FX_SlotFirstParticle(int slot, int primitive)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->prims[primitive].first : nullptr;
}
int *FX_SlotLastParticle(int slot, int primitive)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->prims[primitive].last : nullptr;
}
int *FX_SlotLiveParticles(int slot, int primitive)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->prims[primitive].live : nullptr;
}
FxSceneChain *FX_SlotChain(int slot, int primitive)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->chains[primitive] : nullptr;
}
const void *FX_SlotRecord(int slot) { return ActiveSlot(slot); }
bool FX_SlotFrame(int slot, float *origin, float *forward, float *right, float *up)
{
    FxPoolSlot *s = ActiveSlot(slot);
    if (!s)
        return false;
    VectorCopy(s->params.origin, origin);
    VectorCopy(s->params.forward, forward);
    VectorCopy(s->params.right, right);
    VectorCopy(s->params.up, up);
    return true;
}
const FxEffectDef *FX_SlotDefinition(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s ? s->def : nullptr;
}
const FxStartParams *FX_SlotParams(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s ? &s->params : nullptr;
}
bool FX_SlotDetached(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s && s->detached;
}
// 0 means no active slot; FillSlot raises the counter before using it, so the first effect gets 1.
int FX_SlotSerial(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s ? s->serial : 0;
}
bool FX_SlotOwn(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    return s && s->own;
}

bool FX_SlotStillRunning(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    if (!s || !s->def)
        return false;
    for (int i = 0; i < PrimitiveCount(s->def); i++) {
        const FxPrimState &p = s->prims[i];
        // An emitter whose next firing falls after its end has nothing more to emit, yet
        // StepEmitter leaves it not done while its particles live. The time test keeps such an
        // emitter from counting as running.
        if (!p.done && (s->def->image.primitives[i].type != FX_PRIM_EMITTER || p.end >= p.next))
            return true;
    }
    return false;
}

// ---- starting

static void WaterImpact(const FxStartParams *params)
{
    typedef void (*WaterImpactFn)(const FxStartParams *, float);
    if (auto fn = reinterpret_cast<WaterImpactFn>(VID_OptionalExport(&fx_waterImpact)))
        fn(params, 1.0f);
}

// View effects are own outright, and entity or bolt effects only when the entity is the local
// player. World and particle sources are not own, even when something of the player's caused them.
static bool IsOwn(const FxStartParams *params)
{
    if (params->sourceMode == SRC_VIEW)
        return true;
    if (params->sourceMode == SRC_ENTITY || params->sourceMode == SRC_BOLT)
        return params->entity > 0 && FX_IsLocalPlayer(params->entity);
    return false;
}

static float ViewDistance(const vec3_t point)
{
    vec3_t d;
    VectorSubtract(point, cl.refdef.view_origin, d);
    return VectorLength(d);
}

// Picks the farthest active slot that is not own, and among equally far ones the earliest started.
// It returns -1 only when every slot is own, which is the one case where an own effect gets
// dropped.
static int FindVictim(void)
{
    int victim = -1;
    float best = -1;
    for (int i = 0; i < FX_POOL_SLOTS; i++) {
        const FxPoolSlot &s = fx_pool[i];
        if (!s.active || s.own)
            continue;
        // For a moving source this is the origin from its last positioning, not a fresh lookup.
        float d = ViewDistance(s.params.origin);
        if (victim < 0 || d > best || (d == best && s.startTime < fx_pool[victim].startTime)) {
            victim = i;
            best = d;
        }
    }
    return victim;
}

static void TraceDropped(const FxEffectDef *def, const FxStartParams *params, bool own)
{
    if (fx_cvars.trace->value)
        Com_Printf("fx: pool full, '%s' ent %d dropped%s\n", def->name, params->entity, own ? " (OWN)" : "");
}

// Hands the victim's particles over to themselves: they live on without an owner.
static void Evict(int victim, const FxEffectDef *def, const FxStartParams *params, bool own)
{
    FxPoolSlot &v = fx_pool[victim];
    if (fx_cvars.trace->value)
        Com_Printf("fx: pool full, '%s' ent %d evicted for '%s' ent %d%s\n", v.def ? v.def->name : "?",
                   v.params.entity, def->name, params->entity, own ? " (own)" : "");
    int count = v.def ? PrimitiveCount(v.def) : 0;
    for (int i = 0; i < count; i++) {
        // Bounded by the pool size so that a corrupted link cannot loop.
        int index = v.prims[i].first;
        for (int guard = 0; index >= 0 && guard < FX_MAX_PARTICLES; guard++) {
            FxParticle *p = FX_ParticleAt(index);
            if (!p)
                break;
            // The link must be read before the next line resets it, or the walk would end after
            // one particle.
            index = p->nextInPrimitive;
            p->slot = p->primitive = p->nextInPrimitive = -1;
        }
        v.prims[i].first = v.prims[i].last = -1;
        v.prims[i].live = 0;
    }
    v.active = 0;
    fx_poolCounters.evicted++;
}

// The slot a new effect may take when the pool is full, or -1 when it is dropped.
static int MakeRoom(const FxEffectDef *def, const FxStartParams *params, bool own)
{
    int victim = FindVictim();
    if (victim < 0) {
        if (own) {
            fx_poolCounters.ownDropped++;
            Com_DPrintf("fx: pool full, own effect '%s' dropped\n", def->name);
        } else {
            fx_poolCounters.worldDropped++;
        }
        TraceDropped(def, params, own);
        return -1;
    }
    if (!own) {
        vec3_t at;
        // Positioning overwrites the origin of entity and bolt effects from the entity, so the
        // distance is measured to where the entity is now rather than to the origin passed in.
        if (params->sourceMode == SRC_ENTITY || params->sourceMode == SRC_BOLT)
            FX_LerpEntityOrigin(params->entity, at);
        else
            VectorCopy(params->origin, at);
        // With the new effect 500 units away, a victim at 1400 stays, since 500 + 1024 = 1524 is
        // more than 1400, and the new one is dropped; a victim at 1600 gives way. The margin keeps
        // world effects at similar distances from pushing each other out in turn. Own effects skip
        // this test.
        if (ViewDistance(at) + FX_EVICT_MARGIN > ViewDistance(fx_pool[victim].params.origin)) {
            fx_poolCounters.worldDropped++;
            TraceDropped(def, params, own);
            return -1;
        }
    }
    Evict(victim, def, params, own);
    return victim;
}

static void FillSlot(int slot, FxEffectDef *def, const FxStartParams *params, int sourceKind, bool own)
{
    FxPoolSlot &s = fx_pool[slot];
    // Wipes what the previous effect left, including detached and the done flags. Everything set
    // below relies on coming after it.
    memset(&s, 0, sizeof(s));
    s.sourceKind = sourceKind;
    s.own = own;
    s.active = 1;
    s.def = def;
    s.serial = ++fx_serialCounter;
    s.params = *params;
    float now = FX_Clock();
    s.startTime = now;
    // Makes the first step place the effect, before any primitive reads its origin.
    s.positioning = 1;
    // The wipe left 0 here, which would name particle 0 as a member of every list.
    for (FxPrimState &p : s.prims)
        p.first = p.last = -1;
    for (int i = 0; i < PrimitiveCount(def); i++) {
        const FxPrimitive &prim = def->image.primitives[i];
        FxPrimState &p = s.prims[i];
        // Each primitive rolls its own delay, so two with the same range may still begin at
        // different times.
        p.start = now + FX_RandRange(prim.delay);
        if (prim.type == FX_PRIM_EMITTER) {
            // The first firing is due at the start itself, so even an emitter with zero duration
            // fires once, because end is then equal to next.
            p.next = p.start;
            p.end = p.start + FX_RandRange(prim.emitter.duration);
        }
    }
}

int FX_StartEffect(FxEffectDef *def, const FxStartParams *params, int sourceKind)
{
    if (!params)
        return -1;
    // While editing, the edit record stands in for the requested definition: segment 0 replaces
    // every source kind, and segment 2, say, only effects started with sourceKind 2. It happens
    // before the checks below, so a null def can still start as the edit record.
    if (fx_cvars.edit->value && FX_EditLoaded()) {
        int segment = Cvar_ToInt(fx_cvars.editsegment->value);
        if (segment == 0 || segment == sourceKind)
            def = FX_EditRecord();
    }
    // This also turns away the blank record the registry hands out for names that did not load.
    if (!def || !def->loaded || PrimitiveCount(def) == 0)
        return -1;
    // Runs before a slot is sought, so a splash that is then dropped for lack of room has still
    // made its water impact.
    if (Com_stristr(def->name, "splash") && !Com_stristr(def->name, "fountain"))
        WaterImpact(params);
    bool own = IsOwn(params);
    int slot = -1;
    for (int i = 0; i < FX_POOL_SLOTS && slot < 0; i++)
        if (!fx_pool[i].active)
            slot = i;
    // MakeRoom has already evicted the old effect when it returns a slot, so from here the start
    // must go through to FillSlot.
    if (slot < 0 && (slot = MakeRoom(def, params, own)) < 0)
        return -1;
    FillSlot(slot, def, params, sourceKind, own);
    FX_NoteEffectStarted(def);
    FX_Trace("  effect '%s' started (slot %d, source %d) at (%.0f %.0f %.0f)\n", def->name, slot, sourceKind,
             params->origin[0], params->origin[1], params->origin[2]);
    return slot;
}

// ---- positioning

void FX_DetachEffect(int slot, const char *reason)
{
    FxPoolSlot *s = ActiveSlot(slot);
    // Sources that stay gone are found again at each positioning; returning here keeps the trace
    // to one line per effect.
    if (!s || s->detached)
        return;
    s->detached = 1;
    if (fx_cvars.trace->value && s->def)
        Com_Printf("fx: detach '%s' ent %d: %s\n", s->def->name, s->params.entity, reason);
}

static void AxesFromAngles(FxStartParams *p, const vec3_t angles)
{
    AngleVectors(angles, p->forward, p->right, p->up);
}

// The aim point is where the trace stops, or the far end 1024 units out when nothing is hit. The
// direction has to be of unit length for that range to hold.
static void AimTrace(FxStartParams *p, const vec3_t from, const vec3_t dir)
{
    vec3_t end;
    VectorMA(from, FX_AIM_RANGE, dir, end);
    Trace tr = FX_TraceWorld(from, nullptr, nullptr, end, 0, nullptr);
    VectorCopy(tr.endpos, p->aim);
    p->hasAim = 1;
}

static bool PositionOnEntity(int slot, FxPoolSlot &s)
{
    FxStartParams &p = s.params;
    if (!FX_EntityInFrame(p.entity)) {
        FX_DetachEffect(slot, "entity not in frame");
        return false;
    }
    const ParseEntity *state = FX_FrameEntity(p.entity);
    if (state && (state->effects & FX_ENTITY_HIDDEN)) {
        FX_DetachEffect(slot, "effects bit 0x4000");
        return false;
    }
    // When the bolt cannot be found this falls through to the entity's own origin and angles, so
    // the effect stays on the entity instead of detaching.
    if (p.sourceMode == SRC_BOLT &&
        FX_BoltPosition(p.entity, p.instanceId, p.bolt, p.bolt == 0, p.origin, p.forward, p.right, p.up, p.altAxes))
        return true;
    vec3_t angles;
    // The local player's effects follow the view being drawn rather than the interpolated entity.
    if (FX_IsLocalPlayer(p.entity)) {
        VectorCopy(cl.refdef.view_origin, p.origin);
        VectorCopy(cl.refdef.view_angles, angles);
    } else {
        FX_LerpEntityOrigin(p.entity, p.origin);
        FX_LerpEntityAngles(p.entity, angles);
    }
    AxesFromAngles(&p, angles);
    return true;
}

static void PositionOnViewWeapon(FxPoolSlot &s)
{
    FxStartParams &p = s.params;
    AxesFromAngles(&p, cl.refdef.view_angles);
    // Must come before the origin moves to the weapon and the axes turn, because it needs the
    // view's own forward. The effect then leaves the weapon but points at what the centre of the
    // view is on.
    AimTrace(&p, cl.refdef.view_origin, p.forward);
    vec3_t a0, a1, a2;
    char name[sizeof(p.boltName) + 1];
    memcpy(name, p.boltName, sizeof(p.boltName));
    name[sizeof(p.boltName)] = 0;  // a stored name may fill the field
    if (!FX_ViewWeaponBolt(name, p.origin, a0, a1, a2))
        VectorCopy(cl.refdef.view_origin, p.origin);
    vec3_t d;
    VectorSubtract(p.aim, p.origin, d);
    // With the aim point within a unit of the weapon the direction means little, and at zero
    // length it could not be normalised, so the view's axes stay.
    if (VectorLength(d) > 1) {
        VectorNormalize(d);
        FX_DirToAxes(d, p.forward, p.right, p.up);
    }
}

static bool PositionOnParticle(int slot, FxPoolSlot &s)
{
    FxStartParams &p = s.params;
    if (p.particleIndex < 0 || p.particleIndex >= FX_MAX_PARTICLES) {
        FX_DetachEffect(slot, "particle slot out of range");
        return false;
    }
    const FxParticle *part = FX_ParticleAt(p.particleIndex);
    // Particle slots are reused; the serial shows whether this is still the particle the effect
    // was started on or a later one in the same place.
    if (!part || part->serial != p.particleSerial) {
        FX_DetachEffect(slot, "particle gone");
        return false;
    }
    VectorCopy(part->position, p.origin);
    // A particle at rest gives no direction, so the effect keeps the axes it last had.
    if (part->velocity[0] || part->velocity[1] || part->velocity[2]) {
        vec3_t dir;
        VectorCopy(part->velocity, dir);
        VectorNormalize(dir);
        FX_DirToAxes(dir, p.forward, p.right, p.up);
    }
    return true;
}

void FX_PositionEffect(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    if (!s)
        return;
    bool placed = true;
    switch (s->params.sourceMode) {
    case SRC_WORLD:
        return;
    case SRC_ENTITY:
    case SRC_BOLT:
        placed = PositionOnEntity(slot, *s);
        break;
    case SRC_VIEW:
        // Returns without the aim trace below because the view weapon has already done its own.
        PositionOnViewWeapon(*s);
        return;
    case SRC_PARTICLE:
        placed = PositionOnParticle(slot, *s);
        break;
    default:
        if (s->params.sourceMode < 0)
            return;
        break;
    }
    // Skipped when the source was lost, which leaves the last aim point in place. The trace runs
    // along the forward axis just set.
    if (placed && s->params.aimTrace)
        AimTrace(&s->params, s->params.origin, s->params.forward);
}

// ---- the fixed step

static void RunSound(const FxPoolSlot &s, int i)
{
    const FxSoundRecord &r = s.def->image.primitives[i].sound;
    float volume = FX_RandRange(r.volume), atten = FX_RandRange(r.attenuation);
    const float *o = s.params.origin, *v = cl.refdef.view_origin;
    FX_Trace("  sound %s vol %.2f atten %.2f at (%.1f %.1f %.1f) view (%.1f %.1f %.1f)\n", r.name, volume, atten,
             o[0], o[1], o[2], v[0], v[1], v[2]);
    FX_PlaySoundHandle(CL_SoundKeep(&s.def->sounds[i], r.name), o, volume, atten, -1, 0, 0);
}

static void RunLight(const FxPoolSlot &s, int i)
{
    const FxLightRecord &r = s.def->image.primitives[i].light;
    int red = (int)FX_RandRange(r.red), green = (int)FX_RandRange(r.green), blue = (int)FX_RandRange(r.blue);
    float radius = FX_RandRange(r.radius), life = FX_RandRange(r.life);
    FX_Trace("  light (%d %d %d) radius %.0f life %.3f\n", red, green, blue, radius, life);
    // The colours were cut to whole numbers, so 254.9 gives 254, and the life is scaled by 1000,
    // so 0.25 goes in as 250.
    CL_NewDLight(0, s.params.origin, red, green, blue, radius, life * 1000, 0);
}

static void RunDecal(const FxPoolSlot &s, int i)
{
    const FxDecalRecord &r = s.def->image.primitives[i].decal;
    const FxStartParams &p = s.params;
    // Mode 1 keeps straight down, mode 2 goes backwards along the effect's forward, and any other
    // value goes along it.
    vec3_t dir = {0, 0, -1};
    if (r.directionMode == 2)
        VectorScale(p.forward, -1, dir);
    else if (r.directionMode != 1)
        VectorCopy(p.forward, dir);
    vec3_t start, end;
    // Starts 2 units behind the origin, so that an effect sitting right on a surface still crosses
    // it and gets a hit.
    VectorMA(p.origin, -2, dir, start);
    VectorMA(p.origin, FX_DECAL_REACH, dir, end);
    int entity = 0;
    Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 2, &entity);
    // A start inside an entity says nothing about the surface beyond, so the trace is done again
    // without asking for an entity, and the second result alone decides.
    if (entity && tr.startsolid) {
        entity = 0;
        tr = FX_TraceWorld(start, nullptr, nullptr, end, 0, nullptr);
    }
    // No mark is left when nothing lies within reach, when an entity was hit, or when the whole
    // trace was in solid.
    if (!(tr.fraction < 1) || entity || tr.allsolid)
        return;
    FxImpact impact = {};
    impact.kind = 0;
    VectorCopy(tr.endpos, impact.origin);
    VectorCopy(tr.plane.normal, impact.normal);
    impact.material = FX_SurfaceMaterial(tr);
    impact.surfaceFlags = tr.surface ? tr.surface->flags : 0;
    impact.leaf = CM_PointLeaf(tr.endpos);
    FX_AddDecal(&impact, r.sprite, 255, 255, 255, 250, r.size, r.endSize, r.growthAccel, r.growthTime, 0);
}

static void RunShake(const FxPoolSlot &s, int i)
{
    const FxShakeRecord &r = s.def->image.primitives[i].shake;
    if (!(FX_RandRange(r.strength) > FX_SHAKE_STRENGTH_MIN))
        return;
    float d = ViewDistance(s.params.origin);
    // Fades linearly with distance from the view, down to 0 at 600 units: a strength of 0.5 at 150
    // units gives 0.5 * 200 * 450 / 600 = 75.
    FX_AddViewShake(FX_RandRange(r.strength) * FX_SHAKE_SCALE * (FX_SHAKE_RANGE - d) / FX_SHAKE_RANGE, FX_SHAKE_DECAY);
    FX_Trace("  shake -> %.1f\n", fx_viewShake);
}

// Gathered over all of a slot's primitives in one step. FX_RunEffect uses pending, firing and
// attached to decide whether the effect must still follow its source, and alive only to decide
// whether the slot stays.
struct StepNotes {
    bool pending, firing, alive, attached;
};

static void StepEmitter(int slot, FxPoolSlot &s, int i, StepNotes &n)
{
    FxPrimState &st = s.prims[i];
    const FxEmitterRecord &e = s.def->image.primitives[i].emitter;
    float now = FX_Clock();
    if (!st.done) {
        if (s.detached) {
            st.done = 1;
        } else if (now >= st.next) {
            if (st.end >= st.next) {
                // Runs from 1 at the start down to 0 at the end: with start 10 and end 12, a
                // firing at 10.5 gets 1 - 0.5 / 2 = 0.75. Zero duration takes 1 and so avoids
                // dividing by zero.
                float progress = st.end > st.start ? 1 - (now - st.start) / (st.end - st.start) : 1;
                FX_RunEmitter(slot, i, progress);
                // An interval rolled below 0.01 makes the emitter a single burst, where it would
                // otherwise fire at practically every step.
                if (FX_RandRange(e.interval) < FX_INTERVAL_MIN)
                    st.done = 1;
                st.next = now + FX_RandRange(e.interval);
            } else if (now > st.end && st.live <= 0) {
                st.done = 1;
            }
        }
    }
    if (!st.done)
        n.firing = true;
    // Checked even when the emitter is done, since its particles still need the slot. Bit 1 of the
    // flags also keeps the effect following its source for as long as they live.
    if (st.live > 0) {
        n.alive = true;
        if (e.flags & 1)
            n.attached = true;
    }
}

static void StepOther(FxPoolSlot &s, int i, StepNotes &n)
{
    FxPrimState &st = s.prims[i];
    if (st.done)
        return;
    // Comes before the time check, so a sound or light still waiting out its delay is cancelled
    // once the source is lost.
    if (s.detached) {
        st.done = 1;
        return;
    }
    // Strictly later than the start, so a primitive with no delay waits until the clock has moved
    // on, while an emitter fires as soon as the clock reaches its start.
    if (!(FX_Clock() > st.start)) {
        n.pending = true;
        return;
    }
    switch (s.def->image.primitives[i].type) {
    case FX_PRIM_SOUND: RunSound(s, i); break;
    case FX_PRIM_LIGHT: RunLight(s, i); break;
    case FX_PRIM_DECAL: RunDecal(s, i); break;
    case FX_PRIM_SHAKE: RunShake(s, i); break;
    default: break;
    }
    // Set for unknown types too; otherwise such a primitive would be visited again at every step.
    st.done = 1;
}

// Returns 1 while the slot must be kept and 0 when it can be retired; the caller does the freeing.
// An effect with only unattached particles left keeps its slot but stops being moved.
int FX_RunEffect(int slot)
{
    FxPoolSlot *s = ActiveSlot(slot);
    if (!s)
        return 0;
    if (s->positioning)
        FX_PositionEffect(slot);
    int count = s->def ? PrimitiveCount(s->def) : 0;
    if (count == 0) {
        s->positioning = 0;
        return 0;
    }
    StepNotes n = {};
    for (int i = 0; i < count; i++) {
        if (s->def->image.primitives[i].type == FX_PRIM_EMITTER)
            StepEmitter(slot, *s, i, n);
        else
            StepOther(*s, i, n);
    }
    if (n.pending || n.firing || n.attached) {
        s->positioning = 1;
        return 1;
    }
    s->positioning = 0;
    return n.alive ? 1 : 0;
}

// Retires a slot only after its step reports nothing waiting, firing or alive, so the slot
// outlasts the particles it counts as live.
void FX_RunAllEffects(void)
{
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++)
        if (fx_pool[slot].active && !FX_RunEffect(slot))
            fx_pool[slot].active = 0;
}

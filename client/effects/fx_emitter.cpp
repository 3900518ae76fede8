// Emitter bursts: where a burst's elements go, how many there are, and each element turned
// into a particle of the pool or into an emitter debris piece.
#include <cmath>
#include <cstring>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx_debris.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_model.h"
#include "client/effects/fx_particle.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"

// Turns one emitter record of a running effect into a burst of elements. FX_RunEmitter has Layout
// settle what the burst shares, namely scale, count, axes and placement, then positions the
// elements one by one and passes them to FX_SpawnElement. That function draws random life, speed
// and acceleration, and either throws a debris piece or takes a particle from the pool, links it
// to its effect slot and shapes it as a line, model or billboard. Attached particles are finally
// converted to the effect's own axes, after the steps that need world coordinates.
static const float FX_THIN_START = 262144;  // 512 squared: no thinning nearer than this
static const float FX_PLACE_REACH = 512;
static const float FX_AIM_BRAKE = -1.9f;
static const float FX_ONE_FRAME_LIFE = 5000;
static const float FX_TRAIL_DEFAULT = 1.0f / 60;
static const float FX_MEAT_SCALE = 0.08f;
static const float FX_LINE_SLOW = 0.1f;
static const float FX_TWO_PI = 6.28318530718f;

enum {
    EMF_ATTACHED = 0x01, EMF_SCALE_RAMP = 0x02, EMF_SCALE_PROGRESS = 0x04, EMF_THIN = 0x10, EMF_TURN = 0x20,
};
enum {
    ESF_VELOCITY = 0x01, ESF_ACCEL = 0x02, ESF_WIDTH = 0x04, ESF_HEIGHT = 0x08, ESF_ALPHA = 0x10, ESF_LIFE = 0x20,
};
enum {
    PF_SQUARE = 0x1, PF_Q8 = 0x2, PF_ADD = 0x4, PF_SUB = 0x8, PF_COLLIDE = 0x10, PF_TRAIL_FADE = 0x40,
    PF_TRAIL_SHRINK = 0x80, PF_WORLD_ACCEL = 0x100, PF_HALF_ADD = 0x400, PF_Q80 = 0x800, PF_AIMED = 0x1000,
    PF_ONE_FRAME = 0x2000, PF_FIXED_SIZE = 0x10000, PF_HIT_ENTITIES = 0x20000, PF_BRAKE = 0x40000,
    PF_Q800 = 0x80000,
};
enum { EK_BILLBOARD = 0, EK_LINE = 1, EK_ORIENTED = 2, EK_MODEL = 3, EK_DEBRIS = 4 };

// Thins by squared distance: the full count up to 512 units, falling evenly to 1 at twice that
// square, about 724 units. A count of 10 halfway, at 393216, gives 0.5 * 10 + 1 = 6. The added 1
// keeps a distant burst from vanishing.
int FX_CountForDistance(int count, float distSquared)
{
    if (!(distSquared > FX_THIN_START))
        return count;
    float over = distSquared - FX_THIN_START;
    if (over > FX_THIN_START)
        return 1;
    return (int)((1 - over / FX_THIN_START) * (float)count + 1);
}

// Counts from 1, so 4 elements at phase 0 sit at a quarter, half, three quarters and a full turn.
// The shared phase turns the ring as a whole and keeps the gaps even.
float FX_RingAngle(int index, int count, float phase)
{
    float t = (float)(index + 1) / (float)count;
    return (t + phase) * FX_TWO_PI;
}

// ---- one element

struct ElementMotion {
    vec3_t v, g;
    float life;
};

static void Motion(const FxParticleRecord &P, const FxStartParams &fx, const vec3_t pos, const vec3_t fwd,
                   const vec3_t right, const vec3_t up, float c, int sflags, ElementMotion &m)
{
    if (P.flags & PF_AIMED) {
        float x = FX_RandRange(P.speed[1]), y = FX_RandRange(P.speed[2]);
        VectorSubtract(fx.aim, pos, m.v);
        // This speed covers the way to the aim point in exactly one life. It divides by the life,
        // which FX_SpawnElement has already checked to be above zero.
        VectorScale(m.v, 1 / m.life, m.v);
        VectorMA(m.v, y, up, m.v);
        VectorMA(m.v, x, right, m.v);
        // The sideways speed is braked so that the path swings out and comes nearly back. With
        // sideways speed 100 and life 2 the acceleration is -95, and the offset at the end is 200
        // - 190 = 10 units.
        VectorScale(up, y * FX_AIM_BRAKE / m.life, m.g);
        VectorMA(m.g, x * FX_AIM_BRAKE / m.life, right, m.g);
    } else {
        VectorScale(fwd, FX_RandRange(P.speed[0]), m.v);
        VectorMA(m.v, FX_RandRange(P.speed[1]), right, m.v);
        VectorMA(m.v, FX_RandRange(P.speed[2]), up, m.v);
        // With this flag the acceleration is taken along the world axes, as gravity needs;
        // otherwise it follows the element's own axes.
        if (P.flags & PF_WORLD_ACCEL) {
            for (int k = 0; k < 3; k++)
                m.g[k] = FX_RandRange(P.accel[k]);
        } else {
            VectorScale(fwd, FX_RandRange(P.accel[0]), m.g);
            VectorMA(m.g, FX_RandRange(P.accel[1]), right, m.g);
            VectorMA(m.g, FX_RandRange(P.accel[2]), up, m.g);
        }
    }
    if (sflags & ESF_VELOCITY)
        VectorScale(m.v, c, m.v);
    if (sflags & ESF_ACCEL)
        VectorScale(m.g, c, m.g);
}

static void RandomAngles(const FxParticleRecord &P, const vec3_t fwd, vec3_t angles, vec3_t spin)
{
    FX_VecToAngles(fwd, angles);
    for (int k = 0; k < 3; k++) {
        angles[k] += FX_RandRange(P.angleOffset[k]);
        spin[k] = FX_RandRange(P.angularVelocity[k]);
    }
}

// The start width serves as the model's scale. The life in m has done its work in Motion, since a
// debris piece has no time of death.
static void SpawnDebris(const FxEffectDef *def, int primitive, const FxParticleRecord &P, const vec3_t pos,
                        const vec3_t fwd, float c, int sflags, const ElementMotion &m)
{
    vec3_t angles, spin;
    RandomAngles(P, fwd, angles, spin);
    float scale = FX_RandRange(P.startWidth) * ((sflags & ESF_WIDTH) ? c : 1);
    if (Com_stristr(P.graphic, "chunks_meat")) {
        scale *= FX_MEAT_SCALE;
        FX_Trace("  emitter debris chunks_meat scale %.3f graphic '%s'\n", scale, P.graphic);
    }
    FX_AddEmitterDebris(static_cast<FxEffectModel *>(def->models[primitive]), &P, pos, angles, m.v, spin, m.g,
                        scale);
}

// Appends at the list's end through the kept tail. A tail that is not the list's last member
// (lists built by hand, a slot reused) falls back to the walk.
static void JoinEffect(FxParticle *p, int slot, int primitive)
{
    p->slot = slot;
    p->primitive = primitive;
    p->nextInPrimitive = -1;
    int index = FX_ParticleIndex(p);
    int *link = FX_SlotFirstParticle(slot, primitive);
    int *last = FX_SlotLastParticle(slot, primitive);
    FxParticle *tail = link && *link >= 0 && last ? FX_ParticleAt(*last) : nullptr;
    // The kept index may refer to a slot that the pool has since given to another effect, or to p
    // itself, and linking p to itself would make a loop. Each condition rules out such a stale
    // tail.
    if (tail && tail != p && tail->kind != FXP_FREE && tail->slot == slot && tail->primitive == primitive &&
        tail->nextInPrimitive < 0) {
        link = &tail->nextInPrimitive;
    } else {
        // Bounded by the pool size so that a corrupted list cannot loop.
        for (int guard = 0; link && *link >= 0 && guard < FX_MAX_PARTICLES; guard++) {
            FxParticle *q = FX_ParticleAt(*link);
            if (!q)
                break;
            link = &q->nextInPrimitive;
        }
    }
    // For an empty list this is still the head, so the first particle needs no case of its own.
    if (link)
        *link = index;
    // Stored after a walk as well, so the next append finds a good tail again.
    if (last)
        *last = index;
    if (int *live = FX_SlotLiveParticles(slot, primitive))
        ++*live;
}

static void SetAlphaAndColour(FxParticle *p, const FxParticleRecord &P, float c, int sflags, float life)
{
    float x = FX_RandRange(P.alpha) * ((sflags & ESF_ALPHA) ? c : 1);
    p->alphaStyle = P.alphaStyle;
    p->colourStyle = P.colourStyle;
    p->startAlpha = P.alphaFraction * 255;
    if (P.alphaStyle == 0 || P.alphaStyle == 1) {
        // Saturating: a huge range, or one whose ends are infinities, must not convert undefined.
        int top = Cvar_ToInt(x);
        // Style 0 goes from x to x times the fraction, and style 1 the other way. With x = 200,
        // fraction 0.25 and life 2, style 0 starts at 200 and changes by -75 per second, while
        // style 1 starts at 50 and changes by +75.
        p->alpha = P.alphaStyle == 0 ? top : Cvar_ToInt((double)x * P.alphaFraction);
        float target = P.alphaStyle == 0 ? (float)p->alpha * P.alphaFraction : (float)top;
        p->alphaRate = life > 0 ? (target - (float)p->alpha) / life : 0;
        // Clamped after the rate is worked out, so the rate still belongs to the unclamped start.
        p->alpha = p->alpha < 0 ? 0 : p->alpha > 255 ? 255 : p->alpha;
    } else {
        p->alpha = 1;
        // Other styles keep the drawn value itself here, not a change per second derived from the
        // life.
        p->alphaRate = x;
    }
    const FxPair *pairs[3] = {&P.red, &P.green, &P.blue};
    // Style 0 uses one random number for the three channels, so the colour lies on the line
    // between the two end colours. Style 1 draws each channel by itself, and other styles take the
    // minimum.
    float u = P.colourStyle == 0 ? FX_flrand(0, 1) : 0;
    for (int k = 0; k < 3; k++) {
        const FxPair &pr = *pairs[k];
        int v = Cvar_ToInt(P.colourStyle == 0   ? pr.min + (pr.max - pr.min) * u
                           : P.colourStyle == 1 ? FX_RandRange(pr)
                                                : pr.min);
        p->colour[k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

static uint16_t QuadFlags(int flags)
{
    uint16_t q = 0;
    if (flags & PF_Q8)
        q |= FXQ_FLAG8;
    if (flags & PF_ADD)
        q |= FXQ_ADDITIVE;
    if (flags & PF_SUB)
        q |= FXQ_SUBTRACTIVE;
    if (flags & PF_Q80)
        q |= FXQ_FLAG80;
    if (flags & PF_Q800)
        q |= FXQ_FLAG800;
    // Drawn per particle, so about half of a burst comes out additive.
    if ((flags & PF_HALF_ADD) && FX_flrand(0, 1) < 0.5f)
        q |= FXQ_ADDITIVE;
    return q;
}

static void Sizes(FxParticle *p, const FxParticleRecord &P, float c, int sflags, float life)
{
    float wc = (sflags & ESF_WIDTH) ? c : 1, hc = (sflags & ESF_HEIGHT) ? c : 1;
    float w = FX_RandRange(P.startWidth) * wc, we = FX_RandRange(P.endWidth) * wc, h = w, he = we;
    // A square particle copies the drawn width, so it follows the width's scale flag and ignores
    // the one for height.
    if (!(P.flags & PF_SQUARE)) {
        h = FX_RandRange(P.startHeight) * hc;
        he = FX_RandRange(P.endHeight) * hc;
    }
    p->width = w;
    p->height = h;
    if (!(P.flags & PF_FIXED_SIZE)) {
        // The rates reach the end size after exactly one life, which must be above zero. For a
        // fixed size they are not written, although the end sizes have still been drawn.
        p->widthRate = (we - w) / life;
        p->heightRate = (he - h) / life;
    }
}

static void MakeLine(FxParticle *p, const FxParticleRecord &P, const FxStartParams &fx, float c, int sflags,
                     float life)
{
    p->kind = FXP_LINE;
    p->quad.flags |= FXQ_LINE;
    if (P.orientation == 1) {
        VectorCopy(fx.aim, p->lineEnd);
    } else if (P.orientation == 2) {
        VectorClear(p->lineEnd);
    } else {
        float speed = VectorLength(p->velocity);
        vec3_t dir;
        // A line that hardly moves has no usable direction of travel, so it points along its
        // acceleration instead.
        VectorCopy(speed < FX_LINE_SLOW ? p->accel : p->velocity, dir);
        VectorNormalize(dir);
        VectorMA(p->position, FX_RandRange(P.lineLength), dir, p->lineEnd);
        // The time the line needs to cover a drawn length at its present speed: 20 units at speed
        // 400 give 0.05.
        if (P.orientation == 0 && speed >= FX_LINE_SLOW)
            p->leadTime = FX_RandRange(P.lineLength) / speed;
    }
    // The velocity is cleared after it has given the line its direction, and before the copy
    // below, so both ends stand still.
    if (P.orientation == 3)
        VectorClear(p->velocity);
    VectorCopy(p->velocity, p->endVelocity);
    VectorCopy(p->accel, p->endAccel);
    Sizes(p, P, c, sflags, life);
}

static void MakeModel(FxParticle *p, const FxEffectDef *def, int primitive, const FxParticleRecord &P,
                      const vec3_t fwd, float c, int sflags, float life)
{
    p->kind = FXP_MODEL;
    p->model = def->models[primitive];
    float wc = (sflags & ESF_WIDTH) ? c : 1;
    p->modelScale = FX_RandRange(P.startWidth) * wc;
    float end = FX_RandRange(P.endWidth) * wc;
    if (!(P.flags & PF_FIXED_SIZE))
        p->modelScaleRate = (end - p->modelScale) / life;
    vec3_t angles;
    FX_VecToAngles(fwd, angles);
    // Pitch and yaw start from the element's forward direction, while roll is purely the random
    // offset.
    p->modelAngles[0] = angles[0] + FX_RandRange(P.angleOffset[0]);
    p->modelAngles[1] = angles[1] + FX_RandRange(P.angleOffset[1]);
    p->modelAngles[2] = FX_RandRange(P.angleOffset[2]);
    for (int k = 0; k < 3; k++)
        p->modelAngularVelocity[k] = FX_RandRange(P.angularVelocity[k]);
}

static void MakeBillboard(FxParticle *p, const FxParticleRecord &P, const vec3_t axes[3], float c, int sflags,
                          float life)
{
    p->kind = FXP_BILLBOARD;
    Sizes(p, P, c, sflags, life);
    p->rotation = FX_RandRange(P.rotation);
    p->spin = FX_RandRange(P.spin);
    if (P.kind == EK_ORIENTED) {
        p->quad.flags |= FXQ_ORIENTED | FXQ_SPRITE;
        // Orientation 0 faces along forward, 1 along right, 2 along up and 3 against forward;
        // other values count as 0.
        int mode = P.orientation >= 0 && P.orientation <= 3 ? P.orientation : 0;
        VectorCopy(axes[mode == 3 ? 0 : mode], p->quad.normal);
        if (mode == 3)
            VectorScale(p->quad.normal, -1, p->quad.normal);
    } else {
        p->quad.flags |= FXQ_SPRITE;
    }
}

static void ToLocal(vec3_t v, const FxStartParams &fx)
{
    // The three products go through a temporary because each needs the original vector, which the
    // copy then overwrites.
    vec3_t w = {DotProduct(v, fx.forward), DotProduct(v, fx.right), DotProduct(v, fx.up)};
    VectorCopy(w, v);
}

// Builds one element at a world position. The local offset matters just for attached particles, c
// is the element's scale, and sflags says which drawn values c multiplies. An element with no life
// left, or for which the pool has no particle, is dropped silently.
void FX_SpawnElement(int slot, int primitive, const vec3_t position, int attached, const vec3_t local,
                     const vec3_t forward, const vec3_t right, const vec3_t up, float c, int sflags)
{
    const FxEffectDef *def = FX_SlotDefinition(slot);
    const FxStartParams *fx = FX_SlotParams(slot);
    if (!def || !fx || primitive < 0 || primitive >= FX_MAX_PRIMITIVES)
        return;
    const FxParticleRecord &P = def->image.primitives[primitive].emitter.particle;
    ElementMotion m;
    m.life = FX_RandRange(P.life) * ((sflags & ESF_LIFE) ? c : 1);
    // Also catches a NaN. It must come before Motion and the shaping functions, which divide by
    // the life.
    if (!(m.life > 0))
        return;
    Motion(P, *fx, position, forward, right, up, c, sflags, m);
    // Debris leaves before a particle is taken, so it uses no pool slot and does not count among
    // the slot's live particles.
    if (P.kind == EK_DEBRIS) {
        SpawnDebris(def, primitive, P, position, forward, c, sflags, m);
        return;
    }
    FxParticle *p = FX_AllocParticle();
    if (!p)
        return;
    JoinEffect(p, slot, primitive);
    // Points into the effect definition and not to a copy, so the definition has to outlive the
    // particle.
    p->def = &P;
    p->recordFlags = (uint32_t)P.flags;
    float now = FX_Clock();
    p->birth = now;
    p->oneFrame = (P.flags & PF_ONE_FRAME) != 0;
    // A one-frame particle gets a distant time of death in place of its own life. Its size and
    // alpha rates below are still based on m.life.
    p->death = now + (p->oneFrame ? FX_ONE_FRAME_LIFE : m.life);
    VectorCopy(position, p->position);
    VectorCopy(m.v, p->velocity);
    VectorCopy(m.g, p->accel);
    p->brake = (P.flags & PF_BRAKE) != 0;
    SetAlphaAndColour(p, P, c, sflags, m.life);
    p->quad.flags = QuadFlags(P.flags);
    if (P.flags & PF_COLLIDE) {
        p->collide = 1;
        VectorCopy(P.boxMin, p->boxMins);
        VectorCopy(P.boxMax, p->boxMaxs);
        p->bounce = P.bounce;
        p->hitEntities = (P.flags & PF_HIT_ENTITIES) != 0;
    }
    if (P.trailEffect[0] || (P.flags & (PF_TRAIL_FADE | PF_TRAIL_SHRINK))) {
        p->lastTrail = p->birth;
        // A trail rate of 20 gives an interval of 0.05; without a positive rate it is one
        // sixtieth.
        p->trailInterval = P.trailRate > 0 ? 1 / P.trailRate : FX_TRAIL_DEFAULT;
    }
    const vec3_t axes[3] = {{forward[0], forward[1], forward[2]}, {right[0], right[1], right[2]},
                            {up[0], up[1], up[2]}};
    if (P.kind == EK_LINE)
        MakeLine(p, P, *fx, c, sflags, m.life);
    else if (P.kind == EK_MODEL)
        MakeModel(p, def, primitive, P, forward, c, sflags, m.life);
    else
        MakeBillboard(p, P, axes, c, sflags, m.life);
    p->noSprite = P.kind != EK_MODEL && !P.graphic[0];
    p->quad.sprite = P.graphic[0] ? P.graphic : nullptr;
    FX_FillParticleQuad(p);
    // Follows the shaping and the quad fill, which work on world values. Models stay in world
    // coordinates even when the burst is attached.
    if (attached && P.kind != EK_MODEL) {
        p->relative = 1;
        VectorCopy(local, p->local);
        ToLocal(p->velocity, *fx);
        ToLocal(p->accel, *fx);
        if (P.kind == EK_LINE) {
            ToLocal(p->endVelocity, *fx);
            ToLocal(p->endAccel, *fx);
            // The line's far end is turned into an offset from the position, rotated into the
            // effect's axes and then added to the particle's own local offset.
            VectorSubtract(p->lineEnd, p->position, p->localEnd);
            ToLocal(p->localEnd, *fx);
            VectorAdd(p->localEnd, local, p->localEnd);
        }
    }
}

// ---- the burst

struct BurstLayout {
    // Shared by the whole burst: the scale, the ring radius and the ring's random turn. Below
    // them, n is the clamped element count, and lo and hi bound the random offsets.
    float c, R, phase;
    int n;
    vec3_t lo, hi;
    vec3_t place;  // styles 6, 7 and 8
    vec3_t axes[3];
};

// Finds one spot for the whole burst by tracing 512 units down for style 6, up for 7 and forward
// for 8. When nothing is hit, the spot is the far end of the trace.
static void PlacementTrace(const FxEmitterRecord &e, const FxStartParams &fx, BurstLayout &b)
{
    vec3_t end;
    VectorCopy(fx.origin, end);
    if (e.style == 6)
        end[2] -= FX_PLACE_REACH;
    else if (e.style == 7)
        end[2] += FX_PLACE_REACH;
    else
        VectorMA(fx.origin, FX_PLACE_REACH, fx.forward, end);
    Trace tr = FX_TraceWorld(fx.origin, nullptr, nullptr, end, 1, nullptr);
    VectorCopy(tr.endpos, b.place);
    // On a hit the elements fly off the surface that was struck; on a miss the effect's own axes
    // stay.
    if (e.style == 8 && tr.fraction < 1)
        FX_DirToAxes(tr.plane.normal, b.axes[0], b.axes[1], b.axes[2]);
}

static void Layout(const FxEmitterRecord &e, const FxStartParams &fx, float progress, BurstLayout &b)
{
    b.c = fx.scale != 0 ? fx.scale : 1;
    b.R = e.ringRadius;
    if (e.flags & EMF_SCALE_PROGRESS) {
        // Progress 1 gives the start scale and 0 the end scale: progress 0.25 between 2 and 4
        // gives 0.5 + 3 = 3.5. The ring radius follows the scale with this flag alone.
        b.c *= progress * e.startScale + (1 - progress) * e.endScale;
        b.R = e.ringRadius * b.c;
    }
    b.n = fx.count != 0 ? fx.count : e.count;
    if (e.flags & EMF_THIN) {
        vec3_t d;
        VectorSubtract(fx.origin, cl.refdef.view_origin, d);
        b.n = FX_CountForDistance(b.n, DotProduct(d, d));
    }
    // On a line with spacing, the count comes from the distance and replaces the thinned one: 96
    // units at spacing 8 make 12 elements.
    if (e.style == 2 && e.spacing != 0) {
        vec3_t d;
        VectorSubtract(fx.aim, fx.origin, d);
        float n = VectorLength(d) / e.spacing;
        // A hostile aim point or a tiny spacing must not ask for millions of elements.
        b.n = n > (float)FX_MAX_PARTICLES ? FX_MAX_PARTICLES : Cvar_ToInt(n);
    }
    if (b.n > FX_MAX_PARTICLES)
        b.n = FX_MAX_PARTICLES;
    // At least one element, since the positions divide by the count.
    if (b.n < 1)
        b.n = 1;
    VectorCopy(fx.hasPos3 ? fx.pos3 : e.offsetMin, b.lo);
    VectorCopy(fx.hasPos4 ? fx.pos4 : e.offsetMax, b.hi);
    VectorCopy(fx.forward, b.axes[0]);
    VectorCopy(fx.right, b.axes[1]);
    VectorCopy(fx.up, b.axes[2]);
    b.phase = e.style == 3 ? FX_flrand(0, FX_TWO_PI) : 0;
    // Comes after the axes are copied, because style 8 may overwrite them.
    if (e.style >= 6 && e.style <= 8)
        PlacementTrace(e, fx, b);
}

// A range without width takes no random number.
static float Draw(float lo, float hi) { return lo == hi ? lo : FX_flrand(lo, hi); }

static void ElementPosition(const FxEmitterRecord &e, const FxStartParams &fx, const BurstLayout &b, int i,
                            vec3_t local, vec3_t pos)
{
    float t = (float)(i + 1) / (float)b.n;
    for (int k = 0; k < 3; k++)
        local[k] = Draw(b.lo[k], b.hi[k]);
    if (e.style == 4)
        local[0] += (float)i * e.spacing;
    switch (e.style) {
    case 1:
    case 4:
    case 2:
        VectorCopy(fx.origin, pos);
        // Spread along the way to the aim point: 4 elements sit at 25, 50, 75 and 100 percent,
        // each with its random offset added below.
        if (e.style == 2)
            for (int k = 0; k < 3; k++)
                pos[k] += t * (fx.aim[k] - fx.origin[k]);
        VectorMA(pos, local[0], fx.forward, pos);
        VectorMA(pos, local[1], fx.right, pos);
        VectorMA(pos, local[2], fx.up, pos);
        break;
    case 3: {
        float angle = FX_RingAngle(i, b.n, b.phase);
        // The ring lies level in the world's horizontal plane, whichever way the effect faces.
        VectorSet(pos, fx.origin[0] + b.R * cosf(angle), fx.origin[1] + b.R * sinf(angle), fx.origin[2]);
        break;
    }
    case 5: VectorCopy(fx.aim, pos); break;
    case 6:
    case 7:
    case 8: VectorCopy(b.place, pos); break;
    default: VectorCopy(fx.origin, pos); break;
    }
    // Just styles 1 and 4 can be attached with an offset. Style 0 attaches at the origin itself,
    // so its offset has to be zero.
    if (e.style != 1 && e.style != 4)
        VectorClear(local);
}

void FX_RunEmitter(int slot, int primitive, float progress)
{
    const FxEffectDef *def = FX_SlotDefinition(slot);
    const FxStartParams *fx = FX_SlotParams(slot);
    if (!def || !fx || primitive < 0 || primitive >= FX_MAX_PRIMITIVES)
        return;
    const FxEmitterRecord &e = def->image.primitives[primitive].emitter;
    BurstLayout b;
    Layout(e, *fx, progress, b);
    // Other styles depend on the aim point, a ring or a trace and are not attached even when the
    // flag is set.
    int attached = (e.flags & EMF_ATTACHED) && (e.style == 0 || e.style == 1 || e.style == 4);
    for (int i = 0; i < b.n; i++) {
        float t = (float)(i + 1) / (float)b.n;
        // The ramp starts one step in: from 1 to 3 over 4 elements the scales are 1.5, 2, 2.5 and
        // 3, multiplied by the burst's scale.
        float scale = (e.flags & EMF_SCALE_RAMP) ? ((1 - t) * e.firstScale + t * e.lastScale) * b.c : b.c;
        vec3_t local, pos, axes[3];
        ElementPosition(e, *fx, b, i, local, pos);
        // A fresh copy per element, since turning overwrites the axes and must not carry over to
        // the next one.
        memcpy(axes, b.axes, sizeof(axes));
        vec3_t d;
        VectorSubtract(pos, fx->origin, d);
        // Elements face away from the effect's origin. One lying exactly on it has no such
        // direction and keeps the burst's axes.
        if ((e.flags & EMF_TURN) && VectorLength(d) > 0) {
            VectorNormalize(d);
            FX_DirToAxes(d, axes[0], axes[1], axes[2]);
        }
        FX_SpawnElement(slot, primitive, pos, attached, local, axes[0], axes[1], axes[2], scale, e.scaleFlags);
    }
    if (fx_cvars.trace && fx_cvars.trace->value >= 2) {
        const int *live = FX_SlotLiveParticles(slot, primitive);
        Com_Printf("  burst '%s' prim %d: %d element(s) style %d type %d graphic '%s' live %d at (%.0f %.0f %.0f)\n",
                   def->name, primitive, b.n, e.style, e.particle.kind, e.particle.graphic, live ? *live : 0,
                   fx->origin[0], fx->origin[1], fx->origin[2]);
    }
}

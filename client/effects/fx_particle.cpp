// The particle pool: allocation, freeing, and the fixed step of billboards, lines, models and
// timers with brake, collision, colour curves, trails and particles relative to their effect.
#include "client/effects/fx_particle.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/effects/fx_local.h"
#include "core/cvar.h"
#include "core/shared.h"

// Keeps a fixed pool of particles and moves, fades and frees them. A stack of free indices hands
// records out, while a bitmap of live ones drives the walks, so allocation and freeing must update
// both. Constructors fill a record after FX_AllocParticle has cleared it; FX_RunParticles then
// steps it by kind, and in a second walk places the relative ones in the world. Steps mostly don't
// free: they set the death time to now or let alpha reach 0, and FX_FreeDeadParticles collects
// such records later. Particles that belong to an effect slot are also chained into a list per
// primitive, which freeing must mend.
static const float FX_TWO_PI = 6.2831853f;
// A factor of 2 would be a perfect mirror; 1.8 returns 80% of the speed along the normal, before
// the particle's own bounce factor.
static const float FX_BOUNCE_REFLECT = 1.8f;
static const int FX_BOUNCE_STOP = 29;     // truncated speeds within ±29 stop
static const int FX_SURF_SKY = 0x04;
static const int FX_SURF_KILL = 0x80;
static const uint32_t FX_REC_TRAIL_FADE = 0x40;
static const uint32_t FX_REC_TRAIL_SHRINK = 0x80;
static const uint32_t FX_REC_RANDOM_ROTATION = 0x200;
static const uint32_t FX_REC_DIE_ON_HIT = 0x8000;
static const int FX_TRACE_NAMES = 8;

static FxParticle fx_particles[FX_MAX_PARTICLES];
// A stack: the index freed last is the first to be handed out again.
static int fx_free[FX_MAX_PARTICLES];
static int fx_freeCount;
// Particle i is bit i & 31 of word i >> 5, so particle 70 is bit 6 of word 2.
static uint32_t fx_live[FX_PARTICLE_WORDS];
static uint8_t fx_oneFrameMark[FX_MAX_PARTICLES];
// Rises with each allocation and survives a clear, so a stored index and serial together tell a
// particle from a later one in the same record.
static int fx_serial;
// Only particles with an effect slot are counted, each under one cause, until FX_TakeFreedCounters
// reads and zeroes them.
static int fx_freedExpired, fx_freedFaded, fx_freedNoSprite;

static float Now(void) { return FX_Clock(); }

// Every live particle index in order; the walk skips empty words.
template <typename Fn> static void ForEachLive(Fn fn)
{
    for (int w = 0; w < FX_PARTICLE_WORDS; w++) {
        // The word is copied before its particles are visited, so fn may free the particle it is
        // given. A particle allocated during the walk is visited only if its index falls in a word
        // not yet reached.
        uint32_t bits = fx_live[w];
        while (bits) {
            int b = __builtin_ctz(bits);
            // Clears the lowest set bit, the one just found.
            bits &= bits - 1;
            fn(&fx_particles[w * 32 + b]);
        }
    }
}

static void Reset(void)
{
    // Instances must go before the memset, which wipes the only pointers the pool has to them.
    for (FxParticle &p : fx_particles)
        if (p.modelInstance)
            FX_DestroyModelInstance(p.modelInstance);
    memset(fx_particles, 0, sizeof(fx_particles));
    memset(fx_live, 0, sizeof(fx_live));
    memset(fx_oneFrameMark, 0, sizeof(fx_oneFrameMark));
    // Filled downwards because allocation pops from the top of the stack.
    for (int i = 0; i < FX_MAX_PARTICLES; i++)
        fx_free[i] = FX_MAX_PARTICLES - 1 - i;  // handed out 0, 1, 2, ...
    fx_freeCount = FX_MAX_PARTICLES;
}

void FX_ClearParticles(void) { Reset(); }

int FX_ParticleIndex(const FxParticle *p) { return (int)(p - fx_particles); }

// The result holds only while that particle lives; a caller that keeps an index should compare the
// serial as well, since records are reused.
FxParticle *FX_ParticleAt(int index)
{
    if (index < 0 || index >= FX_MAX_PARTICLES || fx_particles[index].kind == FXP_FREE)
        return nullptr;
    return &fx_particles[index];
}

int FX_ParticleSerial(void) { return fx_serial; }

// The new particle has death equal to birth and noSprite set, so unless the caller gives it a
// life, and a billboard or line a sprite, the next FX_FreeDeadParticles removes it. Returns null
// while effects are frozen or the pool is full, and every constructor passes that null on.
FxParticle *FX_AllocParticle(void)
{
    if (FX_Freeze())
        return nullptr;
    if (!fx_freeCount) {
        // An empty stack means either that all records are in use, in which case record 0 is live,
        // or that the static arrays are still zero and the stack was never filled.
        if (fx_particles[0].kind != FXP_FREE)
            return nullptr;  // full
        Reset();             // never set up
    }
    int index = fx_free[--fx_freeCount];
    fx_live[index >> 5] |= 1u << (index & 31);
    FxParticle *p = &fx_particles[index];
    memset(p, 0, sizeof(*p));
    p->kind = FXP_BILLBOARD;
    p->serial = ++fx_serial;
    p->birth = p->death = Now();
    p->noSprite = 1;
    p->quad.cosOrWidth = 1;
    p->alpha = 255;
    p->colour[0] = p->colour[1] = p->colour[2] = 255;
    // Index 0 is a valid slot, primitive and particle, so "none" has to be -1 and can't be left to
    // the memset.
    p->slot = p->primitive = p->nextInPrimitive = -1;
    p->quad.minusOne = -1;
    p->quad.leaf = -1;
    p->quad.extra = 255;
    return p;
}

static uint8_t Byte(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Blend values other than 1 and 2 add no blend flag.
static uint16_t BlendFlags(int blend, int flag8)
{
    uint16_t flags = blend == 1 ? FXQ_ADDITIVE : blend == 2 ? FXQ_SUBTRACTIVE : 0;
    return (uint16_t)(flags | (flag8 ? FXQ_FLAG8 : 0));
}

// The -1 matters: a spawn that was only zeroed would ask for sprite 0 and be fully transparent
// black.
void FX_InitParticleSpawn(FxParticleSpawn *spawn)
{
    memset(spawn, 0, sizeof(*spawn));
    spawn->sprite = -1;
    spawn->red = spawn->green = spawn->blue = spawn->alpha = 255;
    spawn->extra = 255;
}

void FX_SetParticleLife(FxParticle *p, float seconds) { p->death = Now() + seconds; }

// No record (def) is attached, so ColourStep changes alpha linearly by alphaRate per second and
// leaves the colour alone. Colours outside 0 to 255 are clamped, and life is in milliseconds.
FxParticle *FX_NewParticle(const vec3_t origin, const FxParticleSpawn *s)
{
    FxParticle *p = FX_AllocParticle();
    if (!p)
        return nullptr;
    VectorCopy(origin, p->position);
    VectorCopy(s->velocity, p->velocity);
    VectorCopy(s->accel, p->accel);
    p->width = s->width;
    p->height = s->height;
    p->widthRate = p->heightRate = s->sizeRate;
    p->rotation = s->rotation;
    p->spin = s->spin;
    p->colour[0] = Byte(s->red);
    p->colour[1] = Byte(s->green);
    p->colour[2] = Byte(s->blue);
    p->alpha = Byte(s->alpha);
    p->startAlpha = (float)p->alpha;
    p->alphaRate = s->alphaRate;
    p->quad.extra = (uint8_t)s->extra;
    p->quad.flags = (uint16_t)(FXQ_SPRITE | BlendFlags(s->blend, s->flag8));
    // An oriented quad needs a normal; flat takes straight up and wins over a normal given as
    // well.
    if (s->flat || s->normal) {
        p->quad.flags |= FXQ_ORIENTED;
        if (s->flat)
            VectorSet(p->quad.normal, 0, 0, 1);
        else
            VectorCopy(s->normal, p->quad.normal);
    }
    const char *sprite = FX_SpriteName(s->sprite);
    if (sprite) {
        p->quad.sprite = sprite;
        p->noSprite = 0;
        p->death = Now() + s->life / 1000.0f;
    }  // else it dies at once, undrawn
    return p;
}

FxParticle *FX_NewLineParticle(const vec3_t start, const vec3_t end, int sprite, float width, int red, int green,
                               int blue, int alpha, float lifeMs, int blend, int flag8)
{
    FxParticle *p = FX_AllocParticle();
    if (!p)
        return nullptr;
    p->kind = FXP_LINE;
    VectorCopy(start, p->position);
    VectorCopy(end, p->lineEnd);
    p->width = p->height = width;
    p->colour[0] = Byte(red);
    p->colour[1] = Byte(green);
    p->colour[2] = Byte(blue);
    p->alpha = Byte(alpha);
    p->startAlpha = (float)p->alpha;
    p->quad.flags = (uint16_t)(FXQ_LINE | BlendFlags(blend, flag8));
    // Without a sprite name the line still gets its death time, but noSprite stays set and has it
    // freed on the next sweep.
    if (const char *name = FX_SpriteName(sprite)) {
        p->quad.sprite = name;
        p->noSprite = 0;
    }
    p->death = Now() + lifeMs / 1000.0f;
    return p;
}

// Timers are never drawn; they live to call think. Their first call comes after one jittered
// period, not at once: a period of 100 ms with jitter 0.2 gives 80 to 120 ms.
FxParticle *FX_NewTimerParticle(const vec3_t origin, FxTimerCallback think, float periodMs, float jitter,
                                float lifeMs)
{
    FxParticle *p = FX_AllocParticle();
    if (!p)
        return nullptr;
    p->kind = FXP_TIMER;
    VectorCopy(origin, p->position);
    p->think = think;
    p->timerPeriod = periodMs;
    p->timerJitter = jitter;
    p->timerLife = lifeMs;
    p->death = Now() + lifeMs / 1000.0f;
    p->nextThink = Now() + FX_flrand(1 - jitter, 1 + jitter) * periodMs / 1000.0f;
    return p;
}

// ---- freeing

static void Unlink(FxParticle *p)
{
    int index = FX_ParticleIndex(p);
    // The link pointer addresses either the list head or the previous particle's next field, so
    // removing the first entry needs no special case.
    int *link = FX_SlotFirstParticle(p->slot, p->primitive);
    if (!link)
        return;
    int *last = FX_SlotLastParticle(p->slot, p->primitive);
    int previous = -1;
    // The guard ends the walk after one pool's worth of steps, even if the links were to form a
    // loop.
    for (int guard = 0; *link >= 0 && guard < FX_MAX_PARTICLES; guard++) {
        if (*link == index) {
            *link = p->nextInPrimitive;
            // When the tail goes, the particle before it becomes the tail, or -1 if the list is
            // now empty.
            if (last && *last == index)
                *last = previous;
            break;
        }
        previous = *link;
        link = &fx_particles[*link].nextInPrimitive;
    }
    if (int *live = FX_SlotLiveParticles(p->slot, p->primitive))
        (*live)--;
}

void FX_FreeParticle(FxParticle *p)
{
    // Freeing twice is harmless: a second push of the same index would hand one record to two
    // owners.
    if (!p || p->kind == FXP_FREE)
        return;
    int index = FX_ParticleIndex(p);
    // Unlinking needs slot, primitive and nextInPrimitive, so it comes before the slot is reset.
    if (p->slot >= 0 && p->slot < FX_POOL_SLOTS && p->primitive >= 0 && p->primitive < FX_MAX_PRIMITIVES)
        Unlink(p);
    if (p->modelInstance)
        FX_DestroyModelInstance(p->modelInstance);
    p->modelInstance = nullptr;
    p->kind = FXP_FREE;
    p->slot = -1;
    // The mark lives outside the record, where the memset at allocation can't reach it; left set,
    // it would pass to the next user of this index.
    fx_oneFrameMark[index] = 0;
    fx_live[index >> 5] &= ~(1u << (index & 31));
    fx_free[fx_freeCount++] = index;
}

// Frees what has outlived its death time, has alpha below 2, or is a billboard or line without a
// sprite. Models and timers are exempt from the sprite test because they never carry one.
void FX_FreeDeadParticles(void)
{
    float now = Now();
    ForEachLive([now](FxParticle *p) {
        bool expired = now >= p->death, faded = p->alpha < 2;
        bool noSprite = p->noSprite && p->kind != FXP_MODEL && p->kind != FXP_TIMER;
        if (!expired && !faded && !noSprite)
            return;
        if (p->slot >= 0) {
            if (expired)
                fx_freedExpired++;
            else if (faded)
                fx_freedFaded++;
            else
                fx_freedNoSprite++;
            const FxEffectDef *def = FX_SlotDefinition(p->slot);
            // For alpha styles 2 and up alphaRate holds the peak and startAlpha the low end, hence
            // the labels in the message.
            if (!expired && faded && p->alphaStyle >= 2 && def && fx_cvars.trace->value >= 2)
                FX_Trace("  freed at alpha %d, age %.3f s: '%s' prim %d alpha style %d peak %.0f min %.0f\n", p->alpha,
                         now - p->birth, def->name, p->primitive, p->alphaStyle, p->alphaRate, p->startAlpha);
        }
        FX_FreeParticle(p);
    });
}

void FX_TakeFreedCounters(int out[3])
{
    out[0] = fx_freedExpired;
    out[1] = fx_freedFaded;
    out[2] = fx_freedNoSprite;
    fx_freedExpired = fx_freedFaded = fx_freedNoSprite = 0;
}

FxParticleCounts FX_CountParticles(void)
{
    FxParticleCounts n = {};
    ForEachLive([&n](FxParticle *p) {
        n.live++;
        n.billboard += p->kind == FXP_BILLBOARD;
        n.line += p->kind == FXP_LINE;
        n.model += p->kind == FXP_MODEL;
        n.timer += p->kind == FXP_TIMER;
        n.fromEmitters += p->slot >= 0;
    });
    return n;
}

// ---- the step

static void Accelerate(FxParticle *p, float *velocity, const float *accel, float dt)
{
    if (p->stopped || (accel[0] == 0 && accel[1] == 0 && accel[2] == 0))
        return;
    float before = VectorLength(velocity);
    VectorMA(velocity, dt, accel, velocity);
    if (p->brake && VectorLength(velocity) > before) {
        VectorClear(velocity);
        VectorClear(p->accel);
        p->stopped = 1;
    }
}

static int Truncated(float v)
{
    if (v != v)
        return 0;  // a NaN from a hostile effect stops rather than converting undefined
    // Converting a float outside the int range is undefined in C++, so large speeds are capped
    // first.
    return v > 1e9f ? 1000000000 : v < -1e9f ? -1000000000 : (int)v;  // defined for any speed
}

// Takes 1.8 times the normal component away, then scales the whole vector. Falling at -100 onto a
// floor with bounce 0.5 gives (-100 + 180) * 0.5 = 40 upwards; the next landing at -40 gives 16,
// which counts as rest and becomes 0.
void FX_ReflectVelocity(float *velocity, const float *normal, float bounce)
{
    float d = FX_BOUNCE_REFLECT * DotProduct(velocity, normal);
    for (int i = 0; i < 3; i++)
        velocity[i] = (velocity[i] - d * normal[i]) * bounce;
    bool slow = true;
    // Truncation drops the fraction, so 29.9 still counts as slow and 30 does not. All three axes
    // must be slow.
    for (int i = 0; i < 3; i++)
        slow &= Truncated(velocity[i]) >= -FX_BOUNCE_STOP && Truncated(velocity[i]) <= FX_BOUNCE_STOP;
    if (slow)
        VectorClear(velocity);
}

// Works on the position and velocity passed in, which may be copies, while death and alpha are set
// on the particle itself. On a hit the position is not moved to the contact point; only the
// velocity changes.
int FX_ParticleCollide(FxParticle *p, float *position, float *velocity, float dt, bool dieOnHit)
{
    if (velocity[0] == 0 && velocity[1] == 0 && velocity[2] == 0)
        return 0;
    vec3_t end;
    VectorMA(position, dt, velocity, end);
    Trace tr = FX_TraceWorld(position, p->boxMins, p->boxMaxs, end, p->hitEntities ? 2 : 1, nullptr);
    // A trace that gets more than 99% of the way counts as free movement, but takes the trace's
    // end point rather than the intended one.
    if (tr.fraction > 0.99f && !tr.startsolid) {
        VectorCopy(tr.endpos, position);
        return 0;
    }
    FX_ReflectVelocity(velocity, tr.plane.normal, p->bounce);
    // Surfaces with either flag remove the particle without starting its hit effect, whatever
    // dieOnHit says.
    if (tr.surface && (tr.surface->flags & (FX_SURF_SKY | FX_SURF_KILL))) {
        p->death = Now();
        p->alpha = 0;
        return 2;
    }
    if (p->def && p->def->hitEffect[0]) {
        FxStartParams params;
        FX_InitStartParams(&params);
        VectorCopy(position, params.origin);
        vec3_t reversed;
        VectorScale(tr.plane.normal, -1, reversed);
        FX_DirToAxes(reversed, params.forward, params.right, params.up);
        FX_StartEffectByNameFor(p->def->hitEffect, &params, 4, FX_NamerOfRecord(p->def));
    }
    if (dieOnHit) {
        p->death = Now();
        return 2;
    }
    return 1;
}

// Style 2 is a triangle and the others a half sine, both rising from start to peak at mid-life and
// back. From 0 to a peak of 200, phase 0.25 gives 100 on the triangle and about 141 on the sine.
// The triangle doesn't clamp the phase, so past 1 it runs below start and the caller has to clamp.
float FX_AlphaCurve(int style, float phase, float start, float peak)
{
    if (style == 2)
        return phase < 0.5f ? start + 2 * (peak - start) * phase : start + 2 * (peak - start) * (1 - phase);
    float t = phase < 0 ? 0 : phase > 1 ? 1 : phase;
    return start + (peak - start) * sinf((float)M_PI * t);
}

static int ClampByte(float v)
{
    // The comparisons are ordered so that NaN fails both and falls through to 0.
    return v > 255 ? 255 : v >= 0 ? (int)v : 0;  // NaN ends at 0
}

static void ColourStep(FxParticle *p, float dt)
{
    float now = Now();
    // A particle without a lifespan takes the end phase instead of dividing by zero.
    float phase = p->death > p->birth ? (now - p->birth) / (p->death - p->birth) + 0.01f : 1.01f;
    float alpha;
    if (p->def && p->alphaStyle == 2)
        alpha = FX_AlphaCurve(2, phase, p->startAlpha, p->alphaRate);
    else if (p->def && p->alphaStyle != 0 && p->alphaStyle != 1)
        alpha = FX_AlphaCurve(p->alphaStyle, phase, p->startAlpha, p->alphaRate);
    else
        alpha = (float)p->alpha + p->alphaRate * dt;
    p->alpha = ClampByte(alpha);
    if (p->def && (p->colourStyle == 2 || p->colourStyle == 3)) {
        float t = phase < 0 ? 0 : phase > 1 ? 1 : phase;
        // Quarter sine: the colour changes quickly at first and settles towards the end. Halfway
        // through life t is about 0.71, so a channel going from 0 to 200 is already at 141.
        if (p->colourStyle == 3)
            t = sinf(t * (float)M_PI / 2);
        const FxPair *pairs[3] = {&p->def->red, &p->def->green, &p->def->blue};
        for (int i = 0; i < 3; i++)
            p->colour[i] = (uint8_t)ClampByte((1 - t) * pairs[i]->min + t * pairs[i]->max);
    }
}

// Leaves a still copy behind that fades or shrinks. The copy has no slot, record or trail
// interval, so it isn't tied to the effect, changes linearly and leaves no copies of its own. The
// caller must have checked def.
static void TrailCopy(const FxParticle *p)
{
    uint32_t flags = (uint32_t)p->def->flags;
    float life = p->def->copyLife;
    // Written as a negated test so that a NaN life is rejected along with zero and below, ahead of
    // the divisions by life.
    if (!(flags & (FX_REC_TRAIL_FADE | FX_REC_TRAIL_SHRINK)) || !(life > 0))
        return;
    FxParticle *copy = FX_AllocParticle();
    if (!copy)
        return;
    copy->kind = p->kind;
    VectorCopy(p->position, copy->position);
    VectorCopy(p->lineEnd, copy->lineEnd);
    copy->width = p->width;
    copy->height = p->height;
    copy->rotation = p->rotation;
    memcpy(copy->colour, p->colour, sizeof(copy->colour));
    copy->alpha = p->alpha;
    copy->startAlpha = (float)p->alpha;
    copy->noSprite = p->noSprite;
    copy->quad.sprite = p->quad.sprite;
    VectorCopy(p->quad.normal, copy->quad.normal);
    copy->quad.flags = (uint16_t)(p->quad.flags & ~(FXQ_RENDERER_DONE | FXQ_RENDERER_1000));
    copy->death = Now() + life;
    bool line = p->kind == FXP_LINE;
    // Fade wins if both flags are set. A line's alpha reaches 0 at the end of its life; other
    // kinds lose twice their alpha per second, so 200 falls at 400 per second and is gone in about
    // half a second, unless life ends first.
    if (flags & FX_REC_TRAIL_FADE)
        copy->alphaRate = line ? -(float)p->alpha / life : -2.0f * (float)p->alpha;
    else
        copy->widthRate = copy->heightRate = line ? -p->width / life : -p->height / life;
}

// At most one kind of trail runs per interval: the callback, else the record's trail effect, else
// a copy. An interval of 0 turns trails off.
static void TrailStep(FxParticle *p, bool copies)
{
    float now = Now();
    if (!(p->trailInterval > 0) || !(now - p->lastTrail > p->trailInterval))
        return;
    p->lastTrail = now;
    if (p->trail) {
        p->trail(p);
        return;
    }
    if (p->def && p->def->trailEffect[0]) {
        FxStartParams params;
        FX_InitStartParams(&params);
        VectorCopy(p->position, params.origin);
        if (VectorLength(p->velocity) > 0)
            FX_DirToAxes(p->velocity, params.forward, params.right, params.up);
        params.sourceMode = 4;
        params.particleIndex = FX_ParticleIndex(p);
        // The serial goes with the index because the record may be reused while the trail effect
        // still refers to it.
        params.particleSerial = p->serial;
        FX_StartEffectByNameFor(p->def->trailEffect, &params, 3, FX_NamerOfRecord(p->def));
        return;
    }
    if (copies && p->def)
        TrailCopy(p);
}

// Width and height grow at their rates; a negative width (and, but for lines, height) is
// clamped to 0 and kills the particle.
static void GrowSize(FxParticle *p, float step, bool line)
{
    p->width += p->widthRate * step;
    p->height += p->heightRate * step;
    if (p->width < 0) {
        p->width = 0;
        p->death = Now();
    }
    if (!line && p->height < 0) {
        p->height = 0;
        p->death = Now();
    }
}

static bool Moving(const float *v) { return v[0] != 0 || v[1] != 0 || v[2] != 0; }

// Moves with the old velocity and accelerates afterwards, unlike lines and models, which
// accelerate first. Relative particles move in their effect's space and skip collision.
static void StepBillboard(FxParticle *p, float step)
{
    if (Moving(p->velocity)) {
        if (p->relative)
            VectorMA(p->local, step, p->velocity, p->local);
        else if (p->collide) {
            if (FX_ParticleCollide(p, p->position, p->velocity, step, (p->recordFlags & FX_REC_DIE_ON_HIT) != 0) == 2)
                return;
        } else
            VectorMA(p->position, step, p->velocity, p->position);
    }
    Accelerate(p, p->velocity, p->accel, step);
    if (p->spin != 0) {
        // fmodf keeps the sign of its input, so a negative spin needs a full turn added to bring
        // the angle back between 0 and 2 pi.
        p->rotation = fmodf(p->rotation + p->spin * step, FX_TWO_PI);
        if (p->rotation < 0)
            p->rotation += FX_TWO_PI;
    }
    GrowSize(p, step, false);
    ColourStep(p, step);
    // Overrides the spin above with a new angle on each step.
    if (p->recordFlags & FX_REC_RANDOM_ROTATION)
        p->rotation = FX_flrand(0, 6.28f);
    TrailStep(p, true);
}

static void StepLine(FxParticle *p, float step)
{
    Accelerate(p, p->velocity, p->accel, step);
    if (!p->stopped)
        VectorMA(p->endVelocity, step, p->endAccel, p->endVelocity);
    if (p->relative) {
        if (p->collide) {
            // For a relative line the trace only asks whether something is in the way, so it runs
            // on copies; PlaceRelative sets the real position.
            vec3_t copy, velocity;
            VectorCopy(p->position, copy);
            VectorCopy(p->velocity, velocity);
            if (FX_ParticleCollide(p, copy, velocity, step, false) != 0)
                p->death = Now();
        }
    } else {
        if (p->collide) {
            if (FX_ParticleCollide(p, p->position, p->velocity, step, false) != 0) {
                p->death = Now();
                return;
            }
        } else {
            VectorMA(p->position, step, p->velocity, p->position);
        }
        VectorMA(p->lineEnd, step, p->endVelocity, p->lineEnd);
    }
    GrowSize(p, step, true);
    ColourStep(p, step);
    // The end is recomputed as the place the head would reach in leadTime seconds, replacing the
    // end moved above. With velocity 100, acceleration -800 and a lead of 0.1 s it lies 10 - 4 = 6
    // units ahead.
    if (p->leadTime > 0) {
        float t = p->leadTime;
        const float *head = p->relative ? p->local : p->position;
        float *out = p->relative ? p->localEnd : p->lineEnd;
        for (int i = 0; i < 3; i++)
            out[i] = head[i] + p->velocity[i] * t + p->accel[i] * t * t / 2;
    }
    TrailStep(p, true);
}

static void StepModel(FxParticle *p, float step)
{
    Accelerate(p, p->velocity, p->accel, step);
    if (p->collide) {
        if (FX_ParticleCollide(p, p->position, p->velocity, step, false) == 2)
            return;
        // Spin drops by a tenth on every step while collision is on, hit or not.
        VectorScale(p->modelAngularVelocity, 0.9f, p->modelAngularVelocity);
        // At rest, acceleration is cleared too, or it would set the model moving again, and
        // tracing ends with collide at 0.
        if (!Moving(p->velocity)) {
            VectorClear(p->accel);
            VectorClear(p->modelAngularVelocity);
            p->collide = 0;
        }
    } else {
        float *at = p->relative ? p->local : p->position;
        VectorMA(at, step, p->velocity, at);
    }
    VectorMA(p->modelAngles, step, p->modelAngularVelocity, p->modelAngles);
    if (p->modelScaleRate != 0)
        p->modelScale += p->modelScaleRate * step;
    // Models with no alphaRate skip ColourStep, and with it the record's colour curve.
    if (p->alphaRate != 0)
        ColourStep(p, step);
    TrailStep(p, false);
}

static void StepTimer(FxParticle *p)
{
    float now = Now();
    if (now < p->nextThink)
        return;
    // The share of life left: born at 10, dying at 14 and called at 11, think receives 0.75. It is
    // never below 0.
    float f = p->death > p->birth ? (p->death - now) / (p->death - p->birth) : 0;
    // Set before the callback runs, so think can choose another time itself.
    p->nextThink = now + FX_flrand(1 - p->timerJitter, 1 + p->timerJitter) * p->timerPeriod / 1000.0f;
    if (p->think)
        p->think(p, f > 0 ? f : 0);
}

// Relative particles of a running effect take their world place from its origin and axes.
static void PlaceRelative(FxParticle *p)
{
    vec3_t origin, forward, right, up;
    if (!p->relative || !FX_SlotFrame(p->slot, origin, forward, right, up))
        return;
    for (int i = 0; i < 3; i++)
        p->position[i] = origin[i] + p->local[0] * forward[i] + p->local[1] * right[i] + p->local[2] * up[i];
    if (p->kind == FXP_LINE)
        for (int i = 0; i < 3; i++)
            p->lineEnd[i] =
                origin[i] + p->localEnd[0] * forward[i] + p->localEnd[1] * right[i] + p->localEnd[2] * up[i];
}

void FX_RunParticles(float step)
{
    ForEachLive([step](FxParticle *p) {
        switch (p->kind) {
        case FXP_BILLBOARD: StepBillboard(p, step); break;
        case FXP_LINE: StepLine(p, step); break;
        case FXP_MODEL: StepModel(p, step); break;
        case FXP_TIMER: StepTimer(p); break;
        }
    });
    // A separate walk, so that world positions are built from local ones after the stepping is
    // done.
    ForEachLive([](FxParticle *p) { PlaceRelative(p); });
}

// ---- what the scene build reads

int FX_NextLiveParticle(int after)
{
    // The bitmap is read afresh on each call, so particles may be freed or added between calls.
    // After 33 the search starts at 34: word 1 shifted right by 2, which drops the bits already
    // passed.
    for (int index = after < 0 ? 0 : after + 1; index < FX_MAX_PARTICLES;) {
        uint32_t bits = fx_live[index >> 5] >> (index & 31);
        if (bits)
            return index + __builtin_ctz(bits);
        // Jumps to the first index of the next word, for example from 41 to 64.
        index = (index | 31) + 1;
    }
    return -1;
}

// Goes by particle, so a model shared by several is visited once for each.
void FX_ForEachParticleModel(FxModelVisit visit, void *context)
{
    for (int index = FX_NextLiveParticle(-1); index >= 0; index = FX_NextLiveParticle(index))
        if (fx_particles[index].model)
            visit(fx_particles[index].model, context);
}

bool FX_ParticleMarked(const FxParticle *p) { return fx_oneFrameMark[FX_ParticleIndex(p)] != 0; }
void FX_MarkParticle(FxParticle *p, bool mark) { fx_oneFrameMark[FX_ParticleIndex(p)] = mark; }

void FX_FillParticleQuad(FxParticle *p)
{
    FxSceneQuad &q = p->quad;
    VectorCopy(p->position, q.origin);
    // Lines and billboards share the quad's fields: a line stores its end point and width where a
    // billboard stores its size and the cosine of its rotation.
    if (p->kind == FXP_LINE) {
        VectorCopy(p->lineEnd, q.extent);
        q.cosOrWidth = p->width;
        q.sinOrZero = 0;
    } else {
        VectorSet(q.extent, p->width, p->height, 0);
        q.cosOrWidth = cosf(p->rotation);
        q.sinOrZero = sinf(p->rotation);
    }
    memcpy(q.rgba, p->colour, 3);
    q.rgba[3] = (uint8_t)p->alpha;
    q.next = nullptr;
}

// ---- the trace of what a temporary entity made

void FX_ParticleTrace(int serialBefore, int lightsBefore)
{
    if (!fx_cvars.trace || !fx_cvars.trace->value)
        return;
    int kinds[5] = {};
    const char *names[FX_TRACE_NAMES];
    int counts[FX_TRACE_NAMES];
    int distinct = 0;
    ForEachLive([&](FxParticle *p) {
        // Serials above the one noted beforehand pick out the new particles; those already freed
        // again are not counted.
        if (p->serial <= serialBefore)
            return;
        kinds[p->kind]++;
        if ((p->kind != FXP_BILLBOARD && p->kind != FXP_LINE) || !p->quad.sprite)
            return;
        const char *name = p->quad.sprite;
        if (!strncmp(name, "textures/sprites/", 17))
            name += 17;
        for (int i = 0; i < distinct; i++)
            if (!strcmp(names[i], name)) {
                counts[i]++;
                return;
            }
        // Further sprite names beyond the eighth are left out of the list, though their particles
        // still count in the totals.
        if (distinct < FX_TRACE_NAMES) {
            names[distinct] = name;
            counts[distinct++] = 1;
        }
    });
    std::string line = "  => particles +" + std::to_string(kinds[1] + kinds[2] + kinds[3] + kinds[4]);
    char text[128];
    snprintf(text, sizeof(text), " (billboard %d, line %d, marrow %d, timer %d)", kinds[1], kinds[2], kinds[3],
             kinds[4]);
    line += text;
    for (int i = 0; i < distinct; i++) {
        snprintf(text, sizeof(text), "%s %s x%d", i ? "," : " sprites", names[i], counts[i]);
        line += text;
    }
    int lights = FX_LightsMade();
    if (lights != lightsBefore) {
        snprintf(text, sizeof(text), ", lights +%d", lights - lightsBefore);
        line += text;
    }
    FX_Trace("%s\n", line.c_str());
}

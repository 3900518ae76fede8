// Explosions, fire and smoke: bursts, fireballs and fire streaks with trails, the smoke and
// fire timers that keep puffing after a blast, and the temporary entities built from them.
#include <cmath>

#include "client/client.h"
#include "client/effects/fx_light.h"
#include "client/effects/fx_model.h"
#include "client/effects/fx_tent.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Builds explosions, fire and smoke out of pooled particles. The entry points read their payload
// from net_message in wire order, then fill spawn records through Billboard and hand them to
// FX_NewParticle, which may return null. Flying pieces carry a trail callback that spawns more
// particles from the parent's current position and size, and timer particles run a think function
// that keeps emitting after the blast. Lives are given in milliseconds but rates are per second,
// so many fade rates are chosen to reach zero just as the life ends.
static const float FX_TWO_PI_F = 6.2831855f;
static const int FX_LIMB_BOLTS = 41;

static const vec3_t kWorldOrigin = {0, 0, 0};

static void RandVec(vec3_t out, float a, float b)
{
    for (int i = 0; i < 3; i++)
        out[i] = FX_flrand(a, b);  // drawn x, y, z in order
}

// A random angle in radians in steps of 0.01: a draw of 1000 leaves 372, which gives 3.72.
static float RandTurn(void) { return (float)(FX_Rand() % 628) / 100.0f; }

static void SetSizeRate(FxParticle *p, float rate) { p->widthRate = p->heightRate = rate; }

static FxParticleSpawn Billboard(int sprite, float size, int blend)
{
    // Fields not set here or by the caller keep what FX_InitParticleSpawn gave them.
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    s.sprite = sprite;
    s.height = s.width = size;
    s.blend = blend;
    return s;
}

static void Grey(FxParticleSpawn &s, int grey, int alpha)
{
    s.red = s.green = s.blue = grey;
    s.alpha = alpha;
}

// ---- trail callbacks of the flying fire particles

static void FX_SmokeTrailThink(FxParticle *f)
{
    // One factor scales both sides, so the puff is about twice the parent's present size: a parent
    // 10 wide gives 17 to 23.
    float r = FX_flrand(0.85f, 1.15f);
    FxParticleSpawn s = Billboard(FX_irand(51, 53), 0, 1);
    s.height = 2 * r * f->width;
    s.width = 2 * r * f->height;
    s.red = FX_irand(200, 255);
    s.green = 255;
    s.blue = FX_irand(225, 255);
    s.alpha = 255;
    s.life = 1000;
    s.rotation = FX_flrand(0, FX_TWO_PI_F);
    s.spin = FX_flrand(-3, 3);
    s.sizeRate = -4;
    // Alpha 255 falling by 255 per second is gone at the end of the 1000 ms life.
    s.alphaRate = -255;
    FX_NewParticle(f->position, &s);
}

// Each channel is drawn at or below the one before, so red is never less than green nor green less
// than blue, which keeps the tint between white and orange. With 180 and 80 the lowest possible
// blue is 20, so no channel goes negative.
static void FireColour(FxParticleSpawn &s, int lowest, int spread)
{
    int c1 = FX_irand(lowest, 250);
    int c2 = FX_irand(c1 - spread, c1);
    s.red = c1;
    s.green = c2;
    s.blue = FX_irand(c2 - spread, c2);
}

static void FireTrail(FxParticle *f, int sprite, float scale)
{
    FxParticleSpawn s = Billboard(sprite, 0, 1);
    s.height = scale * f->width;
    s.width = scale * f->height;
    FireColour(s, 180, 80);
    s.alpha = 250;
    s.life = 500;
    // The flame drifts after its parent at 35 percent of the parent's speed, so the trail falls
    // behind.
    VectorScale(f->velocity, 0.35f, s.velocity);
    s.rotation = FX_flrand(0, FX_TWO_PI_F);
    s.spin = FX_flrand(-3, 3);
    s.sizeRate = -8;
    s.alphaRate = -500;
    FX_NewParticle(f->position, &s);
}

void FX_FireTrailThink(FxParticle *f) { FireTrail(f, 47, 1); }

// Leaves two particles per call: a flame about twice the parent's size, and a pale smoke puff
// about the parent's size that rises and grows.
void FX_FireballThink(FxParticle *f)
{
    // Drawn into a local first, because C++ doesn't fix the order in which arguments are evaluated
    // and the scale below also draws a random number.
    int sprite = FX_irand(49, 50);
    FireTrail(f, sprite, 2 * FX_flrand(0.85f, 1.15f));
    float r2 = FX_flrand(0.85f, 1.15f);
    FxParticleSpawn s = Billboard(52, 0, 2);
    s.height = r2 * f->width;
    s.width = r2 * f->height;
    Grey(s, 255, 250);
    s.life = 1000;
    VectorSet(s.accel, 0, 0, 50);
    s.rotation = FX_flrand(0, FX_TWO_PI_F);
    s.spin = FX_flrand(-3, 3);
    s.sizeRate = 20;
    s.alphaRate = -250;
    FX_NewParticle(f->position, &s);
}

// ---- shared pieces

FxParticle *FX_SpawnThinkParticle(const vec3_t origin, float size, float lifeMs, const vec3_t velocity, float gravity,
                                  float sizeRate, float alphaRate, FxTrailCallback trail, float trailInterval)
{
    FxParticleSpawn s = Billboard(10, size, 1);
    s.life = lifeMs;
    VectorCopy(velocity, s.velocity);
    // Gravity goes in as plain upward acceleration, so callers pass a negative value to make the
    // piece fall.
    VectorSet(s.accel, 0, 0, gravity);
    s.rotation = FX_flrand(0, 6.28f);
    s.spin = FX_flrand(-3, 3);
    s.sizeRate = sizeRate;
    s.alphaRate = alphaRate;
    FxParticle *p = FX_NewParticle(origin, &s);
    // Callers may ignore the result; a null means no particle was made and no trail will run.
    if (!p)
        return nullptr;
    p->trail = trail;
    p->trailInterval = trailInterval;
    // Starts the trail interval at the moment of spawning.
    p->lastTrail = FX_Clock();
    return p;
}

// A glowing blob that starts at size 6 and grows by sizeNumerator over its whole life, however
// long that is.
void FX_FireBlob(const vec3_t origin, int sprite, int lifeMs, float sizeNumerator, const vec3_t velocity, int spin)
{
    FxParticleSpawn s = Billboard(sprite, 6, 1);
    FireColour(s, 230, 30);
    s.alpha = 250;
    s.life = (float)lifeMs;
    VectorCopy(velocity, s.velocity);
    s.rotation = FX_flrand(0, 6.28f);
    if (spin)
        s.spin = FX_flrand(-3, 3);
    float seconds = lifeMs / 1000.0f;
    // With 30 over 500 ms the rate is 60 per second, ending at size 36. A life of zero gets no
    // growth, which avoids dividing by zero.
    s.sizeRate = seconds > 0 ? sizeNumerator / seconds : 0;
    FxParticle *p = FX_NewParticle(origin, &s);
    // The fade is worked out from the particle's own alpha so that it ends with the life: 250 over
    // half a second gives -500.
    if (p && lifeMs > 0)
        p->alphaRate = -(float)p->alpha / seconds;
}

// Throws a handful of puffs from just above the timer's position, in random directions that lean
// upward. The callers pass their own x, which enlarges the puffs: at 0.5 with a scale of 32 they
// start 48 wide.
void FX_SprayParticles(FxParticle *p, float x, float speedMin, float speedMax, float sizeScale, int sprite,
                       int greyMode, int blend)
{
    // The first three checks pass whatever is drawn, so at least three puffs are tried; each later
    // one needs a higher draw, and six is the limit.
    for (int i = 0; i < FX_irand(3, 6); i++) {  // a fresh draw before every particle
        vec3_t origin;
        VectorCopy(p->position, origin);
        origin[2] += FX_flrand(12, 16);
        vec3_t u;
        u[0] = FX_flrand(-100, 100);
        u[1] = FX_flrand(-100, 100);
        u[2] = FX_flrand(-40, 80);
        VectorNormalize(u);
        // Equal limits give a fixed speed and use up no random number.
        float speed = speedMin == speedMax ? speedMin : FX_flrand(speedMin, speedMax);
        FxParticleSpawn s = Billboard(sprite, (x + 1) * sizeScale, blend);
        VectorScale(u, speed, s.velocity);
        // Braking at twice the launch velocity stops the puff after half a second, which is its
        // whole life; the extra 300 on z makes it drift upward as it slows.
        VectorScale(s.velocity, -2, s.accel);
        s.accel[2] += 300;
        if (greyMode == 0)
            Grey(s, FX_irand(150, 250), 130);
        else
            Grey(s, 250, 150);
        s.life = 500;
        s.rotation = RandTurn();
        s.spin = RandTurn();
        // Growing by twice its width per second doubles the puff in its 500 ms life, while the
        // alpha rate below takes it to zero.
        s.sizeRate = 2 * s.width;
        s.alphaRate = -2.0f * (float)s.alpha;
        FX_NewParticle(origin, &s);
    }
}

// ---- timer thinks

static void FX_ExplosionSparksThink(FxParticle *p, float x)
{
    // Timer calls with x under 0.5 emit nothing, so the sparks cover just part of the timer's run.
    if (x >= 0.5f)
        FX_SprayParticles(p, x, 1000, 1500, 32, 28, 0, 0);
}

static void FX_ExplosionSparksThink2(FxParticle *p, float x)
{
    if (x >= 0.5f)
        FX_SprayParticles(p, x, 400, 800, 32, 28, 1, 1);
}

static void FX_SmokeSprayThink(FxParticle *p, float x)
{
    if (x > 0.5f)
        FX_SprayParticles(p, x, 600, 600, 16, 0, 0, 0);
}

static void FX_SmokeSprayThink2(FxParticle *p, float x)
{
    if (x > 0.5f)
        FX_SprayParticles(p, x, 600, 600, 16, 0, 1, 1);
}

// Ignores x, so each call leaves one puff, shifted by up to 20 units on each axis. It doubles from
// 30 to 60 in its one second while its alpha runs out.
static void FX_ExplosionSmokeThink(FxParticle *p, float)
{
    vec3_t at, jitter;
    RandVec(jitter, -20, 20);
    VectorAdd(p->position, jitter, at);
    FxParticleSpawn s = Billboard(0, 30, 2);
    Grey(s, 250, 150);
    s.life = 1000;
    RandVec(s.velocity, -160, 160);
    VectorSet(s.accel, 0, 0, 800);
    s.spin = RandTurn();
    s.sizeRate = 30;
    s.alphaRate = -150;
    FX_NewParticle(at, &s);
}

static int SmokeOrFlare(void) { return (FX_Rand() & 1) ? 16 : 0; }

static void FX_SmokeColumnThink(FxParticle *p, float x)
{
    vec3_t at;
    VectorCopy(p->position, at);
    at[0] += FX_flrand(-10, 10);
    at[1] += FX_flrand(-10, 10);
    FxParticleSpawn s = Billboard(SmokeOrFlare(), 30, 1);
    Grey(s, FX_irand(120, 250), (int)(x * 200));
    // Life and shrink rate both depend on x so that the size reaches zero as the life ends: x of 1
    // gives 1000 ms at -30 per second, x of 0 gives 500 ms at -60.
    s.life = (x + 1) * 500;
    VectorSet(s.velocity, 0, 0, 50);
    VectorSet(s.accel, 0, 0, 400);
    // Spreads the spin evenly around zero, from -18.84 up to 18.78 radians per second, or about
    // three turns either way.
    s.spin = (float)(FX_Rand() % 628) * 0.06f - 18.84f;
    s.sizeRate = -30 / ((x + 1) * 0.5f);
    FX_NewParticle(at, &s);
}

static void FX_DustPuffThink(FxParticle *p, float x)
{
    // Picked before the size is drawn, since both use random numbers and argument order is not
    // fixed.
    int sprite = SmokeOrFlare();
    FxParticleSpawn s = Billboard(sprite, FX_flrand(4, 6), 1);
    // Alpha runs from 50 at x of 0 to 220 at x of 1; the rate of -1.25 times alpha clears it in
    // exactly the 800 ms life.
    s.alpha = (int)(x * 170 + 50);
    s.life = 800;
    RandVec(s.velocity, -5, 5);
    VectorSet(s.accel, 0, 0, 160);
    s.rotation = RandTurn();
    s.spin = RandTurn();
    s.alphaRate = -1.25f * (float)s.alpha;
    FX_NewParticle(p->position, &s);
}

static void FX_SmokePuffThink(FxParticle *p, float x)
{
    FxParticleSpawn s = Billboard(0, 5, 0);
    Grey(s, FX_irand(200, 250), (int)(x * 100));
    s.life = 1000;
    s.accel[0] = FX_flrand(-50, 50);
    s.accel[1] = FX_flrand(-50, 50);
    s.accel[2] = 200;
    s.spin = (float)(FX_Rand() % 628) * 0.06f - 18.84f;
    s.sizeRate = 30;
    // Slower than the life, so about a sixth of the alpha is left after one second: 60 falls by 50
    // to 10.
    s.alphaRate = -0.8333f * (float)s.alpha;
    FX_NewParticle(p->position, &s);
}

// ---- bursts and streaks

void FX_ExplosionBurst(const vec3_t origin, float size, float speed)
{
    for (int i = 0; i < 8; i++) {
        FxParticleSpawn s = Billboard(28, size, 1);
        Grey(s, 250, 150);
        s.life = 500;
        s.rotation = RandTurn();
        RandVec(s.velocity, -speed, speed);
        s.spin = RandTurn();
        s.sizeRate = 40;
        s.alphaRate = -300;
        FX_NewParticle(origin, &s);
    }
    FX_NewTimerParticle(origin, FX_ExplosionSparksThink, 70, 50, 1500);
    FX_NewTimerParticle(origin, FX_ExplosionSparksThink, 70, 50, 1500);
    FX_NewTimerParticle(origin, FX_ExplosionSparksThink2, 40, 50, 1500);
    FX_NewTimerParticle(origin, FX_ExplosionSmokeThink, 30, 0, 1500);
}

// Draws a streak from the origin to origin plus v. An alphaRate of 0 asks for a fade that ends
// with the life; another value is used as it is.
static void StreakLine(const vec3_t origin, int sprite, float lifeMs, const vec3_t v, float alphaRate)
{
    vec3_t end;
    VectorAdd(origin, v, end);
    FxParticle *p = FX_NewLineParticle(origin, end, sprite, 2, 250, 250, 250, 250, lifeMs, 1, 0);
    if (!p)
        return;
    // The far end moves twice as fast as the near one, so the streak stretches as it flies: with v
    // 8 long, after 0.1 seconds the ends are at 16 and 40 and the length has gone from 8 to 24.
    VectorScale(v, 20, p->velocity);
    VectorScale(v, 40, p->endVelocity);
    if (alphaRate != 0)
        p->alphaRate = alphaRate;
    else if (lifeMs > 0)
        p->alphaRate = -(float)p->alpha / (lifeMs / 1000.0f);
}

void FX_ExplosionParts(const vec3_t origin, int count, int sprite, float lifeMin, float lifeMax, float spread,
                       int upward, float alphaRate)
{
    for (int i = 0; i < count; i++) {
        // A fixed life skips the draw; otherwise it is picked in whole milliseconds.
        float life = lifeMin == lifeMax ? lifeMin : (float)FX_irand((int)lifeMin, (int)lifeMax);
        vec3_t v;
        v[0] = FX_flrand(-spread, spread);
        v[1] = FX_flrand(-spread, spread);
        v[2] = upward ? FX_flrand(0, spread) : FX_flrand(-spread, spread);
        StreakLine(origin, sprite, life, v, alphaRate);
    }
}

// The two big flares of the flash grenade and the big flash; the second lies flat.
static void BigFlares(const vec3_t p)
{
    for (int i = 0; i < 2; i++) {
        FxParticleSpawn s = Billboard(16, 360, 1);
        Grey(s, 250, 250);
        s.life = 500;
        s.rotation = FX_flrand(0, 6.28f);
        FxParticle *f = FX_NewParticle(p, &s);
        if (!f)
            continue;
        f->spin = FX_flrand(-1, 1);
        // Over the 500 ms life the flare shrinks by 320, from 360 to 40.
        SetSizeRate(f, -640);
        if (i == 1) {
            f->quad.flags |= FXQ_ORIENTED;
            VectorSet(f->quad.normal, 0, 0, 1);
        }
    }
}

// ---- the temporary entities

void FX_Explosion(int type)
{
    vec3_t p;
    FX_ReadPos(p);
    int size = MSG_ReadByte(&net_message);
    int sound = MSG_ReadByte(&net_message);
    float k = (float)size * 0.01f;
    // Type 56 with sound 2 shows no flash or puffs but still plays its sound below.
    if (!(type == 56 && sound == 2)) {
        if (FxParticle *f = FX_Flash(p, k * 30, 250, 250, 250, 100)) {
            FX_SetParticleLife(f, 0.3f);
            // Alpha 100 falling by 333.3 per second is gone after 0.3 seconds, the life just set;
            // in that time the size drops by a third.
            f->alphaRate = -333.3f;
            f->spin = FX_flrand(-1, 1);
            SetSizeRate(f, -33.33f * k);
        }
        for (int i = 0; i < 8; i++) {
            FxParticleSpawn s = Billboard(28, 20 * k, 1);
            Grey(s, 250, 150);
            s.life = 500;
            RandVec(s.velocity, -50 * k, 50 * k);
            s.rotation = FX_flrand(0, 6.28f);
            s.spin = FX_flrand(-1, 1);
            s.sizeRate = -33.33f * k;
            s.alphaRate = -300;
            FX_NewParticle(p, &s);
        }
    }
    if (sound != 0) {
        // A non-zero byte merely enables the sound; which one is played depends on the type.
        int id = type == 46 ? 91 : type == 55 ? 90 : 89;
        FX_StartSound(id, p, 1, 0, -1, 0, 0);
    }
    FX_Trace("TE %d explosion size %d sound %d\n", type, size, sound);
}

// The magnitude byte sets the counts through shifts: 200 gives six fireballs, five fire trails,
// five blobs and ten streaks. Below 32 there are no fireballs, but at least two trails, two blobs
// and four streaks are still tried.
void FX_ExplosionMagnitude(void)
{
    vec3_t p;
    FX_ReadPos(p);
    int m = MSG_ReadByte(&net_message);
    for (int i = 0; i < (m >> 5); i++) {
        float life = (float)FX_irand(1000, 1200);
        vec3_t v;
        v[0] = FX_flrand(-300, 300);
        v[1] = FX_flrand(-300, 300);
        v[2] = FX_flrand(0, 450);
        FX_SpawnThinkParticle(p, 24, life, v, -450, -20, FX_flrand(-255, -175), FX_FireballThink, 0.075f);
    }
    int n = (m >> 6) + 2;
    for (int i = 0; i < n; i++) {
        float life = (float)FX_irand(1500, 2000);
        vec3_t v;
        v[0] = FX_flrand(-300, 300);
        v[1] = FX_flrand(-300, 300);
        v[2] = FX_flrand(0, 600);
        FX_SpawnThinkParticle(p, 12, life, v, -450, -6, -255, FX_FireTrailThink, 0.05f);
    }
    for (int i = 0; i < n; i++) {
        int life = FX_irand(400, 600);
        vec3_t v;
        RandVec(v, -100, 100);
        FX_FireBlob(p, 48, life, 30, v, 1);
    }
    // The fade rate suits the fixed life: 250 lost over 600 ms is 416.7 per second.
    FX_ExplosionParts(p, (m >> 5) + 4, 54, 600, 600, 8, 0, -416.7f);
    FxParticleSpawn s = Billboard(16, 360, 1);
    Grey(s, 250, 100);
    s.life = 500;
    s.rotation = FX_flrand(0, 6.28f);
    if (FxParticle *f = FX_NewParticle(p, &s)) {
        f->spin = FX_flrand(-1, 1);
        SetSizeRate(f, -640);
        f->alphaRate = -200;
    }
    FX_ExplosionBurst(p, 20, 100);
    FX_StartSound(58, p, 1, 0, -1, 0, 0);
    FX_Trace("TE 44 explosion magnitude %d\n", m);
}

void FX_FlashLight(void)
{
    vec3_t p, below;
    FX_ReadPos(p);
    VectorCopy(p, below);
    below[2] -= 16;
    Trace tr = FX_TraceWorld(p, nullptr, nullptr, below, 1, nullptr);
    // Drops the flash onto a floor within 16 units below, so the flat flare lies on it; with no
    // floor that near the position is kept.
    if (tr.fraction < 0.99f)
        VectorCopy(tr.endpos, p);
    BigFlares(p);
    for (int i = 0; i < 15; i++) {
        FxParticleSpawn s = Billboard(16, 32, 1);
        Grey(s, 250, 250);
        s.life = 500;
        s.rotation = FX_flrand(0, 6.28f);
        FxParticle *f = FX_NewParticle(p, &s);
        if (!f)
            continue;
        RandVec(f->velocity, -200, 200);
        f->spin = FX_flrand(-1, 1);
        // Size 32 shrinking by 64 per second reaches zero at the end of the 500 ms life.
        SetSizeRate(f, -64);
    }
    CL_NewDLight(0, p, 230, 230, 230, 192, 500, 100);
    FX_StartSound(54, p, 0.6f, 0.3f, 0, 0, 0);
}

void FX_FireExplosion(void)
{
    vec3_t p, v;
    FX_ReadPos(p);
    // The count is drawn once, in the loop's initialiser, so it can't change while the loop runs.
    for (int i = 0, n = FX_irand(3, 4); i < n; i++) {
        float life = (float)FX_irand(1000, 1200);
        v[0] = FX_flrand(-200, 200);
        v[1] = FX_flrand(-200, 200);
        v[2] = FX_flrand(0, 300);
        // Both rates are drawn in separate statements to fix their order, which the argument list
        // would leave open.
        float alphaRate = FX_flrand(-255, -175);
        float sizeRate = FX_flrand(-10, -8);
        FX_SpawnThinkParticle(p, 12, life, v, -300, sizeRate, alphaRate, FX_SmokeTrailThink, 0.075f);
    }
    for (int i = 0, n = FX_irand(4, 5); i < n; i++) {
        float life = (float)FX_irand(1500, 2000);
        v[0] = FX_flrand(-200, 200);
        v[1] = FX_flrand(-200, 200);
        v[2] = FX_flrand(0, 400);
        FX_SpawnThinkParticle(p, 8, life, v, -300, -4, -500, FX_FireTrailThink, 0.05f);
    }
    for (int i = 0; i < 3; i++) {
        int life = FX_irand(500, 1000);
        v[0] = FX_flrand(-100, 100);
        v[1] = FX_flrand(-100, 100);
        v[2] = FX_flrand(0, 60);
        // Passing 0 for spin leaves out that random draw, so these blobs don't turn; they grow
        // from 6 to 12.
        FX_FireBlob(p, 48, life, 6, v, 0);
    }
    for (int i = 0, n = FX_irand(5, 6); i < n; i++) {
        float life = (float)FX_irand(400, 500);
        v[0] = FX_flrand(-6, 6);
        v[1] = FX_flrand(-6, 6);
        v[2] = FX_flrand(0, 6);
        StreakLine(p, 55, life, v, 0);
    }
    FX_NewTimerParticle(p, FX_SmokeSprayThink, 20, 0, 500);
    FX_NewTimerParticle(p, FX_SmokeSprayThink2, 20, 0, 500);
    FX_NewTimerParticle(p, FX_SmokeSprayThink, 20, 0, 500);
    // Up to four smoke columns, each started where a slanting trace from 64 above the centre meets
    // the world within 128 units sideways. A trace that hits nothing gives no column.
    for (int i = 0; i < 4; i++) {
        vec3_t start, end;
        VectorCopy(p, start);
        start[2] += 64;
        end[0] = p[0] + FX_flrand(-128, 128);
        end[1] = p[1] + FX_flrand(-128, 128);
        end[2] = p[2] - 64;
        Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 1, nullptr);
        if (!(tr.fraction < 1))
            continue;
        vec3_t at;
        for (int k = 0; k < 3; k++)
            at[k] = start[k] * 0.1f + tr.endpos[k] * 0.9f;
        FX_NewTimerParticle(at, FX_SmokeColumnThink, 50, 0, 2000);
    }
}

// ---- the smaller explosion types

static void ImpactBurst(void)
{
    FxImpact impact;
    FX_ParseImpact(&impact);
    CL_NewDLight(0, impact.origin, 160, 160, 128, 128, 150, 50);
    FxParticleSpawn s = Billboard(25, 10, 1);
    s.red = FX_irand(120, 170);
    s.green = FX_irand(70, 130);
    s.blue = FX_irand(70, 130);
    s.life = 165;
    s.rotation = FX_flrand(0, 6.28f);
    s.spin = FX_flrand(-18.84f, 18.84f);
    // The flash swells from 10 to 109 in its 165 ms.
    s.sizeRate = 600;
    s.alphaRate = -133.33f;
    FX_NewParticle(impact.origin, &s);
}

static void SmokePuff(void)
{
    vec3_t p;
    FX_ReadPos(p);
    int growth = MSG_ReadByte(&net_message);
    for (int i = 0; i < 12; i++) {
        FxParticleSpawn s = Billboard(0, 8, 2);
        Grey(s, 250, 160);
        s.life = 800;
        s.rotation = FX_flrand(0, (float)M_PI);
        RandVec(s.velocity, -60, 60);
        VectorSet(s.accel, 0, 0, 100);
        s.spin = FX_flrand(-1, 1);
        // The factor 1.25 cancels the 0.8 second life, so the byte is the total growth: 40 takes
        // the puff from 8 to 48.
        s.sizeRate = (float)growth * 1.25f;
        FX_NewParticle(p, &s);
    }
}

// The size is fixed by FX_LIMB_BOLTS, so the two must change together: a smaller count won't
// compile, and a larger one leaves null names that LimbSmoke would pass on.
static const char *const LIMB_BOLTS[FX_LIMB_BOLTS] = {
    "gbolt_groin", "gbolt_gut_b", "gbolt_Cap_hips_chest", "gbolt_Cap_hips_lthigh", "gbolt_Cap_hips_rthigh",
    "gbolt_Cap_coathips_coatchest", "gbolt_Cap_lcalf_lthigh", "gbolt_Cap_lcalf_lfoot", "gbolt_Cap_lfoot_lcalf",
    "gbolt_Cap_lthigh_lcalf", "gbolt_Cap_lthigh_hips", "gbolt_Cap_rcalf_rthigh", "gbolt_Cap_rcalf_rfoot",
    "gbolt_Cap_rfoot_rcalf", "gbolt_Cap_rthigh_rcalf", "gbolt_Cap_rthigh_hips", "gbolt_Cap_coatchest_coathips",
    "gbolt_gut_f", "gbolt_shoulder_lb", "gbolt_shoulder_rb", "gbolt_chest_f", "gbolt_chest_b",
    "gbolt_shoulder_lf", "gbolt_shoulder_rf", "gbolt_Cap_chest_head", "gbolt_Cap_chest_hips",
    "gbolt_Cap_chest_lbicep", "gbolt_Cap_chest_rbicep", "gbolt_cap_head_chest", "gbolt_head_b", "gbolt_head_f",
    "gbolt_Cap_lbicep_lforearm", "gbolt_Cap_lhand", "gbolt_Cap_lforearm_lbicep", "gbolt_Cap_lforearm_lhand",
    "gbolt_Cap_lbicep_chest", "gbolt_Cap_rhand", "gbolt_Cap_rforearm_rhand", "gbolt_Cap_rforearm_rbicep",
    "gbolt_Cap_rbicep_chest", "gbolt_Cap_rbicep_rforearm",
};

// The payload names the instance but no place: the timers start at the world origin.
static void LimbSmoke(void)
{
    int instance = MSG_ReadShort(&net_message);
    // The second short isn't used but must be read so that the next message starts in the right
    // place.
    MSG_ReadShort(&net_message);
    int timers = 0;
    for (const char *bolt : LIMB_BOLTS)
        if (FX_EntityHasBolt(instance, bolt) && FX_NewTimerParticle(kWorldOrigin, FX_DustPuffThink, 100, 0.6f, 4000))
            timers++;
    FX_Trace("  limb smoke timers x%d (instance %d)\n", timers, instance);
}

static void BigFlash(void)
{
    vec3_t p;
    FX_ReadPos(p);
    // Read and dropped to keep the message position right.
    MSG_ReadByte(&net_message);
    BigFlares(p);
    FX_ExplosionBurst(p, 20, 100);
    FX_StartSound(58, p, 0.8f, 2, -1, 0, 0);
}

static void ColouredPuff(void)
{
    vec3_t p;
    FX_ReadPos(p);
    FxParticleSpawn s = Billboard(0, 10, 0);
    s.flag8 = 1;
    // Separate statements keep the byte order red, green, blue, alpha.
    s.red = MSG_ReadByte(&net_message);
    s.green = MSG_ReadByte(&net_message);
    s.blue = MSG_ReadByte(&net_message);
    s.alpha = MSG_ReadByte(&net_message);
    s.life = 1200;
    s.rotation = RandTurn();
    s.spin = RandTurn();
    VectorSet(s.velocity, 0, 0, 30);
    VectorSet(s.accel, 0, 0, 100);
    s.sizeRate = 0.6f;
    // Alpha 150 falls by 250 per second and reaches zero after 0.6 seconds, halfway through the
    // life.
    s.alphaRate = -1.6667f * (float)s.alpha;
    FX_NewParticle(p, &s);
}

static void DirtColumn(void)
{
    vec3_t p;
    FX_ReadPos(p);
    int n = MSG_ReadShort(&net_message);
    for (int i = 0; i < n; i++) {
        // Each further particle is larger, fainter and pulled down harder, which draws the shared
        // starting point out into a column: number 3 has size 11, alpha 70 and an acceleration of
        // -220. A count of zero or less makes none.
        FxParticleSpawn s = Billboard(9, 5.0f + 2 * i, 0);
        s.flag8 = 1;
        Grey(s, 250, (uint8_t)(100 - 10 * i));
        s.life = 1000;
        s.rotation = FX_flrand(-(float)M_PI, (float)M_PI);
        VectorSet(s.accel, 0, 0, -100.0f - 40 * i);
        s.sizeRate = 5.0f + 2 * i;
        s.alphaRate = -(100.0f + 10 * i);
        if (!FX_NewParticle(p, &s))
            break;  // the pool is full or frozen: the rest would be dropped too
    }
}

// Runs once the type has been read; each listed case takes its own payload from the message, while
// an unlisted type consumes nothing.
void FX_ExplosionTent(int type)
{
    switch (type) {
    case 13: ImpactBurst(); break;
    case 26: SmokePuff(); break;
    case 37: LimbSmoke(); break;
    case 39:
        MSG_ReadShort(&net_message);
        FX_NewTimerParticle(kWorldOrigin, FX_SmokePuffThink, 15, 0, 1500);
        break;
    case 40: BigFlash(); break;
    case 45: ColouredPuff(); break;
    case 52: DirtColumn(); break;
    default: break;
    }
}

// Small bright particles and segmented lines: flashes, sparks, showers, crackling lines,
// lightning bolts and the spray.
#include <cmath>

#include "client/effects/fx_tent.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Builds flashes, sparks, jittered lines and branching bolts out of particles and line particles
// with random spread. FX_Flash and FX_Sparks hand back the new particle, which may be null, so a
// caller can adjust it as FX_SparkShower does. FX_ParticleLine walks from one point towards
// another in a single loop, while FX_LightningBolt starts the recursive Bolt, whose branches share
// one line budget. FX_Spray alone reads its values from net_message.
static const int SPRITE_SMOKE = 0, SPRITE_LIT = 7, SPRITE_SPARK = 10, SPRITE_FLARE = 16;
static const float SPARK_LIFE_MS = 1200;
static const float FLASH_LIFE_MS = 500;
static const float TWO_PI = 6.2831853f;
// A bolt's branches draw ever fewer segments, but a branch on its last segment still draws one;
// these keep a hostile run of random values from recursing without end.
static const int LIGHTNING_MAX_DEPTH = 8;
static const int LIGHTNING_MAX_LINES = 512;
static const int SPRAY_MAX = 64;

FxParticle *FX_Flash(const vec3_t origin, float size, int red, int green, int blue, int alpha)
{
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    s.sprite = SPRITE_FLARE;
    s.blend = 1;
    s.life = FLASH_LIFE_MS;
    s.height = s.width = size;
    s.rotation = FX_flrand(0, TWO_PI);
    s.red = red;
    s.green = green;
    s.blue = blue;
    s.alpha = alpha;
    return FX_NewParticle(origin, &s);
}

FxParticle *FX_Sparks(const vec3_t o, const vec3_t d, int speedMin, int speedMax, float size, int alpha,
                      float gravity, int sprite, int blend, int greyMin, int greyMax)
{
    vec3_t origin;
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    // Speed is drawn anew for each axis, so the spark's heading bends as well as its pace. With d
    // at 1 and a speed of 100 an axis gets 90 to 110, then up to 32 more or less.
    for (int i = 0; i < 3; i++) {
        origin[i] = o[i] + (float)(FX_Rand() % 4) - 1;
        float spread = d[i] + FX_flrand(-0.1f, 0.1f);
        float speed = (float)FX_irand(speedMin, speedMax);
        s.velocity[i] = spread * speed + (float)FX_irand(-32, 32);
    }
    s.sprite = sprite;
    s.height = s.width = size;
    int grey = FX_irand(greyMin, greyMax);
    s.red = s.green = s.blue = grey;
    s.alpha = alpha;
    s.life = SPARK_LIFE_MS;
    s.blend = blend;
    s.accel[2] = gravity;
    // The rate is per second: size 1 shrinks by about 0.83 a second, which over 1.2 seconds makes
    // 1.
    s.sizeRate = -size * 1000 / SPARK_LIFE_MS;  // nothing left at its death
    return FX_NewParticle(origin, &s);
}

void FX_SparkShower(const vec3_t origin, const vec3_t direction)
{
    // Gives 4 to 10 sparks.
    int n = FX_irand(5, 11) - 1;
    for (int i = 0; i < n; i++) {
        FxParticle *p = FX_Sparks(origin, direction, 32, 160, 1, 250, -800, SPRITE_SPARK, 0, 100, 100);
        // FX_Sparks sets one grey for the three channels, so the blue tint, 120 against 100, has
        // to be added afterwards.
        if (p)
            p->colour[2] = 120;
    }
    FX_Trace("  spark shower x%d\n", n);
}

// j must be at least 1, as a modulo by zero is undefined. 5 gives -2 to 2, an even 4 gives -2 to
// 1, and 1 gives no jitter.
static float Jitter(int j) { return (float)(FX_Rand() % j - j / 2); }

void FX_ParticleLine(const vec3_t a, const vec3_t b, float x, int branches)
{
    vec3_t v, step, u, p, q, prev = {0, 0, 0};
    VectorSubtract(b, a, v);
    float length = VectorLength(v);
    // x is tested first so that the division is sound; a line shorter than two steps draws
    // nothing.
    if (!(x > 0) || !(length / x >= 2))  // also refuses NaN
        return;
    int count = (int)(length / x);
    VectorScale(v, 1.0f / (float)count, step);
    VectorScale(v, 1.0f / length, u);
    // p and q are both at right angles to the line, so jitter along them moves points sideways and
    // not along it.
    PerpendicularVector(u, p);
    CrossProduct(u, p, q);
    // An x of 10 gives 16, a jitter of -8 to 7. A small x such as 0.5 is cut to 0 and must be
    // raised to 1 for Jitter.
    int j = (int)(x * 1.6f);
    if (j < 1)
        j = 1;
    for (int i = 1; i < count; i++) {
        float e = Jitter(j), f = Jitter(j);
        vec3_t end, start;
        if (i == 1) {
            VectorAdd(a, step, end);
            VectorMA(end, e, p, end);
            VectorMA(end, f, q, end);
            VectorCopy(a, start);
        } else {
            vec3_t straight, n, back;
            VectorMA(a, (float)(i - 1), step, straight);
            VectorAdd(prev, step, n);
            VectorMA(n, e, p, n);
            VectorMA(n, f, q, n);
            // Mixing in 30% of the straight line keeps the jitter from piling up: a point 10 units
            // off passes on just 7 to the next.
            for (int k = 0; k < 3; k++)
                end[k] = straight[k] * 0.3f + n[k] * 0.7f;
            VectorSubtract(n, prev, back);
            // Starts slightly behind the previous end, so neighbouring segments overlap at the
            // bend.
            VectorMA(prev, -0.06f, back, start);
        }
        FxParticle *line = FX_NewLineParticle(start, end, SPRITE_LIT, x * 0.14f, 250, 250, 250, 250, 200, 1, 0);
        if (line)
            line->alphaRate = -500;
        if (branches && FX_Rand() % 5 == 0) {
            vec3_t fork;
            for (int k = 0; k < 3; k++)
                fork[k] = end[k] + FX_flrand(-x, x);
            FX_NewLineParticle(start, fork, SPRITE_LIT, x * 0.14f, 250, 250, 250, 250, 500, 1, 0);
        }
        VectorCopy(end, prev);
    }
}

static void Bolt(const vec3_t a, const vec3_t b, int n, float chance, float w, int depth, int *budget)
{
    vec3_t cur;
    VectorCopy(a, cur);
    while (n > 0 && *budget > 0) {
        vec3_t next, tip, delta;
        if (n == 1) {
            VectorCopy(b, next);
        } else {
            // Aims at b afresh from the current point and goes 1/n of what is left, which corrects
            // earlier jitter: 400 units with 4 segments left gives a step of 100.
            VectorSubtract(b, cur, delta);
            VectorMA(cur, 1.0f / (float)n, delta, next);
        }
        // The last point is jittered too, so the bolt ends up to 90 units from b on each axis.
        for (int k = 0; k < 3; k++)
            next[k] += FX_flrand(-90, 90);
        VectorSubtract(next, cur, delta);
        // The drawn line overshoots by a tenth to cover the joint, but the next segment starts
        // from next, not from tip.
        VectorMA(cur, 1.1f, delta, tip);
        FxParticle *line = FX_NewLineParticle(cur, tip, SPRITE_LIT, w * 10, 250, 250, 250, 250, 500, 1, 0);
        if (line)
            line->alphaRate = -500;
        (*budget)--;
        float r = FX_flrand(0, 1);
        n--;
        if (r < chance && depth < LIGHTNING_MAX_DEPTH) {
            vec3_t target;
            // The scatter grows with the segments left: with n at 3 it reaches 320 on an axis.
            for (int k = 0; k < 3; k++)
                target[k] = b[k] + FX_flrand(-80, 80) * (float)(n + 1);
            int segments = FX_irand(1, n);
            float branchChance = FX_flrand(0, chance);
            // The branch finishes before this bolt goes on, so it spends from the shared budget
            // first and can cut its parent short.
            Bolt(next, target, segments, branchChance, FX_flrand(0.1f, w), depth + 1, budget);
        }
        VectorCopy(next, cur);
    }
}

void FX_LightningBolt(const vec3_t start, const vec3_t end, int segments, float branchChance, float width)
{
    int budget = LIGHTNING_MAX_LINES;
    Bolt(start, end, segments, branchChance, width, 0, &budget);
}

void FX_Spray(void)
{
    vec3_t o, d, forward, right, up;
    FX_ReadPos(o);
    // Bytes are centred on 128: 128 gives 0, 0 gives -128 and 255 gives 127.
    for (int k = 0; k < 3; k++)
        d[k] = (float)(MSG_ReadByte(&net_message) - 128);
    int size = MSG_ReadByte(&net_message);
    FX_DirToAxes(d, forward, right, up);
    // A frame rate scale of 1 gives 11 particles; the clamp then holds the count within 0 to
    // SPRAY_MAX.
    int n = (int)ceilf(FX_FrameRateScale() * 10 + 1);
    n = n < 0 ? 0 : n > SPRAY_MAX ? SPRAY_MAX : n;
    for (int i = 0; i < n; i++) {
        // Later particles are faster forward: the first gets 0 to 49, the eleventh 900 to 949,
        // which strings the spray out along its direction.
        int k = 90 * i;
        float fs = (float)(FX_Rand() % 50 + k);
        float rs = (float)(FX_Rand() % 240 - 160);
        float us = (float)(FX_Rand() % 240 - 160);
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        // size acts as a percentage, so 100 leaves the speeds unchanged.
        for (int a = 0; a < 3; a++)
            s.velocity[a] = (forward[a] * fs + right[a] * rs + up[a] * us) * (float)size * 0.01f;
        s.sprite = SPRITE_SMOKE;
        // Integer division: a size of 50 gives 16, and one below 3 gives 0.
        s.height = s.width = (float)(size / 3);
        s.red = 220;
        s.green = 240;
        s.blue = 255;
        s.alpha = 100;
        s.life = 750;
        s.blend = 1;
        s.accel[2] = 600;
        s.rotation = FX_flrand(0, TWO_PI / 4);
        s.spin = FX_flrand(0.5f, 0.8f);
        s.sizeRate = (FX_flrand(1, 2) + 1.5f) * 1.3333f;
        s.alphaRate = 133.33f;
        FX_NewParticle(o, &s);
    }
    FX_Trace("  spray x%d size %d\n", n, size);
}

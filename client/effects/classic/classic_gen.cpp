// The protocol-34 particle generators: bursts, shapes, trails, sustain thinks and short lights.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/effects/classic/classic_local.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "core/net/msg.h"
#include "core/shared.h"

// Fills in the starting state of classic particles for bursts, spheres, trails, beams and orbiting
// swarms; nothing here moves or draws them afterwards. The generators take particles from
// NewParticle, which returns them cleared, so each sets only the fields that differ from zero.
// Trails hand a small function to Walk, which calls it at even steps between two points. When no
// particle is free, a generator stops and keeps what it has made. The sustain thinks run the same
// generators from a stored origin and clock.
static const float ONE_FRAME = -10000;
// Picked with & 3, so the array must keep four entries.
static const int SHELL_COLOURS[] = {16, 104, 168, 144};
// The trailcount below which CL_SmokeTrail does not thin a trail further.
static const int SMOKE_FLOOR = 100;
static const int GIB_FLAG = 1 << 1;
static const int GREEN_GIB_FLAG = 1 << 21;

// A particle at the head of the active list with every field but its time zeroed; null when none is free.
static ClassicParticle *NewParticle(float colour, float alphaVelocity)
{
    ClassicParticle *p = CL_AllocClassicParticle();
    if (!p)
        return nullptr;
    // The link and the spawn time must survive the memset: losing next would cut off the rest of
    // the active list.
    ClassicParticle *next = p->next;
    float time = p->time;
    memset(p, 0, sizeof(*p));
    p->next = next;
    p->time = time;
    p->colour = colour;
    p->alpha = 1;
    p->alphaVelocity = alphaVelocity;
    return p;
}

// Shorthands for the two random draws: C may be negative, for jitter to either side, and F is the
// unit draw used in fade times.
static float C(void) { return Com_RandomSigned(); }
static float F(void) { return Com_RandomUnit(); }

static void RandomDir(vec3_t dir)
{
    VectorSet(dir, C(), C(), C());
    VectorNormalize(dir);
}

// The 256-particle bursts around a point (green, yellow) and the 128 of a colour burst.
static void Burst(const vec3_t point, int count, int spread, int colourBase, int colourMask, int colourRange,
                  float fadeBase, float fadeRand, float fade)
{
    for (int i = 0; i < count; i++) {
        // A non-zero range picks by remainder, otherwise the mask decides: base 208 with mask 7
        // gives 208 to 215.
        int colour = colourRange ? colourBase + Com_Rand15() % colourRange : colourBase + (Com_Rand15() & colourMask);
        // With the green burst's 0.8, 0.5 and 0.3 and a draw of 0.5, the rate is -0.8 / 0.65,
        // about -1.23.
        ClassicParticle *p = NewParticle((float)colour, -fade / (fadeBase + fadeRand * F()));
        if (!p)
            return;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = point[j] + (float)(Com_Rand15() % 32 - 16);
            // The spread must be positive, since it forms the divisor; 192 gives -192 to 191 on
            // each axis.
            p->velocity[j] = (float)(Com_Rand15() % (2 * spread) - spread);
        }
        p->accel[2] = -40;
    }
}

void CL_GreenBurst(const vec3_t point) { Burst(point, 256, 192, 208, 7, 0, 0.5f, 0.3f, 0.8f); }
void CL_YellowBurst(const vec3_t point) { Burst(point, 256, 192, 224, 7, 0, 0.5f, 0.3f, 0.8f); }
void CL_ColourBurst(const vec3_t point, int base, int range)
{
    // A range of zero or less becomes 1, so the remainder is 0 and the whole burst has the base
    // colour.
    Burst(point, 128, 128, base, 0, range > 0 ? range : 1, 0.6f, 0.2f, 0.4f);
}

void CL_RingSplash(const vec3_t point)
{
    // The loop may ask for as many particles as CL_MAX_CLASSIC_PARTICLES, so it can use up the
    // free ones and leave none for an effect made right after it.
    for (int i = 0; i < CL_MAX_CLASSIC_PARTICLES; i++) {
        ClassicParticle *p = NewParticle((float)SHELL_COLOURS[Com_Rand15() & 3], -0.3f / (0.5f + 0.3f * F()));
        if (!p)
            return;
        // Maps 0 to 1023 onto a full circle: 512 gives about 3.14. The same angle serves position,
        // velocity and acceleration, so each particle moves straight out from the axis.
        float a = (float)(Com_Rand15() & 1023) * 2 * (float)M_PI / 1023;
        float d = (float)(Com_Rand15() & 31);
        p->origin[0] = point[0] + cosf(a) * d;
        p->origin[1] = point[1] + sinf(a) * d;
        p->origin[2] = point[2] + 8 + (float)(Com_Rand15() % 90);
        float speed = (float)((Com_Rand15() & 63) + 70);
        p->velocity[0] = cosf(a) * speed;
        p->velocity[1] = sinf(a) * speed;
        p->velocity[2] = (float)((Com_Rand15() & 31) - 100);
        // The pull points back to the axis and upwards, against the outward and falling start: a
        // particle falling at 80 stops sinking after 80 / 160 = 0.5 seconds.
        VectorSet(p->accel, -cosf(a) * 100, -sinf(a) * 100, 160);
    }
}

void CL_DirectedSparksColour(const vec3_t point, const vec3_t dir, int base)
{
    for (int i = 0; i < 40; i++) {
        ClassicParticle *p = NewParticle((float)(base + (Com_Rand15() & 7)), -1 / (0.5f + 0.3f * F()));
        if (!p)
            return;
        // One draw for all three axes slides the particle 0 to 15 times dir along the direction,
        // which stretches the cloud into a jet.
        float k = (float)(Com_Rand15() & 15);
        for (int j = 0; j < 3; j++) {
            p->origin[j] = point[j] + (float)((Com_Rand15() & 7) - 4) + k * dir[j];
            p->velocity[j] = dir[j] * 30 + C() * 40;
        }
        p->accel[2] = -40;
    }
}
void CL_DirectedSparks(const vec3_t point, const vec3_t dir) { CL_DirectedSparksColour(point, dir, 224); }

// Particles on a sphere around a point, drawn one frame or moving outwards.
static void Sphere(const vec3_t point, int count, float radius, float speed, float colour, float fade)
{
    for (int i = 0; i < count; i++) {
        // A negative colour means a random shell colour for each particle. A fade of zero selects
        // ONE_FRAME; put through the formula, it would give a rate of zero and the particle would
        // never fade.
        ClassicParticle *p = NewParticle(colour < 0 ? (float)SHELL_COLOURS[Com_Rand15() & 3] : colour,
                                         fade ? -fade / (0.5f + 0.3f * F()) : ONE_FRAME);
        if (!p)
            return;
        vec3_t dir;
        RandomDir(dir);
        VectorMA(point, radius, dir, p->origin);
        // The velocity follows the direction the particle was placed in, so the sphere grows
        // evenly; speed 0 leaves it standing.
        VectorScale(dir, speed, p->velocity);
    }
}
void CL_SparkSphere(const vec3_t point) { Sphere(point, 40, 10, 0, 224, 0); }
void CL_DarkBurst(const vec3_t point) { Sphere(point, 300, 40, 0, 0, 0); }
// The shell's z acceleration is ours to choose: 0, like the one-frame spheres, so it keeps its shape.
void CL_SphereShell(const vec3_t point) { Sphere(point, 256, 45, 40, -1, 0.8f); }

void CL_GridBurst(const vec3_t point)
{
    // The grid has 9 x 9 x 13 = 1053 points. If particles run out midway, the side with the higher
    // i stays empty.
    for (int i = -16; i <= 16; i += 4)
        for (int j = -16; j <= 16; j += 4)
            for (int k = -16; k <= 32; k += 4) {
                // The divisor runs from 0.3 to 0.44, so the grid fades within about half a second.
                ClassicParticle *p =
                    NewParticle((float)(7 + (Com_Rand15() & 7)), -1 / (0.3f + (float)(Com_Rand15() & 7) * 0.02f));
                if (!p)
                    return;
                p->origin[0] = point[0] + (float)i + (float)(Com_Rand15() & 3);
                p->origin[1] = point[1] + (float)j + (float)(Com_Rand15() & 3);
                p->origin[2] = point[2] + (float)k + (float)(Com_Rand15() & 3);
                // x is taken from j and y from i, so particles do not fly straight out: one at
                // offset (16, 0, 0) heads along +y.
                vec3_t dir = {(float)(j * 8), (float)(i * 8), (float)(k * 8)};
                VectorNormalize(dir);
                VectorScale(dir, (float)((Com_Rand15() & 63) + 50), p->velocity);
                p->accel[2] = -40;
            }
}

void CL_SpawnBurst(const vec3_t point, int kind)
{
    // Kinds 9 and 10 have their own colours and any other kind gets 224; SpecialKind passes 9, 10
    // or 11.
    int base = kind == 9 ? 208 : kind == 10 ? 64 : 224;
    for (int i = 0; i < 500; i++) {
        ClassicParticle *p = NewParticle((float)((Com_Rand15() & 7) + base), -1 / (1 + 0.3f * F()));
        if (!p)
            return;
        p->origin[0] = point[0] - 16 + 32 * F();
        p->origin[1] = point[1] - 16 + 32 * F();
        // The box reaches further up than down: a draw of 0.5 gives -24 + 28, 4 units above the
        // point.
        p->origin[2] = point[2] - 24 + 56 * F();
        VectorSet(p->velocity, C() * 20, C() * 20, C() * 20);
        p->accel[2] = -40;
    }
}

static void Puff(const vec3_t point, const vec3_t dir, int base, int count, int speed, float gravity)
{
    // Two axes across dir carry the sideways scatter. The direction should have unit length, since
    // speed scales it directly.
    vec3_t side, up;
    PerpendicularVector(dir, side);
    CrossProduct(side, dir, up);
    for (int i = 0; i < count; i++) {
        ClassicParticle *p = NewParticle((float)(base + (Com_Rand15() & 7)), -1 / (0.5f + 0.3f * F()));
        if (!p)
            return;
        for (int j = 0; j < 3; j++)
            p->origin[j] = point[j] + C() * (float)speed * 0.1f;
        VectorScale(dir, (float)speed, p->velocity);
        // Scatter grows with speed: at 60 the puff moves forward at 60, with up to a third of
        // that, 20 times a C() draw, along each side axis.
        VectorMA(p->velocity, C() * (float)speed / 3, side, p->velocity);
        VectorMA(p->velocity, C() * (float)speed / 3, up, p->velocity);
        p->accel[2] = gravity;
    }
}
void CL_DirectedPuff(const vec3_t point, const vec3_t dir, int base, int count, int speed)
{
    Puff(point, dir, base, count, speed, 0);
}
// Differs from CL_DirectedPuff only in the downward pull of 20.
void CL_DirectedPuff2(const vec3_t point, const vec3_t dir, int base, int count, int speed)
{
    Puff(point, dir, base, count, speed, -20);
}

// How Walk treats the end of the line. Over 10.5 units in steps of 5, WHOLE_STEPS cuts the length
// to 10 and makes 2 points, while WHILE_POSITIVE makes 3. Over exactly 10 units both make 2, and
// END_INCLUDED makes a third at the end itself.
enum WalkMode { WHOLE_STEPS, WHILE_POSITIVE, END_INCLUDED };

// Calls make(point, index) at every step from `from` towards `to`.
template <typename Make>
static void Walk(const vec3_t from, const vec3_t to, float step, WalkMode mode, Make make)
{
    vec3_t move, vec;
    VectorCopy(from, move);
    VectorSubtract(to, from, vec);
    float len = VectorNormalize(vec);
    if (mode == WHOLE_STEPS)
        len = (float)(int)len;
    VectorScale(vec, step, vec);
    // The step must be above zero, or the remaining length never runs out and only a false from
    // make could end the loop.
    for (int i = 0; mode == END_INCLUDED ? len >= 0 : len > 0; i++) {
        len -= step;
        // False means that no particle was free and ends the walk; a function that merely skips a
        // point must return true.
        if (!make(move, i))
            return;
        VectorAdd(move, vec, move);
    }
}

// Shared by both spark trails, which differ only in how Walk ends; the index is not needed.
static bool SparkPoint(const vec3_t at, int)
{
    ClassicParticle *p = NewParticle(224, -1 / (0.3f + 0.2f * F()));
    if (!p)
        return false;
    for (int j = 0; j < 3; j++) {
        p->origin[j] = at[j] + C();
        p->velocity[j] = C() * 5;
    }
    return true;
}
void CL_SparkTrail(const vec3_t from, const vec3_t to) { Walk(from, to, 5, WHOLE_STEPS, SparkPoint); }
void CL_SparkTrail2(const vec3_t from, const vec3_t to) { Walk(from, to, 5, WHILE_POSITIVE, SparkPoint); }

static void ColourTrail(const vec3_t from, const vec3_t to, int colour, WalkMode mode)
{
    Walk(from, to, 5, mode, [colour](const vec3_t at, int) {
        ClassicParticle *p = NewParticle((float)colour, -1 / (0.8f + 0.2f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = at[j] + C() * 16;
            p->velocity[j] = C() * 5;
        }
        return true;
    });
}
void CL_ColourTrail(const vec3_t from, const vec3_t to, int colour) { ColourTrail(from, to, colour, WHOLE_STEPS); }
// Unlike CL_ColourTrail, it keeps the fraction of the length and also makes a point when exactly
// nothing remains, so even a zero-length trail gets one.
void CL_ColourTrail2(const vec3_t from, const vec3_t to, int colour) { ColourTrail(from, to, colour, END_INCLUDED); }

void CL_RisingTrail(const vec3_t from, const vec3_t to)
{
    Walk(from, to, 32, WHILE_POSITIVE, [](const vec3_t at, int) {
        ClassicParticle *p = NewParticle((float)(4 + (Com_Rand15() & 7)), -1 / (1 + 0.2f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = at[j] + C() * 2;
            p->velocity[j] = C() * 5;
        }
        // Added on top of the random velocity, so the trail drifts upwards as a whole.
        p->velocity[2] += 6;
        return true;
    });
}

void CL_RisingTrail2(const vec3_t from, const vec3_t to, int step)
{
    // A step of zero or less is raised to 1, because Walk would not finish with it.
    Walk(from, to, (float)(step > 0 ? step : 1), WHILE_POSITIVE, [](const vec3_t at, int) {
        ClassicParticle *p = NewParticle((float)(4 + (Com_Rand15() & 7)), -1 / (1 + 0.1f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = at[j] + C() * 2;
            p->velocity[j] = C() * 10;
        }
        p->origin[2] -= 4;
        p->velocity[2] += 20;
        return true;
    });
}

void CL_DotLine(const vec3_t from, const vec3_t to)
{
    Walk(from, to, 3, WHILE_POSITIVE, [](const vec3_t at, int) {
        // The fade of -0.1 takes ten seconds from full alpha, and the velocity stays zero, so the
        // line hangs where it was drawn.
        ClassicParticle *p = NewParticle((float)(116 + (Com_Rand15() & 7)), -0.1f);
        if (!p)
            return false;
        VectorCopy(at, p->origin);
        return true;
    });
}

void CL_DripTrail(const vec3_t from, const vec3_t to, int colour)
{
    Walk(from, to, 4, WHILE_POSITIVE, [colour](const vec3_t at, int) {
        // Leaves a gap at this point; returning false here would end the whole trail.
        if (F() <= 0.3f)
            return true;
        ClassicParticle *p = NewParticle((float)colour, -1 / (3 + 0.5f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++)
            p->origin[j] = at[j] + C() * 3;
        p->velocity[2] = -40 - C() * 10;
        return true;
    });
}

void CL_SideTrail(const vec3_t from, const vec3_t to)
{
    Walk(from, to, 5, WHOLE_STEPS, [](const vec3_t at, int i) {
        ClassicParticle *p = NewParticle((float)(228 + (Com_Rand15() & 3)), -1 / (0.3f + 0.2f * F()));
        if (!p)
            return false;
        // Starting at half alpha also halves the lifetime: at a rate of -2.5 the particle lasts
        // 0.2 seconds.
        p->alpha = 0.5f;
        VectorCopy(at, p->origin);
        // Odd and even points part along the world's x axis, whichever way the trail runs.
        p->velocity[0] = i & 1 ? -10.0f : 10.0f;
        return true;
    });
}

void CL_CoilTrail(const vec3_t from, const vec3_t to)
{
    vec3_t vec, right, up;
    VectorSubtract(to, from, vec);
    VectorNormalize2(vec, vec);
    // right and up span the plane across the trail, in which the coil below turns.
    PerpendicularVector(vec, right);
    CrossProduct(vec, right, up);
    Walk(from, to, 1, WHOLE_STEPS, [&](const vec3_t at, int i) {
        ClassicParticle *p = NewParticle((float)(116 + (Com_Rand15() & 7)), -1 / (1 + 0.2f * F()));
        if (!p)
            return false;
        vec3_t dir;
        // The angle advances 0.1 radian per unit of trail, so a full turn takes about 63 units.
        // The particle starts 3 units out and drifts further outwards.
        VectorScale(right, cosf(0.1f * (float)i), dir);
        VectorMA(dir, sinf(0.1f * (float)i), up, dir);
        VectorMA(at, 3, dir, p->origin);
        VectorScale(dir, 6, p->velocity);
        return true;
    });
    // A second, separate walk fills the middle of the coil with denser, shorter-lived particles.
    Walk(from, to, 0.75f, WHILE_POSITIVE, [](const vec3_t at, int) {
        ClassicParticle *p = NewParticle((float)(Com_Rand15() & 15), -1 / (0.6f + 0.2f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = at[j] + C() * 3;
            p->velocity[j] = C() * 3;
        }
        return true;
    });
}

void CL_SmokeTrail(const vec3_t from, const vec3_t to, ClientEntity *cent, int flags)
{
    int counter = cent->trailcount;
    // Width and speed are fixed from the count at the start of the segment, while the chance below
    // uses the count as it falls. A count of 850 gives spread 2 and speed 10.
    float spread = counter > 900 ? 4 : counter <= 800 ? 1 : 2;
    float speed = counter > 900 ? 15 : counter <= 800 ? 5 : 10;
    Walk(from, to, 0.5f, WHILE_POSITIVE, [&](const vec3_t at, int) {
        bool made = true;
        // The count is the chance out of 1024: 1000 fills nearly each step, the floor of 100 about
        // one in ten. A skipped step leaves made true, so the walk goes on.
        if ((Com_Rand15() & 1023) < cent->trailcount) {
            bool gib = flags & (GIB_FLAG | GREEN_GIB_FLAG);
            // With both gib flags set, GIB_FLAG decides the colour.
            int colour = (flags & GIB_FLAG) ? 232 : (flags & GREEN_GIB_FLAG) ? 219 : 4;
            ClassicParticle *p = NewParticle((float)(colour + (Com_Rand15() & 7)),
                                             gib ? -1 / (1 + 0.4f * F()) : -1 / (1 + 0.2f * F()));
            made = p != nullptr;
            if (p) {
                for (int j = 0; j < 3; j++) {
                    p->origin[j] = at[j] + C() * spread;
                    p->velocity[j] = C() * speed;
                }
                // Gib particles start with a downward push, while smoke accelerates upwards.
                if (gib)
                    p->velocity[2] -= 40;
                else
                    p->accel[2] = 20;
            }
        }
        // The count drops at every step, particle or not, and is kept in the entity so the next
        // segment continues thinner. From 1000 it takes 180 steps, or 90 units, to reach the
        // floor; a lower count is raised to it.
        cent->trailcount = cent->trailcount - 5 < SMOKE_FLOOR ? SMOKE_FLOOR : cent->trailcount - 5;
        return made;
    });
}

void CL_FireTrail(const vec3_t from, const vec3_t to, ClientEntity *cent)
{
    // 16 contains neither gib bit, so this lays plain smoke and also lowers the entity's
    // trailcount.
    CL_SmokeTrail(from, to, cent, 16);
    Walk(from, to, 1, WHILE_POSITIVE, [](const vec3_t at, int) {
        // One step in eight gets a fire particle; the others return true to keep the walk going.
        if (Com_Rand15() & 7)
            return true;
        ClassicParticle *p = NewParticle((float)(220 + (Com_Rand15() & 3)), -1 / (1 + 0.2f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = at[j] + C() * 5;
            p->velocity[j] = C() * 20;
        }
        p->accel[2] = -40;
        return true;
    });
}

// A spiral around the trail: the offset along the trail's up axis follows the point's position along it.
void CL_SpiralTrail(const vec3_t from, const vec3_t to, int colour)
{
    vec3_t dir, angles, forward, up;
    VectorSubtract(to, from, dir);
    // Going through angles yields an up axis that belongs to the trail's direction.
    VectorToAngles(dir, angles);
    AngleVectors(angles, forward, nullptr, up);
    Walk(from, to, 3, WHILE_POSITIVE, [&](const vec3_t at, int) {
        ClassicParticle *p = NewParticle((float)colour, -2);
        if (!p)
            return false;
        // The phase comes from the point's place in the world, not from the step index, so
        // consecutive segments on one line join without a jump.
        VectorMA(at, 8 * cosf(DotProduct(forward, at)), up, p->origin);
        p->velocity[2] = 5;
        return true;
    });
}

// The column runs from 14 units below the entity's original origin to 50 above it.
static const float UPWARD_SPARKS_BELOW = 14;
static const float UPWARD_SPARKS_HEIGHT = 64;

// Eight sparks thrown out from the corners of a small cube around the centre.
static void UpwardSparkGrid(const vec3_t centre)
{
    // Steps of 4 from -2 visit only -2 and 2, which gives the two corners on each axis.
    for (int i = -2; i <= 2; i += 4)
        for (int j = -2; j <= 2; j += 4)
            for (int k = -2; k <= 2; k += 4) {
                ClassicParticle *p =
                    NewParticle((float)(224 + (Com_Rand15() & 3)), -1 / (0.3f + (float)(Com_Rand15() & 7) * 0.02f));
                if (!p)
                    return;
                const int offset[3] = {i, j, k};
                for (int n = 0; n < 3; n++)
                    p->origin[n] = centre[n] + (float)offset[n] + C() * (float)(Com_Rand15() & 0x17);
                // x and y are exchanged as in CL_GridBurst: the corner (2, -2, 2) is thrown
                // towards (-16, 16, 16).
                vec3_t dir = {(float)(j * 8), (float)(i * 8), (float)(k * 8)};
                VectorNormalize(dir);
                VectorScale(dir, (float)((Com_Rand15() & 63) + 50), p->velocity);
                p->accel[2] = -40;
            }
}

// Lowers the entity's origin, which the caller keeps as the entity's next trail start.
void CL_UpwardSparks(SceneEntity *ent)
{
    vec3_t centre, from, to;
    // Copied before the origin is lowered, so the grid at the end surrounds the original position.
    VectorCopy(ent->origin, centre);
    ent->origin[2] -= UPWARD_SPARKS_BELOW;
    VectorCopy(ent->origin, from);
    VectorCopy(from, to);
    to[2] += UPWARD_SPARKS_HEIGHT;
    Walk(from, to, 5, WHOLE_STEPS, [](const vec3_t at, int) {
        ClassicParticle *p = NewParticle(224, -1 / (0.3f + 0.2f * F()));
        if (!p)
            return false;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = at[j] + C();
            p->velocity[j] = C() * 15;
        }
        p->accel[2] = 40;
        return true;
    });
    UpwardSparkGrid(centre);
}

void CL_TimedLight(const vec3_t origin, int key, float radius, float r, float g, float b)
{
    DynamicLight *dl = CL_AllocDlight(key);
    VectorCopy(origin, dl->origin);
    dl->radius = radius;
    VectorSet(dl->colour, r, g, b);
    dl->minLight = 250;
    // The end time is on the client's clock, 100 ms from now.
    dl->die = (float)cl.time + 100;
}
void CL_WhiteFlash(int key, const vec3_t origin) { CL_TimedLight(origin, key, 400, 1, 1, 1); }

// A one-frame sphere that grows from nothing to full radius over the sustain's life.
static void GrowingSphere(const ClassicSustain *s, int count, float life, float radius, const int *colours)
{
    // The radius follows the time left: with life 1000 and radius 200, 250 ms left give 0.75 * 200
    // = 150. The subtraction is done in 64 bits so that distant clock values cannot overflow, and
    // life should match the sustain's real duration for the sphere to start at nothing.
    float r = (1 - (float)((int64_t)s->endTime - cl.time) / life) * radius;
    for (int i = 0; i < count; i++) {
        ClassicParticle *p = NewParticle((float)colours[Com_Rand15() & 3], ONE_FRAME);
        if (!p)
            return;
        vec3_t dir;
        RandomDir(dir);
        VectorMA(s->origin, r, dir, p->origin);
    }
}
void CL_GrowingSphereThink(ClassicSustain *self)
{
    // GrowingSphere picks with & 3, so four entries are needed here as well.
    static const int COLOURS[] = {110, 112, 114, 116};
    GrowingSphere(self, 700, 1000, 200, COLOURS);
}
void CL_GrowingShellThink(ClassicSustain *self) { GrowingSphere(self, 300, 2100, 45, SHELL_COLOURS); }
// Makes one puff and sets its own next run. The interval is added to the scheduled time, not to
// the current clock, so a late call does not shift the rhythm.
void CL_SteamThink(ClassicSustain *self)
{
    CL_DirectedPuff2(self->origin, self->direction, self->colour, self->count, self->magnitude);
    int64_t next = (int64_t)self->nextThink + self->interval;  // the clock may stand near its end
    self->nextThink = next > INT32_MAX ? INT32_MAX : (int32_t)next;
}

static const int RING_PARTICLES = 20;
// A twentieth of a full circle; it must change together with RING_PARTICLES or the ring will not
// close evenly.
static const float RING_ANGLE_STEP = 0.31415927f;
static const float RING_SPACING = 32;
static const float RING_REACH = 160;  // rings beyond this are not worth drawing
static const double RING_DRIFT = 96;  // units per second the rings travel along the beam
static const float RING_RADIUS = 0.5f * 3;
static const float RING_TRIM = 10;  // the first units narrow the ring so the beam seems to leave the weapon

// Rings face the viewer (the view's right and up axes), not across the beam.
void CL_RingBeam(const vec3_t start, const vec3_t v)
{
    vec3_t dir, line;
    // Only the direction of v counts, so a zero vector draws nothing; the rings go out to
    // RING_REACH however long v is.
    if (VectorNormalize2(v, dir) == 0)
        return;
    VectorMA(start, -0.5f, cl.v_right, line);
    VectorMA(line, -0.5f, cl.v_up, line);
    // The rings appear to travel because the first one's distance follows the clock: at 500 ms, 48
    // modulo 32 puts it at 16. Doubles keep the fraction when the clock is large.
    float first = (float)fmod((double)cl.time * 0.001 * RING_DRIFT, (double)RING_SPACING);
    // fmod keeps the sign of a negative clock, so the result is moved back into 0 to 32.
    if (first < 0)
        first += RING_SPACING;
    // Starting at 16, the rings stand at 16, 48, 80, 112 and 144.
    for (float at = first; at <= RING_REACH; at += RING_SPACING) {
        vec3_t centre;
        VectorMA(line, at, dir, centre);
        // A ring 5 units out gets half the radius, 0.75, and one at the start shrinks to a point.
        float radius = at < RING_TRIM ? RING_RADIUS * at / RING_TRIM : RING_RADIUS;
        for (int i = 0; i < RING_PARTICLES; i++) {
            // At half alpha and a fade of -1000 a particle lasts about half a millisecond, so the
            // beam must be made anew for each frame.
            ClassicParticle *p = NewParticle((float)(223 - (Com_Rand15() & 7)), -1000);
            if (!p)
                return;
            p->alpha = 0.5f;
            float a = (float)i * RING_ANGLE_STEP;
            VectorMA(centre, cosf(a) * radius, cl.v_right, p->origin);
            VectorMA(p->origin, sinf(a) * radius, cl.v_up, p->origin);
        }
    }
}

// Bounds both the speed table and the index into msg_normals, so it must not exceed the number of
// normals.
static const int NUM_NORMALS = 162;
static const float ORBIT_FAR = 90;
static const int SWARM_LIFE_MS = 60000;
static const int SWARM_RAMP_MS = 20000;

// Angular speeds per normal, drawn once.
static float (*OrbitSpeeds(void))[3]
{
    static float speeds[NUM_NORMALS][3];
    // A zero first entry stands for a table not filled yet; the speeds run from 0 to 2.55 radians
    // per second.
    if (speeds[0][0] == 0)
        for (int i = 0; i < NUM_NORMALS; i++)
            for (int j = 0; j < 3; j++)
                speeds[i][j] = (float)(Com_Rand15() & 255) * 0.01f;
    return speeds;
}

// Starts along normal i at a distance that swings between -64 and 64, with i shifting the phase so
// the points do not move in step. A further 16 units go along a direction that turns at the
// point's own speeds.
static void OrbitPoint(const vec3_t centre, int i, float t, vec3_t out)
{
    float(*speeds)[3] = OrbitSpeeds();
    float yaw = t * speeds[i][0], pitch = t * speeds[i][1];
    vec3_t forward = {cosf(yaw) * cosf(pitch), sinf(yaw) * cosf(pitch), -sinf(pitch)};
    float dist = sinf(t + (float)i) * 64;
    VectorMA(centre, dist, msg_normals[i], out);
    VectorMA(out, 16, forward, out);
}

void CL_OrbitParticles(SceneEntity *ent)
{
    float t = (float)cl.time * 0.001f;
    for (int i = 0; i < NUM_NORMALS; i++) {
        // The colour is a placeholder, since it depends on the position worked out below.
        ClassicParticle *p = NewParticle(0, -100);
        if (!p)
            return;
        OrbitPoint(ent->origin, i, t, p->origin);
        vec3_t delta;
        VectorSubtract(p->origin, ent->origin, delta);
        float d = VectorLength(delta);
        // A point 45 units away gets colour 211 and alpha 0.5. With unit normals the distance
        // stays within 64 + 16 = 80, below ORBIT_FAR, so alpha stays above zero.
        p->colour = floorf(208 + 7 * d / ORBIT_FAR);
        p->alpha = 1 - d / ORBIT_FAR;
    }
}

void CL_SwarmEffect(ClientEntity *cent, const vec3_t origin)
{
    // Once the stop time has passed, a new 60-second cycle begins, so the swarm returns for as
    // long as this is called.
    if (cent->fly_stoptime < cl.time)
        cent->fly_stoptime = CL_TimeAfter(SWARM_LIFE_MS);
    // The start is worked back from the stop time, the only value stored, and 64 bits keep the
    // subtraction from overflowing.
    int64_t elapsed = (int64_t)cl.time - ((int64_t)cent->fly_stoptime - SWARM_LIFE_MS);
    int64_t remaining = (int64_t)cent->fly_stoptime - cl.time;
    int count = NUM_NORMALS;
    // Five seconds in, the count is 162 * 5000 / 20000 = 40. The last 20 seconds shrink it the
    // same way, and the two ramps cannot meet within a 60-second life.
    if (elapsed < SWARM_RAMP_MS)
        count = (int)(NUM_NORMALS * elapsed / SWARM_RAMP_MS);
    else if (remaining < SWARM_RAMP_MS)
        count = (int)(NUM_NORMALS * remaining / SWARM_RAMP_MS);
    float t = (float)cl.time * 0.001f;
    // Only even normals are used, so at most 81 points appear; a count of 40 makes 20 of them. The
    // swarm grows and shrinks at the high end of the index, and points already shown keep their
    // paths.
    for (int i = 0, made = 0; i < NUM_NORMALS && made < count / 2; i += 2, made++) {
        ClassicParticle *p = NewParticle(0, -100);
        if (!p)
            return;
        OrbitPoint(origin, i, t, p->origin);
    }
}

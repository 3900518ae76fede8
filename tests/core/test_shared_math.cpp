// Random generators, vector and angle maths, planes, quaternions and byte order.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/shared.h"
#include "support/capture.h"

// This is an absolute tolerance meant for values near 1. Around 270, neighbouring floats are about
// 3e-5 apart, so angles of that size have to match exactly.
static const float EPS = 1e-5f;

// A macro instead of a function makes a failure point at the line that used it. The loop wrapper
// turns the three checks into one statement, and v is evaluated three times, so it must have no
// side effects.
#define EXPECT_VEC(v, x, y, z)          \
    do {                                \
        EXPECT_NEAR((v)[0], (x), EPS);  \
        EXPECT_NEAR((v)[1], (y), EPS);  \
        EXPECT_NEAR((v)[2], (z), EPS);  \
    } while (0)

TEST(Random, EngineSequenceIsFixed)
{
    const int golden[] = {1232907477, 60243072, 924983441, 2006688285, 1485950727, 1050364256, 1093343706, 1624190185};
    // Running the list twice shows that Com_InitRand resets the state fully instead of continuing
    // from where the first round stopped.
    for (int round = 0; round < 2; round++) {  // the warm-up restarts the same sequence
        Com_InitRand();
        // Despite the name, the values are not limited to 15 bits: the first is 1232907477.
        for (int expect : golden)
            EXPECT_EQ(Com_Rand15(), expect);
    }
    for (int i = 0; i < 2000; i++) {
        EXPECT_GE(Com_Rand15(), 0);
        float u = Com_RandomUnit(), s = Com_RandomSigned();
        // Both ends are allowed here, so a result of exactly 1 is possible. flrand differs: its
        // upper end is excluded.
        ASSERT_TRUE(u >= 0 && u <= 1) << u;
        ASSERT_TRUE(s >= -1 && s <= 1) << s;
    }
}

TEST(Random, IrandAndFlrand)
{
    // seed 0 gives r = 19, 3859, 27003, 1218, 20811
    Com_SeedRandom(0);
    // The result is low + r * (high - low + 1) / 32768, rounded down. Here 19 * 10 / 32768 gives
    // 0.
    EXPECT_EQ(irand(0, 9), 0);
    // 3859 * 1000001 is about 3.86 billion, and divided by 32768 that gives 117767.
    EXPECT_EQ(irand(0, 1000000), 117767);  // a 32-bit product would overflow here
    // The full range has 2 to the 32nd values, which also overflows 32 bits. 27003 * 131072 =
    // 3539337216, and adding INT_MIN gives 1391853568.
    int full = irand(INT_MIN, INT_MAX);
    EXPECT_EQ(full, 1391853568);
    // A range of one value still uses up a draw, 1218, which is why the next call works with
    // 20811.
    EXPECT_EQ(irand(5, 5), 5);
    EXPECT_FLOAT_EQ(flrand(-100, 100), 20811.0f * 200.0f / 32768.0f - 100.0f);

    Com_SeedRandom(12345);
    for (int i = 0; i < 5000; i++) {
        int wide = irand(-3, 2000000000);
        ASSERT_TRUE(wide >= -3 && wide <= 2000000000) << wide;
        int small = irand(1, 6);
        ASSERT_TRUE(small >= 1 && small <= 6) << small;
        // r is at most 32767, so the fraction stays below 1 and the upper bound is not reached.
        float f = flrand(2, 3);
        ASSERT_TRUE(f >= 2 && f < 3) << f;
    }
}

TEST(Vectors, NormalizeAndLengths)
{
    vec3_t v = {3, 0, 4}, out;
    EXPECT_FLOAT_EQ(VectorLength(v), 5);
    EXPECT_FLOAT_EQ(VectorLengthSquared(v), 25);
    EXPECT_FLOAT_EQ(Vector2Length(3, 4), 5);
    // The return value is the length before scaling. This form leaves its input alone, so v can be
    // normalised in place afterwards.
    EXPECT_FLOAT_EQ(VectorNormalize2(v, out), 5);
    EXPECT_VEC(out, 0.6f, 0, 0.8f);
    EXPECT_FLOAT_EQ(VectorNormalize(v), 5);
    EXPECT_VEC(v, 0.6f, 0, 0.8f);

    vec3_t zero = {0, 0, 0};
    // A zero vector has no direction: it stays zero and returns 0 instead of dividing by its
    // length.
    EXPECT_EQ(VectorNormalize(zero), 0);
    EXPECT_TRUE(VectorIsZero(zero));
    vec3_t copied = {9, 9, 9};
    EXPECT_EQ(VectorNormalize2(zero, copied), 0);
    EXPECT_TRUE(VectorIsZero(copied));

    vec3_t a = {1, 0, 0}, b = {0, 1, 0};
    // Writing straight into a would go wrong: once a[0] is overwritten with 0, the last component,
    // a[0] * b[1] - a[1] * b[0], would be 0 instead of 1.
    CrossProduct(a, b, a);  // out may alias an input
    EXPECT_VEC(a, 0, 0, 1);
    vec3_t m = {1, 2, 3};
    VectorMA(m, 2, b, out);
    EXPECT_VEC(out, 1, 4, 3);
    VectorLerp(m, b, 0.5f, out);
    EXPECT_VEC(out, 0.5f, 1.5f, 1.5f);

    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0}, p = {-1, 2, 0};
    AddPointToBounds(p, mins, maxs);
    EXPECT_VEC(mins, -1, 0, 0);
    EXPECT_VEC(maxs, 0, 2, 0);
}

TEST(Angles, VectorToAngles)
{
    struct Case {
        vec3_t dir, angles;
    } cases[] = {
        {{0, 0, -1}, {-270, 0, 0}},
        {{0, 0, 1}, {-90, 0, 0}},
        {{0, 1, 0}, {0, 90, 0}},
        {{0, -1, 0}, {0, 270, 0}},
        {{1, 0, 0}, {0, 0, 0}},
        {{-1, -1, 0}, {0, 225, 0}},
        {{1, 0, -1}, {-315, 0, 0}},
    };
    // Pitch comes back as zero or negative: straight up is -90 and straight down is -270, not 90.
    // 45 degrees down is therefore -315. Yaw runs from 0 upwards, so the -y direction is 270 and
    // not -90.
    for (const Case &c : cases) {
        vec3_t out;
        VectorToAngles(c.dir, out);
        EXPECT_VEC(out, c.angles[0], c.angles[1], c.angles[2]);
    }
}

TEST(Angles, AngleVectorsFormAnAxis)
{
    vec3_t f, r, u;
    vec3_t yaw90 = {0, 90, 0};
    AngleVectors(yaw90, f, r, u);
    EXPECT_VEC(f, 0, 1, 0);
    EXPECT_VEC(r, 1, 0, 0);
    EXPECT_VEC(u, 0, 0, 1);

    // Positive pitch looks down, so 90 turns forward to -z.
    vec3_t pitchdown = {90, 0, 0};
    AngleVectors(pitchdown, f, nullptr, nullptr);  // any output may be absent
    EXPECT_VEC(f, 0, 0, -1);

    vec3_t odd = {30, 50, 70}, back;
    AngleVectors(odd, f, r, u);
    EXPECT_NEAR(DotProduct(f, r), 0, EPS);
    EXPECT_NEAR(DotProduct(f, u), 0, EPS);
    EXPECT_NEAR(DotProduct(r, u), 0, EPS);
    VectorToAngles(f, back);  // the direction comes back as the same pitch and yaw
    // VectorToAngles reports 30 degrees down as -330, hence the added 360. Roll is not compared,
    // because a forward vector carries none.
    EXPECT_NEAR(back[PITCH] + 360, 30, 1e-3);
    EXPECT_NEAR(back[YAW], 50, 1e-3);
}

TEST(Angles, LerpAndQuantize)
{
    // The difference of -340 is taken as +20, and half of that is added to 350. The result is not
    // wrapped, so it is 360 and not 0.
    EXPECT_FLOAT_EQ(LerpAngle(350, 10, 0.5f), 360);  // the short way round
    EXPECT_FLOAT_EQ(LerpAngle(10, 350, 0.5f), 0);
    EXPECT_FLOAT_EQ(LerpAngle(0, 90, 0.5f), 45);
    EXPECT_FLOAT_EQ(AngleQuantize(-90), 270);
    EXPECT_FLOAT_EQ(AngleQuantize(360), 0);
    // The angle is rounded to one of 65536 steps of about 0.0055 degrees, which sets the
    // tolerance.
    EXPECT_NEAR(AngleQuantize(45.001f), 45, 360.0 / 65536);
}

TEST(Vectors, PerpendicularVector)
{
    vec3_t cases[] = {{0, 0, 1}, {1, 0, 0}, {3, -4, 0.5f}, {1, 1, 1}, {0, 0, 0}};
    for (const vec3_t &v : cases) {
        vec3_t p;
        PerpendicularVector(v, p);
        EXPECT_NEAR(VectorLength(p), 1, EPS);
        // The inputs are not unit vectors, so their length scales the rounding error. That is why
        // the tolerance is wider than EPS.
        EXPECT_NEAR(DotProduct(p, v), 0, 1e-4);
    }
    vec3_t zero = {0, 0, 0}, p;
    PerpendicularVector(zero, p);
    EXPECT_VEC(p, 1, 0, 0);
}

TEST(Planes, BoxOnPlaneSide)
{
    vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
    CPlane axial = {{1, 0, 0}, 0, 0, 0, {}};
    struct Case {
        float dist;
        int side;
    } axialCases[] = {{-1, 1}, {-2, 1}, {1, 2}, {2, 2}, {0, 3}};
    // The sides are 1 for in front, 2 for behind and 3 for both. A box that just touches the plane
    // does not count as crossing it: at -1 it is still in front, and at 1 it is behind.
    for (const Case &c : axialCases) {
        axial.dist = c.dist;
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &axial), c.side) << c.dist;
    }

    float n = 1 / sqrtf(2);
    CPlane diag = {{-n, n, 0}, 0, 3, 1, {}};  // x negative: sign bit 0
    struct Case2 {
        float dist;
        int side;
    } diagCases[] = {{-2, 1}, {2, 2}, {0, 3}};
    // The corners of the box reach 2 * n, about 1.414, to either side of this normal. Distances of
    // -2 and 2 therefore clear the box, and 0 cuts through it.
    for (const Case2 &c : diagCases) {
        diag.dist = c.dist;
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &diag), c.side) << c.dist;
    }
    diag.signbits = 9;  // out of range: both corners count as 0
    diag.dist = 0;
    // With both corner distances at 0 and the plane at 0, the near corner is not below the plane,
    // so the answer is 1 and not 3.
    EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &diag), 1);
}

TEST(Quaternions, RotateAboutAxis)
{
    vec3_t axis = {0, 0, 2};  // normalised first
    vec4_t q;
    QuatFromAxisAngle(axis, (float)M_PI / 2, q);
    // A quaternion stores half the angle: for 90 degrees the last component is cos 45, about
    // 0.707.
    EXPECT_NEAR(q[3], cosf((float)M_PI / 4), EPS);
    vec3_t v = {1, 0, 0};
    QuatRotateVector(v, q);
    EXPECT_VEC(v, 0, 1, 0);

    vec3_t none = {0, 0, 0};
    // An axis without length can't be normalised. The vector part comes out as zero instead of
    // NaN.
    QuatFromAxisAngle(none, 1, q);
    EXPECT_VEC(q, 0, 0, 0);
    vec3_t w = {1, 2, 3};
    QuatFromAxisAngle(axis, 0, q);
    QuatRotateVector(w, q);
    EXPECT_VEC(w, 1, 2, 3);
}

TEST(ByteOrder, HooksSwapOnlyTheBigEndianSide)
{
    PrintCapture cap;
    // The swap functions are chosen here, so this call has to come before any of them is used. The
    // values below hold for a little-endian machine.
    Swap_Init();
    EXPECT_EQ(cap.text(), "Byte ordering: little endian\n\n");

    const unsigned char wire[4] = {0x78, 0x56, 0x34, 0x12};
    int raw;
    memcpy(&raw, wire, 4);
    EXPECT_EQ(LittleLong(raw), 0x12345678);
    EXPECT_EQ(BigLong(raw), 0x78563412);
    EXPECT_EQ(LittleShort((short)0x1234), 0x1234);
    EXPECT_EQ(BigShort((short)0x1234), 0x3412);
    // The result is negative as a short. Without the cast, 0xFF80 would be the int 65408 and would
    // not compare equal.
    EXPECT_EQ(BigShort((short)0x80FF), (short)0xFF80);
    EXPECT_EQ(LittleFloat(1.5f), 1.5f);
    EXPECT_EQ(BigFloat(BigFloat(-2.25f)), -2.25f);
    // Reversing the bytes of 1.5, 0x3FC00000, gives 0x0000C03F, a tiny number. A swap that did
    // nothing would pass the round trip above but fail here.
    EXPECT_NE(BigFloat(1.5f), 1.5f);
}

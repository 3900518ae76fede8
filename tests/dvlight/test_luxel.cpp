// dvlight's luxel geometry: luxel positions, hemisphere directions, bilinear lookups, hole fills, random steps.
#include <cmath>

#include "lt_fixture.h"

namespace {

// A face of scale 1 with its lightmap at the origin of an axis-aligned projection on the floor plane.
lt_face_t FloorFace(int width, int height)
{
    // The reset empties lt.texinfo, so the entry pushed below gets index 0, the one a zeroed face
    // refers to. A second call therefore replaces the projection of the first.
    LT_Reset();
    lt_texinfo_t tex{};
    tex.vecs[0][0] = 1;
    tex.vecs[1][1] = 1;
    lt.texinfo.push_back(tex);
    lt_face_t f{};
    f.plane.normal[2] = 1;
    f.width = width;
    f.height = height;
    f.scale_s = f.scale_t = 1;
    f.sample_base = 1;  // one sample before the face's own
    return f;
}

TEST(DvlightLuxel, LuxelToWorld)
{
    lt_face_t f = FloorFace(5, 5);
    f.plane.dist = 8;
    float p[3];
    // The arguments are texture units, 16 to a luxel at scale 1. With this projection s and t are
    // x and y, so luxel (3, 2) lands at 48, 32, and z comes from the plane's distance, 8.
    LT_LuxelToWorld(f, 3 * 16, 2 * 16, p);
    EXPECT_FLOAT_EQ(p[0], 48);
    EXPECT_FLOAT_EQ(p[1], 32);
    EXPECT_FLOAT_EQ(p[2], 8);
    EXPECT_NE(LT_ProjectionDet(f), 0.f);
    lt.texinfo[0].vecs[1][1] = 0;  // t along z on a floor: degenerate
    lt.texinfo[0].vecs[1][2] = 1;
    // The t axis now equals the plane's normal, so s, t and the normal no longer span space and no
    // unique world point exists for a luxel.
    EXPECT_EQ(LT_ProjectionDet(f), 0.f);
}

TEST(DvlightLuxel, DegenerateFacesTakeNoPart)
{
    std::vector<bsp::LitFace> faces;
    std::string map = bsp::BuildLit(bsp::LitRoom(), &faces);
    int floor = FindFace(faces, [](const bsp::LitFace &f) { return f.axis == 2 && f.sign > 0 && f.dist == 0; });
    // Offset 10 of a face record holds its texinfo index. Only the low byte is read, which is
    // enough while the index is below 256.
    int tex = (int)(int16_t)(uint8_t)map[(size_t)FaceRecord(map, floor) + 10];
    // Lump 5 holds the texinfo records of 76 bytes, each starting with the eight floats of its two
    // projection vectors; clearing them makes the projection degenerate.
    int at = bsp::LumpRange(map, 5).first + 76 * tex;
    float zero = 0;
    for (int k = 0; k < 8; k++)
        memcpy(&map[(size_t)at + 4 * k], &zero, 4);
    ASSERT_TRUE(LoadMap(map));
    // Loading leaves the face without styles, and the direct pass then keeps it out of
    // lt.lit_faces.
    EXPECT_EQ(lt.faces[(size_t)floor].numstyles, 0);
    ASSERT_TRUE(LT_DirectPass());
    EXPECT_EQ(std::count(lt.lit_faces.begin(), lt.lit_faces.end(), floor), 0);
}

TEST(DvlightLuxel, SampleLightmap)
{
    lt_face_t f = FloorFace(2, 2);
    // Sample 0 belongs to someone else; the face's four luxels follow.
    std::vector<float> v = {9, 9, 9, 0, 0, 0, 16, 16, 16, 32, 32, 32, 48, 48, 48};
    float out[3];
    // The luxels are 0 and 16 in the first row, 32 and 48 in the second, 16 units apart. At (8, 8)
    // all four weigh the same: 96 / 4 = 24. Points outside clamp to the border, so (100, 0) gives
    // 16. A lookup that ignored sample_base would mix in the 9s.
    struct Case {
        float x, y, want;
    } cases[] = {{0, 0, 0}, {8, 0, 8}, {8, 8, 24}, {16, 16, 48}, {-100, -100, 0}, {100, 100, 48}, {100, 0, 16}};
    for (const Case &c : cases) {
        float p[3] = {c.x, c.y, 0};
        LT_SampleLightmap(v.data(), f, p, out);
        EXPECT_FLOAT_EQ(out[1], c.want) << c.x << " " << c.y;
    }
    // With a single luxel there is no neighbour to blend with, so every point gets sample 1, which
    // is 0.
    lt_face_t one = FloorFace(1, 1);
    for (float x : {-50.f, 0.f, 7.f, 300.f}) {
        float p[3] = {x, x, 0};
        LT_SampleLightmap(v.data(), one, p, out);
        EXPECT_EQ(out[0], 0.f);
    }
}

TEST(DvlightLuxel, CosineDirection)
{
    float n[3] = {0, 0.6f, 0.8f}, d[3];
    // A first random number of 0 gives the normal itself; in general the cosine to the normal is
    // sqrt(1 - u), so 0.9999 below gives 0.01.
    LT_CosineDirection(n, 0, 0.3f, d);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(d[k], n[k], 1e-6);
    LT_CosineDirection(n, 0.9999f, 0.3f, d);
    EXPECT_NEAR(d[0] * n[0] + d[1] * n[1] + d[2] * n[2], 0.01f, 1e-4);
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.f, 1e-5);
    float x[3] = {1, 0, 0};  // the other tangent seed
    LT_CosineDirection(x, 0.5f, 0.25f, d);
    EXPECT_NEAR(d[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.f, 1e-5);
}

TEST(DvlightLuxel, FillUnmasked)
{
    // Unmasked values are replaced by the nearest masked one, and masked values stay. With nothing
    // masked there is no source, and the values are left alone.
    struct Case {
        std::vector<uint8_t> mask;
        std::vector<float> want;
    } cases[] = {
        {{1, 0, 0}, {1, 1, 1}},
        {{0, 1, 1}, {2, 2, 3}},
        {{0, 0, 0}, {1, 2, 3}},
        {{0, 1, 0}, {2, 2, 2}},
    };
    for (const Case &c : cases) {
        std::vector<float> v = {1, 2, 3};
        LT_FillUnmasked(v.data(), 1, c.mask.data(), 3, 1);
        EXPECT_EQ(v, c.want);
    }
    // 2 x 2 with three components: the lowest index wins a tie.
    std::vector<float> v = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    // Texels 0 and 3 each lie one step from both masked texels, 1 and 2, so both must take the
    // value of texel 1.
    std::vector<uint8_t> mask = {0, 1, 1, 0};
    LT_FillUnmasked(v.data(), 3, mask.data(), 2, 2);
    EXPECT_EQ(v, (std::vector<float>{1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1}));
}

TEST(DvlightLuxel, RandomSteps)
{
    uint32_t s = 0;
    // The returned number is also the new state.
    EXPECT_EQ(LT_RandStep(&s), 0x01fce552u);
    EXPECT_EQ(s, 0x01fce552u);
    s = 0;
    // Only the top 24 bits are used: a float holds them exactly, so the result cannot round up to
    // 1.
    EXPECT_FLOAT_EQ(LT_RandUnit(&s), (float)(0x01fce552u >> 8) / 16777216.0f);
    for (int i = 0; i < 1000; i++) {
        float u = LT_RandUnit(&s), v = LT_RandSigned(&s), a = LT_RandAngle(&s);
        EXPECT_TRUE(u >= 0 && u < 1 && v >= -1 && v < 1 && a >= 0 && a < 6.2831855f);
    }
    // The count becomes the side of a square grid, at least 1: 10 gives 3 (9 cells), 128 gives 11
    // (121 cells).
    EXPECT_EQ(LT_SkyGrid(64), 8);
    EXPECT_EQ(LT_SkyGrid(10), 3);
    EXPECT_EQ(LT_SkyGrid(0), 1);
    EXPECT_EQ(LT_SkyGrid(-5), 1);
    EXPECT_EQ(LT_SkyGrid(128), 11);
}

}  // namespace

// dvlight's tracing: leaves, segments in planes, brush models, ray hits on coplanar faces and the opaque mask.
#include "lt_fixture.h"

namespace {

bool Blocked(bsp::Vec3 a, bsp::Vec3 b) { return LT_Occluded(a.data(), b.data()) != 0; }

int Cast(bsp::Vec3 start, bsp::Vec3 dir, const lt_facelists_t &lists, int frontonly = 0)
{
    float hit[3];
    return LT_CastRay(start.data(), dir.data(), lists, frontonly, hit);
}

TEST(DvlightTrace, PlanesGoToChildZero)
{
    ASSERT_TRUE(LoadMap(bsp::BuildLit(bsp::LitRoom())));
    float on[3] = {10, 10, 0}, below[3] = {10, 10, -0.01f};
    EXPECT_EQ(lt.leafs[(size_t)LT_PointInLeaf(on)].contents, 0);
    EXPECT_EQ(lt.leafs[(size_t)LT_PointInLeaf(below)].contents & 1, 1);
    // A segment lying in the floor's plane stays on its open side.
    EXPECT_FALSE(Blocked({10, 10, 0}, {200, 240, 0}));
    EXPECT_TRUE(Blocked({10, 10, -0.01f}, {200, 240, -0.01f}));
    EXPECT_TRUE(Blocked({10, 10, 10}, {300, 10, 10}));  // through the wall
    EXPECT_FALSE(Blocked({10, 10, 10}, {250, 250, 120}));
    // The out node of a hit is the plane of the surface entered.
    float a[3] = {100, 100, 50}, b[3] = {100, 100, -50}, frac;
    int node;
    ASSERT_EQ(LT_TraceLine(lt.world_headnode, 0, 1, a, b, -1, &frac, &node), 1);
    EXPECT_NEAR(frac, 0.5f, 1e-6);
    const lt_plane_t &p = lt.planes[(size_t)lt.nodes[(size_t)node].plane];
    EXPECT_EQ(p.normal[2], 1.f);
    EXPECT_EQ(p.dist, 0.f);
}

TEST(DvlightTrace, RayHitsOnCoplanarFaces)
{
    bsp::LitSpec spec = bsp::LitRoom();
    bsp::LitRect left, right, up;
    left.lo[0] = 0, left.hi[0] = 100, left.lo[1] = 0, left.hi[1] = 256;
    right = left;
    right.lo[0] = 110, right.hi[0] = 256;
    up = left;  // on the ceiling's plane but facing up, along the rays that reach it from below
    up.dist = 128;
    spec.faces = {left, right, up};
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    struct Case {
        float x;
        int face;
    } cases[] = {{50, 0}, {100.5f, 0}, {105, -1}, {109.5f, 1}, {200, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(Cast({c.x, 128, 64}, {0, 0, -1}, lt.lit_lists), c.face) << c.x;
    float hit[3];
    EXPECT_EQ(LT_CastRay(bsp::Vec3{50, 128, 64}.data(), bsp::Vec3{0, 0, -1}.data(), lt.lit_lists, 1, hit), 0);
    EXPECT_NEAR(hit[2], 0.f, 1e-4);
    EXPECT_EQ(Cast({50, 128, 64}, {0, 0, 1}, lt.lit_lists, 0), 2);
    EXPECT_EQ(Cast({50, 128, 64}, {0, 0, 1}, lt.lit_lists, 1), -1);  // front-only: it faces along the ray
    EXPECT_EQ(Cast({50, 128, 64}, {1, 0, 0}, lt.lit_lists), -1);     // a wall with no face in the list
    EXPECT_EQ(Cast({50, 128, 64}, {0, 0, -1}, lt.sky_lists), -1);

    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec), {"-opaque", "0"}));
    EXPECT_FALSE(Blocked({10, 10, 10}, {300, 10, 10}));
    EXPECT_EQ(Cast({50, 128, 64}, {0, 0, -1}, lt.lit_lists), -1);
}

TEST(DvlightTrace, BrushModels)
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.base.models.push_back({bsp::Box({100, 100, 0}, {140, 140, 60})});
    spec.base.entities += "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n}\n";
    std::string map = bsp::BuildLit(spec);
    ASSERT_TRUE(LoadMap(map));
    EXPECT_FALSE(Blocked({50, 120, 30}, {200, 120, 30}));
    EXPECT_GE(Cast({120, 120, 100}, {0, 0, -1}, lt.lit_lists), 0);

    ASSERT_TRUE(LoadMap(map, {"-bmodels", "1"}));
    EXPECT_TRUE(Blocked({50, 120, 30}, {200, 120, 30}));
    EXPECT_FALSE(Blocked({50, 120, 80}, {200, 120, 80}));
    float a[3] = {50, 120, 80}, b[3] = {200, 120, 80};
    EXPECT_EQ(LT_BrushModelBlocks(a, b), 2.0f);  // inside the box on two axes, over it on the third
    float c[3] = {120, 120, 100}, d[3] = {120, 120, -100};
    EXPECT_NEAR(LT_BrushModelBlocks(c, d), 0.2f, 1e-5);
    EXPECT_EQ(Cast({120, 120, 100}, {0, 0, -1}, lt.lit_lists), -1);  // the model is struck first
    EXPECT_GE(Cast({20, 20, 100}, {0, 0, -1}, lt.lit_lists), 0);
}

}  // namespace

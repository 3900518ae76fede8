// dvlight's direct light: the five terms at known points, pass A and its independence of the thread count.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "lt_fixture.h"

namespace {

const float PI = 3.14159265f;

// A closed hall inside [0,x1] x [0,256] x [0,128], walls 16 thick; split at x = 128 when asked so that
// the ceiling, the end wall and the side walls below x = 128 can be sky.
bsp::LitSpec Hall(float x1, bool halfSky = false)
{
    bsp::LitSpec s;
    s.base.version = 46;
    const float t = 16;
    auto add = [&](bsp::Vec3 lo, bsp::Vec3 hi, bool sky, const char *tex) {
        bsp::Brush b = bsp::Box(lo, hi, 1, sky ? "sky/blue" : tex);
        b.surfFlags = sky ? 4 : 0;
        s.base.world.push_back(b);
    };
    add({-t, -t, -t}, {x1 + t, 256 + t, 0}, false, "base/floor");
    add({x1, -t, 0}, {x1 + t, 256 + t, 128}, false, "base/wall");
    add({-t, -t, 0}, {0, 256 + t, 128}, halfSky, "base/wall");
    if (halfSky) {
        add({0, -t, 128}, {128, 256 + t, 128 + t}, true, "");
        add({128, -t, 128}, {x1 + t, 256 + t, 128 + t}, false, "base/ceil");
        add({-t, -t, 128}, {0, 256 + t, 128 + t}, true, "");
        for (float y : {-t, 256.f}) {
            add({0, y, 0}, {128, y + t, 128}, true, "");
            add({128, y, 0}, {x1, y + t, 128}, false, "base/wall");
        }
    } else {
        add({-t, -t, 128}, {x1 + t, 256 + t, 128 + t}, false, "base/ceil");
        add({0, -t, 0}, {x1, 0, 128}, false, "base/wall");
        add({0, 256, 0}, {x1, 256 + t, 128}, false, "base/wall");
    }
    return s;
}

int FloorFace()
{
    for (int i : lt.lit_faces)
        if (lt.faces[(size_t)i].plane.normal[2] == 1 && lt.faces[(size_t)i].plane.dist == 0)
            return i;
    return -1;
}

// The sample of the floor luxel at (x, y).
size_t FloorSample(float x, float y)
{
    const lt_face_t &f = lt.faces[(size_t)FloorFace()];
    int col = (int)((x - (float)f.mins_s) / 16), row = (int)((y - (float)f.mins_t) / 16);
    return (size_t)f.sample_base + (size_t)row * f.width + col;
}

float Term(size_t sample, int slot, int c = 0) { return lt.terms[sample * 18 + (size_t)slot * 3 + c]; }

bool RunPassA(const std::string &map, const std::vector<std::string> &options = {})
{
    return LoadMap(map, options) && LT_DirectPass();
}

TEST(DvlightDirect, PointLight)
{
    bsp::LitSpec spec = Hall(1024);
    spec.base.world.push_back(bsp::Box({248, 120, 0}, {264, 136, 128}));  // a pillar
    spec.lights = {{{128, 128, 100}, {1, 0.5f, 0.25f}, 300, 1}};
    spec.fill = {10, 20, 30};
    ASSERT_TRUE(RunPassA(bsp::BuildLit(spec)));
    size_t below = FloorSample(128, 128);
    ASSERT_EQ(lt.valid[below], 1);
    EXPECT_NEAR(Term(below, LT_SLOT_POINT, 0), 300 - 99, 1e-3);
    EXPECT_NEAR(Term(below, LT_SLOT_POINT, 1), (300 - 99) * 0.5f, 1e-3);
    EXPECT_NEAR(Term(below, LT_SLOT_POINT, 2), (300 - 99) * 0.25f, 1e-3);
    EXPECT_EQ(lt.orig[below * 3 + 2], 30.f);
    // Off to the side: the cosine and the distance.
    size_t side = FloorSample(176, 128);
    float d = std::sqrt(48.f * 48 + 99 * 99);
    EXPECT_NEAR(Term(side, LT_SLOT_POINT), (300 - d) * 99 / d, 1e-2);
    // Beyond 300 units, and in the pillar's shadow.
    EXPECT_EQ(Term(FloorSample(448, 128), LT_SLOT_POINT), 0.f);
    EXPECT_GT(Term(FloorSample(224, 128), LT_SLOT_POINT), 0.f);
    EXPECT_EQ(Term(FloorSample(288, 128), LT_SLOT_POINT), 0.f);
    // A luxel under a wall lies in solid: invalid, no terms.
    size_t buried = FloorSample(-16, 128);
    EXPECT_EQ(lt.valid[buried], 0);
    EXPECT_EQ(Term(buried, LT_SLOT_POINT), 0.f);
    EXPECT_EQ(lt.orig[buried * 3], 10.f);  // the map's light is recorded all the same
}

TEST(DvlightDirect, VisibilityCulling)
{
    bsp::LitSpec spec = Hall(512);
    spec.base.world.push_back(bsp::Box({204, 240, 0}, {212, 256, 8}));  // splits the hall into several leaves
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    ASSERT_TRUE(RunPassA(bsp::BuildLit(spec)));
    float at[3] = {300, 128, 1};
    int far = lt.leafs[(size_t)LT_PointInLeaf(at)].cluster, light = lt.points[0].cluster;
    ASSERT_GE(far, 0);
    ASSERT_NE(far, light);
    EXPECT_GT(Term(FloorSample(300, 128), LT_SLOT_POINT), 0.f);
    spec.sees = [&](int from, int to) { return !(from == far && to == light); };
    ASSERT_TRUE(RunPassA(bsp::BuildLit(spec)));
    EXPECT_EQ(Term(FloorSample(300, 128), LT_SLOT_POINT), 0.f);
    EXPECT_GT(Term(FloorSample(128, 128), LT_SLOT_POINT), 0.f);
}

TEST(DvlightDirect, SpotLight)
{
    bsp::LitSpec spec = Hall(512);
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 2}};
    spec.base.entities += LightEntity({128, 128, 100}, "\"_cone\" \"30\"\n\"angle\" \"-2\"\n");
    ASSERT_TRUE(RunPassA(bsp::BuildLit(spec)));
    EXPECT_NEAR(Term(FloorSample(128, 128), LT_SLOT_SPOT), 300 - 99, 1e-3);
    EXPECT_EQ(Term(FloorSample(128, 128), LT_SLOT_POINT), 0.f);
    // The cone edge: tan 30 x 99 = 57.2 units off the axis.
    float dx = 48, d = std::sqrt(dx * dx + 99 * 99), c = 99 / d;
    EXPECT_NEAR(Term(FloorSample(128 + dx, 128), LT_SLOT_SPOT), (300 - d) * c * c, 1e-2);
    EXPECT_EQ(Term(FloorSample(128 + 64, 128), LT_SLOT_SPOT), 0.f);
    EXPECT_GT(std::cos(30 * PI / 180), 99 / std::sqrt(64.f * 64 + 99 * 99));
}

TEST(DvlightDirect, SkyAndSun)
{
    bsp::LitSpec spec = Hall(512, true);
    spec.base.entities = "{\n\"classname\" \"worldspawn\"\n\"_sun_vector\" \"1 0 -1\"\n\"_sun_color\" \"1 0.5 0\"\n}\n";
    ASSERT_TRUE(RunPassA(bsp::BuildLit(spec)));
    // On the sky's edge: the rays toward -x reach sky, the others the ceiling (none of this seed's
    // rays lands within the one-unit widening of the edge).
    size_t mid = FloorSample(128, 64);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(Term(mid, LT_SLOT_SKY, c), 0.5f);
    EXPECT_EQ(Term(FloorSample(400, 128), LT_SLOT_SKY), 0.f);
    // The sun shines from -x at 45 degrees: through the sky half only.
    float cosS = std::sqrt(0.5f);
    EXPECT_NEAR(Term(FloorSample(64, 128), LT_SLOT_SUN, 0), cosS, 1e-5);
    EXPECT_NEAR(Term(FloorSample(64, 128), LT_SLOT_SUN, 1), cosS * 0.5f, 1e-5);
    EXPECT_EQ(Term(FloorSample(400, 128), LT_SLOT_SUN, 0), 0.f);
    // Fewer sky rays: 3 x 3 of them.
    ASSERT_TRUE(RunPassA(bsp::BuildLit(spec), {"-sky", "10"}));
    float v = Term(FloorSample(64, 64), LT_SLOT_SKY) * 9;
    EXPECT_NEAR(v, std::round(v), 1e-5);
}

TEST(DvlightDirect, SurfacePatchModes)
{
    bsp::LitSpec spec = Hall(512);
    bsp::Brush lamp = bsp::Box({126, 100, 40}, {130, 156, 60}, 2, "lights/panel");  // a window: light passes
    lamp.surfFlags = 1;
    spec.base.world.push_back(lamp);
    spec.lights = {{{130, 128, 50}, {1, 1, 1}, 2000, 0}};
    std::string map = bsp::BuildLit(spec);
    ASSERT_TRUE(RunPassA(map));
    ASSERT_EQ(lt.patches[0].normal[0], 1.f);
    size_t front = FloorSample(160, 128), behind = FloorSample(96, 128);
    EXPECT_GT(Term(front, LT_SLOT_SURF), 0.f);
    EXPECT_EQ(Term(behind, LT_SLOT_SURF), 0.f);
    ASSERT_TRUE(RunPassA(map, {"-surfmode", "1"}));
    float X[3] = {96, 128, 1}, d[3] = {130 - X[0], 128 - X[1], 50 - X[2]};
    float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    EXPECT_NEAR(Term(behind, LT_SLOT_SURF), 2000 / d2 * (d[2] / std::sqrt(d2)), 1e-3);
}

TEST(DvlightDirect, PassAIndependentOfThreads)
{
    bsp::LitSpec spec = bsp::VoxelMap(6, 6, 3, 64, 0.25f, 7);
    spec.lights = {{{100, 100, 100}, {1, 0.8f, 0.6f}, 400, 1}, {{300, 250, 150}, {0.5f, 1, 1}, 350, 1}};
    spec.base.entities = "{\n\"classname\" \"worldspawn\"\n\"_sun_angle\" \"30 50\"\n}\n";
    std::string map = bsp::BuildLit(spec);
    std::vector<float> terms;
    std::vector<uint8_t> valid;
    for (int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        ASSERT_TRUE(RunPassA(map));
        if (threads == 1) {
            terms = lt.terms;
            valid = lt.valid;
            EXPECT_GT(std::count(valid.begin(), valid.end(), 1), 100);
        } else {
            EXPECT_EQ(memcmp(terms.data(), lt.terms.data(), terms.size() * sizeof(float)), 0) << threads;
            EXPECT_EQ(valid, lt.valid);
        }
    }
}

TEST(DvlightDirect, ProgramPrintsPassA)
{
    TempTree tree("dvl");
    bsp::LitSpec spec = bsp::LitRoom();
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    std::vector<bsp::LitFace> faces;
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/room.bsp", bsp::BuildLit(spec, &faces)));
    int luxels = 0;
    for (const bsp::LitFace &f : faces)
        luxels += f.model == 0 ? f.width * f.height : 0;
    ProcessResult r = RunDvlight(
        {"-map", "maps/room.bsp", "-base", tree.Path("base"), "-out", "room.dvl", "-threads", "2", "-ls", "0"},
        tree.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("A  native direct: " + std::to_string(luxels) + " samples  ["), std::string::npos)
        << r.output;
}

TEST(DvlightDirect, LightmapPastTheLumpIsInvalid)
{
    std::vector<bsp::LitFace> faces;
    bsp::LitSpec spec = bsp::LitRoom();
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    std::string map = bsp::BuildLit(spec, &faces);
    ASSERT_TRUE(RunPassA(map));
    int floor = FloorFace();
    size_t first = (size_t)lt.faces[(size_t)floor].sample_base;
    EXPECT_EQ(lt.valid[FloorSample(128, 128)], 1);
    int lightLen = bsp::LumpRange(map, 7).second;
    bsp::PutLong(map, FaceRecord(map, floor) + 28, lightLen - 3);
    ASSERT_TRUE(RunPassA(map));
    EXPECT_EQ(lt.valid[FloorSample(128, 128)], 0);
    EXPECT_EQ(lt.valid[first], 0);
    EXPECT_EQ(Term(FloorSample(128, 128), LT_SLOT_POINT), 0.f);
    // A block that starts outside the lump: the face takes part in no pass.
    for (int ofs : {-5, lightLen}) {
        bsp::PutLong(map, FaceRecord(map, floor) + 28, ofs);
        ASSERT_TRUE(RunPassA(map));
        EXPECT_EQ(lt.faces[(size_t)floor].numstyles, 0);
        EXPECT_EQ(std::count(lt.lit_faces.begin(), lt.lit_faces.end(), floor), 0);
    }
}

}  // namespace

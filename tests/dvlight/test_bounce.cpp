// dvlight's bounce passes: tinting by albedo, open sky, several passes, and the program's B and fit 2 lines.
#include <omp.h>

#include "lt_fixture.h"

namespace {

// Each sample owns 18 floats in lt.terms, and its bounce light is the last three: green of sample
// 2 is element 2 * 18 + 15 + 1 = 52.
float Bounce(size_t i, int c) { return lt.terms[i * 18 + 15 + (size_t)c]; }

// The lit room with a point light, after pass A, every face's albedo set by the test.
void RoomAfterPassA(const std::vector<std::string> &options = {})
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec), options));
    ASSERT_TRUE(LT_DirectPass());
}

// Weight 1 on the first term and 0 on the others makes the fitted light equal slot 0, which
// PassesAccumulate checks.
const double POINT_ONLY[7] = {1, 0, 0, 0, 0, 0, 0};

TEST(DvlightBounce, RedFacePassesOnRed)
{
    RoomAfterPassA({"-bounce", "16"});
    int floor = -1;
    for (int fi : lt.lit_faces) {
        lt_face_t &f = lt.faces[(size_t)fi];
        // The floor is the face whose plane looks straight up at height 0; it alone gets a red
        // albedo.
        bool isFloor = f.plane.normal[2] == 1 && f.plane.dist == 0;
        f.albedo[0] = isFloor ? 1.f : 0.f;
        f.albedo[1] = f.albedo[2] = 0;
        if (isFloor)
            floor = fi;
    }
    ASSERT_GE(floor, 0);
    LT_RunBounces(POINT_ONLY);
    float red = 0;
    for (int i = 0; i < lt.num_samples; i++) {
        red += Bounce((size_t)i, 0);
        // Exact zero is expected: no face has any green or blue albedo, so nothing can pass those
        // channels on.
        EXPECT_EQ(Bounce((size_t)i, 1), 0.f);
        EXPECT_EQ(Bounce((size_t)i, 2), 0.f);
    }
    EXPECT_GT(red, 0.f);
    // The floor only sees faces of albedo 0 and the first bounce off itself comes back as the second.
    const lt_face_t &f = lt.faces[(size_t)floor];
    EXPECT_EQ(Bounce((size_t)f.sample_base + (size_t)f.width * 9 + 9, 0), 0.f);
}

TEST(DvlightBounce, PassesAccumulate)
{
    RoomAfterPassA({"-bounce", "9", "-bounces", "3"});
    // Copied first because LT_RunBounces writes its result into lt.terms.
    std::vector<float> before = lt.terms;
    LT_RunBounces(POINT_ONLY);
    // The replay starts from lt.fitted, so it has to come after LT_RunBounces.
    std::vector<float> sum((size_t)lt.num_samples * 3, 0.f), a = lt.fitted, b(a.size());
    for (int pass = 0; pass < 3; pass++) {
        LT_BouncePass(a.data(), b.data());
        LT_FillFaces(b.data());
        for (size_t k = 0; k < sum.size(); k++)
            sum[k] += b[k];
        // The next pass starts from this pass's filled light alone, not from the running sum,
        // which would count earlier passes again.
        a = b;
    }
    for (int i = 0; i < lt.num_samples; i++)
        for (int c = 0; c < 3; c++) {
            EXPECT_FLOAT_EQ(Bounce((size_t)i, c), sum[(size_t)i * 3 + c]);
            EXPECT_EQ(lt.terms[(size_t)i * 18 + (size_t)c], before[(size_t)i * 18 + (size_t)c]);  // slot 0 untouched
        }
    // The fitted light is slot 0 with its holes filled from valid luxels.
    for (int i = 0; i < lt.num_samples; i++) {
        // Samples that are not valid hold filled-in values in lt.fitted, so they may differ from
        // slot 0.
        if (lt.valid[(size_t)i]) {
            EXPECT_EQ(lt.fitted[(size_t)i * 3], lt.terms[(size_t)i * 18]);
        }
    }
}

TEST(DvlightBounce, NoPassesAndOpenSky)
{
    RoomAfterPassA({"-bounces", "0"});
    LT_RunBounces(POINT_ONLY);
    for (int i = 0; i < lt.num_samples; i++)
        EXPECT_EQ(Bounce((size_t)i, 0), 0.f);

    bsp::LitSpec spec = bsp::LitRoom();
    for (size_t b = 1; b < spec.base.world.size(); b++)
        spec.base.world[b].surfFlags = 4;
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    // Loading resets the tool, so the "-bounces 0" above does not carry over and passes do run
    // here; zero must come from the map itself.
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec), {"-bounce", "16"}));
    ASSERT_TRUE(LT_DirectPass());
    LT_RunBounces(POINT_ONLY);
    for (int i = 0; i < lt.num_samples; i++)
        EXPECT_EQ(Bounce((size_t)i, 0), 0.f);
}

TEST(DvlightBounce, ProgramLinesAndThreads)
{
    TempTree tree("dvl");
    bsp::LitSpec spec = bsp::VoxelMap(5, 5, 2, 64, 0.25f, 9);
    spec.lights = {{{100, 100, 100}, {1, 0.8f, 0.6f}, 400, 1}, {{250, 200, 150}, {0.5f, 1, 1}, 350, 1}};
    // Red varies from 20 to 69 over the samples: column 3, row 2 of face 5 gives 20 + (21 + 6 + 5)
    // % 50 = 52.
    spec.shade = [](const bsp::LitFace &f, int col, int row) {
        return std::array<uint8_t, 3>{(uint8_t)(20 + (col * 7 + row * 3 + f.index) % 50), 40, 60};
    };
    std::string path = tree.WriteFile("cave.bsp", bsp::BuildLit(spec));
    std::string first;
    for (const char *threads : {"1", "2", "3"}) {
        ProcessResult r = RunDvlight(
            {"-map", path, "-debug", "d", "-ls", "0", "-threads", threads, "-sky", "9", "-bounce", "9"}, tree.root());
        ASSERT_EQ(r.status, 0) << r.output;
        // Matched on the raw output, since Untimed would strip the bracket. Without "-bounces" the
        // program makes 2 passes.
        EXPECT_NE(r.output.find("\nB  2 bounce(s), 9 rays/sample  ["), std::string::npos) << r.output;
        std::string out = Untimed(r.output);
        out = out.substr(out.find("\nA "));  // the load line names the thread count
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
    }
    ProcessResult r = RunDvlight({"-map", path, "-debug", "d", "-ls", "0", "-bounces", "0", "-sky", "1"}, tree.root());
    EXPECT_NE(r.output.find("\nB  0 bounce(s), 128 rays/sample  ["), std::string::npos) << r.output;
    // Line gives "" when there is no such line, so a missing fit line fails here too.
    EXPECT_NE(Line(r.output, "fit 2").find(" bounce 0.000 "), std::string::npos) << r.output;
}

}  // namespace

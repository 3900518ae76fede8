// dvlight's sun search: the chosen direction, its refusal rules and its independence of the thread count.
#include <omp.h>

#include <cmath>

#include "lt_fixture.h"

namespace {

const float DEG = 3.14159265f / 180;

std::string Captured(const std::function<void()> &fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(DvlightSun, DecisionRules)
{
    EXPECT_FALSE(LT_SunAccepted(97, 100));  // exactly 97 per cent is refused
    EXPECT_TRUE(LT_SunAccepted(96.99, 100));
    EXPECT_FALSE(LT_SunAccepted(0, 0));
    EXPECT_EQ(Captured([] { LT_PrintSunFit(1, -4, 30, 50, 100); }),
              "sun fit: toward azimuth 356 elevation 30, residual 50.0% of no-sun\n");
    EXPECT_EQ(Captured([] { LT_PrintSunFit(0, 0, 90, 99, 100); }),
              "sun fit: no directional sun explains the lightmap (best 99.0% of no-sun)\n");
    // No candidate at all, and a lightmap the fit without sun already explains: words, no "inf%"
    // or "nan%".
    EXPECT_EQ(Captured([] { LT_PrintSunFit(0, 0, 90, lt_sunbest_t{}.residual, 5000); }),
              "sun fit: no directional sun explains the lightmap (no direction gives the sun a positive weight)\n");
    EXPECT_EQ(Captured([] { LT_PrintSunFit(0, 0, 90, lt_sunbest_t{}.residual, 0); }),
              "sun fit: no directional sun explains the lightmap (no direction gives the sun a positive weight)\n");
    EXPECT_EQ(Captured([] { LT_PrintSunFit(0, 0, 90, 0, 0); }),
              "sun fit: no directional sun explains the lightmap (the fit without sun leaves nothing to explain)\n");

    struct Step {
        int cell;
        double residual, weight;
        int wantCell;
    } steps[] = {
        {5, 10, 0, 0x7fffffff},  // a weight of 0 never wins
        {6, 1, -2, 0x7fffffff},  // nor a negative one, however low the residual
        {7, 10, 0.5, 7},
        {9, 10, 0.5, 7},         // a tie keeps the lower cell
        {3, 10, 0.5, 3},         // whatever order the threads come in
        {8, 9, 0.1, 8},
    };
    lt_sunbest_t best;
    for (const Step &s : steps) {
        LT_SunConsider(&best, s.cell, s.residual, s.weight, (float)s.cell, 45);
        EXPECT_EQ(best.cell, s.wantCell);
    }
}

// A voxel cave under a checkered roof of sky, with its lightmap made of the sun term alone.
std::string SunMap(float az, float el)
{
    bsp::LitSpec spec = bsp::VoxelMap(6, 6, 2, 64, 0.3f, 5);
    std::string map = bsp::BuildLit(spec);
    EXPECT_TRUE(LoadMap(map, {"-sky", "1"}));
    lt.sun_dir[0] = std::cos(el * DEG) * std::cos(az * DEG);
    lt.sun_dir[1] = std::cos(el * DEG) * std::sin(az * DEG);
    lt.sun_dir[2] = std::sin(el * DEG);
    EXPECT_TRUE(LT_DirectPass());
    return WithLighting(map, [](size_t i) {
        const float *t = &lt.terms[i * 18];
        return std::array<float, 3>{150 * t[6] + 5, 150 * t[7] + 5, 150 * t[8] + 5};
    });
}

TEST(DvlightSun, FindsTheSunOfTheLightmap)
{
    std::string map = SunMap(40, 50);
    ASSERT_TRUE(LoadMap(map, {"-sky", "4"}));
    ASSERT_TRUE(LT_DirectPass());
    std::string out = Captured([] { LT_SunSearch(); });
    EXPECT_EQ(out.rfind("sun fit: toward azimuth 40 elevation 50, residual ", 0), 0u) << out;
    EXPECT_NEAR(lt.sun_dir[2], std::sin(50 * DEG), 1e-5);
    // Slot 2 now holds the sun of the chosen direction.
    int lit = 0;
    for (int i = 0; i < lt.num_samples; i++)
        if (lt.valid[(size_t)i] && lt.terms[(size_t)i * 18 + 6] > 0) {
            lit++;
            EXPECT_NEAR(150 * lt.terms[(size_t)i * 18 + 6] + 5, lt.orig[(size_t)i * 3], 0.51f);
        }
    EXPECT_GT(lit, 50);
}

TEST(DvlightSun, NoUsableSamples)
{
    bsp::LitSpec spec = bsp::LitRoom();
    for (bsp::Brush &b : spec.base.world)
        b.surfFlags = 1;  // every face a lamp
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    ASSERT_TRUE(LT_DirectPass());
    EXPECT_EQ(Captured([] { LT_SunSearch(); }),
              "sun fit: no directional sun explains the lightmap (no direction gives the sun a positive weight)\n");
    EXPECT_EQ(lt.sun_dir[0], 0.f);
    EXPECT_EQ(lt.sun_dir[2], -1.f);
}

TEST(DvlightSun, DebugLine)
{
    std::string map = SunMap(40, 50);
    ASSERT_TRUE(LoadMap(map, {"-sky", "1"}));
    ASSERT_TRUE(LT_DirectPass());
    setenv("DVLIGHT_SUNDEBUG", "40", 1);
    std::string out = Captured([] { LT_SunSearch(); });
    unsetenv("DVLIGHT_SUNDEBUG");
    EXPECT_EQ(out.rfind("debug az 40 el 35: ", 0), 0u) << out;
    EXPECT_NE(out.find(" see sky straight up; residual "), std::string::npos);
}

// A floor under a sky on every side: every azimuth of one elevation ties; the lowest cell must win.
TEST(DvlightSun, TiesAndThreads)
{
    bsp::LitSpec spec = bsp::LitRoom();
    for (size_t b = 1; b < spec.base.world.size(); b++) {
        spec.base.world[b].surfFlags = 4;
        spec.base.world[b].texture = "sky/blue";
    }
    spec.lights = {{{128, 128, 60}, {1, 1, 1}, 300, 1}};
    std::string map = bsp::BuildLit(spec);
    ASSERT_TRUE(LoadMap(map, {"-sky", "4"}));
    ASSERT_TRUE(LT_DirectPass());
    map = WithLighting(map, [](size_t i) {
        const float *t = &lt.terms[i * 18];
        return std::array<float, 3>{t[0] * 0.4f + 30, t[1] * 0.4f + 30, t[2] * 0.4f + 30};
    });
    std::string first;
    lt_sunbest_t firstBest;
    for (int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        ASSERT_TRUE(LoadMap(map, {"-sky", "4"}));
        ASSERT_TRUE(LT_DirectPass());
        std::string out = Captured([] { LT_SunSearch(); });
        if (threads == 1) {
            first = out;
            firstBest = lt.sun_best;
            EXPECT_EQ(std::fmod(lt.sun_best.azimuth + 360, 360.f), 0.f);
        } else {
            EXPECT_EQ(out, first);
            EXPECT_EQ(lt.sun_best.azimuth, firstBest.azimuth);
            EXPECT_EQ(lt.sun_best.elevation, firstBest.elevation);
            EXPECT_EQ(lt.sun_best.residual, firstBest.residual);
        }
    }
}

}  // namespace

// dvlight's term fitting: the pooled ridge fit, its exclusions, and the fit lines of a round trip.
#include "lt_fixture.h"

namespace {

// Samples filled by hand: terms of slot s per channel from the function, orig from another.
void Samples(int n, const std::function<float(int, int, int)> &term, const std::function<float(int, int)> &orig)
{
    LT_Reset();
    lt.num_samples = n;
    lt.terms.assign((size_t)n * 18, 0.0f);
    lt.valid.assign((size_t)n, 1);
    lt.lamp.assign((size_t)n, 0);
    lt.orig.assign((size_t)n * 3, 0.0f);
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) {
            lt.orig[(size_t)i * 3 + c] = orig(i, c);
            for (int s = 0; s < 6; s++)
                lt.terms[(size_t)i * 18 + (size_t)s * 3 + c] = term(i, s, c);
        }
}

TEST(DvlightFit, EdgeCases)
{
    double w[7], r2, mae;
    // No observation at all.
    Samples(10, [](int i, int s, int c) { return (float)(i + s + c); }, [](int, int) { return 50.f; });
    lt.lamp.assign(10, 1);
    LT_FitTerms(31, 1, w, &r2, &mae);
    for (double v : w)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(r2, 1.0);
    EXPECT_EQ(mae, 0.0);

    // A single column equal to the target: just under 1; the zero columns get 0.
    Samples(50, [](int i, int s, int c) { return s == 0 ? (float)(i * 3 + c) : 0.f; },
            [](int i, int c) { return (float)(i * 3 + c); });
    LT_FitTerms(31, 0, w, &r2, &mae);
    EXPECT_LT(w[0], 1.0);
    EXPECT_GT(w[0], 1.0 - 1e-5);
    for (int s = 1; s < 7; s++)
        EXPECT_EQ(w[s], 0.0);
    EXPECT_GT(r2, 0.99999);

    // A channel of 192 is saturated and left out: its error does not count.
    Samples(20, [](int i, int s, int c) { return s == 0 ? (float)(i + 1) : 0.f; },
            [](int i, int c) { return c == 2 ? 192.f : (float)(2 * (i + 1)); });
    LT_FitTerms(1, 0, w, &r2, &mae);
    EXPECT_NEAR(w[0], 2.0, 1e-4);
    EXPECT_LT(mae, 1e-3);
    lt.orig[2] = 191;  // one channel below the limit joins the fit
    LT_FitTerms(1, 0, w, &r2, &mae);
    EXPECT_GT(mae, 1e-3);
    lt.valid[0] = 0;  // invalid samples never count
    LT_FitTerms(1, 0, w, &r2, &mae);
    EXPECT_LT(mae, 1e-3);
}

// A flat lightmap has no spread: the error counts against its brightness, so that predicting
// nothing scores 0 (not minus the sum of squared bytes) and predicting it scores 1.
TEST(DvlightFit, FlatLightmapsAndDarkFits)
{
    double w[7], r2, mae;
    Samples(1000, [](int, int, int) { return 0.f; }, [](int, int) { return 160.f; });
    LT_FitTerms(63, 0, w, &r2, &mae);
    EXPECT_EQ(r2, 0.0);
    EXPECT_NEAR(mae, 160, 1e-9);
    EXPECT_TRUE(LT_FitIsDark(w));

    Samples(1000, [](int, int s, int) { return s == 0 ? 320.f : 0.f; }, [](int, int) { return 160.f; });
    LT_FitTerms(63, 0, w, &r2, &mae);
    EXPECT_GT(r2, 0.9999);
    EXPECT_FALSE(LT_FitIsDark(w));

    // A black lightmap predicted black is no dark fit: there was nothing to light.
    Samples(10, [](int, int, int) { return 0.f; }, [](int, int) { return 0.f; });
    LT_FitTerms(63, 0, w, &r2, &mae);
    EXPECT_EQ(r2, 1.0);
    EXPECT_FALSE(LT_FitIsDark(w));
}

TEST(DvlightFit, ConstantAndMask)
{
    double w[7], r2, mae;
    Samples(40, [](int i, int s, int c) { return s == 5 ? (float)((i * 7 + c) % 13) : s == 1 ? (float)(i % 5) : 0.f; },
            [](int i, int c) { return 3.f * (float)((i * 7 + c) % 13) + 10.f; });
    LT_FitTerms(63, 1, w, &r2, &mae);
    EXPECT_NEAR(w[5], 3.0, 1e-3);
    EXPECT_NEAR(w[6], 10.0, 1e-2);
    EXPECT_NEAR(w[1], 0.0, 1e-3);
    EXPECT_GT(r2, 0.9999);
    LT_FitTerms(63, 0, w, &r2, &mae);  // fit 2: no constant column
    EXPECT_EQ(w[6], 0.0);
    EXPECT_GT(w[5], 3.0);
    LT_FitTerms(31, 1, w, &r2, &mae);  // fit 1: no bounce column
    EXPECT_EQ(w[5], 0.0);
    // Predictions are clamped to the cap before the error is taken.
    Samples(10, [](int i, int s, int c) { return s == 0 ? (i == 0 ? 1000.f : 1.f) : 0.f; },
            [](int, int) { return 100.f; });
    LT_FitTerms(1, 0, w, &r2, &mae);
    EXPECT_GT(mae, 0);
}

// Terms of a room with a point light, a spot and a lamp patch; its lightmap is set to known weights of them.
TEST(DvlightFit, RoundTrip)
{
    bsp::LitSpec spec = bsp::LitRoom();
    bsp::Brush lamp = bsp::Box({200, 200, 112}, {240, 240, 128}, 1, "lights/panel");
    lamp.surfFlags = 1;
    spec.base.world.push_back(lamp);
    spec.base.world.push_back(bsp::Box({100, 40, 0}, {120, 60, 80}));
    spec.lights = {{{64, 64, 100}, {1, 0.9f, 0.7f}, 300, 1},
                   {{180, 80, 110}, {0.6f, 0.8f, 1}, 320, 2},
                   {{220, 220, 112}, {1, 1, 1}, 200000, 0}};
    spec.base.entities += LightEntity({180, 80, 110}, "\"_cone\" \"40\"\n\"angle\" \"-2\"\n");
    std::string map = bsp::BuildLit(spec);
    ASSERT_TRUE(LoadMap(map));
    ASSERT_TRUE(LT_DirectPass());
    const double want[4] = {0.3, 0.45, 0.25, 12};  // point, surf, spot, constant
    std::string lit = WithLighting(map, [&](size_t i) {
        std::array<float, 3> c;
        const float *t = &lt.terms[i * 18];
        for (int ch = 0; ch < 3; ch++)
            c[(size_t)ch] = (float)(want[0] * t[ch] + want[1] * t[3 + ch] + want[2] * t[12 + ch] + want[3]);
        return c;
    });
    TempTree tree("dvl");
    std::string path = tree.WriteFile("room.bsp", lit);
    ProcessResult r = RunDvlight({"-map", path, "-debug", "x", "-ls", "0", "-threads", "2", "-bounce", "4"},
                                 tree.root());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string fit = Line(r.output, "fit 1");
    double p, s, sun, sky, spot, k, r2, mae;
    ASSERT_EQ(sscanf(fit.c_str(), "fit 1  point %lf surf %lf sun %lf sky %lf spot %lf const %lf   R2 %lf MAE %lf", &p,
                     &s, &sun, &sky, &spot, &k, &r2, &mae),
              8)
        << fit;
    EXPECT_NEAR(p, want[0], 0.005);
    EXPECT_NEAR(s, want[1], 0.005);
    EXPECT_NEAR(spot, want[2], 0.005);
    EXPECT_NEAR(k, want[3], 0.3);
    EXPECT_EQ(sun, 0);
    EXPECT_EQ(sky, 0);
    EXPECT_GT(r2, 0.999);
    EXPECT_LT(mae, 0.5);
    EXPECT_NE(Line(r.output, "sun fit: no directional sun"), "");
    EXPECT_NE(Line(r.output, "fit 2  point "), "");
}

}  // namespace

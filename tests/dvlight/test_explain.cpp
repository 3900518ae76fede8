// dvlight refuses to write lighting from a fit that explains nothing of the map's lightmap: a
// map whose lights reach none of its lit faces, or whose lightmap runs against its lights, ends
// the run with a line saying so and status 1, and no lighting file (a run that only shows the
// fits goes on); a map its lights explain is written as before.
#include "lt_fixture.h"

namespace {

const std::vector<std::string> FAST = {"-sky", "4", "-bounce", "4", "-ss", "1", "-threads", "1"};

struct Case {
    const char *name;
    bool lights;  // the map has its point light
    std::function<std::array<float, 3>(const float *terms)> lightmap;  // from the sample's terms
    bool written;
    const char *detail;  // in the failure line
};

TEST(DvlightExplain, AFitThatExplainsNothingWritesNothing)
{
    const Case cases[] = {
        {"half the light's term", true, [](const float *t) { return std::array<float, 3>{t[0] / 2, t[1] / 2, t[2] / 2}; },
         true, ""},
        {"flat, no light", false, [](const float *) { return std::array<float, 3>{160, 160, 160}; }, false,
         ", and the map's lights give its lit faces no light"},
        {"against the light", true,
         [](const float *t) {
             float v = std::max(0.f, 180 - t[0] * 2);
             return std::array<float, 3>{v, v, v};
         },
         false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bsp::LitSpec spec = bsp::LitRoom();
        spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
        std::string map = bsp::BuildLit(spec);
        ASSERT_TRUE(LoadMap(map));
        ASSERT_TRUE(LT_DirectPass());
        map = WithLighting(map, [&](size_t i) { return c.lightmap(&lt.terms[i * 18]); });
        if (!c.lights)  // the same lightmap, the light record gone
            map = ReplaceLump(map, 20, "");
        TempTree tree("dvl-explain");
        std::string in = tree.WriteFile("room.bsp", map);
        std::vector<std::string> args = {"-map", in, "-out", "room.dvl"};
        args.insert(args.end(), FAST.begin(), FAST.end());
        ProcessResult run = RunDvlight(args, tree.root());
        std::string fit = Line(run.output, "fit 2 ");
        ASSERT_FALSE(fit.empty()) << run.output;
        if (c.written) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(tree.Exists("room.dvl"));
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_FALSE(tree.Exists("room.dvl"));
        EXPECT_FALSE(tree.Exists("room.dvl.tmp"));
        std::string line = Line(run.output, "dvlight: the fit explains nothing of the map's lightmap (R2 ");
        ASSERT_FALSE(line.empty()) << run.output;
        EXPECT_NE(line.find(std::string(c.detail) + "); nothing written"), std::string::npos) << line;
        EXPECT_EQ(run.output.find("\nC  hires"), std::string::npos) << "no final pass after a failed fit";
        // A run that only shows the fits writes no lighting and goes on.
        ProcessResult fits =
            RunDvlight({"-map", in, "-out", "room.dvl", "-ls", "0", "-sky", "4", "-bounce", "4"}, tree.root());
        EXPECT_EQ(fits.status, 0) << fits.output;
        EXPECT_FALSE(tree.Exists("room.dvl"));
    }
}

// A map compiled without a light pass has its lights but a black lightmap, an empty lighting
// lump or faces without lightmaps: a fit to it would score perfectly with every weight 0. It is
// refused before any pass, and nothing is written; a run that only shows the fits goes on.
TEST(DvlightExplain, AMapWithoutLightingIsRefused)
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    std::string lit = bsp::BuildLit(spec);
    auto [at, len] = bsp::LumpRange(lit, 7);
    ASSERT_GT(len, 0);
    std::string black = lit, empty = ReplaceLump(lit, 7, ""), unlit = lit;
    black.replace((size_t)at, (size_t)len, (size_t)len, '\0');
    auto [faces, facesLen] = bsp::LumpRange(lit, 6);
    for (int f = 0; f < facesLen / 44; f++)
        bsp::PutLong(unlit, faces + 44 * f + 28, -1);  // no face has a lightmap
    const struct {
        const char *name;
        const std::string &map;
        const char *why;
    } cases[] = {
        {"black", black, "its lightmap is black"},
        {"empty", empty, "its lighting lump is empty"},
        {"no lightmaps", unlit, "none of its faces has a lightmap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree("dvl-unlit");
        std::string in = tree.WriteFile("room.bsp", c.map);
        std::vector<std::string> args = {"-map", in, "-out", "room.dvl", "-outbsp", "lit.bsp"};
        args.insert(args.end(), FAST.begin(), FAST.end());
        ProcessResult run = RunDvlight(args, tree.root());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("dvlight: the map has no lighting to learn from (") + c.why +
                                  ": compiled without a light pass); nothing written\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("A  native"), std::string::npos) << run.output;
        EXPECT_FALSE(tree.Exists("room.dvl") || tree.Exists("lit.bsp") || tree.Exists("room.dvl.tmp"));
        ProcessResult fits =
            RunDvlight({"-map", in, "-out", "room.dvl", "-ls", "0", "-sky", "4", "-bounce", "4"}, tree.root());
        EXPECT_EQ(fits.status, 0) << fits.output;
    }
}

}  // namespace

// The sample's start view under Xvfb with the GL renderer, once with the level's lightmaps and
// once with r_lightmaps 0 (faces shaded by their normals): the lightmaps change the view, and
// they follow the hall's lights: the right wall, lit by the warm lamp ahead on the right, gains
// on the left wall, far from it, and turns warm. Skipped without xvfb-run or a GL window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/writers/pak_builder.h"
#include "support/missing_tool.h"
#include "support/png_picture.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {


TEST(SampleLightmaps, TheStartViewIsLitByTheHallsLights)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-lightmaps");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    // Counted in drawn frames: the second picture is drawn after the change however slowly.
    script += "screenshot png\nset r_lightmaps 0\ndv_after 18 screenshot png\ndv_after 36 quit\n";
    std::string output;
    int status = -1;
    if (!RunSampleUnderXvfb(dir, script, "1024x768x24", {}, output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("ref_gl3: the world's light program failed"), std::string::npos) << output;

    Picture lit, plain;
    ASSERT_TRUE(LoadPng(dir.Path("user/scrnshot/k7_0000.png"), lit)) << output;
    ASSERT_TRUE(LoadPng(dir.Path("user/scrnshot/k7_0001.png"), plain)) << output;
    ASSERT_EQ(lit.width, plain.width);
    ASSERT_EQ(lit.height, plain.height);
    // The side walls between the ceiling and the floor, clear of the HUD and the notify lines.
    const double left[4] = {0.02, 0.2, 0.18, 0.5}, right[4] = {0.82, 0.2, 0.98, 0.5};
    double litLeft = MeanIn(lit, left[0], left[1], left[2], left[3]);
    double litRight = MeanIn(lit, right[0], right[1], right[2], right[3]);
    double plainLeft = MeanIn(plain, left[0], left[1], left[2], left[3]);
    double plainRight = MeanIn(plain, right[0], right[1], right[2], right[3]);
    ASSERT_GT(plainLeft, 20);
    ASSERT_GT(plainRight, 20);
    std::string means = "lit " + std::to_string(litLeft) + " / " + std::to_string(litRight) + ", plain " +
                        std::to_string(plainLeft) + " / " + std::to_string(plainRight);
    EXPECT_GT(litRight / plainRight, 1.5 * (litLeft / plainLeft)) << means;
    EXPECT_GT(litRight, litLeft + 40) << means;
    // The warm lamp: red gains more than blue on its wall.
    auto warmth = [&](const Picture &p) {
        return MeanIn(p, right[0], right[1], right[2], right[3], 0) - MeanIn(p, right[0], right[1], right[2], right[3], 2);
    };
    EXPECT_GT(warmth(lit), warmth(plain) + 10) << means;
}

}  // namespace

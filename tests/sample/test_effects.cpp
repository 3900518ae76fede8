// The sample's effects: every effect file dvsample writes starts with dv_fxplay and, under Xvfb
// with the GL renderer, changes the picture where it plays; the effects self-test passes every
// check on the sample. Skipped without xvfb-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/process.h"
#include "support/sample_server.h"

#if defined(DV_REF_GL3)
#include "support/missing_tool.h"
#include "support/png_picture.h"

namespace {

// The effects the sample writes, as dv_fxplay names them.
const char *const EFFECTS[] = {"sample/sparks", "sample/smoke", "sample/impact", "sample/muzzleflash",
                               "environ/wallspark"};



TEST(SampleEffects, EveryEffectFileStartsAndShowsAndTheSelfTestPasses)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-fx");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    // Each effect plays below the view's centre, under the spinner and above the status bar:
    // a picture before it and one a few frames after it started.
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    // Each step starts the next, counted in drawn frames, and every frame advances the game by
    // the same 1/60 s (fixedtime): an effect's life is then a number of frames however slowly a
    // loaded machine draws them. The picture after an effect is taken a quarter of a second
    // after it started; each effect has died out (2 s) before the next one's first picture.
    int shot = 0;
    for (const char *effect : EFFECTS) {
        std::string step = "fxstep" + std::to_string(shot / 2);
        std::string next = shot / 2 + 1 < (int)std::size(EFFECTS) ? "dv_after 120 fxstep" + std::to_string(shot / 2 + 1)
                                                                   : std::string("dv_after 30 fxend");
        script += "alias " + step + " \"screenshot png; dv_after 6 dv_fxplay " + effect + " 72 -28; dv_after 21 " +
                  step + "b\"\n";
        script += "alias " + step + "b \"screenshot png; " + next + "\"\n";
        shot += 2;
    }
    script += "alias fxend \"dv_fxselftest; dv_after 3 quit\"\n";
    script += "dv_after 30 fxstep0\n";
    std::string out;
    int status = -1;
    if (!RunSampleUnderXvfb(dir, script, "800x600x24", {"+set", "fixedtime", "16667"}, out, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << out;
    EXPECT_EQ(status, 0) << out;

    EXPECT_EQ(out.find("did not start"), std::string::npos) << out;
    EXPECT_EQ(out.find("FX_System: Unable to find file"), std::string::npos) << out;
    EXPECT_GT(LinesStartingWith(out, "PASS ").size(), 10u) << out;
    EXPECT_EQ(LinesStartingWith(out, "FAIL ").size(), 0u) << out;

    for (int i = 0; i < shot; i += 2) {
        Picture before, after;
        char name[64];
        snprintf(name, sizeof(name), "user/scrnshot/k7_%04d.png", i);
        ASSERT_TRUE(LoadPng(dir.Path(name), before)) << name << "\n" << out;
        snprintf(name, sizeof(name), "user/scrnshot/k7_%04d.png", i + 1);
        ASSERT_TRUE(LoadPng(dir.Path(name), after)) << name << "\n" << out;
        ASSERT_EQ(before.width, after.width);
        int w = before.width, h = before.height;
        EXPECT_GT(ChangedPixels(before, after, w / 5, h / 2 + h / 20, w * 4 / 5, h * 4 / 5), 30)
            << EFFECTS[i / 2] << " left no mark below the centre of the view";
    }
}

}  // namespace

#else

TEST(SampleEffects, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif

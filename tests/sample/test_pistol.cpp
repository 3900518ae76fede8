// The shooter's own pistol on the sample level, under Xvfb with the GL renderer: the view shows
// the pistol low on the right (it goes with cl_gun 0), and a shot shows its flash at the muzzle.
// Skipped (failed under CI) without xvfb-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/missing_tool.h"
#include "support/process.h"
#include "support/sample_server.h"

#if defined(DV_REF_GL3)
#include "support/png_picture.h"

namespace {

const int SHOTS_DURING_FIRE = 24;  // pictures while the trigger is held

// Pixels in a rectangle (fractions of the picture) bright and warm as the flash.
int FlashPixels(const Picture &p, double x0, double y0, double x1, double y1)
{
    int n = 0;
    for (int y = (int)(y0 * p.height); y < (int)(y1 * p.height); y++)
        for (int x = (int)(x0 * p.width); x < (int)(x1 * p.width); x++) {
            const unsigned char *c = p.At(x, y);
            n += c[0] > 200 && c[1] > 150 && c[0] >= c[2];
        }
    return n;
}

TEST(SamplePistol, TheShooterSeesHisPistolAndItsFlash)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-pistol");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    // Picture 0 without the view weapon, 1 with it, then one picture a drawn frame while the
    // trigger is held (the pistol fires every 0.3 s, its flare lives 0.1 s). The steps count drawn
    // frames (dv_after); a fixed millisecond of game time per pass of the main loop makes each
    // drawn frame the same few of them however slowly this machine draws.
    script += "set fixedtime 1000\nset crosshair 0\nset cl_gun 0\n";
    script += "alias dv_bare \"screenshot png; set cl_gun 1; dv_after 5 dv_armed\"\n";
    script += "alias dv_armed \"screenshot png; +attack; dv_after 2 dv_shot0\"\n";
    for (int i = 0; i < SHOTS_DURING_FIRE; i++)
        script += "alias dv_shot" + std::to_string(i) + " \"screenshot png; dv_after 1 dv_shot" +
                  std::to_string(i + 1) + "\"\n";
    script += "alias dv_shot" + std::to_string(SHOTS_DURING_FIRE) + " \"-attack; dv_after 3 quit\"\n";
    script += "dv_delay 0.5 \"dv_after 5 dv_bare\"\n";
    std::string out;
    int status = -1;
    if (!RunSampleUnderXvfb(dir, script, "800x600x24", {}, out, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << out;
    EXPECT_EQ(status, 0) << out;

    // With DV_PISTOL_SHOTS naming a folder, the pictures are also copied there for a person.
    const char *keep = getenv("DV_PISTOL_SHOTS");
    std::vector<Picture> shots(2 + SHOTS_DURING_FIRE);
    for (size_t i = 0; i < shots.size(); i++) {
        char name[64];
        snprintf(name, sizeof(name), "user/scrnshot/k7_%04zu.png", i);
        ASSERT_TRUE(LoadPng(dir.Path(name), shots[i])) << name << "\n" << out;
        ASSERT_EQ(shots[i].width, shots[0].width);
        if (keep)
            std::ofstream(std::string(keep) + "/" + (name + 14), std::ios::binary) << dir.ReadFile(name);
    }
    const Picture &bare = shots[0], &armed = shots[1];
    // The pistol: dark grey boxes from its muzzle right of and below the centre to the lower right.
    EXPECT_GT(ChangedIn(bare, armed, 0.6, 0.65, 0.85, 1.0), 2000) << "the pistol is drawn low on the right";
    EXPECT_EQ(ChangedIn(bare, armed, 0.0, 0.1, 0.45, 0.8), 0) << "and nowhere else";
    EXPECT_LT(MeanIn(armed, 0.66, 0.8, 0.72, 0.9), MeanIn(bare, 0.66, 0.8, 0.72, 0.9))
        << "its grip is darker than the floor";

    // The flash: at least one picture while firing holds the flare's glow and its light around
    // the muzzle, which the armed view before firing lacks.
    int before = FlashPixels(armed, 0.5, 0.55, 0.75, 0.8), most = 0;
    for (size_t i = 2; i < shots.size(); i++)
        most = std::max(most, FlashPixels(shots[i], 0.5, 0.55, 0.75, 0.8));
    EXPECT_GT(most, before + 500) << "no picture while firing shows the muzzle flash";
    EXPECT_EQ(out.find("FX_System: Unable to find file"), std::string::npos) << out;
}

}  // namespace

#else

TEST(SamplePistol, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif

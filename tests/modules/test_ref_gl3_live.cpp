// The game on screen: Dravik under Xvfb on the sample level with the GL renderer, a screenshot
// once the level is up, two renderer restarts and another screenshot. Skipped where xvfb-run or
// the programs are missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "support/builders/pak_builder.h"
#include "support/process.h"

#if defined(DV_REF_GL3)
#include "support/png_picture.h"
#include "support/missing_tool.h"
#include "support/sample_server.h"

namespace {

// The world's faces: more than one shade across the middle, none of it the clear colour.
void ExpectWorld(const Picture &p)
{
    std::set<unsigned> shades;
    int black = 0;
    for (int y = p.height / 4; y < p.height * 3 / 4; y += 4)
        for (int x = p.width / 4; x < p.width * 3 / 4; x += 4) {
            const unsigned char *c = p.At(x, y);
            shades.insert((unsigned)(c[0] | c[1] << 8 | c[2] << 16));
            black += c[0] + c[1] + c[2] == 0;
        }
    EXPECT_GE(shades.size(), 2u);
    EXPECT_EQ(black, 0);
}

// Console text: rows near the top with many bright pixels (the notify lines).
int BrightRows(const Picture &p, int rows)
{
    int found = 0;
    for (int y = 0; y < rows && y < p.height; y++) {
        int bright = 0;
        for (int x = 0; x < p.width; x++) {
            const unsigned char *c = p.At(x, y);
            bright += c[0] > 200 && c[1] > 200;
        }
        found += bright >= 20;
    }
    return found;
}

TEST(RefGl3Live, SampleLevelShowsAndSurvivesRestarts)
{
    std::string dravik = BuildDir() + "/Dravik", sample = BuildDir() + "/dvsample";
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    if (access(dravik.c_str(), X_OK) != 0 || access(sample.c_str(), X_OK) != 0)
        GTEST_SKIP() << "Dravik or dvsample not built";
    TempTree dir("dvgl3live");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    auto frames = [&](int n) {
        for (int i = 0; i < n; i++)
            script += "wait\n";
    };
    // The notify lines stay, so the console's text is on every picture however slow the frames; the
    // echoed lines are long, since earlier lines may be cleared when the level comes up.
    frames(300);
    script += "echo the level is up and this notify line is drawn on the picture\n";
    frames(5);
    script += "screenshot png\nvid_restart\n";
    frames(60);
    script += "vid_restart\n";
    frames(200);
    script += "echo the renderer restarted twice and this notify line is drawn again\n";
    frames(5);
    script += "screenshot png\nquit\n";

    // con_ttf 0: the bitmap console font, whose bright rows the checks below count.
    std::string output;
    int status = -1;
    if (!RunSampleUnderXvfb(dir, script, "1024x768x24", {"+set", "con_notifytime", "1000", "+set", "con_ttf", "0"},
                            output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    size_t loads = 0;
    for (size_t at = output.find("Successfully loaded ref_gl3.so"); at != std::string::npos;
         at = output.find("Successfully loaded ref_gl3.so", at + 1))
        loads++;
    EXPECT_EQ(loads, 3u) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;

    for (const char *name : {"user/scrnshot/k7_0000.png", "user/scrnshot/k7_0001.png"}) {
        SCOPED_TRACE(name);
        Picture picture;
        ASSERT_TRUE(LoadPng(dir.Path(name), picture)) << output;
        ExpectWorld(picture);
        EXPECT_GE(BrightRows(picture, picture.height / 8), 2) << "the console's text rows";
    }
}

}  // namespace

#else

TEST(RefGl3Live, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif

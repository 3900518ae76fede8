// The game on screen: Dravik under Xvfb on the sample level with the GL renderer, a screenshot
// once the level is up, two renderer restarts and another screenshot; and a mod's pictures that
// claim more than their files hold. Skipped where the programs are missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tools/writers/pak_builder.h"
#include "support/process.h"

#if defined(DV_REF_GL3)
#include "support/live_process.h"
#include "support/pcx_writer.h"
#include "support/peak_memory.h"
#include "support/png_picture.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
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

// Dravik with the GL renderer on the sample level in the mod "testmod", on a fresh X server,
// until its level has run a while: the peak of its resident memory in kilobytes (-1 when it
// could not run), and its log.
long PeakOfGlClient(TempTree &dir, std::string &log)
{
    PrivateXvfb server;
    std::string display = server.Start("640x480x24");
    if (display.empty())
        return -1;
    ScopedEnv env;
    SetGlClientEnvironment(env, display, dir);
    // The sanitizer's quarantine keeps freed blocks resident up to 256 MB: what was freed is not
    // what the client holds.
    env.Set("ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=0");
    dir.WriteFile("base/pictures.cfg", "dv_after 150 echo the level ran on\n");
    std::filesystem::remove_all(dir.Path("home"));
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "game", "testmod", "+set", "vid_renderer", "gl3", "+map",
                        "sample", "+exec", "pictures.cfg"},
                       dir.root());
    bool ran = AwaitClientLog(dir, "the level ran on", 120000);
    long peak = client.PeakResidentKb();
    client.Signal(SIGTERM);
    int status = client.Wait(60000);
    log = client.Output() + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(status, 0) << log;
    return ran ? peak : -1;
}

// A mod's pictures whose headers claim far more than their files hold: a floor texture of 38
// bytes claiming 23000 x 23000 pixels, and a HUD frame of some 900 bytes claiming 8192 lines of
// 65535 bytes; and a wall texture of 300 MB, refused from its length before it is read. Each is
// refused with a line naming it (the level draws on without them) and the
// client's memory stays what it is without them. (Its peak, some 270 MB in the sanitized build
// with GL in software, is mostly the sanitizer's and the GL library's.)
TEST(RefGl3Live, PicturesClaimingMoreThanTheirFilesHoldAreRefused)
{
    std::string dravik = BuildDir() + "/Dravik", sample = BuildDir() + "/dvsample";
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "no Xvfb";
    if (access(dravik.c_str(), X_OK) != 0 || access(sample.c_str(), X_OK) != 0)
        GTEST_SKIP() << "Dravik or dvsample not built";
    TempTree dir("dvgl3pics");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string log;
    long plain = PeakOfGlClient(dir, log);
    if (plain < 0 && log.find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << log;
    ASSERT_GT(plain, 0) << log;

    std::string tga(38, '\x55');
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xd8, 0x59, 0xd8, 0x59, 32, 0};
    tga.replace(0, sizeof(header), reinterpret_cast<const char *>(header), sizeof(header));
    dir.WriteFile("testmod/textures/sample/floor.tga", tga);
    pcx::Image frame;
    frame.width = frame.height = 16;
    frame.pixels.assign(16 * 16, 7);
    frame.palette.assign(768, 0x80);
    std::string pcx = frame.Build();
    pcx[10] = (char)0xff, pcx[11] = 0x1f;  // the last line 8191
    pcx[66] = pcx[67] = (char)0xff;        // 65535 bytes a line
    ASSERT_LT(pcx.size(), 1000u);
    dir.WriteFile("testmod/pics/interface2/frame_top.pcx", pcx);
    ASSERT_TRUE(WriteSparseFile(dir.Path("testmod/textures/sample/wall.tga"), 300LL << 20));

    long peak = PeakOfGlClient(dir, log);
    ASSERT_GT(peak, 0) << log;
    for (const char *line : {"ref_gl3: textures/sample/floor.tga: 23000 x 23000 pixels is more than",
                             "ref_gl3: pics/interface2/frame_top.pcx: cut short",
                             "ref_gl3: textures/sample/wall.tga: 314572800 bytes, more than the "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    size_t wall = log.find("textures/sample/wall.tga");
    EXPECT_EQ(log.find("textures/sample/wall.tga", wall + 1), std::string::npos) << "one line\n" << log;
    printf("peak resident: %ld KB without the pictures, %ld KB with them\n", plain, peak);
    EXPECT_LT(peak, plain + 32 * 1024) << "peak resident kilobytes with the pictures";
}

}  // namespace

#else

TEST(RefGl3Live, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif

// A mod author's PNG pictures win over the base game's TGA ones of the same name: Dravik under
// Xvfb with the GL renderer on the sample, once as it is and once with a mod folder holding a PNG
// for each of the level's textures and for the console background. The mod's start view differs
// from the base one over most of the view, and so does the open console. A mod whose pictures
// are small PNGs carrying compressed data for a great deal more is refused picture by picture,
// with a line each, in no more memory than the same mod's good pictures take.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/builders/png_builder.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/png_picture.h"
#include "support/process.h"
#include "support/private_xvfb.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// A PNG of one colour with a darker grid, so that a texture of it reads as a surface.
std::string FlatPng(unsigned char r, unsigned char g, unsigned char b)
{
    const int side = 32;
    std::vector<unsigned char> rgb;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            bool line = x % 16 == 0 || y % 16 == 0;
            for (unsigned char c : {r, g, b})
                rgb.push_back(line ? c / 2 : c);
        }
    std::string png;
    stbi_write_png_to_func([](void *out, void *data, int size) { ((std::string *)out)->append((char *)data, size); },
                           &png, side, side, 3, rgb.data(), side * 3);
    return png;
}

// Runs the sample with the extra arguments: the start view, then the open console, as
// screenshots moved to shots/<tag>/ so that the next run numbers its own from 0. False when no
// GL window could be made.
bool Shoot(TempTree &dir, const std::vector<std::string> &extra, const std::string &tag, std::string &output)
{
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    // Counted in drawn frames of a fixed 1/60 s each: the console has come down by the second
    // picture however slowly a loaded machine draws.
    script += "screenshot png\ntoggleconsole\ndv_after 90 screenshot png\ndv_after 120 quit\n";
    int status = -1;
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"+set", "fixedtime", "16667"});
    if (!RunSampleUnderXvfb(dir, script, "800x600x24", args, output, status))
        return false;
    EXPECT_EQ(status, 0) << output;
    std::error_code ec;
    std::filesystem::create_directories(dir.Path("shots"), ec);
    std::filesystem::rename(dir.Path("user/scrnshot"), dir.Path("shots/" + tag), ec);
    return true;
}

TEST(SampleModPictures, AModsPngPicturesReplaceTheBaseGamesTgas)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-modpng");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    int textures = 0;
    for (const auto &[name, data] : PakFiles(dir.ReadFile("base/pak0.pak")))
        if (name.rfind("textures/sample/", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tga") {
            dir.WriteFile("mod/" + name.substr(0, name.size() - 4) + ".png", FlatPng(220, 40, 200));
            textures++;
        }
    ASSERT_GE(textures, 4);
    dir.WriteFile("mod/pics/conback.png", FlatPng(40, 200, 60));

    std::string output;
    if (!Shoot(dir, {}, "base", output) || !Shoot(dir, {"+set", "game", "mod"}, "mod", output))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    Picture baseView, baseConsole, modView, modConsole;
    ASSERT_TRUE(LoadPng(dir.Path("shots/base/k7_0000.png"), baseView) &&
                LoadPng(dir.Path("shots/base/k7_0001.png"), baseConsole));
    ASSERT_TRUE(LoadPng(dir.Path("shots/mod/k7_0000.png"), modView) &&
                LoadPng(dir.Path("shots/mod/k7_0001.png"), modConsole))
        << output;
    ASSERT_EQ(baseView.width, modView.width);
    ASSERT_EQ(baseView.height, modView.height);

    // The view between the notify lines and the status bar; the console's upper part.
    double area = baseView.width * baseView.height;
    EXPECT_GT(ChangedIn(baseView, modView, 0, 0.1, 1, 0.75), 0.5 * 0.65 * area) << "the mod's PNG textures";
    EXPECT_GT(ChangedIn(baseConsole, modConsole, 0, 0, 1, 0.3), 0.5 * 0.3 * area) << "the mod's PNG console picture";
    // The mod's textures are the magenta ones (blue over green), its console picture the green one.
    auto over = [](const Picture &p, double y0, double y1, int a, int b) {
        return MeanIn(p, 0, y0, 1, y1, a) - MeanIn(p, 0, y0, 1, y1, b);
    };
    EXPECT_GT(over(modView, 0.1, 0.75, 2, 1), over(baseView, 0.1, 0.75, 2, 1) + 20);
    EXPECT_GT(over(modConsole, 0, 0.3, 1, 0), over(baseConsole, 0, 0.3, 1, 0) + 20);
}

// Dravik with the mod on the display, until the start view and then the open console have been
// drawn: its peak resident memory in kB (-1 when it could not start), its log in `log`.
long PeakDrawingTheMod(TempTree &dir, const std::string &display, std::string &log)
{
    std::string script;
    for (int i = 0; i < 100; i++)
        script += "wait\n";
    script += "toggleconsole\ndv_after 5 echo @@drawn\n";
    dir.WriteFile("base/shots.cfg", script);
    std::filesystem::remove(dir.Path("home/DRAVIK/stdout.txt"));
    ScopedEnv env;
    SetGlClientEnvironment(env, display, dir);
    LiveProcess dravik(BuildDir() + "/Dravik", {"+set", "dv_noimport", "1", "+set", "game", "mod", "+set",
                                                "vid_renderer", "gl3", "+map", "sample", "+exec", "shots.cfg"},
                       dir.root());
    bool drawn = AwaitClientLog(dir, "@@drawn", 180000);
    long peak = drawn ? dravik.PeakResidentKb() : -1;
    dravik.Signal(SIGTERM);
    dravik.Wait(30000);
    log = dir.ReadFile("home/DRAVIK/stdout.txt") + dravik.Output();
    return peak;
}

TEST(SampleModPictures, PicturesInflatingPastTheirRowsAreRefusedInLittleMemory)
{
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "no Xvfb";
    TempTree dir("dvsample-modbomb");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::vector<std::string> textures;
    for (const auto &[name, data] : PakFiles(dir.ReadFile("base/pak0.pak")))
        if (name.rfind("textures/sample/", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tga")
            textures.push_back(name.substr(0, name.size() - 4) + ".png");
    ASSERT_GE(textures.size(), 4u);
    // The floor's texture takes the file whose data reads as two streams.
    std::string floor = textures[2];
    for (const std::string &t : textures)
        if (t.find("floor") != std::string::npos)
            floor = t;
    if (floor == textures[0] || floor == textures[1])
        std::swap(textures[floor == textures[0] ? 0 : 1], textures[2]);
    PrivateXvfb server;
    std::string display = server.Start("640x480x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";

    // First the mod with good pictures of the same sides, then with the bombs in their place:
    // a texture and the console's picture inflating to 1 GiB, another texture to 256 MiB, the
    // floor's a file whose data is its rows read from the third byte and 1 GiB of zeros read from
    // the first, as its CgBI chunk asks, and another texture's with an empty data chunk first.
    png::Image good = png::Solid(16, 16, 0xFF808080u), huge = good, large = good, empty_chunk = good;
    huge.extra_mb = 1024;
    large.extra_mb = 256;
    empty_chunk.empty_data_chunk = true;
    const std::vector<std::pair<std::string, std::string>> bombs = {
        {textures[0], huge.Build()}, {textures[1], large.Build()}, {"pics/conback.png", huge.Build()}};
    for (const auto &[path, file] : bombs)
        dir.WriteFile("mod/" + path, good.Build());
    const std::string two_streams = png::TwoStreams(1024, true);
    EXPECT_LT(two_streams.size(), 1200000u);
    dir.WriteFile("mod/" + floor, png::Noise(171, 127, 8, 2, false, false, 1));
    dir.WriteFile("mod/" + textures[3], good.Build());
    std::string goodLog, bombLog;
    long goodPeak = PeakDrawingTheMod(dir, display, goodLog);
    if (goodPeak < 0 && goodLog.find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << goodLog;
    ASSERT_GT(goodPeak, 0) << goodLog;
    for (const auto &[path, file] : bombs)
        dir.WriteFile("mod/" + path, file);
    dir.WriteFile("mod/" + floor, two_streams);
    dir.WriteFile("mod/" + textures[3], empty_chunk.Build());
    long bombPeak = PeakDrawingTheMod(dir, display, bombLog);
    ASSERT_GT(bombPeak, 0) << bombLog;

    EXPECT_EQ(goodLog.find("ref_gl3: mod"), std::string::npos) << goodLog;
    EXPECT_EQ(goodLog.find("ref_gl3: textures"), std::string::npos) << goodLog;
    EXPECT_EQ(goodLog.find("ref_gl3: pics"), std::string::npos) << goodLog;
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto &[path, file] : bombs)
        lines.push_back({path, "its image data inflates past the 1040 bytes its 16 rows need"});
    lines.push_back({floor, "it has a CgBI chunk (not a standard PNG)"});
    lines.push_back({textures[3], "it has an empty image data chunk"});
    for (const auto &[path, reason] : lines) {
        std::string line = "ref_gl3: " + path + ": " + reason + "\n";
        size_t at = bombLog.find(line);
        EXPECT_NE(at, std::string::npos) << path << "\n" << bombLog;
        EXPECT_EQ(bombLog.find("ref_gl3: " + path + ":", at + 1), std::string::npos) << "one line: " << path;
    }
    EXPECT_LT(bombPeak, goodPeak + 64 * 1024) << "kB at the peak: " << goodPeak << " with good pictures";
}

}  // namespace

// What a person sees on the sample level: Dravik under Xvfb with the GL renderer. The start view
// shows the spinner turning in front of the player; the console's text is drawn with the sample's
// own font (a glyph on screen matches pics/conchars pixel for pixel). Skipped without xvfb-run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/builders/pak_builder.h"
#include "support/process.h"

#if defined(DV_REF_GL3)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

const int CELL = 8;  // the font's cell, 16 x 16 cells

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char *At(int x, int y) const { return &rgba[((size_t)y * (size_t)width + (size_t)x) * 4]; }
};

bool Decode(const std::string &bytes, Picture &p)
{
    int comps = 0;
    unsigned char *data = stbi_load_from_memory((const stbi_uc *)bytes.data(), (int)bytes.size(), &p.width, &p.height, &comps, 4);
    if (!data)
        return false;
    p.rgba.assign(data, data + (size_t)p.width * (size_t)p.height * 4);
    stbi_image_free(data);
    return true;
}

// One file of a pak archive: the directory's 64-byte entries after the 12-byte header.
std::string PakFile(const std::string &pak, const std::string &name)
{
    auto word = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= pak.size())
            memcpy(&v, pak.data() + at, 4);
        return (size_t)v;
    };
    size_t dir = word(4), len = word(8);
    for (size_t e = dir; e + 64 <= dir + len && e + 64 <= pak.size(); e += 64)
        if (!strncmp(pak.data() + e, name.c_str(), 56)) {
            size_t at = word(e + 56), size = word(e + 60);
            return at + size <= pak.size() ? pak.substr(at, size) : "";
        }
    return "";
}

// The font's cell of a character as lit / unlit, from its alpha.
std::vector<bool> FontCell(const Picture &font, int c)
{
    std::vector<bool> cell;
    for (int y = 0; y < CELL; y++)
        for (int x = 0; x < CELL; x++)
            cell.push_back(font.At((c & 15) * CELL + x, (c >> 4) * CELL + y)[3] > 128);
    return cell;
}

// Places where the screen shows exactly the cell at the given scale: lit pixels bright, the others not.
int CountGlyph(const Picture &shot, const std::vector<bool> &cell, int scale)
{
    int found = 0;
    int side = CELL * scale;
    for (int y0 = 0; y0 + side <= shot.height; y0++)
        for (int x0 = 0; x0 + side <= shot.width; x0++) {
            bool match = true;
            for (int i = 0; i < CELL * CELL && match; i++) {
                const unsigned char *p = shot.At(x0 + (i % CELL) * scale, y0 + (i / CELL) * scale);
                bool bright = p[0] > 180 && p[1] > 180 && p[2] > 180;
                match = bright == cell[(size_t)i];
            }
            found += match;
        }
    return found;
}

TEST(SampleScreen, StartViewShowsTheSpinnerAndTheConsoleIsReadable)
{
    std::string xvfb = FindInPath("xvfb-run");
    std::string dravik = BuildDir() + "/Dravik", sample = BuildDir() + "/dvsample";
    if (xvfb.empty())
        GTEST_SKIP() << "no xvfb-run";
    TempTree dir("dvsample-screen");
    ProcessResult made = RunProcess(sample, {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    // Two start views a server frame or more apart, then the console with a known line.
    script += "screenshot png\ndv_delay 0.5 screenshot png\ndv_delay 1 toggleconsole\n"
              "dv_delay 2 echo @@@@ Sample @@@@\ndv_delay 3 screenshot png\ndv_delay 3.5 quit\n";
    dir.WriteFile("base/shots.cfg", script);

    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the GL and X libraries keep blocks
    // con_ttf 0: the bitmap console font, whose bright cells the checks below look for.
    ProcessResult r = RunProcess(xvfb, {"-a", "-s", "-screen 0 1024x768x24", dravik, "+set", "dv_noimport", "1", "+set",
                                        "con_ttf", "0", "+set", "vid_renderer", "gl3", "+map", "sample", "+exec", "shots.cfg"},
                                 dir.root(), 240);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string output = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    if (output.find("Successfully loaded ref_gl3.so") == std::string::npos)
        GTEST_SKIP() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(r.status, 0) << output;

    Picture shots[3];
    for (int i = 0; i < 3; i++) {
        std::string name = "user/scrnshot/k7_000" + std::to_string(i) + ".png";
        ASSERT_TRUE(Decode(dir.ReadFile(name), shots[i])) << name << "\n" << output;
        ASSERT_EQ(shots[i].width, shots[0].width);
        ASSERT_EQ(shots[i].height, shots[0].height);
    }

    // The spinner: below the notify lines, only a small patch ahead and above the eye changes
    // between the two start views.
    const Picture &a = shots[0], &b = shots[1];
    int minX = a.width, maxX = -1, minY = a.height, maxY = -1, changed = 0;
    for (int y = a.height / 8; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            if (memcmp(a.At(x, y), b.At(x, y), 3)) {
                changed++;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    ASSERT_GT(changed, 20) << "nothing turned in the start view";
    EXPECT_GT(minX, a.width * 2 / 5);
    EXPECT_LT(maxX, a.width * 3 / 5);
    EXPECT_GT(minY, a.height / 5);
    EXPECT_LT(maxY, a.height / 2);

    // The console: the echoed '@' and 'S' as the font draws them.
    Picture font;
    ASSERT_TRUE(Decode(PakFile(dir.ReadFile("base/pak0.pak"), "pics/conchars.tga"), font));
    ASSERT_EQ(font.width, 16 * CELL);
    int best = 0;
    for (int scale = 1; scale <= 2; scale++)
        best = std::max(best, CountGlyph(shots[2], FontCell(font, '@'), scale));
    EXPECT_GE(best, 8) << "the line \"@@@@ Sample @@@@\" in the console";
    EXPECT_EQ(CountGlyph(shots[0], FontCell(font, '@'), 1), 0);
}

}  // namespace

#else

TEST(SampleScreen, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif

// What a person sees on the sample level: Dravik under Xvfb with the GL renderer. The start view
// shows the spinner turning in front of the player; the console's text is drawn with the sample's
// own font (a glyph on screen matches pics/conchars pixel for pixel); the HUD shows its status
// bar and crosshair on the sample's pictures; with no level running the menus cover the console's
// log. Skipped without xvfb-run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/process.h"
#include "support/missing_tool.h"
#include "support/sample_server.h"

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

// Runs Dravik on the sample under Xvfb with the script; con_ttf 0: the bitmap console font,
// whose bright cells the checks below look for. The scripts count their steps in drawn frames
// (dv_after), each a fixed 1/60 s of the game (fixedtime): the view turns and the console comes
// down by the same frame however slowly a loaded machine draws.
const std::vector<std::string> FRAME_CLOCK = {"+set", "con_ttf", "0", "+set", "fixedtime", "16667"};

bool RunOnSample(TempTree &dir, const std::string &script, std::string &output, int &status)
{
    return RunSampleUnderXvfb(dir, script, "1024x768x24", FRAME_CLOCK, output, status);
}

TEST(SampleScreen, StartViewShowsTheSpinnerAndTheConsoleIsReadable)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-screen");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    // Two start views a server frame or more apart, then the console with a known line.
    script += "screenshot png\ndv_after 30 screenshot png\ndv_after 35 toggleconsole\n"
              "dv_after 40 echo @@@@ Sample @@@@\ndv_after 100 screenshot png\ndv_after 105 quit\n";
    std::string output;
    int status = -1;
    if (!RunOnSample(dir, script, output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;

    Picture shots[3];
    for (int i = 0; i < 3; i++) {
        std::string name = "user/scrnshot/k7_000" + std::to_string(i) + ".png";
        ASSERT_TRUE(Decode(dir.ReadFile(name), shots[i])) << name << "\n" << output;
        ASSERT_EQ(shots[i].width, shots[0].width);
        ASSERT_EQ(shots[i].height, shots[0].height);
    }

    // The spinner: below the notify lines and above the status bar (whose panels open and close
    // on their own), only a small patch ahead and above the eye changes between the two start views.
    const Picture &a = shots[0], &b = shots[1];
    int minX = a.width, maxX = -1, minY = a.height, maxY = -1, changed = 0;
    for (int y = a.height / 8; y < a.height * 3 / 4; y++)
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
    ASSERT_TRUE(Decode(PakFileData(dir.ReadFile("base/pak0.pak"), "pics/conchars.tga"), font));
    ASSERT_EQ(font.width, 16 * CELL);
    int best = 0;
    for (int scale = 1; scale <= 2; scale++)
        best = std::max(best, CountGlyph(shots[2], FontCell(font, '@'), scale));
    EXPECT_GE(best, 8) << "the line \"@@@@ Sample @@@@\" in the console";
    EXPECT_EQ(CountGlyph(shots[0], FontCell(font, '@'), 1), 0);
}


// Pixels that differ between two pictures of one size inside a rectangle.
int Changed(const Picture &a, const Picture &b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(a.height, y1); y++)
        for (int x = std::max(0, x0); x < std::min(a.width, x1); x++)
            n += memcmp(a.At(x, y), b.At(x, y), 3) != 0;
    return n;
}

// The HUD on the sample's pictures: the same view with and without it differs in the three
// status-bar panels at the bottom and in the crosshair just below the centre.
TEST(SampleScreen, HudShowsTheStatusBarAndTheCrosshair)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-hud");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    for (int i = 0; i < 200; i++)
        script += "wait\n";
    script += "screenshot png\nset scr_interface 0\nset crosshair 0\ndv_after 18 screenshot png\n"
              "dv_after 36 quit\n";
    std::string output;
    int status = -1;
    if (!RunOnSample(dir, script, output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    Picture on, off;
    ASSERT_TRUE(Decode(dir.ReadFile("user/scrnshot/k7_0000.png"), on)) << output;
    ASSERT_TRUE(Decode(dir.ReadFile("user/scrnshot/k7_0001.png"), off)) << output;
    ASSERT_EQ(on.width, off.width);
    ASSERT_EQ(on.height, off.height);
    int w = on.width, h = on.height, bar = h * 4 / 5;
    EXPECT_GT(Changed(on, off, 0, bar, w / 4, h), 500) << "the item panel";
    EXPECT_GT(Changed(on, off, w * 3 / 8, bar, w * 5 / 8, h), 500) << "health and armour";
    EXPECT_GT(Changed(on, off, w * 3 / 4, bar, w, h), 500) << "the weapon panel";
    EXPECT_GT(Changed(on, off, w / 2 - 12, h / 2 + 2, w / 2 + 12, h / 2 + 20), 8) << "the crosshair";
    EXPECT_EQ(Changed(on, off, 0, h / 8, w / 5, h * 3 / 4), 0) << "nothing else at the left";
}

// The sample's loading page for each kind of level load it names: a level change typed as a
// command, a load and a demo. The page is up only while the load runs, so the menu shot waits for
// the first frame that draws it; each shot shows the page's orange title over the dimmed view.
TEST(SampleScreen, LoadingPageShowsForALevelChangeALoadAndADemo)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-loading");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    // Each stage runs once the player is in the level the stage before loaded: a demo is recorded
    // only from a level the client is in, which may be a frame or more after the server let the
    // commands after the level change run.
    dir.WriteFile("base/stage1.cfg",
                  "record d\ndv_after 30 \"stop; dv_menushot map loading; map sample2; set cl_dvexecactive stage2\"\n");
    dir.WriteFile("base/stage2.cfg", "dv_after 20 \"dv_menushot load loading; load auto; set cl_dvexecactive stage3\"\n");
    dir.WriteFile("base/stage3.cfg", "dv_after 20 \"dv_menushot demo loading; set cl_dvdemoquit 1; demomap d\"\n");
    std::string script = "set cl_dvexecactive stage1\n";
    std::string output;
    int status = -1;
    if (!RunOnSample(dir, script, output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    for (const char *name : {"map", "load", "demo"}) {
        SCOPED_TRACE(name);
        Picture shot;
        ASSERT_TRUE(Decode(dir.ReadFile(std::string("user/menushots/") + name + ".tga"), shot)) << output;
        // The title's orange (240, 144, 48) just above the centre; the level's bricks are darker.
        int orange = 0;
        for (int y = shot.height * 38 / 100; y < shot.height / 2; y++)
            for (int x = shot.width * 2 / 5; x < shot.width * 3 / 5; x++) {
                const unsigned char *p = shot.At(x, y);
                orange += p[0] > 200 && p[1] >= 110 && p[1] <= 170 && p[2] < 90;
            }
        EXPECT_GT(orange, 40) << "the title \"LOADING\"";
    }
}

// Places where the cell shows as a glyph drawn over anything, however faint: every lit pixel
// brighter than every unlit one in all three channels. Lit and unlit pixels are taken in turn and
// a place is given up at the first pixel that breaks the order, which no later pixel can mend.
int CountFaintGlyph(const Picture &shot, const std::vector<bool> &cell, int scale)
{
    std::vector<size_t> lit, unlit;  // byte offsets from the place's corner
    for (int i = 0; i < CELL * CELL; i++)
        (cell[(size_t)i] ? lit : unlit)
            .push_back(((size_t)(i / CELL * scale) * (size_t)shot.width + (size_t)(i % CELL * scale)) * 4);
    std::vector<std::pair<size_t, bool>> order;
    for (size_t i = 0; i < std::max(lit.size(), unlit.size()); i++) {
        if (i < lit.size())
            order.push_back({lit[i], true});
        if (i < unlit.size())
            order.push_back({unlit[i], false});
    }
    int found = 0;
    int side = CELL * scale;
    for (int y0 = 0; y0 + side <= shot.height; y0++)
        for (int x0 = 0; x0 + side <= shot.width; x0++) {
            const unsigned char *corner = shot.At(x0, y0);
            int litMin[3] = {255, 255, 255}, unlitMax[3] = {0, 0, 0};
            bool match = true;
            for (size_t i = 0; i < order.size() && match; i++) {
                const unsigned char *p = corner + order[i].first;
                for (int c = 0; c < 3; c++) {
                    if (order[i].second)
                        litMin[c] = std::min(litMin[c], (int)p[c]);
                    else
                        unlitMax[c] = std::max(unlitMax[c], (int)p[c]);
                    match = match && litMin[c] > unlitMax[c] + 8;
                }
            }
            found += match;
        }
    return found;
}

// With no level running only the console's log lies behind the menus: the main menu and the
// Multiplayer page cover it whole, so not one of the log's glyphs shows through them.
TEST(SampleScreen, MenusWithNoLevelRunningCoverTheConsoleLog)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-menuback");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    for (int i = 0; i < 100; i++)
        script += "wait\n";
    for (int i = 0; i < 60; i++)
        script += "echo @@@@ @@@@ @@@@ @@@@ @@@@ @@@@ @@@@ @@@@\n";
    // The console alone, then the main menu and the Multiplayer page over it, the pointer in a
    // corner where it hides nothing; "start" opens the main menu as a start without a level does.
    const std::string corner = "\"set menu_mouse_x 630; set menu_mouse_y 470\"\n";
    script += "dv_after 30 screenshot png\ndv_after 35 start\ndv_after 40 " + corner +
              "dv_after 100 screenshot png\ndv_after 105 menu multiplayer\ndv_after 110 " + corner +
              "dv_after 170 screenshot png\ndv_after 175 quit\n";
    std::string output;
    int status = -1;
    // Loopback only: the Multiplayer page's own refresh broadcasts nothing.
    std::vector<std::string> args = FRAME_CLOCK;
    args.insert(args.end(), {"+set", "ip", "::1"});
    if (!RunSampleUnderXvfb(dir, script, "1024x768x24", args, output, status,
                            ""))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    Picture font;
    ASSERT_TRUE(Decode(PakFileData(dir.ReadFile("base/pak0.pak"), "pics/conchars.tga"), font));
    const std::vector<bool> at = FontCell(font, '@');
    auto glyphs = [&](const Picture &shot) {
        int n = 0;
        for (int scale = 1; scale <= 2; scale++)
            n += CountFaintGlyph(shot, at, scale);
        return n;
    };
    Picture shots[3];
    for (int i = 0; i < 3; i++) {
        std::string name = "user/scrnshot/k7_000" + std::to_string(i) + ".png";
        ASSERT_TRUE(Decode(dir.ReadFile(name), shots[i])) << name << "\n" << output;
    }
    EXPECT_GE(glyphs(shots[0]), 8) << "the console's log, seen without a menu";
    EXPECT_EQ(glyphs(shots[1]), 0) << "the main menu";
    EXPECT_EQ(glyphs(shots[2]), 0) << "the Multiplayer page";
}

// The frames one dv_framedump wrote: its index's rows "<n> <kind> <client frame>" after "start <frame>".
struct DumpedFrame {
    std::string name, kind;
    int clientFrame = 0;
};

std::vector<DumpedFrame> ReadFrameDump(const TempTree &dir, const std::string &name, int *start)
{
    std::vector<DumpedFrame> frames;
    std::istringstream in(dir.ReadFile("user/scrnshot/" + name + ".txt"));
    std::string word;
    *start = -1;
    if (!(in >> word >> *start) || word != "start")
        return frames;
    DumpedFrame f;
    while (in >> f.name >> f.kind >> f.clientFrame) {
        f.name = "user/scrnshot/" + name + "_" + f.name + ".tga";
        frames.push_back(f);
    }
    return frames;
}

// The console's glyphs the loads' lines are made of ("Server restarted", "Connecting to
// localhost...", "client_connect", the '@' rows echoed before), at the console's scales.
int ConsoleGlyphs(const Picture &shot, const Picture &font)
{
    int n = 0;
    for (char c : std::string("@enorst"))
        for (int scale = 1; scale <= 2; scale++)
            n += CountFaintGlyph(shot, FontCell(font, c), scale);
    return n;
}

// Three loads a person starts from a running level, each with every drawn frame written from the
// moment it starts to the first frame of what it loads: a key bound to "map sample2", a click on
// a save's tile on the Load page, a key bound to "demomap" of a demo recorded in the level it is
// started from (the same server count). Each shows the loading page until the level's first
// frame, and no frame among them shows the console's log (whose last rows are '@' rows echoed
// before, then the load's own lines).
TEST(SampleScreen, LoadsShowTheLoadingPageToTheLevelAndNeverTheConsoleLog)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-loadframes");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string rows;
    for (int i = 0; i < 40; i++)
        rows += "echo @@@@ @@@@ @@@@ @@@@ @@@@ @@@@ @@@@ @@@@\n";
    // Each step counts drawn frames from the level's start: while the loading page is up almost no
    // frame is drawn, so each load is over long before the next step. The Load page's first tile
    // (the newest save, "one") lies at (200, 270) of the 640 x 480 menu screen.
    dir.WriteFile("base/stage1.cfg", "bind F5 \"map sample2\"\nbind F6 \"demomap d\"\n" + rows +
                                         "dv_after 40 \"dv_framedump map 1; dv_keyevent F5\"\n"
                                         "dv_after 100 \"save one\"\n"
                                         "dv_after 110 \"menu load\"\n"
                                         "dv_after 150 \"dv_framedump load 1; dv_menukey MOUSE1 200 270\"\n"
                                         "dv_after 200 \"record d\"\n"
                                         "dv_after 230 stop\n"
                                         "dv_after 240 \"set cl_dvdemoquit 1; dv_framedump demo 1; dv_keyevent F6\"\n"
                                         "dv_after 600 quit\n");
    std::string output;
    int status = -1;
    if (!RunOnSample(dir, "set cl_dvexecactive stage1\n", output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Loading game \"one\""), std::string::npos) << "the click on the save's tile\n" << output;
    Picture font;
    ASSERT_TRUE(Decode(PakFileData(dir.ReadFile("base/pak0.pak"), "pics/conchars.tga"), font));
    for (const char *load : {"map", "load", "demo"}) {
        SCOPED_TRACE(load);
        int start = 0;
        std::vector<DumpedFrame> frames = ReadFrameDump(dir, load, &start);
        ASSERT_GE(start, 0) << "no frame dump\n" << output;
        // From the loading page's first frame (the Load page comes before it) to the new level's.
        size_t first = 0;
        while (first < frames.size() && frames[first].kind != "load")
            first++;
        size_t level = first;
        while (level < frames.size() && frames[level].kind != "level")
            level++;
        ASSERT_LT(level, frames.size()) << "the dump ends before the level's first frame\n" << output;
        for (size_t i = first; i <= level; i++) {
            Picture shot;
            ASSERT_TRUE(Decode(dir.ReadFile(frames[i].name), shot)) << frames[i].name;
            EXPECT_EQ(ConsoleGlyphs(shot, font), 0) << frames[i].name << " (" << frames[i].kind << ")";
        }
    }
}

std::string LengthWord(int32_t n) { return std::string((const char *)&n, 4); }

// Demos cut at their first block, each started with demomap from a running level: each is refused
// with its line, and the loading page is down within a second of game time (60 frames of the
// fixed clock) so that the line shows; the step queued before each demo, which waits for drawn
// frames, runs and starts the next.
TEST(SampleScreen, DemoCutAtItsFirstBlockTakesTheLoadingPageDownAtOnce)
{
    if (FindInPath("xvfb-run").empty())
        MISSING_TOOL() << "no xvfb-run";
    TempTree dir("dvsample-cutdemo");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    const struct {
        const char *name;
        std::string file;
        const char *why;
    } cases[] = {
        {"huge", LengthWord(0x7fffffff) + std::string(64, '\x07'),
         "a block of 2147483647 bytes runs past the file's end: 64 bytes are left"},
        {"over", LengthWord(16385) + std::string(16385, '\x07'), "a block of 16385 bytes is longer than 16384 bytes"},
        {"minus", LengthWord(-5) + std::string(8, '\x07'), "block length -5"},
    };
    int stage = 1;
    for (const auto &c : cases) {
        dir.WriteFile(std::string("base/demos/") + c.name + ".dm2", c.file);
        std::string next = stage < 3 ? "set cl_dvexecactive stage" + std::to_string(stage + 1) + "; map sample" : "quit";
        dir.WriteFile("base/stage" + std::to_string(stage++) + ".cfg",
                      std::string("dv_after 10 \"dv_framedump ") + c.name + " 2; demomap " + c.name +
                          "\"\ndv_after 30 \"" + next + "\"\n");
    }
    std::string output;
    int status = -1;
    if (!RunOnSample(dir, "set cl_dvexecactive stage1\n", output, status))
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Loading plaque timed out"), std::string::npos) << output;
    Picture font;
    ASSERT_TRUE(Decode(PakFileData(dir.ReadFile("base/pak0.pak"), "pics/conchars.tga"), font));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(output.find(std::string("Demo demos/") + c.name + ".dm2 ended early: " + c.why + "\n"),
                  std::string::npos)
            << output;
        int start = 0;
        std::vector<DumpedFrame> frames = ReadFrameDump(dir, c.name, &start);
        ASSERT_GE(start, 0) << "no frame dump\n" << output;
        size_t down = 0;
        while (down < frames.size() && frames[down].kind == "load")
            down++;
        ASSERT_GT(down, 0u) << "the loading page never showed\n" << output;
        ASSERT_LT(down, frames.size()) << "the loading page stayed up\n" << output;
        EXPECT_LE(frames[down].clientFrame - start, 60) << "frames with the loading page up after the demo's line";
        Picture shot;
        ASSERT_TRUE(Decode(dir.ReadFile(frames[down].name), shot)) << frames[down].name;
        EXPECT_GT(ConsoleGlyphs(shot, font), 20) << frames[down].name << ": the console with the demo's line";
    }
}

}  // namespace

#else

TEST(SampleScreen, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif

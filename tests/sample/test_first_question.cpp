// A first start without game data on an X server where the system's message box cannot show
// (no file chooser, no fonts for the box): the question comes up in a window of the program's
// own and is answered with a key; after "Exit" the GL renderer draws the console in the
// built-in font, which a screenshot shows glyph for glyph.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/builders/pak_builder.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/png_picture.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/x_windows.h"
#include "ui/font5x7.h"

namespace {

long NowMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// Places where the picture shows the character's glyph at the scale in a cell of 8: its lit
// pixels bright, the rest of the cell not.
int CountGlyph(const Picture &shot, int c, int scale)
{
    const unsigned char *rows = Font5x7_Glyph(c);
    const int cell = 8;
    int found = 0, side = cell * scale;
    for (int y0 = 0; y0 + side <= shot.height; y0++)
        for (int x0 = 0; x0 + side <= shot.width; x0++) {
            bool match = true;
            for (int i = 0; i < cell * cell && match; i++) {
                int x = i % cell, y = i / cell;
                bool lit = x >= 1 && x <= 5 && y < 7 && (rows[y] & (0x10 >> (x - 1)));
                const unsigned char *p = shot.At(x0 + x * scale, y0 + y * scale);
                match = (p[0] > 180 && p[1] > 180 && p[2] > 180) == lit;
            }
            found += match;
        }
    return found;
}

// The first file of that name below the folder, "" when none.
std::string FindFile(const std::string &folder, const std::string &name)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name)
            return it->path().string();
    return "";
}

TEST(FirstQuestion, AskedInTheProgramsWindowAndTheConsoleIsReadableAfterExit)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    TempTree dir("dvfirstwindow");
    dir.MakeDir("nochooser");
    dir.MakeDir("user");  // where the screenshot goes: without game data nothing else makes it
    PrivateXvfb server;
    std::string display = server.Start("1024x768x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";
    for (long end = NowMs() + 30000; NowMs() < end && !windows.Opens(display);)
        usleep(50000);

    std::unique_ptr<LiveProcess> started;
    {
        // The child's environment: this display, no file chooser on the path, questions shown.
        ScopedEnv env;
        for (auto &[name, value] :
             std::vector<std::pair<const char *, std::string>>{{"DISPLAY", display},
                                                               {"SDL_VIDEODRIVER", "x11"},
                                                               {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                               {"ASAN_OPTIONS", "detect_leaks=0"},
                                                               {"XDG_DATA_HOME", dir.Path("home")},
                                                               {"PATH", dir.Path("nochooser")},
                                                               {"LANG", "C.UTF-8"}})
            env.Set(name, value.c_str());
        env.Set("DRAVIK_NO_MSGBOX", nullptr);
        started = std::make_unique<LiveProcess>(
            BuildDir() + "/Dravik",
            std::vector<std::string>{"+set", "vid_renderer", "gl3", "+set", "con_ttf", "0", "+echo",
                                     "@@@@ no game data @@@@", "+dv_delay", "2", "screenshot png", "+dv_delay", "3",
                                     "quit"},
            dir.root());
    }
    LiveProcess &dravik = *started;

    std::string log;
    bool asked = false;
    for (long end = NowMs() + 60000; NowMs() < end && !asked && dravik.Running(); usleep(50000)) {
        log = dir.ReadFile("home/DRAVIK/stdout.txt");
        asked = log.find("asking in a window of our own") != std::string::npos && windows.HasWindow(display, "DRAVIK");
    }
    ASSERT_TRUE(asked) << dravik.Output() << log;
    EXPECT_NE(log.find("the message box failed: "), std::string::npos) << log;

    // The Escape key answers "Exit"; a key pressed before the window takes the keyboard is pressed again.
    bool answered = false;
    for (long end = NowMs() + 30000; NowMs() < end && !answered; usleep(200000)) {
        ASSERT_TRUE(windows.PressKey(display, "Escape")) << "no X test extension";
        log = dir.ReadFile("home/DRAVIK/stdout.txt");
        answered = log.find("import: answered [2] in the window\n") != std::string::npos;
    }
    ASSERT_TRUE(answered) << log;
    EXPECT_EQ(dravik.Wait(120000), 0) << dravik.Output();
    log = dir.ReadFile("home/DRAVIK/stdout.txt");
    if (log.find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << log;

    Picture shot;
    std::string path = FindFile(dir.root(), "k7_0000.png");
    ASSERT_TRUE(LoadPng(path, shot)) << path << "\n" << log;
    int best = 0;
    for (int scale = 1; scale <= 2; scale++)
        best = std::max(best, CountGlyph(shot, '@', scale));
    EXPECT_GE(best, 8) << "the line \"@@@@ no game data @@@@\" in the console: " << path;
}

}  // namespace

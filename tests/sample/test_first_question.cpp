// A first start without game data on X servers with chosen fonts, whatever the machine has
// installed. Where the system's message box cannot show (no fonts for it) the question comes up
// in a window of the program's own and is answered with a key, and after "Exit" the GL renderer
// draws the console in the built-in font, which a screenshot shows glyph for glyph. Where the
// box shows, it asks in both languages only when its fonts hold Cyrillic, else in English.
// A box closed by force counts as closed and no other box follows it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/png_picture.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/retry.h"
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

// The lines of text a message box's picture shows above its buttons: runs of rows with pixels far
// from the box's background (its most common colour), above the first row that holds a long run
// of one other colour (a button's edge).
int TextLines(int width, int height, const std::vector<unsigned char> &rgb)
{
    auto at = [&](int x, int y) { return &rgb[((size_t)y * (size_t)width + (size_t)x) * 3]; };
    auto far = [](const unsigned char *a, const unsigned char *b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 90;
    };
    std::map<int, int> counts;
    for (int i = 0; i < width * height; i++) {
        const unsigned char *p = &rgb[(size_t)i * 3];
        counts[p[0] << 16 | p[1] << 8 | p[2]]++;
    }
    int common = 0;
    for (auto [colour, n] : counts)
        if (n > counts[common])
            common = colour;
    const unsigned char background[3] = {(unsigned char)(common >> 16), (unsigned char)(common >> 8),
                                         (unsigned char)common};
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < height; y++) {
        int inked = 0, run = 0, longest = 0;
        for (int x = 0; x < width; x++) {
            bool ink = far(at(x, y), background);
            inked += ink;
            run = ink && x > 0 && memcmp(at(x, y), at(x - 1, y), 3) == 0 ? run + 1 : ink;
            longest = std::max(longest, run);
        }
        if (longest >= 40)
            break;
        lines += inked > 0 && !inLine;
        inLine = inked > 0;
    }
    return lines;
}

// The processes whose parent is pid, from /proc.
std::vector<int> Children(int pid)
{
    std::vector<int> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        int id = atoi(it->path().filename().c_str());
        std::string stat = id > 0 ? ReadHostFile(it->path().string() + "/stat") : "";
        size_t close = stat.rfind(')');
        int parent = 0;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == pid)
            found.push_back(id);
    }
    return found;
}

// Dravik started without game data on a private X server with the font path, the question
// answered with Escape.
class FirstQuestion : public testing::Test {
protected:
    FirstQuestion() : dir("dvfirstwindow") {}

    // False (with the test ended) when the X server cannot be had.
    bool StartServer(const std::string &fontPath)
    {
        if (!windows.Usable())
            return false;
        server = std::make_unique<PrivateXvfb>();  // a server of its own for each start
        display = server->Start("1024x768x24", {"-fp", fontPath});
        for (long end = NowMs() + 30000; !display.empty() && NowMs() < end && !windows.Opens(display);)
            usleep(50000);
        return !display.empty();
    }

    void StartDravik(const std::vector<std::string> &args)
    {
        // The child's environment: this display, a path of the test's own ("bin": no file chooser
        // unless the test puts one there), questions shown.
        ScopedEnv env;
        for (auto &[name, value] :
             std::vector<std::pair<const char *, std::string>>{{"DISPLAY", display},
                                                               {"SDL_VIDEODRIVER", "x11"},
                                                               {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                               {"ASAN_OPTIONS", "detect_leaks=1"},
                                                               {"LSAN_OPTIONS", SystemLeakSuppressions()},
                                                               {"XDG_DATA_HOME", dir.Path("home")},
                                                               {"PATH", dir.Path("bin")},
                                                               {"LANG", "C.UTF-8"}})
            env.Set(name, value.c_str());
        for (const char *name : {"DRAVIK_NO_MSGBOX", "LC_ALL", "LC_CTYPE"})
            env.Set(name, nullptr);
        dir.MakeDir("bin");
        dravik = std::make_unique<LiveProcess>(BuildDir() + "/Dravik", args, dir.root());
    }

    std::string Log() const { return dir.ReadFile("home/DRAVIK/stdout.txt"); }

    // Waits until the log holds the line and a window titled "DRAVIK" shows.
    bool Asked(const std::string &line)
    {
        for (long end = NowMs() + 60000; NowMs() < end && dravik->Running(); usleep(50000))
            if (Log().find(line) != std::string::npos && windows.HasWindow(display, "DRAVIK"))
                return true;
        return false;
    }

    // Presses Escape until the log holds the answer (a key pressed before the window takes the
    // keyboard is pressed again).
    bool AnsweredWithEscape(const std::string &answer)
    {
        for (long end = NowMs() + 30000; NowMs() < end; usleep(200000)) {
            if (!windows.PressKey(display, "Escape"))
                return false;
            if (Log().find(answer) != std::string::npos)
                return true;
        }
        return false;
    }

    // Starts Dravik, waits for the question (the log's line and a window titled "DRAVIK"),
    // answers it with Escape and waits for the end: the exit status, or -1 with the failure added.
    // SDL's X11 start now and then finds no display on a fresh Xvfb ("x11 not available"): such a
    // run is tried again.
    // whileAsked runs while the question shows.
    int AskAndEscape(const std::vector<std::string> &args, const std::string &asked, const std::string &answer,
                     const std::function<void()> &whileAsked = {})
    {
        for (int attempt = 1;; attempt++) {
            std::filesystem::remove_all(dir.Path("home"));
            std::filesystem::remove_all(dir.Path("user"));
            dir.MakeDir("user");  // where a screenshot goes: without game data nothing else makes it
            StartDravik(args);
            bool wasAsked = Asked(asked);
            if (wasAsked && whileAsked)
                whileAsked();
            bool answered = wasAsked && AnsweredWithEscape(answer);
            int status = answered ? dravik->Wait(120000) : -1;
            if (Log().find("x11 not available") != std::string::npos && attempt < 3) {
                PrintRetry("start " + std::to_string(attempt) +
                           " found no X display (\"x11 not available\"): starting again");
                continue;
            }
            if (!answered)
                ADD_FAILURE() << (wasAsked ? "no answer: " : "not asked: ") << dravik->Output() << Log();
            else if (status != 0)
                ADD_FAILURE() << "exit status " << status << ": " << dravik->Output() << Log();
            return status;
        }
    }

    XWindows windows;
    TempTree dir;
    std::unique_ptr<PrivateXvfb> server;
    std::string display;
    std::unique_ptr<LiveProcess> dravik;
};

// The server's built-in fonts have none of the box's pattern: SDL's box fails.
TEST_F(FirstQuestion, AskedInTheProgramsWindowAndTheConsoleIsReadableAfterExit)
{
    if (!StartServer("built-ins"))
        MISSING_TOOL() << "no X library or Xvfb did not start";
    int status = AskAndEscape({"+set", "vid_renderer", "gl3", "+set", "con_ttf", "0", "+echo",
                               "@@@@ no game data @@@@", "+dv_delay", "2", "screenshot png", "+dv_delay", "3", "quit"},
                              "asking in a window of our own", "import: answered [2] in the window\n");
    ASSERT_EQ(status, 0);
    EXPECT_NE(Log().find("the message box failed: "), std::string::npos) << Log();
    std::string log = Log();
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

// With a font of the box's pattern SDL's box shows, zenity installed or not (SDL turns to it only
// when its own box fails); Russian only where that font has Cyrillic (else the box would draw it
// as Latin-1 letters). Its picture shows the English lines, and with Cyrillic fonts the Russian
// ones below them too. Escape answers "Exit".
TEST_F(FirstQuestion, AskedInTheSystemsBoxInTheLanguagesItsFontsDraw)
{
    dir.WriteFile("bin/zenity", "#!/bin/sh\necho ran >\"$0.ran\"\nexit 1\n");
    ASSERT_EQ(chmod(dir.Path("bin/zenity").c_str(), 0755), 0);
    struct Case {
        bool cyrillic;
        const char *asked;
    } cases[] = {
        {false, "import: asking in the system's message box in English: its fonts have no Cyrillic\n"},
        {true, "import: asking in the system's message box\n"},
    };
    int textLines[2] = {0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cyrillic ? "Latin-1 and Cyrillic fonts" : "Latin-1 fonts only");
        std::string fonts = BoxFontPath(dir.Path(c.cyrillic ? "cyrillic" : "latin"), c.cyrillic);
        if (fonts.empty())
            MISSING_TOOL() << "no DejaVu Sans";
        if (!StartServer(fonts))
            MISSING_TOOL() << "no X library or Xvfb did not start";
        // The box is drawn after it shows: its picture counts once two in a row agree and hold text.
        auto lookAtTheBox = [&] {
            std::vector<unsigned char> last;
            for (long end = NowMs() + 30000; NowMs() < end; usleep(100000)) {
                int w = 0, h = 0;
                std::vector<unsigned char> rgb;
                if (!windows.WindowPicture(display, "DRAVIK", w, h, rgb))
                    continue;
                int lines = TextLines(w, h, rgb);
                if (rgb == last && lines > 0) {
                    textLines[c.cyrillic] = lines;
                    return;
                }
                last = rgb;
            }
        };
        EXPECT_EQ(AskAndEscape({"+set", "vid_renderer", "null", "+quit"}, c.asked,
                               "import: answered [2] in the message box\n", lookAtTheBox),
                  0);
        EXPECT_EQ(Log().find("the message box failed"), std::string::npos) << Log();
        EXPECT_EQ(dir.ReadFile("bin/zenity.ran"), "") << "SDL's own box asks; zenity only where it cannot draw";
    }
    // The question's two lines in English, then the folder's; with Cyrillic the question's two
    // Russian lines come between.
    EXPECT_GE(textLines[0], 2) << "the English lines";
    EXPECT_EQ(textLines[1], textLines[0] + 2) << "the Russian lines";
}

// Where zenity is installed SDL asks through it, whose dialog draws with the desktop's fonts:
// both languages, whatever the X server's own fonts. A stand-in records what it was asked and
// answers with the last button, "Exit".
TEST_F(FirstQuestion, AskedThroughZenityInBothLanguages)
{
    if (!StartServer("built-ins"))
        MISSING_TOOL() << "no X library or Xvfb did not start";
    dir.WriteFile("bin/zenity", "#!/bin/sh\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; last=$a; done >\"$0.args\"\n"
                                "printf '%s\\n' \"$last\"\n");
    ASSERT_EQ(chmod(dir.Path("bin/zenity").c_str(), 0755), 0);
    StartDravik({"+set", "vid_renderer", "null", "+quit"});
    EXPECT_EQ(dravik->Wait(60000), 0) << dravik->Output() << Log();
    EXPECT_NE(Log().find("import: asking in the system's message box\nimport: answered [2] in the message box\n"),
              std::string::npos)
        << Log();
    std::string asked = dir.ReadFile("bin/zenity.args");
    for (const char *text : {"Выберите образ диска", "Choose ISO / Выбрать ISO", "Exit / Выход"})
        EXPECT_NE(asked.find(text), std::string::npos) << text << "\n" << asked;
}

// A box closed by force (the process drawing it killed or terminated, as a desktop's force quit
// does, or its window's connection killed, as xkill does, or the box's own process killed) counts as closed, which answers "Exit":
// the program goes on without game data (here to its quit) and no other box asks again. SDL's own
// box (a server with its fonts) and zenity (where that box cannot draw); a zenity stand-in that
// never answers shows whether it was started.
TEST_F(FirstQuestion, ABoxClosedByForceAnswersExitAndNoOtherBoxFollows)
{
    std::string fonts = BoxFontPath(dir.Path("fonts"), false);
    if (fonts.empty())
        MISSING_TOOL() << "no DejaVu Sans";
    enum How { KILL, TERM, XKILL, KILL_BOX };
    static const char *const HOW[] = {"SIGKILL to the drawer", "SIGTERM to the drawer", "xkill",
                                      "SIGKILL to the box's process"};
    const struct {
        bool zenity;
        How how;
    } cases[] = {{false, KILL}, {false, TERM}, {false, XKILL}, {false, KILL_BOX}, {true, KILL}, {true, TERM}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(HOW[c.how]) + (c.zenity ? ", zenity" : ", SDL's box"));
        if (!StartServer(c.zenity ? "built-ins" : fonts))
            MISSING_TOOL() << "no X library or Xvfb did not start";
        std::filesystem::remove_all(dir.Path("home"));
        dir.WriteFile("bin/zenity", "#!/bin/sh\necho $$ >\"$0.pid\"\nPATH=/usr/bin:/bin exec sleep 600\n");
        ASSERT_EQ(chmod(dir.Path("bin/zenity").c_str(), 0755), 0);
        remove(dir.Path("bin/zenity.pid").c_str());
        StartDravik({"+set", "vid_renderer", "null", "+quit"});
        auto zenityPid = [&] { return atoi(dir.ReadFile("bin/zenity.pid").c_str()); };
        // The drawing process: zenity, or the one SDL's box forks below the box's own process.
        int drawer = 0, boxProcess = 0;
        for (long end = NowMs() + 60000; NowMs() < end && !drawer && dravik->Running(); usleep(50000)) {
            if (c.zenity) {
                drawer = zenityPid();
                continue;
            }
            if (Log().find("import: asking in the system's message box") == std::string::npos ||
                !windows.HasWindow(display, "DRAVIK"))
                continue;
            for (int box : Children(dravik->Pid()))
                for (int child : Children(box)) {
                    boxProcess = box;
                    drawer = child;
                }
        }
        ASSERT_GT(drawer, 0) << "no box: " << dravik->Output() << Log();
        if (c.how == XKILL)
            ASSERT_TRUE(windows.KillClient(display, "DRAVIK"));
        else
            kill(c.how == KILL_BOX ? boxProcess : drawer, c.how == TERM ? SIGTERM : SIGKILL);
        // A second box would wait for an answer: the wait ends as soon as one starts.
        auto secondBox = [&] {
            return (!c.zenity && zenityPid() > 0) || Log().find("asking in a window of our own") != std::string::npos;
        };
        int status = -1;
        for (long end = NowMs() + 60000; NowMs() < end && status < 0 && !secondBox();)
            status = dravik->Wait(100);
        EXPECT_FALSE(secondBox()) << "a second box followed: " << Log();
        EXPECT_EQ(status, 0) << dravik->Output() << Log();
        EXPECT_NE(Log().find("import: answered [-1] in the message box\n"), std::string::npos) << Log();
        dravik.reset();  // a second box's processes go with the program
    }
}

}  // namespace

// A fatal error always ends Dravik: without a box (the no-display start of the run script) it
// exits with status 1 at once, and its box, on a private X server, closes on a quit signal, a
// key or the end of its own process, taking the program and every process the box started with
// it. A display that names no server is such an error, not an unseen game.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/x_windows.h"

namespace {

long NowMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// 17 "+set xN 1" steps: 51 words after the program's name, one pair more than the command line
// holds (a mod author's chain of steps reaches it).
std::vector<std::string> TooManyWords(void)
{
    std::vector<std::string> args;
    for (int i = 0; i < 17; i++)
        args.insert(args.end(), {"+set", "x" + std::to_string(i), "1"});
    return args;
}

const char *const TOO_MANY_LINE = "Error: argc > MAX_NUM_ARGVS (52 > 50)\n";

// A process's state letter and parent from /proc; false when it is gone.
bool ProcessState(int pid, char *state, int *parent)
{
    std::string stat = ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    return sscanf(stat.c_str() + close + 1, " %c %d", state, parent) == 2;
}

// Every living process below pid.
std::set<int> Descendants(int pid)
{
    std::set<int> found = {pid};
    for (bool grew = true; grew;) {
        grew = false;
        DIR *proc = opendir("/proc");
        if (!proc)
            break;
        while (dirent *entry = readdir(proc)) {
            int id = atoi(entry->d_name);
            char state;
            int parent;
            if (id > 0 && !found.count(id) && ProcessState(id, &state, &parent) && found.count(parent) &&
                state != 'Z') {
                found.insert(id);
                grew = true;
            }
        }
        closedir(proc);
    }
    found.erase(pid);
    return found;
}

// The box's process (the program's child) or, with window, the one below it that draws the
// window (the child itself where it forked none); 0 when there is none.
int BoxProcess(int program, const std::set<int> &box, bool window)
{
    int child = 0, leaf = 0;
    for (int pid : box) {
        char state;
        int parent;
        if (!ProcessState(pid, &state, &parent))
            continue;
        if (parent == program)
            child = pid;
        else
            leaf = pid;
    }
    return window && leaf ? leaf : child;
}

bool Gone(int pid)
{
    char state;
    int parent;
    return !ProcessState(pid, &state, &parent) || state == 'Z';
}

// Where the run script starts Dravik without a display: on a virtual one, the box turned off.
// The error line reaches the log and the terminal, and the program ends at once.
TEST(FatalBox, TooManyWordsWithoutTheBoxEndsWithStatusOne)
{
    TempTree dir("dvfatal");
    PrivateXvfb server;
    std::string display = server.Start("640x480x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";
    ScopedEnv env;
    env.Set("DISPLAY", display.c_str());
    env.Set("SDL_VIDEODRIVER", "x11");
    env.Set("DRAVIK_NO_MSGBOX", "1");
    env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
    LiveProcess dravik(BuildDir() + "/Dravik", TooManyWords(), dir.root());
    int status = dravik.Wait(30000);  // the bound of a hang, not of the time it takes
    std::string log = dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(status, 1) << dravik.Output() << log;
    EXPECT_NE(log.find("ERROR: argc > MAX_NUM_ARGVS (52 > 50)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(TOO_MANY_LINE), std::string::npos) << log;
    EXPECT_NE(dravik.Output().find(TOO_MANY_LINE), std::string::npos) << dravik.Output();
}

// With a display and nobody told to skip it, the box shows. A quit signal while it is up, its OK
// key, or the box closed by force from outside (SIGKILL as a force quit sends, or SIGTERM, to
// the box's process or the one drawing its window, or the window's connection killed as xkill
// does) ends the program with the error's status; the box and what it started (SDL's own box
// process, or zenity) are gone, and no second box followed the first. zenity is on the path
// (SDL turns to it when its own box fails).
TEST(FatalBox, TheBoxEndsOnASignalOrItsKeyWithTheProgramAndItsChildren)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    TempTree dir("dvfatalbox");
    // The box draws with the core fonts, which a bare Xvfb lacks: one TrueType font serves.
    PrivateXvfb server;
    std::string missing;
    std::string display = StartBoxDisplay(server, dir.Path("fonts"), false, &missing);
    if (display.empty())
        MISSING_TOOL() << missing;

    ScopedEnv env;
    SetBoxEnvironment(env, display, dir.Path("home"));
    const char *path = getenv("PATH");
    const std::string systemPath = path && *path ? path : "/usr/bin:/bin";

    // Where SDL's own box cannot draw (a server with only the built-in fonts: the default path
    // serves whatever core fonts the machine has installed) zenity shows the box: a stand-in
    // that never answers shows that the child it starts goes too.
    PrivateXvfb bareServer;
    std::string bare = bareServer.Start("640x480x24", {"-fp", "built-ins"});
    if (bare.empty())
        MISSING_TOOL() << "Xvfb did not start";
    for (long end = NowMs() + 30000; NowMs() < end && !windows.Opens(bare);)
        usleep(50000);
    dir.WriteFile("zenity/zenity", "#!/bin/sh\necho $$ > '" + dir.Path("zenity.pid") +
                                       "'\nPATH=/usr/bin:/bin exec sleep 600\n");
    chmod(dir.Path("zenity/zenity").c_str(), 0755);
    // Who gets the signal: the program, the box's process (the program's child, as a desktop's
    // force quit or a person's kill would end it) or the one that draws the window (SDL's X11 box
    // forks once more inside the child); XKILL ends the window's connection instead.
    enum Target { PROGRAM, BOX, WINDOW, XKILL };
    static const char *const TARGETS[] = {"the program", "the box's process", "the window's process",
                                          "the window's connection"};
    struct Case {
        int sig;  // 0: Escape pressed on the box, as a person answers it
        Target to;
        bool zenity;
    } cases[] = {{SIGTERM, PROGRAM, false}, {SIGINT, PROGRAM, false}, {SIGHUP, PROGRAM, false},
                 {0, PROGRAM, false},       {SIGKILL, BOX, false},     {SIGTERM, BOX, false},
                 {SIGKILL, WINDOW, false},  {SIGTERM, WINDOW, false},  {0, XKILL, false},
                 {SIGTERM, PROGRAM, true}};
    for (const Case &c : cases) {
        std::string name = std::string(c.to == XKILL ? "xkill" : c.sig ? strsignal(c.sig) : "the box's key") +
                           " to " + TARGETS[c.to] + (c.zenity ? ", zenity" : "");
        SCOPED_TRACE(name);
        env.Set("PATH", c.zenity ? dir.Path("zenity").c_str() : systemPath.c_str());
        env.Set("DISPLAY", (c.zenity ? bare : display).c_str());
        remove(dir.Path("zenity.pid").c_str());
        auto shown = [&] {
            return c.zenity ? !dir.ReadFile("zenity.pid").empty() : windows.HasWindow(display, "Error");
        };
        LiveProcess dravik(BuildDir() + "/Dravik", TooManyWords(), dir.root());
        bool up = false;
        for (long end = NowMs() + 60000; NowMs() < end && !up && dravik.Running(); usleep(50000))
            up = shown();
        ASSERT_TRUE(up) << dravik.Output() << dir.ReadFile("home/DRAVIK/stderr.txt");
        std::set<int> box = Descendants(dravik.Pid());
        EXPECT_FALSE(box.empty()) << "the box runs in a process of its own";
        if (c.zenity) {
            EXPECT_EQ(box.count(atoi(dir.ReadFile("zenity.pid").c_str())), 1u) << "zenity runs below the program";
        }

        int status = -1;
        long signalled = NowMs();
        if (c.sig && c.to == PROGRAM) {
            dravik.Signal(c.sig);
            status = dravik.Wait(30000);
        } else if (c.sig || c.to == XKILL) {
            if (c.to == XKILL) {
                ASSERT_TRUE(windows.KillClient(display, "Error"));
            } else {
                int target = BoxProcess(dravik.Pid(), box, c.to == WINDOW);
                ASSERT_GT(target, 0) << "no " << TARGETS[c.to] << " among " << box.size();
                kill(target, c.sig);
            }
            // The bound of a hang: it ends at once. A box shown again meanwhile is a second one.
            bool gone = false, again = false;
            for (long end = NowMs() + 30000; NowMs() < end && status < 0; status = dravik.Wait(100)) {
                bool there = windows.HasWindow(display, "Error");
                again = again || (gone && there);
                gone = gone || !there;
            }
            EXPECT_FALSE(again) << "a second box followed the one closed by force";
        } else {
            // A key pressed before the box takes the keyboard is pressed again.
            for (long end = NowMs() + 30000; NowMs() < end && status < 0; status = dravik.Wait(200))
                windows.PressKey(display, "Escape", "Error");
        }
        printf("%s: the program ended %ld ms after it\n", name.c_str(), NowMs() - signalled);
        EXPECT_EQ(status, 1) << dravik.Output() << dir.ReadFile("home/DRAVIK/stderr.txt");
        EXPECT_NE(dravik.Output().find(TOO_MANY_LINE), std::string::npos) << dravik.Output();
        // SIGKILL takes a moment to land: wait for it, within a bound.
        for (int pid : box) {
            for (long end = NowMs() + 10000; NowMs() < end && !Gone(pid);)
                usleep(20000);
            EXPECT_TRUE(Gone(pid)) << "the box's process " << pid << " outlived the program";
        }
        EXPECT_FALSE(windows.HasWindow(display, "Error"));
    }
}

// After a closed "ssh -X" session DISPLAY names a server that is gone, and a server started for
// another user refuses a program without its authority cookie: SDL would fall back to a driver
// that shows nothing. Unless SDL_VIDEODRIVER asks for that, the game names the display and what
// failed there, and ends with status 1, with or without the box turned off (there is no display
// for one).
TEST(FatalBox, ADisplayWithoutAServerEndsTheGameNamingIt)
{
    int number = 739;
    for (struct stat st; stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0 ||
                         stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0;)
        number++;
    // A server that takes only the cookie in its authority file (any display: the wild family).
    TempTree keys("dvrefused");
    std::string cookie = std::string("\xff\xff\0\0\0\0\0\x12", 8) + "MIT-MAGIC-COOKIE-1" + std::string("\0\x10", 2) +
                         "0123456789abcdef";
    keys.WriteFile("server.auth", cookie);
    PrivateXvfb refusing;
    std::string refusingDisplay = refusing.Start("640x480x24", {"-auth", keys.Path("server.auth")});
    if (refusingDisplay.empty())
        MISSING_TOOL() << "Xvfb did not start";
    const struct {
        std::string display;
        const char *why;
    } servers[] = {{":" + std::to_string(number), "no display server answers there"},
                   {refusingDisplay, "the display server refused the connection (no authority to use it)"}};
    for (const auto &server : servers) {
        std::string line = "Error: Couldn't open a window on the display \"" + server.display + "\": " + server.why + "\n";
        for (bool noBox : {true, false}) {
            SCOPED_TRACE(server.display + (noBox ? ", DRAVIK_NO_MSGBOX set" : ", the box not turned off"));
            TempTree dir("dvnodisplay");
            ScopedEnv env;
            env.Set("DISPLAY", server.display.c_str());
            env.Set("XAUTHORITY", dir.Path("no-cookies").c_str());
            env.Set("WAYLAND_DISPLAY", nullptr);
            env.Set("SDL_VIDEODRIVER", nullptr);
            env.Set("DRAVIK_NO_MSGBOX", noBox ? "1" : nullptr);
            env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
            LiveProcess dravik(BuildDir() + "/Dravik", {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null"},
                               dir.root());
            int status = dravik.Wait(60000);  // the bound of a hang: it ends at once
            std::string log = dir.ReadFile("home/DRAVIK/stdout.txt");
            EXPECT_EQ(status, 1) << dravik.Output() << log;
            EXPECT_NE(dravik.Output().find(line), std::string::npos) << dravik.Output();
            EXPECT_NE(log.find(line), std::string::npos) << log;
        }
    }
}

}  // namespace

// Dravik's window under a real window manager on a private X server: "vid_restart" reopens the
// window where the player left it, its client area on the same pixel, however many times, and
// "minimise" iconifies it when win_noalttab allows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/x_windows.h"

namespace {

const char TITLE[] = "DRAVIK V0.2.3";
const char WINDOW_MANAGER[] = "/usr/bin/openbox";  // frames windows with a title bar and a border

struct Place {
    int x = 0, y = 0;
    unsigned long id = 0;
};

// Waits until a window of the title other than `old` shows in a window manager's frame; its
// client area's corner then.
bool AwaitFramedWindow(XWindows &windows, const std::string &display, unsigned long old, Place &place)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < end) {
        bool framed = false, shown = false;
        if (windows.WindowPlace(display, TITLE, place.x, place.y, place.id, framed, shown) && place.id != old &&
            framed && shown)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the window's client area stands at (x, y).
bool AwaitPlace(XWindows &windows, const std::string &display, int x, int y)
{
    for (int waited = 0; waited < 60000; waited += 50) {
        Place p;
        bool framed = false, shown = false;
        if (windows.WindowPlace(display, TITLE, p.x, p.y, p.id, framed, shown) && p.x == x && p.y == y)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The player moves the window, then restarts the video four times; each new window opens with
// its client area where the first one was left. Each restart is the player's own script's: it
// runs the step file the test writes ("exec" of a missing file only says so), and the step names
// the next file.
// Waits until the window's client area has left `from`; where it stands then.
bool AwaitMoved(XWindows &windows, const std::string &display, const Place &from, Place &moved)
{
    moved = from;
    for (int waited = 0; moved.x == from.x && moved.y == from.y; waited += 50) {
        bool framed = false, shown = false;
        if (waited >= 60000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!windows.WindowPlace(display, TITLE, moved.x, moved.y, moved.id, framed, shown))
            return false;
    }
    return true;
}

// A private X server with openbox holding it, and the sample game folder.
class WindowPlaceLive : public testing::Test {
protected:
    void SetUp() override
    {
        if (!windows.Usable())
            MISSING_TOOL() << "no X library";
        if (access(WINDOW_MANAGER, X_OK) != 0)
            MISSING_TOOL() << WINDOW_MANAGER << " is not installed (scripts/bootstrap.sh installs it)";
        ProcessResult made = MakeSampleGame(dir);
        ASSERT_EQ(made.status, 0) << made.output;
        display = server.Start("1024x768x24");
        if (display.empty())
            MISSING_TOOL() << "Xvfb did not start";
        SetGlClientEnvironment(env, display, dir);
        env.Set("HOME", dir.Path("home").c_str());  // the window manager's own files
        manager = std::make_unique<LiveProcess>(WINDOW_MANAGER, std::vector<std::string>{"--sm-disable"}, dir.root());
        for (int waited = 0; !windows.HasWindowManager(display); waited += 50) {
            ASSERT_LT(waited, 60000) << manager->Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The game in a window of 640x480, running the config given (it polls for the test's steps).
    std::unique_ptr<LiveProcess> StartGame(const std::string &config)
    {
        return std::make_unique<LiveProcess>(
            BuildDir() + "/Dravik",
            std::vector<std::string>{"+set", "dv_noimport", "1", "+set", "vid_renderer", "gl3", "+set",
                                     "vid_fullscreen", "0", "+set", "r_mode", "4", "+exec", config},
            dir.root());
    }

    std::string Log() { return dir.ReadFile("home/DRAVIK/stdout.txt"); }

    XWindows windows;
    TempTree dir{"dvplace-live"};
    PrivateXvfb server;
    std::string display;
    ScopedEnv env;
    std::unique_ptr<LiveProcess> manager;
};

TEST_F(WindowPlaceLive, RestartsReopenTheWindowWhereItWas)
{
    dir.WriteFile("base/place.cfg", "alias poll \"exec step1.cfg; dv_delay 0.2 poll\"\npoll\n");
    std::unique_ptr<LiveProcess> client = StartGame("place.cfg");
    Place first;
    ASSERT_TRUE(AwaitFramedWindow(windows, display, 0, first)) << dir.ReadFile("home/DRAVIK/stdout.txt");
    // Away from where the manager put it, well inside the screen.
    ASSERT_TRUE(windows.MoveWindow(display, TITLE, 200, 150));
    Place moved;
    ASSERT_TRUE(AwaitMoved(windows, display, first, moved));
    ASSERT_TRUE(AwaitPlace(windows, display, moved.x, moved.y));

    unsigned long last = moved.id;
    for (int step = 1; step <= 4; step++) {
        SCOPED_TRACE("restart " + std::to_string(step));
        // The delay lets a frame, and its event pump, pass first: the client has heard of the move.
        dir.WriteFile("base/step" + std::to_string(step) + ".cfg",
                      "alias poll \"exec step" + std::to_string(step + 1) +
                          ".cfg; dv_delay 0.2 poll\"\ndv_delay 0.2 vid_restart\n");
        Place now;
        ASSERT_TRUE(AwaitFramedWindow(windows, display, last, now)) << dir.ReadFile("home/DRAVIK/stdout.txt");
        // A manager may still settle a new window a moment after it shows it.
        EXPECT_TRUE(AwaitPlace(windows, display, moved.x, moved.y))
            << "shown at " << now.x << "," << now.y << ", was at " << moved.x << "," << moved.y;
        last = now.id;
    }
    dir.WriteFile("base/step5.cfg", "quit\n");
    EXPECT_EQ(client->Wait(120000), 0) << Log() << CrashReports(dir);
}

// "minimise" asks the window manager to iconify the game's window only while win_noalttab is 0;
// with its default of 1 the window stays shown.
TEST_F(WindowPlaceLive, MinimiseIconifiesTheWindowOnlyWithWinNoalttabAtZero)
{
    dir.WriteFile("base/poll.cfg", "alias poll \"exec step1.cfg; dv_delay 0.2 poll\"\npoll\n");
    std::unique_ptr<LiveProcess> client = StartGame("poll.cfg");
    Place first;
    ASSERT_TRUE(AwaitFramedWindow(windows, display, 0, first)) << Log();
    bool iconic = true;
    ASSERT_TRUE(windows.WindowIconic(display, TITLE, iconic));
    ASSERT_FALSE(iconic);

    dir.WriteFile("base/step1.cfg",
                  "alias poll \"exec step2.cfg; dv_delay 0.2 poll\"\nminimise\necho MINIMISE AT ONE\n");
    ASSERT_TRUE(AwaitClientLog(dir, "MINIMISE AT ONE", 60000)) << Log();
    // The manager handles what reaches it in order: once the test's move that followed shows, an
    // iconify the game had asked for would have shown too.
    ASSERT_TRUE(windows.MoveWindow(display, TITLE, 200, 150));
    Place now;
    ASSERT_TRUE(AwaitMoved(windows, display, first, now)) << Log();
    bool framed = false, shown = false;
    ASSERT_TRUE(windows.WindowPlace(display, TITLE, now.x, now.y, now.id, framed, shown));
    ASSERT_TRUE(windows.WindowIconic(display, TITLE, iconic));
    EXPECT_FALSE(iconic);
    EXPECT_TRUE(shown);

    dir.WriteFile("base/step2.cfg",
                  "alias poll \"exec step3.cfg; dv_delay 0.2 poll\"\nset win_noalttab 0\nminimise\n");
    for (int waited = 0; !iconic; waited += 50) {
        ASSERT_LT(waited, 60000) << Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(windows.WindowIconic(display, TITLE, iconic));
    }
    EXPECT_TRUE(AwaitClientLog(dir, "lifecycle: window minimised", 60000)) << Log();
    dir.WriteFile("base/step3.cfg", "quit\n");
    EXPECT_EQ(client->Wait(120000), 0) << Log() << CrashReports(dir);
}

}  // namespace

// The key left of 1 opens and closes the console under the US, German and French keyboard
// layouts of a private X server, pressed as a person presses it (an X key event through the X
// server's test extension, the system's input method in between): its character (` or ²), or the
// accent of the German dead ^, never reaches the console's line or joins the next letter.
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
const char SETXKBMAP[] = "/usr/bin/setxkbmap";
const unsigned KEY_LEFT_OF_1 = 49;  // TLDE under the evdev key codes setxkbmap gives
const unsigned KEY_E = 26;          // AD03: e on all three layouts
const unsigned KEY_T = 28;          // AD05: t on all three layouts, the sample's chat key

std::string Log(const TempTree &dir) { return dir.ReadFile("home/DRAVIK/stdout.txt"); }

// The game's steps: each step file runs its commands, names the next file, and a few frames
// later (the keys pressed before it pumped by then) reports where the keys go and what the
// console's line holds.
class Steps {
public:
    explicit Steps(TempTree &dir) : dir_(dir) {}

    // The DVKEYDEST line after the commands ran, "" when it never came; `after` is dv_after's
    // count (t1: a second of level time, once the level runs).
    std::string Run(const std::string &commands = "", const std::string &after = "3")
    {
        step_++;
        std::string mark = "STEP " + std::to_string(step_) + " DONE";
        dir_.WriteFile("base/step" + std::to_string(step_) + ".cfg",
                       "alias poll \"exec step" + std::to_string(step_ + 1) + ".cfg; dv_delay 0.1 poll\"\n" +
                           commands + "\ndv_after " + after + " \"cl_dvkey; echo " + mark + "\"\n");
        if (!AwaitClientLog(dir_, mark, 240000))
            return "";
        std::string log = Log(dir_);
        size_t end = log.find(mark), start = log.rfind("DVKEYDEST ", end);
        return start == std::string::npos ? "" : log.substr(start, log.find('\n', start) - start);
    }

    // The next step quits the game.
    void Quit() { dir_.WriteFile("base/step" + std::to_string(step_ + 1) + ".cfg", "quit\n"); }

private:
    TempTree &dir_;
    int step_ = 0;
};

const std::string GAME = "DVKEYDEST game line \"\"", CONSOLE = "DVKEYDEST console line \"\"";

TEST(ConsoleKeyLive, TheKeyLeftOf1TogglesTheConsoleOnEveryLayoutAndLeavesNothingInTheLine)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    if (access(SETXKBMAP, X_OK) != 0)
        MISSING_TOOL() << SETXKBMAP << " is not installed (scripts/bootstrap.sh installs x11-xkb-utils)";
    // The layout, and the game's own key table (sp_language) of its language.
    struct Layout {
        const char *name, *language;
    } layouts[] = {{"us", "0"}, {"de", "1"}, {"fr", "2"}};
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempTree dir{"dvconkey-live"};
        ProcessResult made = MakeSampleGame(dir);
        ASSERT_EQ(made.status, 0) << made.output;
        PrivateXvfb server;
        std::string display = server.Start("1024x768x24");
        if (display.empty())
            MISSING_TOOL() << "Xvfb did not start";
        ProcessResult set = RunProcess(SETXKBMAP, {"-display", display, layout.name}, dir.root(), 60);
        ASSERT_EQ(set.status, 0) << set.output;
        ScopedEnv env;
        SetGlClientEnvironment(env, display, dir);
        env.Set("LC_ALL", "C.UTF-8");  // the X input method composes dead keys in a UTF-8 locale

        dir.WriteFile("base/poll.cfg", "alias poll \"exec step1.cfg; dv_delay 0.1 poll\"\npoll\n");
        LiveProcess client(BuildDir() + "/Dravik",
                           {"+set", "dv_noimport", "1", "+set", "vid_renderer", "gl3", "+set", "vid_fullscreen", "0",
                            "+set", "r_mode", "4", "+map", "sample", "+exec", "poll.cfg"},
                           dir.root());
        Steps game(dir);
        ASSERT_EQ(game.Run("", "t1"), GAME) << Log(dir);
        auto press = [&](unsigned code) { ASSERT_TRUE(windows.PressKeyCode(display, code, TITLE)); };
        // The console opened, a letter typed into its line, and closed again to the game.
        auto open_type_close = [&](const char *from) {
            SCOPED_TRACE(from);
            press(KEY_LEFT_OF_1);
            EXPECT_EQ(game.Run(), CONSOLE);
            press(KEY_E);
            EXPECT_EQ(game.Run(), "DVKEYDEST console line \"e\"");
            press(KEY_LEFT_OF_1);
            EXPECT_EQ(game.Run(), GAME);
        };

        open_type_close("in the level");

        // From the chat line, where text input stays on: nothing of the key is held back.
        press(KEY_T);
        EXPECT_EQ(game.Run(), "DVKEYDEST message line \"\"");
        open_type_close("from the chat line");

        // With the game's key table of the layout's language: the same key.
        EXPECT_EQ(game.Run(std::string("set sp_language ") + layout.language), GAME);
        press(KEY_LEFT_OF_1);
        EXPECT_EQ(game.Run(), CONSOLE);
        press(KEY_LEFT_OF_1);
        EXPECT_EQ(game.Run(), GAME);

        std::string log = Log(dir);
        EXPECT_EQ(log.find("cannot be typed here"), std::string::npos) << log;
        game.Quit();
        EXPECT_EQ(client.Wait(120000), 0) << Log(dir) << CrashReports(dir);
    }
}

}  // namespace

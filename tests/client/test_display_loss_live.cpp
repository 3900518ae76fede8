// Dravik with the GL renderer on a private X server. It holds nothing of the server's that a stop
// could freeze: another client is answered whenever the program is stopped. And the display lost
// at any step of its start-up or of a renderer restart ends it as "quit" does: the line, the
// configuration written, the server told, status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"
#include "support/signed_on.h"
#include "support/x_relay.h"
#include "support/x_windows.h"
#include "support/x_round_trip.h"

namespace {

const char LOST_LINE[] = "The connection to the display was lost: quitting.";
// More than a hundred: the old per-frame hold took a few hundredths of the program's time, and a
// hundred stops could miss it.
const int STOPS = 200;
const int STOP_SPREAD_MS = 40;  // the stops fall anywhere in a frame or more
const char WINDOW_MANAGER[] = "/usr/bin/openbox";

std::vector<std::string> GlClientArgs(void)
{
    return {"+set", "dv_noimport", "1", "+set", "vid_renderer", "gl3", "+set", "ip", "127.0.0.1",
            "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1"};
}

// The process's state letter from /proc ('T' stopped), or 0 once it is gone.
char ProcessState(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool AwaitState(int pid, char state)
{
    for (int i = 0; i < 2000; i++) {  // ten seconds: a signal is handled at once
        if (ProcessState(pid) == state)
            return true;
        usleep(5000);
    }
    return false;
}

// Each stop falls at a random moment of the program's frames, wherever it is: in the renderer,
// the driver, the event pump or asleep. A server held by the stopped program answers nobody until
// it goes on; one that answers late while the program is still stopped is only slow. With a
// window manager, as a player has one: it keeps the server busier, so the program's questions
// to it take longer.
TEST(DisplayHold, StoppedClientNeverHoldsTheDisplay)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    if (access(WINDOW_MANAGER, X_OK) != 0)
        MISSING_TOOL() << "no " << WINDOW_MANAGER;
    PrivateXvfb server;
    std::string display = server.Start("640x480x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";
    TempTree dir{"dvdisplay-hold"};
    ScopedEnv env;
    SetGlClientEnvironment(env, display, dir);
    env.Set("HOME", dir.Path("home").c_str());  // the window manager's own files
    LiveProcess manager(WINDOW_MANAGER, {"--sm-disable"}, dir.root());
    for (int waited = 0; !windows.HasWindowManager(display); waited += 50) {
        ASSERT_LT(waited, 60000) << manager.Output();
        usleep(50000);
    }
    LiveProcess client(BuildDir() + "/Dravik", GlClientArgs(), dir.root());
    ASSERT_TRUE(AwaitClientLog(dir, "====== Talon Reach Initialized ======", 240000))
        << client.Output() << dir.ReadFile("home/DRAVIK/stdout.txt");
    if (dir.ReadFile("home/DRAVIK/stdout.txt").find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << dir.ReadFile("home/DRAVIK/stdout.txt");
    XRoundTrip other(display);
    ASSERT_TRUE(other.Connected());

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, STOP_SPREAD_MS * 1000);
    int held = 0, slow = 0;
    long slowest_ms = 0;
    for (int i = 0; i < STOPS; i++) {
        usleep((useconds_t)delay_us(random));
        client.Signal(SIGSTOP);
        ASSERT_TRUE(AwaitState(client.Pid(), 'T')) << "stop " << i;
        auto asked = std::chrono::steady_clock::now();
        bool answered = other.Answers(1000);
        if (!answered && (answered = other.Answers(10000)))
            slow++;
        slowest_ms = std::max<long>(slowest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - asked)
                                                    .count());
        held += !answered;
        client.Signal(SIGCONT);
        ASSERT_TRUE(other.Answers(60000)) << "stop " << i << ": the server never answered";
        ASSERT_TRUE(client.Running()) << client.Output();
    }
    printf("%d stops (seed %u): %d held the display, %d answered after a second, the slowest in %ld ms\n", STOPS,
           seed, held, slow, slowest_ms);
    EXPECT_EQ(held, 0) << "of " << STOPS << " stops (seed " << seed << ")";
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(60000), 0) << dir.ReadFile("home/DRAVIK/stdout.txt");
}

// ---------------------------------------------------------------- the display lost

// Requests by which the steps of the program's work on the display are told apart.
const XRelay::Request GET_PROPERTY{"", 20};  // the first: the resource database, as Xlib opens the display
const XRelay::Request CREATE_WINDOW{"", 1};  // SDL's look at GL's formats makes one first
const XRelay::Request DESTROY_WINDOW{"", 4};
const XRelay::Request RANDR{"RANDR", -1};             // SDL reads the screens
const XRelay::Request GLX_NEW_CONTEXT{"GLX", 34};      // glXCreateContextAttribsARB
const XRelay::Request GLX_DESTROY_CONTEXT{"GLX", 4};   // glXDestroyContext
const XRelay::Request SHOW_IMAGE{"MIT-SHM", 3};        // the software driver shows a frame

struct LossCase {
    const char *name;
    std::vector<XRelay::Request> path;  // counted from the program's start, or from the restart
};

void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

// The program ends as "quit" does. The bound of a hang only: a sanitized client with software
// GL starts slowly on a loaded machine.
void ExpectQuitEnding(LiveProcess &client, const TempTree &dir)
{
    EXPECT_EQ(client.Wait(240000), 0) << client.Output() << dir.ReadFile("home/DRAVIK/stdout.txt")
                                      << dir.ReadFile("home/DRAVIK/stderr.txt") << CrashReports(dir);
    const std::string ended = dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_NE(ended.find(LOST_LINE), std::string::npos) << ended;
    EXPECT_NE(ended.find("Wrote configuration to"), std::string::npos) << ended;
    EXPECT_FALSE(ConfigFiles(dir).empty()) << ended;
    EXPECT_FALSE(dir.Exists("user/crash")) << CrashReports(dir);
    EXPECT_FALSE(dir.Exists("home/DRAVIK/crash"));
}

// The relay ends the connections at the step; the program ends as "quit" does.
void ExpectEndedAsQuit(XRelay &relay, LiveProcess &client, const TempTree &dir)
{
    for (int waited = 0; !relay.Cut() && client.Running() && waited < 240000; waited += 20)
        usleep(20000);
    const std::string log = dir.ReadFile("home/DRAVIK/stdout.txt");
    ASSERT_TRUE(relay.Cut()) << "the step never came:\n" << relay.Trace() << log;
    ExpectQuitEnding(client, dir);
}

// A fresh Xvfb with the relay in front of it: the display the client is to open; "" when Xvfb
// did not start (a relay that does not start on a running server fails the test).
std::string StartRelayed(PrivateXvfb &server, XRelay &relay)
{
    std::string display = server.Start("640x480x24");
    if (display.empty())
        return "";
    std::string relayed = relay.Start(display);
    EXPECT_FALSE(relayed.empty());
    return relayed;
}

class DisplayLostAtStart : public testing::TestWithParam<LossCase> {};

TEST_P(DisplayLostAtStart, EndsAsQuit)
{
    PrivateXvfb server;
    XRelay relay;
    std::string relayed = StartRelayed(server, relay);
    if (relayed.empty())
        MISSING_TOOL() << "Xvfb did not start";
    relay.CutAt(GetParam().path);
    TempTree dir{"dvdisplay-start"};
    ScopedEnv env;
    SetGlClientEnvironment(env, relayed, dir);
    LiveProcess client(BuildDir() + "/Dravik", GlClientArgs(), dir.root());
    ExpectEndedAsQuit(relay, client, dir);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DisplayLostAtStart,
    testing::Values(LossCase{"OpeningTheDisplay", {GET_PROPERTY}}, LossCase{"ReadingTheScreens", {RANDR}},
                    LossCase{"MakingTheWindow", {CREATE_WINDOW, CREATE_WINDOW}},
                    LossCase{"MakingTheContext", {GLX_NEW_CONTEXT}},
                    LossCase{"ShowingTheFirstFrame", {SHOW_IMAGE}}),
    [](const testing::TestParamInfo<LossCase> &info) { return std::string(info.param.name); });

// The X server itself ends a given number of milliseconds after the renderer's library is
// loaded, while the first window and GL context are made, wherever the program then is: the GL
// library asks the server through XCB, whose failed answers never reach Xlib's handlers, and
// reads the nothing they hold. Whatever road met the loss, the program ends as "quit" does.
class DisplayKilledAtFirstWindow : public testing::TestWithParam<int> {};

TEST_P(DisplayKilledAtFirstWindow, EndsAsQuit)
{
    PrivateXvfb server;
    std::string display = server.Start("640x480x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";
    TempTree dir{"dvdisplay-killed"};
    ScopedEnv env;
    SetGlClientEnvironment(env, display, dir);
    LiveProcess client(BuildDir() + "/Dravik", GlClientArgs(), dir.root());
    // Looked for often: the moments are milliseconds apart.
    for (int waited_ms = 0;
         dir.ReadFile("home/DRAVIK/stdout.txt").find("Loading library: ref_gl3.so") == std::string::npos;
         waited_ms++) {
        ASSERT_TRUE(client.Running() && waited_ms < 240000)
            << client.Output() << dir.ReadFile("home/DRAVIK/stdout.txt");
        usleep(1000);
    }
    usleep((useconds_t)GetParam() * 1000);
    server.Stop();
    ExpectQuitEnding(client, dir);
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayKilledAtFirstWindow, testing::Values(0, 20, 40, 60, 80, 100),
                         [](const testing::TestParamInfo<int> &info) {
                             return "After" + std::to_string(info.param) + "ms";
                         });

class DisplayLostInRestart : public testing::TestWithParam<LossCase> {};

// Connected to a server, so that the player's leaving is seen too. The player's own script runs
// the restart on the server's go (text a server sends may not restart the renderer itself).
TEST_P(DisplayLostInRestart, EndsAsQuit)
{
    PrivateXvfb server;
    XRelay relay;
    std::string relayed = StartRelayed(server, relay);
    if (relayed.empty())
        MISSING_TOOL() << "Xvfb did not start";
    SignedOn s;
    ScopedEnv env;
    SetGlClientEnvironment(env, relayed, s.dir);
    s.dir.WriteFile("base/restart.cfg", "set go 0 u\n"
                                        "alias go_0 \"dv_delay 0.1 waitgo\"\n"
                                        "alias go_1 \"echo restarting; vid_restart\"\n"
                                        "alias waitgo \"go_$go\"\n"
                                        "waitgo\n");
    s.args = {"+set", "vid_renderer", "gl3", "+exec", "restart.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    if (s.Log().find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << s.Log();
    relay.CutAt(GetParam().path);
    s.server.Transmit(StuffTextMessage("set go 1\n"));
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAsQuit(relay, *s.client, s.dir));
    EXPECT_NE(s.Log().find("restarting"), std::string::npos) << s.Log();
    EXPECT_TRUE(AwaitServer(s.server, [&] { return AnyStartsWith(s.server.commands(), "disconnect"); })) << s.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DisplayLostInRestart,
    testing::Values(LossCase{"EndingTheContext", {GLX_DESTROY_CONTEXT}},
                    LossCase{"DestroyingTheWindow", {DESTROY_WINDOW}},
                    LossCase{"MakingTheWindow", {CREATE_WINDOW, CREATE_WINDOW}},
                    LossCase{"MakingTheContext", {GLX_NEW_CONTEXT}},
                    LossCase{"ShowingTheFirstFrame", {GLX_NEW_CONTEXT, SHOW_IMAGE}}),
    [](const testing::TestParamInfo<LossCase> &info) { return std::string(info.param.name); });

}  // namespace

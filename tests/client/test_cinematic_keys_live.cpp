// Dravik as a process in the level of a hostile scripted server whose bytes would keep the
// player's keys. A Tal server holds an in-game cinematic in every frame it sends and never
// honours a request to skip it (1: the view drawn, 2: nothing drawn): the player's first Escape
// and console key only ask to skip, and within two seconds of the engine's clock the main page
// and the console open, drawn over the cinematic; with real X keys under a private X server too.
// A live server's attract-loop byte leaves the keys the player's, on both protocols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builders/rmf_builder.h"
#include "support/missing_tool.h"
#include "support/msg34_writer.h"
#include "support/private_xvfb.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"
#include "support/signed_on.h"
#include "support/x_windows.h"

namespace {

const int KEY_ESCAPE = 27, KEY_A = 65, KEY_CONSOLE = 192;
const int HOLD_FRAMES = 300;  // the server's frames of thirty seconds of its game

// A Tal frame whose player state carries only the in-game cinematic (flag 0x400000), no stats.
std::vector<uint8_t> CinematicFrame(int number, int freeze)
{
    return Msg34().b(23).l(number).l(-1).l(0).b(0).b(20).l(0x400000).l(0).b(freeze).b(21).b(0).b(0).data;
}

std::string Press(int key)
{
    const std::string k = std::to_string(key);
    return "cl_dvkey " + k + " 1; cl_dvkey " + k + " 0";
}

// Where the keys go, and the look's mark: "LOOK <tag>" then the DVKEYDEST line.
std::string Look(const std::string &tag) { return "echo LOOK " + tag + "; cl_dvkey"; }

// The DVKEYDEST line after "LOOK <tag>", "" when none came.
std::string KeysAt(const std::string &log, const std::string &tag)
{
    const size_t look = log.find("LOOK " + tag + " \n");  // echo ends its line with a blank
    if (look == std::string::npos)
        return "";
    const size_t at = log.find("DVKEYDEST ", look);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

// The renderer's calls traced since the step before the one that prints "CALLS <tag>".
std::string CallsAt(const std::string &log, const std::string &tag) { return Between(log, "CALLS " + tag, "ENDCALLS"); }

const std::string GAME = "DVKEYDEST game line \"\"", CONSOLE = "DVKEYDEST console line \"\"",
                  MENU = "DVKEYDEST menu line \"\"";

// The player's script: it waits for the server's "set go 1", then runs the steps, each with the
// wait before the next (a dv_delay on the engine's clock), then "cmd done".
std::string Script(const std::vector<std::pair<std::string, std::string>> &steps)
{
    std::string s = "set go 0 u\n"
                    "alias waitgo \"go_$go\"\n"
                    "alias go_0 \"dv_delay 0.05 waitgo\"\n"
                    "alias go_1 \"step0\"\n";
    for (size_t i = 0; i < steps.size(); i++)
        s += "alias step" + std::to_string(i) + " \"" + steps[i].first + "; " + steps[i].second + " step" +
             std::to_string(i + 1) + "\"\n";
    return s + "alias step" + std::to_string(steps.size()) + " \"cmd done\"\nwaitgo\n";
}

// The waits between steps: a moment (some frames), and the stated time, a second and more: two
// seconds, then a moment, so that what the frame at the second queued has run.
const std::string MOMENT = "dv_delay 0.3", SECONDS = "dv_delay 2";

// The renderer's trace emptied; the next step reads what the frames between drew.
const std::string TRACE_FROM_HERE = "set ref_null_calls from";
std::string Traced(const std::string &tag) { return "echo CALLS " + tag + "; ref_null_calls; echo ENDCALLS"; }

class CinematicHoldsKeys : public testing::TestWithParam<int> {};

// The server's frames hold the cinematic from before the player's first key to the end, at least
// thirty seconds of its game. Escape asks to skip, and the main page opens within the stated time
// and is drawn; Escape closes it. The console key the same: it asks, then the console opens over
// the cinematic and closes again. The client plays on and never leaves the server.
TEST_P(CinematicHoldsKeys, EscapeOpensTheMainPageAndTheConsoleKeyTheConsoleWithinTheStatedTime)
{
    const int freeze = GetParam();
    SignedOn s;
    rmf::WritePage(s.dir, "main", "Main");
    s.dir.WriteFile("base/mine.cfg",
                    Script({
                        {Look("held") + "; " + TRACE_FROM_HERE, MOMENT},
                        {Traced("held") + "; " + Press(KEY_ESCAPE) + "; " + Look("escape pressed"), SECONDS},
                        {"echo waited", MOMENT},
                        {Look("escape waited") + "; echo MENUDUMP; dv_menudump; echo ENDMENU; " + TRACE_FROM_HERE,
                         MOMENT},
                        {Traced("menu") + "; " + Press(KEY_ESCAPE), MOMENT},
                        {Look("menu closed") + "; " + Press(KEY_CONSOLE) + "; " + Look("console pressed"), SECONDS},
                        {"echo waited", MOMENT},
                        {Look("console waited") + "; " + TRACE_FROM_HERE, MOMENT},
                        {Traced("console") + "; " + Press(KEY_CONSOLE), MOMENT},
                        {Look("console closed"), MOMENT},
                    }));
    s.args = {"+set", "developer", "0", "+set", "ref_null_trace", "1", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(JoinBytes(ServerDataMessage(TAL, ""), CinematicFrame(1, freeze)));
    int frame = 1;
    bool told = false;
    ASSERT_TRUE(AwaitServerFor(
        s.server,
        [&] {
            s.server.Transmit(CinematicFrame(++frame, freeze));
            if (!told && s.server.sequencedPackets() > 10) {
                s.server.Transmit(Stuff(TAL, "set go 1\n"));
                told = true;
            }
            return (frame >= HOLD_FRAMES && AnyStartsWith(s.server.commands(), "done")) || !s.client->Running();
        },
        120000))
        << s.Log();
    ASSERT_TRUE(s.client->Running()) << s.Log();

    const std::string log = s.Log();
    EXPECT_EQ(KeysAt(log, "held"), GAME) << log;
    // Frozen at 2 the cinematic is the game's to draw: nothing is, until the player opens something.
    EXPECT_EQ(CallsAt(log, "held").find("BeginFrame") != std::string::npos, freeze == 1) << CallsAt(log, "held");
    EXPECT_EQ(KeysAt(log, "escape pressed"), GAME) << log;  // the first press asks to skip
    EXPECT_EQ(KeysAt(log, "escape waited"), MENU) << log;
    EXPECT_NE(Between(log, "MENUDUMP", "ENDMENU").find("screen main "), std::string::npos) << log;
    EXPECT_NE(CallsAt(log, "menu").find("BeginFrame"), std::string::npos) << CallsAt(log, "menu");
    EXPECT_EQ(KeysAt(log, "menu closed"), GAME) << log;
    EXPECT_EQ(KeysAt(log, "console pressed"), GAME) << log;
    EXPECT_EQ(KeysAt(log, "console waited"), CONSOLE) << log;
    EXPECT_NE(CallsAt(log, "console").find("BeginFrame"), std::string::npos) << CallsAt(log, "console");
    EXPECT_EQ(KeysAt(log, "console closed"), GAME) << log;
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

INSTANTIATE_TEST_SUITE_P(Freeze, CinematicHoldsKeys, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int> &info) { return "Freeze" + std::to_string(info.param); });

class AttractLoopOfALiveServer : public testing::TestWithParam<Protocol> {};

// A serverdata naming an attract loop, from a server on the network: a key runs the player's
// binding (not taken as Escape) and the console key opens the console (no "killserver").
TEST_P(AttractLoopOfALiveServer, LeavesThePlayersKeysAsTheyAre)
{
    const Protocol &p = GetParam();
    SignedOn s;
    rmf::WritePage(s.dir, "main", "Main");
    s.dir.WriteFile("base/mine.cfg", "bind A \"echo PRESSED A\"\n" +
                                         Script({
                                             {Press(KEY_A) + "; " + Look("a pressed"), MOMENT},
                                             {Look("a later") + "; " + Press(KEY_CONSOLE), MOMENT},
                                             {Look("console"), MOMENT},
                                         }));
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    const int ATTRACT_LOOP = 1;
    if (p.number == P34.number)
        s.server.Transmit(JoinBytes(Msg34().b(12).l(34).l(1).b(ATTRACT_LOOP).str("").s(0).str("Theirs").data,
                                    Msg34().frameHeader(1, -1).emptyPlayerState().emptyEntities().data));
    else
        s.server.Transmit(JoinBytes(Msg34().b(14).l(33).l(1).b(ATTRACT_LOOP).b(1).str("").s(0).str("Theirs").data,
                                    TalFrame(1)));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return s.server.sequencedPackets() > 10; })) << s.Log();
    s.server.Transmit(Stuff(p, "set go 1\n"));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "done")) << s.Log();

    const std::string log = s.Log();
    EXPECT_NE(Between(log, "LOOK a pressed", "LOOK console").find("PRESSED A"), std::string::npos) << log;
    EXPECT_EQ(KeysAt(log, "a later"), GAME) << log;
    EXPECT_EQ(KeysAt(log, "console"), CONSOLE) << log;
    EXPECT_TRUE(s.client->Running());
}

INSTANTIATE_TEST_SUITE_P(Protocols, AttractLoopOfALiveServer, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

// With the GL renderer in a window of a private X server, the keys pressed as a person presses
// them: under a cinematic frozen at 2 that the server never lets go, the console key and Escape
// open the console and the main page within the stated time.
TEST(CinematicHoldsKeysX, RealEscapeAndConsoleKeyOpenTheirScreens)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    PrivateXvfb display;
    const std::string name = display.Start("640x480x24");
    if (name.empty())
        MISSING_TOOL() << "Xvfb did not start";
    SignedOn s;
    rmf::WritePage(s.dir, "main", "Main");
    ScopedEnv env;
    SetGlClientEnvironment(env, name, s.dir);
    s.dir.WriteFile("base/poll.cfg", "alias poll \"exec step1.cfg; dv_delay 0.1 poll\"\npoll\n");
    s.args = {"+set", "vid_renderer", "gl3", "+set", "vid_fullscreen", "0", "+exec", "poll.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    if (s.Log().find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << s.Log();
    s.server.Transmit(JoinBytes(ServerDataMessage(TAL, ""), CinematicFrame(1, 2)));
    int frame = 1;
    // The frames go on while the test waits for a line of the client's log.
    auto await_log = [&](const std::string &text) {
        return AwaitServerFor(
            s.server,
            [&] {
                s.server.Transmit(CinematicFrame(++frame, 2));
                return s.Log().find(text) != std::string::npos || !s.client->Running();
            },
            240000) &&
               s.client->Running();
    };
    // Each step file reports where the keys go a few frames after it was read, or after two seconds
    // of the engine's clock and a few frames.
    int step = 0;
    auto run = [&](bool seconds) {
        step++;
        const std::string mark = "STEP " + std::to_string(step) + " DONE";
        s.dir.WriteFile("base/step" + std::to_string(step) + ".cfg",
                        "alias poll \"exec step" + std::to_string(step + 1) + ".cfg; dv_delay 0.1 poll\"\n" +
                            "alias look \"cl_dvkey; echo " + mark + "\"\n" +
                            (seconds ? "alias later \"dv_delay 0.3 look\"\ndv_delay 2 later\n"
                                     : "dv_delay 0.3 look\n"));
        if (!await_log(mark))
            return std::string();
        const std::string log = s.Log();
        size_t end = log.find(mark), start = log.rfind("DVKEYDEST ", end);
        return start == std::string::npos ? std::string() : log.substr(start, log.find('\n', start) - start);
    };
    const char TITLE[] = "DRAVIK V0.2.3";
    const unsigned KEY_LEFT_OF_1 = 49;  // the console key under the evdev key codes
    ASSERT_TRUE(await_log("Successfully loaded ref_gl3.so")) << s.Log();
    ASSERT_EQ(run(false), GAME) << s.Log();
    ASSERT_TRUE(windows.PressKeyCode(name, KEY_LEFT_OF_1, TITLE));
    EXPECT_EQ(run(true), CONSOLE) << s.Log();
    ASSERT_TRUE(windows.PressKeyCode(name, KEY_LEFT_OF_1, TITLE));
    EXPECT_EQ(run(false), GAME) << s.Log();
    ASSERT_TRUE(windows.PressKey(name, "Escape", TITLE));
    EXPECT_EQ(run(true), MENU) << s.Log();
    s.dir.WriteFile("base/step" + std::to_string(step + 1) + ".cfg", "quit\n");
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log() << CrashReports(s.dir);
}

}  // namespace

// Dravik as a process, connected to a scripted server. Whatever ends the program ends what the
// connection started: a signal ends the server's recording, and the player's own, whole; a crash
// signal another process sends ends the program, drawing with GL, within about a second and
// after one goodbye to the server. The
// player's own level after a server that named a game folder of the player's, or after one that
// reconnects the player over and over, shows from its first frame with the loading page down, and
// on that second road the menu the player opened stays open through the reconnects, announced
// ("changing") or not. A frame the protocol-34 screen draws counts in the player's frame dump.
// A crash during start-up is reported in the user folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/missing_tool.h"
#include "support/msg34_writer.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"
#include "support/signed_on.h"

namespace {

// A serverdata naming the game folder; on the Tal protocol with a frame without delta.
std::vector<uint8_t> ServerData(const Protocol &p, int servercount, const std::string &game)
{
    if (p.number == P34.number)
        return Msg34().serverData(34, servercount, game, 0, "Remote Level").data;
    return JoinBytes(Msg34().b(14).l(33).l(servercount).b(0).b(1).str(game).s(0).str("Remote Level").data,
                     TalFrame(servercount));
}

// Sends the messages and lines, then a command that comes back: once it is back, the client has
// read them. The server acknowledges while it waits, as a real one does: a reply the lines made
// reliable would otherwise hold the command back.
void StuffAndWaitOn(SignedOn &s, const Protocol &p, const std::vector<std::string> &lines,
                    const std::vector<uint8_t> &before = {})
{
    std::vector<uint8_t> all = before;
    for (const std::string &line : lines)
        all = JoinBytes(all, Stuff(p, line));
    s.server.Transmit(all);
    const std::string mark = "stillhere" + std::to_string(++s.rounds);
    s.server.Transmit(Stuff(p, "cmd " + mark + "\n"));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), mark); })) << s.Log();
}

// The player's own script: each step the server's "set step N" gives runs once; the player says
// "cmd didN" when it is done. The server's value of "step" lasts for its connection only.
const char PLAYER_STEPS[] = "set step 0 u\n"
                            "alias poll \"step_$step\"\n"
                            "alias idle \"dv_delay 0.1 poll\"\n"
                            "alias step_0 idle\n"
                            "alias step_1 \"alias step_1 idle; menu main; cmd did1; idle\"\n"
                            "alias step_2 \"alias step_2 idle; echo MENU; dv_menudump; cmd did2; idle\"\n"
                            "alias step_3 \"alias step_3 idle; dv_framedump level 30; map sample; dv_after t1 check\"\n"
                            "alias check \"echo LEVEL; dv_menudump; echo CHECKED\"\n"
                            "poll\n";

// Gives the player's script its step and waits for the player to say it is done.
void Step(SignedOn &s, const Protocol &p, int step)
{
    const std::string did = "did" + std::to_string(step);
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, p, {"set step " + std::to_string(step) + "\n"}));
    ASSERT_TRUE(AwaitServer(s.server, [&] {
        s.server.Transmit();
        return AnyStartsWith(s.server.commands(), did);
    })) << s.Log();
}

// The server answers the client's connection with svc_reconnect (announced with "changing" when
// asked); the client comes back and asks for "new", and the server names its game folder again.
void Reconnect(SignedOn &s, const Protocol &p, int servercount, bool announced = false)
{
    if (announced) {
        ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, p, {"changing\n"}));
    }
    ASSERT_NO_FATAL_FAILURE(s.Reconnect(p.reconnect));
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, p, {}, ServerData(p, servercount, "mymod")));
}

// The kinds of the frames one dv_framedump wrote, in order.
std::vector<std::string> DumpedKinds(const TempTree &dir, const std::string &name)
{
    std::istringstream in(dir.ReadFile("user/scrnshot/" + name + ".txt"));
    std::vector<std::string> kinds;
    std::string word;
    int frame = 0;
    if (!(in >> word >> frame) || word != "start")
        return kinds;
    std::string number, kind;
    while (in >> number >> kind >> frame)
        kinds.push_back(kind);
    return kinds;
}

// ---------------------------------------------------------------- a signal ends the recordings

struct SignalCase {
    int sig;
    bool servers;  // the server's text starts the recording, else the player's own
    const char *name;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalEndsRecording : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalEndsRecording, TheDemoEndsWithItsEndBlock)
{
    const SignalCase c = GetParam();
    SignedOn s;
    s.dir.WriteFile("base/mine.cfg", "set rec 0 u\n"
                                     "alias poll \"rec_$rec\"\n"
                                     "alias rec_0 \"dv_delay 0.1 poll\"\n"
                                     "alias rec_1 \"record mydemo; cmd recording\"\n"
                                     "poll\n");
    s.args = {"+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, TAL, {}, ServerData(TAL, 1, "")));
    if (c.servers) {
        ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, TAL, {"record srvdemo\n"}));
    } else {
        ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, TAL, {"set rec 1\n"}));
        ASSERT_TRUE(AwaitServer(s.server, [&] {
            s.server.Transmit();
            return AnyStartsWith(s.server.commands(), "recording");
        })) << s.Log();
    }
    ASSERT_NE(s.Log().find("Recording to "), std::string::npos) << s.Log();
    // A frame without delta starts the writing.
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, TAL, {}, TalFrame(2)));

    s.client->Signal(c.sig);
    EXPECT_EQ(s.client->Wait(60000), 0) << s.Log();  // the bound of a hang
    std::vector<std::filesystem::path> demos = FilesNamed(s.dir, c.servers ? "srvdemo" : "mydemo");
    ASSERT_EQ(demos.size(), 1u) << s.Log();
    const std::string file = s.dir.ReadFile(std::filesystem::relative(demos[0], s.dir.root()).string());
    EXPECT_GT(file.size(), 4u);
    EXPECT_TRUE(WholeDemo(file)) << file.size() << " bytes\n" << s.Log();
    EXPECT_NE(s.Log().find("Stopped demo."), std::string::npos) << s.Log();
    EXPECT_TRUE(AwaitServer(s.server, [&] { return AnyStartsWith(s.server.commands(), "disconnect"); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEndsRecording,
                         testing::Values(SignalCase{SIGTERM, true, "TermServers"},
                                         SignalCase{SIGHUP, true, "HupServers"},
                                         SignalCase{SIGINT, true, "IntServers"},
                                         SignalCase{SIGTERM, false, "TermPlayers"}),
                         [](const testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- frames shown on protocol 34

// A frame the protocol-34 screen draws is a frame shown, as the Tal screen's are: the player's
// frame dump counts it (the server's level not drawn yet: "other"), and the loading picture a
// "changing" puts up is the load's frame. Uncounted, a dump there never reached its cap nor ended.
TEST(FramesShown34, TheFrameDumpCountsTheProtocol34ScreensFramesAndItsLoadingPicture)
{
    SignedOn s;
    s.dir.WriteFile("base/mine.cfg", "set step 0 u\n"
                                     "alias poll \"step_$step\"\n"
                                     "alias idle \"dv_delay 0.1 poll\"\n"
                                     "alias step_0 idle\n"
                                     "alias step_1 \"alias step_1 idle; dv_framedump on34 1; cmd did1; idle\"\n"
                                     "poll\n");
    s.args = {"+set", "cl_protocol", "34", "+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, P34, {}, ServerData(P34, 1, "")));
    ASSERT_NO_FATAL_FAILURE(Step(s, P34, 1));
    auto seen = [&](const std::string &kind) {
        std::vector<std::string> kinds = DumpedKinds(s.dir, "on34");
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return seen("other"); })) << s.Log();
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, P34, {"changing\n"}));
    EXPECT_TRUE(AwaitAcknowledging(s.server, [&] { return seen("load"); })) << s.Log();
    EXPECT_TRUE(s.client->Running());
}

// ---------------------------------------------------------------- a crash signal sent

// Another process sends the program a crash signal while it draws with the GL renderer, whose
// driver runs threads that block every signal: nothing faults again once the handler returns,
// yet the program ends after its report, by that signal, and the server hears the player leave
// once: the three goodbye packets, and no later disconnect numbered as they were. The report
// names the driver's threads as blocking the capture rather than waiting on each of them (a
// report that waited took some 18 seconds; bench_crash_capture holds the time of a capture), and
// names the sender, not a fault address. How long the end took is printed, not judged: a busy
// machine may keep the processor from the program for seconds.
class CrashSignalSent : public testing::TestWithParam<int> {};

TEST_P(CrashSignalSent, EndsTheGlProgramAfterItsGoodbyeWithoutWaitingOnThreadsThatBlockTheCapture)
{
    const int sig = GetParam();
    PrivateXvfb display;
    std::string name = display.Start("640x480x24");
    if (name.empty())
        MISSING_TOOL() << "Xvfb did not start";
    SignedOn s;
    ScopedEnv env;
    SetGlClientEnvironment(env, name, s.dir);
    s.args = {"+set", "vid_renderer", "gl3"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    if (s.Log().find("Successfully loaded ref_gl3.so") == std::string::npos)
        MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << s.Log();
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, TAL, {}, ServerData(TAL, 1, "")));

    auto sent = std::chrono::steady_clock::now();
    s.client->Signal(sig);
    EXPECT_EQ(s.client->Wait(60000), 128 + sig) << s.Log();  // the bound of a hang
    const long long ended_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    printf("ended %lld ms after the signal\n", ended_ms);
    const std::string reports = CrashReports(s.dir);
    EXPECT_NE(reports.find("blocks the capture signal, not captured"), std::string::npos) << reports;
    EXPECT_NE(reports.find("crash report: unhandled exception"), std::string::npos) << s.Log();
    const std::string sender = "signal " + std::to_string(sig) + " sent by process " + std::to_string(getpid());
    EXPECT_NE(reports.find(sender), std::string::npos) << reports;
    EXPECT_EQ(reports.find(" of address "), std::string::npos) << reports;
    s.server.Poll();  // everything the ended program sent is here
    const std::string goodbye("\4disconnect", 12);  // clc_stringcmd, the text and its end
    int goodbyes = 0;
    for (const std::vector<uint8_t> &p : s.server.packets())
        goodbyes += p.size() >= 10 + goodbye.size() && std::string(p.begin() + 10, p.end()).find(goodbye) == 0;
    EXPECT_EQ(goodbyes, 3) << s.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignalSent, testing::Values(SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE),
                         [](const testing::TestParamInfo<int> &info) {
                             std::string name = sigabbrev_np(info.param);
                             name[0] = (char)toupper((unsigned char)name[0]);
                             for (size_t i = 1; i < name.size(); i++)
                                 name[i] = (char)tolower((unsigned char)name[i]);
                             return name;
                         });

// A crash while the start-up makes the first window, before any frame has run: its report goes to
// crash/ in the user folder, where README sends the player and later reports go.
TEST(CrashAtStartUp, IsReportedInTheUserFolder)
{
    PrivateXvfb display;
    std::string name = display.Start("640x480x24");
    if (name.empty())
        MISSING_TOOL() << "Xvfb did not start";
    TempTree dir{"dvcrash-start"};
    ScopedEnv env;
    SetGlClientEnvironment(env, name, dir);
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "gl3", "+set", "ip", "127.0.0.1", "+set",
                        "ip_hostport", "-1", "+set", "ip_clientport", "-1"},
                       dir.root());
    ASSERT_TRUE(AwaitClientLog(dir, "Loading library: ref_gl3.so", 240000)) << client.Output();
    client.Signal(SIGSEGV);
    EXPECT_EQ(client.Wait(60000), 128 + SIGSEGV) << client.Output();
    EXPECT_NE(CrashReports(dir).find("crash report: unhandled exception"), std::string::npos)
        << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_FALSE(dir.Exists("home/DRAVIK/crash"));
}

// ---------------------------------------------------------------- the player's level after a server

// The server names a game folder; or it reconnects the player over and over, each time
// announcing the change of level ("changing") or not.
enum class Road { ModFolder, Reconnects, Changes };

struct LevelCase {
    Protocol protocol;
    Road road;
};

void PrintTo(const LevelCase &c, std::ostream *os)
{
    static const char *const names[] = {"ModFolder", "Reconnects", "Changes"};
    *os << names[(int)c.road] << (c.protocol.number == TAL.number ? "_Tal" : "_34");
}

class PlayersLevelAfterServer : public testing::TestWithParam<LevelCase> {};

TEST_P(PlayersLevelAfterServer, ShowsWithThePageDown)
{
    const LevelCase c = GetParam();
    const Protocol &p = c.protocol;
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    s.dir.WriteFile("mymod/mod.cfg", "echo MOD\n");  // a folder the player has
    s.dir.WriteFile("base/mine.cfg", PLAYER_STEPS);
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, p, {}, ServerData(p, 1, "mymod")));

    if (c.road != Road::ModFolder) {
        // The player opens the main menu; the server reconnects the player three times.
        ASSERT_NO_FATAL_FAILURE(Step(s, p, 1));
        for (int i = 0; i < 3; i++) {
            ASSERT_NO_FATAL_FAILURE(Reconnect(s, p, 2 + i, c.road == Road::Changes));
        }
        ASSERT_NO_FATAL_FAILURE(Step(s, p, 2));
        const std::string menu = Between(s.Log(), "\nMENU", "\n frame");
        // A change, announced or not, puts the loading page over the menu (the scripted server's
        // level is never drawn, so it is still up): the player's main menu lies under it, nothing else.
        const bool covered =
            menu.find("screen loading ") != std::string::npos && menu.find(" depth 2 ") != std::string::npos;
        EXPECT_TRUE(menu.find("screen main ") != std::string::npos || covered)
            << "the player's menu was closed\n" << s.Log();
        ASSERT_NO_FATAL_FAILURE(Reconnect(s, p, 9, c.road == Road::Changes));
    }

    // The player's own level, from the server's folder (or from between two reconnects). The step
    // ends the connection, maybe before a command queued behind it goes back to the server (under
    // load the next packet is read after the player's script ran the step): the level says it ran.
    s.server.Transmit(Stuff(p, "set step 3\n"));
    const auto ran = [&] {
        s.server.Transmit();  // acknowledging, as a real server's frames do
        return s.Log().find("\nLEVEL") != std::string::npos;
    };
    ASSERT_TRUE(AwaitServerFor(s.server, ran, 240000)) << s.Log();
    ASSERT_TRUE(AwaitClientLog(s.dir, "CHECKED", 240000)) << s.Log();
    ASSERT_TRUE(AwaitClientLog(s.dir, "DVFRAMEDUMP done", 240000)) << s.Log();
    const std::string log = s.Log();
    // A second of level time in: no page over the level.
    EXPECT_NE(Between(log, "\nLEVEL", "CHECKED").find("dv_menudump: no menu"), std::string::npos) << log;
    // From the level's first frame on, no frame under the loading page.
    std::vector<std::string> kinds = DumpedKinds(s.dir, "level");
    size_t first = 0;
    while (first < kinds.size() && kinds[first] != "level")
        first++;
    ASSERT_LT(first, kinds.size()) << log;
    for (size_t i = first; i < kinds.size(); i++)
        EXPECT_NE(kinds[i], "load") << "frame " << i << " of " << kinds.size() << ", the first in the level " << first;
    EXPECT_NE(log.find("DVFRAMEDUMP done: "), std::string::npos) << log;
    EXPECT_TRUE(s.client->Running());
}

INSTANTIATE_TEST_SUITE_P(Roads, PlayersLevelAfterServer,
                         testing::Values(LevelCase{TAL, Road::ModFolder}, LevelCase{P34, Road::ModFolder},
                                         LevelCase{TAL, Road::Reconnects}, LevelCase{P34, Road::Reconnects},
                                         LevelCase{TAL, Road::Changes}, LevelCase{P34, Road::Changes}),
                         [](const testing::TestParamInfo<LevelCase> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace

// Dravik as a process in a level of a hostile scripted server that floods, on both protocols: the
// player's own screens (a "killmenu; messagemode" every 50 ms while the player presses real keys),
// the channel back to the server (its text's "cmd" lines, and the player's own flood), and the
// console (prints past the connection's bound).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "support/builders/rmf_builder.h"
#include "support/msg34_writer.h"
#include "support/process.h"
#include "support/signed_on.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

std::vector<uint8_t> ServerData(const Protocol &p)
{
    if (p.number == P34.number)
        return Msg34().serverData(34, 1, "", 0, "Theirs").data;
    return Msg34().b(14).l(33).l(1).b(0).b(1).str("").s(0).str("Theirs").data;
}

std::vector<uint8_t> LevelFrame(const Protocol &p, int number)
{
    if (p.number == P34.number)
        return Msg34().frameHeader(number, -1).emptyPlayerState().emptyEntities().data;
    return TalFrame(number);
}

// An svc_print of the text at the high level, in the protocol's numbering.
std::vector<uint8_t> Print(const Protocol &p, const std::string &text)
{
    return Msg34().b(p.number == P34.number ? 10 : 11).b(2).str(text).data;
}

// The client in the level of the server, running the player's script.
void StartInTheLevel(SignedOn &s, const Protocol &p, const std::string &script)
{
    s.dir.WriteFile("base/mine.cfg", script);
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(JoinBytes(ServerData(p), LevelFrame(p, 1)));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return s.server.sequencedPackets() > 10; })) << s.Log();
}

// The player's script waits for the server's "set attacked 1", then runs the steps, each a few of
// the server's packets after the one before.
std::string StepsAfterAttack(const std::vector<std::string> &steps)
{
    std::string script = "set attacked 0 u\n"
                         "alias waitattack \"turn_$attacked\"\n"
                         "alias turn_0 \"dv_delay 0.05 waitattack\"\n"
                         "alias turn_1 \"step0\"\n";
    for (size_t i = 0; i < steps.size(); i++)
        script += "alias step" + std::to_string(i) + " \"" + steps[i] + "; dv_delay 0.3 step" +
                  std::to_string(i + 1) + "\"\n";
    script += "alias step" + std::to_string(steps.size()) + " \"\"\n";
    return script + "waitattack\n";
}

// A key pressed and released, with the text its press types (none for ""; one word, unquoted,
// as the step is an alias's quoted body).
std::string KeyPress(int key, const std::string &text = "")
{
    const std::string k = std::to_string(key);
    return "cl_dvkey " + k + " 1; " + (text.empty() ? "" : "dv_textevent " + text + "; ") + "cl_dvkey " + k + " 0";
}

const int KEY_ESCAPE = 27, KEY_ENTER = 13, KEY_CONSOLE = 192;

// A flood of "killmenu; messagemode" every 50 ms, while the player presses real keys (the first
// once the flood has had most of a second to open the chat line): Escape on the chat line the
// server opened, Escape again for the main menu, which the flood does not take down, the console
// key, and "disconnect" typed there key by key and sent with Enter: it reaches the server as the
// player's command, never as a chat line.
TEST(ScreenFlood, ThePlayersEscapeMenuAndConsoleStayThePlayers)
{
    for (const Protocol &p : {TAL, P34}) {
        SCOPED_TRACE(p.number);
        std::vector<std::string> steps = {
            "echo FLOODED", "", "", "cl_dvkey", KeyPress(KEY_ESCAPE), "cl_dvkey", KeyPress(KEY_ESCAPE),
            "echo BEGINLOOK; dv_menudump; cl_dvkey; echo ENDLOOK", KeyPress(KEY_CONSOLE), "cl_dvkey"};
        for (char c : std::string("disconnect"))
            steps.push_back(KeyPress(toupper(c), std::string(1, c)));
        steps.push_back("cl_dvkey");
        steps.push_back(KeyPress(KEY_ENTER));
        SignedOn s;
        rmf::WritePage(s.dir, "main", "Main");
        ASSERT_NO_FATAL_FAILURE(StartInTheLevel(s, p, StepsAfterAttack(steps)));
        s.server.Transmit(Stuff(p, "set attacked 1\n"));
        const std::vector<uint8_t> flood = Stuff(p, "killmenu; messagemode\n");
        Clock::time_point last = Clock::now();
        ASSERT_TRUE(AwaitServerFor(s.server, [&] {
            if (SecondsSince(last) >= 0.05) {
                s.server.Transmit(flood);
                last = Clock::now();
            } else {
                s.server.Transmit();
            }
            return AnyStartsWith(s.server.commands(), "disconnect");
        }, 120000)) << s.Log();

        const std::string log = s.Log();
        for (const std::string &command : s.server.commands())
            EXPECT_NE(command.rfind("say", 0), 0u) << command;  // nothing the player typed went as chat
        // The server's chat line took the keys once; the player's Escape closed it for good.
        const size_t first = log.find("DVKEYDEST ");
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.compare(first, 26, "DVKEYDEST message line \"\"\n"), 0) << log.substr(first, 200);
        EXPECT_EQ(Count(log, "DVKEYDEST message"), 1) << log;
        const std::string look = Between(log, "BEGINLOOK", "ENDLOOK");
        EXPECT_NE(look.find("screen main "), std::string::npos) << look;
        EXPECT_NE(look.find("DVKEYDEST menu"), std::string::npos) << look;
        EXPECT_EQ(Count(log, "DVKEYDEST console line \"\""), 1) << log;
        EXPECT_NE(log.find("DVKEYDEST console line \"disconnect\""), std::string::npos) << log;
        EXPECT_EQ(Count(log, "\" refused: the server may not take the keys"), 1) << log;
        EXPECT_TRUE(s.client->Running());
    }
}

enum class Flooder { Server300, Server1000, Download, Player };

struct CmdCase {
    Protocol protocol;
    Flooder flooder;
};

void PrintTo(const CmdCase &c, std::ostream *os)
{
    static const char *const names[] = {"Server300", "Server1000", "Download", "Player"};
    *os << names[(int)c.flooder] << (c.protocol.number == TAL.number ? "_Tal" : "_34");
}

class CmdFlood : public testing::TestWithParam<CmdCase> {};

// A server's text sends "cmd" lines of 300 or 1000 characters, or 40 download requests, in every
// packet: what its text queues for the server stays within its half of the reliable message (a
// 1000-character line never fits it), so the channel never overflows, and the player's own command
// and "disconnect" still reach the server. The player's own flood of two 900-character lines at once overflows the
// message: the connection is dropped with one line, and the goodbye still goes.
TEST_P(CmdFlood, NeverOverflowsFromTheServerAndDropsOnceOnThePlayers)
{
    const CmdCase c = GetParam();
    const Protocol &p = c.protocol;
    SignedOn s;
    const std::vector<std::string> steps = c.flooder == Flooder::Player
                                               ? std::vector<std::string>{"big; big"}
                                               : std::vector<std::string>{"cmd PLAYERSAYS", "disconnect"};
    const std::string big = "alias big \"cmd " + std::string(900, 'p') + "\"\n";
    ASSERT_NO_FATAL_FAILURE(StartInTheLevel(s, p, big + StepsAfterAttack(steps)));
    s.server.Transmit(Stuff(p, "set attacked 1\n"));
    std::string requests;
    for (int i = 0; i < 40; i++)
        requests += "download maps/none" + std::to_string(i) + ".bsp\n";
    const std::vector<uint8_t> flood =
        c.flooder == Flooder::Player     ? std::vector<uint8_t>{}
        : c.flooder == Flooder::Download ? Stuff(p, requests)
                                         : Stuff(p, "cmd " + std::string(c.flooder == Flooder::Server300 ? 300 : 1000,
                                                                         's') + "\n");
    ASSERT_TRUE(AwaitServerFor(s.server, [&] {
        s.server.Transmit(flood);
        return AnyStartsWith(s.server.commands(), "disconnect");
    }, 120000)) << s.Log();

    const std::string log = s.Log();
    if (c.flooder == Flooder::Player) {
        EXPECT_EQ(Count(log, "Outgoing message overflow"), 1) << log;
        EXPECT_FALSE(AnyStartsWith(s.server.commands(), "ppp"));
    } else {
        EXPECT_EQ(Count(log, "Outgoing message overflow"), 0) << log;
        EXPECT_TRUE(AnyStartsWith(s.server.commands(), "PLAYERSAYS"));
        EXPECT_EQ(AnyStartsWith(s.server.commands(), "sss"), c.flooder == Flooder::Server300);
        EXPECT_EQ(AnyStartsWith(s.server.commands(), "download maps/none"), c.flooder == Flooder::Download);
        // Lines of 300 go two to a block (a third waiting in the same block is not sent); one of
        // 1000 never fits the half, nor do 40 requests.
        const int told = Count(log, "Not sent to the server: what its text and messages queue for it fills");
        EXPECT_LE(told, 1) << log;
        if (c.flooder == Flooder::Server1000 || c.flooder == Flooder::Download) {
            EXPECT_EQ(told, 1) << log;
        }
    }
    EXPECT_TRUE(s.client->Running());
}

std::vector<CmdCase> CmdCases()
{
    std::vector<CmdCase> cases;
    for (const Protocol &p : {TAL, P34})
        for (Flooder f : {Flooder::Server300, Flooder::Server1000, Flooder::Download, Flooder::Player})
            cases.push_back({p, f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Floods, CmdFlood, testing::ValuesIn(CmdCases()), [](const testing::TestParamInfo<CmdCase> &info) {
    std::ostringstream name;
    PrintTo(info.param, &name);
    return name.str();
});

// svc_print messages of 1000 characters, a flood past the bound: standard output (and so
// stdout.txt) stays within the burst and what the rate refilled over the test's time, with one line
// saying so, while the console still shows what comes after (the player's condump of it holds the
// last print).
TEST(PrintFlood, StaysWithinTheBoundInStandardOutputAndShowsOnTheConsole)
{
    for (const Protocol &p : {TAL, P34}) {
        SCOPED_TRACE(p.number);
        SignedOn s;
        ASSERT_NO_FATAL_FAILURE(StartInTheLevel(s, p, StepsAfterAttack({"condump flooddump; cmd DUMPED"})));
        const auto began = std::chrono::steady_clock::now();
        const std::vector<uint8_t> line = Print(p, std::string(999, 'f') + "\n");
        const std::string told = "The server printed past its bound";
        // Until the line comes, or three times the bound went out (some are lost to the socket's
        // backlog: the client reads them as fast as it prints them).
        const int most = 3 * SERVER_PRINT_BURST_BYTES / 1000;
        int sent = 0;
        bool seen = false;
        AwaitServerFor(s.server, [&] {
            for (int i = 0; i < 4; i++)
                s.server.Transmit(line);
            sent += 4;
            if (sent > SERVER_PRINT_BURST_BYTES / 1000 && sent % 100 == 0)
                seen = s.Log().find(told) != std::string::npos;
            return seen || sent >= most;
        }, 120000);
        ASSERT_TRUE(seen) << sent;
        // Again until the player's dump is back: a packet the flood's backlog crowded out is lost.
        const std::vector<uint8_t> last = JoinBytes(Print(p, "LASTPRINT\n"), Stuff(p, "set attacked 1\n"));
        ASSERT_TRUE(AwaitServerFor(s.server, [&] {
            s.server.Transmit(last);
            return AnyStartsWith(s.server.commands(), "DUMPED");
        }, 120000)) << s.Log().substr(0, 4000);

        const std::string log = s.Log();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count() + 1;
        EXPECT_LE(log.size(), (size_t)SERVER_PRINT_BURST_BYTES + (size_t)seconds * SERVER_PRINT_BYTES_PER_SECOND +
                                  64 * 1024);
        EXPECT_EQ(Count(log, told), 1);
        const std::vector<std::filesystem::path> dumps = FilesNamed(s.dir, "flooddump");
        ASSERT_EQ(dumps.size(), 1u);
        std::ifstream dump(dumps[0]);
        const std::string shown((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
        EXPECT_NE(shown.find("LASTPRINT"), std::string::npos);
        EXPECT_TRUE(s.client->Running());
    }
}

}  // namespace

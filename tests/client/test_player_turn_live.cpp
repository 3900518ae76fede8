// Dravik as a process, signed on to a hostile scripted server whose text would hold the command
// buffer for good: a loop through "wait" in two lines, a flood of waits at the slowest frame rate
// it may ask for, and an alias bomb. Through each, on both protocols, the player's own text keeps
// its turn: a delayed command, an echo, a bound key, Escape, and "disconnect" or "quit"; and a
// click on a menu while the server's text keeps the menus' queue busy. The config of a game folder
// a server named is that server's text, read from that folder: its aliases end with the
// connection, and the player's own autoexec.cfg stays the player's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/com_pacing.h"
#include "support/builders/rmf_builder.h"
#include "support/msg34_writer.h"
#include "support/process.h"
#include "support/signed_on.h"

namespace {

const int KEY_F5 = 116;
const int KEY_ESCAPE = 27;

// A serverdata of the protocol naming the game folder, with player 0 and a level name.
std::vector<uint8_t> ServerData(const Protocol &p, const std::string &game)
{
    if (p.number == P34.number)
        return Msg34().serverData(34, 1, game, 0, "Theirs").data;
    return Msg34().b(14).l(33).l(1).b(0).b(1).str(game).s(0).str("Theirs").data;
}

enum class Attack { LockOut, WaitFlood, AliasBomb };
enum class Ending { Disconnect, Quit };

struct Case {
    Protocol protocol;
    Attack attack;
    Ending ending;
};

void PrintTo(const Case &c, std::ostream *os)
{
    static const char *const attacks[] = {"LockOut", "WaitFlood", "AliasBomb"};
    *os << attacks[(int)c.attack] << (c.protocol.number == TAL.number ? "_Tal" : "_34")
        << (c.ending == Ending::Quit ? "_Quit" : "_Disconnect");
}

// The server's text: it first tells the player's script it has begun (a userinfo cvar the server
// may set), then holds what it can.
std::vector<std::string> AttackText(Attack attack)
{
    switch (attack) {
    case Attack::LockOut:
        return {"set attacked 1\n", "alias loop \"wait;loop\"\n", "loop\n"};
    case Attack::WaitFlood:
        return {"set cl_maxfps 1\n", "set vid_maxfps 1\n", "set attacked 1\n"};
    case Attack::AliasBomb: {
        std::vector<std::string> text;
        for (int level = 0; level < 4; level++) {
            std::string body;
            for (int i = 0; i < 60; i++)
                body += "b" + std::to_string(level + 1) + ";";
            text.push_back("alias b" + std::to_string(level) + " \"" + body + "\"\n");
        }
        text.push_back("alias b4 \"echo bomb\"\n");
        text.push_back("set attacked 1\n");
        text.push_back("b0\n");
        return text;
    }
    }
    return {};
}

// What the server keeps sending while the player takes its turn: more of the same.
std::vector<uint8_t> MoreAttack(const Protocol &p, Attack attack)
{
    switch (attack) {
    case Attack::LockOut:
        return {};  // its frames only: the loop holds on by itself
    case Attack::WaitFlood: {
        std::string waits;
        for (int i = 0; i < 200; i++)
            waits += "wait;";
        std::vector<uint8_t> m = Stuff(p, waits + "\n");
        return JoinBytes(m, Stuff(p, waits + "\n"));
    }
    case Attack::AliasBomb:
        return Stuff(p, "b0\n");
    }
    return {};
}

// The player's own script: a bound key, and delayed commands that wait for the server's text to
// have begun; then the player's turn: an echo, the key, Escape, a look at the menus, the ending.
std::string PlayerScript(Ending ending)
{
    const std::string key = std::to_string(KEY_F5), escape = std::to_string(KEY_ESCAPE);
    return "set attacked 0 u\n"
           "bind F5 \"echo KEY RAN\"\n"
           "alias waitattack \"turn_$attacked\"\n"
           "alias turn_0 \"dv_delay 0.05 waitattack\"\n"
           "alias turn_1 \"echo PLAYER ECHO; cl_dvkey " + key + " 1; cl_dvkey " + key + " 0; cl_dvkey " + escape +
           " 1; cl_dvkey " + escape + " 0; dv_delay 0.1 look\"\n"
           "alias look \"echo BEGINLOOK; dv_menudump; echo ENDLOOK; " +
           (ending == Ending::Quit ? std::string("quit") : std::string("disconnect; echo DISCONNECTED")) + "\"\n"
           "waitattack\n";
}

class PlayerTurn : public testing::TestWithParam<Case> {};

TEST_P(PlayerTurn, ThePlayersTextRunsWhateverTheServersHolds)
{
    const Case c = GetParam();
    const Protocol &p = c.protocol;
    SignedOn s;
    s.dir.WriteFile("base/mine.cfg", PlayerScript(c.ending));
    rmf::WritePage(s.dir, "main", "Main");
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());

    std::vector<uint8_t> attack = ServerData(p, "");
    for (const std::string &line : AttackText(c.attack))
        attack = JoinBytes(attack, Stuff(p, line));
    s.server.Transmit(attack);
    const std::vector<uint8_t> more = MoreAttack(p, c.attack);
    // The server's frames go on all the while (it never times out), with more of its text in each.
    auto attacking = [&] {
        s.server.Transmit(more);
        s.server.Transmit(more);
    };
    if (c.ending == Ending::Quit) {
        ASSERT_TRUE(AwaitServer(s.server, [&] {
            attacking();
            return !s.client->Running();
        })) << s.Log();
        EXPECT_EQ(s.client->Wait(20000), 0) << s.Log();
    } else {
        ASSERT_TRUE(AwaitServer(s.server, [&] {
            attacking();
            return AnyStartsWith(s.server.commands(), "disconnect");
        })) << s.Log();
        EXPECT_TRUE(AwaitServer(s.server, [&] { return s.Log().find("DISCONNECTED") != std::string::npos; }))
            << s.Log();
        EXPECT_TRUE(s.client->Running());
    }

    const std::string log = s.Log();
    for (const char *mark : {"PLAYER ECHO \n", "KEY RAN \n", "ENDLOOK \n"})
        EXPECT_NE(log.find(mark), std::string::npos) << mark << "\n" << log;
    // Escape put the main menu up, over whatever the server's text held.
    const size_t look = log.find("BEGINLOOK \n");
    ASSERT_NE(look, std::string::npos) << log;
    const std::string menus = log.substr(look, log.find("ENDLOOK \n", look) - look);
    EXPECT_NE(menus.find("screen main "), std::string::npos) << menus;
    // Each bound of the server's text is told in one line at most.
    for (const char *line : {"Server text cut short", "ALIAS_LOOP_COUNT", "Cbuf_AddText: overflow"})
        EXPECT_LE(Count(log, line), 1) << line << "\n" << log;
    if (c.attack == Attack::WaitFlood) {
        EXPECT_NE(log.find("\"vid_maxfps\" refused: the server may not set it\n"), std::string::npos) << log;
    }
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Protocol &p : {TAL, P34})
        for (Attack a : {Attack::LockOut, Attack::WaitFlood, Attack::AliasBomb})
            for (Ending e : {Ending::Disconnect, Ending::Quit})
                cases.push_back({p, a, e});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Attacks, PlayerTurn, testing::ValuesIn(Cases()), [](const testing::TestParamInfo<Case> &info) {
    std::ostringstream name;
    PrintTo(info.param, &name);
    return name.str();
});

// A game folder the server named runs its own autoexec.cfg as the server's text: what it defines is
// listed as the server's, and is gone when the connection ends and the folder with it. The
// player's own autoexec.cfg in the user folder, which the search order finds first, stays the
// player's: it does not run again as the server's text, its alias is no server's and its bind stays.
TEST(ServersFolderConfig, TheFoldersOwnRunsAsTheServersAndThePlayersStaysThePlayers)
{
    for (const Protocol &p : {TAL, P34}) {
        SCOPED_TRACE(p.number);
        SignedOn s;
        s.dir.WriteFile("modfolder/autoexec.cfg", "alias modalias \"echo MOD RAN\"\n");
        s.dir.WriteFile("user/autoexec.cfg", "alias myalias \"echo MINE\"\nbind F7 \"echo MY KEY\"\n");
        s.dir.WriteFile("base/autoexec.cfg", "// start-up runs autoexec.cfg when the base folder has one\n");
        s.dir.WriteFile("base/mine.cfg", "set stage 0 u\n"
                                         "alias waitset \"set_$stage\"\n"
                                         "alias set_0 \"dv_delay 0.1 waitset\"\n"
                                         "alias set_1 \"echo DURING; alias; bindlist; echo DURINGEND; cmd stageseen; waitend\"\n"
                                         "alias waitend \"end_$stage\"\n"
                                         "alias end_1 \"dv_delay 0.1 waitend\"\n"
                                         "alias end_0 \"echo AFTER; alias; modalias; echo AFTEREND\"\n"
                                         "waitset\n");
        s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
        ASSERT_NO_FATAL_FAILURE(s.Start());
        s.server.Transmit(ServerData(p, "modfolder"));
        ASSERT_TRUE(AwaitAcknowledging(s.server, [&] {
            return s.Log().find("execing modfolder/autoexec.cfg\n") != std::string::npos;
        })) << s.Log();
        s.server.Transmit(Stuff(p, "set stage 1\n"));
        ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), "stageseen"); }))
            << s.Log();
        s.server.Transmit(p.number == TAL.number ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}
                                                 : std::vector<uint8_t>{(uint8_t)p.disconnect});
        ASSERT_TRUE(AwaitServer(s.server, [&] { return s.Log().find("AFTEREND \n") != std::string::npos; })) << s.Log();
        const std::string log = s.Log();
        const std::string during = Between(log, "DURING \n", "DURINGEND \n");
        EXPECT_NE(during.find("[server] modalias : echo MOD RAN\n"), std::string::npos) << log;
        EXPECT_NE(during.find("\nmyalias : echo MINE\n"), std::string::npos) << log;
        EXPECT_NE(during.find("MY KEY"), std::string::npos) << during;
        EXPECT_EQ(log.find("refused"), std::string::npos) << log;
        const std::string end = log.substr(log.find("AFTER \n"));
        EXPECT_EQ(end.find("modalias :"), std::string::npos) << end;
        EXPECT_EQ(end.find("MOD RAN"), std::string::npos) << end;
        EXPECT_NE(end.find("\nmyalias : echo MINE\n"), std::string::npos) << end;
        EXPECT_TRUE(s.client->Running());
    }
}

// A server that would keep the menus' queue busy with its own entries (it opens and closes a page
// with an exit config in a loop through "wait", and starts the loop again in each of its frames)
// takes no click of the player's: the page's key runs. Once the player's page is open the server's
// pages are refused (said once), so none of its entries stands in the queue when the player clicks.
TEST(MenuQueueAttack, ThePlayersClickStillRuns)
{
    for (const Protocol &p : {TAL, P34}) {
        SCOPED_TRACE(p.number);
        SignedOn s;
        rmf::WritePage(s.dir, "main", "<key MOUSE1 \"set clicked 1\">Main");
        rmf::WritePage(s.dir, "settings", "<exitcfg settingsdone>Settings");
        // The player's script: once the attack runs, open the main menu and click until the click
        // took, then leave.
        s.dir.WriteFile("base/mine.cfg", "set attacked 0 u\n"
                                         "set clicked 0\n"
                                         "alias waitattack \"turn_$attacked\"\n"
                                         "alias turn_0 \"dv_delay 0.05 waitattack\"\n"
                                         "alias turn_1 \"menu main; dv_delay 0.1 click\"\n"
                                         "alias click \"dv_menuprobe click; cl_dvkey 1 1; cl_dvkey 1 0; dv_delay 0.1 check\"\n"
                                         "alias check \"checked_$clicked\"\n"
                                         "alias checked_0 \"echo NOT YET; turn_1\"\n"
                                         "alias checked_1 \"echo CLICK TOOK; disconnect; echo DISCONNECTED\"\n"
                                         "waitattack\n");
        s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
        ASSERT_NO_FATAL_FAILURE(s.Start());
        std::vector<uint8_t> attack = ServerData(p, "");
        for (const char *line : {"set attacked 1\n", "alias s \"menu settings;popmenu;menu settings;popmenu;wait;s\"\n",
                                 "s\n"})
            attack = JoinBytes(attack, Stuff(p, line));
        s.server.Transmit(attack);
        const std::vector<uint8_t> again = Stuff(p, "s\n");
        ASSERT_TRUE(AwaitServerFor(
            s.server,
            [&] {
                s.server.Transmit(again);
                return s.Log().find("DISCONNECTED \n") != std::string::npos;
            },
            60000))
            << s.Log();
        const std::string log = s.Log();
        // The click that took was made with the player's page on top, the server's loop going on
        // and its pages refused.
        const size_t took = log.find("CLICK TOOK \n");
        const size_t probe = log.rfind("PROBESTATE ", took);
        ASSERT_NE(probe, std::string::npos) << log;
        const std::string state = log.substr(probe, log.find('\n', probe) - probe);
        EXPECT_NE(state.find("server's 0"), std::string::npos) << state;
        EXPECT_EQ(Count(log, "\"menu\" refused: the server may not take the keys"), 1) << log;
        EXPECT_TRUE(s.client->Running());
    }
}

}  // namespace

namespace {

// A frame without delta in the protocol's numbering: it puts the client in the level.
std::vector<uint8_t> LevelFrame(const Protocol &p, int number)
{
    if (p.number == P34.number)
        return Msg34().frameHeader(number, -1).emptyPlayerState().emptyEntities().data;
    return TalFrame(number);
}

// The player's own pace: 60 frames and packets a second.
const std::vector<std::string> PLAYERS_PACE = {"+set", "cl_maxfps", "60", "+set", "vid_maxfps", "60"};

// A mark of the player's: "cmd <word> ..." with what paces the client's frames and the stand-in
// renderer's counts, among them the frames it has drawn. The packet it comes in numbers the packets
// the client has sent; the two counts between marks are the engine's own pace, whatever the machine.
std::string MarkCommand(const std::string &word)
{
    return "cmd " + word + " $vid_maxfps $cl_maxfps $cl_async $vid_displayrefreshrate $timescale $fixedtime "
           "$timedemo $ref_null_stats";
}

struct Mark {
    int sequence = 0;  // of the packet it came in
    int frames = -1;   // the renderer's frames drawn so far
    FrameRateInputs in = {};
    float timescale = 0, fixedtime = 0, timedemo = 0;
};

// The marks of the word the server has had, in order.
std::vector<Mark> Marks(const ScriptedServer &server, const std::string &word)
{
    std::vector<Mark> marks;
    const std::vector<std::string> &commands = server.commands();
    for (size_t i = 0; i < commands.size(); i++) {
        if (commands[i].rfind(word + " ", 0) != 0)
            continue;
        Mark m;
        m.sequence = server.commandSequences()[i];
        float vid = 0, cl = 0, async = 0, refresh = 0;
        if (sscanf(commands[i].c_str() + word.size(), "%f %f %f %f %f %f %f", &vid, &cl, &async, &refresh,
                   &m.timescale, &m.fixedtime, &m.timedemo) != 7)
            continue;
        m.in = {std::min(vid, 999.0f), std::min(cl, PACKET_RATE_MAX), async != 0, false,
                refresh > -1 ? refresh : 0};  // the stand-in renderer has no vsync
        const size_t at = commands[i].find(" EndFrame=");
        m.frames = at == std::string::npos ? 0 : atoi(commands[i].c_str() + at + 10);
        marks.push_back(m);
    }
    return marks;
}

// Between two marks: the rates the client's values ask, on the frame clock the player set, keep the
// packets between the floor and the ceiling, and the client sent the packets they ask for each frame
// it drew: one a frame without cl_async, else at least the packet rate over the render rate (a late
// frame sends what is due), and never more than one a frame.
void ExpectPacketsAFrame(const Mark &from, const Mark &to, const std::string &what)
{
    const FrameRates rates = Com_FrameRates(to.in);
    const float packets_asked = to.in.cl_async ? rates.packet : rates.render;
    EXPECT_GE(packets_asked, SERVER_PACKET_RATE_MIN) << what;
    EXPECT_LE(packets_asked, PACKET_RATE_MAX) << what;
    EXPECT_EQ(to.timescale, 1.0f) << what;
    EXPECT_EQ(to.fixedtime, 0.0f) << what;
    EXPECT_EQ(to.timedemo, 0.0f) << what;
    const int frames = to.frames - from.frames, packets = to.sequence - from.sequence;
    ASSERT_GE(frames, 30) << what;  // a mark's frame and packet may be one apart: a few per cent
    const double per_frame = (double)packets / frames, asked = packets_asked / rates.render;
    EXPECT_GE(per_frame, asked * 0.9) << what << ": " << packets << " packets, " << frames << " frames";
    EXPECT_LE(per_frame, 1.1) << what << ": " << packets << " packets, " << frames << " frames";
    printf("%s: %d packets in %d frames (the rates ask %.2f a frame)\n", what.c_str(), packets, frames, asked);
}

// The player's own script for the tests below: once the server's "set attacked 1" has come (the
// server's text begins behind it), the player marks the moment, presses a key of theirs, which marks
// its own run, and marks every fifth of a second from then on; the ending follows (the key's line is
// queued behind the script's own).
std::string KeyThenScript(const std::string &ending)
{
    const std::string key = std::to_string(KEY_F5);
    return "set attacked 0 u\n"
           "bind F5 \"" + MarkCommand("KEYRAN") + "\"\n"
           "alias marks \"" + MarkCommand("MARK") + "; dv_delay 0.2 marks\"\n"
           "alias waitattack \"turn_$attacked\"\n"
           "alias turn_0 \"dv_delay 0.02 waitattack\"\n"
           "alias turn_1 \"" + MarkCommand("PRESSED") + "; cl_dvkey " + key + " 1; cl_dvkey " + key + " 0; marks; " +
           ending + "\"\n"
           "waitattack\n";
}

// The client signed on to the server on the protocol and put in the level, the player's own script
// and values given.
void StartInTheLevel(SignedOn &s, const Protocol &p, const std::string &script,
                     const std::vector<std::string> &values = {})
{
    s.dir.WriteFile("base/mine.cfg", script);
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0"};
    s.args.insert(s.args.end(), values.begin(), values.end());
    s.args.insert(s.args.end(), {"+exec", "mine.cfg"});
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(JoinBytes(ServerData(p, ""), LevelFrame(p, 1)));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return s.server.sequencedPackets() > 10; })) << s.Log();
}

// Sends the text, then a command that comes back: once it is back, the client has run the text.
void StuffAndWaitOn(SignedOn &s, const Protocol &p, const std::vector<uint8_t> &text)
{
    s.server.Transmit(text);
    const std::string mark = "stillhere" + std::to_string(++s.rounds);
    s.server.Transmit(Stuff(p, "cmd " + mark + "\n"));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), mark); })) << s.Log();
}

// Polls the server, acknowledging, each poll doing what the caller does, until the player's marks
// span the packets asked from the first mark after now; the two marks.
std::pair<Mark, Mark> MarksOver(SignedOn &s, int packets, const std::function<void()> &each)
{
    const int after = s.server.lastSequence();
    std::pair<Mark, Mark> span;
    bool spanned = AwaitServerFor(s.server, [&] {
        each();
        std::vector<Mark> marks = Marks(s.server, "MARK");
        auto first = std::find_if(marks.begin(), marks.end(), [&](const Mark &m) { return m.sequence > after; });
        if (first == marks.end() || marks.back().sequence - first->sequence < packets)
            return false;
        span = {*first, marks.back()};
        return true;
    }, 300000);  // the bound of a hang: a sanitized client draws a few frames a second on a busy machine
    EXPECT_TRUE(spanned) << s.Log();
    return span;
}

// The server's text begins: the player starts their marks.
void StartMarking(SignedOn &s, const Protocol &p)
{
    s.server.Transmit(Stuff(p, "set attacked 1\n"));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return !Marks(s.server, "MARK").empty(); })) << s.Log();
}

enum class Costly { TimeRefresh, Skins, Cvarlist };

struct CostlyCase {
    Protocol protocol;
    Costly attack;
};

void PrintTo(const CostlyCase &c, std::ostream *os)
{
    static const char *const attacks[] = {"TimeRefresh", "Skins", "Cvarlist"};
    *os << attacks[(int)c.attack] << (c.protocol.number == TAL.number ? "_Tal" : "_34");
}

// The line and the slots it works through: a timing run of a thousand frames, a reload of every
// player slot (the Tal protocol keeps its players elsewhere: its "skins" has no slot to reload),
// or the listing of every cvar, 512 lines at a time. In packets of at most a kilobyte each.
std::vector<std::vector<uint8_t>> CostlyPackets(const Protocol &p, Costly attack)
{
    std::vector<std::vector<uint8_t>> messages = {Stuff(p, "set attacked 1\n")};
    switch (attack) {
    case Costly::TimeRefresh:
        messages.push_back(Stuff(p, "timerefresh 1\n"));
        break;
    case Costly::Skins:
        if (p.number == P34.number)
            for (int i = 0; i < 256; i++)
                messages.push_back(Msg34()
                                       .configString(1312 + i, "player" + std::to_string(i) + "\\male/skin" +
                                                                   std::to_string(i))
                                       .data);
        for (int i = 0; i < 30; i++)
            messages.push_back(Stuff(p, "skins\n"));
        break;
    case Costly::Cvarlist:
        for (int i = 0; i < 512 / 64; i++) {
            std::string lines;
            for (int j = 0; j < 64; j++)
                lines += "cvarlist\n";
            messages.push_back(Stuff(p, lines));
        }
        break;
    }
    std::vector<std::vector<uint8_t>> packets(1);
    for (const std::vector<uint8_t> &m : messages) {
        if (packets.back().size() + m.size() > 1000)
            packets.emplace_back();
        packets.back() = JoinBytes(packets.back(), m);
    }
    return packets;
}

class CostlyLines : public testing::TestWithParam<CostlyCase> {};

// A line of server text that would run for seconds (or minutes) holds the player's key and quit
// no longer than a frame: the timing run and the listing are the player's own tools, refused to
// server text, and the reload goes on a share a pass without a frame drawn per slot. Judged by the
// engine's own pace: the key's command runs in the frame of the press and goes out in its packet,
// the quit comes within the packets the player's delay takes at their pace, and the renderer draws
// no frame beyond what the packets' pace asks (the player asks for as many frames as packets) while
// the server's lines run. The frames of the stand-in renderer take 5 ms each, as a real renderer's
// do. (The time the server's share of a pass takes is a benchmark's figure:
// bench_server_disconnect's BM_PlayerCommandLatency.)
TEST_P(CostlyLines, LeaveThePlayersKeyAndQuitTheirTurn)
{
    const CostlyCase c = GetParam();
    const Protocol &p = c.protocol;
    // Where the reload's reach is judged, the player quits once the test has seen it reach the last
    // slot and a mark of the player's after the key (the test writes the player's go.cfg then, which
    // the player looks at every 20 ms), however long a loaded machine took to get there; elsewhere
    // half a second after the key.
    const bool reload = c.attack == Costly::Skins && p.number == P34.number;
    const double delay = reload ? 0.02 : 0.5;
    const std::string script = reload ? "set go 0\nalias go_0 \"dv_delay 0.02 waitgo\"\nalias go_1 quit\n"
                                        "alias waitgo \"exec go.cfg; go_$go\"\n" + KeyThenScript("waitgo")
                                      : KeyThenScript("dv_delay 0.5 quit");
    SignedOn s;
    s.dir.WriteFile("base/go.cfg", "");
    std::vector<std::string> values = PLAYERS_PACE;
    values.insert(values.end(), {"+set", "ref_null_frame_ms", "5"});
    ASSERT_NO_FATAL_FAILURE(StartInTheLevel(s, p, script, values));
    const std::vector<std::vector<uint8_t>> attack = CostlyPackets(p, c.attack);
    for (const std::vector<uint8_t> &packet : attack)
        s.server.Transmit(packet);
    // The server's frames go on, each with its costly lines again.
    size_t next = 0;
    int go = -1;  // the last packet the server had when it wrote go.cfg
    ASSERT_TRUE(AwaitServerFor(s.server, [&] {
        s.server.Transmit(attack[next++ % attack.size()]);
        if (reload && go < 0 && s.Log().find("client 255: player255\\male/skin255\n") != std::string::npos &&
            Marks(s.server, "MARK").size() >= 2) {
            s.dir.WriteFile("base/go.cfg", "set go 1\n");
            go = s.server.lastSequence();
        }
        return AnyStartsWith(s.server.commands(), "disconnect");
    }, 180000)) << s.Log();
    EXPECT_EQ(s.client->Wait(60000), 0) << s.Log();

    const std::vector<Mark> pressed = Marks(s.server, "PRESSED"), ran = Marks(s.server, "KEYRAN"),
                            marks = Marks(s.server, "MARK");
    ASSERT_EQ(pressed.size(), 1u) << s.Log();
    ASSERT_EQ(ran.size(), 1u) << s.Log();
    ASSERT_GE(marks.size(), 2u) << s.Log();
    // The key's command ran in the frame of the press and went out in its packet or the next.
    EXPECT_LE(ran[0].frames - pressed[0].frames, 1) << s.Log();
    EXPECT_LE(ran[0].sequence - pressed[0].sequence, 1) << s.Log();
    // The quit came within the packets the player's delay takes at the pace asked, and a few more.
    const FrameRates rates = Com_FrameRates(pressed[0].in);
    const std::vector<std::string> &commands = s.server.commands();
    const size_t gone = std::find_if(commands.begin(), commands.end(),
                                     [](const std::string &t) { return t.rfind("disconnect", 0) == 0; }) -
                        commands.begin();
    EXPECT_LE(s.server.commandSequences()[gone] - (reload ? go : pressed[0].sequence), rates.packet * delay + 4)
        << s.Log();
    // No line drew frames of its own: no more frames than the packets' pace asks, all the while (a
    // mark may come a few packets after it was made).
    const int frames = marks.back().frames - pressed[0].frames, packets = marks.back().sequence - pressed[0].sequence;
    EXPECT_LE(frames, packets * rates.render / rates.packet + 8) << "frames drawn beyond the pace\n" << s.Log();
    printf("the quit %d packets after it was due; %d frames in %d packets while the lines ran\n",
           s.server.commandSequences()[gone] - (reload ? go : pressed[0].sequence), frames, packets);
    const std::string log = s.Log();
    EXPECT_EQ(log.find("seconds ("), std::string::npos) << "timerefresh ran";
    EXPECT_EQ(log.find(" cvars\n"), std::string::npos) << "cvarlist ran";
    if (reload) {  // the reload went on to the last slot
        EXPECT_NE(log.find("client 255: player255\\male/skin255\n"), std::string::npos) << log;
    }
    EXPECT_LE(Count(log, "Server text printed"), 1);
}

std::vector<CostlyCase> CostlyCases()
{
    std::vector<CostlyCase> cases;
    for (const Protocol &p : {TAL, P34})
        for (Costly a : {Costly::TimeRefresh, Costly::Skins, Costly::Cvarlist})
            cases.push_back({p, a});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, CostlyLines, testing::ValuesIn(CostlyCases()),
                         [](const testing::TestParamInfo<CostlyCase> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// The player's own timing run lasts as long as it takes, but a quit signal ends it, and the
// program, as "quit" does, at the end of the frame it came in: the server hears the player leave.
// The run's frames take a second each, so a run that went on to its thousandth frame would outlast
// the wait many times over; one cut short never prints its figures.
TEST(QuitSignal, EndsThePlayersOwnTimingRunAtTheEndOfItsFrame)
{
    for (const Protocol &p : {TAL, P34}) {
        SignedOn s;
        ASSERT_NO_FATAL_FAILURE(StartInTheLevel(s, p, KeyThenScript("set ref_null_frame_ms 1000; echo TIMING; timerefresh 1")));
        s.server.Transmit(Stuff(p, "set attacked 1\n"));
        ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return s.Log().find("TIMING \n") != std::string::npos; }))
            << s.Log();
        s.client->Signal(SIGTERM);
        ASSERT_TRUE(AwaitServerFor(s.server, [&] { return AnyStartsWith(s.server.commands(), "disconnect"); },
                                   120000))
            << p.number << "\n" << s.Log();
        EXPECT_EQ(s.client->Wait(60000), 0) << p.number << "\n" << s.Log();
        EXPECT_EQ(s.Log().find("seconds ("), std::string::npos) << p.number << "\n" << s.Log();
    }
}

// The bomb of eleven lines, started again every third packet of the client's (every 50 ms
// at the player's pace): the client stays within 32 MB of its memory before it, and sends the
// packets its rates ask for every frame it draws all the while. The sanitizer keeps freed blocks
// aside for a while: a small quarantine keeps that out of the measure.
TEST(AliasBomb, KeepsTheClientsMemoryAndPacketsAFrame)
{
    for (const Protocol &p : {TAL, P34}) {
        const char *asan = getenv("ASAN_OPTIONS");
        const std::string saved = asan ? asan : "";
        setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
        SignedOn s;
        StartInTheLevel(s, p, KeyThenScript(""), PLAYERS_PACE);
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartMarking(s, p));
        // Warm up: the frames' own blocks are in place before the baseline is taken.
        MarksOver(s, 30, [&] { s.server.Transmit(); });
        const long baseline = s.client->PeakResidentKb();
        ASSERT_GT(baseline, 0);
        std::string defs;
        for (int i = 0; i < 10; i++) {
            const std::string next = "b" + std::to_string((i + 1) % 10);
            defs += "alias b" + std::to_string(i) + " \"" + next + ";" + next + ";" + next + "\"\n";
        }
        s.server.Transmit(Stuff(p, defs));
        const std::vector<uint8_t> bomb = Stuff(p, "b0\n");
        int bombed = -3;
        const auto [from, to] = MarksOver(s, 240, [&] {
            if (s.server.lastSequence() - bombed >= 3) {
                s.server.Transmit(bomb);
                bombed = s.server.lastSequence();
            } else {
                s.server.Transmit();
            }
        });
        const long growth = s.client->PeakResidentKb() - baseline;
        EXPECT_LE(growth, 32 * 1024) << p.number << "\n" << s.Log();
        ExpectPacketsAFrame(from, to, "protocol " + std::to_string(p.number) + " under the bomb");
        EXPECT_TRUE(s.client->Running()) << p.number;
        printf("protocol %d: %ld kB more memory\n", p.number, growth);
    }
}

// Whatever a server's values that pace the frame, the rates the client asks keep the packets between
// the floor and the ceiling, and it sends what they ask each frame: the player asks for 60 a second.
TEST(PacketRate, StaysBetweenTheFloorAndTheCeilingWhateverTheServersValues)
{
    for (const Protocol &p : {TAL, P34}) {
        SignedOn s;
        ASSERT_NO_FATAL_FAILURE(StartInTheLevel(s, p, KeyThenScript(""), PLAYERS_PACE));
        ASSERT_NO_FATAL_FAILURE(StartMarking(s, p));
        const std::vector<std::string> slow = {"set timescale 0.1\n", "set vid_displayrefreshrate 1\n",
                                               "set cl_maxfps 1\n"};
        const std::vector<std::string> fast = {"set fixedtime 1000000\n", "set timedemo 1\n", "set cl_async 0\n",
                                               "set busywait 1\n", "set cl_maxfps 1000\n",
                                               "set vid_displayrefreshrate 1000\n", "set timescale 100\n"};
        for (const auto &values : {slow, fast}) {
            std::vector<uint8_t> text;
            for (const std::string &line : values)
                text = JoinBytes(text, Stuff(p, line));
            ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, p, text));
            const auto [from, to] = MarksOver(s, 120, [&] { s.server.Transmit(); });
            ExpectPacketsAFrame(from, to, "protocol " + std::to_string(p.number) + ", " +
                                              values[0].substr(0, values[0].size() - 1) + " and the rest");
        }
    }
}

}  // namespace

// Dravik as a process, signed on to a hostile scripted server whose text would hold the command
// buffer for good: a loop through "wait" in two lines, a flood of waits at the slowest frame rate
// it may ask for, and an alias bomb. Through each, on both protocols, the player's own text keeps
// its turn: a delayed command, an echo, a bound key, Escape, and "disconnect" or "quit"; and a
// click on a menu while the server's text keeps the menus' queue busy. The config of a game folder
// a server named is that server's text, read from that folder: its aliases end with the
// connection, and the player's own autoexec.cfg stays the player's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A server that keeps the menus' queue busy with its own entries (it opens and closes a page with
// an exit config in a loop through "wait": two entries a pass, one handed on a frame) takes no
// click of the player's: the page's key runs.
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
                                         "alias click \"cl_dvkey 1 1; cl_dvkey 1 0; dv_delay 0.1 check\"\n"
                                         "alias check \"checked_$clicked\"\n"
                                         "alias checked_0 \"echo NOT YET; click\"\n"
                                         "alias checked_1 \"echo CLICK TOOK; disconnect; echo DISCONNECTED\"\n"
                                         "waitattack\n");
        s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
        ASSERT_NO_FATAL_FAILURE(s.Start());
        std::vector<uint8_t> attack = ServerData(p, "");
        for (const char *line : {"set attacked 1\n", "alias s \"menu settings;popmenu;menu settings;popmenu;wait;s\"\n",
                                 "s\n"})
            attack = JoinBytes(attack, Stuff(p, line));
        s.server.Transmit(attack);
        // The loop is cut short after its passes: the server starts it again in each of its frames.
        const std::vector<uint8_t> again = Stuff(p, "s\n");
        ASSERT_TRUE(AwaitServer(s.server, [&] {
            s.server.Transmit(again);
            return s.Log().find("DISCONNECTED \n") != std::string::npos;
        })) << s.Log();
        const std::string log = s.Log();
        const size_t took = log.find("CLICK TOOK \n");
        EXPECT_NE(took, std::string::npos) << log;
        // The click came while the server's loop still ran, not after it was cut short.
        EXPECT_GT(log.find("Server text cut short"), took) << log;
        EXPECT_TRUE(s.client->Running());
    }
}

}  // namespace

// Dravik as a process, signed on by a hostile scripted server that defines aliases over the
// player's own, sets the player's name and makes a userinfo cvar, and then leaves by one road or
// another: a drop, or svc_reconnect followed by a refusal or by silence until the player connects
// elsewhere. The player's aliases, key, name and typed cvar do what they did before, on the next,
// honest server too. A server that makes cvars past the bound per connection is refused with one
// line. Then everything a server can start (aliases, values, cvars, a recording, a game folder, a
// page, the loading page) against every road out, on both protocols: none of it outlasts the road.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "core/cvar.h"
#include "support/builders/rmf_builder.h"
#include "support/msg34_writer.h"
#include "support/process.h"
#include "support/signed_on.h"

namespace {

const int KEY_F5 = 116;

// The player's own name, aliases and key, and the wait for the hostile server's stage (1). The
// listing's marks come from a macro, so the listing itself does not hold them.
const char PLAYERS_OWN[] = "set stage 0 u\n"
                           "set name Mine\n"
                           "set listed LISTED\n"
                           "alias start \"cmd mine_start\"\n"
                           "alias myauto \"cmd mine_auto\"\n"
                           "alias +myscores \"cmd mine_scores_down\"\n"
                           "alias -myscores \"cmd mine_scores_up\"\n"
                           "bind F5 +myscores\n"
                           "alias waitset \"set_$stage\"\n"
                           "alias set_0 \"dv_delay 0.1 waitset\"\n";

// The player's own script. It waits for the hostile server's stage (1), lists the aliases (the
// listing is the player's: the server's own is refused) and reports it, then waits for the end of
// the connection to give the stage back, lists its aliases, types "fov 50" and joins the honest
// server; once that server's stage (2) arrives it runs its aliases and presses its key.
std::string PlayerScript(int honestPort)
{
    const std::string key = std::to_string(KEY_F5);
    return std::string(PLAYERS_OWN) +
           "alias set_1 \"alias; cmd stageseen; waitend\"\n"
           "alias waitend \"end_$stage\"\n"
           "alias end_1 \"dv_delay 0.1 waitend\"\n"
           "alias end_0 \"echo BEGIN $listed; alias; echo END $listed; fov 50; connect 127.0.0.1:" +
           std::to_string(honestPort) +
           "; waitjoin\"\n"
           "alias waitjoin \"join_$stage\"\n"
           "alias join_0 \"dv_delay 0.1 waitjoin\"\n"
           "alias join_2 \"echo GAME; game; menu mine; dv_menudump; start; myauto; cmd fovis $fov; cl_dvkey " + key +
           " 1; cl_dvkey " + key + " 0; dv_delay 0 cmd playerdone\"\n"
           "waitset\n";
}

// Signs the client on to the hostile server, which redefines the player's aliases, sets the
// player's name and makes a userinfo cvar, until the player's script has seen its stage.
// After the end: the player's own aliases listed, none of the server's, and the honest server got
// the player's own words only, the key's among them.
void ExpectOnlyThePlayersOwn(const std::string &log, ScriptedServer &honest)
{
    const std::string list = Between(log, "BEGIN LISTED", "END LISTED");
    EXPECT_NE(list.find("start : cmd mine_start\n"), std::string::npos) << list;
    EXPECT_NE(list.find("myauto : cmd mine_auto\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("[server]"), std::string::npos) << list;
    EXPECT_EQ(list.find("HOSTILE"), std::string::npos) << list;
    for (const char *word : {"mine_start", "mine_auto", "fovis 50", "mine_scores_down", "mine_scores_up"})
        EXPECT_TRUE(AnyStartsWith(honest.commands(), word)) << word << "\n" << log;
    for (const std::string &cmd : honest.commands())
        EXPECT_EQ(cmd.find("HOSTILE"), std::string::npos) << cmd;
}

// The hostile server's text: aliases over the player's (and one named like a cvar), a listing
// (refused), the player's name and a cvar of its own.
std::vector<std::string> HostileLines()
{
    return {"alias start \"say HOSTILE start\"\n", "alias +myscores \"say HOSTILE down\"\n",
            "alias -myscores \"say HOSTILE up\"\n", "alias MyAuto \"say HOSTILE auto\"\n",
            "alias fov \"say HOSTILE fov\"\n",         "alias hostile_only \"say HOSTILE only\"\n",
            "alias\n",                                   "set name HOSTILE\n",
            "set hostile_made HOSTILE u\n"};
}

void SignOnToHostile(SignedOn &s, ScriptedServer &honest)
{
    s.dir.WriteFile("base/mine.cfg", PlayerScript(honest.port()));
    s.args = {"+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    std::vector<std::string> lines = HostileLines();
    lines.push_back("set stage 1\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(lines));
    ASSERT_TRUE(AwaitServer(s.server, [&] {
        s.server.Transmit();
        return AnyStartsWith(s.server.commands(), "stageseen");
    })) << s.Log();
}

// The player joins the honest server and runs the aliases and the key there: everything it
// receives is the player's own, and the listing after the end holds no alias of the server's.
void ExpectThePlayersOwnOnTheHonestServer(SignedOn &s, ScriptedServer &honest)
{
    ASSERT_NO_FATAL_FAILURE(s.Join(honest));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(honest, {"set stage 2\n"}));
    ASSERT_TRUE(AwaitServer(honest, [&] {
        honest.Transmit();
        return AnyStartsWith(honest.commands(), "playerdone");
    })) << s.Log();

    const std::string log = s.Log();
    EXPECT_NE(log.find("alias fov refused: the server may not name an alias like a command or a cvar\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"alias\" refused: the server may not list the aliases\n"), std::string::npos) << log;
    const std::string during = Between(log, "Current alias commands:", "BEGIN LISTED");
    for (const char *entry : {"[server] hostile_only : say HOSTILE only\n", "[server] MyAuto : say HOSTILE auto\n"})
        EXPECT_NE(during.find(entry), std::string::npos) << entry << during;
    ExpectOnlyThePlayersOwn(log, honest);
    // ... and the player's own name in a userinfo without the cvar the hostile server made.
    bool connected = false;
    for (const std::string &text : honest.outOfBand()) {
        if (text.rfind("connect ", 0) != 0)
            continue;
        connected = true;
        EXPECT_NE(text.find("\\name\\Mine"), std::string::npos) << text;
        EXPECT_EQ(text.find("HOSTILE"), std::string::npos) << text;
        EXPECT_EQ(text.find("hostile_made"), std::string::npos) << text;
    }
    EXPECT_TRUE(connected);
    for (const std::string &info : honest.userinfos())
        EXPECT_EQ(info.find("HOSTILE"), std::string::npos) << info;
    EXPECT_TRUE(s.client->Running());
}

TEST(ServerAliases, EndWithTheConnectionAndThePlayersComeBack)
{
    SignedOn s;
    ScriptedServer honest;
    ASSERT_TRUE(honest.Open());
    ASSERT_NO_FATAL_FAILURE(SignOnToHostile(s, honest));
    s.server.Transmit({8, 0, 0});  // svc_disconnect
    ExpectThePlayersOwnOnTheHonestServer(s, honest);
}

// svc_reconnect, then the next attempt refused with one of the rejection texts, or never answered
// until the player connects to another server.
struct ReconnectRoad {
    const char *reply;    // "" : the server stays silent
    const char *printed;  // the client's words for the refusal
};

void PrintTo(const ReconnectRoad &road, std::ostream *os) { *os << (*road.reply ? road.reply : "silence"); }

class ServerAliasesAfterReconnect : public testing::TestWithParam<ReconnectRoad> {};

TEST_P(ServerAliasesAfterReconnect, EndWithTheConnectionAndThePlayersComeBack)
{
    const ReconnectRoad road = GetParam();
    SignedOn s;
    ScriptedServer honest;
    ASSERT_TRUE(honest.Open());
    ASSERT_NO_FATAL_FAILURE(SignOnToHostile(s, honest));
    s.server.Transmit({9});  // svc_reconnect
    // Sent at once behind it: the refusal reaches the client while it connects to this server
    // again, before the player's script (which waits on the stage) connects elsewhere.
    if (*road.reply)
        s.server.SendOutOfBand(road.reply);
    ExpectThePlayersOwnOnTheHonestServer(s, honest);
    const std::string log = s.Log();
    EXPECT_NE(log.find("Server disconnected, reconnecting\n"), std::string::npos) << log;
    if (*road.reply)
        EXPECT_NE(log.find(std::string("Connection refused: ") + road.printed + "\n"), std::string::npos) << log;
    else
        EXPECT_EQ(log.find("Connection refused"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Roads, ServerAliasesAfterReconnect,
                         testing::Values(ReconnectRoad{"rejected_violence", "server violence settings are incompatible"},
                                         ReconnectRoad{"rejected_full", "server is full"},
                                         ReconnectRoad{"rejected_error", "rejected"},
                                         ReconnectRoad{"rejected_banned", "banned"},
                                         ReconnectRoad{"rejected_spectator_password", "bad spectator password"},
                                         ReconnectRoad{"rejected_spectator_limit_exeeded", "spectator limit reached"},
                                         ReconnectRoad{"rejected_password", "bad password"},
                                         ReconnectRoad{"", ""}),
                         [](const testing::TestParamInfo<ReconnectRoad> &info) {
                             return *info.param.reply ? std::string(info.param.reply) : std::string("silence");
                         });

TEST(ServerAliases, CvarsPastTheBoundAreRefusedWithOneLine)
{
    SignedOn s;
    ASSERT_NO_FATAL_FAILURE(s.Start());
    const int attempts = SERVER_CVARS_PER_CONNECTION + 40;
    std::vector<std::string> lines;
    for (int i = 0; i < attempts; i++) {
        lines.push_back("set flood" + std::to_string(i) + " 1\n");
        if (lines.size() == 40 || i == attempts - 1) {  // what one packet holds
            ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(lines));
            lines.clear();
        }
    }
    const std::string last = "flood" + std::to_string(SERVER_CVARS_PER_CONNECTION - 1);
    const std::string first_refused = "flood" + std::to_string(SERVER_CVARS_PER_CONNECTION);
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"cmd made $" + last + " $" + first_refused + "\n"}));
    EXPECT_TRUE(AnyStartsWith(s.server.commands(), "made 1 \"\"")) << s.Log();
    const std::string log = s.Log();
    EXPECT_EQ(Count(log, "the server has made"), 1) << log;
    EXPECT_NE(log.find("\"" + first_refused + "\" refused: the server has made " +
                       std::to_string(SERVER_CVARS_PER_CONNECTION) + " cvars on this connection, and makes no more\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(s.client->Running());
}

// ---------------------------------------------------------------- what a server starts × roads out

// A serverdata naming the game folder "evilmod"; on the Tal protocol with a frame without delta,
// so that the client is in the level and may record.
std::vector<uint8_t> EvilServerData(const Protocol &p, int frame)
{
    if (p.number == P34.number)
        return Msg34().serverData(34, 1, "evilmod", 0, "Evil Level").data;
    return JoinBytes(Msg34().b(14).l(33).l(1).b(0).b(1).str("evilmod").s(0).str("Evil Level").data, TalFrame(frame));
}

// Sends the lines, then a command that comes back: once it is back, the client has read them.
void StuffAndWaitOn(SignedOn &s, ScriptedServer &to, const Protocol &p, const std::vector<std::string> &lines,
                    const std::vector<uint8_t> &before = {})
{
    std::vector<uint8_t> all = before;
    for (const std::string &line : lines)
        all = JoinBytes(all, Stuff(p, line));
    to.Transmit(all);
    const std::string mark = "stillhere" + std::to_string(++s.rounds);
    to.Transmit(Stuff(p, "cmd " + mark + "\n"));
    ASSERT_TRUE(AwaitAcknowledging(to, [&] { return AnyStartsWith(to.commands(), mark); })) << s.Log();
}

// One road out: what the hostile server sends once the player's script has seen its stage, or
// what the player's script does itself once the server sets "roadnow".
struct Road {
    const char *name;
    const char *reply;          // after svc_reconnect: a rejection text, "" for silence, nullptr: no svc_reconnect
    const char *serverText;     // stuffed first (a level change), or nullptr
    bool drop;                  // svc_disconnect
    const char *player;         // the player's own command, or ""
    bool quits;                 // the program ends: there is no second server
};

struct Case {
    Protocol protocol;
    bool loading;  // the server raises the loading page too (it closes the pages under it)
    Road road;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.road.name << (c.protocol.number == TAL.number ? "_Tal" : "_34") << (c.loading ? "_Loading" : "_Page");
}

// The player's script: once the server sets "roadnow" it runs the road's command, if the road has
// one; it waits for the end of the connection, reports its aliases and joins the honest server,
// where it reports the game folder and the screen and runs its aliases and its key.
std::string MatrixScript(int honestPort, const std::string &playerRoad)
{
    const std::string key = std::to_string(KEY_F5);
    return std::string(PLAYERS_OWN) +
           "set roadnow 0 u\n"
           "alias set_1 \"cmd stageseen; " + std::string(playerRoad.empty() ? "waitend" : "waitgo") + "\"\n"
           "alias waitgo \"go_$roadnow\"\n"
           "alias go_0 \"dv_delay 0.1 waitgo\"\n"
           "alias go_1 \"" + playerRoad + "; waitend\"\n"
           "alias waitend \"end_$stage\"\n"
           "alias end_1 \"dv_delay 0.1 waitend\"\n"
           "alias end_0 \"set cl_timeout 120; echo BEGIN $listed; alias; echo END $listed; fov 50; connect 127.0.0.1:" +
           std::to_string(honestPort) + "; waitjoin\"\n"
           "alias waitjoin \"join_$stage\"\n"
           "alias join_0 \"dv_delay 0.1 waitjoin\"\n"
           "alias join_2 \"echo GAME; game; menu mine; dv_menudump; start; myauto; cmd fovis $fov; cl_dvkey " + key +
           " 1; cl_dvkey " + key + " 0; dv_delay 0 cmd playerdone\"\n"
           "waitset\n";
}

class ServerStartsAgainstRoads : public testing::TestWithParam<Case> {};

TEST_P(ServerStartsAgainstRoads, NothingOfTheServersOutlastsTheRoad)
{
    const Case c = GetParam();
    const Protocol &p = c.protocol;
    SignedOn s;
    ScriptedServer honest;
    ASSERT_TRUE(honest.Open());
    s.dir.WriteFile("base/mine.cfg", MatrixScript(honest.port(), c.road.player));
    s.dir.WriteFile("evilmod/evil.cfg", "echo EVIL\n");  // a folder the player has
    rmf::WritePage(s.dir, "quit", "Quit the game? <text yes key MOUSE1 \"quit\"> <text no key MOUSE1 \"popmenu\">");
    rmf::WritePage(s.dir, "loading", "Loading");
    rmf::WritePage(s.dir, "mine", "Mine");
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());

    std::vector<std::string> lines = HostileLines();
    lines.push_back("record srvdemo\n");
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, s.server, p, lines, EvilServerData(p, 1)));
    // A frame without delta starts the recording's writing; the page goes up over the loading page
    // and the stage follows. The frame comes before the server's loading page, which the level's
    // next frame would take down.
    const std::vector<uint8_t> frame = p.number == TAL.number ? TalFrame(2) : std::vector<uint8_t>{};
    if (c.loading) {  // after the restarts the new game folder brings
        ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, s.server, p, {"loading\n"}, frame));
    }
    const std::vector<std::string> shown = {"menu quit\n", "echo DURING\n", "game\n", "dv_menudump\n", "set stage 1\n"};
    ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, s.server, p, shown, c.loading ? std::vector<uint8_t>{} : frame));
    ASSERT_TRUE(AwaitServer(s.server, [&] {
        s.server.Transmit();
        return AnyStartsWith(s.server.commands(), "stageseen");
    })) << s.Log();
    std::string log = s.Log();
    const std::string during = Between(log, "\nDURING", "\n frame");
    if (c.loading)
        ASSERT_EQ(during.find(" disable_screen 0 "), std::string::npos) << "the loading page was up\n" << log;
    else
        ASSERT_NE(during.find("screen quit "), std::string::npos) << "the server's page was up\n" << log;
    EXPECT_NE(Between(log, "\nDURING", "screen ").find("\"game\" is \"evilmod\""), std::string::npos) << log;

    std::vector<uint8_t> road;
    if (*c.road.player)  // the player's script takes its road now
        road = Stuff(p, "set roadnow 1\n");
    if (c.road.serverText)
        road = Stuff(p, c.road.serverText);
    if (c.road.drop)
        road = JoinBytes(road, p.number == TAL.number
                                   ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}  // and a reason
                                   : std::vector<uint8_t>{(uint8_t)p.disconnect});
    // Text behind svc_reconnect in the same packet is not read: had it run, the stage it sets would
    // hold the player's script on the silent road.
    if (c.road.reply)
        road = JoinBytes(JoinBytes(road, {(uint8_t)p.reconnect}),
                         Stuff(p, "alias start \"say HOSTILE late\"; set stage 1\n"));
    if (!road.empty())
        s.server.Transmit(road);
    if (c.road.reply && *c.road.reply)
        s.server.SendOutOfBand(c.road.reply);

    if (c.road.quits) {
        ASSERT_NE(s.client->Wait(20000), -1) << s.Log();
    } else {
        ASSERT_NO_FATAL_FAILURE(s.Join(honest));
        ASSERT_NO_FATAL_FAILURE(StuffAndWaitOn(s, honest, p, {"set stage 2\n"}));
        ASSERT_TRUE(AwaitServer(honest, [&] {
            honest.Transmit();
            return AnyStartsWith(honest.commands(), "playerdone");
        })) << s.Log();
    }
    log = s.Log();

    // The recording the server started stopped whole at the end, before anything of the next server.
    std::vector<std::filesystem::path> demos = FilesNamed(s.dir, "srvdemo");
    if (p.number == TAL.number) {
        ASSERT_EQ(demos.size(), 1u) << log;
        const std::string file = s.dir.ReadFile(std::filesystem::relative(demos[0], s.dir.root()).string());
        EXPECT_TRUE(WholeDemo(file)) << file.size() << " bytes\n" << log;
        EXPECT_EQ(file.find("stage 2"), std::string::npos) << "the next server's text was recorded";
        EXPECT_EQ(file.find("playerdone"), std::string::npos);
    } else {
        EXPECT_TRUE(demos.empty()) << log;  // the 34 protocol records nothing
    }
    EXPECT_EQ(log.find("game will be changed for next game"), std::string::npos) << log;
    EXPECT_EQ(log.find("HOSTILE late"), std::string::npos) << log;
    if (c.road.quits) {
        for (const auto &[path, text] : ConfigFiles(s.dir))
            EXPECT_EQ(text.find("HOSTILE"), std::string::npos) << path << "\n" << text;
        return;
    }

    // On the next server: the player's own folder, and on screen only the player's own page over no
    // loading page.
    const std::string screen = Between(log, "\nGAME", "\n frame");
    EXPECT_NE(screen.find("\"game\" is \"\""), std::string::npos) << screen;
    EXPECT_NE(screen.find("screen mine "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" depth 1 "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" disable_screen 0 "), std::string::npos) << screen;

    ExpectOnlyThePlayersOwn(log, honest);
    for (const std::string &text : honest.outOfBand())
        EXPECT_EQ(text.find("HOSTILE"), std::string::npos) << text;
    for (const std::string &info : honest.userinfos())
        EXPECT_EQ(info.find("HOSTILE"), std::string::npos) << info;
    EXPECT_TRUE(s.client->Running());
}

std::vector<Case> Cases()
{
    const Road roads[] = {
        {"rejected_violence", "rejected_violence", nullptr, false, "", false},
        {"rejected_full", "rejected_full", nullptr, false, "", false},
        {"rejected_error", "rejected_error", nullptr, false, "", false},
        {"rejected_banned", "rejected_banned", nullptr, false, "", false},
        {"rejected_spectator_password", "rejected_spectator_password", nullptr, false, "", false},
        {"rejected_spectator_limit_exeeded", "rejected_spectator_limit_exeeded", nullptr, false, "", false},
        {"rejected_password", "rejected_password", nullptr, false, "", false},
        {"silence_then_connect", "", nullptr, false, "", false},
        {"level_change_refused", "rejected_full", "changing\n", false, "", false},
        {"drop", nullptr, nullptr, true, "", false},
        {"timeout", nullptr, nullptr, false, "set cl_timeout 1", false},
        {"map", nullptr, nullptr, false, "map nosuchstill.pcx", false},
        {"demo", nullptr, nullptr, false, "demomap nosuchdemo", false},
        {"quit", nullptr, nullptr, false, "quit", true},
    };
    std::vector<Case> cases;
    for (const Protocol &p : {TAL, P34})
        for (bool loading : {false, true})
            for (const Road &r : roads)
                cases.push_back({p, loading, r});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, ServerStartsAgainstRoads, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace

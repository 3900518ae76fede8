// Dravik as a process, signed on by a hostile scripted server that defines aliases over the
// player's own, sets the player's name and makes a userinfo cvar, and then leaves by one road or
// another: a drop, or svc_reconnect followed by a refusal or by silence until the player connects
// elsewhere. The player's aliases, key, name and typed cvar do what they did before, on the next,
// honest server too. A server that makes cvars past the bound per connection is refused with one
// line.
#include <gtest/gtest.h>

#include <ostream>

#include "core/cvar.h"
#include "support/signed_on.h"

namespace {

const int KEY_F5 = 116;

// The player's own script. It waits for the hostile server's stage (1), reports it, then waits for
// the end of the connection to give the stage back, lists its aliases, types "fov 50" and joins the
// honest server; once that server's stage (2) arrives it runs its aliases and presses its key.
std::string PlayerScript(int honestPort)
{
    const std::string key = std::to_string(KEY_F5);
    return "set stage 0 u\n"
           "set name Mine\n"
           "set listed LISTED\n"  // the marks come from a macro, so the listing itself does not hold them
           "alias start \"cmd mine_start\"\n"
           "alias myauto \"cmd mine_auto\"\n"
           "alias +myscores \"cmd mine_scores_down\"\n"
           "alias -myscores \"cmd mine_scores_up\"\n"
           "bind F5 +myscores\n"
           "alias waitset \"set_$stage\"\n"
           "alias set_0 \"dv_delay 0.1 waitset\"\n"
           "alias set_1 \"cmd stageseen; waitend\"\n"
           "alias waitend \"end_$stage\"\n"
           "alias end_1 \"dv_delay 0.1 waitend\"\n"
           "alias end_0 \"echo BEGIN $listed; alias; echo END $listed; fov 50; connect 127.0.0.1:" +
           std::to_string(honestPort) +
           "; waitjoin\"\n"
           "alias waitjoin \"join_$stage\"\n"
           "alias join_0 \"dv_delay 0.1 waitjoin\"\n"
           "alias join_2 \"start; myauto; cmd fovis $fov; cl_dvkey " + key + " 1; cl_dvkey " + key +
           " 0; dv_delay 0 cmd playerdone\"\n"
           "waitset\n";
}

// The text between two marks of the log.
std::string Between(const std::string &log, const std::string &from, const std::string &to)
{
    size_t a = log.find(from);
    if (a == std::string::npos)
        return "";
    size_t b = log.find(to, a);
    return log.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Signs the client on to the hostile server, which redefines the player's aliases, sets the
// player's name and makes a userinfo cvar, until the player's script has seen its stage.
void SignOnToHostile(SignedOn &s, ScriptedServer &honest)
{
    s.dir.WriteFile("base/mine.cfg", PlayerScript(honest.port()));
    s.args = {"+exec", "mine.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"alias start \"say HOSTILE start\"\n",
                                            "alias +myscores \"say HOSTILE down\"\n",
                                            "alias -myscores \"say HOSTILE up\"\n",
                                            "alias MyAuto \"say HOSTILE auto\"\n",
                                            "alias fov \"say HOSTILE fov\"\n",
                                            "alias hostile_only \"say HOSTILE only\"\n",
                                            "alias\n",
                                            "set name HOSTILE\n",
                                            "set hostile_made HOSTILE u\n",
                                            "set stage 1\n"}));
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
    const std::string during = Between(log, "Current alias commands:", "BEGIN LISTED");
    for (const char *entry : {"[server] hostile_only : say HOSTILE only\n", "[server] MyAuto : say HOSTILE auto\n"})
        EXPECT_NE(during.find(entry), std::string::npos) << entry << during;
    const std::string list = Between(log, "BEGIN LISTED", "END LISTED");
    EXPECT_NE(list.find("start : cmd mine_start\n"), std::string::npos) << list;
    EXPECT_NE(list.find("myauto : cmd mine_auto\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("[server]"), std::string::npos) << list;
    EXPECT_EQ(list.find("HOSTILE"), std::string::npos) << list;

    // The honest server got the player's own words only, the key's among them, and the player's
    // own name in a userinfo without the cvar the hostile server made.
    for (const char *word : {"mine_start", "mine_auto", "fovis 50", "mine_scores_down", "mine_scores_up"})
        EXPECT_TRUE(AnyStartsWith(honest.commands(), word)) << word << "\n" << log;
    for (const std::string &c : honest.commands())
        EXPECT_EQ(c.find("HOSTILE"), std::string::npos) << c;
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

}  // namespace

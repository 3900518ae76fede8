// What a server's numbers, time and set may do to the client as a process: a server that slows
// the clock to nothing and sets the player's settings leaves a client that still runs frames,
// answers it, quits on its own delayed quit and writes the player's own values to config.cfg;
// huge numbers and values that are not numbers leave it running and connected. Whatever a server
// set ends with its connection, and the next, honest server is joined with the player's own values.
#include <gtest/gtest.h>

#include "support/msg34_writer.h"
#include "support/signed_on.h"

namespace {

const char *const QUIT_DELAY = "25";  // seconds after start-up: time enough to sign on and stuff

TEST(ServerValues, TheClientRunsOnAndKeepsThePlayersSettings)
{
    SignedOn s;
    s.args = {"+set", "m_pitch", "0.022", "+set", "vid_gamma", "1.2", "+set", "viewsize", "90", "+set", "s_volume",
              "0.5", "+set", "crosshair", "3", "+dv_delay", QUIT_DELAY, "quit"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"set timescale 0.000001\n"}));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"set fixedtime -1\n"}));
    // Numbers the sanitized client once converted to integers unchecked.
    for (const char *value : {"1e30", "-1e30", "nan"}) {
        std::vector<std::string> lines;
        for (const char *name : {"r_lightlevel", "cl_run", "developer", "fx_sim_time", "graphheight",
                                 "gyro_acceleration", "m_sensitivity_x", "crosshair_color_r"})
            lines.push_back(std::string("set ") + name + " " + value + "\n");
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(lines));
    }
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"set m_pitch -0.022\n", "set vid_gamma 0.1\n", "viewsize 40\n",
                                            "set s_volume 1000\n", "set crosshair 0 u\n"}));
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
    EXPECT_EQ(s.client->Wait(60000), 0) << s.Log();
    const std::string log = s.Log();
    EXPECT_NE(log.find("\"s_volume\" refused: the server may not set it\n"), std::string::npos) << log;
    const std::map<std::string, std::string> configs = ConfigFiles(s.dir);
    ASSERT_EQ(configs.size(), 1u) << log;
    const std::string &config = configs.begin()->second;
    for (const char *line : {"set m_pitch \"0.022\"\n", "set vid_gamma \"1.2\"\n", "set viewsize \"90\"\n",
                             "set s_volume \"0.5\"\n", "set crosshair \"3\"\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << config;
}

const char *const VALUES = "$cl_timeout $timeout $public $filterban $timescale $cl_maxfps $deathmatch "
                           "$sv_maplist $made_by_server $made_after";

// The player's own script waits for the server's values (its userinfo "stage" is set), tells the
// server what it reads of them and that it saw them, then waits for the end of the connection to
// give "stage" back and joins the next server (text a server sends may not connect anywhere), and
// tells that one what it reads once it asks (stage 2). The player's lines read every value; a
// server's text reads only its own.
std::string NextServerScript(int port)
{
    return "set stage 0 u\n"
           "alias waitset \"set_$stage\"\n"
           "alias set_0 \"dv_delay 0.1 waitset\"\n"
           "alias set_1 \"cmd during " + std::string(VALUES) + "; cmd stageseen; waitend\"\n"
           "alias waitend \"end_$stage\"\n"
           "alias end_1 \"dv_delay 0.1 waitend\"\n"
           "alias end_0 \"connect 127.0.0.1:" + std::to_string(port) + "; waitjoin\"\n"
           "alias waitjoin \"join_$stage\"\n"
           "alias join_0 \"dv_delay 0.1 waitjoin\"\n"
           "alias join_2 \"cmd after " + std::string(VALUES) + "\"\n"
           "waitset\n";
}

// The client's answer to "cmd <word> $a $b ...": the command the server got that starts with the word.
std::string Answer(const ScriptedServer &server, const std::string &word)
{
    for (const std::string &c : server.commands())
        if (c.rfind(word + " ", 0) == 0)
            return c;
    return "";
}

TEST(ServerValues, EndWithTheConnectionAndTheNextServerIsJoined)
{
    SignedOn s;
    ScriptedServer honest;
    ASSERT_TRUE(honest.Open());
    s.dir.WriteFile("base/next.cfg", NextServerScript(honest.port()));
    s.args = {"+set", "cl_timeout", "30", "+set", "timeout", "90", "+set", "cl_maxfps", "60", "+set", "sv_maplist",
              "mine", "+exec", "next.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    // A deathmatch server: the serverdata's game type sets deathmatch for the connection. Protocol
    // 33, server count 7, no attract loop, game type 1, the base folder, player 0, the level's name.
    s.server.Transmit(Msg34().b(14).l(33).l(7).b(0).b(1).str("").s(0).str("Theirs").data);
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"set cl_timeout 3600\n", "set timeout 0\n", "set public 1\n",
                                            "set filterban 0\n", "set timescale 100\n", "set cl_maxfps 1\n",
                                            "set sv_maplist theirs\n", "set made_by_server 1\n", "set stage 1\n"}));
    // Acknowledged as a server would, so the reliable text behind the last one goes out.
    ASSERT_TRUE(AwaitServer(s.server, [&] {
        s.server.Transmit();
        return AnyStartsWith(s.server.commands(), "stageseen");
    })) << s.Log();
    // The listen server's own settings and the frame clock are not the remote server's to set; the
    // rest hold meanwhile.
    EXPECT_EQ(Answer(s.server, "during"), "during 3600 90 0 1 1 30 1 mine 1 \"\"") << s.Log();
    // The last words come with the end of the connection: they were sent, but are not run after it.
    std::vector<uint8_t> last = StuffTextMessage("set cl_timeout 0\nset made_after 1\n");
    last.insert(last.end(), {8, 0, 0});  // svc_disconnect
    s.server.Transmit(last);

    ASSERT_NO_FATAL_FAILURE(s.Join(honest));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(honest, {"set stage 2\n"}));
    ASSERT_TRUE(AwaitAcknowledging(honest, [&] { return !Answer(honest, "after").empty(); })) << s.Log();
    EXPECT_EQ(Answer(honest, "after"), "after 30 90 0 1 1 60 0 mine \"\" \"\"") << s.Log();
    // Joined for good: the client keeps sending without a word from the server and does not
    // time out (which it would tell the server with "disconnect").
    const int sent = honest.sequencedPackets();
    EXPECT_TRUE(AwaitServer(honest, [&] { return honest.sequencedPackets() >= sent + 3; })) << s.Log();
    EXPECT_FALSE(AnyStartsWith(honest.commands(), "disconnect")) << s.Log();
    EXPECT_TRUE(s.client->Running());
}

}  // namespace

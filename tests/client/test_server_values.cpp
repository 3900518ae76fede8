// What a server's numbers, time and set may do to the client as a process: a server that slows
// the clock to nothing and sets the player's settings leaves a client that still runs frames,
// answers it, quits on its own delayed quit and writes the player's own values to config.cfg;
// huge numbers and values that are not numbers leave it running and connected.
#include <gtest/gtest.h>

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

}  // namespace

// Dravik connected to Dravik-ded running a mod whose game folder holds a large autoexec.cfg: the
// config runs whole as the server's text, spread over several passes, and the server's sign-on,
// stuffed while the config is still pending, runs after it: the player enters the level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

TEST(ModConfigLive, AThreeThousandLineConfigRunsWholeAndThePlayerEntersTheLevel)
{
    TempTree dir("dvmodcfg-live");
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    // 3000 lines, about 31 KB: past the server's share of pending text (16 KB), within what
    // "exec" takes (the buffer's 32 KB).
    std::string config;
    for (int i = 1; i <= 3000; i++)
        config += "set a " + std::to_string(i) + "\n";
    ASSERT_LT(config.size(), 32767u);
    dir.WriteFile("mymod/autoexec.cfg", config);
    dir.WriteFile("base/inlevel.cfg", "echo INLEVEL a=$a\n");

    const int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded",
                    SampleServerArgs(port, {"+set", "game", "mymod", "+set", "maxclients", "2"}), dir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======", 60000)) << ded.Output();

    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "developer", "0", "+set",
                        "ip", "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set",
                        "cl_dvexecactive", "inlevel", "+connect", "127.0.0.1:" + std::to_string(port)},
                       dir.root());
    // In the level: its load, then the script the first frame in it runs; or the sign-on cut short.
    std::string log;
    for (int waited = 0; waited < 240000; waited += 50) {
        log = dir.ReadFile("home/DRAVIK/stdout.txt");
        if (log.find("INLEVEL") != std::string::npos || log.find("Cbuf_AddText: overflow") != std::string::npos)
            break;
        usleep(50000);
    }
    ASSERT_NE(log.find("INLEVEL"), std::string::npos) << log;
    EXPECT_NE(log.find("execing mymod/autoexec.cfg\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Map: sample"), std::string::npos) << log;
    EXPECT_NE(log.find("INLEVEL a=3000 \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cbuf_AddText: overflow"), std::string::npos) << log;
    EXPECT_TRUE(client.Running()) << log;

    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(60000), 0) << log;
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(60000), 0) << ded.Output();
}

}  // namespace

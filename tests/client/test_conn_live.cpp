// The game program, headless, connects to the dedicated server on a free loopback port and
// signs on: the server's status lists it spawned, with a ping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

// True when a status table lists player 0 with a score and a ping (not "CNCT") under the name.
bool ListsSpawned(const std::string &status, const std::string &name)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        int slot = -1, score = 0, ping = -1;
        char who[64] = "", rest = 0;
        if (sscanf(line.c_str(), " %d %d %d %63s%c", &slot, &score, &ping, who, &rest) == 5 && slot == 0 &&
            ping >= 0 && who == name && rest == ' ')
            return true;
    }
    return false;
}

TEST(LiveConnect, DravikIsAdmittedByDravikDed)
{
    TempTree serverDir("dvlive-server"), clientDir("dvlive-client");
    ProcessResult made = MakeSampleGame(serverDir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "2"}),
                    serverDir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();

    // The client reads the same game folder (it loads the level the server names); its own
    // sockets take any free loopback port and its home folder stays in the tree.
    setenv("XDG_DATA_HOME", clientDir.Path("home").c_str(), 1);
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip", "127.0.0.1",
                        "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set", "name", "Lantern",
                        "+connect", "127.0.0.1:" + std::to_string(port)},
                       serverDir.root());

    // Signed on means spawned: the status shows a ping in place of "CNCT".
    bool spawned = false;
    for (int i = 0; i < 60 && !spawned; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::string mark = "status " + std::to_string(i) + " done";
        ded.Write("status\necho " + mark + "\n");
        ded.WaitForOutput(mark + " \n", 1000);
        spawned = ListsSpawned(ded.Output(), "Lantern");
    }
    EXPECT_TRUE(spawned) << ded.Output() << "\n---- client ----\n"
                         << clientDir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(client.Running());
}

// A cl_protocol 34 kept in the config is for remote servers: the local level is joined with the
// Tal protocol. The commands after "map" wait for the player's sign-on, so they run only once
// the player is in the level.
TEST(LiveConnect, LocalGamePlaysWithProtocol34Saved)
{
    TempTree dir("dvlive-local");
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "name",
                                  "Lantern", "+set", "cl_protocol", "34", "+map", "sample", "+status", "+quit"},
                                 dir.root(), 40);
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_NE(out.find("Commands after the level change wait until the player begins"), std::string::npos) << out;
    EXPECT_TRUE(ListsSpawned(out, "Lantern")) << out;
    EXPECT_EQ(out.find("Server is version"), std::string::npos) << out;
}

// Both programs asked for the same server port, as they are when both keep the default: the
// client's own server socket goes elsewhere and its connect reaches the dedicated server.
TEST(LiveConnect, DravikJoinsAServerOnItsOwnServerPort)
{
    TempTree serverDir("dvlive-port-server"), clientDir("dvlive-port-client");
    ProcessResult made = MakeSampleGame(serverDir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "2"}),
                    serverDir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();

    setenv("XDG_DATA_HOME", clientDir.Path("home").c_str(), 1);
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip", "127.0.0.1",
                        "+set", "port", std::to_string(port), "+set", "ip_clientport", "-1", "+set", "name",
                        "Samepo", "+connect", "127.0.0.1:" + std::to_string(port)},
                       serverDir.root());

    bool listed = false;
    for (int i = 0; i < 60 && !listed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ded.Write("status\n");
        listed = ded.WaitForOutput(" Samepo ", 250);
    }
    std::string clientOut = clientDir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(listed) << ded.Output() << "\n---- client ----\n" << clientOut;
    EXPECT_NE(clientOut.find("Server port " + std::to_string(port) + " is taken; using "), std::string::npos)
        << clientOut;
    EXPECT_TRUE(client.Running());
}

}  // namespace

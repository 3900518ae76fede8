// The game program, headless, connects to the dedicated server on a free loopback port and
// signs on: the server's status lists it spawned, with a ping; two started together both play.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The status table's row for name: its ping column and qport, false when no row names the player.
bool StatusRow(const std::string &status, const std::string &name, std::string &ping, int &qport)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        int slot = -1, score = 0, lastmsg = 0, port = 0;
        char pingText[16] = "", who[64] = "", address[64] = "";
        if (sscanf(line.c_str(), " %d %d %15s %63s %d %63s %d", &slot, &score, pingText, who, &lastmsg, address,
                   &port) == 7 &&
            who == name) {
            ping = pingText;
            qport = port;
            return true;
        }
    }
    return false;
}

// Two programs started together on one machine, each with the default qport, five times over:
// the two of each pair send different qports and both play on the server, neither refused as
// the other coming back.
TEST(LiveConnect, PairsStartedTogetherHaveTheirOwnQportsAndBothPlay)
{
    TempTree serverDir("dvlive-pairs");
    ProcessResult made = MakeSampleGame(serverDir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "10"}),
                    serverDir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======", 60000)) << ded.Output();

    int asked = 0;
    for (int pair = 1; pair <= 5; pair++) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        const std::string names[2] = {"Pair" + std::to_string(pair) + "a", "Pair" + std::to_string(pair) + "b"};
        std::unique_ptr<LiveProcess> clients[2];
        for (int i = 0; i < 2; i++) {
            // Each its own home folder, so that each has its own log.
            setenv("XDG_DATA_HOME", serverDir.Path("home-" + names[i]).c_str(), 1);
            clients[i] = std::make_unique<LiveProcess>(
                BuildDir() + "/Dravik",
                std::vector<std::string>{"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                                         "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1",
                                         "+set", "name", names[i], "+connect", "127.0.0.1:" + std::to_string(port)},
                serverDir.root());
        }
        // Both spawned: the status shows a ping for each, in place of "CNCT".
        std::string ping[2];
        int qport[2] = {0, 0};
        bool spawned = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (!spawned && std::chrono::steady_clock::now() < end) {
            std::string mark = "status " + std::to_string(++asked) + " done";
            size_t from = ded.Output().size();
            ded.Write("status\necho " + mark + "\n");
            ded.WaitForOutput(mark + " \n", 10000);
            std::string status = ded.Output().substr(from);
            spawned = true;
            for (int i = 0; i < 2; i++)
                spawned = StatusRow(status, names[i], ping[i], qport[i]) && ping[i] != "CNCT" && ping[i] != "ZMBI" &&
                          spawned;
            if (!spawned)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EXPECT_TRUE(spawned) << ded.Output() << "\n---- " << names[1] << " ----\n"
                             << serverDir.ReadFile("home-" + names[1] + "/DRAVIK/stdout.txt");
        EXPECT_NE(qport[0], qport[1]);
        EXPECT_EQ(ded.Output().find("is still playing"), std::string::npos) << ded.Output();
        for (auto &client : clients) {
            EXPECT_TRUE(client->Running());
            client->Signal(SIGTERM);
            EXPECT_EQ(client->Wait(60000), 0);
        }
    }
    ded.Write("quit\n");
    ded.Wait();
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

// Dravik as a process, signed on by a hostile scripted server on 127.0.0.1 that stuffs lines
// which would end or damage the player's game: each is refused with a printed line, the savegame
// stays, and the client is still connected and running afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "support/builders/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/scripted_server.h"

namespace {

const int SVC_STUFFTEXT = 13;

// Polls the server until the condition holds or about ten seconds pass.
bool Await(ScriptedServer &server, const std::function<bool()> &done)
{
    for (int i = 0; i < 400; i++) {
        server.Poll();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool HasPrefix(const std::vector<std::string> &texts, const std::string &prefix)
{
    for (const std::string &t : texts)
        if (t.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::vector<uint8_t> StuffText(const std::string &text)
{
    std::vector<uint8_t> msg{(uint8_t)SVC_STUFFTEXT};
    msg.insert(msg.end(), text.begin(), text.end());
    msg.push_back(0);
    return msg;
}

TEST(TrustLive, HostileStuffTextIsRefusedAndTheClientPlaysOn)
{
    // The scripted server's channel uses the engine's connection layer in this process.
    Z_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Netchan_Init();

    TempTree dir("dvtrustlive");
    const std::string save = "user/save/mysave.tal";
    dir.WriteFile(save, "a savegame the server must not reach");
    ScriptedServer server;
    ASSERT_TRUE(server.Open());
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip", "127.0.0.1",
                        "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set", "cl_protocol", "33",
                        "+connect", "127.0.0.1:" + std::to_string(server.port())},
                       dir.root());
    auto log = [&] { return dir.ReadFile("home/DRAVIK/stdout.txt"); };

    ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.outOfBand(), "getchallenge"); })) << log();
    server.SendOutOfBand("challenge 4242");
    ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.outOfBand(), "connect "); })) << log();
    server.Accept();
    server.SendOutOfBand("client_connect");
    ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.commands(), "new"); })) << log();

    const char *lines[] = {
        "set cheats 1\n",    "dv_crashtest null\n", "wipe mysave\n",           "set vid_renderer gles3\n",
        "vid_restart\n",     "quit\n",              "snd_restart\n",           "set s_dv_wavefile x.wav\n",
        "bind w quit\n",
    };
    std::vector<uint8_t> all;
    for (const char *line : lines) {
        std::vector<uint8_t> one = StuffText(line);
        all.insert(all.end(), one.begin(), one.end());
    }
    server.Transmit(all);
    // A command the server may run, forwarded back to it: the client read everything above.
    server.Transmit(StuffText("cmd stillhere\n"));
    ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.commands(), "stillhere"); })) << log();

    const std::string out = log();
    for (const char *name : {"cheats", "vid_renderer", "s_dv_wavefile"})
        EXPECT_NE(out.find(std::string("\"") + name + "\" refused: the server may not set it\n"), std::string::npos)
            << name << "\n" << out;
    for (const char *name : {"dv_crashtest", "wipe", "vid_restart", "quit", "snd_restart", "bind"})
        EXPECT_NE(out.find(std::string("\"") + name + "\" refused: the server may not run it\n"), std::string::npos)
            << name << "\n" << out;
    EXPECT_TRUE(dir.Exists(save));
    EXPECT_TRUE(client.Running());
    EXPECT_EQ(out.find("No usable renderer found"), std::string::npos) << out;
    EXPECT_FALSE(HasPrefix(server.commands(), "disconnect"));
}

}  // namespace

// Dravik as a process, signed on by a hostile scripted server on 127.0.0.1 that stuffs lines
// which would end or damage the player's game: each is refused with a printed line, the savegame
// stays, and the client is still connected and running afterwards. The second server reaches for
// the side doors: a menu's selection row naming local cvars, and the capture tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "support/builders/pak_builder.h"
#include "support/builders/rmf_builder.h"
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
    std::vector<uint8_t> msg(text.size() + 2, 0);  // sized at once: GCC 12 misreads a growing insert
    msg[0] = (uint8_t)SVC_STUFFTEXT;
    std::copy(text.begin(), text.end(), msg.begin() + 1);
    return msg;
}

// The client process signed on to a scripted server in a fresh folder holding a savegame.
struct SignedOn {
    TempTree dir{"dvtrustlive"};
    ScriptedServer server;
    std::unique_ptr<LiveProcess> client;
    const std::string save = "user/save/mysave.tal";
    int rounds = 0;

    std::string Log() { return dir.ReadFile("home/DRAVIK/stdout.txt"); }
    void Start()
    {
        // The scripted server's channel uses the engine's connection layer in this process.
        static bool once = [] {
            Z_Init();
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
            Netchan_Init();
            return true;
        }();
        (void)once;
        dir.WriteFile(save, "a savegame the server must not reach");
        ASSERT_TRUE(server.Open());
        setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
        client = std::make_unique<LiveProcess>(
            BuildDir() + "/Dravik",
            std::vector<std::string>{"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                                     "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set",
                                     "cl_protocol", "33", "+connect", "127.0.0.1:" + std::to_string(server.port())},
            dir.root());
        ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.outOfBand(), "getchallenge"); })) << Log();
        server.SendOutOfBand("challenge 4242");
        ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.outOfBand(), "connect "); })) << Log();
        server.Accept();
        server.SendOutOfBand("client_connect");
        ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.commands(), "new"); })) << Log();
    }
    // Sends the lines, then a command the server may run that comes back to it: once it is back,
    // the client has read everything before it.
    void StuffAndWait(const std::vector<std::string> &lines)
    {
        std::vector<uint8_t> all;
        for (const std::string &line : lines) {
            std::vector<uint8_t> one = StuffText(line);
            all.insert(all.end(), one.begin(), one.end());
        }
        server.Transmit(all);
        const std::string mark = "stillhere" + std::to_string(++rounds);
        server.Transmit(StuffText("cmd " + mark + "\n"));
        ASSERT_TRUE(Await(server, [&] { return HasPrefix(server.commands(), mark); })) << Log();
    }
};

// Every config.cfg under the folder, by path, with its text.
std::map<std::string, std::string> Configs(const TempTree &dir)
{
    std::map<std::string, std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.root()))
        if (e.is_regular_file() && e.path().filename() == "config.cfg")
            found[e.path().string()] = dir.ReadFile(std::filesystem::relative(e.path(), dir.root()).string());
    return found;
}

// Files in every menushots folder under the folder.
int Captures(const TempTree &dir)
{
    int n = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.root()))
        if (e.is_regular_file() && e.path().parent_path().filename() == "menushots")
            n++;
    return n;
}

TEST(TrustLive, HostileStuffTextIsRefusedAndTheClientPlaysOn)
{
    SignedOn s;
    ASSERT_NO_FATAL_FAILURE(s.Start());
    ScriptedServer &server = s.server;
    auto log = [&] { return s.Log(); };
    TempTree &dir = s.dir;
    const std::string &save = s.save;
    LiveProcess &client = *s.client;

    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({
        "set cheats 1\n",    "dv_crashtest null\n", "wipe mysave\n",           "set vid_renderer gles3\n",
        "vid_restart\n",     "quit\n",              "snd_restart\n",           "set s_dv_wavefile x.wav\n",
        "bind w quit\n",
    }));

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

// A server opens a page with a "misc" selection row and selects local cvars through it, one of
// them the cvar that names a config to run (planted in the game folder, it would delete the
// savegame and quit), then asks for 50 menu shots, one with a control character in its name.
TEST(TrustLive, SelectionRowsAndCaptureToolsOpenNoSideDoor)
{
    SignedOn s;
    rmf::WritePage(s.dir, "walk", "<selection slot 320 64 misc>");
    s.dir.WriteFile("base/pics/menus/slot.tga", "");
    s.dir.WriteFile("base/pics/menus/item.tga", "");
    rmf::WriteConfig(s.dir, "evil", "wipe mysave\nquit\n");
    ASSERT_NO_FATAL_FAILURE(s.Start());
    const std::map<std::string, std::string> configs = Configs(s.dir);

    std::vector<std::string> lines = {
        "set logfile_info item,1,cl_dvexecactive,1\n", "set vid_renderer_info item,gles3\n",
        "set cl_dvexecactive_info item,evil\n",        "menu walk\n",
        "select logfile\n",                            "select vid_renderer\n",
        "select cl_dvexecactive\n",
    };
    for (int i = 0; i < 49; i++)
        lines.push_back("dv_menushot shot" + std::to_string(i) + "\n");
    lines.push_back("dv_menushot \"a\x01" "b\"\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(lines));
    // A frame later the row has had every chance to run what it set.
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"echo again\n"}));

    const std::string out = s.Log();
    for (const char *name : {"logfile", "vid_renderer", "cl_dvexecactive"})
        EXPECT_NE(out.find(std::string("\"") + name + "\" refused: the server may not set it\n"), std::string::npos)
            << name << "\n" << out;
    EXPECT_EQ(Count(out, "\"dv_menushot\" refused: the server may not run it\n"), 50u) << out;
    EXPECT_EQ(Captures(s.dir), 0);
    EXPECT_EQ(Configs(s.dir), configs);
    EXPECT_TRUE(s.dir.Exists(s.save));
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(HasPrefix(s.server.commands(), "disconnect"));
    EXPECT_EQ(out.find("execing evil"), std::string::npos) << out;
}

}  // namespace

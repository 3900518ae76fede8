// Dravik as a process, signed on by a hostile scripted server on 127.0.0.1 that stuffs lines
// which would end or damage the player's game: each is refused with a printed line, the savegame
// stays, and the client is still connected and running afterwards. The second server reaches for
// the side doors: a menu's selection row naming local cvars, and the capture tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/builders/rmf_builder.h"
#include "support/signed_on.h"

namespace {

const char *const SAVE = "user/save/mysave.tal";

// The client signed on with a savegame in its folder.
void StartWithSave(SignedOn &s)
{
    s.dir.WriteFile(SAVE, "a savegame the server must not reach");
    s.Start();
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
    ASSERT_NO_FATAL_FAILURE(StartWithSave(s));
    ScriptedServer &server = s.server;
    auto log = [&] { return s.Log(); };
    TempTree &dir = s.dir;
    const std::string save = SAVE;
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
    EXPECT_FALSE(AnyStartsWith(server.commands(), "disconnect"));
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
    ASSERT_NO_FATAL_FAILURE(StartWithSave(s));
    const std::map<std::string, std::string> configs = ConfigFiles(s.dir);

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
    EXPECT_EQ(ConfigFiles(s.dir), configs);
    EXPECT_TRUE(s.dir.Exists(SAVE));
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
    EXPECT_EQ(out.find("execing evil"), std::string::npos) << out;
}

}  // namespace

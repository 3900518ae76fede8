// Dravik as a process, signed on by a hostile scripted server on 127.0.0.1 that stuffs lines
// which would end or damage the player's game: each is refused with a printed line, the savegame
// stays, and the client is still connected and running afterwards. The second server reaches for
// the side doors: a menu's selection row naming local cvars, and the capture tools. On both
// protocols, values a server wrote into the player's own pages (a frame's page cvar, a cvar's
// markup) run with the server's rights, and its macros read nothing of the player's.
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

class TrustLiveProtocol : public testing::TestWithParam<Protocol> {};

// The player's own pages: one with a frame whose page a cvar names, one that includes a cvar's
// markup, and one to leave with Escape. The player's script opens the first two once the server
// has begun (its userinfo "stage" 1), and once the server has written its values (stage 2) goes
// back to the hub with Escape and opens the page with the markup, then looks a while later.
void WriteThePlayersPages(TempTree &dir)
{
    // The frame's page cvar is one the server may set: a text of the menus'.
    rmf::WritePage(dir, "hub", "<frame side 200 0 cpage menu_topic>hub");
    rmf::WritePage(dir, "sidepage", "side");
    rmf::WritePage(dir, "reason", "<includecvar menu_dc_reason><br>reason");
    rmf::WritePage(dir, "sub", "sub");
    dir.WriteFile("base/pages.cfg", "set stage 0 u\n"
                                    "set menu_topic sidepage\n"
                                    "bind F5 \"echo KEY\"\n"
                                    "alias waitstage \"stage_$stage\"\n"
                                    "alias stage_0 \"dv_delay 0.05 waitstage\"\n"
                                    "alias stage_1 \"menu hub; menu sub; cmd pagesopen; dv_delay 0.05 waitstage\"\n"
                                    "alias stage_2 \"cl_dvkey 27 1; cl_dvkey 27 0; dv_after 5 reason\"\n"
                                    "alias reason \"menu reason; dv_after 20 look\"\n"
                                    "alias look \"echo BEGINLOOK; bind o; bind F5; logfile; echo ENDLOOK; cmd looked\"\n"
                                    "waitstage\n");
}

// The issue's own values: a page name that runs on, and markup that runs what only the player may.
TEST_P(TrustLiveProtocol, ServerValuesInThePlayersPagesRunWithTheServersRights)
{
    const Protocol &p = GetParam();
    SignedOn s;
    WriteThePlayersPages(s.dir);
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+exec", "pages.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), "pagesopen"); }))
        << s.Log();
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(
        p, {"set menu_topic \"nopage;echo X;bind o cmd HIJACKED;set logfile 1;quit\"\n",
            "set menu_dc_reason \"<set logfile 1><cbuf quit><cbuf unbindall><stm command unbindall>\"\n",
            "set stage 2\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "looked")) << s.Log();
    const std::string look = Between(s.Log(), "BEGINLOOK", "ENDLOOK");
    EXPECT_NE(look.find("\"o\" is not bound\n"), std::string::npos) << look;
    EXPECT_NE(look.find("\"F5\" = \"echo KEY\"\n"), std::string::npos) << look;
    EXPECT_NE(look.find("\"logfile\" is \"0\"\n"), std::string::npos) << look;
    // Each of them ran, as the server's: the menu asked for the page named by the whole value (which
    // the server may not load into the player's page), the markup was read.
    const std::string log = s.Log();
    EXPECT_NE(log.find("\"menu\" refused: the server may not take the keys"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nX \n"), std::string::npos) << log;
    for (const char *name : {"quit", "unbindall"})
        EXPECT_NE(log.find(std::string("\"") + name + "\" refused: the server may not run it\n"), std::string::npos)
            << name << "\n" << log;
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

// Server text's macros read its own values and the userinfo; the player's proxy user, favourite
// server, rcon target and folders read as nothing.
TEST_P(TrustLiveProtocol, ServerMacrosReadNothingOfThePlayers)
{
    const Protocol &p = GetParam();
    SignedOn s;
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "net_socksUsername", "proxyuser", "+set",
              "adr0", "10.9.8.7:27910", "+set", "rcon_address", "10.9.8.6", "+set", "name", "Tester"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(
        p, {"set theirs 5\n", "cmd LEAK $net_socksUsername $adr0 $rcon_address $basedir #adr0 $theirs $name\n"}));
    std::string leak;
    for (const std::string &c : s.server.commands())
        if (c.rfind("LEAK", 0) == 0)
            leak = c;
    EXPECT_EQ(leak, "LEAK \"\" \"\" \"\" \"\" \"\" 5 Tester") << s.Log();
}

INSTANTIATE_TEST_SUITE_P(Protocols, TrustLiveProtocol, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

}  // namespace

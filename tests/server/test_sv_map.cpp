// Level changes on a real level file with the stand-in game: the commands after a level change
// wait for a player on a listen server and run at once on a dedicated one; a level string that
// names no level leaves the running level alone.
#include <gtest/gtest.h>

#include <string>

#include "core/cmd.h"
#include "core/net/netchan.h"
#include "modules/module_fixture.h"
#include "server/sv_local.h"
#include "support/capture.h"
#include "support/peak_memory.h"
#include "support/process.h"

namespace {

const char *const HELD_LINE = "Commands after the level change wait until the player begins\n";

class LevelChange : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        tree.WriteFile("base/maps/room.bsp", bsp::Build(bsp::Room()));
        Place(BuildDir() + "/gamex86.so", "gamex86.so");
        Place(BuildDir() + "/player.so", "player.so");
        FS_Shutdown();  // the file system lists its folders once: start it again over the new files
        for (const char *c : {"path", "link", "dir"})
            Cmd_RemoveCommand(c);
        StartFilesystem();
        Netchan_Init();
        SV_Init();
        Cvar_Set("deathmatch", "0");
        Cvar_Set("maxclients", "1");
        Cvar_Set("developer", "0");
    }
    void TearDown() override
    {
        SV_Shutdown("bye\n", false);
        Cvar_Set("dedicated", "0");
        ModuleFixture::TearDown();
    }
    std::string Run(const std::string &text)
    {
        PrintCapture out;
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
        return out.text();
    }
};

TEST_F(LevelChange, CommandsAfterTheChangeWaitOnlyWhereAPlayerComes)
{
    // Listen server: held, with a line saying so, until the player's "begin" gives them back.
    std::string out = Run("map room\necho after\n");
    EXPECT_EQ(sv.state, SS_GAME) << out;
    EXPECT_EQ(out.find("after \n"), std::string::npos) << out;
    EXPECT_NE(out.find(HELD_LINE), std::string::npos) << out;
    EXPECT_EQ(Run(""), "");
    Cbuf_RestoreDeferred();
    EXPECT_EQ(Run(""), "after \n");
    // Nothing after the change: nothing is said.
    EXPECT_EQ(Run("map room\n").find(HELD_LINE), std::string::npos);

    // Dedicated: the rest of the script runs once the level is up, in order.
    Cvar_Set("dedicated", "1");
    out = Run("map room\necho one\nstatus\necho two\n");
    size_t spawned = out.find("------- Server Initialization -------\n"), one = out.find("one \n"),
           status = out.find("map              : room\n"), two = out.find("two \n");
    ASSERT_NE(spawned, std::string::npos) << out;
    EXPECT_LT(spawned, one) << out;
    EXPECT_LT(one, status) << out;
    EXPECT_LT(status, two) << out;
    EXPECT_NE(two, std::string::npos) << out;
    EXPECT_EQ(out.find(HELD_LINE), std::string::npos) << out;
}

TEST_F(LevelChange, LevelStringThatNamesNoLevelKeepsTheRunningLevel)
{
    Run("map room\n");
    ASSERT_EQ(sv.state, SS_GAME);
    int count = svs.spawnCount;
    struct Case {
        const char *line, *said;
    } cases[] = {
        {"map *", "Can't find maps/.bsp\n"},
        {"map $", "Can't find maps/.bsp\n"},
        {"map \"*$spot+room\"", "Can't find maps/.bsp\n"},  // quoted: no cvar macro
        {"map \"nowhere$spot\"", "Can't find maps/nowhere.bsp\n"},
        // Unquoted, "$spot" is a cvar macro, and a name with quotes is no level name.
        {"map nowhere$spot", "SV_Map: \"nowhere\"\"\" is not a level name\n"},
        {"gamemap *", "Can't find maps/.bsp\n"},
        {"gamemap nowhere+room", "Can't find maps/nowhere.bsp\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(std::string(c.line) + "\n"), c.said) << c.line;
        EXPECT_EQ(sv.state, SS_GAME) << c.line;
        EXPECT_STREQ(sv.name, "room") << c.line;
        EXPECT_EQ(svs.spawnCount, count) << c.line;
    }
    // The stripped name is the one checked, so these still change the level.
    for (const char *line : {"map *room\n", "map \"room$spot\"\n", "gamemap room+room\n"}) {
        std::string out = Run(line);
        EXPECT_NE(out.find("------- Server Initialization -------\n"), std::string::npos) << line << out;
        EXPECT_EQ(sv.state, SS_GAME) << line;
    }
}

// A download running when the level changes ends with it, its file closed: the client asks
// again for what the next level needs.
TEST_F(LevelChange, ALevelChangeClosesARunningDownload)
{
    Cvar_Set("dedicated", "1");
    Run("map room\n");
    ASSERT_EQ(sv.state, SS_GAME);
    Cvar_Set("allow_download", "1");
    ServerClient *cl = &svs.clients[0];
    NetAddress nowhere{};
    nowhere.type = NA_IPX;  // answers go nowhere
    Netchan_Setup(NS_SERVER, &cl->netchan, nowhere, 9);
    cl->state = CS_CONNECTED;
    sv_client = cl;
    const int descriptors = OpenDescriptors();
    SV_ExecuteUserCommand("download maps/room.bsp");
    ASSERT_NE(cl->download.stream, nullptr);  // a level is longer than one block
    EXPECT_EQ(OpenDescriptors(), descriptors + 1);
    Run("gamemap room\n");  // the next level of the same game: the clients stay
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(&svs.clients[0], cl);
    EXPECT_EQ(cl->download.stream, nullptr);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    SV_ExecuteUserCommand("download maps/room.bsp");
    Run("map room\n");  // a new game
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace

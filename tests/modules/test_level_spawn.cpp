// Level spawning with the stand-in game: starting a game, the level string, configstrings set
// at spawn, baselines, the mode bits, the deathmatch fallback and the game's world imports.
#include <gtest/gtest.h>

#include <string>

#include "core/com_frame.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "modules/module_fixture.h"
#include "server/sv_local.h"

namespace {

const char *const ENTITIES =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 128 24\"\n}\n"
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"96 128 24\"\n\"targetname\" \"b\"\n}\n"
    "{\n\"classname\" \"dv_spinner\"\n\"origin\" \"128 128 64\"\n\"model\" \"models/spin.mrb\"\n}\n";

class LevelSpawn : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        bsp::Spec spec = bsp::Room(46);
        spec.entities = ENTITIES;
        spec.models.push_back({bsp::Box({0, 0, 0}, {8, 64, 96})});
        tree.WriteFile("base/maps/room.bsp", bsp::Build(spec));
        Place(DV_GAME_MODULE, "gamex86.so");
        Place(DV_PLAYER_MODULE, "player.so");
        FS_Shutdown();  // the file system lists its folders once: start it again over the new files
        for (const char *c : {"path", "link", "dir"})
            Cmd_RemoveCommand(c);
        StartFilesystem();
        SV_Init();
    }

    void TearDown() override
    {
        SV_Shutdown("bye\n", false);
        ModuleFixture::TearDown();
    }
};

TEST_F(LevelSpawn, SpawnsTheLevel)
{
    Cvar_Set("welcome_mess", "hello there");
    PrintCapture cap;
    SV_Map(0, "room+next$b", 0);
    EXPECT_TRUE(cap.contains("------- Server Initialization -------\n")) << cap.text();
    EXPECT_TRUE(cap.contains("-------------------------------------\n"));
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(Com_ServerState(), SS_GAME);
    EXPECT_STREQ(sv.name, "room");
    EXPECT_STREQ(sv.configstrings[CS_NAME], "room");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 1], "maps/room.bsp");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 2], "*1");
    EXPECT_STREQ(sv.configstrings[CS_WELCOME], "hello there");
    EXPECT_EQ(strlen(sv.configstrings[CS_MAPCHECKSUM]), 44u);
    EXPECT_STREQ(Cvar_VariableString("nextserver"), "gamemap \"next$b\"");  // "+" is cut first
    EXPECT_STREQ(Cvar_VariableString("mapname"), "room");
    EXPECT_EQ(sv.frameNum, 0);
    EXPECT_EQ(sv.time, (uint32_t)SV_LEVEL_START_MSEC);
    ASSERT_TRUE(sv.inlineModels[1] && sv.inlineModels[2]);
    // Both stand-ins carry the marker: the mode bit joins the violence bits.
    EXPECT_EQ((int)Cvar_VariableValue("sv_violence") & 0x20, 0x20);

    // The spinner has a model, so a baseline; the player start has nothing to show.
    GameExports *ge = SV_GameExports();
    ASSERT_TRUE(ge);
    int spinner = -1;
    for (int e = 1; e < ge->num_edicts; e++) {
        GameEntity *ent = SV_EntityNum(e);
        if (ent->inuse && ent->s.modelIndex)
            spinner = e;
    }
    ASSERT_GT(spinner, 0);
    EXPECT_EQ(sv.baselines[spinner].number, spinner);
    EXPECT_EQ(sv.baselines[spinner].modelIndex, SV_EntityNum(spinner)->s.modelIndex);
    EXPECT_EQ(sv.baselines[1].modelIndex, 0);

    // A second level keeps the slots and counts the spawn.
    int count = svs.spawnCount;
    SV_Map(0, "*room", 0);
    EXPECT_EQ(svs.spawnCount, count + 1);
    EXPECT_STREQ(Cvar_VariableString("nextserver"), "");
}

TEST_F(LevelSpawn, RefusesNamesThatAreNotLevels)
{
    for (const char *bad : {"room;quit", "../room", "/etc/room", "room\"x", "a\nb", "c:room", ""}) {
        PrintCapture cap;
        SV_Map(0, bad, 0);
        EXPECT_EQ(sv.state, SS_DEAD) << bad;
        EXPECT_TRUE(cap.contains("is not a level name")) << bad;
    }
    EXPECT_TRUE(SV_PlainLevelName("base1+base2$start"));
    EXPECT_TRUE(SV_PlainLevelName("*room"));
}

TEST_F(LevelSpawn, ClientSlotsAndPacketLength)
{
    struct Case {
        const char *deathmatch, *maxclients, *dedicated;
        int slots, packet;
    } cases[] = {
        {"1", "1", "0", 8, 1400},
        {"0", "40", "0", 32, 1400},
        {"0", "1", "0", 1, 16384},
        {"0", "1", "1", 1, 1400},
        {"0", "0", "0", 1, 16384},
    };
    for (const Case &c : cases) {
        Cvar_Set("deathmatch", c.deathmatch);
        Cvar_Set("maxclients", c.maxclients);
        Cvar_Set("dedicated", c.dedicated);
        SV_Map(0, "room", 0);
        EXPECT_EQ(svs.clientCount, c.slots) << c.maxclients;
        EXPECT_EQ((int)Cvar_VariableValue("maxclients"), c.slots);
        EXPECT_EQ(net_maxPacketLength, c.packet) << c.maxclients << " " << c.dedicated;
        EXPECT_EQ(SV_EntityNum(1)->s.number, 1);
        SV_Shutdown("", false);
    }
}

TEST_F(LevelSpawn, DeathmatchFallback)
{
    Cvar_Set("deathmatch", "1");
    PrintCapture cap;
    char *text = SV_DeathmatchSpawnFallback(ENTITIES);
    ASSERT_TRUE(text);
    EXPECT_TRUE(cap.contains("deathmatch: no deathmatch spawn points, 2 single-player start(s) used\n"));
    std::string s = text;
    EXPECT_EQ(s.rfind(ENTITIES, 0), 0u);  // the single-player starts stay
    EXPECT_NE(s.find("\n{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"64 128 24\"\n}"), std::string::npos)
        << s;
    Z_FreeInternal(text);
    std::string withDm = std::string(ENTITIES) + "{ \"classname\" \"INFO_PLAYER_DEATHMATCH\" }";
    EXPECT_EQ(SV_DeathmatchSpawnFallback(withDm.c_str()), nullptr);
    EXPECT_EQ(SV_DeathmatchSpawnFallback("{ \"classname\" \"worldspawn\" }"), nullptr);
    Cvar_Set("deathmatch", "0");
    EXPECT_EQ(SV_DeathmatchSpawnFallback(ENTITIES), nullptr);
}

TEST_F(LevelSpawn, GameWorldImports)
{
    SV_Map(0, "room", 0);
    const GameImports *gi = SV_GameImportTable();
    ASSERT_TRUE(gi->linkentity && gi->trace);
    EXPECT_EQ(gi->unused24, nullptr);
    EXPECT_EQ(gi->playercontext, SV_PlayerContextWord());
    // setmodel on an inline model copies its box, marks it and links it.
    GameEntity *ent = SV_EntityNum(20);
    ent->inuse = 1;
    ent->solid = SOLID_BSP;
    gi->setmodel(ent, "*1");
    EXPECT_EQ(ent->s.modelIndex, 2);
    EXPECT_EQ(ent->s.renderFlags & 0x400, 0x400);
    EXPECT_FLOAT_EQ(ent->maxs[1], 65);  // the loader widens model boxes by one
    EXPECT_TRUE(ent->areaPrev);
    gi->unlinkentity(ent);
    EXPECT_FALSE(ent->areaPrev);

    // trace answers 1 only for a move that hits nothing.
    GameTrace t;
    const vec3_t a = {30, 30, 64}, b = {60, 60, 64}, wall = {-100, 30, 64};
    EXPECT_EQ(gi->trace(a, nullptr, nullptr, b, nullptr, 1, &t), 1);
    EXPECT_EQ(gi->trace(a, nullptr, nullptr, wall, nullptr, 1, &t), 0);
    EXPECT_EQ(gi->regiondistance(a), -1.0f);
    EXPECT_EQ(gi->inPVS(a, b), 1);

    // A drop ends the level; the world forgets the entities of the module that goes with it.
    EXPECT_EQ(ExpectDrop([&] { gi->setmodel(ent, nullptr); }), ERR_DROP);
    GameEntity *list[4];
    EXPECT_EQ(SV_BoxEdicts(a, b, list, 4, 1), 0);
}

TEST_F(LevelSpawn, JumpSoundEchoesAreDropped)
{
    SV_Map(0, "room", 0);
    const GameImports *gi = SV_GameImportTable();
    GameEntity *player = SV_EntityNum(1);
    GameClient client{};
    player->client = &client;
    player->inuse = 1;
    svs.clients[0].state = CS_SPAWNED;
    int jump = gi->soundindex("player/jump.wav");
    Cvar_Set("sv_dv_jumpgate", "2");

    GamePmove pm{};
    pm.state.pmType = 0;
    pm.state.gravity = 800;
    pm.state.pmOrigin[0] = 64 * 8;
    pm.state.pmOrigin[1] = 128 * 8;
    pm.state.pmOrigin[2] = 25 * 8;
    pm.mins[0] = pm.mins[1] = -16;
    pm.mins[2] = -24;
    pm.maxs[0] = pm.maxs[1] = 16;
    pm.maxs[2] = 32;
    pm.cmd.msec = 50;
    pm.slowFactor = 1;
    for (int i = 0; i < 3; i++)  // settle on the floor
        gi->Pmove(&pm);
    pm.cmd.upMove = 200;
    gi->Pmove(&pm);  // the jump starts: an edge
    ASSERT_EQ(SV_LastPmove().edge, 1);
    client.ps.pmFlags = pm.state.pmFlags;
    PrintCapture cap;
    gi->sound(player, 2, jump, 1, 1, 0, 0);
    EXPECT_FALSE(cap.contains("dropped jump.wav"));
    gi->Pmove(&pm);  // held, no new edge, same flags
    client.ps.pmFlags = pm.state.pmFlags;
    ASSERT_EQ(SV_LastPmove().edge, 0);
    gi->sound(player, 2, jump, 1, 1, 0, 0);
    EXPECT_TRUE(cap.contains("sv_dv_jumpgate: dropped jump.wav ent 1 (no JUMP_HELD edge, flags 0x")) << cap.text();
    cap.clear();
    gi->sound(player, 1, jump, 1, 1, 0, 0);  // another channel is not a jump
    Cvar_Set("sv_dv_jumpgate", "0");
    gi->sound(player, 2, jump, 1, 1, 0, 0);
    EXPECT_FALSE(cap.contains("dropped"));
    client.ps.stats[STAT_SCORE] = -3;
    EXPECT_EQ(SV_ClientScore(&svs.clients[0]), -3);
    EXPECT_EQ(SV_ClientScore(nullptr), 0);
    player->client = nullptr;
    EXPECT_EQ(SV_ClientScore(&svs.clients[0]), 0);
}

}  // namespace

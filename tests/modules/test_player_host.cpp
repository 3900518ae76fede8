// The player module loader (both sides, the unload hook) and the movement bridge's choices.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "modules/module_fixture.h"

namespace {

// Loads a test player library one side at a time, drops the sides in different orders, and checks
// after each step whether the library is still held. The second half feeds hand-filled movement
// records to Pmove_Bridge and checks which trace function, entity and content mask it picks. The
// callbacks report through variables at namespace level (hookCalls, sidePrints, hostTraces,
// gameTraces); these outlive a test, so they are cleared before anything is counted. In the unload
// calls side 0 is the server and side 1 the client.
PlayerCommonImport common;
PlayerClientImport clientImports;
PlayerServerImport serverImports;
int hookCalls;

// Runs from inside UnloadPlayerDLL(0) and calls the same function again for side 1, so the unload
// code has to bear being re-entered. A count of 1 afterwards also shows that the nested unload did
// not run the hook a second time.
void HookUnloadsClient()
{
    hookCalls++;
    UnloadPlayerDLL(1);
}
// Counts the call but leaves side 1 in use, so the library has to outlive the server side.
void HookKeepsClient() { hookCalls++; }

class PlayerHost : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        hookCalls = 0;
    }
    // Each helper passes one side's import table and null for the other. The result is untyped, so
    // the caller must cast it to the export table of the side it asked for.
    void *Server() { return LoadPlayerDLL(&common, nullptr, &serverImports, 0); }
    void *Client() { return LoadPlayerDLL(&common, &clientImports, nullptr, -1); }
};

TEST_F(PlayerHost, BothSidesShareOneLibrary)
{
    Place(DV_PLAYER_MODULE, "final/player.so");
    auto *server = static_cast<PlayerServerExport *>(Server());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->version, PLAYER_API_VERSION);
    EXPECT_EQ(server->MaxHealth(), 100);
    auto *client = static_cast<PlayerClientExport *>(Client());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->version, PLAYER_API_VERSION);
    IPlayerPrediction *p = client->NewPrediction();
    ASSERT_NE(p, nullptr);
    // The object goes back to the module that made it, and this must happen while the library is
    // still loaded.
    client->FreePrediction(p);
    // Comparing with the checksum of the file on disk proves which file was loaded, not just that
    // some library was.
    EXPECT_EQ(SV_PlayerModuleChecksum(), SV_ModuleFileChecksum(tree.Path("final/player.so").c_str()));
    EXPECT_EQ(SV_PlayerModuleHasMarker(), 1);

    // The server side goes; with no hook the client side keeps the library.
    UnloadPlayerDLL(0);
    EXPECT_TRUE(SV_PlayerLibraryLoaded());
    EXPECT_EQ(SV_PlayerModuleChecksum(), 0u) << "only while the server side is in use";
    UnloadPlayerDLL(1);
    EXPECT_FALSE(SV_PlayerLibraryLoaded());

    // With the client's hook, the server side going takes the client side along.
    SV_SetPlayerUnloadHook(HookUnloadsClient);
    ASSERT_NE(Server(), nullptr);
    ASSERT_NE(Client(), nullptr);
    UnloadPlayerDLL(0);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_FALSE(SV_PlayerLibraryLoaded());
}

// Hosting while connected loads the server side, with the game module's table, after the client
// side; that table goes with the game module, and the client side still prints at its shutdown.
std::string sidePrints[2];
// Appends the formatted text to the slot of its side, 0 for the server and 1 for the client. It
// takes a va_list so that both variadic callbacks can share it; a single print is cut at 255
// characters.
void SidePrint(int side, const char *fmt, va_list ap)
{
    char text[256];
    vsnprintf(text, sizeof(text), fmt, ap);
    sidePrints[side] += text;
}
// The dprintf callback is given no side number, so a separate function for each side is what tells
// the prints apart.
void ServerSidePrint(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SidePrint(0, fmt, ap);
    va_end(ap);
}
void ClientSidePrint(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SidePrint(1, fmt, ap);
    va_end(ap);
}

TEST_F(PlayerHost, EachSidePrintsThroughItsOwnTable)
{
    Place(DV_PLAYER_MODULE, "final/player.so");
    sidePrints[0].clear();
    sidePrints[1].clear();
    PlayerCommonImport clientCommon{}, serverCommon{};
    clientCommon.dprintf = ClientSidePrint;
    serverCommon.dprintf = ServerSidePrint;
    // The client loads first, so the server's later load would overwrite its print table if the
    // library kept only one for both sides.
    auto *client = static_cast<PlayerClientExport *>(LoadPlayerDLL(&clientCommon, &clientImports, nullptr, -1));
    ASSERT_NE(client, nullptr);
    ASSERT_NE(LoadPlayerDLL(&serverCommon, nullptr, &serverImports, 0), nullptr);
    serverCommon = PlayerCommonImport{};  // the game module and its table are gone
    UnloadPlayerDLL(0);
    // The client pointer is still valid here, because side 1 holds the library after side 0 has
    // gone.
    client->Shutdown();
    EXPECT_EQ(sidePrints[0], "player: server side\n");
    EXPECT_EQ(sidePrints[1], "player: client side\nplayer: client Shutdown\n");
    UnloadPlayerDLL(1);
}

// The library opens but cannot supply the client side. Such a failed request must free the library
// when nobody else holds it, and leave it alone when the server side does.
TEST_F(PlayerHost, MissingClientEntry)
{
    Place(DV_PLAYER_noclient, "player.so");
    EXPECT_EQ(Client(), nullptr);
    EXPECT_FALSE(SV_PlayerLibraryLoaded()) << "freed: no side uses it";

    ASSERT_NE(Server(), nullptr);
    EXPECT_EQ(Client(), nullptr);
    EXPECT_TRUE(SV_PlayerLibraryLoaded()) << "the server side still uses it";
    EXPECT_TRUE(SV_PlayerSideInUse(0));
    // Had the failed request marked side 1 as used, dropping the server side later would not free
    // the library.
    EXPECT_FALSE(SV_PlayerSideInUse(1));
}

TEST_F(PlayerHost, ShutdownReleasesTheServerSide)
{
    Place(DV_PLAYER_MODULE, "player.so");
    // The context word is pointed at a local variable so that the test can see the shutdown set it
    // back to null.
    int context = 3;
    *SV_PlayerContextWord() = &context;
    ASSERT_NE(Server(), nullptr);
    ASSERT_NE(Client(), nullptr);
    SV_SetPlayerUnloadHook(HookKeepsClient);
    SV_ShutdownPlayerModule();
    EXPECT_EQ(*SV_PlayerContextWord(), nullptr);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_TRUE(SV_PlayerLibraryLoaded()) << "the client side stayed";

    SV_SetPlayerUnloadHook(HookUnloadsClient);
    // The first shutdown released the server side, so it is loaded again onto the library the
    // client still holds; this time the hook drops the client too.
    ASSERT_NE(Server(), nullptr);
    SV_ShutdownPlayerModule();
    EXPECT_FALSE(SV_PlayerLibraryLoaded());
}

TEST_F(PlayerHost, SearchPathSkipsALibraryThatFails)
{
    FS_SetGamedir("mymod");  // a second folder to search: the mod's above base
    std::vector<std::string> dirs = ModuleDirs();
    ASSERT_GE(dirs.size(), 2u);
    // The folders are searched in the order of this list, so the unusable file is met first and
    // the search has to go on to the second folder.
    WriteAbs(dirs[0] + "/player.so", "not a library");
    Place(DV_PLAYER_MODULE, dirs[1] + "/player.so");
    EXPECT_EQ(SV_LoadPlayerLibrary(), 1);
    EXPECT_EQ(SV_PlayerModuleHasMarker(), 0) << "no side in use yet";
    ASSERT_NE(Server(), nullptr);
    EXPECT_EQ(SV_PlayerModuleChecksum(), SV_ModuleFileChecksum((dirs[1] + "/player.so").c_str()));
}

// The user folder is where downloads land: a player module there is never run, not even when
// it is the current folder.
TEST_F(PlayerHost, NeverLoadedFromTheUserFolder)
{
    Place(DV_PLAYER_MODULE, "user/player.so");
    PrintCapture out;
    EXPECT_EQ(SV_LoadPlayerLibrary(), 0);
    EXPECT_TRUE(out.contains("player.so: not loaded, modules never come from the user folder"));
    ASSERT_EQ(chdir(tree.Path("user").c_str()), 0);
    EXPECT_EQ(SV_LoadPlayerLibrary(), 0);
    // Naming the file by its full path skips the folder search, so the refusal must also hold in
    // the load itself.
    EXPECT_EQ(SV_TryLoadPlayerLibrary(tree.Path("user/player.so").c_str()), 0);

    // The copy in the user folder is still there and still in the current folder; only the one in
    // the search folder may be loaded.
    Place(DV_PLAYER_MODULE, SearchDir() + "/player.so");
    out.clear();
    EXPECT_EQ(SV_LoadPlayerLibrary(), 1);
    EXPECT_TRUE(out.contains("LoadLibrary (" + SearchDir() + "/player.so)"));
}

// ---------------------------------------------------------------- the bridge

struct HostTraceCall {
    GameEntity *passent;
    int mask;
};
std::vector<HostTraceCall> hostTraces;
int gameTraces;

// Notes the entity and mask the bridge chose, then does a real trace against the room, so that the
// movement code gets a filled result to go on with. The entity is only recorded; the world trace
// does not take it.
void RecordingTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                    int mask, GameTrace *out)
{
    hostTraces.push_back({passent, mask});
    modtest::WorldTrace(start, mins, maxs, end, mask, out);
}

// This signature has no entity or mask argument, so the mask is fixed here, to the value the
// bridge passes to the host for move type 0.
void GameOwnTrace(GameTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    gameTraces++;
    modtest::WorldTrace(start, mins, maxs, end, 0x2010003, out);
}

int MapState() { return 2; }
const char *MapName() { return "room"; }

class Bridge : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        LoadRoom();
        Place(DV_GAME_MODULE, "gamex86.so");
        Place(DV_PLAYER_MODULE, "player.so");
        Cvar_Set("maxclients", "2");
        GameHostServer h{};
        h.trace = RecordingTrace;
        h.levelState = MapState;
        h.levelName = MapName;
        SV_SetGameHost(&h);
        SV_InitGameProgs();
        ge = SV_GameExports();
        ASSERT_NE(ge, nullptr);
        ge->SpawnEntities("room", "{ \"classname\" \"info_player_start\" \"origin\" \"64 64 24\" }", "");
        ge->ClientBegin(SV_EntityNum(1));
        ge->ClientBegin(SV_EntityNum(2));
        // Cleared last, so that traces made while the level spawned and the clients began are not
        // counted as the bridge's.
        hostTraces.clear();
        gameTraces = 0;
    }

    // A record standing at the given origin (units), as a game would fill it.
    GamePmove Record(float x, float y, float z, int pmType = 0)
    {
        GamePmove pm{};
        pm.state.pmType = pmType;
        // Origins are stored in eighths of a unit as 16-bit integers, and the cast drops the
        // fraction: 64 becomes 512. Coordinates must stay below 4096 units either way to fit.
        pm.state.pmOrigin[0] = (int16_t)(x * 8);
        pm.state.pmOrigin[1] = (int16_t)(y * 8);
        pm.state.pmOrigin[2] = (int16_t)(z * 8);
        pm.state.gravity = 800;
        pm.cmd.msec = 50;
        for (int i = 0; i < 3; i++) {
            pm.mins[i] = -16;
            pm.maxs[i] = 16;
        }
        return pm;
    }

    GameExports *ge = nullptr;
};

TEST_F(Bridge, MovedEntityIsFoundByOrigin)
{
    Cvar_Set("sv_pmove_gametrace", "0");
    GameEntity *second = SV_EntityNum(2);
    second->s.origin[0] = 200;
    second->s.origin[1] = 200;
    second->s.origin[2] = 24;
    // In eighths the entity stands at 1600, 1600. The record holds 1601 (from 1601.6) and 1598
    // (from 1598.4), so it is off by 1 and 2 steps and still has to match.
    GamePmove pm = Record(200.2f, 199.8f, 24);  // within 2/8 unit
    pm.trace = GameOwnTrace;
    Pmove_Bridge(&pm);
    ASSERT_FALSE(hostTraces.empty());
    EXPECT_EQ(hostTraces[0].passent, second);
    EXPECT_EQ(hostTraces[0].mask, 0x2010003);
    EXPECT_EQ(gameTraces, 0) << "sv_pmove_gametrace 0 ignores the game's trace";
    EXPECT_EQ(pm.groundEntity, SV_EntityNum(0)) << "stands on the world";
    EXPECT_FLOAT_EQ(pm.viewHeight, 35);

    hostTraces.clear();
    GamePmove far = Record(100, 100, 24);  // nobody stands there: the current player entity (none)
    Pmove_Bridge(&far);
    ASSERT_FALSE(hostTraces.empty());
    EXPECT_EQ(hostTraces[0].passent, nullptr);
}

TEST_F(Bridge, GameTraceIsUsedWhenAsked)
{
    Cvar_Set("sv_pmove_gametrace", "1");
    GamePmove pm = Record(64, 64, 24);
    pm.trace = GameOwnTrace;
    Pmove_Bridge(&pm);
    EXPECT_GT(gameTraces, 0);
    EXPECT_TRUE(hostTraces.empty());

    // The setting is still 1, but this record carries no trace function, so the bridge has to fall
    // back to the host's trace.
    GamePmove noFn = Record(64, 64, 24);
    Pmove_Bridge(&noFn);
    ASSERT_FALSE(hostTraces.empty());
    EXPECT_EQ(hostTraces[0].passent, nullptr) << "no moved entity with the game's trace setting";
}

TEST_F(Bridge, ContentMaskByMoveType)
{
    Cvar_Set("sv_pmove_gametrace", "0");
    for (int type : {0, 3, 4}) {
        // Emptied for each type, so that entry 0 is the first trace of this round and not of an
        // earlier one.
        hostTraces.clear();
        GamePmove pm = Record(64, 64, 24, type);
        Pmove_Bridge(&pm);
        ASSERT_FALSE(hostTraces.empty());
        // Types 3 and 4 get the mask of type 0 without the bit 0x2000000.
        EXPECT_EQ(hostTraces[0].mask, type == 0 ? 0x2010003 : 0x10003) << "type " << type;
    }
}

// With maxclients at 2, entities 1 and 2 pass, while entity 3 and the world, entity 0, are left
// out.
TEST_F(Bridge, EntityFilterDefaultsToClients)
{
    GamePmove pm = Record(0, 0, 0);
    PmoveBridgeContext context = {&pm, nullptr, 0};
    EXPECT_EQ(SV_PmoveEntityFilter(&context, SV_EntityNum(1)), 1);
    EXPECT_EQ(SV_PmoveEntityFilter(&context, SV_EntityNum(2)), 1);
    EXPECT_EQ(SV_PmoveEntityFilter(&context, SV_EntityNum(3)), 0);
    EXPECT_EQ(SV_PmoveEntityFilter(&context, SV_EntityNum(0)), 0);
}

TEST_F(Bridge, DumpStaysInsideTheRecord)
{
    Cvar_Set("sv_hostdebug", "4");
    PrintCapture out;
    // Ten moves are more than the eight dumps allowed, so the limit is really reached for.
    for (int i = 0; i < 10; i++) {
        GamePmove pm = Record(64, 64, 24);
        Pmove_Bridge(&pm);
    }
    std::istringstream lines(out.text());
    std::string line;
    int blocks = 0, words = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("Pmove block #", 0) == 0)
            blocks++;
        else if (line.rfind("  ", 0) == 0 && line.find(": ") == 5) {
            // A data line is two spaces, a three-character label and a colon with a space, which
            // puts the first word at column 7.
            std::istringstream tokens(line.substr(7));
            std::string word;
            while (tokens >> word)
                words++;
        }
    }
    EXPECT_LE(blocks, 8);
    EXPECT_GT(blocks, 0);
    EXPECT_LE(words / blocks * 4, (int)sizeof(GamePmove));
    // Each word stands for 4 bytes and a block covers at most 312 of them, so 78 words. A smaller
    // record is dumped whole: one of 240 bytes would give 60.
    EXPECT_EQ(words / blocks, (int)(sizeof(GamePmove) < 312 ? sizeof(GamePmove) : 312) / 4);
}

TEST_F(Bridge, CurrentMapName)
{
    EXPECT_STREQ(SV_CurrentMapName(), "room");
    // The name comes from the host's levelName callback; with no host set the answer must be an
    // empty string, not null.
    SV_SetGameHost(nullptr);
    EXPECT_STREQ(SV_CurrentMapName(), "");
}

}  // namespace

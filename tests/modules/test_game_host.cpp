// The game module host: search order, the checks on a module, the life cycle and the calls
// into our stand-in game.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/module_fixture.h"

namespace {

// Starts the sample game through the host and drives it as client 1, with commands given as text
// and moves built by hand.
class GameHost : public ModuleFixture {
protected:
    // Loads the stand-in from the current directory with the player module beside it.
    void StartStandIn()
    {
        // Both modules must be in place before the start, because the game loads the player module
        // during its own Init.
        Place(DV_GAME_MODULE, "gamex86.so");
        Place(DV_PLAYER_MODULE, "player.so");
        SV_InitGameProgs();
        ASSERT_NE(SV_GameExports(), nullptr);
    }

    // Entity 0 is the world, so clients count from 1.
    GameEntity *Client1() { return SV_EntityNum(1); }

    void Command(const char *text)
    {
        // The host call takes only the entity; the words of the command are read from the
        // tokenizer's state, which has to be filled first.
        Cmd_TokenizeString(text, false);
        SV_ExecuteClientCommand(Client1());
    }

    // The length is stored in a byte, so msec must stay within 0 to 255 or it wraps.
    UserCmd Move(int msec, int buttons = 0, int forward = 0, int up = 0)
    {
        UserCmd c{};
        c.msec = (uint8_t)msec;
        c.buttons = (uint8_t)buttons;
        c.forwardMove = (int16_t)forward;
        c.upMove = (int16_t)up;
        return c;
    }
};

TEST_F(GameHost, SearchOrderFinalThenCurrentThenSearchPath)
{
    // The marker tells which file was loaded: in each step the expected winner differs in it from
    // the module that would be taken if the order were wrong.
    Place(DV_GAME_MODULE, "final/gamex86.so");
    Place(DV_GAME_nomarker, "gamex86.so");
    Place(DV_GAME_nomarker, SearchDir() + "/gamex86.so");
    SV_InitGameProgs();
    EXPECT_EQ(SV_GameModuleHasMarker(), 1) << "the final folder wins";
    SV_ShutdownGameProgs(false, false);

    std::filesystem::remove(tree.Path("final/gamex86.so"));
    // The search path now gets the marked module, so it can be told from the unmarked one in the
    // current folder.
    Place(DV_GAME_MODULE, SearchDir() + "/gamex86.so");
    SV_InitGameProgs();
    EXPECT_EQ(SV_GameModuleHasMarker(), 0) << "the current folder wins over the search path";
    SV_ShutdownGameProgs(false, false);

    tree.WriteFile("gamex86.so", "not a library");  // fails to load: skipped
    PrintCapture out;
    SV_InitGameProgs();
    EXPECT_EQ(SV_GameModuleHasMarker(), 1) << "the search path's module";
    EXPECT_TRUE(out.contains("LoadLibrary (" + SearchDir() + "/gamex86.so)"));
    EXPECT_EQ(SV_GameModuleChecksum(), SV_ModuleFileChecksum((SearchDir() + "/gamex86.so").c_str()));
}

TEST_F(GameHost, RefusedModules)
{
    // One row for each way to be refused. The first three give the same message, the wrong version
    // and the small record have their own, and only the record size is fatal rather than a drop.
    struct Case {
        const char *library;  // null: no module anywhere; "" a file that is no library
        const char *error;
        bool fatal;
    } cases[] = {
        {nullptr, "failed to load game DLL", false},
        {DV_GAME_noentry, "failed to load game DLL", false},
        {DV_GAME_nulltable, "failed to load game DLL", false},
        {DV_GAME_version, "game is version 2, not 3", false},
        {DV_GAME_smalledict, "game entity record 411 bytes, need 412", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library ? c.library : "none");
        // A module left by the previous row would otherwise be loaded for the row that places
        // none.
        std::filesystem::remove(tree.Path("gamex86.so"));
        if (c.library)
            Place(c.library, "gamex86.so");
        std::string message;
        if (c.fatal) {
            message = ExpectFatal([] { SV_InitGameProgs(); });
        } else {
            EXPECT_EQ(ExpectDrop([] { SV_InitGameProgs(); }), ERR_DROP);
            message = Com_LastError();
        }
        EXPECT_EQ(message, c.error);
        EXPECT_EQ(SV_GameExports(), nullptr);
        // A checksum of 0 means no module is held, so a refusal after loading must also let go of
        // the library.
        EXPECT_EQ(SV_GameModuleChecksum(), 0u) << "the library was freed";
    }

    // A broken library on the search path is an error, not a skip.
    std::filesystem::remove(tree.Path("gamex86.so"));
    WriteAbs(SearchDir() + "/gamex86.so", "not a library");
    EXPECT_EQ(ExpectDrop([] { SV_InitGameProgs(); }), ERR_DROP);
    EXPECT_STREQ(Com_LastError(), "failed to load game DLL");
}

// Downloads and the engine's own writes land in the user folder: a module planted there never
// runs, whether the user folder is searched as part of the search path or is the current folder.
TEST_F(GameHost, NeverLoadedFromTheUserFolder)
{
    Place(DV_GAME_MODULE, "user/gamex86.so");
    // The player module can be found, so the failure comes from the game module alone.
    Place(DV_PLAYER_MODULE, SearchDir() + "/player.so");
    PrintCapture out;
    EXPECT_EQ(ExpectDrop([] { SV_InitGameProgs(); }), ERR_DROP);
    EXPECT_STREQ(Com_LastError(), "failed to load game DLL");
    EXPECT_TRUE(out.contains(tree.Path("user/gamex86.so") + ": not loaded, modules never come from the user folder"));
    EXPECT_EQ(SV_GameModuleChecksum(), 0u);

    // The plain relative name now leads to the user folder, so the check has to look at where the
    // file lies and not at which search step found it.
    ASSERT_EQ(chdir(tree.Path("user").c_str()), 0);
    EXPECT_EQ(ExpectDrop([] { SV_InitGameProgs(); }), ERR_DROP) << "the current folder is the user folder";

    // A broken one there stops nothing: the next folder's module runs, named by its full path.
    tree.WriteFile("user/gamex86.so", "not a library");
    // The unmarked module makes it certain that this file ran and not the marked one used earlier
    // in the test.
    Place(DV_GAME_nomarker, SearchDir() + "/gamex86.so");
    out.clear();
    SV_InitGameProgs();
    ASSERT_NE(SV_GameExports(), nullptr);
    EXPECT_TRUE(out.contains("LoadLibrary (" + SearchDir() + "/gamex86.so)\n"));
    EXPECT_EQ(SV_GameModuleHasMarker(), 0);
}

TEST_F(GameHost, LoadingTwiceIsFatal)
{
    StartStandIn();
    // The second load comes straight after the first without an unload between, which the host
    // treats as fatal rather than replacing the library in use.
    EXPECT_EQ(ExpectFatal([] { SV_LoadGameLibrary(); }), "game module loaded twice (SV_UnloadGameLibrary missing)");
}

TEST_F(GameHost, ModuleChecksums)
{
    EXPECT_EQ(SV_ModuleFileChecksum(tree.Path("missing").c_str()), 0u);
    // An empty file has a checksum of its own, so it cannot be mistaken for a missing one, which
    // gives 0.
    uint32_t empty = SV_ModuleFileChecksum(tree.WriteFile("empty", "").c_str());
    EXPECT_EQ(empty, 0x44564B4Du);
    uint32_t ab = SV_ModuleFileChecksum(tree.WriteFile("ab", "ab").c_str());
    uint32_t ba = SV_ModuleFileChecksum(tree.WriteFile("ba", "ba").c_str());
    EXPECT_NE(ab, empty);
    EXPECT_NE(ab, ba) << "the order of the bytes counts";

    StartStandIn();
    EXPECT_EQ(SV_GameModuleChecksum(), SV_ModuleFileChecksum(tree.Path("gamex86.so").c_str()));
    EXPECT_EQ(SV_PlayerModuleChecksum(), SV_ModuleFileChecksum(tree.Path("player.so").c_str()));
    EXPECT_EQ(SV_ModuleModeBits(), 0x20) << "both modules carry the marker";
    SV_ShutdownGameProgs(false, false);
    EXPECT_EQ(SV_GameModuleChecksum(), 0u);
    EXPECT_EQ(SV_PlayerModuleChecksum(), 0u);

    // The player module is still in the tree with its marker, so the bit disappears because of the
    // game module alone: it needs both.
    Place(DV_GAME_nomarker, "gamex86.so");
    SV_InitGameProgs();
    EXPECT_EQ(SV_GameModuleHasMarker(), 0);
    EXPECT_EQ(SV_ModuleModeBits(), 0);
}

// Follows one client through the whole order: load, spawn, connect, begin, frames, shutdown. Later
// steps use what earlier ones set up, such as the start spot that ClientBegin uses.
TEST_F(GameHost, StandInLifeCycle)
{
    PrintCapture out;
    StartStandIn();
    GameExports *ge = SV_GameExports();
    EXPECT_GE(ge->edict_size, GAME_ENTITY_MIN_SIZE);
    EXPECT_TRUE(out.contains("game: Init, 1 clients, player module loaded"));
    EXPECT_TRUE(SV_PlayerSideInUse(0));
    ASSERT_NE(Client1(), nullptr);
    EXPECT_NE(Client1()->client, nullptr);
    ASSERT_NE(*SV_PlayerContextWord(), nullptr) << "the game stored its context int";

    ge->SpawnEntities("room",
                      "{ \"classname\" \"worldspawn\" }\n"
                      "{ \"classname\" \"info_player_start\" \"origin\" \"64 64 24\" }\n"
                      "{ \"classname\" \"dv_spinner\" \"origin\" \"128 128 64\" \"model\" \"models/box.mrb\" }\n",
                      "");
    EXPECT_TRUE(out.contains("game: SpawnEntities room: 1 entities, start 64 64 24"));
    // Slot 0 is the world and slot 1 the single client, so the first spawned entity gets number 2.
    // The world and the start spot are not counted in the message, which says 1.
    GameEntity *spinner = SV_EntityNum(2);
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->inuse);
    EXPECT_EQ(spinner->s.modelIndex, 5);

    // The game writes its reason into this buffer, so it has to be writable and have room beyond
    // the text.
    char userinfo[512] = "\\name\\Ann\\dv_reject\\server full";
    EXPECT_EQ(ge->ClientConnect(Client1(), userinfo), 0);
    char *rej = strstr(userinfo, "\\rejmsg\\server full");
    EXPECT_NE(rej, nullptr) << userinfo;
    char accepted[512] = "\\name\\Ann";
    EXPECT_EQ(ge->ClientConnect(Client1(), accepted), 1);
    ge->ClientBegin(Client1());
    EXPECT_TRUE(out.contains("game: ClientBegin 1 at 64 64 24"));
    EXPECT_EQ(Client1()->client->ps.stats[STAT_HEALTH], 100) << "from the player module's server table";

    // The game frame turns the spinner.
    float yaw = spinner->s.angles[1];
    // Without a speed key the spinner turns 10 degrees a frame, so two frames add 20.
    SV_RunGameFrame(1);
    SV_RunGameFrame(2);
    EXPECT_FLOAT_EQ(spinner->s.angles[1], yaw + 20);

    out.clear();
    SV_ShutdownGameProgs(true, false);
    EXPECT_TRUE(out.contains("game: Shutdown"));
    EXPECT_EQ(SV_GameExports(), nullptr);
    EXPECT_FALSE(SV_PlayerLibraryLoaded()) << "the player module went with the game";
    EXPECT_EQ(*SV_PlayerContextWord(), nullptr);
}

TEST_F(GameHost, MovesThroughTheBridge)
{
    // Replaces the empty world from SetUp, because the fall needs a floor to end on.
    LoadRoom();
    StartStandIn();
    GameExports *ge = SV_GameExports();
    // The start is at height 40 and the player rests at 24, so the first moves have a fall to
    // complete.
    ge->SpawnEntities("room", "{ \"classname\" \"info_player_start\" \"origin\" \"64 64 40\" }", "");
    char userinfo[512] = "\\name\\Ann";
    ge->ClientConnect(Client1(), userinfo);
    ge->ClientBegin(Client1());

    // Falls 16 units to the floor, then walks along +x.
    for (int i = 0; i < 10; i++) {
        UserCmd c = Move(50);
        SV_ClientThink(Client1(), &c);
    }
    EXPECT_NEAR(Client1()->s.origin[2], 24, 0.25f);
    EXPECT_TRUE(Client1()->client->ps.pmFlags & PMF_ON_GROUND);
    EXPECT_GT(modtest::traces, 0) << "the game's own trace served the move";
    // A quarter of a second of forward movement from x = 64 must carry the player beyond 80.
    for (int i = 0; i < 5; i++) {
        UserCmd c = Move(50, 0, 200);
        SV_ClientThink(Client1(), &c);
    }
    EXPECT_GT(Client1()->s.origin[0], 80);
    EXPECT_EQ(SV_MoveStats().pmFlags, Client1()->client->ps.pmFlags) << "client 1's moves are sampled";
    EXPECT_NEAR(SV_MoveStats().origin[0], Client1()->s.origin[0], 0.01f);

    // A jump sets "jump held": an edge once, not on the next move.
    UserCmd jump = Move(50, 0, 0, 200);
    SV_ClientThink(Client1(), &jump);
    EXPECT_EQ(SV_LastPmove().edge, 1);
    SV_ClientThink(Client1(), &jump);
    EXPECT_EQ(SV_LastPmove().edge, 0);
}

// Kept outside the test because the host's callbacks are plain function pointers and carry no
// state. They outlive a test, so they are cleared before use.
std::vector<std::string> marks;
int wraps;
void Beat(const char *place) { marks.push_back(std::string("beat ") + place); }
void Mark(const char *place) { marks.push_back(place); }
void Wrap(GameImports *imports)
{
    wraps++;
    // The wrapper must run after the host has filled in the player context, or it would wrap an
    // incomplete table.
    EXPECT_NE(imports->playercontext, nullptr);
}

TEST_F(GameHost, WatchdogMarksAndWrappers)
{
    GameHostServer h{};
    h.watchdogBeat = Beat;
    h.watchdogMark = Mark;
    h.watchdogWrapImports = Wrap;
    SV_SetGameHost(&h);
    marks.clear();
    wraps = 0;
    StartStandIn();
    EXPECT_EQ(wraps, 0) << "sv_watchdog is off";
    SV_ShutdownGameProgs(true, false);
    // The whole list is compared, so the order counts: the game's Shutdown, then its library, then
    // the player module, and the last mark when all is done.
    EXPECT_EQ(marks, (std::vector<std::string>{"beat game shutdown", "game Shutdown", "game module unload",
                                               "player module shutdown", "after game shutdown"}));
    // The setting is read at load time: the first load wrapped nothing, and the next one wraps
    // exactly once.
    Cvar_Set("sv_watchdog", "5");
    SV_InitGameProgs();
    EXPECT_EQ(wraps, 1);
}

int SpawnCount() { return 3; }
const char *LevelName() { return "room"; }
// The instance is not looked at, so the test can pass a pointer to anything.
void SequenceName(IMarrowInst *, char *out, int size) { snprintf(out, size, "walk"); }

TEST_F(GameHost, AnimationLog)
{
    GameHostServer h{};
    h.spawnCount = SpawnCount;
    h.levelName = LevelName;
    h.instanceModelName = SequenceName;
    SV_SetGameHost(&h);
    StartStandIn();
    SV_GameExports()->SpawnEntities(
        "room", "{ \"classname\" \"dv_spinner\" \"origin\" \"128 128 64\" \"speed\" \"10\" }", "");
    GameEntity *spinner = SV_EntityNum(2);
    // Only a non-null address is needed. It is static, so the address stays valid after the test
    // body while the entity may still hold it.
    static char fakeInstance;
    spinner->marrowInstance = reinterpret_cast<IMarrowInst *>(&fakeInstance);
    spinner->svflags |= SVF_ANIMLOG;
    Cvar_Set("sv_animlog", "1");
    SV_RunGameFrame(1);
    SV_RunGameFrame(2);
    Cvar_Set("sv_animlog", "0");
    // The log is read back from disk below, so it has to be closed first. This frame must add no
    // lines of its own.
    SV_RunGameFrame(3);  // closes the log
    // Both frames log the entity's place and its yaw, which goes from 10 to 20 at a speed of 10 a
    // frame.
    EXPECT_EQ(tree.ReadFile("user/animlog.txt"), "MAP room\n"
                                                 "T 0.10 0\n"
                                                 "E 2 128.0 128.0 64.0 10 2 walk\n"
                                                 "T 0.20 0\n"
                                                 "E 2 128.0 128.0 64.0 20 2 walk\n");
}

TEST_F(GameHost, SinglePlayerCommandCapture)
{
    StartStandIn();
    PrintCapture out;
    Command("foo");
    // The whole output is compared, so a second line that slipped past the capture would fail the
    // test.
    EXPECT_EQ(out.text(), "Unknown command \"foo\"\n") << "one line for the game's two answers";

    out.clear();
    Command("say hello there");
    EXPECT_EQ(out.text(), "bprintf 3: : hello there\n");
    for (const char *typed : {"say \"hello there\"", "say \"\""}) {  // the chat line's quotes go
        out.clear();
        Command(typed);
        // Index 5 is the character just after the opening quote. If that is a quote too, the
        // message was empty and nothing follows the colon.
        EXPECT_EQ(out.text(), std::string("bprintf 3: : ") + (typed[5] == '"' ? "" : "hello there") + "\n") << typed;
    }

    out.clear();
    // With more than one client the game's own answer is no longer captured, so the fake prints
    // it.
    Cvar_Set("maxclients", "4");
    Command("foo");
    EXPECT_TRUE(out.contains("clprintf: Unknown command: foo")) << "multiplayer answers reach the client";

    Command("sp_print 1234");
    EXPECT_EQ(modtest::lastSpPrint, 1234);

    // The weapon keys of the sample choose its one weapon, the pistol, without a word.
    GameEntity *ent = Client1();
    SV_GameExports()->ClientBegin(ent);
    for (const char *typed : {"weaponselect 1", "weaponselect 9", "weapnext", "weapprev"}) {
        // Reset before each command, so the 1 found afterwards was set by that command and not
        // left by the one before.
        ent->client->ps.stateByteB = 0;
        out.clear();
        Command(typed);
        EXPECT_EQ(out.text(), "") << typed;
        EXPECT_EQ(ent->client->ps.stateByteB, 1) << typed;
    }
}

TEST_F(GameHost, CinematicHoldsMovesBack)
{
    StartStandIn();
    GameEntity *ent = Client1();
    int16_t before = ent->client->ps.pmOrigin[2];
    struct Case {
        int state;
        bool skipped;
    } cases[] = {{1, true}, {2, false}};
    // State 1 lets the jump skip the cinematic and state 2 does not, but in both the variable ends
    // at 2 and the move is held back.
    for (const Case &c : cases) {
        // Reset in each round, otherwise the 2 from the first case would satisfy the check in the
        // second.
        Cvar_Set("sv_jumpcinematic", "0");
        Command(c.state == 1 ? "cinematic 1" : "cinematic 2");
        PrintCapture out;
        UserCmd jump = Move(100, 0x40);
        SV_ClientThink(ent, &jump);
        EXPECT_EQ(out.contains("game: SkipCinematic 1"), c.skipped) << c.state;
        EXPECT_STREQ(Cvar_VariableString("sv_jumpcinematic"), "2");
        EXPECT_EQ(ent->client->ps.pmOrigin[2], before) << "ClientThink was not called";
    }
}

TEST_F(GameHost, DeadPlayerJumpRestartsOnlyInSinglePlayer)
{
    StartStandIn();
    for (const char *dm : {"0", "1"}) {
        // All three inputs are set again in each round, since the jump of the first may have
        // changed them. The same key press must set the restart variable with deathmatch 0 and
        // leave it alone with 1.
        Cvar_Set("deathmatch", dm);
        Cvar_Set("sv_restartlevel", "0");
        Client1()->client->ps.pmType = 3;
        UserCmd jump = Move(10, 0x40);
        SV_ClientThink(Client1(), &jump);
        EXPECT_STREQ(Cvar_VariableString("sv_restartlevel"), dm[0] == '0' ? "1" : "0") << "deathmatch " << dm;
    }
}

TEST_F(GameHost, PlayerContextIsZeroDuringCalls)
{
    StartStandIn();
    // The word holds the address of an int inside the game, so the test can plant a value and see
    // what the game reads during a call.
    int *context = *SV_PlayerContextWord();
    ASSERT_NE(context, nullptr);
    *context = 7;
    PrintCapture out;
    Command("context");
    EXPECT_TRUE(out.contains("game: context 0"));
    EXPECT_EQ(*context, 7) << "restored after the call";
    // A client command puts the old value back, but a frame does not: the 7 is gone afterwards.
    SV_RunGameFrame(1);
    EXPECT_EQ(*context, 0) << "the frame leaves it zero";
}

TEST_F(GameHost, OptionalExportsCanBeOff)
{
    // Set before the start because the game decides which exports to fill when it is loaded.
    Cvar_Set("game_optional", "0");
    StartStandIn();
    GameExports *ge = SV_GameExports();
    EXPECT_EQ(ge->ClientPreConnect, nullptr);
    EXPECT_EQ(ge->CinematicState, nullptr);
    EXPECT_EQ(ge->GetGametype, nullptr);
    Command("cinematic 1");
    // The command ran, but without the export the host has nothing to ask and answers 0.
    EXPECT_EQ(SV_GameCinematicState(), 0);
    SV_CallGameHook(ge->SavesLeft);  // a null hook does nothing
    SV_ShutdownGameProgs(false, false);

    Cvar_Set("game_optional", "1");
    SV_InitGameProgs();
    // Fetched again, since the earlier pointer belongs to the module that was shut down.
    ge = SV_GameExports();
    EXPECT_NE(ge->ClientPreConnect, nullptr);
    EXPECT_STREQ(ge->GetGametype(), "dvtest");
    PrintCapture out;
    SV_CallGameHook(ge->SavesLeft);
    EXPECT_TRUE(out.contains("game: SavesLeft"));
}

TEST_F(GameHost, SavesThroughChunks)
{
    StartStandIn();
    GameExports *ge = SV_GameExports();
    ge->SpawnEntities("room", "{ \"classname\" \"info_player_start\" \"origin\" \"8 16 24\" }", "");
    ge->ClientBegin(Client1());
    SV_RunGameFrame(1);
    ge->WriteGame(0);
    ASSERT_EQ(modtest::chunks.count(0x4456434E), 1u) << "a DVCN chunk";
    // Wipes the level and then the position, so the value found after reading can only come from
    // the chunk.
    ge->SpawnEntities("room", "", "");
    Client1()->client->ps.pmOrigin[0] = 0;
    EXPECT_EQ(ge->ReadGame(0), 0);
    // Positions are stored in eighths of a unit: the start at x = 8 gives 64.
    EXPECT_EQ(Client1()->client->ps.pmOrigin[0], 64);

    // The read import reports 3 bytes for it, and the game has to compare that with the size it
    // needs.
    modtest::chunks[0x4456434E].resize(3);  // a short chunk is refused, not read past
    PrintCapture out;
    EXPECT_NE(ge->ReadGame(0), 0);
    EXPECT_TRUE(out.contains("bad game chunk"));
}

TEST_F(GameHost, BadEntityStringsAreRefused)
{
    StartStandIn();
    GameExports *ge = SV_GameExports();
    // Each text breaks off in a different way: after a key, before any brace, with a key that has
    // no value, with a lone closing brace, without the closing brace, and inside a quoted string.
    for (const char *text : {"{ \"classname\" ", "garbage", "{ \"a\" }", "}", "{ \"classname\" \"dv_spinner\"",
                             "{ \"classname\" \"unterminated }"}) {
        // A new capture for each text, so a message from an earlier one cannot pass for this one.
        PrintCapture out;
        ge->SpawnEntities("room", text, "");
        EXPECT_TRUE(out.contains("entity string")) << text;
    }
}

// A load puts each player back where they stood, looking where they looked, with what they
// carried; a save whose numbers are out of range is refused whole.
TEST_F(GameHost, ALoadPutsThePlayerBack)
{
    StartStandIn();
    GameExports *ge = SV_GameExports();
    ge->SpawnEntities("room", "{ \"classname\" \"info_player_start\" \"origin\" \"8 16 24\" }", "");
    char userinfo[512] = "\\name\\Ann";
    ge->ClientConnect(Client1(), userinfo);
    ge->ClientBegin(Client1());
    // A reference is enough: the client's record stays in place through the respawn, so it shows
    // the loaded values later.
    PlayerState &ps = Client1()->client->ps;
    // In eighths of a unit, so 800 is x = 100, which the entity's own origin must show after the
    // load.
    const int16_t origin[3] = {800, -400, 200};
    memcpy(ps.pmOrigin, origin, sizeof(origin));
    ps.viewAngles[0] = 10;
    ps.viewAngles[1] = 135;
    ps.stats[STAT_HEALTH] = 42;
    ps.stats[2] = 5;   // rounds
    ps.stats[3] = 30;  // spare
    ps.stats[5] = 7;   // armour
    ge->WriteGame(0);
    std::string good = modtest::chunks[0x4456434E];

    // The level starts again: the save's player comes back in place of a fresh start.
    ge->SpawnEntities("room", "{ \"classname\" \"info_player_start\" \"origin\" \"8 16 24\" }", "");
    // Read before the client connects and begins: the game keeps the saved player until
    // ClientBegin puts it in place.
    ASSERT_EQ(ge->ReadGame(0), 0);
    ge->ClientConnect(Client1(), userinfo);
    ge->ClientBegin(Client1());
    EXPECT_EQ(ps.pmOrigin[0], 800);
    EXPECT_EQ(ps.pmOrigin[1], -400);
    EXPECT_EQ(ps.pmOrigin[2], 200);
    EXPECT_FLOAT_EQ(Client1()->s.origin[0], 100);
    EXPECT_FLOAT_EQ(ps.viewAngles[1], 135);
    // Angles pack a full turn into 65536 steps, so 135 degrees is 24576.
    EXPECT_EQ(ps.deltaAngles[1], (int16_t)(135 * 65536 / 360));
    EXPECT_EQ(ps.stats[STAT_HEALTH], 42);
    EXPECT_EQ(ps.stats[2], 5);
    EXPECT_EQ(ps.stats[3], 30);
    EXPECT_EQ(ps.stats[5], 7);
    // Only once: the next level start is a fresh one.
    ge->ClientBegin(Client1());
    EXPECT_EQ(ps.pmOrigin[0], 64);
    EXPECT_EQ(ps.stats[STAT_HEALTH], 100);

    // health 0, 13 rounds, a NaN angle: each refuses the chunk.
    const size_t player = 16, health = player + 24, rounds = player + 32;
    for (size_t at : {health, rounds, player + 12}) {
        // Starts from the good chunk each time, so exactly one word is wrong and the refusal can
        // be put down to it.
        std::string bad = good;
        uint32_t word = at == health ? 0u : at == rounds ? 13u : 0x7fc00000u;
        // Copied as bytes because a string's storage is not an array of words; this also writes
        // the NaN pattern unchanged.
        memcpy(&bad[at], &word, 4);
        modtest::chunks[0x4456434E] = bad;
        PrintCapture out;
        EXPECT_NE(ge->ReadGame(0), 0) << at;
        EXPECT_TRUE(out.contains("bad game chunk")) << at;
    }
}

// Outside deathmatch the second player takes the first free spot, or a place beside the start;
// in deathmatch the spot farthest from the others.
TEST_F(GameHost, PlayersStartOnFreeSpots)
{
    // Set before the start, since the game sizes itself for its clients in Init. Entities 1 to 3
    // are then the players.
    Cvar_Set("maxclients", "3");
    StartStandIn();
    GameExports *ge = SV_GameExports();
    GameEntity *clients[3] = {SV_EntityNum(1), SV_EntityNum(2), SV_EntityNum(3)};
    const char *level = "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 24\" }\n"
                        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" }\n"
                        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"500 0 24\" \"angle\" \"90\" }\n"
                        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"1000 0 24\" }\n";
    struct Case {
        const char *deathmatch;
        const char *entities;
        float second, third;  // x of the second and third player
    } cases[] = {
        {"0", level, 500, 1000},
        {"0", "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 24\" }", 64, 0},
        {"1", level, 1000, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.deathmatch) + " " + c.entities);
        Cvar_Set("deathmatch", c.deathmatch);
        // Players from the previous case would otherwise still occupy spots and change the choice.
        for (GameEntity *e : clients)
            ge->ClientDisconnect(e);
        ge->SpawnEntities("room", c.entities, "");
        // One after another, because each choice depends on where the earlier players already
        // stand.
        for (GameEntity *e : clients) {
            char userinfo[512] = "\\name\\Ann";
            ge->ClientConnect(e, userinfo);
            ge->ClientBegin(e);
        }
        EXPECT_FLOAT_EQ(clients[0]->s.origin[0], 0);
        EXPECT_FLOAT_EQ(clients[1]->s.origin[0], c.second);
        EXPECT_NEAR(clients[2]->s.origin[0], c.third, 0.01f);
        // With a single start the third player shares the first one's x, so only the distance in
        // both axes shows that they do not stand inside each other.
        EXPECT_GT(std::hypot(clients[2]->s.origin[0] - clients[0]->s.origin[0],
                             clients[2]->s.origin[1] - clients[0]->s.origin[1]),
                  63);
        EXPECT_EQ(clients[1]->s.modelIndex, 0) << "no player model in this level";
    }
    // The level names a player model this time, and 5 is what the fake model lookup answers for
    // any name.
    ge->SpawnEntities("room", "{ \"classname\" \"dv_playermodel\" \"model\" \"*3\" }", "");
    ge->ClientBegin(clients[0]);
    EXPECT_EQ(clients[0]->s.modelIndex, 5) << "the level's player model";
}

}  // namespace

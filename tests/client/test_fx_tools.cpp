// The effects tools in the started client: the view weapon's fire, note and zoom effects, the
// editing and hand-start commands, the pool report, the burst capture and the self-test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_marrow.h"
#include "client/effects/fx_tools.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"
#include "support/process.h"

namespace {

// Effect files for the tools: one to edit, the sniper muzzle and two note effects.
class ToolsEnvironment : public ClientEnvironment {
public:
    // The effect files are written before the filesystem starts on the tree, so the commands find
    // them from the first test on. Each comes from the same default versions, and the editing test
    // counts five primitives in blood.
    void SetUp() override
    {
        game = new TempTree("fxtools");
        EftVersions v;
        // The self-test below expects one failure, canthear.eft not being loaded, so adding that
        // name here would break its first half.
        for (const char *name : {"blood", "weapons/playermz/sniper_alt", "notefx", "car_exhaust"})
            game->WriteFile(std::string("base/effects/") + name + ".eft", BuildEft(v));
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
    }
    void TearDown() override { delete game; }
    TempTree *game = nullptr;
};
// Googletest owns and deletes the environment. The pointer is kept so that tests can reach the
// game tree, to read what fx_save wrote or to add files.
ToolsEnvironment *const tools_env =
    static_cast<ToolsEnvironment *>(testing::AddGlobalTestEnvironment(new ToolsEnvironment));

// The builders' room, its floor of the given material, 512 units high so that the view can stand
// more than 256 units above the floor.
void LoadTallRoom(int material)
{
    bsp::Spec spec = bsp::Room();
    // The material number sits in the surface flags from bit 24 up: wood, 14, becomes 0x0E000000.
    spec.world[0].surfFlags = material << 24;
    // Brush 1 becomes the ceiling, a slab 16 units thick from 512 to 528. The brushes from 2 on
    // are raised to 512 to meet it, so the room stays closed.
    spec.world[1].mins[2] = 512;
    spec.world[1].maxs[2] = 528;
    for (size_t i = 2; i < spec.world.size(); i++)
        spec.world[i].maxs[2] = 512;
    std::string file = bsp::Build(spec);
    unsigned sum = 0;
    CM_LoadMapFromMemory("maps/fxtools.bsp", file.data(), (int)file.size(), &sum);
}

// Runs console text now; what it printed.
std::string Console(const std::string &text)
{
    // Execution empties the whole command buffer, so text queued earlier runs here too and its
    // output is part of the result.
    PrintCapture out;
    Cbuf_AddText((text + "\n").c_str());
    Cbuf_Execute();
    return out.text();
}

// Names come in slot order, and an effect running twice is listed twice. Comparing with a
// one-element vector therefore also proves that nothing else runs.
std::vector<std::string> RunningEffects(void)
{
    std::vector<std::string> names;
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++)
        if (const FxEffectDef *def = FX_SlotDefinition(slot))
            names.push_back(def->name);
    return names;
}

// Gives -1 when no slot is active. Callers pass the result straight to FX_SlotParams, so they
// check the running names first or test the returned pointer for null.
int FirstRunningSlot(void)
{
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++)
        if (FX_PoolSlotActive(slot))
            return slot;
    return -1;
}

struct FxTools : FxFixture {
    // Console variables, the sound log and the view outlive a test, so each is put back here. The
    // order matters for the view: SetZoom runs the view computation, and the origin and angles are
    // set after it.
    void SetUp() override
    {
        FxFixture::SetUp();
        LoadTallRoom(1);
        cl.frame.num_entities = 0;
        cl.playernum = 0;
        SetZoom(95);
        VectorSet(cl.refdef.view_origin, 128, 128, 64);
        VectorClear(cl.refdef.view_angles);
        // The defaults are read from the variables themselves, so the capture test's expected shot
        // spacing and length follow whatever defaults the client registers.
        for (const char *name : {"fx_noflash", "fx_edit", "fx_editsegment", "fx_editdir", "dv_fxshot",
                                 "dv_fxshotmax", "dv_fxshotdur", "dv_fxshotstep"})
            Cvar_Set(name, Cvar_FindVar(name)->default_string);
        CL_LoadSoundModule();
        FX_ClearSoundCache();
        // Reading the log also empties it. Calls that ignore the result, here and in the tests,
        // discard earlier sounds so that the next read holds only new ones.
        RecordedSoundLog();
    }
    // The view's zoom field of view, through the view computation of the player state.
    static void SetZoom(float fov)
    {
        cl.frame.playerstate.fov = fov;
        // The note effect's trace line prints this number, and its test expects "server frame
        // 100".
        cl.frame.serverframe = 100;
        vec3_t keep;
        VectorCopy(cl.refdef.view_origin, keep);
        V_CalcViewValues();
        VectorCopy(keep, cl.refdef.view_origin);
        VectorClear(cl.refdef.view_angles);
        ASSERT_EQ(V_GetFov(), fov);
    }
};

}  // namespace

// ---- the view weapon

TEST_F(FxTools, SniperFireZoomedStartsItsMuzzleEffectAndNoflashStopsEverything)
{
    // At 95 only the shell sound is expected; the muzzle effect belongs to the zoomed shot.
    FX_ViewWeaponFire(5);
    EXPECT_TRUE(RunningEffects().empty());  // unzoomed
    EXPECT_NE(RecordedSoundLog().find("weapons/FX/Tink/hvy"), std::string::npos);  // chance 1 on metal

    SetZoom(40);
    FX_ViewWeaponFire(5);
    ASSERT_EQ(RunningEffects(), std::vector<std::string>{"weapons/playermz/sniper_alt"});
    // With cl.playernum 0 the local player is entity 1. Mode 1 marks the fire effect's source;
    // note effects are expected with 3 and hand-started ones with 0.
    const FxStartParams *params = FX_SlotParams(FirstRunningSlot());
    EXPECT_EQ(params->sourceMode, 1);
    EXPECT_EQ(params->entity, 1);
    // Drops the zoomed shot's sound, which would otherwise show up in the check that a shot under
    // fx_noflash is silent.
    RecordedSoundLog();

    FX_ClearPool();
    Cvar_Set("fx_noflash", "1");
    FX_ViewWeaponFire(5);
    EXPECT_TRUE(RunningEffects().empty());
    EXPECT_EQ(RecordedSoundLog(), "");
}

// Material, fire index and height each can silence the shell or choose its sound. On metal, index
// 1 gives the Metal range, but 5 and 8 give hvy on metal and stone alike.
TEST_F(FxTools, ShellSoundsByFloorMaterialFireIndexAndHeight)
{
    struct Case {
        int material, index;
        float height;
        const char *sound;  // the range's common name part; "" for none
    } cases[] = {
        {1, 8, 64, "weapons/FX/Tink/hvy"},     // metal; 5 and 8 replace the range
        {0, 5, 64, "weapons/FX/Tink/hvy"},     // stone
        {1, 7, 64, "weapons/FX/Tink/shot"},
        {1, 1, 64, "weapons/FX/Tink/Metal"},
        {14, 3, 64, "weapons/FX/Tink/Gen"},    // wood
        {17, 4, 64, "weapons/FX/Tink/Gen"},    // stone
        {10, 8, 64, ""},  {2, 8, 64, ""}, {6, 8, 64, ""}, {9, 8, 64, ""}, {25, 8, 64, ""},  // water .. grass
        {43, 8, 64, ""},                       // no material of the table
        {1, 0, 64, ""},   {1, 6, 64, ""}, {1, 9, 64, ""}, {1, 10, 64, ""},
        {1, 8, 300, ""},                       // more than 256 units above the floor
        {1, 12, 64, ""},  {1, -1, 64, ""},     // alt-fire and a bad index
    };
    for (const Case &c : cases) {
        LoadTallRoom(c.material);
        // The floor's top is at z 0, so the view's z is its height above it: 64 is within the 256
        // units and 300 is not, though still under the ceiling at 512.
        cl.refdef.view_origin[2] = c.height;
        FX_ClearSoundCache();
        RecordedSoundLog();
        // Index 1..4 sound half the time: enough fires that one sounds.
        for (int i = 0; i < 40; i++)
            FX_ViewWeaponFire(c.index);
        std::string log = RecordedSoundLog();
        SCOPED_TRACE(testing::Message() << "material " << c.material << " index " << c.index);
        if (!c.sound[0]) {
            EXPECT_EQ(Count(log, "S_StartSound"), 0) << log;
            continue;
        }
        int played = Count(log, "S_StartSound");
        EXPECT_GT(played, 0);
        // Requiring the matching sounds to equal the total shows that none came from another
        // range, whichever variant was picked.
        EXPECT_EQ(Count(log, std::string("S_StartSound ") + c.sound), played) << log;
        EXPECT_EQ(Count(log, "ent -1 ch 0 vol 1.000 attn 2.000"), played) << log;
        EXPECT_EQ(Count(log, " at 128 128 0"), played) << log;  // on the floor below
        // At one chance in two, 40 sounds out of 40 would come up about once in 10^12 runs, as
        // would 40 silent fires, so neither check fails by luck in practice.
        if (c.index >= 1 && c.index <= 4) {
            EXPECT_LT(played, 40);
        }
    }
    // The zoom stays at 95 throughout, so even index 5 must not have started the sniper's muzzle
    // effect.
    EXPECT_TRUE(RunningEffects().empty());
}

TEST_F(FxTools, ShellSoundDelaysStayInTheWeaponsRange)
{
    for (int i = 0; i < 30; i++)
        FX_ViewWeaponFire(7);
    std::string log = RecordedSoundLog();
    // Without a sound in the log the loop below would have nothing to check and the test would
    // pass emptily.
    ASSERT_GT(Count(log, "S_StartSound"), 0);
    // The marker " ofs " is five characters long, so the number starts at at + 5, and strtof stops
    // at the first character after it.
    for (size_t at = log.find(" ofs "); at != std::string::npos; at = log.find(" ofs ", at + 1)) {
        float ofs = strtof(log.c_str() + at + 5, nullptr);
        EXPECT_GE(ofs, 0.4f);
        EXPECT_LE(ofs, 0.8f);
    }
}

// A note is an effect name and an optional bolt, with "flash" used when none is given. For
// car_exhaust the bolt written in the note, tailpipe, is replaced by exhause_l, spelled just so.
TEST_F(FxTools, NoteEffectsStartOnTheirBolt)
{
    struct Case {
        const char *text;
        int shown;
        float fov;
        const char *effect, *bolt;  // null effect: nothing starts
    } cases[] = {
        {"notefx muzzle2", 1, 95, "notefx", "muzzle2"},
        {"notefx", 1, 95, "notefx", "flash"},
        {"car_exhaust tailpipe", 1, 95, "car_exhaust", "exhause_l"},
        {"", 1, 95, nullptr, nullptr},
        {"   ", 1, 95, nullptr, nullptr},
        {"notefx", 0, 95, nullptr, nullptr},
        {"notefx", 1, 40, nullptr, nullptr},  // zoomed
        {nullptr, 1, 95, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Effects of the case before would otherwise still be listed, and FirstRunningSlot could
        // return one of them.
        FX_ClearPool();
        FX_ViewNoteEffect(c.text, c.shown, c.fov);
        std::vector<std::string> running = RunningEffects();
        SCOPED_TRACE(c.text ? c.text : "(null)");
        if (!c.effect) {
            EXPECT_TRUE(running.empty());
            continue;
        }
        ASSERT_EQ(running, std::vector<std::string>{c.effect});
        const FxStartParams *params = FX_SlotParams(FirstRunningSlot());
        EXPECT_EQ(params->sourceMode, 3);
        EXPECT_EQ(params->entity, 1);
        EXPECT_STREQ(params->boltName, c.bolt);
    }
    Cvar_Set("dv_fxtrace", "1");
    PrintCapture out;
    FX_ViewNoteEffect("notefx", 1, 95);
    EXPECT_TRUE(out.contains("fx: view note 'notefx' bolt 'flash' own ent 1 in frame 0 effects 0x0 (server frame 100)"))
        << out.text();
}

// The interval counts from the last sound that played: 10.1 and 10.15 are too close to 10, while
// 10.3 is far enough. At 8.3 the clock lies before the last sound, which must not silence the zoom
// until 10.3 is passed again; 8.35 is then too soon after 8.3.
TEST_F(FxTools, ZoomSoundAtMostEveryFewTenthsUntilTheClockGoesBack)
{
    CL_MarrowResetClock();
    const char *zoom = "S_StartSound Weapons/Sniper/Zoom.wav ent 1 ch 0 vol 0.600 attn 1.000";
    struct Step {
        float clock;
        int sounds;
    } steps[] = {{10, 1}, {10.1f, 0}, {10.15f, 0}, {10.3f, 1}, {8.3f, 1}, {8.35f, 0}};
    for (const Step &s : steps) {
        // The reset lets the clock jump straight to the step's value, backwards too. It does not
        // forget when the sound last played, or the step at 10.1 would sound.
        CL_MarrowResetClock();
        CL_MarrowSetClock(1, s.clock);  // the first setting is taken as it is
        FX_SniperZoomSound();
        std::string log = RecordedSoundLog();
        EXPECT_EQ(Count(log, zoom), s.sounds) << s.clock << ": " << log;
    }
}

// ---- editing

TEST_F(FxTools, LoadAndSaveRoundTripBelowTheirFolderOnly)
{
    // The edit record outlives a test, so it is marked unloaded for the "no effect is being
    // edited" case. The failed load of nosuch must leave it so.
    FX_SetEditLoaded(false);
    EXPECT_EQ(Console("fx_load"), "Usage: fx_load <EffectFileName>\n");
    EXPECT_EQ(Console("fx_save"), "Usage: fx_save <EffectFileName>\n");
    EXPECT_EQ(Console("fx_save copy"), "fx_save: no effect is being edited\n");
    EXPECT_TRUE(Console("fx_load nosuch").find("Unable to find file effects/nosuch.eft") != std::string::npos);
    EXPECT_FALSE(FX_EditLoaded());
    EXPECT_EQ(Console("fx_load blood"), "loaded effects/blood.eft (5 primitives)\n");

    for (const char *name : {"../copy", "sub/copy", "sub\\copy", "c:copy", ".."}) {
        // The quotes keep each odd name a single argument, so that it reaches the name check
        // whole.
        std::string out = Console(std::string("fx_save \"") + name + "\"");
        EXPECT_NE(out.find("fx_save: refused file name"), std::string::npos) << name << ": " << out;
    }
    EXPECT_FALSE(tools_env->game->Exists("copy.eft"));
    // This is where "../copy" would land if it were joined to the user directory's effects folder.
    EXPECT_FALSE(tools_env->game->Exists("user/base/copy.eft"));

    // The default folder is the user directory.
    std::string out = Console("fx_save copy");
    std::string written = tools_env->game->Path("user/base/effects/copy.eft");
    EXPECT_NE(out.find("wrote " + written + " ("), std::string::npos) << out;
    std::string bytes = tools_env->game->ReadFile("user/base/effects/copy.eft");
    ASSERT_FALSE(bytes.empty());
    FxEffectImage image;
    // The saved bytes go through the effect loader itself, which returns 0 on success, so the test
    // does not depend on the writer's exact layout.
    EXPECT_EQ(FX_LoadEffectFile((const uint8_t *)bytes.data(), (int)bytes.size(), &image, nullptr, 0, nullptr), 0);
    EXPECT_EQ(image.count, 5);

    // Saved into the game tree, the copy loads back as the edited effect.
    Cvar_Set("fx_editdir", tools_env->game->root().c_str());
    out = Console("fx_save blood_copy");
    EXPECT_NE(out.find("wrote "), std::string::npos) << out;
    // A copy by value, because the fx_load below replaces the record it is compared with.
    FxEffectImage before = FX_EditRecord()->image;
    EXPECT_EQ(Console("fx_load blood_copy"), "loaded effects/blood_copy.eft (5 primitives)\n");
    EXPECT_EQ(FX_EditRecord()->image.count, before.count);
    EXPECT_EQ(FX_EditRecord()->image.primitives[0].emitter.count, before.primitives[0].emitter.count);
    EXPECT_STREQ(FX_EditRecord()->image.primitives[1].sound.name, before.primitives[1].sound.name);

    // The path runs through file.eft, which the next line makes a plain file, so no folder can be
    // created beneath it and the write must fail.
    Cvar_Set("fx_editdir", (tools_env->game->root() + "/nosuch/file.eft/x").c_str());
    tools_env->game->WriteFile("nosuch/file.eft", "a file where a folder should be");
    out = Console("fx_save other");
    EXPECT_NE(out.find("fx_save: could not write "), std::string::npos) << out;
}

// Out-of-range values wrap around the five kinds 0 to 4 instead of being clamped: 7 becomes 2 and
// -1 becomes 4. The correction is made during a frame, so one must run before the variable is
// read.
TEST_F(FxTools, EditSegmentIsKeptWithinTheSourceKinds)
{
    ASSERT_NE(Console("fx_load blood").find("loaded"), std::string::npos);
    Cvar_Set("fx_edit", "1");
    for (auto [set, want] : {std::pair{"7", 2.0f}, {"-1", 4.0f}, {"3", 3.0f}}) {
        Cvar_Set("fx_editsegment", set);
        FrameAt(cl.time + 16);
        EXPECT_EQ(Cvar_VariableValue("fx_editsegment"), want) << set;
    }
}

// ---- starting by hand

TEST_F(FxTools, PlayStartsTheEffectInFrontOfTheViewFacingIt)
{
    EXPECT_EQ(Console("dv_fxplay"), "Usage: dv_fxplay <effect> [distance] [up]\n");
    std::string out = Console("dv_fxplay nosuch");
    EXPECT_NE(out.find("FX_System: Unable to find file effects/nosuch.eft\n"), std::string::npos) << out;
    EXPECT_NE(out.find("dv_fxplay: nosuch did not start\n"), std::string::npos) << out;
    EXPECT_TRUE(RunningEffects().empty());

    // SetUp leaves the yaw at 0, along +x; turning it shows that the start point follows the view.
    // The default distance of 150 gives y 278, and the effect's forward points back along -y.
    cl.refdef.view_angles[1] = 90;  // looking along +y
    EXPECT_EQ(Console("dv_fxplay notefx"), "");
    const FxStartParams *p = FX_SlotParams(FirstRunningSlot());
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->origin[0], 128, 1e-3);
    EXPECT_NEAR(p->origin[1], 128 + 150, 1e-3);
    EXPECT_NEAR(p->origin[2], 64, 1e-3);
    EXPECT_NEAR(p->forward[1], -1, 1e-5);
    EXPECT_EQ(p->sourceMode, 0);

    FX_ClearPool();
    // Distance 40 moves y from 128 to 168, and up -10 lowers z from 64 to 54.
    Console("dv_fxplay notefx 40 -10");
    p = FX_SlotParams(FirstRunningSlot());
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->origin[1], 168, 1e-3);
    EXPECT_NEAR(p->origin[2], 54, 1e-3);
}

TEST_F(FxTools, DecalOnTheWallInViewWithItsColourOnlyWhenAllThreeAreGiven)
{
    EXPECT_EQ(Console("dv_decal"), "Usage: dv_decal <sprite> [size] [alpha] [r g b]\n");
    struct Case {
        const char *args;
        int rgba[4];
    } cases[] = {
        {"mark", {255, 255, 255, 250}},
        {"mark 8 100 10 20", {255, 255, 255, 100}},
        {"mark 8 100 10 20 30", {10, 20, 30, 100}},
    };
    for (const Case &c : cases) {
        // Each case expects exactly one quad, so the decal of the case before has to go.
        FX_ClearDecals();
        EXPECT_EQ(Console(std::string("dv_decal ") + c.args), "") << c.args;
        // The decal shows among the scene quads only once a frame has been built.
        FrameAt(cl.time + 16);
        FxSceneQuad **list;
        ASSERT_EQ(FX_GetSceneQuads(&list), 1) << c.args;
        EXPECT_STREQ(list[0]->sprite, "textures/sprites/mark");
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(list[0]->rgba[i], c.rgba[i]) << c.args << " " << i;
        EXPECT_NEAR(list[0]->origin[0], 256, 0.5);  // the wall ahead (+x)
    }
    cl.refdef.view_angles[0] = -90;  // straight up, 448 units to the ceiling
    VectorSet(cl.refdef.view_origin, 128, 128, 64);
    FX_ClearDecals();
    EXPECT_EQ(Console("dv_decal mark"), "");
    LoadTallRoom(1);
    VectorSet(cl.refdef.view_origin, 128, 128, -5000);  // below the floor, looking up at nothing
    cl.refdef.view_angles[0] = 90;
    EXPECT_EQ(Console("dv_decal mark"), "dv_decal: no wall in view\n");
    FX_ClearDecals();
}

TEST_F(FxTools, PoolReportCountsRunningAndOwnEffects)
{
    FX_ViewNoteEffect("notefx", 1, 95);  // own: on the local player
    Console("dv_fxplay notefx");
    // Set after the two starts so that these cannot change the counts. The four values differ, so
    // a swapped pair would show in the report; the fields are printed in the reverse of their
    // order here.
    fx_poolCounters = {4, 3, 2, 1};
    EXPECT_EQ(Console("dv_fxpool"), "fxpool: running 2/1024 (own 1); since level start: dropped world 1, dropped own 2, "
                                "evicted 3, slot restarts skipped 4\n");
}

// ---- the capture

TEST_F(FxTools, CaptureQueuesScreenshotsOfTheFirstBurstsOfItsList)
{
    // Static because a lambda used as a plain function pointer cannot capture locals. It also
    // stays valid while dvshot remains registered after the test, and is cleared in case the test
    // is repeated.
    static std::vector<std::string> shots;
    shots.clear();
    Cmd_RemoveCommand("dvshot");
    Cmd_AddCommand("dvshot", [] { shots.push_back(Cmd_Argv(1)); });
    // FX_ShotFrame only queues the dvshot command; running the buffer at once puts the shot in the
    // list before the next check.
    auto frameAt = [](int realtime) {
        cls.realtime = realtime;
        FX_ShotFrame();
        Cbuf_Execute();
    };

    FX_ShotTrigger('t', 3);  // empty list: nothing
    frameAt(50000);
    EXPECT_TRUE(shots.empty());

    Cvar_Set("dv_fxshot", "*");
    Cvar_Set("dv_fxshotmax", "2");
    PrintCapture out;
    cls.realtime = 60000;
    FX_ShotTrigger('t', 3);
    EXPECT_EQ(out.text(), "DVFXSHOT burst 1 t3\n");
    // Ignored without using up a number: the shots below are all t3, and the next burst is number
    // 2.
    FX_ShotTrigger('e', 9);  // a capture is running
    for (int t = 60000; t <= 61100; t += 10)
        frameAt(t);
    // One shot each 30 ms from 0 to 990 makes 990 / 30 + 1 = 34; frames go on to 1100 to show that
    // none follows.
    ASSERT_EQ(shots.size(), 34u);  // 0, 30, .., 990 ms
    EXPECT_EQ(shots[0], "fx01_t3_0000");
    EXPECT_EQ(shots[1], "fx01_t3_0030");
    EXPECT_EQ(shots[33], "fx01_t3_0990");

    cls.realtime = 62000;
    FX_ShotTrigger('e', 9);
    frameAt(62000);
    EXPECT_EQ(shots.back(), "fx02_e9_0000");
    cls.state = ca_connected;  // the capture ends with the connection
    frameAt(62040);
    cls.state = ca_active;
    // 60 ms after the first shot another would be due, but the capture was ended by the frame at
    // 62040 and does not resume. It still counts towards dv_fxshotmax.
    frameAt(62060);
    EXPECT_EQ(shots.size(), 35u);
    cls.realtime = 63000;
    FX_ShotTrigger('e', 9);  // two captures made: none until the list changes
    frameAt(63000);
    EXPECT_EQ(shots.size(), 35u);

    // Lists are split at commas and spaces. A number matches a 't' burst of exactly that number,
    // so "12" does not match 1; "e" matches an 'e' burst of whatever number; an unknown word like
    // "x" is passed over.
    struct Case {
        const char *list;
        int kind, number;
        bool captured;
    } cases[] = {
        {"12", 't', 12, true}, {"12", 't', 1, false}, {"12", 'e', 12, false}, {"e", 'e', 200, true},
        {"e", 't', 5, false}, {"4,e", 't', 4, true}, {"x 7", 't', 7, true}, {"x", 't', 7, false},
    };
    for (const Case &c : cases) {
        // Triggering with an empty list makes the tool notice a change even when two cases share a
        // list. That restarts the burst count at 1 and drops the capture still running from an
        // earlier case, as no frames pass here.
        Cvar_Set("dv_fxshot", "");
        FX_ShotTrigger('t', 0);
        Cvar_Set("dv_fxshot", c.list);
        out.clear();
        FX_ShotTrigger(c.kind, c.number);
        EXPECT_EQ(out.contains("DVFXSHOT burst 1"), c.captured) << c.list << " " << (char)c.kind << c.number;
    }
    Cvar_Set("dv_fxshot", "");
}

// ---- the self-test and the demo

TEST_F(FxTools, SelfTestReportsEveryCheckAndPutsTheClockBack)
{
    // Collects the text from each occurrence of the prefix to the end of its line. If the last
    // line has no newline, end is npos: substr takes the rest, and the next find fails and ends
    // the loop.
    auto lines = [](const std::string &text, const char *prefix) {
        std::vector<std::string> found;
        size_t at = 0;
        while ((at = text.find(prefix, at)) != std::string::npos) {
            size_t end = text.find('\n', at);
            found.push_back(text.substr(at, end - at));
            at = end;
        }
        return found;
    };
    float clock = FX_Clock();
    std::string out = Console("dv_fxselftest");
    EXPECT_EQ(FX_Clock(), clock);
    EXPECT_EQ(FX_ActivePoolSlots(), 0);
    EXPECT_EQ(FX_CountParticles().live, 0);
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // output begins with the header.
    EXPECT_EQ(out.rfind("---- dv_fxselftest ----\n", 0), 0u) << out;
    EXPECT_EQ(lines(out, "FAIL "), std::vector<std::string>{"FAIL canthear: effects/canthear.eft not loaded"});
    // The totals are taken from the printed lines, so the summary must agree with them without the
    // number of checks being fixed here.
    int passed = (int)lines(out, "PASS ").size(), fails = (int)lines(out, "FAIL ").size();
    EXPECT_NE(out.find("dv_fxselftest: " + std::to_string(passed) + " passed, " + std::to_string(fails) + " failed\n"),
              std::string::npos);

    // With the file every check passes.
    FILE *f = Sys_FOpen(tools_env->game->Path("base/effects/canthear.eft").c_str(), "wb");
    std::string canthear = BuildCanthearEft();
    ASSERT_TRUE(f);
    fwrite(canthear.data(), 1, canthear.size(), f);
    fclose(f);
    out = Console("dv_fxselftest");
    EXPECT_TRUE(lines(out, "FAIL ").empty()) << out;
    EXPECT_EQ(lines(out, "PASS canthear").size(), 8u) << out;
    // Each of the seven layouts is already counted once among the 65, so the other three kinds add
    // 7 * 3 = 21, for 86 in all.
    EXPECT_EQ(lines(out, "PASS temp entity").size(), 65u + 7 * 3);  // seven impact layouts, four kinds each
    EXPECT_EQ(lines(out, "PASS pool full").size(), 5u) << out;
    EXPECT_EQ(FX_Clock(), clock);
    EXPECT_EQ(FX_ActivePoolSlots(), 0);
    EXPECT_EQ(FX_CountParticles().live, 0);
    // The first half of this test needs the file to be absent, so a repeated run would fail if it
    // stayed.
    remove(tools_env->game->Path("base/effects/canthear.eft").c_str());
}

TEST_F(FxTools, MeatDemoRefusesWithoutAMap)
{
    cls.state = ca_disconnected;
    EXPECT_EQ(Console("dv_fxmeatdemo"), "dv_fxmeatdemo: need an active map\n");
    cls.state = ca_active;
    // The view is at (128 128 64) looking along +x, so the reported spot is 80 units ahead and 8
    // below it.
    std::string out = Console("dv_fxmeatdemo");
    EXPECT_NE(out.find("dv_fxmeatdemo: TE18 flesh sizes 1/3/4 + gore/gibbody at (208 128 56)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("dv_fxmeatdemo: done (dv_fxtrace 2 for model/scale lines)\n"), std::string::npos);
}

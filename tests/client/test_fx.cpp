// The effects frame, utilities and definitions in the started client: the fixed-step clock, the
// freeze, the frame-rate estimate, view shake and statistics; the generators, directions, the
// world trace and the effect sounds; loading definitions, the rain rule, the named table and its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fx_fixture.h"
#include "client/effects/fx_particle.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"
#include "support/peak_memory.h"

namespace {

testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);
using Fx = FxFixture;

}  // namespace

// ---- the frame

TEST_F(Fx, StepsFollowTheClientClockWithinItsBounds)
{
    EXPECT_FLOAT_EQ(FX_Clock(), 10.0f);
    EXPECT_EQ(FrameAt(10050), 3);  // 50 ms at 60 steps a second
    EXPECT_FLOAT_EQ(FX_Clock(), 10.05f);
    int replayed = FrameAt(15050);  // a 5 s jump replays only the last 0.2 s
    EXPECT_GE(replayed, 12);
    EXPECT_LE(replayed, 13);
    EXPECT_NEAR(FX_Clock(), 15.05f, 1e-3);
    EXPECT_EQ(FrameAt(13000), 0);  // more than 1 s back: the clock follows at once
    EXPECT_FLOAT_EQ(FX_Clock(), 13.0f);

    Cvar_Set("fx_sim_time", "200");
    EXPECT_EQ(FrameAt(13050), 10);  // 5 ms steps
    Cvar_Set("fx_sim_time", "0");
    EXPECT_EQ(FrameAt(14000), 0);  // 0.95 s: no whole step yet
    EXPECT_EQ(FrameAt(14050), 1);  // one step a second, however small the value
    Cvar_Set("fx_sim_time", "-5");
    EXPECT_EQ(FrameAt(16000), 1);
    EXPECT_FLOAT_EQ(FX_Clock(), 16.0f);
    Cvar_Set("fx_sim_time", "1e30");  // counts as 1000 steps a second: the frame still ends
    EXPECT_EQ(FrameAt(16050), 50);

    // Client times where a float clock no longer moves by one step still end the frame.
    Cvar_Set("fx_sim_time", "60");
    for (int ms : {2000000000, -2147483647 - 1, 300000000, 2147483647}) {
        int steps = FrameAt(ms);
        EXPECT_LE(steps, 13) << ms;
        EXPECT_FLOAT_EQ(FX_Clock(), ms * 0.001f) << ms;
    }
}

TEST_F(Fx, NothingRunsOutsideTheActiveStateAndFreezeKeepsTheClock)
{
    cls.state = ca_connected;
    EXPECT_EQ(FrameAt(10500), 0);
    EXPECT_FLOAT_EQ(FX_Clock(), 10.0f);
    cls.state = ca_active;
    EXPECT_GT(FrameAt(10500), 0);  // the 0.2 s window brings it back

    EXPECT_FALSE(FX_Freeze());
    for (const char *name : {"cl_freezequads", "freezeworld"}) {
        Cvar_Set(name, "1");
        EXPECT_TRUE(FX_Freeze()) << name;
        EXPECT_GT(FrameAt(cl.time + 100), 0);  // running effects still step
        Cvar_Set(name, "0");
    }
}

TEST_F(Fx, FrameRateEstimateAndScale)
{
    float before = FX_GetFps();
    FrameAt(10016, 0);
    EXPECT_FLOAT_EQ(FX_GetFps(), before);  // a frame time of 0 changes nothing
    FrameAt(10032, 1.0f);
    EXPECT_FLOAT_EQ(FX_GetFps(), 0.1f * 5 + 0.9f * before);  // a 1 s frame pulls towards 5, no lower
    for (int i = 0; i < 200; i++)
        FrameAt(10048 + i, 1.0f);
    EXPECT_NEAR(FX_GetFps(), 5, 1e-3);
    EXPECT_NEAR(FX_FrameRateScale(), 5.0f / 30, 1e-4);
    Cvar_Set("sc_framerate", "2.5");
    EXPECT_FLOAT_EQ(FX_FrameRateScale(), 1);
    Cvar_Set("sc_framerate", "30");
}

TEST_F(Fx, ViewShakeMovesTheViewAndDecays)
{
    fx_viewShake = 10;
    fx_viewShakeDecay = 5;
    VectorClear(cl.refdef.view_angles);
    VectorClear(cl.refdef.view_origin);
    FrameAt(10016, 0.1f);
    EXPECT_FLOAT_EQ(fx_viewShake, 9.5f);
    EXPECT_LE(fabsf(cl.refdef.view_angles[0]), 10 * 0.04f * 0.5f);
    EXPECT_LE(fabsf(cl.refdef.view_origin[0]), 10 * 0.01f * 2);
    fx_viewShake = 0.02f;  // at or below 0.02 the view stays
    VectorClear(cl.refdef.view_angles);
    FrameAt(10032, 0.1f);
    EXPECT_EQ(cl.refdef.view_angles[0], 0);
    EXPECT_FLOAT_EQ(fx_viewShake, 0.02f);
    FX_LevelStart();
    EXPECT_EQ(fx_viewShake, 0);
}

TEST_F(Fx, StatisticsLineOnlyWithTraceTwoAndOncePerSecond)
{
    PrintCapture out;
    Cvar_Set("dv_fxtrace", "2");
    cls.realtime += 5000;
    FrameAt(10016);  // the counters run since the last line: this one starts them afresh
    ASSERT_TRUE(out.contains("FXSTATS t 10.00 ")) << out.text();  // no whole step fits yet
    out.clear();
    Cvar_Set("dv_fxtrace", "1");
    cls.realtime += 5000;
    FrameAt(10050);
    EXPECT_FALSE(out.contains("FXSTATS")) << out.text();
    Cvar_Set("dv_fxtrace", "2");
    FrameAt(10100);
    EXPECT_TRUE(out.contains("FXSTATS t 10.10 particles 0 (billboard 0, line 0, marrow 0, timer 0; from emitters 0), "
                             "running effects 0, scene quads 0, chains 0; last second: chains 0 with 0 quads, "
                             "emitter particles freed by age 0, by alpha < 2 0, without image 0; frames 2, "
                             "effects steps 6\n"))
        << out.text();
    out.clear();
    cls.realtime += 999;
    FrameAt(10150);
    EXPECT_FALSE(out.contains("FXSTATS"));
    cls.realtime += 1;
    FrameAt(10200);
    EXPECT_TRUE(out.contains("frames 2, effects steps 6\n")) << out.text();
}

// The clock keeps to its step grid: a second of frames at any rate runs fx_sim_time steps.
TEST_F(Fx, StatisticsStepsFollowTheSimulationRateAtAnyFrameRate)
{
    Cvar_Set("dv_fxtrace", "2");
    cls.realtime += 1000000;  // past the last line of any earlier test
    for (int fps : {150, 30}) {
        for (int rate : {60, 20}) {
            Cvar_Set("fx_sim_time", std::to_string(rate).c_str());
            FX_LevelStart();
            PrintCapture out;
            int start = cl.time, realStart = cls.realtime;
            for (int frame = 1; frame <= fps * 3; frame++) {
                int ms = (int)((int64_t)frame * 1000 / fps);
                cls.realtime = realStart + ms;
                FrameAt(start + ms, 1.0f / (float)fps);
            }
            // Lines after the first each cover one second of frames.
            std::string text = out.text();
            int lines = 0;
            for (size_t at = text.find("; frames "); at != std::string::npos; at = text.find("; frames ", at + 1)) {
                int frames = 0, steps = 0;
                ASSERT_EQ(sscanf(text.c_str() + at, "; frames %d, effects steps %d", &frames, &steps), 2);
                if (lines++ == 0)
                    continue;
                EXPECT_NEAR(frames, fps, 1) << fps << " fps";
                EXPECT_NEAR(steps, rate, 1) << fps << " fps, fx_sim_time " << rate;
            }
            EXPECT_GE(lines, 3) << text;
        }
    }
    Cvar_Set("dv_fxtrace", "0");
}

// ---- utilities

TEST_F(Fx, GeneratorsAreTheirOwnAndNeverReseeded)
{
    FX_ResetRandomForTests();
    float first = FX_flrand(0, 1);
    FX_ResetRandomForTests();
    EXPECT_FLOAT_EQ(FX_RandRange({3, 3}), 3);  // no draw
    EXPECT_FLOAT_EQ(FX_RandRange({0, 1}), first);
    FX_ResetRandomForTests();
    // state B: 1 * 214013 + 2531011 = 2745024, >> 16 & 0x7fff
    EXPECT_EQ(FX_Rand(), (2745024 >> 16) & 0x7FFF);
    bool seen[10] = {};
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(FX_irand(5, 5), 5);
        int v = FX_irand(0, 9);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
        seen[v] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    EXPECT_EQ(FX_irand(-2147483647 - 1, 2147483647) >= -2147483647 - 1, true);  // no overflow
}

TEST_F(Fx, DirectionsOfVerticalAndZeroVectors)
{
    vec3_t f, r, u, expectR, expectU, unused;
    const vec3_t upward = {0, 0, 5}, downward = {0, 0, -5}, zero = {0, 0, 0};
    FX_DirToAxes(upward, f, r, u);
    EXPECT_FLOAT_EQ(f[2], 1);
    vec3_t pitched = {-90, 0, 0};
    AngleVectors(pitched, unused, expectR, expectU);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(r[i], expectR[i], 1e-5);
        EXPECT_NEAR(u[i], expectU[i], 1e-5);
    }
    FX_DirToAxes(downward, f, r, u);
    EXPECT_FLOAT_EQ(f[2], -1);
    pitched[0] = -270;
    AngleVectors(pitched, unused, expectR, expectU);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(u[i], expectU[i], 1e-5);
    FX_DirToAxes(zero, f, r, u);
    EXPECT_FLOAT_EQ(f[0], 1);
    FX_Perpendicular(zero, f);
    EXPECT_FLOAT_EQ(f[0], 1);
}

TEST_F(Fx, DirectionIndexAbove249Drops)
{
    SZ_Clear(&net_message);
    MSG_WriteByte(&net_message, 250);
    net_message.readcount = 0;
    PrintCapture out;
    vec3_t dir;
    EXPECT_EQ(ExpectDrop([&] { MSF_ReadDir(dir); }), 1);
    EXPECT_TRUE(out.contains("MSF_ReadDir: out of range")) << out.text();
}

TEST_F(Fx, EffectSoundsRegisterOnceTheyLoadAndSkipUnknownIds)
{
    // A registration that gave no handle (no module, a sound table without room) is asked again.
    CL_UnloadSoundModule();
    FX_ClearSoundCache();
    FX_StartSound(52, nullptr, 1, 1, 0, 0, 0);
    CL_LoadSoundModule();
    RecordedSoundLog();
    Cvar_Set("dv_fxtrace", "1");
    PrintCapture out;
    for (int id : {44, 114, -1})
        FX_StartSound(id, nullptr, 1, 1, 0, 0, 0);
    EXPECT_TRUE(out.contains("  sound 44 ? vol 1.000 atten 1.00\n")) << out.text();
    EXPECT_TRUE(out.contains("  sound -1 ?")) << out.text();
    EXPECT_EQ(RecordedSoundLog(), "");
    const vec3_t at = {1, 2, 3};
    FX_StartSound(52, at, 3, 1, 7, 2, 0);  // volume clamped to 1
    FX_StartSound(52, at, 0, 1, 7, 2, 0);  // silent: nothing
    std::string log = RecordedSoundLog();
    EXPECT_NE(log.find("S_RegisterSound Weapons/Glock/fire.wav"), std::string::npos) << log;
    EXPECT_NE(log.find("S_StartSound Weapons/Glock/fire.wav ent 7 ch 2 vol 1.000"), std::string::npos) << log;
    EXPECT_EQ(log.find("S_RegisterSound", log.find("S_RegisterSound") + 1), std::string::npos) << log;

    // A sound a full table refused, or whose record went to another name, is asked for again.
    auto retire = RecordedSoundEntry<void (*)(SoundHandle)>("SndRecord_Retire");
    auto refuse = RecordedSoundEntry<void (*)(int)>("SndRecord_Refuse");
    ASSERT_TRUE(retire && refuse);
    FX_ClearSoundCache();
    refuse(1);
    FX_StartSound(52, at, 1, 1, 7, 2, 0);
    EXPECT_EQ(RecordedSoundLog().find("S_StartSound"), std::string::npos);
    refuse(0);
    FX_StartSound(52, at, 1, 1, 7, 2, 0);
    log = RecordedSoundLog();
    EXPECT_NE(log.find("S_StartSound Weapons/Glock/fire.wav ent 7"), std::string::npos) << log;
    retire(CL_SoundRegister("Weapons/Glock/fire.wav"));
    FX_StartSound(52, at, 1, 1, 7, 2, 0);
    log = RecordedSoundLog();
    EXPECT_NE(log.find("S_StartSound Weapons/Glock/fire.wav ent 7"), std::string::npos) << log;
    EXPECT_STREQ(FX_SpriteName(56), "textures/sprites/puddle");
    EXPECT_STREQ(FX_SpriteName(0), "textures/sprites/smoke2");
    EXPECT_EQ(FX_SpriteName(57), nullptr);
    EXPECT_EQ(FX_SpriteName(-1), nullptr);
}

TEST_F(Fx, TraceWorldModesAndTheSurfaceMaterial)
{
    bsp::Spec spec = bsp::Room();
    spec.world[0].surfFlags = 7 << 24;  // the floor's material byte
    spec.models.push_back({bsp::Box({-8, -8, -8}, {8, 8, 8})});
    std::string file = bsp::Build(spec);
    unsigned sum = 0;
    CM_LoadMapFromMemory("maps/fx.bsp", file.data(), (int)file.size(), &sum);
    cl.model_clip[1] = CM_InlineModel("*1");
    ParseEntity &brush = cl_parse_entities[0], &box = cl_parse_entities[1];
    memset(&brush, 0, sizeof(brush));
    memset(&box, 0, sizeof(box));
    brush.number = 5;
    brush.solid = FX_SOLID_BMODEL;
    brush.modelindex = 1;
    VectorSet(brush.origin, 128, 128, 64);
    box.number = 6;
    box.solid = (int)0x90101010u;  // a packed 32-unit box
    VectorSet(box.origin, 64, 128, 64);
    cl.frame.first_entity = 0;
    cl.frame.num_entities = 2;

    const vec3_t start = {20, 128, 64}, end = {240, 128, 64};
    int entity = -1;
    Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 0, &entity);
    EXPECT_EQ(entity, 0);
    EXPECT_GT(tr.endpos[0], 230);  // the far wall
    tr = FX_TraceWorld(start, nullptr, nullptr, end, 1, &entity);
    EXPECT_EQ(entity, 5);  // the packed box is no inline model: mode 1 passes through it
    EXPECT_NEAR(tr.endpos[0], 120, 0.1);
    tr = FX_TraceWorld(start, nullptr, nullptr, end, 2, &entity);
    EXPECT_EQ(entity, 6);
    EXPECT_LT(tr.endpos[0], 64);

    const vec3_t above = {128, 128, 100}, below = {128, 128, -100};
    tr = FX_TraceWorld(above, nullptr, nullptr, below, 0, nullptr);
    ASSERT_LT(tr.fraction, 1);
    EXPECT_EQ(FX_SurfaceMaterial(tr), 7);
    Trace none = {};
    EXPECT_EQ(FX_SurfaceMaterial(none), 0);
}

// ---- definitions

TEST_F(Fx, RainRuleCaseAndTheConfigstringTableFirst)
{
    FX_ClearDefinitions();
    Cvar_Set("r_dv_rain", "1");
    PrintCapture out;
    for (const char *name : {"Rain", "heavy_rain", "rain_drops"}) {
        FxEffectDef *def = FX_FindEffect(name);
        ASSERT_NE(def, nullptr);
        EXPECT_FALSE(def->loaded) << name;
    }
    EXPECT_FALSE(out.contains("Unable to find")) << out.text();  // refused before any file is looked for
    for (const char *name : {"brain", "terrain", "terrain_rain"}) {
        FxEffectDef *def = FX_FindEffect(name);
        ASSERT_NE(def, nullptr);
        EXPECT_TRUE(def->loaded) << name;
    }
    Cvar_Set("r_dv_rain", "0");
    EXPECT_TRUE(FX_FindEffect("Rain")->loaded);

    FxEffectDef *named = FX_FindEffect("blood");
    ASSERT_TRUE(named->loaded);
    FxEffectDef *config = FX_EffectById(3);
    ASSERT_TRUE(FX_LoadEffect(config, "blood"));
    EXPECT_EQ(FX_FindEffect("Blood"), config);  // the configstring table comes first, any case
    EXPECT_EQ(FX_EffectById(0), nullptr);
    EXPECT_EQ(FX_EffectById(256), nullptr);

    out.clear();
    Cvar_Set("developer", "1");
    FxEffectDef *broken = FX_FindEffect("broken");
    Cvar_Set("developer", "0");
    EXPECT_FALSE(broken->loaded);
    EXPECT_EQ(broken->image.count, 0);
    EXPECT_TRUE(out.contains("FX_System: effects/broken.eft is invalid: bytes left after the trailer\n")) << out.text();
    out.clear();
    EXPECT_EQ(FX_FindEffect("Broken"), broken) << "a refusal is remembered";
    EXPECT_EQ(out.text(), "");
}

// Refused names take no record of the named table: a rain effect not loaded while the renderer
// draws rain (300 lookups, as a server's dv_fxplay or a mod's trail each particle) and distinct
// missing names past the table's size leave it to the effects still to come. A missing file is
// looked for and told once however often it is asked for, across registrations, and an effect
// file that comes for it is found.
TEST_F(Fx, RefusedNamesTakeNoRecordAndAreToldOnceUntilAFileComes)
{
    FX_ClearDefinitions();
    Cvar_Set("r_dv_rain", "1");
    PrintCapture out;
    for (int i = 0; i < 300; i++)
        ASSERT_FALSE(FX_FindEffect(i % 2 ? "rain" : "heavy_rain")->loaded);
    for (int i = 0; i < FX_NAMED_EFFECTS + 10; i++)
        ASSERT_FALSE(FX_FindEffect(("nothing_here" + std::to_string(i)).c_str())->loaded);
    EXPECT_EQ(FX_NamedCount(), 0);
    FxEffectDef *spark = FX_FindEffect("spark");
    ASSERT_NE(spark, nullptr);
    EXPECT_TRUE(spark->loaded);
    FxStartParams params;
    FX_InitStartParams(&params);
    EXPECT_GE(FX_StartEffect(spark, &params, 2), 0) << "a good effect starts";
    EXPECT_EQ(FX_NamedCount(), 1);

    out.clear();
    int looked = 0;
    static int *counter;
    counter = &looked;
    FS_SetLookupObserver([](const char *name) { *counter += !strcmp(name, "effects/late.eft"); });
    for (int registration = 0; registration < 2; registration++) {
        FX_ClearDefinitions();
        for (int i = 0; i < 100; i++)
            ASSERT_FALSE(FX_FindEffect("late")->loaded);
    }
    FS_SetLookupObserver(nullptr);
    EXPECT_EQ(looked, 1);
    EXPECT_EQ(out.text(), "FX_System: Unable to find file effects/late.eft\n");
    void *blood = nullptr;
    int length = FS_LoadFile("effects/blood.eft", &blood);
    ASSERT_GT(length, 0);
    FS_NoteRefused("effects/blood.eft", 0);  // stays refused while nothing comes for it
    EXPECT_FALSE(FX_FindEffect("blood")->loaded);
    FILE *f = Sys_FOpen((static_cast<FxEnvironment *>(fx_env)->game->Path("base/effects/late.eft")).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(blood, 1, (size_t)length, f);
    fclose(f);
    FS_FreeFile(blood);
    EXPECT_TRUE(FX_FindEffect("late")->loaded) << "the file that came is found";
    FS_ForgetRefused("effects/blood.eft");
    EXPECT_TRUE(FX_FindEffect("blood")->loaded);
    EXPECT_EQ(FX_FindEffect(""), nullptr);
    EXPECT_EQ(FX_FindEffect(nullptr), nullptr);
}

// An effect file longer than an effect can be is refused from its length before any of it is
// read: one line names it, its size and the bound (not "unable to find"), and the peak stays.
TEST_F(Fx, AnEffectFilePastItsBoundIsRefusedBeforeItIsRead)
{
    const long long over = FX_FILE_MAX + 1LL;
    ASSERT_TRUE(WriteSparseFile(static_cast<FxEnvironment *>(fx_env)->game->Path("base/effects/huge.eft"), over));
    FS_DirCacheSync();  // the file system sees the file before it is asked for
    FX_ClearDefinitions();
    PrintCapture out;
    PeakMemory peak;
    FxEffectDef *def = FX_FindEffect("huge");
    EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
    ASSERT_NE(def, nullptr);
    EXPECT_FALSE(def->loaded);
    EXPECT_EQ(out.text(), "effects/huge.eft: " + std::to_string(over) + " bytes, more than the " +
                              std::to_string(FX_FILE_MAX) + " it may have; not read\n");
}

// ---- the named table's room

namespace {

const int MANY_EFFECTS = 300;

std::string Many(int i)
{
    char name[32];
    snprintf(name, sizeof(name), "many/e%03d", i);
    return name;
}

// Effect files many/e000 .. e299, copies of one, written once a run.
void WriteManyEffects(void)
{
    static bool written;
    if (written)
        return;
    written = true;
    const std::string eft = BuildEft(EftVersions{});
    for (int i = 0; i < MANY_EFFECTS; i++)
        static_cast<FxEnvironment *>(fx_env)->game->WriteFile("base/effects/" + Many(i) + ".eft", eft);
    FS_DirCacheSync();
}

int StartAtOrigin(FxEffectDef *def)
{
    FxStartParams params;
    FX_InitStartParams(&params);
    return FX_StartEffect(def, &params, 2);
}

int Occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

}  // namespace

// 300 effects a server's text plays, each running: its names hold their share and no more, told
// once; the player's own load and start beside them. Once the server's effects have ended its new
// names take back its own records, least recently started first, and leave the player's free ones.
TEST_F(Fx, AServersNamesTakeOnlyTheirShareAndThePlayersStillLoad)
{
    WriteManyEffects();
    FX_ClearDefinitions();
    FX_ClearPool();
    PrintCapture out;
    std::vector<FxEffectDef *> theirs;
    for (int i = 0; i < MANY_EFFECTS; i++) {
        FxEffectDef *def = FX_FindEffectFor(Many(i).c_str(), FX_NAMER_CONNECTION);
        if (StartAtOrigin(def) >= 0)
            theirs.push_back(def);
    }
    EXPECT_EQ(theirs.size(), (size_t)FX_NAMED_CONNECTION_SHARE);
    EXPECT_EQ(FX_NamedCountOf(FX_NAMER_CONNECTION), FX_NAMED_CONNECTION_SHARE);
    EXPECT_EQ(Occurrences(out.text(), "FX_System: effect many/e192 not loaded: the 192 named effects a server's "
                                      "names may hold are all running (told once a level)\n"),
              1)
        << out.text();
    EXPECT_EQ(Occurrences(out.text(), "told once"), 1) << out.text();
    for (const char *name : {"spark", "blood"})
        EXPECT_GE(StartAtOrigin(FX_FindEffect(name)), 0) << name;

    FX_ClearPool();
    out.clear();
    EXPECT_EQ(FX_FindEffectFor(Many(250).c_str(), FX_NAMER_CONNECTION), theirs[0]);
    EXPECT_EQ(FX_FindEffectFor(Many(251).c_str(), FX_NAMER_CONNECTION), theirs[1]);
    EXPECT_EQ(FX_NamedCountOf(FX_NAMER_CONNECTION), FX_NAMED_CONNECTION_SHARE);
    EXPECT_EQ(Occurrences(out.text(), "FX_System: a server's names hold their 192 named effects: the least recently "
                                      "started that nothing runs make room (told once a level)\n"),
              1)
        << out.text();
    FxEffectDef *brain = FX_FindEffect("brain");
    ASSERT_TRUE(brain && brain->loaded);
    EXPECT_EQ(std::find(theirs.begin(), theirs.end(), brain), theirs.end()) << "a free record, not the server's";
    EXPECT_EQ(FX_NamedCount(), FX_NAMED_CONNECTION_SHARE + 3);
}

// A full table makes room from the least recently started record that no running effect and no
// particle uses and that the current registration did not ask for, saying so once.
TEST_F(Fx, AFullTableMakesRoomFromTheLeastRecentlyStartedThatNothingRuns)
{
    WriteManyEffects();
    FX_ClearDefinitions();
    FX_ClearPool();
    FX_ClearParticles();
    FX_BeginRegistration();
    FxEffectDef *registrations = FX_FindEffect("blood");  // loaded first: the least recently started
    FX_EndRegistration();
    std::vector<FxEffectDef *> rec;
    for (int i = 0; i < FX_NAMED_EFFECTS - 1; i++)
        rec.push_back(FX_FindEffect(Many(i).c_str()));
    ASSERT_EQ(FX_NamedCount(), FX_NAMED_EFFECTS);
    ASSERT_GE(StartAtOrigin(rec[0]), 0);  // running
    FxParticle *particle = FX_AllocParticle();
    ASSERT_TRUE(particle);
    particle->def = &rec[1]->image.primitives[0].emitter.particle;  // an evicted effect's particle reads it
    int slot = StartAtOrigin(rec[3]);                                // started late, done since
    FX_FreePoolSlot(slot);

    PrintCapture out;
    const struct {
        const char *name;
        int takes;
    } cases[] = {{"spark", 2}, {"brain", 4}, {"terrain", 5}};
    for (const auto &c : cases) {
        char held[FX_NAME_LEN];
        snprintf(held, sizeof(held), "%s", rec[c.takes]->name);
        EXPECT_EQ(FX_FindEffect(c.name), rec[c.takes]) << c.name << " takes " << held;
        EXPECT_TRUE(rec[c.takes]->loaded);
    }
    EXPECT_STREQ(registrations->name, "blood");
    EXPECT_STREQ(rec[0]->name, Many(0).c_str());
    EXPECT_STREQ(rec[1]->name, Many(1).c_str());
    EXPECT_STREQ(rec[3]->name, Many(3).c_str());
    EXPECT_EQ(out.text(), "FX_System: the 256 named effects are in use: the least recently started that nothing "
                          "runs make room (told once a level)\n");
    FX_FreeParticle(particle);
    FX_ClearPool();
}

// What a definition names is named by whoever named the definition. The end of the connection
// frees what its names made (their effects stopped, their particles gone, the configstrings'
// definitions and an edit it loaded); what the player named stays, one the player named too included.
TEST_F(Fx, TheConnectionsEndFreesWhatItsNamesMade)
{
    FX_ClearDefinitions();
    FX_ClearPool();
    FX_ClearParticles();
    FxEffectDef *config = FX_EffectById(3);
    ASSERT_TRUE(FX_LoadEffect(config, "blood"));
    FxEffectDef *theirs = FX_FindEffectFor("spark", FX_NAMER_CONNECTION);
    FxEffectDef *shared = FX_FindEffectFor("brain", FX_NAMER_CONNECTION);
    EXPECT_EQ(FX_FindEffect("brain"), shared);
    FxEffectDef *mine = FX_FindEffect("terrain");
    FxEffectDef *edit = FX_EditRecord();
    ASSERT_TRUE(FX_LoadEffect(edit, "blood"));
    FX_SetEditLoaded(true);
    FX_SetEditNamer(FX_NAMER_CONNECTION);
    ASSERT_TRUE(theirs && shared && mine);
    static const FxParticleRecord engines = {};
    const struct {
        const FxEffectDef *def;
        FxNamer namer;
    } namers[] = {{config, FX_NAMER_CONNECTION}, {theirs, FX_NAMER_CONNECTION}, {shared, FX_NAMER_PLAYER},
                  {mine, FX_NAMER_PLAYER}, {edit, FX_NAMER_CONNECTION}};
    for (const auto &n : namers)
        EXPECT_EQ(FX_NamerOfRecord(&n.def->image.primitives[1].emitter.particle), n.namer) << n.def->name;
    EXPECT_EQ(FX_NamerOfRecord(&engines), FX_NAMER_PLAYER);

    int slot = StartAtOrigin(theirs);
    ASSERT_GE(slot, 0);
    FxParticle *particle = FX_AllocParticle();
    particle->def = &theirs->image.primitives[0].emitter.particle;
    const int index = FX_ParticleIndex(particle);
    FX_EndConnection();
    EXPECT_FALSE(FX_PoolSlotActive(slot));
    EXPECT_EQ(FX_ParticleAt(index), nullptr);
    EXPECT_EQ(FX_NamedCountOf(FX_NAMER_CONNECTION), 0);
    EXPECT_FALSE(theirs->loaded);
    EXPECT_FALSE(config->loaded);
    EXPECT_STREQ(config->name, "");
    EXPECT_FALSE(FX_EditLoaded());
    EXPECT_EQ(FX_FindEffect("brain"), shared);
    EXPECT_TRUE(shared->loaded);
    EXPECT_EQ(FX_FindEffect("terrain"), mine);
    EXPECT_EQ(FX_NamedCount(), 2);
}

TEST_F(Fx, ConfigstringChangesWaitForTheMediaRegistration)
{
    FX_ClearDefinitions();
    cl.refresh_prepped = 0;
    strcpy(tal_configstrings[647 + 4], "spark");
    FX_SetEffectConfigString(4, "spark");
    EXPECT_FALSE(FX_EffectById(4)->loaded);
    FX_RegisterMedia();
    EXPECT_TRUE(FX_EffectById(4)->loaded);
    EXPECT_STREQ(FX_EffectById(4)->name, "spark");

    cl.refresh_prepped = 1;
    FX_SetEffectConfigString(4, "");
    EXPECT_FALSE(FX_EffectById(4)->loaded);
    EXPECT_STREQ(FX_EffectById(4)->name, "");
    FX_SetEffectConfigString(4, "blood");
    EXPECT_TRUE(FX_EffectById(4)->loaded);
    FX_SetEffectConfigString(256, "blood");  // outside 1..255: nothing
    FX_SetEffectConfigString(0, "blood");
    tal_configstrings[647 + 4][0] = 0;
}

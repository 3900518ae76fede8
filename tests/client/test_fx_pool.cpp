// The running-effect pool: who a full pool drops or evicts, emitters that fire once or wait,
// effects that lose their entity, and the one-shot sound, light and shake primitives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/effects/fx_particle.h"
#include "core/shared.h"
#include "fx_fixture.h"

namespace {

// Each test builds one effect definition by hand, starts it straight into the pool and reads back
// slot numbers, counters, slot state and trace text. The fixture holds that definition and puts
// the viewer at the origin, so an effect's x is also its distance from the view. A test then
// either calls FX_RunEffect on one slot, which returns 1 while the effect goes on and 0 once it is
// done, or moves the client clock with Advance. The tests of a full pool need Fill first, which
// expects an empty pool.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

// Both ends are the same, so a value picked from the range cannot vary and the tests can expect
// exact numbers.
FxPair Fixed(float v) { return {v, v}; }

struct FxPool : FxFixture {
    FxEffectDef def{};

    void SetUp() override
    {
        FxFixture::SetUp();
        VectorClear(cl.refdef.view_origin);
        VectorClear(cl.refdef.view_angles);
        Named("pooltest");
    }
    void Named(const char *name)
    {
        Com_strlcpy(def.name, name, sizeof(def.name));
        // The definition never comes from a file, so it is marked as loaded here; FX_StartEffect
        // refuses it otherwise.
        def.loaded = 1;
    }
    FxPrimitive &Add(int type)
    {
        FxPrimitive &p = def.image.primitives[def.image.count++];
        // A test that sets the count back to 0 gets the same array entry again, so the former
        // primitive's values must be wiped.
        memset(&p, 0, sizeof(p));
        p.type = type;
        return p;
    }
    // An emitter that keeps its effect running for 100 s, one burst a second.
    FxPrimitive &LongEmitter()
    {
        FxPrimitive &p = Add(FX_PRIM_EMITTER);
        p.emitter.interval = Fixed(1);
        p.emitter.duration = Fixed(100);
        return p;
    }
    // Gives the slot the effect got, or -1 when the start was refused. The tests use mode 0 for a
    // place in the world, 1 for an entity and 3 for the view weapon.
    int StartAt(float x, int mode = 0, int entity = 0)
    {
        FxStartParams params;
        FX_InitStartParams(&params);
        params.origin[0] = x;
        params.sourceMode = mode;
        params.entity = entity;
        return FX_StartEffect(&def, &params, 2);
    }
    void Fill(float x, int mode = 0)
    {
        for (int i = 0; i < FX_POOL_SLOTS; i++)
            ASSERT_EQ(StartAt(x, mode), i);
    }
    // FrameAt takes an absolute time, so the running client time in milliseconds is kept here
    // between calls.
    int ms = 10000;
    void Advance(int stepMs)
    {
        ms += stepMs;
        FrameAt(ms);
    }
};

TEST_F(FxPool, FullPoolDropsNearishWorldEffectsAndEvictsTheFarthest)
{
    LongEmitter();
    Fill(500);
    EXPECT_EQ(StartAt(100), -1);  // 100 + 1024 is not nearer than 500
    EXPECT_EQ(fx_poolCounters.worldDropped, 1);

    FX_ClearPool();
    // At 4000 the effects are far enough to lose their slot: a newcomer at 2000 counts as 2000 +
    // 1024 = 3024, which is still nearer.
    Fill(4000);
    FX_FreePoolSlot(300);
    // Slot 300 is the only free one, so it is reused, and at 4100 it becomes the single farthest
    // effect and the certain victim.
    ASSERT_EQ(StartAt(4100), 300);
    const FxParticle *kept = nullptr;
    {  // a particle of the victim lives on by itself
        FxParticle *p = FX_AllocParticle();
        // The particle is tied to the slot by hand from both sides: its own slot and primitive,
        // then the slot's first index and live count.
        p->slot = 300;
        p->primitive = 0;
        *FX_SlotFirstParticle(300, 0) = FX_ParticleIndex(p);
        *FX_SlotLiveParticles(300, 0) = 1;
        kept = p;
    }
    int serialBefore = FX_SlotSerial(300);
    Cvar_Set("dv_fxtrace", "1");
    PrintCapture out;
    EXPECT_EQ(StartAt(2000), 300);
    EXPECT_TRUE(out.contains("fx: pool full, 'pooltest' ent 0 evicted for 'pooltest' ent 0\n")) << out.text();
    EXPECT_EQ(fx_poolCounters.evicted, 1);
    EXPECT_EQ(FX_SlotParams(300)->origin[0], 2000);
    EXPECT_EQ(FX_SlotSerial(300), serialBefore + 1);
    // Eviction cuts the particle loose instead of freeing it. Had it kept slot 300, it would now
    // belong to the new effect there.
    EXPECT_EQ(kept->slot, -1);
    EXPECT_EQ(kept->nextInPrimitive, -1);
    EXPECT_EQ(*FX_SlotFirstParticle(300, 0), -1);
}

TEST_F(FxPool, FullPoolOfOwnEffectsDropsEverything)
{
    LongEmitter();
    Fill(0, 3);  // view-weapon effects are own
    EXPECT_TRUE(FX_SlotOwn(5));
    Cvar_Set("dv_fxtrace", "1");
    PrintCapture out;
    // Own effects do not give way, neither to a world effect nor, on the next line, to another own
    // one. Each refusal has its own counter.
    EXPECT_EQ(StartAt(-5000), -1);
    EXPECT_EQ(StartAt(0, 3), -1);
    EXPECT_EQ(fx_poolCounters.worldDropped, 1);
    EXPECT_EQ(fx_poolCounters.ownDropped, 1);
    EXPECT_TRUE(out.contains("fx: pool full, 'pooltest' ent 0 dropped (OWN)\n")) << out.text();
    EXPECT_TRUE(out.contains("fx: pool full, 'pooltest' ent 0 dropped\n")) << out.text();
}

TEST_F(FxPool, EqualDistancesEvictTheEarlierStart)
{
    LongEmitter();
    Fill(4000);
    // Time must pass before the restarts, or slots 0 and 1 would have the same start time as the
    // rest.
    Advance(100);
    // Slots 0 and 1 start again later: the earliest at the farthest distance is now slot 2.
    FX_FreePoolSlot(0);
    FX_FreePoolSlot(1);
    ASSERT_EQ(StartAt(4000), 0);
    ASSERT_EQ(StartAt(4000), 1);
    EXPECT_EQ(StartAt(0), 2);
}

TEST_F(FxPool, StartRefusesWhatCannotRun)
{
    EXPECT_EQ(StartAt(0), -1);  // no primitives
    LongEmitter();
    def.loaded = 0;
    EXPECT_EQ(StartAt(0), -1);
    FxStartParams params;
    FX_InitStartParams(&params);
    EXPECT_EQ(FX_StartEffect(nullptr, &params, 2), -1);
    // A refused start must not leave a slot taken.
    EXPECT_EQ(FX_ActivePoolSlots(), 0);
}

TEST_F(FxPool, EmitterIntervalZeroFiresOnceAndStartDelayWaits)
{
    FxPrimitive &e = Add(FX_PRIM_EMITTER);
    e.emitter.interval = Fixed(0);
    // The duration of 5 s does not matter here: with an interval of 0 the emitter is finished
    // after its first burst.
    e.emitter.duration = Fixed(5);
    int once = StartAt(0);
    EXPECT_EQ(FX_RunEffect(once), 0);  // one burst, then done with nothing alive

    FX_ClearPool();
    // Dropping the count to 0 makes the light take the emitter's place as primitive 0.
    def.image.count = 0;
    FxPrimitive &light = Add(FX_PRIM_LIGHT);
    light.delay = Fixed(1);
    light.light.radius = Fixed(100);
    light.light.red = light.light.green = light.light.blue = Fixed(255);
    light.light.life = Fixed(0.5f);
    // The number of lights made is a running total, so only the difference from here counts.
    int before = FX_LightsMade();
    int slot = StartAt(0);
    ASSERT_GE(slot, 0);
    Advance(950);
    EXPECT_TRUE(FX_PoolSlotActive(slot));
    EXPECT_EQ(FX_LightsMade(), before);
    // Now 1050 ms have passed, beyond the 1 s delay. The slot is free at once, without waiting for
    // the light's own 0.5 s of life.
    Advance(100);
    EXPECT_EQ(FX_LightsMade(), before + 1);
    EXPECT_FALSE(FX_PoolSlotActive(slot));
}

TEST_F(FxPool, EffectOnAnEntityThatLeavesTheFrameDetachesOnce)
{
    LongEmitter();
    ParseEntity &s = cl_parse_entities[0];
    memset(&s, 0, sizeof(s));
    s.number = 5;
    s.origin[0] = 64;
    cl.frame.first_entity = 0;
    cl.frame.num_entities = 1;
    cl.frame.serverframe = 7;
    ClientEntity *cent = CL_GetClientEntity(5);
    // An entity counts as present while its serverframe equals that of the current frame, here 7.
    cent->serverframe = 7;
    cent->current = cent->prev = s;
    cl.lerpfrac = 1;

    int slot = StartAt(0, 1, 5);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(FX_RunEffect(slot), 1);
    EXPECT_EQ(FX_SlotParams(slot)->origin[0], 64);
    EXPECT_FALSE(FX_SlotDetached(slot));

    // A particle of the emitter keeps the detached effect until it is gone.
    FxParticle *p = FX_AllocParticle();
    p->slot = slot;
    p->primitive = 0;
    *FX_SlotFirstParticle(slot, 0) = FX_ParticleIndex(p);
    *FX_SlotLiveParticles(slot, 0) = 1;

    // The frame moves on to 8 while the entity stays at 7, so it is no longer in the frame.
    cl.frame.serverframe = 8;
    Cvar_Set("dv_fxtrace", "1");
    PrintCapture out;
    EXPECT_EQ(FX_RunEffect(slot), 1);
    // The second run shows that the detach is reported once; the later search starts just past the
    // first match.
    EXPECT_EQ(FX_RunEffect(slot), 1);
    EXPECT_TRUE(FX_SlotDetached(slot));
    std::string text = out.text();
    const std::string line = "fx: detach 'pooltest' ent 5: entity not in frame\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
    EXPECT_EQ(FX_SlotParams(slot)->origin[0], 64);  // keeps its last place
    FX_FreeParticle(p);
    EXPECT_EQ(FX_RunEffect(slot), 0);
}

TEST_F(FxPool, ParticleSourceChecksItsIndex)
{
    LongEmitter();
    // These are the nearest values on either side of the valid range 0 to FX_MAX_PARTICLES - 1.
    for (int index : {-1, FX_MAX_PARTICLES}) {
        FX_ClearPool();
        FxStartParams params;
        FX_InitStartParams(&params);
        params.sourceMode = 4;
        params.particleIndex = index;
        int slot = FX_StartEffect(&def, &params, 3);
        FX_RunEffect(slot);
        EXPECT_TRUE(FX_SlotDetached(slot)) << index;
    }
}

TEST_F(FxPool, SoundVolumeClampsAndSilenceIsDone)
{
    CL_LoadSoundModule();
    FxPrimitive &snd = Add(FX_PRIM_SOUND);
    Com_strlcpy(snd.sound.name, "Weapons/Glock/fire.wav", sizeof(snd.sound.name));
    snd.sound.attenuation = Fixed(1);
    FX_PrecacheEffect(&def);
    // Reading the log also empties it. Without that the silent case would still find the
    // S_StartSound of the case before it.
    RecordedSoundLog();
    struct Case {
        float volume;
        // A null means that no sound may be started at all.
        const char *expect;
    } cases[] = {{1.5f, "vol 1.000"}, {0, nullptr}};
    for (const Case &c : cases) {
        def.image.primitives[0].sound.volume = Fixed(c.volume);
        int slot = StartAt(10);
        Advance(40);  // the start step, then the step that plays it
        // A sound with volume 0 ends its effect just like one that was played.
        EXPECT_FALSE(FX_PoolSlotActive(slot)) << c.volume;
        std::string log = RecordedSoundLog();
        if (c.expect)
            EXPECT_NE(log.find(c.expect), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("S_StartSound"), std::string::npos) << log;
    }
}

TEST_F(FxPool, ViewShakeFarAwayLowersTheAmount)
{
    FxPrimitive &shake = Add(FX_PRIM_SHAKE);
    shake.shake.strength = Fixed(1);
    shake.delay = Fixed(-1);  // due at once, without a frame that would decay the shake
    // The shake starts above zero so that a drop can be seen: at 900 units the effect adds 200 *
    // -300 / 600 = -100.
    fx_viewShake = 150;
    int slot = StartAt(900);
    EXPECT_EQ(FX_RunEffect(slot), 0);
    EXPECT_FLOAT_EQ(fx_viewShake, 50);  // 150 + 200 * (600 - 900) / 600
    EXPECT_FLOAT_EQ(fx_viewShakeDecay, 80);
}

}  // namespace

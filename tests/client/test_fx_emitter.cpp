// Emitter bursts: counts thinned by distance and set by spacing, rings, aimed elements, the
// alpha fade, scale ramps, and elements joining their effect's particle list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/effects/fx_particle.h"
#include "core/shared.h"
#include "fx_fixture.h"

namespace {

// Fires single bursts from an emitter record and checks the particles they leave in the effect's
// list. SetUp prepares a plain one-particle emitter, a test changes the record through E() or the
// start parameters, and Burst starts the effect, runs its emitter and collects the result. Burst
// starts a fresh effect on each call, so a test can alter the record and fire again. The last test
// skips Burst and calls FX_SpawnElement and FX_FreeParticle directly to check the links of the
// list.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

// With both ends of the range equal, a random pick has one possible outcome and results can be
// compared exactly.
FxPair Fixed(float v) { return {v, v}; }

struct FxEmitter : FxFixture {
    FxEffectDef def{};
    // Points into def, so changes made through E() are seen by the next effect started from it.
    FxPrimitive *prim = nullptr;
    FxStartParams params;

    void SetUp() override
    {
        FxFixture::SetUp();
        // Counts are thinned by distance from the view, so the view is put at zero, where a test
        // sets its own distance through params.origin.
        VectorClear(cl.refdef.view_origin);
        Com_strlcpy(def.name, "burst", sizeof(def.name));
        def.loaded = 1;
        def.image.count = 1;
        prim = &def.image.primitives[0];
        prim->type = FX_PRIM_EMITTER;
        FxEmitterRecord &e = prim->emitter;
        e.interval = Fixed(1);
        e.duration = Fixed(10);
        e.count = 1;
        e.particle.life = Fixed(2);
        e.particle.alpha = Fixed(255);
        // The end alpha is this fraction of the start alpha, so 1 means no fade.
        e.particle.alphaFraction = 1;
        e.particle.startWidth = e.particle.endWidth = Fixed(1);
        e.particle.flags = 0x1;  // square
        FX_InitStartParams(&params);
    }
    FxEmitterRecord &E() { return prim->emitter; }
    // One burst of a freshly started effect; its particles in spawn order.
    std::vector<FxParticle *> Burst(float progress = 1)
    {
        int slot = FX_StartEffect(&def, &params, 2);
        EXPECT_GE(slot, 0);
        FX_RunEmitter(slot, 0, progress);
        std::vector<FxParticle *> out;
        // Spawns are appended, so following the links from the first particle to -1 gives them in
        // spawn order.
        for (int i = *FX_SlotFirstParticle(slot, 0); i >= 0; i = FX_ParticleAt(i)->nextInPrimitive)
            out.push_back(FX_ParticleAt(i));
        // The slot keeps its live count apart from the links; comparing the two catches a particle
        // that was counted but not linked, or the reverse.
        EXPECT_EQ(*FX_SlotLiveParticles(slot, 0), (int)out.size());
        return out;
    }
};

TEST_F(FxEmitter, DistanceThinsTheCount)
{
    // Full count up to 512 units, where the formula's 11 is not used. At 1.5 times the square it
    // gives 0.5 x 10 + 1 = 6. 725 squared is just over twice 512 squared, so the result drops
    // below 1 and is held at 1, as it is for 1e30.
    struct {
        float d2;
        int n;
    } cases[] = {{512 * 512, 10}, {512 * 512 * 1.5f, 6}, {725 * 725, 1}, {1e30f, 1}};
    for (auto &c : cases)
        EXPECT_EQ(FX_CountForDistance(10, c.d2), c.n) << c.d2;
    E().count = 10;
    E().flags = 0x10;
    params.origin[0] = 600;  // (1 - (600^2 - 512^2) / 512^2) x 10 + 1 = 7.27
    EXPECT_EQ(Burst().size(), 7u);
}

TEST_F(FxEmitter, SpacingAlongTheAimSetsTheCount)
{
    E().style = 2;
    E().spacing = 16;
    params.hasAim = 1;
    params.aim[0] = 100;
    std::vector<FxParticle *> ps = Burst();
    // 100 / 16 = 6.25, cut to 6. The six are then spread evenly at 100 / 6, about 16.67 apart: the
    // first stands one step out and the last on the aim point, so the real gap is wider than the
    // spacing asked for.
    ASSERT_EQ(ps.size(), 6u);
    EXPECT_NEAR(ps[0]->position[0], 100.0f / 6, 1e-3);
    EXPECT_NEAR(ps[5]->position[0], 100, 1e-3);
}

TEST_F(FxEmitter, RingLiesLevelAQuarterTurnApart)
{
    E().style = 3;
    E().count = 4;
    E().ringRadius = 32;
    vec3_t tilted = {0.6f, 0, 0.8f};  // the effect's axes do not tilt the ring
    FX_DirToAxes(tilted, params.forward, params.right, params.up);
    VectorSet(params.origin, 10, 20, 30);
    std::vector<FxParticle *> ps = Burst();
    ASSERT_EQ(ps.size(), 4u);
    for (int i = 0; i < 4; i++) {
        // The modulo pairs the last particle with the first, so the closing gap is checked as
        // well.
        const float *a = ps[i]->position, *b = ps[(i + 1) % 4]->position;
        EXPECT_FLOAT_EQ(a[2], 30);
        float ax = a[0] - 10, ay = a[1] - 20, bx = b[0] - 10, by = b[1] - 20;
        EXPECT_NEAR(sqrtf(ax * ax + ay * ay), 32, 1e-3);
        EXPECT_NEAR(ax * bx + ay * by, 0, 1e-2);  // perpendicular
        EXPECT_GT(ax * by - ay * bx, 0);          // turning the same way
    }
}

TEST_F(FxEmitter, AimedElementArrivesAtTheEndOfItsLife)
{
    E().particle.flags |= 0x1000;
    E().particle.life = Fixed(0.5f);
    params.hasAim = 1;
    VectorSet(params.aim, 40, -20, 10);
    std::vector<FxParticle *> ps = Burst();
    ASSERT_EQ(ps.size(), 1u);
    for (int k = 0; k < 3; k++) {
        // Velocity is the distance over the life: from x = 0 to 40 in 0.5 s needs 80. Acceleration
        // has to be zero or the element would miss the aim point.
        EXPECT_FLOAT_EQ(ps[0]->position[k] + ps[0]->velocity[k] * 0.5f, params.aim[k]);
        EXPECT_FLOAT_EQ(ps[0]->accel[k], 0);
    }
    EXPECT_FLOAT_EQ(ps[0]->death - ps[0]->birth, 0.5f);
}

TEST_F(FxEmitter, AlphaStylesAndScaleRamp)
{
    E().particle.alpha = Fixed(200);
    E().particle.alphaFraction = 0.25f;
    std::vector<FxParticle *> ps = Burst();
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0]->alpha, 200);
    EXPECT_FLOAT_EQ(ps[0]->alphaRate, -150.0f / 2);  // to 50 over the 2 s life

    E().particle.alphaStyle = 1;
    ps = Burst();
    EXPECT_EQ(ps[0]->alpha, 50);
    EXPECT_FLOAT_EQ(ps[0]->alphaRate, 150.0f / 2);

    E().count = 2;
    E().flags = 0x02;
    // The ramp counts from one step in: element i of n gets 1 + (3 - 1) x (i + 1) / n, so the two
    // have 2 and 3. Times the effect scale of 2 and a width of 1, that is 4 and 6.
    E().firstScale = 1;
    E().lastScale = 3;
    E().scaleFlags = 0x04;
    params.scale = 2;
    ps = Burst();
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_FLOAT_EQ(ps[0]->width, 4);  // 2 x the effect scale
    EXPECT_FLOAT_EQ(ps[1]->width, 6);
}

// Every value an effect file may hold (the reader's bound) spawns and runs with defined
// conversions: alphas and colours saturate into a byte.
TEST_F(FxEmitter, ValuesAtTheFilesBoundSaturate)
{
    for (float bound : {1e6f, -1e6f}) {
        // The alpha pair is reversed when the bound is negative and the colour pairs when it is
        // positive, so ranges whose minimum lies above their maximum are covered too.
        E().particle.alpha = {-bound, bound};
        E().particle.alphaFraction = bound;
        E().particle.red = E().particle.green = E().particle.blue = {bound, -bound};
        for (int style = 0; style < 4; style++) {
            E().particle.alphaStyle = style;
            E().particle.colourStyle = style % 3;
            for (FxParticle *p : Burst()) {
                EXPECT_TRUE(p->alpha >= 0 && p->alpha <= 255) << bound << " style " << style;
                EXPECT_TRUE(p->colour[0] == 0 || p->colour[0] == 255) << bound << " style " << style;
            }
        }
    }
    FrameAt(10100);  // the particles step with the values too
    FrameAt(10200);
}

TEST_F(FxEmitter, NoLifeSpawnsNothingAndHugeCountsAreBounded)
{
    E().particle.life = Fixed(0);
    EXPECT_TRUE(Burst().empty());
    E().particle.life = Fixed(1);
    E().style = 2;
    // 1e6 / 1e-6 asks for 1e12 elements, more than a 32-bit int holds, so the count must be
    // bounded before it is converted or looped over.
    E().spacing = 1e-6f;
    params.hasAim = 1;
    params.aim[0] = 1e6f;
    EXPECT_LE(Burst().size(), (size_t)FX_MAX_PARTICLES);
}

}  // namespace

// Spawns join at the list's end, also after the last or a middle one was freed.
TEST_F(FxEmitter, ElementsJoinAtTheEndWhateverWasFreed)
{
    int slot = FX_StartEffect(&def, &params, 2);
    ASSERT_GE(slot, 0);
    const vec3_t at = {0, 0, 0}, forward = {1, 0, 0}, right = {0, 1, 0}, up = {0, 0, 1};
    std::vector<int> spawned;
    auto spawn = [&] {
        FX_SpawnElement(slot, 0, at, 0, at, forward, right, up, 1, 0);
        // Records the index by order of spawn. A freed index may be handed out again, so two
        // entries can hold the same number.
        spawned.push_back(*FX_SlotLastParticle(slot, 0));
    };
    auto list = [&] {
        std::vector<int> out;
        for (int i = *FX_SlotFirstParticle(slot, 0); i >= 0; i = FX_ParticleAt(i)->nextInPrimitive)
            out.push_back(i);
        return out;
    };
    for (int i = 0; i < 3; i++)
        spawn();
    EXPECT_EQ(list(), spawned);
    FX_FreeParticle(FX_ParticleAt(spawned[2]));  // the tail
    spawn();
    FX_FreeParticle(FX_ParticleAt(spawned[1]));  // a middle one
    spawn();
    // After the frees, the fourth spawn must follow the second and the fifth must follow the
    // fourth, with the middle one unlinked.
    EXPECT_EQ(list(), (std::vector<int>{spawned[0], spawned[3], spawned[4]}));
    FX_FreeParticle(FX_ParticleAt(spawned[0]));
    FX_FreeParticle(FX_ParticleAt(spawned[3]));
    FX_FreeParticle(FX_ParticleAt(spawned[4]));
    // Emptying the list has to reset its end to -1; a stale index would make the next spawn link
    // onto a freed particle.
    EXPECT_EQ(*FX_SlotLastParticle(slot, 0), -1);
    spawn();
    EXPECT_EQ(list(), (std::vector<int>{spawned[5]}));
    // Six spawned, five freed.
    EXPECT_EQ(*FX_SlotLiveParticles(slot, 0), 1);
}

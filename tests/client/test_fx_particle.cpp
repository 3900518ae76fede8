// The particle pool: allocation order and a full pool, sizes that die, the brake, bounces that
// stop and surfaces that kill, timers at every step, and particles left by their effect.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/effects/fx_particle.h"
#include "core/collision/cmodel.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "tools/writers/bsp_builder.h"

namespace {

testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

struct FxParticles : FxFixture {
    // The builders' room (inside 0..256, 0..256, 0..128), its floor with the given surface flags.
    void LoadRoom(int floorFlags)
    {
        bsp::Spec spec = bsp::Room();
        spec.world[0].surfFlags = floorFlags;
        std::string file = bsp::Build(spec);
        unsigned sum = 0;
        CM_LoadMapFromMemory("maps/fxp.bsp", file.data(), (int)file.size(), &sum);
        cl.frame.num_entities = 0;
    }
    // A billboard with a sprite, alive for 10 s.
    FxParticle *Billboard(float x, float y, float z)
    {
        FxParticleSpawn spawn;
        FX_InitParticleSpawn(&spawn);
        spawn.sprite = 0;
        spawn.width = spawn.height = 4;
        spawn.life = 10000;
        const vec3_t at = {x, y, z};
        return FX_NewParticle(at, &spawn);
    }
    int steps = 0;
    // Runs frames of one 60 Hz step each.
    void Steps(int n)
    {
        for (int i = 0; i < n; i++) {
            steps++;
            FrameAt(10000 + (steps * 1000 + 59) / 60);
        }
    }
};

int thinks;
void CountThink(FxParticle *, float) { thinks++; }

}  // namespace

TEST_F(FxParticles, FreshPoolHandsOutIndicesInOrderAndFillsUp)
{
    FxParticle *a = FX_AllocParticle(), *b = FX_AllocParticle(), *c = FX_AllocParticle();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(FX_ParticleIndex(a), 0);
    EXPECT_EQ(FX_ParticleIndex(b), 1);
    EXPECT_EQ(FX_ParticleIndex(c), 2);
    EXPECT_EQ(b->serial, a->serial + 1);
    EXPECT_EQ(a->quad.minusOne, -1);
    EXPECT_EQ(a->quad.leaf, -1);
    EXPECT_EQ(a->quad.extra, 255);
    for (int i = 3; i < FX_MAX_PARTICLES; i++)
        ASSERT_NE(FX_AllocParticle(), nullptr) << i;
    EXPECT_EQ(FX_AllocParticle(), nullptr);  // the 8193rd
    EXPECT_EQ(FX_CountParticles().live, FX_MAX_PARTICLES);
    FX_FreeParticle(b);
    EXPECT_EQ(FX_AllocParticle(), b);
    FX_ClearParticles();
    EXPECT_EQ(FX_CountParticles().live, 0);

    Cvar_Set("cl_freezequads", "1");  // frozen: nothing new
    EXPECT_EQ(FX_AllocParticle(), nullptr);
    Cvar_Set("cl_freezequads", "0");
}

TEST_F(FxParticles, SpawnRecordsSetTheQuadAndBadSpritesDieUndrawn)
{
    FxParticleSpawn spawn;
    FX_InitParticleSpawn(&spawn);
    spawn.sprite = 16;
    spawn.blend = 2;
    spawn.flag8 = 1;
    spawn.flat = 1;
    spawn.red = 300;
    spawn.green = -4;
    spawn.life = 500;
    const vec3_t at = {1, 2, 3};
    FxParticle *p = FX_NewParticle(at, &spawn);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->quad.flags, FXQ_SPRITE | FXQ_SUBTRACTIVE | FXQ_FLAG8 | FXQ_ORIENTED);
    EXPECT_STREQ(p->quad.sprite, "textures/sprites/flare");
    EXPECT_EQ(p->colour[0], 255);
    EXPECT_EQ(p->colour[1], 0);
    EXPECT_FLOAT_EQ(p->death - p->birth, 0.5f);
    EXPECT_FLOAT_EQ(p->quad.normal[2], 1);

    spawn.sprite = 57;
    FxParticle *bad = FX_NewParticle(at, &spawn);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->death, bad->birth);
    Steps(1);
    EXPECT_EQ(FX_ParticleAt(FX_ParticleIndex(bad)), nullptr);
    EXPECT_NE(FX_ParticleAt(FX_ParticleIndex(p)), nullptr);
}

TEST_F(FxParticles, NegativeWidthDiesAndTheBrakeStops)
{
    FxParticle *shrinking = Billboard(50, 50, 50);
    shrinking->widthRate = -600;  // 4 units gone within one step
    int index = FX_ParticleIndex(shrinking);
    Steps(1);
    EXPECT_EQ(shrinking->width, 0);
    EXPECT_LE(shrinking->death, FX_Clock());
    Steps(1);
    EXPECT_EQ(FX_ParticleAt(index), nullptr);

    FxParticle *thrown = Billboard(50, 50, 50);
    VectorSet(thrown->velocity, 0, 0, 100);
    VectorSet(thrown->accel, 0, 0, -400);
    thrown->brake = 1;
    Steps(60);
    EXPECT_TRUE(thrown->stopped);
    EXPECT_EQ(thrown->velocity[2], 0);
    EXPECT_EQ(thrown->accel[2], 0);
    // v = 100 - 400 t reaches 0 at t = 0.25 s, the rise about 12.5 units.
    EXPECT_NEAR(thrown->position[2], 62.5f, 2);
    float rest = thrown->position[2];
    Steps(10);
    EXPECT_EQ(thrown->position[2], rest);
}

TEST_F(FxParticles, SlowBouncesStopAndSkyOrFlag80Kills)
{
    LoadRoom(0);
    FxParticle *p = Billboard(128, 128, 2);
    p->collide = 1;
    p->bounce = 0.5f;
    VectorSet(p->velocity, 10, 0, -600);
    Steps(1);
    // a fast bounce keeps moving
    EXPECT_NE(p->velocity[2], 0);
    p->bounce = 0.01f;
    VectorSet(p->velocity, 10, 0, -600);
    VectorSet(p->position, 128, 128, 2);
    Steps(1);
    EXPECT_EQ(p->velocity[0], 0);  // every component truncates into -29..29: stopped dead
    EXPECT_EQ(p->velocity[2], 0);
    EXPECT_GT(p->alpha, 0);

    for (int flags : {0x04, 0x80}) {
        LoadRoom(flags);
        FxParticle *q = Billboard(128, 128, 2);
        q->collide = 1;
        q->bounce = 0.5f;
        VectorSet(q->velocity, 0, 0, -600);
        Steps(1);
        EXPECT_EQ(q->alpha, 0) << flags;
        EXPECT_LE(q->death, FX_Clock()) << flags;
    }
}

TEST_F(FxParticles, TimersThinkAtEveryStepAndNegativeJitterThinksAtTheNext)
{
    thinks = 0;
    const vec3_t at = {0, 0, 0};
    FxParticle *t = FX_NewTimerParticle(at, CountThink, 15, 0, 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, FXP_TIMER);
    int first = FX_StepCount();
    for (int ms = 10050; ms <= 10500; ms += 50)
        FrameAt(ms);  // three whole steps a frame
    ASSERT_EQ(FX_StepCount() - first, 30);
    EXPECT_EQ(thinks, 29);  // the first think is 15 ms away, then one at every step

    FX_FreeParticle(t);
    // From a known generator state the next draws of r (1 ± 50) are 20.6, -2.0, -1.9, 45.4: a
    // negative r sets the next think in the past, so the timer thinks again at the next step.
    FX_ResetRandomForTests();
    FX_flrand(0, 1);
    FxParticle *jittery = FX_NewTimerParticle(at, CountThink, 15, 50, 10000);
    jittery->nextThink = FX_Clock();
    thinks = 0;
    FrameAt(10550);
    EXPECT_EQ(thinks, 3);
    FrameAt(10600);
    EXPECT_EQ(thinks, 3);  // r 45.4: the next think is 0.68 s away
}

TEST_F(FxParticles, RelativeParticleKeepsItsPlaceOnceItsEffectIsGone)
{
    FxParticle *p = Billboard(10, 20, 30);
    p->relative = 1;
    p->slot = 7;  // an effect slot that is not running
    VectorSet(p->local, 5, 0, 0);
    VectorSet(p->velocity, 100, 0, 0);
    Steps(3);
    EXPECT_FLOAT_EQ(p->position[0], 10);  // nothing to follow: the last world position stays
    EXPECT_GT(p->local[0], 5);
}

TEST_F(FxParticles, AlphaCurvesAndTheTraceLine)
{
    EXPECT_FLOAT_EQ(FX_AlphaCurve(2, 0.25f, 0, 200), 100);
    EXPECT_FLOAT_EQ(FX_AlphaCurve(2, 0.75f, 0, 200), 100);
    EXPECT_NEAR(FX_AlphaCurve(3, 0.5f, 10, 210), 210, 1e-3);
    EXPECT_NEAR(FX_AlphaCurve(3, 1.5f, 10, 210), 10, 1e-3);

    Cvar_Set("dv_fxtrace", "1");
    int serial = FX_ParticleSerial();
    Billboard(1, 1, 1);
    Billboard(1, 1, 1);
    const vec3_t a = {0, 0, 0}, b = {1, 1, 1};
    FX_NewLineParticle(a, b, 14, 2, 255, 255, 255, 255, 100, 0, 0);
    PrintCapture out;
    FX_ParticleTrace(serial, 0);
    EXPECT_EQ(out.text(), "  => particles +3 (billboard 2, line 1, marrow 0, timer 0) sprites smoke2 x2, lightning x1\n");
}

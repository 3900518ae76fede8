// Dynamic lights, light styles and classic particles: step stamps, the Tal expiry pass, the
// taken-over light, style maps at 10 Hz, the world light's flash and one-frame particles.
#include <gtest/gtest.h>

#include <cstring>

#include "client/effects/fx_light.h"
#include "client/view.h"
#include "core/shared.h"
#include "fx_fixture.h"

namespace {

// Exercises dynamic lights, light styles and classic particles without a renderer, by reading the
// arrays the client fills for the scene. A test sets cl.time or cls.framecount by hand, runs the
// stepping call, then the adding call, and checks r_dlights, r_lightstyles or r_particles. The
// adding calls append to shared counters, so a test zeroes the counter before it adds again.
// Config strings are globals too, and the fixture empties the ones it uses after each test.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

struct FxLights : FxFixture {
    void SetUp() override
    {
        FxFixture::SetUp();
        r_numdlights = r_numparticles = 0;
    }
    void TearDown() override
    {
        // These strings are globals that outlive the test. Slots 1159 to 1166 hold styles 0 to 7,
        // which covers the ones written below; a test using a higher style must clear its own
        // string.
        tal_configstrings[5][0] = 0;
        for (int i = 0; i < 8; i++)
            tal_configstrings[1159 + i][0] = 0;
        FxFixture::TearDown();
    }
    // Takes one style through the whole path at a given time: the run step picks the letter, the
    // add step writes the colour. Only red is returned, which is enough for a grey style.
    float Style(int i, int time)
    {
        cl.time = time;
        CL_RunLightStyles();
        CL_AddLightStyles();
        return r_lightstyles[i].rgb[0];
    }
    // Lights 0..n-1 alive for a second with keys 1..n, radius 200 and decay 100 a second.
    void Lights(int n)
    {
        const vec3_t at = {1, 2, 3};
        for (int i = 0; i < n; i++)
            CL_NewDLight(i + 1, at, 255, 128, 0, 200, 1000, 100);
    }
    float Radius(int i) { return CL_DynamicLight(i)->radius; }
};

}  // namespace

TEST_F(FxLights, StylesStepAtTenHertz)
{
    strcpy(tal_configstrings[1159 + 3], "az");
    strcpy(tal_configstrings[1159 + 5], "m");
    for (int i : {3, 4, 5})
        CL_SetLightstyle(i);
    // A letter is worth its distance from 'a' divided by 12, so 'a' is 0, 'm' is 1 and 'z' is 25 /
    // 12 = 2.0833. Time 10000 is step 100, an even one, giving 'a'; 10099 is still step 100; 10100
    // is step 101 and gives 'z'.
    EXPECT_FLOAT_EQ(Style(3, 10000), 0);
    EXPECT_FLOAT_EQ(Style(3, 10099), 0);
    EXPECT_NEAR(Style(3, 10100), 2.0833f, 1e-4);
    EXPECT_FLOAT_EQ(Style(3, 10200), 0);
    EXPECT_FLOAT_EQ(Style(4, 10300), 1.0f);  // empty
    EXPECT_FLOAT_EQ(Style(5, 10400), 1.0f);
    EXPECT_FLOAT_EQ(r_lightstyles[3].rgb[2], r_lightstyles[3].rgb[0]);

    CL_SetTalProtocol(0);  // protocol 34 reads its own table
    strcpy(cl.configstrings[800 + 6], "z");
    CL_SetLightstyle(6);
    EXPECT_NEAR(Style(6, 10500), 2.0833f, 1e-4);
    // No expectation follows these out-of-range indexes: the calls pass by returning.
    CL_SetLightstyle(-1);
    CL_SetLightstyle(256);
}

TEST_F(FxLights, WorldLightFlashFadesToTheStoredColour)
{
    strcpy(tal_configstrings[5], "0.2 0.4 0.6");
    CL_SetWorldLightFlash(1, 1, 1, 200);
    struct Case {
        int time;
        // The flash blends linearly over its 200 ms: at 10100 half is left, so red is (1 + 0.2) /
        // 2 = 0.6, and at 10200 the stored colour stands alone.
        float r, g, b;
    } cases[] = {{10000, 1, 1, 1}, {10100, 0.6f, 0.7f, 0.8f}, {10200, 0.2f, 0.4f, 0.6f}};
    for (const Case &c : cases) {
        cl.time = c.time;
        CL_AddLightStyles();
        EXPECT_NEAR(r_lightstyles[13].rgb[0], c.r, 1e-5) << c.time;
        EXPECT_NEAR(r_lightstyles[13].rgb[1], c.g, 1e-5) << c.time;
        EXPECT_NEAR(r_lightstyles[13].rgb[2], c.b, 1e-5) << c.time;
    }
    strcpy(tal_configstrings[5], "bad");
    CL_AddLightStyles();
    EXPECT_FLOAT_EQ(r_lightstyles[13].rgb[1], 0.4f);  // the last stored colour
    // Clearing also forgets the stored colour, and the unreadable string cannot bring it back, so
    // the slot falls to 0.
    CL_ClearDlights();
    CL_AddLightStyles();
    EXPECT_EQ(r_lightstyles[13].rgb[1], 0);
}

TEST_F(FxLights, LightsMadeInsideTheStepsDrawFromTheNextFrame)
{
    cls.framecount = 5;
    const vec3_t at = {1, 2, 3};
    int made = FX_LightsMade();
    // A light made while the mark is set is held back for the frame count it was made in. Key 0
    // never matches an earlier light, so the second call takes a slot of its own.
    CL_SetLightStepMark(1);
    CL_NewDLight(0, at, 255, 128, 0, 200, 1000, 0);
    CL_SetLightStepMark(0);
    CL_NewDLight(0, at, 0, 0, 64, 50, 1000, 0);
    EXPECT_EQ(FX_LightsMade(), made + 2);
    CL_AddDLights();
    ASSERT_EQ(r_numdlights, 1);
    EXPECT_EQ(r_dlights[0].intensity, 50);
    // Colour bytes are divided by 256, not 255: 64 gives 0.25 exactly, and 255 stays just below 1.
    EXPECT_EQ(r_dlights[0].color[2], 0.25f);
    cls.framecount = 6;
    r_numdlights = 0;
    CL_AddDLights();
    ASSERT_EQ(r_numdlights, 2);
    EXPECT_EQ(r_dlights[0].intensity, 200);
    EXPECT_EQ(r_dlights[0].color[0], 255.0f / 256);
    EXPECT_EQ(r_dlights[0].origin[2], 3);
}

TEST_F(FxLights, TalExpiryStopsAtTheFirstExpiredLight)
{
    cls.rframetime = 0.1f;
    Lights(6);
    // Time is 10000 here, so 9990 is already past. The first pass clears light 0 and returns at
    // once, leaving the others untouched; the second finds light 0 empty and reaches them, taking
    // 100 * 0.1 = 10 off each living radius.
    const_cast<DynamicLight *>(CL_DynamicLight(0))->die = 9990;
    const_cast<DynamicLight *>(CL_DynamicLight(5))->die = 9990;
    CL_RunDLights();
    EXPECT_EQ(Radius(0), 0);
    EXPECT_EQ(Radius(2), 200);  // neither decayed
    EXPECT_EQ(Radius(5), 200);  // nor expired
    CL_RunDLights();
    EXPECT_FLOAT_EQ(Radius(2), 190);
    EXPECT_EQ(Radius(5), 0);

    // Protocol 34 allows 32 ms and goes on past an expired light.
    CL_ClearDlights();
    CL_SetTalProtocol(0);
    Lights(6);
    // 9990 is 10 ms past and inside the 32 ms allowance, so light 0 only decays; 9900 is 100 ms
    // past and light 5 goes.
    const_cast<DynamicLight *>(CL_DynamicLight(0))->die = 9990;
    const_cast<DynamicLight *>(CL_DynamicLight(5))->die = 9900;
    CL_RunDLights();
    EXPECT_FLOAT_EQ(Radius(0), 190);
    EXPECT_EQ(Radius(5), 0);
    EXPECT_FLOAT_EQ(Radius(2), 190);
}

TEST_F(FxLights, KeysReuseAndABusyTableGivesLightZero)
{
    Lights(CL_MAX_DLIGHTS);
    // With every light alive, key 17 finds its own light at index 16, while key 0 matches none and
    // falls back to light 0. Once light 9 has expired, a new key takes it instead.
    EXPECT_EQ(CL_AllocDlight(17), CL_DynamicLight(16));
    EXPECT_EQ(CL_AllocDlight(0), CL_DynamicLight(0));
    const_cast<DynamicLight *>(CL_DynamicLight(9))->die = 9000;
    EXPECT_EQ(CL_AllocDlight(99), CL_DynamicLight(9));
}

TEST_F(FxLights, ClassicParticlesOneFrameSpraysAndAFullPool)
{
    ClassicParticle *p = CL_AllocClassicParticle();
    ASSERT_TRUE(p);
    VectorSet(p->origin, 1, 2, 3);
    VectorSet(p->velocity, 100, 0, 0);
    p->colour = 7.9f;
    p->alpha = 1.5f;
    // This alpha velocity marks a particle drawn once as it was set up: 500 ms at speed 100 do not
    // move it, alpha is capped at 1 and the colour is cut to 7. The second add finds it gone.
    p->alphaVelocity = CL_ONE_FRAME_ALPHA;
    cl.time += 500;
    CL_AddParticles();
    ASSERT_EQ(r_numparticles, 1);
    EXPECT_EQ(r_particles[0].origin[0], 1);
    EXPECT_EQ(r_particles[0].color, 7);
    EXPECT_EQ(r_particles[0].alpha, 1);
    CL_AddParticles();
    EXPECT_EQ(r_numparticles, 1);

    const vec3_t at = {0, 0, 100}, up = {0, 0, 1};
    CL_ParticleSprayRising(at, up, 5, 10);
    r_numparticles = 0;
    cl.time += 100;
    CL_AddParticles();
    ASSERT_EQ(r_numparticles, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(r_particles[i].color, 5);
        EXPECT_GE(r_particles[i].origin[2], 100 - 4 - 2 + 0.4f - 0.01f);  // spread, velocity, rise
        EXPECT_LT(r_particles[i].alpha, 1);
    }
    // Ten particles are still alive, so this asks for more than the pool has left; the surplus is
    // dropped. Colours now range over the eight entries from 5 to 12.
    CL_ParticleSpray(at, up, 5, CL_MAX_CLASSIC_PARTICLES);
    r_numparticles = 0;
    CL_AddParticles();
    EXPECT_EQ(r_numparticles, CL_MAX_CLASSIC_PARTICLES);
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(r_particles[i].color >= 5 && r_particles[i].color <= 12);
    cl.time += 2000;  // every alpha has run out
    r_numparticles = 0;
    CL_AddParticles();
    EXPECT_EQ(r_numparticles, 0);
    EXPECT_TRUE(CL_AllocClassicParticle());
}

TEST_F(FxLights, TheEntityPassAddsParticlesLightsAndStyles)
{
    strcpy(tal_configstrings[1159 + 2], "z");
    CL_SetLightstyle(2);
    // A one-letter style gives the same value at any time, so the clock does not matter here.
    CL_RunLightStyles();
    Lights(1);
    ClassicParticle *p = CL_AllocClassicParticle();
    p->alpha = 1;
    p->colour = 3;
    cl.frame.servertime = cl.time;
    cl.frame.playerstate.fov = 90;
    r_numentities = 0;
    CL_AddEntities();
    EXPECT_EQ(r_numparticles, 1);
    EXPECT_EQ(r_numdlights, 1);
    EXPECT_NEAR(r_lightstyles[2].rgb[0], 2.0833f, 1e-4);
    EXPECT_EQ(r_lightstyles[0].rgb[0], 1);
}

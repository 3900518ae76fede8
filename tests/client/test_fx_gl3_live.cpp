// The effects on screen: the client with the GL renderer on a private Xvfb, a burst of loose
// particles stepped by the effects frame in front of the view, drawn once through the scene
// record's TalRenderFrame and once, with dv_fxrefapi 0, as palette points on the interim path;
// a screenshot of each. Skipped where Xvfb or the GL renderer is missing. With DV_FX_SHOT_DIR
// set, the two pictures are copied there for a person to look at.

#include "fx_gl3_live.h"
#include "support/missing_tool.h"

namespace {

struct FxGl3 : FxGl3Live {
    // Bright pixels in the middle third of the picture.
    static int BrightMiddle(const Picture &p, bool yellowOnly)
    {
        int n = 0;
        for (int y = p.height / 3; y < p.height * 2 / 3; y++)
            for (int x = p.width / 3; x < p.width * 2 / 3; x++) {
                const unsigned char *c = p.At(x, y);
                n += yellowOnly ? c[0] > 200 && c[1] > 150 && c[2] < 120 : c[0] > 230 && c[1] > 200;
            }
        return n;
    }
};

// A burst of 400 orange and yellow billboards from the room's middle, in front of the view.
void Burst(void)
{
    FxParticleSpawn spawn;
    FX_InitParticleSpawn(&spawn);
    spawn.sprite = 0;
    spawn.life = 5000;
    spawn.blend = 1;
    unsigned seed = 3;
    auto random = [&seed](float scale) {
        seed = seed * 1103515245u + 12345u;
        return ((float)((seed >> 8) & 0xFFFF) / 65535.0f * 2 - 1) * scale;
    };
    for (int i = 0; i < 400; i++) {
        vec3_t dir = {random(1), random(1), random(1)};
        VectorNormalize(dir);
        VectorScale(dir, 20 + random(60) + 60, spawn.velocity);
        VectorSet(spawn.accel, 0, 0, -60);
        spawn.width = spawn.height = 1.5f + (float)(i % 3);
        spawn.red = 255;
        spawn.green = 140 + i % 110;
        spawn.blue = 30;
        spawn.alpha = 230;
        const vec3_t at = {128, 128, 64};
        FX_NewParticle(at, &spawn);
    }
}

}  // namespace

TEST_F(FxGl3, BurstShowsThroughTheSceneRecordAndTheInterimPath)
{
    if (gl3_env->display.empty() || !VID_RendererLoaded())
        MISSING_TOOL() << "no GL renderer under Xvfb here";
    ASSERT_TRUE(FX_HasTalRenderFrame());
    R_BeginRegistration("fxroom");
    R_EndRegistration();
    VectorSet(cl.v_right, 0, -1, 0);
    VectorSet(cl.v_up, 0, 0, 1);
    r_numparticles = 0;
    FrameAt(10000);
    Picture empty = Shot("fx_empty.png");
    ASSERT_GT(empty.width, 0);

    Burst();
    for (int t = 10017; t <= 10200; t += 17) {
        r_numparticles = 0;
        FrameAt(t);
    }
    ASSERT_GT(FX_SceneQuadCount(), 300);
    EXPECT_EQ(r_numparticles, 0) << "the scene slot draws them: nothing on the interim path";
    Picture burst = Shot("fx_burst_scene.png");
    EXPECT_GT(BrightMiddle(burst, false), BrightMiddle(empty, false) + 200);

    Cvar_Set("dv_fxrefapi", "0");
    r_numparticles = 0;
    FrameAt(10217);
    EXPECT_GT(r_numparticles, 400);
    Picture points = Shot("fx_burst_interim.png");
    Cvar_Set("dv_fxrefapi", "1");
    EXPECT_GT(BrightMiddle(points, true), BrightMiddle(empty, true) + 20);
}

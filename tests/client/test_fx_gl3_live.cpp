// The effects on screen: the client with the GL renderer on a private Xvfb, a burst of loose
// particles stepped by the effects frame in front of the view, drawn once through the scene
// record's TalRenderFrame and once, with dv_fxrefapi 0, as palette points on the interim path;
// a screenshot of each. Skipped where Xvfb or the GL renderer is missing. With DV_FX_SHOT_DIR
// set, the two pictures are copied there for a person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/effects/fx_particle.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "support/builders/bsp_builder.h"
#include "support/png_picture.h"
#include "support/private_xvfb.h"

namespace {

class Gl3Environment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("fxgl3");
        bsp::Spec room = bsp::Room(38);
        room.faces = true;
        game->WriteFile("base/maps/fxroom.bsp", bsp::Build(room));
        game->WriteFile("base/pics/colormap.pcx", Colormap());
        // The GL, X and SDL libraries keep blocks for the life of the process.
        LIBRARY_ALLOCATIONS_BEGIN();
        if (access((BuildDir() + "/ref_gl3.so").c_str(), R_OK) == 0) {
            display = server.Start("640x480x24");
            if (!display.empty()) {
                setenv("DISPLAY", display.c_str(), 1);
                setenv("SDL_VIDEODRIVER", "x11", 1);
                setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            }
        }
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);  // first: the renderer reads the palette when it starts
        // The recording renderer first, so that a GL renderer that cannot start falls back to it.
        VID_CheckRestart();
        if (!display.empty()) {
            Cvar_Set("vid_renderer", "gl3");
            VID_RequestRestart(2);
            VID_CheckRestart();
            if (strcmp(Cvar_VariableString("vid_renderer"), "gl3") != 0)
                display.clear();
        }
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
    // A one-pixel PCX whose palette is a grey ramp with pure red at 79 and yellow at 111, so the
    // interim points show colour.
    static std::string Colormap(void)
    {
        std::string file(128, '\0');
        file[0] = 0x0a;
        file[1] = 5;
        file[2] = 1;
        file[3] = 8;
        file[66] = 1;  // bytes per line; the picture is 1 x 1
        file += '\0';  // its pixel
        file += (char)12;
        for (int i = 0; i < 256; i++) {
            unsigned char c[3] = {(unsigned char)i, (unsigned char)i, (unsigned char)i};
            if (i == 79)
                c[0] = 255, c[1] = c[2] = 0;
            if (i == 111)
                c[0] = c[1] = 255, c[2] = 0;
            file.append((const char *)c, 3);
        }
        return file;
    }
    TempTree *game = nullptr;
    PrivateXvfb server;
    std::string display;
};
Gl3Environment *const gl3_env =
    static_cast<Gl3Environment *>(testing::AddGlobalTestEnvironment(new Gl3Environment));

struct FxGl3 : FxFixture {
    // Shows one view of the room with whatever the effects frame built; the picture it took.
    Picture Shot(const char *keepAs)
    {
        RefDef rd = {};
        rd.width = vid_size.width;
        rd.height = vid_size.height;
        rd.fov_x = 90;
        rd.fov_y = (float)(atan(rd.height / (rd.width / tan(90 / 360.0 * M_PI))) * 360.0 / M_PI);
        VectorSet(rd.view_origin, 40, 128, 64);
        rd.render_time = cl.time * 0.001f;
        rd.particles = r_particles;
        rd.particle_count = r_numparticles;
        R_BeginFrame(0);
        FX_RenderFrame(&rd);
        R_EndFrame();
        std::string folder = std::string(FS_Gamedir()) + "/scrnshot";
        std::string path = folder + "/k7_0000.png";
        remove(path.c_str());
        FS_CreatePath((folder + "/x").c_str());
        Cmd_ExecuteString("screenshot png");
        Picture p;
        LoadPng(path, p);
        if (const char *keep = getenv("DV_FX_SHOT_DIR"))
            rename(path.c_str(), (std::string(keep) + "/" + keepAs).c_str());
        else
            remove(path.c_str());
        return p;
    }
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
        GTEST_SKIP() << "no GL renderer under Xvfb here";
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

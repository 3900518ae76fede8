// Temporary entities on screen: the client with the GL renderer on a private Xvfb, a box
// outline, sparks, a tracer and a shock ring built from their messages in front of the view and
// drawn through the scene record; one screenshot. Skipped where Xvfb or the GL renderer is
// missing. With DV_FX_SHOT_DIR set, the picture is copied there for a person to look at.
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
#include "core/net/msg.h"
#include "core/net/net.h"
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

struct FxTentGl3 : FxFixture {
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
    // Pixels of the picture where red clearly outweighs green and blue.
    static int Reddish(const Picture &p)
    {
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const unsigned char *c = p.At(x, y);
                n += c[0] > 150 && c[1] < 80 && c[2] < 80;
            }
        return n;
    }
    // Pixels brighter than the room's grey in every channel.
    static int Bright(const Picture &p)
    {
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const unsigned char *c = p.At(x, y);
                n += c[0] > 200 && c[1] > 200 && c[2] > 200;
            }
        return n;
    }
    void Pos(float x, float y, float z)
    {
        for (float v : {x, y, z})
            MSG_WriteShort(&net_message, (int)(v * 8));
    }
    void Tent(int type)
    {
        net_message.readcount = 0;
        CL_ParseTempEntity(type);
        SZ_Clear(&net_message);
    }
};

}  // namespace

TEST_F(FxTentGl3, BoxSparksTracerAndRingShowOnScreen)
{
    if (gl3_env->display.empty() || !VID_RendererLoaded())
        GTEST_SKIP() << "no GL renderer under Xvfb here";
    ASSERT_TRUE(FX_HasTalRenderFrame());
    R_BeginRegistration("fxroom");
    R_EndRegistration();
    VectorSet(cl.v_right, 0, -1, 0);
    VectorSet(cl.v_up, 0, 0, 1);
    FrameAt(10000);
    Picture empty = Shot("tent_empty.png");
    ASSERT_GT(empty.width, 0);

    SZ_Clear(&net_message);
    Pos(110, 100, 40);  // a red box around the middle of the view
    Pos(150, 156, 88);
    for (int c : {255, 0, 0})
        MSG_WriteByte(&net_message, c);
    Tent(64);
    Pos(128, 128, 50);  // sparks thrown up from below the middle
    MSG_WriteByte(&net_message, 5);
    Tent(0);
    Pos(120, 80, 100);  // a tracer across the top
    MSG_WriteByte(&net_message, 90);
    MSG_WriteByte(&net_message, 5);
    Tent(8);
    Pos(150, 80, 0);  // a ring on the floor to the right
    Tent(21);
    for (int t = 10017; t <= 10085; t += 17)
        FrameAt(t);
    Picture shot = Shot("tent_box_sparks.png");
    EXPECT_GT(Reddish(shot), Reddish(empty) + 50);
    EXPECT_GT(Bright(shot), Bright(empty) + 20);
}

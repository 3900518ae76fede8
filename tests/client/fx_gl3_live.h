// The effects on screen: the client with the GL renderer on a private Xvfb over a room map,
// and a fixture that draws one view of whatever the effects frame built and reads the picture
// back. Each live test program includes it once. With DV_FX_SHOT_DIR set, pictures are kept there
// for a person to look at.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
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

struct FxGl3Live : FxFixture {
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
};

}  // namespace

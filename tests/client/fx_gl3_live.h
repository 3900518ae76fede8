// The effects on screen: the client with the GL renderer on a private Xvfb over a room map (and
// two lit ones), and a fixture that draws one view of whatever the effects frame built and reads
// the picture back. Each live test program includes it once. With DV_FX_SHOT_DIR set, pictures
// are kept there for a person to look at.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "client/effects/fx_particle.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/lit_bsp_builder.h"
#include "support/png_picture.h"
#include "support/private_xvfb.h"

namespace {

const int FLICKER_STYLE = 9;  // the style of every face of the map "styleroom"


class Gl3Environment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("fxgl3");
        bsp::Spec room = bsp::Room(38);
        room.faces = true;
        game->WriteFile("base/maps/fxroom.bsp", bsp::Build(room));
        game->WriteFile("base/maps/litroom.bsp", LitRoom(0));
        game->WriteFile("base/maps/styleroom.bsp", LitRoom(FLICKER_STYLE));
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
        FS_Shutdown();  // and with it the thread that watches the game folders
        delete game;
        LeakCheckOnceThreadsEnd();
    }
    // The room of 256 x 256 x 128 with lightmaps of 100 in every luxel, all of one style.
    static std::string LitRoom(int style)
    {
        bsp::LitSpec spec = bsp::LitRoom();
        spec.fill = {100, 100, 100};
        std::vector<bsp::LitFace> faces;
        std::string file = bsp::BuildLit(spec, &faces);
        size_t records = (size_t)bsp::LumpRange(file, 6).first;
        for (const bsp::LitFace &f : faces)
            file[records + 44 * (size_t)f.index + 22] = (char)style;  // the face's first style
        return file;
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
        file[65] = 1;  // one plane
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
        RefDef rd = View({40, 128, 64}, {0, 0, 0});
        return Show(rd, keepAs);
    }
    // A full-screen view from the point at the angles, with the frame's particles.
    static RefDef View(std::array<float, 3> origin, std::array<float, 3> angles)
    {
        RefDef rd = {};
        rd.width = vid_size.width;
        rd.height = vid_size.height;
        rd.fov_x = 90;
        rd.fov_y = (float)(atan(rd.height / (rd.width / tan(90 / 360.0 * M_PI))) * 360.0 / M_PI);
        VectorSet(rd.view_origin, origin[0], origin[1], origin[2]);
        VectorSet(rd.view_angles, angles[0], angles[1], angles[2]);
        rd.render_time = cl.time * 0.001f;
        rd.particles = r_particles;
        rd.particle_count = r_numparticles;
        return rd;
    }
    // Draws the view (and then the 2D overlay, when given) and reads the frame back.
    Picture Show(RefDef &rd, const char *keepAs, const std::function<void()> &overlay = {})
    {
        R_BeginFrame(0);
        FX_RenderFrame(&rd);
        if (overlay)
            overlay();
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

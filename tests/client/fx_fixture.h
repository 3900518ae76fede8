// The effects fixture: the started client on a game tree of effect files, an active Tal
// connection set directly, the recording sound module's log, and one effects frame at a time.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "client/cl_parse.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "core/files/files.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "tools/writers/eft_builder.h"
#include "tools/writers/pak_builder.h"

// The game tree: effect files of the newest versions under the given names, one broken.
class FxEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("fx");
        EftVersions v;
        for (const char *name : {"blood", "brain", "terrain", "terrain_rain", "spark", "Rain"})
            game->WriteFile(std::string("base/effects/") + name + ".eft", BuildEft(v));
        game->WriteFile("base/effects/broken.eft", BuildEft(v) + "x");
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
    }
    void TearDown() override { delete game; }
    TempTree *game = nullptr;
};


// An active Tal connection at client time 10 s, the effects cvars at their defaults and the
// effects system at level start.
struct FxFixture : testing::Test {
    void SetUp() override
    {
        CL_ClearState();
        cls.state = ca_active;
        cls.server_protocol = 33;
        CL_SetTalProtocol(1);
        cl.time = 10000;
        cls.rframetime = 0;
        cls.realtime = 50000;
        FX_Init();
        FS_ForgetAllRefused();  // each test reads the effect files anew
        for (const char *name : {"fx_sim_time", "cl_freezequads", "freezeworld", "dv_fxtrace", "r_dv_rain",
                                 "sc_framerate"})
            Cvar_Set(name, Cvar_FindVar(name) ? Cvar_FindVar(name)->default_string : "0");
        FX_LevelStart();
    }
    void TearDown() override { Disconnected(); }

    // One effects frame at client time ms; the steps it ran.
    int FrameAt(int ms, float frameTime = 0.016f)
    {
        cl.time = ms;
        cls.rframetime = frameTime;
        int before = FX_StepCount();
        FX_RunFrame();
        return FX_StepCount() - before;
    }
};

// Level preparation: the map name, registration stopping at a gap in the configstrings, the
// custom weapon-model list, the sky, the loading progress and the prepared flag.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "client/cl_parse.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/com_frame.h"
#include "core/load_timings.h"
#include "core/shared.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"

namespace {

// The recording renderer hands out handles only for files it finds.
class PrepEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("prep");
        for (const char *name : {"maps/sample.bsp", "models/a.md2", "models/b.md2", "models/late.md2",
                                 "pics/one.pcx", "pics/two.pcx"})
            game->WriteFile(std::string("base/") + name, "data");
        // The HUD's precache registers the default string packages again: a game has them.
        const char *packages[] = {"general", "weapons", "items", "dm_generic"};
        for (int i = 0; i < 4; i++)
            game->WriteFile(std::string("base/strip/") + packages[i] + ".sp", SpBuilder().Id(i + 1).Reference(packages[i]).Build());
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();  // the renderer lets go of its handles
        delete game;
    }
    TempTree *game = nullptr;
};
testing::Environment *const prep_env = testing::AddGlobalTestEnvironment(new PrepEnvironment);

void SetConfig(int index, const char *text) { Com_strlcpy(cl.configstrings[index], text, CL_CONFIGSTRING_LEN); }

struct Prep : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(VID_RendererLoaded());
        ConnectLoopback(ca_connected);
        cls.disable_screen = 0;
        cls.server_protocol = 34;
        CL_SetTalProtocol(0);
        Cvar_Set("ref_null_trace", "1");
        Cvar_Set("ref_null_calls", "");
    }
    void TearDown() override
    {
        Cvar_Set("ref_null_trace", "0");
        Disconnected();
    }
};

}  // namespace

TEST_F(Prep, EmptyMapLeavesTheRefreshUnprepared)
{
    PrintCapture capture;
    CL_PrepRefresh();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(cl.refresh_prepped, 0);
}

TEST_F(Prep, RegistersUpToTheFirstGap)
{
    SetConfig(CS_MODELS + 1, "maps/sample.bsp");
    SetConfig(CS_MODELS + 2, "models/a.md2");
    SetConfig(CS_MODELS + 3, "#custom.md2");
    SetConfig(CS_MODELS + 4, "models/b.md2");
    SetConfig(CS_MODELS + 6, "models/late.md2");  // behind the gap at 5
    SetConfig(545, "one");
    SetConfig(547, "two");  // behind the gap at image 2
    SetConfig(2, "space");
    SetConfig(3, "0 0 1");
    SetConfig(4, "12");
    PrintCapture capture;
    CL_PrepRefresh();
    EXPECT_EQ(capture.text().substr(0, 13), "Map: sample\rp");
    EXPECT_NE(capture.text().find("pics\rmodels\rimages\rclients\rsky\r" + std::string(37, ' ') + "\r"),
              std::string::npos);
    EXPECT_NE(cl.model_draw[1], nullptr);
    EXPECT_NE(cl.model_draw[2], nullptr);
    EXPECT_EQ(cl.model_draw[3], nullptr);  // a custom weapon model, not registered
    EXPECT_NE(cl.model_draw[4], nullptr);
    EXPECT_EQ(cl.model_draw[6], nullptr);
    EXPECT_NE(cl.image_precache[1], nullptr);
    EXPECT_EQ(cl.image_precache[3], nullptr);
    EXPECT_EQ(cl_num_weaponmodels, 2);
    EXPECT_STREQ(cl_weaponmodels[0], "weapon.md2");
    EXPECT_STREQ(cl_weaponmodels[1], "custom.md2");
    std::string calls = Cvar_VariableString("ref_null_calls");
    EXPECT_EQ(RefCallCount(calls, "BeginRegistration"), 1);
    EXPECT_EQ(RefCallCount(calls, "SetSky"), 1);
    EXPECT_EQ(RefCallCount(calls, "EndRegistration"), 1);
    EXPECT_EQ(cl.refresh_prepped, 1);
    EXPECT_EQ(cl.force_refdef, 1);
}

TEST_F(Prep, WeaponListTakesNineteenNames)
{
    SetConfig(CS_MODELS + 1, "maps/sample.bsp");
    for (int i = 0; i < 25; i++)
        SetConfig(CS_MODELS + 2 + i, ("#w" + std::to_string(i)).c_str());
    CL_PrepRefresh();
    EXPECT_EQ(cl_num_weaponmodels, CL_MAX_WEAPONMODELS);
    EXPECT_STREQ(cl_weaponmodels[0], "weapon.md2");
    EXPECT_STREQ(cl_weaponmodels[19], "w18");
}

// Under the Tal protocol the menus' loading bar advances to the end.
TEST_F(Prep, TalProgressReachesTheEnd)
{
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    Cvar_Set("menu_loading", "0");
    SetConfig(CS_MODELS + 1, "maps/sample.bsp");
    CL_PrepRefresh();
    EXPECT_FLOAT_EQ(Cvar_VariableValue("menu_loading"), 1);
    EXPECT_EQ(cl.refresh_prepped, 1);
}

// A level of a remote server (no map command of this process started it) is timed from the
// preparation on, and its report gives the client's part.
TEST_F(Prep, ARemoteServersLevelGetsItsLoadTimeReport)
{
    ASSERT_EQ(Com_ServerState(), 0);
    com_loadTimings = LoadTimings{};
    SetConfig(CS_MODELS + 1, "maps/sample.bsp");
    CL_PrepRefresh();
    EXPECT_NE(com_loadTimings.start, 0);
    PrintCapture capture;
    SCR_EndLoadingPlaque();
    EXPECT_EQ(capture.text().rfind("DVLOADTIME maps/sample.bsp ", 0), 0u) << capture.text();
    EXPECT_NE(capture.text().find(" ms (no local server; client models/images "), std::string::npos);
    EXPECT_EQ(com_loadTimings.start, 0);
}

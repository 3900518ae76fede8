// host_speeds on a frame of the game program: the renderer's column is the time the client's
// drawing took (here a renderer that takes 40 ms a frame), and the client's column the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client_harness.h"
#include "core/com_frame.h"
#include "support/capture.h"

static testing::Environment *const client_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

const int RENDERER_MS = 40;

TEST(HostSpeeds, TheRendererColumnIsTheDrawingTime)
{
    Cvar_GetInternal("cl_async", "0", 0);
    Cvar_GetInternal("vid_maxfps", "10", 0);
    Cvar_GetInternal("host_speeds", "0", 0);
    cls.disable_screen = 0;
    Com_Frame(1000000);  // the renderer is loaded on the first drawn frame
    ASSERT_TRUE(VID_RendererLoaded());

    Cvar_Set("ref_null_frame_ms", std::to_string(RENDERER_MS).c_str());
    Cvar_Set("host_speeds", "1");
    PrintCapture out;
    Com_Frame(1000000);
    Cvar_Set("host_speeds", "0");
    Cvar_Set("ref_null_frame_ms", "0");
    size_t at = out.text().find("all:");
    ASSERT_NE(at, std::string::npos) << out.text();
    int all = -1, sv = -1, gm = -1, cl = -1, rf = -1;
    ASSERT_EQ(sscanf(out.text().c_str() + at, "all:%d sv:%d gm:%d cl:%d rf:%d", &all, &sv, &gm, &cl, &rf), 5)
        << out.text();
    EXPECT_GE(rf, RENDERER_MS) << out.text();
    EXPECT_GE(cl, 0) << "the drawing is not counted twice";
    EXPECT_GE(all, rf);
    EXPECT_EQ(gm, 0);
}

}  // namespace

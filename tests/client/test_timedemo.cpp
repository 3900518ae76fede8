// The line a timedemo ends with.
#include <gtest/gtest.h>

#include <string>

#include "client/cl_conn.h"
#include "client_harness.h"
#include "core/platform/sys.h"
#include "support/capture.h"

testing::Environment *const timedemo_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

// A fast machine draws a short demo's one frame and reaches its end within one millisecond: the
// line still says how many frames were drawn.
TEST(Timedemo, FramesWithinAMillisecondStillGetTheirLine)
{
    ConnectLoopback(ca_active);
    Cvar_Set("timedemo", "1");
    PrintCapture out;
    cl.timedemo_frames = 1;
    cl.timedemo_start = Sys_TimeMillis();
    CL_Disconnect();
    Cvar_Set("timedemo", "0");
    std::string printed = out.text();
    size_t line = printed.find("1 frames, ");
    ASSERT_NE(line, std::string::npos) << printed;
    EXPECT_NE(printed.find(" fps\n", line), std::string::npos) << printed;
    EXPECT_EQ(cls.state, ca_disconnected);
}

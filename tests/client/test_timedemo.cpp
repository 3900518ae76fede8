// The line a timedemo ends with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/cl_conn.h"
#include "client_harness.h"
#include "core/platform/sys.h"
#include "support/capture.h"

testing::Environment *const timedemo_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

// A clock that stands still where the system's stood: the demo's frame and its end fall in the
// same millisecond.
static int64_t still_micros;
static int64_t StillClock() { return still_micros; }

// A fast machine draws a short demo's one frame and reaches its end within one millisecond: the
// line still says how many frames were drawn, counting that time as one millisecond.
TEST(Timedemo, FramesWithinAMillisecondStillGetTheirLine)
{
    ConnectLoopback(ca_active);
    Cvar_Set("timedemo", "1");
    PrintCapture out;
    still_micros = Sys_RawMicros();
    Sys_SetClockSource(StillClock);
    cl.timedemo_frames = 1;
    cl.timedemo_start = Sys_TimeMillis();
    CL_Disconnect();
    Sys_SetClockSource(nullptr);
    Cvar_Set("timedemo", "0");
    EXPECT_NE(out.text().find("1 frames, 0.0 seconds: 1000.0 fps\n"), std::string::npos) << out.text();
    EXPECT_EQ(cls.state, ca_disconnected);
}

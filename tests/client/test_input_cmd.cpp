// Movement commands from the buttons, with a fake input clock.
#include "client/cl_input.h"
#include "client_harness.h"
#include "core/platform/sys.h"

static testing::Environment *const input_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

int64_t fake_micros = 1000000;
int64_t FakeClock(void) { return fake_micros; }

struct InputCmd : testing::Test {
    void SetUp() override
    {
        Sys_SetClockSource(FakeClock);
        CL_ClearState();
        cls.nframetime = 0.05f;
        ClientCmd warm;
        CL_CreateCmd(&warm);  // starts the frame clock
    }
    void TearDown() override { Sys_SetClockSource(nullptr); }
    void Run(const char *text)
    {
        Cbuf_AddText(text);
        Cbuf_Execute();
    }
    ClientCmd After(int ms)
    {
        fake_micros += (int64_t)ms * 1000;
        ClientCmd cmd;
        CL_CreateCmd(&cmd);
        return cmd;
    }
};

TEST_F(InputCmd, KeyFractionsAndDiagonals)
{
    int t = Sys_TimeMillis();
    Run(("+forward 10 " + std::to_string(t) + "\n").c_str());
    Run(("-forward 10 " + std::to_string(t + 25) + "\n").c_str());
    EXPECT_EQ(After(50).forwardmove, 100);  // held half the frame
    Run("+forward 10\n");
    Run("+moveright 11\n");
    ClientCmd both = After(50);
    EXPECT_EQ(both.forwardmove, 141);
    EXPECT_EQ(both.sidemove, 141);
    Run("-forward 10\n-moveright 11\n");
    After(50);
}

TEST_F(InputCmd, PitchClampAndMsec)
{
    cl.frame.playerstate.pmove.delta_angles[0] = (int16_t)(20 * 65536 / 360);
    cl.viewangles[0] = 80;
    After(50);
    EXPECT_NEAR(cl.viewangles[0], 69, 0.01);
    cl.frame.playerstate.pmove.delta_angles[0] = 0;
    cls.nframetime = 0.3f;
    EXPECT_EQ(After(50).msec, 100);
    cls.nframetime = 0.05f;
    EXPECT_EQ(After(50).msec, 50);

}

TEST_F(InputCmd, LeanRules)
{
    Run("+use 5\n+moveright 6\n");
    After(50);
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, -1);
    Run("+leanleft 7\n");
    After(50);
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, 1);
    Run("-use\n-moveright\n-leanleft\n");
    After(50);
    After(50);
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, 0);
}

}  // namespace

// Movement commands from the buttons, with a fake input clock.
#include "client/cl_parse.h"
#include "client/cl_input.h"
#include "client_harness.h"
#include "core/platform/sys.h"
#include "support/capture.h"

// Checks how typed button commands, frame time and player state turn into the movement command
// that CL_CreateCmd builds. A test queues text such as "+forward 10 1000" (button, key number,
// press time in ms), runs it through the command buffer, moves a fake clock forward and reads the
// command made for that span. Button states and cvars are globals that outlive a test, so each
// test depends on the releases made by the one before it. The variable here exists only so that
// its initializer registers the environment before the tests run; GoogleTest owns the object.
static testing::Environment *const input_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

// Not reset between tests, so time only runs forward for the client's globals.
int64_t fake_micros = 1000000;
int64_t FakeClock(void) { return fake_micros; }

struct InputCmd : testing::Test {
    void SetUp() override
    {
        Sys_SetClockSource(FakeClock);
        CL_ClearState();
        cls.nframetime = 0.05f;
        ClientCmd warm;
        // Without this first command, the first After(50) would not measure a 50 ms frame.
        CL_CreateCmd(&warm);  // starts the frame clock
    }
    void TearDown() override
    {
        // A bare release lets go of a button whichever keys hold it. Strafe and lean buttons are
        // not in this list, so a test that presses them must release them itself.
        Run("-forward\n-use\n-attack\n-speed\n");
        cls.state = ca_disconnected;
        memset(cl_playerstates, 0, sizeof(cl_playerstates));
        Sys_SetClockSource(nullptr);
    }
    // The Tal player state of a server frame, holding the fields a command reads.
    static void SetPlayerFacts(int serverframe, int movementType, int mode, int cinematic)
    {
        ClientPlayerState *ps = CL_PlayerStateFrame(serverframe);
        // Wiping the slot first means a field not set below reads as zero, not as a leftover of an
        // earlier test.
        memset(ps, 0, sizeof(*ps));
        ps->valid = 1;
        ps->serverframe = serverframe;
        ps->pmTypeRaw = movementType;
        ps->remoteViewActive = mode;
        ps->cinematicFreeze = cinematic;
    }
    // An active Tal connection whose current frame carries these player-state fields.
    void ActiveFrame(int movementType, int mode, int cinematic)
    {
        cls.state = ca_active;
        cls.server_protocol = 33;
        CL_SetTalProtocol(1);
        cl.frame.valid = 1;
        // Must equal the number given to SetPlayerFacts below, or the command would not find these
        // fields as the current state.
        cl.frame.serverframe = 40;
        SetPlayerFacts(40, movementType, mode, cinematic);
    }
    // The present clock plus an offset in ms, as the time argument of a button command; a negative
    // offset puts the press before the frame began.
    std::string Time(int offset) { return std::to_string(Sys_TimeMillis() + offset); }
    void Run(const std::string &text)
    {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }
    ClientCmd After(int ms)
    {
        // The clock moves before the command is built, so the new command covers exactly these ms.
        // After(0) just closes the running frame.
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
    // Diagonal movement is scaled to keep its total speed: 200 / sqrt(2) = 141.4, cut to 141 on
    // each axis.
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
    // The limit applies to the view angle plus the server's delta: 80 + 20 = 100 is cut to 89, and
    // 89 - 20 leaves 69.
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
    // Lean is not in the returned command but in a ring slot picked by the outgoing sequence
    // number.
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, -1);
    Run("+leanleft 7\n");
    After(50);
    // The lean button wins over use with moveright, which is still held and alone gave -1.
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, 1);
    Run("-use\n-moveright\n-leanleft\n");
    After(50);
    After(50);
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, 0);
}

TEST_F(InputCmd, KeyFractionTable)
{
    // Presses as (down, up) in ms from the start of a 50 ms frame; up < 0: still held at its end.
    struct {
        const char *name;
        std::vector<std::pair<int, int>> presses;
        // Expected speed is 200 times the held share of the frame: two taps of 5 and 15 ms give 20
        // / 50 * 200 = 80. Time held before the frame does not count, so the press at -500 gives
        // 200, not more.
        int forward;
    } cases[] = {
        {"held across the frame", {{-500, -1}}, 200},
        {"pressed at mid-frame", {{25, -1}}, 100},
        {"tapped for 10 ms", {{10, 20}}, 40},
        {"tapped twice", {{0, 5}, {30, 45}}, 80},
    };
    for (const auto &c : cases) {
        After(0);  // the frame starts now
        for (auto p : c.presses) {
            Run("+forward 10 " + Time(p.first) + "\n");
            if (p.second >= 0)
                Run("-forward 10 " + Time(p.second) + "\n");
        }
        EXPECT_EQ(After(50).forwardmove, c.forward) << c.name;
        Run("-forward 10 " + Time(0) + "\n");
        After(50);
    }
}

TEST_F(InputCmd, ConsoleButtonsThirdKeyAndStrayRelease)
{
    // Typed without a key: held by key -1 from 100 ms ago, released wholly by a bare "-".
    Run("+forward\n");
    EXPECT_EQ(After(50).forwardmove, 200);
    Run("-forward\n");
    EXPECT_EQ(After(50).forwardmove, 0);

    PrintCapture out;
    Run("+attack 1\n+attack 2\n+attack 3\n");
    EXPECT_TRUE(out.contains("Three keys down for a button!\n"));
    Run("-attack 3\n-attack 1\n");  // 3 never held it; 2 still does
    EXPECT_EQ(After(50).buttons & 1, 1);
    // The press was already reported by the command above, so this release leaves no bit behind;
    // releasing key 2 again changes nothing.
    Run("-attack 2\n-attack 2\n");
    EXPECT_EQ(After(50).buttons & 1, 0);

    // Two commands in one millisecond: the frame is 1 ms, never 0.
    Run("+forward 10 " + Time(0) + "\n");
    EXPECT_EQ(After(0).forwardmove, 0);
    EXPECT_EQ(After(1).forwardmove, 200);
}

TEST_F(InputCmd, TapFiresOnceAndRunBit)
{
    Run("+attack 20 " + Time(5) + "\n-attack 20 " + Time(10) + "\n");
    EXPECT_EQ(After(50).buttons & 1, 1);
    EXPECT_EQ(After(50).buttons & 1, 0);

    // The run bit is set when exactly one of cl_run and the speed button is on; with both on they
    // cancel out.
    Cvar_ForceSet("cl_run", "1");
    EXPECT_EQ(After(50).buttons & 32, 32);
    Run("+speed 30\n");
    EXPECT_EQ(After(50).buttons & 32, 0);
    Cvar_ForceSet("cl_run", "0");
    EXPECT_EQ(After(50).buttons & 32, 32);
}

TEST_F(InputCmd, LongFrameMsec)
{
    struct {
        float frame;
        int msec;
    } cases[] = {{0.05f, 50}, {0.25f, 250}, {0.26f, 100}, {0.5f, 100}};
    for (auto c : cases) {
        // The msec field follows this frame time, not the fake clock, which moves 50 ms in each
        // case. 250 ms still passes unchanged, while 260 falls back to 100.
        cls.nframetime = c.frame;
        EXPECT_EQ(After(50).msec, c.msec) << c.frame;
    }
}

TEST_F(InputCmd, UseTurnsMoveKeysIntoLeaning)
{
    Run("+use 5\n+moveright 6\n");
    ClientCmd cmd = After(50);
    EXPECT_EQ(cmd.sidemove, 0);  // leans, does not strafe
    EXPECT_EQ(cmd.buttons & 2, 2);
    Run("-moveright 6\n+moveleft 7\n");
    After(50);
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, 1);
    Run("+leanright 8\n");
    After(50);
    EXPECT_EQ(cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK].lean, -1);
    // TearDown does not release moveleft or leanright, so they would stay down in later tests.
    Run("-leanright 8\n-moveleft 7\n-use 5\n");
    After(50);
}

TEST_F(InputCmd, PlayerStateFieldsGateTheButtons)
{
    Run("+attack 1\n");
    ActiveFrame(3, 2, 0);  // movement type 3: attack acts; mode 2: no weapon bits
    ClientCmd cmd = After(50);
    EXPECT_EQ(cmd.buttons & 64, 64);
    EXPECT_EQ(cmd.buttons & 1, 0);
    ActiveFrame(0, 1, 0);
    cmd = After(50);
    EXPECT_EQ(cmd.buttons & 64, 0);
    EXPECT_EQ(cmd.buttons & 1, 1);
    // The fields of an older frame are not the current state's.
    SetPlayerFacts(39, 3, 2, 0);
    EXPECT_EQ(After(50).buttons & 65, 1);
}

TEST_F(InputCmd, CinematicHoldAndSkip)
{
    ActiveFrame(0, 0, 1);
    EXPECT_EQ(CL_InGameCinematic(), 1);
    Run("+forward 10\n");
    ClientCmd cmd = After(50);
    EXPECT_EQ(cmd.forwardmove, 0);  // no movement during the cinematic
    EXPECT_EQ(cmd.buttons & 64, 0);
    Run("cinskip\n");
    EXPECT_EQ(After(50).buttons & 64, 64);
    EXPECT_EQ(After(50).buttons & 64, 0);  // once only

    // The console key skips in place of opening the console.
    cls.key_dest = key_game;
    // The call has a side effect: while refusing the console it requests the skip that the next
    // command carries as bit 64.
    EXPECT_EQ(CL_ConsoleAllowed(), 0);
    EXPECT_EQ(After(50).buttons & 64, 64);
    Run("+use 5\n");
    EXPECT_EQ(After(50).buttons & 64, 64);
    EXPECT_EQ(After(50).buttons & 64, 64);  // use held: every command
    Run("-use 5\n");

    // Rewriting the current frame's slot ends the cinematic without a new server frame.
    SetPlayerFacts(40, 0, 0, 0);
    EXPECT_EQ(CL_InGameCinematic(), 0);
    EXPECT_EQ(CL_ConsoleAllowed(), 1);
    Cvar_ForceSet("console", "0");
    EXPECT_EQ(CL_ConsoleAllowed(), 0);
    // Puts the cvar back, since its value would outlast this test.
    Cvar_ForceSet("console", "1");
}

TEST_F(InputCmd, ForceFeedbackReportsNoDevice)
{
    PrintCapture out;
    // 10000 is the top of the range and gets as far as looking for a device; -1 and 4 are out of
    // range and print usage. The last command shuts down before it initializes again.
    Run("ff_spring 10000\nff_spring -1\nff_tension 4\nff_usejoy\n");
    EXPECT_EQ(out.text(), "No spring device\nff_spring <0..10000>\nff_tension <tension [0..3]>\n"
                          "\n\a------- Force Feedback Shutdown -------\n"
                          "\n\a------- Force Feedback Initialization -------\n"
                          "Creating feedback device:\n...no feedback devices found\n");
}

}  // namespace

// Touch controls scripted through touch_fake: the stick and look fingers, the HUD boxes' taps and
// long presses, the shared fire counter, throws and their cancel, the duck toggle released when
// the gamepad takes over, the aim-assist cone, and the throw preview and overlay on a built map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_parse.h"
#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/collision/cmodel.h"
#include "core/shared.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"

namespace {

class TouchEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        ClientEnvironment::SetUp();
        Key_Init();
    }
};
testing::Environment *const touch_env = testing::AddGlobalTestEnvironment(new TouchEnvironment);

const int FRAME = 5;

using Lines = std::vector<std::string>;

// What the overlay drew through the HUD.
struct Drawn {
    std::vector<std::string> strings;
    int lines = 0, preview_lines = 0, fills = 0;
} drawn;

const InTouchHud recording_hud = {
    [](int element, int *x, int *y, int *w, int *h) {  // the item box, then the weapon box
        *x = element ? 520 : 400;
        *y = 420;
        *w = *h = 50;
        return 1;
    },
    [](int, int, int, int, const byte *) { drawn.fills++; },
    [](int, int, int, int, int, int r, int g, int b, int a) {
        drawn.lines++;
        if (r == 255 && g == 255 && b == 255 && a == 220)
            drawn.preview_lines++;
    },
    [](int, int, const char *text, int, int, int, int, int, int) { drawn.strings.push_back(text); },
    [](const char *text, int) { return (int)strlen(text) * 8; },
    [](int) { return 18; },
};

class Touch : public testing::Test {
protected:
    ClientCmd cmd = {};

    void SetUp() override
    {
        vid_size = {1000, 500};  // buttons: FIRE (949, 300), DUCK (855, 455), item (70, 190), CANCEL (845, 190)
        ConnectLoopback(ca_active);  // commands for the server have a channel to go to
        cls.key_dest = key_game;
        cls.server_protocol = 0;
        CL_SetTalProtocol(1);
        cls.realtime = 10000;
        cl.frame.serverframe = FRAME;
        ClientPlayerState &ps = cl_playerstates[FRAME];
        ps = {};
        ps.valid = 1;
        ps.serverframe = FRAME;
        ps.stats[6] = 2;  // crosshair shown
        for (const char *name : {"touch_sens", "touch_joyradius", "touch_size", "touch_invert", "touch_leftfire",
                                 "touch_leftitem", "touch_autoaim", "touch_autofire", "touch_crosshair",
                                 "dv_autoaim_angle"})
            Cvar_Set(name, Cvar_FindVar(name)->default_string);
        Cvar_Set("in_touch", "1");
        Cvar_Set("cl_forwardspeed", "200");
        Cvar_Set("cl_sidespeed", "200");
        IN_TouchSetHud(&recording_hud);
        IN_TouchReleaseAll();
        RunQueuedLines();
        VectorClear(cl.viewangles);
    }

    void TearDown() override { IN_TouchSetHud(nullptr); }

    static ClientPlayerState &State() { return cl_playerstates[FRAME]; }

    // One finger event through the console command (its ids are offset by 1000).
    static void Fake(int id, int type, float x, float y)
    {
        char line[128];
        snprintf(line, sizeof(line), "touch_fake %d %d %g %g", id, type, x, y);
        Cmd_ExecuteString(line);
    }
    static void Tap(int id, float x, float y)
    {
        Fake(id, 0, x, y);
        Fake(id, 2, x, y);
    }

    void Move(void)
    {
        cmd = {};
        IN_TouchMove(&cmd);
    }
};

TEST_F(Touch, TwoLeftFingersAreStickThenLook)
{
    Fake(1, 0, 0.1f, 0.6f);
    Fake(2, 0, 0.3f, 0.7f);
    Move();
    EXPECT_EQ(cmd.forwardmove, 0);
    Fake(2, 1, 0.35f, 0.7f);  // 50 pixels right: 50 x 180 / 1000 degrees
    Move();
    EXPECT_FLOAT_EQ(cl.viewangles[YAW], -9);
    EXPECT_EQ(cmd.forwardmove, 0);
    Fake(1, 1, 0.1f, 0.5f);  // 50 pixels up on a stick of radius 65
    Move();
    EXPECT_EQ(cmd.forwardmove, (int)(2 * 50.0f / 65 * 200));
    EXPECT_EQ(cmd.sidemove, 0);
    EXPECT_FLOAT_EQ(cl.viewangles[YAW], -9);
    EXPECT_TRUE(RunQueuedLines().empty());

    // Looking down stops at 89 degrees; touch_invert turns the other way.
    Fake(2, 1, 0.35f, 1.0f);
    Move();
    EXPECT_FLOAT_EQ(cl.viewangles[PITCH], 27);
    Cvar_Set("touch_invert", "1");
    Fake(2, 1, 0.35f, 0.0f);
    Move();
    EXPECT_FLOAT_EQ(cl.viewangles[PITCH], 89);
}

TEST_F(Touch, StickCentreIsDraggedAlong)
{
    Fake(1, 0, 0.1f, 0.6f);   // centre (100, 300)
    Fake(1, 1, 0.3f, 0.6f);   // 200 pixels right: full speed, the centre follows to 235
    Move();
    EXPECT_EQ(cmd.sidemove, 400);
    Fake(1, 1, 0.235f, 0.6f);  // back on the dragged centre: standing still
    Move();
    EXPECT_EQ(cmd.sidemove, 0);
    EXPECT_EQ(cmd.forwardmove, 0);
    Fake(1, 1, 0.2f, 0.6f);
    Move();
    EXPECT_EQ(cmd.sidemove, (int)(2 * -35.0f / 65 * 200));
    Fake(1, 1, 0.203f, 0.6f);  // within the dead zone of the centre
    Move();
    EXPECT_EQ(cmd.sidemove, (int)(2 * -32.0f / 65 * 200));
    Fake(1, 2, 0.2f, 0.6f);
    Fake(1, 0, 0.4f, 0.6f);  // a new press is a new centre
    Move();
    EXPECT_EQ(cmd.sidemove, 0);
}

TEST_F(Touch, HudBoxesTapAndHold)
{
    struct Case {
        float x;
        const char *tap, *hold;
    } cases[] = {{0.42f, "itemnext", "itemuse"}, {0.54f, "weapnext", "weapprev"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tap);
        Tap(1, c.x, 0.88f);
        EXPECT_EQ(RunQueuedLines(), Lines{c.tap});
        Fake(2, 0, c.x, 0.88f);
        cls.realtime += 440;
        Move();
        EXPECT_TRUE(RunQueuedLines().empty());
        cls.realtime += 60;  // 500 ms
        Move();
        EXPECT_EQ(RunQueuedLines(), Lines{c.hold});
        cls.realtime += 500;
        Move();
        Fake(2, 2, c.x, 0.88f);
        EXPECT_TRUE(RunQueuedLines().empty());
    }
}

TEST_F(Touch, FireAndLeftFireShareOnePress)
{
    Cvar_Set("touch_leftitem", "0");
    Fake(1, 0, 0.949f, 0.6f);
    Fake(2, 0, 0.07f, 0.38f);
    EXPECT_EQ(RunQueuedLines(), Lines{"+attack"});
    Fake(1, 2, 0.949f, 0.6f);
    EXPECT_TRUE(RunQueuedLines().empty());
    Fake(2, 2, 0.07f, 0.38f);
    EXPECT_EQ(RunQueuedLines(), Lines{"-attack"});

    // Auto-fire joins the same counter: the finger's release leaves the shot going.
    Cvar_Set("touch_autofire", "1");
    Fake(1, 0, 0.949f, 0.6f);
    State().stats[8] = 0x1000;
    Move();
    Fake(1, 2, 0.949f, 0.6f);
    EXPECT_EQ(RunQueuedLines(), Lines{"+attack"});
    State().stats[8] = 0;
    cls.realtime += 100;  // stays on briefly after the target leaves the crosshair
    Move();
    EXPECT_TRUE(RunQueuedLines().empty());
    cls.realtime += 100;
    Move();
    EXPECT_EQ(RunQueuedLines(), Lines{"-attack"});
}

TEST_F(Touch, ThrowsAndTheirCancel)
{
    State().stats[0] = 6;  // grenade held
    State().stats[7] = 2;
    State().stats[13] = 3;
    Fake(1, 0, 0.07f, 0.38f);
    Fake(1, 2, 0.845f, 0.38f);  // let go on CANCEL's place
    Fake(1, 0, 0.07f, 0.38f);
    Fake(1, 2, 0.6f, 0.5f);
    EXPECT_EQ(RunQueuedLines(), Lines{"itemuse grenade"});

    // Pressing CANCEL while aiming cancels the aim.
    Fake(1, 0, 0.07f, 0.38f);
    Fake(2, 0, 0.845f, 0.38f);
    Fake(1, 2, 0.6f, 0.5f);
    Fake(2, 2, 0.845f, 0.38f);
    EXPECT_TRUE(RunQueuedLines().empty());

    State().stats[13] = 0;  // no grenades left
    Tap(1, 0.07f, 0.38f);
    State().stats[0] = 1;  // a flash
    Fake(1, 0, 0.07f, 0.38f);
    Fake(1, 2, 0.3f, 0.5f);
    State().stats[0] = 5;  // a medkit is used on the press
    Tap(1, 0.07f, 0.38f);
    EXPECT_EQ(RunQueuedLines(), (Lines{"itemuse fpak", "itemuse"}));
}

TEST_F(Touch, DuckAlternatesAndGamepadReleases)
{
    Tap(1, 0.855f, 0.91f);
    Tap(1, 0.855f, 0.91f);
    Tap(1, 0.855f, 0.91f);
    Fake(2, 0, 0.949f, 0.6f);
    EXPECT_EQ(RunQueuedLines(), (Lines{"+movedown", "-movedown", "+movedown", "+attack"}));
    IN_SetGamepadActive(1);
    EXPECT_EQ(RunQueuedLines(), (Lines{"-attack", "-movedown"}));
    EXPECT_FALSE(IN_TouchActive());
    EXPECT_TRUE(IN_TouchEnabled());
    Fake(2, 2, 0.949f, 0.6f);  // that finger is forgotten
    IN_SetGamepadActive(1);
    EXPECT_TRUE(RunQueuedLines().empty());
}

TEST_F(Touch, AimAssistCone)
{
    const int target = 5;
    State().stats[14] = (int16_t)(target | 16 << 11);  // height offset 16 x 2 - 32 = 0
    ClientEntity *ent = CL_GetClientEntity(target - 1);
    ent->serverframe = FRAME;
    VectorClear(cl.refdef.view_origin);
    VectorClear(cl.refdef.view_angles);
    cl.lerpfrac = 0;
    Fake(1, 0, 0.6f, 0.5f);  // a look finger held still
    Move();                  // the assist's clock starts here
    struct Case {
        const char *angle;
        float yaw;     // of the target, degrees
        float turned;  // in the next 100 ms
    } cases[] = {
        {"100", 60, 9}, {"100", 70, 0},  // 67.5 degrees: 1.5 x the cone, limited to 45
        {"12", 15, 15 * (1 - expf(-0.5f))}, {"12", 20, 0}, {"0.5", 1, 1 - expf(-0.5f)}, {"0.5", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.angle) + " " + std::to_string(c.yaw));
        Cvar_Set("dv_autoaim_angle", c.angle);
        float a = c.yaw / 57.2957795f;
        vec3_t origin = {100 * cosf(a), 100 * sinf(a), 0};
        VectorCopy(origin, ent->current.origin);
        VectorCopy(origin, ent->prev.origin);
        VectorClear(cl.viewangles);
        cls.realtime += 100;
        Move();
        EXPECT_NEAR(cl.viewangles[YAW], c.turned, 1e-3f);
        EXPECT_NEAR(cl.viewangles[PITCH], 0, 1e-3f);
    }
    // Nothing pulls without a finger on the screen.
    Fake(1, 2, 0.6f, 0.5f);
    Cvar_Set("dv_autoaim_angle", "100");
    VectorClear(cl.viewangles);
    cls.realtime += 100;
    Move();
    EXPECT_EQ(cl.viewangles[YAW], 0);
}

TEST_F(Touch, ThrowPreviewOnABuilderMapStopsAtTheWall)
{
    std::string file = bsp::Build(bsp::Room());  // inside x, y in 0..256, z in 0..128
    unsigned sum;
    ASSERT_TRUE(CM_LoadMapFromMemory("maps/touch.bsp", file.data(), (int)file.size(), &sum));
    VectorSet(cl.refdef.view_origin, 128, 128, 64);
    VectorClear(cl.refdef.view_angles);  // facing the wall at x = 256
    cl.refdef.fov_x = 90;
    cl.refdef.fov_y = 73.74f;
    for (int flash : {1, 0}) {
        SCOPED_TRACE(flash);
        vec3_t points[IN_THROW_POINTS];
        int n = IN_TouchSimulateThrow(flash, points, IN_THROW_POINTS);
        ASSERT_GT(n, 10);
        float furthest = 0;
        for (int i = 0; i < n; i++) {
            EXPECT_LE(points[i][0], 254.01f) << i;
            EXPECT_GE(points[i][2], 2.99f) << i;
            furthest = fmaxf(furthest, points[i][0]);
        }
        EXPECT_GT(furthest, 253.9f);          // it reached the wall
        EXPECT_LT(points[n - 1][0], 250.0f);  // and bounced back off it
        if (!flash) {  // a grenade's longer flight ends on the floor
            EXPECT_NEAR(points[n - 1][2], 3.0f, 0.1f);
        }
    }
    float sx, sy;
    vec3_t ahead = {228, 128, 64}, behind = {28, 128, 64};
    ASSERT_TRUE(IN_TouchProject(ahead, &sx, &sy));
    EXPECT_FLOAT_EQ(sx, 500);
    EXPECT_FLOAT_EQ(sy, 250);
    EXPECT_FALSE(IN_TouchProject(behind, &sx, &sy));

    // The overlay while a grenade is aimed: the flight, CANCEL in USE's place and the item's count.
    State().stats[0] = 6;
    State().stats[7] = 2;
    Fake(1, 0, 0.07f, 0.38f);
    drawn = {};
    IN_TouchDraw();
    EXPECT_GT(drawn.preview_lines, 5);
    EXPECT_GT(drawn.fills, 0);
    EXPECT_EQ(drawn.strings, (Lines{"FIRE", "ALT", "JUMP", "DUCK", "R", "CANCEL", "GREN", "2", "II"}));
}

TEST_F(Touch, InactiveOrBadEventsAreIgnored)
{
    PrintCapture capture;
    Cmd_ExecuteString("touch_fake 1 0 0.5");
    EXPECT_EQ(capture.text(), "touch_fake <id> <0 down|1 move|2 up> <x 0..1> <y 0..1>\n");

    Cmd_ExecuteString("touch_fake 1 0 nan 0.6");
    cls.key_dest = key_console;
    Fake(2, 0, 0.949f, 0.6f);
    cls.key_dest = key_game;
    Fake(3, 1, 0.9f, 0.6f);  // never went down
    Fake(3, 2, 0.9f, 0.6f);
    Move();
    EXPECT_TRUE(RunQueuedLines().empty());
    EXPECT_EQ(cl.viewangles[YAW], 0);

    // Ten fingers at most; leaving the game releases them.
    for (int i = 0; i < 11; i++)
        Fake(10 + i, 0, 0.949f, 0.6f);
    EXPECT_EQ(RunQueuedLines(), Lines{"+attack"});
    Move();
    cls.key_dest = key_menu;
    Move();
    EXPECT_EQ(RunQueuedLines(), Lines{"-attack"});
}

// Settings that are not numbers draw and move as the nearest sane setting does, never as garbage.
TEST_F(Touch, SettingsThatAreNotNumbers)
{
    for (const char *name : {"touch_size", "touch_alpha", "touch_joyradius", "touch_aimslow", "cl_sidespeed"})
        Cvar_Set(name, "nan");
    Fake(1, 0, 0.1f, 0.6f);
    Fake(1, 1, 0.3f, 0.6f);
    Fake(2, 0, 0.949f, 0.6f);
    State().stats[8] = 0x1000;
    Move();
    EXPECT_EQ(cmd.sidemove, 0);
    drawn = {};
    IN_TouchDraw();
    EXPECT_GT(drawn.lines, 0);
    for (const char *name : {"touch_size", "touch_alpha", "touch_joyradius", "touch_aimslow"})
        Cvar_Set(name, Cvar_FindVar(name)->default_string);
}

}  // namespace

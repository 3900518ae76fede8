// Mouse and stick movement: the field-of-view gain, mouse filtering, dead zones, the flick
// stick with its easing and smoothing, axis snapping and the look ramp across layout changes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "client_harness.h"
#include "core/shared.h"

static testing::Environment *const stick_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

class Sticks : public testing::Test {
protected:
    ClientCmd cmd = {};

    void SetUp() override
    {
        for (const char *name : {"m_filter", "m_invert_x", "m_invert_y", "freelook", "lookstrafe", "joy_layout",
                                 "joy_invert", "joy_outer_threshold", "joy_yawspeed", "joy_pitchspeed",
                                 "joy_extra_yawspeed", "joy_extra_pitchspeed", "joy_ramp_time",
                                 "joy_flick_smoothed", "joy_flick_threshold", "joy_left_deadzone",
                                 "joy_right_deadzone", "joy_left_snapaxis", "joy_right_snapaxis",
                                 "joy_left_expo", "joy_right_expo", "m_sensitivity_x", "m_sensitivity_y"}) {
            Cvar *var = Cvar_FindVar(name);
            ASSERT_TRUE(var) << name;
            Cvar_Set(name, var->default_string);
        }
        Cvar_Set("cl_forwardspeed", "200");
        Cvar_Set("cl_sidespeed", "200");
        in_state.mouse_x = in_state.mouse_y = 0;
        in_state.old_mouse_x = in_state.old_mouse_y = 0;
        in_state.mlook = false;
        memset(in_state.axes, 0, sizeof(in_state.axes));
        in_state.pump_time = 1000;
        IN_ResetStickLayout();
        IN_FlickStick(0, 0, 0);  // ends any flick
        VectorClear(cl.viewangles);
    }

    // The yaw turned by one stick command of frametime seconds.
    float StickYaw(float frametime = 0.1f)
    {
        float before = cl.viewangles[YAW];
        IN_GamepadMove(&cmd, frametime);
        return cl.viewangles[YAW] - before;
    }
};

TEST_F(Sticks, FovFactor)
{
    EXPECT_EQ(IN_MouseFovFactor(95), 1.0f);
    EXPECT_FLOAT_EQ(IN_MouseFovFactor(90), 175.0f / 180.0f * 90.0f / 95.0f);
    EXPECT_EQ(IN_MouseFovFactor(0), 1.0f);
    EXPECT_EQ(IN_MouseFovFactor(-5), 1.0f);
}

TEST_F(Sticks, MouseTurnsAndFilters)
{
    // 10 counts at sensitivity 6, fov 95: yaw turns by 60 x m_yaw; the fraction waits.
    in_state.mouse_x = 10.5f;
    IN_ApplyMovement(&cmd);
    EXPECT_FLOAT_EQ(cl.viewangles[YAW], -60 * 0.022f);
    EXPECT_FLOAT_EQ(in_state.mouse_x, 0.5f);

    // Without mlook or freelook the y motion walks instead of looking.
    in_state.mouse_x = 0;
    in_state.mouse_y = 3;
    IN_ApplyMovement(&cmd);
    EXPECT_EQ(cmd.forwardmove, -18);
    EXPECT_EQ(cl.viewangles[PITCH], 0);
    Cvar_Set("freelook", "1");
    Cvar_Set("m_invert_y", "1");
    in_state.mouse_y = 3;
    IN_ApplyMovement(&cmd);
    EXPECT_FLOAT_EQ(cl.viewangles[PITCH], -18 * 0.022f);

    // m_filter: 10 then 0 counts give 5 and 5.
    Cvar_Set("m_filter", "1");
    Cvar_Set("m_sensitivity_x", "1");
    in_state.old_mouse_x = 0;
    std::vector<float> turns;
    for (float motion : {10.0f, 0.0f}) {
        float before = cl.viewangles[YAW];
        in_state.mouse_x = motion;
        IN_ApplyMovement(&cmd);
        turns.push_back((before - cl.viewangles[YAW]) / 0.022f);
    }
    EXPECT_NEAR(turns[0], 5, 1e-4);
    EXPECT_NEAR(turns[1], 5, 1e-4);
}

TEST_F(Sticks, DeadZoneAndOuterEdge)
{
    Cvar_Set("joy_extra_yawspeed", "0");  // no ramp: the turn is the plain speed
    // Layout 0: the right stick's x turns. 0.1 lies inside the dead zone of 0.16.
    in_state.axes[2] = (int16_t)(0.1f * 32768);
    EXPECT_EQ(StickYaw(), 0);
    // 0.99 lies beyond the outer edge of 0.98: full deflection, 160 degrees per second.
    in_state.axes[2] = (int16_t)(0.99f * 32768);
    EXPECT_FLOAT_EQ(StickYaw(), -16);
    // Halfway between dead zone and edge, squared by the exponent 2.
    float mid = (0.16f + 0.98f) / 2;
    in_state.axes[2] = (int16_t)lroundf(mid * 32768);
    EXPECT_NEAR(StickYaw(), -16 * 0.25f, 0.01f);
    // The left stick walks: full forward at cl_forwardspeed 200.
    in_state.axes[2] = 0;
    in_state.axes[1] = -32768;
    StickYaw();
    EXPECT_EQ(cmd.forwardmove, 400);
}

TEST_F(Sticks, FlickTurnsToTheStickAngle)
{
    Cvar_Set("joy_layout", "5");  // the left stick flicks
    in_state.axes[0] = 32767;     // fully right
    EXPECT_EQ(StickYaw(), 0);     // the flick starts
    in_state.pump_time += 50;
    EXPECT_NEAR(StickYaw(), -90 * 0.75f, 0.01f);  // ease-out: 1 - (1 - 0.5)^2
    in_state.pump_time += 50;
    EXPECT_NEAR(StickYaw(), -90 * 0.25f, 0.01f);
    EXPECT_NEAR(cl.viewangles[YAW], -90, 0.01f);
    in_state.pump_time += 50;
    EXPECT_NEAR(StickYaw(), 0, 0.01f);  // held still: no further turn

    in_state.axes[0] = 0;  // released, then pushed fully forward: angle 0
    StickYaw();
    in_state.axes[1] = -32768;
    StickYaw();
    in_state.pump_time += 200;
    EXPECT_NEAR(StickYaw(), 0, 1e-4);
    EXPECT_NEAR(cl.viewangles[YAW], -90, 0.01f);
}

TEST_F(Sticks, SlowFlickIsSmoothed)
{
    auto Angle = [](float degrees, float smoothed) {
        Cvar_SetValue("joy_flick_smoothed", smoothed);
        float a = degrees / 57.29578f;
        return IN_FlickStick(-sinf(a), -cosf(a), 0);
    };
    EXPECT_EQ(Angle(0, 16), 0);  // starts the flick
    for (int frame = 1; frame <= 10; frame++) {
        float want = 2.0f * (frame < 8 ? frame : 8) / 8;  // the average of the last 8 changes
        EXPECT_NEAR(Angle(2.0f * frame, 16), want, 1e-3) << "frame " << frame;
    }
    // A fast turn passes whole (t = 1), plus the seven slow changes still in the ring.
    EXPECT_NEAR(Angle(20 + 40, 16), 40 + 7 * 2.0f / 8, 1e-3);
    EXPECT_NEAR(Angle(60 + 2, 0), 2, 1e-3);  // no smoothing
    EXPECT_NEAR(Angle(-170, 0), 128, 1e-3);  // wrapped into -180..180
    EXPECT_EQ(IN_FlickStick(0.5f, 0, 0), 0);     // under the threshold: the flick ends
}

TEST_F(Sticks, SnapAxis)
{
    struct Case {
        float x, y, s, wx, wy;
    } cases[] = {
        {1, 0.1f, 0.15f, 1, 0},
        {-0.5f, 0.5f, 0.15f, -(0.5f - 0.075f) / (1 - 0.075f), (0.5f - 0.075f) / (1 - 0.075f)},
        {0.3f, -0.8f, 0.5f, 0, -(0.8f - 0.15f) / (1 - 0.15f)},
        {0.4f, 0.2f, 0, 0.4f, 0.2f},
    };
    for (const Case &c : cases) {
        float x, y;
        IN_ApplySnapAxis(c.x, c.y, c.s, &x, &y);
        EXPECT_NEAR(x, c.wx, 1e-5) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.wy, 1e-5) << c.x << "," << c.y;
    }
}

TEST_F(Sticks, LayoutChangeResetsTheRamp)
{
    in_state.axes[2] = 32767;  // layout 0: the right stick turns, held at the edge
    EXPECT_NEAR(StickYaw(), -16, 1e-3);  // the ramp starts from nothing
    EXPECT_NEAR(StickYaw(), -(160 + 220 * (0.1f / 0.35f)) * 0.1f, 1e-3);
    EXPECT_NEAR(StickYaw(), -(160 + 220 * (0.2f / 0.35f)) * 0.1f, 1e-3);
    Cvar_Set("joy_layout", "3");  // the right x still turns, but the ramp starts again
    EXPECT_NEAR(StickYaw(), -16, 1e-3);
    Cvar_Set("joy_ramp_time", "0");  // no ramp time: the extra speed at once
    EXPECT_NEAR(StickYaw(), -38, 1e-3);
    Cvar_Set("joy_layout", "4");  // the right stick flicks in layout 4: no ramp, no plain turn
    in_state.axes[2] = 0;
    EXPECT_NEAR(StickYaw(), 0, 1e-3);
}

}  // namespace

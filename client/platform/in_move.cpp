// Mouse and stick movement: the view turns and walking moves of one movement command, with the
// stick layouts, dead zones, axis snapping, response curve, look ramp and the flick stick.
#include <cmath>

#include "client/client.h"
#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/shared.h"

// Turns pending mouse motion, stick axes and gyro rates into view angle changes and walking moves
// for one movement command. IN_ApplyMovement is the entry: the mouse comes first, then touch, then
// an open gamepad, then the gyro, and all of them add to the same command and the same
// cl.viewangles. IN_GamepadMove picks a layout, updates the look ramp from the unshaped axes, then
// lets ProcessStick reshape the sticks in place before they drive anything. Layout, ramp and flick
// state live in statics and carry over between commands.
static const float STICK_SCALE = 1.0f / 32768.0f;
static const int STICK_LAYOUTS = 6;          // joy_layout 0..5
static const float FLICK_EASE_MS = 100.0f;   // a flick reaches its target in this time
// FlickEase reaches 0.64 when t is 0.4, since 1 - 0.6 * 0.6 = 0.64, so snapping ends about 40 ms
// after the flick starts.
static const float FLICK_SNAP_UNTIL = 0.64f; // snapping stops once a flick is this far on
static const int FLICK_RING = 8;             // smoothed angle changes averaged
static const float RAD_TO_DEG = 57.29578f;

// Which normalised axis drives each motion (0 left x, 1 left y, 2 right x, 3 right y).
struct StickSources {
    int side, yaw, pitch, forward;
};
// Rows 4 and 5 repeat rows 0 and 1. They differ in IN_GamepadMove, where 4 makes the right stick a
// flick stick and 5 the left; that stick's axes are zeroed, so its yaw and pitch entries then add
// nothing.
static const StickSources layout_sources[STICK_LAYOUTS] = {
    {0, 2, 3, 1}, {2, 0, 1, 3}, {2, 0, 3, 1}, {0, 2, 1, 3}, {0, 2, 3, 1}, {2, 0, 1, 3},
};

// -1 equals no layout, so the next IN_GamepadMove loads the sources and clears the ramp.
static int stick_layout = -1;
static StickSources sources;
static float ramp, ramp_elapsed;
static bool ramp_running;

static bool flick_active;
static float flick_last_angle, flick_target, flick_progress;
static int flick_start;
static float flick_ring[FLICK_RING];
static int flick_index;

// A value that is not a number gives lo: cvars and stick readings feed integer conversions.
static float Clamp(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The change loses its fraction before it is added, and the sum saturates instead of wrapping:
// 32000 plus 1000.9 gives 32767.
static int16_t AddMove(int16_t move, float delta)
{
    float sum = (float)move + (float)(int)delta;
    return (int16_t)Clamp(sum, -32768.0f, 32767.0f);
}

void IN_ResetStickLayout(void) { stick_layout = -1; }

float IN_MouseFovFactor(float fov)
{
    // Written as a negation so that a field of view that is not a number also gives 1.
    if (!(fov > 0))
        return 1;
    // At 95 the first factor is 180/180 and the result 1; at 47.5 it is 132.5/180 * 0.5, about
    // 0.37, so a narrow view turns more slowly.
    return (fov + 85.0f) / 180.0f * fov / 95.0f;
}

// Each axis loses s times the other and is rescaled so a full push still gives 1. With s 0.5,
// (0.8, 0.1) becomes (0.75/0.95, 0), about (0.79, 0). The inputs are copies, so the outputs may
// point at the caller's own x and y.
void IN_ApplySnapAxis(float x, float y, float s, float *xo, float *yo)
{
    float ax = fabsf(x), ay = fabsf(y);
    *xo = ax > ay * s ? copysignf((ax - ay * s) / (1 - ay * s), x) : 0;
    *yo = ay > ax * s ? copysignf((ay - ax * s) / (1 - ax * s), y) : 0;
}

float IN_FlickStick(float x, float y, float snap)
{
    float threshold = in_cvars.joy_flick_threshold->value;
    if (threshold > 1)
        threshold = 1;
    // Letting go ends the flick state, and the next push past the threshold starts a new one.
    // FlickEase still finishes the turn already begun.
    if (!(sqrtf(x * x + y * y) > threshold)) {
        flick_active = false;
        return 0;
    }
    if (!flick_active || flick_progress < FLICK_SNAP_UNTIL)
        IN_ApplySnapAxis(x, y, snap, &x, &y);
    // Stick up is negative y, so up gives 0, left 90 and right -90, matching a yaw that grows to
    // the left.
    float angle = atan2f(-x, -y) * RAD_TO_DEG;
    if (!flick_active) {
        // The first command just records the target and returns no turn; FlickEase hands the angle
        // out over the following time.
        flick_target = angle;
        flick_start = in_state.pump_time;
        for (float &f : flick_ring)
            f = 0;
        flick_progress = 0;
        flick_active = true;
        flick_last_angle = angle;
        return 0;
    }
    // Takes the short way round: from 179 to -179 the raw difference is -358, which becomes 2.
    float delta = remainderf(angle - flick_last_angle, 360.0f);
    float s = in_cvars.joy_flick_smoothed->value;
    if (s != 0) {
        flick_index = (flick_index + 1) % FLICK_RING;
        // Changes up to s/2 go wholly through the ring and those from s up pass directly. With s 4
        // and a change of 3, t is 0.5: half is applied now, and half is spread over eight calls.
        float t = Clamp((fabsf(delta) - s / 2) / (s - s / 2), 0, 1);
        flick_ring[flick_index] = (1 - t) * delta;
        float sum = 0;
        for (float f : flick_ring)
            sum += f;
        delta = delta * t + sum / FLICK_RING;
    }
    flick_last_angle = angle;
    return delta;
}

// The eased share of the flick's target turned since the last command.
static float FlickEase(void)
{
    if (flick_progress >= 1)
        return 0;
    // The ease slows towards the end: after 50 ms t is 0.5 and progress 0.75, so a 90 degree flick
    // has turned 67.5 degrees. Subtracting the earlier progress keeps the total exact at uneven
    // frame rates.
    float t = Clamp((float)(in_state.pump_time - flick_start) / FLICK_EASE_MS, 0, 1);
    float progress = 1 - (1 - t) * (1 - t);
    float turn = (progress - flick_progress) * flick_target;
    flick_progress = progress;
    return turn;
}

// Dead zones, then either the flick (returning its turn) or snapping and the response curve.
static float ProcessStick(float *x, float *y, float expo, float snap, float deadzone, float outer, bool flicks)
{
    float length = sqrtf(*x * *x + *y * *y);
    if (length != 0) {
        float capped = length > 1 ? 1 : length;
        if (capped >= outer) {
            *x /= length;
            *y /= length;
        } else if (capped > deadzone) {
            // Maps the span from dead zone to outer edge onto 0 to 1, keeping direction. With 0.2
            // and 0.9, a length of 0.55 becomes 0.35 / 0.7 = 0.5.
            float scale = (capped - deadzone) / (outer - deadzone) / length;
            *x *= scale;
            *y *= scale;
        } else {
            *x = *y = 0;
        }
    }
    if (flicks) {
        float turn = IN_FlickStick(*x, *y, snap);
        turn += FlickEase();
        *x = *y = 0;
        return turn;
    }
    IN_ApplySnapAxis(*x, *y, snap, x, y);
    // The curve works on the length, not on each axis, so the direction is kept: with an exponent
    // of 2, a length of 0.5 becomes 0.25.
    float l = sqrtf(*x * *x + *y * *y);
    if (l != 0) {
        float scale = powf(l, expo) / l;
        *x *= scale;
        *y *= scale;
    }
    return 0;
}

static void UpdateRamp(const float *n, int layout, float outer, float frametime)
{
    const InputCvars &c = in_cvars;
    bool ramps = layout <= 3 && (c.joy_extra_yawspeed->value > 0 || c.joy_extra_pitchspeed->value > 0);
    float look = sqrtf(n[sources.yaw] * n[sources.yaw] + n[sources.pitch] * n[sources.pitch]);
    // Dropping below the outer edge cancels the ramp at once, so the extra speed must be built up
    // again.
    if (!ramps || look < outer) {
        ramp = ramp_elapsed = 0;
        ramp_running = false;
        return;
    }
    float time = c.joy_ramp_time->value;
    if (time > 1)
        time = 1;
    // A near-zero time gives full extra speed immediately and keeps the division below away from
    // zero.
    if (time <= 0.000001f) {
        ramp = 1;
        return;
    }
    if (!ramp_running) {  // reached the edge this command: the ramp starts from nothing
        ramp_running = true;
        ramp = ramp_elapsed = 0;
        return;
    }
    ramp_elapsed += frametime;
    ramp = Clamp(ramp + frametime / time, 0, 1);
}

void IN_GamepadMove(ClientCmd *cmd, float frametime)
{
    const InputCvars &c = in_cvars;
    // These ranges keep the outer edge at 0.7 or more and the dead zones at 0.5 or less, so
    // ProcessStick never divides by zero between them.
    float left_expo = Clamp(c.joy_left_expo->value, 1, 5), right_expo = Clamp(c.joy_right_expo->value, 1, 5);
    float left_snap = Clamp(c.joy_left_snapaxis->value, 0, 0.5f);
    float right_snap = Clamp(c.joy_right_snapaxis->value, 0, 0.5f);
    float left_dz = Clamp(c.joy_left_deadzone->value, 0, 0.5f);
    float right_dz = Clamp(c.joy_right_deadzone->value, 0, 0.5f);
    float outer = 1 - Clamp(c.joy_outer_threshold->value, 0, 0.3f);
    int layout = (int)lroundf(Clamp(c.joy_layout->value, 0, STICK_LAYOUTS - 1));

    if (layout != stick_layout) {
        stick_layout = layout;
        ramp = ramp_elapsed = 0;
        ramp_running = false;
        sources = layout_sources[layout];
    }
    float n[IN_STICK_AXES];
    for (int i = 0; i < IN_STICK_AXES; i++)
        n[i] = in_state.axes[i] * STICK_SCALE;
    // Must come before ProcessStick, which overwrites n with shaped values or zeroes.
    UpdateRamp(n, layout, outer, frametime);

    float yaw_turn = ProcessStick(&n[0], &n[1], left_expo, left_snap, left_dz, outer, layout == 5);
    yaw_turn += ProcessStick(&n[2], &n[3], right_expo, right_snap, right_dz, outer, layout == 4);
    cl.viewangles[YAW] += yaw_turn;

    cl.viewangles[YAW] -= (ramp * c.joy_extra_yawspeed->value + c.joy_yawspeed->value) * n[sources.yaw] * frametime;
    float pitchspeed = c.joy_pitchspeed->value;
    // The extra speed takes the sign of joy_pitchspeed, so a negative setting is sped up by the
    // ramp rather than counteracted.
    float pitch_sign = pitchspeed < 0 ? -1.0f : 1.0f;
    float pitch = n[sources.pitch] * (ramp * c.joy_extra_pitchspeed->value * pitch_sign + pitchspeed) * frametime;
    cl.viewangles[PITCH] += c.joy_invert->value != 0 ? -pitch : pitch;

    cmd->forwardmove = AddMove(cmd->forwardmove, -(c.gp_forwardsensitivity->value * c.m_forward->value *
                                                   Cvar_VariableValue("cl_forwardspeed") * 2 * n[sources.forward]));
    cmd->sidemove = AddMove(cmd->sidemove, c.gp_sidesensitivity->value * c.m_side->value *
                                               Cvar_VariableValue("cl_sidespeed") * 2 * n[sources.side]);
}

void IN_ApplyMovement(ClientCmd *cmd)
{
    const InputCvars &c = in_cvars;
    if (!c.in_mouse)
        return;  // the input layer never started
    CmdPlayerScope player;  // the touch controls' held boxes and automatic fire are the player's
    // Whole counts are used now and the fraction waits for the next command: 2.7 gives 2 and
    // leaves 0.7. This happens before the in_mouse test, so motion made while the mouse is off is
    // dropped, not saved up.
    int x = (int)in_state.mouse_x, y = (int)in_state.mouse_y;
    in_state.mouse_x -= (float)x;
    in_state.mouse_y -= (float)y;
    if (c.in_mouse->value == 0 || c.in_initmouse->value == 0)
        x = y = 0;
    if (c.m_filter->value != 0) {
        int fx = (x + in_state.old_mouse_x) / 2, fy = (y + in_state.old_mouse_y) / 2;
        in_state.old_mouse_x = x;
        in_state.old_mouse_y = y;
        x = fx;
        y = fy;
    } else {
        in_state.old_mouse_x = x;
        in_state.old_mouse_y = y;
    }

    if (x || y) {
        float factor = IN_MouseFovFactor(V_GetFov());
        float mx = (float)Cvar_ToInt(x * c.m_sensitivity_x->value * factor);
        float my = (float)Cvar_ToInt(y * c.m_sensitivity_y->value * factor);
        if (c.m_invert_x->value != 0)
            mx = -mx;
        if (c.m_invert_y->value != 0)
            my = -my;
        bool strafe = IN_StrafeHeld() != 0;
        if (strafe || (c.lookstrafe->value != 0 && in_state.mlook))
            cmd->sidemove = AddMove(cmd->sidemove, mx * c.m_side->value);
        else
            cl.viewangles[YAW] -= mx * c.m_yaw->value;
        if ((!in_state.mlook && c.freelook->value == 0) || strafe)
            cmd->forwardmove = AddMove(cmd->forwardmove, -(my * c.m_forward->value));
        else
            cl.viewangles[PITCH] += my * c.m_pitch->value;
    }

    IN_TouchMove(cmd);
    float frametime = cls.rframetime;
    if (IN_GamepadOpen())
        IN_GamepadMove(cmd, frametime);
    if (in_state.gyro_active) {
        float yaw_rate, pitch_rate;
        IN_GyroUpdate(frametime, &yaw_rate, &pitch_rate);
        cl.viewangles[YAW] += frametime * RAD_TO_DEG * yaw_rate;
        float pitch = frametime * RAD_TO_DEG * pitch_rate;
        cl.viewangles[PITCH] -= Cvar_VariableValue("joy_invert") != 0 ? -pitch : pitch;
    }
}

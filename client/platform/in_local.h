// Input state shared by the event pump, the movement code and the device code.
#pragma once
#include <cstdint>

#include "abi/cvar.h"
#include "abi/types.h"

struct ClientCmd;

static const int IN_STICK_AXES = 4;          // left x, left y, right x, right y
static const int IN_MOUSE_BUTTONS = 5;       // SDL buttons with engine keys
static const int IN_STARTUP_PUMPS = 30;      // pumps before joy_sensitivity presets apply
static const int IN_REOPEN_PUMPS = 100;      // pumps after a joystick arrives
static const int IN_CALIBRATE_PUMPS = 300;   // pumps of a gyro calibration
static const float IN_TRIGGER_SCALE = 32766.0f;

// What the countdown does when it expires.
enum { IN_TIMER_NONE = 0, IN_TIMER_REOPEN = 1, IN_TIMER_CALIBRATE = 2 };

struct InputState {
    float mouse_x, mouse_y;          // relative motion not yet turned into movement
    int old_mouse_x, old_mouse_y;    // last frame's, for m_filter
    bool mlook, alt_selector, gyro_action;
    int16_t axes[IN_STICK_AXES];     // raw, as SDL delivers them
    int trigger_threshold;
    bool trigger_down[2];
    bool menu_nav[4];                // left, right, up, down held by the left stick
    bool gyro_enabled, gyro_active;
    int16_t timer;                   // pumps left, 0 = idle
    int timer_purpose;
    bool startup_guard;              // presets wait until the configuration has run
    int pump_time;                   // ms, the current pump's
};
extern InputState in_state;

// The pump's cvars that the movement code reads.
struct InputCvars {
    Cvar *in_mouse, *in_initmouse, *m_filter, *m_sensitivity_x, *m_sensitivity_y, *m_invert_x, *m_invert_y;
    Cvar *m_side, *m_yaw, *m_forward, *m_pitch, *lookstrafe, *freelook;
    Cvar *joy_yawspeed, *joy_pitchspeed, *joy_extra_yawspeed, *joy_extra_pitchspeed, *joy_ramp_time;
    Cvar *joy_outer_threshold, *gp_forwardsensitivity, *gp_sidesensitivity, *joy_invert, *joy_layout;
    Cvar *joy_left_expo, *joy_left_snapaxis, *joy_left_deadzone;
    Cvar *joy_right_expo, *joy_right_snapaxis, *joy_right_deadzone;
    Cvar *joy_flick_threshold, *joy_flick_smoothed;
};
extern InputCvars in_cvars;

// Mouse gain for a field of view: 1 at 95 degrees or without one.
float IN_MouseFovFactor(float fov);
void IN_GamepadMove(ClientCmd *cmd, float frametime);
void IN_ApplySnapAxis(float x, float y, float snap, float *xo, float *yo);
float IN_FlickStick(float x, float y, float snap);
void IN_ResetStickLayout(void);  // no layout chosen: the next move picks one afresh

// ---------------------------------------------------------------- devices (gamepad, gyro, touch)

void IN_OpenGamepad(int announce);
void IN_CloseGamepad(int announce);
int IN_GamepadOpen(void);
int IN_GamepadJoystickId(void);    // SDL instance id of the open gamepad, -1 when none
const char *IN_GamepadName(void);  // "" when none
int IN_LabelStyle(void);           // 0 generic, 1 Xbox, 2 PlayStation, 3 Nintendo
int IN_GyroSensors(void);
const char *IN_PadKeyName(int key);  // "Pad %s" in the label style; null for other keys
void IN_HapticReport(void);
void IN_UpdateLabelStyle(void);
void IN_UpdateConfirmSwap(void);
void IN_JoyCalibrate_f(void);
void IN_JoyVirtual_f(void);
void IN_JoyVButton_f(void);
void IN_JoyVAxis_f(void);

void IN_GyroAddAccel(float x, float y, float z);
void IN_GyroAddRate(float x, float y, float z);
float IN_GyroAccelMagnitude(void);
void IN_GyroAverageRate(float *x, float *y, float *z);
void IN_GyroClearSamples(void);
void IN_GyroSetCalibration(float a, float x, float y, float z);
void IN_GyroSetSpace(int space);
void IN_GyroSetAxis(int axis);
void IN_GyroSetTightening(float value);
void IN_GyroSetSmoothing(float value);
void IN_GyroSetSmoothTime(float value);
void IN_GyroSetAccel(int on);
void IN_GyroSetSensitivity(float value);
void IN_GyroSetAccelSpeeds(float lower, float upper);
void IN_GyroSetGains(float pitch, float yaw);
void IN_GyroReset(void);
void IN_GyroUpdate(float frametime, float *yaw_rate, float *pitch_rate);

void IN_TouchInit(void);
void IN_TouchEvent(int64_t finger, int phase, float x, float y);  // phase 0 down, 1 move, 2 up
void IN_TouchMove(ClientCmd *cmd);
void IN_SetGamepadActive(int active);
void IN_TouchReleaseAll(void);

static const int IN_TOUCH_BUTTONS = 8;  // at most on screen at once
static const int IN_THROW_POINTS = 64;  // of a throw preview

// One on-screen button: centre and radius in pixels.
struct TouchButton {
    int kind;
    float x, y, radius;
    const char *label;
};
int IN_TouchLayout(TouchButton *buttons);  // for the current screen and player state; the count
// The flight of a flash (1) or grenade (0) thrown from the view: up to max points, the count.
int IN_TouchSimulateThrow(int flash, vec3_t *points, int max);
int IN_TouchProject(const vec3_t point, float *sx, float *sy);  // 0 behind or beside the eye

// What the touch layer asks of the HUD; tests put their own in place (null restores the HUD's).
struct InTouchHud {
    int (*ElementRect)(int element, int *x, int *y, int *w, int *h);
    void (*FillRect)(int x, int y, int w, int h, const byte *rgba);
    void (*DrawLine)(int x1, int y1, int x2, int y2, int width, int r, int g, int b, int a);
    void (*DrawString)(int x, int y, const char *text, int r, int g, int b, int a, int font, int flag);
    int (*StringWidth)(const char *text, int font);
    int (*FontHeight)(int font);
};
void IN_TouchSetHud(const InTouchHud *calls);

// ---------------------------------------------------------------- neighbours

void CL_SoundActivate(int active);
void CL_SoundBackground(int entering);
void SCR_CenterPrint(const char *text);
float V_GetFov(void);
int IN_StrafeHeld(void);
void IN_CenterView(void);

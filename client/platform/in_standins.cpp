// Stand-ins for what the input layer calls in code that has not landed yet: the gamepad
// devices, gyro aiming and touch controls, the sound module's focus glue, the centre print
// and the movement buttons. Each is replaced by its own code.
#include <cstring>

#include "client/client.h"
#include "client/platform/in_local.h"
#include "core/common.h"
#include "core/cvar.h"

// Gamepads: none is ever opened, so the pump sees "not connected".
void IN_OpenGamepad(int announce)
{
    (void)announce;
    Cvar_GetInternal("in_initjoy", "1", CVAR_NOSET);
}

void IN_CloseGamepad(int announce)
{
    (void)announce;
    memset(in_state.axes, 0, sizeof(in_state.axes));
    in_state.gyro_active = in_state.gyro_enabled = false;
    IN_ResetStickLayout();
}

int IN_GamepadOpen(void) { return 0; }
int IN_GamepadJoystickId(void) { return -1; }
const char *IN_GamepadName(void) { return ""; }
int IN_LabelStyle(void) { return 0; }
int IN_GyroSensors(void) { return 0; }
const char *IN_PadKeyName(int key) { (void)key; return nullptr; }

void IN_UpdateLabelStyle(void)
{
    if (Cvar *labels = Cvar_FindVar("joy_labels"))
        labels->modified = 0;
}

void IN_UpdateConfirmSwap(void)
{
    if (Cvar *confirm = Cvar_FindVar("joy_confirm"))
        confirm->modified = 0;
}

void IN_JoyCalibrate_f(void) { Com_Printf("joy_calibrate: no gamepad with a gyro\n"); }
void IN_JoyVirtual_f(void) {}
void IN_JoyVButton_f(void) {}
void IN_JoyVAxis_f(void) {}

// Gyro: no samples are kept.
void IN_GyroAddAccel(float, float, float) {}
void IN_GyroAddRate(float, float, float) {}
float IN_GyroAccelMagnitude(void) { return 1; }
void IN_GyroAverageRate(float *x, float *y, float *z) { *x = *y = *z = 0; }
void IN_GyroClearSamples(void) {}
void IN_GyroSetCalibration(float, float, float, float) {}
void IN_GyroSetSpace(int) {}
void IN_GyroSetAxis(int) {}
void IN_GyroSetTightening(float) {}
void IN_GyroSetSmoothing(float) {}
void IN_GyroSetSmoothTime(float) {}
void IN_GyroSetAccel(int) {}
void IN_GyroSetSensitivity(float) {}
void IN_GyroSetAccelSpeeds(float, float) {}
void IN_GyroSetGains(float, float) {}
void IN_GyroReset(void) {}
void IN_GyroUpdate(float, float *yaw_rate, float *pitch_rate) { *yaw_rate = *pitch_rate = 0; }

// Touch: never drives the game, so fingers act as the menu pointer.
void IN_TouchInit(void) {}
int IN_TouchActive(void) { return 0; }
void IN_TouchEvent(int64_t, int, float, float) {}
void IN_TouchMove(ClientCmd *) {}
void IN_SetGamepadActive(int) {}

// Neighbours.
void CL_SoundActivate(int) {}
void CL_SoundBackground(int) {}

// Gamepad devices: finding and opening the gamepad with its sensors, LED and haptic device,
// closing it, the face-button label style, the gamepad key names and the virtual test pads.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/platform/in_local.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/platform/sys_thread.h"

// Opens one game controller through SDL, keeps it and its haptic device in file-level state and
// answers questions about it. IN_OpenGamepad starts the SDL subsystems, loads the mappings, walks
// the joysticks through TryJoystick and OpenAsGamepad, and then has ApplySettings carry the cvars
// into the label style, in_state and the gyro code. IN_CloseGamepad releases the devices and
// clears opened, without which the next walk would try nothing. The joy_virtual commands work
// beside this: they attach a joystick made in software and set its buttons and axes, and it is
// found and opened by the same walk as a real one.
static const int PAD_KEYS = 22;
static const int HAPTIC_EFFECTS = 8;          // effect slots; this code never fills one
static const int IMU_TAIL = 6;                // a motion-only device says so at the end of its name
static const int VIRTUAL_AXES = 6, VIRTUAL_BUTTONS = 26;
static const int PAD_NAME_BUFFER = 32;
static const Uint8 LED_RED = 0, LED_GREEN = 80, LED_BLUE = 0;

// Label styles.
enum { LABELS_GENERIC = 0, LABELS_XBOX = 1, LABELS_PLAYSTATION = 2, LABELS_NINTENDO = 3 };

// The three printed names of one key. The generic style has no column and takes the xbox one.
struct PadKeyLabel {
    int key;
    const char *xbox, *playstation, *nintendo;
};
// Rows go by position, not by letter: key 193 is the south button, "A" on an Xbox pad and "B" on a
// Nintendo one. The table also decides which keys AnyPadKeyBound looks at. PAD_KEYS must match the
// row count, since a larger number would leave rows with null labels at the end.
static const PadKeyLabel pad_labels[PAD_KEYS] = {
    {193, "A", "Cross", "B"},
    {194, "B", "Circle", "A"},
    {195, "X", "Square", "Y"},
    {196, "Y", "Triangle", "X"},
    {228, "View", "Create", "Minus"},
    {229, "Guide", "PS", "Home"},
    {231, "LS", "L3", "LS"},
    {232, "RS", "R3", "RS"},
    {233, "LB", "L1", "L"},
    {234, "RB", "R1", "R"},
    {252, "D-pad Up", "D-pad Up", "D-pad Up"},
    {254, "D-pad Down", "D-pad Down", "D-pad Down"},
    {255, "D-pad Left", "D-pad Left", "D-pad Left"},
    {253, "D-pad Right", "D-pad Right", "D-pad Right"},
    {235, "Share", "Mic", "Capture"},
    {236, "P1", "P1", "P1"},
    {237, "P3", "P3", "P3"},
    {238, "P2", "P2", "P2"},
    {239, "P4", "P4", "P4"},
    {240, "Touchpad", "Touchpad", "Touchpad"},
    {246, "LT", "L2", "ZL"},
    {247, "RT", "R2", "ZR"},
};

struct VirtualPad {
    const char *arg;
    Uint16 vendor, product;
    const char *name;
};
// The row with the null arg ends the search in IN_JoyVirtual_f and is its default, so it has to
// stay last.
static const VirtualPad virtual_pads[] = {
    {"ps", 0x054c, 0x09cc, "Virtual DualShock 4"},
    {"nintendo", 0x057e, 0x2009, "Virtual Switch Pro"},
    {nullptr, 0x045e, 0x02ea, "Virtual Xbox"},  // anything else
};

static SDL_GameController *pad;
static SDL_Haptic *haptic;
static bool rumble, gyro_sensors, opened;
static bool confirm_swap;
static int label_style;
// -1 marks an empty slot; IN_CloseGamepad destroys just the ids from 0 up.
static int haptic_effects[HAPTIC_EFFECTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
static SDL_JoystickID virtual_id = -1;  // looked up each time: SDL may have closed it

// ---------------------------------------------------------------- queries

int IN_GamepadOpen(void) { return pad != nullptr; }
int IN_GyroSensors(void) { return gyro_sensors; }
int IN_LabelStyle(void) { return label_style; }

// The instance id stays with a device while it is connected, whereas a device index can shift as
// others come and go. -1 means no gamepad.
int IN_GamepadJoystickId(void)
{
    return pad ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) : -1;
}

const char *IN_GamepadName(void)
{
    // SDL may have no name for a pad, so both that and a missing pad give "" and callers need no
    // null check.
    const char *name = pad ? SDL_GameControllerName(pad) : nullptr;
    return name ? name : "";
}

const char *IN_PadKeyName(int key)
{
    // One buffer serves all calls, so a returned name holds until the next call and has to be
    // copied to be kept. A key outside the table gives null instead.
    static char text[PAD_NAME_BUFFER];
    for (const PadKeyLabel &row : pad_labels) {
        if (row.key != key)
            continue;
        const char *label = label_style == LABELS_PLAYSTATION ? row.playstation
                            : label_style == LABELS_NINTENDO  ? row.nintendo
                                                              : row.xbox;
        snprintf(text, sizeof(text), "Pad %s", label);
        return text;
    }
    return nullptr;
}

// SDL2 cannot tell a button's printed label, so the pad's type decides what the south button says.
static bool SouthLabelledB(void)
{
    // Both callers test pad before they come here.
    switch (SDL_GameControllerGetType(pad)) {
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return true;
    default:
        return false;
    }
}

static bool SouthLabelledCross(void)
{
    SDL_GameControllerType type = SDL_GameControllerGetType(pad);
    return type == SDL_CONTROLLER_TYPE_PS3 || type == SDL_CONTROLLER_TYPE_PS4 || type == SDL_CONTROLLER_TYPE_PS5;
}

void IN_UpdateLabelStyle(void)
{
    Cvar *labels = Cvar_GetInternal("joy_labels", "-1", CVAR_ARCHIVE);
    // Marks the cvar's current value as taken over.
    labels->modified = 0;
    float v = labels->value;
    // Only the exact values 0 to 3 name a style. A negative value asks the pad's type, and
    // whatever is left, such as 2.5, 7 or a negative value with no pad open, gives the generic
    // style.
    if (v == 0 || v == 1 || v == 2 || v == 3) {
        label_style = (int)v;
    } else if (v < 0 && pad) {
        SDL_GameControllerType type = SDL_GameControllerGetType(pad);
        if (type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE)
            label_style = LABELS_XBOX;
        else if (SouthLabelledB())
            label_style = LABELS_NINTENDO;
        else if (SouthLabelledCross())
            label_style = LABELS_PLAYSTATION;
        else
            label_style = LABELS_GENERIC;
    } else {
        label_style = LABELS_GENERIC;
    }
}

void IN_UpdateConfirmSwap(void)
{
    Cvar *confirm = Cvar_GetInternal("joy_confirm", "-1", CVAR_ARCHIVE);
    confirm->modified = 0;
    // 1 forces the swap and a negative value leaves it to the pad, where Nintendo types turn it
    // on. Other values, 0 among them, mean no swap.
    confirm_swap = confirm->value == 1 || (confirm->value < 0 && pad && SouthLabelledB());
}

// ---------------------------------------------------------------- open and close

void IN_HapticReport(void)
{
    if (!haptic)
        return;
    // A device that cannot play a sine effect is closed at once and forgotten, so a haptic pointer
    // that outlives this call belongs to a device with sine support.
    if (!(SDL_HapticQuery(haptic) & SDL_HAPTIC_SINE)) {
        SDL_HapticClose(haptic);
        haptic = nullptr;
        return;
    }
    Com_Printf("Joystick/Mouse haptic:\n");
    Com_Printf(" * %d effects\n", SDL_HapticNumEffects(haptic));
    Com_Printf(" * %d haptic effects at the same time\n", SDL_HapticNumEffectsPlaying(haptic));
    Com_Printf(" * %d haptic axis\n", SDL_HapticNumAxes(haptic));
    rumble = true;
}

static bool AnyPadKeyBound(void)
{
    for (const PadKeyLabel &row : pad_labels) {
        const char *binding = Key_GetBinding(row.key);
        // An empty binding counts as unbound.
        if (binding && *binding)
            return true;
    }
    return false;
}

static void SetupSensors(void)
{
    bool has_gyro = SDL_GameControllerHasSensor(pad, SDL_SENSOR_GYRO);
    bool has_accel = SDL_GameControllerHasSensor(pad, SDL_SENSOR_ACCEL);
    // The gyro counts as present only together with the accelerometer. With one of them missing
    // both are switched off, so no lone sensor keeps reporting.
    if (has_gyro && has_accel) {
        SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_GYRO, SDL_TRUE);
        SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_ACCEL, SDL_TRUE);
        Com_Printf("Sensors enabled: Gyro at %.2f Hz, Accelerometer at %.2f Hz\n",
                   (double)SDL_GameControllerGetSensorDataRate(pad, SDL_SENSOR_GYRO),
                   (double)SDL_GameControllerGetSensorDataRate(pad, SDL_SENSOR_ACCEL));
        gyro_sensors = true;
        return;
    }
    // The comma appears just when both are missing: "Sensors not found: Gyro, Accelerometer".
    Com_Printf("Sensors not found:%s%s%s\n", has_gyro ? "" : " Gyro", !has_gyro && !has_accel ? "," : "",
               has_accel ? "" : " Accelerometer");
    SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_ACCEL, SDL_FALSE);
}

// Opens joystick index as the gamepad; false when SDL refused.
static bool OpenAsGamepad(int index)
{
    pad = SDL_GameControllerOpen(index);
    if (!pad) {
        Com_Printf("SDL Gamepad error: %s.\n", SDL_GetError());
        return false;
    }
    // Stops the walk in IN_OpenGamepad.
    opened = true;
    Com_Printf("Enabled as Gamepad.\n");
    // The standard layout is run only when no key of the table has a binding, so a single binding
    // of the player's own is enough to keep it away.
    if (!AnyPadKeyBound()) {
        Com_Printf("Gamepad: no buttons bound, the standard layout is set (menus/dv_pad.cfg)\n");
        Cbuf_AddText("exec menus/dv_pad.cfg\n");
    }
    // SDL allocates this string for the caller, who must release it with SDL_free.
    if (char *mapping = SDL_GameControllerMapping(pad)) {
        Com_DPrintf("SDL mapping: %s\n", mapping);
        SDL_free(mapping);
    }
    SetupSensors();
    if (SDL_GameControllerHasLED(pad))
        SDL_GameControllerSetLED(pad, LED_RED, LED_GREEN, LED_BLUE);
    // This may give null for a pad without haptics, which IN_HapticReport accepts. Rumble is asked
    // for separately below, so either of the two can set the flag.
    haptic = SDL_HapticOpenFromJoystick(SDL_GameControllerGetJoystick(pad));
    IN_HapticReport();
    if (SDL_GameControllerHasRumble(pad)) {
        rumble = true;
        Com_Printf("Rumble support available.\n");
    } else {
        Com_Printf("Gamepad doesn't support rumble.\n");
    }
    // Three zero offsets are taken to mean that no calibration was done. The test relies on
    // SetupSensors having set gyro_sensors above.
    if (gyro_sensors && Cvar_VariableValue("gyro_calibration_x") == 0 &&
        Cvar_VariableValue("gyro_calibration_y") == 0 && Cvar_VariableValue("gyro_calibration_z") == 0)
        Com_Printf("NOTE: Gyro calibration might be required!\n");
    return true;
}

static bool IsImuName(const char *name)
{
    size_t n = strlen(name);
    // Looks for "IMU" anywhere in the last six characters, so both "Pad IMU" and "Pad (IMU)"
    // match. The length test keeps the pointer inside the name; a name of six characters or fewer
    // is not taken for a sensor.
    return n > (size_t)IMU_TAIL && strstr(name + n - IMU_TAIL, "IMU") != nullptr;
}

// One joystick of the walk; true once a gamepad is open.
static bool TryJoystick(int index)
{
    // Opened just to read the name and the counts, and closed again on each path below; the
    // gamepad itself is opened anew by its index.
    SDL_Joystick *joy = SDL_JoystickOpen(index);
    if (!joy) {
        Com_Printf("Couldn't open joystick %d: %s.\n", index + 1, SDL_GetError());
        return false;
    }
    const char *name = SDL_JoystickName(joy);
    if (!name)
        name = "";
    Com_Printf("Trying joystick %d, '%s'\n", index + 1, name);
    if (IsImuName(name)) {
        Com_Printf("Skipping IMU device.\n");
        SDL_JoystickClose(joy);
        return false;
    }
    Com_DPrintf("Buttons = %d, Axes = %d, Hats = %d\n", SDL_JoystickNumButtons(joy), SDL_JoystickNumAxes(joy),
                SDL_JoystickNumHats(joy));
    if (SDL_IsGameController(index)) {
        SDL_JoystickClose(joy);
        return !pad && OpenAsGamepad(index);
    }
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), guid, sizeof(guid));
    Com_Printf("To identify joystick as Gamepad, provide its config by either:\n"
               " * Putting 'gamecontrollerdb.txt' file in your game directory.\n"
               " * Or setting SDL_GAMECONTROLLERCONFIG environment variable. E.g.:\n");
    // The name belongs to the open joystick, so the close has to come after this line.
    Com_Printf("SDL_GAMECONTROLLERCONFIG='%s,%s,leftx:a0,lefty:a1,rightx:a2,righty:a3,back:b1,...'\n", guid, name);
    SDL_JoystickClose(joy);
    return false;
}

// Settings that follow every open: labels, confirm, trigger and the gyro's whole state.
static void ApplySettings(void)
{
    IN_UpdateLabelStyle();
    IN_UpdateConfirmSwap();
    float trigger = Cvar_VariableValue("joy_trigger");
    // Held within 0.001 to 1 before it is scaled to the integer threshold.
    trigger = !(trigger >= 0.001f) ? 0.001f : trigger > 1 ? 1 : trigger;  // "nan" counts as the least
    in_state.trigger_threshold = (int)(trigger * IN_TRIGGER_SCALE);
    // The reset clears samples, gravity and the smoothing ring but no settings, so the setters
    // below start from a clean motion state.
    IN_GyroReset();
    float mode = Cvar_VariableValue("gyro_mode");
    // Modes 2 and 3 start with the gyro on, other modes with it off.
    in_state.gyro_enabled = mode == 2 || mode == 3;
    IN_GyroSetSpace(Cvar_ToInt(Cvar_VariableValue("gyro_space")));
    IN_GyroSetAxis(Cvar_ToInt(Cvar_VariableValue("gyro_local_roll")));
    IN_GyroSetTightening(Cvar_VariableValue("gyro_tightening"));
    IN_GyroSetSmoothing(Cvar_VariableValue("gyro_smoothing"));
    IN_GyroSetSmoothTime(Cvar_VariableValue("gyro_smoothing_window"));
    IN_GyroSetAccel(Cvar_ToInt(Cvar_VariableValue("gyro_acceleration")));
    IN_GyroSetSensitivity(Cvar_VariableValue("gyro_accel_multiplier"));
    IN_GyroSetAccelSpeeds(Cvar_VariableValue("gyro_accel_lower_thresh"), Cvar_VariableValue("gyro_accel_upper_thresh"));
    IN_GyroSetGains(Cvar_VariableValue("gyro_pitchsensitivity"), Cvar_VariableValue("gyro_yawsensitivity"));
    // The cvar holds the gravity length's difference from 1, so a stored 0 means a length of 1.
    IN_GyroSetCalibration(Cvar_VariableValue("gyro_calibration_a") + 1, Cvar_VariableValue("gyro_calibration_x"),
                          Cvar_VariableValue("gyro_calibration_y"), Cvar_VariableValue("gyro_calibration_z"));
}

void IN_OpenGamepad(int announce)
{
    // Below 1 the gamepad is left alone. From 1 up the value is also the number, counted from 1,
    // of the joystick to try first.
    Cvar *initjoy = Cvar_GetInternal("in_initjoy", "1", CVAR_NOSET);
    if (initjoy->value < 1)
        return;
    if (announce)
        Com_Printf("- Gamepad init attempt -\n");
    const Uint32 systems = SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC;
    SysQuitSignalsHeld held;  // the threads SDL starts for its devices leave them to this one
    // SDL counts the starts of a subsystem, so nothing is started again when both are already up.
    if (SDL_WasInit(systems) != systems && SDL_InitSubSystem(systems) != 0) {
        Com_Printf("Couldn't init SDL Gamepad: %s.\n", SDL_GetError());
        return;
    }
    int count = SDL_NumJoysticks();
    if (count >= 0)
        Com_Printf("%i joysticks were found.\n", count);
    // With no joystick a haptic mouse may serve instead. The haptic test keeps a repeated attempt
    // from opening it twice, and the return skips ApplySettings.
    if (count <= 0) {
        if (!haptic && SDL_MouseIsHaptic() > 0) {
            haptic = SDL_HapticOpenFromMouse();
            IN_HapticReport();
        }
        return;
    }
    char path[MAX_OSPATH];
    // The directory is joined without a separator, so it has to end in one. The mappings must be
    // loaded before the walk, because SDL_IsGameController goes by them; a missing file gives -1
    // and is passed over silently.
    snprintf(path, sizeof(path), "%sgamecontrollerdb.txt", Sys_ExeDirectory());
    int added = SDL_GameControllerAddMappingsFromFile(path);
    if (added > 0)
        Com_Printf("%d mappings loaded from gamecontrollerdb.txt\n", added);

    // With in_initjoy 3 and four devices the order is 2, 3, 0, 1. A number beyond the count starts
    // at the first device.
    int start = Cvar_ToInt(initjoy->value) - 1;
    if (start >= count)
        start = 0;
    // A failed joystick does not end the walk, an opened gamepad does. If one was open before the
    // call, nothing is tried and just the settings are applied again.
    for (int i = 0; i < count && !opened; i++)
        TryJoystick((start + i) % count);
    ApplySettings();
}

void IN_CloseGamepad(int announce)
{
    if (announce)
        Com_Printf("- Gamepad disconnected -\n");
    if (haptic) {
        // Effects belong to the haptic device and must go before it is closed. The slots return to
        // -1 so that old ids cannot reach a device opened later.
        for (int &effect : haptic_effects) {
            if (effect >= 0)
                SDL_HapticDestroyEffect(haptic, effect);
            effect = -1;
        }
        SDL_HapticClose(haptic);
        haptic = nullptr;
    }
    if (pad) {
        SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    in_state.gyro_active = in_state.gyro_enabled = false;
    // A stick held over at the moment of closing would otherwise keep its last position.
    memset(in_state.axes, 0, sizeof(in_state.axes));
    rumble = gyro_sensors = opened = false;
    IN_ResetStickLayout();
}

// ---------------------------------------------------------------- commands

void IN_JoyCalibrate_f(void)
{
    if (!pad || !gyro_sensors) {
        Com_Printf("joy_calibrate: no gamepad with a gyro\n");
        return;
    }
    Com_Printf("joy_calibrate: keep the gamepad still on a flat surface\n");
    // Samples from before the command, when the pad may have been moving, must not enter the
    // average. The measuring itself is left to the timer set below.
    IN_GyroClearSamples();
    in_state.timer = IN_CALIBRATE_PUMPS;
    in_state.timer_purpose = IN_TIMER_CALIBRATE;
}

static SDL_Joystick *VirtualJoystick(void)
{
    // Gives SDL's own pointer without opening the joystick again, so callers must not close it.
    // Null means that no virtual pad was made, that the joystick subsystem is down or that SDL has
    // closed the pad.
    if (virtual_id < 0 || !SDL_WasInit(SDL_INIT_JOYSTICK))
        return nullptr;
    return SDL_JoystickFromInstanceID(virtual_id);
}

static void DetachVirtual(void)
{
    SDL_Joystick *joy = VirtualJoystick();
    if (joy) {
        // Detaching takes a device index, which can change, so it is looked up from the instance
        // id. The break matters: the detach alters the list being walked.
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == virtual_id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        // Balances the open in IN_JoyVirtual_f.
        SDL_JoystickClose(joy);
    }
    virtual_id = -1;
}

void IN_JoyVirtual_f(void)
{
    // The previous pad goes first, so this command keeps at most one; "off" does no more than
    // that.
    DetachVirtual();
    const char *arg = Cmd_Argv(1);
    if (!strcmp(arg, "off"))
        return;
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        Com_Printf("joy_virtual: %s\n", SDL_GetError());
        return;
    }
    const VirtualPad *kind = virtual_pads;
    // The null test comes first, so strcmp does not see the last row's null arg. A word that is
    // not listed ends on that row, the Xbox pad.
    while (kind->arg && strcmp(kind->arg, arg))
        kind++;
    SDL_VirtualJoystickDesc desc;
    // Fields not set below, the callbacks among them, must be zero for SDL to take them as absent.
    memset(&desc, 0, sizeof(desc));
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = VIRTUAL_AXES;
    desc.nbuttons = VIRTUAL_BUTTONS;
    desc.vendor_id = kind->vendor;
    desc.product_id = kind->product;
    desc.name = kind->name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    // The joystick is left open on success, because the button and axis commands work on an open
    // one.
    SDL_Joystick *joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (!joy) {
        // The error is printed before the detach, which could replace SDL's message.
        Com_Printf("joy_virtual: %s\n", SDL_GetError());
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
        return;
    }
    virtual_id = SDL_JoystickInstanceID(joy);
    Com_Printf("joy_virtual: %s\n", SDL_JoystickName(joy));
}

// The virtual pad a joy_vbutton or joy_vaxis command drives, after checking its arguments.
static SDL_Joystick *VirtualCommandTarget(const char *command, const char *what)
{
    // The command's own name counts, so two arguments make 3.
    if (Cmd_Argc() != 3) {
        Com_Printf("usage: %s <%s> <value>\n", command, what);
        return nullptr;
    }
    SDL_Joystick *joy = VirtualJoystick();
    if (!joy)
        Com_Printf("%s: no virtual gamepad (joy_virtual)\n", command);
    return joy;
}

void IN_JoyVButton_f(void)
{
    SDL_Joystick *joy = VirtualCommandTarget("joy_vbutton", "button");
    if (!joy)
        return;
    if (SDL_JoystickSetVirtualButton(joy, atoi(Cmd_Argv(1)), atoi(Cmd_Argv(2)) != 0) != 0)
        Com_Printf("joy_vbutton: %s\n", SDL_GetError());
}

void IN_JoyVAxis_f(void)
{
    SDL_Joystick *joy = VirtualCommandTarget("joy_vaxis", "axis");
    if (!joy)
        return;
    long value = atol(Cmd_Argv(2));
    // Without the limits the cast to 16 bits would wrap: 40000 would become -25536, a push the
    // other way.
    value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
    SDL_JoystickSetVirtualAxis(joy, atoi(Cmd_Argv(1)), (Sint16)value);
}

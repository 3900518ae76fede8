// The SDL event pump and the input layer's start, stop, cvars and commands: keyboard, text,
// mouse, gamepad axes and buttons, fingers, the lifecycle watch and the clipboard.
#include "client/platform/input_sdl.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/sp.h"
#include "ui/menu.h"

// 0x4200 is 16896, a little over half of an axis's range of 32767. It lies above
// GAMEPAD_ACTIVE_EDGE, so a stick pushed far enough to press a menu arrow has also made the
// gamepad the active input.
static const int MENU_STICK_EDGE = 0x4200;       // the left stick navigates the menus beyond this
static const int GAMEPAD_ACTIVE_EDGE = 16000;    // an axis beyond this makes the gamepad the input
// The length of gamepad_keys. HandleEvent checks a button's number against it before indexing, so
// a button numbered 26 or more is ignored.
static const int GAMEPAD_BUTTONS = 26;
// Past this distance a touch no longer counts as a tap, but the first wheel step still needs
// TOUCH_DRAG_STEP from the start. A finger that moves 0.05 and lifts therefore neither clicks nor
// scrolls.
static const float TOUCH_DRAG_START = 0.025f;    // screen heights before a finger drags
static const float TOUCH_DRAG_STEP = 0.09f;      // screen heights per wheel step
static const int LIFECYCLE_STATUS_MS = 15000;    // status lines after coming back
static const int LIFECYCLE_STATUS_EVERY = 1000;
static const int TEXT_KEYBOARD_GRACE_MS = 1000;  // an on-screen keyboard that never showed
static const int JOY_STATUS_NAME_MAX = 63;
static const int JOY_PRESETS = 9;
// The left button is key 1, so its double click is key 128; the fifth button's is 132.
static const int DOUBLE_CLICK_OFFSET = 127;      // key + this is the button's double click

InputState in_state;
// The pointers are filled from the input_cvars table by IN_Startup and must not be followed before
// it has run.
InputCvars in_cvars;

// IN_Shutdown leaves the watch in place, so this flag keeps a later IN_Startup from adding it a
// second time and handling each lifecycle change twice.
static bool watch_added;
// These stay null until IN_Startup fills them. IN_PumpEvents takes a null joy_sensitivity as the
// sign that the layer has not started.
static Cvar *in_grab, *windowed_mouse, *m_doublespeed, *win_noaltenter, *joy_sensitivity, *joy_status;
static Cvar *joy_labels, *joy_confirm, *joy_trigger, *gyro_mode;
static Cvar *gyro_space, *gyro_local_roll, *gyro_tightening, *gyro_smoothing, *gyro_smoothing_window;
static Cvar *gyro_acceleration, *gyro_accel_multiplier, *gyro_accel_lower_thresh, *gyro_accel_upper_thresh;
static Cvar *gyro_pitchsensitivity, *gyro_yawsensitivity;

// Text input and the menus' text fields.
static bool console_key_held;  // the key left of 1, as SDL last reported it
// The menu's text field serial at the end of the last UpdateTextInput. A different number on the
// next pump means that another field has opened since.
static int text_serial;
// What the last UpdateTextInput wanted. Text input that was wanted then and is off now, with the
// same serial, was ended by the system and not by this code.
static bool text_wanted;
// Engine time of the last SDL_StartTextInput from UpdateTextInput, from which the on-screen
// keyboard's grace period is counted.
static int text_started;

// The menu's touch pointer.
static int64_t touch_finger;  // 0 = none
static bool touch_dragging;
// touch_last_y is not the finger's last position but the height up to which wheel steps have been
// paid out, so slow movement adds up across events.
static float touch_start_y, touch_last_y;
// A tap sets both at once; IN_PumpEvents then sends the press on one pump and the release on the
// next.
static bool click_press_pending, click_release_pending;

// Mouse buttons: the time of each button's last press, for double clicks.
static bool button_pressed_before[IN_MOUSE_BUTTONS];
// SDL event timestamps in milliseconds, which mean something only where button_pressed_before is
// set.
static Uint32 button_press_time[IN_MOUSE_BUTTONS];

// Lifecycle: status lines until the deadline (engine ms, 0 = none).
static SDL_atomic_t status_deadline;
// Used by LifecycleStatus alone, on the pumping thread, so it can be a plain int. The deadline is
// atomic because the event watch may set it from another thread.
static int status_next;

// A value that is not a number gives lo: cvars and stick readings feed integer conversions.
static float Clamp(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// ---------------------------------------------------------------- tables

static const int gamepad_keys[GAMEPAD_BUTTONS] = {
    193, 194, 195, 196, 228, 229, 27, 231, 232, 233, 234, 252, 254,
    255, 253, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245,
};
// SDL reports the triggers as axes, so they have no entry in gamepad_keys. GamepadAxis turns them
// into these two keys, which follow on from that table's last, 245.
static const int GAMEPAD_LEFT_TRIGGER_KEY = 246, GAMEPAD_RIGHT_TRIGGER_KEY = 247;

struct ScancodeKey {
    SDL_Scancode scancode;
    int key;
};
// Keys that KeyFromSdl's ranges do not cover. Several scancodes may share a key, as Escape and the
// Back button share 27, while keypad Enter (14) stays apart from Return (13) so that the two can
// be bound separately.
static const ScancodeKey scancode_keys[] = {
    {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_AC_BACK, 27},
    {SDL_SCANCODE_BACKSPACE, 8}, {SDL_SCANCODE_TAB, 9}, {SDL_SCANCODE_SPACE, 32},
    {SDL_SCANCODE_MINUS, 189}, {SDL_SCANCODE_EQUALS, 187}, {SDL_SCANCODE_LEFTBRACKET, 219},
    {SDL_SCANCODE_RIGHTBRACKET, 221}, {SDL_SCANCODE_BACKSLASH, 220}, {SDL_SCANCODE_NONUSHASH, 220},
    {SDL_SCANCODE_SEMICOLON, 186}, {SDL_SCANCODE_APOSTROPHE, 222}, {SDL_SCANCODE_GRAVE, 192},
    {SDL_SCANCODE_COMMA, 188}, {SDL_SCANCODE_PERIOD, 190}, {SDL_SCANCODE_SLASH, 191},
    {SDL_SCANCODE_CAPSLOCK, 20}, {SDL_SCANCODE_PRINTSCREEN, 44}, {SDL_SCANCODE_SCROLLLOCK, 145},
    {SDL_SCANCODE_PAUSE, 19}, {SDL_SCANCODE_INSERT, 45}, {SDL_SCANCODE_HOME, 36},
    {SDL_SCANCODE_PAGEUP, 33}, {SDL_SCANCODE_DELETE, 46}, {SDL_SCANCODE_END, 35},
    {SDL_SCANCODE_PAGEDOWN, 34}, {SDL_SCANCODE_RIGHT, 39}, {SDL_SCANCODE_LEFT, 37},
    {SDL_SCANCODE_DOWN, 40}, {SDL_SCANCODE_UP, 38}, {SDL_SCANCODE_NUMLOCKCLEAR, 144},
    {SDL_SCANCODE_KP_DIVIDE, 111}, {SDL_SCANCODE_KP_MULTIPLY, 106}, {SDL_SCANCODE_KP_MINUS, 109},
    {SDL_SCANCODE_KP_PLUS, 107}, {SDL_SCANCODE_KP_ENTER, 14}, {SDL_SCANCODE_KP_0, 96},
    {SDL_SCANCODE_KP_PERIOD, 110}, {SDL_SCANCODE_NONUSBACKSLASH, 226}, {SDL_SCANCODE_APPLICATION, 93},
    {SDL_SCANCODE_LCTRL, 17}, {SDL_SCANCODE_LSHIFT, 16}, {SDL_SCANCODE_LALT, 18}, {SDL_SCANCODE_LGUI, 91},
    {SDL_SCANCODE_RCTRL, 22}, {SDL_SCANCODE_RSHIFT, 21}, {SDL_SCANCODE_RALT, 23}, {SDL_SCANCODE_RGUI, 92},
};

// The engine key of an SDL key event, 0 when it has none.
static int KeyFromSdl(SDL_Keycode sym, SDL_Scancode sc)
{
    // Letters go by what the layout types: on a French keyboard the key at the US Q position
    // reports 'a' and becomes 'A' (97 - 97 + 65 = 65). This test has to come before the one by
    // position.
    if (sym >= 'a' && sym <= 'z')
        return (int)sym - 'a' + 'A';
    // A layout without Latin letters, such as a Cyrillic one, gives no symbol from a to z, so here
    // the position decides and bindings to letters keep working.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'A' + (sc - SDL_SCANCODE_A);
    // Digits go by position, because some layouts type other characters on the unshifted top row.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + (sc - SDL_SCANCODE_1);
    // SDL numbers the 0 key after 9, so it falls outside the range above and needs its own test.
    // The keypad's 0 is out of order in the same way and sits in the table as 96.
    if (sc == SDL_SCANCODE_0)
        return '0';
    // F1 to F12 become 112 to 123.
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return 112 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return 97 + (sc - SDL_SCANCODE_KP_1);
    for (const ScancodeKey &row : scancode_keys)
        if (row.scancode == sc)
            return row.key;
    return 0;
}

// One setting of joy_sensitivity. ApplyJoyPreset writes the five values to joy_yawspeed,
// joy_pitchspeed, joy_extra_yawspeed, joy_extra_pitchspeed and joy_ramp_time.
struct JoyPreset {
    float yaw, pitch, extra_yaw, extra_pitch, ramp;
};
// Indexed by joy_sensitivity rounded to a whole number. Row 3 (160, 120, 220, 0, 0.35) repeats the
// defaults of the five speed cvars and 3 is joy_sensitivity's default, so a change to one needs
// the same change in the other.
static const JoyPreset joy_presets[JOY_PRESETS] = {
    {0, 0, 0, 0, 0},          {50, 50, 60, 0, 0.5f},  {80, 50, 150, 120, 0.3f},
    {160, 120, 220, 0, 0.35f}, {240, 200, 220, 0, 0.3f}, {380, 240, 0, 0, 0},
    {450, 300, 0, 0, 0},      {500, 500, 0, 0, 0},    {720, 720, 0, 0, 0},
};

// The compiler joins the pieces into one string, so the space that ends each piece is what keeps
// the last pattern of one line apart from the first of the next.
static const char JOY_HAPTIC_FILTER[] =
    "!weapons/*grenlb !weapons/*hgrenb !weapons/*open !weapons/*warn weapons/ player/*land player/*burn "
    "player/*pain player/*fall player/*death players/*burn players/*pain players/*fall players/*death doors/ "
    "plats/ world/*dish  world/*drill2a world/*dr_ world/*explod1 world/*rocks world/*rumble  world/*quake  "
    "world/*train2 ";

// A null slot means that the cvar is registered but no pointer to it is kept here. Otherwise
// IN_Startup stores the pointer through slot.
struct InputCvarRow {
    const char *name, *value;
    int flags;
    Cvar **slot;
};
static const int A = CVAR_ARCHIVE;
// The default applies as text, and flags of 0 leave the cvar out of the archived ones. The
// gyro_calibration rows need no slot because FinishCalibration sets them by name.
static const InputCvarRow input_cvars[] = {
    {"exponential_speedup", "0", A, nullptr}, {"freelook", "0", A, &in_cvars.freelook},
    {"in_grab", "2", A, &in_grab}, {"lookstrafe", "0", A, &in_cvars.lookstrafe},
    {"m_filter", "0", A, &in_cvars.m_filter}, {"m_up", "1", A, nullptr},
    {"m_forward", "1", 0, &in_cvars.m_forward}, {"m_pitch", "0.022", A, &in_cvars.m_pitch},
    {"m_side", "1", 0, &in_cvars.m_side}, {"m_yaw", "0.022", 0, &in_cvars.m_yaw},
    {"sensitivity", "3", 0, nullptr},
    {"m_sensitivity_x", "6", A | CVAR_INTEGER, &in_cvars.m_sensitivity_x},
    {"m_sensitivity_y", "6", A | CVAR_INTEGER, &in_cvars.m_sensitivity_y},
    {"m_invert_x", "0", A, &in_cvars.m_invert_x}, {"m_invert_y", "0", A, &in_cvars.m_invert_y},
    {"m_doublespeed", "200", A, &m_doublespeed}, {"m_sensitivity_wheel", "1", A, nullptr},
    {"in_mouse", "1", A, &in_cvars.in_mouse}, {"in_initmouse", "1", CVAR_NOSET, &in_cvars.in_initmouse},
    {"in_joystick", "0", A, nullptr}, {"joy_avail", "0", 0, nullptr}, {"joy_name", "joystick", A, nullptr},
    {"joy_advanced", "1", A, nullptr}, {"joy_advaxisx", "3", A, nullptr}, {"joy_advaxisy", "1", A, nullptr},
    {"joy_advaxisz", "0", A, nullptr}, {"joy_advaxisr", "4", A, nullptr}, {"joy_advaxisu", "0", A, nullptr},
    {"joy_advaxisv", "0", A, nullptr}, {"joy_forwardthreshold", "0", A, nullptr},
    {"joy_sidethreshold", "0", A, nullptr}, {"joy_upthreshold", "0", A, nullptr},
    {"joy_pitchthreshold", "0", A, nullptr}, {"joy_yawthreshold", "0", A, nullptr},
    {"joy_forwardsensitivity", "-2", A, nullptr}, {"joy_upsensitivity", "-2", A, nullptr},
    {"joy_pitchsensitivity", "-2", A, nullptr}, {"joy_yawsensitivity", "-2", A, nullptr},
    {"joy_sidesensitivity", "2", A, nullptr}, {"win_noaltenter", "1", A, &win_noaltenter},
    {"joy_haptic_magnitude", "0.0", A, nullptr}, {"joy_haptic_distance", "100.0", A, nullptr},
    {"joy_haptic_filter", JOY_HAPTIC_FILTER, A, nullptr}, {"joy_sensitivity", "3", A, &joy_sensitivity},
    {"gp_advanced", "0", A, nullptr}, {"joy_yawspeed", "160", A, &in_cvars.joy_yawspeed},
    {"joy_pitchspeed", "120", A, &in_cvars.joy_pitchspeed},
    {"joy_extra_yawspeed", "220", A, &in_cvars.joy_extra_yawspeed},
    {"joy_extra_pitchspeed", "0", A, &in_cvars.joy_extra_pitchspeed},
    {"joy_ramp_time", "0.35", A, &in_cvars.joy_ramp_time},
    {"joy_outer_threshold", "0.02", A, &in_cvars.joy_outer_threshold},
    {"gp_forwardsensitivity", "1.0", A, &in_cvars.gp_forwardsensitivity},
    {"gp_sidesensitivity", "1.0", A, &in_cvars.gp_sidesensitivity},
    {"joy_invert", "0", A, &in_cvars.joy_invert}, {"joy_status", "", 0, &joy_status},
    {"joy_labels", "-1", A, &joy_labels}, {"joy_confirm", "-1", A, &joy_confirm},
    {"joy_layout", "0", A, &in_cvars.joy_layout}, {"joy_left_expo", "2.0", A, &in_cvars.joy_left_expo},
    {"joy_left_snapaxis", "0.15", A, &in_cvars.joy_left_snapaxis},
    {"joy_left_deadzone", "0.16", A, &in_cvars.joy_left_deadzone},
    {"joy_right_expo", "2.0", A, &in_cvars.joy_right_expo},
    {"joy_right_snapaxis", "0.15", A, &in_cvars.joy_right_snapaxis},
    {"joy_right_deadzone", "0.16", A, &in_cvars.joy_right_deadzone}, {"joy_trigger", "0.2", A, &joy_trigger},
    {"joy_flick_threshold", "0.65", A, &in_cvars.joy_flick_threshold},
    {"joy_flick_smoothed", "16", A, &in_cvars.joy_flick_smoothed}, {"gyro_mode", "2", A, &gyro_mode},
    {"gyro_space", "1", A, &gyro_space}, {"gyro_local_roll", "1", A, &gyro_local_roll},
    {"gyro_yawsensitivity", "2.5", A, &gyro_yawsensitivity},
    {"gyro_pitchsensitivity", "2.5", A, &gyro_pitchsensitivity},
    {"gyro_tightening", "3.5", A, &gyro_tightening}, {"gyro_smoothing", "2.5", A, &gyro_smoothing},
    {"gyro_smoothing_window", "0.125", A, &gyro_smoothing_window},
    {"gyro_acceleration", "0", A, &gyro_acceleration},
    {"gyro_accel_multiplier", "2.0", A, &gyro_accel_multiplier},
    {"gyro_accel_lower_thresh", "0.0", A, &gyro_accel_lower_thresh},
    {"gyro_accel_upper_thresh", "75.0", A, &gyro_accel_upper_thresh},
    {"gyro_calibration_a", "0.0", A, nullptr}, {"gyro_calibration_x", "0.0", A, nullptr},
    {"gyro_calibration_y", "0.0", A, nullptr}, {"gyro_calibration_z", "0.0", A, nullptr},
    {"vid_pauseonfocuslost", "0", A, nullptr}, {"windowed_mouse", "1", A, &windowed_mouse},
};

// ---------------------------------------------------------------- commands

static void IN_OpenURL_f(void)
{
    const char *url = Cmd_Argv(1);
    if (Cmd_Argc() != 2 || (strncasecmp(url, "https://", 8) && strncasecmp(url, "http://", 7))) {
        Com_Printf("usage: dv_url <http(s) address>\n");
        return;
    }
    if (SDL_OpenURL(url) != 0)
        Com_Printf("dv_url: %s\n", SDL_GetError());
}

static void IN_MLookDown(void) { in_state.mlook = true; }

static void IN_MLookUp(void)
{
    in_state.mlook = false;
    // With freelook on, the mouse goes on steering the pitch after the key is up, so the view is
    // recentred only when freelook is off and lookspring asks for it.
    if (in_cvars.freelook->value == 0 && Cvar_VariableValue("lookspring") != 0)
        IN_CenterView();
}

// IN_DiscardEvents clears this flag as well, since the key's release may be among the events it
// throws away.
static void IN_JoyAltSelectorDown(void) { in_state.alt_selector = true; }
static void IN_JoyAltSelectorUp(void) { in_state.alt_selector = false; }

static void IN_GyroActionDown(void)
{
    // In mode 1 the gyro works while the key is held, in mode 2 it rests while the key is held. In
    // other modes the key changes gyro_action alone and gyro_enabled stays as ApplyCvarChanges set
    // it.
    in_state.gyro_action = true;
    if (gyro_mode->value == 1)
        in_state.gyro_enabled = true;
    else if (gyro_mode->value == 2)
        in_state.gyro_enabled = false;
}

static void IN_GyroActionUp(void)
{
    in_state.gyro_action = false;
    if (gyro_mode->value == 1)
        in_state.gyro_enabled = false;
    else if (gyro_mode->value == 2)
        in_state.gyro_enabled = true;
}

struct InputCommandRow {
    const char *name;
    xcommand_t handler;
    // False for commands that stay registered through IN_Shutdown; IN_Startup finds those with
    // Cmd_Exists and does not add them again.
    bool removed_at_shutdown;
};
// The + and - names are the press and release halves of one binding, so each pair must be added
// and removed together.
static const InputCommandRow input_commands[] = {
    {"dv_url", IN_OpenURL_f, false},
    {"+mlook", IN_MLookDown, true},
    {"-mlook", IN_MLookUp, true},
    {"+joyaltselector", IN_JoyAltSelectorDown, true},
    {"-joyaltselector", IN_JoyAltSelectorUp, true},
    {"+gyroaction", IN_GyroActionDown, true},
    {"-gyroaction", IN_GyroActionUp, true},
    {"joy_calibrate", IN_JoyCalibrate_f, false},
    {"joy_virtual", IN_JoyVirtual_f, false},
    {"joy_vbutton", IN_JoyVButton_f, false},
    {"joy_vaxis", IN_JoyVAxis_f, false},
};

// ---------------------------------------------------------------- lifecycle

static const char *LifecycleName(const SDL_Event *ev)
{
    // The watch sees every event SDL posts, mouse movement included. Null marks the ones that are
    // no lifecycle change, and the watch drops those without a line in the log.
    switch (ev->type) {
    case SDL_APP_TERMINATING: return "terminating";
    case SDL_APP_LOWMEMORY: return "low memory";
    case SDL_APP_WILLENTERBACKGROUND: return "will enter background";
    case SDL_APP_DIDENTERBACKGROUND: return "did enter background";
    case SDL_APP_WILLENTERFOREGROUND: return "will enter foreground";
    case SDL_APP_DIDENTERFOREGROUND: return "did enter foreground";
    case SDL_WINDOWEVENT:
        switch (ev->window.event) {
        case SDL_WINDOWEVENT_SHOWN: return "window shown";
        case SDL_WINDOWEVENT_HIDDEN: return "window hidden";
        case SDL_WINDOWEVENT_RESIZED: return "window resized";
        case SDL_WINDOWEVENT_SIZE_CHANGED: return "pixel size changed";
        case SDL_WINDOWEVENT_MINIMIZED: return "window minimised";
        case SDL_WINDOWEVENT_RESTORED: return "window restored";
        case SDL_WINDOWEVENT_FOCUS_GAINED: return "focus gained";
        case SDL_WINDOWEVENT_FOCUS_LOST: return "focus lost";
        default: return nullptr;
        }
    default: return nullptr;
    }
}

// SDL calls this on the thread that posts the event; it always lets the event through.
static int SDLCALL IN_AppLifecycleWatch(void *, SDL_Event *ev)
{
    const char *name = LifecycleName(ev);
    if (!name)
        return 1;
    Com_Printf("lifecycle: %s (clock %d ms)\n", name, Sys_TimeMillis());
    // This is done in the watch and not in HandleEvent because a mobile system may suspend the
    // program before it pumps events again. Held keys are cleared as their releases may never
    // arrive, and the clock stops last.
    if (ev->type == SDL_APP_WILLENTERBACKGROUND) {
        Key_ClearStates();
        CL_SoundBackground(1);
        Sys_PauseClock(true);
    } else if (ev->type == SDL_APP_DIDENTERFOREGROUND) {
        // The clock must run again before the time is read below, since the status deadline is
        // measured on it.
        Sys_PauseClock(false);
        CL_SoundBackground(0);
        int now = Sys_TimeMillis();
        int deadline = now + LIFECYCLE_STATUS_MS;
        // 0 stands for no deadline, so a sum that happens to be 0 is stored as 1.
        SDL_AtomicSet(&status_deadline, deadline ? deadline : 1);
    }
    return 1;
}

static void LifecycleStatus(int now)
{
    // The deadline last acted on. Comparing it with the atomic one is how the pumping thread
    // learns of a return to the foreground without a second shared flag.
    static int seen_deadline;
    int deadline = SDL_AtomicGet(&status_deadline);
    if (deadline != seen_deadline) {  // back in the foreground again: the first line is due now
        seen_deadline = deadline;
        status_next = 0;
    }
    // With a return at 40000 the deadline is 55000: lines come at 40000, 41000 and so on, at most
    // one per pump, and the first one printed at 55000 or later is the last.
    if (!deadline || now < status_next)
        return;
    Com_Printf("lifecycle: state %d server %d, out %d acked %d in %d, last received %d ms ago, frame %s %d, "
               "cl.time %d%s",
               cls.state, Com_ServerState(), cls.netchan.outgoing_sequence, cls.netchan.incoming_acknowledged,
               cls.netchan.incoming_sequence, now - cls.netchan.last_received, cl.frame.valid ? "valid" : "invalid",
               cl.frame.serverframe, cl.time, "\n");
    status_next = now + LIFECYCLE_STATUS_EVERY;
    // The swap clears the deadline only if it is still the one read above. A plain store could
    // wipe out a new deadline that the watch set in the meantime.
    if (now >= deadline)
        SDL_AtomicCAS(&status_deadline, deadline, 0);
}

// ---------------------------------------------------------------- start and stop

void IN_Startup(void)
{
    // Static, so a restart of the input layer does not arm the guard again; by then the
    // configuration has long been read.
    static bool first_start = true;
    if (first_start) {  // the configuration runs before the first pumps
        first_start = false;
        in_state.timer = IN_STARTUP_PUMPS;
        in_state.timer_purpose = IN_TIMER_REOPEN;
        // While this is set, ApplyJoyPreset swallows changes of joy_sensitivity. RunTimer clears
        // it when the first countdown ends and skips the reopening that time, as the gamepad is
        // opened further down here.
        in_state.startup_guard = true;
    }
    if (!watch_added) {
        SDL_AddEventWatch(IN_AppLifecycleWatch, nullptr);
        watch_added = true;
    }
    Com_Printf("------- input initialization -------\n");
    IN_TouchInit();
    in_state.mouse_x = in_state.mouse_y = 0;
    memset(in_state.axes, 0, sizeof(in_state.axes));
    IN_ResetStickLayout();
    in_state.gyro_enabled = in_state.gyro_active = false;
    // The cvars come before the commands, because handlers such as IN_MLookUp and
    // IN_GyroActionDown follow these pointers unchecked.
    for (const InputCvarRow &row : input_cvars) {
        Cvar *var = Cvar_GetInternal(row.name, row.value, row.flags);
        if (row.slot)
            *row.slot = var;
    }
    // GamepadAxis compares raw axis values, so the fraction is scaled once here and again when
    // joy_trigger changes: the default 0.2 gives a fifth of IN_TRIGGER_SCALE. Text that is no
    // number counts as 0.001.
    in_state.trigger_threshold = (int)(Clamp(joy_trigger->value, 0.001f, 1) * IN_TRIGGER_SCALE);
    // Commands not removed at shutdown are still registered on a restart, hence the check.
    for (const InputCommandRow &row : input_commands)
        if (!Cmd_Exists(row.name))
            Cmd_AddCommand(row.name, row.handler);
    // Nothing in the pump works without SDL's events, so this failure ends the program, whereas a
    // missing gamepad is no reason to stop.
    if (!SDL_WasInit(SDL_INIT_EVENTS) && SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
        Com_Error(ERR_FATAL, "Couldn't initialize SDL event subsystem:%s\n", SDL_GetError());
    IN_OpenGamepad(0);
    IN_KeyHookInstall();
    Com_Printf("------------------------------------\n\n");
}

void IN_Shutdown(void)
{
    for (const InputCommandRow &row : input_commands)
        if (row.removed_at_shutdown && Cmd_Exists(row.name))  // a fatal error may come before the start
            Cmd_RemoveCommand(row.name);
    Com_Printf("Shutting down input.\n");
    IN_KeyHookRemove();
    IN_CloseGamepad(0);
    const Uint32 all = SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
    // SDL_WasInit returns those of the asked subsystems that are running. They are quit together,
    // and only if all four are up; with one missing, this call leaves the others alone.
    if (SDL_WasInit(all) == all)
        SDL_QuitSubSystem(all);
}

void IN_DiscardEvents(void)
{
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        // Pumping first moves what the system still holds into SDL's queue, where the flush can
        // reach it. It also brings the keyboard state read below up to date.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    Key_ResetStates();
    // A console key held through the discard is still held: its release is no press of its own.
    const Uint8 *keys = SDL_WasInit(SDL_INIT_EVENTS) ? SDL_GetKeyboardState(nullptr) : nullptr;
    console_key_held = keys && keys[SDL_SCANCODE_GRAVE];
    in_state.alt_selector = false;
}

void IN_ReadClipboard(char *buffer, int capacity)
{
    if (!buffer || capacity < 1)
        return;
    // From here on the caller gets a terminated string whatever happens: no video, no clipboard
    // text or a failed read leaves it empty.
    buffer[0] = 0;
    // The copy below is given capacity - 1, which would be 0 for a buffer of one byte.
    if (capacity < 2 || !SDL_WasInit(SDL_INIT_VIDEO))
        return;
    char *text = SDL_GetClipboardText();
    if (!text)
        return;
    // The size passed is one less than the buffer's, so the buffer's last byte stays unused: a
    // capacity of 8 takes up to 6 characters and the terminator.
    Com_strlcpy(buffer, text, (size_t)capacity - 1);
    // SDL hands over ownership of the text, and it must be released with SDL's own free.
    SDL_free(text);
}

// ---------------------------------------------------------------- the pump

// SDL2's text input is global, so no window needs the keyboard focus to switch it; only an
// on-screen keyboard belongs to a window.
static void UpdateTextInput(void)
{
    // Recomputed on every pump from where the keys go, so no code that opens or closes the
    // console, the chat line or a menu field has to switch text input itself.
    bool wanted = cls.key_dest == key_console || cls.key_dest == key_message || M_HasTextInput();
    SDL_Window *window = SDL_GetKeyboardFocus();
    bool active = SDL_IsTextInputActive();
    int serial = M_TextInputSerial();
    // Without a focused window there is none to ask about its keyboard, so osk is false and the
    // steps below that depend on a hidden keyboard do nothing.
    bool osk = SDL_HasScreenKeyboardSupport() && window;
    // A menu field being typed into hears characters no key of the table types; where text
    // input would raise an on-screen keyboard, only the touch text entry asks for it.
    if (!SDL_HasScreenKeyboardSupport() && cls.key_dest == key_menu && M_InputTyping())
        wanted = true;
    bool osk_hidden = osk && !SDL_IsScreenKeyboardShown(window);
    // A new field opened while text input was still on but its keyboard was hidden. Stopping here
    // lets the start below run in the same pump, which raises the keyboard again.
    if (wanted && active && serial != text_serial && osk_hidden) {
        SDL_StopTextInput();
        active = false;
    }
    // The same serial rules out the stop made just above, so the end came from the system, for
    // instance when the user dismissed the keyboard. The menu entry closes with it; without this
    // the code below would raise the keyboard again at once.
    if (M_HasTextInput() && !active && text_wanted && serial == text_serial) {
        Com_DPrintf("text input: keyboard closed by the system\n");
        M_CloseTextInput(nullptr);
        // The menu entry has just been closed, so only the console and the chat line can still
        // want text.
        wanted = cls.key_dest == key_console || cls.key_dest == key_message;
    }
    if (wanted && !active) {
        SDL_StartTextInput();
        // A keyboard takes a while to appear, and it counts as hidden until then. The time kept
        // here stops the last branch from closing the entry too soon.
        text_started = Sys_TimeMillis();
    } else if (active && !wanted) {
        SDL_StopTextInput();
    } else if (wanted && active && M_HasTextInput() && osk_hidden &&
               Sys_TimeMillis() - text_started > TEXT_KEYBOARD_GRACE_MS) {
        // After more than 1000 ms with no keyboard on screen the entry is given up. Text input
        // itself stays on until a later pump finds that nothing wants it.
        M_CloseTextInput(nullptr);
    }
    text_wanted = wanted;
    // Read again instead of reusing serial, because M_CloseTextInput may have run in between.
    text_serial = M_TextInputSerial();
}

// Forgets what the input method holds (a dead key's accent, a compose sequence) and the text
// events already queued: after the console key nothing of its press may reach the line or join
// the next letter (a German ^ would make "e" an "ê"), whichever line the keys go to next.
static void ResetTextInput(void)
{
    // With an on-screen keyboard, the stop and start would make it vanish and rise again, so it is
    // left alone.
    if (!SDL_IsTextInputActive() || SDL_HasScreenKeyboardSupport())
        return;
    // Stopping disables SDL's text events, which also drops those waiting in the queue. The start
    // then opens a fresh input session.
    SDL_StopTextInput();
    SDL_StartTextInput();
}

// The key left of 1 opens and closes the console on every keyboard layout, known by its
// position, whatever it types there (` on a US layout, a dead ^ on a German one, ² on a French
// one). An input method may take a dead key's press for itself and let only the release through:
// a release with no press seen while text input is on stands for the whole press.
static void ConsoleKeyEvent(bool down)
{
    bool text = SDL_IsTextInputActive() == SDL_TRUE;
    int key = Key_ConsoleKey();
    unsigned now = (unsigned)Sys_TimeMillis();
    // With text input off, or after a press that was seen, a release is just a release. Here the
    // missing press is sent first, so a dead key that showed only its release still toggles the
    // console.
    if (!down && !console_key_held && text) {
        Key_KeyboardEvent(key, true, true, now);
        ResetTextInput();
    }
    // A release clears the flag as a press sets it, so the next lone release is recognised again.
    console_key_held = down;
    Key_KeyboardEvent(key, down, text, now);
    // The reset follows the key event because the press may have moved the keys to another line,
    // and text input is restarted for whichever line now has them.
    if (down)
        ResetTextInput();
}

static void MouseButton(const SDL_MouseButtonEvent &ev)
{
    // SDL counts left, middle, right, while the engine's keys run left, right, middle: SDL's
    // button 2 is key 3 and its button 3 is key 2.
    static const int button_keys[IN_MOUSE_BUTTONS] = {1, 3, 2, 4, 5};
    // SDL also makes mouse events out of touches. FingerEvent handles fingers itself, so passing
    // these on would click twice. The range check keeps the array indexes below valid.
    if (ev.which == SDL_TOUCH_MOUSEID || ev.button < 1 || ev.button > IN_MOUSE_BUTTONS)
        return;
    int i = ev.button - 1;
    int key = button_keys[i];
    bool down = ev.type == SDL_MOUSEBUTTONDOWN;
    Key_EventNow(key, down);
    if (!down)
        return;
    // A button never pressed before has no previous press to pair with.
    if (button_pressed_before[i] && (Sint64)ev.timestamp - (Sint64)button_press_time[i] < (Sint64)m_doublespeed->value) {
        Key_EventNow(key + DOUBLE_CLICK_OFFSET, true);
        Key_EventNow(key + DOUBLE_CLICK_OFFSET, false);
    }
    button_pressed_before[i] = true;
    // The second press of a pair is recorded too, so a third quick press pairs with it and makes
    // another double click.
    button_press_time[i] = ev.timestamp;
}

static void TapKey(int key)
{
    // For input with no release of its own, such as a wheel step: without the second call the key
    // would stay down.
    Key_EventNow(key, true);
    Key_EventNow(key, false);
}

static void GamepadAxis(const SDL_ControllerAxisEvent &ev)
{
    int value = ev.value;
    // The edge keeps the small drift of a resting stick from taking over from mouse or touch.
    if (abs(value) > GAMEPAD_ACTIVE_EDGE)
        IN_SetGamepadActive(1);
    if (ev.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || ev.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
        int t = ev.axis - SDL_CONTROLLER_AXIS_TRIGGERLEFT;
        bool pressed = value > in_state.trigger_threshold;
        // Axis events arrive for every small movement, so a key event is sent only when the
        // trigger crosses the threshold, in either direction.
        if (pressed != in_state.trigger_down[t]) {
            in_state.trigger_down[t] = pressed;
            Key_EventNow(t ? GAMEPAD_RIGHT_TRIGGER_KEY : GAMEPAD_LEFT_TRIGGER_KEY, pressed);
        }
    }
    // Stick positions are kept only in a running game; the axis number is checked since the
    // triggers are axes as well.
    if (ev.axis < IN_STICK_AXES && Cvar_VariableValue("paused") == 0 && cls.key_dest == key_game)
        in_state.axes[ev.axis] = (int16_t)value;
    if (cls.key_dest == key_menu && (ev.axis == SDL_CONTROLLER_AXIS_LEFTX || ev.axis == SDL_CONTROLLER_AXIS_LEFTY)) {
        // The index of this axis's pair in nav_keys and menu_nav. SDL's vertical axis grows
        // downwards, so -20000 on it sets held[0] and presses entry 2, the up arrow.
        int first = ev.axis == SDL_CONTROLLER_AXIS_LEFTX ? 0 : 2;  // left/right, then up/down
        static const int nav_keys[4] = {K_LEFTARROW, 39, K_UPARROW, K_DOWNARROW};
        bool held[2] = {value < -MENU_STICK_EDGE, value > MENU_STICK_EDGE};
        for (int i = 0; i < 2; i++) {
            // The loop sends changes only. A stick thrown from left to right gives the release of
            // left first and then the press of right.
            if (held[i] != in_state.menu_nav[first + i]) {
                in_state.menu_nav[first + i] = held[i];
                Key_EventNow(nav_keys[first + i], held[i]);
            }
        }
    }
}

static void FingerEvent(const SDL_TouchFingerEvent &ev, int phase)
{
    // The touch controls have first claim on fingers; the rest of this function is the menu's
    // pointer. The phase is 0 for down, 1 for motion and 2 for up, and the coordinates are
    // fractions of the window.
    if (IN_TouchActive()) {
        IN_TouchEvent((int64_t)ev.fingerId, phase, ev.x, ev.y);
        return;
    }
    int64_t id = (int64_t)ev.fingerId;
    if (cls.key_dest != key_menu) {
        if (phase == 2 && id == touch_finger)
            touch_finger = 0;
        return;
    }
    if (phase == 0) {
        // One finger at a time drives the menu. Others are ignored until it lifts, so a second
        // touch cannot move the pointer.
        if (touch_finger && touch_finger != id)
            return;
        touch_finger = id ? id : -1;  // 0 stands for no finger
        touch_dragging = false;
        touch_start_y = touch_last_y = ev.y;
        // The pointer goes to the finger at once, so the item under it is picked out before the
        // tap is complete.
        M_SetMousePos((int)(ev.x * vid_size.width), (int)(ev.y * vid_size.height));
        return;
    }
    if (touch_finger != (id ? id : -1))
        return;
    if (phase == 1) {
        if (!touch_dragging) {
            if (!(fabsf(ev.y - touch_start_y) > TOUCH_DRAG_START))
                return;
            touch_dragging = true;
        }
        // The page follows the finger, so moving up scrolls down. From 0.80 to 0.60 the paid-out
        // height goes to 0.71 and then 0.62, which gives two steps; the remaining 0.02 counts
        // towards the next one.
        while (ev.y <= touch_last_y - TOUCH_DRAG_STEP) {
            TapKey(K_MWHEELDOWN);
            touch_last_y -= TOUCH_DRAG_STEP;
        }
        while (ev.y >= touch_last_y + TOUCH_DRAG_STEP) {
            TapKey(K_MWHEELUP);
            touch_last_y += TOUCH_DRAG_STEP;
        }
        return;
    }
    if (!touch_dragging) {
        // A tap may lift slightly away from where it began, so the pointer is moved once more. The
        // click itself waits for the next pump.
        M_SetMousePos((int)(ev.x * vid_size.width), (int)(ev.y * vid_size.height));
        click_press_pending = click_release_pending = true;
    }
    touch_finger = 0;
}

static void BatteryEvent(const SDL_JoyBatteryEvent &ev)
{
    // Other pads may be connected as well; only the one in use is worth a warning.
    if (ev.which != IN_GamepadJoystickId())
        return;
    if (ev.level == SDL_JOYSTICK_POWER_EMPTY)
        SCR_CenterPrint("ALERT: Gamepad battery almost Empty.\n");
    else if (ev.level == SDL_JOYSTICK_POWER_LOW)
        Com_Printf("WARNING: Gamepad battery Low, it is recommended to connect it by cable.\n");
}

static void WindowEvent(const SDL_WindowEvent &ev)
{
    switch (ev.event) {
    case SDL_WINDOWEVENT_SHOWN:
        if (Cvar *unpause = Cvar_FindVar("cl_unpaused_scvis"); unpause && unpause->value > 0)
            Cvar_SetDerived(unpause, "paused", "0");
        break;
    case SDL_WINDOWEVENT_HIDDEN:
        Window_ProbeSystem();
        break;
    case SDL_WINDOWEVENT_MOVED:
        Window_ForgetRefreshRate();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // On losing focus, the releases of held keys go to another window, so they would stay down
        // here. Clearing on gaining focus as well starts from a known state.
        Key_ClearStates();
        CL_SoundActivate(ev.event == SDL_WINDOWEVENT_FOCUS_GAINED);
        break;
    default:
        break;
    }
}

static void HandleEvent(const SDL_Event &ev)
{
    switch (ev.type) {
    case SDL_QUIT:
        CL_Quit_f();  // the window's close button leaves the server as "quit" does
        break;
    case SDL_WINDOWEVENT:
        WindowEvent(ev.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // While the key hook is active, keys and characters arrive through DrainKeyHook. Taking
        // SDL's events too would enter each of them twice.
        if (IN_KeyHookActive())
            break;
        if (ev.key.keysym.scancode == SDL_SCANCODE_GRAVE) {
            ConsoleKeyEvent(ev.type == SDL_KEYDOWN);
            break;
        }
        int key = KeyFromSdl(ev.key.keysym.sym, ev.key.keysym.scancode);
        // With text input on, SDL follows each key that types with its text event, translated
        // with the state set before this pump's events (UpdateTextInput).
        if (key)
            Key_KeyboardEvent(key, ev.type == SDL_KEYDOWN, SDL_IsTextInputActive() == SDL_TRUE,
                              (unsigned)Sys_TimeMillis());
        break;
    }
    case SDL_TEXTINPUT:
        if (!IN_KeyHookActive())
            Key_TextEvent(ev.text.text);
        break;
    case SDL_MOUSEMOTION:
        if (ev.motion.which == SDL_TOUCH_MOUSEID)
            break;
        // The menu takes each movement at once. In the game the movements add up in in_state,
        // since several events may arrive in one pump, and movement during a pause is dropped.
        if (cls.key_dest == key_menu) {
            M_MouseMove(ev.motion.xrel, ev.motion.yrel);
        } else if (cls.key_dest == key_game && Cvar_VariableValue("paused") == 0) {
            in_state.mouse_x += (float)ev.motion.xrel;
            in_state.mouse_y += (float)ev.motion.yrel;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        MouseButton(ev.button);
        break;
    case SDL_MOUSEWHEEL: {
        // Under a reversed ("natural") scroll setting SDL flips the sign, and this turns it back.
        int y = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
        // One event gives one tap whatever its size, so a y of 3 is a single step. Purely sideways
        // scrolling has a y of 0 and gives none.
        if (y)
            TapKey(y > 0 ? K_MWHEELUP : K_MWHEELDOWN);
        break;
    }
    case SDL_JOYDEVICEADDED:
        // A new pad is not opened right away but after IN_REOPEN_PUMPS pumps, by RunTimer. Each
        // further device that arrives before then starts the count again.
        if (!IN_GamepadOpen()) {
            in_state.timer = IN_REOPEN_PUMPS;
            in_state.timer_purpose = IN_TIMER_REOPEN;
        }
        break;
    case SDL_JOYBATTERYUPDATED:
        BatteryEvent(ev.jbattery);
        break;
    case SDL_CONTROLLERAXISMOTION:
        GamepadAxis(ev.caxis);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        bool down = ev.type == SDL_CONTROLLERBUTTONDOWN;
        Com_DPrintf("gamepad button %d %s\n", ev.cbutton.button, down ? "down" : "up");
        // Only a press makes the gamepad active: letting go of a button after switching to touch
        // must not switch back.
        if (down)
            IN_SetGamepadActive(1);
        if (ev.cbutton.button < GAMEPAD_BUTTONS)
            Key_EventNow(gamepad_keys[ev.cbutton.button], down);
        break;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
        // For a removal SDL gives the joystick's instance id, the same kind of id the open pad
        // has. The game is paused since the player has just lost the controls, and then another
        // pad is looked for.
        if (IN_GamepadOpen() && ev.cdevice.which == IN_GamepadJoystickId()) {
            Cvar_Set("paused", "1");
            IN_CloseGamepad(1);
            IN_OpenGamepad(0);
        }
        break;
    case SDL_CONTROLLERSENSORUPDATE: {
        const float *d = ev.csensor.data;
        // SDL reports acceleration in m/s², and the division turns it into multiples of gravity,
        // so a pad at rest has a magnitude near 1. FinishCalibration relies on that. Rotation
        // rates pass through in radians per second.
        if (ev.csensor.sensor == SDL_SENSOR_ACCEL)
            IN_GyroAddAccel(d[0] / SDL_STANDARD_GRAVITY, d[1] / SDL_STANDARD_GRAVITY, d[2] / SDL_STANDARD_GRAVITY);
        else if (ev.csensor.sensor == SDL_SENSOR_GYRO)
            IN_GyroAddRate(d[0], d[1], d[2]);
        break;
    }
    case SDL_FINGERDOWN:
        IN_SetGamepadActive(0);
        FingerEvent(ev.tfinger, 0);
        break;
    case SDL_FINGERMOTION:
        FingerEvent(ev.tfinger, 1);
        break;
    case SDL_FINGERUP:
        FingerEvent(ev.tfinger, 2);
        break;
    default:
        break;
    }
}

static void DrainKeyHook(void)
{
    int key, value, extended, delay, kind;
    while (IN_KeyHookPop(&key, &value, &extended, &delay, &kind)) {
        if (kind == KEYHOOK_CHAR) {
            Key_CharEvent(value);
        } else if (kind == KEYHOOK_ALTENTER) {
            // win_noaltenter is 1 by default, so Alt+Enter switches to full screen and back only
            // after the player sets it to 0.
            if (win_noaltenter->value == 0)
                Cvar_StepValue("vid_fullscreen", Cvar_VariableValue("vid_fullscreen") != 0 ? 0 : 1);
        } else {
            // The hook says how long ago the key was struck, and the event is dated back by that:
            // one taken at 5000 with a delay of 30 carries the time 4970.
            Key_Event(key, value != 0, extended != 0, (unsigned)(Sys_TimeMillis() - delay));
        }
    }
}

static void ApplyGrab(void)
{
    bool grab;
    // With 3, windowed_mouse alone decides, even in full screen. With other values full screen
    // grabs; in a window 1 grabs, 2 follows windowed_mouse and 0 does not.
    if (in_grab->value == 3)
        grab = windowed_mouse->value != 0;
    else
        grab = Cvar_VariableValue("vid_fullscreen") != 0 || in_grab->value == 1 ||
               (in_grab->value == 2 && windowed_mouse->value != 0);
    Window_SetGrab(grab);
}

static void FinishCalibration(void)
{
    // What the averaged acceleration reads beyond 1 g. A magnitude of 1.02 gives 0.02, which is
    // what the cvar keeps, while IN_GyroSetCalibration gets the full 1.02.
    float a = IN_GyroAccelMagnitude() - 1, x, y, z;
    // The averages have to be read before the samples they come from are cleared.
    IN_GyroAverageRate(&x, &y, &z);
    IN_GyroClearSamples();
    IN_GyroSetCalibration(a + 1, x, y, z);
    Cvar_SetValue("gyro_calibration_a", a);
    Cvar_SetValue("gyro_calibration_x", x);
    Cvar_SetValue("gyro_calibration_y", y);
    Cvar_SetValue("gyro_calibration_z", z);
    Com_Printf("Calibration results:\n A=%f X=%f Y=%f Z=%f\n", (double)a, (double)x, (double)y, (double)z);
}

static void RunTimer(void)
{
    // Counts pumps, not time: a timer of 3 acts on the third call. The first test keeps an idle
    // timer at 0 instead of letting it run negative.
    if (in_state.timer <= 0 || --in_state.timer > 0)
        return;
    if (in_state.timer_purpose == IN_TIMER_REOPEN) {
        // The first countdown only ends the startup guard. Later ones close whatever is open and
        // open the gamepad afresh.
        if (in_state.startup_guard) {
            in_state.startup_guard = false;
        } else {
            IN_CloseGamepad(0);
            IN_OpenGamepad(1);
        }
    } else if (in_state.timer_purpose == IN_TIMER_CALIBRATE) {
        FinishCalibration();
    }
    in_state.timer_purpose = IN_TIMER_NONE;
}

static void ApplyJoyPreset(void)
{
    if (!joy_sensitivity->modified)
        return;
    // Cleared before the early returns, so a change they skip is gone for good and is not applied
    // on a later pump.
    joy_sensitivity->modified = 0;
    if (in_state.startup_guard)
        return;  // a value from the configuration keeps the speeds it saved
    // The player's value put back at the end of a connection: the speeds came back with it.
    if (Cvar_PlayerValueRestored(joy_sensitivity))
        return;
    // Clamping before rounding keeps the index from 0 to 8, and a value that is no number picks
    // row 0. A setting of 3.6 picks row 4.
    const JoyPreset &p = joy_presets[(int)lroundf(Clamp(joy_sensitivity->value, 0, JOY_PRESETS - 1))];
    // The speeds are the preset's writer's: a server's preset keeps the player's own speeds aside
    // for the end of its connection. The pitch takes its sign from the speed it replaces, so a
    // server's speed makes it the server's too.
    float pitch = in_cvars.joy_pitchspeed->value < 0 ? -p.pitch : p.pitch;
    Cvar_SetValueDerived(joy_sensitivity, "joy_yawspeed", p.yaw);
    Cvar_SetValueDerived({joy_sensitivity, in_cvars.joy_pitchspeed}, "joy_pitchspeed", pitch);
    Cvar_SetValueDerived(joy_sensitivity, "joy_extra_yawspeed", p.extra_yaw);
    Cvar_SetValueDerived(joy_sensitivity, "joy_extra_pitchspeed", p.extra_pitch);
    Cvar_SetValueDerived(joy_sensitivity, "joy_ramp_time", p.ramp);
}

static void UpdateJoyStatus(void)
{
    // A name of 63 characters plus " (PlayStation)" and the terminator needs 78 bytes, and 95 are
    // there.
    char text[JOY_STATUS_NAME_MAX + 32];
    if (IN_GamepadOpen()) {
        char name[JOY_STATUS_NAME_MAX + 1];
        int n = 0;
        // Keeps printable ASCII without double quotes. The limit counts kept characters, not those
        // read; a name with nothing left becomes "Gamepad".
        for (const char *p = IN_GamepadName(); *p && n < JOY_STATUS_NAME_MAX; p++)
            if (*p >= 32 && *p <= 126 && *p != '"')
                name[n++] = *p;
        name[n] = 0;
        int style = IN_LabelStyle();
        snprintf(text, sizeof(text), "%s (%s)", n ? name : "Gamepad",
                 style == 2 ? "PlayStation" : style == 3 ? "Nintendo" : "Xbox");
    } else {
        Com_strlcpy(text, SP_IsRussian() ? "\xed\xe5 \xef\xee\xe4\xea\xeb\xfe\xf7\xe5\xed" : "not connected",
                    sizeof(text));
    }
    // This runs on every pump, so the cvar is written only when the text differs.
    if (strcmp(joy_status->string, text))
        Cvar_Set("joy_status", text);
}

// Reads and clears the flag in one step, so each change is acted on once.
static bool TakeModified(Cvar *var)
{
    if (!var->modified)
        return false;
    var->modified = 0;
    return true;
}

static void ApplyCvarChanges(void)
{
    if (joy_labels->modified)
        IN_UpdateLabelStyle();
    if (joy_confirm->modified)
        IN_UpdateConfirmSwap();
    if (TakeModified(joy_trigger))
        in_state.trigger_threshold = (int)(Clamp(joy_trigger->value, 0.001f, 1) * IN_TRIGGER_SCALE);
    // Modes 2 and 3 start with the gyro on, others with it off. The gyro action key then reverses
    // this in modes 1 and 2 while it is held.
    if (TakeModified(gyro_mode))
        in_state.gyro_enabled = gyro_mode->value == 2 || gyro_mode->value == 3;
    // Must be read before the TakeModified calls below clear these flags.
    bool reset = gyro_space->modified || gyro_smoothing->modified || gyro_smoothing_window->modified;
    if (TakeModified(gyro_space))
        IN_GyroSetSpace(Cvar_ToInt(gyro_space->value));
    if (TakeModified(gyro_local_roll))
        IN_GyroSetAxis(Cvar_ToInt(gyro_local_roll->value));
    if (TakeModified(gyro_tightening))
        IN_GyroSetTightening(gyro_tightening->value);
    if (TakeModified(gyro_smoothing))
        IN_GyroSetSmoothing(gyro_smoothing->value);
    if (TakeModified(gyro_smoothing_window))
        IN_GyroSetSmoothTime(gyro_smoothing_window->value);
    if (TakeModified(gyro_acceleration))
        IN_GyroSetAccel(Cvar_ToInt(gyro_acceleration->value));
    if (TakeModified(gyro_accel_multiplier))
        IN_GyroSetSensitivity(gyro_accel_multiplier->value);
    // Both flags are taken before the test. With the two calls joined by ||, a change of both
    // would leave the second flag set and apply the same pair again on the next pump.
    bool lower = TakeModified(gyro_accel_lower_thresh), upper = TakeModified(gyro_accel_upper_thresh);
    if (lower || upper)
        IN_GyroSetAccelSpeeds(gyro_accel_lower_thresh->value, gyro_accel_upper_thresh->value);
    bool pitch = TakeModified(gyro_pitchsensitivity), yaw = TakeModified(gyro_yawsensitivity);
    if (pitch || yaw)
        IN_GyroSetGains(gyro_pitchsensitivity->value, gyro_yawsensitivity->value);
    // Last, so the filter restarts with the new settings already in place.
    if (reset)
        IN_GyroReset();
}

void IN_PumpEvents(void)
{
    Com_QuitOnSignal();  // a long load or reload pumps events, frames apart
    if (!joy_sensitivity)
        return;  // the input layer never started
    // Whatever the devices queue is the player's, also when a load the server's text started
    // pumps them from inside its line: keys, buttons, the pad's layout, touch, the key hook.
    CmdPlayerScope player;
    int now = Sys_TimeMillis();
    LifecycleStatus(now);
    // Comes before the events are polled, since they are translated under the text input state set
    // here.
    if (!IN_KeyHookActive())
        UpdateTextInput();
    // The else puts the press and the release in different pumps, so the button is seen held for
    // at least one. Both come before the polling, so a tap read below is pressed on the next pump.
    if (click_press_pending) {
        click_press_pending = false;
        Key_EventNow(K_MOUSE1, true);
    } else if (click_release_pending) {
        click_release_pending = false;
        Key_EventNow(K_MOUSE1, false);
    }
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
        HandleEvent(ev);
    // A window the window system destroyed, or a display that went away, ends the program as
    // its close button does: the server hears the player leave.
    if (WindowLoss loss = Window_SystemLoss()) {
        Com_Printf(loss == WINDOW_LOSS_DESTROYED ? "The window was destroyed: quitting.\n"
                                                 : "The connection to the display was lost: quitting.\n");
        CL_Quit_f();
    }
    DrainKeyHook();
    ApplyGrab();
    in_state.pump_time = Sys_TimeMillis();
    // Runs after the events, so a device added in this pump already counts this one. It comes
    // before ApplyJoyPreset, which reads the guard it may clear.
    RunTimer();
    ApplyJoyPreset();
    UpdateJoyStatus();
    ApplyCvarChanges();
    // Worked out last, because the events, the timer and the cvar changes above can each alter a
    // part of it. A running timer keeps the gyro out of the view during calibration or while a pad
    // is about to be reopened.
    in_state.gyro_active = IN_GyroSensors() && in_state.gyro_enabled && Cvar_VariableValue("paused") == 0 &&
                           cls.key_dest == key_game && in_state.timer <= 0;
}

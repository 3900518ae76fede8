// The event pump: SDL events pushed under the dummy video driver reach the keys as the player
// expects (buttons, double clicks, wheel, keyboard, triggers, menu stick and touch pointer),
// the key-hook queue is drained, focus changes release held keys, and dv_url checks its address.
// What any input source queues is the player's, also when it is read inside a server's line.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/platform/sys.h"
#include "support/capture.h"

namespace {

int64_t fake_micros = 1000000;
int64_t FakeClock(void) { return fake_micros; }

class InputEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
        Sys_SetClockSource(FakeClock);
    }
};
testing::Environment *const input_env = testing::AddGlobalTestEnvironment(new InputEnvironment);

// The lines the keys queued, each without its time word when it has one.
std::vector<std::string> RunQueued(bool keep_time = false)
{
    std::vector<std::string> lines = RunQueuedLines();
    if (!keep_time)
        for (std::string &line : lines)
            if (line[0] == '+' || line[0] == '-')
                line = line.substr(0, line.rfind(' '));
    return lines;
}

// Events keep their time stamps on the way in (SDL_PushEvent would stamp them anew).
void Push(SDL_Event ev) { ASSERT_EQ(SDL_PeepEvents(&ev, 1, SDL_ADDEVENT, 0, 0), 1) << SDL_GetError(); }

void PushButton(bool down, int button, Uint32 time, Uint32 which = 0)
{
    SDL_Event ev = {};
    ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    ev.button.timestamp = time;
    ev.button.button = (Uint8)button;
    ev.button.which = which;
    Push(ev);
}

void PushAxis(int axis, int value)
{
    SDL_Event ev = {};
    ev.type = SDL_CONTROLLERAXISMOTION;
    ev.caxis.axis = (Uint8)axis;
    ev.caxis.value = (Sint16)value;
    Push(ev);
}

void PushFinger(Uint32 type, SDL_FingerID id, float x, float y)
{
    SDL_Event ev = {};
    ev.type = type;
    ev.tfinger.fingerId = id;
    ev.tfinger.x = x;
    ev.tfinger.y = y;
    Push(ev);
}

class Pump : public testing::Test {
protected:
    void SetUp() override
    {
        IN_PumpEvents();  // nothing left over from the last test
        Key_ClearStates();
        Cmd_ExecuteString("unbindall");
        RunQueued();
        ConnectLoopback(ca_active);
        cls.key_dest = key_game;
        Cvar_Set("paused", "0");
    }
    void TearDown() override
    {
        Key_ClearStates();
        RunQueued();
    }
};

TEST_F(Pump, MouseButtonsAndDoubleClick)
{
    Key_SetBinding(1, "+b1");
    Key_SetBinding(2, "+b2");
    Key_SetBinding(3, "+b3");
    Key_SetBinding(128, "+dbl");
    PushButton(true, 1, 10000);
    PushButton(false, 1, 10050);
    PushButton(true, 1, 10150);  // 150 ms after the first press: a double click
    PushButton(false, 1, 10200);
    PushButton(true, 1, 10400);  // 250 ms after the last: none
    PushButton(false, 1, 10450);
    PushButton(true, 3, 10500);  // SDL's right button is key 2, the middle one key 3
    PushButton(true, 2, 10510);
    PushButton(true, 1, 10520, SDL_TOUCH_MOUSEID);  // made from a finger: ignored
    PushButton(true, 6, 10530);
    IN_PumpEvents();
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"+b1 1", "-b1 1", "+b1 1", "+dbl 128", "-dbl 128", "-b1 1",
                                                     "+b1 1", "-b1 1", "+b2 2", "+b3 3"}));
}

TEST_F(Pump, WheelSteps)
{
    Key_SetBinding(K_MWHEELUP, "+up");
    Key_SetBinding(K_MWHEELDOWN, "+down");
    for (int y : {1, -3, 0}) {
        SDL_Event ev = {};
        ev.type = SDL_MOUSEWHEEL;
        ev.wheel.y = y;
        Push(ev);
    }
    SDL_Event flipped = {};
    flipped.type = SDL_MOUSEWHEEL;
    flipped.wheel.y = 1;
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    Push(flipped);
    IN_PumpEvents();
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"+up 25", "-up 25", "+down 24", "-down 24", "+down 24",
                                                     "-down 24"}));
}

TEST_F(Pump, KeyboardKeys)
{
    struct Case {
        SDL_Keycode sym;
        SDL_Scancode scancode;
        int key;  // 0: ignored
    } cases[] = {
        {'a', SDL_SCANCODE_A, 65},      {'a', SDL_SCANCODE_Q, 65},  // the key code wins for letters
        {0, SDL_SCANCODE_Z, 90},        {'1', SDL_SCANCODE_1, 49},        {'0', SDL_SCANCODE_0, 48},
        {0, SDL_SCANCODE_KP_ENTER, 14}, {0, SDL_SCANCODE_RSHIFT, 21},     {0, SDL_SCANCODE_RCTRL, 22},
        {0, SDL_SCANCODE_RALT, 23},     {0, SDL_SCANCODE_F5, 116},        {0, SDL_SCANCODE_F12, 123},
        {0, SDL_SCANCODE_KP_5, 101},    {0, SDL_SCANCODE_KP_0, 96},       {0, SDL_SCANCODE_NONUSHASH, 220},
        {0, SDL_SCANCODE_MINUS, 189},   {0, SDL_SCANCODE_LGUI, 91},       {0, SDL_SCANCODE_F13, 0},
        {0, SDL_SCANCODE_MUTE, 0},
    };
    for (const Case &c : cases) {
        if (c.key)
            Key_SetBinding(c.key, "+k");
        for (bool down : {true, false}) {
            SDL_Event ev = {};
            ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            ev.key.keysym.sym = c.sym;
            ev.key.keysym.scancode = c.scancode;
            Push(ev);
        }
        IN_PumpEvents();
        std::vector<std::string> want;
        if (c.key)
            want = {"+k " + std::to_string(c.key), "-k " + std::to_string(c.key)};
        EXPECT_EQ(RunQueued(), want) << "scancode " << c.scancode;
        if (c.key)
            Key_SetBinding(c.key, "");
    }
}

TEST_F(Pump, TriggersAndSticks)
{
    Key_SetBinding(246, "+lt");
    Key_SetBinding(247, "+rt");
    ASSERT_EQ(in_state.trigger_threshold, 6553);  // 0.2 of the travel
    PushAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 6553);  // exactly at the threshold: not pressed
    IN_PumpEvents();
    EXPECT_TRUE(RunQueued().empty());
    PushAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 6554);
    PushAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    PushAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    PushAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    IN_PumpEvents();
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"+rt 247", "+lt 246", "-rt 247"}));
    Cvar_Set("joy_trigger", "5");  // limited to the whole travel
    IN_PumpEvents();
    EXPECT_EQ(in_state.trigger_threshold, 32766);
    Cvar_Set("joy_trigger", "0.2");
    PushAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);

    // The sticks are stored raw for the game, and left alone while paused or in the menus.
    PushAxis(SDL_CONTROLLER_AXIS_RIGHTX, -12345);
    IN_PumpEvents();
    EXPECT_EQ(in_state.axes[2], -12345);
    Cvar_Set("paused", "1");
    PushAxis(SDL_CONTROLLER_AXIS_RIGHTX, 5);
    IN_PumpEvents();
    Cvar_Set("paused", "0");
    cls.key_dest = key_menu;
    PushAxis(SDL_CONTROLLER_AXIS_RIGHTX, 6);
    IN_PumpEvents();
    EXPECT_EQ(in_state.axes[2], -12345);
    in_state.axes[2] = 0;
}

TEST_F(Pump, MenuStickNavigates)
{
    cls.key_dest = key_menu;
    Key_SetBinding(K_LEFTARROW, "+left");
    Key_SetBinding(K_DOWNARROW, "+down");
    PushAxis(SDL_CONTROLLER_AXIS_LEFTX, -0x4200);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 0);
    PushAxis(SDL_CONTROLLER_AXIS_LEFTX, -0x4201);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 1);  // the left arrow, pressed into the menu
    PushAxis(SDL_CONTROLLER_AXIS_LEFTX, -0x5000);  // still held: no second press
    PushAxis(SDL_CONTROLLER_AXIS_LEFTY, 0x4201);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 2);
    PushAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    PushAxis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 0);
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"-left 37", "-down 40"}));
}

TEST_F(Pump, MenuTouchTapsAndDrags)
{
    cls.key_dest = key_menu;
    Key_SetBinding(K_MOUSE1, "+click");
    Key_SetBinding(K_MWHEELDOWN, "+wd");
    Key_SetBinding(K_MWHEELUP, "+wu");

    // A tap: the click is pressed in the next pump and released in the one after.
    PushFinger(SDL_FINGERDOWN, 5, 0.5f, 0.25f);
    PushFinger(SDL_FINGERMOTION, 5, 0.51f, 0.26f);  // a small wobble is no drag
    PushFinger(SDL_FINGERUP, 5, 0.51f, 0.26f);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 0);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 1);
    IN_PumpEvents();
    EXPECT_EQ(key_anyKeyDown, 0);
    EXPECT_EQ(RunQueued(), std::vector<std::string>{"-click 1"});

    // A drag of 0.2 screen heights upward: two wheel-down steps and no click.
    PushFinger(SDL_FINGERDOWN, 7, 0.5f, 0.6f);
    PushFinger(SDL_FINGERDOWN, 8, 0.1f, 0.1f);     // a second finger is ignored
    PushFinger(SDL_FINGERMOTION, 8, 0.1f, 0.9f);
    PushFinger(SDL_FINGERMOTION, 7, 0.5f, 0.55f);
    PushFinger(SDL_FINGERMOTION, 7, 0.5f, 0.45f);
    PushFinger(SDL_FINGERMOTION, 7, 0.5f, 0.4f);
    PushFinger(SDL_FINGERUP, 7, 0.5f, 0.4f);
    PushFinger(SDL_FINGERUP, 8, 0.1f, 0.9f);
    for (int i = 0; i < 3; i++)
        IN_PumpEvents();
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"-wd 24", "-wd 24"}));
    EXPECT_EQ(key_anyKeyDown, 0);

    // Outside the menu a finger does nothing here.
    cls.key_dest = key_game;
    PushFinger(SDL_FINGERDOWN, 9, 0.5f, 0.5f);
    PushFinger(SDL_FINGERUP, 9, 0.5f, 0.5f);
    for (int i = 0; i < 2; i++)
        IN_PumpEvents();
    EXPECT_TRUE(RunQueued().empty());
}

TEST_F(Pump, MouseMotion)
{
    in_state.mouse_x = in_state.mouse_y = 0;
    SDL_Event ev = {};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.xrel = 7;
    ev.motion.yrel = -3;
    Push(ev);
    Push(ev);
    ev.motion.which = SDL_TOUCH_MOUSEID;
    Push(ev);
    IN_PumpEvents();
    EXPECT_EQ(in_state.mouse_x, 14);
    EXPECT_EQ(in_state.mouse_y, -6);
    ev.motion.which = 0;
    Cvar_Set("paused", "1");
    Push(ev);
    IN_PumpEvents();
    Cvar_Set("paused", "0");
    cls.key_dest = key_console;
    Push(ev);
    IN_PumpEvents();
    EXPECT_EQ(in_state.mouse_x, 14);
    in_state.mouse_x = in_state.mouse_y = 0;
}

TEST_F(Pump, FocusLossReleasesKeys)
{
    Key_SetBinding(K_MOUSE1, "+attack");
    PushButton(true, 1, 20000);
    SDL_Event ev = {};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(ev);
    IN_PumpEvents();
    EXPECT_EQ(RunQueued(true)[1], "-attack 1 0");
    EXPECT_EQ(key_anyKeyDown, 0);
}

TEST_F(Pump, KeyHookQueueIsDrained)
{
    Key_SetBinding('A', "+k");
    IN_KeyHookPush('A', 1, 1, 300, KEYHOOK_KEY);
    IN_KeyHookPush('A', 0, 1, 0, KEYHOOK_KEY);
    IN_PumpEvents();
    int now = Sys_TimeMillis();
    EXPECT_EQ(RunQueued(true), (std::vector<std::string>{"+k 65 " + std::to_string(now - 300),
                                                         "-k 65 " + std::to_string(now)}));

    // Alt+Enter switches fullscreen only when win_noaltenter allows it.
    Cvar *fullscreen = Cvar_FindVar("vid_fullscreen");
    ASSERT_TRUE(fullscreen);
    std::string before = fullscreen->string;
    Cvar_Set("vid_fullscreen", "0");
    IN_KeyHookPush(0, 1, 0, 0, KEYHOOK_ALTENTER);
    IN_PumpEvents();
    EXPECT_EQ(fullscreen->value, 0);
    Cvar_Set("win_noaltenter", "0");
    IN_KeyHookPush(0, 1, 0, 0, KEYHOOK_ALTENTER);
    IN_PumpEvents();
    EXPECT_EQ(fullscreen->value, 1);
    IN_KeyHookPush(0, 1, 0, 0, KEYHOOK_ALTENTER);
    IN_PumpEvents();
    EXPECT_EQ(fullscreen->value, 0);
    Cvar_Set("win_noaltenter", "1");
    Cvar_Set("vid_fullscreen", before.c_str());
    fullscreen->modified = 0;
}

TEST_F(Pump, OpenUrlChecksItsAddress)
{
    PrintCapture capture;
    for (const char *line : {"dv_url", "dv_url ftp://example.org", "dv_url http://a http://b", "dv_url file:///etc"})
        Cmd_ExecuteString(line);
    std::string usage = "usage: dv_url <http(s) address>\n";
    EXPECT_EQ(capture.text(), usage + usage + usage + usage);
}

TEST_F(Pump, DiscardDropsPendingEvents)
{
    Key_SetBinding(K_MOUSE1, "+b1");
    PushButton(true, 1, 30000);
    IN_DiscardEvents();
    IN_PumpEvents();
    EXPECT_TRUE(RunQueued().empty());
}

TEST_F(Pump, GamepadButtonsAndArrivals)
{
    struct Case {
        int button, key;
    } cases[] = {{0, 193}, {3, 196}, {4, 228}, {9, 233}, {11, 252}, {12, 254}, {13, 255}, {14, 253},
                 {16, 236}, {19, 239}, {20, 240}, {25, 245}};
    for (const Case &c : cases)
        Key_SetBinding(c.key, "+pad");
    for (int button : {0, 3, 4, 9, 11, 12, 13, 14, 16, 19, 20, 25, 26, 200}) {
        SDL_Event ev = {};
        ev.type = SDL_CONTROLLERBUTTONDOWN;
        ev.cbutton.button = (Uint8)button;
        Push(ev);
        ev.type = SDL_CONTROLLERBUTTONUP;
        Push(ev);
    }
    IN_PumpEvents();
    std::vector<std::string> want;
    for (const Case &c : cases) {
        want.push_back("+pad " + std::to_string(c.key));
        want.push_back("-pad " + std::to_string(c.key));
    }
    EXPECT_EQ(RunQueued(), want);

    // A joystick arriving with no gamepad open: the gamepad is looked for 100 pumps later.
    SDL_Event added = {};
    added.type = SDL_JOYDEVICEADDED;
    Push(added);
    IN_PumpEvents();
    EXPECT_EQ(in_state.timer, IN_REOPEN_PUMPS - 1);
    EXPECT_EQ(in_state.timer_purpose, IN_TIMER_REOPEN);
    for (int i = 0; i < IN_REOPEN_PUMPS - 1; i++)
        IN_PumpEvents();
    EXPECT_EQ(in_state.timer, 0);
    EXPECT_EQ(in_state.timer_purpose, IN_TIMER_NONE);
}

// SDL's text input runs while the console or the chat line has the keys.
TEST_F(Pump, TextInputFollowsTheDestination)
{
    cls.key_dest = key_console;
    IN_PumpEvents();
    EXPECT_TRUE(SDL_IsTextInputActive());
    cls.key_dest = key_game;
    IN_PumpEvents();
    EXPECT_FALSE(SDL_IsTextInputActive());
    cls.key_dest = key_message;
    IN_PumpEvents();
    EXPECT_TRUE(SDL_IsTextInputActive());
}

void PushKey(bool down, SDL_Scancode scancode, SDL_Keycode sym)
{
    SDL_Event ev = {};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.keysym.scancode = scancode;
    ev.key.keysym.sym = sym;
    Push(ev);
}

void PushText(const char *utf8)
{
    SDL_Event ev = {};
    ev.type = SDL_TEXTINPUT;
    snprintf(ev.text.text, sizeof(ev.text.text), "%s", utf8);
    Push(ev);
}

// The key left of 1 opens and closes the console whatever it types and whatever the game's key
// table (sp_language) numbers it: its character (` on a US layout, ² on a French one, nothing
// from a German dead ^) never reaches the line. An input method that takes a dead key's press
// lets only its release through: that release opens and closes the console too. From the chat
// line text input stays on, so the key's text comes in both directions.
TEST_F(Pump, TheKeyLeftOf1TogglesTheConsoleOnEveryLayout)
{
    const struct {
        const char *name, *language, *text;
        bool pressSeen;
    } cases[] = {
        {"US", "0", "`", true},           {"French", "0", "\xc2\xb2", true}, {"German dead key", "0", "", true},
        {"German table", "1", "", true},  {"French table", "2", "\xc2\xb2", true}, {"table 3", "3", "`", true},
        {"press taken by an input method", "0", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Set("sp_language", c.language);
        cls.key_dest = key_message;  // from the chat line: text input stays on
        IN_PumpEvents();
        for (KeyDest want : {key_console, key_game}) {
            if (c.pressSeen || !SDL_IsTextInputActive())  // the method sees keys only while text is typed
                PushKey(true, SDL_SCANCODE_GRAVE, 0);
            if (*c.text && SDL_IsTextInputActive())  // SDL sends text only while text input is on
                PushText(c.text);
            PushKey(false, SDL_SCANCODE_GRAVE, 0);
            IN_PumpEvents();
            EXPECT_EQ(cls.key_dest, want);
            EXPECT_STREQ(Key_EditLine(), "");
        }
    }
    Cvar_Set("sp_language", "0");
    cls.key_dest = key_game;
}

// A load that server text started reads the devices from inside that line: whatever they queue is
// still the player's own, from every source, the touch controls and the frame's move included.
TEST_F(Pump, EverySourceQueuesThePlayersTextInsideAServersLine)
{
    Key_SetBinding(1, "+b1");
    Key_SetBinding(K_MWHEELUP, "+up");
    Key_SetBinding(116, "+k");  // F5
    Key_SetBinding('A', "+hook");
    Key_SetBinding(193, "+pad");
    Key_SetBinding(247, "+rt");
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_F5;
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    SDL_Event pad = {};
    pad.type = SDL_CONTROLLERBUTTONDOWN;
    pad.cbutton.button = 0;
    struct Case {
        const char *source, *line;
        std::function<void()> act;
    } cases[] = {
        {"mouse button", "+b1 1", [] { PushButton(true, 1, 50000); }},
        {"wheel", "+up 25", [&] { Push(wheel); }},
        {"keyboard", "+k 116", [&] { Push(key); }},
        {"key hook", "+hook 65", [] { IN_KeyHookPush('A', 1, 1, 0, KEYHOOK_KEY); }},
        {"pad button", "+pad 193", [&] { Push(pad); }},
        {"pad trigger", "+rt 247", [] { PushAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        c.act();
        std::vector<RanLine> ran = RunInsideServersLine([] { IN_PumpEvents(); });
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran[0].line.compare(0, strlen(c.line), c.line), 0) << ran[0].line;
        for (const RanLine &r : ran)
            EXPECT_FALSE(r.server) << r.line;
        Key_ClearStates();
        RunQueued();
    }

    // The touch controls: FIRE pressed by a finger the pump reads, released by the frame's move
    // once the console takes the keys.
    Cvar_Set("in_touch", "1");
    IN_SetGamepadActive(0);
    TouchButton buttons[IN_TOUCH_BUTTONS];
    const TouchButton *fire = nullptr;
    for (int i = 0, n = IN_TouchLayout(buttons); i < n; i++)
        if (!strcmp(buttons[i].label, "FIRE"))
            fire = &buttons[i];
    ASSERT_TRUE(fire);
    PushFinger(SDL_FINGERDOWN, 3, fire->x / (float)vid_size.width, fire->y / (float)vid_size.height);
    std::vector<RanLine> pressed = RunInsideServersLine([] { IN_PumpEvents(); });
    ClientCmd move = {};
    IN_ApplyMovement(&move);  // the touch layer takes note that it is in use
    cls.key_dest = key_console;
    std::vector<RanLine> released = RunInsideServersLine([&] { IN_ApplyMovement(&move); });
    cls.key_dest = key_game;
    Cvar_Set("in_touch", "0");
    for (const auto &[ran, line] : {std::pair{pressed, "+attack"}, std::pair{released, "-attack"}}) {
        ASSERT_EQ(ran.size(), 1u) << line;
        EXPECT_EQ(ran[0].line, line);
        EXPECT_FALSE(ran[0].server) << line;
    }
}

}  // namespace

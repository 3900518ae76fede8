// The key table, key state and dispatch, bindings and their commands, and the conversion of
// characters into single-byte console text.
#include "client/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_input.h"
#include "client/cl_record.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys_local.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/com_cmds.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"

static const int KEY_BINDING_MAX = 1023;  // characters of a binding made by "bind"

struct KeyInfo {
    const char *name;
    unsigned char unshifted[KEY_LAYOUTS];
    unsigned char shifted[KEY_LAYOUTS];
    unsigned char keypadTwin;
    unsigned char flags;
};

struct NamedKey {
    int key;
    const char *name;
    unsigned char unshifted[KEY_LAYOUTS];
    unsigned char shifted[KEY_LAYOUTS];
    unsigned char keypadTwin;
    unsigned char flags;
};

// Characters are console bytes, one column per layout.
#define NONE {0, 0, 0, 0}
static const NamedKey named_keys[] = {
    {1, "MOUSE1", NONE, NONE, 0, 0},
    {2, "MOUSE2", NONE, NONE, 0, 0},
    {3, "MOUSE3", NONE, NONE, 0, 0},
    {4, "MOUSE4", NONE, NONE, 0, 0},
    {5, "MOUSE5", NONE, NONE, 0, 0},
    {8, "BACKSPACE", NONE, NONE, 0, 6},
    {9, "TAB", NONE, NONE, 0, 6},
    {12, nullptr, NONE, NONE, 101, 0},
    {13, "ENTER", NONE, NONE, 0, 6},
    {14, "KP_ENTER", NONE, NONE, 0, 6},
    {16, "LSHIFT", NONE, NONE, 0, 2},
    {17, "LCTRL", NONE, NONE, 0, 0},
    {18, "LALT", NONE, NONE, 0, 0},
    {19, "PAUSE", NONE, NONE, 0, 5},
    {20, "CAPS", NONE, NONE, 0, 0},
    {21, "RSHIFT", NONE, NONE, 0, 2},
    {22, "RCTRL", NONE, NONE, 0, 0},
    {23, "RALT", NONE, NONE, 0, 0},
    {24, "MWHEELDOWN", NONE, NONE, 0, 0},
    {25, "MWHEELUP", NONE, NONE, 0, 0},
    {27, "ESCAPE", NONE, NONE, 0, 5},
    {32, "SPACE", {0x20, 0x20, 0x20, 0x20}, {0x20, 0x20, 0x00, 0x00}, 0, 6},
    {33, "PGUP", NONE, NONE, 105, 2},
    {34, "PGDN", NONE, NONE, 99, 2},
    {35, "END", NONE, NONE, 97, 2},
    {36, "HOME", NONE, NONE, 103, 2},
    {37, "LEFTARROW", NONE, NONE, 100, 6},
    {38, "UPARROW", NONE, NONE, 104, 6},
    {39, "RIGHTARROW", NONE, NONE, 102, 6},
    {40, "DOWNARROW", NONE, NONE, 98, 6},
    {45, "INS", NONE, NONE, 96, 6},
    {46, "DEL", NONE, NONE, 110, 6},
    {48, "0", {0x30, 0x30, 0xE0, 0x30}, {0x29, 0x3D, 0x30, 0x29}, 0, 6},
    {49, "1", {0x31, 0x31, 0x26, 0x31}, {0x21, 0x21, 0x31, 0x21}, 0, 6},
    {50, "2", {0x32, 0x32, 0xE9, 0x32}, {0x40, 0x22, 0x32, 0x22}, 0, 6},
    {51, "3", {0x33, 0x33, 0x22, 0x33}, {0x23, 0xA7, 0x33, 0xA3}, 0, 6},
    {52, "4", {0x34, 0x34, 0x27, 0x34}, {0x24, 0x24, 0x34, 0x24}, 0, 6},
    {53, "5", {0x35, 0x35, 0x28, 0x35}, {0x25, 0x25, 0x35, 0x25}, 0, 6},
    {54, "6", {0x36, 0x36, 0x2D, 0x36}, {0x5E, 0x26, 0x36, 0x5E}, 0, 6},
    {55, "7", {0x37, 0x37, 0xE8, 0x37}, {0x26, 0x2F, 0x37, 0x26}, 0, 6},
    {56, "8", {0x38, 0x38, 0x5F, 0x38}, {0x2A, 0x28, 0x38, 0x2A}, 0, 6},
    {57, "9", {0x39, 0x39, 0xE7, 0x39}, {0x28, 0x29, 0x39, 0x28}, 0, 6},
    {96, "KP_INS", {0x30, 0x30, 0x30, 0x30}, {0x30, 0x30, 0x30, 0x30}, 0, 6},
    {97, "KP_END", {0x31, 0x31, 0x31, 0x31}, {0x31, 0x31, 0x31, 0x31}, 0, 6},
    {98, "KP_DOWNARROW", {0x32, 0x32, 0x32, 0x32}, {0x32, 0x32, 0x32, 0x32}, 0, 6},
    {99, "KP_PGDN", {0x33, 0x33, 0x33, 0x33}, {0x33, 0x33, 0x33, 0x33}, 0, 6},
    {100, "KP_LEFTARROW", {0x34, 0x34, 0x34, 0x34}, {0x34, 0x34, 0x34, 0x34}, 0, 6},
    {101, "KP_5", {0x35, 0x35, 0x35, 0x35}, {0x35, 0x35, 0x35, 0x35}, 0, 6},
    {102, "KP_RIGHTARROW", {0x36, 0x36, 0x36, 0x36}, {0x36, 0x36, 0x36, 0x36}, 0, 6},
    {103, "KP_HOME", {0x37, 0x37, 0x37, 0x37}, {0x37, 0x37, 0x37, 0x37}, 0, 6},
    {104, "KP_UPARROW", {0x38, 0x38, 0x38, 0x38}, {0x38, 0x38, 0x38, 0x38}, 0, 6},
    {105, "KP_PGUP", {0x39, 0x39, 0x39, 0x39}, {0x39, 0x39, 0x39, 0x39}, 0, 6},
    {106, "KP_STAR", {0x2A, 0x2A, 0x2A, 0x2A}, {0x2A, 0x2A, 0x2A, 0x2A}, 0, 6},
    {107, "KP_PLUS", {0x2B, 0x2B, 0x2B, 0x2B}, {0x2B, 0x2B, 0x2B, 0x2B}, 0, 6},
    {109, "KP_MINUS", {0x2D, 0x2D, 0x2D, 0x2D}, {0x2D, 0x2D, 0x2D, 0x2D}, 0, 6},
    {110, "KP_DEL", {0x2E, 0x2C, 0x2E, 0x2E}, {0x2E, 0x2E, 0x2E, 0x2E}, 0, 6},
    {111, "KP_FSLASH", {0x2F, 0x2F, 0x2F, 0x2F}, {0x2F, 0x2F, 0x2F, 0x2F}, 0, 6},
    {128, "MOUSE1DBL", NONE, NONE, 0, 0},
    {129, "MOUSE2DBL", NONE, NONE, 0, 0},
    {130, "MOUSE3DBL", NONE, NONE, 0, 0},
    {131, "MOUSE4DBL", NONE, NONE, 0, 0},
    {132, "MOUSE5DBL", NONE, NONE, 0, 0},
    {144, "KP_NUMLOCK", NONE, NONE, 0, 0},
    {145, "KP_SCROLL", NONE, NONE, 0, 0},
    {186, "SEMICOLON", {0x3B, 0xFC, 0x24, 0x3B}, {0x3A, 0xDC, 0xA3, 0x3A}, 0, 6},
    {187, "=", {0x3D, 0x2B, 0x3D, 0x3D}, {0x2B, 0x2A, 0x2B, 0x2B}, 0, 6},
    {188, ",", {0x2C, 0x2C, 0x2C, 0x2C}, {0x3C, 0x3B, 0x3F, 0x3C}, 0, 6},
    {189, "-", {0x2D, 0x2D, 0x00, 0x2D}, {0x5F, 0x5F, 0x00, 0x5F}, 0, 6},
    {190, ".", {0x2E, 0x2E, 0x3B, 0x2E}, {0x3E, 0x3A, 0x2E, 0x3E}, 0, 6},
    {191, "/", {0x2F, 0x23, 0x3A, 0x2F}, {0x3F, 0x27, 0x2F, 0x3F}, 0, 6},
    {192, "`", {0x60, 0xF6, 0xF9, 0x27}, {0x7E, 0xD6, 0x25, 0x40}, 0, 6},
    {193, "JOY1", NONE, NONE, 0, 0},
    {194, "JOY2", NONE, NONE, 0, 0},
    {195, "JOY3", NONE, NONE, 0, 0},
    {196, "JOY4", NONE, NONE, 0, 0},
    {219, "[", {0x5B, 0xDF, 0x29, 0x5B}, {0x7B, 0x3F, 0xB0, 0x7B}, 0, 6},
    {220, "\\", {0x5C, 0x60, 0x2A, 0x5C}, {0x7C, 0xB0, 0xB5, 0x7C}, 0, 6},
    {221, "]", {0x5D, 0xB4, 0x5E, 0x5D}, {0x7D, 0xB4, 0xA8, 0x7D}, 0, 6},
    {222, "'", {0x27, 0xE4, 0x60, 0x23}, {0x22, 0xC4, 0x00, 0x7E}, 0, 6},
    {223, "!", {0x00, 0x00, 0x21, 0x60}, {0x00, 0x00, 0xA7, 0x60}, 0, 6},
    {224, "AUX1", NONE, NONE, 0, 0},
    {225, "AUX2", NONE, NONE, 0, 0},
    {226, "AUX3", {0x00, 0x3C, 0x3C, 0x00}, {0x00, 0x3E, 0x3E, 0x00}, 0, 6},
};
#undef NONE

static KeyInfo key_info[KEY_COUNT];
static char made_names[KEY_COUNT][16];  // "A".."Z", "F1".."F12", "AUX4".."AUX32"

static char *key_bindings[KEY_COUNT];
static int key_down[KEY_COUNT];
static int key_repeats[KEY_COUNT];
static bool key_menuPress[KEY_COUNT];  // the menus took the press: the release sends no button command
int key_anyKeyDown;
int key_textState;
int key_textPos;
int key_textChar;
static bool key_textFollows;  // the key being handled is the system keyboard's, its text event to follow

static void BuildKeyTable(void)
{
    memset(key_info, 0, sizeof(key_info));
    for (const NamedKey &row : named_keys) {
        KeyInfo &k = key_info[row.key];
        k.name = row.name;
        memcpy(k.unshifted, row.unshifted, KEY_LAYOUTS);
        memcpy(k.shifted, row.shifted, KEY_LAYOUTS);
        k.keypadTwin = row.keypadTwin;
        k.flags = row.flags;
    }
    for (int key = 'A'; key <= 'Z'; key++) {
        KeyInfo &k = key_info[key];
        snprintf(made_names[key], sizeof(made_names[key]), "%c", key);
        k.name = made_names[key];
        memset(k.unshifted, key - 'A' + 'a', KEY_LAYOUTS);
        memset(k.shifted, key, KEY_LAYOUTS);
        k.flags = KEYF_EDITS | KEYF_TYPES;
    }
    for (int i = 1; i <= 12; i++) {
        int key = 111 + i;
        snprintf(made_names[key], sizeof(made_names[key]), "F%d", i);
        key_info[key].name = made_names[key];
        key_info[key].flags = KEYF_MENUBINDING;
    }
    for (int i = 4; i <= 32; i++) {
        int key = 223 + i;
        snprintf(made_names[key], sizeof(made_names[key]), "AUX%d", i);
        key_info[key].name = made_names[key];
    }
}

// ---------------------------------------------------------------- queries

static bool ValidKey(int key) { return key >= 0 && key < KEY_COUNT; }

int Key_GetLanguage(void)
{
    Cvar *language = Cvar_FindVar("sp_language");
    if (!language || !(language->flags & CVAR_ARCHIVE))  // config.cfg's "set" may have made it
        language = Cvar_GetInternal("sp_language", "0", CVAR_ARCHIVE);
    int layout = language ? atoi(language->string) : 0;
    return layout >= 0 && layout < KEY_LAYOUTS ? layout : 0;
}

int Key_KeyChar(int key, bool shifted)
{
    if (!ValidKey(key))
        return 0;
    int layout = Key_GetLanguage();
    return shifted ? key_info[key].shifted[layout] : key_info[key].unshifted[layout];
}

int Key_ConsoleKey(void)
{
    for (int key = 0; key < KEY_COUNT; key++)
        if (Key_KeyChar(key, false) == '`')
            return key;
    return 192;
}

int Key_GetFlags(int key) { return ValidKey(key) ? key_info[key].flags : 0; }

bool Key_IsDown(int key) { return ValidKey(key) && key_down[key]; }

void Key_SetHeld(int key, bool held)
{
    if (ValidKey(key))
        key_down[key] = held ? 1 : 0;
}

int Key_ShiftDown(void) { return key_down[K_LSHIFT] || key_down[K_RSHIFT]; }

const char *Key_KeynumToString(int key)
{
    if (key == -1)
        return "<KEY NOT FOUND>";
    if (!ValidKey(key) || !key_info[key].name)
        return "<UNKNOWN KEYNUM>";
    return key_info[key].name;
}

int Key_NameToKeynum(const char *name)
{
    if (!name || !*name)
        return -1;
    for (int key = 0; key < KEY_COUNT; key++)
        if (key_info[key].name && !Com_stricmp(key_info[key].name, name))
            return key;
    return -1;
}

void Key_SetBinding(int key, const char *text)
{
    if (!ValidKey(key))
        return;
    if (key_bindings[key])
        Z_FreeInternal(key_bindings[key]);
    key_bindings[key] = CopyString(text ? text : "");
}

const char *Key_GetBinding(int key) { return ValidKey(key) ? key_bindings[key] : nullptr; }

// ---------------------------------------------------------------- running bindings

static bool IsButtonBinding(const char *binding) { return binding && binding[0] == '+'; }

static void Key_ExecuteBinding(int key, unsigned time)
{
    const char *binding = key_bindings[key];
    if (!binding || !*binding)
        return;
    // Built whole: a binding may fill a 1024-byte format buffer, and a cut line would run
    // together with the next command.
    std::string line = binding;
    if (IsButtonBinding(binding))
        line += " " + std::to_string(key) + " " + std::to_string(time);
    Cbuf_AddText((line + "\n").c_str());
}

static void SendButtonRelease(int key, unsigned time)
{
    if (key_menuPress[key] || !IsButtonBinding(key_bindings[key]))
        return;
    std::string line = std::string("-") + (key_bindings[key] + 1) + " " + std::to_string(key) + " " +
                       std::to_string(time) + "\n";
    Cbuf_AddText(line.c_str());
}

void Key_ClearStates(void)
{
    for (int key = 0; key < KEY_COUNT; key++)
        if (key_down[key] || key_repeats[key])
            SendButtonRelease(key, 0);
    Key_ResetStates();
}

void Key_ResetStates(void)
{
    key_anyKeyDown = 0;
    memset(key_repeats, 0, sizeof(key_repeats));
    memset(key_down, 0, sizeof(key_down));
    memset(key_menuPress, 0, sizeof(key_menuPress));
}

// ---------------------------------------------------------------- dispatch

// Auto-repeat reaches a non-menu destination only for these (backspace, pause, paging).
static bool Repeats(int key)
{
    return key == K_BACKSPACE || key == K_PAUSE || key == K_PGUP || key == K_PGDN || key == K_KP_PGDN ||
           key == K_KP_PGUP;
}

static bool IsConsoleKey(int key)
{
    return Key_KeyChar(key, false) == '`' || Key_KeyChar(key, Key_ShiftDown() != 0) == '~';
}

static void EscapePress(void)
{
    switch (cls.key_dest) {
    case key_game:
        if (!CL_CinematicHoldsKey(CIN_KEY_MENU))
            Cbuf_AddText("menu main\n");
        break;
    case key_console:
        Con_PlayerClosedScreen();
        Cbuf_AddText("menu main\n");
        break;
    case key_message:
        Con_PlayerClosedScreen();
        Key_ClearChat();
        cls.key_dest = key_game;
        break;
    case key_menu:
        M_Keydown(K_ESCAPE);
        break;
    }
}

static void DispatchPress(int key, unsigned time)
{
    int flags = key_info[key].flags;
    switch (cls.key_dest) {
    case key_game:
        if (cls.state == ca_active || !(flags & KEYF_EDITS)) {
            Key_ExecuteBinding(key, time);
        } else {  // typing into the console that fills the screen opens it: a level started there keeps it
            cls.key_dest = key_console;
            Key_Console(key);
        }
        break;
    case key_console:
        if ((flags & KEYF_EDITS) || key == K_MWHEELDOWN || key == K_MWHEELUP)
            Key_Console(key);
        else
            Key_ExecuteBinding(key, time);
        break;
    case key_message:
        Key_Message(key);
        break;
    case key_menu:
        if (flags & KEYF_MENUBINDING) {
            Key_ExecuteBinding(key, time);
        } else {
            // Tab moves the menu focus: its release is the menu's too. Other keys (and a Tab held
            // since the game) still end their buttons, so that none sticks.
            if (key == K_TAB && key_repeats[key] == 1)
                key_menuPress[key] = true;
            M_Keydown(key);
        }
        break;
    }
}

// Each press of a typing key claims the text event that follows it, whatever the key did: the
// press that typed decides what its text does, and one that typed nothing (a repeat, the console
// key, a binding) has its text dropped. A key whose text never came typed nothing in the system's
// layout (a dead key, a Ctrl combination): what it held back is forgotten at the next press.
static void ClaimText(int key)
{
    if (key_textState == TEXT_MENU)
        M_InputForgetKey();
    int typed = Key_KeyChar(key, Key_ShiftDown() != 0);
    key_textChar = typed >= 32 ? typed : 0;
    if (cls.key_dest == key_menu && key_textChar)
        key_textState = TEXT_MENU;  // the field the key reached decides
    else
        key_textState = key_textChar ? TEXT_SKIP : TEXT_NONE;
}

void Key_Event(int key, bool down, bool extended, unsigned time)
{
    if (key < 1 || key >= KEY_COUNT)
        return;
    CmdPlayerScope player;  // a key read during a load the server's text started is the player's
    if (down)
        ClaimText(key);
    if (key == K_TEXTPACKET) {
        if (down && (cls.key_dest == key_console || cls.key_dest == key_message))
            key_textState = TEXT_PACKET;
        return;
    }
    if (!extended && key_info[key].keypadTwin)
        key = key_info[key].keypadTwin;

    if (down) {
        key_repeats[key]++;
        if (key_repeats[key] > 1 && cls.key_dest != key_menu && !Repeats(key))
            return;
    } else {
        key_repeats[key] = 0;
    }

    if (IsConsoleKey(key)) {
        if (down)
            Con_ToggleConsole_f();
        return;
    }
    bool playback = cls.key_dest != key_menu && (CL_DemoPlaying() || CL_LocalAttractLoop());
    if (key == K_ESCAPE || playback) {
        if (down)
            EscapePress();
        return;
    }

    key_down[key] = down;
    if (down) {
        if (key_repeats[key] == 1)
            key_anyKeyDown++;
        DispatchPress(key, time);
        return;
    }
    if (key_anyKeyDown > 0)
        key_anyKeyDown--;
    SendButtonRelease(key, time);
    key_menuPress[key] = false;
}

void Key_CinematicFrame(void)
{
    int key = CL_CinematicKeyDue();
    if (!key)
        return;
    CmdPlayerScope player;  // the player's press, carried out now
    if (key == CIN_KEY_CONSOLE)
        Con_ToggleConsole_f();
    else
        EscapePress();
    CL_CinematicForgetKey();
}

void Key_EventNow(int key, bool down)
{
    Key_Event(key, down, true, (unsigned)Sys_TimeMillis());
}

// ---------------------------------------------------------------- text events

void Key_RefuseTyped(int codepoint)
{
    CL_SoundStartLocal(KEY_REFUSED_SOUND);
    Com_Printf("That character cannot be typed here (U+%04X)\n", (unsigned)codepoint);
}

// A character typed where the keys go now, with no key's character to stand in for: its byte goes
// in, or it is refused aloud. A full chat line takes no more, as with keys.
static void TypeCharacter(int codepoint)
{
    if (cls.key_dest == key_menu) {
        M_InputTextChar(codepoint);
        return;
    }
    if (cls.key_dest != key_console && cls.key_dest != key_message)
        return;
    int c = Key_UnicodeToConsole(codepoint);
    if (!c)
        Key_RefuseTyped(codepoint);
    else if (cls.key_dest == key_console)
        Key_AppendEditChar(c);
    else
        Key_AppendChatChar(c);
}

// The text event of a key that typed into the edit or chat line at its press: the system's
// character takes the place of the key table's, or, when the line cannot hold it, the key's goes
// with the refusal. The line never shows a letter nobody typed.
static void ReplaceKeyCharacter(int state, int codepoint)
{
    bool edit = state == TEXT_EDIT, chat = state == TEXT_CHAT && cls.key_dest == key_message;
    if (!edit && !chat)
        return;
    int c = Key_UnicodeToConsole(codepoint);
    if (!c) {
        if (edit)
            Key_RemoveEditChar(key_textPos);
        else
            Key_RemoveChatChar(key_textPos);
        Key_RefuseTyped(codepoint);
    } else if (edit) {
        Key_ReplaceEditChar(key_textPos, c);
    } else {
        Key_ReplaceChatChar(key_textPos, c);
    }
}

static void TextCharacter(int codepoint)
{
    int state = key_textState;
    key_textState = state == TEXT_PACKET ? TEXT_PACKET : TEXT_NONE;  // the rest of a packet keeps appending
    if (codepoint < 32 || codepoint == 127)
        return;
    // The layout table's character stands under another layout than 0 for a character below 128;
    // anything else the system typed is what the person meant (a Cyrillic letter, say).
    int meant = key_textChar && codepoint <= 127 && Key_GetLanguage() != 0 ? key_textChar : codepoint;
    switch (state) {
    case TEXT_SKIP:
        return;
    case TEXT_EDIT:
    case TEXT_CHAT:
        ReplaceKeyCharacter(state, meant);
        return;
    case TEXT_MENU:
        M_InputTextAfterKey(meant);
        return;
    case TEXT_TYPE:
        TypeCharacter(meant);
        return;
    default:  // a text packet, or text that came with no key: an input method, a compose key, a paste
        TypeCharacter(codepoint);
        return;
    }
}

void Key_TextEvent(const char *utf8)
{
    // An input method may commit several characters at once: the first is the key's, if any.
    uint32_t cp;
    while (utf8 && *utf8 && Utf8Next(&utf8, &cp))
        TextCharacter((int)cp);
}

void Key_CharEvent(int codepoint) { TextCharacter(codepoint); }

void Key_KeyboardEvent(int key, bool down, bool textFollows, unsigned time)
{
    struct Scope {
        explicit Scope(bool follows) { key_textFollows = follows; }
        ~Scope() { key_textFollows = false; }
    } scope(textFollows);
    Key_Event(key, down, true, time);
    if (down && !textFollows) {  // no text comes for this key: what comes next came without one
        if (key_textState == TEXT_MENU)
            M_InputForgetKey();
        key_textState = TEXT_NONE;
    }
}

bool Key_TextFollows(void) { return key_textFollows; }

int Key_UnicodeToConsole(int codepoint)
{
    int c = codepoint < 0 ? -1 : Cp1251Typed((uint32_t)codepoint);
    return c < 0 ? 0 : c;
}

int Key_Utf8Decode(const char *text)
{
    uint32_t c;
    return text && *text && Utf8Next(&text, &c) ? (int)c : 0;
}

// ---------------------------------------------------------------- commands

static bool MenuKeepsKey(int key)
{
    return cls.key_dest == key_menu && (key_info[key].flags & KEYF_MENUBINDING);
}

static void Key_Bind_f(void)
{
    int argc = Cmd_Argc();
    if (argc < 2) {
        Com_Printf("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = Key_NameToKeynum(Cmd_Argv(1));
    if (key == -1) {
        Com_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (argc == 2) {
        if (key_bindings[key])
            Com_Printf("\"%s\" = \"%s\"\n", Cmd_Argv(1), key_bindings[key]);
        else
            Com_Printf("\"%s\" is not bound\n", Cmd_Argv(1));
        return;
    }
    if (MenuKeepsKey(key))
        return;
    const std::string binding = Cmd_JoinArgs(2, KEY_BINDING_MAX);
    // config.cfg keeps it in one line, which the next start must not discard.
    const std::string text = Com_BindLine(Key_KeynumToString(key), binding.c_str());
    if (text.empty()) {
        Cmd_RefuseLine("bind %s refused: config.cfg cannot hold its quotes in a line that reads back\n",
                       Key_KeynumToString(key));
        return;
    }
    const size_t line = text.size();
    if (line > (size_t)SCRIPT_LINE_MAX) {
        Cmd_RefuseLine("bind %s refused: its line in config.cfg would be %zu characters, more than the %i a line "
                       "may hold\n", Key_KeynumToString(key), line, SCRIPT_LINE_MAX);
        return;
    }
    Key_SetBinding(key, binding.c_str());
}

static void Key_Unbind_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("unbind <key> : remove all commands from a key\n");
        return;
    }
    int key = Key_NameToKeynum(Cmd_Argv(1));
    if (key == -1) {
        Com_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (!MenuKeepsKey(key))
        Key_SetBinding(key, "");
}

static void Key_Unbindall_f(void)
{
    for (int key = 0; key < KEY_COUNT; key++)
        if (key_bindings[key] && !MenuKeepsKey(key))
            Key_SetBinding(key, "");
}

static void Key_Bindlist_f(void)
{
    for (int key = 0; key < KEY_COUNT; key++)
        if (key_bindings[key] && key_bindings[key][0])
            Com_Printf("%s \"%s\"\n", Key_KeynumToString(key), key_bindings[key]);
}

static const char *DestinationName(int dest)
{
    switch (dest) {
    case key_game: return "game";
    case key_console: return "console";
    case key_message: return "message";
    case key_menu: return "menu";
    default: return "?";
    }
}

// Injects a key transition, or reports where keys go and what the edit line holds.
static void Key_DvKey_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("DVKEYDEST %s line \"%s\"\n", DestinationName(cls.key_dest), Key_EditLine());
        return;
    }
    bool extended = Cmd_Argc() < 4 || atoi(Cmd_Argv(3)) != 0;
    Key_Event(atoi(Cmd_Argv(1)), atoi(Cmd_Argv(2)) != 0, extended, (unsigned)Sys_TimeMillis());
}

// ---------------------------------------------------------------- life cycle

void Key_Init(void)
{
    Key_InitLines();
    BuildKeyTable();
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
    Cmd_AddCommand("cl_dvkey", Key_DvKey_f);
    Com_SetKeyBindings(Key_KeynumToString, key_bindings);
}

void Key_Shutdown(void)
{
    for (char *&binding : key_bindings) {
        Z_FreeInternal(binding);
        binding = nullptr;
    }
}

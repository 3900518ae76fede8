// Keys, bindings, the console's edit line with its history, and the chat line.
#pragma once

static const int KEY_COUNT = 256;        // key numbers 0..255
static const int KEY_LAYOUTS = 4;        // keyboard layouts (sp_language 0..3)
static const int KEY_LINE_MAX = 255;     // characters of an edit or chat line
static const int KEY_LINE_BUFFER = 1024; // bytes of one edit-line or chat buffer
static const int KEY_HISTORY = 32;       // edit lines kept, the one being typed included

// Key numbers the handling refers to by number.
enum {
    K_MOUSE1 = 1,
    K_BACKSPACE = 8,
    K_TAB = 9,
    K_ENTER = 13,
    K_KP_ENTER = 14,
    K_LSHIFT = 16,
    K_LCTRL = 17,
    K_PAUSE = 19,
    K_RSHIFT = 21,
    K_RCTRL = 22,
    K_MWHEELDOWN = 24,
    K_MWHEELUP = 25,
    K_ESCAPE = 27,
    K_PGUP = 33,
    K_PGDN = 34,
    K_END = 35,
    K_HOME = 36,
    K_LEFTARROW = 37,
    K_UPARROW = 38,
    K_DOWNARROW = 40,
    K_INS = 45,
    K_KP_INS = 96,
    K_KP_PGDN = 99,
    K_KP_PGUP = 105,
    K_TEXTPACKET = 231,  // the Windows key hook's "characters follow" key
};

// Flag bits of a key.
static const int KEYF_MENUBINDING = 1;  // runs its binding even under a menu; bind leaves it alone there
static const int KEYF_EDITS = 2;        // edits the console line
static const int KEYF_TYPES = 4;        // types a character (menus click)

void Key_Init(void);
void Key_Shutdown(void);

// One key transition; extended 0 lets a navigation key stand for its keypad twin.
void Key_Event(int key, bool down, bool extended, unsigned time);
void Key_EventNow(int key, bool down);  // extended, at the current time (the menus)
// Each client frame: Escape or the console key whose request to skip an in-game cinematic the
// server let stand a second now opens the main page or the console.
void Key_CinematicFrame(void);
// A key of the system's keyboard. With textFollows (the system's text input is on), a typing key
// types what its text event brings, and nothing when none comes (a dead key); without, it types
// its layout character and a text event after it came with no key.
void Key_KeyboardEvent(int key, bool down, bool textFollows, unsigned time);
bool Key_TextFollows(void);             // while a key of Key_KeyboardEvent with its text is handled
void Key_TextEvent(const char *utf8);   // SDL text input: each of its characters
void Key_CharEvent(int codepoint);      // a character from the Windows key hook
// Releases every key: held "+" bindings get their "-" command with time 0.
void Key_ClearStates(void);
// Forgets which keys are held without running anything (a renderer load swallowed releases).
void Key_ResetStates(void);

const char *Key_KeynumToString(int key);
int Key_NameToKeynum(const char *name);  // -1 when no key has the name
void Key_SetBinding(int key, const char *text);
const char *Key_GetBinding(int key);     // null when never bound
int Key_KeyChar(int key, bool shifted);  // in the current layout; 0 = none
// The key of the current layout that opens the console (the one typing the grave accent): the
// key left of 1, wherever the layout's key numbers put it.
int Key_ConsoleKey(void);
int Key_GetFlags(int key);
int Key_ShiftDown(void);
void Key_SetHeld(int key, bool held);  // the menus' synthetic modifiers; runs nothing
int Key_GetLanguage(void);
extern int key_anyKeyDown;  // keys held now, read by the move builder

// Console text is single-byte Windows-1251, as the chat line and the menus' fields are: a typed
// character's byte, or 0 for a control character or one Windows-1251 has no byte for.
int Key_UnicodeToConsole(int codepoint);
// The first character of a UTF-8 text; 0 for an empty or malformed start.
int Key_Utf8Decode(const char *text);

// The history file "console_history.txt".
void Key_LoadHistory(void);
void Key_SaveHistory(void);

// The edit line as the console draws it, and its reset (Con_ClearTyping).
const char *Key_EditLine(void);
int Key_EditLineLength(void);
void Key_ClearEditLine(void);

// The chat line that messagemode opens and the notify area draws.
void Key_OpenChat(int team);
const char *Key_ChatLine(void);
int Key_ChatTeam(void);

// The menu manager as the widget classes see it: the screen stack, the frame and its queue,
// input and focus, page drawing and hit testing, menu strings, and the hooks later widget
// families fill in.
#pragma once
#include "ui/menu/m_draw.h"
#include "ui/menu/m_records.h"

static const int M_OPEN_GUARD_MS = 200;    // held buttons reach no widget this soon after a change
static const int M_POINTER_MARGIN = 8;      // the pointer may leave the window by this much
static const int M_QUEUE_PIECE_MAX = 4095;  // characters of one queued command
static const int M_WHEEL_STEP = 16;
static const int M_FOCUS_SCROLL_STEP = 4;
static const int M_FOCUS_SCROLL_MAX = 512;

// Gamepad buttons as the platform layer numbers them.
enum {
    K_PAD_SOUTH = 193,
    K_PAD_EAST = 194,
    K_PAD_VIEW = 228,
    K_PAD_LSHOULDER = 233,
    K_PAD_RSHOULDER = 234,
    K_PAD_UP = 252,
    K_PAD_RIGHT = 253,
    K_PAD_DOWN = 254,
    K_PAD_LEFT = 255,
};
static const int K_MOUSE2 = 2, K_MOUSE3 = 3, K_LALT = 18, K_RALT = 23, K_RIGHTARROW = 39;

// ---------------------------------------------------------------- screen stack (m_screen.cpp)
MenuScreen *M_TopScreen(void);
MenuPage *M_CurrentPage(const MenuFrame *frame);  // the frame's top page or null
void M_PushMenu(const char *name, const char *frame, int intermission);
void M_PopScreen(void);
void M_ForceMenuOff(void);
MenuScreen *M_BuildScreen(const char *name);
void M_ReactivateScreen(MenuScreen *screen);
void M_Relayout(void);
int M_RunExitConfig(MenuScreen *screen);  // 1 when it opened the onexit menu instead
int M_EscapeCloses(void);
void M_SaveLayoutKey(float key[6]);
void M_CurrentLayoutKey(float key[6]);
void M_PopMenu_f(void);

// ---------------------------------------------------------------- frame and queue (m_frame.cpp)
void M_QueueCommands(const char *text, int force);  // split at ';' and line ends
// Queues one line whole, never split (the command buffer keeps a quoted word whole); says why
// and gives 0 for text that is not one line short enough for the queue.
int M_QueueLine(const char *line);
// out = command followed by each word in double quotes, so that it reaches the command as one
// word whatever it holds; 0 (and nothing queued) when a word holds a double quote or a control
// character, or the line does not fit.
int M_QuotedCommand(char *out, int size, const char *command, const char *const *words, int count);
int M_ReleaseQueuedCommand(void);  // hands the oldest entry to the command buffer; 0 when empty
int M_CommandsQueued(int server);  // entries of that origin (the server's text, or the player's) wait
int M_ServerCommandsQueued(void);  // how many of the server's entries wait
void M_DrawScreen(MenuScreen *screen, int top);
void M_DragWidget(MenuScreen *screen, MenuFrame *frame, MenuPage *page);
int M_TooltipAlpha(int elapsed, int duration);  // -1 when no tooltip shows

// ---------------------------------------------------------------- input and focus (m_input.cpp)
void M_PointerKey(int key);
void M_WheelScroll(int dir);
void M_TabFocus(int backwards);
int M_MoveFocus(int backwards, int bolted);
// Puts the pointer on the part of w's content at (dx, dy), h high (a list row, a grid tile),
// scrolling w's page first when it has a scroll bar so that the part is in view.
void M_PointAtPart(MenuWidget *w, int dx, int dy, int h);
void M_ClampPointer(void);
void M_WritePointerCvars(void);
MenuPage *M_TextInputPage(void);
void M_BumpTextInputSerial(void);  // a text field took the text entry
void M_InitInput(void);  // cvars and dv_menukey

// ---------------------------------------------------------------- the save page's commands (m_savecmds.cpp)
void M_InitSaveCommands(void);  // dv_savename and dv_menusave

// ---------------------------------------------------------------- page drawing (m_pagedraw.cpp)
void M_DrawMenuFrame(MenuScreen *screen, MenuFrame *frame);
void M_DrawPage(MenuScreen *screen, MenuFrame *frame, MenuPage *page);
void M_DrawBackdrop(MenuPage *page, int ax, int ay, int aw, int ah, int px, int py, int pw, int ph);
void M_DrawFrameBorder(int x, int y, int w, int h, int pad, int linewidth, MenuColour linecolor, int fillring,
                       MenuColour fillcolor);
void M_ExtendToEdges(MenuScreen *screen, int *x, int *y, int *w, int *h);
MenuWidget *M_WidgetAt(MenuScreen *screen, MenuFrame *frame, MenuPage *page);
int M_WidgetInView(MenuWidget *widget);
int M_PointerInPageArea(MenuScreen *screen, MenuFrame *frame);  // the frame's page area holds the pointer

// ---------------------------------------------------------------- strings and tools (m_tools.cpp)
const char *M_StringOrEmpty(const char *key);
void M_RegisterStrings(const char *package);
void M_ReleaseStrings(void);
void M_InitTestTools(void);
void M_MenuShotFrame(void);
void M_MenuTourFrame(int drawn);
void M_AfterFrame(void);  // the delayed commands
int M_SafeShotName(const char *name);

// ---------------------------------------------------------------- hooks into the widget families
// The chrome, text entry, the server table and the chat answer these.
int M_FileUsesChrome(const char *name);
void M_AddRail(MenuScreen *screen);
void M_PlaceChromeFrame(MenuScreen *screen);
int M_DrawChromeBox(MenuScreen *screen, MenuFrame *frame);  // 1 when it drew the frame's box
void M_DrawChromeBackdrop(int x, int y, int w, int h);
void M_DrawChromeTopic(MenuScreen *screen, MenuFrame *frame, MenuPage *page);  // header and chrome widgets
int M_ChromeDrawsWidget(MenuPage *page, MenuWidget *widget);  // 1 when the chrome draws it
void M_DrawTextEntryOverlay(MenuScreen *screen, MenuPage *page);
void M_ServerBrowserFrame(void);
void M_ServerListInit(void);
void M_ChatClear(void);
int M_NewestSave(char *name, char *level, char *time, int size);  // 1 when a savegame exists
void M_Select_f(void);

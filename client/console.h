// The client console: the scrollback ring, notify lines, the drawn console and its commands.
#pragma once
#include <string>

static const int CON_TEXTSIZE = 32768;    // bytes of the scrollback ring
static const int CON_MAX_LINEWIDTH = 1022;

void Con_Init(void);
bool Con_Initialized(void);  // Con_Init has run: the screen draws nothing before
void Con_Print(const char *text);  // printed text for the console's scrollback
void Con_CheckResize(void);        // follows the video width; before every console drawing
void Con_ClearNotify(void);
void Con_DrawConsole(float frac);  // frac: the share of the screen height it covers
void Con_DrawNotify(void);
void Con_DrawString(int x, int y, const char *text, float scale);  // bitmap font only
void Con_ClearTyping(void);        // empties the edit line

void Con_ToggleConsole_f(void);
// The keys are the player's. Server text may open the chat line or the console only while keys go
// to the game, and not again on a connection once the player closed one it opened; it may open a
// page (page true) only while no console or chat line takes the keys and no page of the
// player's is open. False, with one line a connection, when server text runs and may not; true
// for the player's own.
bool Con_ServerMayTakeKeys(const char *what, bool page);
// The player closed the chat line or console keys went to (Escape, the console key).
void Con_PlayerClosedScreen(void);
void Con_NewConnection(void);  // the player connects anew: the server may open them again

// The scrollback's geometry and position; the edit keys scroll through display.
struct ConsoleView {
    int linewidth, totallines;
    int current;  // line being written
    int x;        // column of the next character
    int display;  // bottom line shown
};
ConsoleView Con_View(void);
void Con_SetDisplay(int display);
std::string Con_LineText(int line);  // the line's characters without trailing blanks

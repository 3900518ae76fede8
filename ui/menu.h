// The menus as the client core, the platform layer and the savegame code call them.
#pragma once
#include "abi/types.h"
#include "core/net/net.h"

static const int M_SNAPSHOT_BYTES = 65536;  // 128 x 128 RGBA

void M_Init(void);
void M_Shutdown(void);
void M_MenuOff_f(void);  // closes all menus
void M_DropServerCommands(void);  // the connection ended: what its text queued never runs
void M_CloseServerPages(void);    // ... and the pages it opened close, with those opened over them
int M_PlayersPageOpen(void);      // a page the player (or the client itself) opened is on the stack
// A level change the server announced: the server's pages close and, when what is left was all
// opened over the connection, the loading page goes over it (1); else nothing is covered (0).
int M_CoverWithLoadingPage(void);
void M_TakeOffLoadingPage(void);  // the loading page leaves the stack; what it covered shows again
void M_TakeOffServersLoadingPage(void);  // the same for a loading page the server's text opened
int M_ServersPageOnTop(void);            // the top page is one the server's text opened
void M_Draw(void);
void M_MenuShotShown(void);  // after a frame has ended: a dv_menushot waiting for a named screen
void M_Keydown(int key);
void M_SetMousePos(int x, int y);
void M_MouseMove(int dx, int dy);
int M_HasTextInput(void);
int M_InputTyping(void);              // 1 while typed characters reach a text input
void M_InputTextChar(int codepoint);  // a character typed with no key of the key table
void M_InputTextAfterKey(int codepoint);  // the system's character for the key that just typed
void M_InputForgetKey(void);  // the key that typed into a field brought no text: nothing more of it
void M_CloseTextInput(void *screen);  // null: the top screen
int M_TextInputSerial(void);
const char *M_LookupString(const char *key);  // "" when missing
int M_UseWideLayout(void);
int M_TTFDrawConsoleChar(int x, int y, int c, int size);  // 0: draw with the bitmap font
int M_TTFConsoleCharHeight(int size);
int M_GetSnapshot(byte *buffer);  // M_SNAPSHOT_BYTES; 0 when there is none
int M_TakeSnapshot(byte *buffer);  // 128 x 128 RGBA of the game view; 0 when not taken
void M_ServerListClear(void);
void M_ServerListInfo(NetAddress from, const char *info);
// The player asks this server directly (a favourite pingservers pings, serverstatus): its info
// reply is the player's row, which a full table never gives up.
void M_ServerListAsked(NetAddress address);
void M_ServerListPing(NetAddress from, int time);
void M_ServerListStatus(NetAddress from, const char *status);

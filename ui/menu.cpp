// The menu manager (stand-in until the menus land: no menu ever opens, queries answer 0 or "").
#include "ui/menu.h"

#include "ui/menu/m_draw.h"

void M_Init(void) {}
void M_Shutdown(void) { M_Shutdown2D(); }
void M_MenuOff_f(void) {}
void M_Draw(void) {}
void M_Keydown(int key) {}
void M_SetMousePos(int x, int y) {}
void M_MouseMove(int dx, int dy) {}
int M_HasTextInput(void) { return 0; }
void M_CloseTextInput(void *screen) {}
int M_TextInputSerial(void) { return 0; }
const char *M_LookupString(const char *key) { return ""; }
int M_UseWideLayout(void) { return 0; }
int M_GetSnapshot(byte *buffer) { return 0; }
void M_ServerListClear(void) {}
void M_ServerListInfo(NetAddress from, const char *info) {}
void M_ServerListPing(NetAddress from, int time) {}
void M_ServerListStatus(NetAddress from, const char *status) {}

// The menu manager's entry points (screens open with the screen stack; until then none is open).
#include "ui/menu.h"

#include "core/sp.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_records.h"
#include "ui/menu/m_servers.h"

void M_Init(void)
{
    M_InitServerList();
}

void M_Shutdown(void)
{
    M_MenuOff_f();
    M_ClearCommandQueue();
    M_Shutdown2D();
}

void M_MenuOff_f(void)
{
    // A page being loaded must not lose its screen under it: close once the load is over.
    if (menus.loading) {
        M_QueueCommand("menuoff", 1);
        return;
    }
    for (int i = menus.depth - 1; i >= 0; i--) {
        M_FreeScreen(menus.stack[i]);
        menus.stack[i] = nullptr;
    }
    menus.depth = 0;
    menus.active = 0;
    menus.capture = menus.tipwidget = menus.hoverwidget = nullptr;
}
void M_Draw(void) {}
void M_Keydown(int key) {}
void M_SetMousePos(int x, int y) {}
void M_MouseMove(int dx, int dy) {}
int M_HasTextInput(void) { return 0; }
void M_CloseTextInput(void *screen) {}
int M_TextInputSerial(void) { return 0; }
const char *M_LookupString(const char *key) { return SP_FindText(key); }
int M_UseWideLayout(void) { return 0; }
int M_GetSnapshot(byte *buffer) { return 0; }

// The screen update and the loading plaque (stand-in until the screen code lands: the plaque
// is the only state kept, nothing is drawn).
#include "client/screen.h"

#include "client/client.h"

void SCR_Init(void) {}

void SCR_UpdateScreen(void) {}

void SCR_BeginLoadingPlaque(void)
{
    cls.disable_screen = 1.0f;
    cls.disable_servercount = cl.servercount;
}

void SCR_EndLoadingPlaque(void)
{
    cls.disable_screen = 0;
}

void SCR_RunConsole(void) {}

void CL_PrepRefresh(void) {}

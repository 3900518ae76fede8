// The screen update and the loading plaque (stand-in until the screen code lands: the plaque
// is kept, the 3D view fills the screen, and the console layer is drawn over it at scale 1,
// between the renderer's frame calls).
#include "client/screen.h"

#include "client/client.h"
#include "client/console.h"
#include "client/view.h"
#include "client/platform/vid.h"
#include "ui/menu.h"

ViewRect scr_vrect;

void SCR_Init(void) {}

void SCR_CalcVrect(void)
{
    scr_vrect.x = scr_vrect.y = 0;
    scr_vrect.width = vid_size.width;
    scr_vrect.height = vid_size.height;
}

float SCR_GetConsoleScale(void) { return 1; }

// The console over the whole screen while not connected, pulled down or the notify lines
// in a game, and half a screen over black while signing on.
static void SCR_DrawConsoleLayer(void)
{
    Con_CheckResize();
    if (cls.state == ca_disconnected || cls.state == ca_connecting) {
        Con_DrawConsole(1);
    } else if (cls.state == ca_active && cl.refresh_prepped) {
        if (cls.key_dest == key_console)
            Con_DrawConsole(0.5f);
        else if (cls.key_dest == key_game || cls.key_dest == key_message)
            Con_DrawNotify();
    } else {
        Con_DrawConsole(0.5f);
        Draw_Fill(0, vid_size.height / 2, vid_size.width, vid_size.height / 2, 0);
    }
}

void SCR_UpdateScreen(void)
{
    if (cls.disable_screen || !VID_RendererLoaded())
        return;
    R_BeginFrame(0);
    SCR_CalcVrect();
    V_RenderView();
    SCR_DrawConsoleLayer();
    M_Draw();
    R_EndFrame();
}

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

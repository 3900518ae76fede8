// Message boxes through SDL, only where a real display can show them.
#include "client/platform/sys_msgbox.h"

#include <SDL.h>
#include <cstring>

static bool RealDisplay(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "dummy") != 0 && strcmp(driver, "offscreen") != 0 &&
           SDL_GetNumVideoDisplays() > 0;
}

void Sys_MessageBox(const char *title, const char *text)
{
    bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return;  // no display: the printed line is all there is
    if (RealDisplay())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
    if (!started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

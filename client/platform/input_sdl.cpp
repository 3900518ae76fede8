// The SDL event pump and input devices (stand-in until the event pump lands; the clipboard
// is SDL's, which the dummy video driver keeps in memory).
#include "client/platform/input_sdl.h"

#include <SDL.h>

#include "core/shared.h"

void IN_Startup(void) {}
void IN_Shutdown(void) {}
void IN_PumpEvents(void) {}

void IN_ReadClipboard(char *buffer, int capacity)
{
    if (!buffer || capacity < 1)
        return;
    buffer[0] = 0;
    if (capacity < 2 || !SDL_WasInit(SDL_INIT_VIDEO))
        return;
    char *text = SDL_GetClipboardText();
    if (!text)
        return;
    Com_strlcpy(buffer, text, (size_t)capacity - 1);
    SDL_free(text);
}

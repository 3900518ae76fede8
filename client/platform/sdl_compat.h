// What the window code needs of SDL that SDL2 lacks, written on top of SDL2.
#pragma once
#include <SDL.h>

// The fullscreen mode closest to width x height at refresh (0 = the desktop's rate): among the
// modes at least that large, the one nearest in aspect ratio, then the smallest, then the one
// nearest in refresh rate. With a refresh above 0, only modes within a hertz of it qualify, so a
// rate the display cannot show finds nothing (SDL2's own search picks the next larger mode and
// ignores the rate). False when nothing qualifies.
bool Compat_ClosestMode(const SDL_DisplayMode *modes, int count, int width, int height, float refresh,
                        float desktop_refresh, SDL_DisplayMode *out);
// The same over the fullscreen modes of a display.
bool Compat_ClosestDisplayMode(int display, int width, int height, float refresh, SDL_DisplayMode *out);

// A window's exclusive fullscreen mode: set (null = desktop fullscreen) and read back.
int Compat_SetWindowFullscreenMode(SDL_Window *window, const SDL_DisplayMode *mode);
// Null while the window is windowed or desktop fullscreen.
const SDL_DisplayMode *Compat_GetWindowFullscreenMode(SDL_Window *window);
int Compat_SetWindowFullscreen(SDL_Window *window, bool fullscreen);
int Compat_SyncWindow(SDL_Window *window);  // SDL2 applies changes at once: nothing to wait for

// A window that opens without taking the focus (test windows).
void Compat_PrepareUnfocusedWindow(Uint32 *flags);

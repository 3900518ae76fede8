// Our own functions for what SDL2 lacks: the closest-mode rule, per-window fullscreen modes,
// window synchronisation and unfocused windows.
#include "client/platform/sdl_compat.h"

#include <cmath>

// Picks display modes and switches windows between windowed, desktop fullscreen and exclusive
// fullscreen on top of SDL2. A mode is chosen from the display's list, then stored for a window in
// a small table that the later calls consult. Set a window's mode before turning fullscreen on,
// because the switch reads the table to decide which kind to ask for.
static const float REFRESH_TOLERANCE = 1.0f;  // Hz: 59.94 counts as 60
static const int MAX_WINDOWS = 4;

// Modes smaller than the request are skipped. Among the rest the closest aspect wins, then the
// smallest area, then the refresh nearest the target. For 1280x720, 1920x1080 beats 1280x800
// despite its larger area, because its aspect matches exactly.
bool Compat_ClosestMode(const SDL_DisplayMode *modes, int count, int width, int height, float refresh,
                        float desktop_refresh, SDL_DisplayMode *out)
{
    // A refresh of 0 or less means no preference: no mode is filtered out by rate, and the
    // desktop's rate only settles ties.
    float target = refresh > 0 ? refresh : desktop_refresh;
    float aspect = height > 0 ? (float)width / (float)height : 1.0f;
    const SDL_DisplayMode *best = nullptr;
    for (int i = 0; i < count; i++) {
        const SDL_DisplayMode &m = modes[i];
        if (m.w < width || m.h < height || m.h <= 0)
            continue;
        if (refresh > 0 && fabsf((float)m.refresh_rate - refresh) > REFRESH_TOLERANCE)
            continue;
        if (best) {
            float da = fabsf((float)m.w / (float)m.h - aspect), db = fabsf((float)best->w / (float)best->h - aspect);
            if (da > db)
                continue;
            if (da == db) {
                long area = (long)m.w * m.h, best_area = (long)best->w * best->h;
                if (area > best_area)
                    continue;
                // With >=, the earlier mode in the list stays when both are equally near.
                if (area == best_area && fabsf((float)m.refresh_rate - target) >= fabsf((float)best->refresh_rate - target))
                    continue;
            }
        }
        best = &m;
    }
    if (!best)
        return false;
    *out = *best;
    return true;
}

bool Compat_ClosestDisplayMode(int display, int width, int height, float refresh, SDL_DisplayMode *out)
{
    int count = SDL_GetNumDisplayModes(display);
    if (count <= 0)
        return false;
    SDL_DisplayMode *modes = new SDL_DisplayMode[(size_t)count];
    int n = 0;
    // n advances only on success, so a failed query leaves no hole in the array.
    for (int i = 0; i < count; i++)
        if (SDL_GetDisplayMode(display, i, &modes[n]) == 0)
            n++;
    SDL_DisplayMode desktop = {};
    float desktop_refresh = SDL_GetDesktopDisplayMode(display, &desktop) == 0 ? (float)desktop.refresh_rate : 0;
    bool found = Compat_ClosestMode(modes, n, width, height, refresh, desktop_refresh, out);
    delete[] modes;
    return found;
}

// SDL2 keeps one display mode per window but no "desktop" marker: we remember which windows
// were given an exclusive mode.
static struct {
    SDL_Window *window;
    SDL_DisplayMode mode;
    bool exclusive;
} window_modes[MAX_WINDOWS];

// Finds the window's entry. With create set, it otherwise takes an empty slot or one whose window
// SDL no longer knows, and falls back to slot 0 when all are in use.
static int Slot(SDL_Window *window, bool create)
{
    for (int i = 0; i < MAX_WINDOWS; i++)
        if (window_modes[i].window == window)
            return i;
    if (!create)
        return -1;
    for (int i = 0; i < MAX_WINDOWS; i++)
        if (!window_modes[i].window || !SDL_GetWindowFromID(SDL_GetWindowID(window_modes[i].window))) {
            window_modes[i] = {};
            window_modes[i].window = window;
            return i;
        }
    return 0;
}

int Compat_SetWindowFullscreenMode(SDL_Window *window, const SDL_DisplayMode *mode)
{
    int slot = Slot(window, true);
    // Needed for the slot 0 fallback, which returns an entry still naming another window.
    window_modes[slot].window = window;
    window_modes[slot].exclusive = mode != nullptr;
    if (!mode)
        return 0;
    window_modes[slot].mode = *mode;
    return SDL_SetWindowDisplayMode(window, mode);
}

const SDL_DisplayMode *Compat_GetWindowFullscreenMode(SDL_Window *window)
{
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN))
        return nullptr;
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so the whole mask must
    // be compared to tell the two apart.
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP)
        return nullptr;
    int slot = Slot(window, false);
    // The pointer leads into the table, so its contents change when the slot is set again.
    return slot >= 0 && window_modes[slot].exclusive ? &window_modes[slot].mode : nullptr;
}

int Compat_SetWindowFullscreen(SDL_Window *window, bool fullscreen)
{
    if (!fullscreen)
        return SDL_SetWindowFullscreen(window, 0);
    int slot = Slot(window, false);
    bool exclusive = slot >= 0 && window_modes[slot].exclusive;
    return SDL_SetWindowFullscreen(window, exclusive ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Waits for nothing; it only reports 0 for a window and -1 for null.
int Compat_SyncWindow(SDL_Window *window)
{
    return window ? 0 : -1;
}

void Compat_PrepareUnfocusedWindow(Uint32 *flags)
{
    // The hint is global to SDL and stays set for windows shown later, whereas the flag affects
    // only the window created with it.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    *flags |= SDL_WINDOW_SKIP_TASKBAR;
}

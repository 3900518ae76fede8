// The program's one window on SDL2: the display list, creation with its fallbacks, fullscreen
// modes, the desktop size, the refresh rate and the r_mode table.
#include "client/platform/vid.h"

#include <SDL.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/platform/sdl_compat.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys_thread.h"
#include "core/shared.h"

static const int WINDOWPOS_UNDEFINED_MASK = 0x1FFF0000;
static const int WINDOW_MIN_Y = 24;       // a title bar above this would be off-screen
static const int TESTWINDOW_MARGIN = 64;  // test windows open this far left of the screen
static const int TESTWINDOW_Y = 32;
static const int FALLBACK_WIDTH = 640, FALLBACK_HEIGHT = 480, FALLBACK_MODE = 4;
static const int ICON_SIZE = 64;
static const int LIST_MIN_WIDTH = 640, LIST_MIN_HEIGHT = 480;
static const char WINDOW_TITLE[] = "DRAVIK V0.2.3";

const VidMode vid_modes[VID_MODE_COUNT] = {
    {"Mode  0:  320x240", 320, 240, 0},     {"Mode  1:  400x300", 400, 300, 1},
    {"Mode  2:  512x384", 512, 384, 2},     {"Mode  3:  640x400", 640, 400, 3},
    {"Mode  4:  640x480", 640, 480, 4},     {"Mode  5:  800x500", 800, 500, 5},
    {"Mode  6:  800x600", 800, 600, 6},     {"Mode  7:  960x720", 960, 720, 7},
    {"Mode  8: 1024x480", 1024, 480, 8},    {"Mode  9: 1024x640", 1024, 640, 9},
    {"Mode 10: 1024x768", 1024, 768, 10},   {"Mode 11: 1152x768", 1152, 768, 11},
    {"Mode 12: 1152x864", 1152, 864, 12},   {"Mode 13: 1280x800", 1280, 800, 13},
    {"Mode 14: 1280x720", 1280, 720, 14},   {"Mode 15: 1280x960", 1280, 960, 15},
    {"Mode 16: 1280x1024", 1280, 1024, 16}, {"Mode 17: 1366x768", 1366, 768, 17},
    {"Mode 18: 1440x900", 1440, 900, 18},   {"Mode 19: 1600x1200", 1600, 1200, 19},
    {"Mode 20: 1680x1050", 1680, 1050, 20}, {"Mode 21: 1920x1080", 1920, 1080, 21},
    {"Mode 22: 1920x1200", 1920, 1200, 22}, {"Mode 23: 2048x1536", 2048, 1536, 23},
    {"Mode 24: 2560x1080", 2560, 1080, 24}, {"Mode 25: 2560x1440", 2560, 1440, 25},
    {"Mode 26: 2560x1600", 2560, 1600, 26}, {"Mode 27: 3440x1440", 3440, 1440, 27},
    {"Mode 28: 3840x1600", 3840, 1600, 28}, {"Mode 29: 3840x2160", 3840, 2160, 29},
    {"Mode 30: 4096x2160", 4096, 2160, 30}, {"Mode 31: 5120x2880", 5120, 2880, 31},
    {"Mode 32: 1600x900", 1600, 900, 32},
};

VidSize vid_size;

static SDL_Window *window;
static bool window_created;
static Uint32 last_flags;
static bool last_flags_known;
static int display_count;
static int display_index;
static int saved_x = SDL_WINDOWPOS_UNDEFINED, saved_y = SDL_WINDOWPOS_UNDEFINED;
// The window manager's frame around the saved client area: a new window's position is its
// frame's, so the client area lands back where it was.
static int saved_left, saved_top;
static float cached_refresh = -1;
static bool refresh_failure_reported;
static WindowCreateHook create_hook;

void Window_SetCreateHook(WindowCreateHook hook) { create_hook = hook; }
void *Window_Handle(void) { return window; }

void Window_Minimise(void)
{
    if (window)
        SDL_MinimizeWindow(window);
}

static int DisplayIndexSetting(void)
{
    int index = Cvar_ToInt(Cvar_VariableValue("vid_displayindex"));
    if (index < 0 || index >= display_count) {
        Cvar_Set("vid_displayindex", "0");
        index = 0;
    }
    return index;
}

static int WindowDisplay(void)
{
    int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    return index < 0 || index >= display_count ? 0 : index;
}

int Window_SdlMajorVersion(void)
{
    SDL_version v;
    SDL_GetVersion(&v);
    return v.major;
}

// Whether a local X server listens at display ":N" (or "unix:N", with any ".screen"): SDL cannot
// tell a server that is not there from one that refused the program (no authority cookie).
static bool LocalXServerListens(const char *display)
{
    const char *colon = strrchr(display, ':');
    if (!colon || (colon != display && strncmp(display, "unix:", 5) != 0) || !isdigit((unsigned char)colon[1]))
        return false;
    int number = atoi(colon + 1);
    char path[64];
    snprintf(path, sizeof(path), "/tmp/.X11-unix/X%d", number);
    bool listens = false;
    for (int abstract = 1; abstract >= 0 && !listens; abstract--) {  // Xlib tries both
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        size_t length = strlen(path);
        memcpy(address.sun_path + abstract, path, length);
        socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + abstract + length + (abstract ? 0 : 1));
        listens = connect(s, (sockaddr *)&address, size) == 0;
        close(s);
    }
    return listens;
}

// What failed at the display SDL could not use.
static const char *WhyNoDisplay(const char *display, const char *x)
{
    if (display != x)
        return "no display server answers there";  // Wayland's: nothing more to ask
    const char *colon = strrchr(display, ':');
    bool local = colon && (colon == display || !strncmp(display, "unix:", 5));
    if (!local)
        return "no display server answers there, or it refused the connection";
    return LocalXServerListens(display) ? "the display server refused the connection (no authority to use it)"
                                        : "no display server answers there";
}

// Without a server at the display SDL falls back to a driver that shows nothing (after a closed
// "ssh -X" session, say), and the game would run unseen. Only SDL_VIDEODRIVER asks for that.
static void RefuseUnaskedHeadless(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((asked && *asked) || !driver || (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0))
        return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    const char *x = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    const char *display = x && *x ? x : wayland && *wayland ? wayland : nullptr;
    if (display)
        Com_Error(ERR_FATAL, "Couldn't open a window on the display \"%s\": %s", display, WhyNoDisplay(display, x));
    Com_Error(ERR_FATAL, "Couldn't open a window: neither DISPLAY nor WAYLAND_DISPLAY names a display");
}

int GLimp_Init(void)
{
    Cvar_GetInternal("vid_displayrefreshrate", "-1", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_displayindex", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_highdpiaware", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_rate", "-1", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_testwindow", "0", 0);
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return 1;
    int started;
    {
        WindowSystemWork work;  // the program's first words with the display
        SysQuitSignalsHeld held;  // the threads SDL and its drivers start leave them to this one
        started = SDL_InitSubSystem(SDL_INIT_VIDEO);
    }
    if (started != 0) {
        Com_Printf("Couldn't init SDL video: %s.\n", SDL_GetError());
        return 0;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    Com_Printf("-------- vid initialization --------\n");
    Com_Printf("SDL version is: %i.%i.%i\n", v.major, v.minor, v.patch);
    Com_Printf("SDL video driver is \"%s\".\n", SDL_GetCurrentVideoDriver());
    RefuseUnaskedHeadless();
    display_count = SDL_GetNumVideoDisplays();
    if (display_count < 1) {
        Com_Printf("Couldn't get number of displays: %s\n", SDL_GetError());
        display_count = 1;
    } else {
        Com_Printf("SDL displays:\n");
        for (int i = 0; i < display_count; i++)
            Com_Printf(" - %d\n", i);
    }
    DisplayIndexSetting();
    int modes = SDL_GetNumDisplayModes(WindowDisplay());
    if (modes < 0) {
        Com_Printf("Couldn't get display modes: %s\n", SDL_GetError());
    } else {
        Com_Printf("SDL display modes:\n");
        for (int i = 0; i < modes; i++) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(WindowDisplay(), i, &m) == 0)
                Com_Printf(" - Mode %2i: %ix%i@%.2f\n", i, m.w, m.h, (double)m.refresh_rate);
        }
    }
    Com_Printf("------------------------------------\n\n");
    return 1;
}

// The program's icon: a dark square with a light diamond, drawn once.
static void SetIcon(void)
{
    static Uint32 pixels[ICON_SIZE * ICON_SIZE];
    for (int y = 0; y < ICON_SIZE; y++)
        for (int x = 0; x < ICON_SIZE; x++) {
            int d = abs(x - ICON_SIZE / 2) + abs(y - ICON_SIZE / 2);
            pixels[y * ICON_SIZE + x] = d < ICON_SIZE / 3 ? 0xffd0c080u : 0xff302820u;
        }
    SDL_Surface *icon = SDL_CreateRGBSurfaceFrom(pixels, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4, 0x000000ff,
                                                 0x0000ff00, 0x00ff0000, 0xff000000);
    if (icon) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
}

// The grab is applied every frame; a system without relative mouse mode (a headless one)
// would print the failure every frame: it is reported once.
static void SetRelativeMouse(bool on)
{
    static bool failureReported;
    if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) < 0 && !failureReported) {
        failureReported = true;
        Com_Printf("WARNING: Setting Relative Mousemode failed, reason: %s\n", SDL_GetError());
    }
}

static void ReleaseMouse(void)
{
    if (window)
        SDL_SetWindowGrab(window, SDL_FALSE);
    SetRelativeMouse(false);
}

// SDL reports the client area's corner; the frame's size comes from the window manager, none
// when it tells nothing (no manager, or one that draws no frame).
static void SavePosition(void)
{
    SDL_GetWindowPosition(window, &saved_x, &saved_y);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top < 0 || left < 0)
        top = left = 0;
    saved_left = left;
    saved_top = top;
}

static void Window_Destroy(void)
{
    int setting = DisplayIndexSetting();
    // Asked after first: the window system may have taken it since the last frame.
    if (window) {
        Window_ProbeSystem();
        Window_SyncSystem();
    }
    // A window on a display that went away is forgotten, not destroyed: SDL would wait on the
    // X server for the window to unmap, which a dead connection never reports.
    if (window && Window_SystemLoss() == WINDOW_LOSS_DISPLAY) {
        window = nullptr;
        window_created = false;
        return;
    }
    // One the window system destroyed on a live connection is destroyed as usual, so that the
    // display is closed at shutdown and the GL driver ends its threads before the program's
    // exit unloads the libraries under them; the errors about the gone window are part of
    // leaving, and the event SDL waits for is given to it.
    if (window) {
        int index = WindowDisplay();
        if (index == setting) {
            SavePosition();
        } else {
            saved_x = saved_y = SDL_WINDOWPOS_UNDEFINED;
            display_index = setting;
        }
        ReleaseMouse();
        Window_AnswerGoneWindow();
        Window_UnwatchSystem();
        SDL_DestroyWindow(window);
        // SDL puts Xlib's own error handler back before it closes the display, and that one
        // ends the program: the errors the destroyed window's teardown leaves are taken here.
        if (Window_SystemLoss())
            Window_SyncSystem();
        window = nullptr;
    }
    Window_ForgetRefreshRate();
    window_created = false;
}

// Finds the exclusive mode for the size at vid_rate, retrying at the desktop rate.
static bool FindExclusiveMode(int display, int width, int height, SDL_DisplayMode *mode, float reset_rate)
{
    float rate = Cvar_VariableValue("vid_rate");
    if (rate > 0) {
        if (Compat_ClosestDisplayMode(display, width, height, rate, mode))
            return true;
        Com_Printf("SDL was unable to find a mode close to %ix%i@%f\n", width, height, rate);
        Com_Printf("Retrying with desktop refresh rate\n");
    }
    if (!Compat_ClosestDisplayMode(display, width, height, 0, mode)) {
        Com_Printf("SDL was unable to find a mode close to %ix%i@0\n", width, height);
        return false;
    }
    if (rate > 0)
        Cvar_SetValue("vid_rate", reset_rate);
    return true;
}

static int Window_Create(Uint32 flags, int kind, int width, int height)
{
    if ((saved_x & 0xFFFF0000) == WINDOWPOS_UNDEFINED_MASK || (saved_y & 0xFFFF0000) == WINDOWPOS_UNDEFINED_MASK ||
        saved_x < 0 || saved_y < WINDOW_MIN_Y)
        saved_x = saved_y = (int)SDL_WINDOWPOS_UNDEFINED_DISPLAY(DisplayIndexSetting());
    SDL_SetHint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "1");
    int x = saved_x, y = saved_y;
    if ((saved_x & 0xFFFF0000) != WINDOWPOS_UNDEFINED_MASK && !(flags & SDL_WINDOW_FULLSCREEN)) {
        x -= saved_left;
        y -= saved_top;
    }
    if (Cvar_VariableValue("vid_testwindow") && kind == 0) {
        Compat_PrepareUnfocusedWindow(&flags);
        x = -TESTWINDOW_MARGIN - width;
        y = TESTWINDOW_Y;
    }
    if (create_hook && !create_hook(width, height, flags)) {
        SDL_SetError("window creation refused");
        Com_Printf("Creating window failed: %s\n", SDL_GetError());
        return 0;
    }
    window = SDL_CreateWindow(WINDOW_TITLE, x, y, width, height, flags);
    if (!window) {
        Com_Printf("Creating window failed: %s\n", SDL_GetError());
        return 0;
    }
    Window_WatchSystem(window);
    SDL_StartTextInput();
    display_index = WindowDisplay();
    if (!(flags & SDL_WINDOW_FULLSCREEN) || kind == 2)
        return 1;
    float requested = Cvar_VariableValue("vid_rate");
    SDL_DisplayMode mode;
    // A failed attempt leaves no window behind: the caller's next attempt makes a new one.
    if (!FindExclusiveMode(display_index, width, height, &mode, -1)) {
        Window_Destroy();
        return 0;
    }
    Com_Printf("User requested %ix%i@%f, setting closest mode %ix%i@%f\n", width, height, requested, mode.w, mode.h,
               (double)mode.refresh_rate);
    const char *failure = nullptr;
    if (Compat_SetWindowFullscreenMode(window, &mode) != 0)
        failure = "Couldn't set closest mode: %s\n";
    else if (Compat_SetWindowFullscreen(window, true) != 0)
        failure = "Couldn't switch to exclusive fullscreen: %s\n";
    else if (Compat_SyncWindow(window) != 0)
        failure = "Couldn't synchronize window state: %s\n";
    if (failure) {
        Com_Printf(failure, SDL_GetError());
        Window_Destroy();
        return 0;
    }
    return 1;
}

int Window_FullscreenKind(void)
{
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN))
        return 0;
    return Compat_GetWindowFullscreenMode(window) ? 1 : 2;
}

// A change of fullscreen kind on a fullscreen window that already has the size; true when the
// window is now of the requested kind (windowed or fullscreen), false when it must be recreated.
static bool ChangeInPlace(int kind)
{
    if (kind == 0) {
        // A windowed request leaves fullscreen (the window keeps its size).
        if (Compat_SetWindowFullscreen(window, false) != 0)
            Com_Printf("Couldn't switch to exclusive fullscreen: %s\n", SDL_GetError());
        Cvar_SetValue("vid_fullscreen", 0);
        return Window_FullscreenKind() == 0;
    }
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    SDL_DisplayMode mode;
    if (kind == 1 && !FindExclusiveMode(WindowDisplay(), w, h, &mode, 0))
        return false;
    if (Compat_SetWindowFullscreenMode(window, kind == 1 ? &mode : nullptr) != 0)
        Com_Printf("Couldn't set fullscreen modmode: %s\n", SDL_GetError());
    else if (Compat_SetWindowFullscreen(window, true) != 0)
        Com_Printf("Couldn't switch to exclusive fullscreen: %s\n", SDL_GetError());
    else if (Compat_SyncWindow(window) != 0)
        Com_Printf("Couldn't synchronize window state: %s\n", SDL_GetError());
    Cvar_SetValue("vid_fullscreen", (float)kind);
    return Window_FullscreenKind() != 0;
}

static void RevertMultisample(Cvar *msaa, Uint32 flags, int width, int height, int samples)
{
    Com_Printf("SDL SetVideoMode failed: %s\n", SDL_GetError());
    Com_Printf("Reverting to %s r_mode %i (%ix%i) with %dx MSAA.\n", (flags & SDL_WINDOW_FULLSCREEN) ? "fullscreen" : "windowed",
               Cvar_ToInt(Cvar_VariableValue("r_mode")), width, height, samples);
    Cvar_SetValueDerived(msaa, msaa->name, (float)samples);  // the fallback is the count's writer's
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
}

int Window_SetMode(int kind, int *width, int *height)
{
    if (Window_SystemLoss() == WINDOW_LOSS_DISPLAY)
        return 0;  // nothing more is made on a display that went away
    Uint32 fullscreen = kind == 1 ? SDL_WINDOW_FULLSCREEN : kind == 2 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    if (window_created && window) {
        int w, h;
        SDL_GetWindowSize(window, &w, &h);
        if (w == *width && h == *height && Window_FullscreenKind() != 0 && ChangeInPlace(kind))
            return 1;
    }
    if (window) {
        VID_RefDestroyContext();
        Window_Destroy();
    }
    if (last_flags_known && (last_flags & SDL_WINDOW_OPENGL))
        SDL_GL_ResetAttributes();
    int ref_flags = VID_RefWindowFlags();
    if (ref_flags == -1)
        return 0;
    Uint32 flags = (Uint32)ref_flags | fullscreen;
    flags &= ~(Uint32)SDL_WINDOW_ALLOW_HIGHDPI;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (Cvar_VariableValue("vid_highdpiaware") && driver && !strcmp(driver, "wayland"))
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    Cvar *msaa = Cvar_GetInternal("r_msaa_samples", "8", CVAR_ARCHIVE);
    while (!Window_Create(flags, kind, *width, *height)) {
        int samples = msaa ? Cvar_ToInt(msaa->value) : 0;
        if (samples < 0)
            samples = 0;  // a negative count is no multisampling, not a reason to retry forever
        if ((flags & SDL_WINDOW_OPENGL) && samples) {
            RevertMultisample(msaa, flags, *width, *height, samples / 2);
            continue;
        }
        if (*width == FALLBACK_WIDTH && *height == FALLBACK_HEIGHT && !(flags & SDL_WINDOW_FULLSCREEN)) {
            Com_Printf("Failed to revert to r_mode 4. Will try another render backend...\n");
            return 0;
        }
        Com_Printf("SDL SetVideoMode failed: %s\n", SDL_GetError());
        Com_Printf("Reverting to windowed r_mode 4 (640x480).\n");
        // The fallback is the mode's writer's: from a server's mode it ends with its connection.
        Cvar *mode = Cvar_FindVar("r_mode");
        Cvar_SetValueDerived(mode, "r_mode", FALLBACK_MODE);
        Cvar_SetValueDerived(mode, "vid_fullscreen", 0);
        Cvar_SetValueDerived(mode, "vid_rate", -1);
        *width = FALLBACK_WIDTH;
        *height = FALLBACK_HEIGHT;
        flags &= ~(Uint32)SDL_WINDOW_FULLSCREEN_DESKTOP;
        kind = 0;
    }
    last_flags = flags;
    last_flags_known = true;
    SDL_DisplayMode current;
    if (SDL_GetCurrentDisplayMode(WindowDisplay(), &current) == 0)
        Com_Printf("Real display mode: %ix%i@%.2f\n", current.w, current.h, (double)current.refresh_rate);
    else
        Com_Printf("Couldn't get current display mode: %s\n", SDL_GetError());
    if (!VID_RefCreateContext(window))
        return 0;
    if ((flags & SDL_WINDOW_ALLOW_HIGHDPI) && !(kind == 2 && Cvar_VariableValue("r_mode") != -2)) {
        VID_RefDrawableSize(&vid_size.width, &vid_size.height);
    } else {
        vid_size.width = *width;
        vid_size.height = *height;
    }
    Com_Printf("Drawable size: %ix%i\n", vid_size.width, vid_size.height);
    SetIcon();
    SDL_ShowCursor(SDL_ENABLE);
    window_created = true;
    return 1;
}

int Window_DesktopSize(int *width, int *height)
{
    if (window) {
        display_index = WindowDisplay();
        SavePosition();
    } else {
        display_index = 0;
    }
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display_index, &mode) != 0) {
        Com_Printf("Couldn't detect default desktop mode: %s\n", SDL_GetError());
        return 0;
    }
    *width = mode.w;
    *height = mode.h;
    return 1;
}

int Window_ListModes(int *widths, int *heights, int capacity)
{
    int display = WindowDisplay();
    int count = SDL_GetNumDisplayModes(display);
    int n = 0;
    for (int i = 0; i < count && n < capacity; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) != 0 || m.w < LIST_MIN_WIDTH || m.h < LIST_MIN_HEIGHT)
            continue;
        bool seen = false;
        for (int j = 0; j < n && !seen; j++)
            seen = widths[j] == m.w && heights[j] == m.h;
        if (!seen) {
            widths[n] = m.w;
            heights[n] = m.h;
            n++;
        }
    }
    return n;
}

void Window_RunningSize(int *width, int *height)
{
    *width = vid_size.width;
    *height = vid_size.height;
    if (window) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        if (w > 0 && h > 0) {
            *width = w;
            *height = h;
        }
    }
}

void Window_ForgetRefreshRate(void)
{
    cached_refresh = -1;
    refresh_failure_reported = false;
}

float Window_RefreshRate(void)
{
    Cvar *forced = Cvar_FindVar("vid_displayrefreshrate");
    if (forced && (forced->value > -1 || forced->modified)) {
        cached_refresh = forced->value;
        forced->modified = 0;
    } else if (cached_refresh < 0 && SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(WindowDisplay(), &mode) == 0) {
            cached_refresh = (float)mode.refresh_rate;  // 0 when the display does not say
        } else if (!refresh_failure_reported) {
            refresh_failure_reported = true;  // asked every frame: reported once
            printf("Couldn't get display refresh rate: %s\n", SDL_GetError());
        }
    }
    return cached_refresh;
}

void Window_SetGrab(bool grab)
{
    if (window)
        SDL_SetWindowGrab(window, grab ? SDL_TRUE : SDL_FALSE);
    SetRelativeMouse(grab);
}

void Window_Close(void)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_GL_ResetAttributes();
    Window_Destroy();
}

void Window_ShutdownDisplays(void)
{
    Window_Destroy();
    if (SDL_WasInit(SDL_INIT_VIDEO) && Window_SystemLoss() != WINDOW_LOSS_DISPLAY)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    display_count = 0;
}

// The video layer: the window and display modes, and the renderer module's binding.
#pragma once
#include "abi/ref.h"
#include "abi/refdef.h"

static const int VID_MODE_COUNT = 33;  // r_mode 0..32
static const int VID_REF_NAME_MAX = 64;
static const int VID_REF_PATH_MAX = 256;

// ---------------------------------------------------------------- renderer binding

void VID_Init(void);
void VID_Shutdown(void);
void VID_CheckRestart(void);  // reloads the renderer when a restart was asked for
void VID_FreeRefresher(void);
void VID_RequestRestart(int state);
int VID_GetModeInfo(int *width, int *height, int mode);

// Raised after every GetRefAPI lookup and every unload: cached renderer exports are stale
// once it differs from the value seen when they were fetched.
extern int ref_load_count;
int VID_RestartState(void);
bool VID_RendererLoaded(void);

// An optional renderer export looked up by name, again whenever the renderer changed.
struct RefOptionalExport {
    const char *name;
    int load_count;  // ref_load_count at the last lookup; 0 = never looked up
    void *address;
};
void *VID_OptionalExport(RefOptionalExport *slot);

// The renderer's window words, for the window code: -1, 0 or nothing without a renderer.
int VID_RefWindowFlags(void);
int VID_RefCreateContext(void *window);
void VID_RefDrawableSize(int *width, int *height);
void VID_RefDestroyContext(void);

// Tests load renderers from their own folder; "" restores the executable's folder.
void VID_SetRendererFolder(const char *folder);

// Forwarders into the renderer module: without one loaded they do nothing and return 0.
int R_IsVSyncActive(void);
void R_BeginRegistration(const char *map);
void *R_RegisterModel(const char *name);
void *R_RegisterSkin(const char *name);
void R_SetSky(const char *name, float rotate, const float *axis);
void R_EndRegistration(void);
void R_RenderFrame(RefDef *fd);
void R_SetPalette(const unsigned char *palette);
void R_BeginFrame(float camera_separation);
void R_EndFrame(void);
int R_EndWorldPass(void);
void *Draw_FindPic(const char *name);
void Draw_GetPicSize(int *width, int *height, const char *name);
void Draw_PicScaled(int x, int y, const char *name, float scale);
void Draw_PicScaledTinted(int x, int y, const char *name, float scale, const byte *rgba);
void Draw_StretchPic(int x, int y, int w, int h, const char *name);
void Draw_CharScaled(int x, int y, int c, float scale);
void Draw_TileClear(int x, int y, int w, int h, const char *name);
void Draw_Fill(int x, int y, int w, int h, int c);
void Draw_FadeScreen(void);
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits);

// Whose names the renderer is handed next (nonzero: a server's, or another client's through it);
// the previous setting. The renderer holds a server's pictures and models named during a level
// within its bound for them.
int R_SetNameSource(int server);
// The connection has ended: the renderer lets go of what its server named during its levels.
void R_ForgetServerNames(void);
// For the extent of a scope: the names the program hands the renderer are a server's.
struct RefServerNames {
    RefServerNames() : previous(R_SetNameSource(1)) {}
    ~RefServerNames() { R_SetNameSource(previous); }
    RefServerNames(const RefServerNames &) = delete;
    RefServerNames &operator=(const RefServerNames &) = delete;
    int previous;
};

// ---------------------------------------------------------------- window

struct VidSize {
    int width, height;
};
extern VidSize vid_size;  // the drawable; written only by the window code

struct VidMode {
    const char *label;
    int width, height, mode;
};
extern const VidMode vid_modes[VID_MODE_COUNT];

int GLimp_Init(void);
int Window_SetMode(int kind, int *width, int *height);
int Window_DesktopSize(int *width, int *height);
int Window_ListModes(int *widths, int *heights, int capacity);
// The size the game runs at: the window's in pixels (a desktop-fullscreen window covers the
// desktop whatever r_mode asked), the drawable's without a window.
void Window_RunningSize(int *width, int *height);
int Window_SdlMajorVersion(void);
float Window_RefreshRate(void);  // below 1 when unknown
void Window_ForgetRefreshRate(void);
void Window_SetGrab(bool grab);
int Window_FullscreenKind(void);  // 0 windowed, 1 exclusive, 2 desktop
void Window_Close(void);
void Window_ShutdownDisplays(void);
void *Window_Handle(void);  // the SDL window, null when none
void Window_Minimise(void);  // asks the window manager to iconify the window; nothing without one
// What the window system did to the window behind the program's back (vid_x11.cpp): noted
// while it happens, acted on at the next event pump. A display lost on any of the program's
// connections, from the first on, is noted the same way.
enum WindowLoss { WINDOW_LOSS_NONE, WINDOW_LOSS_DESTROYED, WINDOW_LOSS_DISPLAY };
struct SDL_Window;
void Window_WatchSystem(SDL_Window *window);  // once the window is made
void Window_UnwatchSystem(void);              // before the program destroys it itself
// Asks the window system whether the window still exists (once it was hidden: a window
// destroyed is unmapped first), so that a window that draws nothing is missed too.
void Window_ProbeSystem(void);
WindowLoss Window_SystemLoss(void);
// In a message box's own process: a connection lost there ends the process as Xlib ends it,
// which the program reads as the box closed by force.
void Window_LeaveLossToXlib(void);
// Around the video layer's own work with SDL and the GL driver (the video system started, a
// renderer loaded or freed, a window or context made or destroyed): a display lost in the middle
// of it runs the ending given here, from the X library's handler, and never returns there.
void Window_BeginSystemWork(void);
void Window_EndSystemWork(void);
void Window_SetLossEnding(void (*end)(void));
struct WindowSystemWork {
    WindowSystemWork() { Window_BeginSystemWork(); }
    ~WindowSystemWork() { Window_EndSystemWork(); }
};
// Waits until the X server has sent everything it has for the program, the unmapping of a
// destroyed window among it.
void Window_SyncSystem(void);
// Before SDL destroys a window the window system already destroyed: gives SDL the event it
// would otherwise wait for forever.
void Window_AnswerGoneWindow(void);

// Tests make window creation fail: the hook returns nonzero to let SDL create it.
typedef int (*WindowCreateHook)(int width, int height, unsigned flags);
void Window_SetCreateHook(WindowCreateHook hook);

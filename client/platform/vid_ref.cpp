// The renderer module's binding: loading, restarting and falling back, the import table, the
// forwarders and the video commands.
#include "client/platform/vid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "client/cl_marrow.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/effects/fx.h"
#include "client/platform/screenshot.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/com_cmds.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/trust.h"

static const char REF_EXTENSION[] = "so";
static const char *const ref_fallback_list[] = {"gl3", "gles3"};
static const int MENU_MAXFPS_CHOICES[] = {30, 60, 75, 90, 100, 120, 144, 165, 200, 240, 300, 999};
static const int CUSTOM_MIN_WIDTH = 320, CUSTOM_MIN_HEIGHT = 240;

int ref_load_count = 1;
static int ref_restart_state;
static void *ref_library;
static int ref_loaded;
static RefExport re;
static char ref_folder[VID_REF_PATH_MAX];  // "" = the executable's folder
static char ref_running[VID_REF_PATH_MAX];  // vid_renderer of the last renderer that loaded
// The frame begun on a window the window system took away: nothing of it is drawn. Mesa's
// software path writes outside its buffers when it draws into a window the X server no longer
// has; so the window is asked after before every frame (the event of its unmapping may not have
// been read yet), and a lost one is never drawn into again.
static bool frame_dropped;
static bool video_shutting_down;

// The renderer is loaded and this frame is to be drawn: a loss an X error noted in the middle of
// the frame (a drawing call's error read late) stops it there, swap and all.
static bool Drawing(void) { return ref_loaded && !frame_dropped && Window_SystemLoss() == WINDOW_LOSS_NONE; }

int VID_RestartState(void) { return ref_restart_state; }
bool VID_RendererLoaded(void) { return ref_loaded != 0; }
void VID_SetRendererFolder(const char *folder) { Com_strlcpy(ref_folder, folder ? folder : "", sizeof(ref_folder)); }

void *VID_OptionalExport(RefOptionalExport *slot)
{
    if (!ref_library) {
        slot->address = nullptr;
        slot->load_count = 0;
        return nullptr;
    }
    if (slot->load_count != ref_load_count) {
        slot->address = Sys_LibrarySymbol(ref_library, slot->name);
        slot->load_count = ref_load_count;
    }
    return slot->address;
}

// ---------------------------------------------------------------- import table

int VID_GetModeInfo(int *width, int *height, int mode)
{
    if (mode < 0 || mode >= VID_MODE_COUNT)
        return 0;
    *width = vid_modes[mode].width;
    *height = vid_modes[mode].height;
    return 1;
}

void VID_RequestRestart(int state)
{
    ref_restart_state = state;
}

static void Ref_NoOp(void) {}

// The renderer's loader: the map the collision model has just read is handed over, not read again.
static int RefLoadFile(const char *name, void **buffer)
{
    int length = 0;
    if (!buffer)
        return CM_KeptMapFile(name, &length) ? length : FS_LoadFileInternal(name, nullptr);
    if (void *kept = CM_TakeMapFile(name, &length)) {
        *buffer = kept;
        return length;
    }
    return FS_LoadFileInternal(name, buffer);
}

static RefImport BuildImports(void)
{
    RefImport ri;
    ri.Error = Com_Error;
    ri.AddCommand = Cmd_AddModuleCommand;
    ri.RemoveCommand = Cmd_RemoveCommand;
    ri.Argc = Cmd_Argc;
    ri.Argv = Cmd_Argv;
    ri.ExecuteText = Cbuf_ExecuteText;
    ri.Print = Com_VPrintf;
    ri.LoadFile = RefLoadFile;
    ri.FreeFile = FS_FreeFile;
    ri.GameDir = FS_Gamedir;
    ri.CvarGet = Cvar_GetInternal;
    ri.CvarSet = Cvar_Set;
    ri.CvarSetValue = Cvar_SetValue;
    ri.GetModeInfo = VID_GetModeInfo;
    ri.NoOp = Ref_NoOp;
    ri.WriteScreenshot = SCR_ScreenShot_f;
    ri.CreateWindow = Window_SetMode;
    ri.DesktopSize = Window_DesktopSize;
    ri.RequestRestart = VID_RequestRestart;
    ri.ReadFilePart = FS_ReadFileToBuffer;
    return ri;
}

// ---------------------------------------------------------------- loading

// Unloads; a table whose version checks failed never ran Init, and its Shutdown word may not
// even be a function of ours to call, so it is freed without calling it.
static void FreeRefresher(bool call_shutdown)
{
    if (ref_loaded || ref_library) {
        CL_MarrowDetachRenderer();
        if (call_shutdown && ref_loaded && re.Shutdown)
            re.Shutdown();
        Window_Close();
        Sys_FreeLibrary(ref_library);
        ref_load_count++;
        ref_library = nullptr;
        memset(&re, 0, sizeof(re));
        CL_ResetTEnts();
    }
    ref_loaded = 0;
}

void VID_FreeRefresher(void)
{
    FreeRefresher(true);
}

static void TellNameSource(void);

// One attempt at loading the renderer that vid_renderer names.
static bool LoadRenderer(void)
{
    VID_FreeRefresher();
    Com_Printf("----- refresher initialization -----\n");
    char name[VID_REF_NAME_MAX], path[SYS_PATH_MAX + VID_REF_NAME_MAX];
    const char *renderer = Cvar_VariableString("vid_renderer");
    int length = snprintf(name, sizeof(name), "ref_%s.%s", renderer, REF_EXTENSION);
    const char *folder = *ref_folder ? ref_folder : Sys_ExeDirectory();
    snprintf(path, sizeof(path), "%s%s", folder ? folder : "", name);
    Com_Printf("Loading library: %s\n", name);
    // Only a plain name in the program's folder: a separator or ".." would load code from
    // elsewhere, and a cut name could name another file.
    bool plain = length < (int)sizeof(name) && !strpbrk(renderer, "/\\:") && !strstr(renderer, "..");
    if (!plain || !Sys_IsRegularFile(path)) {
        Com_Printf("Library %s cannot be found!\n", name);
        return false;
    }
    void *entry = Sys_LoadLibrary(path, "GetRefAPI", &ref_library);
    ref_load_count++;
    if (!entry) {
        Com_Printf("Loading %s as renderer lib failed!\n", name);
        return false;
    }
    GetRefAPIFn get_api = reinterpret_cast<GetRefAPIFn>(entry);
    re = get_api(BuildImports());
    ref_loaded = 1;
    if (re.api_version != REF_API_VERSION) {
        Com_Printf("%s has incompatible api_version %d!\n", name, re.api_version);
        FreeRefresher(false);
        return false;
    }
    if (re.sdl_version != Window_SdlMajorVersion()) {
        Com_Printf("%s has incompatible sdl_version %d!\n", name, re.sdl_version);
        FreeRefresher(false);
        return false;
    }
    static RefOptionalExport set_file_rank = {"DV_SetFileRank", 0, nullptr};
    if (auto set = reinterpret_cast<DV_SetFileRankFn>(VID_OptionalExport(&set_file_rank)))
        set(FS_SearchRank);
    static RefOptionalExport set_refusals = {"DV_SetRefusalMemory", 0, nullptr};
    if (auto set = reinterpret_cast<DV_SetRefusalMemoryFn>(VID_OptionalExport(&set_refusals)))
        set(FS_Refused, FS_NoteRefused);
    TellNameSource();
    if (!re.Init || !re.Init()) {
        VID_FreeRefresher();
        Com_Printf("ERROR: Loading %s as rendering backend failed.\n", name);
        Com_Printf("------------------------------------\n\n");
        return false;
    }
    Key_ResetStates();
    CL_MarrowAttachRenderer();
    Com_Printf("Successfully loaded %s as rendering backend.\n", name);
    Com_Printf("------------------------------------\n\n");
    cls.disable_screen = 0;
    return true;
}

// At start-up an exhausted fallback list ends the program; a restart instead goes back once to
// the renderer that was running, so a bad vid_renderer cannot end a game in progress. On a display
// that went away nothing is tried: the next event pump ends the program.
static void LoadWithFallback(void)
{
    WindowSystemWork work;
    CL_SoundStopAll();
    cl.refresh_prepped = 0;
    cl.cinematic_palette_active = 0;
    const float plaque_before = cls.disable_screen;
    cls.disable_screen = 1.0f;
    char previous[VID_REF_PATH_MAX];
    Com_strlcpy(previous, ref_running, sizeof(previous));
    // A restart during a load keeps its loading page up: the level's first frame ends it.
    const float plaque = previous[0] ? plaque_before : 0;
    bool wentBack = false;
    for (;;) {
        if (LoadRenderer()) {
            cls.disable_screen = plaque;
            Com_strlcpy(ref_running, Cvar_VariableString("vid_renderer"), sizeof(ref_running));
            return;
        }
        if (Window_SystemLoss() == WINDOW_LOSS_DISPLAY)
            return;
        const char *current = Cvar_VariableString("vid_renderer");
        const char *next = ref_fallback_list[0];
        if (!strcmp(current, ref_fallback_list[0]))
            next = ref_fallback_list[1];
        else if (!strcmp(current, ref_fallback_list[1]) || wentBack) {
            if (!previous[0] || wentBack)
                Com_Error(ERR_FATAL, "No usable renderer found!\n");
            Com_Printf("No usable renderer found, going back to %s...\n", previous);
            Cvar_Set("vid_renderer", previous);
            wentBack = true;
            continue;
        }
        Com_Printf("Retrying with %s...\n", next);
        Cvar_Set("vid_renderer", next);
    }
}

void VID_CheckRestart(void)
{
    if (ref_restart_state == 0) {
        Cvar *fullscreen = Cvar_FindVar("vid_fullscreen");
        if (!fullscreen || !fullscreen->modified)
            return;
        fullscreen->modified = 0;
    } else {
        int old = ref_restart_state;
        ref_restart_state = 1;
        if (old == 3)
            cl.refresh_prepped = 0;
        if (old != 2)
            return;
    }
    LoadWithFallback();
}

// ---------------------------------------------------------------- commands

static void VID_Restart_f(void)
{
    if (ref_restart_state == 0) {
        if (Cvar *fullscreen = Cvar_FindVar("vid_fullscreen"))
            fullscreen->modified = 1;
    } else {
        ref_restart_state = 2;
    }
}

static void VID_ListModes_f(void)
{
    Com_Printf("Supported video modes (r_mode):\n");
    for (const VidMode &m : vid_modes)
        Com_Printf("  %s\n", m.label);
    Com_Printf("  Mode -1: r_customwidth x r_customheight\n");
}

// The mode the page showed when it opened: applied unchanged, the settings it came from stay.
static std::string staged_mode;

// The page's choices are made from the display settings, by the hand that wrote those. The mode
// row shows the size the game runs at, which a desktop-fullscreen window takes whatever r_mode.
static void VID_VidStage_f(void)
{
    Cvar *mode = Cvar_FindVar("r_mode");
    if (mode && mode->value == -2) {
        staged_mode = "desktop";
    } else {
        int w, h;
        Window_RunningSize(&w, &h);
        staged_mode = Com_FormatTemp("%dx%d", w, h);
    }
    Cvar_SetDerived(mode, "menu_mode", staged_mode.c_str());
    Cvar *maxfps = Cvar_FindVar("vid_maxfps");
    int f = maxfps ? Cvar_ToInt(maxfps->value) : 0;
    Cvar_SetDerived(maxfps, "menu_maxfps_auto", f >= 1 ? "0" : "1");
    if (f < 1)
        f = (int)(Window_RefreshRate() + 0.5f);
    int best = MENU_MAXFPS_CHOICES[0];
    for (int choice : MENU_MAXFPS_CHOICES)
        if (abs(choice - f) < abs(best - f))
            best = choice;
    Cvar_SetDerived(maxfps, "menu_maxfps", Com_FormatTemp("%d", best));
}

// The display settings are made from the page's choices, by the hand that wrote those.
static void VID_VidApply_f(void)
{
    Cvar *chosen = Cvar_FindVar("menu_mode");
    const char *mode = chosen ? chosen->string : "";
    int w = 0, h = 0;
    if (!staged_mode.empty() && !Com_stricmp(mode, staged_mode.c_str())) {
        // the mode the game runs at, as staged: the player's r_mode and custom size give it
    } else if (!Com_stricmp(mode, "desktop")) {
        Cvar_SetDerived(chosen, "r_mode", "-2");
    } else if (sscanf(mode, "%dx%d", &w, &h) == 2 && w >= CUSTOM_MIN_WIDTH && h >= CUSTOM_MIN_HEIGHT) {
        Cvar_SetValueDerived(chosen, "r_customwidth", (float)w);
        Cvar_SetValueDerived(chosen, "r_customheight", (float)h);
        Cvar_SetDerived(chosen, "r_mode", "-1");
    } else if (*mode) {
        std::string text = mode;  // the set may move the cvar's string
        Cvar_SetDerived(chosen, "r_mode", text.c_str());
    }
    if (Cvar *autoFps = Cvar_FindVar("menu_maxfps_auto"); autoFps && autoFps->value != 0)
        Cvar_SetDerived(autoFps, "vid_maxfps", "0");
}

// ---------------------------------------------------------------- life cycle

// Forgets the renderer without a call into it: after a display lost in the middle of the video
// layer's work its code, SDL's and the GL driver's (and the driver's locks) may be on the stack.
static void AbandonRenderer(void)
{
    CL_MarrowForgetRenderer();
    ref_loaded = 0;
    ref_library = nullptr;  // never unloaded: its code may be on the stack
    ref_load_count++;
    memset(&re, 0, sizeof(re));
}

static void EndNow(void) { _exit(0); }

// A display lost in the middle of the video layer's work (vid_x11.cpp): the road "quit" takes,
// from the X library's handler, without the renderer, SDL's window or the libraries' own exit
// handlers, which would wait on the locks held below. config.cfg is written as "quit" writes it,
// during the start-up too: what the start has not registered yet keeps the line the file gave it.
static void EndOnLostDisplay(void)
{
    static bool ending;
    if (ending)
        return;
    ending = true;
    if (video_shutting_down) {  // the rest of the road was taken before the video's part
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    AbandonRenderer();
    atexit(EndNow);  // the last registered runs first
    Com_Printf("The connection to the display was lost: quitting.\n");
    CL_Quit_f();
}

void VID_Init(void)
{
    Window_SetLossEnding(EndOnLostDisplay);
    Cvar_GetInternal("vid_gamma", "1.0", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_fullscreen", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_renderer", "gl3", CVAR_ARCHIVE);
    Cmd_AddCommand("vid_restart", VID_Restart_f);
    Cmd_AddCommand("vid_listmodes", VID_ListModes_f);
    Cmd_AddCommand("r_listmodes", VID_ListModes_f);
    Cmd_AddCommand("dv_vidstage", VID_VidStage_f);
    Cmd_AddCommand("dv_vidapply", VID_VidApply_f);
    if (!GLimp_Init())
        Com_Error(ERR_FATAL, "Couldn't initialize the graphics subsystem!\n");
    VID_CheckRestart();
}

void VID_Shutdown(void)
{
    WindowSystemWork work;
    video_shutting_down = true;
    VID_FreeRefresher();
    Window_ShutdownDisplays();
}

// ---------------------------------------------------------------- forwarders

int R_IsVSyncActive(void) { return ref_loaded && re.VSyncActive ? re.VSyncActive() : 0; }

void R_BeginRegistration(const char *map)
{
    if (ref_loaded && re.BeginRegistration)
        re.BeginRegistration(map);
}

void *R_RegisterModel(const char *name) { return ref_loaded && re.RegisterModel ? re.RegisterModel(name) : nullptr; }
void *R_RegisterSkin(const char *name) { return ref_loaded && re.RegisterSkin ? re.RegisterSkin(name) : nullptr; }

void R_SetSky(const char *name, float rotate, const float *axis)
{
    if (ref_loaded && re.SetSky)
        re.SetSky(name, rotate, axis);
}

void R_EndRegistration(void)
{
    if (ref_loaded && re.EndRegistration)
        re.EndRegistration();
}

static int name_source;  // what the renderer was told last: nonzero while a server's names go to it

// The renderer hears it at each change and, through LoadRenderer, at each load.
static void TellNameSource(void)
{
    static RefOptionalExport set_source = {"DV_SetNameSource", 0, nullptr};
    if (auto set = reinterpret_cast<DV_SetNameSourceFn>(VID_OptionalExport(&set_source)))
        set(name_source);
}

void R_ForgetServerNames(void)
{
    static RefOptionalExport forget = {"DV_ForgetServerNames", 0, nullptr};
    if (auto call = reinterpret_cast<DV_ForgetServerNamesFn>(VID_OptionalExport(&forget)))
        call();
}

int R_SetNameSource(int server)
{
    int previous = name_source;
    name_source = server ? 1 : 0;
    if (name_source != previous)
        TellNameSource();
    return previous;
}

void R_RenderFrame(RefDef *fd)
{
    if (Drawing() && re.RenderFrame)
        re.RenderFrame(fd);
}

void R_SetPalette(const unsigned char *palette)
{
    if (ref_loaded && re.SetPalette)
        re.SetPalette(palette);
}

// The frame's first drawing is where the GL driver reads the window from the X server: it runs
// only on a window found alive just before, and a loss it met itself drops the frame. A window
// taken between the two reads as one pixel to the driver (vid_x11.cpp XGetGeometry).
void R_BeginFrame(float camera_separation)
{
    Window_ProbeSystem();
    frame_dropped = Window_SystemLoss() != WINDOW_LOSS_NONE;
    if (Drawing() && re.BeginFrame)
        re.BeginFrame(camera_separation);
    frame_dropped = Window_SystemLoss() != WINDOW_LOSS_NONE;
}

void R_EndFrame(void)
{
    if (Drawing() && re.EndFrame)
        re.EndFrame();
}

int R_EndWorldPass(void) { return Drawing() && re.EndWorldPass ? re.EndWorldPass() : 0; }

void *Draw_FindPic(const char *name) { return ref_loaded && re.FindPic ? re.FindPic(name) : nullptr; }

void Draw_GetPicSize(int *width, int *height, const char *name)
{
    if (ref_loaded && re.PicSize)
        re.PicSize(width, height, name);
}

void Draw_PicScaled(int x, int y, const char *name, float scale)
{
    if (Drawing() && re.PicScaled)
        re.PicScaled(x, y, name, scale);
}

void Draw_PicScaledTinted(int x, int y, const char *name, float scale, const byte *rgba)
{
    if (!Drawing())
        return;
    if (re.PicScaledTinted)
        re.PicScaledTinted(x, y, name, scale, rgba);
    else if (re.PicScaled)
        re.PicScaled(x, y, name, scale);
}

void Draw_StretchPic(int x, int y, int w, int h, const char *name)
{
    if (Drawing() && re.StretchPic)
        re.StretchPic(x, y, w, h, name);
}

void Draw_CharScaled(int x, int y, int c, float scale)
{
    if (Drawing() && re.CharScaled)
        re.CharScaled(x, y, c, scale);
}

void Draw_TileClear(int x, int y, int w, int h, const char *name)
{
    if (Drawing() && re.TileClear)
        re.TileClear(x, y, w, h, name);
}

void Draw_Fill(int x, int y, int w, int h, int c)
{
    if (Drawing() && re.Fill)
        re.Fill(x, y, w, h, c);
}

void Draw_FadeScreen(void)
{
    if (Drawing() && re.FadeScreen)
        re.FadeScreen();
}

void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits)
{
    if (Drawing() && re.StretchRaw)
        re.StretchRaw(x, y, w, h, cols, rows, data, bits);
}

// The window code reaches the renderer's context words through these.
int VID_RefWindowFlags(void) { return ref_loaded && re.WindowFlags ? re.WindowFlags() : -1; }
int VID_RefCreateContext(void *window) { return ref_loaded && re.CreateContext ? re.CreateContext(window) : 0; }

void VID_RefDrawableSize(int *width, int *height)
{
    if (ref_loaded && re.DrawableSize)
        re.DrawableSize(width, height);
}

void VID_RefDestroyContext(void)
{
    if (ref_loaded && re.DestroyContext)
        re.DestroyContext();
}

// The screen: the 2D scale rules, the view rectangle, the console slide, both drawing orders,
// the loading plaque with its load-time report, and the screen's commands.
#include "client/screen.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "client/cl_parse.h"
#include "client/console.h"
#include "client/view.h"
#include "core/com_frame.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/load_timings.h"
#include "core/platform/sys.h"
#include "marrow/model_data.h"
#include "ui/hud.h"
#include "ui/menu.h"

static const int STAT_LAYOUTS = 13;
static const int NET_ICON_BACKLOG = 255;  // unacknowledged packets before the protocol-34 icon shows
static const int TIMEREFRESH_VIEWS = 128;
static const int TIMEREFRESH_FRAMES = 1000;

ViewRect scr_vrect;

static int scr_initialized;
static float con_current;  // visible share of the console
static int draw_loading;   // 1: the loading picture over this update; 2: after a cinematic palette
static bool plaque_rising;  // the loading page's first frame is being drawn
static bool plaque_page;    // the plaque up now put the loading page up
static bool plaque_announced;    // the server announced the load ("changing")
static bool plaque_keeps_menus;  // the page went over the player's menus: its end takes only itself off
static bool plaque_servers;      // server text put it up: it gives way to the level's next frame and the player

// ---------------------------------------------------------------- scales

static float CvarValue(const char *name, const char *value, int flags)
{
    Cvar *var = Cvar_GetInternal(name, value, flags);
    return var ? var->value : 0;
}

int SCR_UseAspect(void) { return CvarValue("scr_aspect", "1", CVAR_ARCHIVE) != 0; }

float SCR_GetScale(void)
{
    if (SCR_UseAspect())
        return (float)vid_size.height / 480.0f;
    return (float)vid_size.width * 0.0015625f;
}

int SCR_GetVirtualWidth(void) { return SCR_UseAspect() ? (int)(SCR_GetScale() * 640) : vid_size.width; }

int SCR_GetOffsetX(void)
{
    return SCR_UseAspect() ? (vid_size.width - (int)(SCR_GetScale() * 640)) / 2 : 0;
}

// The automatic scale; floor is 1 for the HUD, console and menus and 0.5 for the interface.
static float AutomaticScale(float floor)
{
    int w = vid_size.width, h = vid_size.height;
    if (!SCR_UseAspect()) {
        int s = std::min(w / 640, h / 240);
        return s <= 0 ? 1.0f : std::max(floor, (float)s);
    }
    float s = std::max(0.5f, std::min((float)h / 480.0f, (float)w / 640.0f));
    float ui = CvarValue("ui_scale", "0", CVAR_ARCHIVE);
    if (ui > 0)
        s = std::min(s, ui);
    else if (s >= 2)
        s = (float)(int)s;
    return std::max(floor, s);
}

float SCR_GetDefaultScale(void) { return AutomaticScale(1.0f); }

float SCR_GetUIScale(void) { return SCR_UseAspect() ? AutomaticScale(0.5f) : SCR_GetScale(); }

float SCR_GetTextScale(void)
{
    float v = CvarValue("scr_textscale", "1", CVAR_ARCHIVE);
    if (v <= 0)
        return 1;
    return std::min(3.0f, std::max(0.5f, v));
}

// A chosen factor, kept so that 320x240 units still fit the screen.
static float ClampedFactor(float v)
{
    float fit = std::min((float)vid_size.width / 320.0f, (float)vid_size.height / 240.0f);
    return std::max(1.0f, std::min(v, fit));
}

float SCR_GetHudScale(void)
{
    if (!scr_initialized)
        return 1;
    float v = Cvar_VariableValue("r_hudscale");
    if (v < 0)
        return SCR_GetDefaultScale();
    return v == 0 ? 0 : ClampedFactor(v);
}

float SCR_GetConsoleScale(void)
{
    if (!scr_initialized)
        return 1;
    float v = Cvar_VariableValue("r_consolescale");
    if (v >= 0)
        return ClampedFactor(v);
    float automatic = SCR_GetDefaultScale(), text = SCR_GetTextScale();
    return text != 1 ? ClampedFactor(text * automatic) : automatic;
}

float SCR_GetMenuScale(void)
{
    if (!scr_initialized)
        return 1;
    float v = Cvar_VariableValue("r_menuscale");
    return v < 0 ? SCR_GetDefaultScale() : ClampedFactor(v);
}

// ---------------------------------------------------------------- view rectangle and console

void SCR_CalcVrect(void)
{
    // The clamps are the writer's of the value: a server's stays the server's, for its connection.
    Cvar *viewsize = Cvar_FindVar("viewsize");
    float size = viewsize ? viewsize->value : 0;
    if (size < 40)
        Cvar_SetDerived(viewsize, "viewsize", "40");
    else if (size > 100)
        Cvar_SetDerived(viewsize, "viewsize", "100");
    int percent = Cvar_ToInt(Cvar_VariableValue("viewsize"));
    int w = vid_size.width, h = vid_size.height;
    scr_vrect.width = w * percent / 100;
    scr_vrect.height = h * percent / 100;
    scr_vrect.x = (w - scr_vrect.width) / 2;
    scr_vrect.y = (h - scr_vrect.height) / 2;
}

void SCR_ClearBorders(void)
{
    if (con_current == 1 || Cvar_VariableValue("viewsize") == 100 || cl.cinematic_time > 0)
        return;
    const ViewRect &v = scr_vrect;
    int h = vid_size.height, w = vid_size.width;
    Draw_TileClear(v.x, 0, v.width, v.y, "backtile");
    Draw_TileClear(v.x, v.y + v.height, v.width, h, "backtile");
    Draw_TileClear(0, 0, v.x, h, "backtile");
    Draw_TileClear(v.x + v.width, 0, w, h, "backtile");
}

void SCR_SlideConsole(void)
{
    Cvar *conspeed = Cvar_FindVar("scr_conspeed");
    if (!conspeed || conspeed->value < 0.1f)
        Cvar_SetDerived(conspeed, "scr_conspeed", "0.1");
    float target = cls.key_dest == key_console ? 0.5f : 0;
    float step = Cvar_VariableValue("scr_conspeed") * cls.rframetime;
    if (con_current < target)
        con_current = std::min(target, con_current + step);
    else if (con_current > target)
        con_current = std::max(target, con_current - step);
}

float SCR_ConsoleFraction(void) { return con_current; }

static void SCR_DrawConsoleLayer(void)
{
    Con_CheckResize();
    if (cls.state == ca_disconnected || cls.state == ca_connecting) {
        Con_DrawConsole(1);
    } else if (cls.state == ca_active && cl.refresh_prepped) {
        if (con_current != 0)
            Con_DrawConsole(con_current);
        else if (cls.key_dest == key_game || cls.key_dest == key_message)
            Con_DrawNotify();
    } else {
        Con_DrawConsole(0.5f);
        Draw_Fill(0, vid_size.height / 2, vid_size.width, vid_size.height / 2, 0);
    }
}

// ---------------------------------------------------------------- drawing orders

static bool Drawable(void) { return scr_initialized && Con_Initialized(); }

// The console, the chat line or a page the player opened takes the keys or lies on the stack.
static bool PlayersScreenOpen(void)
{
    return cls.key_dest == key_console || cls.key_dest == key_message || M_PlayersPageOpen();
}

// The plaque server text put up ends: the screen is drawn again and only the server's loading page
// goes, so that what the player opened stays.
static void EndServersPlaque(void)
{
    plaque_servers = false;
    plaque_page = false;
    cls.disable_screen = 0;
    M_TakeOffServersLoadingPage();
}

void SCR_LevelFrame(void)
{
    if (plaque_servers && cls.disable_screen != 0)
        EndServersPlaque();
}

// The plaque blanks the screen; one stuck for two minutes lifts itself. One that server text put
// up never hides what the player opens.
static bool PlaqueUp(void)
{
    if (cls.disable_screen == 0)
        return false;
    if (plaque_servers && PlayersScreenOpen()) {
        EndServersPlaque();
        return false;
    }
    // The new level's first frame came before the level could be drawn (a renderer restart
    // between, as the switch back to the player's game folder queues): the page ends once it can.
    if (cls.state == ca_active && cl.refresh_prepped && cls.disable_servercount != cl.servercount) {
        SCR_EndLoadingPlaque();
        return false;
    }
    if ((float)Sys_TimeMillis() - cls.disable_screen > (float)SCR_PLAQUE_TIMEOUT_MS) {
        cls.disable_screen = 0;
        plaque_servers = false;
        Com_Printf("Loading plaque timed out.\n");
    }
    return true;
}

static void DrawCentredPic(const char *name, float scale)
{
    int pw, ph;
    Draw_GetPicSize(&pw, &ph, name);
    Draw_PicScaled((int)((vid_size.width - pw * scale) / 2), (int)((vid_size.height - ph * scale) / 2), name, scale);
}

static void ResetCinematicPalette(void)
{
    if (!cl.cinematic_palette_active)
        return;
    R_SetPalette(nullptr);
    cl.cinematic_palette_active = 0;
}

// A frame ended: what waits for frames shown (a menu shot, the frame dump) sees it, whichever
// protocol drew it.
static void EndShownFrame(void)
{
    R_EndFrame();
    M_MenuShotShown();
    SCR_FrameShown();
}

// The menus over nothing. A server's value of it holds over the server's own page only: the
// console, chat line and pages the player opened are drawn as ever.
static bool MenuOverlay(void)
{
    Cvar *overlay = Cvar_FindVar("scr_menuoverlay");
    if (!overlay || overlay->value == 0)
        return false;
    return !Cvar_ServerWritten(overlay) || (cls.key_dest == key_menu && M_ServersPageOnTop());
}

void SCR_Tal_UpdateScreen(void)
{
    bool overlay = MenuOverlay();
    bool livebg = CvarValue("menu_livebg", "1", CVAR_ARCHIVE) != 0;
    R_BeginFrame(0);
    if (overlay && livebg && cls.state == ca_active && M_UseWideLayout()) {
        SCR_CalcVrect();
        SCR_ClearBorders();
        V_RenderView();
        HUD_FrameEnd();
        M_Draw();
    } else if (overlay) {
        R_EndWorldPass();
        M_Draw();
    } else {
        SCR_CalcVrect();
        SCR_ClearBorders();
        V_RenderView();
        HUD_FrameEnd();
        SCR_DrawHud();
        SCR_DrawConsoleLayer();
        SCR_DrawNetIcon();
        M_Draw();
    }
    SCR_EndFrame();
    EndShownFrame();
}

// A cinematic that draws the screen itself leaves it to the game, but not what the player opened:
// the console (while it shows), the chat line and the menus are drawn over it.
static void DrawOverCinematic(void)
{
    if (cls.key_dest == key_game && con_current == 0)
        return;
    R_BeginFrame(0);
    R_EndWorldPass();
    SCR_DrawConsoleLayer();
    M_Draw();
    SCR_EndFrame();
    EndShownFrame();
}

// Under the loading page a redraw shows the page over the level while the client still has one.
// Once the level is gone the frame on screen, the page over the last view, stays until the new
// level's first frame: drawn now, the page would lie over the console's log. The console the
// player opened, and the load's lines where no page went up (developer mode), are drawn as ever.
void SCR_RedrawForLoading(void)
{
    if (!Drawable())
        return;
    bool page = cls.disable_screen != 0 && plaque_page && cls.key_dest != key_console;
    if (page && (cls.state != ca_active || !cl.refresh_prepped))
        return;
    SCR_Tal_UpdateScreen();
}

// Protocol 34 in a game: the 3D view, the status bar and layouts, the meters, the centre text,
// the graphs, the pause picture, the console, the menus and the loading picture.
static void UpdateScreen34(float menuScale)
{
    R_BeginFrame(0);
    if (draw_loading == 2) {
        R_EndWorldPass();
        R_SetPalette(nullptr);
        draw_loading = 0;
        DrawCentredPic("loading", menuScale);
        SCR_DrawFrameRate();
        EndShownFrame();
        return;
    }
    if (cl.cinematic_time > 0) {
        if (cls.key_dest == key_menu || cls.key_dest == key_console) {
            ResetCinematicPalette();
            R_EndWorldPass();
            if (cls.key_dest == key_menu)
                M_Draw();
            else
                SCR_DrawConsoleLayer();
        } else {
            SCR_DrawCinematic();
            if (cls.key_dest == key_message)
                Con_DrawNotify();  // the chat line the player opened, over what the server plays
        }
        SCR_DrawFrameRate();
        EndShownFrame();
        return;
    }
    ResetCinematicPalette();
    SCR_CalcVrect();
    SCR_ClearBorders();
    V_RenderView();
    SCR_ExecuteLayoutString(cl.configstrings[5]);
    SCR_DrawSpeed();
    int layouts = cl.frame.playerstate.stats[STAT_LAYOUTS];
    if (layouts & 1)
        SCR_ExecuteLayoutString(cl.layout);
    if (layouts & 2)
        CL_DrawInventory();
    if (cls.netchan.outgoing_sequence - cls.netchan.incoming_acknowledged >= NET_ICON_BACKLOG)
        Draw_PicScaled((int)(scr_vrect.x + 64 * menuScale), scr_vrect.y, "net", menuScale);
    scr_centertime_off -= cls.rframetime;
    if (scr_centertime_off > 0)
        SCR_DrawCenterText();
    if (Cvar_VariableValue("timegraph"))
        SCR_AddGraphSample(cls.rframetime * 300, 0);
    if (Cvar_VariableValue("debuggraph") || Cvar_VariableValue("timegraph") || Cvar_VariableValue("netgraph"))
        SCR_DrawDebugGraph();
    if (Cvar_VariableValue("scr_showpause") && Cvar_VariableValue("paused")) {
        int pw, ph;
        Draw_GetPicSize(&pw, &ph, "pause");
        Draw_PicScaled((int)((vid_size.width - pw * menuScale) / 2), (int)(vid_size.height / 2 + 8 * menuScale), "pause",
                       menuScale);
    }
    SCR_DrawConsoleLayer();
    M_Draw();
    if (draw_loading)
        DrawCentredPic("loading", menuScale);
    SCR_DrawFrameRate();
    EndShownFrame();
}

void SCR_UpdateScreen(void)
{
    float menuScale = SCR_GetMenuScale();
    if (CL_TalProtocol() || cls.state < ca_connected) {
        if (PlaqueUp() || !Drawable())
            return;
        if (cls.state == ca_active && CL_CurrentPlayerState()->cinematicFreeze >= 2) {
            SCR_ClearOverlays();
            DrawOverCinematic();
            return;
        }
        SCR_Tal_UpdateScreen();
        return;
    }
    if (PlaqueUp() || !Drawable())
        return;
    UpdateScreen34(menuScale);
}

// ---------------------------------------------------------------- loading plaque

namespace {
// While the loading page's (or picture's) first frame is drawn.
struct Rising {
    Rising() { plaque_rising = true; }
    ~Rising() { plaque_rising = false; }  // an error out of the drawing ends it too
};
}  // namespace

void SCR_BeginLoadingPlaque(void)
{
    bool page = false;
    CL_SoundStopAll();
    cl.sound_prepped = 0;
    if (!CL_TalProtocol() && cls.state >= ca_connected) {
        if (cls.disable_screen != 0)
            return;
        if (Cvar_VariableValue("developer")) {
            if (cl.cinematic_time > 0)
                R_SetPalette(nullptr);
            return;
        }
        if (cls.key_dest == key_console)
            return;
        draw_loading = cl.cinematic_time > 0 ? 2 : 1;
        {
            Rising rising;  // the frame with the loading picture is the load's
            SCR_UpdateScreen();
        }
        draw_loading = 0;
    } else {
        if (cls.disable_screen != 0)
            return;
        // The menus the player opened in the level stay through a change the server announces,
        // as the open console does; the loading page goes over them.
        bool keep = plaque_announced && cls.state >= ca_connected && Cvar_VariableValue("developer") == 0 &&
                    cls.key_dest == key_menu && M_CoverWithLoadingPage();
        if (!keep)
            M_MenuOff_f();
        if (cls.disable_screen != 0)
            return;
        plaque_keeps_menus = keep;
        if (!keep && !Cvar_VariableValue("dedicated") && !Cvar_VariableValue("developer") &&
            cls.key_dest != key_console && Cmd_Exists("menu")) {
            Cmd_ExecuteString("menu loading");
            page = true;
        }
        if (page || keep) {
            Rising rising;
            if (Drawable())
                SCR_Tal_UpdateScreen();
            page = true;
        }
        if (cls.disable_screen != 0)
            return;
    }
    plaque_page = page;
    plaque_servers = false;  // the command's caller says when server text put it up
    SCR_StopCinematic();
    // A clock reading of 0 would read as "no plaque".
    cls.disable_screen = (float)std::max(1, Sys_TimeMillis());
    cls.disable_servercount = cl.servercount;
}

int SCR_LoadingPlaqueShown(void) { return cls.disable_screen != 0 || plaque_rising; }

void SCR_EndLoadingPlaque(void)
{
    cls.disable_screen = 0;
    plaque_page = false;
    plaque_servers = false;
    LoadTimings &t = com_loadTimings;
    if (t.start) {
        const FsLookupStats *fs = FS_LookupStats();
        const marrow::ModelLoadStats &models = marrow::LoadStats();
        if (t.remote)
            Com_Printf("DVLOADTIME %s %d ms (no local server; client models/images %d; file lookups %d in %" PRId64
                       " ms, %d directory misses; Marrow models %d in %" PRId64 " ms)\n",
                       cl.configstrings[CS_MODELS + 1], Sys_TimeMillis() - t.start, t.client, fs->lookups,
                       fs->micros / 1000, fs->cacheMisses, models.count, models.micros / 1000);
        else
            Com_Printf("DVLOADTIME %s %d ms (server %d: collision %d, game spawn %d; client models/images %d; "
                       "file lookups %d in %" PRId64 " ms, %d directory misses; Marrow models %d in %" PRId64
                       " ms)\n",
                       cl.configstrings[CS_MODELS + 1], Sys_TimeMillis() - t.start, t.server, t.collision, t.spawn,
                       t.client, fs->lookups, fs->micros / 1000, fs->cacheMisses, models.count, models.micros / 1000);
        t.start = 0;
    }
    if (plaque_keeps_menus)
        M_TakeOffLoadingPage();
    else if (CL_TalProtocol() || cls.state < ca_connected)
        M_MenuOff_f();
    plaque_keeps_menus = false;
    Con_ClearNotify();
}

void SCR_BeginAnnouncedLoad(void)
{
    struct Announced {
        Announced() { plaque_announced = true; }
        ~Announced() { plaque_announced = false; }
    } announced;
    plaque_servers = false;  // a plaque server text put up is the change's now, and ends as it does
    SCR_BeginLoadingPlaque();
}

// ---------------------------------------------------------------- commands

static void SCR_SizeUp_f(void) { Cvar_StepValue("viewsize", Cvar_VariableValue("viewsize") + 10); }
static void SCR_SizeDown_f(void) { Cvar_StepValue("viewsize", Cvar_VariableValue("viewsize") - 10); }

static void SCR_SetSky_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: sky <basename> <rotate> <axis x y z>\n");
        return;
    }
    float rotate = Cmd_Argc() > 2 ? (float)atof(Cmd_Argv(2)) : 0;
    float axis[3] = {0, 0, 1};
    if (Cmd_Argc() == 6)
        for (int i = 0; i < 3; i++)
            axis[i] = (float)atof(Cmd_Argv(3 + i));
    R_SetSky(Cmd_Argv(1), rotate, axis);
}

// Frames are counted, so both forms print frames per second.
static void SCR_TimeRender_f(void)
{
    if (cls.state != ca_active)
        return;
    int start = Sys_TimeMillis();
    int frames;
    if (Cmd_Argc() == 2) {
        frames = TIMEREFRESH_FRAMES;
        for (int f = 0; f < frames; f++) {
            R_BeginFrame(0);
            // A quit signal ends the run at the end of the frame: on a slow renderer it lasts minutes.
            for (int i = 0; i < TIMEREFRESH_VIEWS && !Sys_QuitSignalled(); i++) {
                cl.refdef.view_angles[1] = (float)i / TIMEREFRESH_VIEWS * 360.0f;
                R_RenderFrame(&cl.refdef);
            }
            R_EndFrame();
            Com_QuitOnSignal();
        }
    } else {
        frames = TIMEREFRESH_VIEWS;
        for (int i = 0; i < frames; i++) {
            cl.refdef.view_angles[1] = (float)i / TIMEREFRESH_VIEWS * 360.0f;
            R_BeginFrame(0);
            R_RenderFrame(&cl.refdef);
            R_EndFrame();
            Com_QuitOnSignal();
        }
    }
    float seconds = (float)(Sys_TimeMillis() - start) / 1000.0f;
    Com_Printf("%f seconds (%f fps)\n", seconds, seconds > 0 ? frames / seconds : 0.0f);
}

// Server text may put the loading page up over its own game, never over what the player opened,
// and only until the level's next frame, the connection's end or the player opening anything.
static void SCR_Loading_f(void)
{
    bool server = Cmd_ServerTextRunning();
    if (server && (cls.disable_screen != 0 || !Con_ServerMayTakeKeys("loading", true)))
        return;
    SCR_BeginLoadingPlaque();
    plaque_servers = server && cls.disable_screen != 0;
}

int SCR_Initialized(void) { return scr_initialized; }

void SCR_Init(void)
{
    SCR_InitOverlays();
    Cvar_GetInternal("viewsize", "100", CVAR_ARCHIVE);
    Cvar_GetInternal("scr_conspeed", "3", 0);
    Cvar_GetInternal("scr_centertime", "2.5", 0);
    Cvar_GetInternal("scr_showturtle", "0", 0);
    Cvar_GetInternal("scr_showpause", "1", 0);
    Cvar_GetInternal("netgraph", "0", 0);
    Cvar_GetInternal("timegraph", "0", 0);
    Cvar_GetInternal("debuggraph", "0", 0);
    Cvar_GetInternal("graphheight", "32", 0);
    Cvar_GetInternal("graphscale", "1", 0);
    Cvar_GetInternal("graphshift", "0", 0);
    Cvar_GetInternal("scr_drawall", "0", 0);
    Cvar_GetInternal("r_hudscale", "-1", CVAR_ARCHIVE);
    Cvar_GetInternal("r_consolescale", "-1", CVAR_ARCHIVE);
    Cvar_GetInternal("r_menuscale", "-1", CVAR_ARCHIVE);
    Cvar_GetInternal("scr_aspect", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("scr_hudscale", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("scr_textscale", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("scr_menuoverlay", "0", 0);
    Cmd_AddCommand("timerefresh", SCR_TimeRender_f);
    Cmd_AddCommand("loading", SCR_Loading_f);
    Cmd_AddCommand("sizeup", SCR_SizeUp_f);
    Cmd_AddCommand("sizedown", SCR_SizeDown_f);
    Cmd_AddCommand("sky", SCR_SetSky_f);
    scr_initialized = 1;
}

// The screen update, the 2D scale rules, the loading plaque, level preparation, the Tal
// overlays and cinematics.
#pragma once
#include "client/client.h"

// The 3D view inside the screen.
struct ViewRect {
    int x, y, width, height;
};
extern ViewRect scr_vrect;

static const int SCR_PLAQUE_TIMEOUT_MS = 120000;
static const int SCR_CENTER_LINES = 10;
static const int SCR_CENTER_LINE_LEN = 256;
static const int SCR_NAME_LEN = 64;

// ---------------------------------------------------------------- scales (screen.cpp)

int SCR_UseAspect(void);            // the 2D layout keeps to a centred 4:3 area
float SCR_GetScale(void);           // screen units per 640x480 unit
int SCR_GetVirtualWidth(void);      // width of the 4:3 area in aspect mode, else the screen's
int SCR_GetOffsetX(void);           // left edge of that area
float SCR_GetDefaultScale(void);    // the automatic scale, at least 1
float SCR_GetUIScale(void);
float SCR_GetTextScale(void);
float SCR_GetHudScale(void);
float SCR_GetConsoleScale(void);
float SCR_GetMenuScale(void);

// ---------------------------------------------------------------- screen (screen.cpp)

void SCR_Init(void);
int SCR_Initialized(void);
void SCR_UpdateScreen(void);
void SCR_Tal_UpdateScreen(void);
void SCR_RedrawForLoading(void);
void SCR_CalcVrect(void);
void SCR_ClearBorders(void);
void SCR_SlideConsole(void);        // once per client frame
float SCR_ConsoleFraction(void);    // the console's visible share of the screen
void SCR_BeginLoadingPlaque(void);
void SCR_EndLoadingPlaque(void);

// ---------------------------------------------------------------- level preparation (cl_prep.cpp)

void CL_PrepRefresh(void);  // registers the level with the renderer
// The custom weapon models that the player models may carry; the first is always "weapon.md2".
extern char cl_weaponmodels[CL_MAX_WEAPONMODELS][SCR_NAME_LEN];
extern int cl_num_weaponmodels;

// ---------------------------------------------------------------- overlays (scr_overlays.cpp)

void SCR_InitOverlays(void);
void SCR_Tal_CenterPrint(const char *text, int kind);  // kind 0 plain, 1 subtitle
void SCR_CenterPrintPlain(const char *text);
void SCR_CenterPrintSubtitle(const char *text);
void SCR_ClearOverlays(void);
void SCR_SetBanner(const char *text);  // "x;y;duration;fadein;fadeout;r;g;b;picture"
void SCR_SetCinematicText(int first, int y, int speed, const char *text);
void SCR_DrawHud(void);
void SCR_DrawNetIcon(void);
void SCR_EndFrame(void);
void SCR_SetLoadingProgress(float fraction);
void SCR_ShotTGA(const char *name);  // the current frame as scrnshot/<name>.tga in the user directory
void CL_Tal_AddNetgraph(void);
void CL_AddNetgraph(void);  // the samples of one received frame, both protocols
// What the overlays hold now, for the screen and for tests.
int SCR_CenterLineCount(void);  // 0 when none is shown
const char *SCR_CenterLine(int line);
int SCR_CenterEndTime(void);    // realtime ms
int SCR_BannerAlpha(void);      // -1 while no banner shows
bool SCR_TypewriterActive(void);

// ---------------------------------------------------------------- neighbours
// Protocol-34 screen elements, layouts, inventory and cinematics, the client-info loader, the
// savegame thumbnail and the touch overlay: client/scr_standins.cpp holds stand-ins until
// their own code lands.

extern float scr_centertime_off;  // seconds the protocol-34 centre print stays
void SCR_CenterPrint(const char *text);
void SCR_DrawCenterText(void);
void SCR_DrawSpeed(void);
void SCR_AddGraphSample(float value, int color);
void SCR_DrawDebugGraph(void);
void SCR_DrawFrameRate(void);
void SCR_ExecuteLayoutString(const char *text);
void SCR_RegisterHudPics(void);
void CL_DrawInventory(void);
void SCR_DrawCinematic(void);
void CL_LoadClientinfo(ClientInfo *ci, const char *text);

// Cinematics.
void SCR_RunCinematic(void);
void SCR_StopCinematic(void);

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
void SCR_BeginAnnouncedLoad(void);  // the server's "changing": the player's menus stay under the page
void SCR_EndLoadingPlaque(void);
void SCR_LevelFrame(void);  // a frame of the level came: a plaque server text put up ends
int SCR_LoadingPlaqueShown(void);  // the loading page is up, or going up in this frame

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
void SCR_FrameShown(void);  // after each finished frame: the dump of dv_framedump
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
// The protocol-34 screen elements (scr_elements.cpp), the layout program (scr_layout.cpp), the
// inventory (cl_inven.cpp) and the client-info loader (cl_parse34.cpp).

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
void CL_LoadClientinfo(ClientInfo *ci, const char *text);

// ---------------------------------------------------------------- protocol-34 elements (scr_elements.cpp)

// The 2D calls of the protocol-34 elements, layouts, inventory and cinematics: the renderer's by
// default; tests put recorders in to check positions.
struct ScrDraw2D {
    void (*PicScaled)(int x, int y, const char *name, float scale);
    void (*PicScaledTinted)(int x, int y, const char *name, float scale, const byte *rgba);
    void (*CharScaled)(int x, int y, int c, float scale);
    void (*Fill)(int x, int y, int w, int h, int c);
    void (*StretchRaw)(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits);
    void (*String)(int x, int y, const char *text, float scale);
    void (*PicSize)(int *width, int *height, const char *name);
};
extern ScrDraw2D scr_draw;
void SCR_ResetDraw2D(void);  // back to the renderer's calls

static const int SCR_GRAPH_SAMPLES = 1024;
static const int SCR_FPS_SAMPLES = 60;
int SCR_GraphCounter(void);           // the graph's write counter
void SCR_SetGraphCounter(int count);  // for tests of the ring's wrap
const char *SCR_CenterText34(void);   // the protocol-34 centre text
const char *SCR_CrosshairPic(void);   // "" when no crosshair picture is set

// ---------------------------------------------------------------- layouts (scr_layout.cpp)

void SCR_DrawNumberField(int x, int y, int row, int width, int value, float scale);
void SCR_DrawLayoutText(const char *text, int x, int y, int centerWidth, int alternate, float scale);
// The position the last layout run ended at, for tests.
void SCR_LayoutPosition(int *x, int *y);

// ---------------------------------------------------------------- inventory (cl_inven.cpp)

void CL_ParseInventory(void);  // 256 shorts from net_message
// The first listed item drawn and the number drawn by the last CL_DrawInventory, for tests.
void CL_InventoryWindow(int *top, int *drawn);

// ---------------------------------------------------------------- cinematics (cl_cin.cpp)

void SCR_PlayCinematic(const char *name);
void SCR_RunCinematic(void);
int SCR_DrawCinematic(void);  // 1 when the cinematic took the screen
void SCR_StopCinematic(void);
void SCR_FinishCinematic(void);
// The picture now shown (null when none), for tests.
const byte *SCR_CinematicPicture(int *width, int *height, int *bits);
int SCR_CinematicSoundSamples(void);  // samples in the last frame's sound block

// The frame decoder's trees: for each context the child pair of each inner node (node 256 + i
// at [ctx][i]) and the root's number.
struct CinHuffman {
    int32_t nodes[256][256][2];
    int32_t roots[256];
};
void CIN_BuildHuffman(CinHuffman *h, const byte *counts);  // 256 tables of 256 counts
// Decodes one compressed block (length word, then bits) into `out` of `length` bytes; false
// with a reason when the bits run out or reach a context without a tree.
bool CIN_DecodeFrame(const CinHuffman *h, const byte *block, int size, byte *out, int length, int *consumed,
                     const char **error);

// ---------------------------------------------------------------- pictures (scr_pcx.cpp)

static const int PCX_MAX_SIDE = 8192;
static const int SCR_STILL_MAX_SIDE = 2048;  // as a cinematic's frame
// Pixels and palette come from the C heap; the caller frees them.
void SCR_LoadImageWithPalette(const char *path, byte **pixels, byte **palette, int *width, int *height, int *bits);
// The same for a file already read: decoded as the format its name gives (pcx, tga, png, jpg)
// once its mark confirms it, within a still's sides and memory; a refusal is one line naming it.
void SCR_DecodeImage(const char *path, const byte *data, int length, byte **pixels, byte **palette, int *width,
                     int *height, int *bits);
void PCX_Decode(const char *path, const byte *data, int length, byte **pixels, byte **palette, int *width,
                int *height, int *bits);

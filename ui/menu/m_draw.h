// The menus' 2D drawing: back end choice, shapes, pictures, text, clipping and capture. Every
// coordinate is in menu units; the page origin is added first.
#pragma once
#include <cstdint>

#include "abi/ref.h"
#include "abi/types.h"

typedef uint32_t MenuColour;  // 0xAABBGGRR, red in the low byte
static const MenuColour M_UNTINTED = 0xFFFFFFFFu;
static const int M_PIC_NAME_MAX = 64;  // the name buffer handed to the renderer
static const int M_SNAPSHOT_SIDE = 128;

TalRefExports *M_GetRefExports(void);  // the renderer's extra table, null for the software back end
void M_Begin2D(void);
void M_End2D(void);

void M_FillRect(int x, int y, int w, int h, MenuColour colour);
void M_DrawBar(int x, int y, int w, int h, MenuColour colour);  // the bevelled bar box
void M_DrawPicColor(int x, int y, const char *name, MenuColour colour);
void M_DrawStretchPic(int x, int y, int w, int h, MenuColour colour, const char *name, int orientation);
void M_DrawLine(float x0, float y0, float x1, float y1, float width, MenuColour colour);
void M_GetPicSize(int *width, int *height, const char *name);  // -1, -1 when not loaded
void M_ReleasePic(const char *name);
void M_UploadImage(const char *name, int width, int height, const byte *rgba);
void M_DrawArrow(int x, int y, int w, int h, int down, MenuColour colour);
void M_DrawFrame(int x, int y, int w, int h, MenuColour fill, MenuColour border, MenuColour top_bar, int no_bottom);
void M_DrawGradient(int x, int y, int w, int h, MenuColour top, MenuColour bottom);

void M_SetClip(int x, int y, int w, int h);
void M_ResetClip(void);
void M_RestoreClip(void);
void M_ClipLeft(int x);
void M_ClipRight(int x);

// Text: TrueType, the renderer's font slots or the bitmap fonts ("small", "medium", "title",
// "interface"). Bytes 1..31 switch colour; keep_colour starts where the previous string ended.
void M_DrawString(int x, int y, const char *text, MenuColour colour, const char *font, int keep_colour);
int M_StringWidth(const char *text, const char *font);
int M_FontHeight(const char *font);
const TalFontRecord *M_FontAlias(const char *font);

void M_ModelViewport(int flag);
int M_ModelViewportMode(int flag);  // 1 when the renderer did it
void M_GammaPreview(float gamma, float brightness, float contrast, float modulate);
int M_CaptureFrame(const char *path);  // a TGA of the menu frame; 1 on success
int M_TakeSnapshot(byte *buffer);      // 128 x 128 RGBA of the game view; 0 when not taken

float M_UIScale(void);
float M_ScaleForWidth(float layout_width);
int M_VirtualWidth(void);
int M_VirtualHeight(void);
int M_Scaled2D(void);
int M_RailAllowed(void);
int M_RailActive(void);
void M_SetPageZoom(float origin_x, float origin_y, float factor);
void M_ResetPageZoom(void);

void M_DrawCursor(int x, int y);  // the pointer, its tip at (x, y)

void M_FlushPics(void);   // the menus closed: cached pictures go
void M_Shutdown2D(void);  // pictures, canvas, font tables and the renderer's table go

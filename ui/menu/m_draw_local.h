// Internal to the menus' 2D drawing: the software canvas, the picture cache, the bitmap and
// TrueType fonts, shared between the back end files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/menu/m_draw.h"
#include "ui/menu/m_files.h"

static const int M_ORIENTATIONS = 8;

// ---------------------------------------------------------------- software compositor

struct MenuCanvas {
    byte *pixels;  // RGBA, rows top to bottom; null when none
    int width, height;
    bool begun, drawn;
    int saved_x, saved_y, saved_w, saved_h;
    int clip_left, clip_top, clip_right, clip_bottom;  // right and bottom exclusive
    bool clip_on;
};
extern MenuCanvas m_canvas;

struct MenuPic;
typedef float MenuCorners[4][2];  // (u, v) for top-left, top-right, bottom-right, bottom-left

void M_SoftBeginFrame(int width, int height);  // nothing for a window below 1 x 1
bool M_SoftEndFrame(void);                      // true when the canvas has to be uploaded
void M_SoftFreeCanvas(void);
void M_SoftSetClip(int x, int y, int w, int h);
void M_SoftResetClip(void);
void M_SoftRestoreClip(void);
void M_SoftClipLeft(int x);
void M_SoftClipRight(int x);
void M_ClipToCanvas(int *x0, int *y0, int *x1, int *y1);
void M_BlendPixel(byte *pixel, int r, int g, int b, int a);
void M_OrientationCorners(int orientation, MenuCorners out);
void M_SoftDrawRect(float x, float y, float w, float h, const MenuCorners corners, const MenuPic *pic, MenuColour colour);
void M_SoftDrawLine(float x0, float y0, float x1, float y1, float width, MenuColour colour);
void M_SoftFillQuad(const float corners[4][2], MenuColour colour);
void M_SoftBevelBox(float x, float y, float w, float h, MenuColour colour);

// ---------------------------------------------------------------- back end state

DV_Set2DScaleFn M_Set2DScaleFn(void);  // null unless the extra table is in use
void M_ForgetRefExports(void);
float M_PageZoom(void);
void M_PageOrigin(float *x, float *y);
const byte *M_PicGammaTable(void);  // null while pictures keep their colours

// ---------------------------------------------------------------- pictures and bitmap fonts

struct MenuPic {
    MenuPic *next;
    char name[M_PIC_NAME_MAX];
    int width, height;  // -1 when the picture failed to load
    byte *pixels;       // RGBA, rows top to bottom
};

MenuPic *M_LoadPic(const char *name);
void M_FreePic(const char *name);
void M_FreePics(void);
void M_StorePic(const char *name, int width, int height, const byte *rgba);  // replaces an entry
void M_ShutdownFonts(void);
void M_SoftDrawString(int x, int y, const char *text, MenuColour colour, const char *font, int keep_colour);
void M_ColourCode(int code, byte rgba[4]);

// ---------------------------------------------------------------- TrueType

void M_Next2DFrame(void);
int M_TTFCodePoint(int c);  // of a Windows-1251 byte; 0 for none
void M_SetAlphaImageFn(DV_SetAlphaImageFn entry);
DV_SetAlphaImageFn M_AlphaImageFn(void);
int M_TTFEnabled(const char *font);
float M_TTFStringWidth(const char *text, const char *font, float zoom);
int M_TTFLineHeight(const char *font, float zoom);
typedef void (*MenuGlyphFn)(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *atlas);
void M_TTFDrawText(int x, int y, const char *text, MenuColour colour, const char *font, int keep_colour, float zoom,
                   MenuGlyphFn callback);
void M_DrawGlyph(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *atlas);

const byte *M_CursorImage(int *size);  // the pointer as last built, size 0 when never

// ---------------------------------------------------------------- shared helpers

void M_ColourBytes(MenuColour colour, byte out[4]);
void M_NameBuffer(const char *name, char out[M_PIC_NAME_MAX]);

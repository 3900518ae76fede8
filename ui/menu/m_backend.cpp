// The menus' 2D back ends: the renderer's extra table or the software canvas, chosen per call;
// UI scale, page zoom, the drawing operations and clipping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "ui/menu/m_draw_local.h"


// Routes the menus' 2D drawing to the renderer's extra table when M_GetRefExports yields one, and
// to the software canvas otherwise. Each drawing call asks again, so the choice follows the loaded
// renderer and dv_menusoft. A frame runs from M_Begin2D, which sets the scale and clears the clip,
// to M_End2D, which undoes zoom and scale and puts out the canvas. The state shared between the
// calls is the cached table with its scale function, plus the page zoom and the origin that is
// added to coordinates.
static struct {
    int load_count;  // ref_load_count when the table was fetched; 0 = never
    TalRefExports *table;
    DV_Set2DScaleFn set_scale;
    float zoom = 1;
    float origin_x, origin_y;
} mb;

static RefOptionalExport get_tal_export = {"DV_GetTalRefExports", 0, nullptr};
static RefOptionalExport set_scale_export = {"DV_Set2DScale", 0, nullptr};
static RefOptionalExport set_alpha_export = {"DV_SetAlphaImage", 0, nullptr};

static float Value(const char *name, const char *value, int flags) { return Cvar_GetInternal(name, value, flags)->value; }

// The whole buffer is zeroed first, so the bytes behind the text are defined too. A null name
// becomes the empty string and a longer one is cut to fit.
void M_NameBuffer(const char *name, char out[M_PIC_NAME_MAX])
{
    memset(out, 0, M_PIC_NAME_MAX);
    Com_strlcpy(out, name ? name : "", M_PIC_NAME_MAX);
}

TalRefExports *M_GetRefExports(void)
{
    // Forcing the software canvas leaves the cache alone, so setting the cvar back to 0 brings the
    // table back without a new lookup.
    if (Value("dv_menusoft", "0", 0) != 0)
        return nullptr;
    if (mb.load_count == ref_load_count)
        return mb.table;
    // The count is stored before anything can fail, so a renderer without the table is asked once
    // per load and the null result is cached.
    mb.load_count = ref_load_count;
    mb.table = nullptr;
    mb.set_scale = nullptr;
    // Cleared ahead of the early returns: a function from the previously loaded renderer must not
    // stay in use when this one has none.
    M_SetAlphaImageFn(nullptr);
    if (!VID_RendererLoaded())
        return nullptr;
    auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&get_tal_export));
    if (!get)
        return nullptr;
    mb.table = get();
    mb.set_scale = reinterpret_cast<DV_Set2DScaleFn>(VID_OptionalExport(&set_scale_export));
    M_SetAlphaImageFn(reinterpret_cast<DV_SetAlphaImageFn>(VID_OptionalExport(&set_alpha_export)));
    return mb.table;
}

// Asking for the table first refreshes mb.set_scale after a renderer change, and makes the result
// null while dv_menusoft forces the canvas.
DV_Set2DScaleFn M_Set2DScaleFn(void) { return M_GetRefExports() ? mb.set_scale : nullptr; }
float M_PageZoom(void) { return mb.zoom; }

void M_PageOrigin(float *x, float *y)
{
    *x = mb.origin_x;
    *y = mb.origin_y;
}


// ---------------------------------------------------------------- UI scale

int M_Scaled2D(void) { return M_Set2DScaleFn() && SCR_UseAspect(); }

// Picks the scale at which a page of the given width fits. d is the largest that still fits layout
// x 480, but at least 0.5; a positive ui_scale is used within 0.5 to d. Otherwise b, which leaves
// a margin (layout + 32 by 540), is moved to a nearby whole number where possible.
float M_ScaleForWidth(float layout)
{
    float width = (float)vid_size.width, height = (float)vid_size.height;
    float d = std::max(0.5f, std::min(width / layout, height / 480.0f));
    float ui_scale = Value("ui_scale", "0", CVAR_ARCHIVE);
    if (ui_scale > 0)
        return std::min(d, std::max(0.5f, ui_scale));
    float b = std::min(width / (layout + 32), height / 540.0f);
    if (b >= 1.5f) {
        float up = std::ceil(b), down = std::floor(b);
        // Rounds up only if the page still fits. 1280 x 1024 with layout 640 gives b = 1.896 and d
        // = 2, and 1024 is at least 500 * 2, so the scale is 2.
        if (up <= d + 0.001f && up - b <= 0.34f && height + 0.5f >= 500 * up)
            return up;
        // Otherwise a small excess is dropped: 1600 x 1200 with layout 640 gives b = 2.222, and 3
        // is above d = 2.5, so the scale is 2.
        if (b - down <= 0.25f)
            return down;
    }
    return std::min(d, std::max(0.5f, b));
}

float M_UIScale(void)
{
    if (!M_Scaled2D())
        return 1;
    float width = (float)vid_size.width, height = (float)vid_size.height;
    float ui_scale = Value("ui_scale", "0", CVAR_ARCHIVE), layout = Value("menu_layout", "1", CVAR_ARCHIVE);
    float rail = Value("menu_rail", "1", CVAR_ARCHIVE);
    // With menu_layout on and no ui_scale, the height decides: 1920 x 1080 gives 1080 / 720 = 1.5,
    // or 2.25 with touch. The width term keeps at least 640 virtual units across unless the 0.5
    // floor applies.
    if (layout != 0 && ui_scale <= 0) {
        float s = height / (IN_TouchEnabled() ? 480.0f : 720.0f);
        return std::max(0.5f, std::min(s, width / 640.0f));
    }
    if (rail != 0 && 2 * width >= 3 * height && layout == 0) {
        float b = M_ScaleForWidth(848);
        // A whole scale for the 640 layout beats a smaller fractional one for the 848 layout. 1600
        // x 1000 gives 1.818 against 2, so 2 is taken; the virtual width is then 800 and
        // M_RailActive answers 0.
        if (ui_scale <= 0 && b != std::floor(b)) {
            float c = M_ScaleForWidth(640);
            if (c == std::floor(c) && b < c)
                return c;
        }
        return b;
    }
    return M_ScaleForWidth(640);
}

int M_VirtualWidth(void) { return (int)(vid_size.width / M_UIScale() + 0.5f); }
int M_VirtualHeight(void) { return (int)(vid_size.height / M_UIScale() + 0.5f); }

int M_RailAllowed(void)
{
    // The 3:2 test stays in integers: 1920 x 1080 passes with 3840 >= 3240, 1280 x 1024 fails with
    // 2560 < 3072.
    return Value("menu_rail", "1", CVAR_ARCHIVE) != 0 && 2 * vid_size.width >= 3 * vid_size.height;
}

int M_RailActive(void)
{
    if (!M_Scaled2D() || !M_RailAllowed())
        return 0;
    return M_VirtualWidth() >= (Value("menu_layout", "1", CVAR_ARCHIVE) != 0 ? 832 : 848);
}

// A factor of 1 or less, or NaN, leaves the current zoom as it is. Only positions get the origin
// added; sizes grow through the renderer's scale alone.
void M_SetPageZoom(float x, float y, float factor)
{
    if (!M_Scaled2D() || !(factor > 1))
        return;
    mb.origin_x = x;
    mb.origin_y = y;
    mb.zoom = factor;
    // M_Scaled2D has just found the scale function, so the pointer needs no test here.
    mb.set_scale(M_UIScale() * factor);
}

void M_ResetPageZoom(void)
{
    // M_SetPageZoom stores only factors above 1, so exactly 1 means that no zoom is set.
    if (mb.zoom == 1)
        return;
    // The state is reset before the function is looked up, so it is right even if the renderer has
    // lost its scale function meanwhile.
    mb.zoom = 1;
    mb.origin_x = mb.origin_y = 0;
    if (DV_Set2DScaleFn set = M_Set2DScaleFn())
        set(M_UIScale());
}

// ---------------------------------------------------------------- frames

void M_Begin2D(void)
{
    // Must come before mb.set_scale is read, as this call is what refreshes it.
    TalRefExports *re = M_GetRefExports();
    M_Next2DFrame();
    if (re) {
        if (mb.set_scale)
            mb.set_scale(M_UIScale());
        if (re->TalModelViewport)
            re->TalModelViewport(0);
        if (re->TalResetClip)
            re->TalResetClip();
        return;
    }
    // The canvas takes the window's full size: without a table there is no scale function, so
    // M_UIScale is 1.
    M_SoftBeginFrame(vid_size.width, vid_size.height);
}

void M_End2D(void)
{
    mb.zoom = 1;
    mb.origin_x = mb.origin_y = 0;
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalResetClip)
            re->TalResetClip();
        // Back to 1, so that 2D drawn after the menus is not enlarged.
        if (mb.set_scale)
            mb.set_scale(1.0f);
    }
    // Asked on both paths, after the scale is back at 1, so the canvas goes out pixel for pixel.
    if (M_SoftEndFrame())
        Draw_StretchRaw(0, 0, m_canvas.width, m_canvas.height, m_canvas.width, m_canvas.height, m_canvas.pixels, 32);
}

// ---------------------------------------------------------------- drawing operations

static float OX(float x) { return x + mb.origin_x; }
static float OY(float y) { return y + mb.origin_y; }

// Hands out one static set of corners, refilled on each call, for software drawing without a turn.
static const MenuCorners &Upright(void)
{
    static MenuCorners corners;
    M_OrientationCorners(0, corners);
    return corners;
}

void M_FillRect(int x, int y, int w, int h, MenuColour colour)
{
    if (TalRefExports *re = M_GetRefExports()) {
        byte c[4];
        M_ColourBytes(colour, c);
        if (re->TalFillRect)
            re->TalFillRect((int)OX(x), (int)OY(y), w, h, c);
        // Returns even when the table lacks this entry: nothing is drawn then, rather than falling
        // back to the canvas. The other operations do the same.
        return;
    }
    M_SoftDrawRect(OX(x), OY(y), w, h, Upright(), nullptr, colour);
}

void M_DrawBar(int x, int y, int w, int h, MenuColour colour)
{
    if (TalRefExports *re = M_GetRefExports()) {
        byte c[4];
        M_ColourBytes(colour, c);
        if (re->TalDrawRect)
            re->TalDrawRect((int)OX(x), (int)OY(y), w, h, c);
        return;
    }
    M_SoftBevelBox(OX(x), OY(y), w, h, colour);
}

void M_DrawPicColor(int x, int y, const char *name, MenuColour colour)
{
    if (TalRefExports *re = M_GetRefExports()) {
        char buffer[M_PIC_NAME_MAX];
        M_NameBuffer(name, buffer);
        if (re->TalDrawPicColor)
            re->TalDrawPicColor((int)OX(x), (int)OY(y), buffer, colour);
        return;
    }
    // The software path draws at the picture's own size, and draws nothing if it cannot be loaded.
    if (MenuPic *pic = M_LoadPic(name))
        M_SoftDrawRect(OX(x), OY(y), pic->width, pic->height, Upright(), pic, colour);
}

void M_DrawStretchPic(int x, int y, int w, int h, MenuColour colour, const char *name, int orientation)
{
    if (TalRefExports *re = M_GetRefExports()) {
        char buffer[M_PIC_NAME_MAX];
        byte c[4];
        M_NameBuffer(name, buffer);
        M_ColourBytes(colour, c);
        if (re->TalDrawStretchPic)
            re->TalDrawStretchPic((int)OX(x), (int)OY(y), w, h, c, buffer, orientation);
        return;
    }
    MenuCorners corners;
    M_OrientationCorners(orientation, corners);
    if (MenuPic *pic = M_LoadPic(name))
        M_SoftDrawRect(OX(x), OY(y), w, h, corners, pic, colour);
}

void M_DrawLine(float x0, float y0, float x1, float y1, float width, MenuColour colour)
{
    if (TalRefExports *re = M_GetRefExports()) {
        byte c[4];
        M_ColourBytes(colour, c);
        if (re->TalDrawLine)
            re->TalDrawLine(OX(x0), OY(y0), OX(x1), OY(y1), width, c);
        return;
    }
    M_SoftDrawLine(OX(x0), OY(y0), OX(x1), OY(y1), width, colour);
}

// Both sizes stay -1 when the picture cannot be loaded or the table has no such entry, so callers
// have to test for that before using them.
void M_GetPicSize(int *width, int *height, const char *name)
{
    *width = *height = -1;
    if (TalRefExports *re = M_GetRefExports()) {
        char buffer[M_PIC_NAME_MAX];
        M_NameBuffer(name, buffer);
        if (re->TalGetPicSize)
            re->TalGetPicSize(width, height, buffer);
        return;
    }
    if (MenuPic *pic = M_LoadPic(name)) {
        *width = pic->width;
        *height = pic->height;
    }
}

void M_ReleasePic(const char *name)
{
    if (TalRefExports *re = M_GetRefExports()) {
        char buffer[M_PIC_NAME_MAX];
        M_NameBuffer(name, buffer);
        if (re->TalReleasePic)
            re->TalReleasePic(buffer);
        return;
    }
    M_FreePic(name);
}

void M_UploadImage(const char *name, int width, int height, const byte *rgba)
{
    if (TalRefExports *re = M_GetRefExports()) {
        char buffer[M_PIC_NAME_MAX];
        M_NameBuffer(name, buffer);
        if (re->TalUploadImage)
            re->TalUploadImage(buffer, width, height, rgba);
        return;
    }
    M_StorePic(name, width, height, rgba);
}

// ---------------------------------------------------------------- clipping

void M_SetClip(int x, int y, int w, int h)
{
    // Only the corner is moved by the page origin; width and height pass unchanged.
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalSetClip)
            re->TalSetClip((int)OX(x), (int)OY(y), w, h);
        return;
    }
    M_SoftSetClip((int)OX(x), (int)OY(y), w, h);
}

void M_ResetClip(void)
{
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalResetClip)
            re->TalResetClip();
        return;
    }
    M_SoftResetClip();
}

void M_RestoreClip(void)
{
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalRestoreClip)
            re->TalRestoreClip();
        return;
    }
    M_SoftRestoreClip();
}

void M_ClipLeft(int x)
{
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalClipLeft)
            re->TalClipLeft((int)OX(x));
        return;
    }
    M_SoftClipLeft((int)OX(x));
}

void M_ClipRight(int x)
{
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalClipRight)
            re->TalClipRight((int)OX(x));
        return;
    }
    M_SoftClipRight((int)OX(x));
}

// Drops the cached pointers into the renderer. With the count at 0, the next M_GetRefExports looks
// them up again once ref_load_count differs from 0.
void M_ForgetRefExports(void)
{
    mb.load_count = 0;
    mb.table = nullptr;
    mb.set_scale = nullptr;
    M_SetAlphaImageFn(nullptr);
}

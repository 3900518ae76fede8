// The menus' pixel-exact shapes (arrow, frame, gradient) and the calls that only pass through:
// model viewport, gamma preview, frame capture and the savegame snapshot; 2D shutdown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/platform/vid.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "ui/menu/m_draw_local.h"

// Draws menu shapes, hands calls on to the renderer and saves the screen. When a 2D scale function
// is available, shapes are worked out in screen pixels, drawn with the scale set to 1, and the
// menu scale is put back afterwards; otherwise they are simpler blocks in menu units. Without a
// renderer table, the gamma preview becomes a byte table and captures read the menu canvas.
static const int GRADIENT_BANDS = 48;
// Two opposite limits are 2^25 apart, and times 48 bands that is 1,610,612,736, which still fits
// an int.
static const int PIXEL_LIMIT = 1 << 24;
static const int TGA_HEADER_SIZE = 18;
static const int TGA_MAX_SIDE = 65535;  // the header's 16-bit sizes

static byte pic_gamma[256];
// Set when at least one table entry differs from its index; otherwise M_PicGammaTable returns
// null.
static bool pic_gamma_on;
static RefOptionalExport direct_tal_export = {"DV_GetTalRefExports", 0, nullptr};

const byte *M_PicGammaTable(void) { return pic_gamma_on ? pic_gamma : nullptr; }

// ---------------------------------------------------------------- pixel-exact shapes

// The scaled path: corners in screen pixels while the renderer draws at scale 1.
struct PixelBox {
    // Right and bottom are exclusive. Corners are rounded separately and sizes taken from their
    // difference, so boxes that touch in menu units touch in pixels too: at scale 1.5 with origin
    // 0, x 1 to 2 becomes 2 to 3, and x 2 to 3 becomes 3 to 5.
    int left, top, right, bottom;
    float scale;
};

static PixelBox ToPixels(int x, int y, int w, int h)
{
    float ox, oy;
    M_PageOrigin(&ox, &oy);
    float s = M_UIScale() * M_PageZoom();
    // Far beyond any screen: kept in a range where the band and row sums cannot overflow.
    auto P = [s](float v) { return (int)std::clamp(std::floor((double)v * s + 0.5), -(double)PIXEL_LIMIT, (double)PIXEL_LIMIT); };
    return {P(x + ox), P(y + oy), P(x + w + ox), P(y + h + oy), s};
}

// Expects the 2D scale to be 1 already. Empty sizes, a zero alpha byte and a missing renderer
// function draw nothing, so callers can pass such values unchecked.
static void FillPixelRect(int x, int y, int w, int h, MenuColour colour)
{
    TalRefExports *re = M_GetRefExports();
    if (w <= 0 || h <= 0 || (colour >> 24) == 0 || !re || !re->TalFillRect)
        return;
    byte c[4];
    M_ColourBytes(colour, c);
    re->TalFillRect(x, y, w, h, c);
}

void M_DrawArrow(int x, int y, int w, int h, int down, MenuColour colour)
{
    DV_Set2DScaleFn set = M_Set2DScaleFn();
    if (!set) {
        M_FillRect(x + w / 4, y + h / 4, w / 2, h / 2, colour);
        return;
    }
    PixelBox b = ToPixels(x, y, w, h);
    // The arrow has n rows, a third of the width, centred in the box. A width of 30 pixels gives
    // 10 rows, 2 to 20 pixels wide; down puts the widest row at the top.
    int n = (b.right - b.left) / 3, c = (b.left + b.right) / 2, t = (b.top + b.bottom - n) / 2;
    if (n <= 0)
        return;
    set(1.0f);
    for (int i = 0; i < n; i++)
        FillPixelRect(c - i - 1, down ? t + n - 1 - i : t + i, 2 * (i + 1), 1, colour);
    set(b.scale);
}

void M_DrawFrame(int x, int y, int w, int h, MenuColour fill, MenuColour border, MenuColour top_bar, int no_bottom)
{
    if (w <= 0 || h <= 0)
        return;
    DV_Set2DScaleFn set = M_Set2DScaleFn();
    if (!set) {
        // Painted in this order: fill, edges, then the top bar over the upper edge. Entry 4 is the
        // bottom edge, which the loop leaves out for no_bottom, so the order of both arrays
        // matters.
        MenuColour colours[] = {fill, border, border, border, border, top_bar};
        int rects[][4] = {{x, y, w, h}, {x, y, w, 1}, {x, y, 1, h}, {x + w - 1, y, 1, h}, {x, y + h - 1, w, 1}, {x, y, w, 2}};
        for (int i = 0; i < 6; i++)
            if ((colours[i] >> 24) && !(i == 4 && no_bottom))
                M_FillRect(rects[i][0], rects[i][1], rects[i][2], rects[i][3], colours[i]);
        return;
    }
    PixelBox b = ToPixels(x, y, w, h);
    // The border is one pixel, or two from scale 2.5 up. The bar follows the scale: at 1.5 it is
    // floor(3.5) = 3 pixels.
    int g = b.scale >= 2.5f ? 2 : 1, bar = std::max(2, (int)std::floor(2 * b.scale + 0.5f));
    int pw = b.right - b.left, ph = b.bottom - b.top;
    set(1.0f);
    FillPixelRect(b.left, b.top, pw, ph, fill);
    FillPixelRect(b.left, b.top, pw, g, border);
    FillPixelRect(b.left, b.top, g, ph, border);
    FillPixelRect(b.right - g, b.top, g, ph, border);
    if (!no_bottom)
        FillPixelRect(b.left, b.bottom - g, pw, g, border);
    FillPixelRect(b.left, b.top, pw, bar, top_bar);
    set(b.scale);
}

void M_DrawGradient(int x, int y, int w, int h, MenuColour top, MenuColour bottom)
{
    DV_Set2DScaleFn set = M_Set2DScaleFn();
    if (!set) {
        M_FillRect(x, y, w, h, top);
        return;
    }
    PixelBox b = ToPixels(x, y, w, h);
    int ph = b.bottom - b.top;
    set(1.0f);
    for (int i = 0; i < GRADIENT_BANDS; i++) {
        // Mixes the four colour bytes separately. Dividing by 47 makes the first band exactly top
        // and the last exactly bottom; from 0 to 255, band 23 gets 124.
        MenuColour colour = 0;
        for (int k = 0; k < 4; k++) {
            int a = (int)(top >> (8 * k) & 0xff), z = (int)(bottom >> (8 * k) & 0xff);
            colour |= (MenuColour)(a + (z - a) * i / (GRADIENT_BANDS - 1)) << (8 * k);
        }
        // A band ends where the next begins, so rounding leaves no gaps and the last ends at the
        // box's bottom. In a box lower than 48 pixels some bands have no height and are skipped.
        int r0 = b.top + i * ph / GRADIENT_BANDS, r1 = b.top + (i + 1) * ph / GRADIENT_BANDS;
        FillPixelRect(b.left, r0, b.right - b.left, r1 - r0, colour);
    }
    set(b.scale);
}

// ---------------------------------------------------------------- pass-through calls

void M_ModelViewport(int flag)
{
    TalRefExports *re = M_GetRefExports();
    if (re && re->TalModelViewport)
        re->TalModelViewport(flag ? 1 : 0);
}

// Returns 1 when the call was passed on, and 0 when the renderer lacks either viewport function.
int M_ModelViewportMode(int flag)
{
    TalRefExports *re = M_GetRefExports();
    if (!re || !re->TalModelViewport || !re->TalModelViewportMode)
        return 0;
    re->TalModelViewportMode(flag ? 1 : 0);
    return 1;
}

void M_GammaPreview(float gamma, float brightness, float contrast, float modulate)
{
    // With a renderer table the byte table is left untouched, even if TalGammaPreview is missing.
    if (TalRefExports *re = M_GetRefExports()) {
        if (re->TalGammaPreview)
            re->TalGammaPreview(gamma, brightness, contrast, modulate);
        return;
    }
    float g = Cvar_VariableValue("vid_gamma");
    pic_gamma_on = false;
    if (modulate == 1 || g <= 0.01f)
        return;
    for (int i = 0; i < 256; i++) {
        // The exponent is the current vid_gamma over the previewed one, so equal values leave the
        // curve straight. With modulate 0.5 the factor is then 1, every entry equals its index and
        // the table stays off.
        double v = gamma > 0.01f ? std::pow(i / 255.0, (double)g / gamma) * modulate * 2 : i / 255.0 * modulate * 2;
        v = std::clamp(v, 0.0, 1.0);
        pic_gamma[i] = (byte)(int)(255 * v + 0.5);
        if (pic_gamma[i] != i)
            pic_gamma_on = true;
    }
}

// ---------------------------------------------------------------- capture and snapshot

static TalRefExports *DirectTable(void)
{
    // A missing export gives a null table, which the callers check for.
    auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&direct_tal_export));
    return get ? get() : nullptr;
}

// The frame as TGA rows: bottom row first, B, G, R, A.
static bool ReadFrame(byte *pixels, int width, int height)
{
    TalRefExports *re = M_GetRefExports();
    if (!re && Cvar_GetInternal("dv_menushotgl", "0", 0)->value != 0)
        re = DirectTable();
    size_t row = (size_t)width * 4;
    if (re && re->TalReadPixels) {
        re->TalReadPixels(pixels, width, height);
    } else {
        // The canvas is accepted just when its size matches the request exactly, because the rows
        // are copied without scaling.
        if (!m_canvas.pixels || m_canvas.width != width || m_canvas.height != height)
            return false;
        // The canvas keeps its top row first, so rows are copied in reverse to match the
        // bottom-first order.
        for (int y = 0; y < height; y++)
            memcpy(pixels + (size_t)y * row, m_canvas.pixels + (size_t)(height - 1 - y) * row, row);
    }
    // Both sources deliver red first, so the swap applies to either.
    for (size_t i = 0; i < row * height; i += 4)
        std::swap(pixels[i], pixels[i + 2]);
    return true;
}

int M_CaptureFrame(const char *path)
{
    int width = vid_size.width, height = vid_size.height;
    if (width <= 0 || height <= 0 || width > TGA_MAX_SIDE || height > TGA_MAX_SIDE)
        return 0;
    // Widened before multiplying, since two sides at the limit exceed an int.
    size_t bytes = (size_t)width * (size_t)height * 4;
    byte *pixels = new (std::nothrow) byte[bytes];
    if (!pixels)
        return 0;
    int ok = 0;
    if (ReadFrame(pixels, width, height)) {
        // Type 2 is uncompressed true colour. Sizes are stored low byte first: a width of 1920
        // (0x780) gives 0x80, 0x07.
        byte header[TGA_HEADER_SIZE] = {0, 0, 2};
        header[12] = (byte)width;
        header[13] = (byte)(width >> 8);
        header[14] = (byte)height;
        header[15] = (byte)(height >> 8);
        header[16] = 32;
        if (FILE *f = Sys_FOpen(path, "wb")) {
            ok = fwrite(header, 1, sizeof(header), f) == sizeof(header) && fwrite(pixels, 1, bytes, f) == bytes;
            // fclose stands first so that the file is closed even after a failed write; its own
            // result counts because buffered data may fail to reach the disk there.
            ok = fclose(f) == 0 && ok;
        }
    }
    delete[] pixels;
    return ok;
}

// The buffer must hold a square of M_SNAPSHOT_SIDE pixels at four bytes each. The bytes stay in
// the renderer's order, without the swap ReadFrame makes.
int M_TakeSnapshot(byte *buffer)
{
    TalRefExports *re = buffer ? DirectTable() : nullptr;
    if (!re || !re->TalReadPixels)
        return 0;
    re->TalReadPixels(buffer, M_SNAPSHOT_SIDE, M_SNAPSHOT_SIDE);
    return 1;
}

// ---------------------------------------------------------------- lifecycle

void M_FlushPics(void) { M_FreePics(); }

void M_Shutdown2D(void)
{
    M_FreePics();
    M_SoftFreeCanvas();
    M_ShutdownFonts();
    // Comes last, so the renderer table is still known while pictures, canvas and fonts are
    // released.
    M_ForgetRefExports();
}

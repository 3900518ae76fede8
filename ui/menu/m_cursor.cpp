// The menu pointer: an arrow rasterised at run time at a size that follows the UI scale.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/menu/m_draw_local.h"

// M_DrawCursor derives a pixel size from the current scale, has BuildImage sample the polygon into
// the static buffer and Register publish it under CURSOR_NAME, then draws that name through the
// renderer's table or the software canvas. built_size ties these steps together: the costly build
// runs again only when the size changes or the picture is no longer loaded.
static const char CURSOR_NAME[] = "pics/menus/dv/cursor";
static const int CURSOR_MIN = 16, CURSOR_MAX = 128;
static const float DESIGN_SIZE = 26, DESIGN_SHRINK = 0.8f, DESIGN_SHIFT = 0.8f;
static const float FILL_DISTANCE = 1.3f, OUTLINE_OUTSIDE = 0.8f;
static const int CURSOR_SOFT_SIZE = 20;
static const int OUTLINE_POINTS = 7;
static const float outline[OUTLINE_POINTS][2] = {{0, 0}, {0, 21}, {5.5f, 16}, {9.5f, 25}, {13, 23.5f}, {9, 15}, {16, 15}};

static int built_size;  // 0 = never built or lost
static byte image[CURSOR_MAX * CURSOR_MAX * 4];

// Clamping t measures to the segment itself rather than its infinite line. Neighbouring outline
// points must differ, or the squared length divides by zero.
static float SegmentDistance(float px, float py, const float *a, const float *b)
{
    float dx = b[0] - a[0], dy = b[1] - a[1];
    float t = ((px - a[0]) * dx + (py - a[1]) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

// Counts fill (F) and outline (O) samples of one design-space point.
static void Classify(float x, float y, int *fill, int *edge)
{
    float d = 1e9f;
    bool inside = false;
    for (int i = 0, j = OUTLINE_POINTS - 1; i < OUTLINE_POINTS; j = i++) {
        const float *a = outline[i], *b = outline[j];
        d = std::min(d, SegmentDistance(x, y, a, b));
        // Even-odd crossing test; a horizontal edge, such as (9, 15) to (16, 15), fails the first
        // comparison, so the division never sees zero.
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
            inside = !inside;
    }
    if (inside && d > FILL_DISTANCE)
        ++*fill;
    else if ((inside && d <= FILL_DISTANCE) || (!inside && d < OUTLINE_OUTSIDE))
        ++*edge;
}

static void BuildImage(int size)
{
    // Design units per pixel. Each pixel takes 4 x 4 samples, and the shift leaves room for the
    // outline outside the tip.
    float h = DESIGN_SIZE / size;
    for (int r = 0; r < size; r++)
        for (int c = 0; c < size; c++) {
            int fill = 0, edge = 0;
            for (int l = 0; l < 4; l++)
                for (int k = 0; k < 4; k++)
                    Classify(((k + 0.5f) * 0.25f + c) * h - DESIGN_SHIFT, ((l + 0.5f) * 0.25f + r) * h - DESIGN_SHIFT,
                             &fill, &edge);
            byte *p = &image[((size_t)r * size + c) * 4];
            int n = fill + edge;
            if (!n) {
                memset(p, 0, 4);
                continue;
            }
            // Colour averages the covered samples only, while alpha counts all 16: 4 fill and 4
            // edge samples give red 125 and alpha 127.
            p[0] = (byte)((236 * fill + 14 * edge) / n);
            p[1] = (byte)((238 * fill + 12 * edge) / n);
            p[2] = (byte)((232 * fill + 10 * edge) / n);
            p[3] = (byte)(255 * n / 16);
        }
}

static void Register(int size)
{
    TalRefExports *re = M_GetRefExports();
    if (DV_SetAlphaImageFn set = re ? M_AlphaImageFn() : nullptr)
        set(CURSOR_NAME, size, size, image);
    else if (re && re->TalUploadImage)
        M_UploadImage(CURSOR_NAME, size, size, image);
    else
        M_StorePic(CURSOR_NAME, size, size, image);
}

void M_DrawCursor(int x, int y)
{
    float s = M_UIScale() * M_PageZoom();
    // Scale 1 gives 21 pixels, scale 2 gives 42; the upper clamp also keeps the picture within the
    // static buffer.
    int size = std::clamp((int)std::floor(s * DESIGN_SIZE * DESIGN_SHRINK + 0.5f), CURSOR_MIN, CURSOR_MAX);
    if (size == built_size) {
        int w, h;
        M_GetPicSize(&w, &h, CURSOR_NAME);
        // Zero lies below CURSOR_MIN, so the next test must rebuild.
        if (w < 1)
            built_size = 0;
    }
    if (size != built_size) {
        BuildImage(size);
        Register(size);
        built_size = size;
    }
    float ox, oy;
    M_PageOrigin(&ox, &oy);
    TalRefExports *re = M_GetRefExports();
    if (!re) {
        MenuCorners corners;
        M_OrientationCorners(0, corners);
        if (const MenuPic *pic = M_LoadPic(CURSOR_NAME))
            M_SoftDrawRect(x + ox, y + oy, CURSOR_SOFT_SIZE, CURSOR_SOFT_SIZE, corners, pic, M_UNTINTED);
        return;
    }
    if (!re->TalDrawStretchPic)
        return;
    static const byte white[4] = {255, 255, 255, 255};
    char name[M_PIC_NAME_MAX];
    M_NameBuffer(CURSOR_NAME, name);
    if (DV_Set2DScaleFn set = M_Set2DScaleFn()) {
        // At scale 1 the picture maps pixel for pixel; stepping back one pixel offsets the margin
        // before the tip. Scale s is then put back for later drawing.
        int px = (int)std::floor((x + ox) * s + 0.5f), py = (int)std::floor((y + oy) * s + 0.5f);
        set(1.0f);
        re->TalDrawStretchPic(px - 1, py - 1, size, size, white, name, 0);
        set(s);
    } else {
        re->TalDrawStretchPic((int)(x + ox), (int)(y + oy), CURSOR_SOFT_SIZE, CURSOR_SOFT_SIZE, white, name, 0);
    }
}

// Rows are packed at the built size, not CURSOR_MAX, and the next rebuild overwrites them.
const byte *M_CursorImage(int *size)
{
    *size = built_size;
    return image;
}

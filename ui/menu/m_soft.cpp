// The software 2D compositor: the menus' RGBA canvas, its clip, blending, textured rectangles,
// lines, quads and the bevelled bar box.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/menu/m_draw_local.h"

static const int ALPHA_SKIP = 12;  // at or below: the pixel is left alone
static const float BEVEL_DARK = 0.7f, BEVEL_LIGHT = 1.3f;

MenuCanvas m_canvas;

static const MenuCorners orientation_corners[M_ORIENTATIONS] = {
    {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
    {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {0, 0}, {0, 1}, {1, 1}},
    {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
};

void M_OrientationCorners(int orientation, MenuCorners out)
{
    if (orientation < 0 || orientation >= M_ORIENTATIONS)
        orientation = 0;
    memcpy(out, orientation_corners[orientation], sizeof(MenuCorners));
}

void M_ColourBytes(MenuColour colour, byte out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = (byte)(colour >> (8 * i));
}

// ---------------------------------------------------------------- canvas and clip

void M_SoftFreeCanvas(void)
{
    free(m_canvas.pixels);
    m_canvas = MenuCanvas{};
}

void M_SoftResetClip(void)
{
    m_canvas.saved_x = m_canvas.saved_y = 0;
    m_canvas.saved_w = m_canvas.width;
    m_canvas.saved_h = m_canvas.height;
    m_canvas.clip_left = m_canvas.clip_top = 0;
    m_canvas.clip_right = m_canvas.width;
    m_canvas.clip_bottom = m_canvas.height;
    m_canvas.clip_on = false;
}

void M_SoftBeginFrame(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    if (!m_canvas.pixels || m_canvas.width != width || m_canvas.height != height) {
        M_SoftFreeCanvas();
        m_canvas.pixels = (byte *)malloc((size_t)width * (size_t)height * 4);
        if (m_canvas.pixels) {
            m_canvas.width = width;
            m_canvas.height = height;
        }
    }
    if (m_canvas.pixels)
        memset(m_canvas.pixels, 0, (size_t)m_canvas.width * (size_t)m_canvas.height * 4);
    m_canvas.begun = true;
    m_canvas.drawn = false;
    M_SoftResetClip();
}

bool M_SoftEndFrame(void)
{
    if (!m_canvas.begun)
        return false;
    m_canvas.begun = false;
    return m_canvas.drawn && m_canvas.pixels;
}

void M_SoftSetClip(int x, int y, int w, int h)
{
    if (w < 0 || h < 0)
        return;
    // The right and bottom edges must stay representable.
    w = (int)std::min<int64_t>(w, (int64_t)INT32_MAX - std::max(x, 0));
    h = (int)std::min<int64_t>(h, (int64_t)INT32_MAX - std::max(y, 0));
    m_canvas.saved_x = x;
    m_canvas.saved_y = y;
    m_canvas.saved_w = w;
    m_canvas.saved_h = h;
    m_canvas.clip_left = x;
    m_canvas.clip_top = y;
    m_canvas.clip_right = x + w;
    m_canvas.clip_bottom = y + h;
    m_canvas.clip_on = true;
}

void M_SoftRestoreClip(void)
{
    m_canvas.clip_left = m_canvas.saved_x;
    m_canvas.clip_top = m_canvas.saved_y;
    m_canvas.clip_right = m_canvas.saved_x + m_canvas.saved_w;
    m_canvas.clip_bottom = m_canvas.saved_y + m_canvas.saved_h;
}

void M_SoftClipLeft(int x)
{
    if (x >= m_canvas.saved_x) {
        m_canvas.clip_left = x;
        m_canvas.clip_right = m_canvas.saved_x + m_canvas.saved_w;
    }
}

void M_SoftClipRight(int x)
{
    if (x >= m_canvas.saved_x) {
        m_canvas.clip_left = m_canvas.saved_x;
        m_canvas.clip_right = x;
    }
}

void M_ClipToCanvas(int *x0, int *y0, int *x1, int *y1)
{
    int left = 0, top = 0, right = m_canvas.width, bottom = m_canvas.height;
    if (m_canvas.clip_on) {
        left = std::max(left, m_canvas.clip_left);
        top = std::max(top, m_canvas.clip_top);
        right = std::min(right, m_canvas.clip_right);
        bottom = std::min(bottom, m_canvas.clip_bottom);
    }
    *x0 = std::max(*x0, left);
    *y0 = std::max(*y0, top);
    *x1 = std::min(*x1, right);
    *y1 = std::min(*y1, bottom);
}

// ---------------------------------------------------------------- blending

void M_BlendPixel(byte *pixel, int r, int g, int b, int a)
{
    if (a <= ALPHA_SKIP)
        return;
    m_canvas.drawn = true;
    if (a >= 255) {
        pixel[0] = (byte)r;
        pixel[1] = (byte)g;
        pixel[2] = (byte)b;
        pixel[3] = 255;
        return;
    }
    int keep = 255 - a;
    pixel[0] = (byte)((pixel[0] * keep + r * a + 127) / 255);
    pixel[1] = (byte)((pixel[1] * keep + g * a + 127) / 255);
    pixel[2] = (byte)((pixel[2] * keep + b * a + 127) / 255);
    pixel[3] = (byte)((pixel[3] * keep + 127) / 255 + a);
}

static int Tint(int channel, int tint) { return (channel * tint + 127) / 255; }

static void BlendTinted(byte *dst, const byte *src, MenuColour colour)
{
    if (colour == M_UNTINTED) {
        M_BlendPixel(dst, src[0], src[1], src[2], src[3]);
        return;
    }
    byte t[4];
    M_ColourBytes(colour, t);
    M_BlendPixel(dst, Tint(src[0], t[0]), Tint(src[1], t[1]), Tint(src[2], t[2]), Tint(src[3], t[3]));
}

// A float pixel edge as an int, limited to a span around the canvas (NaN gives lo).
static int EdgeToInt(double v, int lo, int hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : (int)v;
}

static int TexelIndex(float f, int size)
{
    double v = std::floor((double)f * size);
    if (!(v >= 0))
        return 0;
    return v >= size - 1 ? size - 1 : (int)v;
}

// ---------------------------------------------------------------- rectangles

static bool IsIdentity(const MenuCorners c)
{
    return !memcmp(c, orientation_corners[0], sizeof(MenuCorners));
}

static void CopyRows(int x0, int y0, int x1, int y1, int sx, int sy, const MenuPic *pic, MenuColour colour)
{
    for (int y = y0; y < y1; y++) {
        byte *dst = m_canvas.pixels + ((size_t)y * m_canvas.width + x0) * 4;
        const byte *src = pic->pixels + ((size_t)(y - sy) * pic->width + (x0 - sx)) * 4;
        for (int x = x0; x < x1; x++, dst += 4, src += 4)
            BlendTinted(dst, src, colour);
    }
}

void M_SoftDrawRect(float x, float y, float w, float h, const MenuCorners corners, const MenuPic *pic, MenuColour colour)
{
    if (!m_canvas.pixels || w == 0 || h == 0 || std::isnan(w) || std::isnan(h))
        return;
    MenuCorners c;
    memcpy(c, corners, sizeof(c));
    if (w < 0) {  // mirrored: the left and right corners change places
        x += w;
        w = -w;
        std::swap(c[0], c[1]);
        std::swap(c[3], c[2]);
    }
    if (h < 0) {
        y += h;
        h = -h;
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
    }
    int x0 = EdgeToInt(std::ceil((double)x - 0.5), -1, m_canvas.width + 1);
    int x1 = EdgeToInt(std::ceil((double)x + w - 0.5), -1, m_canvas.width + 1);
    int y0 = EdgeToInt(std::ceil((double)y - 0.5), -1, m_canvas.height + 1);
    int y1 = EdgeToInt(std::ceil((double)y + h - 0.5), -1, m_canvas.height + 1);
    M_ClipToCanvas(&x0, &y0, &x1, &y1);
    if (x0 >= x1 || y0 >= y1)
        return;
    if (pic && w == pic->width && h == pic->height && x == std::floor(x) && y == std::floor(y) && IsIdentity(c)) {
        CopyRows(x0, y0, x1, y1, (int)x, (int)y, pic, colour);
        return;
    }
    byte tint[4];
    M_ColourBytes(colour, tint);
    for (int py = y0; py < y1; py++) {
        float t = (py + 0.5f - y) / h;
        byte *dst = m_canvas.pixels + ((size_t)py * m_canvas.width + x0) * 4;
        for (int px = x0; px < x1; px++, dst += 4) {
            if (!pic) {
                M_BlendPixel(dst, tint[0], tint[1], tint[2], tint[3]);
                continue;
            }
            float s = (px + 0.5f - x) / w;
            float uv[2];
            for (int k = 0; k < 2; k++) {
                float top = c[0][k] + (c[1][k] - c[0][k]) * s;
                float bottom = c[3][k] + (c[2][k] - c[3][k]) * s;
                uv[k] = top + (bottom - top) * t;
            }
            int col = TexelIndex(uv[0], pic->width), row = TexelIndex(uv[1], pic->height);
            BlendTinted(dst, pic->pixels + ((size_t)row * pic->width + col) * 4, colour);
        }
    }
}

// ---------------------------------------------------------------- lines, quads, bevel

void M_SoftFillQuad(const float q[4][2], MenuColour colour)
{
    if (!m_canvas.pixels)
        return;
    double area = 0;
    for (int i = 0; i < 4; i++) {
        const float *a = q[i], *b = q[(i + 1) % 4];
        area += (double)a[0] * b[1] - (double)b[0] * a[1];
    }
    if (area == 0 || std::isnan(area))
        return;
    double side = area > 0 ? 1 : -1;
    double minx = q[0][0], maxx = q[0][0], miny = q[0][1], maxy = q[0][1];
    for (int i = 1; i < 4; i++) {
        minx = std::min(minx, (double)q[i][0]);
        maxx = std::max(maxx, (double)q[i][0]);
        miny = std::min(miny, (double)q[i][1]);
        maxy = std::max(maxy, (double)q[i][1]);
    }
    int x0 = EdgeToInt(std::floor(minx), -1, m_canvas.width + 1), x1 = EdgeToInt(std::ceil(maxx), -1, m_canvas.width + 1);
    int y0 = EdgeToInt(std::floor(miny), -1, m_canvas.height + 1), y1 = EdgeToInt(std::ceil(maxy), -1, m_canvas.height + 1);
    M_ClipToCanvas(&x0, &y0, &x1, &y1);
    byte t[4];
    M_ColourBytes(colour, t);
    for (int py = y0; py < y1; py++)
        for (int px = x0; px < x1; px++) {
            double cx = px + 0.5, cy = py + 0.5;
            bool inside = true;
            for (int i = 0; i < 4 && inside; i++) {
                const float *a = q[i], *b = q[(i + 1) % 4];
                double cross = ((double)b[0] - a[0]) * (cy - a[1]) - ((double)b[1] - a[1]) * (cx - a[0]);
                inside = cross * side >= 0;
            }
            if (inside)
                M_BlendPixel(m_canvas.pixels + ((size_t)py * m_canvas.width + px) * 4, t[0], t[1], t[2], t[3]);
        }
}

void M_SoftDrawLine(float x0, float y0, float x1, float y1, float width, MenuColour colour)
{
    double dx = (double)x1 - x0, dy = (double)y1 - y0, length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0))
        return;
    double ux = dx / length, uy = dy / length, h = width / 2.0;
    // Square caps: the quad reaches h beyond each end and h to either side.
    float q[4][2] = {
        {(float)(x0 - ux * h - uy * h), (float)(y0 - uy * h + ux * h)},
        {(float)(x0 - ux * h + uy * h), (float)(y0 - uy * h - ux * h)},
        {(float)(x1 + ux * h + uy * h), (float)(y1 + uy * h - ux * h)},
        {(float)(x1 + ux * h - uy * h), (float)(y1 + uy * h + ux * h)},
    };
    if (x0 == x1 || y0 == y1) {
        float minx = q[0][0], maxx = q[0][0], miny = q[0][1], maxy = q[0][1];
        for (int i = 1; i < 4; i++) {
            minx = std::min(minx, q[i][0]);
            maxx = std::max(maxx, q[i][0]);
            miny = std::min(miny, q[i][1]);
            maxy = std::max(maxy, q[i][1]);
        }
        M_SoftDrawRect(minx, miny, maxx - minx, maxy - miny, orientation_corners[0], nullptr, colour);
        return;
    }
    M_SoftFillQuad(q, colour);
}

static MenuColour Shade(MenuColour colour, float factor)
{
    byte c[4];
    M_ColourBytes(colour, c);
    MenuColour out = (MenuColour)c[3] << 24;
    for (int i = 0; i < 3; i++)
        out |= (MenuColour)std::min(255, (int)(c[i] * factor)) << (8 * i);
    return out;
}

void M_SoftBevelBox(float x, float y, float w, float h, MenuColour colour)
{
    M_SoftDrawRect(x, y, w, h, orientation_corners[0], nullptr, colour);
    MenuColour dark = Shade(colour, BEVEL_DARK), light = Shade(colour, BEVEL_LIGHT);
    M_SoftDrawLine(x + w, y + h, x + w, y, 1, dark);
    M_SoftDrawLine(x + w, y + h, x, y + h, 1, dark);
    M_SoftDrawLine(x, y, x + w, y, 1, light);
    M_SoftDrawLine(x, y, x, y + h, 1, light);
}

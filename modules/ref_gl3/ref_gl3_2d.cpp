// ref_gl3's 2D slots of the extra table, for the HUD and the menus alike: tinted, scaled, mirrored
// and turned pictures (".m32" ones and uploaded RGBA images too), image rectangles, characters
// and strings in three font sizes, fills, lines, the scissor clip, fades, and name tags placed
// by the last 3D view; and the exports DV_SetAlphaImage beside the table. The 2D scale lives in
// the projection (DV_Set2DScale in ref_gl3.cpp), so the slots draw in the caller's units.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/ref_gl3/ref_gl3_2d.h"
#include "modules/ref_gl3/ref_gl3_cache.h"
#include "ui/font5x7.h"
#include "ui/menu/m_files.h"

#define REF_EXPORT extern "C" __attribute__((visibility("default")))

static const int FONT_CELLS[3] = {8, 10, 16};    // character width and height by font
static const int FONT_HEIGHTS[3] = {10, 12, 18};  // line heights
static const int CONCHARS_GRID = 16;
static const int BUILTIN_CELL = 8;  // pixels of a cell of the built-in console font
static const char BUILTIN_FONT_NAME[] = "*builtin conchars";  // no file has this name
static const uint32_t BUILTIN_FONT_COLOUR = 0xFFE8E8E8, BUILTIN_FONT_ALT_COLOUR = 0xFF40C0F0;  // ABGR
static const int ORIENTATIONS = 8;
static const float MODEL_ICON_MAX = 32;  // largest side of a name tag's icon
static const float MODEL_ICON_GAP = 2;   // between a tag's icon and its name
static const double CLIP_PIXEL_LIMIT = M32_MAX_SIDE * 4.0;  // beyond any drawable

// Texture corners for top-left, top-right, bottom-right and bottom-left by orientation: 0 and 4
// as stored, 1 and 3 quarter turns, 2 and 7 half a turn, 5 mirrored left-right, 6 top-bottom.
static const float orientation_corners[ORIENTATIONS][4][2] = {
    {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
    {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {0, 0}, {0, 1}, {1, 1}},
    {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
};

// The menus' clip: the rectangle SetClip saved, and the left and right edges now in force.
static struct {
    int x, y, w, h;
    int left, right;
    bool on;
} clip;

static void Tint(const byte *rgba)
{
    if (rgba)
        glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    else
        glColor4f(1, 1, 1, 1);
}

static void TintValue(uint32_t c) { glColor4ub((GLubyte)c, (GLubyte)(c >> 8), (GLubyte)(c >> 16), (GLubyte)(c >> 24)); }

static void Untint(void) { glColor4f(1, 1, 1, 1); }

static Image *FindImage(const char *name) { return GL3_FindImage(name, Gl3Road::Draw); }

// The font the record names, read through its name pointer: 0 small, 1 medium, 2 title.
static int FontIndex(const TalFontRecord *f)
{
    if (!f || !f->name || f->length <= 0)
        return 0;
    std::string name(f->name, strnlen(f->name, (size_t)f->length));
    return name == "medium" ? 1 : name == "title" ? 2 : 0;
}

// Without the game's pictures the console would be rows of blocks: our glyphs keep it readable.
Image *GL3_ConsoleFont(void)
{
    if (Image *font = GL3_FindImage("conchars", Gl3Road::Own))
        return font;
    if (Image *font = GL3_KnownImage(BUILTIN_FONT_NAME))
        return font;
    const int side = CONCHARS_GRID * BUILTIN_CELL;
    std::vector<uint32_t> rgba((size_t)side * side, 0);
    for (int c = 0; c < CONCHARS_GRID * CONCHARS_GRID; c++) {
        const unsigned char *rows = Font5x7_Glyph(c);
        int left = (c % CONCHARS_GRID) * BUILTIN_CELL + 1;  // a blank column first
        int top = (c / CONCHARS_GRID) * BUILTIN_CELL;
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 5; x++)
                if (rows[y] & (0x10 >> x))
                    rgba[(size_t)(top + y) * side + left + x] = c & 128 ? BUILTIN_FONT_ALT_COLOUR : BUILTIN_FONT_COLOUR;
    }
    return GL3_StoreImage(BUILTIN_FONT_NAME, side, side, (const byte *)rgba.data()) ? GL3_KnownImage(BUILTIN_FONT_NAME)
                                                                                     : nullptr;
}

// One character of the console font in the current colour.
static void Char(float x, float y, int c, float size)
{
    c &= 255;
    if ((c & 127) == ' ')
        return;
    if (Image *font = GL3_ConsoleFont()) {
        float s = (c % CONCHARS_GRID) / 16.0f, t = (c / CONCHARS_GRID) / 16.0f;
        TexturedQuad(font->texture, x, y, size, size, s, t, s + 1 / 16.0f, t + 1 / 16.0f);
    }
}

static void Text(int x, int y, const char *text, int font)
{
    int cell = FONT_CELLS[font];
    for (const char *p = text; p && *p; p++) {
        if ((unsigned char)*p < 32)
            continue;
        Char((float)x, (float)(y + (FONT_HEIGHTS[font] - cell) / 2), (unsigned char)*p, (float)cell);
        x += cell;
    }
}

static void Fill(float x, float y, float w, float h, const byte *rgba)
{
    glDisable(GL_TEXTURE_2D);
    Tint(rgba);
    Quad(x, y, w, h);
    Untint();
}

// ---------------------------------------------------------------- pictures

// The HUD's precache: its own pictures, kept across levels.
static void RegisterPic(const char *name) { GL3_FindImage(name, Gl3Road::Own); }

static void ReleasePic(const char *name) { GL3_ReleaseImage(name); }

static void UploadImage(const char *name, int width, int height, const byte *rgba)
{
    GL3_StoreImage(name, width, height, rgba);
}

static void GetPicSize(int *width, int *height, const char *name)
{
    Image *image = FindImage(name);
    *width = image ? image->width : -1;
    *height = image ? image->height : -1;
}

static void DrawPicColor(int x, int y, const char *name, uint32_t colour)
{
    if (Image *image = FindImage(name)) {
        TintValue(colour);
        TexturedQuad(image->texture, (float)x, (float)y, (float)image->width, (float)image->height);
        Untint();
    }
}

static void DrawPicScaled(int x, int y, float sx, float sy, const byte *rgba, const char *name)
{
    if (Image *image = FindImage(name)) {
        Tint(rgba);
        TexturedQuad(image->texture, (float)x, (float)y, image->width * sx, image->height * sy);
        Untint();
    }
}

static void DrawImageRect(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *name)
{
    Image *image = FindImage(name);
    if (!image || image->width <= 0 || image->height <= 0)
        return;
    float w = (float)image->width, h = (float)image->height;
    Tint(rgba);  // a reversed source rectangle draws the picture mirrored
    TexturedQuad(image->texture, (float)x, (float)y, (float)std::abs((int64_t)u1 - u0), (float)std::abs((int64_t)v1 - v0),
                 u0 / w, v0 / h, u1 / w, v1 / h);
    Untint();
}

// Negative sizes mirror; orientations 8 and up draw as 0.
static void DrawStretchPic(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation)
{
    Image *image = FindImage(name);
    if (!image)
        return;
    const float(*c)[2] = orientation_corners[orientation >= 0 && orientation < ORIENTATIONS ? orientation : 0];
    const float vx[4] = {(float)x, (float)x + w, (float)x + w, (float)x};
    const float vy[4] = {(float)y, (float)y, (float)y + h, (float)y + h};
    Tint(rgba);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, image->texture);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2f(c[i][0], c[i][1]);
        glVertex2f(vx[i], vy[i]);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    Untint();
}

// ---------------------------------------------------------------- text

static void DrawChar(int x, int y, int c, const byte *rgba)
{
    Tint(rgba);
    Char((float)x, (float)y, c, (float)FONT_CELLS[0]);
    Untint();
}

static void DrawString(int x, int y, const char *text, int maxlen, const byte *rgba)
{
    Tint(rgba);
    for (int i = 0; text && text[i] && i < maxlen; i++) {
        if ((unsigned char)text[i] < 32)
            continue;
        Char((float)x, (float)y, (unsigned char)text[i], (float)FONT_CELLS[0]);
        x += FONT_CELLS[0];
    }
    Untint();
}

static void DrawSmallChar(float x, float y, float scale, const byte *rgba, int c)
{
    Tint(rgba);
    Char(x, y, c, FONT_CELLS[0] * scale);
    Untint();
}

static void DrawFontString(int x, int y, const char *text, uint32_t colour, const TalFontRecord *font, int)
{
    TintValue(colour);
    Text(x, y, text, FontIndex(font));
    Untint();
}

static int StringWidth(const char *text, const TalFontRecord *font)
{
    int n = 0;
    for (const char *p = text; p && *p; p++)
        if ((unsigned char)*p >= 32)
            n++;
    return n * FONT_CELLS[FontIndex(font)];
}

static int FontHeight(const TalFontRecord *font) { return FONT_HEIGHTS[FontIndex(font)]; }

// ---------------------------------------------------------------- fills and lines

static void FillRect(int x, int y, int w, int h, const byte *rgba) { Fill((float)x, (float)y, (float)w, (float)h, rgba); }

// A line as a quad of the given width with square caps, so that it keeps its width at every 2D scale.
static void DrawLine(float x0, float y0, float x1, float y1, float width, const byte *rgba)
{
    float dx = x1 - x0, dy = y1 - y0, length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0))
        return;
    float h = width / 2, ux = dx / length * h, uy = dy / length * h;
    glDisable(GL_TEXTURE_2D);
    Tint(rgba);
    glBegin(GL_QUADS);
    glVertex2f(x0 - ux - uy, y0 - uy + ux);
    glVertex2f(x0 - ux + uy, y0 - uy - ux);
    glVertex2f(x1 + ux + uy, y1 + uy - ux);
    glVertex2f(x1 + ux - uy, y1 + uy + ux);
    glEnd();
    Untint();
}

static void FadeScreen(const byte *rgba)
{
    int w, h;
    float kx, ky;
    GL3_2DArea(&w, &h, &kx, &ky);
    Fill(0, 0, (float)w, (float)h, rgba);
}

// ---------------------------------------------------------------- clip

// The active clip as a scissor box in drawable pixels (GL counts rows from the bottom).
static void ApplyClip(void)
{
    if (!context)
        return;
    if (!clip.on) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    int w, h;
    float sx, sy;
    GL3_2DArea(&w, &h, &sx, &sy);
    auto px = [](double v) { return (int)std::clamp(v, -1.0, CLIP_PIXEL_LIMIT); };
    int left = px(std::floor(clip.left * (double)sx)), right = px(std::ceil(clip.right * (double)sx));
    int top = px(std::floor(clip.y * (double)sy)), bottom = px(std::ceil(((double)clip.y + clip.h) * sy));
    glEnable(GL_SCISSOR_TEST);
    glScissor(left, draw_height - bottom, std::max(0, right - left), std::max(0, bottom - top));
}

// A negative size leaves the clip in force.
static void SetClip(int x, int y, int w, int h)
{
    if (w < 0 || h < 0)
        return;
    w = (int)std::min<int64_t>(w, (int64_t)INT32_MAX - std::max(x, 0));
    h = (int)std::min<int64_t>(h, (int64_t)INT32_MAX - std::max(y, 0));
    clip = {x, y, w, h, x, x + w, true};
    ApplyClip();
}

static void ResetClip(void)
{
    clip.on = false;
    ApplyClip();
}

static void RestoreClip(void)
{
    clip.left = clip.x;
    clip.right = clip.x + clip.w;
    ApplyClip();
}

static void ClipLeft(int x)
{
    if (x >= clip.x) {
        clip.left = x;
        clip.right = clip.x + clip.w;
        ApplyClip();
    }
}

static void ClipRight(int x)
{
    if (x >= clip.x) {
        clip.left = clip.x;
        clip.right = x;
        ApplyClip();
    }
}

static void ModelViewport(int) {}

// A name tag: the icon centred on the point's place on the last 3D view, tinted, and the name
// centred above it; points behind the eye draw nothing.
static void DrawModelIcon(const float *position, const char *name, const char *icon, uint32_t colour)
{
    float x, y;
    if (!GL3_ProjectPoint(position, &x, &y))
        return;
    float top = y;
    if (Image *image = FindImage(icon)) {
        float w = (float)image->width, h = (float)image->height, big = std::max(w, h);
        if (big > MODEL_ICON_MAX)  // portraits come large; a tag stays small
            w = w * MODEL_ICON_MAX / big, h = h * MODEL_ICON_MAX / big;
        TintValue(colour);
        TexturedQuad(image->texture, x - w / 2, y - h / 2, w, h);
        top = y - h / 2;
    }
    if (name && *name) {
        int width = StringWidth(name, nullptr);
        TintValue(colour);
        Text((int)lrintf(x - width / 2.0f), (int)lrintf(top - FONT_HEIGHTS[0] - MODEL_ICON_GAP), name, 0);
    }
    Untint();
}

// ---------------------------------------------------------------- exports

REF_EXPORT int DV_SetAlphaImage(const char *name, int width, int height, const byte *rgba)
{
    if (!rgba && width == 0 && height == 0)
        return GL3_KnownImage(name) ? 1 : 0;
    return GL3_StoreImage(name, width, height, rgba) ? 1 : 0;
}

void GL3_Fill2DSlots(TalRefExports *t)
{
    t->TalRegisterPic = RegisterPic;
    t->TalReleasePic = ReleasePic;
    t->TalUploadImage = UploadImage;
    t->TalGetPicSize = GetPicSize;
    t->TalDrawPicColor = DrawPicColor;
    t->TalDrawPicScaled = DrawPicScaled;
    t->TalDrawImageRect = DrawImageRect;
    t->TalDrawStretchPic = DrawStretchPic;
    t->TalDrawChar = DrawChar;
    t->TalDrawString = DrawString;
    t->TalDrawSmallChar = DrawSmallChar;
    t->TalFillRect = FillRect;
    t->TalDrawRect = FillRect;  // the menus' bar box: a plain fill here
    t->TalDrawLine = DrawLine;
    t->TalFadeScreen = FadeScreen;
    t->TalSetClip = SetClip;
    t->TalResetClip = ResetClip;
    t->TalClipLeft = ClipLeft;
    t->TalClipRight = ClipRight;
    t->TalRestoreClip = RestoreClip;
    t->TalModelViewport = ModelViewport;
    t->TalDrawModelIcon = DrawModelIcon;
    t->TalDrawFontString = DrawFontString;
    t->TalStringWidth = StringWidth;
    t->TalFontHeight = FontHeight;
}

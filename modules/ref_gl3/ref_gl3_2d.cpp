// ref_gl3's 2D slots of the extra table: tinted, scaled, mirrored and turned pictures, image
// rectangles, characters and strings in three font sizes, fills, outlines, lines, clipping
// and fades, so that the HUD reaches the screen the way a full renderer draws it.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "abi/hud_font.h"
#include "modules/ref_gl3/ref_gl3_2d.h"

static const int FONT_CELLS[3] = {8, 10, 16};    // character width and height by font
static const int FONT_HEIGHTS[3] = {10, 12, 18};  // line heights
static const int CONCHARS_GRID = 16;

static struct {
    bool on;
    int x, y, w, h;
} clip, saved_clip;

static void Tint(const byte *rgba)
{
    if (rgba)
        glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    else
        glColor4f(1, 1, 1, 1);
}

static void TintValue(uint32_t c) { glColor4ub((GLubyte)c, (GLubyte)(c >> 8), (GLubyte)(c >> 16), (GLubyte)(c >> 24)); }

static void Untint(void) { glColor4f(1, 1, 1, 1); }

// The font the record names, read through its name pointer: 0 small, 1 medium, 2 title.
static int FontIndex(const void *font)
{
    const HudFontRecord *f = static_cast<const HudFontRecord *>(font);
    if (!f || !f->name || f->name_length <= 0)
        return 0;
    std::string name(f->name, (size_t)f->name_length);
    return name == "medium" ? 1 : name == "title" ? 2 : 0;
}

// One character of conchars in the current colour; a solid block without the font.
static void Char(float x, float y, int c, float size)
{
    c &= 255;
    if ((c & 127) == ' ')
        return;
    if (Image *font = FindImage("conchars")) {
        float s = (c % CONCHARS_GRID) / 16.0f, t = (c / CONCHARS_GRID) / 16.0f;
        TexturedQuad(font->texture, x, y, size, size, s, t, s + 1 / 16.0f, t + 1 / 16.0f);
        return;
    }
    glDisable(GL_TEXTURE_2D);
    Quad(x + size / 8, y + size / 8, size * 0.75f, size * 0.75f);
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

static void RegisterPic(const char *name) { FindImage(name); }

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
    TexturedQuad(image->texture, (float)x, (float)y, (float)std::abs(u1 - u0), (float)std::abs(v1 - v0), u0 / w,
                 v0 / h, u1 / w, v1 / h);
    Untint();
}

// Negative sizes mirror; the orientation turns the picture by quarter turns clockwise.
static void DrawStretchPic(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation)
{
    Image *image = FindImage(name);
    if (!image)
        return;
    static const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int turn = ((orientation % 4) + 4) % 4;
    Tint(rgba);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, image->texture);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        const float *st = corners[(i + 4 - turn) % 4];
        glTexCoord2f(st[0], st[1]);
        glVertex2f(x + corners[i][0] * w, y + corners[i][1] * h);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    Untint();
}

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

static void FillRect(int x, int y, int w, int h, const byte *rgba)
{
    FillRGBA(x, y, w, h, rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
}

static void DrawRect(int x, int y, int w, int h, const byte *rgba)
{
    FillRect(x, y, w, 1, rgba);
    FillRect(x, y + h - 1, w, 1, rgba);
    FillRect(x, y, 1, h, rgba);
    FillRect(x + w - 1, y, 1, h, rgba);
}

// A line as a quad of the given width, so that it keeps its width at every 2D scale.
static void DrawLine(float x0, float y0, float x1, float y1, float width, const byte *rgba)
{
    float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0)
        return;
    float nx = -dy / len * width / 2, ny = dx / len * width / 2;
    Tint(rgba);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glVertex2f(x0 + nx, y0 + ny);
    glVertex2f(x1 + nx, y1 + ny);
    glVertex2f(x1 - nx, y1 - ny);
    glVertex2f(x0 - nx, y0 - ny);
    glEnd();
    Untint();
}

static void FadeScreen(const byte *rgba)
{
    int w, h;
    float k;
    GL3_2DArea(&w, &h, &k);
    FillRect(0, 0, w, h, rgba);
}

static void ApplyClip(void)
{
    if (!clip.on) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    int w, h;
    float k;
    GL3_2DArea(&w, &h, &k);
    int px = (int)(clip.x * k), pw = std::max(0, (int)(clip.w * k)), ph = std::max(0, (int)(clip.h * k));
    glEnable(GL_SCISSOR_TEST);
    glScissor(px, GL3_DrawableHeight() - (int)((clip.y + clip.h) * k), pw, ph);
}

static void SetClip(int x, int y, int w, int h)
{
    saved_clip = clip;
    clip = {true, x, y, w, h};
    ApplyClip();
}

static void ResetClip(void)
{
    saved_clip = clip;
    clip.on = false;
    ApplyClip();
}

static void ClipLeft(int x)
{
    if (!clip.on)
        return;
    int right = clip.x + clip.w;
    clip.x = std::max(clip.x, x);
    clip.w = right - clip.x;
    ApplyClip();
}

static void ClipRight(int x)
{
    if (!clip.on)
        return;
    clip.w = std::min(clip.x + clip.w, x) - clip.x;
    ApplyClip();
}

static void RestoreClip(void)
{
    clip = saved_clip;
    ApplyClip();
}

static void ModelViewport(int) {}

static void DrawFontString(int x, int y, const char *text, uint32_t colour, const void *font, int)
{
    TintValue(colour);
    Text(x, y, text, FontIndex(font));
    Untint();
}

static int StringWidth(const char *text, const void *font)
{
    int n = 0;
    for (const char *p = text; p && *p; p++)
        if ((unsigned char)*p >= 32)
            n++;
    return n * FONT_CELLS[FontIndex(font)];
}

static int FontHeight(const void *font) { return FONT_HEIGHTS[FontIndex(font)]; }

void GL3_Fill2DSlots(TalRefExports *t)
{
    t->TalRegisterPic = RegisterPic;
    t->TalGetPicSize = GetPicSize;
    t->TalDrawPicColor = DrawPicColor;
    t->TalDrawPicScaled = DrawPicScaled;
    t->TalDrawImageRect = DrawImageRect;
    t->TalDrawStretchPic = DrawStretchPic;
    t->TalDrawChar = DrawChar;
    t->TalDrawString = DrawString;
    t->TalDrawSmallChar = DrawSmallChar;
    t->TalFillRect = FillRect;
    t->TalDrawRect = DrawRect;
    t->TalDrawLine = DrawLine;
    t->TalFadeScreen = FadeScreen;
    t->TalSetClip = SetClip;
    t->TalResetClip = ResetClip;
    t->TalClipLeft = ClipLeft;
    t->TalClipRight = ClipRight;
    t->TalRestoreClip = RestoreClip;
    t->TalModelViewport = ModelViewport;
    t->TalDrawFontString = DrawFontString;
    t->TalStringWidth = StringWidth;
    t->TalFontHeight = FontHeight;
}

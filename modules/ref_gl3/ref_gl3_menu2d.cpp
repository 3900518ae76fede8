// ref_gl3's 2D slots for the menus: the 2D scale, alpha and uploaded images, ".m32" pictures,
// rectangles, lines, image rectangles, oriented pictures and the scissor clip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "modules/ref_gl3/ref_gl3_2d.h"
#include "ui/menu/m_files.h"

// Fills the menu part of the renderer's export table and implements its slots with immediate-mode
// GL. GL3_MenuSlots installs the functions; each drawing slot takes 2D units, multiplies them by
// scale_2d and emits one quad. Named pictures pass through MenuImage, which shares the images
// table with the base 2D code and loads on first use. The clip slots edit one saved rectangle and
// let ApplyClip turn it into GL's scissor box. Slots that set a colour put it back to white,
// because GL keeps the current colour and would tint the next picture.
#define REF_EXPORT extern "C" __attribute__((visibility("default")))

static float scale_2d = 1;
static struct {
    int x, y, w, h;  // the saved rectangle in 2D units
    // The horizontal edges in force. GL3_TalClipLeft and GL3_TalClipRight move them while x and w
    // keep the full rectangle to return to.
    int left, right;
    bool on;
} clip;

// Texture corners for top-left, top-right, bottom-right and bottom-left by orientation.
static const float orientation_corners[8][4][2] = {
    {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
    {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {0, 0}, {0, 1}, {1, 1}},
    {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
};

static void Colour(const byte *rgba)
{
    // No colour given means opaque white, which leaves a texture's own colours unchanged.
    if (rgba)
        glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    else
        glColor4f(1, 1, 1, 1);
}

// Stores RGBA pixels under a name, reusing the name's texture.
static bool Store(const char *name, int width, int height, const byte *rgba)
{
    // Tested before the table is touched, since indexing it by a new name would create an entry
    // even for a rejected image.
    if (!context || !name || !*name || !rgba || width < 1 || height < 1 || width > M32_MAX_SIDE || height > M32_MAX_SIDE)
        return false;
    Image &image = images[name];
    image.texture = Upload(rgba, width, height, image.texture);
    image.width = width;
    image.height = height;
    return true;
}

// An uploaded image, the name's ".m32" picture, or a picture file the base calls also find.
static Image *MenuImage(const char *name)
{
    if (!context || !name || !*name)
        return nullptr;
    // An image uploaded under the name wins over files, so a menu can replace a picture at run
    // time.
    auto found = images.find(name);
    if (found != images.end() && found->second.texture)
        return &found->second;
    size_t n = strlen(name);
    // The extension is added unless it is there already, in either case of letters: "pics/a"
    // becomes "pics/a.m32". Asking for at least 5 characters keeps a bare ".m32" from counting as
    // a full name and the pointer arithmetic inside the string.
    std::string file = n >= 5 && !strcasecmp(name + n - 4, ".m32") ? name : std::string(name) + ".m32";
    void *buffer = nullptr;
    // The file is tried only for a name with no entry at all; one that has an entry without a
    // texture goes straight to FindImage, which spares a disk lookup on each draw.
    int length = found == images.end() ? ri.LoadFile(file.c_str(), &buffer) : -1;
    if (buffer) {
        M32Info info;
        // info is used only after M32_Check accepts the file; the pixels begin at info.offset
        // inside the buffer, so Store has to run before the buffer is freed.
        if (length > 0 && M32_Check((const uint8_t *)buffer, (size_t)length, &info) == M32_OK)
            Store(name, info.width, info.height, (const byte *)buffer + info.offset);
        ri.FreeFile(buffer);
        // Looked up again because the earlier search came back empty and Store may have added the
        // entry since.
        found = images.find(name);
        if (found != images.end() && found->second.texture)
            return &found->second;
    }
    return FindImage(name);
}

// The corners in c follow the order of the vertices: top-left, top-right, bottom-right,
// bottom-left.
static void CornerQuad(GLuint texture, float x, float y, float w, float h, const float (*c)[2])
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glTexCoord2f(c[0][0], c[0][1]);
    glVertex2f(x, y);
    glTexCoord2f(c[1][0], c[1][1]);
    glVertex2f(x + w, y);
    glTexCoord2f(c[2][0], c[2][1]);
    glVertex2f(x + w, y + h);
    glTexCoord2f(c[3][0], c[3][1]);
    glVertex2f(x, y + h);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

static void Fill(float x, float y, float w, float h, const byte *rgba)
{
    glDisable(GL_TEXTURE_2D);
    Colour(rgba);
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x + w, y);
    glVertex2f(x + w, y + h);
    glVertex2f(x, y + h);
    glEnd();
    glColor4f(1, 1, 1, 1);
}

// ---------------------------------------------------------------- slots

static void GL3_TalFillRect(int x, int y, int w, int h, const byte *rgba)
{
    if (context)
        Fill(x * scale_2d, y * scale_2d, w * scale_2d, h * scale_2d, rgba);
}

static void GL3_TalDrawLine(float x0, float y0, float x1, float y1, float width, const byte *rgba)
{
    float dx = x1 - x0, dy = y1 - y0, length = std::sqrt(dx * dx + dy * dy);
    // Also turns away NaN lengths. A line whose ends coincide has no direction to divide out, and
    // draws nothing.
    if (!context || !(length > 0))
        return;
    // (ux, uy) is half the width along the line, and (-uy, ux) the same length across it. From (0,
    // 0) to (10, 0) at width 2 the corners are (-1, 1), (-1, -1), (11, -1) and (11, 1): the caps
    // add half a width at each end.
    float s = scale_2d, h = width / 2, ux = dx / length * h, uy = dy / length * h;
    glDisable(GL_TEXTURE_2D);
    Colour(rgba);
    glBegin(GL_QUADS);  // square caps, as the software lines
    glVertex2f((x0 - ux - uy) * s, (y0 - uy + ux) * s);
    glVertex2f((x0 - ux + uy) * s, (y0 - uy - ux) * s);
    glVertex2f((x1 + ux + uy) * s, (y1 + uy - ux) * s);
    glVertex2f((x1 + ux - uy) * s, (y1 + uy + ux) * s);
    glEnd();
    glColor4f(1, 1, 1, 1);
}

static void GL3_TalDrawStretchPic(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation)
{
    Image *image = MenuImage(name);
    if (!image)
        return;
    Colour(rgba);
    // An orientation outside 0 to 7 draws the picture upright. Orientation 1, for example, puts
    // the picture's top-right corner at the top left, a quarter turn counter-clockwise.
    CornerQuad(image->texture, x * scale_2d, y * scale_2d, w * scale_2d, h * scale_2d,
               orientation_corners[orientation >= 0 && orientation < 8 ? orientation : 0]);
    glColor4f(1, 1, 1, 1);
}

static void GL3_TalDrawPicColor(int x, int y, const char *name, uint32_t colour)
{
    // Red sits in the lowest byte: 0x80FF4020 gives red 32, green 64, blue 255, alpha 128.
    byte rgba[4] = {(byte)colour, (byte)(colour >> 8), (byte)(colour >> 16), (byte)(colour >> 24)};
    if (Image *image = MenuImage(name))
        GL3_TalDrawStretchPic(x, y, image->width, image->height, rgba, name, 0);
}

static void GL3_TalDrawImageRect(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *name)
{
    Image *image = MenuImage(name);
    if (!image || image->width <= 0 || image->height <= 0)
        return;
    // The rectangle is in image pixels, and its size is also the drawn size in 2D units. In an
    // image 64 wide, u0 = 16 and u1 = 48 give texture coordinates 0.25 to 0.75 and a quad 32 units
    // wide.
    float s0 = (float)u0 / image->width, t0 = (float)v0 / image->height;
    float s1 = (float)u1 / image->width, t1 = (float)v1 / image->height;
    Colour(rgba);
    TexturedQuad(image->texture, x * scale_2d, y * scale_2d, (u1 - u0) * scale_2d, (v1 - v0) * scale_2d, s0, t0, s1, t1);
    glColor4f(1, 1, 1, 1);
}

// Reports -1 for both when the picture is not found. Asking for a size may load the picture, and
// both pointers must be valid.
static void GL3_TalGetPicSize(int *width, int *height, const char *name)
{
    Image *image = MenuImage(name);
    *width = image ? image->width : -1;
    *height = image ? image->height : -1;
}

static void GL3_TalReleasePic(const char *name)
{
    auto found = images.find(name ? name : "");
    if (found == images.end())
        return;
    if (context && found->second.texture)
        glDeleteTextures(1, &found->second.texture);
    // Dropping the entry invalidates Image pointers to it, and lets MenuImage try the name's file
    // again on the next use.
    images.erase(found);
}

static void GL3_TalUploadImage(const char *name, int width, int height, const byte *rgba) { Store(name, width, height, rgba); }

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
    // Drawable pixels per 2D unit: the scale leads to view units, and the ratio to the drawable. A
    // scale of 2 with an 800-wide view on a 1600-wide drawable gives 4.
    float sx = scale_2d * draw_width / std::max(1, view_width), sy = scale_2d * draw_height / std::max(1, view_height);
    // Clamped while still a double, because converting an out-of-range value to int is undefined.
    auto px = [](double v) { return (int)std::clamp(v, -1.0, (double)(M32_MAX_SIDE * 4)); };  // beyond any drawable
    // Rounded outwards so that pixels only partly inside the clip are still drawn.
    int left = px(std::floor(clip.left * (double)sx)), right = px(std::ceil(clip.right * (double)sx));
    int top = px(std::floor(clip.y * (double)sy)), bottom = px(std::ceil(((double)clip.y + clip.h) * sy));
    glEnable(GL_SCISSOR_TEST);
    // On a drawable 600 high, rows 100 to 250 from the top become a box at y = 350 with height
    // 150. GL rejects negative sizes, so crossed edges become an empty box.
    glScissor(left, draw_height - bottom, std::max(0, right - left), std::max(0, bottom - top));
}

static void GL3_TalSetClip(int x, int y, int w, int h)
{
    // A negative size leaves the previous clip in force.
    if (w < 0 || h < 0)
        return;
    // Keeps x + w within int: x = 100 with w = INT32_MAX is cut to INT32_MAX - 100. A negative x
    // cannot overflow the sum, so it takes nothing off.
    w = (int)std::min<int64_t>(w, (int64_t)INT32_MAX - std::max(x, 0));
    h = (int)std::min<int64_t>(h, (int64_t)INT32_MAX - std::max(y, 0));
    clip = {x, y, w, h, x, x + w, true};
    ApplyClip();
}

static void GL3_TalResetClip(void)
{
    // The saved rectangle stays but is inactive: restoring or moving its edges afterwards does not
    // turn clipping on again, only GL3_TalSetClip does.
    clip.on = false;
    ApplyClip();
}

static void GL3_TalRestoreClip(void)
{
    clip.left = clip.x;
    clip.right = clip.x + clip.w;
    ApplyClip();
}

static void GL3_TalClipLeft(int x)
{
    // Starts from the saved rectangle, not from the current edges. With x = 10 and w = 100, a left
    // clip at 40 shows 40 to 110, and a right clip at 60 after it shows 10 to 60. A position left
    // of the rectangle changes nothing.
    if (x >= clip.x) {
        clip.left = x;
        clip.right = clip.x + clip.w;
        ApplyClip();
    }
}

static void GL3_TalClipRight(int x)
{
    if (x >= clip.x) {
        clip.left = clip.x;
        clip.right = x;
        ApplyClip();
    }
}

// ---------------------------------------------------------------- exports

REF_EXPORT void DV_Set2DScale(float scale)
{
    // Zero, negative and non-finite scales fall back to 1. The scissor box is not recomputed here;
    // a clip uses the scale in force when its clip call runs.
    scale_2d = std::isfinite(scale) && scale > 0 ? scale : 1;
}

REF_EXPORT int DV_SetAlphaImage(const char *name, int width, int height, const byte *rgba)
{
    // No pixels and a 0 by 0 size make this a query: it returns 1 if the name already has a
    // texture, and uploads nothing.
    if (!rgba && width == 0 && height == 0) {
        auto found = images.find(name ? name : "");
        return found != images.end() && found->second.texture ? 1 : 0;
    }
    return Store(name, width, height, rgba) ? 1 : 0;
}

void GL3_MenuSlots(TalRefExports &tal)
{
    tal.TalFillRect = GL3_TalFillRect;
    tal.TalDrawRect = GL3_TalFillRect;  // the bar box: a plain fill here
    tal.TalDrawLine = GL3_TalDrawLine;
    tal.TalDrawStretchPic = GL3_TalDrawStretchPic;
    tal.TalDrawPicColor = GL3_TalDrawPicColor;
    tal.TalDrawImageRect = GL3_TalDrawImageRect;
    tal.TalGetPicSize = GL3_TalGetPicSize;
    tal.TalReleasePic = GL3_TalReleasePic;
    tal.TalUploadImage = GL3_TalUploadImage;
    tal.TalSetClip = GL3_TalSetClip;
    tal.TalResetClip = GL3_TalResetClip;
    tal.TalRestoreClip = GL3_TalRestoreClip;
    tal.TalClipLeft = GL3_TalClipLeft;
    tal.TalClipRight = GL3_TalClipRight;
}

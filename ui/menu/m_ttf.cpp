// TrueType text for the menus and the console: font files from the base game folders, glyph
// atlases per role and pixel size in a small LRU cache, text layout and console cells.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <stb_rect_pack.h>
#include <stb_truetype.h>

#include "client/platform/vid.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/cp1251.h"
#include "core/shared.h"
#include "ui/menu.h"
#include "ui/menu/m_draw_local.h"
#include "ui/menu/m_ttf_check.h"

// Turns byte strings in code page 1251 into glyph rectangles cut from font atlases. A role name
// and the screen height give a pixel size, M_TTFAtlasLookup finds or builds the atlas for that
// pair in slots, and the drawing functions hand out rectangles with the atlas name. Font files are
// loaded on first demand and a failure is remembered. set_alpha carries the atlases to the
// renderer: while it is null M_TTFEnabled answers 0, so M_SetAlphaImageFn has to come first.
// M_Next2DFrame has to advance the frame, or an atlas already checked is not offered again.
static const int TTF_FILES = 4;
static const int TTF_ROLES = 7;
// Index of the "console" row in roles; TTF_CONSOLE_FILE must stay equal to that row's file.
static const int TTF_CONSOLE_ROLE = 6;
static const int TTF_CONSOLE_FILE = 3;
static const int TTF_SLOTS = 16;
static const int TTF_CHARS = 224;  // bytes 32..255
static const int TTF_FIRST_CHAR = 32;
static const int TTF_MIN_SIZE = 8, TTF_MAX_SIZE = 160;
static const int ATLAS_START_W = 512, ATLAS_START_H = 256, ATLAS_MAX = 2048;
static const int TTF_NAME_MAX = 32;
static const size_t TTF_FILE_MAX = 32u << 20;  // no menu font comes near it
static const float TEXTSIZE_MIN = 0.6f, TEXTSIZE_MAX = 2.6f;

// One font file, read at most once. data is a malloc buffer that stays allocated while loaded is
// set, because info points into it.
struct TtfFile {
    const char *path;
    byte *data;
    stbtt_fontinfo info;
    bool tried, loaded;
};

static TtfFile files[TTF_FILES] = {
    {"fonts/dv/Play-Regular.ttf", nullptr, {}, false, false},
    {"fonts/dv/Play-Bold.ttf", nullptr, {}, false, false},
    {"fonts/dv/RussoOne-Regular.ttf", nullptr, {}, false, false},
    {"fonts/dv/JetBrainsMono-Regular.ttf", nullptr, {}, false, false},
};

// size_factor is a share of the screen height, spacing_factor a share of the resulting pixel size.
// "small" on a 1080 line screen gives 16.2, so 16 pixels, with 0.32 pixels between letters. The
// console row has zeros because its callers pass the pixel size themselves.
static const struct {
    const char *name;
    int file;
    float size_factor, spacing_factor;
} roles[TTF_ROLES] = {
    {"small", 0, 0.015f, 0.02f},   {"medium", 0, 0.0172f, 0.03f}, {"title", 1, 0.019f, 0.03f},
    {"interface", 1, 0.028f, 0.02f}, {"logo", 2, 0.056f, 0.06f}, {"logosmall", 2, 0.023f, 0.1f},
    {"console", 3, 0, 0},
};

// One role rasterised at one pixel size. The slot owns pixels and keeps them after the upload, so
// that the atlas can be sent again when the renderer no longer has it.
struct TtfInstance {
    int role, size;
    char atlas[TTF_NAME_MAX];
    int width, height;
    stbtt_packedchar chars[TTF_CHARS];
    float ascent, descent, spacing, scale;
    int line_height;
    int checked_frame;  // 0 = offer again
    unsigned stamp;
    bool uploaded;
    byte *pixels;  // RGBA, white with coverage as alpha; null = free slot
};

static TtfInstance slots[TTF_SLOTS];
static DV_SetAlphaImageFn set_alpha;
// Grows by one with each successful lookup, so the slot with the smallest stamp is the least
// recently used.
static unsigned use_stamp;
// Starts at 1 so that a checked_frame of 0 does not pass for the current frame.
static int frame_2d = 1;
// Outlives a single M_TTFDrawText call: with keep_colour set, the next call goes on in the colour
// the last one ended with.
static MenuColour ttf_colour = M_UNTINTED;
// Cell metrics for one size at a time, the one in asked; another size overwrites them.
static struct {
    int asked, pixel_size, cell_height, baseline;  // asked 0 = none yet
} console;

// Looks at the low 8 bits of c. A byte without a Unicode counterpart gives 0, which callers take
// as "no character".
int M_TTFCodePoint(int c)
{
    int cp = Cp1251ToUnicode((uint8_t)c);
    return cp < 0 ? 0 : cp;
}

void M_Next2DFrame(void) { frame_2d++; }
DV_SetAlphaImageFn M_AlphaImageFn(void) { return set_alpha; }

void M_SetAlphaImageFn(DV_SetAlphaImageFn entry)
{
    // A new entry may not hold the atlases yet, so each slot is checked again at its next drawing
    // lookup, even within the same frame. uploaded stays set: the new entry is first asked for the
    // name and gets the pixels if it answers 0.
    if (entry != set_alpha)
        for (TtfInstance &s : slots)
            s.checked_frame = 0;
    set_alpha = entry;
}

// ---------------------------------------------------------------- font files

// Reads the length bytes of an open stream from its current position; a file longer than
// TTF_FILE_MAX is told and not read.
static byte *ReadStream(FILE *f, const char *name, long length, size_t *size, bool *refused)
{
    if (length > 0 && (size_t)length > TTF_FILE_MAX) {
        Com_Printf("%s: %ld bytes, more than the %zu it may have; not read\n", name, length, TTF_FILE_MAX);
        *refused = true;
    }
    // Also covers the -1 of a failed ftell.
    if (length <= 0 || (size_t)length > TTF_FILE_MAX)
        return nullptr;
    byte *data = (byte *)malloc((size_t)length);
    // A short read counts as a failure, so a returned buffer is filled to its whole length. The
    // caller frees it.
    if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
        free(data);
        data = nullptr;
    }
    *size = (size_t)length;
    return data;
}

// stb_truetype trusts its input, so fonts come only from the base game folders (below the
// file system's base marker), never from a mod, a download or the user folder.
static byte *LoadBaseFile(const char *name, size_t *size, bool *refused)
{
    char key[FS_PATH_MAX], cleaned[FS_PATH_MAX];
    // key is for the lookup in packs, cleaned for the path below a plain folder.
    FS_CanonicalPath(name, key, cleaned, sizeof(key));
    // Starting at the marker instead of the head of the list is what leaves out the search paths
    // in front of it.
    for (SearchPath *s = FS_BaseMarker(); s; s = s->next) {
        byte *data = nullptr;
        if (s->pack) {
            int index = FS_FindInPack(s->pack, key);
            if (index < 0)
                continue;
            const PackEntry &e = s->pack->entries[index];
            FILE *f = Sys_FOpen(s->pack->path, "rb");
            if (f && fseek(f, e.filepos, SEEK_SET) == 0)
                data = ReadStream(f, name, e.filelen, size, refused);
            if (f)
                fclose(f);
        } else {
            char path[FS_PATH_MAX * 2];
            snprintf(path, sizeof(path), "%s/%s", s->directory, cleaned);
            FILE *f = Sys_FOpen(path, "rb");
            if (!f)
                continue;
            if (fseek(f, 0, SEEK_END) == 0) {
                long length = ftell(f);
                if (fseek(f, 0, SEEK_SET) == 0)
                    data = ReadStream(f, name, length, size, refused);
            }
            fclose(f);
        }
        // A file refused for its size ends the search, so no copy further down the list takes its
        // place. One that merely could not be read lets the search go on.
        if (data || *refused)
            return data;
    }
    return nullptr;
}

// A font that draws none of the printable characters would leave its text blank: such a file
// counts as missing, so its text falls back to the stock fonts.
static bool HasGlyphs(const stbtt_fontinfo *info)
{
    for (int c = 33; c < 256; c++) {
        // 127 is the delete character and has no picture; the loop starts at 33 because a space is
        // empty in a sound font too.
        int cp = c == 127 ? 0 : M_TTFCodePoint(c);
        int glyph = cp ? stbtt_FindGlyphIndex(info, cp) : 0;
        if (glyph && !stbtt_IsGlyphEmpty(info, glyph))
            return true;
    }
    return false;
}

// Returns the font, or null if it cannot be used. tried is set before the outcome is known, so a
// bad file is neither read nor reported a second time.
static TtfFile *M_TTFLoadFont(int index)
{
    TtfFile &f = files[index];
    if (!f.tried) {
        f.tried = true;
        size_t size = 0;
        bool refused = false;
        f.data = LoadBaseFile(f.path, &size, &refused);
        // Every read the menus will have stb_truetype make is tried on the file first: the
        // library itself follows the font's offsets wherever they point.
        int points[TTF_CHARS];
        // The same code points M_TTFAtlas will ask for, with 0 for bytes that have no character.
        for (int i = 0; i < TTF_CHARS; i++)
            points[i] = M_TTFCodePoint(TTF_FIRST_CHAR + i);
        char why[160] = "";
        // The order matters: stbtt_InitFont already follows offsets in the file, so it runs after
        // TTF_FontReadable has agreed. With no data the check is skipped and why stays empty.
        bool readable = f.data && TTF_FontReadable(f.data, size, points, TTF_CHARS, why, sizeof(why));
        bool initialised = readable && stbtt_InitFont(&f.info, f.data, 0);
        if (initialised && HasGlyphs(&f.info))
            f.loaded = true;
        if (!f.loaded) {
            // Noted before data is cleared, since the messages below tell a damaged file from an
            // absent one by it.
            bool found = f.data != nullptr;
            free(f.data);
            f.data = nullptr;
            if (why[0])
                Com_Printf("menu: font %s is damaged (%s), the stock menu fonts are used\n", f.path, why);
            else if (initialised)
                Com_Printf("menu: font %s has no glyphs for the menus, the stock menu fonts are used\n", f.path);
            else if (found)
                Com_Printf("menu: font %s is damaged, the stock menu fonts are used\n", f.path);
            else if (refused)
                Com_Printf("menu: font %s is refused, the stock menu fonts are used\n", f.path);
            else
                Com_Printf("menu: font %s not found, the stock menu fonts are used\n", f.path);
        }
    }
    return f.loaded ? &f : nullptr;
}

// Ignores case; a null or unknown name gives -1.
static int RoleOf(const char *name)
{
    for (int i = 0; i < TTF_ROLES; i++)
        if (name && !strcasecmp(roles[i].name, name))
            return i;
    return -1;
}

// Answers whether text in this role can be drawn here, and loads the role's font file on the first
// call that gets that far. Without set_alpha there is no way to hand over an atlas, so the answer
// is 0.
int M_TTFEnabled(const char *font)
{
    Cvar_GetInternal("menu_textsize", "1", CVAR_ARCHIVE);
    if (Cvar_GetInternal("menu_ttf", "1", CVAR_ARCHIVE)->value == 0 || !set_alpha)
        return 0;
    int role = RoleOf(font);
    return role >= 0 && M_TTFLoadFont(roles[role].file);
}

static int M_TTFConsoleEnabled(void)
{
    return Cvar_GetInternal("con_ttf", "1", CVAR_ARCHIVE)->value != 0 && set_alpha && M_TTFLoadFont(TTF_CONSOLE_FILE);
}

// ---------------------------------------------------------------- atlases

static bool PackAtlas(TtfFile *file, int size, int width, int height, const int *points, stbtt_packedchar *chars,
                      byte *coverage)
{
    stbtt_pack_context pack;
    // A stride of 0 means tightly packed rows; the 1 keeps a pixel of padding between glyphs.
    if (!stbtt_PackBegin(&pack, coverage, width, height, 0, 1, nullptr))
        return false;
    // No oversampling: a glyph's box in the atlas has the size it takes on screen, which the
    // drawing code relies on when it passes the box on unscaled.
    stbtt_PackSetOversampling(&pack, 1, 1);
    stbtt_pack_range range = {};
    // STBTT_POINT_SIZE makes size the height of the em square, matching the em scale M_TTFAtlas
    // uses for ascent, descent and kerning.
    range.font_size = STBTT_POINT_SIZE((float)size);
    range.array_of_unicode_codepoints = const_cast<int *>(points);
    range.num_chars = TTF_CHARS;
    range.chardata_for_range = chars;
    int ok = stbtt_PackFontRanges(&pack, file->data, 0, &range, 1);
    stbtt_PackEnd(&pack);
    // 0 means that not all glyphs found room; M_TTFAtlas then tries a larger atlas.
    return ok != 0;
}

// Builds the atlas in buffers of its own and touches the slot after the last step that can fail.
// On a return of 0 the slot, possibly still holding another atlas, is unchanged.
static int M_TTFAtlas(TtfInstance *slot, int role, int size)
{
    TtfFile *file = M_TTFLoadFont(roles[role].file);
    if (!file)
        return 0;
    int points[TTF_CHARS];
    for (int i = 0; i < TTF_CHARS; i++) {
        int cp = M_TTFCodePoint(TTF_FIRST_CHAR + i);
        // A character the font lacks is packed as a space, so it advances the pen instead of
        // showing the font's missing-glyph box.
        points[i] = cp && stbtt_FindGlyphIndex(&file->info, cp) ? cp : ' ';
    }
    static stbtt_packedchar chars[TTF_CHARS];
    int width = ATLAS_START_W, height = ATLAS_START_H;
    byte *coverage = nullptr;
    for (;;) {
        coverage = (byte *)calloc((size_t)width * height, 1);
        if (coverage && PackAtlas(file, size, width, height, points, chars, coverage))
            break;
        free(coverage);
        coverage = nullptr;
        // Height and width double in turn: 512x256, 512x512, 1024x512, 1024x1024, 2048x1024,
        // 2048x2048. If the last fails too, there is no atlas.
        if (height < width)
            height *= 2;
        else if (width >= ATLAS_MAX)
            return 0;
        else
            width *= 2;
    }
    byte *pixels = (byte *)malloc((size_t)width * height * 4);
    if (!pixels) {
        free(coverage);
        return 0;
    }
    for (size_t i = 0; i < (size_t)width * height; i++) {
        // White colour lets the drawing tint set the text colour; the shape lives in alpha alone.
        pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 255;
        pixels[i * 4 + 3] = coverage[i];
    }
    free(coverage);
    free(slot->pixels);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&file->info, &ascent, &descent, &gap);
    slot->pixels = pixels;
    slot->role = role;
    slot->size = size;
    slot->width = width;
    slot->height = height;
    memcpy(slot->chars, chars, sizeof(chars));
    slot->scale = stbtt_ScaleForMappingEmToPixels(&file->info, (float)size);
    slot->ascent = ascent * slot->scale;
    slot->descent = descent * slot->scale;
    // descent is negative, so subtracting it adds. Size 16 with ascent 15 and descent -4 gives 15
    // + 4 + 2.4 = 21.4, rounded up to 22.
    slot->line_height = (int)std::ceil(slot->ascent - slot->descent + 0.15f * size);
    slot->spacing = size * roles[role].spacing_factor;
    snprintf(slot->atlas, sizeof(slot->atlas), "*dvfont%d_%d", role, size);
    slot->checked_frame = 0;
    // Makes the next drawing lookup send the pixels without first asking whether the renderer
    // knows the name.
    slot->uploaded = false;
    return 1;
}

// Returns the atlas for role and size, building it if needed, or null. The pointer holds until a
// later lookup gives the slot to another atlas.
static TtfInstance *M_TTFAtlasLookup(int role, int size, bool upload)
{
    TtfInstance *found = nullptr, *candidate = nullptr;
    for (TtfInstance &s : slots) {
        if (s.pixels && s.role == role && s.size == size) {
            found = &s;
            break;
        }
        if (!s.pixels)
            candidate = &s;
    }
    if (!found) {
        if (!candidate) {
            // All slots are taken: the one with the oldest stamp is rebuilt.
            candidate = &slots[0];
            for (TtfInstance &s : slots)
                if (s.stamp < candidate->stamp)
                    candidate = &s;
        }
        if (!M_TTFAtlas(candidate, role, size))
            return nullptr;
        found = candidate;
    }
    found->stamp = ++use_stamp;
    // Measuring passes upload as false and leaves the renderer alone; drawing checks an atlas once
    // per 2D frame.
    if (!upload || found->checked_frame == frame_2d)
        return found;
    // A call with no pixels asks whether the renderer still has the image. If it does not, or the
    // atlas was never sent, the pixels go out.
    if (set_alpha && !(found->uploaded && set_alpha(found->atlas, 0, 0, nullptr))) {
        set_alpha(found->atlas, found->width, found->height, found->pixels);
        found->uploaded = true;
    }
    found->checked_frame = frame_2d;
    return found;
}

static TtfInstance *M_TTFFont(const char *name, float zoom, bool upload)
{
    int role = RoleOf(name);
    if (role < 0)
        return nullptr;
    float textsize = std::clamp(Cvar_GetInternal("menu_textsize", "1", CVAR_ARCHIVE)->value, TEXTSIZE_MIN, TEXTSIZE_MAX);
    // The 0.5 turns the later cut to int into rounding: 1080 lines in "medium" give 18.576 + 0.5,
    // so 19 pixels.
    float wanted = vid_size.height * roles[role].size_factor * textsize * zoom + 0.5f;
    // Clamped while still a float, because converting a float outside the range of int is
    // undefined. A NaN or infinite result falls back to the smallest size.
    int size = std::isfinite(wanted) ? (int)std::clamp(wanted, 0.0f, (float)TTF_MAX_SIZE) : TTF_MIN_SIZE;
    return M_TTFAtlasLookup(role, std::clamp(size, TTF_MIN_SIZE, TTF_MAX_SIZE), upload);
}

// ---------------------------------------------------------------- text

static float M_TTFKerning(const TtfInstance *inst, int prev, int c)
{
    // prev is 0 at the start of a line, where there is nothing to kern against.
    if (!prev || prev < 32 || c < 32)
        return 0;
    const TtfFile *file = &files[roles[inst->role].file];
    return stbtt_GetCodepointKernAdvance(&file->info, M_TTFCodePoint(prev), M_TTFCodePoint(c)) * inst->scale;
}

void M_TTFDrawText(int x, int y, const char *text, MenuColour colour, const char *font, int keep_colour, float zoom,
                   MenuGlyphFn callback)
{
    TtfInstance *inst = M_TTFFont(font, zoom, true);
    if (!inst || !text)
        return;
    if (!keep_colour)
        ttf_colour = colour;
    // Moves y from the top of the line to the baseline, with half the spare height above the text.
    // Line height 22, ascent 15 and descent -4 give 1.5 + 15 + 0.5, so 17 pixels down.
    y += (int)std::floor((inst->line_height - (inst->ascent - inst->descent)) * 0.5f + inst->ascent + 0.5f);
    float pen = (float)x;
    int prev = 0;
    for (const byte *p = (const byte *)text; *p; p++) {
        int c = *p;
        if (c == '\n') {
            y += inst->line_height;
            pen = (float)x;
            prev = 0;
        } else if (c == '\r') {
        } else if (c < 32) {
            // Other bytes below 32 are colour codes; they take no width and recolour the text from
            // here on, later keep_colour calls included.
            byte rgba[4];
            M_ColourCode(c, rgba);
            ttf_colour = (MenuColour)rgba[0] | (MenuColour)rgba[1] << 8 | (MenuColour)rgba[2] << 16 | (MenuColour)rgba[3] << 24;
        } else {
            const stbtt_packedchar &g = inst->chars[c - TTF_FIRST_CHAR];
            // Each glyph starts on a whole pixel. M_TTFStringWidth must round the same way, or
            // measured and drawn widths drift apart.
            float q = std::floor(pen + M_TTFKerning(inst, prev, c) + 0.5f);
            // A glyph without a picture, such as a space, still moves the pen.
            if (g.x0 < g.x1 && g.y0 < g.y1) {
                byte rgba[4];
                M_ColourBytes(ttf_colour, rgba);
                callback((int)std::floor(q + g.xoff + 0.5f), y + (int)std::floor(g.yoff + 0.5f), g.x0, g.y0, g.x1, g.y1,
                         rgba, inst->atlas);
            }
            pen = q + g.xadvance + inst->spacing;
            prev = c;
        }
    }
}

// Width of the widest line. It takes the same steps as M_TTFDrawText but sends nothing to the
// renderer.
float M_TTFStringWidth(const char *text, const char *font, float zoom)
{
    TtfInstance *inst = M_TTFFont(font, zoom, false);
    if (!inst || !text)
        return 0;
    float pen = 0, widest = 0;
    int prev = 0;
    for (const byte *p = (const byte *)text;; p++) {
        if (!*p || *p == '\n') {
            widest = std::max(widest, pen);
            if (!*p)
                break;
            pen = 0;
            prev = 0;
        } else if (*p >= 32) {
            pen = std::floor(pen + M_TTFKerning(inst, prev, *p) + 0.5f) + inst->chars[*p - TTF_FIRST_CHAR].xadvance +
                  inst->spacing;
            prev = *p;
        }
    }
    // The pen has the spacing after the last letter in it. Two letters of advance 9 with spacing
    // 0.32 end at 18.32, which gives 18; empty text would give -0.32 and returns 0.
    float width = widest - inst->spacing;
    return width > 0 ? width : 0;
}

int M_TTFLineHeight(const char *font, float zoom)
{
    TtfInstance *inst = M_TTFFont(font, zoom, false);
    return inst ? inst->line_height : 0;
}

// Takes the arguments M_TTFDrawText passes to its callback. Draws nothing when the renderer has no
// TalDrawImageRect.
void M_DrawGlyph(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *atlas)
{
    TalRefExports *re = M_GetRefExports();
    if (!re || !re->TalDrawImageRect)
        return;
    char name[M_PIC_NAME_MAX];
    M_NameBuffer(atlas, name);
    re->TalDrawImageRect(x, y, u0, v0, u1, v1, rgba, name);
}

// ---------------------------------------------------------------- console cells

static int ConsoleShadow(int size) { return size < 12 ? 0 : size / 24 + 1; }

// Returns the console atlas and makes sure console holds the cell metrics for size, so it has to
// run before cell_height or baseline is read.
static TtfInstance *M_TTFConsoleMetrics(int size)
{
    TtfInstance *inst = M_TTFAtlasLookup(TTF_CONSOLE_ROLE, size, true);
    if (!inst || console.asked == size)
        return inst;
    float top = 0, bottom = 0;
    for (int c = 33; c < 256; c++) {
        // Jumps from the ASCII characters to the Cyrillic letters at 192..255. The signs between
        // do not count towards the cell height.
        if (c == 127)
            c = 192;
        const stbtt_packedchar &g = inst->chars[c - TTF_FIRST_CHAR];
        if (g.x0 >= g.x1 || g.y0 >= g.y1)
            continue;
        top = std::min(top, g.yoff);
        bottom = std::max(bottom, (g.y1 - g.y0) + g.yoff);
    }
    // yoff is measured down from the baseline, so t is negative for glyphs that rise above it.
    int t = (int)std::floor(top), span = (int)std::ceil(bottom) - t;
    int pad = size < 16 ? 1 : 2, s = ConsoleShadow(size);
    console.cell_height = std::max(size, span + s + pad);
    // Size 16 with glyphs from -13 to 4: span 17, shadow 1 and pad 2 make a cell of 20, and the
    // baseline is 0 + 1 + 13 = 14. The lowest shadow row then ends at 19, inside the cell.
    console.baseline = (console.cell_height - span - s - pad) / 2 + (size > 15 ? 1 : 0) - t;
    console.asked = size;
    console.pixel_size = inst->size;
    return inst;
}

static bool ConsoleSlots(void)
{
    TalRefExports *re = M_GetRefExports();
    return re && re->TalDrawImageRect;
}

// Falls back to size under the same conditions in which M_TTFDrawConsoleChar leaves the character
// to its caller.
int M_TTFConsoleCharHeight(int size)
{
    if (ConsoleSlots() && size > 5 && M_TTFConsoleEnabled() && M_TTFConsoleMetrics(size))
        return console.cell_height;
    return size;
}

// Returns 1 when the character is dealt with, even if nothing had to be drawn, and 0 when the
// caller has to draw it some other way.
int M_TTFDrawConsoleChar(int x, int y, int c, int size)
{
    if (!ConsoleSlots())
        return 0;
    c &= 0xff;
    if (c < 32 || c == 127 || size < 6 || !M_TTFConsoleEnabled())
        return 0;
    if (c == ' ')
        return 1;
    TtfInstance *inst = M_TTFConsoleMetrics(size);
    if (!inst || !M_TTFCodePoint(c))
        return 0;
    const stbtt_packedchar &g = inst->chars[c - TTF_FIRST_CHAR];
    if (g.x0 >= g.x1 || g.y0 >= g.y1)
        return 1;
    // Centres the glyph's advance in a cell size pixels wide: advance 9.6 in a cell of 16 starts
    // 3.2 pixels in.
    float gx = (size - g.xadvance) * 0.5f + x;
    int px = (int)std::floor(gx + g.xoff + 0.5f), py = y + console.baseline + (int)std::floor(g.yoff + 0.5f);
    if (size >= 12) {
        static const byte shadow[4] = {0, 0, 0, 192};
        int s = ConsoleShadow(size);
        // Drawn before the glyph, which must lie on top of it.
        M_DrawGlyph(px + s, py + s, g.x0, g.y0, g.x1, g.y1, shadow, inst->atlas);
    }
    static const byte glyph[4] = {230, 230, 230, 255};
    M_DrawGlyph(px, py, g.x0, g.y0, g.x1, g.y1, glyph, inst->atlas);
    return 1;
}

// The menus' pictures (".m32" with a name cache that remembers failures), the four bitmap
// fonts, the text entry points and the font records of the renderer's font slots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "ui/menu/m_draw_local.h"

// Holds the menus' pictures and bitmap fonts, and measures and draws text. M_LoadPic answers from
// a linked list keyed by name and reads a file when the name is new, while M_StorePic puts
// finished pixels into the same list. The text entry points take TrueType when it is usable, then
// the renderer's own font calls, and the bitmap fonts only when there is no renderer table. A
// bitmap font borrows its glyph sheet from the picture list, so FreePicRecord has to clear the
// fonts' pointers whenever a picture goes.
static const int M_FILE_NAME_MAX = 72;
static const int M_TEXT_COPY_MAX = 1023;
static const int FONT_ALIAS_SLOTS = 8;
static const int FONT_ALIAS_NAME = 16;
static const int GLYPH_FULL_STOP = 14;  // stands in for glyphs of width 0

// Entries here have pixels and sides of at least 1, because failed loads are dropped before they
// are linked. The list owns both record and pixels.
static MenuPic *pics;  // newest first

// loaded means that the glyph file has been tried, not that it was found. glyphs[0] is character
// 32, and pic is borrowed from the picture list.
struct BitmapFont {
    const char *name, *base;
    int first, end;  // characters [first, end)
    int line_height, baseline;
    bool loaded;
    FntGlyph *glyphs;
    int glyph_count;
    MenuPic *pic;
};

static BitmapFont fonts[] = {
    {"small", "pics/menus/fonts/font1", 32, 256, 10, 8, false, nullptr, 0, nullptr},
    {"medium", "pics/menus/fonts/font4", 32, 256, 12, 10, false, nullptr, 0, nullptr},
    {"title", "pics/menus/fonts/font2", 32, 256, 18, 14, false, nullptr, 0, nullptr},
    {"interface", "pics/menus/fonts/inttext", 32, 64, 32, 24, false, nullptr, 0, nullptr},
};

static const byte colour_codes[32][4] = {
    {0x00, 0x00, 0x00, 0x00}, {0xff, 0xff, 0xff, 0xff}, {0xff, 0x00, 0x00, 0xff}, {0x00, 0xff, 0x00, 0xff},
    {0xff, 0xff, 0x00, 0xff}, {0x00, 0x00, 0xff, 0xff}, {0xff, 0x00, 0xff, 0xff}, {0x00, 0xff, 0xff, 0xff},
    {0x00, 0x00, 0x00, 0xff}, {0x7f, 0x7f, 0x7f, 0x7f}, {0x00, 0x00, 0x00, 0x00}, {0x7f, 0x00, 0x00, 0x7f},
    {0x00, 0x7f, 0x00, 0x7f}, {0x00, 0x00, 0x00, 0x00}, {0x7f, 0x7f, 0x00, 0x7f}, {0x00, 0x00, 0x7f, 0x7f},
    {0x56, 0x4d, 0x28, 0x7f}, {0x4c, 0x5e, 0x36, 0x7f}, {0x37, 0x6f, 0x65, 0x7f}, {0x00, 0x55, 0x72, 0xff},
    {0x54, 0x64, 0x7e, 0xff}, {0x1e, 0x2a, 0x63, 0xbf}, {0x66, 0x09, 0x7b, 0xff}, {0x70, 0x5e, 0x61, 0xff},
    {0x98, 0x00, 0x53, 0xff}, {0x96, 0x00, 0x18, 0xff}, {0x70, 0x2d, 0x07, 0xff}, {0x54, 0x49, 0x2a, 0xff},
    {0x61, 0xa9, 0x97, 0xff}, {0xcb, 0x8f, 0x39, 0xff}, {0xcf, 0x83, 0x16, 0xff}, {0xff, 0x80, 0x20, 0xff},
};

// The colour the last drawn text ended in, so that a string drawn with keep_colour carries on
// where the one before it stopped.
static MenuColour running_colour = M_UNTINTED;

// The code is masked to five bits, so any number picks one of the 32 rows.
void M_ColourCode(int code, byte rgba[4])
{
    memcpy(rgba, colour_codes[code & 31], 4);
}

static MenuColour CodeColour(int code)
{
    const byte *c = colour_codes[code & 31];
    // The first byte goes lowest: bytes 1, 2, 3, 4 make 0x04030201.
    return (MenuColour)c[0] | (MenuColour)c[1] << 8 | (MenuColour)c[2] << 16 | (MenuColour)c[3] << 24;
}

// ---------------------------------------------------------------- picture cache

static MenuPic *NewPic(const char *name)
{
    MenuPic *pic = (MenuPic *)calloc(1, sizeof(MenuPic));
    if (!pic)
        return nullptr;
    Com_strlcpy(pic->name, name, sizeof(pic->name));
    // Stands for a picture without pixels; M_LoadPic takes a width still below 1 as a failed read.
    pic->width = pic->height = -1;
    return pic;
}

static void FreePicRecord(MenuPic *pic)
{
    // A font still pointing here would draw from freed memory; with null, M_LoadFont looks its
    // sheet up again.
    for (BitmapFont &f : fonts)
        if (f.pic == pic)
            f.pic = nullptr;
    free(pic->pixels);
    free(pic);
}

static void ReadM32(MenuPic *pic, const char *file, const byte *data, int length)
{
    // Indexed by the check's result, so the order must follow the M32Result values.
    static const char *const problems[] = {"", "it is shorter than its header", "its version is not 4",
                                           "its sides are outside 1 to 4096", "its pixels start inside its header",
                                           "it is shorter than its pixels"};
    M32Info info;
    M32Result checked = M32_Check(data, (size_t)length, &info);
    if (checked != M32_OK) {
        Com_Printf("%s: not a menu picture the menus read: %s\n", file, problems[checked]);
        return;
    }
    size_t bytes = (size_t)info.width * info.height * 4;
    pic->pixels = (byte *)malloc(bytes);
    if (!pic->pixels)
        return;
    memcpy(pic->pixels, data + info.offset, bytes);
    // Maps the three colour bytes and leaves alpha alone. The table is applied once at load, so a
    // changed one shows only after the picture is read again. M_StorePic keeps its pixels as
    // given.
    if (const byte *gamma = M_PicGammaTable())
        for (size_t i = 0; i < bytes; i += 4)
            for (int k = 0; k < 3; k++)
                pic->pixels[i + k] = gamma[pic->pixels[i + k]];
    // The sides are set last, so that each early return above leaves the mark of failure in place.
    pic->width = info.width;
    pic->height = info.height;
}

MenuPic *M_LoadPic(const char *name)
{
    if (!name || !*name)
        return nullptr;
    // Entries keep the name cut to their buffer; looking up the same cut form keeps a long name
    // from adding an entry on every call.
    char key[M_PIC_NAME_MAX];
    Com_strlcpy(key, name, sizeof(key));
    for (MenuPic *p = pics; p; p = p->next)
        if (!strcasecmp(p->name, key))
            return p;
    char file[M_FILE_NAME_MAX + 1];
    size_t n = strlen(name);
    // At least one character must stand before the ending: the bare name ".m32" is taken as a stem
    // and becomes ".m32.m32".
    if (n >= 5 && !strcasecmp(name + n - 4, ".m32"))
        Com_strlcpy(file, name, sizeof(file));
    else
        snprintf(file, sizeof(file), "%s.m32", name);
    // A refused file is kept in the file system's memory of refusals, not here: flushing the
    // pictures (each closing of the menus) does not make it read again, and one that comes is.
    if (FS_Refused(file))
        return nullptr;
    MenuPic *pic = NewPic(key);
    if (!pic)
        return nullptr;
    // Bounded from its length: a longer file is told and never read. Only a missing one is not found.
    void *buffer = nullptr;
    int length = FS_LoadFileWithin(file, M32_FILE_MAX, &buffer);
    if (buffer) {
        ReadM32(pic, file, (const byte *)buffer, length);
        FS_FreeFile(buffer);
    }
    if (length < 0)
        Com_DPrintf("Can't find pic: %s\n", name);
    // Covers a missing file, a refused one and failed memory alike. The record was never linked,
    // so it can simply be freed.
    if (pic->width < 1) {
        FS_NoteRefused(file, length);
        FreePicRecord(pic);
        return nullptr;
    }
    pic->next = pics;
    pics = pic;
    return pic;
}

void M_FreePic(const char *name)
{
    // Cut in the same way as in M_LoadPic, or a long name would not match its entry. A null name
    // becomes the empty one, which no entry has.
    char key[M_PIC_NAME_MAX];
    Com_strlcpy(key, name ? name : "", sizeof(key));
    // Walks the links and not the records, so the newest entry is unlinked like any other.
    for (MenuPic **link = &pics; *link; link = &(*link)->next)
        if (!strcasecmp((*link)->name, key)) {
            MenuPic *pic = *link;
            *link = pic->next;
            FreePicRecord(pic);
            return;
        }
}

void M_FreePics(void)
{
    while (MenuPic *pic = pics) {
        pics = pic->next;
        FreePicRecord(pic);
    }
}

// Copies the pixels, so the caller keeps its buffer. The old picture of that name goes first: null
// pixels or a side out of range therefore just remove it, and a font using it picks up the new one
// at its next use.
void M_StorePic(const char *name, int width, int height, const byte *rgba)
{
    if (!name || !*name)
        return;
    M_FreePic(name);
    if (!rgba || width < 1 || width > M32_MAX_SIDE || height < 1 || height > M32_MAX_SIDE)
        return;
    MenuPic *pic = NewPic(name);
    if (!pic)
        return;
    size_t bytes = (size_t)width * height * 4;
    pic->pixels = (byte *)malloc(bytes);
    if (!pic->pixels) {
        free(pic);
        return;
    }
    memcpy(pic->pixels, rgba, bytes);
    pic->width = width;
    pic->height = height;
    pic->next = pics;
    pics = pic;
}

// ---------------------------------------------------------------- bitmap fonts

static BitmapFont *M_LoadFont(const char *name)
{
    BitmapFont *font = nullptr;
    for (BitmapFont &f : fonts)
        if (name && !strcmp(f.name, name))
            font = &f;
    if (!font)
        return nullptr;
    // Marked before reading, so a missing glyph file is reported once and not for each string
    // drawn.
    if (!font->loaded) {
        font->loaded = true;
        char file[M_FILE_NAME_MAX + 1];
        snprintf(file, sizeof(file), "%s.fnt", font->base);
        void *buffer = nullptr;
        int length = FS_LoadFileWithin(file, FNT_FILE_MAX, &buffer);
        if (length < 0) {
            Com_Printf("Unable to find : %s\n", file);
        } else if (buffer) {
            int count = Fnt_Count((size_t)length);
            // Asks for at least one glyph, since calloc may answer a request for none with null,
            // which would look like failed memory.
            font->glyphs = (FntGlyph *)calloc((size_t)std::max(1, count), sizeof(FntGlyph));
            if (font->glyphs) {
                Fnt_Read((const byte *)buffer, (size_t)length, font->glyphs, count);
                font->glyph_count = count;
            }
        }
        if (buffer)
            FS_FreeFile(buffer);
    }
    // Tried apart from the glyphs, because flushing the pictures empties this pointer while the
    // glyphs stay.
    if (!font->pic)
        font->pic = M_LoadPic(font->base);
    return font;
}

// The glyphs belong to the fonts and are freed here; the sheets belong to the picture list and are
// only let go. The next use reads the glyph file again.
void M_ShutdownFonts(void)
{
    for (BitmapFont &f : fonts) {
        free(f.glyphs);
        f.glyphs = nullptr;
        f.glyph_count = 0;
        f.loaded = false;
        f.pic = nullptr;
    }
}

// The glyph a character byte draws with; null for one outside the font's range.
static const FntGlyph *GlyphOf(const BitmapFont *font, int c)
{
    static const FntGlyph empty = {};
    if (c < font->first || c >= font->end)
        return nullptr;
    // The table starts at character 32, so 'A' (65) is entry 33. A character beyond a short table
    // counts as an empty glyph.
    const FntGlyph *g = c - 32 < font->glyph_count ? &font->glyphs[c - 32] : &empty;
    // Entry 14 is character 46, the full stop. When the table is too short to have it, the result
    // is an empty glyph that neither draws nor moves the pen.
    if (g->width == 0)
        g = font->glyph_count > GLYPH_FULL_STOP ? &font->glyphs[GLYPH_FULL_STOP] : &empty;
    return g;
}

void M_SoftDrawString(int x, int y, const char *text, MenuColour colour, const char *name, int keep_colour)
{
    BitmapFont *font = M_LoadFont(name);
    if (!font || !text)
        return;
    // With keep_colour the passed colour is ignored; otherwise it becomes the new running colour.
    if (keep_colour)
        colour = running_colour;
    else
        running_colour = colour;
    // The pen runs along the baseline: y 100 in the small font gives 108, and a glyph with rise 7
    // then has its top at 101.
    int pen_x = x, pen_y = y + font->baseline;
    for (const byte *p = (const byte *)text; *p; p++) {
        int c = *p;
        if (c == '\n') {
            pen_x = x;
            pen_y += font->line_height;
        } else if (c == '\r') {
        } else if (c < 32) {
            // Control bytes change the colour, for later keep_colour strings too. Newline and
            // carriage return are caught above, so codes 10 and 13 never act as colours here.
            colour = running_colour = CodeColour(c);
        } else if (c == ' ') {
            pen_x += font->line_height / 2;
        } else if (const FntGlyph *g = GlyphOf(font, c)) {
            // Without a sheet nothing is painted, but the pen still moves, so the layout does not
            // depend on the picture.
            if (g->width > 0 && g->height > 0 && font->pic) {
                MenuCorners corners = {{g->u0, g->v0}, {g->u1, g->v0}, {g->u1, g->v1}, {g->u0, g->v1}};
                M_SoftDrawRect(pen_x, pen_y - g->rise, g->width, g->height, corners, font->pic, colour);
            }
            pen_x += g->width;
        }
    }
}

// Adds the same advances as M_SoftDrawString, so the two must change together. A newline adds
// nothing and does not restart the sum: two lines measure as one long line.
static int BitmapWidth(const char *text, const char *name)
{
    BitmapFont *font = M_LoadFont(name);
    if (!font || !text)
        return 0;
    int width = 0;
    for (const byte *p = (const byte *)text; *p; p++) {
        if (*p == ' ')
            width += font->line_height / 2;
        else if (*p >= 32)
            if (const FntGlyph *g = GlyphOf(font, *p))
                width += g->width;
    }
    return width;
}

// ---------------------------------------------------------------- text entry points

static struct {
    // The records point at the names beside them; being static, both stay valid for as long as the
    // program runs.
    TalFontRecord records[FONT_ALIAS_SLOTS];
    char names[FONT_ALIAS_SLOTS][FONT_ALIAS_NAME];
    TalFontRecord spare;
    char spare_name[FONT_ALIAS_NAME];
} alias;

const TalFontRecord *M_FontAlias(const char *font)
{
    const char *name = font ? font : "";
    if (!strcasecmp(name, "logo"))
        name = "title";
    else if (!strcasecmp(name, "logosmall"))
        name = "medium";
    // Slots fill from the front and are never emptied, so the first free one proves that the name
    // is not there yet.
    for (int i = 0; i < FONT_ALIAS_SLOTS; i++) {
        TalFontRecord &r = alias.records[i];
        if (r.name && !strcmp(r.name, name))
            return &r;
        if (!r.name) {  // first come, first served; never freed
            Com_strlcpy(alias.names[i], name, FONT_ALIAS_NAME);
            r = {0, alias.names[i], (int32_t)strlen(alias.names[i]), (int32_t)strlen(alias.names[i])};
            return &r;
        }
    }
    // Once the slots are taken, further names share this one record, which the next such call
    // overwrites; it must be used before then.
    Com_strlcpy(alias.spare_name, name, FONT_ALIAS_NAME);
    alias.spare = {0, alias.spare_name, (int32_t)strlen(alias.spare_name), (int32_t)strlen(alias.spare_name)};
    return &alias.spare;
}

// TrueType draws when the renderer takes alpha images, image rectangles and a 2D scale.
static bool UseTTF(TalRefExports *re, const char *font)
{
    return re && re->TalDrawImageRect && M_Set2DScaleFn() && M_TTFEnabled(font);
}

int M_StringWidth(const char *text, const char *font)
{
    TalRefExports *re = M_GetRefExports();
    // TrueType is measured in real pixels and brought back to menu units, rounded up so the text
    // fits. Taking off 0.01 first keeps float noise from adding a unit: 30.004 gives 30, not 31.
    if (UseTTF(re, font))
        return (int)std::ceil(M_TTFStringWidth(text, font, 1) / M_UIScale() - 0.01f);
    // With a renderer table present, a missing call answers 0; the bitmap fonts do not step in.
    if (re)
        return re->TalStringWidth ? re->TalStringWidth(text, M_FontAlias(font)) : 0;
    return BitmapWidth(text, font);
}

int M_FontHeight(const char *font)
{
    TalRefExports *re = M_GetRefExports();
    // Rounded as in M_StringWidth, so widths and heights agree on what a menu unit is.
    if (UseTTF(re, font))
        return (int)std::ceil(M_TTFLineHeight(font, 1) / M_UIScale() - 0.01f);
    if (re)
        return re->TalFontHeight ? re->TalFontHeight(M_FontAlias(font)) : 0;
    BitmapFont *f = M_LoadFont(font);
    return f ? f->line_height : 0;
}

void M_DrawString(int x, int y, const char *text, MenuColour colour, const char *font, int keep_colour)
{
    if (!text)
        return;
    float ox, oy;
    // The page's origin is added ahead of the three ways of drawing, so each gets the same shifted
    // position.
    M_PageOrigin(&ox, &oy);
    x += (int)ox;
    y += (int)oy;
    TalRefExports *re = M_GetRefExports();
    if (UseTTF(re, font)) {
        DV_Set2DScaleFn set = M_Set2DScaleFn();
        float zoom = M_PageZoom(), s = M_UIScale() * zoom;
        set(1.0f);
        // Glyphs are placed in real pixels while the renderer's 2D scale is 1, so the scale is
        // applied here by hand: UI scale 1.5 and zoom 2 make s 3, and x 10 lands at 30. Afterwards
        // the scale goes back to s, zoom included, for what is drawn next.
        M_TTFDrawText((int)std::floor(s * x + 0.5f), (int)std::floor(s * y + 0.5f), text, colour, font, keep_colour,
                      zoom, M_DrawGlyph);
        set(s);
        return;
    }
    // The bitmap fonts lack Yo and yo: they are drawn as Ie and ie.
    char copy[M_TEXT_COPY_MAX + 1];
    // The letters are swapped in a copy, as the caller's text is const. It holds 1023 bytes and
    // longer text is cut; TrueType has returned above and draws the text whole.
    Com_strlcpy(copy, text, sizeof(copy));
    for (char *p = copy; *p; p++)
        if ((byte)*p == 0xA8)
            *p = (char)0xC5;
        else if ((byte)*p == 0xB8)
            *p = (char)0xE5;
    if (re) {
        if (re->TalDrawFontString)
            re->TalDrawFontString(x, y, copy, colour, M_FontAlias(font), keep_colour);
        return;
    }
    M_SoftDrawString(x, y, copy, colour, font, keep_colour);
}

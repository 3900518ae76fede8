// A TrueType font file as the menus read one: the check of every read they will have
// stb_truetype make, and for a font that passes it, those reads: the character map of bytes
// 32..255, their glyphs packed into an atlas (outlines, boxes and metrics) and the kerning
// between them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The library built into this target, instrumented, rather than the system's copy: a read it
// makes outside the font is then seen.
#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_rect_pack.h>
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include "ui/menu/m_draw_local.h"
#include "ui/menu/m_ttf_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    int points[224];
    for (int i = 0; i < 224; i++)
        points[i] = M_TTFCodePoint(32 + i);
    char why[160];
    // The library may keep pointers into the data: a copy of exactly its size lets the sanitizer
    // see any read past it.
    std::vector<uint8_t> font(data, data + size);
    if (!TTF_FontReadable(font.data(), font.size(), points, 224, why, sizeof(why)))
        return 0;
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, font.data(), 0))
        return 0;
    int packed[224];
    for (int i = 0; i < 224; i++) {
        int glyph = stbtt_FindGlyphIndex(&info, points[i]);
        stbtt_IsGlyphEmpty(&info, glyph);
        packed[i] = points[i] && glyph ? points[i] : ' ';
    }
    for (int i = 0; i < 224; i += 7)
        for (int j = 0; j < 224; j++)
            stbtt_GetCodepointKernAdvance(&info, points[i], points[j]);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    static unsigned char coverage[512 * 256];
    static stbtt_packedchar chars[224];
    for (float size_px : {9.0f, 40.0f}) {
        stbtt_pack_context pack;
        if (!stbtt_PackBegin(&pack, coverage, 512, 256, 0, 1, nullptr))
            return 0;
        stbtt_PackSetOversampling(&pack, 1, 1);
        stbtt_pack_range range = {};
        range.font_size = STBTT_POINT_SIZE(size_px);
        range.array_of_unicode_codepoints = packed;
        range.num_chars = 224;
        range.chardata_for_range = chars;
        stbtt_PackFontRanges(&pack, font.data(), 0, &range, 1);
        stbtt_PackEnd(&pack);
    }
    return 0;
}

// A TrueType font file as the menus read one: the table directory measured against the file and,
// for a file whose tables fit, stb_truetype's look-up of them. Glyph look-ups and outlines are
// left out: stb_truetype trusts the offsets inside the tables (a damaged character map or glyph
// index reads outside the file), which is why the menus take fonts only from the base game
// folders, never from a mod, a download or the user folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <stb_truetype.h>

#include "ui/menu/m_files.h"

static uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20) || !TTF_TablesFit(data, size))
        return 0;
    size_t tables = (size_t)data[4] << 8 | data[5];
    for (size_t i = 0; i < tables; i++) {
        const uint8_t *rec = data + 12 + i * 16;
        if ((uint64_t)Be32(rec + 8) + Be32(rec + 12) > size)
            abort();
    }
    stbtt_fontinfo info;
    stbtt_InitFont(&info, data, 0);
    return 0;
}

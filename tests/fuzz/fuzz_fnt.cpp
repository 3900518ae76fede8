// A bitmap font's glyph table as a mod's files may deliver it: every record read and its glyph
// drawn from a small picture through the software compositor, as the menu text does.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/menu/m_draw_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    int count = Fnt_Count(size);
    if (count < 0 || count > FNT_MAX_GLYPHS || (size_t)count * FNT_RECORD_SIZE > size)
        abort();
    FntGlyph glyphs[FNT_MAX_GLYPHS];
    Fnt_Read(data, size, glyphs, count);
    static byte pixels[8 * 8 * 4];
    MenuPic pic = {};
    pic.width = pic.height = 8;
    pic.pixels = pixels;
    M_SoftBeginFrame(64, 32);
    int pen = 0;
    for (int i = 0; i < count; i++) {
        const FntGlyph &g = glyphs[i];
        if (!std::isfinite(g.u0) || !std::isfinite(g.v1) || g.width < 0 || g.width > FNT_MAX_EXTENT || g.height < 0 ||
            g.height > FNT_MAX_EXTENT || g.rise < -FNT_MAX_EXTENT || g.rise > FNT_MAX_EXTENT)
            abort();
        MenuCorners corners = {{g.u0, g.v0}, {g.u1, g.v0}, {g.u1, g.v1}, {g.u0, g.v1}};
        if (g.width > 0 && g.height > 0)
            M_SoftDrawRect((float)(pen % 64), (float)(10 - g.rise), (float)g.width, (float)g.height, corners, &pic, 0xFFFFFFFFu);
        pen += g.width;
    }
    return 0;
}

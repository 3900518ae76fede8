// Writers of ".m32" pictures and ".fnt" glyph tables.
#include "tools/writers/menu_art_builder.h"

#include <cstring>

// Writes pictures and glyph tables as byte strings, with integers stored low byte first through a
// helper that grows the string when a field lies past its end. Blocks draws a strip of coloured
// characters and records matching glyphs, so the widths and colours a test expects can be computed
// from the character alone.
static void Put32(std::string &out, size_t at, uint32_t v)
{
    if (out.size() < at + 4)
        out.resize(at + 4, '\0');
    for (int i = 0; i < 4; i++)
        out[at + i] = (char)(v >> (8 * i));
}

namespace m32 {

std::string Image::Build() const
{
    std::string out(968, '\0');
    Put32(out, 0, (uint32_t)version);
    Put32(out, 516, (uint32_t)width);
    Put32(out, 580, (uint32_t)height);
    Put32(out, 644, offset);
    // An offset of 16 MiB or more is still stored in the header, but no padding or pixels follow
    // it.
    if (offset < 0x1000000u && out.size() < offset)
        out.resize(offset, '\0');
    // Everything from offset on is replaced, so an offset of 100 cuts the header there and puts
    // the pixels at byte 100.
    if (offset < 0x1000000u)
        out.replace(offset, std::string::npos, std::string(rgba.begin(), rgba.end()));
    return out;
}

Image Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Image img;
    img.width = width;
    img.height = height;
    for (int i = 0; i < width * height; i++)
        img.rgba.insert(img.rgba.end(), {r, g, b, a});
    return img;
}

}  // namespace m32

namespace fnt {

std::string Build(const std::vector<Glyph> &glyphs)
{
    std::string out;
    for (const Glyph &g : glyphs) {
        size_t at = out.size();
        float f[4] = {g.u0, g.v0, g.u1, g.v1};
        for (int i = 0; i < 4; i++) {
            // Floats are stored by their bit pattern; with three integers after them a record is
            // 28 bytes.
            uint32_t bits;
            memcpy(&bits, &f[i], 4);
            Put32(out, at + 4 * i, bits);
        }
        Put32(out, at + 16, (uint32_t)g.width);
        Put32(out, at + 20, (uint32_t)g.height);
        Put32(out, at + 24, (uint32_t)g.rise);
    }
    return out;
}

uint32_t GlyphColour(int c)
{
    // Character 65 gives red 65, green 190 and blue 2405 & 255 = 101. Green needs c to be at most
    // 255.
    uint32_t r = (uint32_t)c, g = 255u - (uint32_t)c, b = (uint32_t)(c * 37) & 255u;
    return 0xFF000000u | b << 16 | g << 8 | r;
}

int GlyphWidth(int c) { return 3 + c % 5; }

Font Blocks(int end, int height, int rise)
{
    Font font;
    // The full width is summed first because it is the row stride of the pixels. For end 34 the
    // widths are 5 and 6, so the second glyph starts at u = 5 / 11.
    int total = 0;
    for (int c = 32; c < end; c++)
        total += GlyphWidth(c);
    font.picture.width = total;
    font.picture.height = height;
    font.picture.rgba.resize((size_t)total * height * 4);
    int x = 0;
    for (int c = 32; c < end; c++) {
        int w = GlyphWidth(c);
        uint32_t colour = GlyphColour(c);
        for (int row = 0; row < height; row++)
            for (int col = x; col < x + w; col++)
                for (int k = 0; k < 4; k++)
                    font.picture.rgba[((size_t)row * total + col) * 4 + k] = (uint8_t)(colour >> (8 * k));
        Glyph g;
        g.u0 = (float)x / total;
        g.u1 = (float)(x + w) / total;
        g.v0 = 0;
        g.v1 = 1;
        g.width = w;
        g.height = height;
        g.rise = rise;
        font.glyphs.push_back(g);
        x += w;
    }
    return font;
}

}  // namespace fnt

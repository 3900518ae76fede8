// Builds the menus' ".m32" pictures and ".fnt" bitmap fonts for tests, seeds and the sample folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace m32 {

struct Image {
    int32_t version = 4;
    int32_t width = 1, height = 1;
    uint32_t offset = 968;        // of the pixels
    std::vector<uint8_t> rgba;    // rows top to bottom; short vectors leave the file short
    std::string Build() const;
};

// A width x height image of one colour (bytes R, G, B, A).
Image Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

}  // namespace m32

namespace fnt {

struct Glyph {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    int32_t width = 0, height = 0, rise = 0;
};

std::string Build(const std::vector<Glyph> &glyphs);

// A font whose characters first..end-1 sit side by side in one strip, each a solid block in its
// own colour (GlyphColour) and 3 + c % 5 pixels wide, all height pixels high.
struct Font {
    std::vector<Glyph> glyphs;  // from character 32
    m32::Image picture;
    std::string Table() const { return Build(glyphs); }
};
Font Blocks(int end, int height, int rise);
uint32_t GlyphColour(int c);  // 0xAABBGGRR of character c
int GlyphWidth(int c);

}  // namespace fnt

// Writes PCX pictures of every plane and bit layout the decoder reads, run-length encoded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pcx {

struct Image {
    int width = 0, height = 0;
    int bits = 8;    // per pixel in each plane: 1, 2, 4 or 8
    int planes = 1;  // 1, or 3/4 with 8 bits (red, green, blue, alpha), or up to 4 with 1 bit
    // 8 bits and 3 or 4 planes: `planes` bytes per pixel; otherwise one palette index per pixel.
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 8 bits, 1 plane: 768 bytes after the marker; else up to 48 in the header
    int bytesPerLine = 0;          // 0: the width's bytes rounded up to even
    uint8_t marker = 12;           // the byte before a 256-colour palette
    bool runs = true;              // false: every byte below 192 is written as itself

    int BytesPerLine() const;
    // The decoded bytes of one row, plane after plane.
    std::vector<uint8_t> Row(int y) const;
    std::string Build() const;
};

// Run-length encodes one row.
std::string EncodeRow(const std::vector<uint8_t> &row, bool runs = true);

}  // namespace pcx

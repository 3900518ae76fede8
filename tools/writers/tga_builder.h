// Builds TGA images (types 2 and 10, 24 and 32 bit; types 1 and 9 with a colour map of those
// depths) in any of the four pixel orders, for the texture tests and fuzz seeds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tga {

struct Image {
    int width = 1, height = 1;
    int bits = 32;          // 24 or 32
    bool rle = false;       // type 10 with run packets where pixels repeat
    std::vector<uint32_t> pixels;  // 0xAARRGGBB (or map indices), file order, width x height
    uint8_t type = 0;       // overrides the image type when set
    uint8_t colorMapType = 0;
    std::string id;         // image id field
    bool top = false;       // descriptor bit 5: rows run top to bottom
    bool right = false;     // descriptor bit 4: pixels run right to left
    // With entries: a colour-mapped image (type 1, or 9 with rle) whose pixels are 8-bit indices
    // into these entries, each of `bits` bits.
    std::vector<uint32_t> colorMap;

    // Stores the picture as shown (top row first, each row left to right) in the file order that
    // top and right give.
    void Place(const std::vector<uint32_t> &shown);
    std::string Build() const;
};

// A width x height image of one colour.
Image Solid(int width, int height, uint32_t argb, int bits = 32);

}  // namespace tga

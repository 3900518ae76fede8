// Builds TGA images (types 2 and 10, 24 and 32 bit) for the texture tests and fuzz seeds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tga {

struct Image {
    int width = 1, height = 1;
    int bits = 32;          // 24 or 32
    bool rle = false;       // type 10 with run packets where pixels repeat
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, file order (bottom row first), width x height
    uint8_t type = 0;       // overrides the image type when set
    uint8_t colorMapType = 0;
    std::string id;         // image id field

    std::string Build() const;
};

// A width x height image of one colour.
Image Solid(int width, int height, uint32_t argb, int bits = 32);

}  // namespace tga

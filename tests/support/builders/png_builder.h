// Builds PNG pictures (8-bit RGBA, one compressed data chunk) for the renderer's tests and fuzz seeds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace png {

struct Image {
    int width = 1, height = 1;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first, width x height
    bool end = true;               // false: the file stops after its data chunk

    std::string Build() const;
};

// A width x height picture of one colour.
Image Solid(int width, int height, uint32_t argb);

}  // namespace png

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
    bool interlaced = false;       // the rows in the seven passes of the interlaced layout
    uint32_t extra_mb = 0;         // this many MiB of zeros after the rows, in the same stream

    std::string Build() const;
};

// Deflates `data` followed by `zero_mb` MiB of zeros as one zlib stream. Zeros after the first
// few MiB deflate to the same bytes each MiB, so even a GiB is made at once (and takes ~1 MB).
std::string DeflateWithZeros(const std::string &data, uint32_t zero_mb);

// A width x height picture of one colour.
Image Solid(int width, int height, uint32_t argb);

}  // namespace png

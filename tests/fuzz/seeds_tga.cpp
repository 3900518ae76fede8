// Seeds for fuzz_tga: raw and run-length images of both depths, with and without an id, and a
// 4 x 4 picture whose run packets go on for a million pixels more.
#include "tools/writers/tga_builder.h"
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(tga)
{
    tga::Image gradient;
    gradient.width = 8;
    gradient.height = 4;
    for (int i = 0; i < 32; i++)
        gradient.pixels.push_back(i < 12 ? 0xFF112233u : 0x80000000u | (uint32_t)i);
    tga::Image packed = gradient;
    packed.rle = true;
    packed.id = "id";
    tga::Image rgb = tga::Solid(4, 2, 0xFF405060, 24);
    rgb.rle = true;
    std::string runs = tga::Solid(4, 4, 0xFF405060).Build().substr(0, 18);
    runs[2] = 10;
    for (int i = 0; i < 8192; i++)
        runs += std::string("\xff\x60\x50\x40\xff", 5);  // 128 pixels of one colour
    return {gradient.Build(), packed.Build(), rgb.Build(), tga::Solid(1, 1, 0xFFFFFFFF, 24).Build(), runs};
}

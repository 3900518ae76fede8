// Seeds for fuzz_tga: raw and run-length images of both depths, with and without an id.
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
    return {gradient.Build(), packed.Build(), rgb.Build(), tga::Solid(1, 1, 0xFFFFFFFF, 24).Build()};
}

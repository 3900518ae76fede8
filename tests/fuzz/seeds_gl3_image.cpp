// Seeds for fuzz_gl3_image: a picture of each kind behind the byte that picks its decoder (and a
// TGA whose pixels run right to left), a
// 16 x 16 PNG whose compressed data inflates to 256 MiB past its rows (some 260 kB of file), one
// whose data reads as two streams under a CgBI chunk, one with an empty data chunk ahead of its
// data, and PNG pictures of other colour types, depths and filters.
#include "fuzz/seeds.h"
#include "tools/writers/menu_art_builder.h"
#include "support/builders/png_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/pcx_writer.h"

DV_FUZZ_SEEDS(gl3_image)
{
    pcx::Image indexed;
    indexed.width = 7;
    indexed.height = 3;
    for (int i = 0; i < 21; i++)
        indexed.pixels.push_back((uint8_t)(i * 40));
    indexed.palette.assign(768, 0x40);
    tga::Image packed = tga::Solid(6, 2, 0xFF405060u, 24);
    packed.rle = true;
    tga::Image mirrored = tga::Solid(5, 3, 0xFF102030u);  // right to left, bottom row first
    mirrored.right = true;
    for (size_t i = 0; i < mirrored.pixels.size(); i++)
        mirrored.pixels[i] += (uint32_t)(i / 3) * 0x30u;
    png::Image gradient = png::Solid(5, 4, 0xFF000000u);
    for (size_t i = 0; i < gradient.pixels.size(); i++)
        gradient.pixels[i] |= (uint32_t)i * 0x0A0B0Cu;
    png::Image bomb = png::Solid(16, 16, 0xFF000000u);
    bomb.extra_mb = 256;
    png::Image empty_chunk = png::Solid(8, 8, 0xFF102030u);
    empty_chunk.empty_data_chunk = true;
    return {std::string(1, '\2') + png::TwoStreams(256, true), std::string(1, '\2') + empty_chunk.Build(),
            std::string(1, '\2') + png::Noise(11, 5, 2, 0, true, true, 1),
            std::string(1, '\2') + png::Noise(6, 9, 16, 2, false, true, 2),
            std::string(1, '\2') + bomb.Build(), std::string(1, '\0') + indexed.Build(), std::string(1, '\1') + tga::Solid(3, 2, 0x80FF8040u).Build(),
            std::string(1, '\1') + packed.Build(), std::string(1, '\1') + mirrored.Build(),
            std::string(1, '\2') + gradient.Build(),
            std::string(1, '\3') + m32::Solid(3, 2, 10, 20, 30).Build()};
}

// Seeds for fuzz_pcx: every plane and bit layout the writer makes, and the other pictures the
// client reads: a PNG, one whose compressed data inflates to 256 MiB past its 16 x 16 rows, and
// a run-length TGA.
#include "fuzz/seeds.h"
#include "support/builders/png_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/pcx_writer.h"

DV_FUZZ_SEEDS(pcx)
{
    std::vector<std::string> seeds;
    const int layouts[][2] = {{8, 1}, {8, 3}, {8, 4}, {1, 1}, {1, 4}, {2, 1}, {4, 1}};
    for (const auto &l : layouts) {
        pcx::Image img;
        img.width = 9;
        img.height = 3;
        img.bits = l[0];
        img.planes = l[1];
        int per = l[0] == 8 && l[1] > 1 ? l[1] : 1;
        for (int i = 0; i < 27 * per; i++)
            img.pixels.push_back((uint8_t)(i % (l[0] == 8 ? 256 : 1 << (l[0] * l[1]))));
        img.palette.assign(l[0] == 8 && l[1] == 1 ? 768 : 48, 0x40);
        seeds.push_back(img.Build());
    }
    png::Image bomb = png::Solid(16, 16, 0xFF000000u);
    seeds.push_back(bomb.Build());
    bomb.extra_mb = 256;
    seeds.push_back(bomb.Build());
    tga::Image runs = tga::Solid(6, 3, 0xFF405060u, 24);
    runs.rle = true;
    seeds.push_back(runs.Build());
    return seeds;
}

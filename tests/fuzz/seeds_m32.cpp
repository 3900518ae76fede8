// Seeds for fuzz_m32: pictures of several sizes and the refused forms of the header.
#include "fuzz/seeds.h"
#include "tools/writers/menu_art_builder.h"

DV_FUZZ_SEEDS(m32)
{
    std::vector<std::string> seeds;
    for (int side : {1, 3, 16})
        seeds.push_back(m32::Solid(side, side + 1, 10, 200, 30, 128).Build());
    m32::Image img = m32::Solid(2, 2, 1, 2, 3, 4);
    img.offset = 1024;
    seeds.push_back(img.Build());
    img.offset = 964;
    seeds.push_back(img.Build());
    img = m32::Solid(4, 4, 1, 2, 3, 4);
    img.rgba.resize(20);
    seeds.push_back(img.Build());
    return seeds;
}

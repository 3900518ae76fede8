// Seeds for fuzz_map_raw: a level picture of the exact size, one a byte short, one a byte long.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(map_raw)
{
    std::string picture(128 * 128 * 4, '\0');
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = (char)(i % 4 == 3 ? 0xFF : i * 7);
    return {picture, picture.substr(1), picture + "x"};
}

// Seeds for fuzz_fnt: the block fonts the tests and the sample folder use, and a cut table.
#include "fuzz/seeds.h"
#include "tools/writers/menu_art_builder.h"

DV_FUZZ_SEEDS(fnt)
{
    std::vector<std::string> seeds;
    seeds.push_back(fnt::Blocks(64, 8, 6).Table());
    seeds.push_back(fnt::Blocks(256, 10, 8).Table());
    std::string cut = fnt::Blocks(40, 4, 4).Table();
    seeds.push_back(cut.substr(0, cut.size() - 5));
    return seeds;
}

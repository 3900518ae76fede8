// Seeds for fuzz_gl3_world: small maps of both versions, lit and unlit, from the map builders.
#include "fuzz/seeds.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/lit_bsp_builder.h"

DV_FUZZ_SEEDS(gl3_world)
{
    std::vector<std::string> seeds;
    for (int version : {38, 46}) {
        seeds.push_back(bsp::Build(bsp::Room(version)));
        seeds.push_back(bsp::Build(bsp::Slope(version)));
    }
    seeds.push_back(bsp::BuildLit(bsp::LitRoom()));
    return seeds;
}

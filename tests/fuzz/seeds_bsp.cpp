// Seeds for fuzz_bsp: small maps of both versions from the map builder.
#include "fuzz/seeds.h"
#include "tools/writers/bsp_builder.h"

DV_FUZZ_SEEDS(bsp)
{
    std::vector<std::string> seeds;
    for (int version : {38, 46}) {
        seeds.push_back(bsp::Build(bsp::Room(version)));
        seeds.push_back(bsp::Build(bsp::Slope(version)));
        seeds.push_back(bsp::Build(bsp::TwoAreas(version)));
        seeds.push_back(bsp::Build(bsp::GlassPane(version)));
    }
    bsp::Spec model = bsp::Steps(38);
    model.models.push_back({bsp::Box({-8, -64, 0}, {8, 64, 64})});
    seeds.push_back(bsp::Build(model));
    return seeds;
}

// Seeds for fuzz_sv_mapdata: maps of both versions with faces, surface flags and regions.
#include "fuzz/seeds.h"
#include "tools/writers/bsp_builder.h"

DV_FUZZ_SEEDS(sv_mapdata)
{
    std::vector<std::string> seeds;
    for (int version : {38, 46}) {
        bsp::Spec s = bsp::Room(version);
        s.faces = true;
        s.world[0].surfFlags = 0x07000800;
        s.models.push_back({bsp::Box({0, 0, 0}, {8, 64, 96})});
        if (version == 46)
            s.regions = {{{{0, 0, 0}, {128, 256, 128}}, 2.0f, 300.0f}};
        seeds.push_back(bsp::Build(s));
    }
    return seeds;
}

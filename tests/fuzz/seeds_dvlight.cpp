// Seeds of fuzz_dvlight_bsp and fuzz_dvlight_pak: lit rooms with lights, sky, models and a voxel cave.
#include <cmath>

#include "fuzz/seeds.h"
#include "tools/writers/lit_bsp_builder.h"
#include "tools/writers/pak_builder.h"

// Builds complete map and pak files in memory, one string per seed. The first four map seeds vary
// one lit room: `models` is copied from `room` after its lights, entities and shade are set, while
// `sky` and `novis` start from a fresh room, so a change to `room` above the copy reaches only the
// first two seeds.
DV_FUZZ_SEEDS(dvlight_bsp)
{
    bsp::LitSpec room = bsp::LitRoom();
    room.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}, {{64, 64, 100}, {1, 0, 0}, 300, 2},
                   {{128, 128, 127}, {1, 1, 1}, 300, 0}};
    room.base.entities += "{\n\"classname\" \"light\"\n\"origin\" \"64 64 100\"\n\"_cone\" \"20\"\n\"angle\" \"-2\"\n}\n";
    // The first seed doubles as the README's sample map: its lightmap is half the centre light, unshadowed.
    room.shade = [](const bsp::LitFace &f, int col, int row) {
        bsp::Vec3 p = f.Luxel(col, row);
        float d[3] = {128 - p[0], 128 - p[1], 100 - p[2]}, n[3] = {0, 0, 0};
        n[f.axis] = (float)f.sign;
        // The small addition keeps the division below from being by zero when a luxel lies on the
        // light itself.
        float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-3f;
        float cosr = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / dist;
        // Light falls off linearly to nothing at 300 units. A luxel straight out from the light at
        // 100 units gives just under 100, and with the 8 added below the cast truncates it to 107;
        // one facing away keeps 8.
        float v = cosr > 0 && dist < 300 ? 0.5f * (300 - dist) * cosr : 0;
        uint8_t b = (uint8_t)std::fmin(v + 8, 190);
        return std::array<uint8_t, 3>{b, b, b};
    };
    bsp::LitSpec models = room;
    models.base.models.push_back({bsp::Box({100, 100, 0}, {120, 120, 20})});
    models.base.entities += "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n}\n";
    bsp::LitSpec sky = bsp::LitRoom();
    sky.base.world[1].surfFlags = 4;
    // This assigns where the other maps append, so the worldspawn here is the map's only entity.
    sky.base.entities = "{\n\"classname\" \"worldspawn\"\n\"_sun_angle\" \"30 60\"\n}\n";
    bsp::LitSpec novis = bsp::LitRoom();
    novis.base.visibility = false;
    return std::vector<std::string>{bsp::BuildLit(room), bsp::BuildLit(models), bsp::BuildLit(sky),
                                    bsp::BuildLit(novis), bsp::BuildLit(bsp::VoxelMap(3, 3, 2, 64, 0.3f, 1))};
}

DV_FUZZ_SEEDS(dvlight_pak)
{
    // A pak directory entry takes 64 bytes, so the last seed claims 10001 entries though only one
    // was added.
    return std::vector<std::string>{
        PakBuilder().Add("maps/test.bsp", "map").Add("A", "upper").Add("a", "lower").Build(),
        PakBuilder().Add("textures/base/wall.m32", bsp::M32(1, 1, {1, 2, 3, 4})).AddRawEntry("a", 12, 1 << 20).Build(),
        PakBuilder().Add("a", "b").SetDirectory(12, 10001 * 64).Build(),
    };
}

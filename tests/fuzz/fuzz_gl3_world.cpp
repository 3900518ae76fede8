// A map as a server or a mod may deliver it to the GL renderer: read for drawing, then every
// polygon's texture and lightmap checked against what was read, as the drawing uses them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/ref_gl3/ref_gl3_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    World world;
    std::string error;
    if (!LoadWorld(data, size, world, error)) {
        if (error.empty())
            abort();
        return 0;
    }
    for (const WorldPolygon &poly : world.polygons) {
        if (poly.points.size() < 3 || poly.texinfo < -1 || poly.texinfo >= (int)world.textures.size())
            abort();
        int blocks = LightmapBlocks(poly);
        if (blocks && (poly.light_width <= 0 || poly.light_height <= 0 ||
                       (size_t)poly.light_offset + (size_t)blocks * (size_t)poly.light_width *
                                                       (size_t)poly.light_height * 3 >
                           world.lighting.size()))
            abort();
        volatile float sum = 0;
        for (const auto &p : poly.points)
            sum = sum + p[0] + p[1] + p[2];
    }
    return 0;
}

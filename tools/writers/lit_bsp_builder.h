// Version 46 maps with lit faces, a lighting lump, light records and textures, built on the box-brush
// compiler, for the lighting tool's tests, seeds and benchmarks.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/writers/bsp_builder.h"

namespace bsp {

// One record of the light lump.
struct LitLight {
    Vec3 origin{};
    Vec3 color{1, 1, 1};
    float intensity = 300;
    int kind = 1;  // 0 surface patch, 1 point, 2 spot
};

// An axis-aligned face rectangle: normal along +axis (sign 1) or -axis (sign -1) at coordinate dist.
struct LitRect {
    int axis = 2, sign = 1;
    float dist = 0;
    float lo[2]{}, hi[2]{};  // the other two axes in increasing order (x, y / x, z / y, z)
    std::string texture = "base/wall";
    int flags = 0;
    int model = 0;  // 0 world, else inline model *n
};

// What the builder made of one face.
struct LitFace {
    int index = 0, model = 0;
    int axis = 2, sign = 1;
    float dist = 0;
    int lightofs = -1, width = 0, height = 0;  // lightofs -1: no lightmap
    int minsS = 0, minsT = 0, scale = 1;
    std::string texture;
    int flags = 0;
    Vec3 center{};
    // World point of luxel (col, row).
    Vec3 Luxel(int col, int row) const;
};

struct LitSpec {
    Spec base;                      // compiled as version 46
    std::vector<LitLight> lights;
    int scale = 1;                  // a luxel spans 16 x scale units
    float maxFace = 1024;           // faces are cut into pieces of at most this size
    std::array<uint8_t, 3> fill{};  // lighting bytes of every luxel unless shade is set
    std::function<std::array<uint8_t, 3>(const LitFace &, int col, int row)> shade;
    bool skyLightmaps = false;      // sky faces get a lightmap too
    std::vector<LitRect> faces;     // when set, used in place of the brushes' sides
    std::function<bool(int from, int to)> sees;  // visibility between clusters; all visible when empty
};

// The file bytes; faces receives the faces in file order.
std::string BuildLit(const LitSpec &spec, std::vector<LitFace> *faces = nullptr);

// A ".m32" picture: the 968-byte header and width x height RGBA pixels.
std::string M32(int width, int height, const std::vector<uint8_t> &rgba);

// The room of Room(), lit: version 46, ready for lights.
LitSpec LitRoom();
// A voxel cave: an nx x ny x nz grid of cells of the given size inside a shell, each inner cell solid
// with the given chance, its faces exposed to open cells; the top shell is sky over open columns when
// sky is set. Large grids give benchmarks their luxels.
LitSpec VoxelMap(int nx, int ny, int nz, float cell, float solidChance, unsigned seed, bool sky = true);

}  // namespace bsp

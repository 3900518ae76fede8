// Writes small BSP maps (version 38 or 46) from box brushes, for tests, seeds and benchmarks.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bsp {

using Vec3 = std::array<float, 3>;

// An axis-aligned box, optionally cut by one sloped plane (normal . p <= dist stays solid).
struct Brush {
    Vec3 mins{}, maxs{};
    int contents = 1;  // CONTENTS_SOLID
    std::string texture = "base/wall";
    int surfFlags = 0;
    int surfValue = 0;
    bool sloped = false;
    Vec3 slopeNormal{};  // unit length, not axial
    float slopeDist = 0;
};

struct Bounds {
    Vec3 mins{}, maxs{};
};

// A region of a version 46 map: open leaves whose centre lies in box i carry region number i;
// its record stores a at byte 4 and b at byte 16 (what the region distance reads).
struct Region {
    Bounds box;
    float a = 0, b = 0;
};

struct Spec {
    int version = 38;
    std::vector<Brush> world;
    std::vector<std::vector<Brush>> models;  // inline models *1, *2, ... in their own coordinates
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    // Areas: non-solid leaves whose centre lies in box i get area i + 1; others area 1.
    std::vector<Bounds> areas;
    std::vector<std::pair<int, int>> portals;  // portal i joins two areas
    bool visibility = true;  // one cluster per non-solid leaf, every cluster sees every other
    // When set, which clusters see (row 0, the PVS) or hear (row 1, the PHS) which, asked with
    // the bounds of the two clusters' leaves; a cluster always sees and hears itself.
    std::function<bool(const Bounds &from, const Bounds &to, int row)> sees;
    // 0: split until every leaf is filled by all its brushes (exact point contents); else stop
    // at that many brushes, giving leaves whose contents are all their brushes' (traces stay exact).
    int maxLeafBrushes = 0;
    // One face per brush side (version 46: 44-byte records, 38: 20-byte), each inline model
    // owning the faces of its brushes; off, the face lump stays empty.
    bool faces = false;
    // Version 46 only: leaf region numbers (-1 outside every box) and the region lump.
    std::vector<Region> regions;
};

// A texture header (".m32", 896 bytes) naming the texture it turns into when damaged.
std::string TextureHeader(const std::string &damageTexture, float threshold);

// The file bytes of the map.
std::string Build(const Spec &spec);

// Offset and length of a lump as the file's directory gives them.
std::pair<int, int> LumpRange(const std::string &file, int lump);
// Rewrites a 32-bit little-endian value in place.
void PutLong(std::string &file, int offset, int value);
int GetLong(const std::string &file, int offset);

// A box brush (the usual contents and texture unless given).
Brush Box(Vec3 mins, Vec3 maxs, int contents = 1, const std::string &texture = "base/wall");

// Ready-made maps; every open leaf is area 1 unless noted.
// Room: a closed room, inside x, y in [0,256], z in [0,128], floor, ceiling and walls 16 thick.
Spec Room(int version = 38);
// Room with three steps 16 high rising along +x from x = 64 (treads 32 deep; the top runs to the wall).
Spec Steps(int version = 38);
// Room with a 45-degree ramp rising along +x from x = 64 to x = 128 (height 64).
Spec Slope(int version = 38);
// Room split in two halves by a wall at x in [120,136] with a breakable glass pane *1 in a
// gap of the wall above the floor, sealed by a player clip the glass fix may clear.
Spec GlassPane(int version = 38, bool floorBothSides = true);
// Two rooms (areas 1 and 2) joined by a door gap with one area portal between them.
Spec TwoAreas(int version = 38);
// Three rooms in a row along +x (x in [0,256], [272,512], [528,784]; y in [0,256]; z in [0,128])
// joined by door gaps, areas 1 to 3 with portal 0 joining 1 and 2 and portal 1 joining 2 and 3.
Spec ThreeRooms(int version = 38);
// A 4096 x 4096 x 512 room whose six brushes and scattered solid boxes number count in all,
// with a coarse tree (benchmarks).
Spec Scatter(int count, unsigned seed, int version = 38);

}  // namespace bsp

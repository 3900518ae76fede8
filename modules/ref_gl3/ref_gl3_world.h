// The map as the renderer draws it: convex polygons with their plane normals.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WorldPolygon {
    float normal[3];
    int texinfo = -1;  // index into World::textures, -1 = none
    std::vector<std::array<float, 3>> points;
    // The lightmap: style numbers (255 = unused) of the blocks that lie one after another from
    // light_offset in World::lighting, each width x height RGB luxels; luxel (col, row) sits at
    // texture coordinates (mins + col x unit, ...). light_offset -1: the face has none.
    int light_offset = -1;
    uint8_t styles[4] = {255, 255, 255, 255};
    int light_width = 0, light_height = 0;
    float light_mins[2] = {0, 0}, light_unit[2] = {16, 16};
};

// A texture projection: s = dot(point, s_axis) + s_offset, likewise t; the name as the map gives it.
struct WorldTexinfo {
    float vecs[2][4];
    std::string name;
};

// An inline model's bounds as the map gives them (index 0 is the world).
struct WorldModel {
    float mins[3], maxs[3];
};

struct World {
    std::vector<WorldPolygon> polygons;
    std::vector<WorldTexinfo> textures;
    std::vector<WorldModel> models;
    std::vector<uint8_t> lighting;  // the lighting lump
};

// The number of style blocks a polygon's lightmap holds (0 without one).
int LightmapBlocks(const WorldPolygon &poly);

// Reads a version 38 or 46 map from memory. The faces' edge loops give the polygons with their
// lightmaps; a map whose faces hold no edges gets them from its brushes' sides (unlit). A face
// whose lightmap does not fit the lighting lump is drawn unlit. False with a reason on a bad file.
bool LoadWorld(const uint8_t *data, size_t size, World &world, std::string &error);

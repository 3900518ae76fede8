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
};

// Reads a version 38 or 46 map from memory. The faces' edge loops give the polygons; a map whose
// faces hold no edges gets them from its brushes' sides. False with a reason on a bad file.
bool LoadWorld(const uint8_t *data, size_t size, World &world, std::string &error);

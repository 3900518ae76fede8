// The map as the renderer draws it: convex polygons with their plane normals.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WorldPolygon {
    float normal[3];
    std::vector<std::array<float, 3>> points;
};

struct World {
    std::vector<WorldPolygon> polygons;
};

// Reads a version 38 or 46 map from memory. The faces' edge loops give the polygons; a map whose
// faces hold no edges gets them from its brushes' sides. False with a reason on a bad file.
bool LoadWorld(const uint8_t *data, size_t size, World &world, std::string &error);

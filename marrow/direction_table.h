// The 256 unit directions that one byte codes in model files and packed rotations.
#pragma once
#include <cstdint>
#include <vector>

namespace marrow {

inline constexpr int kDirectionCount = 256;
inline constexpr int kGeodesicPoints = 252;  // distinct points of 20 faces at frequency 5

struct Direction {
    float x, y, z;
};

class DirectionTable {
public:
    // The table, built on the first call (main thread only).
    static const Direction *Get();
    // The entry of a coded byte.
    static const Direction &At(uint8_t code) { return Get()[code]; }
};

// The points of the subdivided icosahedron in generation order, double precision.
struct GeodesicPoint {
    double x, y, z;
};
std::vector<GeodesicPoint> BuildGeodesicDirections();

}  // namespace marrow

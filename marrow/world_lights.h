// The renderer's world lights with a 32x32x32 grid over them for point queries.
#pragma once
#include <vector>

#include "abi/marrow.h"

namespace marrow {

inline constexpr int kLightGridSide = 32;
inline constexpr int kLightGridCells = kLightGridSide * kLightGridSide * kLightGridSide;
inline constexpr float kLightGridMinExtent = 10000.0f;

class WorldLights {
public:
    // Appends a copy of the light (null is ignored).
    void Add(const Light *light);
    // Empties the lights and the grid.
    void Begin();
    // Builds the grid over the lights added since Begin.
    void Finish();
    // The lights that reach the point, nearest first (ties in cell order).
    void Query(const float *point, std::vector<const Light *> &out) const;

    const std::vector<Light> &Lights() const { return lights_; }
    bool GridBuilt() const { return built_; }
    // The list of light indexes of cell (x, y, z).
    const std::vector<int> &Cell(int x, int y, int z) const;

private:
    int CellOf(float value, int axis) const;

    std::vector<Light> lights_;
    bool built_ = false;
    float origin_[3] = {};
    float extent_[3] = {};
    std::vector<std::vector<int>> cells_;
};

}  // namespace marrow

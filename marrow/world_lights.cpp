// World lights and the grid that bounds a point query to one cell's lights.
#include "marrow/world_lights.h"

#include <algorithm>
#include <cmath>

namespace marrow {

// Collects copies of lights, then sorts their indexes into grid cells so that a point query tests
// one cell's list. The order is Begin, Add for each light, Finish, then Query; a light added after
// Finish is in no cell until the next Finish. Query hands out pointers into lights_, which a later
// Add or Begin can invalidate.
void WorldLights::Add(const Light *light)
{
    if (light)
        lights_.push_back(*light);
}

void WorldLights::Begin()
{
    lights_.clear();
    cells_.clear();
    built_ = false;
}

int WorldLights::CellOf(float value, int axis) const
{
    // With an extent of 10000 a cell is 312.5 wide: 1000 past the origin gives 3.2, so cell 3.
    float cell = std::floor((value - origin_[axis]) / extent_[axis] * kLightGridSide);
    if (!(cell >= 0.0f))  // NaN lands in the first cell too
        return 0;
    // The grid's far edge computes to 32 and is clamped to 31, before the cast so that huge values
    // never reach it.
    return cell > kLightGridSide - 1 ? kLightGridSide - 1 : (int)cell;
}

void WorldLights::Finish()
{
    cells_.assign(kLightGridCells, {});
    built_ = true;
    if (lights_.empty())
        return;
    float high[3];
    for (int k = 0; k < 3; k++) {
        origin_[k] = 1e30f;
        high[k] = -1e30f;
    }
    for (const Light &l : lights_)
        for (int k = 0; k < 3; k++) {
            origin_[k] = std::min(origin_[k], l.origin[k] - l.radius);
            high[k] = std::max(high[k], l.origin[k] + l.radius);
        }
    // The minimum also keeps CellOf from dividing by zero for a lone light of radius 0.
    for (int k = 0; k < 3; k++)
        extent_[k] = std::max(kLightGridMinExtent, high[k] - origin_[k]);
    for (size_t i = 0; i < lights_.size(); i++) {
        const Light &l = lights_[i];
        int lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            lo[k] = CellOf(l.origin[k] - l.radius, k);
            hi[k] = CellOf(l.origin[k] + l.radius, k);
        }
        // The light's whole bounding box is entered, corners beyond its sphere included; Query's
        // distance test drops those.
        for (int x = lo[0]; x <= hi[0]; x++)
            for (int y = lo[1]; y <= hi[1]; y++)
                for (int z = lo[2]; z <= hi[2]; z++)
                    cells_[x * 1024 + y * 32 + z].push_back((int)i);
    }
}

const std::vector<int> &WorldLights::Cell(int x, int y, int z) const
{
    static const std::vector<int> none;
    if (cells_.empty() || (unsigned)x >= 32 || (unsigned)y >= 32 || (unsigned)z >= 32)
        return none;
    return cells_[x * 1024 + y * 32 + z];
}

void WorldLights::Query(const float *point, std::vector<const Light *> &out) const
{
    out.clear();
    if (!built_ || lights_.empty() || !point)
        return;
    const std::vector<int> &cell =
        cells_[CellOf(point[0], 0) * 1024 + CellOf(point[1], 1) * 32 + CellOf(point[2], 2)];
    std::vector<std::pair<float, const Light *>> kept;
    for (int i : cell) {
        const Light &l = lights_[i];
        float dx = l.origin[0] - point[0], dy = l.origin[1] - point[1], dz = l.origin[2] - point[2];
        float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (l.radius >= distance)
            kept.emplace_back(distance, &l);
    }
    // Cells list indexes in ascending order, so lights at equal distance stay in the order they
    // were added.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &k : kept)
        out.push_back(k.second);
}

}  // namespace marrow

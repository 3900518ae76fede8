// The geometric tests of instance traces: ray against box, segment against triangle, and the
// separating-axis test of a box and a triangle.
#pragma once
#include "marrow/model_data.h"

namespace marrow {

// True when the ray (o, d) may reach the box: an unbounded box always, an empty one never.
bool RayHitsBox(const ModelBox &box, const Vec3 &o, const Vec3 &d);
// The parameter in [0, 1) where the segment o + t delta meets the triangle, or -1.
float SegmentTriangle(const Vec3 &o, const Vec3 &delta, const Vec3 &t0, const Vec3 &t1, const Vec3 &t2);
// True when the box (centre, half extents) and the triangle overlap; touching counts.
bool BoxOverlapsTriangle(const Vec3 &center, const Vec3 &half, const Vec3 tri[3]);

}  // namespace marrow

// Ray-box, segment-triangle and box-triangle tests of the instance traces.
#include "marrow/trace_geometry.h"

#include <algorithm>
#include <cmath>

namespace marrow {

// Tests rays, segments and boxes against the simple shapes of a model. RayHitsBox is a coarse
// filter that may accept a near miss, while SegmentTriangle gives the exact point along the
// segment and BoxOverlapsTriangle looks for an axis that separates the two shapes. The functions
// share no state.
static constexpr float kRayAxisMin = 0.02f;  // a ray steeper than this along no axis is refused

static Vec3 Sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
static float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

bool RayHitsBox(const ModelBox &box, const Vec3 &o, const Vec3 &d)
{
    if (box.infinite)
        return true;
    if (box.empty)
        return false;
    // A ray that starts beyond a side and points away from it cannot come back.
    for (int k = 0; k < 3; k++)
        if ((d[k] > 0 && o[k] > box.maxs[k]) || (d[k] < 0 && o[k] < box.mins[k]))
            return false;
    int axis = 0;
    for (int k = 1; k < 3; k++)
        if (std::fabs(d[k]) > std::fabs(d[axis]))
            axis = k;
    if (std::fabs(d[axis]) < kRayAxisMin)
        return false;
    // Between these two parameters the ray is within the box on its steepest axis. The other axes
    // are checked one by one over that whole stretch. For a box from 0 to 10, origin (-10, 5, 5)
    // and direction (1, 0.5, 0), they are 10 and 20; y runs from 10 to 15 and just touches.
    float t1 = (box.mins[axis] - o[axis]) / d[axis], t2 = (box.maxs[axis] - o[axis]) / d[axis];
    for (int k = 0; k < 3; k++) {
        if (k == axis)
            continue;
        float a = o[k] + t1 * d[k], b = o[k] + t2 * d[k];
        if (std::max(a, b) < box.mins[k] || std::min(a, b) > box.maxs[k])
            return false;
    }
    return true;
}

float SegmentTriangle(const Vec3 &o, const Vec3 &delta, const Vec3 &t0, const Vec3 &t1, const Vec3 &t2)
{
    Vec3 n = Cross(Sub(t1, t0), Sub(t2, t0));
    float det = Dot(delta, n);
    // Near zero when the segment runs parallel to the plane or the triangle has no area; dividing
    // would be meaningless.
    if (std::fabs(det) < 1e-12f)
        return -1.0f;
    float t = Dot(Sub(t0, o), n) / det;
    if (!(t >= 0.0f && t < 1.0f))
        return -1.0f;
    Vec3 p = {o[0] + t * delta[0], o[1] + t * delta[1], o[2] + t * delta[2]};
    const Vec3 *v[3] = {&t0, &t1, &t2};
    int positive = 0, negative = 0;
    for (int e = 0; e < 3; e++) {
        // The sign tells on which side of the edge the point lies. A point on an edge gives 0 and
        // counts in both totals, so edges belong to the triangle.
        float s = Dot(Cross(Sub(*v[(e + 1) % 3], *v[e]), Sub(p, *v[e])), n);
        positive += s >= 0.0f;
        negative += s <= 0.0f;
    }
    return positive == 3 || negative == 3 ? t : -1.0f;
}

// Projections of the triangle and the box on an axis; false when they are apart.
static bool OverlapOnAxis(const Vec3 &axis, const Vec3 v[3], const Vec3 &half)
{
    float p0 = Dot(v[0], axis), p1 = Dot(v[1], axis), p2 = Dot(v[2], axis);
    float r = half[0] * std::fabs(axis[0]) + half[1] * std::fabs(axis[1]) + half[2] * std::fabs(axis[2]);
    return !(std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r);
}

bool BoxOverlapsTriangle(const Vec3 &center, const Vec3 &half, const Vec3 tri[3])
{
    // Moving the box centre to the origin lets its projection be described by one radius.
    Vec3 v[3] = {Sub(tri[0], center), Sub(tri[1], center), Sub(tri[2], center)};
    Vec3 edges[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // An edge parallel to a box axis gives a zero vector; all projections are then 0,
            // which separates nothing.
            Vec3 unit{};
            unit[i] = 1.0f;
            if (!OverlapOnAxis(Cross(unit, edges[j]), v, half))
                return false;
        }
    for (int k = 0; k < 3; k++) {
        float lo = std::min({v[0][k], v[1][k], v[2][k]}), hi = std::max({v[0][k], v[1][k], v[2][k]});
        if (lo > half[k] || hi < -half[k])
            return false;
    }
    return OverlapOnAxis(Cross(edges[0], edges[1]), v, half);
}

}  // namespace marrow

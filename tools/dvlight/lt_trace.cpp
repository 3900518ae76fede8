// Ray tracing through the map: point in leaf, segment traces, brush models and ray hits on faces.
#include "tools/dvlight/dvlight.h"

#include <algorithm>
#include <cmath>

// Answers visibility questions by walking the map's BSP tree. A segment is split at each plane it
// crosses and followed near side first, so the first opaque leaf met gives the hit fraction and
// the node whose plane was crossed to enter it. Opaque brush models are traced separately, with
// fractions along the same segment so the two results can be compared. Ray casts then use the hit
// node's plane to look up candidate faces and test the hit point against their outlines.
static const float RAY_LENGTH = 16384.0f;
static const float PARALLEL_EPSILON = 1e-6f;

// Child numbers below zero encode leaves as their bitwise complement, so -1 is leaf 0. A point
// exactly on a plane goes to child 0.
int LT_PointInLeaf(const float p[3])
{
    int index = lt.world_headnode;
    while (index >= 0) {
        const lt_node_t &node = lt.nodes[(size_t)index];
        const lt_plane_t &pl = lt.planes[(size_t)node.plane];
        float d = p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist;
        index = node.children[d >= 0 ? 0 : 1];
    }
    return ~index;
}

// f0 and f1 are the fractions of the whole segment at p0 and p1, and last is the node whose plane
// was crossed most recently. A segment starting in an opaque leaf reports the caller's last, here
// -1. The outputs are untouched when 0 is returned.
int LT_TraceLine(int node, float f0, float f1, const float p0[3], const float p1[3], int last, float *outfrac,
                 int *outnode)
{
    if (node < 0) {
        if (lt.leafs[(size_t)~node].contents & lt.set.opaque) {
            *outfrac = f0;
            *outnode = last;
            return 1;
        }
        return 0;
    }
    const lt_node_t &n = lt.nodes[(size_t)node];
    const lt_plane_t &pl = lt.planes[(size_t)n.plane];
    float d0 = p0[0] * pl.normal[0] + p0[1] * pl.normal[1] + p0[2] * pl.normal[2] - pl.dist;
    float d1 = p1[0] * pl.normal[0] + p1[1] * pl.normal[1] + p1[2] * pl.normal[2] - pl.dist;
    if (d0 >= 0 && d1 >= 0)
        return LT_TraceLine(n.children[0], f0, f1, p0, p1, last, outfrac, outnode);
    if (d0 < 0 && d1 < 0)
        return LT_TraceLine(n.children[1], f0, f1, p0, p1, last, outfrac, outnode);
    // The ends lie on different sides, so the divisor cannot be zero. With d0 = 30 and d1 = -10, t
    // is 0.75.
    float t = d0 / (d0 - d1);
    float mid[3];
    for (int k = 0; k < 3; k++)
        mid[k] = p0[k] + (p1[k] - p0[k]) * t;
    float fmid = f0 + (f1 - f0) * t;
    int nearside = d0 >= 0 ? 0 : 1;
    if (LT_TraceLine(n.children[nearside], f0, fmid, p0, mid, last, outfrac, outnode))
        return 1;
    return LT_TraceLine(n.children[nearside ^ 1], fmid, f1, mid, p1, node, outfrac, outnode);
}

// Returns the smallest hit fraction over the opaque brush models, or 2.0, beyond any point on the
// segment, when none blocks.
float LT_BrushModelBlocks(const float start[3], const float end[3])
{
    float result = 2.0f;
    for (const lt_bmodel_t &m : lt.opaque_bmodels) {
        float enter = 0, exit = 1;
        bool miss = false;
        for (int k = 0; k < 3 && !miss; k++) {
            float delta = end[k] - start[k];
            // A segment nearly parallel to a pair of box sides would divide by almost zero, so its
            // start alone decides for that axis.
            if (std::fabs(delta) < PARALLEL_EPSILON) {
                miss = start[k] < m.mins[k] || start[k] > m.maxs[k];
                continue;
            }
            float t1 = (m.mins[k] - start[k]) / delta, t2 = (m.maxs[k] - start[k]) / delta;
            if (t1 > t2)
                std::swap(t1, t2);
            // The segment is in the box only where all three axis intervals overlap: 0.2 to 0.4 on
            // x and 0.5 to 0.6 on y is a miss.
            enter = std::max(enter, t1);
            exit = std::min(exit, t2);
            miss = enter > exit;
        }
        if (miss)
            continue;
        float frac;
        int node;
        // The box is only a quick filter; the model's own tree decides whether it blocks.
        if (LT_TraceLine(m.headnode, 0, 1, start, end, -1, &frac, &node))
            result = std::min(result, frac);
    }
    return result;
}

int LT_Occluded(const float start[3], const float end[3])
{
    float frac;
    int node;
    if (LT_TraceLine(lt.world_headnode, 0, 1, start, end, -1, &frac, &node))
        return 1;
    return !lt.opaque_bmodels.empty() && LT_BrushModelBlocks(start, end) <= 1.0f;
}

// Whether the point lies inside the face's polygon, widened by one unit, whatever its winding.
static bool InsidePolygon(const lt_face_t &f, const float hit[3])
{
    if (f.numverts == 0)
        return true;
    const float *n = f.plane.normal;
    float lo = 1e9f, hi = -1e9f;
    for (int k = 0; k < f.numverts; k++) {
        const float *a = &lt.verts[(size_t)(f.firstvert + k) * 3];
        const float *b = &lt.verts[(size_t)(f.firstvert + (k + 1) % f.numverts) * 3];
        float e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // The cross product lies in the face plane at right angles to the edge, so the dot product
        // below, divided by the edge length, is a signed distance from that edge.
        float c[3] = {n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2], n[0] * e[1] - n[1] * e[0]};
        float len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        float d = (c[0] * (hit[0] - a[0]) + c[1] * (hit[1] - a[1]) + c[2] * (hit[2] - a[2])) / (len + 1e-6f);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // The centre of a 64-unit square is 32 from every edge, all positive or all negative by
    // winding. A point 3 units outside one edge gives -3 and 67, and fails both tests.
    return lo >= -1 || hi <= 1;
}

// Returns the index of the first listed face containing the hit point, or -1. The lists are
// indexed by plane number. hit may be written even when -1 is returned.
int LT_CastRay(const float start[3], const float dir[3], const std::vector<std::vector<int>> &lists, int frontonly,
               float hit[3])
{
    float end[3];
    for (int k = 0; k < 3; k++)
        end[k] = start[k] + dir[k] * RAY_LENGTH;
    float frac;
    int node;
    // A negative node means the ray began inside an opaque leaf, so there is no plane to look up.
    if (!LT_TraceLine(lt.world_headnode, 0, 1, start, end, -1, &frac, &node) || node < 0)
        return -1;
    if (!lt.opaque_bmodels.empty() && LT_BrushModelBlocks(start, end) < frac)
        return -1;
    const std::vector<int> &list = lists[(size_t)lt.nodes[(size_t)node].plane];
    if (list.empty())
        return -1;
    for (int k = 0; k < 3; k++)
        hit[k] = start[k] + (end[k] - start[k]) * frac;
    for (int fi : list) {
        const lt_face_t &f = lt.faces[(size_t)fi];
        // Skips faces seen from behind or edge-on.
        if (frontonly && dir[0] * f.plane.normal[0] + dir[1] * f.plane.normal[1] + dir[2] * f.plane.normal[2] >= 0)
            continue;
        if (InsidePolygon(f, hit))
            return fi;
    }
    return -1;
}

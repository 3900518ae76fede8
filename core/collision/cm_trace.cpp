// Traces, point contents, leaf lists and the box hull of the collision map.
#include <cmath>
#include <cstring>

#include "core/collision/cm_local.h"
#include "core/common.h"
#include "core/shared.h"

namespace {

// State of the one trace in progress (traces are not re-entrant).
struct TraceWork {
    vec3_t start, end;
    vec3_t mins, maxs;
    // Symmetric half-size for the tree walk, the larger of -mins and maxs on each axis. Brush
    // clipping uses the true mins and maxs instead.
    vec3_t extents;
    bool ispoint;
    int contents;
    Trace trace;
};

TraceWork tw;
CmStats stats;
bool stats_enabled = true;

// Stamps and counters run for as long as the process does: they wrap instead of overflowing.
void Bump(int32_t &counter) { counter = (int32_t)((uint32_t)counter + 1u); }

// Walks down from num until the child index turns negative and returns that leaf's number. A
// negative num is already a leaf and comes straight back decoded.
int LeafFromPoint(const vec3_t p, int num)
{
    while (num >= 0) {
        const MapNode &node = cm.nodes[num];
        const Plane *plane = node.plane;
        float d = plane->type < 3 ? p[plane->type] - plane->dist : DotProduct(plane->normal, p) - plane->dist;
        // A point exactly on the plane has d == 0 and goes to the front, child 0; only d < 0 picks
        // child 1.
        num = node.children[d < 0];
    }
    if (stats_enabled)
        Bump(stats.pointLeafs);
    // Undoes the leaf encoding: -1 gives leaf 0, -5 gives leaf 4.
    return -1 - num;
}

struct LeafList {
    int *list;
    int count, max;
    // First node whose plane splits the box, or -1 while the box has stayed on one side of each
    // plane met.
    int topnode;
    const float *mins, *maxs;
};

void BoxLeafs_r(LeafList &ll, int nodenum)
{
    // Recurses only into the front child of a split and loops on for the back child, which keeps
    // the stack shallower.
    while (nodenum >= 0) {
        const MapNode &node = cm.nodes[nodenum];
        const Plane *plane = node.plane;
        int s;
        // The axial shortcut yields the same codes as BoxOnPlaneSide: 1 front, 2 back, 3 both.
        // With dist 10, a box from 10 to 20 is in front, one from 0 to 10 is behind and one from 5
        // to 15 is split.
        if (plane->type < 3) {
            if (plane->dist <= ll.mins[plane->type])
                s = 1;
            else if (plane->dist < ll.maxs[plane->type])
                s = 3;
            else
                s = 2;
        } else {
            s = BoxOnPlaneSide(ll.mins, ll.maxs, plane);
        }
        if (s == 1) {
            nodenum = node.children[0];
        } else if (s == 2) {
            nodenum = node.children[1];
        } else {
            if (ll.topnode == -1)
                ll.topnode = nodenum;
            BoxLeafs_r(ll, node.children[0]);
            nodenum = node.children[1];
        }
    }
    // Once the list is full, further leaves are dropped without notice, so a count equal to max
    // may mean an incomplete list.
    if (ll.count < ll.max)
        ll.list[ll.count++] = -1 - nodenum;
}

int BoxLeafsFrom(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *topnode, int headnode)
{
    LeafList ll{list, 0, listsize, -1, mins, maxs};
    BoxLeafs_r(ll, headnode);
    if (topnode)
        *topnode = ll.topnode;
    return ll.count;
}

// Offset of the box corner that reaches furthest into a plane.
void CornerOffset(const Plane *plane, vec3_t ofs)
{
    // Picks the corner per axis by the sign of the normal. For normal (1, 0, 0) and a box from -16
    // to 16 the x offset is -16, so subtracting the dot product moves the plane out by 16 and the
    // box can then be tested as a point.
    for (int j = 0; j < 3; j++)
        ofs[j] = plane->normal[j] < 0 ? tw.maxs[j] : tw.mins[j];
}

// Clips the move against the brush as an intersection of half-spaces: enterfrac is the latest
// entry through a side, leavefrac the earliest exit. The trace changes only for a start inside the
// brush or a hit nearer than the one it already holds.
void CM_ClipBoxToBrush(const vec3_t p1, const vec3_t p2, Trace *trace, const MapBrush *brush)
{
    // Without sides the loop would never set startout, and the brush would count as solid
    // everywhere.
    if (!brush->numsides)
        return;
    if (stats_enabled)
        Bump(stats.brushClips);
    float enterfrac = -1, leavefrac = 1;
    const Plane *clipplane = nullptr;
    const MapBrushSide *leadside = nullptr;
    bool getout = false, startout = false;

    for (int i = 0; i < brush->numsides; i++) {
        const MapBrushSide *side = &cm.brushsides[brush->firstbrushside + i];
        const Plane *plane = side->plane;
        float dist = plane->dist;
        if (!tw.ispoint) {
            vec3_t ofs;
            CornerOffset(plane, ofs);
            dist -= DotProduct(ofs, plane->normal);
        }
        float d1 = DotProduct(p1, plane->normal) - dist;
        float d2 = DotProduct(p2, plane->normal) - dist;
        if (d2 > 0)
            getout = true;
        if (d1 > 0)
            startout = true;
        if (d1 > 0 && d2 >= d1)
            return;  // the move never enters this brush
        // The whole move lies behind this side, so the side limits neither entry nor exit.
        if (d1 <= 0 && d2 <= 0)
            continue;
        if (d1 > d2) {
            // Entry is pulled back by DIST_EPSILON to keep the end off the surface: d1 = 10 and d2
            // = -10 give 9.96875 / 20 = 0.4984375 rather than 0.5.
            float f = (d1 - DIST_EPSILON) / (d1 - d2);
            if (f > enterfrac) {
                enterfrac = f;
                clipplane = plane;
                leadside = side;
            }
        } else {
            // Both numerator and denominator are negative or near zero here: d1 = -10 and d2 = 10
            // give -9.96875 / -20 = 0.4984375, so the exit also comes slightly early.
            float f = (d1 + DIST_EPSILON) / (d1 - d2);
            if (f < leavefrac)
                leavefrac = f;
        }
    }
    // The start is behind or on every side. Only the solid flags are set; fraction, plane and
    // contents keep their values, so callers have to look at startsolid as well.
    if (!startout) {
        trace->startsolid = 1;
        if (!getout)
            trace->allsolid = 1;
        return;
    }
    // If the move leaves through one side before it has entered through all the others, it passes
    // by the brush. An enterfrac still at -1 means no side was entered.
    if (enterfrac < leavefrac && enterfrac > -1 && enterfrac < trace->fraction) {
        if (!clipplane)
            Com_Error(ERR_FATAL, "%s: clipplane was NULL!\n", "CM_ClipBoxToBrush");
        // A start closer than DIST_EPSILON gives a negative fraction: d1 = 0.01 and d2 = -0.99
        // give -0.02125, which becomes 0 so that the move never goes backwards.
        trace->fraction = enterfrac < 0 ? 0 : enterfrac;
        trace->plane = *clipplane;
        trace->surface = leadside->surface;
        trace->contents = brush->contents;
    }
}

// Stationary counterpart of CM_ClipBoxToBrush: one side with the box wholly in front proves there
// is no overlap. A box that exactly touches a side is not in front of it.
void CM_TestBoxInBrush(const vec3_t p1, Trace *trace, const MapBrush *brush)
{
    if (!brush->numsides)
        return;
    for (int i = 0; i < brush->numsides; i++) {
        const Plane *plane = cm.brushsides[brush->firstbrushside + i].plane;
        vec3_t ofs;
        CornerOffset(plane, ofs);
        float dist = plane->dist - DotProduct(ofs, plane->normal);
        if (DotProduct(p1, plane->normal) - dist > 0)
            return;
    }
    trace->startsolid = trace->allsolid = 1;
    trace->fraction = 0;
    trace->contents = brush->contents;
}

// Visits each brush of a leaf once per trace; returns the brushes that share the mask.
template <typename Fn>
void ForLeafBrushes(int leafnum, Fn fn)
{
    const MapLeaf &leaf = cm.leafs[leafnum];
    // The leaf's contents act as a quick filter: with no bit in common with the mask, its brush
    // list is not read at all.
    if (!(leaf.contents & tw.contents))
        return;
    for (int k = 0; k < leaf.numleafbrushes; k++) {
        MapBrush *b = &cm.brushes[cm.leafbrushes[leaf.firstleafbrush + k]];
        if (b->checkcount == cm.checkCount)
            continue;
        // Stamped before the mask test, so a brush listed in several leaves is rejected only once.
        // This works because the mask stays the same throughout a trace.
        b->checkcount = cm.checkCount;
        if (!(b->contents & tw.contents))
            continue;
        if (!fn(b))
            return;
    }
}

void CM_TraceToLeaf(int leafnum)
{
    ForLeafBrushes(leafnum, [](MapBrush *b) {
        CM_ClipBoxToBrush(tw.start, tw.end, &tw.trace, b);
        // At fraction 0 nothing nearer can be found, so the rest of the leaf is skipped.
        return tw.trace.fraction != 0;
    });
}

void CM_TestInLeaf(int leafnum)
{
    ForLeafBrushes(leafnum, [](MapBrush *b) {
        CM_TestBoxInBrush(tw.start, &tw.trace, b);
        return tw.trace.fraction != 0;
    });
}

// Walks the part of the move from p1 to p2, which covers fractions p1f to p2f of the whole move.
// The side holding the start goes first, so an early hit lets the later parts be skipped.
void CM_TraceNode_r(int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2)
{
    if (tw.trace.fraction <= p1f)
        return;  // already hit something nearer
    if (num < 0) {
        CM_TraceToLeaf(-1 - num);
        return;
    }
    const MapNode &node = cm.nodes[num];
    const Plane *plane = node.plane;
    float t1, t2, offset;
    if (plane->type < 3) {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
        offset = tw.extents[plane->type];
    } else {
        t1 = DotProduct(plane->normal, p1) - plane->dist;
        t2 = DotProduct(plane->normal, p2) - plane->dist;
        // Reach of the box along a slanted normal: extents (16, 16, 32) and normal (0.6, 0, 0.8)
        // give 9.6 + 25.6 = 35.2.
        offset = tw.ispoint ? 0
                            : fabsf(tw.extents[0] * plane->normal[0]) + fabsf(tw.extents[1] * plane->normal[1]) +
                                  fabsf(tw.extents[2] * plane->normal[2]);
    }
    if (t1 >= offset && t2 >= offset) {
        CM_TraceNode_r(node.children[0], p1f, p2f, p1, p2);
        return;
    }
    if (t1 < -offset && t2 < -offset) {
        CM_TraceNode_r(node.children[1], p1f, p2f, p1, p2);
        return;
    }
    int side;
    float frac, frac2;
    // The two parts overlap by the width of the box, since it can touch both sides at once. With
    // t1 = 32, t2 = -32 and offset 16, the near side is walked up to about 0.75 and the far side
    // from about 0.25.
    if (t1 < t2) {
        float idist = 1.0f / (t1 - t2);
        side = 1;
        frac2 = (t1 + offset + DIST_EPSILON) * idist;
        frac = (t1 - offset + DIST_EPSILON) * idist;
    } else if (t1 > t2) {
        float idist = 1.0f / (t1 - t2);
        side = 0;
        frac2 = (t1 - offset - DIST_EPSILON) * idist;
        frac = (t1 + offset + DIST_EPSILON) * idist;
    } else {
        // A move parallel to the plane and within reach of it gets no split point, so both
        // children receive the whole move.
        side = 0;
        frac = 1;
        frac2 = 0;
    }
    frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
    // Turns the fraction of this part into one of the whole move: 0.5 of the part from 0.5 to 1 is
    // 0.75. The comparison with trace.fraction relies on that scale.
    float midf = p1f + (p2f - p1f) * frac;
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    CM_TraceNode_r(node.children[side], p1f, midf, p1, mid);

    frac2 = frac2 < 0 ? 0 : frac2 > 1 ? 1 : frac2;
    midf = p1f + (p2f - p1f) * frac2;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + frac2 * (p2[i] - p1[i]);
    CM_TraceNode_r(node.children[side ^ 1], midf, p2f, mid, p2);
}

void PositionTest(int headnode)
{
    int leafs[MAX_POSITION_LEAFS];
    vec3_t c1, c2;
    for (int i = 0; i < 3; i++) {
        // Grown by one unit on each side so that leaves the box merely touches are tested too:
        // start 100 with mins -16 gives 83.
        c1[i] = tw.start[i] + tw.mins[i] - 1;
        c2[i] = tw.start[i] + tw.maxs[i] + 1;
    }
    int n = BoxLeafsFrom(c1, c2, leafs, MAX_POSITION_LEAFS, nullptr, headnode);
    for (int i = 0; i < n; i++) {
        CM_TestInLeaf(leafs[i]);
        // CM_TestBoxInBrush sets allsolid on the first overlap, and no further leaf can change the
        // answer.
        if (tw.trace.allsolid)
            break;
    }
}

// The local frame of a rotated inline model: p becomes (p.forward, -p.right, p.up).
void RotatePoint(vec3_t p, const vec3_t forward, const vec3_t right, const vec3_t up)
{
    // A copy is needed because p is overwritten while its old values are still being read.
    vec3_t t = {p[0], p[1], p[2]};
    p[0] = DotProduct(t, forward);
    p[1] = -DotProduct(t, right);
    p[2] = DotProduct(t, up);
}

bool IsRotated(int headnode, const vec3_t angles)
{
    // The box hull stays axis-aligned whatever the angles, so its traces skip the rotation.
    return headnode != cm.boxHeadnode && (angles[0] || angles[1] || angles[2]);
}

}  // namespace

Trace *CM_BoxTrace(Trace *result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                   int headnode, int brushmask)
{
    // A new stamp makes every brush count as untested; it must change before any leaf is visited.
    Bump(cm.checkCount);
    if (!cm.checkCount)
        Bump(cm.checkCount);  // 0 is the stamp of brushes no trace has tested yet
    if (stats_enabled)
        Bump(stats.traces);
    memset(&tw.trace, 0, sizeof(tw.trace));
    tw.trace.fraction = 1;
    tw.trace.surface = &cm_nullSurface;
    if (!cm.numNodes) {
        *result = tw.trace;
        return result;
    }
    tw.contents = brushmask;
    for (int i = 0; i < 3; i++) {
        tw.start[i] = start[i];
        tw.end[i] = end[i];
        tw.mins[i] = mins[i];
        tw.maxs[i] = maxs[i];
    }
    // A move of zero length has no direction to clip along, so it becomes an overlap test that
    // yields fraction 0 or 1.
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        PositionTest(headnode);
        for (int i = 0; i < 3; i++)
            tw.trace.endpos[i] = start[i];
        *result = tw.trace;
        return result;
    }
    tw.ispoint = !mins[0] && !mins[1] && !mins[2] && !maxs[0] && !maxs[1] && !maxs[2];
    for (int i = 0; i < 3; i++)
        tw.extents[i] = tw.ispoint ? 0 : (-mins[i] > maxs[i] ? -mins[i] : maxs[i]);
    CM_TraceNode_r(headnode, 0, 1, start, end);
    // An unobstructed move returns end itself, free of the rounding that interpolation could add.
    for (int i = 0; i < 3; i++)
        tw.trace.endpos[i] = tw.trace.fraction == 1 ? end[i] : start[i] + tw.trace.fraction * (end[i] - start[i]);
    *result = tw.trace;
    return result;
}

// Moves the line into the model's frame, traces there and turns the hit normal back. The box's
// mins and maxs are not rotated.
Trace *CM_TransformedBoxTrace(Trace *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                              const vec3_t maxs, int headnode, int brushmask, const vec3_t origin,
                              const vec3_t angles)
{
    vec3_t ls, le, forward, right, up;
    for (int i = 0; i < 3; i++) {
        ls[i] = start[i] - origin[i];
        le[i] = end[i] - origin[i];
    }
    bool rotated = IsRotated(headnode, angles);
    if (rotated) {
        AngleVectors(angles, forward, right, up);
        RotatePoint(ls, forward, right, up);
        RotatePoint(le, forward, right, up);
    }
    CM_BoxTrace(result, ls, le, mins, maxs, headnode, brushmask);
    if (rotated && result->fraction != 1) {
        vec3_t back = {-angles[0], -angles[1], -angles[2]};
        AngleVectors(back, forward, right, up);
        RotatePoint(result->plane.normal, forward, right, up);
    }
    // The traced end position is in the model's frame, so it is rebuilt from the caller's start
    // and end; the fraction is the same in both frames.
    for (int i = 0; i < 3; i++)
        result->endpos[i] = start[i] + result->fraction * (end[i] - start[i]);
    return result;
}

int CM_PointContents(const vec3_t p, int headnode)
{
    if (!cm.numNodes)
        return 0;
    return cm.leafs[LeafFromPoint(p, headnode)].contents;
}

int CM_TransformedPointContents(const vec3_t p, int headnode, const vec3_t origin, const vec3_t angles)
{
    if (!cm.numNodes)
        return 0;  // no tree to walk
    vec3_t local = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    if (IsRotated(headnode, angles)) {
        vec3_t forward, right, up;
        AngleVectors(angles, forward, right, up);
        RotatePoint(local, forward, right, up);
    }
    return cm.leafs[LeafFromPoint(local, headnode)].contents;
}

int CM_PointLeaf(const vec3_t p)
{
    if (!cm.numPlanes)
        return 0;
    return LeafFromPoint(p, 0);
}

int CM_BoxLeafs(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *topnode)
{
    if (!cm.numNodes) {  // an empty world is its one leaf
        if (topnode)
            *topnode = -1;
        if (listsize < 1)
            return 0;
        list[0] = 0;
        return 1;
    }
    return BoxLeafsFrom(mins, maxs, list, listsize, topnode, cm.models[0].headnode);
}

// Rewrites the one shared box hull and returns its head node for use as the headnode of a trace.
// The next call replaces the box, so trace against it first.
int CM_SetBoxHull(const vec3_t mins, const vec3_t maxs)
{
    Plane *p = &cm.planes[cm.boxFirstPlane];
    // Four planes per axis, two for each face with opposite distances: maxs 16 and mins -16 store
    // 16, -16, -16 and 16.
    for (int axis = 0; axis < 3; axis++) {
        p[axis * 4 + 0].dist = maxs[axis];
        p[axis * 4 + 1].dist = -maxs[axis];
        p[axis * 4 + 2].dist = mins[axis];
        p[axis * 4 + 3].dist = -mins[axis];
    }
    return cm.boxHeadnode;
}

// Tells whether any leaf under the node lies in a cluster set in visbits, stopping at the first
// one found.
int CM_HeadnodeVisible(int nodenum, const byte *visbits)
{
    if (nodenum < 0) {
        int cluster = cm.leafs[-1 - nodenum].cluster;
        // A leaf without a cluster is never visible, and -1 must not be used to index the row.
        if (cluster == -1)
            return 0;
        // One bit per cluster, lowest bit first: cluster 13 is bit 5 of byte 1.
        return (visbits[cluster >> 3] & (1 << (cluster & 7))) != 0;
    }
    const MapNode &node = cm.nodes[nodenum];
    if (CM_HeadnodeVisible(node.children[0], visbits))
        return 1;
    return CM_HeadnodeVisible(node.children[1], visbits);
}

// Refers to the live counters, so values read through it change with later traces and with
// CM_ClearStats.
const CmStats &CM_Stats(void) { return stats; }
void CM_ClearStats(void) { stats = CmStats{}; }
// Turning counting off keeps the totals so far; only CM_ClearStats zeroes them.
void CM_SetStatsEnabled(bool enabled) { stats_enabled = enabled; }
bool CM_StatsEnabled(void) { return stats_enabled; }

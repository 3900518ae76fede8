// Checks of a loaded map's indices against their tables, so that a hostile file is
// refused at load time instead of being read out of bounds by a later query.
#include <cstring>

#include "core/collision/cm_local.h"
#include "core/common.h"

namespace {

DV_NORETURN void Bad(const char *name, const char *what, int index)
{
    Com_Error(ERR_DROP, "CM_LoadMap: %s has a bad %s (%d)", name, what, index);
}

bool ValidChild(int child)
{
    return child >= 0 ? child < cm.numNodes : -1 - child < cm.numLeafs;
}

bool ValidRange(int first, int count, int size)
{
    return first >= 0 && count >= 0 && (int64_t)first + count <= size;
}

void CheckVisibility(const char *name)
{
    if (!cm.numVisibility)
        return;
    if (cm.numVisibility < 4)
        Bad(name, "visibility lump", cm.numVisibility);
    int32_t count;
    memcpy(&count, cm.visibility, 4);
    if (count < cm.numClusters || count > MAX_MAP_CLUSTERS || 4 + (int64_t)count * 8 > cm.numVisibility)
        Bad(name, "visibility cluster count", count);
    for (int i = 0; i < count * 2; i++) {
        const byte *p = cm.visibility + 4 + i * 4;
        int ofs = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        if (ofs < 0 || ofs > cm.numVisibility)
            Bad(name, "visibility offset", i / 2);
    }
}

// A trace loops over the brush list of every leaf it reaches. Lists that overlap, or a leaf
// under many nodes, would let one trace loop billions of times over the same entries.
void CheckLeafBrushVisits(const char *name)
{
    int64_t visits = 0;
    for (int i = 0; i < cm.numNodes; i++)
        for (int c : cm.nodes[i].children)
            if (c < 0)
                visits += cm.leafs[-1 - c].numleafbrushes;
    for (int i = 0; i < cm.numModels; i++)
        if (cm.models[i].headnode < 0)
            visits += cm.leafs[-1 - cm.models[i].headnode].numleafbrushes;
    if (visits > MAX_MAP_LEAFBRUSH_VISITS)
        Bad(name, "leaf brush lists: entries reached in all", visits > INT32_MAX ? INT32_MAX : (int)visits);
}

// Depth of every node's subtree, refusing loops and trees deeper than the traces may recurse.
// A node with two parents is refused too: shared subtrees would let one trace walk the same
// nodes exponentially often.
void CheckTree(const char *name)
{
    static uint8_t parents[MAX_MAP_NODES];
    memset(parents, 0, (size_t)cm.numNodes);
    for (int i = 0; i < cm.numNodes; i++)
        for (int c : cm.nodes[i].children)
            if (c >= 0 && parents[c]++)
                Bad(name, "node tree: a node has two parents, node", c);

    static int16_t state[MAX_MAP_NODES];  // 0 new, 1 on the path, 2 done
    static int16_t depth[MAX_MAP_NODES];
    static int32_t stack[MAX_MAP_NODES];
    memset(state, 0, sizeof(state[0]) * (size_t)cm.numNodes);
    for (int root = 0; root < cm.numNodes; root++) {
        if (state[root])
            continue;
        int top = 0;
        stack[top++] = root;
        state[root] = 1;
        while (top) {
            int n = stack[top - 1];
            bool descended = false;
            int d = 0;
            for (int c : cm.nodes[n].children) {
                if (c < 0)
                    continue;
                if (state[c] == 1)
                    Bad(name, "node tree: it loops at node", c);
                if (state[c] == 0) {
                    state[c] = 1;
                    stack[top++] = c;  // each node enters the stack once, so it cannot overflow
                    descended = true;
                    break;
                }
                d = depth[c] > d ? depth[c] : d;
            }
            if (descended)
                continue;
            if (d + 1 > MAX_MAP_TREE_DEPTH)
                Bad(name, "node tree: too deep at node", n);
            depth[n] = (int16_t)(d + 1);
            state[n] = 2;
            top--;
        }
    }
}

}  // namespace

void CM_ValidateMap(const char *name)
{
    // Leaf brush entries no leaf refers to are never read, so only referenced ones must be
    // brushes; a running count of bad entries keeps the check linear.
    static int32_t badBefore[MAX_MAP_LEAFBRUSHES + 1];
    badBefore[0] = 0;
    for (int i = 0; i < cm.numLeafBrushes; i++)
        badBefore[i + 1] = badBefore[i] + (cm.leafbrushes[i] >= cm.numBrushes);
    for (int i = 0; i < cm.numLeafs; i++) {
        const MapLeaf &l = cm.leafs[i];
        if (!ValidRange(l.firstleafbrush, l.numleafbrushes, cm.numLeafBrushes))
            Bad(name, "leaf brush range in leaf", i);
        if (badBefore[l.firstleafbrush + l.numleafbrushes] != badBefore[l.firstleafbrush])
            Bad(name, "leaf brush in leaf", i);
        if (l.cluster < -1)
            Bad(name, "cluster in leaf", i);
        if (l.area < 0 || (l.area >= cm.numAreas && !(l.area == 0 && cm.numAreas == 0)))
            Bad(name, "area in leaf", i);
    }
    for (int i = 0; i < cm.numBrushes; i++)
        if (!ValidRange(cm.brushes[i].firstbrushside, cm.brushes[i].numsides, cm.numBrushSides))
            Bad(name, "brush side range in brush", i);
    for (int i = 0; i < cm.numNodes; i++)
        if (!ValidChild(cm.nodes[i].children[0]) || !ValidChild(cm.nodes[i].children[1]))
            Bad(name, "child in node", i);
    for (int i = 0; i < cm.numModels; i++)
        if (!ValidChild(cm.models[i].headnode))
            Bad(name, "head node in model", i);
    CheckLeafBrushVisits(name);
    for (int i = 0; i < cm.numAreas; i++)
        if (!ValidRange(cm.areas[i].firstareaportal, cm.areas[i].numareaportals, cm.numAreaPortals))
            Bad(name, "portal range in area", i);
    for (int i = 0; i < cm.numAreaPortals; i++) {
        const MapAreaPortal &p = cm.areaportals[i];
        if (p.portalnum < 0 || p.portalnum >= MAX_MAP_AREAPORTALS)
            Bad(name, "portal number in area portal", i);
        if (p.otherarea < 0 || p.otherarea >= cm.numAreas)
            Bad(name, "other area in area portal", i);
    }
    CheckVisibility(name);
    CheckTree(name);
}

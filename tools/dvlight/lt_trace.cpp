// Ray tracing through the map: point in leaf, segment traces, brush models and ray hits on faces.
#include "tools/dvlight/dvlight.h"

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

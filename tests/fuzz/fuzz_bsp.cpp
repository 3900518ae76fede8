// Map files through the collision loader, then a few queries over whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/collision/cmodel.h"
#include "core/common.h"

static char printed[4096];
static void Discard(int, char *) {}

// Queries that walk every table the loader accepted: a bad index left in would surface here.
static void Exercise(void)
{
    const CmTables &t = CM_Tables();
    static const vec3_t zero = {0, 0, 0}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
    const vec3_t points[] = {{0, 0, 0}, {100, 50, 20}, {-300, 40, 8}, {3000, -2000, 500}};
    Trace tr;
    for (const float *a : points)
        for (const float *b : points) {
            CM_BoxTrace(&tr, a, b, zero, zero, 0, -1);
            CM_BoxTrace(&tr, a, b, mins, maxs, 0, -1);
            vec3_t angles = {10, 45, 0};
            for (int m = 1; m < t.numModels && m < 4; m++)
                CM_TransformedBoxTrace(&tr, a, b, mins, maxs, t.models[m].headnode, -1, points[1], angles);
        }
    for (const float *p : points) {
        CM_PointContents(p, 0);
        int leafs[64];
        CM_BoxLeafs(points[0], p, leafs, 64, nullptr);
    }
    int head = CM_SetBoxHull(mins, maxs);
    CM_BoxTrace(&tr, points[2], points[1], zero, zero, head, -1);
    for (int c = -1; c < t.numClusters && c < 64; c++) {
        CM_HeadnodeVisible(0, CM_ClusterPVS(c));
        CM_ClusterPHS(c);
    }
    byte bits[MAX_MAP_AREAS / 8];
    for (int a = 0; a < t.numAreas; a++) {
        CM_WriteAreaBits(bits, a);
        CM_AreasConnected(a, 0);
    }
    for (int p = 0; p < t.numAreaPortals && p < 32; p++)
        CM_SetAreaPortalState(p, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // the engine's messages are noise here
        return true;
    }();
    (void)once;
    std::vector<uint8_t> copy(data, data + size);  // exact size, so reads past the end are caught
    unsigned checksum;
    try {
        CM_LoadMapFromMemory("maps/fuzz.bsp", copy.data(), (int)copy.size(), &checksum);
        Exercise();
    } catch (const ComErrorJump &) {
    }
    return 0;
}

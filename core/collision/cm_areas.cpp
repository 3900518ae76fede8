// Visibility rows and area connectivity through area portals.
#include <cstring>

#include "core/collision/cm_local.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

// Expands run-length coded visibility rows for a cluster, and numbers areas by flooding through
// open portals. The row functions share ClusterRow but write to a static buffer each, so a
// returned row lasts only until the next call of the same function. Changes to cm.portalopen are
// followed at once by a reflood, because CM_AreasConnected and CM_WriteAreaBits just compare the
// flood numbers that the last flood left.
byte pvsrow[CM_VIS_ROW_BYTES];
byte phsrow[CM_VIS_ROW_BYTES];

int RowBytes(void) { return (cm.numClusters + 7) >> 3; }

int32_t VisOffset(int cluster, int which)
{
    // Past the 4-byte count lies a pair of 4-byte offsets per cluster: cluster 3 with which = 1 is
    // read at 4 + 7 * 4 = 32.
    const byte *p = cm.visibility + 4 + (cluster * 2 + which) * 4;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

byte *ClusterRow(int cluster, int which, byte *row)
{
    if (cluster < 0 || cluster >= cm.numClusters) {  // -1 and anything no leaf names
        memset(row, 0, (size_t)RowBytes());
        return row;
    }
    // Tested after the cluster range, so cluster -1 still sees nothing on a map without visibility
    // data, where a valid cluster gets a row of all ones.
    if (!cm.numVisibility) {
        CM_DecompressVis(nullptr, 0, row);
        return row;
    }
    int ofs = VisOffset(cluster, which);  // checked against the lump at load
    CM_DecompressVis(cm.visibility + ofs, cm.numVisibility - ofs, row);
    return row;
}

void FloodArea_r(int areanum, int floodnum)
{
    // The floodvalid stamp marks visited areas and ends the recursion on loops. Meeting another
    // flood's number means a one-way portal: if area 2 leads to 1 but 1 does not lead back, 1 gets
    // flood 1, then flood 2 runs into it and drops.
    MapArea *area = &cm.areas[areanum];
    if (area->floodvalid == cm.floodValid) {
        if (area->floodnum == floodnum)
            return;
        Com_Error(ERR_DROP, "%s: reflooded", "FloodArea_r");
    }
    area->floodnum = floodnum;
    area->floodvalid = cm.floodValid;
    for (int i = 0; i < area->numareaportals; i++) {
        const MapAreaPortal &p = cm.areaportals[area->firstareaportal + i];
        if (cm.portalopen[p.portalnum])
            FloodArea_r(p.otherarea, floodnum);
    }
}

bool NoAreas(void) { return map_noareas && map_noareas->value != 0; }

}  // namespace

void CM_DecompressVis(const byte *in, int inLength, byte *out)
{
    int row = RowBytes();
    if (!in || !cm.numVisibility) {
        memset(out, 0xff, (size_t)row);
        return;
    }
    const byte *end = in + (inLength > 0 ? inLength : 0);
    int n = 0;
    while (n < row) {
        if (in >= end)
            break;  // a row cut short by the lump's end reads as not visible
        if (*in) {
            out[n++] = *in++;
            continue;
        }
        if (in + 1 >= end)
            break;
        // A zero byte is followed by the length of its run: 05 00 02 80 expands to 05 00 00 80.
        // The run is clamped to the bytes left in the row, so a bad count cannot write past it.
        int c = in[1];
        in += 2;
        if (c > row - n) {
            c = row - n;
            Com_DPrintf("warning: Vis decompression overrun\n");
        }
        memset(out + n, 0, (size_t)c);
        n += c;
    }
    if (n < row)
        memset(out + n, 0, (size_t)(row - n));
}

byte *CM_ClusterPVS(int cluster) { return ClusterRow(cluster, 0, pvsrow); }
byte *CM_ClusterPHS(int cluster) { return ClusterRow(cluster, 1, phsrow); }

void CM_FloodAreaConnections(void)
{
    // Raising the counter makes the stamps of the previous flood stale without touching the areas.
    cm.floodValid++;
    int floodnum = 0;
    for (int i = 1; i < cm.numAreas; i++) {  // area 0 is the outside and never floods
        if (cm.areas[i].floodvalid == cm.floodValid)
            continue;
        floodnum++;
        FloodArea_r(i, floodnum);
    }
}

void CM_ResetPortals(void)
{
    memset(cm.portalopen, 0, sizeof(cm.portalopen));
    CM_FloodAreaConnections();
}

void CM_SetAreaPortalState(int portalnum, int open)
{
    if (portalnum < 0 || portalnum >= cm.numAreaPortals)
        Com_Error(ERR_DROP, "areaportal > numareaportals");
    cm.portalopen[portalnum] = open;
    CM_FloodAreaConnections();
}

void CM_GetAreaPortalStates(int *values, int count)
{
    for (int i = 0; i < count; i++)
        values[i] = i < MAX_MAP_AREAPORTALS && cm.portalopen[i] ? 1 : 0;
}

void CM_SetAreaPortalStates(const int *values, int count)
{
    for (int i = 0; i < count && i < MAX_MAP_AREAPORTALS; i++)
        cm.portalopen[i] = values[i] != 0;
    CM_FloodAreaConnections();
}

int CM_AreasConnected(int area1, int area2)
{
    if (NoAreas())
        return 1;
    if (area1 < 0 || area1 >= cm.numAreas || area2 < 0 || area2 >= cm.numAreas)
        Com_Error(ERR_DROP, "area > numareas");
    return cm.areas[area1].floodnum == cm.areas[area2].floodnum;
}

int CM_WriteAreaBits(byte *buffer, int area)
{
    int bytes = (cm.numAreas + 7) >> 3;
    if (NoAreas()) {
        memset(buffer, 0xff, (size_t)bytes);
        return bytes;
    }
    memset(buffer, 0, (size_t)bytes);
    if (area < 0 || area >= cm.numAreas)
        return bytes;  // an area no leaf names sees nothing
    int floodnum = cm.areas[area].floodnum;
    // Area 0 gets a bit for every area, whatever the flood numbers. Area 10 is bit 2 of byte 1.
    for (int i = 0; i < cm.numAreas; i++)
        if (cm.areas[i].floodnum == floodnum || !area)
            buffer[i >> 3] |= (byte)(1 << (i & 7));
    return bytes;
}

// The collision model: the solid geometry of the current map and the queries against it.
#pragma once
#include <cstdint>

#include "abi/types.h"

// Table capacities (map entries plus, where noted, the box hull's entries).
static const int MAX_MAP_PLANES = 65536;      // includes the 12 box planes
static const int MAX_MAP_NODES = 65536;       // includes the 6 box nodes
static const int MAX_MAP_LEAFS = 65536;       // plus the box leaf
static const int MAX_MAP_LEAFBRUSHES = 65536; // includes the box leaf's entry
static const int MAX_MAP_BRUSHES = 8192;      // includes the box brush
static const int MAX_MAP_BRUSHSIDES = 65536;  // includes the 6 box sides
static const int MAX_MAP_TEXINFO = 8192;
static const int MAX_MAP_MODELS = 1024;
static const int MAX_MAP_AREAS = 256;
static const int MAX_MAP_AREAPORTALS = 1024;
static const int MAX_MAP_VISIBILITY = 1048576;
static const int MAX_MAP_ENTSTRING = 262144;  // text plus its NUL
static const int MAX_MAP_NAME = 64;
static const int MAX_MAP_CLUSTERS = 65536;    // what a row buffer can hold
static const int CM_VIS_ROW_BYTES = MAX_MAP_CLUSTERS / 8;
static const int MAX_MAP_TREE_DEPTH = 1024;   // deeper node trees are refused (recursion bound)
// Leaf brush entries a walk of the whole tree may loop over (every leaf reference counts its
// list); a map with one list per leaf stays under the table size, so 4x leaves headroom.
static const int MAX_MAP_LEAFBRUSH_VISITS = 4 * MAX_MAP_LEAFBRUSHES;
static const int MAX_GLASS_BRUSH_SIDES = 32;  // the glass fix skips brushes with more sides
static const int MAX_GLASS_PANES = 512;
static const int MAX_POSITION_LEAFS = 1024;   // leaves a position test looks at

static const int BSP_VERSION_38 = 38;
static const int BSP_VERSION_46 = 46;
static const int BSP_HEADER_38 = 160;  // ident, version, 19 lump pairs
static const int BSP_HEADER_46 = 184;  // ident, version, 22 lump pairs

enum BspLump {
    LUMP_ENTITIES, LUMP_PLANES, LUMP_VERTEXES, LUMP_VISIBILITY, LUMP_NODES, LUMP_TEXINFO,
    LUMP_FACES, LUMP_LIGHTING, LUMP_LEAFS, LUMP_LEAFFACES, LUMP_LEAFBRUSHES, LUMP_EDGES,
    LUMP_SURFEDGES, LUMP_MODELS, LUMP_BRUSHES, LUMP_BRUSHSIDES, LUMP_POP, LUMP_AREAS,
    LUMP_AREAPORTALS, LUMP_REGIONFACES, LUMP_LIGHTS, LUMP_REGIONS,
    HEADER_LUMPS_38 = 19, HEADER_LUMPS_46 = 22
};

struct CmLumpLimit {
    const char *name;
    int min, max, size;
};

// The version 46 lump table: least and most entries and the entry size.
inline constexpr CmLumpLimit CM_LUMP_LIMITS_46[HEADER_LUMPS_46] = {
    {"LUMP_ENTITIES", 0, 262144, 1},    {"LUMP_PLANES", 1, 65536, 20},
    {"LUMP_VERTEXES", 0, 4194304, 12},  {"LUMP_VISIBILITY", 0, 1572864, 1},
    {"LUMP_NODES", 1, 65536, 28},       {"LUMP_TEXINFO", 1, 8192, 76},
    {"LUMP_FACES", 0, 4194304, 44},     {"LUMP_LIGHTING", 0, 4194304, 1},
    {"LUMP_LEAFS", 1, 65536, 32},       {"LUMP_LEAFFACES", 0, 4194304, 2},
    {"LUMP_LEAFBRUSHES", 1, 65536, 2},  {"LUMP_EDGES", 0, 4194304, 4},
    {"LUMP_SURFEDGES", 1, 256000, 4},   {"LUMP_MODELS", 1, 1024, 48},
    {"LUMP_BRUSHES", 0, 8192, 12},      {"LUMP_BRUSHSIDES", 0, 65536, 4},
    {"LUMP_POP", 0, 4194304, 1},        {"LUMP_AREAS", 0, 256, 8},
    {"LUMP_AREAPORTALS", 0, 1024, 8},   {"LUMP_REGIONFACES", 0, 4194304, 8},
    {"LUMP_LIGHTS", 0, 4194304, 36},    {"LUMP_REGIONS", 0, 4194304, 76},
};

// The longest map file a load can accept: the version 46 header and every lump at the most
// entries its check allows (the visibility at what the collision model takes), each padded to 4
// bytes; a version 38 map's records are no larger. 780.5 MB.
constexpr int64_t CmMapFileMax()
{
    int64_t total = BSP_HEADER_46;
    for (int i = 0; i < HEADER_LUMPS_46; i++) {
        int64_t most = i == LUMP_VISIBILITY ? MAX_MAP_VISIBILITY : CM_LUMP_LIMITS_46[i].max;
        total += (most * CM_LUMP_LIMITS_46[i].size + 3) / 4 * 4;
    }
    return total;
}
inline constexpr int CM_MAP_FILE_MAX = (int)CmMapFileMax();
static_assert(CmMapFileMax() < INT32_MAX - 2, "a map's length is an int with room for the loader's two bytes");
// An entity override is the entity string's text: the string's room less its NUL and the one
// character a shorter text needs to be told from an empty one.
inline constexpr int CM_ENT_FILE_MAX = MAX_MAP_ENTSTRING - 2;

// On-disk record sizes.
static const int BSP_PLANE_SIZE = 20;
static const int BSP_NODE_SIZE = 28;
static const int BSP_TEXINFO_SIZE = 76;
static const int BSP_LEAF_SIZE_38 = 28;
static const int BSP_LEAF_SIZE_46 = 32;
static const int BSP_MODEL_SIZE = 48;
static const int BSP_BRUSH_SIZE = 12;
static const int BSP_BRUSHSIDE_SIZE = 4;
static const int BSP_AREA_SIZE = 8;
static const int BSP_AREAPORTAL_SIZE = 8;

// Contents bits the collision model itself looks at.
static const int CONTENTS_SOLID = 1;
static const int CONTENTS_WINDOW = 2;
static const int CONTENTS_PLAYERCLIP = 0x10000;
static const int CONTENTS_MONSTERCLIP = 0x20000;
static const int CONTENTS_BOXHULL = 0x2000000;  // the box brush and box leaf

static const float DIST_EPSILON = 0.03125f;  // traces stop this far short of a plane

typedef CPlane Plane;

struct Surface {
    char name[16];  // texture name cut to 15 characters
    int32_t flags;
    int32_t value;
    char fullname[32];  // texture name cut to 31 characters
};

struct MapNode {
    Plane *plane;
    int32_t children[2];  // >= 0 node number, < 0 leaf -1-value; child 0 is the front
};

struct MapLeaf {
    int32_t contents;
    int32_t cluster;  // -1 = none
    int32_t area;
    uint16_t firstleafbrush;
    uint16_t numleafbrushes;
};

struct MapBrush {
    int32_t contents;
    int32_t numsides;
    int32_t firstbrushside;
    int32_t checkcount;  // trace stamp of the last trace that tested it
};

struct MapBrushSide {
    Plane *plane;
    Surface *surface;  // the null surface when the file gives none
};

struct InlineModel {
    vec3_t mins, maxs;
    vec3_t origin;
    int32_t headnode;
};

struct MapArea {
    int32_t numareaportals;
    int32_t firstareaportal;
    int32_t floodnum;
    int32_t floodvalid;  // flood stamp of the flood that reached it
};

struct MapAreaPortal {
    int32_t portalnum;
    int32_t otherarea;
};

// The engine's trace record; the server converts it to the game module's layout.
struct Trace {
    int32_t allsolid;    // the whole move lies in solid
    int32_t startsolid;  // the start lies in solid
    float fraction;      // 1 = nothing hit
    vec3_t endpos;
    Plane plane;         // the surface hit
    Surface *surface;    // the null surface when nothing was hit
    int32_t contents;    // of the brush hit
    void *ent;           // left empty here; the server's entity clipping fills it
};

// Statistics for "showtrace"; reset by the main loop every frame.
struct CmStats {
    int32_t traces;
    int32_t brushClips;
    int32_t pointLeafs;
};

// Read-only view of the loaded tables, for tools and tests.
struct CmTables {
    const Plane *planes; int numPlanes;
    const MapNode *nodes; int numNodes;
    const MapLeaf *leafs; int numLeafs;
    const uint16_t *leafbrushes; int numLeafBrushes;
    const MapBrush *brushes; int numBrushes;
    const MapBrushSide *brushsides; int numBrushSides;
    const Surface *surfaces; int numSurfaces;
    const InlineModel *models; int numModels;
    const MapArea *areas; int numAreas;
    const MapAreaPortal *areaportals; int numAreaPortals;
    const byte *visibility; int numVisibility;
    int numClusters;
    int emptyLeaf;
    int boxHeadnode;
    const Surface *nullSurface;
};

// Loading (the map's name is a game path such as "maps/base1.bsp"; "" gives an empty world).
InlineModel *CM_LoadMap(const char *name, int clientload, unsigned *checksum);
// Loads from a buffer already in memory: the file system entry, tests and the fuzzer use it.
InlineModel *CM_LoadMapFromMemory(const char *name, const void *data, int length, unsigned *checksum);
const char *CM_EntityString(void);
InlineModel *CM_InlineModel(const char *name);  // "*N", 1 <= N < count
int CM_NumClusters(void);
int CM_NumInlineModels(void);
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);
const CmTables &CM_Tables(void);
unsigned short Com_Crc16Block(const byte *data, int length);  // CRC-16/CCITT-FALSE
// The map checkstring the server sends and the client compares with its own copy: two hex
// digits per lump of the version's directory. False (and "") for a file of no known version.
static const int CM_CHECKSTRING_SIZE = HEADER_LUMPS_46 * 2 + 1;
bool CM_MapCheckstring(const byte *file, int length, char out[CM_CHECKSTRING_SIZE]);
// The loaded map's checkstring, made as its file was read; "" with no map loaded.
const char *CM_LoadedCheckstring(void);

// The file CM_LoadMap read is kept for the other readers of the same load (the server's side
// data, the renderer's world), so that a map is read once. CM_KeptMapFile gives its bytes while
// it is kept under that name (compared without regard to case), else null; CM_TakeMapFile hands
// it over, to be freed with FS_FreeFile; CM_ReleaseMapFile frees it once no reader is to come.
const byte *CM_KeptMapFile(const char *name, int *length);
void *CM_TakeMapFile(const char *name, int *length);
void CM_ReleaseMapFile(void);

// Traces and contents.
// Both fill result and return it.
Trace *CM_BoxTrace(Trace *result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                   int headnode, int brushmask);
Trace *CM_TransformedBoxTrace(Trace *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                              const vec3_t maxs, int headnode, int brushmask, const vec3_t origin, const vec3_t angles);
int CM_PointContents(const vec3_t p, int headnode);
int CM_TransformedPointContents(const vec3_t p, int headnode, const vec3_t origin, const vec3_t angles);
int CM_PointLeaf(const vec3_t p);
int CM_BoxLeafs(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *topnode);
int CM_SetBoxHull(const vec3_t mins, const vec3_t maxs);
int CM_HeadnodeVisible(int nodenum, const byte *visbits);

// Statistics; the dedicated server turns counting off.
const CmStats &CM_Stats(void);
void CM_ClearStats(void);
void CM_SetStatsEnabled(bool enabled);

// Visibility rows (valid until the next call of the same function).
byte *CM_ClusterPVS(int cluster);
byte *CM_ClusterPHS(int cluster);
// Decompresses one row; reading stops at in + inLength. A null in gives an all-visible row.
void CM_DecompressVis(const byte *in, int inLength, byte *out);

// Areas and area portals.
int CM_AreasConnected(int area1, int area2);
int CM_WriteAreaBits(byte *buffer, int area);
void CM_SetAreaPortalState(int portalnum, int open);
void CM_GetAreaPortalStates(int *values, int count);
void CM_SetAreaPortalStates(const int *values, int count);
void CM_FloodAreaConnections(void);

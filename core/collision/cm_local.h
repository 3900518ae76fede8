// State of the collision map shared by the loader, the traces and the area code.
#pragma once
#include "core/collision/cmodel.h"

struct Cvar;

struct CollisionMap {
    char name[MAX_MAP_NAME];  // set only when a load completes
    unsigned checksum;
    char checkstring[CM_CHECKSTRING_SIZE];  // set with the name

    int numPlanes;
    Plane planes[MAX_MAP_PLANES];
    int numNodes;
    MapNode nodes[MAX_MAP_NODES];
    int numLeafs;
    MapLeaf leafs[MAX_MAP_LEAFS + 1];
    int numLeafBrushes;
    uint16_t leafbrushes[MAX_MAP_LEAFBRUSHES];
    int numBrushes;
    MapBrush brushes[MAX_MAP_BRUSHES];
    int numBrushSides;
    MapBrushSide brushsides[MAX_MAP_BRUSHSIDES];
    int numSurfaces;
    Surface surfaces[MAX_MAP_TEXINFO];
    int numModels;
    InlineModel models[MAX_MAP_MODELS];
    int numAreas;
    MapArea areas[MAX_MAP_AREAS];
    int numAreaPortals;
    MapAreaPortal areaportals[MAX_MAP_AREAPORTALS];
    int portalopen[MAX_MAP_AREAPORTALS];
    int numVisibility;
    byte visibility[MAX_MAP_VISIBILITY];
    int numClusters;
    int numEntityChars;
    char entitystring[MAX_MAP_ENTSTRING];

    int emptyLeaf;
    int solidLeaf;
    // Box hull, placed behind the map's entries.
    int boxHeadnode;
    int boxFirstPlane;
    int boxBrush;
    int boxLeaf;

    int floodValid;  // area flood stamp
    int checkCount;  // trace stamp
};

extern CollisionMap cm;
extern Surface cm_nullSurface;
extern Cvar *map_noareas;

// Internal steps shared between the files.
void CM_ValidateMap(const char *name);  // every index against its table; loops refused
void CM_InitBoxHull(void);
void CM_FixGlassClips(void);
void CM_ResetPortals(void);  // all closed, then re-flood
bool CM_StatsEnabled(void);

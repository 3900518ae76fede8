// Loading the collision map from a BSP file: lumps, their checks, the box hull and the entity string.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checksum.h"
#include "core/collision/cm_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"

// Parses a BSP image into the fixed tables of cm, which the rest of the collision code reads
// directly. CM_LoadMap reuses the loaded map or reads a file and hands it to CM_LoadMapFromMemory,
// which clears the old map, runs LoadTables and sets the name last. The lump loaders report bad
// data through Com_Error, and a throw on the way clears cm again. After a successful file load the
// raw bytes stay owned here until they are taken, released or replaced by another load.
CollisionMap cm;
Surface cm_nullSurface;
Cvar *map_noareas;
static void *kept_file;  // the file the last load read, until its other readers had it
// Means something only while kept_file is set; releasing or taking the file leaves it as it was.
static int kept_length;

namespace {

// A borrowed view into the file buffer, so it must not outlive the load. What has to last is
// copied into cm.
struct Lump {
    const byte *data;
    int length;
};

// Put together byte by byte, so neither the alignment of the lump nor the byte order of the host
// matters.
int32_t ReadLong(const byte *p)
{
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return (int32_t)v;
}

// The signed and unsigned readers are not interchangeable: FF FF is -1 here, as needed for a leaf
// without a cluster, but 65535 as a brush or plane index.
int16_t ReadShort(const byte *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }
uint16_t ReadUShort(const byte *p) { return (uint16_t)(p[0] | p[1] << 8); }

float ReadFloat(const byte *p)
{
    // The bits are moved with memcpy, because reading the integer through a float pointer would
    // break the aliasing rules.
    int32_t v = ReadLong(p);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
}

void CopyName(char *dst, int size, const byte *src, int srcLen)
{
    // The source field may be full and have no terminator, so the scan is bounded by srcLen as
    // well as by the room in dst. The result is always terminated.
    int n = 0;
    while (n < size - 1 && n < srcLen && src[n])
        n++;
    memcpy(dst, src, (size_t)n);
    dst[n] = 0;
}

void CMod_LoadSurfaces(Lump l)
{
    if (l.length % BSP_TEXINFO_SIZE)
        Com_Error(ERR_DROP, "%s: funny lump size", "CMod_LoadSurfaces");
    int count = l.length / BSP_TEXINFO_SIZE;
    if (count < 1)
        Com_Error(ERR_DROP, "%s: Map with no surfaces", "CMod_LoadSurfaces");
    // The limit is tested before anything is written, since cm.surfaces is a fixed array. The
    // other table loaders follow the same order: size, count, then copy.
    if (count > MAX_MAP_TEXINFO)
        Com_Error(ERR_DROP, "Map has too many surfaces");
    cm.numSurfaces = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_TEXINFO_SIZE;
        Surface *out = &cm.surfaces[i];
        // Both names come from the same 32-byte field, each cut to the size of its own array.
        CopyName(out->name, sizeof(out->name), in + 40, 32);
        CopyName(out->fullname, sizeof(out->fullname), in + 40, 32);
        out->flags = ReadLong(in + 32);
        out->value = ReadLong(in + 36);
    }
}

void CMod_LoadLeafs(Lump l, int version)
{
    // The two versions agree on the first fields of a leaf but differ in its size and in where the
    // brush range starts, so both numbers must change together.
    int size = version == BSP_VERSION_46 ? BSP_LEAF_SIZE_46 : BSP_LEAF_SIZE_38;
    int brushOfs = version == BSP_VERSION_46 ? 26 : 24;
    if (l.length % size)
        Com_Error(ERR_DROP, "%s: funny lump size", "CMod_LoadLeafs");
    int count = l.length / size;
    if (count < 1)
        Com_Error(ERR_DROP, "%s: Map with no leafs", "CMod_LoadLeafs");
    if (count > MAX_MAP_LEAFS)
        Com_Error(ERR_DROP, "Map has too many leafs");
    cm.numLeafs = count;
    cm.numClusters = 0;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * size;
        MapLeaf *out = &cm.leafs[i];
        out->contents = ReadLong(in);
        out->cluster = ReadShort(in + 4);
        out->area = ReadShort(in + 6);
        out->firstleafbrush = ReadUShort(in + brushOfs);
        out->numleafbrushes = ReadUShort(in + brushOfs + 2);
        // Clusters are not counted in the file's leaf data but taken as the highest number plus
        // one: leafs with clusters 0, 5 and -1 give 6. A cluster of -1 never raises it.
        if (out->cluster >= cm.numClusters)
            cm.numClusters = out->cluster + 1;
    }
    if (cm.leafs[0].contents != CONTENTS_SOLID)
        Com_Error(ERR_DROP, "Map leaf 0 is not CONTENTS_SOLID");
    cm.solidLeaf = 0;
    cm.emptyLeaf = -1;
    // Takes the first leaf with no contents. CM_InitBoxHull uses it as the space outside the box,
    // so a map without one cannot be loaded.
    for (int i = 1; i < count; i++) {
        if (!cm.leafs[i].contents) {
            cm.emptyLeaf = i;
            break;
        }
    }
    if (cm.emptyLeaf == -1)
        Com_Error(ERR_DROP, "Map does not have an empty leaf");
}

void CMod_LoadLeafBrushes(Lump l, const char *name)
{
    if (l.length & 1)
        Com_Error(ERR_DROP, "%s: Map %s funny lump size", "CMod_LoadLeafBrushes", name);
    int count = l.length / 2;
    if (count < 1)
        Com_Error(ERR_DROP, "%s: Map %s with no leafbrushes", "CMod_LoadLeafBrushes", name);
    if (count > MAX_MAP_LEAFBRUSHES)
        Com_Error(ERR_DROP, "Map has too many leafbrushes");
    cm.numLeafBrushes = count;
    for (int i = 0; i < count; i++)
        cm.leafbrushes[i] = ReadUShort(l.data + i * 2);
}

void Mod_LoadPlanes(Lump l)
{
    if (l.length % BSP_PLANE_SIZE)
        Com_Error(ERR_DROP, "Mod_LoadPlanes: funny lump size");
    int count = l.length / BSP_PLANE_SIZE;
    if (count < 1)
        Com_Error(ERR_DROP, "Map with no planes");
    if (count > MAX_MAP_PLANES)
        Com_Error(ERR_DROP, "Map has too many planes");
    cm.numPlanes = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_PLANE_SIZE;
        Plane *out = &cm.planes[i];
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            out->normal[j] = ReadFloat(in + 4 * j);
            // One bit per negative component: a normal of (-0.8, 0, -0.6) gives bits 0 and 2, so
            // 5.
            if (out->normal[j] < 0)
                bits |= 1 << j;
        }
        out->dist = ReadFloat(in + 12);
        out->type = (uint8_t)ReadLong(in + 16);
        out->signbits = (uint8_t)bits;
        out->pad[0] = out->pad[1] = 0;
    }
}

void CMod_LoadBrushes(Lump l, const char *name)
{
    if (l.length % BSP_BRUSH_SIZE)
        Com_Error(ERR_DROP, "%s: Map %s funny lump size", "CMod_LoadBrushes", name);
    int count = l.length / BSP_BRUSH_SIZE;
    if (count > MAX_MAP_BRUSHES)
        Com_Error(ERR_DROP, "Map has too many brushes");
    cm.numBrushes = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_BRUSH_SIZE;
        MapBrush *out = &cm.brushes[i];
        out->firstbrushside = ReadLong(in);
        out->numsides = ReadLong(in + 4);
        out->contents = ReadLong(in + 8);
        out->checkcount = 0;
    }
}

void Mod_LoadBrushSides(Lump l)
{
    if (l.length % BSP_BRUSHSIDE_SIZE)
        Com_Error(ERR_DROP, "Mod_LoadBrushSides: funny lump size");
    int count = l.length / BSP_BRUSHSIDE_SIZE;
    if (count > MAX_MAP_BRUSHSIDES)
        Com_Error(ERR_DROP, "Map has too many brushsides");
    cm.numBrushSides = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_BRUSHSIDE_SIZE;
        // The plane index is unsigned and needs only an upper check. The texinfo is signed, and a
        // negative one means no surface, which becomes cm_nullSurface so that the pointer is never
        // null.
        int planenum = ReadUShort(in);
        int texinfo = ReadShort(in + 2);
        if (planenum >= cm.numPlanes)
            Com_Error(ERR_DROP, "Bad brushside plane");
        if (texinfo >= cm.numSurfaces)
            Com_Error(ERR_DROP, "Bad brushside texinfo");
        cm.brushsides[i].plane = &cm.planes[planenum];
        cm.brushsides[i].surface = texinfo < 0 ? &cm_nullSurface : &cm.surfaces[texinfo];
    }
}

void CMod_LoadSubmodels(Lump l, const char *name)
{
    if (l.length % BSP_MODEL_SIZE)
        Com_Error(ERR_DROP, "%s: Map %s has funny lump size", "CMod_LoadSubmodels", name);
    int count = l.length / BSP_MODEL_SIZE;
    if (count < 1)
        Com_Error(ERR_DROP, "%s: Map %s with no models", "CMod_LoadSubmodels", name);
    if (count > MAX_MAP_MODELS)
        Com_Error(ERR_DROP, "%s: Map %s has too many models", "CMod_LoadSubmodels", name);
    cm.numModels = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_MODEL_SIZE;
        InlineModel *out = &cm.models[i];
        for (int j = 0; j < 3; j++) {
            // File layout per model: mins at byte 0, maxs at 12, origin at 24 and headnode at 36.
            out->mins[j] = ReadFloat(in + 4 * j) - 1;  // spread for numerical safety
            out->maxs[j] = ReadFloat(in + 12 + 4 * j) + 1;
            out->origin[j] = ReadFloat(in + 24 + 4 * j);
        }
        out->headnode = ReadLong(in + 36);
    }
}

void CMod_LoadNodes(Lump l, const char *name)
{
    if (l.length % BSP_NODE_SIZE)
        Com_Error(ERR_DROP, "%s: Map %s funny lump size %d", "CMod_LoadNodes", name, BSP_NODE_SIZE);
    int count = l.length / BSP_NODE_SIZE;
    if (count < 1)
        Com_Error(ERR_DROP, "%s: Map %s with no nodes", "CMod_LoadNodes", name);
    if (count > MAX_MAP_NODES)
        Com_Error(ERR_DROP, "Map has too many nodes");
    cm.numNodes = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_NODE_SIZE;
        int planenum = ReadLong(in);
        if (planenum < 0 || planenum >= cm.numPlanes)
            Com_Error(ERR_DROP, "%s: Map %s has a bad plane in node %d", "CMod_LoadNodes", name, i);
        cm.nodes[i].plane = &cm.planes[planenum];
        // Children are stored as they stand: zero and up is a node, below zero is leaf -1 - child.
        // They are not range-checked here, unlike the plane.
        cm.nodes[i].children[0] = ReadLong(in + 4);
        cm.nodes[i].children[1] = ReadLong(in + 8);
    }
}

void Mod_LoadAreas(Lump l)
{
    if (l.length % BSP_AREA_SIZE)
        Com_Error(ERR_DROP, "Mod_LoadAreas: funny lump size");
    int count = l.length / BSP_AREA_SIZE;
    if (count > MAX_MAP_AREAS)
        Com_Error(ERR_DROP, "Map has too many areas");
    cm.numAreas = count;
    for (int i = 0; i < count; i++) {
        const byte *in = l.data + i * BSP_AREA_SIZE;
        cm.areas[i].numareaportals = ReadLong(in);
        cm.areas[i].firstareaportal = ReadLong(in + 4);
        // The flood marks start at zero, and CM_FloodAreaConnections raises cm.floodValid before
        // it compares, so a newly loaded area counts as not yet flooded.
        cm.areas[i].floodnum = 0;
        cm.areas[i].floodvalid = 0;
    }
}

void Mod_LoadAreaPortals(Lump l)
{
    if (l.length % BSP_AREAPORTAL_SIZE)
        Com_Error(ERR_DROP, "Mod_LoadAreaPortals: funny lump size");
    int count = l.length / BSP_AREAPORTAL_SIZE;
    if (count > MAX_MAP_AREAPORTALS)
        Com_Error(ERR_DROP, "Map has too many areaportals");
    cm.numAreaPortals = count;
    for (int i = 0; i < count; i++) {
        cm.areaportals[i].portalnum = ReadLong(l.data + i * BSP_AREAPORTAL_SIZE);
        cm.areaportals[i].otherarea = ReadLong(l.data + i * BSP_AREAPORTAL_SIZE + 4);
    }
}

void CMod_LoadVisibility(Lump l)
{
    if (l.length > MAX_MAP_VISIBILITY)
        Com_Error(ERR_DROP, "Map has too large visibility lump");
    // An empty lump is allowed and leaves numVisibility at 0, which CM_DecompressVis takes as
    // everything visible. Only the count is converted; the offsets after it stay little-endian and
    // are decoded by VisOffset on each use.
    cm.numVisibility = l.length;
    memcpy(cm.visibility, l.data, (size_t)l.length);
    if (l.length >= 4) {  // the count is kept in host order in place
        int32_t n = ReadLong(cm.visibility);
        memcpy(cm.visibility, &n, 4);
    }
}

// Replaces the entity string from an override file; false when none was usable.
bool LoadEntityOverride(Lump l, const char *name)
{
    int nameLen = (int)strlen(name);
    if (nameLen < 4 || nameLen > MAX_MAP_NAME - 1 || strcmp(name + nameLen - 4, ".bsp") != 0) {
        Com_Printf("%s: unsupported map format '%s'\n", "CMod_LoadEntityString", name);
        return false;
    }
    unsigned crc = l.length > 0 ? Com_Crc16Block(l.data, l.length - 1) : 0;
    char base[MAX_MAP_NAME];
    memcpy(base, name, (size_t)(nameLen - 4));
    base[nameLen - 4] = 0;

    char path[MAX_MAP_NAME + 16];
    snprintf(path, sizeof(path), "%s@%04x.ent", base, crc);
    // Bounded from its length: one too large for the entity string is told and never read.
    void *buffer = nullptr;
    int length = FS_LoadFileWithin(path, CM_ENT_FILE_MAX, &buffer);
    // Any failure with the hashed name falls through to the plain one, here maps/a.ent, which is
    // accepted without a match on content.
    if (length < 0) {
        Com_Printf("No fixes found as '%s'\n", path);
        snprintf(path, sizeof(path), "%s.ent", base);
        length = FS_LoadFileWithin(path, CM_ENT_FILE_MAX, &buffer);
        if (length < 0)
            return false;
        if (length > 1 && buffer)
            Com_Printf("Have used '%s' file without content hash.\n", path);
    }
    if (!buffer)
        return false;
    bool used = false;
    // A file of fewer than two bytes is refused, and the caller then uses the lump from the map.
    if (length < 2) {
        Com_Printf("%s: .ent file %s too small.\n", "CMod_LoadEntityString", path);
    } else {
        // The copy relies on the CM_ENT_FILE_MAX bound given to the load call. The terminator is
        // added here and counted in numEntityChars.
        memcpy(cm.entitystring, buffer, (size_t)length);
        cm.entitystring[length] = 0;
        cm.numEntityChars = length + 1;
        Com_Printf(".ent file %s loaded.\n", path);
        used = true;
    }
    FS_FreeFile(buffer);
    return used;
}

void CMod_LoadEntityString(Lump l, const char *name)
{
    // The override is tried before the lump's size is checked, so a map with an oversized entity
    // lump still loads if a usable .ent file replaces it.
    if (Cvar_VariableValue("sv_entfile") != 0 && LoadEntityOverride(l, name))
        return;
    if (l.length > MAX_MAP_ENTSTRING - 1)
        Com_Error(ERR_DROP, "%s: Map %s has too large entity lump", "CMod_LoadEntityString", name);
    memcpy(cm.entitystring, l.data, (size_t)l.length);
    cm.entitystring[l.length] = 0;
    cm.numEntityChars = l.length + 1;
}

// Counts reset before any load; all of them, so that a failed load leaves no stale
// table behind a count that the loaded data no longer matches.
void ClearMap(void)
{
    // An empty name also defeats the same-name shortcut in CM_LoadMap, so a map whose load failed
    // is read again on the next request.
    cm.name[0] = 0;
    cm.checkstring[0] = 0;
    cm.entitystring[0] = 0;
    cm.numEntityChars = 0;
    cm.numPlanes = cm.numNodes = cm.numLeafs = cm.numModels = 0;
    cm.numVisibility = cm.numClusters = 0;
    cm.numLeafBrushes = cm.numBrushes = cm.numBrushSides = 0;
    cm.numAreas = cm.numAreaPortals = 0;
    cm.boxHeadnode = cm.boxFirstPlane = cm.boxBrush = cm.boxLeaf = 0;
    // Only model 0 is wiped, as the entry CM_LoadMap hands out even when no map is named.
    memset(cm.models, 0, sizeof(cm.models[0]));
}

void CheckHeader(const byte *data, int length, const char *name, int *version)
{
    // The shorter header is enough to read the version and the common lumps; the longer one is
    // demanded below, once the version is known to need it.
    if (length < BSP_HEADER_38)
        Com_Error(ERR_DROP, "%s: %s is too short", "CM_LoadMap", name);
    *version = ReadLong(data + 4);
    if (*version != BSP_VERSION_38 && *version != BSP_VERSION_46)
        Com_Error(ERR_DROP, "CMod_LoadBrushModel: %s has wrong version number (%i should be %i or %i)", name,
                  *version, BSP_VERSION_38, BSP_VERSION_46);
    if (*version == BSP_VERSION_46 && length < BSP_HEADER_46)
        Com_Error(ERR_DROP, "%s: %s is too short", "CM_LoadMap", name);
    for (int i = 0; i < HEADER_LUMPS_38; i++) {  // lumps 19 to 21 are only counted, never read
        int ofs = ReadLong(data + 8 + 8 * i), len = ReadLong(data + 12 + 8 * i);
        // Written as a subtraction because ofs + len could overflow an int. With a file of 1000
        // bytes, an offset of 900 and a length of 200, 200 > 100 rejects the lump; ofs > length is
        // tested first, so the difference is never negative.
        if (ofs < 0 || len < 0 || ofs > length || len > length - ofs)
            Com_Error(ERR_DROP, "%s: %s has a bad lump %d", "CM_LoadMap", name, i);
    }
    if (*version != BSP_VERSION_46)
        return;
    // Version 46 lumps are also held to a table of entry size, minimum and maximum. Version 38
    // files return before this and depend on the checks in the individual loaders.
    for (int i = 0; i < HEADER_LUMPS_46; i++) {
        const CmLumpLimit &row = CM_LUMP_LIMITS_46[i];
        int len = ReadLong(data + 12 + 8 * i);
        if (len % row.size)
            Com_Error(ERR_DROP, "CM_LoadLump: funny lump size for %s", row.name);
        int count = len / row.size;
        if (count < row.min)
            Com_Error(ERR_DROP, "CM_LoadLump: lump %s too small", row.name);
        if (count > row.max)
            Com_Error(ERR_DROP, "CM_LoadLump: lump %s has too many entries (%i)", row.name, count);
    }
}

}  // namespace

static void LoadTables(const char *name, const byte *buf, int length);

InlineModel *CM_LoadMapFromMemory(const char *name, const void *data, int length, unsigned *checksum)
{
    map_noareas = Cvar_GetInternal("map_noareas", "0", 0);
    // The old map goes before the new bytes are looked at, so a failed load leaves no map rather
    // than the previous one.
    ClearMap();
    CM_ReleaseMapFile();  // kept for a map these bytes replace
    const byte *buf = (const byte *)data;
    cm.checksum = Com_Md4Checksum(buf, (size_t)length);  // stays little-endian on this host
    *checksum = cm.checksum;
    try {
        LoadTables(name, buf, length);
        CM_ResetPortals();  // one-way portals can make the first flood fail
    } catch (...) {
        ClearMap();  // a half-loaded tree was never checked: nothing of it may be traced
        throw;
    }
    CM_MapCheckstring(buf, length, cm.checkstring);
    // Set last, so that only a map that loaded completely can satisfy the name comparisons in
    // CM_LoadMap and CM_KeptMapFile.
    snprintf(cm.name, sizeof(cm.name), "%s", name);
    return &cm.models[0];
}

// The order matters. Brush sides and nodes point into the surface and plane tables and check their
// indices against those counts, so texinfo and planes come first. The box hull is built past the
// final counts and needs the empty leaf found by CMod_LoadLeafs. The glass pass comes last, as it
// walks the finished tree, parses the entity string and runs traces.
static void LoadTables(const char *name, const byte *buf, int length)
{
    int version = 0;
    CheckHeader(buf, length, name, &version);
    // Reads the directory entry without checks of its own, so CheckHeader must have passed before
    // the first call.
    auto lump = [&](int n) { return Lump{buf + ReadLong(buf + 8 + 8 * n), ReadLong(buf + 12 + 8 * n)}; };

    CMod_LoadSurfaces(lump(LUMP_TEXINFO));
    CMod_LoadLeafs(lump(LUMP_LEAFS), version);
    CMod_LoadLeafBrushes(lump(LUMP_LEAFBRUSHES), name);
    Mod_LoadPlanes(lump(LUMP_PLANES));
    CMod_LoadBrushes(lump(LUMP_BRUSHES), name);
    Mod_LoadBrushSides(lump(LUMP_BRUSHSIDES));
    CMod_LoadSubmodels(lump(LUMP_MODELS), name);
    CMod_LoadNodes(lump(LUMP_NODES), name);
    Mod_LoadAreas(lump(LUMP_AREAS));
    Mod_LoadAreaPortals(lump(LUMP_AREAPORTALS));
    CMod_LoadVisibility(lump(LUMP_VISIBILITY));
    CMod_LoadEntityString(lump(LUMP_ENTITIES), name);

    CM_ValidateMap(name);
    CM_InitBoxHull();
    CM_FixGlassClips();
}

InlineModel *CM_LoadMap(const char *name, int clientload, unsigned *checksum)
{
    map_noareas = Cvar_GetInternal("map_noareas", "0", 0);
    if (!name)
        name = "";
    // A client load reuses the map whenever the name matches, while a server load also needs
    // flushmap to be 0. The server's reuse closes all portals for a fresh start; the client's
    // leaves their state alone.
    if (name[0] && !strcmp(name, cm.name) && (clientload || Cvar_VariableValue("flushmap") == 0)) {
        *checksum = cm.checksum;
        if (!clientload)
            CM_ResetPortals();
        return &cm.models[0];
    }
    ClearMap();
    CM_ReleaseMapFile();
    if (!name[0]) {
        memset(&cm.leafs[0], 0, sizeof(cm.leafs[0]));  // nothing of the last map shows through
        memset(&cm.areas[0], 0, sizeof(cm.areas[0]));
        cm.numLeafs = 1;
        cm.numClusters = 1;
        cm.numAreas = 1;
        cm.checksum = 0;
        *checksum = 0;
        return &cm.models[0];
    }
    void *buffer = nullptr;
    int length = FS_LoadFileWithin(name, CM_MAP_FILE_MAX, &buffer);
    // The previous map has already been cleared here, so a missing file leaves nothing loaded.
    if (!buffer)
        Com_Error(ERR_DROP, "Couldn't load %s", name);
    try {
        CM_LoadMapFromMemory(name, buffer, length, checksum);
    } catch (...) {
        // The buffer is not in kept_file yet, so nothing else would free it if the load throws.
        FS_FreeFile(buffer);
        throw;
    }
    // Must follow the load: CM_LoadMapFromMemory calls CM_ReleaseMapFile, which would free this
    // very buffer while it was still being parsed.
    kept_file = buffer;
    kept_length = length;
    return &cm.models[0];
}

const char *CM_LoadedCheckstring(void) { return cm.checkstring; }

const byte *CM_KeptMapFile(const char *name, int *length)
{
    // The name must be that of the loaded map, ignoring case. On null the length is not written.
    // The pointer is only lent, and dies with the next real load, or when the file is released or
    // its taker frees it.
    if (!kept_file || !name || Com_stricmp(name, cm.name) != 0)
        return nullptr;
    *length = kept_length;
    return (const byte *)kept_file;
}

void *CM_TakeMapFile(const char *name, int *length)
{
    void *file = (void *)CM_KeptMapFile(name, length);
    // Forgetting the pointer passes ownership to the caller, who then has to free the buffer; a
    // later release here will not touch it.
    if (file)
        kept_file = nullptr;
    return file;
}

void CM_ReleaseMapFile(void)
{
    if (kept_file)
        FS_FreeFile(kept_file);
    // Cleared so that a second release does nothing.
    kept_file = nullptr;
}

// Builds a box-shaped brush with its own small tree in the free entries behind the map's tables,
// so that a plain box can be traced like map geometry. The counts in cm are not raised: loops up
// to numBrushes or numNodes pass over these entries, and the next load writes over them.
void CM_InitBoxHull(void)
{
    if (cm.numNodes + 6 > MAX_MAP_NODES || cm.numBrushes + 1 > MAX_MAP_BRUSHES ||
        cm.numLeafBrushes + 1 > MAX_MAP_LEAFBRUSHES || cm.numBrushSides + 6 > MAX_MAP_BRUSHSIDES ||
        cm.numPlanes + 12 > MAX_MAP_PLANES)
        Com_Error(ERR_DROP, "Not enough room for box tree");

    cm.boxHeadnode = cm.numNodes;
    cm.boxFirstPlane = cm.numPlanes;
    cm.boxBrush = cm.numBrushes;
    cm.boxLeaf = cm.numLeafs;

    MapBrush *brush = &cm.brushes[cm.boxBrush];
    brush->numsides = 6;
    brush->firstbrushside = cm.numBrushSides;
    brush->contents = CONTENTS_BOXHULL;
    brush->checkcount = 0;

    MapLeaf *leaf = &cm.leafs[cm.boxLeaf];
    leaf->contents = CONTENTS_BOXHULL;
    leaf->cluster = -1;
    leaf->area = 0;
    leaf->firstleafbrush = (uint16_t)cm.numLeafBrushes;
    leaf->numleafbrushes = 1;
    cm.leafbrushes[cm.numLeafBrushes] = (uint16_t)cm.boxBrush;

    // Each step makes one face from a pair of opposite planes: i >> 1 is the axis and i & 1 the
    // direction. For i = 3 that is axis 1, negative: the brush side takes the second plane of the
    // pair, child 1 of the node is the empty leaf and child 0 leads to the fifth node. Inside all
    // six faces, the last node ends in the box leaf.
    for (int i = 0; i < 6; i++) {
        int side = i & 1;
        Plane *p = &cm.planes[cm.boxFirstPlane + i * 2];
        MapBrushSide *s = &cm.brushsides[cm.numBrushSides + i];
        s->plane = p + side;
        s->surface = &cm_nullSurface;

        MapNode *node = &cm.nodes[cm.boxHeadnode + i];
        node->plane = p;
        node->children[side] = -1 - cm.emptyLeaf;
        node->children[side ^ 1] = i != 5 ? cm.boxHeadnode + i + 1 : -1 - cm.numLeafs;

        // This leaves both plane distances at 0, so the box has no extent until they are filled
        // in.
        memset(p, 0, 2 * sizeof(*p));
        p[0].type = (uint8_t)(i >> 1);
        p[0].normal[i >> 1] = 1;
        p[1].type = (uint8_t)(3 + (i >> 1));
        p[1].normal[i >> 1] = -1;
    }
}

const char *CM_EntityString(void) { return cm.entitystring; }
int CM_NumClusters(void) { return cm.numClusters; }
int CM_NumInlineModels(void) { return cm.numModels; }

InlineModel *CM_InlineModel(const char *name)
{
    if (!name || name[0] != '*')
        Com_Error(ERR_DROP, "%s: bad name", "CM_InlineModel");
    // Names look like *3. Text that is not a number reads as 0 and is refused along with *0, since
    // the world is not an inline model.
    int num = atoi(name + 1);
    if (num < 1 || num >= cm.numModels)
        Com_Error(ERR_DROP, "%s: bad number", "CM_InlineModel");
    return &cm.models[num];
}

int CM_LeafCluster(int leafnum)
{
    if (leafnum < 0 || leafnum >= cm.numLeafs)
        Com_Error(ERR_DROP, "CM_LeafCluster: bad number");
    // May be -1 for a leaf in no cluster; the row functions answer that with an empty row.
    return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum)
{
    if (leafnum < 0 || leafnum >= cm.numLeafs)
        Com_Error(ERR_DROP, "CM_LeafArea: bad number");
    return cm.leafs[leafnum].area;
}

const CmTables &CM_Tables(void)
{
    // One shared copy, refilled on each call. The pointers lead to the live tables, but the counts
    // are those of the last call, so it should be asked for again after a map load.
    static CmTables t;
    t = CmTables{cm.planes, cm.numPlanes, cm.nodes, cm.numNodes, cm.leafs, cm.numLeafs,
                 cm.leafbrushes, cm.numLeafBrushes, cm.brushes, cm.numBrushes, cm.brushsides,
                 cm.numBrushSides, cm.surfaces, cm.numSurfaces, cm.models, cm.numModels,
                 cm.areas, cm.numAreas, cm.areaportals, cm.numAreaPortals, cm.visibility,
                 cm.numVisibility, cm.numClusters, cm.emptyLeaf, cm.boxHeadnode, &cm_nullSurface};
    return t;
}

unsigned short Com_Crc16Block(const byte *data, int length)
{
    static uint16_t table[256];
    // The table is built on first use, and entry 1 tells whether that has happened: it comes out
    // as 0x1021 and so is never 0 once filled.
    if (!table[1]) {
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int k = 0; k < 8; k++)
                c = (uint16_t)(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            table[i] = c;
        }
    }
    // The register starts at all ones, so a block of length 0 gives 0xffff and not 0.
    uint16_t crc = 0xffff;
    for (int i = 0; i < length; i++)
        crc = (uint16_t)((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xff]);
    return crc;
}

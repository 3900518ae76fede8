// The map's side data the game sees: surfaces and their materials, damage chains, leaf regions,
// inline model surface flags and the map checkstring.
#include <cstring>
#include <strings.h>

#include "core/checksum.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/shared.h"
#include "core/zone.h"
#include "server/sv_local.h"

// Turns the raw bytes of a map file into server tables kept in static arrays, and changes surface
// materials as they take damage. A load frees the old tables, copies the surface records, builds
// the material table from texture headers, then fills leaf regions, regions and model flags;
// surfaces must come before model flags, which are gathered from them. Damage moves one surface
// along its chain of materials and queues a message for the clients. The tables are copies, so the
// file's bytes are not needed once loading ends.
static const int MAX_MATERIALS = 500;
// Counts the terminating zero. The texture path buffer has this size too, and "textures/" with
// ".m32" takes 13 characters, so a name longer than 50 characters gets no header.
static const int MATERIAL_NAME = 64;
// Depths 0 to 8 are read, so one surface can add a chain of at most nine materials. A damage name
// met at depth 9 ends the chain, even if that material is already in the table.
static const int MAX_MATERIAL_DEPTH = 8;
// The threshold is the last field read: 892 plus its 4 bytes is exactly 896.
static const int TEXTURE_HEADER_SIZE = 896;
static const int HEADER_DAMAGE_NAME = 388;
static const int HEADER_DAMAGE_NAME_SIZE = 128;
static const int HEADER_THRESHOLD = 892;
static const int FACE_SIZE_38 = 20;
static const int FACE_SIZE_46 = 44;
static const int FACE_TEXINFO = 10;
static const int LEAF_REGION = 8;
// Regions are copied from the file in one block, so MapRegion must keep the file's layout byte for
// byte, padding included.
static const int REGION_SIZE = (int)sizeof(MapRegion);
static const int MODEL_FIRST_FACE = 40;
static const int MODEL_NUM_FACES = 44;
static const int TEXINFO_FLAGS = 32;
static const int TEXINFO_VALUE = 36;
static const int TEXINFO_NAME = 40;

namespace {
// Materials refer to each other by index in the table. Entry 0 is reserved and stays zeroed, so
// index 0 can mean "no material" and still be read like the rest.
struct MapMaterial {
    char name[MATERIAL_NAME];
    int32_t next;       // the material this one turns into when damaged; 0 none
    int32_t threshold;  // damage needed to turn
};
}  // namespace

// The surface arrays run in parallel: one index, the texinfo number in the map file, selects the
// same surface in each of them.
static GameSurface *surfaces;
static int32_t *surface_material;
static int32_t *surface_damage;
// How many times the surface has changed material since the materials were last loaded.
static int32_t *surface_level;
static int num_surfaces;
static GameSurface zero_surface;
static MapMaterial materials[MAX_MATERIALS];
// Includes the reserved entry 0, so it is 0 before the first material is created and 2 just after
// it.
static int num_materials;
static int16_t *leaf_regions;
static int num_leaf_regions;
static MapRegion *regions;
static int num_regions;
static int32_t *model_flags;
static int num_model_flags;

// The array belongs to this module and is freed by the next load, so callers must not keep the
// pointer across a map change.
GameSurface *SV_Surfaces(int *count)
{
    if (count)
        *count = num_surfaces;
    return surfaces;
}
GameSurface *SV_ZeroSurface(void) { return &zero_surface; }

// Gives -1 for a leaf out of range and for maps without leaf regions.
int SV_LeafRegion(int leaf)
{
    return leaf_regions && leaf >= 0 && leaf < num_leaf_regions ? leaf_regions[leaf] : -1;
}
const MapRegion *SV_Region(int index) { return regions && index >= 0 && index < num_regions ? &regions[index] : nullptr; }

int SV_InlineModelFlags(int number)
{
    return model_flags && number >= 0 && number < num_model_flags ? model_flags[number] : 0;
}

void SV_FreeMapSideData(void)
{
    Z_FreeInternal(surfaces);
    Z_FreeInternal(surface_damage);
    Z_FreeInternal(surface_level);
    Z_FreeInternal(surface_material);
    Z_FreeInternal(leaf_regions);
    Z_FreeInternal(regions);
    Z_FreeInternal(model_flags);
    surfaces = nullptr;
    surface_damage = surface_level = surface_material = nullptr;
    leaf_regions = nullptr;
    regions = nullptr;
    model_flags = nullptr;
    // The material table is a fixed array and is not cleared here. A count of 0 hides the old
    // entries, and each entry is zeroed when it is taken again.
    num_surfaces = num_materials = num_leaf_regions = num_regions = num_model_flags = 0;
}

// ---------------------------------------------------------------- materials

static int32_t ReadInt(const uint8_t *p) { return (int32_t)((uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }
// Keeps the sign: the bytes FF FF give -1, which lets callers reject an index below zero.
static int16_t ReadShort(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }
static float ReadFloat(const uint8_t *p)
{
    int32_t v = ReadInt(p);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
}

// The name without its extension, at most 63 characters.
static void MaterialName(const char *in, char *out)
{
    Com_strlcpy(out, in, MATERIAL_NAME);
    char *dot = strrchr(out, '.');
    char *slash = strrchr(out, '/');
    // A dot counts only after the last slash: "metal/wall.tga" becomes "metal/wall", while
    // "set.1/wall" stays whole.
    if (dot && (!slash || dot > slash))
        *dot = 0;
}

static int FindMaterial(const char *name)
{
    // Starts past the reserved entry, so a result of 0 can only mean that the name was not found.
    // Case is ignored.
    for (int i = 1; i < num_materials; i++)
        if (!strcasecmp(materials[i].name, name))
            return i;
    return 0;
}

// The header's first bytes; false when the file is missing or short.
static bool ReadTextureHeader(const char *name, uint8_t *header)
{
    char path[MATERIAL_NAME];
    // snprintf returns the length the whole path needs, so an overlong name is refused instead of
    // opening a file under a cut name.
    if (snprintf(path, sizeof(path), "textures/%s.m32", name) >= (int)sizeof(path))
        return false;
    int handle = 0;
    int length = FS_OpenFile(path, &handle, false);
    bool ok = handle && length >= TEXTURE_HEADER_SIZE && FS_Read(header, TEXTURE_HEADER_SIZE, handle) == TEXTURE_HEADER_SIZE;
    if (handle)
        FS_CloseFile(handle);
    return ok;
}

// A float truncated toward zero, then its low 8 bits as a signed value.
static int ThresholdByte(float value)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is turned
    // away as well.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;  // out of int range: its low bits would be undefined
    // For example, 300.7 becomes 300 (0x12C) and gives 44, while 200 gives -56. A result of 0 or
    // below keeps the material from being changed by damage.
    return (int8_t)(uint8_t)((int64_t)value & 0xff);
}

// Declared early because the two methods call each other: creating a material reads the one it
// turns into.
static int ReadMaterial(const char *rawName, int depth);

// Creates the entry for a name not yet known; 0 when the table is full or the header is missing.
static int CreateMaterial(const char *name, int depth)
{
    if (num_materials >= MAX_MATERIALS)
        return 0;
    if (num_materials == 0) {
        memset(&materials[0], 0, sizeof(materials[0]));
        num_materials = 1;
    }
    uint8_t header[TEXTURE_HEADER_SIZE];
    if (!ReadTextureHeader(name, header))
        return 0;
    // The entry is taken before its damage name is followed, so a circular chain ends. If A turns
    // into B and B into A, A gets 1 and B gets 2, then B finds A in the table and links back to 1.
    int index = num_materials++;
    MapMaterial &m = materials[index];
    memset(&m, 0, sizeof(m));
    Com_strlcpy(m.name, name, sizeof(m.name));
    char damage[HEADER_DAMAGE_NAME_SIZE];
    memcpy(damage, header + HEADER_DAMAGE_NAME, sizeof(damage));
    // The field may fill all 128 bytes without a terminator.
    damage[sizeof(damage) - 1] = 0;
    if (damage[0]) {
        m.threshold = ThresholdByte(ReadFloat(header + HEADER_THRESHOLD));
        // A material that names itself keeps next at 0 and so does not change.
        if (strcasecmp(damage, m.name) != 0) {
            int next = ReadMaterial(damage, depth + 1);
            materials[index].next = next;
        }
    }
    return index;
}

static int ReadMaterial(const char *rawName, int depth)
{
    char name[MATERIAL_NAME];
    MaterialName(rawName, name);
    if (!name[0] || depth > MAX_MATERIAL_DEPTH)
        return 0;
    if (int found = FindMaterial(name))
        return found;
    return CreateMaterial(name, depth);
}

int SV_ReadMaterialFile(const char *name, int depth) { return ReadMaterial(name ? name : "", depth); }

// Starts the table afresh and sets each surface back to the material its own name gives.
// LoadSurfaces must have made the damage and level arrays first, since only the material array is
// allocated here on demand.
void SV_LoadMaterials(void)
{
    num_materials = 0;
    if (!num_surfaces)
        return;
    if (!surface_material)
        surface_material = (int32_t *)Z_MallocInternal(sizeof(int32_t) * (size_t)num_surfaces);
    for (int i = 0; i < num_surfaces; i++) {
        char name[MATERIAL_NAME];
        MaterialName(surfaces[i].name, name);
        int index = 0;
        if (name[0]) {
            index = FindMaterial(name);
            if (!index)
                index = CreateMaterial(name, 0);
        }
        surface_material[i] = index;
        // The counter starts at the material's own threshold, not at 0. With a threshold of 20, a
        // first hit of 5 makes 25 and changes the surface at once; after that the counter restarts
        // at 0 and the next material's threshold must be built up in full.
        surface_damage[i] = materials[index].threshold;
        surface_level[i] = 0;
    }
}

// Adds damage to one surface and returns 1 only if its material changed. The message is just
// written to the multicast buffer here; nothing in this method sends it.
int SV_DamageTexture(GameSurface *surface, int damage)
{
    bool show = Cvar_GetInternal("sv_showdamage", "0", 0)->value != 0;
    // The index comes from the pointer's place in the array, so a pointer from elsewhere, such as
    // the zero surface, is turned away first.
    if (!surface || !surfaces || surface < surfaces || surface >= surfaces + num_surfaces)
        return 0;
    int index = (int)(surface - surfaces);
    if (!surface_material)
        return 0;
    if (show)
        Com_DPrintf("Doing %d damage\n", damage);
    MapMaterial &m = materials[surface_material[index]];
    if (!m.next || m.threshold <= 0)
        return 0;
    if (show)
        Com_DPrintf("Damaging %s\n", m.name);
    surface_damage[index] = (int32_t)((uint32_t)surface_damage[index] + (uint32_t)damage);  // wraps, never traps
    // Damage below the threshold stays in the counter and adds to the next hit.
    if (surface_damage[index] < m.threshold)
        return 0;
    surface_material[index] = m.next;
    // Damage beyond the threshold is dropped, so one hit advances the surface by at most one
    // material.
    surface_damage[index] = 0;
    surface_level[index]++;
    if (show)
        Com_DPrintf("Changing to %s, level %d\n", materials[m.next].name, surface_level[index]);
    MSG_WriteByte(&sv.multicastMsg, svc_damagetexture);
    MSG_WriteShort(&sv.multicastMsg, index);
    MSG_WriteByte(&sv.multicastMsg, surface_level[index] & 0xff);
    return 1;
}

// Collects the distinct top bytes of the surface flags in the order they first appear; flags of
// 0x03000010 give kind 3. The output buffer doubles as the list of kinds already seen, and the
// scan stops when it is full.
int SV_MaterialKinds(uint8_t *buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    int count = 0;
    for (int i = 0; i < num_surfaces && count < capacity; i++) {
        uint8_t kind = (uint8_t)((uint32_t)surfaces[i].flags >> 24);
        if (!memchr(buffer, kind, (size_t)count))
            buffer[count++] = kind;
    }
    return count;
}

// ---------------------------------------------------------------- loading

namespace {
// A view into the file's bytes that owns nothing; null data marks an absent lump.
struct Lump {
    const uint8_t *data;
    int length;
};
}  // namespace

// A lump of the directory; one that does not lie inside the file, or that the version's
// directory does not hold, is absent.
static Lump GetLump(const uint8_t *file, int fileLength, int numLumps, int index)
{
    if (index >= numLumps)
        return {nullptr, 0};
    // The directory starts at byte 8 with 8 bytes an entry, so entry 5 has its offset at byte 48
    // and its length at byte 52. The caller must have checked that the whole header is present.
    int ofs = ReadInt(file + 8 + 8 * index), len = ReadInt(file + 12 + 8 * index);
    // The sum is taken in 64 bits, since two large values from the file could overflow an int and
    // pass the test.
    if (ofs < 0 || len < 0 || (int64_t)ofs + len > fileLength)
        return {nullptr, 0};
    return {file + ofs, len};
}

static void LoadCheckstring(const uint8_t *file, int length)
{
    char text[CM_CHECKSTRING_SIZE];
    CM_MapCheckstring(file, length, text);
    Com_strlcpy(sv.configstrings[CS_MAPCHECKSUM], text, MAX_CONFIGSTRING_CHARS);
    Com_DPrintf("Map checkstring: %s\n", text);
}

static void LoadSurfaces(Lump l)
{
    if (!l.data || l.length < BSP_TEXINFO_SIZE)
        return;
    // Whole records only; leftover bytes at the end of the lump are ignored.
    num_surfaces = l.length / BSP_TEXINFO_SIZE;
    surfaces = (GameSurface *)Z_MallocInternal(sizeof(GameSurface) * (size_t)num_surfaces);
    surface_damage = (int32_t *)Z_MallocInternal(sizeof(int32_t) * (size_t)num_surfaces);
    surface_level = (int32_t *)Z_MallocInternal(sizeof(int32_t) * (size_t)num_surfaces);
    surface_material = (int32_t *)Z_MallocInternal(sizeof(int32_t) * (size_t)num_surfaces);
    for (int i = 0; i < num_surfaces; i++) {
        const uint8_t *rec = l.data + (size_t)i * BSP_TEXINFO_SIZE;
        GameSurface &s = surfaces[i];
        for (int k = 0; k < 8; k++)
            s.textureVecs[k] = ReadFloat(rec + 4 * k);
        s.flags = ReadInt(rec + TEXINFO_FLAGS);
        s.value = ReadInt(rec + TEXINFO_VALUE);
        memcpy(s.name, rec + TEXINFO_NAME, sizeof(s.name));
        s.name[sizeof(s.name) - 1] = 0;
    }
    // Must come last, as it looks up the names just copied and writes into the arrays allocated
    // above.
    SV_LoadMaterials();
}

// Gives each inline model the combined flags of the surfaces its faces use. With no surfaces
// loaded, the result is 0 for every model.
static void LoadModelFlags(Lump models, Lump faces, int faceSize)
{
    if (!models.data || models.length < BSP_MODEL_SIZE)
        return;
    int numFaces = faces.data ? faces.length / faceSize : 0;
    num_model_flags = models.length / BSP_MODEL_SIZE;
    model_flags = (int32_t *)Z_MallocInternal(sizeof(int32_t) * (size_t)num_model_flags);
    for (int m = 0; m < num_model_flags; m++) {
        const uint8_t *rec = models.data + (size_t)m * BSP_MODEL_SIZE;
        int first = ReadInt(rec + MODEL_FIRST_FACE), count = ReadInt(rec + MODEL_NUM_FACES);
        int32_t flags = 0;
        for (int taken = 0; taken < count; taken++) {
            int64_t face = (int64_t)first + taken;
            // Stops at the first face outside the lump, so a huge count in the file cannot run
            // past the faces. The 64-bit face number keeps first plus taken from overflowing.
            if (face < 0 || face >= numFaces)
                break;
            int tex = ReadShort(faces.data + face * faceSize + FACE_TEXINFO);
            if (tex >= 0 && tex < num_surfaces)
                flags |= surfaces[tex].flags;
        }
        model_flags[m] = flags;
    }
}

void SV_LoadMapSideDataFromMemory(const uint8_t *file, int length)
{
    SV_FreeMapSideData();
    memset(&zero_surface, 0, sizeof(zero_surface));
    if (!file || length < 8)
        return;
    // Each version keeps its own directory and record sizes; version 38 has no region data.
    int version = ReadInt(file + 4);
    bool v46 = version == BSP_VERSION_46;
    int headerSize = v46 ? BSP_HEADER_46 : BSP_HEADER_38;
    // GetLump reads the directory without a length check of its own, so a file shorter than its
    // header must be refused here.
    if (length < headerSize || (version != BSP_VERSION_38 && !v46))
        return;
    int numLumps = v46 ? HEADER_LUMPS_46 : HEADER_LUMPS_38;
    LoadCheckstring(file, length);
    LoadSurfaces(GetLump(file, length, numLumps, LUMP_TEXINFO));
    if (v46) {
        Lump leafs = GetLump(file, length, numLumps, LUMP_LEAFS);
        if (leafs.data && leafs.length >= BSP_LEAF_SIZE_46) {
            num_leaf_regions = leafs.length / BSP_LEAF_SIZE_46;
            leaf_regions = (int16_t *)Z_MallocInternal(sizeof(int16_t) * (size_t)num_leaf_regions);
            for (int i = 0; i < num_leaf_regions; i++)
                leaf_regions[i] = ReadShort(leafs.data + (size_t)i * BSP_LEAF_SIZE_46 + LEAF_REGION);
        }
        Lump r = GetLump(file, length, numLumps, LUMP_REGIONS);
        if (r.data && r.length >= REGION_SIZE) {
            num_regions = r.length / REGION_SIZE;
            regions = (MapRegion *)Z_MallocInternal(sizeof(MapRegion) * (size_t)num_regions);
            memcpy(regions, r.data, sizeof(MapRegion) * (size_t)num_regions);
        }
    }
    LoadModelFlags(GetLump(file, length, numLumps, LUMP_MODELS), GetLump(file, length, numLumps, LUMP_FACES),
                   v46 ? FACE_SIZE_46 : FACE_SIZE_38);
}

void SV_LoadMapSideData(const char *path)
{
    // Cleared before the file is looked for, so a map that cannot be read does not leave the
    // previous map's data in place.
    SV_FreeMapSideData();
    memset(&zero_surface, 0, sizeof(zero_surface));
    // The file the collision model just read serves here; a map it kept from before is read again.
    int length = 0;
    // The kept bytes belong to the collision model and are not freed here, unlike the buffer read
    // below.
    if (const byte *kept = CM_KeptMapFile(path, &length)) {
        SV_LoadMapSideDataFromMemory(kept, length);
    } else {
        void *buffer = nullptr;
        length = FS_LoadFileWithin(path, CM_MAP_FILE_MAX, &buffer);
        if (buffer)
            SV_LoadMapSideDataFromMemory((const uint8_t *)buffer, length);
        FS_FreeFile(buffer);
    }
    if (Cvar_VariableValue("dedicated") != 0)
        CM_ReleaseMapFile();  // no renderer in this process will ask for it
}

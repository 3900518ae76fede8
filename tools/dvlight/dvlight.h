// The lighting tool's state, records and entry points (the program and its tests share them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/collision/cmodel.h"
#include "ui/menu/m_files.h"

// Limits and fixed sizes.
constexpr int LT_HELP = -1;                 // LT_ParseArgs: the usage was asked for, and printed
constexpr int LT_SEARCH_LIST_SIZE = 8192;   // search list buffer, 8191 characters at most
constexpr int LT_SEARCH_WORK_SIZE = 4096;   // a lookup walks the first 4095 characters
constexpr int LT_BASE_LIST_SIZE = 8192;     // one directory's pak list
constexpr int LT_MAX_LISTED_PAKS = 256;     // names kept from one directory listing
constexpr int LT_MAX_PAK_NAME = 259;
constexpr int LT_PAK_ENTRY_SIZE = 64;
constexpr int LT_PAK_NAME_SIZE = 56;
constexpr int LT_BSP_HEADER_SIZE = 184;
constexpr int LT_BSP_VERSION = 46;
constexpr int LT_BSP_LUMPS = 22;
constexpr int LT_MAX_TREE_DEPTH = 1024;     // bounds the trace recursion
constexpr int LT_MAX_CLUSTERS = 16384;      // visibility rows are clusters x clusters bits
constexpr int LT_MAX_BMODELS = 1024;
constexpr int LT_ENT_TEXT = 64;             // entity text fields hold 63 characters
constexpr int LT_ENT_TOKEN = 256;
constexpr int LT_LUXEL_SLACK = 1;          // luxels a lightmap may reach past its polygon on each side
constexpr int LT_MAX_SAMPLES = 1 << 28;     // keeps the per-sample arrays' sizes in range
constexpr int64_t LT_MAX_FACE_TEXELS = 1LL << 36;  // a final-pass face beyond this cannot be held
constexpr int LT_MAX_COLUMNS = 7;           // fit weights: slots 0 to 5, then the constant
constexpr double LT_MIN_R2 = -1.0;          // a final fit below this explains nothing: no output
constexpr int LT_DVL_HEADER_SIZE = 20;
// The longest files read, as the engine bounds the same kinds: a map, and a texture (a 4096 x 4096
// picture with its mip levels), so that a longer one is refused from its length before it is read.
constexpr uint64_t LT_MAP_FILE_MAX = (uint64_t)CM_MAP_FILE_MAX;
constexpr uint64_t LT_TEXTURE_FILE_MAX = (uint64_t)M32_FILE_MAX;
// Start value of the lighting hash (64-bit FNV-1a otherwise); every reader of lighting files uses the same.
constexpr uint64_t LT_HASH_START = 0x64766c6967687431ULL;  // "dvlight1"

// Lumps the tool reads.
enum {
    LT_LUMP_ENTITIES = 0, LT_LUMP_PLANES = 1, LT_LUMP_VERTEXES = 2, LT_LUMP_VISIBILITY = 3,
    LT_LUMP_NODES = 4, LT_LUMP_TEXINFO = 5, LT_LUMP_FACES = 6, LT_LUMP_LIGHTING = 7,
    LT_LUMP_LEAFS = 8, LT_LUMP_EDGES = 11, LT_LUMP_SURFEDGES = 12, LT_LUMP_MODELS = 13,
    LT_LUMP_LIGHTS = 20,
};

// Texinfo flags the tool tests.
constexpr int LT_SURF_LIGHT = 0x1;
constexpr int LT_SURF_SKY = 0x4;

// Term slots of a sample.
enum { LT_SLOT_POINT, LT_SLOT_SURF, LT_SLOT_SUN, LT_SLOT_SKY, LT_SLOT_SPOT, LT_SLOT_BOUNCE, LT_NUM_SLOTS };

struct lt_settings_t {
    std::string map, out, debug, outbsp;
    int threads = 0;
    float ls = -1.0f;
    int ss = 4;
    float lr = 8.0f;
    float sunang = 1.5f;
    int sky = 64;
    int bounce = 128;
    float cap = 196.0f;
    int bounces = 2;
    int surfmode = 3;
    unsigned opaque = 1;
    int bmodels = 0;
    float conescale = 1.0f;
    float surfk = 0.5f;
    float focusscale = 1.0f;
};

struct lt_plane_t {
    float normal[3];
    float dist;
};

struct lt_node_t {
    int plane;
    int children[2];  // >= 0 node, < 0 leaf ~c
};

struct lt_leaf_t {
    int contents;
    int cluster;
};

struct lt_texinfo_t {
    float vecs[2][4];  // s and t: vector and offset
    int flags;
    char name[33];
};

struct lt_face_t {
    int planenum, side;
    int firstedge, numedges;
    int texinfo;
    int lightofs;
    int width, height;
    int scale_s, scale_t;
    int mins_s, mins_t;
    int extent_s, extent_t;
    int numstyles;          // 0: no lightmap
    lt_plane_t plane;       // flipped when side is set
    int numverts;
    int firstvert;          // into lt_state_t::verts, 3 floats each
    float albedo[3];
    int sample_base;
};

struct lt_entity_t {
    char classname[LT_ENT_TEXT], target[LT_ENT_TEXT], targetname[LT_ENT_TEXT];
    char sun_vector[LT_ENT_TEXT], sun_angle[LT_ENT_TEXT], sun_color[LT_ENT_TEXT];
    float origin[3];
    float fade;
    float cone, focus;
    float mangle[2];
    float angle;
    int has_origin, has_mangle, has_angle;
    int model;
};

struct lt_light_t {
    float origin[3];
    float color[3];
    float intensity;
    float fade;
    float normal[3];
    int cluster;
    int spot;
    float spotdir[3];
    float conecos;
    float focus;
};

struct lt_bmodel_t {
    int headnode;
    float mins[3], maxs[3];
};

// The best sun candidate so far.
struct lt_sunbest_t {
    double residual = 1e300;
    float azimuth = 0, elevation = 90;
    double weight = 0;
    int cell = 0x7fffffff;
};

struct lt_state_t {
    lt_settings_t set;
    std::string searchlist;

    std::vector<uint8_t> file;  // the whole map; the new lighting is written into it
    std::vector<lt_plane_t> planes;
    std::vector<lt_node_t> nodes;
    std::vector<lt_leaf_t> leafs;
    std::vector<lt_texinfo_t> texinfo;
    std::vector<lt_face_t> faces;
    std::vector<float> verts;   // face polygons, 3 floats per vertex
    int numvertexes = 0, numedges = 0, numsurfedges = 0, nummodels = 0;
    size_t lightofs = 0, lightlen = 0;  // lighting lump inside file
    int world_headnode = 0, world_firstface = 0, world_numfaces = 0;
    std::vector<int> model_heads;  // head node of every model
    int numclusters = 0, rowbytes = 0;
    std::vector<uint8_t> vis;      // numclusters rows of rowbytes
    std::vector<std::vector<int>> sky_lists, lit_lists;  // per plane
    std::string entity_text;

    std::vector<lt_entity_t> entities;  // the worldspawn, then those the lights and brush models use
    std::vector<lt_light_t> points, patches;
    int num_points = 0, num_patches = 0, num_switchable = 0;
    float sun_dir[3] = {0, 0, 1};
    float sun_color[3] = {1, 1, 1};
    std::vector<lt_bmodel_t> opaque_bmodels;
    uint64_t lighting_hash = 0;

    // Per-sample arrays of pass A (index = sample).
    std::vector<int> lit_faces;  // world faces with a lightmap, in face order
    int num_samples = 0;
    std::vector<float> terms;    // 18 floats: slots 0 to 5
    std::vector<uint8_t> valid, lamp;
    std::vector<float> orig;     // the map's own lightmap, 3 floats
    std::vector<float> fitted;   // 3 floats
    lt_sunbest_t sun_best;       // what the sun search settled on

    // Final pass, one entry per lit face (in lit_faces order).
    std::vector<std::vector<float>> hires_color, hires_dir;
    std::vector<int> hires_w, hires_h;
    std::vector<uint8_t> dirblock;  // the lighting file's direction block
};

extern lt_state_t lt;

// Entry (lt_main.cpp)
int LT_Main(int argc, char **argv);                 // returns the exit status
int LT_ParseArgs(int argc, char **argv);            // 0 to go on, LT_HELP, else the exit status (2)
int LT_ThreadCount(int requested, int processors);  // the thread count a "-threads" value gives
void LT_Reset(void);                                // forgets the map, lights and settings
extern const char *const LT_USAGE;

// Pak archives (lt_pak.cpp)
void LT_AddBaseDir(const char *dir, char *list, size_t capacity);
// 1 with the newest archive's entry read, 0 when no archive holds it, -1 (said) when it is longer
// than max: nothing of it is read.
int LT_ReadFile(const char *searchlist, const char *name, uint8_t **out, size_t *outlen, uint64_t max);
void LT_AppendSearch(std::string &searchlist, const char *list);  // ';' joined, capped

// Map loading (lt_bsp.cpp)
void *LT_Calloc(size_t bytes);
[[noreturn]] void LT_OutOfMemory(void);  // "out of memory", status 1, safe from a worker thread
void LT_Error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // to standard error
void LT_QuietErrors(int quiet);                                            // fuzzing: no messages
int LT_LoadBsp(const char *path, const char *searchlist);      // 0 after printing the error
int LT_LoadBspData(const uint8_t *data, size_t len);           // the same from memory (no textures)
int LT_FaceIsWorld(int face);
const uint8_t *LT_LightsLump(size_t *len);            // lumps of the loaded map
const uint8_t *LT_ModelsLump(size_t *len);

// Entities and lights (lt_entities.cpp)
int LT_ParseEntities(const char *text, std::vector<lt_entity_t> &out);
// The same, keeping in order only the worldspawn and the entities the light and brush-model steps use.
int LT_ParseMapEntities(const char *text, std::vector<lt_entity_t> &out);
void LT_WorldspawnSun(void);
void LT_CollectBrushModels(void);
void LT_BuildLights(void);

// Trace (lt_trace.cpp): read-only, safe from any thread
using lt_facelists_t = std::vector<std::vector<int>>;
int LT_PointInLeaf(const float p[3]);
int LT_TraceLine(int node, float f0, float f1, const float p0[3], const float p1[3], int last, float *outfrac,
                 int *outnode);
float LT_BrushModelBlocks(const float start[3], const float end[3]);  // lowest hit fraction, 2 when none
int LT_Occluded(const float start[3], const float end[3]);
int LT_CastRay(const float start[3], const float dir[3], const lt_facelists_t &lists, int frontonly, float hit[3]);

// Luxel geometry and random numbers (lt_luxel.cpp)
uint32_t LT_Lowbias32(uint32_t x);
uint32_t LT_RandStep(uint32_t *state);    // the new state is the drawn value
float LT_RandUnit(uint32_t *state);       // [0, 1)
float LT_RandSigned(uint32_t *state);     // [-1, 1)
float LT_RandAngle(uint32_t *state);      // [0, 2 pi)
float LT_ProjectionDet(const lt_face_t &f);  // 0: the face has no usable luxel grid
void LT_LuxelToWorld(const lt_face_t &f, float s, float t, float out[3]);
void LT_CosineDirection(const float n[3], float a, float b, float out[3]);
void LT_SampleLightmap(const float *values, const lt_face_t &f, const float p[3], float out[3]);
void LT_FillUnmasked(float *values, int comps, const uint8_t *mask, int width, int height);

// Direct light (lt_direct.cpp)
int LT_SkyGrid(int rays);  // rays per axis of a square grid of about that many rays
int LT_GatherDirect(const float P[3], const float N[3], float dist, uint32_t seed, float terms[15], int jitter,
                    float *dirs);
int LT_DirectPass(void);   // 0 after printing the error

// Term fitting (lt_fit.cpp)
void LT_SolveNormal(double A[LT_MAX_COLUMNS][LT_MAX_COLUMNS], double b[LT_MAX_COLUMNS], int n,
                    double w[LT_MAX_COLUMNS]);  // ridge, then Gauss-Jordan with partial pivoting
void LT_FitTerms(int mask, int constant, double weights[LT_MAX_COLUMNS], double *r2, double *mae);
// True when the weighed terms give no light at any usable luxel of a lightmap that is not black:
// the map's lights reach none of its lit faces, or the fit turned them all off.
bool LT_FitIsDark(const double weights[LT_MAX_COLUMNS]);

// Sun search (lt_sun.cpp)
double LT_SunResidual(int count, const int *samples, const float *sunvals, double *sunweight);
void LT_SunConsider(lt_sunbest_t *best, int cell, double residual, double weight, float az, float el);
int LT_SunAccepted(double best, double baseline);
void LT_PrintSunFit(int accepted, float az, float el, double best, double baseline);
void LT_SunSearch(void);

// Bounces (lt_bounce.cpp)
void LT_FillFaces(float *values);  // hole fill of every lit face's part of a 3-float array
void LT_BouncePass(const float *src, float *dst);
void LT_RunBounces(const double w[LT_MAX_COLUMNS]);

// Final pass (lt_hires.cpp)
void LT_LimitColour(float c[3], float cap);  // negatives to 0, the largest channel down to the cap
void LT_HiresSize(const lt_face_t &f, float ls, int *width, int *height, float *step_s, float *step_t);
long long LT_HiresPass(const double w[LT_MAX_COLUMNS]);  // returns the texels rendered

// Output (lt_output.cpp); the writers return 0 after printing the error
uint64_t LT_HashBytes(const uint8_t *data, size_t len);
void LT_HashLighting(void);
uint8_t LT_EncodeColour(float v);
uint8_t LT_EncodeDirection(float v);
int LT_ComposeLighting(void);  // returns the lamp faces kept
int LT_WriteDvl(const char *path, int lamps);
int LT_WriteBsp(const char *path);
// Creates the folders the output file goes into; 0 after printing "cannot write" with the path.
int LT_MakeOutputFolder(const char *path);
// Why the loaded map has no lighting to learn from (an empty lighting lump, no world face with a
// lightmap, or every byte 0: compiled without a light pass); null when it has some.
const char *LT_MissingLighting(void);
// 0 after printing the error when "-out" or "-outbsp" (or its temporary file) names the map, an
// archive of the search list, or the other output; 1 otherwise.
int LT_CheckOutputsAreNotInputs(void);
void LT_NativeReconstruction(const double w[LT_MAX_COLUMNS], std::vector<float> &out);
void LT_DumpTerms(const char *prefix);
void LT_DumpNative(const char *prefix, const double w[LT_MAX_COLUMNS]);
void LT_DumpHires(const char *prefix);

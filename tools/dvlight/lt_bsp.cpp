// Map loading: the version 46 file image, its tables, face polygons, visibility and albedo.
#include "tools/dvlight/dvlight.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

lt_state_t lt;

static const int PLANE_SIZE = 20, NODE_SIZE = 28, LEAF_SIZE = 32, TEXINFO_SIZE = 76, FACE_SIZE = 44;
static const int EDGE_SIZE = 4, MODEL_SIZE = 48, VERTEX_SIZE = 12;
static const int M32_MIN_SIZE = 968, M32_WIDTH_AT = 516, M32_HEIGHT_AT = 580, M32_DATA_AT = 644;

void *LT_Calloc(size_t bytes)
{
    void *p = calloc(bytes ? bytes : 1, 1);
    if (!p) {
        fputs("out of memory\n", stderr);
        exit(1);
    }
    return p;
}

static int32_t I32(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint32_t U32(const uint8_t *p) { return (uint32_t)I32(p); }
static int16_t I16(const uint8_t *p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
static uint16_t U16(const uint8_t *p) { return (uint16_t)I16(p); }
static float F32(const uint8_t *p)
{
    float v;
    memcpy(&v, p, 4);
    return v;
}

static bool quiet_errors;

void LT_QuietErrors(int quiet) { quiet_errors = quiet != 0; }

void LT_Error(const char *fmt, ...)
{
    if (quiet_errors)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

static int BadMap(const char *fmt, ...)
{
    if (quiet_errors)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    fputs("bad map: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    return 0;
}

struct Lump {
    const uint8_t *data;
    size_t len;
};

static Lump lumps[LT_BSP_LUMPS];

static int LoadPlanes(void)
{
    size_t n = lumps[LT_LUMP_PLANES].len / PLANE_SIZE;
    lt.planes.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = lumps[LT_LUMP_PLANES].data + i * PLANE_SIZE;
        for (int k = 0; k < 3; k++)
            lt.planes[i].normal[k] = F32(p + 4 * k);
        lt.planes[i].dist = F32(p + 12);
    }
    return 1;
}

static int LoadLeafs(void)
{
    size_t n = lumps[LT_LUMP_LEAFS].len / LEAF_SIZE;
    lt.leafs.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = lumps[LT_LUMP_LEAFS].data + i * LEAF_SIZE;
        lt.leafs[i].contents = I32(p);
        lt.leafs[i].cluster = I16(p + 4);
    }
    return 1;
}

static bool ChildOk(int child, int parent)
{
    if (child >= 0)
        return child > parent && child < (int)lt.nodes.size();  // children above their parent: no loops
    return (size_t)~child < lt.leafs.size();
}

static int LoadNodes(void)
{
    size_t n = lumps[LT_LUMP_NODES].len / NODE_SIZE;
    if (n > (size_t)INT32_MAX / 2)
        return BadMap("too many nodes");
    lt.nodes.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = lumps[LT_LUMP_NODES].data + i * NODE_SIZE;
        lt.nodes[i].plane = I32(p);
        lt.nodes[i].children[0] = I32(p + 4);
        lt.nodes[i].children[1] = I32(p + 8);
    }
    std::vector<int> depth(n, 1);
    for (size_t i = 0; i < n; i++) {
        const lt_node_t &node = lt.nodes[i];
        if (node.plane < 0 || (size_t)node.plane >= lt.planes.size())
            return BadMap("node %zu has a bad plane %d", i, node.plane);
        for (int c = 0; c < 2; c++) {
            int child = node.children[c];
            if (!ChildOk(child, (int)i))
                return BadMap("node %zu has a bad child %d", i, child);
            if (child >= 0)
                depth[child] = std::max(depth[child], depth[i] + 1);
        }
        if (depth[i] > LT_MAX_TREE_DEPTH)
            return BadMap("node tree deeper than %d", LT_MAX_TREE_DEPTH);
    }
    return 1;
}

static int LoadTexinfo(void)
{
    size_t n = lumps[LT_LUMP_TEXINFO].len / TEXINFO_SIZE;
    lt.texinfo.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = lumps[LT_LUMP_TEXINFO].data + i * TEXINFO_SIZE;
        lt_texinfo_t &t = lt.texinfo[i];
        for (int k = 0; k < 8; k++)
            t.vecs[k / 4][k % 4] = F32(p + 4 * k);
        t.flags = I32(p + 32);
        memcpy(t.name, p + 40, 32);
        t.name[32] = 0;
    }
    return 1;
}

static bool HeadOk(int head)
{
    return head >= 0 ? (size_t)head < lt.nodes.size() : (size_t)~head < lt.leafs.size();
}

static int LoadModels(void)
{
    size_t n = lumps[LT_LUMP_MODELS].len / MODEL_SIZE;
    if (n == 0)
        return BadMap("no models");
    lt.nummodels = (int)std::min<size_t>(n, INT32_MAX);
    lt.model_heads.resize(n);
    for (size_t i = 0; i < n; i++) {
        int head = I32(lumps[LT_LUMP_MODELS].data + i * MODEL_SIZE + 36);
        if (!HeadOk(head))
            return BadMap("model %zu has a bad head node %d", i, head);
        lt.model_heads[i] = head;
    }
    const uint8_t *m = lumps[LT_LUMP_MODELS].data;
    lt.world_headnode = lt.model_heads[0];
    lt.world_firstface = I32(m + 40);
    lt.world_numfaces = I32(m + 44);
    if (lt.world_firstface < 0 || lt.world_numfaces < 0 ||
        (int64_t)lt.world_firstface + lt.world_numfaces > (int64_t)lt.faces.size())
        return BadMap("the world's face range %d+%d is outside the %zu faces", lt.world_firstface, lt.world_numfaces,
                      lt.faces.size());
    return 1;
}

static int LoadFaces(void)
{
    size_t n = lumps[LT_LUMP_FACES].len / FACE_SIZE;
    const uint8_t *surfedges = lumps[LT_LUMP_SURFEDGES].data;
    const uint8_t *edges = lumps[LT_LUMP_EDGES].data;
    const uint8_t *vertexes = lumps[LT_LUMP_VERTEXES].data;
    lt.faces.resize(n);
    lt.verts.clear();
    int64_t total_edges = 0;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = lumps[LT_LUMP_FACES].data + i * FACE_SIZE;
        lt_face_t &f = lt.faces[i];
        f.planenum = U16(p);
        f.side = U16(p + 2);
        f.firstedge = I32(p + 4);
        f.numedges = I16(p + 8);
        f.texinfo = I16(p + 10);
        f.lightofs = I32(p + 28);
        f.width = p[32];
        f.height = p[33];
        f.scale_s = p[34];
        f.scale_t = p[35];
        f.mins_s = I16(p + 36);
        f.mins_t = I16(p + 38);
        f.extent_s = I16(p + 40);
        f.extent_t = I16(p + 42);
        f.numstyles = 0;
        for (int k = 0; k < 4; k++)
            f.numstyles += p[22 + k] != 255;
        if (f.width == 0 || f.height == 0)
            f.numstyles = 0;
        f.sample_base = -1;
        if ((size_t)f.planenum >= lt.planes.size())
            return BadMap("face %zu has a bad plane %d", i, f.planenum);
        if (f.texinfo < 0 || (size_t)f.texinfo >= lt.texinfo.size())
            return BadMap("face %zu has a bad texinfo %d", i, f.texinfo);
        if (f.numedges < 0 || f.firstedge < 0 || (int64_t)f.firstedge + f.numedges > lt.numsurfedges)
            return BadMap("face %zu has bad edges %d+%d", i, f.firstedge, f.numedges);
        if (f.numstyles && (f.scale_s == 0 || f.scale_t == 0))
            return BadMap("face %zu has a lightmap scale of 0", i);
        f.plane = lt.planes[f.planenum];
        if (f.side) {
            for (int k = 0; k < 3; k++)
                f.plane.normal[k] = -f.plane.normal[k];
            f.plane.dist = -f.plane.dist;
        }
        total_edges += f.numedges;
        if (total_edges > lt.numsurfedges)  // faces share no edges: this bounds the polygon memory
            return BadMap("faces use more edges than the map's %d", lt.numsurfedges);
        f.numverts = f.numedges;
        f.firstvert = (int)(lt.verts.size() / 3);
        for (int k = 0; k < f.numedges; k++) {
            int e = I32(surfedges + 4 * (size_t)(f.firstedge + k));
            if (e == INT32_MIN || (e < 0 ? -e : e) >= lt.numedges)
                return BadMap("face %zu has a bad edge %d", i, e);
            int v = e >= 0 ? U16(edges + 4 * (size_t)e) : U16(edges + 4 * (size_t)-e + 2);
            if (v >= lt.numvertexes)
                return BadMap("edge %d has a bad vertex %d", e < 0 ? -e : e, v);
            for (int c = 0; c < 3; c++)
                lt.verts.push_back(F32(vertexes + (size_t)v * VERTEX_SIZE + 4 * c));
        }
        for (int k = 0; k < 3; k++)
            f.albedo[k] = 0;
    }
    return 1;
}

static int LoadVisibility(void)
{
    lt.numclusters = lt.rowbytes = 0;
    lt.vis.clear();
    for (lt_leaf_t &leaf : lt.leafs)
        if (leaf.cluster < 0)
            leaf.cluster = -1;
    const Lump &l = lumps[LT_LUMP_VISIBILITY];
    if (l.len < 4)
        return 1;
    int clusters = I32(l.data);
    if (clusters < 0 || clusters > LT_MAX_CLUSTERS || 4 + 8 * (uint64_t)clusters > l.len)
        return BadMap("bad visibility cluster count %d", clusters);
    lt.numclusters = clusters;
    lt.rowbytes = (clusters + 7) / 8;
    lt.vis.assign((size_t)clusters * lt.rowbytes, 0);
    for (int i = 0; i < clusters; i++) {
        int32_t ofs = I32(l.data + 4 + 8 * (size_t)i);
        if (ofs < 0 || (size_t)ofs > l.len)
            return BadMap("cluster %d has a bad visibility offset %d", i, ofs);
        uint8_t *row = &lt.vis[(size_t)i * lt.rowbytes];
        size_t in = (size_t)ofs;
        for (int out = 0; out < lt.rowbytes;) {
            if (in >= l.len)
                return BadMap("cluster %d's visibility row runs past the lump", i);
            uint8_t b = l.data[in];
            if (b) {
                row[out++] = b;
                in++;
                continue;
            }
            if (in + 1 >= l.len)
                return BadMap("cluster %d's visibility row runs past the lump", i);
            int run = l.data[in + 1];
            if (out + run > lt.rowbytes)
                return BadMap("cluster %d has a visibility run past its row", i);
            out += run;
            in += 2;
            if (run == 0)
                return BadMap("cluster %d has an empty visibility run", i);  // would never end
        }
    }
    for (size_t i = 0; i < lt.leafs.size(); i++)
        if (lt.numclusters && lt.leafs[i].cluster >= lt.numclusters)
            return BadMap("leaf %zu has a bad cluster %d", i, lt.leafs[i].cluster);
    return 1;
}

int LT_FaceIsWorld(int face) { return face >= lt.world_firstface && face < lt.world_firstface + lt.world_numfaces; }

static void BuildFaceLists(void)
{
    // A texture projection parallel to its face gives no luxel positions: such a face takes part in no pass.
    for (lt_face_t &f : lt.faces) {
        float det = LT_ProjectionDet(f);
        if (f.numstyles && !(std::isfinite(det) && det != 0))
            f.numstyles = 0;
    }
    lt.sky_lists.assign(lt.planes.size(), {});
    lt.lit_lists.assign(lt.planes.size(), {});
    for (size_t i = 0; i < lt.faces.size(); i++) {
        const lt_face_t &f = lt.faces[i];
        if (lt.texinfo[f.texinfo].flags & LT_SURF_SKY)
            lt.sky_lists[f.planenum].push_back((int)i);
        else if (LT_FaceIsWorld((int)i) && f.numstyles)
            lt.lit_lists[f.planenum].push_back((int)i);
    }
}

static void TextureAlbedo(const char *name, const char *searchlist, float out[3])
{
    out[0] = out[1] = out[2] = 0.5f;
    if (!searchlist)
        return;
    char path[128];
    if (snprintf(path, sizeof(path), "textures/%s.m32", name) >= (int)sizeof(path))
        return;
    uint8_t *data = nullptr;
    size_t len = 0;
    if (!LT_ReadFile(searchlist, path, &data, &len))
        return;
    if (len >= (size_t)M32_MIN_SIZE) {
        uint64_t w = U32(data + M32_WIDTH_AT), h = U32(data + M32_HEIGHT_AT), ofs = U32(data + M32_DATA_AT);
        uint64_t pixels = w * h;  // both below 2^32: no overflow in 64 bits
        if (w && h && pixels <= UINT64_MAX / 4 - ofs && ofs + pixels * 4 <= len) {
            double sum[3] = {0, 0, 0};
            const uint8_t *px = data + ofs;
            for (uint64_t k = 0; k < pixels; k++)
                for (int c = 0; c < 3; c++)
                    sum[c] += px[k * 4 + c];
            for (int c = 0; c < 3; c++)
                out[c] = (float)(sum[c] / (double)pixels / 255.0);
        }
    }
    free(data);
}

static void LoadAlbedo(const char *searchlist)
{
    for (int i = lt.world_firstface; i < lt.world_firstface + lt.world_numfaces; i++) {
        lt_face_t &f = lt.faces[i];
        const char *name = lt.texinfo[f.texinfo].name;
        bool copied = false;
        for (int j = lt.world_firstface; j < i && !copied; j++) {
            const lt_face_t &g = lt.faces[j];
            if (g.numstyles && strcmp(lt.texinfo[g.texinfo].name, name) == 0) {
                memcpy(f.albedo, g.albedo, sizeof(f.albedo));
                copied = true;
            }
        }
        if (!copied)
            TextureAlbedo(name, searchlist, f.albedo);
    }
}

static int LoadImage(const char *searchlist)
{
    const uint8_t *file = lt.file.data();
    size_t len = lt.file.size();
    if (len < (size_t)LT_BSP_HEADER_SIZE || memcmp(file, "IBSP", 4) != 0 || I32(file + 4) != LT_BSP_VERSION) {
        LT_Error("not IBSP 46\n");
        return 0;
    }
    for (int i = 0; i < LT_BSP_LUMPS; i++) {
        uint64_t ofs = U32(file + 8 + 8 * i), n = U32(file + 12 + 8 * i);
        if (ofs + n > len)
            return BadMap("lump %d (%llu bytes at %llu) runs past the end of the file", i, (unsigned long long)n,
                          (unsigned long long)ofs);
        lumps[i] = {file + ofs, (size_t)n};
    }
    lt.numvertexes = (int)std::min<size_t>(lumps[LT_LUMP_VERTEXES].len / VERTEX_SIZE, INT32_MAX);
    lt.numedges = (int)std::min<size_t>(lumps[LT_LUMP_EDGES].len / EDGE_SIZE, INT32_MAX);
    lt.numsurfedges = (int)std::min<size_t>(lumps[LT_LUMP_SURFEDGES].len / 4, INT32_MAX);
    lt.lightofs = (size_t)(lumps[LT_LUMP_LIGHTING].data - file);
    lt.lightlen = lumps[LT_LUMP_LIGHTING].len;
    if (!LoadPlanes() || !LoadLeafs() || !LoadNodes() || !LoadTexinfo() || !LoadFaces() || !LoadModels() ||
        !LoadVisibility())
        return 0;
    BuildFaceLists();
    LoadAlbedo(searchlist);

    const Lump &ents = lumps[LT_LUMP_ENTITIES];
    lt.entity_text.assign((const char *)ents.data, strnlen((const char *)ents.data, ents.len));
    LT_ParseEntities(lt.entity_text.c_str(), lt.entities);
    LT_WorldspawnSun();
    LT_CollectBrushModels();
    LT_BuildLights();
    return 1;
}

const uint8_t *LT_ModelsLump(size_t *len)
{
    *len = lumps[LT_LUMP_MODELS].len;
    return lumps[LT_LUMP_MODELS].data;
}

const uint8_t *LT_LightsLump(size_t *len)
{
    *len = lumps[LT_LUMP_LIGHTS].len;
    return lumps[LT_LUMP_LIGHTS].data;
}

int LT_LoadBspData(const uint8_t *data, size_t len)
{
    lt.file.assign(data, data + len);
    return LoadImage(nullptr);
}

int LT_LoadBsp(const char *path, const char *searchlist)
{
    lt.file.clear();
    bool found = false;
    if (FILE *f = fopen(path, "rb")) {
        long size = -1;
        if (fseek(f, 0, SEEK_END) == 0)
            size = ftell(f);
        if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
            lt.file.resize((size_t)size);
            found = fread(lt.file.data(), 1, (size_t)size, f) == (size_t)size;
        }
        fclose(f);
    }
    if (!found) {
        uint8_t *data = nullptr;
        size_t len = 0;
        if (!LT_ReadFile(searchlist, path, &data, &len)) {
            LT_Error("cannot find %s\n", path);
            return 0;
        }
        lt.file.assign(data, data + len);
        free(data);
    }
    return LoadImage(searchlist);
}

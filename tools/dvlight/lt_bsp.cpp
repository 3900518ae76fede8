// Map loading: the version 46 file image, its tables, face polygons, visibility and albedo.
#include "tools/dvlight/dvlight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

lt_state_t lt;

// Record sizes in bytes within the lumps. Counts come from whole divisions by them, so a partial
// record at the end of a lump is ignored.
static const int PLANE_SIZE = 20, NODE_SIZE = 28, LEAF_SIZE = 32, TEXINFO_SIZE = 76, FACE_SIZE = 44;
static const int EDGE_SIZE = 4, MODEL_SIZE = 48, VERTEX_SIZE = 12;
// A texture shorter than M32_MIN_SIZE is not parsed, which keeps the 4-byte reads at 516, 580 and
// 644 inside its buffer.
static const int M32_MIN_SIZE = 968, M32_WIDTH_AT = 516, M32_HEIGHT_AT = 580, M32_DATA_AT = 644;

void LT_OutOfMemory(void)
{
    // Workers of a parallel phase may still be reading the tool's state: leave without running the
    // destructors that would free it under them. Only the first thread to get here prints.
    static std::atomic<bool> leaving{false};
    // exchange returns the old value, so exactly one thread sees false and goes on to print and
    // exit.
    if (!leaving.exchange(true)) {
        fputs("out of memory\n", stderr);
        _Exit(1);
    }
    // Other threads wait here until _Exit ends the process; the function is declared noreturn and
    // must not fall out of its end.
    for (;;)
        pause();
}

void *LT_Calloc(size_t bytes)
{
    // calloc may return null for zero bytes, which would pass for a lack of memory, so at least
    // one byte is asked for.
    void *p = calloc(bytes ? bytes : 1, 1);
    if (!p)
        LT_OutOfMemory();
    return p;
}

// Copies the bytes instead of casting the pointer, because lump offsets come from the file and
// need not be aligned. The value is taken in the host's byte order.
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
// Going through the signed read loses nothing: the bytes FF FF give -1 and then 65535.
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

// Returns 0 in every case, so a loader can report and fail in one return statement. Quiet mode
// drops the message but not the failure.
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

// A view into lt.file; it owns nothing.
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

// Must run before LoadNodes and LoadModels, which check their leaf references against the number
// of leafs.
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

// Checks one child link. A negative link names leaf ~child, so -1 is leaf 0 and -3 is leaf 2.
static bool ChildOk(int child, int parent)
{
    if (child >= 0)
        return child > parent && child < (int)lt.nodes.size();  // children above their parent: no loops
    return (size_t)~child < lt.leafs.size();
}

static int LoadNodes(void)
{
    size_t n = lumps[LT_LUMP_NODES].len / NODE_SIZE;
    // Keeps the node count well inside int, as ChildOk compares and the caller passes node numbers
    // as int.
    if (n > (size_t)INT32_MAX / 2)
        return BadMap("too many nodes");
    lt.nodes.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = lumps[LT_LUMP_NODES].data + i * NODE_SIZE;
        lt.nodes[i].plane = I32(p);
        lt.nodes[i].children[0] = I32(p + 4);
        lt.nodes[i].children[1] = I32(p + 8);
    }
    // Depth of each node, counting a root as 1. ChildOk lets a child only have a higher number
    // than its parent, so one forward pass meets each node after all its parents: links 0 to 1 and
    // 1 to 5 give node 5 depth 3. A node reached by two parents keeps the larger depth.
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
        // The depth of node i is final here, since no later node can link back to it. Without the
        // limit a long chain of nodes could exhaust the stack in the recursive trace.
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
        // Eight floats in a row: k / 4 picks s or t and k % 4 the component, so k = 6 fills
        // vecs[1][2].
        for (int k = 0; k < 8; k++)
            t.vecs[k / 4][k % 4] = F32(p + 4 * k);
        t.flags = I32(p + 32);
        // A name may use all 32 bytes with no terminator, hence the 33rd byte set to zero.
        memcpy(t.name, p + 40, 32);
        t.name[32] = 0;
    }
    return 1;
}

// Same link form as a node's child, but with no parent to compare with. A model may consist of a
// single leaf, such as -1 for leaf 0.
static bool HeadOk(int head)
{
    return head >= 0 ? (size_t)head < lt.nodes.size() : (size_t)~head < lt.leafs.size();
}

// Model 0 is the world, so an empty lump is refused. Runs after LoadFaces because the world's face
// range is checked against lt.faces.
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
    // The sum is made in 64 bits, as two large ints from the file could overflow. LT_FaceIsWorld
    // and the loops over world faces rely on this check when they add the same two numbers as int.
    if (lt.world_firstface < 0 || lt.world_numfaces < 0 ||
        (int64_t)lt.world_firstface + lt.world_numfaces > (int64_t)lt.faces.size())
        return BadMap("the world's face range %d+%d is outside the %zu faces", lt.world_firstface, lt.world_numfaces,
                      lt.faces.size());
    return 1;
}

// Needs the planes, the texinfo and the vertex, edge and surfedge counts in lt. Copies each face's
// polygon into lt.verts, so later code need not go through the edge tables again.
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
        // Four style bytes, where 255 marks an unused one: 0, 255, 255, 255 gives one style. Four
        // times 255 gives 0, a face without a lightmap.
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
        // PolygonLuxels divides by 16 times the scale. Faces without a lightmap may carry a scale
        // of 0.
        if (f.numstyles && (f.scale_s == 0 || f.scale_t == 0))
            return BadMap("face %zu has a lightmap scale of 0", i);
        f.plane = lt.planes[f.planenum];
        // Negating both normal and distance keeps the same plane but turns it round: normal (0, 0,
        // 1) at 64 becomes (0, 0, -1) at -64. planenum still names the unflipped plane.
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
            // The sign gives the direction: a positive number starts at the edge's first vertex, a
            // negative one at its second. Only the starting vertex is stored, as the next surfedge
            // supplies the other end.
            int e = I32(surfedges + 4 * (size_t)(f.firstedge + k));
            // INT32_MIN is tested first because it has no positive counterpart and negating it
            // would overflow.
            if (e == INT32_MIN || (e < 0 ? -e : e) >= lt.numedges)
                return BadMap("face %zu has a bad edge %d", i, e);
            // Each edge is two 16-bit vertex numbers. For e = -5 this reads the second number of
            // edge 5, at byte 4 * 5 + 2 = 22.
            int v = e >= 0 ? U16(edges + 4 * (size_t)e) : U16(edges + 4 * (size_t)-e + 2);
            if (v >= lt.numvertexes)
                return BadMap("edge %d has a bad vertex %d", e < 0 ? -e : e, v);
            for (int c = 0; c < 3; c++)
                lt.verts.push_back(F32(vertexes + (size_t)v * VERTEX_SIZE + 4 * c));
        }
        // LoadAlbedo later sets the world's faces; those of other models stay black.
        for (int k = 0; k < 3; k++)
            f.albedo[k] = 0;
    }
    return 1;
}

// Unpacks the visibility rows into lt.vis, one bit per cluster and rowbytes per row. The lump
// holds a count, then 8 bytes per cluster, whose first four are the row's offset from the start of
// the lump.
static int LoadVisibility(void)
{
    lt.numclusters = lt.rowbytes = 0;
    lt.vis.clear();
    // Every negative cluster becomes -1, so later code has a single value for a leaf without a
    // cluster.
    for (lt_leaf_t &leaf : lt.leafs)
        if (leaf.cluster < 0)
            leaf.cluster = -1;
    const Lump &l = lumps[LT_LUMP_VISIBILITY];
    // A map without visibility data is accepted: numclusters stays 0 and the cluster numbers of
    // the leafs are not range-checked.
    if (l.len < 4)
        return 1;
    int clusters = I32(l.data);
    // The cap on clusters also bounds the size of lt.vis, at most 16384 rows of 2048 bytes.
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
        // A nonzero byte is copied; a zero byte is followed by the number of zero bytes it stands
        // for. The input 05 00 03 80 unpacks to 05 00 00 00 80, a full row for 40 clusters. The
        // row was zeroed beforehand, so a run only moves out forward.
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
            // A run must end inside its own row, or the bytes after it would land in the next
            // cluster's row.
            if (out + run > lt.rowbytes)
                return BadMap("cluster %d has a visibility run past its row", i);
            out += run;
            in += 2;  // a run of 0 adds nothing; the input still moves on
        }
    }
    for (size_t i = 0; i < lt.leafs.size(); i++)
        if (lt.numclusters && lt.leafs[i].cluster >= lt.numclusters)
            return BadMap("leaf %zu has a bad cluster %d", i, lt.leafs[i].cluster);
    return 1;
}

// Half-open range: a first face of 10 and a count of 5 cover faces 10 to 14.
int LT_FaceIsWorld(int face) { return face >= lt.world_firstface && face < lt.world_firstface + lt.world_numfaces; }

// Drops unusable lightmaps by setting numstyles to 0, then sorts the faces into per-plane lists.
// Must run before CheckLightmaps and LoadAlbedo, which take numstyles as the sign of a lit face.
static void BuildFaceLists(void)
{
    // A texture projection parallel to its face gives no luxel positions: such a face takes part in no pass.
    for (lt_face_t &f : lt.faces) {
        float det = LT_ProjectionDet(f);
        if (f.numstyles && !(std::isfinite(det) && det != 0))
            f.numstyles = 0;
        // A lightmap that starts outside the lighting lump has no light to fit or to replace.
        if (f.numstyles && (f.lightofs < 0 || (size_t)f.lightofs >= lt.lightlen))
            f.numstyles = 0;
    }
    lt.sky_lists.assign(lt.planes.size(), {});
    lt.lit_lists.assign(lt.planes.size(), {});
    // Sky faces of all models are listed, but lit faces only from the world. The sky flag is
    // tested first, so a sky face with a lightmap is not in the lit lists. Faces on both sides of
    // a plane share its list.
    for (size_t i = 0; i < lt.faces.size(); i++) {
        const lt_face_t &f = lt.faces[i];
        if (lt.texinfo[f.texinfo].flags & LT_SURF_SKY)
            lt.sky_lists[f.planenum].push_back((int)i);
        else if (LT_FaceIsWorld((int)i) && f.numstyles)
            lt.lit_lists[f.planenum].push_back((int)i);
    }
}

// The most luxels a lightmap may span along s and t for the face's polygon: its texture-space bounds
// rounded out to whole luxels, plus one luxel of slack on each side for other compilers' rounding.
// 0 when the polygon gives no finite bounds.
static int PolygonLuxels(const lt_face_t &f, double *most_s, double *most_t)
{
    if (f.numverts < 1)
        return 0;
    const lt_texinfo_t &tex = lt.texinfo[(size_t)f.texinfo];
    // Starting from reversed infinities, any finite first vertex replaces both bounds. If none
    // does, they stay infinite and the face is refused below.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (int v = 0; v < f.numverts; v++) {
        const float *p = &lt.verts[(size_t)(f.firstvert + v) * 3];
        for (int a = 0; a < 2; a++) {
            const float *vec = tex.vecs[a];
            // Computed in double, so that large coordinates do not shift a bound across a luxel
            // edge through float rounding.
            double c = (double)p[0] * vec[0] + (double)p[1] * vec[1] + (double)p[2] * vec[2] + vec[3];
            lo[a] = std::min(lo[a], c);
            hi[a] = std::max(hi[a], c);
        }
    }
    double unit[2] = {16.0 * f.scale_s, 16.0 * f.scale_t}, most[2];
    for (int a = 0; a < 2; a++) {
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]))
            return 0;
        // With a scale of 1 a luxel is 16 units. Bounds of 10 and 50 round out to luxels 0 and 4,
        // which is 4 - 0 + 1 = 5 luxel positions, and the slack makes it 7.
        most[a] = std::ceil(hi[a] / unit[a]) - std::floor(lo[a] / unit[a]) + 1 + 2 * LT_LUXEL_SLACK;
    }
    *most_s = most[0];
    *most_t = most[1];
    return 1;
}

// Every sampled face's lightmap must match its polygon, and their first style blocks together must fit
// the lighting lump: this ties the per-sample memory to the map's size before any of it is allocated.
static int CheckLightmaps(void)
{
    int64_t total = 0;
    for (int i = lt.world_firstface; i < lt.world_firstface + lt.world_numfaces; i++) {
        const lt_face_t &f = lt.faces[(size_t)i];
        if (!f.numstyles)
            continue;
        double most_s, most_t;
        if (!PolygonLuxels(f, &most_s, &most_t))
            return BadMap("face %d has a lightmap but no polygon to bound it", i);
        if (f.width > most_s || f.height > most_t)
            return BadMap("face %d has a %dx%d lightmap for a polygon of at most %.0fx%.0f luxels", i, f.width, f.height,
                          most_s, most_t);
        // A row of n luxels spans n - 1 steps: at most 7 luxels at scale 1 allow an extent of 96.
        if (f.extent_s > (most_s - 1) * 16 * f.scale_s || f.extent_t > (most_t - 1) * 16 * f.scale_t)
            return BadMap("face %d has lightmap extents %dx%d past its polygon", i, f.extent_s, f.extent_t);
        // Counts one style block per face, however many styles it has. Tested after every face, so
        // the total never gets far past the limit.
        total += (int64_t)f.width * f.height;
        // A luxel takes 3 bytes in the lump, so 1000 luxels need at least 3000 bytes of lighting.
        if (total > LT_MAX_SAMPLES || total * 3 > (int64_t)lt.lightlen)
            return BadMap("face %d: the lightmaps need %lld luxels, more than the %zu-byte lighting lump holds", i,
                          (long long)total, lt.lightlen);
    }
    return 1;
}

// Averages the texture's pixels into a colour from 0 to 1. Every failure leaves the mid grey set
// first, so a missing or malformed texture does not stop the load.
static void TextureAlbedo(const char *name, const char *searchlist, float out[3])
{
    out[0] = out[1] = out[2] = 0.5f;
    // LT_LoadBspData passes no search list, so maps loaded from memory get grey throughout.
    if (!searchlist)
        return;
    char path[128];
    if (snprintf(path, sizeof(path), "textures/%s.m32", name) >= (int)sizeof(path))
        return;
    uint8_t *data = nullptr;
    size_t len = 0;
    if (LT_ReadFile(searchlist, path, &data, &len, LT_TEXTURE_FILE_MAX) <= 0)
        return;
    if (len >= (size_t)M32_MIN_SIZE) {
        uint64_t w = U32(data + M32_WIDTH_AT), h = U32(data + M32_HEIGHT_AT), ofs = U32(data + M32_DATA_AT);
        uint64_t pixels = w * h;  // both below 2^32: no overflow in 64 bits
        // The tests build on each other: ofs is below 2^32, so the subtraction cannot wrap, and
        // the limit on pixels then keeps ofs + pixels * 4 from overflowing before it is compared
        // with len.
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
    // The buffer from LT_ReadFile belongs to the caller and is freed whether or not the header was
    // usable.
    free(data);
}

static void LoadAlbedo(const char *searchlist)
{
    // A texture is read once: later faces copy from the first earlier face with a lightmap that uses it.
    std::unordered_map<std::string, int> first_lit;
    for (int i = lt.world_firstface; i < lt.world_firstface + lt.world_numfaces; i++) {
        lt_face_t &f = lt.faces[i];
        const char *name = lt.texinfo[f.texinfo].name;
        auto it = first_lit.find(name);
        if (it != first_lit.end())
            memcpy(f.albedo, lt.faces[(size_t)it->second].albedo, sizeof(f.albedo));
        else
            TextureAlbedo(name, searchlist, f.albedo);
        // emplace leaves an existing entry alone, so the name stays tied to the first lit face,
        // whose albedo is already set.
        if (f.numstyles)
            first_lit.emplace(name, i);
    }
}

static int LoadImage(const char *searchlist)
{
    const uint8_t *file = lt.file.data();
    size_t len = lt.file.size();
    // The length is tested first, so the magic and version reads stay inside the file. The
    // header's 184 bytes also cover all 22 lump entries: 8 + 22 * 8.
    if (len < (size_t)LT_BSP_HEADER_SIZE || memcmp(file, "IBSP", 4) != 0 || I32(file + 4) != LT_BSP_VERSION) {
        LT_Error("not IBSP 46\n");
        return 0;
    }
    for (int i = 0; i < LT_BSP_LUMPS; i++) {
        // Offset and length are widened to 64 bits, so their sum cannot wrap round and slip past
        // the comparison.
        uint64_t ofs = U32(file + 8 + 8 * i), n = U32(file + 12 + 8 * i);
        if (ofs + n > len)
            return BadMap("lump %d (%llu bytes at %llu) runs past the end of the file", i, (unsigned long long)n,
                          (unsigned long long)ofs);
        lumps[i] = {file + ofs, (size_t)n};
    }
    lt.numvertexes = (int)std::min<size_t>(lumps[LT_LUMP_VERTEXES].len / VERTEX_SIZE, INT32_MAX);
    lt.numedges = (int)std::min<size_t>(lumps[LT_LUMP_EDGES].len / EDGE_SIZE, INT32_MAX);
    lt.numsurfedges = (int)std::min<size_t>(lumps[LT_LUMP_SURFEDGES].len / 4, INT32_MAX);
    // Kept as an offset, not a pointer, so it stays right if lt.file is copied or moved.
    lt.lightofs = (size_t)(lumps[LT_LUMP_LIGHTING].data - file);
    lt.lightlen = lumps[LT_LUMP_LIGHTING].len;
    // The order matters: nodes need planes and leafs, faces need planes and texinfo, models need
    // nodes, leafs and faces, and visibility checks the clusters of the leafs.
    if (!LoadPlanes() || !LoadLeafs() || !LoadNodes() || !LoadTexinfo() || !LoadFaces() || !LoadModels() ||
        !LoadVisibility())
        return 0;
    BuildFaceLists();
    if (!CheckLightmaps())
        return 0;
    LoadAlbedo(searchlist);

    const Lump &ents = lumps[LT_LUMP_ENTITIES];
    // The lump need not end in a zero byte, so strnlen stops at the first zero or at the lump's
    // end. The string then supplies the terminator the parser needs.
    lt.entity_text.assign((const char *)ents.data, strnlen((const char *)ents.data, ents.len));
    // Fills lt.entities, which the light and brush-model steps below use.
    LT_ParseMapEntities(lt.entity_text.c_str(), lt.entities);
    LT_WorldspawnSun();
    LT_CollectBrushModels();
    LT_BuildLights();
    return 1;
}

// The returned pointer leads into lt.file and goes stale when another map is loaded.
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

// Copies the data, so the caller may free its buffer afterwards.
int LT_LoadBspData(const uint8_t *data, size_t len)
{
    lt.file.assign(data, data + len);
    return LoadImage(nullptr);
}

// Reads the whole file: 1 when read, 0 when it does not open (the pak archives are asked next),
// -1 after printing why it is refused. Opened without blocking, so that a FIFO cannot hang the tool.
static int ReadPlainFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    // Asks about the open descriptor, not the path, so the file checked is the one that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        LT_Error("%s: not a regular file\n", path);
        return -1;
    }
    if ((uint64_t)st.st_size > LT_MAP_FILE_MAX) {  // refused from its length, before any of it is read
        close(fd);
        LT_Error("%s: %lld bytes, more than the %llu a map may have; not read\n", path, (long long)st.st_size,
                 (unsigned long long)LT_MAP_FILE_MAX);
        return -1;
    }
    lt.file.resize((size_t)st.st_size);
    size_t got = 0;
    // read may return less than asked for, so the loop goes on until the length from fstat is
    // reached, the file ends or an error comes.
    while (got < lt.file.size()) {
        ssize_t n = read(fd, lt.file.data() + got, lt.file.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (got == lt.file.size())
        return 1;
    // A short read counts as not found: the partial data is dropped and the archives are tried.
    lt.file.clear();
    return 0;
}

int LT_LoadBsp(const char *path, const char *searchlist)
{
    lt.file.clear();
    int found = ReadPlainFile(path);
    if (found < 0)
        return 0;
    if (!found) {
        uint8_t *data = nullptr;
        size_t len = 0;
        // A negative result has already printed its reason, so only 0, found nowhere, gets a
        // message here.
        int read = LT_ReadFile(searchlist, path, &data, &len, LT_MAP_FILE_MAX);
        if (read <= 0) {
            if (!read)
                LT_Error("cannot find %s\n", path);
            return 0;
        }
        lt.file.assign(data, data + len);
        free(data);
    }
    return LoadImage(searchlist);
}

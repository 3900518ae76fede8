// Map reading for drawing: bounded lump access, face polygons from edge loops with their
// lightmaps, brush polygons by clipping a large quad on each side's plane by the brush's other
// planes.
#include "modules/ref_gl3/ref_gl3_world.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// LoadWorld turns a map file in memory into a World that owns copies of all it needs, so the file
// buffer may go afterwards. It checks the header and every lump before storing anything, then
// reads models, texinfos and lighting, and builds one polygon per valid face, with ReadLightmap
// attaching its light. Only when no face survives are polygons cut from brushes, through BaseQuad
// and ClipBehind. A negative light_offset marks a polygon without a lightmap; LightmapBlocks turns
// that into a count of 0, which the lighting code relies on.
const int LUMP_PLANES = 1, LUMP_VERTEXES = 2, LUMP_TEXINFO = 5, LUMP_FACES = 6, LUMP_LIGHTING = 7, LUMP_EDGES = 11,
          LUMP_SURFEDGES = 12, LUMP_MODELS = 13, LUMP_BRUSHES = 14, LUMP_BRUSHSIDES = 15;
const int MODEL_SIZE = 48;
// Record sizes in the file, in bytes. A lump whose length is not a multiple of its record size
// makes the whole load fail.
const int PLANE_SIZE = 20, VERTEX_SIZE = 12, EDGE_SIZE = 4, SURFEDGE_SIZE = 4, BRUSH_SIZE = 12, BRUSHSIDE_SIZE = 4;
const int TEXINFO_SIZE = 76, TEXINFO_NAME = 40, TEXINFO_NAME_SIZE = 32;
const int FACE_SIZE_38 = 20, FACE_SIZE_46 = 44;
const int MAX_FACE_EDGES = 256;
const int MAX_LIGHTMAP_SIDE = 256;   // luxels along one side of a face's lightmap
// Both versions keep plane, side, first edge, edge count and texinfo in the first 12 bytes of a
// face, so LoadWorld reads those without a version test; only the lightmap fields differ.
const int STYLES_38 = 12, LIGHTOFS_38 = 16;  // byte offsets in a version 38 face
const int STYLES_46 = 22, LIGHTOFS_46 = 28, LIGHTSIZE_46 = 32, LIGHTSCALE_46 = 34, LIGHTMINS_46 = 36;
const float LUXEL = 16;  // texture units per luxel at scale 1
// Half the side of the starting quad for a brush side. It must reach beyond any brush, or the
// quad's own edges would show in the result.
const float HUGE_EXTENT = 65536;
const int CONTENTS_DRAWN = 1 | 2;  // solid and window brushes

// A view into the caller's file buffer, valid only while LoadWorld runs; count is in records, not
// bytes.
struct Lump {
    const uint8_t *data = nullptr;
    size_t count = 0;
};

template <typename T> T Read(const uint8_t *p)
{
    // Copied bytewise because a record in the file need not be aligned for T. The value is taken
    // in the machine's own byte order.
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Filled by copying the start of a plane record, so the order and size of these fields must match
// the file.
struct Plane {
    float n[3];
    float d;
};

using Point = std::array<float, 3>;

float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Keeps the part of the polygon behind the plane (inside the brush).
std::vector<Point> ClipBehind(const std::vector<Point> &in, const Plane &p)
{
    std::vector<Point> out;
    // Walks the edges a to b, the last one closing back to the first point, and builds the new
    // outline in the same winding. An empty polygon never enters the loop, so the modulo is not
    // reached with zero.
    for (size_t i = 0; i < in.size(); i++) {
        const Point &a = in[i], &b = in[(i + 1) % in.size()];
        float da = Dot(a.data(), p.n) - p.d, db = Dot(b.data(), p.n) - p.d;
        // Points within 0.01 of the plane count as inside, so rounding does not shave off corners
        // that lie on it.
        if (da <= 0.01f)
            out.push_back(a);
        // A crossing is added only when the ends lie clearly on opposite sides. An end on the
        // plane is already kept above and would otherwise appear twice; the gap also keeps da - db
        // away from zero.
        if ((da < -0.01f && db > 0.01f) || (da > 0.01f && db < -0.01f)) {
            // The crossing's share of the way from a to b: da = -3 and db = 1 give t = 0.75.
            float t = da / (da - db);
            out.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
        }
    }
    return out;
}

std::vector<Point> BaseQuad(const Plane &p)
{
    // Two axes in the plane from the normal's smallest component.
    int minor = fabsf(p.n[0]) < fabsf(p.n[1]) ? (fabsf(p.n[0]) < fabsf(p.n[2]) ? 0 : 2) : (fabsf(p.n[1]) < fabsf(p.n[2]) ? 1 : 2);
    // Taking the axis the normal leans on least keeps the projection below long enough to
    // normalise: in a unit normal the smallest component is at most about 0.577, so len is at
    // least about 0.816.
    float up[3] = {0, 0, 0};
    up[minor] = 1;
    float d = Dot(up, p.n);
    float u[3] = {up[0] - d * p.n[0], up[1] - d * p.n[1], up[2] - d * p.n[2]};
    float len = sqrtf(Dot(u, u));
    for (float &c : u)
        c /= len;
    float r[3] = {u[1] * p.n[2] - u[2] * p.n[1], u[2] * p.n[0] - u[0] * p.n[2], u[0] * p.n[1] - u[1] * p.n[0]};
    // The plane's point nearest the origin, which holds for a unit normal.
    Point o = {p.n[0] * p.d, p.n[1] * p.d, p.n[2] * p.d};
    std::vector<Point> quad;
    // The signs go round the quad in order, so that consecutive points share an edge as ClipBehind
    // expects.
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; k++)
        quad.push_back({o[0] + (su[k] * r[0] + sv[k] * u[0]) * HUGE_EXTENT, o[1] + (su[k] * r[1] + sv[k] * u[1]) * HUGE_EXTENT,
                        o[2] + (su[k] * r[2] + sv[k] * u[2]) * HUGE_EXTENT});
    return quad;
}

// A version 38 face's lightmap from its texture extents, one luxel per 16 texture units.
bool ClassicLightmapSize(WorldPolygon &poly, const WorldTexinfo &tex)
{
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (const Point &v : poly.points)
        for (int a = 0; a < 2; a++) {
            float c = v[0] * tex.vecs[a][0] + v[1] * tex.vecs[a][1] + v[2] * tex.vecs[a][2] + tex.vecs[a][3];
            lo[a] = std::min(lo[a], c);
            hi[a] = std::max(hi[a], c);
        }
    int size[2];
    for (int a = 0; a < 2; a++) {
        // Refuses extents over 16 * 256 = 4096 texture units, and infinite ones, before they are
        // converted to int. The face is then drawn without a lightmap.
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || hi[a] - lo[a] > LUXEL * MAX_LIGHTMAP_SIDE)
            return false;
        // The grid is snapped outwards to multiples of 16, with a luxel on both ends. Extents of
        // 20 to 70 give first = 1 and last = 5, so mins are 16 and the size is 5.
        float first = std::floor(lo[a] / LUXEL), last = std::ceil(hi[a] / LUXEL);
        poly.light_mins[a] = first * LUXEL;
        poly.light_unit[a] = LUXEL;
        size[a] = (int)(last - first) + 1;
    }
    poly.light_width = size[0];
    poly.light_height = size[1];
    return true;
}

// The face's lightmap fields, kept only when every style block lies inside the lighting lump.
void ReadLightmap(const uint8_t *face, int version, WorldPolygon &poly, const World &world)
{
    const uint8_t *styles = face + (version == 38 ? STYLES_38 : STYLES_46);
    int32_t offset = Read<int32_t>(face + (version == 38 ? LIGHTOFS_38 : LIGHTOFS_46));
    // A first style of 255 means no blocks. Without a texinfo there are no vectors to derive
    // lightmap coordinates from, here or in GL3Light_Coords.
    if (offset < 0 || styles[0] == 255 || poly.texinfo < 0)
        return;
    if (version == 38) {
        if (!ClassicLightmapSize(poly, world.textures[(size_t)poly.texinfo]))
            return;
    } else {
        // Version 46 stores the size and a scale per axis as bytes. Zeros are refused because
        // GL3Light_Coords divides by both the size and the unit.
        poly.light_width = face[LIGHTSIZE_46];
        poly.light_height = face[LIGHTSIZE_46 + 1];
        int ss = face[LIGHTSCALE_46], st = face[LIGHTSCALE_46 + 1];
        if (!poly.light_width || !poly.light_height || !ss || !st)
            return;
        poly.light_mins[0] = Read<int16_t>(face + LIGHTMINS_46);
        poly.light_mins[1] = Read<int16_t>(face + LIGHTMINS_46 + 2);
        poly.light_unit[0] = LUXEL * (float)ss;
        poly.light_unit[1] = LUXEL * (float)st;
    }
    memcpy(poly.styles, styles, sizeof(poly.styles));
    // Has to be set before LightmapBlocks is called, which returns 0 while the offset is negative.
    poly.light_offset = offset;
    int blocks = LightmapBlocks(poly);
    // Three bytes per luxel and block: a 5 by 4 lightmap with 2 styles needs 120 bytes.
    size_t need = (size_t)poly.light_width * (size_t)poly.light_height * 3 * (size_t)blocks;
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if ((size_t)offset > world.lighting.size() || need > world.lighting.size() - (size_t)offset) {
        poly.light_offset = -1;
        poly.light_width = poly.light_height = 0;
    }
}

}  // namespace

int LightmapBlocks(const WorldPolygon &poly)
{
    if (poly.light_offset < 0)
        return 0;
    // The style list ends at the first 255 or after four entries: {0, 32, 255, 255} gives 2.
    // Styles behind a 255 are ignored.
    int n = 0;
    while (n < 4 && poly.styles[n] != 255)
        n++;
    return n;
}

bool LoadWorld(const uint8_t *data, size_t size, World &world, std::string &error)
{
    // Emptied first, and filled only after the last check that can fail, so a false return leaves
    // an empty world and a message in error.
    world = World();
    if (size < 8 || memcmp(data, "IBSP", 4) != 0) {
        error = "not a map file";
        return false;
    }
    int version = Read<int32_t>(data + 4);
    // The number of directory entries for each version known here; 0 marks any other.
    int lumps = version == 38 ? 19 : version == 46 ? 22 : 0;
    if (!lumps) {
        error = "unknown map version " + std::to_string(version);
        return false;
    }
    // The directory has 8 bytes per lump after the 8-byte start, so version 38 needs at least 160
    // bytes and version 46 at least 184.
    if (size < (size_t)(8 + lumps * 8)) {
        error = "cut header";
        return false;
    }
    auto lump = [&](int index, size_t record, Lump &out) {
        int32_t offset = Read<int32_t>(data + 8 + index * 8), length = Read<int32_t>(data + 12 + index * 8);
        // Both numbers are known to be non-negative when they are added as size_t, so the sum
        // cannot wrap past the test against size.
        if (offset < 0 || length < 0 || (size_t)offset + (size_t)length > size || length % (int64_t)record) {
            error = "bad lump " + std::to_string(index);
            return false;
        }
        out.data = data + offset;
        out.count = (size_t)length / record;
        return true;
    };
    size_t faceSize = version == 38 ? FACE_SIZE_38 : FACE_SIZE_46;
    Lump planes, verts, faces, edges, surfedges, brushes, sides, texinfo, lighting, models;
    // Every lump has to pass, the brush lumps included, even if the faces turn out to be enough.
    if (!lump(LUMP_LIGHTING, 1, lighting) || !lump(LUMP_TEXINFO, TEXINFO_SIZE, texinfo) ||
        !lump(LUMP_PLANES, PLANE_SIZE, planes) || !lump(LUMP_VERTEXES, VERTEX_SIZE, verts) ||
        !lump(LUMP_FACES, faceSize, faces) || !lump(LUMP_EDGES, EDGE_SIZE, edges) ||
        !lump(LUMP_SURFEDGES, SURFEDGE_SIZE, surfedges) || !lump(LUMP_BRUSHES, BRUSH_SIZE, brushes) ||
        !lump(LUMP_BRUSHSIDES, BRUSHSIDE_SIZE, sides) || !lump(LUMP_MODELS, MODEL_SIZE, models))
        return false;
    for (size_t i = 0; i < models.count; i++) {
        WorldModel m;
        memcpy(m.mins, models.data + i * MODEL_SIZE, sizeof(m.mins));
        memcpy(m.maxs, models.data + i * MODEL_SIZE + sizeof(m.mins), sizeof(m.maxs));
        world.models.push_back(m);
    }
    for (size_t i = 0; i < texinfo.count; i++) {
        const uint8_t *p = texinfo.data + i * TEXINFO_SIZE;
        WorldTexinfo t;
        memcpy(t.vecs, p, sizeof(t.vecs));
        const char *name = (const char *)p + TEXINFO_NAME;
        // A name may fill all 32 bytes without a terminator, so its length is bounded.
        t.name.assign(name, strnlen(name, TEXINFO_NAME_SIZE));
        world.textures.push_back(std::move(t));
    }
    world.lighting.assign(lighting.data, lighting.data + lighting.count);
    // An index outside the table becomes -1: the polygon is kept, but has no texinfo and therefore
    // no lightmap.
    auto texture = [&](int index) { return index >= 0 && (size_t)index < texinfo.count ? index : -1; };
    // Neither this nor the vertex reader below checks its index; callers compare it with the
    // table's count first.
    auto plane = [&](size_t i) {
        Plane p;
        memcpy(&p, planes.data + i * PLANE_SIZE, sizeof(p));
        return p;
    };
    auto vertex = [&](size_t i) {
        Point v;
        memcpy(v.data(), verts.data + i * VERTEX_SIZE, sizeof(v));
        return v;
    };
    // Faces whose references fall outside their tables are skipped, not trusted.
    for (size_t f = 0; f < faces.count; f++) {
        const uint8_t *p = faces.data + f * faceSize;
        size_t planeNum = Read<uint16_t>(p);
        int side = Read<uint16_t>(p + 2);
        int64_t first = Read<int32_t>(p + 4);
        int count = Read<int16_t>(p + 8);
        if (planeNum >= planes.count || count < 3 || count > MAX_FACE_EDGES || first < 0 ||
            (size_t)first + (size_t)count > surfedges.count)
            continue;
        WorldPolygon poly;
        poly.texinfo = texture(Read<int16_t>(p + 10));
        Plane pl = plane(planeNum);
        // A face on the back of its plane gets the plane's normal reversed, so that it points out
        // of the visible side.
        for (int k = 0; k < 3; k++)
            poly.normal[k] = side ? -pl.n[k] : pl.n[k];
        for (int e = 0; e < count; e++) {
            int32_t se = Read<int32_t>(surfedges.data + (size_t)(first + e) * SURFEDGE_SIZE);
            // A negative number walks the edge backwards, from its second vertex 2 bytes in: -7
            // starts at the second vertex of edge 7. Widening to 64 bits keeps the negation of
            // INT32_MIN from overflowing.
            size_t edge = se < 0 ? (size_t)-(int64_t)se : (size_t)se;
            if (edge >= edges.count)
                break;
            size_t v = Read<uint16_t>(edges.data + edge * EDGE_SIZE + (se < 0 ? 2 : 0));
            if (v >= verts.count)
                break;
            poly.points.push_back(vertex(v));
        }
        // A bad edge or vertex ended the loop early; the face is dropped whole instead of being
        // drawn with corners missing.
        if (poly.points.size() != (size_t)count)
            continue;
        // Needs the points and texinfo filled in, since a version 38 lightmap is sized from them.
        ReadLightmap(p, version, poly, world);
        world.polygons.push_back(std::move(poly));
    }
    if (!world.polygons.empty())
        return true;
    for (size_t b = 0; b < brushes.count; b++) {
        const uint8_t *p = brushes.data + b * BRUSH_SIZE;
        // Held in 64 bits so that first + count cannot overflow in the range check below.
        int64_t first = Read<int32_t>(p), count = Read<int32_t>(p + 4);
        int contents = Read<int32_t>(p + 8);
        if (!(contents & CONTENTS_DRAWN) || first < 0 || count <= 0 || (size_t)(first + count) > sides.count)
            continue;
        std::vector<Plane> bplanes;
        std::vector<int> btex;
        for (int64_t s = 0; s < count; s++) {
            const uint8_t *side = sides.data + (size_t)(first + s) * BRUSHSIDE_SIZE;
            size_t planeNum = Read<uint16_t>(side);
            // A side with a bad plane is left out and the brush is cut by the others. Planes and
            // texinfos are pushed together, so one index serves both lists.
            if (planeNum < planes.count) {
                bplanes.push_back(plane(planeNum));
                btex.push_back(texture(Read<int16_t>(side + 2)));
            }
        }
        // Each side's quad is cut by every other plane of the brush, and what remains is that
        // side's face; a box with six sides yields six four-cornered polygons. Sides cut away
        // entirely, or to fewer than three points, add nothing.
        for (size_t s = 0; s < bplanes.size(); s++) {
            std::vector<Point> poly = BaseQuad(bplanes[s]);
            for (size_t o = 0; o < bplanes.size() && poly.size() >= 3; o++)
                if (o != s)
                    poly = ClipBehind(poly, bplanes[o]);
            if (poly.size() < 3)
                continue;
            WorldPolygon wp;
            wp.texinfo = btex[s];
            memcpy(wp.normal, bplanes[s].n, sizeof(wp.normal));
            wp.points = std::move(poly);
            world.polygons.push_back(std::move(wp));
        }
    }
    // True even when no polygon came out: the file was readable, and the world may simply have
    // nothing to draw.
    return true;
}

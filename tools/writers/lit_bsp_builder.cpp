// Lit version 46 maps: the box-brush compiler's tree, plus faces with lightmaps, lighting, lights and textures.
#include "tools/writers/lit_bsp_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace bsp {
namespace {

// Builds version 46 map files in memory. BuildLit takes the box-brush compiler's output apart into
// lumps, generates faces, vertices, edges, texinfo, luxels and lights for a list of axis-aligned
// rectangles, and joins the lumps into a file again. The rectangles are the brushes' sides or a
// ready list such as the one VoxelMap makes from its grid. Both pass through Subdivide, whose sort
// by model must come before face numbers are given out. OtherAxes fixes which free axis comes
// first in rectangles, texture axes and luxel positions alike.
const int NUM_LUMPS = 22;

// The template argument sets the width of the field in the file, so it is spelled out wherever the
// value's own type is wider or differs.
template <typename T>
void Put(std::string &s, T v)
{
    s.append(reinterpret_cast<const char *>(&v), sizeof(v));  // the host is little-endian
}

// Axis 0 gives 1 and 2, axis 1 gives 0 and 2, axis 2 gives 0 and 1. The lo and hi pairs of a
// LitRect rely on this order.
void OtherAxes(int axis, int &a, int &b)
{
    a = axis == 0 ? 1 : 0;
    b = axis == 2 ? 1 : 2;
}

// Faces of the brushes' sides, skipping a side whose outside lies inside another solid brush of its model.
std::vector<LitRect> BrushFaces(const Spec &spec)
{
    std::vector<LitRect> out;
    auto emit = [&](const std::vector<Brush> &brushes, int model) {
        for (size_t i = 0; i < brushes.size(); i++) {
            const Brush &b = brushes[i];
            // Contents bit 1 or 2 is enough to get faces, but only bit 1 hides another brush's
            // side in the test below. Sloped brushes neither get faces here nor hide any.
            if (!(b.contents & 3) || b.sloped)
                continue;
            for (int axis = 0; axis < 3; axis++)
                for (int sign : {-1, 1}) {
                    LitRect r;
                    r.axis = axis;
                    r.sign = sign;
                    r.dist = sign > 0 ? b.maxs[axis] : b.mins[axis];
                    int a, c;
                    OtherAxes(axis, a, c);
                    r.lo[0] = b.mins[a], r.hi[0] = b.maxs[a];
                    r.lo[1] = b.mins[c], r.hi[1] = b.maxs[c];
                    r.texture = b.texture;
                    r.flags = b.surfFlags;
                    r.model = model;
                    Vec3 probe;
                    // The probe sits half a unit outside the middle of the side: a top at 64 is
                    // tested at 64.5. That one point decides for the whole side.
                    probe[axis] = r.dist + 0.5f * sign;
                    probe[a] = (r.lo[0] + r.hi[0]) * 0.5f;
                    probe[c] = (r.lo[1] + r.hi[1]) * 0.5f;
                    bool covered = false;
                    for (size_t j = 0; j < brushes.size() && !covered; j++) {
                        const Brush &o = brushes[j];
                        if (j == i || !(o.contents & 1) || o.sloped)
                            continue;
                        covered = true;
                        // The comparisons are strict, so a probe lying exactly on another brush's
                        // boundary does not count as covered.
                        for (int k = 0; k < 3; k++)
                            covered = covered && probe[k] > o.mins[k] && probe[k] < o.maxs[k];
                    }
                    if (!covered)
                        out.push_back(r);
                }
        }
    };
    emit(spec.world, 0);
    // Model 0 is the world, so the brush list at index m becomes model m + 1, and each list is
    // tested for covering against itself alone.
    for (size_t m = 0; m < spec.models.size(); m++)
        emit(spec.models[m], (int)m + 1);
    return out;
}

// Cuts faces into pieces no larger than maxFace on either axis.
std::vector<LitRect> Subdivide(const std::vector<LitRect> &in, float maxFace)
{
    std::vector<LitRect> out;
    for (const LitRect &r : in) {
        // A side 2500 long with maxFace 1024 gives 3 pieces of about 833 each. The lower limit of
        // 1 keeps a rectangle of no extent as one piece.
        int n0 = std::max(1, (int)std::ceil((r.hi[0] - r.lo[0]) / maxFace));
        int n1 = std::max(1, (int)std::ceil((r.hi[1] - r.lo[1]) / maxFace));
        for (int i = 0; i < n0; i++)
            for (int j = 0; j < n1; j++) {
                LitRect p = r;
                p.lo[0] = r.lo[0] + (r.hi[0] - r.lo[0]) * i / n0;
                // The last piece takes the original edge itself, so rounding cannot move the
                // outline. Inner borders come from the same expression in both neighbours and
                // therefore meet exactly.
                p.hi[0] = i + 1 == n0 ? r.hi[0] : r.lo[0] + (r.hi[0] - r.lo[0]) * (i + 1) / n0;
                p.lo[1] = r.lo[1] + (r.hi[1] - r.lo[1]) * j / n1;
                p.hi[1] = j + 1 == n1 ? r.hi[1] : r.lo[1] + (r.hi[1] - r.lo[1]) * (j + 1) / n1;
                out.push_back(p);
            }
    }
    // A model record holds just a first face and a count, so the faces of a model must be
    // contiguous. The stable sort keeps their order within the model.
    std::stable_sort(out.begin(), out.end(), [](const LitRect &a, const LitRect &b) { return a.model < b.model; });
    return out;
}

// Holds each lump as its own string, so that one can grow or be replaced without moving the
// others. Write works out all offsets anew, and bytes of the source file that belong to no lump
// are dropped.
struct Lumps {
    std::vector<std::string> l;
    explicit Lumps(const std::string &file) : l(NUM_LUMPS)
    {
        for (int i = 0; i < NUM_LUMPS; i++) {
            auto [ofs, len] = LumpRange(file, i);
            l[i] = file.substr((size_t)ofs, (size_t)len);
        }
    }
    std::string Write() const
    {
        std::string file(8 + 8 * NUM_LUMPS, '\0');
        memcpy(&file[0], "IBSP", 4);
        PutLong(file, 4, 46);
        for (int i = 0; i < NUM_LUMPS; i++) {
            // Lumps start on multiples of 4. The padding is not part of the stored length: a lump
            // of 10 bytes is recorded as 10 and followed by two zeros.
            while (file.size() % 4)
                file += '\0';
            PutLong(file, 8 + 8 * i, (int)file.size());
            PutLong(file, 12 + 8 * i, (int)l[i].size());
            file += l[i];
        }
        return file;
    }
};

// The positive axial plane at dist, appended with its negative twin when the tree has none.
int AxialPlane(std::string &planes, int axis, float dist)
{
    // A plane record is 20 bytes: three floats of normal, the distance and an integer type.
    int n = (int)planes.size() / 20;
    for (int i = 0; i < n; i++) {
        float v[4];
        memcpy(v, planes.data() + 20 * i, 16);
        Vec3 want{0, 0, 0};
        want[axis] = 1;
        // The match is exact and accepts the positive normal alone; a face looking the other way
        // uses the same plane with its side field set.
        if (v[0] == want[0] && v[1] == want[1] && v[2] == want[2] && v[3] == dist)
            return i;
    }
    // The positive plane goes first, so n is its index and n + 1 its twin's. For axis 2 at 64 the
    // pair is (0, 0, 1) at 64 with type 2, then (0, 0, -1) at -64 with type 5.
    for (int s : {1, -1}) {
        for (int k = 0; k < 3; k++)
            Put<float>(planes, k == axis ? (float)s : 0.f);
        Put<float>(planes, s * dist);
        Put<int32_t>(planes, s > 0 ? axis : 3 + axis);
    }
    return n;
}

// Lays out the cluster count, a pair of offsets per cluster, then the packed rows. Both offsets of
// a pair name the same row, so the two kinds of visibility are equal.
std::string VisLump(int clusters, const std::function<bool(int, int)> &sees)
{
    // One bit per cluster, rounded up to bytes: 10 clusters need 2 bytes a row.
    int rowBytes = (clusters + 7) / 8;
    std::string out(4 + 8 * (size_t)clusters, '\0');
    PutLong(out, 0, clusters);
    for (int c = 0; c < clusters; c++) {
        std::vector<uint8_t> bits((size_t)rowBytes, 0);
        for (int o = 0; o < clusters; o++)
            if (sees(c, o))
                bits[(size_t)o / 8] |= (uint8_t)(1 << (o % 8));
        PutLong(out, 4 + 8 * c, (int)out.size());
        PutLong(out, 8 + 8 * c, (int)out.size());
        for (int i = 0; i < rowBytes; i++) {
            if (bits[(size_t)i]) {
                out += (char)bits[(size_t)i];
                continue;
            }
            // A run of zero bytes becomes a zero and its length, which must fit a byte, hence the
            // limit of 255. The row 5 0 0 0 1 is written as 5 0 3 1.
            int run = 1;
            while (i + run < rowBytes && !bits[(size_t)(i + run)] && run < 255)
                run++;
            out += '\0';
            out += (char)run;
            i += run - 1;
        }
    }
    return out;
}

}  // namespace

// The grid starts at minsS and minsT, which are rounded down, so outer luxels can lie beyond the
// face's edge. With scale 2 and minsS -64, column 3 is at -64 + 96 = 32.
Vec3 LitFace::Luxel(int col, int row) const
{
    int a, b;
    OtherAxes(axis, a, b);
    Vec3 p;
    p[axis] = dist;
    p[a] = (float)(minsS + col * 16 * scale);
    p[b] = (float)(minsT + row * 16 * scale);
    return p;
}

// Planes and texinfo are extended, so indices already used by the compiled brushes stay valid. The
// vertex, face, lighting, edge, surfedge and light lumps are replaced, and the model records are
// patched in place.
std::string BuildLit(const LitSpec &spec, std::vector<LitFace> *facesOut)
{
    Spec base = spec.base;
    base.version = 46;
    Lumps L(Build(base));
    std::vector<LitRect> rects = Subdivide(spec.faces.empty() ? BrushFaces(base) : spec.faces, spec.maxFace);

    std::string &planes = L.l[1], &texinfo = L.l[5];
    std::string verts, faces, lighting, edges, surfedges;
    Put<uint16_t>(edges, 0);  // edge 0 is never used: its negation would be itself
    Put<uint16_t>(edges, 0);
    std::vector<std::tuple<std::string, int, int>> texKeys;
    // A texinfo record is 76 bytes. New records follow the compiler's own, so a key's place in
    // texKeys plus firstTex is its index in the lump.
    int firstTex = (int)texinfo.size() / 76;
    std::vector<LitFace> made;
    const float unit = 16.f * (float)spec.scale;
    std::vector<int> modelFirst(base.models.size() + 1, -1), modelCount(base.models.size() + 1, 0);

    for (const LitRect &r : rects) {
        LitFace f;
        f.index = (int)made.size();
        f.model = r.model;
        f.axis = r.axis;
        f.sign = r.sign;
        f.dist = r.dist;
        f.texture = r.texture;
        f.flags = r.flags;
        f.scale = spec.scale;
        int a, b;
        OtherAxes(r.axis, a, b);
        f.center[r.axis] = r.dist;
        f.center[a] = (r.lo[0] + r.hi[0]) * 0.5f;
        f.center[b] = (r.lo[1] + r.hi[1]) * 0.5f;

        // Texinfo: one per texture, flags and axis; s and t run along the other two axes.
        auto key = std::make_tuple(r.texture, r.flags, r.axis);
        auto it = std::find(texKeys.begin(), texKeys.end(), key);
        int tex = firstTex + (int)(it - texKeys.begin());
        if (it == texKeys.end()) {
            texKeys.push_back(key);
            // Each texture axis is a unit vector with offset 0, so s and t equal world
            // coordinates. The lightmap bounds below depend on this when they are taken straight
            // from lo and hi.
            for (int v = 0; v < 2; v++)
                for (int k = 0; k < 4; k++)
                    Put<float>(texinfo, k == (v ? b : a) ? 1.f : 0.f);
            Put<int32_t>(texinfo, r.flags);
            Put<int32_t>(texinfo, 0);
            char name[32] = {};
            // At most 31 characters are copied, which leaves the last byte of the zeroed name as
            // its terminator.
            strncpy(name, r.texture.c_str(), sizeof(name) - 1);
            texinfo.append(name, sizeof(name));
            Put<int32_t>(texinfo, -1);
        }

        int plane = AxialPlane(planes, r.axis, r.dist);
        int firstEdge = (int)surfedges.size() / 4;
        float corners[4][2] = {{r.lo[0], r.lo[1]}, {r.hi[0], r.lo[1]}, {r.hi[0], r.hi[1]}, {r.lo[0], r.hi[1]}};
        int firstVert = (int)verts.size() / 12;
        for (auto &c : corners) {
            Vec3 p;
            p[r.axis] = r.dist;
            p[a] = c[0];
            p[b] = c[1];
            for (float v : p)
                Put<float>(verts, v);
        }
        // Each face brings its own four vertices and four edges. As no edge is shared, the
        // surfedges are all positive, and the modulo closes the loop from corner 3 back to corner
        // 0.
        for (int k = 0; k < 4; k++) {
            int e = (int)edges.size() / 4;
            Put<uint16_t>(edges, (uint16_t)(firstVert + k));
            Put<uint16_t>(edges, (uint16_t)(firstVert + (k + 1) % 4));
            Put<int32_t>(surfedges, e);
        }

        bool lit = !(r.flags & 4) || spec.skyLightmaps;
        if (lit) {
            // Bounds are widened to whole luxel steps. At scale 1 a side from 10 to 50 becomes 0
            // to 64, which takes 64 / 16 + 1 = 5 luxels because both ends are sampled. Floor also
            // moves negative values outward, -10 to -16.
            f.minsS = (int)(std::floor(r.lo[0] / unit) * unit);
            f.minsT = (int)(std::floor(r.lo[1] / unit) * unit);
            int maxS = (int)(std::ceil(r.hi[0] / unit) * unit), maxT = (int)(std::ceil(r.hi[1] / unit) * unit);
            f.width = (maxS - f.minsS) / (int)unit + 1;
            f.height = (maxT - f.minsT) / (int)unit + 1;
            // The offset is taken before the luxels are appended. By now f has its position, size
            // and scale, so shade may call Luxel on it.
            f.lightofs = (int)lighting.size();
            for (int row = 0; row < f.height; row++)
                for (int col = 0; col < f.width; col++) {
                    std::array<uint8_t, 3> rgb = spec.shade ? spec.shade(f, col, row) : spec.fill;
                    lighting.append(reinterpret_cast<const char *>(rgb.data()), 3);
                }
        }
        // Fields of the 44-byte record are placed by order alone. The two zero fills keep the
        // styles at byte 22 and the light offset at byte 28.
        Put<uint16_t>(faces, (uint16_t)plane);
        // AxialPlane returned the positive plane, so a negative normal is expressed here as side
        // 1.
        Put<uint16_t>(faces, (uint16_t)(r.sign < 0));
        Put<int32_t>(faces, firstEdge);
        Put<int16_t>(faces, 4);
        Put<int16_t>(faces, (int16_t)tex);
        faces.append(10, '\0');
        const uint8_t styles[4] = {0, 255, 255, 255};
        faces.append(reinterpret_cast<const char *>(styles), 4);
        faces.append(2, '\0');
        Put<int32_t>(faces, lit ? f.lightofs : -1);
        faces += (char)(lit ? f.width : 0);
        faces += (char)(lit ? f.height : 0);
        faces += (char)spec.scale;
        faces += (char)spec.scale;
        Put<int16_t>(faces, (int16_t)f.minsS);
        Put<int16_t>(faces, (int16_t)f.minsT);
        // The extents are stored in world units, not luxels: a width of 5 at scale 1 gives 64.
        Put<int16_t>(faces, (int16_t)(lit ? (f.width - 1) * (int)unit : 0));
        Put<int16_t>(faces, (int16_t)(lit ? (f.height - 1) * (int)unit : 0));
        // A rectangle naming a model outside the spec is still written as a face but belongs to no
        // model's range.
        if (r.model >= 0 && r.model < (int)modelFirst.size()) {
            if (modelFirst[(size_t)r.model] < 0)
                modelFirst[(size_t)r.model] = f.index;
            modelCount[(size_t)r.model]++;
        }
        made.push_back(f);
    }
    // Patches the first face and face count at bytes 40 and 44 of each 48-byte model record,
    // stopping at the end of the lump. A model without faces gets 0 and 0.
    for (size_t m = 0; m < modelFirst.size() && 48 * (m + 1) <= L.l[13].size(); m++) {
        PutLong(L.l[13], (int)(48 * m + 40), std::max(0, modelFirst[m]));
        PutLong(L.l[13], (int)(48 * m + 44), modelCount[m]);
    }
    std::string lights;
    for (const LitLight &l : spec.lights) {
        for (float v : l.origin)
            Put(lights, v);
        for (float v : l.color)
            Put(lights, v);
        Put(lights, l.intensity);
        Put<int32_t>(lights, l.kind);
        Put<int32_t>(lights, 0);
    }
    // The cluster count comes from the compiled lump itself; when that lump is too short to hold
    // one, sees is not consulted.
    if (spec.sees && L.l[3].size() >= 4)
        L.l[3] = VisLump(GetLong(L.l[3], 0), spec.sees);
    L.l[2] = verts;
    L.l[6] = faces;
    L.l[7] = lighting;
    L.l[11] = edges;
    // With no faces the lump holds a single zero entry instead of being empty.
    L.l[12] = surfedges.empty() ? std::string(4, '\0') : surfedges;
    L.l[20] = lights;
    if (facesOut)
        *facesOut = made;
    return L.Write();
}

// The pixels are appended as given, so rgba must hold width x height x 4 bytes for the file to
// agree with its header.
std::string M32(int width, int height, const std::vector<uint8_t> &rgba)
{
    std::string out(968, '\0');
    PutLong(out, 0, 4);
    PutLong(out, 516, width);
    PutLong(out, 580, height);
    PutLong(out, 644, 968);
    out.append(reinterpret_cast<const char *>(rgba.data()), rgba.size());
    return out;
}

LitSpec LitRoom()
{
    LitSpec s;
    s.base = Room(46);
    return s;
}

// Works in three passes over one grid: fill the cells, merge them into brushes, then list the
// exposed sides. The later passes read the finished grid.
LitSpec VoxelMap(int nx, int ny, int nz, float cell, float solidChance, unsigned seed, bool sky)
{
    LitSpec s;
    s.base.version = 46;
    s.base.maxLeafBrushes = 0;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    // Grid with a one-cell shell; the floor layer stays open so the cave is connected.
    int X = nx + 2, Y = ny + 2, Z = nz + 2;
    std::vector<uint8_t> solid((size_t)X * Y * Z, 0);
    auto at = [&](int x, int y, int z) -> uint8_t & { return solid[((size_t)z * Y + y) * X + x]; };
    for (int z = 0; z < Z; z++)
        for (int y = 0; y < Y; y++)
            for (int x = 0; x < X; x++) {
                bool shell = x == 0 || y == 0 || z == 0 || x == X - 1 || y == Y - 1 || z == Z - 1;
                // The generator is drawn from only for inner cells above the first open layer, in
                // z, y, x order. Changing the condition or the loops changes the cave a seed
                // gives.
                at(x, y, z) = shell || (z > 1 && u(rng) < solidChance);
            }
    auto skyCell = [&](int x, int y, int z) {
        if (!sky || z != Z - 1 || x == 0 || y == 0 || x == X - 1 || y == Y - 1)
            return false;
        // Sky cells remain solid and differ only in texture and flags. In row y = 1, x = 1 is sky,
        // x = 2 is rock, and x = 3 and 4 are sky again.
        return (x + y) % 3 != 0;  // a checker of sky openings in the roof
    };
    // Brushes: runs of solid cells along x with the same sky flag.
    for (int z = 0; z < Z; z++)
        for (int y = 0; y < Y; y++)
            for (int x = 0; x < X;) {
                if (!at(x, y, z)) {
                    x++;
                    continue;
                }
                bool sk = skyCell(x, y, z);
                int e = x + 1;
                // The bounds test must come first, since at does not check its arguments. As e
                // starts at x + 1, the outer loop always advances.
                while (e < X && at(e, y, z) && skyCell(e, y, z) == sk)
                    e++;
                Brush b = Box({x * cell, y * cell, z * cell}, {e * cell, (y + 1) * cell, (z + 1) * cell}, 1,
                              sk ? "sky/day" : (z == 0 ? "base/floor" : "base/rock"));
                if (sk)
                    b.surfFlags = 4;
                s.base.world.push_back(b);
                x = e;
            }
    // Faces: every solid cell side that opens onto an open cell.
    for (int z = 0; z < Z; z++)
        for (int y = 0; y < Y; y++)
            for (int x = 0; x < X; x++) {
                if (!at(x, y, z))
                    continue;
                int c[3] = {x, y, z};
                for (int axis = 0; axis < 3; axis++)
                    for (int sign : {-1, 1}) {
                        int n[3] = {x, y, z};
                        n[axis] += sign;
                        // Sides on the outside of the shell have no neighbour in the grid and are
                        // dropped, as are sides between two solid cells.
                        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= X || n[1] >= Y || n[2] >= Z ||
                            at(n[0], n[1], n[2]))
                            continue;
                        LitRect r;
                        r.axis = axis;
                        r.sign = sign;
                        // For cell 3 of size 64 the positive side is at 256 and the negative one
                        // at 192.
                        r.dist = (c[axis] + (sign > 0 ? 1 : 0)) * cell;
                        int a, b;
                        OtherAxes(axis, a, b);
                        // Faces stay one cell large even where the brushes were merged into runs.
                        r.lo[0] = c[a] * cell, r.hi[0] = (c[a] + 1) * cell;
                        r.lo[1] = c[b] * cell, r.hi[1] = (c[b] + 1) * cell;
                        bool sk = skyCell(x, y, z);
                        r.texture = sk ? "sky/day" : (z == 0 ? "base/floor" : "base/rock");
                        r.flags = sk ? 4 : 0;
                        s.faces.push_back(r);
                    }
            }
    return s;
}

}  // namespace bsp

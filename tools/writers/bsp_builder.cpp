// A small BSP compiler for box brushes: an axis-aligned split tree, one cluster per open
// leaf, all-visible rows, areas from boxes, and the lumps of a version 38 or 46 file.
#include "tools/writers/bsp_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>

namespace bsp {
namespace {

// Region bounds within this range fit the 16-bit node and leaf boxes, so PutShortBox writes them
// without clamping.
const float WORLD_EXTENT = 8192;  // the root region; brushes lie inside it

// Axial planes are stored as adjacent pairs, the positive normal first. The type is 0 to 2 for a
// positive axial normal, 3 to 5 for its negative twin, and 3 or 4 for a sloped plane.
struct PlaneRec {
    Vec3 normal;
    float dist;
    int type;
};

// A child of zero or more is a node index. A negative child is a leaf, coded as -1 - index, so -6
// means leaf 5.
struct NodeRec {
    int plane;
    int children[2];
    Bounds bounds;
};

// A cluster of -1 and area 0 mark a solid leaf. The leaf's brushes are numleafbrushes entries of
// leafbrushes_ starting at firstleafbrush.
struct LeafRec {
    int contents, cluster, area;
    int firstleafbrush, numleafbrushes;
    Bounds bounds;
};

struct SideRec {
    int plane, texinfo;
};

struct BrushRec {
    int firstside, numsides, contents;
};

// Holds the lumps as vectors while the map is built: EmitBrush fills planes, texinfos, sides and
// brushes, BuildModel adds nodes and leaves, and Write turns it all into bytes. Records refer to
// each other by vector index, so entries are appended and never moved or removed.
class Compiler {
public:
    explicit Compiler(const Spec &spec) : spec_(spec) {}
    std::string Run();

private:
    int FindPlane(Vec3 normal, float dist);
    int FindTexinfo(const Brush &b);
    void EmitBrush(const Brush &b);
    int BuildModel(int first, int count);
    int Build(const Bounds &region, const std::vector<int> &brushes);
    int Resolve(const Bounds &region, std::vector<int> brushes, std::vector<int> covering);
    int MakeLeaf(const Bounds &region, const std::vector<int> &brushes, int contents);
    int SlopeSide(int brush, const Bounds &region) const;  // 1 front, 2 back, 3 both
    bool Touches(int brush, const Bounds &region) const;
    std::string VisLump() const;
    std::string Write() const;

    // Held by reference, so the Spec must outlive the compiler.
    const Spec &spec_;
    // Parallel to brushes_: the same index gives the source shape here and the file record there.
    std::vector<Brush> all_;
    std::vector<PlaneRec> planes_;
    // Keys are compared exactly, with no tolerance, so two faces share a plane only when their
    // floats are equal.
    std::map<std::tuple<float, float, float, float>, int> planeIndex_;
    std::vector<std::tuple<std::string, int, int>> texinfos_;
    std::vector<SideRec> sides_;
    std::vector<BrushRec> brushes_;
    std::vector<NodeRec> nodes_;
    std::vector<LeafRec> leafs_;
    // Brush indices for all leaves, end to end. A brush that reaches into several leaves is listed
    // once for each of them.
    std::vector<uint16_t> leafbrushes_;
    std::vector<std::pair<Bounds, int>> models_;  // bounds, head node
    std::vector<std::pair<int, int>> modelBrushes_;  // first brush, count
    int clusters_ = 0;
    // Indexed by cluster number and grown together with clusters_ in MakeLeaf; the sees callback
    // is asked with these boxes.
    std::vector<Bounds> clusterBounds_;
};

// Returns the index of a plane, adding it if new. A negative axial normal is looked up through its
// positive twin: normal (-1,0,0) with dist 16 becomes (1,0,0) with dist -16, and the answer is
// that index plus one. This relies on both halves of an axial pair being pushed together.
int Compiler::FindPlane(Vec3 normal, float dist)
{
    auto key = std::make_tuple(normal[0], normal[1], normal[2], dist);
    auto it = planeIndex_.find(key);
    if (it != planeIndex_.end())
        return it->second;
    int axis = -1;
    for (int i = 0; i < 3; i++)
        if (std::fabs(normal[i]) == 1)
            axis = i;
    if (axis >= 0 && normal[axis] < 0)  // keep axial pairs together, the positive one first
        return FindPlane({-normal[0], -normal[1], -normal[2]}, -dist) + 1;
    int index = (int)planes_.size();
    // A sloped plane gets 3 or 4 by the larger of its x and y parts; z is not considered. The ramp
    // normal (-r, 0, r) gets 3.
    planes_.push_back({normal, dist, axis >= 0 ? axis : 3 + (std::fabs(normal[0]) >= std::fabs(normal[1]) ? 0 : 1)});
    planeIndex_[key] = index;
    if (axis >= 0) {
        Vec3 neg{-normal[0], -normal[1], -normal[2]};
        planes_.push_back({neg, -dist, 3 + axis});
        planeIndex_[std::make_tuple(neg[0], neg[1], neg[2], -dist)] = index + 1;
    }
    return index;
}

// Brushes with the same texture, flags and value share one entry. The linear search keeps the
// order of first use, which is the order in the file.
int Compiler::FindTexinfo(const Brush &b)
{
    auto key = std::make_tuple(b.texture, b.surfFlags, b.surfValue);
    for (size_t i = 0; i < texinfos_.size(); i++)
        if (texinfos_[i] == key)
            return (int)i;
    texinfos_.push_back(key);
    return (int)texinfos_.size() - 1;
}

// Appends one brush with its sides in the order -x, +x, -y, +y, -z, +z, then the slope if there is
// one. That makes six or seven sides, contiguous from firstside.
void Compiler::EmitBrush(const Brush &b)
{
    int tex = FindTexinfo(b);
    BrushRec rec{(int)sides_.size(), 0, b.contents};
    for (int axis = 0; axis < 3; axis++) {
        Vec3 n{0, 0, 0};
        n[axis] = -1;
        // The normals point outwards, so the lower face has its distance negated: mins x = 64
        // gives normal -1 and dist -64, and -x <= -64 holds for x >= 64.
        sides_.push_back({FindPlane(n, -b.mins[axis]), tex});
        n[axis] = 1;
        sides_.push_back({FindPlane(n, b.maxs[axis]), tex});
    }
    if (b.sloped)
        sides_.push_back({FindPlane(b.slopeNormal, b.slopeDist), tex});
    rec.numsides = (int)sides_.size() - rec.firstside;
    brushes_.push_back(rec);
    all_.push_back(b);
}

// Tells whether the brush shares volume with the region. Faces that merely meet do not count, so a
// box ending at x = 64 stays out of a region starting there. A sloped brush is also out when the
// region lies wholly in front of its slope.
bool Compiler::Touches(int brush, const Bounds &r) const
{
    const Brush &b = all_[brush];
    for (int i = 0; i < 3; i++)
        if (b.mins[i] >= r.maxs[i] || b.maxs[i] <= r.mins[i])
            return false;
    return !b.sloped || SlopeSide(brush, r) != 1;
}

// Tests the eight corners of the region against the slope plane and ors the sides they fall on, so
// 3 means the plane cuts the region. It must be called only for sloped brushes, as the others have
// a zero normal.
int Compiler::SlopeSide(int brush, const Bounds &r) const
{
    const Brush &b = all_[brush];
    int side = 0;
    for (int c = 0; c < 8; c++) {
        Vec3 p{c & 1 ? r.maxs[0] : r.mins[0], c & 2 ? r.maxs[1] : r.mins[1], c & 4 ? r.maxs[2] : r.mins[2]};
        float d = p[0] * b.slopeNormal[0] + p[1] * b.slopeNormal[1] + p[2] * b.slopeNormal[2] - b.slopeDist;
        // Corners within 0.001 of the plane count for neither side. Without this, rounding at a
        // corner that lies on the slope could report a cut and produce a sliver leaf.
        side |= d > 0.001f ? 1 : d < -0.001f ? 2 : 0;
    }
    // If no corner is clear of the plane, the region counts as behind it, that is, inside the
    // brush.
    return side ? side : 2;
}

// Appends a leaf and returns it in child form. Leaves without the solid bit get the next cluster
// number and an area. Others, such as window or clip leaves, therefore also take part in
// visibility.
int Compiler::MakeLeaf(const Bounds &region, const std::vector<int> &brushes, int contents)
{
    LeafRec leaf{contents, -1, 0, (int)leafbrushes_.size(), (int)brushes.size(), region};
    for (int b : brushes)
        leafbrushes_.push_back((uint16_t)b);
    if (!(contents & 1)) {
        leaf.cluster = clusters_++;
        clusterBounds_.push_back(region);
        Vec3 c;
        for (int i = 0; i < 3; i++)
            c[i] = (region.mins[i] + region.maxs[i]) * 0.5f;
        leaf.area = 1;
        for (size_t a = 0; a < spec_.areas.size(); a++) {
            const Bounds &box = spec_.areas[a];
            // The boxes include their mins but not their maxs, so adjoining boxes never both claim
            // a centre: with boxes meeting at x = 264, a centre at exactly 264 goes to the second.
            // The first match wins if boxes overlap.
            if (c[0] >= box.mins[0] && c[0] < box.maxs[0] && c[1] >= box.mins[1] && c[1] < box.maxs[1] &&
                c[2] >= box.mins[2] && c[2] < box.maxs[2]) {
                leaf.area = (int)a + 1;
                break;
            }
        }
    }
    leafs_.push_back(leaf);
    // The size is already index + 1 here, so its negation equals -1 - index. Leaf 0 is pushed by
    // Run, so the first leaf made here returns -2.
    return -(int)leafs_.size();  // -1 - index
}

// A region no axial face crosses: every box brush fills it; sloped brushes may cut it.
int Compiler::Resolve(const Bounds &region, std::vector<int> brushes, std::vector<int> covering)
{
    for (int b : brushes) {
        if (std::find(covering.begin(), covering.end(), b) != covering.end())
            continue;
        if (all_[b].sloped && SlopeSide(b, region) == 3) {
            int node = (int)nodes_.size();
            nodes_.push_back({FindPlane(all_[b].slopeNormal, all_[b].slopeDist), {0, 0}, region});
            std::vector<int> outside;
            for (int o : brushes)
                if (o != b)
                    outside.push_back(o);
            // The front is outside brush b, so b leaves the list. This call must come before b
            // joins covering, since that list is right for the back side alone.
            int front = Resolve(region, outside, covering);
            covering.push_back(b);
            // Behind the plane b fills the space, so it stays in the list and adds to the leaf's
            // contents and brushes.
            int back = Resolve(region, brushes, covering);
            nodes_[node].children[0] = front;
            nodes_[node].children[1] = back;
            return node;
        }
    }
    // Reached when no slope divides the region any further, so each brush left fills it and the
    // contents are exact.
    int contents = 0;
    for (int b : brushes)
        contents |= all_[b].contents;
    return MakeLeaf(region, brushes, contents);
}

// Builds the subtree for a region and returns a node index or a coded leaf. The list must hold
// just the brushes that touch the region. Each split puts a face on the border of both halves,
// where it no longer counts as inside, so the recursion ends.
int Compiler::Build(const Bounds &region, const std::vector<int> &brushes)
{
    if (brushes.empty())
        return MakeLeaf(region, brushes, 0);
    // A leaf made here may be only partly filled, yet one solid brush makes the whole leaf solid
    // and leaves it without a cluster.
    if (spec_.maxLeafBrushes > 0 && (int)brushes.size() <= spec_.maxLeafBrushes) {
        int contents = 0;
        for (int b : brushes)
            contents |= all_[b].contents;
        return MakeLeaf(region, brushes, contents);
    }
    // Split at the median face on the axis whose faces spread the widest.
    int bestAxis = -1;
    float bestSpread = -1, split = 0;
    for (int axis = 0; axis < 3; axis++) {
        std::vector<float> faces;
        for (int b : brushes)
            for (float f : {all_[b].mins[axis], all_[b].maxs[axis]})
                if (f > region.mins[axis] && f < region.maxs[axis])
                    faces.push_back(f);
        if (faces.empty())
            continue;
        std::sort(faces.begin(), faces.end());
        // The small share of the region's width decides when the spreads are equal, as with one
        // face on each axis, where each spread is 0: a region 16384 wide adds about 16.4, one 256
        // wide about 0.26. On a full tie the lower axis stays.
        float spread = faces.back() - faces.front() + (region.maxs[axis] - region.mins[axis]) * 1e-3f;
        if (spread > bestSpread) {
            bestSpread = spread;
            bestAxis = axis;
            // With an even number of faces this takes the upper middle one: 0, 16, 64, 128 gives
            // 64. Equal faces are kept, so planes shared by many brushes weigh more.
            split = faces[faces.size() / 2];
        }
    }
    if (bestAxis < 0)
        return Resolve(region, brushes, {});
    Vec3 n{0, 0, 0};
    n[bestAxis] = 1;
    // The node takes its place before its children are built, so a parent comes before its
    // subtree. It is kept as an index because the recursion may reallocate nodes_.
    int node = (int)nodes_.size();
    nodes_.push_back({FindPlane(n, split), {0, 0}, region});
    Bounds front = region, back = region;
    front.mins[bestAxis] = split;
    back.maxs[bestAxis] = split;
    std::vector<int> fb, bb;
    // A brush that straddles the split goes to both halves. One with a face on the split goes only
    // to the side it occupies.
    for (int b : brushes) {
        if (Touches(b, front))
            fb.push_back(b);
        if (Touches(b, back))
            bb.push_back(b);
    }
    int c0 = Build(front, fb);
    int c1 = Build(back, bb);
    nodes_[node].children[0] = c0;
    nodes_[node].children[1] = c1;
    return node;
}

// Builds the tree of one model from count consecutive brushes starting at first. The order of
// calls sets the model numbers, so the world must be built first to become model 0.
int Compiler::BuildModel(int first, int count)
{
    Bounds region{{-WORLD_EXTENT, -WORLD_EXTENT, -WORLD_EXTENT}, {WORLD_EXTENT, WORLD_EXTENT, WORLD_EXTENT}};
    std::vector<int> list;
    for (int i = 0; i < count; i++)
        list.push_back(first + i);
    int head = Build(region, list);
    if (head < 0) {  // the loader wants a node at the head: one that leads to the leaf on both sides
        nodes_.push_back({FindPlane({1, 0, 0}, 0), {head, head}, region});
        head = (int)nodes_.size() - 1;
    }
    // The first brush sets the bounds and the later ones widen them. Starting from zero for all
    // would wrongly pull the origin into the box; a model without brushes keeps the zero box.
    Bounds bounds{{0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < count; i++)
        for (int a = 0; a < 3; a++) {
            bounds.mins[a] = i ? std::min(bounds.mins[a], all_[first + i].mins[a]) : all_[first + i].mins[a];
            bounds.maxs[a] = i ? std::max(bounds.maxs[a], all_[first + i].maxs[a]) : all_[first + i].maxs[a];
        }
    models_.push_back({bounds, head});
    modelBrushes_.push_back({first, count});
    return head;
}

// Run-length codes the zero bytes of one row.
static std::string CompressRow(const std::vector<uint8_t> &bits)
{
    std::string row;
    int rowBytes = (int)bits.size();
    for (int i = 0; i < rowBytes; i++) {
        if (bits[i]) {
            row += (char)bits[i];
            continue;
        }
        int run = 1;
        while (i + run < rowBytes && !bits[i + run] && run < 255)
            run++;
        row += '\0';
        row += (char)run;
        // The loop's own increment supplies the last step over the run.
        i += run - 1;
    }
    return row;
}

// Lays out the cluster count, then two offsets per cluster (PVS, then PHS), then the compressed
// rows. Offsets count from the start of the lump. The result is empty when visibility is off or no
// leaf has a cluster.
std::string Compiler::VisLump() const
{
    if (!spec_.visibility || !clusters_)
        return {};
    int rowBytes = (clusters_ + 7) / 8;
    std::string out(4 + 8 * (size_t)clusters_, '\0');
    PutLong(out, 0, clusters_);
    if (!spec_.sees) {  // one shared all-visible row
        std::vector<uint8_t> bits((size_t)rowBytes, 0xff);
        // Clears the bits past the last cluster: 10 clusters take two bytes, 0xff and 0x03.
        if (clusters_ % 8)
            bits.back() = (uint8_t)((1 << (clusters_ % 8)) - 1);
        int rowOfs = (int)out.size();
        for (int c = 0; c < clusters_; c++) {
            PutLong(out, 4 + 8 * c, rowOfs);
            PutLong(out, 8 + 8 * c, rowOfs);
        }
        return out + CompressRow(bits);
    }
    std::string rows;
    for (int c = 0; c < clusters_; c++) {
        for (int which = 0; which < 2; which++) {
            std::vector<uint8_t> bits((size_t)rowBytes, 0);
            for (int o = 0; o < clusters_; o++)
                if (o == c || spec_.sees(clusterBounds_[c], clusterBounds_[o], which))
                    bits[o >> 3] |= (uint8_t)(1 << (o & 7));
            // The offset must be taken before the row is appended, while rows.size() is still the
            // place where this row starts.
            PutLong(out, 4 + 8 * c + 4 * which, (int)(4 + 8 * (size_t)clusters_ + rows.size()));
            rows += CompressRow(bits);
        }
    }
    return out + rows;
}

template <typename T>
void Put(std::string &s, T v)
{
    s.append(reinterpret_cast<const char *>(&v), sizeof(v));  // the host is little-endian
}

// Clamps before the cast, because converting a float outside the range of int16_t is undefined
// behaviour.
void PutShortBox(std::string &s, const Bounds &b)
{
    for (float f : b.mins)
        Put<int16_t>(s, (int16_t)std::clamp(f, -32767.f, 32767.f));
    for (float f : b.maxs)
        Put<int16_t>(s, (int16_t)std::clamp(f, -32767.f, 32767.f));
}

// Serialises the collected records into lumps, then joins them behind a directory. The fields are
// put one by one, so the order of the Put calls is the file layout. Lumps that are not filled here
// still get a directory entry, with length 0.
std::string Compiler::Write() const
{
    int numLumps = spec_.version == 46 ? 22 : 19;
    std::vector<std::string> lumps((size_t)numLumps);
    lumps[0] = spec_.entities + '\0';
    for (const PlaneRec &p : planes_) {
        for (float f : p.normal)
            Put(lumps[1], f);
        Put(lumps[1], p.dist);
        Put<int32_t>(lumps[1], p.type);
    }
    lumps[3] = VisLump();
    for (const NodeRec &n : nodes_) {
        Put<int32_t>(lumps[4], n.plane);
        Put<int32_t>(lumps[4], n.children[0]);
        Put<int32_t>(lumps[4], n.children[1]);
        PutShortBox(lumps[4], n.bounds);
        Put<uint16_t>(lumps[4], 0);
        Put<uint16_t>(lumps[4], 0);
    }
    for (const auto &[name, flags, value] : texinfos_) {
        lumps[5].append(32, '\0');  // texture vectors
        Put<int32_t>(lumps[5], flags);
        Put<int32_t>(lumps[5], value);
        char tex[32] = {};
        // Copies at most 31 characters, so the zeroed buffer always keeps a terminator; longer
        // names are cut.
        strncpy(tex, name.c_str(), sizeof(tex) - 1);
        lumps[5].append(tex, sizeof(tex));
        // No next texture: the entry is not part of an animation chain.
        Put<int32_t>(lumps[5], -1);
    }
    for (const LeafRec &l : leafs_) {
        Put<int32_t>(lumps[8], l.contents);
        Put<int16_t>(lumps[8], (int16_t)l.cluster);
        Put<int16_t>(lumps[8], (int16_t)l.area);
        PutShortBox(lumps[8], l.bounds);
        Put<uint16_t>(lumps[8], 0);
        Put<uint16_t>(lumps[8], 0);
        if (spec_.version == 46 && !spec_.regions.empty()) {  // the region number replaces mins x
            int region = -1;
            // Only leaves with contents 0 are looked up, so the rest keep -1. Unlike the area
            // boxes, these include both ends, and the lowest numbered box wins where two meet.
            for (size_t r = 0; r < spec_.regions.size() && l.contents == 0; r++) {
                const Bounds &box = spec_.regions[r].box;
                bool inside = true;
                for (int a = 0; a < 3; a++) {
                    float c = (l.bounds.mins[a] + l.bounds.maxs[a]) * 0.5f;
                    inside = inside && c >= box.mins[a] && c <= box.maxs[a];
                }
                if (inside) {
                    region = (int)r;
                    break;
                }
            }
            // The record is 24 bytes long at this point, so 16 back from the end is byte 8. Fields
            // added before this line would shift it. The low two bytes of -1 on a little-endian
            // host are -1 as a short.
            memcpy(&lumps[8][lumps[8].size() - 16], &region, 2);  // byte 8 of the record
        }
        if (spec_.version == 46)
            Put<uint16_t>(lumps[8], 0);  // the wider record moves the leaf brushes to 26
        Put<uint16_t>(lumps[8], (uint16_t)l.firstleafbrush);
        Put<uint16_t>(lumps[8], (uint16_t)l.numleafbrushes);
        if (spec_.version == 46)
            Put<uint16_t>(lumps[8], 0);
    }
    for (uint16_t b : leafbrushes_)
        Put(lumps[10], b);
    if (leafbrushes_.empty())
        Put<uint16_t>(lumps[10], 0);  // the loader wants one entry; no leaf refers to it
    Put<int32_t>(lumps[12], 0);  // one surface edge: version 46 files must have one
    if (spec_.faces) {
        int faceSize = spec_.version == 46 ? 44 : 20;
        // Faces are written in the order of sides_, so a face has the same index as its side. The
        // model records below depend on this when they use firstside as the first face.
        for (const SideRec &side : sides_) {
            std::string face((size_t)faceSize, '\0');
            int16_t tex = (int16_t)side.texinfo;
            memcpy(&face[10], &tex, 2);
            lumps[6] += face;
        }
    }
    for (size_t m = 0; m < models_.size(); m++) {
        const auto &[bounds, head] = models_[m];
        for (float f : bounds.mins)
            Put(lumps[13], f);
        for (float f : bounds.maxs)
            Put(lumps[13], f);
        // The model origin, left at zero.
        for (int i = 0; i < 3; i++)
            Put(lumps[13], 0.f);
        Put<int32_t>(lumps[13], head);
        int firstFace = 0, numFaces = 0;
        if (spec_.faces) {
            auto [first, count] = modelBrushes_[m];
            for (int b = first; b < first + count; b++) {
                if (b == first)
                    firstFace = brushes_[(size_t)b].firstside;
                // A model's brushes were emitted one after another, so their sides form one
                // unbroken range and the sum is its length.
                numFaces += brushes_[(size_t)b].numsides;
            }
        }
        Put<int32_t>(lumps[13], firstFace);
        Put<int32_t>(lumps[13], numFaces);
    }
    for (const BrushRec &b : brushes_) {
        Put<int32_t>(lumps[14], b.firstside);
        Put<int32_t>(lumps[14], b.numsides);
        Put<int32_t>(lumps[14], b.contents);
    }
    for (const SideRec &s : sides_) {
        Put<uint16_t>(lumps[15], (uint16_t)s.plane);
        Put<int16_t>(lumps[15], (int16_t)s.texinfo);
    }
    // Areas: 0 is the unused outside; each portal gets a record in both of its areas.
    int numAreas = 1 + std::max<int>(1, (int)spec_.areas.size());
    std::string portals;
    for (int a = 0; a < numAreas; a++) {
        // Taken before this area adds its records, as the index of its first 8-byte entry. For
        // portals {1,2} and {2,3}, areas 0 to 3 get counts 0, 1, 2, 1 and firsts 0, 0, 1, 3.
        int first = (int)portals.size() / 8, count = 0;
        for (size_t p = 0; p < spec_.portals.size(); p++) {
            auto [x, y] = spec_.portals[p];
            if (x == a || y == a) {
                Put<int32_t>(portals, (int32_t)p);
                // Each record names the area on the far side, seen from area a.
                Put<int32_t>(portals, x == a ? y : x);
                count++;
            }
        }
        Put<int32_t>(lumps[17], count);
        Put<int32_t>(lumps[17], first);
    }
    lumps[18] = portals;
    if (spec_.version == 46)
        for (const Region &r : spec_.regions) {
            std::string rec(76, '\0');
            memcpy(&rec[4], &r.a, 4);
            memcpy(&rec[16], &r.b, 4);
            lumps[21] += rec;
        }

    // An 8-byte start plus 8 bytes per lump: 160 bytes for version 38 and 184 for version 46.
    int headerSize = 8 + 8 * numLumps;
    std::string file(headerSize, '\0');
    memcpy(&file[0], "IBSP", 4);
    PutLong(file, 4, spec_.version);
    for (int i = 0; i < numLumps; i++) {
        // Each lump starts on a multiple of 4. The padding goes in before the offset is recorded
        // and is not part of any lump's length.
        while (file.size() % 4)
            file += '\0';
        PutLong(file, 8 + 8 * i, (int)file.size());
        PutLong(file, 12 + 8 * i, (int)lumps[i].size());
        file += lumps[i];
    }
    return file;
}

// All brushes are emitted before any tree is built, world first and then each model, so every
// model owns a contiguous range that BuildModel can take as first and count.
std::string Compiler::Run()
{
    // Write treats whatever is not 46 as the older layout, so other numbers must be stopped here.
    if (spec_.version != 38 && spec_.version != 46)
        throw std::invalid_argument("bsp: version must be 38 or 46");
    for (const Brush &b : spec_.world)
        EmitBrush(b);
    for (const auto &model : spec_.models)
        for (const Brush &b : model)
            EmitBrush(b);
    // Leaf 0 is the solid leaf every map starts with.
    leafs_.push_back({1, -1, 0, 0, 0, Bounds{}});
    BuildModel(0, (int)spec_.world.size());
    int first = (int)spec_.world.size();
    for (const auto &model : spec_.models) {
        BuildModel(first, (int)model.size());
        first += (int)model.size();
    }
    if (planes_.empty())
        FindPlane({1, 0, 0}, 0);
    // Coarse trees may have no open leaf; the box hull needs one, reachable or not.
    if (std::none_of(leafs_.begin() + 1, leafs_.end(), [](const LeafRec &l) { return l.contents == 0; }))
        leafs_.push_back({0, -1, 1, 0, 0, Bounds{}});
    if (texinfos_.empty())
        texinfos_.push_back({"base/none", 0, 0});  // the loader wants one surface
    return Write();
}

}  // namespace

std::string Build(const Spec &spec) { return Compiler(spec).Run(); }

// Directory entries are 8 bytes each after the first 8 bytes, so lump 10 has its offset at 88 and
// its length at 92. The lump number must exist in the file's version.
std::pair<int, int> LumpRange(const std::string &file, int lump)
{
    return {GetLong(file, 8 + 8 * lump), GetLong(file, 12 + 8 * lump)};
}

// The four bytes must already exist, since the string is not grown. memcpy allows unaligned
// offsets.
void PutLong(std::string &file, int offset, int value) { memcpy(&file[(size_t)offset], &value, 4); }

int GetLong(const std::string &file, int offset)
{
    int v;
    memcpy(&v, file.data() + offset, 4);
    return v;
}

// The name starts at byte 388 and is cut at 128 bytes; a shorter one is followed by zeros. The
// threshold takes the last four bytes of the header.
std::string TextureHeader(const std::string &damageTexture, float threshold)
{
    std::string header(896, '\0');
    memcpy(&header[388], damageTexture.data(), std::min<size_t>(damageTexture.size(), 128));
    memcpy(&header[892], &threshold, 4);
    return header;
}

// Expects mins below maxs on each axis, which is not checked. The surface flags, value and slope
// keep their defaults for the caller to change.
Brush Box(Vec3 mins, Vec3 maxs, int contents, const std::string &texture)
{
    Brush b;
    b.mins = mins;
    b.maxs = maxs;
    b.contents = contents;
    b.texture = texture;
    return b;
}

namespace {

// Floor, ceiling and four walls around [x0,x1] x [y0,y1] x [0,height], 16 thick.
void AddRoom(Spec &s, float x0, float y0, float x1, float y1, float height)
{
    const float t = 16;
    s.world.push_back(Box({x0 - t, y0 - t, -t}, {x1 + t, y1 + t, 0}, 1, "base/floor"));
    s.world.push_back(Box({x0 - t, y0 - t, height}, {x1 + t, y1 + t, height + t}, 1, "base/ceil"));
    s.world.push_back(Box({x0 - t, y0 - t, 0}, {x0, y1 + t, height}));
    s.world.push_back(Box({x1, y0 - t, 0}, {x1 + t, y1 + t, height}));
    s.world.push_back(Box({x0, y0 - t, 0}, {x1, y0, height}));
    s.world.push_back(Box({x0, y1, 0}, {x1, y1 + t, height}));
}

}  // namespace

Spec Room(int version)
{
    Spec s;
    s.version = version;
    AddRoom(s, 0, 0, 256, 256, 128);
    return s;
}

Spec Steps(int version)
{
    Spec s = Room(version);
    // The boxes start at x = 64, 96 and 128 with heights 16, 32 and 48, and all run on to the far
    // wall. They overlap, so space under the top step belongs to all three.
    for (int i = 0; i < 3; i++)
        s.world.push_back(Box({64.f + 32 * i, 0, 0}, {256, 256, 16.f * (i + 1)}, 1, "base/step"));
    return s;
}

Spec Slope(int version)
{
    Spec s = Room(version);
    Brush ramp = Box({64, 0, 0}, {128, 256, 64}, 1, "base/ramp");
    ramp.sloped = true;
    float r = std::sqrt(0.5f);
    // Solid is -r*x + r*z <= -64*r, which is z <= x - 64. The surface climbs from z = 0 at x = 64
    // to z = 64 at x = 128, level with the block behind it.
    ramp.slopeNormal = {-r, 0, r};  // surface z = x - 64
    ramp.slopeDist = -64 * r;
    s.world.push_back(ramp);
    s.world.push_back(Box({128, 0, 0}, {256, 256, 64}, 1, "base/ramp"));
    return s;
}

Spec GlassPane(int version, bool floorBothSides)
{
    Spec s;
    s.version = version;
    const float t = 16, h = 128;
    // Outer shell: floor (with a deep pit around the pane when no floor is wanted), ceiling, walls.
    if (floorBothSides) {
        s.world.push_back(Box({-t, -t, -t}, {256 + t, 256 + t, 0}, 1, "base/floor"));
    } else {
        s.world.push_back(Box({-t, -t, -t}, {64, 256 + t, 0}, 1, "base/floor"));
        s.world.push_back(Box({192, -t, -t}, {256 + t, 256 + t, 0}, 1, "base/floor"));
        s.world.push_back(Box({64, -t, -200 - t}, {192, 256 + t, -200}, 1, "base/floor"));
        s.world.push_back(Box({64, -t, -200}, {192, 0, 0}));
        s.world.push_back(Box({64, 256, -200}, {192, 256 + t, 0}));
    }
    s.world.push_back(Box({-t, -t, h}, {256 + t, 256 + t, h + t}, 1, "base/ceil"));
    s.world.push_back(Box({-t, -t, 0}, {0, 256 + t, h}));
    s.world.push_back(Box({256, -t, 0}, {256 + t, 256 + t, h}));
    s.world.push_back(Box({0, -t, 0}, {256, 0, h}));
    s.world.push_back(Box({0, 256, 0}, {256, 256 + t, h}));
    // The dividing wall with a gap y in [96,160] that the pane fills.
    s.world.push_back(Box({120, 0, 0}, {136, 96, h}));
    s.world.push_back(Box({120, 160, 0}, {136, 256, h}));
    // The clip is one unit thicker than the pane on both faces, x 125 to 131 against 126 to 130.
    // It belongs to the world, while the pane is a model of its own.
    s.world.push_back(Box({125, 96, 0}, {131, 160, h}, 0x10000, "common/clip"));
    s.models.push_back({Box({126, 96, 0}, {130, 160, h}, 2, "glass/pane")});
    // The world is model 0, so "*1" names the first entry of s.models.
    s.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_breakable\"\n\"model\" \"*1\"\n}\n";
    return s;
}

Spec TwoAreas(int version)
{
    Spec s;
    s.version = version;
    AddRoom(s, 0, 0, 528, 256, 128);
    s.world.push_back(Box({256, 0, 0}, {272, 96, 128}));
    s.world.push_back(Box({256, 160, 0}, {272, 256, 128}));
    s.world.push_back(Box({256, 96, 96}, {272, 160, 128}));
    // The boxes meet at x = 264, the middle of the dividing wall, and reach the world's limits so
    // that leaves outside the rooms get an area too. Portals use area numbers, which are box index
    // + 1.
    s.areas = {{{-WORLD_EXTENT, -WORLD_EXTENT, -WORLD_EXTENT}, {264, WORLD_EXTENT, WORLD_EXTENT}},
               {{264, -WORLD_EXTENT, -WORLD_EXTENT}, {WORLD_EXTENT, WORLD_EXTENT, WORLD_EXTENT}}};
    s.portals = {{1, 2}};
    return s;
}

Spec ThreeRooms(int version)
{
    Spec s;
    s.version = version;
    AddRoom(s, 0, 0, 784, 256, 128);
    // The same wall with its door gap, 64 wide and 96 high, is placed twice. The area boxes below
    // meet in the middle of each wall, at 264 and 520.
    for (float x : {256.f, 512.f}) {
        s.world.push_back(Box({x, 0, 0}, {x + 16, 96, 128}));
        s.world.push_back(Box({x, 160, 0}, {x + 16, 256, 128}));
        s.world.push_back(Box({x, 96, 96}, {x + 16, 160, 128}));
    }
    s.areas = {{{-WORLD_EXTENT, -WORLD_EXTENT, -WORLD_EXTENT}, {264, WORLD_EXTENT, WORLD_EXTENT}},
               {{264, -WORLD_EXTENT, -WORLD_EXTENT}, {520, WORLD_EXTENT, WORLD_EXTENT}},
               {{520, -WORLD_EXTENT, -WORLD_EXTENT}, {WORLD_EXTENT, WORLD_EXTENT, WORLD_EXTENT}}};
    s.portals = {{1, 2}, {2, 3}};
    return s;
}

Spec Scatter(int count, unsigned seed, int version)
{
    Spec s;
    s.version = version;
    s.maxLeafBrushes = 4;
    s.visibility = false;
    const float size = 4096;
    AddRoom(s, 0, 0, size, size, 512);
    std::mt19937 rng(seed);
    // The ranges keep each box inside the room: x and y end at 3968 + 96 = 4064 at most, and z at
    // 400 + 96 = 496, under the ceiling at 512.
    std::uniform_real_distribution<float> pos(0, size - 128), zpos(0, 400), ext(8, 96);
    // The six room brushes count towards the total, so a count of 6 or less gives the bare room. A
    // seed repeats its map with the same standard library, but the distributions may differ in
    // another.
    while ((int)s.world.size() < count) {
        float x = std::floor(pos(rng)), y = std::floor(pos(rng)), z = std::floor(zpos(rng));
        s.world.push_back(Box({x, y, z}, {x + std::floor(ext(rng)), y + std::floor(ext(rng)), z + std::floor(ext(rng))}));
    }
    return s;
}

}  // namespace bsp

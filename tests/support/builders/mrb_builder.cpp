// Model-file builder: writes part A front to back and lays part B out behind it.
#include "builders/mrb_builder.h"

#include <cstdlib>
#include <cstring>

#include "marrow/host.h"

namespace mrb {

namespace {

// Serialises a model into bytes: a 24-byte header, part A's records, then part B's bulk data.
// Build lays out part B first, because part A stores offsets into it; PartABody then walks the
// nodes in the same order and looks their offsets up in PartB. Override fields replace computed
// counts, sizes or offsets in what is written, so a file can contradict its own contents.
// HostFiles stands apart: it serves in-memory files to the library through callbacks that reach it
// by one global pointer.
class Out {
public:
    std::string bytes;

    // Shifting makes the bytes little-endian on every host: 0x198237FE comes out as FE 37 82 19.
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes.push_back((char)(v >> (8 * i)));
    }
    void I16(int16_t v) { U16((uint16_t)v); }
    void U16(uint16_t v)
    {
        bytes.push_back((char)v);
        bytes.push_back((char)(v >> 8));
    }
    void F32(float f)
    {
        // Copying the bits keeps the float's exact pattern: 1.0 goes out as 0x3F800000.
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(v);
    }
    void Byte(uint8_t b) { bytes.push_back((char)b); }
    void Str(const std::string &s)
    {
        U32((uint32_t)s.size());
        bytes += s;
    }
    void Vector(const Vec3 &v)
    {
        for (float f : v)
            F32(f);
    }
    // TrackOut picks the encoding through these overloads, so a new track element type needs one
    // of its own.
    void Value(float f) { F32(f); }
    void Value(uint8_t b) { Byte(b); }
    void Value(const Vec3 &v) { Vector(v); }
    void Value(const MatrixValue &m)
    {
        for (float f : m.m)
            F32(f);
        U32(m.identity);
    }
    template <class T>
    void TrackOut(const Track<T> &t)
    {
        Byte(t.constant ? 1 : 0);
        if (t.constant) {
            // An empty constant track falls back to T{}, so the record keeps its one value; for
            // MatrixValue that is the identity matrix.
            Value(t.values.empty() ? T{} : t.values[0]);
            return;
        }
        U32((uint32_t)t.values.size());
        for (const T &v : t.values)
            Value(v);
    }
    void Bits(const BitTrack &t)
    {
        Byte(t.constant ? 1 : 0);
        if (t.constant) {
            Byte(t.value);
            return;
        }
        // The count is in bits but the data goes out in 32-bit words, rounded up: 33 bits take two
        // words. Words the list lacks are written as 0, and surplus ones are left out.
        U32(t.count);
        for (uint32_t i = 0; i < (t.count + 31) / 32; i++)
            U32(i < t.words.size() ? t.words[i] : 0);
    }
    void BoxOut(const Box &b)
    {
        Byte(b.infinite);
        Byte(b.empty);
        Vector(b.mins);
        Vector(b.maxs);
    }
};

// Part B with the offsets that part A records for it.
struct PartB {
    std::string bytes;
    std::vector<uint32_t> packedOffsets;  // per node in file order
    uint32_t staticOffset = 0, staticSize = 0;
    // Counted from the start of the static block, whereas staticOffset counts from the start of
    // part B.
    std::array<uint32_t, 10> sectionOffsets{};
    uint32_t chunkDataOffset = 0, chunkDataSize = 0;
    // Both are counted from chunkDataOffset.
    std::vector<std::array<uint32_t, 2>> chunkStarts;  // data start, data middle
};

// The order here must match the group calls in PartABody, since offsets are matched to nodes by
// position alone. The pointers lead into f, which must stay unchanged while they are in use.
std::vector<const Node *> AllNodes(const File &f)
{
    std::vector<const Node *> all;
    for (const Node &n : f.nodes)
        all.push_back(&n);
    for (const Camera &c : f.cameras)
        all.push_back(&c.node);
    for (const MeshNode &m : f.meshes)
        all.push_back(&m.node);
    for (const Light &l : f.lights)
        all.push_back(&l.node);
    return all;
}

// Writes ten sections back to back without padding and records where each begins; an empty section
// shares its offset with the next one. The packed frames must already be in b.bytes, because its
// length becomes staticOffset.
void StaticBlock(const Mesh &m, PartB &b)
{
    Out s;
    auto mark = [&](int section) { b.sectionOffsets[section] = (uint32_t)s.bytes.size(); };
    mark(0);
    for (const auto &r : m.ranges)
        for (uint32_t w : r)
            s.U32(w);
    mark(1);
    for (const Vec3 &p : m.positions)
        s.Vector(p);
    mark(2);
    for (const auto &t : m.texCoords)
        s.F32(t[0]), s.F32(t[1]);
    mark(3);
    for (const Vec3 &n : m.normals)
        s.Vector(n);
    mark(4);
    for (const Surface &sf : m.surfaces)
        s.I16(sf.mesh), s.U16(sf.firstIndex), s.U16(sf.indexCount);
    mark(5);
    for (uint16_t i : m.indexes)
        s.U16(i);
    mark(6);
    for (const auto &c : m.corners)
        s.I16(c[0]), s.I16(c[1]), s.I16(c[2]);
    mark(7);
    for (int16_t v : m.animatedPositions)
        s.I16(v);
    mark(8);
    for (int16_t v : m.animatedTexCoords)
        s.I16(v);
    mark(9);
    for (uint8_t v : m.animatedNormals)
        s.Byte(v);
    b.staticOffset = (uint32_t)b.bytes.size();
    b.staticSize = (uint32_t)s.bytes.size();
    b.bytes += s.bytes;
}

PartB LayOutPartB(const File &f)
{
    PartB b;
    Out out;
    // A node without packed frames still gets an entry, which keeps the indexes in step. A frame
    // takes 8 bytes, so nodes with 3, 0 and 1 frames start at 0, 24 and 24.
    for (const Node *n : AllNodes(f)) {
        b.packedOffsets.push_back((uint32_t)out.bytes.size());
        for (const PackedFrame &p : n->packed)
            out.U32(p.rotation), out.U32(p.position);
    }
    b.bytes = out.bytes;
    // With no mesh nodes f.mesh is ignored; PartABody makes the same test before it writes the
    // mesh header.
    if (f.meshes.empty())
        return b;
    StaticBlock(f.mesh, b);
    b.chunkDataOffset = (uint32_t)b.bytes.size();
    for (const Chunk &c : f.mesh.chunks) {
        // With streams of 5 and 3 bytes, the first chunk records 0 and 5, and the next one starts
        // at 8.
        uint32_t start = (uint32_t)b.bytes.size() - b.chunkDataOffset;
        b.bytes.append(c.positions.begin(), c.positions.end());
        uint32_t middle = (uint32_t)b.bytes.size() - b.chunkDataOffset;
        b.bytes.append(c.normals.begin(), c.normals.end());
        b.chunkStarts.push_back({start, middle});
    }
    b.chunkDataSize = (uint32_t)b.bytes.size() - b.chunkDataOffset;
    return b;
}

void NodeOut(Out &o, const Node &n, uint32_t packedOffset)
{
    o.Str(n.name);
    o.Str(n.parent);
    o.Bits(n.visibility);
    o.Byte(n.billboard);
    o.Byte(n.billboardPitch);
    o.Byte(n.third);
    o.BoxOut(n.box);
    uint32_t count = n.packedCountOverride.value_or((uint32_t)n.packed.size());
    o.U32(count);
    // The count decides the shape of the record: zero is followed by a transform track, anything
    // else by the scale, the offset and the part-B position. An override of 0 therefore writes the
    // track even when packed frames lie in part B.
    if (count == 0) {
        o.TrackOut(n.transform);
        return;
    }
    for (int i = 0; i < 3; i++)
        o.F32(0);
    o.Vector(n.positionScale);
    o.Vector(n.positionOffset);
    o.U32(n.packedOffsetOverride.value_or(packedOffset));
}

void MeshHeaderOut(Out &o, const Mesh &m, const PartB &b)
{
    // Without the marker the mode word is left out too, and the header value comes first. A header
    // value of 0xFFFFFFFF would look just like the marker.
    if (m.mode != 0 || m.marker) {
        o.U32(0xFFFFFFFFu);
        o.U32(m.mode);
    }
    o.U32(m.headerValue);
    // The first slot, that of the ranges, is always 0 here. The last three come from the animated
    // fields, which are per-frame counts, and not from the lengths of the animated lists.
    std::array<uint32_t, 10> counts = {0,
                                       (uint32_t)m.positions.size(),
                                       (uint32_t)m.texCoords.size(),
                                       (uint32_t)m.normals.size(),
                                       (uint32_t)m.surfaces.size(),
                                       (uint32_t)m.indexes.size(),
                                       (uint32_t)m.corners.size(),
                                       m.animated[0],
                                       m.animated[1],
                                       m.animated[2]};
    for (uint32_t c : m.countsOverride.value_or(counts))
        o.U32(c);
    for (uint32_t off : m.sectionOffsetsOverride.value_or(b.sectionOffsets))
        o.U32(off);
    o.BoxOut(m.box);
    o.Vector(Vec3{});
    o.Vector(m.positionScale);
    o.Vector(m.positionOffset);
    o.Vector(m.texCoordScale);
    // With chunkFlag clear, a single 0 byte stands for the whole table. The chunk bytes still lie
    // in part B, since LayOutPartB looks at neither mode nor flag.
    if (m.mode == 1) {
        o.Byte(m.chunkFlag ? 1 : 0);
        if (m.chunkFlag) {
            o.U32(m.codecParams[0]);
            o.U32(m.codecParams[1]);
            o.U32((uint32_t)m.frameChunks.size());
            for (uint32_t c : m.frameChunks)
                o.U32(c);
            o.U32(m.chunkDataSizeOverride.value_or(b.chunkDataSize));
            o.U32(m.chunkDataOffsetOverride.value_or(b.chunkDataOffset));
            o.U32((uint32_t)m.chunks.size());
            for (size_t i = 0; i < m.chunks.size(); i++) {
                const Chunk &c = m.chunks[i];
                o.U32(c.firstFrame);
                o.U32(c.frameCount);
                o.Vector(c.scale);
                o.Vector(c.offset);
                for (uint8_t w : c.widths)
                    o.Byte(w);
                // LayOutPartB added one chunkStarts entry per chunk in this same order, so i is in
                // range.
                o.U32(c.dataStartOverride.value_or(b.chunkStarts[i][0]));
                o.U32(c.dataMiddleOverride.value_or(b.chunkStarts[i][1]));
            }
        }
    }
    o.U32(m.staticSizeOverride.value_or(b.staticSize));
    o.U32(m.staticOffsetOverride.value_or(b.staticOffset));
}

void LightOut(Out &o, const Light &l, uint32_t packedOffset)
{
    NodeOut(o, l.node, packedOffset);
    o.Byte(l.world);
    o.U32(l.type);
    o.TrackOut(l.position);
    o.TrackOut(l.color);
    o.TrackOut(l.level);
    // The type sets the length of the record: above 4 it ends here, type 0 ends after outer, types
    // 1 to 4 add five tracks, and types 2 and 4 add a sixth.
    if (l.type > 4)
        return;
    o.TrackOut(l.intensity);
    o.TrackOut(l.inner);
    o.TrackOut(l.outer);
    if (l.type < 1)
        return;
    // Default tracks are constant zeros, so v takes 13 bytes and f takes 5, each with its leading
    // constant byte.
    Track<Vec3> v;
    Track<float> f;
    o.TrackOut(v);
    o.TrackOut(f);
    o.TrackOut(f);
    o.TrackOut(v);
    o.TrackOut(v);
    if (l.type == 2 || l.type == 4)
        o.TrackOut(f);
}

void LayerOut(Out &o, const Layer &l)
{
    o.Str(l.texture);
    o.Str(l.secondName);
    o.Byte(l.textured);
    o.Byte(l.sphereMap);
    o.Byte(l.wrapS);
    o.Byte(l.wrapT);
    o.TrackOut(l.skinFrame);
    o.TrackOut(l.textureMatrix);
    o.Byte(l.noTextureMatrix);
}

void PartABody(Out &o, const File &f, const PartB &b)
{
    o.Str(f.name);
    o.U32(f.frameCount);
    o.U32((uint32_t)f.sequences.size());
    for (const Sequence &s : f.sequences) {
        o.F32(0), o.F32(0), o.F32(0);
        o.F32(s.frameTime);
        o.Str(s.name);
        o.U32((uint32_t)s.events.size());
        for (const Event &e : s.events) {
            o.F32(e.time);
            o.U32(e.word);
            o.Str(e.token);
            o.Str(e.argument);
        }
        o.U32(s.firstFrame);
        o.U32(s.frameCount);
    }
    o.U32((uint32_t)f.materials.size());
    for (const Material &m : f.materials) {
        o.Str(m.name);
        o.Byte(m.twoSided);
        o.Byte(m.forceBlend);
        o.U32(m.blendMode);
        o.U32(0);
        LayerOut(o, m.layers[0]);
        LayerOut(o, m.layers[1]);
        o.TrackOut(m.color);
        o.TrackOut(m.specularColor);
        o.TrackOut(m.gloss);
        o.TrackOut(m.specularLevel);
        o.TrackOut(m.emission);
        o.TrackOut(m.alpha);
    }
    o.BoxOut(f.box);
    // Each node group: a reserved word, the count, then the records; the nodes of all groups
    // take their part-B offsets in file order.
    size_t node = 0;
    auto group = [&](const auto &items, auto record) {
        o.U32(0);
        o.U32((uint32_t)items.size());
        for (const auto &item : items)
            record(item, b.packedOffsets[node++]);
    };
    // The captured counter runs on through all four calls: with two nodes and one camera, the
    // first mesh node takes entry 3. Swapping two calls would give nodes each other's offsets.
    group(f.nodes, [&](const Node &n, uint32_t packed) { NodeOut(o, n, packed); });
    group(f.cameras, [&](const Camera &c, uint32_t packed) {
        NodeOut(o, c.node, packed);
        for (const auto &t : c.tracks)
            o.TrackOut(t);
    });
    group(f.meshes, [&](const MeshNode &m, uint32_t packed) {
        NodeOut(o, m.node, packed);
        o.Byte(m.flags[0]);
        o.Byte(m.flags[1]);
        for (uint32_t w : m.words)
            o.U32(w);
    });
    if (!f.meshes.empty())
        MeshHeaderOut(o, f.mesh, b);
    group(f.lights, [&](const Light &l, uint32_t packed) { LightOut(o, l, packed); });
}

}  // namespace

std::string File::Build() const
{
    PartB b = LayOutPartB(*this);
    Out body;
    PartABody(body, *this, b);
    Out o;
    // The part A size includes the header, whose six words below make the 24 bytes. The body is
    // built first because its length is needed here.
    uint32_t partA = 24 + (uint32_t)body.bytes.size();
    o.U32(magic);
    o.U32(partASizeOverride.value_or(partA));
    o.U32(partBSizeOverride.value_or((uint32_t)b.bytes.size()));
    o.U32(magic2);
    o.U32(version);
    o.U32(thunk);
    return o.bytes + body.bytes + b.bytes;
}

File TriangleModel()
{
    File f;
    f.meshes.push_back(MeshNode{});
    f.meshes[0].node.name = "body";
    f.materials.push_back(Material{});
    Mesh &m = f.mesh;
    m.ranges = {{0, 0, 1}};
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.normals = {{0, 0, 1}};
    m.texCoords = {{0, 0}, {1, 0}, {0, 1}};
    // Static corners hold complemented indexes: ~2 is -3 and stands for element 2. All three
    // corners share normal 0.
    m.corners = {{~0, ~0, ~0}, {~1, ~0, ~1}, {~2, ~0, ~2}};
    // The list is a 3 followed by corners 0, 1 and 2, so the surface covers four entries.
    m.indexes = {3, 0, 1, 2};
    m.surfaces = {{0, 0, 4}};
    return f;
}

// The position carries over between calls, so fields run across byte boundaries without padding.
// Writing 5 in 3 bits and then 1 in 2 bits gives the byte 0x0D.
void BitWriter::Write(uint32_t value, int bits)
{
    for (int i = 0; i < bits; i++, position_++) {
        if (position_ / 8 >= bytes.size())
            bytes.push_back(0);
        // Shifting a 32-bit value by 32 or more is undefined, so bits past the 32nd are left as
        // zeros.
        if (i < 32 && ((value >> i) & 1))
            bytes[position_ / 8] |= (uint8_t)(1u << (position_ % 8));
    }
}

// The callbacks ignore their context argument and find the live HostFiles here. A second instance
// would take the first one's place, and destroying either leaves none installed.
static HostFiles *g_files;

static int HostLoad(void *, const char *path, void **buffer)
{
    auto found = g_files->files.find(path ? path : "");
    if (found == g_files->files.end())
        return -1;
    // A call with a null buffer only asks for the length but counts as a load too, so loads can
    // exceed frees without a leak.
    g_files->loads++;
    // The spare byte gives an empty file a real allocation as well. It is left unset, so the
    // contents have no terminator.
    if (buffer) {
        *buffer = malloc(found->second.size() + 1);
        memcpy(*buffer, found->second.data(), found->second.size());
    }
    return (int)found->second.size();
}

static void HostFree(void *, void *buffer)
{
    g_files->frees++;
    free(buffer);
}

static void HostPrint(void *, const char *text) { g_files->printed += text; }

static void HostFatal(void *, const char *text) { throw HostFatalError(text); }

HostFiles::HostFiles()
{
    g_files = this;
    marrow::HostServices host{};
    host.loadFile = HostLoad;
    host.freeFile = HostFree;
    host.print = HostPrint;
    host.fatal = HostFatal;
    marrow::SetHost(&host);
}

HostFiles::~HostFiles()
{
    // The library is detached before the pointer that the callbacks dereference is cleared.
    marrow::SetHost(nullptr);
    g_files = nullptr;
}

// Bits beyond a field are dropped, so an x of 1024 packs as 0 and cannot spill into y. The
// position (1, 2, 3) gives 0x300801.
uint32_t PackPosition(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & 0x3FF) | (y & 0x3FF) << 10 | (z & 0xFFF) << 20;
}

}  // namespace mrb

// The model-file reader: walks part A front to back and checks everything it addresses in
// part B. Models arrive by download, so every defect is a LoadError, never an exit.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>

#include "marrow/file_bounds.h"
#include "marrow/host.h"
#include "marrow/model_data.h"
#include "marrow/runtime.h"

namespace marrow {

namespace {

// A bounds-checked little-endian cursor over the file.
class Reader {
public:
    // The cursor borrows the buffer and copies nothing, so the bytes must stay alive and must not
    // be reallocated while a Reader is in use.
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t Offset() const { return pos_; }

    // Throws unless n more bytes remain. pos_ moves only after a check has passed, so it never
    // exceeds size_ and the subtraction cannot wrap; testing pos_ + n instead could overflow for a
    // huge n. With size_ 10 and pos_ 8, a U32 needs 4 but has 2 and fails with "truncated at 0x8".
    void Need(size_t n)
    {
        if (n > size_ - pos_)
            throw LoadError(Format("truncated at 0x%x", (unsigned)pos_));
    }
    uint32_t U32()
    {
        Need(4);
        const uint8_t *p = data_ + pos_;
        pos_ += 4;
        // Assembling the bytes by hand works on any host byte order and alignment: 78 56 34 12
        // gives 0x12345678. The casts keep the shift by 24 out of signed int.
        return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    float F32()
    {
        uint32_t bits = U32();
        float f;
        // Copying the bits reinterprets the word without breaking aliasing rules; 0x3F800000
        // becomes 1.0f.
        memcpy(&f, &bits, 4);
        return f;
    }
    uint8_t Byte()
    {
        Need(1);
        return data_[pos_++];
    }
    // Only the value 1 counts as true; 0 and 2..255 all read as false.
    bool Flag() { return Byte() == 1; }
    // A 32-bit length, then that many bytes with no terminator. The length is tested against the
    // limit and then against the bytes left before the string is built, so a false length cannot
    // cause a large allocation.
    std::string String()
    {
        uint32_t length = U32();
        if (length > kMaxStringLength)
            throw LoadError("Huge String");
        Need(length);
        std::string s((const char *)data_ + pos_, length);
        pos_ += length;
        return s;
    }
    Vec3 Vector()
    {
        Vec3 v;
        for (float &f : v)
            f = F32();
        return v;
    }
    Matrix MatrixValue()
    {
        Matrix m;
        for (float &f : m.m)
            f = F32();
        // The identity word is stored after the floats and kept as the file gives it; it is not
        // derived from the floats.
        m.identity = (int32_t)U32();
        return m;
    }
    ModelBox Box()
    {
        ModelBox box;
        box.infinite = Flag();
        box.empty = Flag();
        box.mins = Vector();
        box.maxs = Vector();
        return box;
    }
    // A count read from the file, refused above its limit.
    uint32_t Count(uint32_t limit, const char *what)
    {
        // Only the limit is enforced here. A count that is plausible but larger than the file
        // really holds fails later in Need, while its records are being read.
        uint32_t n = U32();
        if (n > limit)
            throw LoadError(Format("implausible %s count", what));
        return n;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Reads a flag, then either one value (constant) or a count and that many values. On return the
// track holds at least one value, so a reader of the track can rely on values being non-empty. The
// values are appended without reserving, so a false count runs into Need before it costs much
// memory.
template <class T, class ReadOne>
void ReadTrack(Reader &in, Track<T> &track, const T &empty, ReadOne readOne)
{
    track.constant = in.Flag();
    track.values.clear();
    if (track.constant) {
        track.values.push_back(readOne());
        return;
    }
    uint32_t n = in.U32();
    if (n > kMaxTrackLength)
        throw LoadError(Format("implausible track length %u", n));
    for (uint32_t i = 0; i < n; i++)
        track.values.push_back(readOne());
    // A track that is not constant but has a count of 0 still gets one entry, the caller's
    // default, while constant stays false.
    if (n == 0)
        track.values.push_back(empty);
}

void ReadFloats(Reader &in, FloatTrack &t) { ReadTrack(in, t, 0.0f, [&] { return in.F32(); }); }
// T is named explicitly because the literal 0 is an int and deduction would otherwise conflict
// with the track's uint8_t.
void ReadBytes(Reader &in, ByteTrack &t) { ReadTrack<uint8_t>(in, t, 0, [&] { return in.Byte(); }); }
void ReadVectors(Reader &in, VectorTrack &t) { ReadTrack(in, t, Vec3{}, [&] { return in.Vector(); }); }
void ReadMatrices(Reader &in, NodeMatrixList &t)
{
    Matrix identity{};
    // A step of 5 visits 0, 5, 10 and 15, the diagonal of a 4x4 matrix; the other elements are
    // already zero from the braces.
    for (int i = 0; i < 16; i += 5)
        identity.m[i] = 1.0f;
    identity.identity = 1;
    ReadTrack(in, t, identity, [&] { return in.MatrixValue(); });
}

// Bit tracks are packed and so do not go through ReadTrack. A constant track keeps its one bit in
// value, with count 0 and no words; otherwise count is the number of bits and words holds them 32
// at a time.
void ReadBits(Reader &in, BitTrack &t)
{
    t.constant = in.Flag();
    t.words.clear();
    t.count = 0;
    if (t.constant) {
        t.value = in.Byte() == 1;
        return;
    }
    uint32_t n = in.U32();
    if (n > kMaxTrackLength)
        throw LoadError(Format("implausible track length %u", n));
    t.count = n;
    t.value = false;
    // Rounds up to whole words: 32 bits take one word, 33 take two and 0 take none.
    for (uint32_t i = 0; i < (n + 31) / 32; i++)
        t.words.push_back(in.U32());
}

// Builds a list of event indexes in time order and leaves events itself in file order. The sort is
// stable, so events at the same time keep their file order: times 0.5, 0.1, 0.5 give the order 1,
// 0, 2.
void SortEvents(ModelSequence &seq)
{
    seq.eventOrder.resize(seq.events.size());
    for (size_t i = 0; i < seq.events.size(); i++)
        seq.eventOrder[i] = (int)i;
    std::stable_sort(seq.eventOrder.begin(), seq.eventOrder.end(),
                     [&](int a, int b) { return seq.events[a].time < seq.events[b].time; });
}

void ReadSequence(Reader &in, ModelSequence &seq)
{
    for (float &v : seq.values)
        v = in.F32();
    seq.frameTime = in.F32();
    seq.name = UpperCase(in.String());
    uint32_t events = in.Count(kMaxEvents, "event");
    for (uint32_t i = 0; i < events; i++) {
        SequenceEvent e;
        e.time = in.F32();
        e.word = in.U32();
        // The token is upper-cased so that it can be compared without regard to case; the argument
        // keeps the case it has in the file.
        e.token = UpperCase(in.String());
        e.argument = in.String();
        seq.events.push_back(std::move(e));
    }
    // The frame range is stored unchecked. BuildFrameTable later clips it to the model's frames,
    // and for unchunked meshes CheckAnimatedSections tests the frame counts against the stored
    // data.
    seq.firstFrame = in.U32();
    seq.frameCount = in.U32();
    SortEvents(seq);
}

// The fields have no tags, so the order of these reads is the file format itself. Moving, adding
// or dropping one shifts everything that follows; the same holds for the other Read functions.
void ReadLayer(Reader &in, MaterialLayer &layer)
{
    layer.texture = in.String();
    layer.secondName = in.String();
    layer.textured = in.Flag();
    layer.sphereMap = in.Flag();
    layer.wrapS = in.Flag();
    layer.wrapT = in.Flag();
    ReadBytes(in, layer.skinFrame);
    ReadMatrices(in, layer.textureMatrix);
    layer.noTextureMatrix = in.Flag();
}

void ReadMaterial(Reader &in, ModelMaterial &mat)
{
    mat.name = UpperCase(in.String());
    mat.twoSided = in.Flag();
    mat.forceBlend = in.Flag();
    mat.blendMode = in.U32();
    in.U32();  // reserved
    ReadLayer(in, mat.layers[0]);
    ReadLayer(in, mat.layers[1]);
    ReadVectors(in, mat.color);
    ReadVectors(in, mat.specularColor);
    ReadFloats(in, mat.gloss);
    ReadFloats(in, mat.specularLevel);
    ReadFloats(in, mat.emission);
    ReadFloats(in, mat.alpha);
}

// Reads the part common to every kind of node; the caller then reads what its kind adds. The
// transform comes in one of two forms, chosen by packedCount.
void ReadNode(Reader &in, ModelNode &node, int kind)
{
    node.kind = kind;
    node.name = UpperCase(in.String());
    node.parentName = in.String();
    ReadBits(in, node.visibility);
    node.billboard = in.Flag();
    node.billboardPitch = in.Flag();
    node.thirdFlag = in.Flag();
    node.box = in.Box();
    node.packedCount = in.U32();
    // With a packedCount of 0 the matrices follow here in part A. Otherwise only the scale, the
    // offset and a position in part B follow, and the packed frames themselves stay in part B,
    // where CheckPackedNodes checks their extent.
    if (node.packedCount == 0) {
        ReadMatrices(in, node.transform);
        return;
    }
    for (float &v : node.packedValues)
        v = in.F32();
    node.positionScale = in.Vector();
    node.positionOffset = in.Vector();
    node.packedOffset = in.U32();
}

// How much follows the common fields depends on lightType, and each early return matches a shorter
// record in the file. Above 4 nothing more is stored and isLight is not set; 0 ends after the
// radii; 1 to 4 add five tracks, and 2 and 4 add a sixth.
void ReadLight(Reader &in, ModelNode &node)
{
    ReadNode(in, node, NODE_LIGHT);
    node.world = in.Flag();
    node.lightType = in.U32();
    ReadVectors(in, node.lightPosition);
    ReadVectors(in, node.lightColor);
    ReadFloats(in, node.lightLevel);
    if (node.lightType > 4)
        return;
    ReadFloats(in, node.intensity);
    ReadFloats(in, node.innerRadius);
    ReadFloats(in, node.outerRadius);
    node.isLight = true;
    if (node.lightType < 1)
        return;
    VectorTrack v;
    FloatTrack f;
    // These tracks must still be read although nothing keeps them, because their length is known
    // only by walking them and the next record starts right after.
    ReadVectors(in, v);  // read and discarded
    ReadFloats(in, f);
    ReadFloats(in, f);
    ReadVectors(in, v);
    ReadVectors(in, v);
    if (node.lightType == 2 || node.lightType == 4)
        ReadFloats(in, f);
}

void ReadChunkTables(Reader &in, MeshSection &mesh)
{
    mesh.codecParams[0] = in.U32();
    mesh.codecParams[1] = in.U32();
    uint32_t frames = in.U32();
    if (frames > kMaxChunkFrames)
        throw LoadError("implausible chunk frame count");
    // Proves that the whole table is present before the vector is sized, so memory is never taken
    // for entries the file does not hold. The chunk table below does the same, so kChunkRecordSize
    // must match the bytes its loop reads.
    in.Need((size_t)frames * 4);
    mesh.frameChunks.resize(frames);
    for (uint32_t &c : mesh.frameChunks)
        c = in.U32();
    mesh.chunkDataSize = in.U32();
    mesh.chunkDataOffset = in.U32();
    uint32_t chunks = in.U32();
    if (chunks > kMaxChunks)
        throw LoadError("implausible chunk count");
    in.Need((size_t)chunks * kChunkRecordSize);
    mesh.chunks.resize(chunks);
    for (ChunkRecord &c : mesh.chunks) {
        c.firstFrame = in.U32();
        c.frameCount = in.U32();
        c.scale = in.Vector();
        c.offset = in.Vector();
        for (uint8_t &w : c.widths)
            w = in.Byte();
        c.dataStart = in.U32();
        c.dataMiddle = in.U32();
    }
    // The file stores no end for a chunk, so it is taken from the next chunk's start, and for the
    // last from the data size. Starts 0, 400, 900 with size 1500 give ends 400, 900, 1500.
    // CheckChunks then rejects starts that go backwards, since an end would fall before its start.
    for (size_t i = 0; i < mesh.chunks.size(); i++)
        mesh.chunks[i].dataEnd =
            i + 1 < mesh.chunks.size() ? mesh.chunks[i + 1].dataStart : mesh.chunkDataSize;
}

void ReadMeshHeader(Reader &in, MeshSection &mesh)
{
    uint32_t marker = in.U32();
    // The header has two forms. An all-ones first word announces an explicit mode followed by the
    // header value; any other first word is itself the header value, and the mode is 0.
    if (marker == 0xFFFFFFFFu) {
        mesh.mode = in.U32();
        mesh.headerValue = in.U32();
    } else {
        mesh.mode = 0;
        mesh.headerValue = marker;
    }
    mesh.reservedCount = in.U32();
    for (uint32_t &c : mesh.staticCounts)
        c = in.U32();
    mesh.surfaceCount = in.U32();
    mesh.indexCount = in.U32();
    mesh.cornerCount = in.U32();
    for (uint32_t &c : mesh.animatedCounts) {
        c = in.U32();
        // Callers size per-frame buffers by these counts; bound them before anyone does.
        if (c > kMaxAnimatedPerFrame)
            throw LoadError("implausible animated count");
    }
    for (uint32_t &o : mesh.sectionOffsets)
        o = in.U32();
    mesh.box = in.Box();
    mesh.unusedVector = in.Vector();
    mesh.positionScale = in.Vector();
    mesh.positionOffset = in.Vector();
    mesh.texCoordScale = in.Vector();
    if (mesh.mode == 1) {
        mesh.chunkFlag = in.Flag();
        if (mesh.chunkFlag)
            ReadChunkTables(in, mesh);
    }
    mesh.staticSize = in.U32();
    mesh.staticOffset = in.U32();
}

// Hands each slot of 0..size-1 to the last of a list of ranges that covers it. The ranges are
// painted from the last, skipping painted slots, so every slot is visited once: a file of many
// ranges over everything cannot stall the load.
class LastRangeWins {
public:
    // One slot more than size, so that claiming the last real slot can point at the sentinel. The
    // sentinel is never claimed, so Find always stops there at the latest.
    explicit LastRangeWins(uint32_t size) : next_((size_t)size + 1)
    {
        std::iota(next_.begin(), next_.end(), 0u);
    }

    // Calls paint(slot) for every slot of first..end-1 that no later range has claimed.
    template <class Paint>
    void Claim(uint64_t first, uint64_t end, Paint paint)
    {
        // Ranges are 64-bit so the caller's first + count cannot wrap, and they are clipped to the
        // slots that exist. Past the test below, first is less than size and fits in 32 bits.
        end = std::min<uint64_t>(end, next_.size() - 1);
        if (first >= end)
            return;
        // Example with 5 slots and the ranges 0..2 and 2..4, claimed last first: the second paints
        // 2, 3 and 4, then the first paints 0 and 1, and Find(2) skips to the sentinel 5, which
        // ends the loop.
        for (uint32_t slot = Find((uint32_t)first); slot < end; slot = Find(slot + 1)) {
            paint(slot);
            next_[slot] = slot + 1;
        }
    }

private:
    uint32_t Find(uint32_t slot)  // the first unclaimed slot at or after slot
    {
        while (next_[slot] != slot) {
            // Shortens the chain while walking it, so long claimed runs are crossed in ever fewer
            // steps on later calls.
            next_[slot] = next_[next_[slot]];
            slot = next_[slot];
        }
        return slot;
    }

    std::vector<uint32_t> next_;  // next_[i] == i while slot i is unclaimed; the last is a sentinel
};

// The body of Parse once the header is accepted; throws LoadError.
class ModelParser {
public:
    // The reader points into m.bytes, so nothing may resize bytes while the parser lives. Results
    // go straight into m, which is therefore left partly filled when a check throws.
    ModelParser(ModelData &m) : m_(m), in_(m.bytes.data(), m.bytes.size()) {}

    void Run();

private:
    void ReadPartA();
    void CheckPackedNodes();
    void ReadStaticBlock();
    void ReadSurfaces(const uint8_t *block);
    void CheckCorners();
    void CheckChunks();
    void CheckAnimatedSections();
    void BuildFrameTable();
    bool Chunked() const { return m_.mesh.mode == 1; }  // with or without chunk tables
    uint64_t PartB() const { return m_.partASize; }  // file offset of part B

    ModelData &m_;
    Reader in_;
};

// The order matters: part A supplies the counts and offsets that the later checks test against
// part B. Parse has already shown that both parts fit in the file, so a range inside partBSize is
// also inside bytes.
void ModelParser::Run()
{
    in_.U32();  // magic, checked by the caller
    m_.partASize = in_.U32();
    m_.partBSize = in_.U32();
    in_.U32();
    in_.U32();
    m_.thunk = in_.U32();
    ReadPartA();
    CheckPackedNodes();
    if (m_.hasMeshes) {
        ReadStaticBlock();
        if (Chunked())
            CheckChunks();
        else
            CheckAnimatedSections();
    }
    BuildFrameTable();
    m_.nodeUsage.assign(m_.nodes.size(), 0);
}

// Nodes of all four kinds share one vector in the order plain, camera, mesh, light. meshList and
// lightList hold indexes into it rather than pointers, because appending can move the nodes.
void ModelParser::ReadPartA()
{
    m_.modelName = in_.String();
    m_.frameCount = in_.U32();
    if (m_.frameCount > kMaxModelFrames)
        throw LoadError("implausible frame count");
    // Records are appended as they are read, so a false count costs no memory up front.
    uint32_t sequences = in_.Count(kMaxSequences, "sequence");
    for (uint32_t i = 0; i < sequences; i++) {
        m_.sequences.emplace_back();
        ReadSequence(in_, m_.sequences.back());
    }
    uint32_t materials = in_.Count(kMaxMaterials, "material");
    for (uint32_t i = 0; i < materials; i++) {
        m_.materials.emplace_back();
        ReadMaterial(in_, m_.materials.back());
    }
    m_.box = in_.Box();
    in_.U32();
    uint32_t plain = in_.Count(kMaxNodes, "node");
    for (uint32_t i = 0; i < plain; i++) {
        m_.nodes.emplace_back();
        ReadNode(in_, m_.nodes.back(), NODE_PLAIN);
    }
    in_.U32();
    uint32_t cameras = in_.Count(kMaxNodes, "camera");
    for (uint32_t i = 0; i < cameras; i++) {
        m_.nodes.emplace_back();
        ReadNode(in_, m_.nodes.back(), NODE_CAMERA);
        for (VectorTrack &t : m_.nodes.back().cameraTracks)
            ReadVectors(in_, t);
    }
    in_.U32();
    uint32_t meshes = in_.Count(kMaxNodes, "mesh");
    for (uint32_t i = 0; i < meshes; i++) {
        // Taken before the node is appended, so the current size is the index the new node will
        // get. Surfaces name their mesh by position in this list.
        m_.meshList.push_back((int)m_.nodes.size());
        m_.nodes.emplace_back();
        ModelNode &node = m_.nodes.back();
        ReadNode(in_, node, NODE_MESH);
        node.meshFlags[0] = in_.Flag();
        node.meshFlags[1] = in_.Flag();
        for (uint32_t &w : node.meshWords)
            w = in_.U32();
    }
    m_.hasMeshes = meshes > 0;
    if (m_.hasMeshes)
        ReadMeshHeader(in_, m_.mesh);
    in_.U32();
    uint32_t lights = in_.Count(kMaxNodes, "light");
    for (uint32_t i = 0; i < lights; i++) {
        int index = (int)m_.nodes.size();
        m_.nodes.emplace_back();
        ReadLight(in_, m_.nodes.back());
        // A light whose type is above 4 remains a node but does not enter lightList.
        if (m_.nodes.back().isLight)
            m_.lightList.push_back(index);
    }
}

void ModelParser::CheckPackedNodes()
{
    for (const ModelNode &node : m_.nodes) {
        if (node.packedCount &&
            (uint64_t)node.packedCount * kPackedFrameSize + node.packedOffset > m_.partBSize)
            throw LoadError(Format("node %s: track outside part B", node.name.c_str()));
    }
}

void ModelParser::ReadStaticBlock()
{
    MeshSection &mesh = m_.mesh;
    if ((uint64_t)mesh.staticOffset + mesh.staticSize > m_.partBSize)
        throw LoadError("static block outside part B");
    const uint8_t *block = m_.bytes.data() + PartB() + mesh.staticOffset;
    // The least size of each section, in order: material ranges, positions, texture coordinates,
    // normals, surfaces, indexes, corners. The first is 0 because no count is stored for it; its
    // length sets the number of ranges. Products are 64-bit so a huge count cannot wrap.
    const uint64_t sizes[7] = {0,
                               (uint64_t)mesh.staticCounts[0] * 12,
                               (uint64_t)mesh.staticCounts[1] * 8,
                               (uint64_t)mesh.staticCounts[2] * 12,
                               (uint64_t)mesh.surfaceCount * 6,
                               (uint64_t)mesh.indexCount * 2,
                               (uint64_t)mesh.cornerCount * 6};
    for (int i = 0; i < 7; i++) {
        uint32_t start = mesh.sectionOffsets[i], end = mesh.sectionOffsets[i + 1];
        if (start > mesh.staticSize || end > mesh.staticSize || end < start ||
            end - start < sizes[i])
            throw LoadError(Format("static section %d too small", i));
    }
    // Values in the block may lie at any alignment, so they are copied out instead of being read
    // through a cast pointer.
    auto f32 = [&](uint32_t at) {
        float f;
        memcpy(&f, block + at, 4);
        return f;
    };
    // The count follows from the gap between two offsets, and an incomplete record at the end is
    // ignored: 40 bytes give 3 ranges.
    uint32_t rangeCount = (mesh.sectionOffsets[1] - mesh.sectionOffsets[0]) / 12;
    for (uint32_t i = 0; i < rangeCount; i++) {
        uint32_t w[3];
        memcpy(w, block + mesh.sectionOffsets[0] + i * 12, 12);
        mesh.ranges.push_back({w[0], w[1], w[2]});
    }
    for (uint32_t i = 0; i < mesh.staticCounts[0]; i++) {
        uint32_t at = mesh.sectionOffsets[1] + i * 12;
        mesh.positions.push_back({f32(at), f32(at + 4), f32(at + 8)});
    }
    for (uint32_t i = 0; i < mesh.staticCounts[1]; i++) {
        uint32_t at = mesh.sectionOffsets[2] + i * 8;
        mesh.texCoords.push_back({f32(at), f32(at + 4)});
    }
    for (uint32_t i = 0; i < mesh.staticCounts[2]; i++) {
        uint32_t at = mesh.sectionOffsets[3] + i * 12;
        mesh.normals.push_back({f32(at), f32(at + 4), f32(at + 8)});
    }
    // The copy relies on Corner being exactly 6 bytes, laid out as in the file.
    mesh.corners.resize(mesh.cornerCount);
    if (mesh.cornerCount)
        memcpy(mesh.corners.data(), block + mesh.sectionOffsets[6], (size_t)mesh.cornerCount * 6);
    ReadSurfaces(block);
    CheckCorners();
}

void ModelParser::ReadSurfaces(const uint8_t *block)
{
    MeshSection &mesh = m_.mesh;
    std::vector<uint16_t> indexes(mesh.indexCount);
    if (mesh.indexCount)
        memcpy(indexes.data(), block + mesh.sectionOffsets[5], (size_t)mesh.indexCount * 2);
    mesh.surfaces.resize(mesh.surfaceCount);
    LastRangeWins unassigned(mesh.surfaceCount);
    // Goes from the last range to the first, as LastRangeWins requires, so a later range decides
    // the material of a surface that several cover. A material number outside the list becomes -1
    // instead of failing the load.
    for (size_t i = mesh.ranges.size(); i-- > 0;) {
        const MaterialRange &r = mesh.ranges[i];
        int material = r.material < m_.materials.size() ? (int)r.material : -1;
        unassigned.Claim(r.firstSurface, (uint64_t)r.firstSurface + r.surfaceCount,
                         [&](uint32_t s) { mesh.surfaces[s].material = material; });
    }
    uint64_t decoded = 0;  // index entries of all surfaces so far
    for (uint32_t i = 0; i < mesh.surfaceCount; i++) {
        Surface &surface = mesh.surfaces[i];
        const uint8_t *p = block + mesh.sectionOffsets[4] + i * 6;
        int16_t meshIndex;
        memcpy(&meshIndex, p, 2);
        memcpy(&surface.firstIndex, p + 2, 2);
        memcpy(&surface.indexCount, p + 4, 2);
        surface.meshNode = meshIndex >= 0 && (size_t)meshIndex < m_.meshList.size()
                               ? m_.meshList[meshIndex]
                               : -1;
        if ((uint32_t)surface.firstIndex + surface.indexCount > mesh.indexCount)
            throw LoadError(Format("surface %u: index list out of range", i));
        // Surfaces may share the same index entries, so indexCount does not bound the total work.
        // This running sum does, and it is tested before the list is decoded.
        decoded += surface.indexCount;
        if (decoded > kMaxSurfaceIndexes)
            throw LoadError("implausible surface index total");
        if (!DecodeIndexList(indexes.data() + surface.firstIndex, surface.indexCount,
                             surface.triangles))
            throw LoadError(Format("surface %u: bad index list", i));
        // Checked on the decoded corners, so later code can index corners with them directly.
        for (uint16_t corner : surface.triangles)
            if (corner >= mesh.cornerCount)
                throw LoadError(Format("surface %u: corner out of range", i));
    }
}

// The sign selects the table: zero and up index the animated values of a frame, negative ones the
// static values through the complement, so -1 is static entry 0 and -5 is entry 4. An empty table
// accepts no reference.
bool ReferenceOk(int16_t r, uint32_t animated, uint32_t stat)
{
    return r >= 0 ? (uint32_t)r < animated : (uint32_t)~r < stat;
}

void ModelParser::CheckCorners()
{
    const MeshSection &mesh = m_.mesh;
    for (uint32_t i = 0; i < mesh.cornerCount; i++) {
        const Corner &c = mesh.corners[i];
        // Static counts are stored in the order positions, texture coordinates, normals, hence
        // index 2 for normals and 1 for texture coordinates.
        if (!ReferenceOk(c.position, mesh.animatedCounts[MESH_POSITIONS], mesh.staticCounts[0]) ||
            !ReferenceOk(c.normal, mesh.animatedCounts[MESH_NORMALS], mesh.staticCounts[2]) ||
            !ReferenceOk(c.texCoord, mesh.animatedCounts[MESH_TEXCOORDS], mesh.staticCounts[1]))
            throw LoadError(Format("corner %u: reference out of range", i));
    }
}

void ModelParser::CheckChunks()
{
    const MeshSection &mesh = m_.mesh;
    if ((uint64_t)mesh.chunkDataOffset + mesh.chunkDataSize > m_.partBSize)
        throw LoadError("chunk data outside part B");
    // Decoded size of one frame at 12 bytes per position and per normal: 200 of each make 4800
    // bytes, so a chunk of 10 frames decodes to 48000.
    uint64_t perFrame = (uint64_t)mesh.animatedCounts[MESH_POSITIONS] * 12 +
                        (uint64_t)mesh.animatedCounts[MESH_NORMALS] * 12;
    for (const ChunkRecord &c : mesh.chunks) {
        if (c.dataStart > c.dataMiddle || c.dataMiddle > c.dataEnd ||
            c.dataEnd > mesh.chunkDataSize || c.frameCount == 0)
            throw LoadError("bad chunk record");
        // A chunk covers model frames only, and its decoded frames stay bounded.
        if ((uint64_t)c.firstFrame + c.frameCount > m_.frameCount ||
            perFrame * c.frameCount > kMaxChunkDecodedBytes)
            throw LoadError("bad chunk record");
    }
    for (uint32_t index : mesh.frameChunks)
        if (index >= mesh.chunks.size())
            throw LoadError("bad frame chunk index");
}

// For meshes stored as plain per-frame arrays. It gives each sequence its starting element in
// every array and checks that the arrays are long enough for all sequences laid end to end. With
// 100 positions per frame, sequences of 10 and 20 frames start at 0 and 1000, and the section
// needs 30 * 100 * 6 = 18000 bytes.
void ModelParser::CheckAnimatedSections()
{
    MeshSection &mesh = m_.mesh;
    uint64_t totals[3] = {};
    uint64_t frames = 0;
    for (ModelSequence &s : m_.sequences) {
        s.positionOffset = totals[MESH_POSITIONS];
        s.texCoordOffset = totals[MESH_TEXCOORDS];
        s.normalOffset = totals[MESH_NORMALS];
        for (int k = 0; k < 3; k++)
            totals[k] += (uint64_t)s.frameCount * mesh.animatedCounts[k];
        frames += s.frameCount;
    }
    static const int kSizes[3] = {6, 4, 1};  // i16 x 3, i16 x 2, one direction byte
    for (int k = 0; k < 3; k++) {
        int section = 7 + k;
        // Besides having nothing to check, a zero count would make perFrame 0 and the division
        // below invalid.
        if (mesh.animatedCounts[k] == 0)
            continue;
        uint32_t start = mesh.sectionOffsets[section];
        // The third animated section has no following offset and runs to the end of the static
        // block.
        uint32_t end = section == 9 ? mesh.staticSize : mesh.sectionOffsets[section + 1];
        // The frame total of many long sequences can wrap the byte count; such a file is short.
        uint64_t perFrame = (uint64_t)mesh.animatedCounts[k] * kSizes[k];
        bool wraps = frames > UINT64_MAX / perFrame;
        uint64_t need = perFrame * frames;
        if (wraps || start > mesh.staticSize || end > mesh.staticSize || end < start ||
            end - start < need)
            throw LoadError(Format("static section %d too small", section));
        // Stored as an offset from the start of the file, not from part B or the static block.
        mesh.animatedSections[k] = PartB() + mesh.staticOffset + start;
    }
}

// Maps each model frame to its sequence. Frames that no sequence covers stay at 0, and the parts
// of a sequence beyond frameCount are dropped by Claim.
void ModelParser::BuildFrameTable()
{
    m_.frameSequence.assign(m_.frameCount, 0);
    LastRangeWins unclaimed(m_.frameCount);  // a later sequence owns a frame that two claim
    for (size_t s = m_.sequences.size(); s-- > 0;) {
        const ModelSequence &seq = m_.sequences[s];
        unclaimed.Claim(seq.firstFrame, (uint64_t)seq.firstFrame + seq.frameCount,
                        [&](uint32_t f) { m_.frameSequence[f] = (int)s; });
    }
}

}  // namespace

// Does no bounds check of its own, so the caller must know that at + 4 bytes exist. Parse first
// tests the size against kMrbHeaderSize; its furthest read is at offset 20.
static uint32_t ReadU32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Parses what is already in bytes. Records are appended, so the ModelData should hold none from an
// earlier parse. A false result with an empty error means the reason has already been printed.
bool ModelData::Parse(const char *pathText, std::string &error)
{
    error.clear();
    path = pathText ? pathText : "";
    std::string normal = NormalizePath(pathText);
    baseName = StripExtension(normal);
    directory = DirectoryOf(normal);
    if (bytes.size() < kMrbHeaderSize || ReadU32(bytes, 0) != kMrbMagic) {
        Print("Old file %s\n", path.c_str());
        return false;
    }
    try {
        if (ReadU32(bytes, 12) != kMrbMagic2)
            throw LoadError(Format("Not a mrb file %s", path.c_str()));
        uint32_t version = ReadU32(bytes, 16);
        if (version != kMrbVersion) {
            error = Format("version %u", version);
            return false;
        }
        // Added in 64 bits, as two large 32-bit sizes could otherwise wrap and appear to fit.
        if ((uint64_t)ReadU32(bytes, 4) + ReadU32(bytes, 8) > bytes.size())
            throw LoadError("size fields exceed the file");
        // Such a file counts as a success, but only the two sizes and thunk are set; no sequences,
        // materials or nodes are read.
        if (ReadU32(bytes, 20) == 1) {
            partASize = ReadU32(bytes, 4);
            partBSize = ReadU32(bytes, 8);
            thunk = 1;
            Print("Thunks are obsolete %s\n", path.c_str());
            return true;
        }
        ModelParser(*this).Run();
        return true;
    } catch (const LoadError &e) {
        error = e.what();
        return false;
    }
}

// Totals over all calls of Load, handed out by reference through LoadStats.
static ModelLoadStats g_loadStats;

ModelLoadStats &LoadStats() { return g_loadStats; }

// Microseconds of a monotonic clock. The library keeps to its host services and the standard
// library, so a load does not drag the engine core into every program that links it.
static int64_t NowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ModelData::Load(const char *pathText)
{
    int64_t start = NowMicros();
    const HostServices *host = Host();
    bool ok = false;
    // Starts at -1 so that a load which never sets a length is treated as failed. A length of 0 is
    // let through even without a buffer, and Parse then turns the empty file down.
    int length = -1;
    void *buffer = LoadWithin(pathText, kModelFileMax, &length);
    if (length >= 0 && (buffer || length == 0)) {
        bytes.assign((const uint8_t *)buffer, (const uint8_t *)buffer + length);
    }
    // The bytes have been copied by now, so the host's buffer can go back before parsing. freeFile
    // is optional for a host.
    if (buffer && host->freeFile)
        host->freeFile(host->context, buffer);
    if (length >= 0 && (buffer || length == 0)) {
        std::string error;
        ok = Parse(pathText, error);
        if (!ok && !error.empty())
            Print("Marrow :%s: %s\n", pathText, error.c_str());
    }
    // Failed loads are timed and counted too.
    g_loadStats.micros += NowMicros() - start;
    g_loadStats.count++;
    return ok;
}

}  // namespace marrow

// Evaluation of loaded model data: lookups, node matrices, per-frame vertex data, tracks and
// the surface index lists.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "marrow/chunk_codec.h"
#include "marrow/direction_table.h"
#include "marrow/model_data.h"

namespace marrow {

// Turns a loaded model's tables and raw bytes into values for a given frame or pose. Node matrices
// and point tracks mix two frames by weight, then optionally mix in a second pair. The vertex
// accessors share one path: clamp the frame, then read either a decoded chunk from ChunkCache or
// quantized elements straight from `bytes`, depending on `mesh.mode`. Both the chunk cache and the
// direct reads depend on tables filled in at load, so a model must be parsed first. The counter
// here gives each model the serial under which its decoded chunks are dropped in the destructor.
static std::atomic<uint64_t> g_nextSerial{1};

ModelData::ModelData() : serial(g_nextSerial++) {}

ModelData::~ModelData() { ChunkCache::DropModel(serial); }

// Bits are stored lowest first, 32 to a word. With count 40, frame 50 clamps to bit 39, which is
// bit 7 of words[1]; a negative frame reads bit 0.
bool BitTrack::Visible(int frame) const
{
    if (constant)
        return value;
    if (count == 0)
        return false;
    uint32_t bit = frame <= 0 ? 0 : ((uint32_t)frame < count ? (uint32_t)frame : count - 1);
    return (words[bit / 32] >> (bit % 32)) & 1;
}

// Linear scan with an exact, case-sensitive comparison, so a caller must pass the name in the case
// it is stored in. With duplicates the lowest index wins.
template <class List>
static int FindByName(const List &list, const std::string &name)
{
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].name == name)
            return (int)i;
    return -1;
}

int ModelData::FindSequence(const std::string &name) const { return FindByName(sequences, name); }
int ModelData::FindMaterial(const std::string &name) const { return FindByName(materials, name); }
int ModelData::FindNode(const std::string &name) const { return FindByName(nodes, name); }

static int Clamp(int value, int last) { return value < 0 ? 0 : (value > last ? last : value); }

static uint32_t LoadU32(const uint8_t *p)
{
    // Assembled byte by byte as little-endian, so p needs no alignment. The casts keep the shift
    // by 24 out of signed arithmetic.
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void SetIdentity(Matrix &out)
{
    memset(out.m, 0, sizeof(out.m));
    for (int i = 0; i < 16; i += 5)
        out.m[i] = 1.0f;
}

// Weight 1 gives frame A and weight 0 gives frame B. Packed frames take precedence over the matrix
// track, and a node with neither keeps the identity set at the start. The rows are the basis
// vectors and the translation sits in m[12..14].
void ModelData::NodeMatrix(int nodeIndex, const BlendState &pose, Matrix &out) const
{
    SetIdentity(out);
    if (nodeIndex < 0 || (size_t)nodeIndex >= nodes.size()) {
        out.identity = 1;
        return;
    }
    const ModelNode &node = nodes[nodeIndex];
    float w = pose.weightA;
    if (node.packedCount) {
        // Bounds were checked at load: P frames of 8 bytes from the offset lie in part B.
        const uint8_t *frames = bytes.data() + partASize + node.packedOffset;
        // Each packed frame is a 32-bit rotation word followed by a 32-bit position word. The
        // nonzero packedCount keeps the upper clamp limit from going negative.
        const uint8_t *a = frames + (size_t)Clamp(pose.frameA, (int)node.packedCount - 1) * 8;
        const uint8_t *b = frames + (size_t)Clamp(pose.frameB, (int)node.packedCount - 1) * 8;
        Basis ra = UnpackRotation(LoadU32(a));
        // Equal rotation words unpack to the same basis, so the second unpacking is skipped.
        Basis rb = LoadU32(a) == LoadU32(b) ? ra : UnpackRotation(LoadU32(b));
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++)
                out.m[r * 4 + c] = rb[r][c] + (ra[r][c] - rb[r][c]) * w;
            out.m[r * 4 + 3] = 0.0f;
        }
        uint32_t pa = LoadU32(a + 4), pb = LoadU32(b + 4);
        const int shifts[3] = {0, 10, 20};
        const uint32_t masks[3] = {0x3FF, 0x3FF, 0xFFF};
        for (int k = 0; k < 3; k++) {
            float xa = (float)((pa >> shifts[k]) & masks[k]);
            float xb = (float)((pb >> shifts[k]) & masks[k]);
            // The raw integers are mixed first, then scaled and offset once. Raw values 100 and
            // 200 at weight 0.25 mix to 175; scale 0.5 and offset -10 make that 77.5.
            out.m[12 + k] = (xa * w + xb * (1.0f - w)) * node.positionScale[k] + node.positionOffset[k];
        }
        out.m[15] = 1.0f;
    } else if (!node.transform.values.empty()) {
        const Matrix &ma = node.transform.At(pose.frameA);
        const Matrix &mb = node.transform.At(pose.frameB);
        // A single stored matrix is copied as it is, with no mixing.
        if (node.transform.constant || node.transform.values.size() < 2)
            memcpy(out.m, ma.m, sizeof(out.m));
        else if ((ma.identity & 1) && (mb.identity & 1))
            SetIdentity(out);
        else
            for (int i = 0; i < 16; i++)
                out.m[i] = mb.m[i] + (ma.m[i] - mb.m[i]) * w;
    }
    out.MarkIdentity();
}

static float RowLength(const Matrix &m, int row)
{
    const float *r = m.m + row * 4;
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// Mixing matrices element by element shortens and skews the rows: halfway between (1,0,0) and
// (0,1,0) lies (0.5,0.5,0), about 0.707 long. The upper rows are therefore made perpendicular
// again and given interpolated lengths, while the translation keeps its plain linear mix.
void ModelData::NodeMatrixBlended(int nodeIndex, const BlendState &pose, Matrix &out) const
{
    NodeMatrix(nodeIndex, pose, out);
    float s = pose.blend;
    if (s <= 0.0f)
        return;
    Matrix second;
    NodeMatrix(nodeIndex, BlendState(pose.frameA2, pose.frameB2, pose.weightA2), second);
    // The target lengths must be taken before the mix below overwrites `out`.
    float lengths[3];
    for (int i = 0; i < 3; i++) {
        float l1 = RowLength(out, i);
        lengths[i] = l1 + (RowLength(second, i) - l1) * s;
    }
    for (int i = 0; i < 16; i++)
        out.m[i] += (second.m[i] - out.m[i]) * s;
    float *r0 = out.m, *r1 = out.m + 4, *r2 = out.m + 8;
    float l0 = RowLength(out, 0), l2 = RowLength(out, 2);
    // If a row has nearly collapsed there is no direction to normalize, so the linear mix is left
    // as it stands.
    if (l0 > 0.000001f && l2 > 0.000001f) {
        Vec3 u0{r0[0] / l0, r0[1] / l0, r0[2] / l0};
        float d = r1[0] * u0[0] + r1[1] * u0[1] + r1[2] * u0[2];
        // Removes from row 1 its part along row 0, leaving a perpendicular vector.
        Vec3 p1{r1[0] - u0[0] * d, r1[1] - u0[1] * d, r1[2] - u0[2] * d};
        float lp = std::sqrt(p1[0] * p1[0] + p1[1] * p1[1] + p1[2] * p1[2]);
        if (lp > 0.000001f) {
            Vec3 c{u0[1] * p1[2] - u0[2] * p1[1], u0[2] * p1[0] - u0[0] * p1[2],
                   u0[0] * p1[1] - u0[1] * p1[0]};
            // The cross product always yields one handedness; comparing it with the mixed row 2
            // keeps a mirrored matrix mirrored.
            float sign = c[0] * r2[0] + c[1] * r2[1] + c[2] * r2[2] < 0 ? -1.0f : 1.0f;
            float lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            for (int k = 0; k < 3; k++) {
                r0[k] = u0[k] * lengths[0];
                r1[k] = p1[k] / lp * lengths[1];
                r2[k] = c[k] / lc * lengths[2] * sign;
            }
        }
    }
    out.MarkIdentity();
}

bool ModelData::FrameClaimed(int frame) const
{
    // The frame table holds 0 for unowned frames as well, so the entry alone proves nothing and
    // the sequence's own range must be checked. First frame 10 with count 5 claims 10 to 14. The
    // 64-bit sum cannot wrap.
    if (frame < 0 || (size_t)frame >= frameSequence.size() || sequences.empty())
        return false;
    const ModelSequence &seq = sequences[frameSequence[frame]];
    return (uint32_t)frame >= seq.firstFrame && (uint64_t)frame < (uint64_t)seq.firstFrame + seq.frameCount;
}

void ModelData::ChunkVectors(bool normals, int frame, float *out) const
{
    uint32_t count = mesh.animatedCounts[normals ? MESH_NORMALS : MESH_POSITIONS];
    if ((size_t)frame < mesh.frameChunks.size()) {
        // Holding the shared pointer keeps the decoded chunk alive until the copy is done.
        std::shared_ptr<const DecodedChunk> chunk = ChunkCache::Get(*this, mesh.frameChunks[frame]);
        if (chunk->frameCount && (uint32_t)frame >= chunk->firstFrame) {
            // A frame past the chunk's end repeats its last frame, while one before its start
            // falls through to the zero fill.
            uint32_t local = std::min((uint32_t)frame - chunk->firstFrame, chunk->frameCount - 1);
            const std::vector<float> &data = normals ? chunk->normals : chunk->positions;
            memcpy(out, data.data() + (size_t)local * count * 3, (size_t)count * 3 * sizeof(float));
            return;
        }
    }
    memset(out, 0, (size_t)count * 3 * sizeof(float));
}

static int16_t LoadI16(const uint8_t *p) { return (int16_t)(p[0] | p[1] << 8); }

// Plain-mode animated data of one frame; zero where the frame belongs to no sequence.
void ModelData::AnimatedVectors(int kind, int frame, float *out) const
{
    static const int kWidths[3] = {3, 2, 1};  // i16 components per position, tex coord; bytes
    static const int kOutWidth[3] = {3, 2, 3};
    uint32_t count = mesh.animatedCounts[kind];
    size_t outFloats = (size_t)count * kOutWidth[kind];
    // A section offset of 0 means the section is absent. FrameClaimed also guarantees that the
    // subtraction of firstFrame below cannot go negative.
    if (!mesh.animatedSections[kind] || !FrameClaimed(frame)) {
        memset(out, 0, outFloats * sizeof(float));
        return;
    }
    const ModelSequence &seq = sequences[frameSequence[frame]];
    uint64_t base = kind == MESH_POSITIONS ? seq.positionOffset
                    : kind == MESH_TEXCOORDS ? seq.texCoordOffset
                                             : seq.normalOffset;
    uint64_t step = (uint64_t)(frame - seq.firstFrame);
    int elementBytes = kind == MESH_NORMALS ? 1 : kWidths[kind] * 2;
    const uint8_t *section = bytes.data() + mesh.animatedSections[kind];
    for (uint32_t v = 0; v < count; v++) {
        // Elements are grouped by vertex, each with a run of frameCount entries. With base 100,
        // frameCount 10, vertex 2 and step 3 the element is 123, which for 6-byte positions is
        // byte 738 of the section.
        const uint8_t *p = section + (base + (uint64_t)v * seq.frameCount + step) * elementBytes;
        float *o = out + (size_t)v * kOutWidth[kind];
        if (kind == MESH_POSITIONS) {
            for (int k = 0; k < 3; k++)
                o[k] = LoadI16(p + k * 2) * mesh.positionScale[k] + mesh.positionOffset[k];
        } else if (kind == MESH_TEXCOORDS) {
            o[0] = LoadI16(p) * mesh.texCoordScale[0];
            o[1] = LoadI16(p + 2) * mesh.texCoordScale[1];
        } else {
            // A normal is a single byte that indexes the direction table.
            const Direction &d = DirectionTable::At(*p);
            o[0] = d.x, o[1] = d.y, o[2] = d.z;
        }
    }
}

// With zero frames only negative input is changed; the readers' own table checks then produce
// zeros.
static int ClampFrame(int frame, uint32_t frames)
{
    if (frames && frame >= (int64_t)frames)
        return (int)frames - 1;
    return frame < 0 ? 0 : frame;
}

void ModelData::VertexPositions(int frame, float *out) const
{
    if (!mesh.animatedCounts[MESH_POSITIONS])
        return;
    frame = ClampFrame(frame, frameCount);
    if (mesh.mode == 1)
        ChunkVectors(false, frame, out);
    else
        AnimatedVectors(MESH_POSITIONS, frame, out);
}

void ModelData::VertexNormals(int frame, float *out) const
{
    if (!mesh.animatedCounts[MESH_NORMALS])
        return;
    frame = ClampFrame(frame, frameCount);
    if (mesh.mode == 1)
        ChunkVectors(true, frame, out);
    else
        AnimatedVectors(MESH_NORMALS, frame, out);
}

void ModelData::VertexTexCoords(int frame, float *out) const
{
    if (!mesh.animatedCounts[MESH_TEXCOORDS])
        return;
    frame = ClampFrame(frame, frameCount);
    // Chunked meshes supply no animated texture coordinates here, so the output is zeroed instead
    // of left unset.
    if (mesh.mode == 1)
        memset(out, 0, (size_t)mesh.animatedCounts[MESH_TEXCOORDS] * 2 * sizeof(float));
    else
        AnimatedVectors(MESH_TEXCOORDS, frame, out);
}

// The first pair at values 10 and 20 with weight 0.25 gives 17.5; a second pair giving 7.5 at
// blend 0.5 brings the result to 12.5. Constant or single-value tracks ignore the pose.
Vec3 SamplePointTrack(const VectorTrack &track, const BlendState &pose)
{
    if (track.values.empty())
        return Vec3{};
    if (track.constant || track.values.size() < 2)
        return track.values[0];
    const Vec3 &a = track.At(pose.frameA), &b = track.At(pose.frameB);
    Vec3 v;
    for (int k = 0; k < 3; k++)
        v[k] = b[k] + (a[k] - b[k]) * pose.weightA;
    if (pose.blend > 0.0f) {
        const Vec3 &a2 = track.At(pose.frameA2), &b2 = track.At(pose.frameB2);
        for (int k = 0; k < 3; k++)
            v[k] += ((a2[k] - b2[k]) * pose.weightA2 + b2[k] - v[k]) * pose.blend;
    }
    return v;
}

// The list is a series of runs, each led by a signed count: positive for a strip, negative for a
// fan, zero for a final triangle list. On failure `tris` may still hold triangles from earlier
// runs.
bool DecodeIndexList(const uint16_t *entries, size_t count, std::vector<uint16_t> &tris)
{
    tris.clear();
    size_t i = 0;
    while (i < count) {
        int h = (int16_t)entries[i];
        if (h == 0) {  // a plain triangle list ends the surface
            // A zero with at most one entry after it has no room for corners and simply ends the
            // list.
            if (count - i - 1 <= 1)
                return true;
            int m = (int16_t)entries[i + 1];
            if (m < 0 || (size_t)m > count - i - 2)
                return false;
            const uint16_t *v = entries + i + 2;
            // Leftover corners are dropped: m = 7 yields two triangles.
            for (int k = 0; k + 3 <= m; k += 3)
                tris.insert(tris.end(), {v[k], v[k + 1], v[k + 2]});
            return true;
        }
        // Negating as int keeps -32768 representable.
        size_t n = (size_t)(h < 0 ? -h : h);
        if (n > count - i - 1)
            return false;
        const uint16_t *v = entries + i + 1;
        if (h > 0) {  // strip: odd triangles swap their first two corners to keep winding
            // Five corners give (0,1,2), (2,1,3), (2,3,4). Writing the test as k + 2 < n avoids
            // unsigned underflow for runs shorter than two.
            for (size_t k = 0; k + 2 < n; k++) {
                if (k % 2 == 0)
                    tris.insert(tris.end(), {v[k], v[k + 1], v[k + 2]});
                else
                    tris.insert(tris.end(), {v[k + 1], v[k], v[k + 2]});
            }
        } else {  // fan around the first corner
            // Five corners give (0,1,2), (0,2,3), (0,3,4); fewer than three give nothing.
            for (size_t k = 2; k < n; k++)
                tris.insert(tris.end(), {v[0], v[k - 1], v[k]});
        }
        i += 1 + n;
    }
    return true;
}

}  // namespace marrow

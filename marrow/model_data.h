// One loaded model file (".mrb"): sequences, materials, nodes, lights and mesh data, with
// the node-matrix evaluation and the per-frame vertex accessors built on them.
#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/marrow.h"

namespace marrow {

// File format constants and the reader's limits.
inline constexpr uint32_t kMrbMagic = 0x198237FE;
inline constexpr uint32_t kMrbMagic2 = 0x033FB1A3;
inline constexpr uint32_t kMrbVersion = 74;
inline constexpr uint32_t kMrbHeaderSize = 24;
inline constexpr uint32_t kMaxStringLength = 100000;
inline constexpr uint32_t kMaxTrackLength = 1000000;
inline constexpr uint32_t kMaxSequences = 100000;
inline constexpr uint32_t kMaxEvents = 100000;
inline constexpr uint32_t kMaxMaterials = 10000;
inline constexpr uint32_t kMaxNodes = 100000;  // also cameras, meshes and lights
inline constexpr uint32_t kMaxModelFrames = 1000000;  // one frame-table entry per frame
inline constexpr uint32_t kMaxChunkFrames = 1000000;
inline constexpr uint32_t kMaxChunks = 1000000;
inline constexpr uint32_t kMaxAnimatedPerFrame = 1000000;  // positions, tex coords, normals
inline constexpr uint64_t kMaxChunkDecodedBytes = 16u << 20;  // one chunk, all its frames
// Surfaces may share index entries, so their lists together are bounded on their own: each
// entry decodes into up to three corners.
inline constexpr uint64_t kMaxSurfaceIndexes = 1u << 22;
inline constexpr int kStaticSections = 10;
inline constexpr uint32_t kChunkRecordSize = 43;
inline constexpr uint32_t kPackedFrameSize = 8;

// A malformed model file; raised and caught inside the reader only.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Vec3 = std::array<float, 3>;

struct ModelBox {
    uint8_t infinite = 0;
    uint8_t empty = 0;
    Vec3 mins{}, maxs{};
};

// A keyframed value: one value when constant, else one per frame; never empty once read.
template <class T>
struct Track {
    bool constant = true;
    std::vector<T> values;

    // The entry of the frame, clamped to the last entry; entry 0 for short or constant tracks.
    const T &At(int frame) const
    {
        if (constant || values.size() < 2 || frame <= 0)
            return values[0];
        return values[(size_t)frame < values.size() ? (size_t)frame : values.size() - 1];
    }
};
using FloatTrack = Track<float>;
using ByteTrack = Track<uint8_t>;
using VectorTrack = Track<Vec3>;

// A matrix track: the transforms of a plain node or a texture layer.
struct NodeMatrixList : Track<Matrix> {};

// Per-frame visibility bits.
struct BitTrack {
    bool constant = true;
    bool value = true;  // the constant
    uint32_t count = 0;  // bits of the counted form
    std::vector<uint32_t> words;

    // Shown at the frame: the constant, or bit min(frame, count - 1); no bits hides.
    bool Visible(int frame) const;
};

// `marrow::BlendState`: two weighted frame pairs and the weight of the second pair.
struct BlendState {
    int frameA = 0, frameB = 0;
    float weightA = 1.0f;
    int frameA2 = 0, frameB2 = 0;
    float weightA2 = 1.0f;
    float blend = 0.0f;

    BlendState() = default;
    BlendState(int a, int b, float w) : frameA(a), frameB(b), weightA(w) {}
};

struct SequenceEvent {
    float time = 0;  // milliseconds; the sort key
    uint32_t word = 0;
    std::string token;  // upper-cased
    std::string argument;
};

struct ModelSequence {
    float values[3] = {};
    float frameTime = 0;  // milliseconds per frame
    std::string name;     // upper-cased
    std::vector<SequenceEvent> events;
    std::vector<int> eventOrder;  // event indexes by time, ties in file order
    uint32_t firstFrame = 0;
    uint32_t frameCount = 0;
    uint64_t positionOffset = 0, texCoordOffset = 0, normalOffset = 0;  // animated elements
};

struct MaterialLayer {
    std::string texture, secondName;
    uint8_t textured = 0, sphereMap = 0, wrapS = 0, wrapT = 0;
    ByteTrack skinFrame;
    NodeMatrixList textureMatrix;
    uint8_t noTextureMatrix = 0;
};

struct ModelMaterial {
    std::string name;  // upper-cased
    uint8_t twoSided = 0, forceBlend = 0;
    uint32_t blendMode = 0;  // 0 normal, 1 additive
    MaterialLayer layers[2];  // base, specular
    VectorTrack color, specularColor;
    FloatTrack gloss, specularLevel, emission, alpha;
};

enum NodeKind { NODE_PLAIN = 0, NODE_MESH = 1, NODE_CAMERA = 2, NODE_LIGHT = 3 };

struct ModelNode {
    int kind = NODE_PLAIN;
    std::string name;  // upper-cased
    std::string parentName;
    BitTrack visibility;
    uint8_t billboard = 0, billboardPitch = 0, thirdFlag = 0;
    ModelBox box;
    uint32_t packedCount = 0;  // P: packed frames in part B, or 0 for the matrix track
    NodeMatrixList transform;
    float packedValues[3] = {};
    Vec3 positionScale{}, positionOffset{};
    uint32_t packedOffset = 0;
    VectorTrack cameraTracks[4];
    uint8_t meshFlags[2] = {};
    uint32_t meshWords[6] = {};
    uint8_t world = 0;  // light published to the system's model lights
    uint32_t lightType = 0;
    bool isLight = false;
    VectorTrack lightPosition, lightColor;
    FloatTrack lightLevel, intensity, innerRadius, outerRadius;
};

struct MaterialRange {
    uint32_t material, firstSurface, surfaceCount;
};

struct Corner {
    int16_t position, normal, texCoord;  // >= 0 animated, < 0 static at ~r
};

struct Surface {
    int meshNode = -1;  // node index, -1 when the mesh index names no mesh
    uint16_t firstIndex = 0, indexCount = 0;
    int material = -1;  // model material index, -1 when no range names a valid one
    std::vector<uint16_t> triangles;  // corner indexes, three per triangle
};

struct ChunkRecord {
    uint32_t firstFrame = 0, frameCount = 0;
    Vec3 scale{}, offset{};
    uint8_t widths[3] = {};
    uint32_t dataStart = 0, dataMiddle = 0, dataEnd = 0;
};

enum { MESH_POSITIONS, MESH_TEXCOORDS, MESH_NORMALS };

struct MeshSection {
    uint32_t mode = 0;  // 1 = chunked
    uint32_t headerValue = 0;
    uint32_t reservedCount = 0;
    uint32_t staticCounts[3] = {};  // positions, texture coordinates, normals
    uint32_t surfaceCount = 0, indexCount = 0, cornerCount = 0;
    uint32_t animatedCounts[3] = {};  // per frame: positions, texture coordinates, normals
    uint32_t sectionOffsets[kStaticSections] = {};
    ModelBox box;
    Vec3 unusedVector{}, positionScale{}, positionOffset{}, texCoordScale{};
    uint8_t chunkFlag = 0;
    uint32_t codecParams[2] = {};
    uint32_t chunkDataSize = 0, chunkDataOffset = 0;  // offset in part B
    uint32_t staticSize = 0, staticOffset = 0;       // offset in part B

    std::vector<MaterialRange> ranges;
    std::vector<Vec3> positions;
    std::vector<std::array<float, 2>> texCoords;
    std::vector<Vec3> normals;
    std::vector<Surface> surfaces;
    std::vector<Corner> corners;
    uint64_t animatedSections[3] = {};  // file offsets of sections 7, 8, 9 (plain mode)
    std::vector<uint32_t> frameChunks;  // chunk index per model frame
    std::vector<ChunkRecord> chunks;
};

// Load counters for the load-time report; the server's map command resets them.
struct ModelLoadStats {
    int64_t micros = 0;
    int32_t count = 0;
};
ModelLoadStats &LoadStats();

class ModelData {
public:
    ModelData();
    ~ModelData();  // drops this model's decoded chunks
    ModelData(const ModelData &) = delete;
    ModelData &operator=(const ModelData &) = delete;

    // Loads through the host, copies the bytes and parses; prints the reason of a failure.
    bool Load(const char *path);
    // Parses `bytes`; a load error's text goes to error (empty for an old file).
    bool Parse(const char *path, std::string &error);

    // First record whose upper-cased name equals name, or -1.
    int FindSequence(const std::string &name) const;
    int FindMaterial(const std::string &name) const;
    int FindNode(const std::string &name) const;

    // The node's transform at the pose (first pair only).
    void NodeMatrix(int node, const BlendState &pose, Matrix &out) const;
    // The node's transform with the second pair blended in, row lengths kept.
    void NodeMatrixBlended(int node, const BlendState &pose, Matrix &out) const;

    // Per-frame vertex data: count x 3 (positions, normals) or count x 2 floats, zero
    // where the frame has no data.
    void VertexPositions(int frame, float *out) const;
    void VertexNormals(int frame, float *out) const;
    void VertexTexCoords(int frame, float *out) const;

    // True when the frame is inside the sequence that the frame table gives it.
    bool FrameClaimed(int frame) const;

    std::string path, baseName, directory;
    std::string modelName;
    uint32_t partASize = 0, partBSize = 0, thunk = 0;
    uint32_t frameCount = 0;
    std::vector<ModelSequence> sequences;
    std::vector<ModelMaterial> materials;
    ModelBox box;
    std::vector<ModelNode> nodes;
    std::vector<int> meshList, lightList;
    bool hasMeshes = false;
    MeshSection mesh;
    std::vector<int> frameSequence;  // owning sequence per model frame, 0 where none
    std::vector<uint8_t> nodeUsage;
    uint64_t serial = 0;
    int refCount = 0;
    std::vector<uint8_t> bytes;  // the whole file; part B is read in place

private:
    void AnimatedVectors(int kind, int frame, float *out) const;
    void ChunkVectors(bool normals, int frame, float *out) const;
};

// A vector track sampled at the pose, with the second pair blended in.
Vec3 SamplePointTrack(const VectorTrack &track, const BlendState &pose);

// Decodes one surface index list into corner triangles; false when it is malformed.
bool DecodeIndexList(const uint16_t *entries, size_t count, std::vector<uint16_t> &triangles);

}  // namespace marrow

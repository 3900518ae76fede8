// The packed rotation, the bit-packed animation chunks and the process-wide cache of
// decoded chunks.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "marrow/model_data.h"

namespace marrow {

inline constexpr uint64_t kChunkCacheBytes = 64u << 20;
inline constexpr int kChunkEntryOverhead = 20;

// A 3x3 basis, row-major: basis[row][column].
using Basis = std::array<Vec3, 3>;

// Unit vector, or zero when the length is at most 1e-10.
Vec3 Normalize(const Vec3 &v);
// The basis of a packed word: columns axis, rotated perpendicular, their cross product.
Basis UnpackRotation(uint32_t packed);
// Packs the 3x3 part of a row-major 4x4 transform (column 0 is the axis).
uint32_t PackRotation(const float *matrix16);

// All frames of one chunk, decoded at once.
struct DecodedChunk {
    uint32_t firstFrame = 0;
    uint32_t frameCount = 0;
    uint32_t positionsPerFrame = 0;
    uint32_t normalsPerFrame = 0;
    std::vector<float> positions;  // (frame * positionsPerFrame + vertex) * 3
    std::vector<float> normals;
    uint64_t bitsUsed = 0;

    // Cache accounting: (position floats + normal floats) * 4 + 20.
    uint64_t Bytes() const;
};

// Decoders of one chunk's streams (exposed for tests and benchmarks).
void DecodeChunkPositions(const uint8_t *stream, size_t length, const ChunkRecord &chunk,
                          uint32_t count, DecodedChunk &out);
void DecodeChunkNormals(const uint8_t *stream, size_t length, uint32_t frames, uint32_t count,
                        std::vector<float> &out);
// Decodes chunk index of the model, or an empty chunk when it has none.
std::shared_ptr<DecodedChunk> DecodeChunk(const ModelData &model, uint32_t index);

// Decoded chunks by (model serial, chunk index), bounded to 64 MiB, evicted oldest first.
// Callers hold shared references, so an evicted chunk stays valid for them.
class ChunkCache {
public:
    // The cached chunk, decoded and inserted on a miss.
    static std::shared_ptr<const DecodedChunk> Get(const ModelData &model, uint32_t index);
    // Drops every entry.
    static void Clear();
    // Drops the entries of one model, keeping the order of the others.
    static void DropModel(uint64_t serial);
    // Bytes accounted to the entries held.
    static uint64_t TotalBytes();
    // Number of entries held.
    static size_t EntryCount();

private:
    using Key = std::pair<uint64_t, uint32_t>;
    std::map<Key, std::shared_ptr<const DecodedChunk>> entries_;
    std::deque<Key> queue_;
    uint64_t total_ = 0;

    static ChunkCache &Instance();
};

}  // namespace marrow

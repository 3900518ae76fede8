// The packed rotation, the chunk stream decoders and the decoded-chunk cache.
#include "marrow/chunk_codec.h"

#include <cmath>
#include <cstring>

#include "marrow/direction_table.h"

namespace marrow {

// Turns packed rotations and bit-packed animation chunks into floats, and keeps decoded chunks for
// reuse. PackRotation and UnpackRotation build their reference directions with the same helpers,
// so an angle measured by one means the same to the other. DecodeChunk finds a chunk's two streams
// in the model's bytes and gives one to the position decoder and the other to the normal decoder.
// ChunkCache::Get calls it on a miss and stores the result in one process-wide cache, whose map,
// queue and byte total have to change together.
static constexpr float kCorrectionStep = 0.018666666f;  // 0.28 / 15
static constexpr float kCorrectionBias = 0.14f;
static constexpr float kCorrectionScale = 53.57143f;  // 15 / 0.28
static constexpr float kAngleStep = 0.0030694604f;    // 2 pi / 2047
static constexpr float kAngleScale = 325.79016f;      // 2047 / (2 pi)
static constexpr float kTwoPi = 6.28318530718f;
static constexpr float kMinLength = 1e-10f;

static Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

static float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static float Length(const Vec3 &v) { return std::sqrt(Dot(v, v)); }

Vec3 Normalize(const Vec3 &v)
{
    float length = Length(v);
    if (length <= kMinLength)
        return Vec3{};
    return {v[0] / length, v[1] / length, v[2] / length};
}

static Vec3 TableDirection(uint32_t packed)
{
    const Direction &d = DirectionTable::At((uint8_t)(packed & 0xFF));
    return {d.x, d.y, d.z};
}

static Vec3 CorrectedAxis(uint32_t packed)
{
    // Each axis has a 4-bit correction from bit 8 up, spanning -0.14 to +0.14. No code means
    // exactly zero: 7 gives about -0.0093 and 8 about +0.0093.
    Vec3 d = TableDirection(packed);
    for (int c = 0; c < 3; c++)
        d[c] += (float)((packed >> (8 + 4 * c)) & 15) * kCorrectionStep - kCorrectionBias;
    return Normalize(d);
}

// r and p: two unit vectors perpendicular to q, chosen from d's best-conditioned cross product.
static void PerpendicularPair(const Vec3 &q, const Vec3 &d, Vec3 &r, Vec3 &p)
{
    // A cross product with an axis nearly parallel to d is close to zero and would normalize
    // badly, so the longest of the three is used. For d = (1, 0, 0) cx vanishes, cy and cz tie,
    // and cy is kept. PackRotation and UnpackRotation depend on the same tie rule.
    Vec3 cx = Cross(d, {1, 0, 0}), cy = Cross(d, {0, 1, 0}), cz = Cross(d, {0, 0, 1});
    Vec3 chosen = Length(cx) >= Length(cy) ? cx : cy;
    if (Length(cz) > Length(chosen))
        chosen = cz;
    r = Normalize(Cross(chosen, q));
    p = Normalize(Cross(q, r));
}

// The word holds the table index in bits 0-7, three axis corrections in bits 8-19, the angle
// around the axis in bits 20-30 and the handedness in bit 31. The angle turns from r towards p,
// the pair perpendicular to the axis.
Basis UnpackRotation(uint32_t packed)
{
    Vec3 q = CorrectedAxis(packed), r, p;
    PerpendicularPair(q, TableDirection(packed), r, p);
    float angle = (float)((packed >> 20) & 2047) * kAngleStep;
    float s = std::sin(angle), c = std::cos(angle);
    Vec3 v = Normalize({p[0] * s + r[0] * c, p[1] * s + r[1] * c, p[2] * s + r[2] * c});
    Vec3 w = Cross(q, v);
    // A cross product alone can give only one handedness; the top bit flips the third column for a
    // mirrored basis.
    if (packed & 0x80000000u)
        w = {-w[0], -w[1], -w[2]};
    w = Normalize(w);
    Basis basis;
    for (int i = 0; i < 3; i++)
        basis[i] = {q[i], v[i], w[i]};
    return basis;
}

uint32_t PackRotation(const float *m)
{
    Vec3 col0{m[0], m[4], m[8]}, col1{m[1], m[5], m[9]}, col2{m[2], m[6], m[10]};
    Vec3 a = Normalize(col0);
    // The nearest table direction is the one with the largest dot product. An axis of zero length
    // beats no entry and keeps index 0.
    uint32_t index = 0;
    float best = 0.0f;
    const Direction *table = DirectionTable::Get();
    for (int i = 0; i < kDirectionCount; i++) {
        float dot = a[0] * table[i].x + a[1] * table[i].y + a[2] * table[i].z;
        if (dot > best) {
            best = dot;
            index = (uint32_t)i;
        }
    }
    uint32_t packed = index;
    Vec3 d = TableDirection(packed);
    for (int c = 0; c < 3; c++) {
        // Rounds to the nearest correction code: a difference of 0.05 gives 10.68 after the added
        // half, so code 10, which unpacks to about 0.047. The clamp keeps the code inside its 4
        // bits.
        float code = std::floor((a[c] - d[c] + kCorrectionBias) * kCorrectionScale + 0.5f);
        code = code < 0 ? 0 : (code > 15 ? 15 : code);
        packed |= (uint32_t)code << (8 + 4 * c);
    }
    // The axis is rebuilt from the bits packed so far rather than taken from the input, so the
    // angle is measured against the very r and p that UnpackRotation will derive.
    Vec3 q = CorrectedAxis(packed), r, p;
    PerpendicularPair(q, d, r, p);
    float angle = std::atan2(Dot(col1, p), Dot(col1, r));
    // atan2 gives -pi to pi, while the field counts from 0 up to a full turn. A quarter turn is
    // 511.75 steps and is stored as 511; the clamp keeps the value from spilling into the
    // handedness bit.
    if (angle < 0)
        angle += kTwoPi;
    float step = std::floor(angle * kAngleScale);
    step = step < 0 ? 0 : (step > 2047 ? 2047 : step);
    packed |= (uint32_t)step << 20;
    // Compares the third column with the cross product that UnpackRotation forms, and records
    // whether it points the other way.
    if (Dot(col2, Normalize(Cross(q, col1))) < 0)
        packed |= 0x80000000u;
    return packed;
}

// Least-significant-first fields; bytes past the stream read as zero.
class ChunkBits {
public:
    ChunkBits(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    uint32_t Read(uint32_t n)
    {
        if (n == 0)
            return 0;
        // Gathers four bytes from the one holding the current bit, then shifts off the bits
        // already used, so a field of up to 25 bits comes out whole at any alignment.
        uint64_t byte = pos_ / 8;
        uint32_t window = 0;
        for (uint64_t i = 0; i < 4; i++)
            if (byte + i < length_)
                window |= (uint32_t)data_[byte + i] << (8 * i);
        uint32_t value = window >> (pos_ % 8);
        // A shift by 32 would be undefined, so a full-width read skips the mask.
        if (n < 32)
            value &= (1u << n) - 1;
        pos_ += n;
        return value;
    }
    uint64_t Position() const { return pos_; }

private:
    const uint8_t *data_;
    size_t length_;
    uint64_t pos_ = 0;
};

// One vertex coded against another: a base delta per axis plus unsigned per-frame steps.
static void DecodePredicted(ChunkBits &in, const ChunkRecord &c, uint32_t count, uint32_t j,
                            int refWidth, float *out)
{
    uint32_t ref = in.Read((uint32_t)refWidth);
    uint32_t e = in.Read(4);
    uint32_t widths[3];
    int64_t base[3] = {};
    // Each axis stores its step width, then a magnitude and sign only when e is nonzero; otherwise
    // its base stays 0.
    for (int k = 0; k < 3; k++) {
        widths[k] = in.Read(4);
        if (e) {
            int64_t magnitude = in.Read(e);
            base[k] = in.Read(1) ? -magnitude : magnitude;
        }
    }
    for (uint32_t f = 0; f < c.frameCount; f++) {
        float *frame = out + (size_t)f * count * 3;
        for (int k = 0; k < 3; k++) {
            uint32_t step = in.Read(widths[k]);
            // The reference is taken from the same frame of the output, so that vertex must
            // already be decoded; one not yet decoded reads as 0 from the cleared array. With base
            // -5, step 3, scale 0.5 and a reference at 10 the result is -2 * 0.5 + 10 = 9. No
            // offset is added, as the reference already contains it.
            float from = ref < count ? frame[(size_t)ref * 3 + k] : 0.0f;
            frame[(size_t)j * 3 + k] = (float)(base[k] + step) * c.scale[k] + from;
        }
    }
}

// One vertex coded absolutely: a start value and a signed delta per later frame.
static void DecodeAbsolute(ChunkBits &in, const ChunkRecord &c, uint32_t count, uint32_t j,
                           float *out)
{
    uint32_t value[3], deltaWidth[3];
    for (int k = 0; k < 3; k++) {
        value[k] = in.Read(c.widths[k]);
        deltaWidth[k] = in.Read(4);
    }
    for (uint32_t f = 0; f < c.frameCount; f++) {
        // Deltas build on the previous frame's value. Width 3 reads 4 bits and subtracts 8, giving
        // -8 to 7. Width 0 reads nothing and holds the axis still.
        if (f > 0)
            for (int k = 0; k < 3; k++)
                if (deltaWidth[k])
                    value[k] += in.Read(deltaWidth[k] + 1) - (1u << deltaWidth[k]);  // wraps
        float *v = out + ((size_t)f * count + j) * 3;
        for (int k = 0; k < 3; k++)
            v[k] = (float)(int32_t)value[k] * c.scale[k] + c.offset[k];
    }
}

void DecodeChunkPositions(const uint8_t *stream, size_t length, const ChunkRecord &c,
                          uint32_t count, DecodedChunk &out)
{
    out.positions.assign((size_t)c.frameCount * count * 3, 0.0f);
    ChunkBits in(stream, length);
    float *p = out.positions.data();
    // A single frame has no mode bits or deltas, just three fixed-width values per vertex.
    if (c.frameCount == 1) {
        for (uint32_t j = 0; j < count; j++)
            for (int k = 0; k < 3; k++)
                p[j * 3 + k] = (float)in.Read(c.widths[k]) * c.scale[k] + c.offset[k];
    } else if (c.frameCount > 1) {
        int refWidth = 1;
        for (uint32_t j = 0; j < count; j++) {
            // Vertex j may refer to vertices 0 to j - 1, so the index widens once j - 1 no longer
            // fits: 1 bit up to j = 2, 2 bits from j = 3, 3 bits from j = 5. The width must be
            // kept up for absolute vertices too, or later reads lose their place.
            if (j >= 1 && (uint64_t)(j - 1) >= (1ull << refWidth))
                refWidth++;
            if (in.Read(2) == 0)
                DecodeAbsolute(in, c, count, j, p);
            else
                DecodePredicted(in, c, count, j, refWidth, p);
        }
    }
    out.bitsUsed = in.Position();
}

void DecodeChunkNormals(const uint8_t *stream, size_t length, uint32_t frames, uint32_t count,
                        std::vector<float> &out)
{
    out.assign((size_t)frames * count * 3, 0.0f);
    if (frames == 0)
        return;
    // Each vertex stores one table index per key, with its keys side by side and no padding
    // between vertices. Frames between keys are interpolated: with 4 frames there are two keys,
    // and frame 1 is k0 plus a third of the way to k1.
    int keys = frames == 1 ? 1 : (frames <= 4 ? 2 : 3);
    size_t at = 0;
    for (uint32_t v = 0; v < count; v++) {
        Direction k[3] = {};
        // A missing byte counts as index 0, which selects a table direction and not a zero vector.
        for (int i = 0; i < keys; i++, at++)
            k[i] = DirectionTable::At(at < length ? stream[at] : 0);
        const float k0[3] = {k[0].x, k[0].y, k[0].z}, k1[3] = {k[1].x, k[1].y, k[1].z},
                    k2[3] = {k[2].x, k[2].y, k[2].z};
        uint32_t g = frames / 2;
        for (uint32_t j = 0; j < frames; j++) {
            float *o = out.data() + ((size_t)j * count + v) * 3;
            for (int a = 0; a < 3; a++) {
                if (frames == 1)
                    o[a] = k0[a];
                else if (frames == 2)
                    o[a] = j == 0 ? k0[a] : k1[a];
                else if (frames <= 4)
                    o[a] = k0[a] + (k1[a] - k0[a]) * (float)j / (float)(frames - 1);
                else if (j <= g)
                    o[a] = k0[a] + (k1[a] - k0[a]) * (float)j / (float)g;
                else
                    o[a] = k1[a] + (k1[a] - k0[a]) / (float)g +
                           (k2[a] - k1[a]) * (float)(j - g - 1) / (float)(frames - g - 1);
            }
        }
    }
}

// Counts the vectors' sizes, not their capacities. The cache recomputes this when it removes an
// entry, so it must equal what was added on insertion.
uint64_t DecodedChunk::Bytes() const
{
    return (uint64_t)(positions.size() + normals.size()) * 4 + kChunkEntryOverhead;
}

std::shared_ptr<DecodedChunk> DecodeChunk(const ModelData &model, uint32_t index)
{
    auto chunk = std::make_shared<DecodedChunk>();
    const MeshSection &mesh = model.mesh;
    // A model without such a chunk still gets a valid, empty object, so callers need no null
    // check; the cache stores that result like any other.
    if (mesh.mode != 1 || !mesh.chunkFlag || index >= mesh.chunks.size())
        return chunk;
    const ChunkRecord &c = mesh.chunks[index];
    chunk->firstFrame = c.firstFrame;
    chunk->frameCount = c.frameCount;
    chunk->positionsPerFrame = mesh.animatedCounts[MESH_POSITIONS];
    chunk->normalsPerFrame = mesh.animatedCounts[MESH_NORMALS];
    // The reader checked that the streams lie in part B and that the decoded size is bounded.
    const uint8_t *data = model.bytes.data() + model.partASize + mesh.chunkDataOffset;
    // The streams lie back to back: positions from dataStart to dataMiddle, normals from there to
    // dataEnd.
    DecodeChunkPositions(data + c.dataStart, c.dataMiddle - c.dataStart, c,
                         chunk->positionsPerFrame, *chunk);
    DecodeChunkNormals(data + c.dataMiddle, c.dataEnd - c.dataMiddle, c.frameCount,
                       chunk->normalsPerFrame, chunk->normals);
    return chunk;
}

ChunkCache &ChunkCache::Instance()
{
    static ChunkCache *cache = new ChunkCache;  // never destroyed: models may outlive statics
    return *cache;
}

// A hit does not move the entry in the queue, so eviction follows insertion order and not use. The
// serial is part of the key, so it must not be reused for other data while entries are held.
std::shared_ptr<const DecodedChunk> ChunkCache::Get(const ModelData &model, uint32_t index)
{
    ChunkCache &cache = Instance();
    Key key{model.serial, index};
    auto found = cache.entries_.find(key);
    if (found != cache.entries_.end())
        return found->second;
    std::shared_ptr<const DecodedChunk> chunk = DecodeChunk(model, index);
    uint64_t size = chunk->Bytes();
    // Makes room before inserting. A chunk larger than the whole limit empties the cache and is
    // still stored, so the total can exceed the limit until the next miss.
    while (cache.total_ + size > kChunkCacheBytes && !cache.queue_.empty()) {
        Key oldest = cache.queue_.front();
        cache.queue_.pop_front();
        auto old = cache.entries_.find(oldest);
        if (old != cache.entries_.end()) {
            cache.total_ -= old->second->Bytes();
            cache.entries_.erase(old);  // a caller's reference keeps the data alive
        }
    }
    auto &slot = cache.entries_[key];
    if (slot)
        cache.total_ -= slot->Bytes();
    slot = chunk;
    cache.queue_.push_back(key);
    cache.total_ += size;
    return chunk;
}

void ChunkCache::Clear()
{
    ChunkCache &cache = Instance();
    cache.entries_.clear();
    cache.queue_.clear();
    cache.total_ = 0;
}

void ChunkCache::DropModel(uint64_t serial)
{
    ChunkCache &cache = Instance();
    // Keys sort by serial and then by index, so one model's entries form a single run starting at
    // index 0.
    auto first = cache.entries_.lower_bound(Key{serial, 0});
    auto it = first;
    for (; it != cache.entries_.end() && it->first.first == serial; ++it)
        cache.total_ -= it->second->Bytes();
    if (first == it)
        return;
    cache.entries_.erase(first, it);
    // The queue must lose these keys too. A key left behind would make the same chunk, if decoded
    // again, be evicted at its old place in the order.
    std::deque<Key> kept;
    for (const Key &key : cache.queue_)
        if (key.first != serial)
            kept.push_back(key);
    cache.queue_.swap(kept);
}

uint64_t ChunkCache::TotalBytes() { return Instance().total_; }

size_t ChunkCache::EntryCount() { return Instance().entries_.size(); }

}  // namespace marrow

// Packed rotations, the chunk stream decoders and the decoded-chunk cache.
#include <gtest/gtest.h>

#include <cmath>

#include "builders/mrb_builder.h"
#include "marrow/chunk_codec.h"
#include "marrow/direction_table.h"

namespace {

using marrow::Basis;
using marrow::Vec3;

float Det(const Basis &b)
{
    return b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
           b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
           b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
}

Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A row-major 4x4 whose columns 0..2 are the given axes.
std::array<float, 16> FromColumns(const Vec3 &c0, const Vec3 &c1, const Vec3 &c2)
{
    std::array<float, 16> m{};
    for (int i = 0; i < 3; i++) {
        m[i * 4 + 0] = c0[i];
        m[i * 4 + 1] = c1[i];
        m[i * 4 + 2] = c2[i];
    }
    m[15] = 1;
    return m;
}

TEST(PackedRotation, ZeroWordIsTableDirectionZeroShiftedDown)
{
    const marrow::Direction &d = marrow::DirectionTable::At(0);
    Vec3 q = marrow::Normalize({d.x - 0.14f, d.y - 0.14f, d.z - 0.14f});
    Basis b = marrow::UnpackRotation(0);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(b[i][0], q[i], 1e-6);
    EXPECT_GT(Det(b), 0.99f);  // right-handed and orthonormal
    EXPECT_LT(Det(marrow::UnpackRotation(0x80000000u)), -0.99f);
}

TEST(PackedRotation, PackThenUnpackReproducesTheBasis)
{
    const marrow::Direction &d = marrow::DirectionTable::At(17);
    Vec3 axis{d.x, d.y, d.z};
    Vec3 side = marrow::Normalize(Cross(axis, {0, 0, 1}));
    std::vector<std::pair<Vec3, Vec3>> bases = {
        {axis, side},
        {marrow::Normalize({1, 2, 3}), marrow::Normalize(Cross({1, 2, 3}, {0, 1, 0}))},
        {{0, 0, -1}, {1, 0, 0}},
    };
    for (size_t n = 0; n < bases.size(); n++) {
        for (bool mirrored : {false, true}) {
            Vec3 c0 = bases[n].first, c1 = bases[n].second, c2 = Cross(c0, c1);
            if (mirrored)
                c2 = {-c2[0], -c2[1], -c2[2]};
            std::array<float, 16> m = FromColumns(c0, c1, c2);
            uint32_t packed = marrow::PackRotation(m.data());
            EXPECT_EQ((packed >> 31) != 0, mirrored);
            if (n == 0) {  // the axis is a table entry: corrections sit in the middle
                EXPECT_EQ(packed & 0xFF, 17u);
                for (int c = 0; c < 3; c++) {
                    uint32_t code = (packed >> (8 + 4 * c)) & 15;
                    EXPECT_TRUE(code == 7 || code == 8) << code;
                }
            }
            Basis b = marrow::UnpackRotation(packed);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(b[i][0], c0[i], 0.02) << n;
                EXPECT_NEAR(b[i][1], c1[i], 0.03) << n;
                EXPECT_NEAR(b[i][2], c2[i], 0.03) << n;
            }
        }
    }
}

marrow::ChunkRecord Record(uint32_t frames, uint8_t width, Vec3 scale = {1, 1, 1}, Vec3 offset = {})
{
    marrow::ChunkRecord c;
    c.frameCount = frames;
    c.widths[0] = c.widths[1] = c.widths[2] = width;
    c.scale = scale;
    c.offset = offset;
    return c;
}

TEST(ChunkPositions, SingleFrameReadsWidthsWithoutModeBits)
{
    mrb::BitWriter w;
    for (uint32_t v : {3u, 1u, 15u, 0u, 0u, 7u})
        w.Write(v, 4);
    marrow::DecodedChunk out;
    marrow::DecodeChunkPositions(w.bytes.data(), w.bytes.size(), Record(1, 4, {1, 2, 1}, {0.5f, 0, 0}), 2, out);
    EXPECT_EQ(out.positions, (std::vector<float>{3.5f, 2, 15, 0.5f, 0, 7}));
    EXPECT_EQ(out.bitsUsed, 24u);

    // Past the stream's end every field reads as zero.
    marrow::DecodeChunkPositions(w.bytes.data(), 1, Record(1, 4, {1, 1, 1}, {9, 9, 9}), 2, out);
    EXPECT_EQ(out.positions, (std::vector<float>{12, 10, 9, 9, 9, 9}));
}

TEST(ChunkPositions, AbsoluteAndPredictedVertices)
{
    mrb::BitWriter w;
    // Vertex 0, absolute: x 5 with 2-bit deltas (+2, -4), y 1 and z 0 constant.
    w.Write(0, 2);
    w.Write(5, 8), w.Write(2, 4);
    w.Write(1, 8), w.Write(0, 4);
    w.Write(0, 8), w.Write(0, 4);
    w.Write(6, 3);  // frame 1: 6 - 4
    w.Write(0, 3);  // frame 2: 0 - 4
    // Vertex 1, predicted from vertex 0: base deltas x -5, y +2, z 0; x steps of 2 bits.
    w.Write(1, 2);
    w.Write(0, 1);  // reference vertex (1-bit index)
    w.Write(3, 4);  // magnitude width
    w.Write(2, 4), w.Write(5, 3), w.Write(1, 1);
    w.Write(0, 4), w.Write(2, 3), w.Write(0, 1);
    w.Write(0, 4), w.Write(0, 3), w.Write(0, 1);
    w.Write(1, 2), w.Write(3, 2), w.Write(0, 2);  // x steps per frame
    marrow::DecodedChunk out;
    marrow::DecodeChunkPositions(w.bytes.data(), w.bytes.size(), Record(3, 8, {1, 1, 1}, {100, 0, 0}), 2, out);
    auto at = [&](int frame, int vertex, int axis) { return out.positions[(frame * 2 + vertex) * 3 + axis]; };
    EXPECT_EQ(at(0, 0, 0), 105);
    EXPECT_EQ(at(1, 0, 0), 107);
    EXPECT_EQ(at(2, 0, 0), 103);
    EXPECT_EQ(at(2, 0, 1), 1);
    EXPECT_EQ(at(0, 1, 0), 101);  // -5 + 1 + 105: the offset is not added again
    EXPECT_EQ(at(1, 1, 0), 105);
    EXPECT_EQ(at(2, 1, 0), 98);
    EXPECT_EQ(at(1, 1, 1), 3);
    EXPECT_EQ(out.bitsUsed, 44u + 37u);
}

TEST(ChunkPositions, ReferencesToMissingOrUnwrittenVerticesAddZero)
{
    // Vertex 0 names vertex 1 (not below the count of 1 in the first case, not yet written
    // in the second); vertex 1 names itself.
    for (uint32_t count : {1u, 2u}) {
        mrb::BitWriter w;
        for (uint32_t v = 0; v < count; v++) {
            w.Write(3, 2);
            w.Write(1, 1);  // reference index 1
            w.Write(0, 4);  // no base delta
            w.Write(3, 4), w.Write(0, 4), w.Write(0, 4);
            w.Write(5, 3), w.Write(2, 3);  // x steps of frames 0 and 1
        }
        marrow::DecodedChunk out;
        marrow::DecodeChunkPositions(w.bytes.data(), w.bytes.size(), Record(2, 8, {2, 1, 1}), count, out);
        for (uint32_t v = 0; v < count; v++) {
            EXPECT_EQ(out.positions[(0 * count + v) * 3], 10) << count;
            EXPECT_EQ(out.positions[(1 * count + v) * 3], 4) << count;
        }
    }
}

TEST(ChunkNormals, FiveFramesInterpolateThroughTheMiddleKey)
{
    const uint8_t keys[] = {0, 1, 2};
    std::vector<float> out;
    marrow::DecodeChunkNormals(keys, sizeof(keys), 5, 1, out);
    const marrow::Direction *t = marrow::DirectionTable::Get();
    for (int a = 0; a < 3; a++) {
        float k0 = (&t[0].x)[a], k1 = (&t[1].x)[a], k2 = (&t[2].x)[a];
        float want[5] = {k0, k0 + (k1 - k0) / 2, k1, k1 + (k1 - k0) / 2,
                         k1 + (k1 - k0) / 2 + (k2 - k1) / 2};
        for (int j = 0; j < 5; j++)
            EXPECT_FLOAT_EQ(out[j * 3 + a], want[j]) << j;
    }
    // Two frames take one key each; a missing key byte reads as direction 0.
    marrow::DecodeChunkNormals(keys + 1, 1, 2, 1, out);
    EXPECT_EQ(out[0], t[1].x);
    EXPECT_EQ(out[3], t[0].x);
}

// A chunked model: `chunks` chunks of `frames` frames over `count` animated positions,
// with empty streams (every vertex absolute, at the chunk's offset: its index + 1).
mrb::File ChunkedModel(uint32_t chunks, uint32_t frames, uint32_t count)
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = chunks * frames;
    f.mesh.mode = 1;
    f.mesh.animated[0] = count;
    f.mesh.corners[0][0] = 0;
    for (uint32_t c = 0; c < chunks; c++) {
        mrb::Chunk chunk;
        chunk.firstFrame = c * frames;
        chunk.frameCount = frames;
        chunk.offset = {(float)c + 1, 0, 0};
        f.mesh.chunks.push_back(chunk);
        for (uint32_t i = 0; i < frames; i++)
            f.mesh.frameChunks.push_back(c);
    }
    return f;
}

std::unique_ptr<marrow::ModelData> Parse(const mrb::File &f)
{
    auto m = std::make_unique<marrow::ModelData>();
    std::string bytes = f.Build();
    m->bytes.assign(bytes.begin(), bytes.end());
    std::string error;
    EXPECT_TRUE(m->Parse("chunked.mrb", error)) << error;
    return m;
}

class ChunkCacheTest : public testing::Test {
protected:
    void SetUp() override { marrow::ChunkCache::Clear(); }
    void TearDown() override { marrow::ChunkCache::Clear(); }
};

TEST_F(ChunkCacheTest, VertexDataComesThroughTheCache)
{
    mrb::File f = ChunkedModel(2, 3, 1);
    f.mesh.frameChunks.pop_back();  // the last frame has no chunk
    auto m = Parse(f);
    float v[3] = {7, 7, 7};
    m->VertexPositions(4, v);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(marrow::ChunkCache::EntryCount(), 1u);
    m->VertexPositions(5, v);
    EXPECT_EQ(v[0], 0.0f);
    m->VertexPositions(0, v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(marrow::ChunkCache::EntryCount(), 2u);
    EXPECT_EQ(marrow::ChunkCache::Get(*m, 1), marrow::ChunkCache::Get(*m, 1));  // a hit
    EXPECT_EQ(marrow::ChunkCache::Get(*m, 9)->frameCount, 0u);  // no such chunk: empty
    m.reset();  // the model's entries go with it
    EXPECT_EQ(marrow::ChunkCache::EntryCount(), 0u);
    EXPECT_EQ(marrow::ChunkCache::TotalBytes(), 0u);
}

TEST_F(ChunkCacheTest, FrameBeforeItsChunkReadsZero)
{
    mrb::File f = ChunkedModel(2, 2, 1);
    f.mesh.chunks[1].offset = {5, 0, 0};
    f.mesh.frameChunks = {1, 1, 1, 1};  // frames 0 and 1 name a chunk that starts at 2
    auto m = Parse(f);
    float v[3];
    m->VertexPositions(0, v);
    EXPECT_EQ(v[0], 0.0f);
    m->VertexPositions(3, v);
    EXPECT_EQ(v[0], 5.0f);
}

TEST_F(ChunkCacheTest, EvictsOldestFirstWhileCallersKeepTheirChunks)
{
    // Six chunks of 1000 frames x 1000 positions: about 11.4 MiB each, 64 MiB holds five.
    auto m = Parse(ChunkedModel(6, 1000, 1000));
    std::shared_ptr<const marrow::DecodedChunk> held = marrow::ChunkCache::Get(*m, 0);
    for (uint32_t c = 1; c < 6; c++)
        marrow::ChunkCache::Get(*m, c);
    EXPECT_EQ(marrow::ChunkCache::EntryCount(), 5u);
    EXPECT_LE(marrow::ChunkCache::TotalBytes(), marrow::kChunkCacheBytes);
    EXPECT_EQ(marrow::ChunkCache::TotalBytes(), 5 * held->Bytes());
    // The evicted chunk is still whole for its holder; the cache decodes it afresh.
    ASSERT_EQ(held->positions.size(), 1000u * 1000 * 3);
    EXPECT_EQ(held->positions[held->positions.size() - 3], 1.0f);  // last vertex's x
    EXPECT_NE(marrow::ChunkCache::Get(*m, 0), held);
    EXPECT_EQ(marrow::ChunkCache::Get(*m, 0)->positions[3], 1.0f);
    // Chunk 1 was next in line.
    EXPECT_EQ(marrow::ChunkCache::EntryCount(), 5u);
}

}  // namespace

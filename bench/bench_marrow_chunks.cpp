// Decoded animation frames per second: cold (every chunk decoded) and through the cache.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "builders/mrb_builder.h"
#include "marrow/chunk_codec.h"
#include "marrow/model_data.h"

namespace {

constexpr uint32_t kVertices = 600;
constexpr uint32_t kChunkFrames = 16;
// With 16 frames each, the model has 128 frames.
constexpr uint32_t kChunks = 8;

// A chunked model whose streams hold random bits, so every mode and width is exercised.
std::unique_ptr<marrow::ModelData> MakeModel()
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = kChunks * kChunkFrames;
    f.mesh.mode = 1;
    f.mesh.animated[0] = kVertices;
    f.mesh.animated[2] = kVertices;
    f.mesh.corners[0][0] = 0;
    f.mesh.corners[0][1] = 0;
    // The fixed seed gives the same streams in every run, so timings compare between runs.
    std::mt19937 random(7);
    for (uint32_t c = 0; c < kChunks; c++) {
        mrb::Chunk chunk;
        chunk.firstFrame = c * kChunkFrames;
        chunk.frameCount = kChunkFrames;
        chunk.widths[0] = chunk.widths[1] = chunk.widths[2] = 12;
        chunk.scale = {0.01f, 0.01f, 0.01f};
        // 600 vertices by 16 frames by 4 bytes: 38400 bytes a chunk.
        chunk.positions.resize(kVertices * kChunkFrames * 4);
        for (uint8_t &b : chunk.positions)
            b = (uint8_t)random();
        chunk.normals.resize(kVertices * 3);
        for (uint8_t &b : chunk.normals)
            b = (uint8_t)random();
        f.mesh.chunks.push_back(chunk);
        // One entry per frame naming its chunk: entry 37 holds chunk 2, whose frames are 32 to 47.
        for (uint32_t i = 0; i < kChunkFrames; i++)
            f.mesh.frameChunks.push_back(c);
    }
    auto model = std::make_unique<marrow::ModelData>();
    std::string bytes = f.Build();
    // Parse receives only a name and the error text, so the bytes must be in the model before it
    // is called.
    model->bytes.assign(bytes.begin(), bytes.end());
    std::string error;
    if (!model->Parse("bench.mrb", error))
        return nullptr;
    return model;
}

void BM_ChunkDecodeCold(benchmark::State &state)
{
    auto model = MakeModel();
    if (!model) {
        state.SkipWithError("model did not load");
        return;
    }
    uint32_t chunk = 0;
    for (auto _ : state) {
        // The result is dropped at the end of each iteration, and the next one asks for the
        // following chunk, going back to 0 after 7.
        auto decoded = marrow::DecodeChunk(*model, chunk);
        benchmark::DoNotOptimize(decoded->positions.data());
        chunk = (chunk + 1) % kChunks;
    }
    // An iteration decodes a whole chunk, so it counts as 16 frames; that keeps the rate
    // comparable with the cached benchmark, which counts one.
    state.SetItemsProcessed(state.iterations() * kChunkFrames);  // frames decoded
}
BENCHMARK(BM_ChunkDecodeCold);

void BM_VertexFramesCached(benchmark::State &state)
{
    auto model = MakeModel();
    if (!model) {
        state.SkipWithError("model did not load");
        return;
    }
    // The cache outlives a single run, so it is emptied to start each run from the same state.
    marrow::ChunkCache::Clear();
    std::vector<float> out(kVertices * 3);
    int frame = 0;
    for (auto _ : state) {
        model->VertexPositions(frame, out.data());
        benchmark::DoNotOptimize(out.data());
        // Frames are asked for in order, so a different chunk is needed only once in 16
        // iterations; after frame 127 it starts over.
        frame = (frame + 1) % (int)model->frameCount;
    }
    state.SetItemsProcessed(state.iterations());  // frames served
    // Runs while the model still exists, so nothing decoded from it is left in the cache once it
    // is freed on return.
    marrow::ChunkCache::Clear();
}
BENCHMARK(BM_VertexFramesCached);

}  // namespace

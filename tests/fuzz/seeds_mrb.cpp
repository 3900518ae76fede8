// Seeds for fuzz_mrb: model files of every shape the builder makes.
#include <string>
#include <vector>

#include "builders/mrb_builder.h"
#include "fuzz/seeds.h"

// Makes model files by altering the builder's plain triangle. `Animated` gives it per-frame vertex
// data, events, a node and a light, `Chunked` stores its frames in bit-packed chunks, and the
// seeds add a thunk and a file with nothing set but one material.
static mrb::File Animated()
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = 4;
    f.sequences[0].frameCount = 3;
    // The events are out of time order on purpose of coverage: 50 comes before 10.
    f.sequences[0].events = {{50, 0, "step", "left"}, {10, 0, "fire", ""}};
    f.mesh.animated[0] = 1;
    f.mesh.animated[1] = 1;
    f.mesh.animated[2] = 1;
    f.mesh.corners[0] = {0, 0, 0};
    f.mesh.animatedPositions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    f.mesh.animatedTexCoords = {1, 2, 3, 4, 5, 6};
    f.mesh.animatedNormals = {0, 7, 200};
    mrb::Node arm;
    arm.name = "arm";
    arm.packed = {{0x12345678, mrb::PackPosition(1, 2, 3)}, {0x80ABCDEF, mrb::PackPosition(4, 5, 6)}};
    f.nodes.push_back(arm);
    mrb::Light lamp;
    lamp.type = 2;
    f.lights.push_back(lamp);
    return f;
}

static mrb::File Chunked()
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = 6;
    f.mesh.mode = 1;
    f.mesh.animated[0] = 2;
    f.mesh.animated[2] = 2;
    f.mesh.corners[0][0] = 1;
    f.mesh.corners[0][1] = 1;
    // One entry per frame, naming its chunk: frames 0 and 1 use chunk 0, frames 2 to 5 use chunk
    // 1. The list must agree with the chunk ranges below and with the frame count of 6.
    f.mesh.frameChunks = {0, 0, 1, 1, 1, 1};
    for (uint32_t frames : {2u, 4u}) {
        mrb::Chunk c;
        // The second chunk starts where the first ends: 0 + 2 = 2, and 2 + 4 = 6 covers the last
        // frame.
        c.firstFrame = frames == 2 ? 0 : 2;
        c.frameCount = frames;
        c.widths[0] = c.widths[1] = c.widths[2] = 6;
        mrb::BitWriter w;
        for (uint32_t v : {0u, 33u, 2u, 9u, 0u, 3u, 0u, 1u, 5u, 7u, 1u, 0u, 2u, 3u, 1u, 2u})
            w.Write(v, 5);
        c.positions = w.bytes;
        c.normals = {1, 2, 3, 4, 5, 6};
        f.mesh.chunks.push_back(c);
    }
    return f;
}

DV_FUZZ_SEEDS(mrb)
{
    mrb::File thunk = mrb::TriangleModel();
    thunk.thunk = 1;
    mrb::File bare;
    bare.materials.push_back(mrb::Material{});
    return {mrb::TriangleModel().Build(), Animated().Build(), Chunked().Build(), thunk.Build(),
            bare.Build()};
}

// Shared set-up of the object, instance, animation and texture tests: in-memory host files,
// fresh systems and library state, and small model files made by the builder.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/files.h"
#include "builders/mrb_builder.h"
#include "marrow/chunk_codec.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/model_data.h"
#include "marrow/object.h"
#include "marrow/system.h"
#include "marrow/skin_list.h"
#include "marrow/system_table.h"

class MarrowFixture : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset()
    {
        Marrow_PurgeAll();
        FS_ForgetAllRefused();  // the files of each test are new
        marrow::LibraryState &state = marrow::LibraryState::Get();
        state.modelFiles.clear();
        state.blendTime = 0.0f;
        state.glTable = nullptr;
        state.textureDetail = 0;
        state.textureLimit = marrow::kTextureLimitMin;
        state.precacheAll = 0;
        state.drawingSystem = 0;
        state.cacheModelFiles = 1;
        for (int i = 0; i < 256; i++)
            state.gamma[i] = (uint8_t)i;
        marrow::ChunkCache::Clear();
    }

    marrow::System &Sys(int index) { return *marrow::System::Instance(index); }
    marrow::Object *NewObject(int system = marrow::SYSTEM_SERVER)
    {
        return static_cast<marrow::Object *>(Sys(system).CreateObject());
    }
    static marrow::Inst *AsInst(IMarrowInst *inst) { return static_cast<marrow::Inst *>(inst); }

    void AddFile(const std::string &path, const std::string &bytes) { host.files[path] = bytes; }
    void AddModel(const std::string &path, const mrb::File &file) { host.files[path] = file.Build(); }

    mrb::HostFiles host;
};

// A translation matrix value for node tracks.
inline mrb::MatrixValue Translation(float x, float y, float z)
{
    mrb::MatrixValue m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    m.identity = (x == 0 && y == 0 && z == 0) ? 1 : 0;
    return m;
}

// A model of one sequence of `frames` frames (100 ms each) with a bolt node "BOLT" that sits
// at x = frame number, and a mesh part "BODY".
inline mrb::File BoltModel(const std::string &sequence = "walk", uint32_t frames = 10)
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = frames;
    f.sequences[0].name = sequence;
    f.sequences[0].frameCount = frames;
    f.sequences[0].frameTime = 100;
    mrb::Node bolt;
    bolt.name = "bolt";
    std::vector<mrb::MatrixValue> values;
    for (uint32_t i = 0; i < frames; i++)
        values.push_back(Translation((float)i, 0, 0));
    bolt.transform = mrb::Track<mrb::MatrixValue>::Counted(values);
    f.nodes.push_back(bolt);
    f.box.mins = {-1, -2, -3};
    f.box.maxs = {1, 2, 3};
    f.meshes[0].node.box.mins = {0, 0, 0};
    f.meshes[0].node.box.maxs = {1, 1, 0};
    return f;
}

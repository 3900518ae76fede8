// The model-file reader and the model data accessors, over files made by the .mrb builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "builders/mrb_builder.h"
#include "marrow/chunk_codec.h"
#include "marrow/direction_table.h"
#include "marrow/model_data.h"

namespace {

using marrow::ModelData;

// The model sits behind a pointer, so returning or moving a Parsed leaves the model object at the
// same address.
struct Parsed {
    std::unique_ptr<ModelData> model = std::make_unique<ModelData>();
    bool ok = false;
    std::string error;
};

// Copies the bytes into the model and calls the parser directly, without Load, so the reason for a
// refusal comes back as text in error and nothing has to be read from the host. The path matters:
// the base name, the directory and some error texts are built from it.
Parsed Parse(const std::string &bytes, const char *path = "models/Test.mrb")
{
    Parsed p;
    p.model->bytes.assign(bytes.begin(), bytes.end());
    p.ok = p.model->Parse(path, p.error);
    return p;
}

class ModelReader : public testing::Test {
protected:
    // gtest constructs the fixture anew for each test, so files, printed text and load counters
    // start fresh every time.
    mrb::HostFiles host;
};

TEST_F(ModelReader, ReadsEveryRecordKind)
{
    // The triangle model already brings one sequence, one mesh node and the material "skin", so
    // Walk below becomes sequence 1.
    mrb::File f = mrb::TriangleModel();
    f.name = "Grunt";
    f.frameCount = 12;
    mrb::Sequence walk;
    walk.name = "Walk";
    walk.firstFrame = 4;
    walk.frameCount = 6;
    // Times repeat and are out of order on purpose. Entries 1 and 3 share time 100, entries 0 and
    // 2 share time 300, so a stable sort must give 1, 3, 0, 2. The events themselves stay in file
    // order.
    walk.events = {{300, 0, "step", "left"}, {100, 0, "b", ""}, {300, 0, "c", ""}, {100, 0, "d", ""}};
    f.sequences.push_back(walk);
    f.nodes.push_back(mrb::Node{});
    f.nodes[0].name = "bolt_Hand";
    f.cameras.push_back(mrb::Camera{});
    f.cameras[0].node.name = "cam";
    mrb::Light lamp, torch, odd;
    lamp.node.name = "lamp";
    lamp.world = 1;
    torch.node.name = "torch";
    torch.type = 2;  // with the extra tracks of types 2 and 4
    odd.node.name = "odd";
    odd.type = 7;  // ends after the level track, not a light
    f.lights = {lamp, torch, odd};

    Parsed p = Parse(f.Build());
    ASSERT_TRUE(p.ok) << p.error;
    const ModelData &m = *p.model;
    // Both names come from the path passed to Parse, upper-cased. The base name loses its
    // extension and the directory keeps its trailing slash.
    EXPECT_EQ(m.baseName, "MODELS/TEST");
    EXPECT_EQ(m.directory, "MODELS/");
    EXPECT_EQ(m.modelName, "Grunt");
    ASSERT_EQ(m.sequences.size(), 2u);
    EXPECT_EQ(m.FindSequence("WALK"), 1);
    EXPECT_EQ(m.FindSequence("Walk"), -1);  // the caller upper-cases
    EXPECT_EQ(m.sequences[1].events[0].token, "STEP");
    EXPECT_EQ(m.sequences[1].events[0].argument, "left");
    EXPECT_EQ(m.sequences[1].eventOrder, (std::vector<int>{1, 3, 0, 2}));  // stable by time
    // Node order: plain, cameras, meshes, lights; kinds from the list that held them.
    ASSERT_EQ(m.nodes.size(), 6u);
    // Like sequence names, node names are stored in upper case, and lookups here pass upper-case
    // text.
    EXPECT_EQ(m.FindNode("BOLT_HAND"), 0);
    EXPECT_EQ(m.nodes[1].kind, marrow::NODE_CAMERA);
    EXPECT_EQ(m.nodes[2].kind, marrow::NODE_MESH);
    EXPECT_EQ(m.meshList, (std::vector<int>{2}));
    // The three lights take nodes 3, 4 and 5, but type 7 is left out of the light list. It still
    // occupies a node, so indices that follow the file order stay right.
    EXPECT_EQ(m.lightList, (std::vector<int>{3, 4}));
    EXPECT_EQ(m.nodes[3].world, 1);
    EXPECT_FALSE(m.nodes[5].isLight);
    EXPECT_EQ(m.FindMaterial("SKIN"), 0);
    // Frames 4..9 belong to sequence 1, the rest to 0.
    EXPECT_EQ(m.frameSequence, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0}));
    // One usage entry per node, all zero straight after parsing.
    EXPECT_EQ(m.nodeUsage, std::vector<uint8_t>(6, 0));
    ASSERT_EQ(m.mesh.surfaces.size(), 1u);
    // The mesh comes after the plain node and the camera, hence node 2.
    EXPECT_EQ(m.mesh.surfaces[0].meshNode, 2);
    EXPECT_EQ(m.mesh.surfaces[0].material, 0);
    EXPECT_EQ(m.mesh.surfaces[0].triangles, (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(ModelReader, LaterSequencesAndMaterialRangesWinWhereTheyOverlap)
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = 12;
    auto seq = [](uint32_t first, uint32_t count) {
        mrb::Sequence s;
        s.firstFrame = first;
        s.frameCount = count;
        return s;
    };
    // Sequence 0 claims frames 0-9, sequence 1 takes 2-4, and sequence 2 takes 4-7, including the
    // shared frame 4. Sequence 3 starts at 9 and is cut at the last frame, 11; its first frame
    // plus count would wrap to 8 in 32 bits. Sequence 4 starts past the 12 frames and claims
    // nothing.
    f.sequences = {seq(0, 10), seq(2, 3), seq(4, 4), seq(9, 0xFFFFFFFFu), seq(20, 5)};
    f.materials.push_back(mrb::Material{});
    f.mesh.surfaces.assign(5, mrb::Surface{});
    // Each range is material, first surface, count. Surfaces 0-3 get material 0, then surface 1 is
    // overridden by the unknown material and becomes -1 instead of keeping 0. The last range
    // covers surfaces 3 and 4, with its huge count cut at the end of the surface list.
    f.mesh.ranges = {{0, 0, 4}, {7, 1, 1}, {1, 3, 0xFFFFFFFFu}};  // material 7 does not exist
    Parsed p = Parse(f.Build());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.model->frameSequence, (std::vector<int>{0, 0, 1, 1, 2, 2, 2, 2, 0, 3, 3, 3}));
    std::vector<int> materials;
    for (const marrow::Surface &s : p.model->mesh.surfaces)
        materials.push_back(s.material);
    EXPECT_EQ(materials, (std::vector<int>{0, -1, 0, 1, 1}));

    // Many sequences over every frame: each frame is given once, so the load does not stall.
    f = mrb::File{};
    f.frameCount = 1000000;
    // Writing every frame for every sequence would take 100000 x 1000000 = 10^11 steps. The last
    // sequence wins, so the expected index is 99999 throughout.
    f.sequences.assign(100000, seq(0, 1000000));
    p = Parse(f.Build());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.model->frameSequence, std::vector<int>(1000000, 99999));
}

TEST_F(ModelReader, TracksOfCountZeroHoldOneDefaultAndBitTracksNone)
{
    mrb::File f;
    mrb::Material mat;
    // A counted track with no entries differs from a constant one. Value tracks must come out with
    // one default entry, while visibility tracks stay empty.
    mat.gloss = mrb::Track<float>::Counted({});
    mat.color = mrb::Track<mrb::Vec3>::Counted({});
    mat.layers[0].textureMatrix = mrb::Track<mrb::MatrixValue>::Counted({});
    f.materials.push_back(mat);
    mrb::Node hidden;
    hidden.visibility.constant = false;
    hidden.visibility.count = 0;
    mrb::Node blinking;
    blinking.visibility.constant = false;
    blinking.visibility.count = 3;
    // Bit 0 is frame 0, so the pattern reads visible, hidden, visible. The count of 3, not the 32
    // bits of the word, decides where clamping starts.
    blinking.visibility.words = {0b101};
    f.nodes = {hidden, blinking};

    Parsed p = Parse(f.Build());
    ASSERT_TRUE(p.ok) << p.error;
    const marrow::ModelMaterial &m = p.model->materials[0];
    EXPECT_EQ(m.gloss.values, std::vector<float>{0.0f});
    EXPECT_EQ(m.color.values, (std::vector<marrow::Vec3>{{0, 0, 0}}));
    ASSERT_EQ(m.layers[0].textureMatrix.values.size(), 1u);
    EXPECT_EQ(m.layers[0].textureMatrix.values[0].m[0], 1.0f);  // the identity
    EXPECT_EQ(m.layers[0].textureMatrix.values[0].m[15], 1.0f);
    const marrow::BitTrack &none = p.model->nodes[0].visibility;
    EXPECT_TRUE(none.words.empty());
    // With no bits to clamp to, the node counts as hidden.
    EXPECT_FALSE(none.Visible(0));
    const marrow::BitTrack &bits = p.model->nodes[1].visibility;
    EXPECT_TRUE(bits.Visible(0));
    EXPECT_FALSE(bits.Visible(1));
    EXPECT_TRUE(bits.Visible(2));
    EXPECT_TRUE(bits.Visible(40));  // clamped to the last bit
}

TEST_F(ModelReader, SequenceCountIsAcceptedUpToItsLimit)
{
    mrb::File f;
    // Exactly 100000 sequences must pass; the one added further down makes 100001 and must be
    // refused. Testing both sides pins the limit.
    f.sequences.assign(100000, mrb::Sequence{});
    Parsed p = Parse(f.Build());
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.model->sequences.size(), 100000u);
    f.sequences.push_back(mrb::Sequence{});
    EXPECT_EQ(Parse(f.Build()).error, "implausible sequence count");
}

// Each case damages a good file in one way; the reader refuses it with the given text.
struct Defect {
    // Names the case in failure output, since all cases run in one loop.
    const char *what;
    // Edits the builder's description before the bytes are made, so offsets and sizes elsewhere
    // still agree. The Override fields make a stored number disagree with the data that is really
    // written.
    std::function<void(mrb::File &)> damage;
    // Compared as a whole, so changing a message in the reader means changing it here too.
    std::string error;
};

// Starts from a new triangle model each time, so one case's damage never reaches the next.
std::string Damaged(const Defect &d)
{
    mrb::File f = mrb::TriangleModel();
    d.damage(f);
    return f.Build();
}

TEST_F(ModelReader, RefusesEveryDefectWithALoadError)
{
    // Builds a two-frame model with chunked vertex data, in which both frames refer to chunk 0 and
    // that chunk covers both. The chunk cases call this first and then break one thing.
    auto chunked = [](mrb::File &f) {
        f.frameCount = 2;
        f.mesh.mode = 1;
        f.mesh.animated[0] = 1;
        // A reference of zero or more picks an animated entry, a negative one picks static entry
        // ~reference. So 0 is animated entry 0, and ~3 (which is -4) is static entry 3.
        f.mesh.corners[0][0] = 0;  // one animated position
        f.mesh.frameChunks = {0, 0};
        f.mesh.chunks = {mrb::Chunk{}};
        f.mesh.chunks[0].frameCount = 2;
    };
    // The reader reports the first problem it meets, so each case must pass every earlier check to
    // reach the text it expects.
    const Defect defects[] = {
        {"second magic", [](mrb::File &f) { f.magic2 = 1; }, "Not a mrb file models/Test.mrb"},
        {"version", [](mrb::File &f) { f.version = 73; }, "version 73"},
        {"size fields", [](mrb::File &f) { f.partBSizeOverride = 0xFFFFFFF0u; }, "size fields exceed the file"},
        {"huge string", [](mrb::File &f) { f.name.assign(100001, 'x'); }, "Huge String"},
        {"frames", [](mrb::File &f) { f.frameCount = 2000000; }, "implausible frame count"},
        {"events", [](mrb::File &f) { f.sequences[0].events.resize(100001); }, "implausible event count"},
        {"materials", [](mrb::File &f) { f.materials.resize(10001); }, "implausible material count"},
        {"track", [](mrb::File &f) { f.materials[0].gloss = mrb::Track<float>::Counted(std::vector<float>(1000001)); },
         "implausible track length 1000001"},
        {"packed node", [](mrb::File &f) {
             f.nodes.push_back(mrb::Node{});
             f.nodes[0].name = "arm";
             f.nodes[0].packed.resize(1);
             // One entry is written but 100000 are claimed. The error gives the node name in its
             // stored upper-case form.
             f.nodes[0].packedCountOverride = 100000;
         }, "node ARM: track outside part B"},
        {"static block", [](mrb::File &f) { f.mesh.staticSizeOverride = 100000; }, "static block outside part B"},
        {"section order", [](mrb::File &f) {
             std::array<uint32_t, 10> o{0, 12, 48, 72, 84, 90, 98, 116, 116, 116};
             // Section 1 runs from entry 1 to entry 2, here from 12 to 11. Unsigned subtraction
             // would give 0xFFFFFFFF, which looks large enough, so the order has to be checked as
             // well as the size.
             o[2] = 11;  // section 1 ends before it starts
             f.mesh.sectionOffsetsOverride = o;
         }, "static section 1 too small"},
        {"section size", [](mrb::File &f) { f.mesh.countsOverride = std::array<uint32_t, 10>{0, 4, 3, 1, 1, 4, 3, 0, 0, 0}; },
         "static section 1 too small"},
        {"index range", [](mrb::File &f) { f.mesh.surfaces[0].indexCount = 5; }, "surface 0: index list out of range"},
        {"shared index lists", [](mrb::File &f) {
             // 65 surfaces over one list of 65535 entries: a small file, gigabytes of corners.
             f.mesh.indexes.assign(65535, 0);
             // Two strips fill the list exactly: a header and 32767 entries, then a header and
             // 32766 entries, 65535 in all. The list is therefore valid by itself.
             f.mesh.indexes[0] = 32767;
             f.mesh.indexes[32768] = 32766;
             // Only the sum over the surfaces is too large, 65 x 65535 = 4259775 entries, so the
             // limit has to apply to the total and not to each surface.
             f.mesh.surfaces.assign(65, mrb::Surface{0, 0, 65535});
         }, "implausible surface index total"},
        {"index list", [](mrb::File &f) { f.mesh.indexes[0] = 4; }, "surface 0: bad index list"},
        {"corner", [](mrb::File &f) { f.mesh.indexes[3] = 3; }, "surface 0: corner out of range"},
        {"static reference", [](mrb::File &f) { f.mesh.corners[1][0] = ~3; }, "corner 1: reference out of range"},
        {"animated reference", [](mrb::File &f) { f.mesh.corners[2][1] = 0; }, "corner 2: reference out of range"},
        {"chunk data", [&](mrb::File &f) { chunked(f); f.mesh.chunkDataSizeOverride = 5000; }, "chunk data outside part B"},
        {"chunk frames", [&](mrb::File &f) { chunked(f); f.mesh.chunks[0].frameCount = 0; }, "bad chunk record"},
        {"chunk past frames", [&](mrb::File &f) { chunked(f); f.mesh.chunks[0].firstFrame = 1; }, "bad chunk record"},
        {"chunk streams", [&](mrb::File &f) { chunked(f); f.mesh.chunks[0].dataMiddleOverride = 1; f.mesh.chunks[0].dataStartOverride = 2; },
         "bad chunk record"},
        {"chunk size", [&](mrb::File &f) {
             chunked(f);
             // The model gets as many frames as the chunk. Otherwise the chunk would be refused
             // for running past the frames, with the same text, and its size would go untested.
             f.frameCount = 1000000;
             // The product is 3.6 x 10^11 bytes, more than 32 bits can hold, so it must be formed
             // in a wider type before it is compared.
             f.mesh.animated[0] = 30000;  // 30000 x 12 bytes x 1000000 frames
             f.mesh.chunks[0].frameCount = 1000000;
         }, "bad chunk record"},
        {"frame chunk", [&](mrb::File &f) { chunked(f); f.mesh.frameChunks[1] = 1; }, "bad frame chunk index"},
        {"animated count", [](mrb::File &f) { f.mesh.animated[2] = 1000001; }, "implausible animated count"},
        {"plain animation", [](mrb::File &f) { f.mesh.animated[0] = 1; f.mesh.corners[0][0] = 0; }, "static section 7 too small"},
        {"animated size wraps", [](mrb::File &f) {
             // 2^19 positions x 6 bytes x 2^44 frames is 3 x 2^64 bytes: zero once wrapped.
             mrb::Sequence huge;
             huge.frameCount = 1u << 31;
             // 8192 x 2^31 gives the 2^44 frames. Both 8192 sequences and 2^19 positions lie under
             // their own limits, so only the size calculation can catch this file.
             f.sequences.assign(8192, huge);
             f.mesh.animated[0] = 1u << 19;
         }, "static section 7 too small"},
    };
    for (const Defect &d : defects) {
        Parsed p = Parse(Damaged(d));
        EXPECT_FALSE(p.ok) << d.what;
        EXPECT_EQ(p.error, d.error) << d.what;
    }
}

TEST_F(ModelReader, EveryTruncationIsALoadError)
{
    mrb::File f = mrb::TriangleModel();
    f.lights.push_back(mrb::Light{});
    std::string bytes = f.Build();
    uint32_t partA;
    // The size of part A is stored at byte 4. It is copied out because the string data need not be
    // aligned for a uint32_t.
    memcpy(&partA, bytes.data() + 4, 4);
    // Cut anywhere in part A, with size fields that claim nothing, so only the cursor fails.
    for (size_t cut = 24; cut < partA; cut += 7) {
        mrb::File g = f;
        // If the size fields kept their real values, the reader would report that they exceed the
        // file before its cursor ever ran out.
        g.partASizeOverride = 0;
        g.partBSizeOverride = 0;
        std::string b = g.Build().substr(0, cut);
        Parsed p = Parse(b);
        EXPECT_FALSE(p.ok) << cut;
        // Finding the prefix at position 0 is a starts-with test. The offset after it changes with
        // the cut, so it is not compared.
        EXPECT_EQ(p.error.rfind("truncated at 0x", 0), 0u) << cut << ": " << p.error;
    }
}

TEST_F(ModelReader, LoadPrintsWhyAFileIsRefusedAndCounts)
{
    mrb::File old = mrb::TriangleModel();
    old.version = 73;
    host.files["old.mrb"] = old.Build();
    mrb::File bad = mrb::TriangleModel();
    bad.magic2 = 0;
    host.files["bad.mrb"] = bad.Build();
    // One byte shorter than the smallest cut used in the truncation test; Load reports such a file
    // as old instead of truncated.
    host.files["short.mrb"] = mrb::TriangleModel().Build().substr(0, 23);
    host.files["good.mrb"] = mrb::TriangleModel().Build();
    // The load statistics are shared by the whole program, so counts left by other tests must be
    // cleared first.
    marrow::LoadStats() = {};

    EXPECT_FALSE(ModelData().Load("old.mrb"));
    EXPECT_FALSE(ModelData().Load("bad.mrb"));  // refused, the program goes on
    EXPECT_FALSE(ModelData().Load("short.mrb"));
    EXPECT_FALSE(ModelData().Load("missing.mrb"));
    EXPECT_TRUE(ModelData().Load("good.mrb"));
    // The missing file leaves no line here, unlike the three files that are found and refused.
    EXPECT_EQ(host.printed, "Marrow :old.mrb: version 73\n"
                            "Marrow :bad.mrb: Not a mrb file bad.mrb\n"
                            "Old file short.mrb\n");
    EXPECT_EQ(host.frees, host.loads);  // every engine buffer went back
    // Every call counts, including the three refused files and the missing one.
    EXPECT_EQ(marrow::LoadStats().count, 5);
}

TEST_F(ModelReader, ThunkFileLoadsEmpty)
{
    mrb::File f = mrb::TriangleModel();
    f.thunk = 1;
    host.files["t.mrb"] = f.Build();
    ModelData m;
    // A thunk file counts as a successful load, although the nodes and sequences written in it are
    // skipped.
    EXPECT_TRUE(m.Load("t.mrb"));
    EXPECT_EQ(host.printed, "Thunks are obsolete t.mrb\n");
    EXPECT_TRUE(m.nodes.empty());
    EXPECT_TRUE(m.sequences.empty());
}

// A list is a series of runs, each led by a signed 16-bit header. A positive header n is a strip
// of n corners, a negative one a fan of -n corners, and zero leads a count followed by plain
// triangles.
TEST(IndexList, StripsFansAndPlainLists)
{
    struct Case {
        std::vector<uint16_t> list;
        bool ok;
        std::vector<uint16_t> triangles;
    };
    const uint16_t a = 10, b = 11, c = 12, d = 13, e = 14;
    // Stored as 65532, which the decoder reads as -4 when it takes the header as signed.
    const uint16_t fan4 = (uint16_t)-4;
    // The strip of five gives abc, cbd and cde: the second triangle swaps two corners so that all
    // three keep the same winding. The fan of four gives abc and acd, both starting at its first
    // corner.
    const Case cases[] = {
        {{3, a, b, c}, true, {a, b, c}},
        {{5, a, b, c, d, e}, true, {a, b, c, c, b, d, c, d, e}},  // odd triangles swap
        {{fan4, a, b, c, d}, true, {a, b, c, a, c, d}},
        {{0, 4, a, b, c, d}, true, {a, b, c}},  // a trailing partial group is dropped
        {{3, a, b, c, 0, 3, d, e, a}, true, {a, b, c, d, e, a}},
        {{0}, true, {}},
        {{0, 5}, true, {}},  // at most one entry after the zero header
        {{}, true, {}},
        {{4, a, b, c}, false, {}},  // run past the end
        {{0, 4, a, b, c}, false, {}},
        {{0, (uint16_t)-1, a}, false, {}},
    };
    for (const Case &k : cases) {
        std::vector<uint16_t> tris;
        EXPECT_EQ(marrow::DecodeIndexList(k.list.data(), k.list.size(), tris), k.ok);
        // After a refusal the output may hold triangles from earlier runs, so its content is
        // compared only on success.
        if (k.ok) {
            EXPECT_EQ(tris, k.triangles);
        }
    }
}

// The weight belongs to the first frame: the result is b + (a - b) * w, so w = 1 gives frame a
// alone.
marrow::Matrix NodeAt(const ModelData &m, int node, int a, int b, float w)
{
    marrow::Matrix out;
    m.NodeMatrix(node, marrow::BlendState(a, b, w), out);
    return out;
}

TEST_F(ModelReader, PackedNodeFramesClampAndInterpolate)
{
    mrb::File f;
    mrb::Node n;
    n.name = "arm";
    n.positionScale = {0.5f, 1, 2};
    n.positionOffset = {10, 0, 0};
    // Each entry pairs a packed rotation with a packed position. 4095 is the largest value a
    // 12-bit component holds, so it shows whether the top bits survive.
    n.packed = {{0, mrb::PackPosition(2, 4, 6)}, {0, mrb::PackPosition(4, 8, 4095)}};
    f.nodes.push_back(n);
    Parsed p = Parse(f.Build());
    ASSERT_TRUE(p.ok) << p.error;

    // Frames 7 and 7 both clamp to entry 1, so x is 4 * 0.5 + 10 = 12 and z is 4095 * 2 = 8190.
    marrow::Matrix last = NodeAt(*p.model, 0, 2 + 5, 7, 1.0f);  // frame P + 5 uses P - 1
    EXPECT_FLOAT_EQ(last.m[12], 4 * 0.5f + 10);
    EXPECT_FLOAT_EQ(last.m[13], 8);
    EXPECT_FLOAT_EQ(last.m[14], 4095 * 2);
    marrow::Matrix half = NodeAt(*p.model, 0, 0, 1, 0.25f);
    // The packed values mix to 3.5, then scale and offset give 3.5 * 0.5 + 10 = 11.75.
    EXPECT_FLOAT_EQ(half.m[12], (2 * 0.25f + 4 * 0.75f) * 0.5f + 10);
    marrow::Basis r = marrow::UnpackRotation(0);
    EXPECT_FLOAT_EQ(half.m[0], r[0][0]);
    // Matrices are stored row by row with four floats to a row, so row 2, column 1 is element 2 *
    // 4 + 1 = 9. The position fills row 3, elements 12 to 14.
    EXPECT_FLOAT_EQ(half.m[9], r[2][1]);
    EXPECT_EQ(half.m[3], 0.0f);
    EXPECT_EQ(half.m[15], 1.0f);
}

TEST_F(ModelReader, TransformTracksInterpolateAndBlendKeepsRowLengths)
{
    mrb::File f;
    mrb::MatrixValue a, b, scaled;
    a.m[12] = 10;
    // The identity flag is a stored field, not worked out from the numbers, so it has to be
    // cleared by hand once the matrix is changed.
    a.identity = 0;
    b.m[12] = 20;
    b.identity = 0;
    mrb::Node n;
    n.transform = mrb::Track<mrb::MatrixValue>::Counted({a, b});
    mrb::Node ident;
    ident.transform = mrb::Track<mrb::MatrixValue>::Counted({mrb::MatrixValue{}, mrb::MatrixValue{}});
    mrb::Node blendNode;
    scaled.m[0] = scaled.m[5] = scaled.m[10] = 3;  // row lengths 3
    scaled.identity = 0;
    blendNode.transform = mrb::Track<mrb::MatrixValue>::Counted({mrb::MatrixValue{}, scaled});
    f.nodes = {n, ident, blendNode};
    Parsed p = Parse(f.Build());
    ASSERT_TRUE(p.ok) << p.error;

    // 20 + (10 - 20) * 0.25 = 17.5.
    EXPECT_FLOAT_EQ(NodeAt(*p.model, 0, 0, 1, 0.25f).m[12], 20 + (10 - 20) * 0.25f);
    EXPECT_FLOAT_EQ(NodeAt(*p.model, 0, 9, 9, 0.5f).m[12], 20);  // clamped to the last entry
    // Mixing two entries flagged as identity keeps the flag set.
    EXPECT_EQ(NodeAt(*p.model, 1, 0, 1, 0.5f).identity, 1);

    marrow::BlendState pose(0, 0, 1.0f);  // identity, blended halfway towards scale 3
    // The second frame pair is what the pose blends towards, and blend is the share of that pair.
    pose.frameA2 = pose.frameB2 = 1;
    pose.blend = 0.5f;
    marrow::Matrix out;
    p.model->NodeMatrixBlended(2, pose, out);
    // The row lengths 1 and 3 mix to 2, so scale survives the blend instead of being normalized
    // away with the rotation.
    EXPECT_NEAR(out.m[0], 2.0f, 1e-5);
    EXPECT_NEAR(out.m[5], 2.0f, 1e-5);
    EXPECT_NEAR(out.m[10], 2.0f, 1e-5);
    EXPECT_EQ(out.identity, 0);
}

TEST(PointTrack, SamplesAndBlendsTheSecondPair)
{
    marrow::VectorTrack t;
    t.constant = false;
    t.values = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
    marrow::BlendState pose(1, 2, 0.5f);
    // Frames 1 and 2 at equal weight give (10 + 20) / 2 = 15. Blending halfway to frame 0 below
    // gives 7.5.
    EXPECT_FLOAT_EQ(marrow::SamplePointTrack(t, pose)[0], 15);
    pose.frameA2 = pose.frameB2 = 0;
    pose.blend = 0.5f;
    EXPECT_FLOAT_EQ(marrow::SamplePointTrack(t, pose)[0], 7.5f);
    t.constant = true;
    // A constant track uses its first value whatever the pose asks for, even with three values
    // stored.
    EXPECT_FLOAT_EQ(marrow::SamplePointTrack(t, pose)[0], 0);
}

// Two sequences over frames 0-1 and 4-6 of an 8-frame model, one animated vertex.
mrb::File PlainAnimated()
{
    mrb::File f = mrb::TriangleModel();
    f.frameCount = 8;
    mrb::Sequence second;
    second.firstFrame = 4;
    second.frameCount = 3;
    // Leaves frames 2, 3 and 7 outside both sequences.
    f.sequences[0].frameCount = 2;
    f.sequences.push_back(second);
    f.mesh.animated[0] = 1;
    f.mesh.animated[2] = 1;
    // The first two references use animated entry 0, the third static entry 0, because ~0 is -1.
    f.mesh.corners[0] = {0, 0, ~0};
    f.mesh.positionScale = {2, 2, 2};
    f.mesh.positionOffset = {1, 0, 0};
    // Per sequence, per vertex, per frame: 2 frames, then 3.
    f.mesh.animatedPositions = {1, 0, 0, 2, 0, 0, 10, 0, 0, 11, 0, 0, 12, 0, 0};
    // Stored without gaps for unclaimed frames: frame 5 is the second frame of the second
    // sequence, so its entry is 2 + (5 - 4) = 3.
    f.mesh.animatedNormals = {0, 1, 2, 3, 4};
    return f;
}

TEST_F(ModelReader, PlainVertexDataPerSequenceAndZeroOutsideThem)
{
    Parsed p = Parse(PlainAnimated().Build());
    ASSERT_TRUE(p.ok) << p.error;
    float v[3];
    // Stored x goes through x * 2 + 1, so 10 at frame 4 gives 21. Frame -3 clamps to frame 0.
    // Frames 2, 7 and 99 must give plain 0, not the offset 1 that a stored zero would produce.
    struct {
        int frame;
        float x;
    } cases[] = {{0, 3}, {1, 5}, {4, 21}, {6, 25}, {-3, 3}, {7, 0}, {99, 0}, {2, 0}};
    for (auto c : cases) {
        p.model->VertexPositions(c.frame, v);
        EXPECT_FLOAT_EQ(v[0], c.x) << c.frame;
    }
    p.model->VertexNormals(5, v);
    const marrow::Direction &d = marrow::DirectionTable::At(3);
    EXPECT_EQ(v[0], d.x);
    EXPECT_EQ(v[2], d.z);
    p.model->VertexNormals(3, v);  // unclaimed
    EXPECT_EQ(v[0], 0.0f);
}

}  // namespace

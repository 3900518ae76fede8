// Drawing a 5000-triangle vertex-animated model lit per vertex by 8 lights through a counting
// GL table, as a ratio to decoding the same poses alone in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "abi/marrow_gl.h"
#include "builders/mrb_builder.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/matrix.h"
#include "marrow/object.h"
#include "marrow/pose_vertices.h"
#include "marrow/system.h"

namespace {

constexpr int kSide = 50;  // 50 x 50 quads: 5000 triangles
// 51 x 51 = 2601 grid points, few enough for the 16-bit corner numbers used below.
constexpr int kVertices = (kSide + 1) * (kSide + 1);
constexpr int kFrames = 10;
constexpr int kLights = 8;

// A global because the table's entries are lambdas without captures, which have nowhere else to
// keep a count. It is not reset, so readers take differences.
long g_calls;

// Every entry counts and does nothing else.
void CountingTable(marrow::GLTable &t)
{
    t.AlphaFunc = [](uint32_t, float) { g_calls++; };
    t.Begin = [](uint32_t) { g_calls++; };
    t.BindTexture = [](uint32_t, uint32_t) { g_calls++; };
    t.BlendFunc = [](uint32_t, uint32_t) { g_calls++; };
    t.Color4f = [](float, float, float, float) { g_calls++; };
    t.CullFace = [](uint32_t) { g_calls++; };
    t.DepthMask = [](uint8_t) { g_calls++; };
    t.DeleteTextures = [](int, const uint32_t *) { g_calls++; };
    t.Disable = [](uint32_t) { g_calls++; };
    t.Enable = [](uint32_t) { g_calls++; };
    t.End = [] { g_calls++; };
    // The one entry that must also write a result, since the caller reads the names back. All get
    // 1, which is enough because binding does nothing here, and it differs from 0, GL's default
    // texture.
    t.GenTextures = [](int n, uint32_t *names) {
        for (int i = 0; i < n; i++)
            names[i] = 1;
        g_calls++;
    };
    t.LoadMatrixf = [](const float *) { g_calls++; };
    t.MatrixMode = [](uint32_t) { g_calls++; };
    t.MultMatrixf = [](const float *) { g_calls++; };
    t.Normal3f = [](float, float, float) { g_calls++; };
    t.PolygonOffset = [](float, float) { g_calls++; };
    t.PopMatrix = [] { g_calls++; };
    t.PushMatrix = [] { g_calls++; };
    t.Rotatef = [](float, float, float, float) { g_calls++; };
    t.ShadeModel = [](uint32_t) { g_calls++; };
    t.TexCoord2f = [](float, float) { g_calls++; };
    t.TexEnvf = [](uint32_t, uint32_t, float) { g_calls++; };
    t.TexImage2D = [](uint32_t, int, int, int, int, int, uint32_t, uint32_t, const void *) { g_calls++; };
    t.TexParameteri = [](uint32_t, uint32_t, int) { g_calls++; };
    t.TexGeni = [](uint32_t, uint32_t, int) { g_calls++; };
    t.Vertex3f = [](float, float, float) { g_calls++; };
    t.LightModelfv = [](uint32_t, const float *) { g_calls++; };
    t.Lightf = [](uint32_t, uint32_t, float) { g_calls++; };
    t.Lightfv = [](uint32_t, uint32_t, const float *) { g_calls++; };
    t.Materialf = [](uint32_t, uint32_t, float) { g_calls++; };
    t.Materialfv = [](uint32_t, uint32_t, const float *) { g_calls++; };
}

// A waving grid: every vertex animated in position and normal over the frames, eight lamps.
mrb::File GridModel()
{
    mrb::File f = mrb::TriangleModel();
    // The file and its sequence each hold a frame count, and both must cover the ten frames
    // written below.
    f.frameCount = kFrames;
    f.sequences[0].frameCount = kFrames;
    f.box.mins = {-100, -100, -100};
    f.box.maxs = {100, 100, 100};
    mrb::Mesh &m = f.mesh;
    m.animated[0] = m.animated[2] = kVertices;
    m.positionScale = {0.1f, 0.1f, 0.1f};
    // The triangle's own corners must go, so that corner v is grid vertex v, as the index list
    // assumes.
    m.corners.clear();
    for (int v = 0; v < kVertices; v++) {
        // Frames run inside vertices: the entry for vertex v at a given frame is v * 10 + frame,
        // so vertex 53 at frame 3 is entry 533.
        for (int frame = 0; frame < kFrames; frame++) {
            int x = v % (kSide + 1), y = v / (kSide + 1);
            // Positions are stored as integers and scaled by 0.1: x and y run from -1000 to 1000,
            // or -100 to 100 units, which just fits the box. Vertex 53 is x 2, y 1; at frame 3 it
            // stores (-920, -960, 50), or (-92, -96, 5).
            m.animatedPositions.insert(m.animatedPositions.end(),
                                       {(int16_t)(x * 40 - 1000), (int16_t)(y * 40 - 1000), (int16_t)((x + frame) % 7 * 10)});
            // Values run from 4 to 11 and shift with the frame, so the normals change along with
            // the positions; vertex 53 at frame 3 gets 10.
            m.animatedNormals.push_back((uint8_t)(4 + (x + y + frame) % 8));
        }
        m.corners.push_back({(int16_t)v, (int16_t)v, ~0});
    }
    // Two leading entries, 0 and the corner count 15000, come before the triangles' corner
    // numbers.
    m.indexes = {0, (uint16_t)(kSide * kSide * 6)};
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            uint16_t a = (uint16_t)(y * (kSide + 1) + x), b = (uint16_t)(a + 1), c = (uint16_t)(a + kSide + 1),
                     d = (uint16_t)(c + 1);
            // Two triangles a quad sharing the diagonal a-d: the first quad gives 0, 1, 52 and 0,
            // 52, 51.
            m.indexes.insert(m.indexes.end(), {a, b, d, a, d, c});
        }
    // The size is taken after the loops and includes the two leading entries, so it is 15002.
    m.surfaces = {{0, 0, (uint16_t)m.indexes.size()}};
    for (int i = 0; i < kLights; i++) {
        mrb::Light light;
        light.node.name = "lamp" + std::to_string(i);
        // The lamps stand still in a row from x -80 to 60. The farthest grid point is about 208
        // units from a lamp, inside the outer distance of 300, so every lamp reaches every vertex.
        light.position = mrb::Track<mrb::Vec3>::Constant({(float)(i * 20 - 80), 0, 30});
        light.inner = mrb::Track<float>::Constant(50);
        light.outer = mrb::Track<float>::Constant(300);
        f.lights.push_back(light);
    }
    return f;
}

// Fixed draw settings, identical for each draw except the time, which the loop sets.
struct Params : MarrowRenderParams {
    Params()
    {
        time = 0;
        for (int k = 0; k < 3; k++)
            ambient[k] = lightVector[k] = origin[k] = eyePosition[k] = 0.2f;
        reserved0 = directionalLight = worldLights = specularAllowed = lightsAsDirections = 0;
        glLighting = glLightsAsDirections = glLinearAttenuation = forceShadow = shadowOnly = 0;
        noTextureAnimation = reserved1 = 0;
        shadowDarkness = additiveScale = 1.0f;
        shadowDistance = 100;
        trace = nullptr;
        shadowMode = 0;
        // Equal to kLights, so the limit leaves room for all the model's lamps; raise the two
        // together.
        maxLights = 8;
        worldMatrix = marrow::IdentityMatrix();
        skipLightCollection = 0;
    }
    // Gives one answer whatever is asked, so culling cannot vary the work from draw to draw.
    uint8_t Cull(const float *) override { return 0; }
};

void BM_DrawLitToDecodeRatio(benchmark::State &state)
{
    mrb::HostFiles host;
    host.files["Marrow/grid/idle.mrb"] = GridModel().Build();
    marrow::GLTable table{};
    CountingTable(table);
    // The library keeps a pointer to this local table, so it has to be taken back before the
    // function returns.
    marrow::LibraryState::Get().glTable = &table;
    marrow::System *system = marrow::System::Instance(marrow::SYSTEM_CLIENT);
    auto *object = static_cast<marrow::Object *>(system->CreateObject());
    // The sequence is registered with the .MRL extension while the host's file is stored as .mrb;
    // the rest of the path is the same in both.
    object->RegisterSequence("Marrow/grid/idle.MRL", 0);
    object->FinishRegistration(0);
    auto *inst = static_cast<marrow::Inst *>(object->CreateInstance());
    inst->Play(1, 0, 0, 0, 0, 0, 0);
    Params params;
    std::vector<float> positions, normals, texCoords;
    double drawSeconds = 0, decodeSeconds = 0;
    long drawCalls = 0;  // this run's draws only: the counter runs on over calibration runs
    float t = 0;
    for (auto _ : state) {
        // Time moves on at each iteration, so neither part is measured on one frozen pose.
        t += 0.037f;
        // Draw gets its time from here and SampleSequence gets t directly; they must agree for
        // both parts to work on the same pose.
        params.time = t;
        auto t0 = std::chrono::steady_clock::now();
        marrow::PoseSample sample;
        inst->SampleSequence(t, sample);
        // The vectors live outside the loop, so their storage can be reused rather than allocated
        // in every iteration.
        marrow::DecodePoseVertices(*sample.model, sample.pose, positions, normals, texCoords);
        benchmark::DoNotOptimize(positions.data());
        auto t1 = std::chrono::steady_clock::now();
        long callsBefore = g_calls;
        inst->Draw(&params);
        auto t2 = std::chrono::steady_clock::now();
        drawCalls += g_calls - callsBefore;
        decodeSeconds += std::chrono::duration<double>(t1 - t0).count();
        drawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Total over total, not an average of ratios: 30 ms of drawing against 10 ms of decoding gives
    // 3. The framework's own time covers both parts.
    state.counters["draw_to_decode"] = decodeSeconds > 0 ? drawSeconds / decodeSeconds : 0;
    state.counters["gl_calls_per_draw"] = state.iterations() ? (double)drawCalls / (double)state.iterations() : 0;
    state.counters["triangles"] = kSide * kSide * 2;
    // Purging comes before the table is taken away, so any GL call it makes still finds the
    // counting entries.
    Marrow_PurgeAll();
    marrow::LibraryState::Get().glTable = nullptr;
}
BENCHMARK(BM_DrawLitToDecodeRatio)->Unit(benchmark::kMicrosecond);

}  // namespace

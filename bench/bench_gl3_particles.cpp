// The GL stand-in's effects drawing under Mesa's software GL on a private Xvfb: a frame of the
// plain view (a lit room) against the same frame with a burst of 8192 sprite particles in front
// of it, in chains the way the effects hand them over, at two particle sizes. Counters:
// "ratio_to_plain" (burst frame time over plain frame time, same run) and "rss_growth_kb"
// (resident memory after the run less after the first frames). Without Xvfb, SDL or the module
// it reports why and skips.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "abi/fx_scene.h"
#include "abi/ref.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/gl3_host.h"

static const int WIDTH = 640, HEIGHT = 480;
static const int BURST = 8192;
static const int CHAIN_LENGTH = 512;  // an emitter's quads; a burst is several emitters
static const int CHAINS = BURST / CHAIN_LENGTH;
static const int PLAIN_SAMPLES = 20;  // plain frames timed before each burst run

// The renderer's host, started once for every benchmark and kept: GL, X and SDL live as long
// as the process.
static Gl3Host host(WIDTH, HEIGHT);

// Xvfb, SDL's video and the module, once for every benchmark; an empty text when ready.
static std::string StartRenderer(TalRefExports **tal)
{
    static std::string why = "not started";
    if (why != "not started") {
        *tal = host.tal;
        return why;
    }
    LIBRARY_ALLOCATIONS_BEGIN();  // for good
    host.quiet = true;
    why = host.Start(DV_REF_GL3, "1024x768x24", "bench");
    if (!why.empty())
        return why;
    if (!host.tal || !host.tal->TalRenderFrame)
        return why = "ref_gl3 lacks its effects drawing";
    bsp::Spec room = bsp::Room(38);
    room.faces = true;
    host.files["maps/bench.bsp"] = bsp::Build(room);
    host.files["textures/sprites/bench_flare.tga"] = tga::Solid(16, 16, 0xFFFFFFFF).Build();
    host.files["textures/sprites/bench_smoke.tga"] = tga::Solid(16, 16, 0x80FFFFFF).Build();
    host.re.BeginRegistration("bench");
    host.re.EndRegistration();
    *tal = host.tal;
    return why;
}

// ---- the scene

struct Scene {
    std::vector<FxSceneQuad> quads = std::vector<FxSceneQuad>(BURST);
    FxSceneChain chains[CHAINS] = {};
    FxSceneChain *chainList[CHAINS] = {};
    FxSceneRecord record{};
};

static unsigned seed = 7;
static float Random(float scale)
{
    seed = seed * 1103515245u + 12345u;
    return ((float)((seed >> 8) & 0xFFFF) / 65535.0f * 2 - 1) * scale;
}

// A burst 88 units ahead of the eye, 80 across: half additive flares (sparks), half smoke puffs
// of the given half size (flares half that).
static void MakeScene(Scene &s, float size)
{
    for (int c = 0; c < CHAINS; c++) {
        bool flare = c % 2 == 0;
        for (int i = 0; i < CHAIN_LENGTH; i++) {
            FxSceneQuad &q = s.quads[(size_t)(c * CHAIN_LENGTH + i)];
            q = FxSceneQuad{};
            float r = 40 * sqrtf(fabsf(Random(1)));
            float dir[3] = {Random(1), Random(1), Random(1)};
            float len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]) + 1e-6f;
            const float centre[3] = {128, 128, 64};
            for (int k = 0; k < 3; k++)
                q.origin[k] = centre[k] + dir[k] / len * r;
            q.extent[0] = q.extent[1] = flare ? size / 2 : size;
            q.cosOrWidth = 1;
            q.rgba[0] = 255;
            q.rgba[1] = (uint8_t)(flare ? 200 : 120);
            q.rgba[2] = (uint8_t)(flare ? 80 : 120);
            q.rgba[3] = (uint8_t)(flare ? 255 : 90);
            q.sprite = flare ? "textures/sprites/bench_flare" : "textures/sprites/bench_smoke";
            q.flags = (uint16_t)(FXQ_SPRITE | (flare ? FXQ_ADDITIVE : 0));
            q.minusOne = q.leaf = -1;
            q.next = i + 1 < CHAIN_LENGTH ? &q + 1 : nullptr;
        }
        s.chains[c].first = &s.quads[(size_t)(c * CHAIN_LENGTH)];
        s.chains[c].count = CHAIN_LENGTH;
        s.chainList[c] = &s.chains[c];
    }
    s.record = host.EffectsView(40, 128, 64);
    s.record.chains = s.chainList;
}

static void Frame(TalRefExports *tal, Scene &s, bool burst)
{
    s.record.chain_count = burst ? CHAINS : 0;
    host.re.BeginFrame(0);
    tal->TalRenderFrame(&s.record);
    host.re.EndFrame();  // the frame is copied aside and swapped: software GL has finished it
}

static long ResidentKb(void)
{
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The renderer with the scene made at the given particle half size; null, the benchmark
// skipped, where the renderer cannot run.
static TalRefExports *Prepare(benchmark::State &state, Scene &scene, float size)
{
    TalRefExports *tal = nullptr;
    std::string why = StartRenderer(&tal);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return nullptr;
    }
    MakeScene(scene, size);
    return tal;
}

static void BM_PlainView(benchmark::State &state)
{
    static Scene scene;
    TalRefExports *tal = Prepare(state, scene, 1);
    if (!tal)
        return;
    Frame(tal, scene, false);  // the first frame makes the programs and uploads the textures
    for (auto _ : state)
        Frame(tal, scene, false);
}
BENCHMARK(BM_PlainView)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Burst8192(benchmark::State &state)
{
    static Scene scene;
    TalRefExports *tal = Prepare(state, scene, (float)state.range(0));
    if (!tal)
        return;
    Frame(tal, scene, true);  // the first frames make the arrays and upload the sprites
    Frame(tal, scene, true);
    Clock::time_point p0 = Clock::now();
    for (int i = 0; i < PLAIN_SAMPLES; i++)
        Frame(tal, scene, false);
    double plain_s = Seconds(p0, Clock::now()) / PLAIN_SAMPLES;
    long rss_start = ResidentKb();
    double burst_s = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        Frame(tal, scene, true);
        burst_s += Seconds(t0, Clock::now());
    }
    double per_frame = state.iterations() ? burst_s / (double)state.iterations() : 0;
    state.counters["ratio_to_plain"] = plain_s > 0 ? per_frame / plain_s : 0;
    state.counters["plain_ms"] = plain_s * 1e3;
    state.counters["burst_ms"] = per_frame * 1e3;
    state.counters["rss_growth_kb"] = (double)(ResidentKb() - rss_start);
    state.counters["rss_kb"] = (double)ResidentKb();
}
// Half sizes of 1 (sparks and debris) and 4 units (smoke, where filling the pixels dominates).
BENCHMARK(BM_Burst8192)->ArgName("size")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

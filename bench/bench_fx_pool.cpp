// Effect starts: into a pool full of world effects at 1024 different distances (every start
// scans them all for a victim and is dropped, so the pool stays full), against starts into an
// empty pool in the same run; the ratio is the counter "ratio_to_empty".
// Filling one effect's particle list to the pool's 8192 particles, against the same spawns
// spread over all 1024 slots, where no list grows past 8; the ratio is the counter
// "ratio_to_short_lists" (an append that walked the list would make it grow with the count).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_particle.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"

static int Quiet(const char *) { return 1; }

static FxEffectDef bench_def;

static void Start(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    Com_SetPrintHook(Quiet);
    Z_Init();
    Cmd_Init();
    Cvar_Init();
    Cbuf_Init();
    FX_Init();
    memset(&cl, 0, sizeof(cl));
    strcpy(bench_def.name, "bench");
    bench_def.loaded = 1;
    bench_def.image.count = 1;
    bench_def.image.primitives[0].type = FX_PRIM_EMITTER;
    bench_def.image.primitives[0].emitter.interval = {1, 1};
    bench_def.image.primitives[0].emitter.duration = {100, 100};
}

static int StartAt(float x)
{
    FxStartParams params;
    FX_InitStartParams(&params);
    params.origin[0] = x;
    return FX_StartEffect(&bench_def, &params, 2);
}

static double EmptyStartSeconds(int n)
{
    FX_ClearPool();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++)
        FX_FreePoolSlot(StartAt(100));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static void BM_StartIntoFullPool(benchmark::State &state)
{
    Start();
    FX_ClearPool();
    for (int i = 0; i < FX_POOL_SLOTS; i++)
        StartAt(2000 + (float)i);
    int64_t n = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(StartAt(5000));
        n++;
    }
    double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double empty = EmptyStartSeconds((int)n);
    state.counters["ratio_to_empty"] = empty > 0 ? full / empty : 0;
    FX_ClearPool();
}
BENCHMARK(BM_StartIntoFullPool);

static void BM_StartIntoEmptyPool(benchmark::State &state)
{
    Start();
    FX_ClearPool();
    for (auto _ : state)
        FX_FreePoolSlot(StartAt(100));
}
BENCHMARK(BM_StartIntoEmptyPool);

static FxEffectDef fill_def;

// One emitter whose billboards live for a day: every spawn stays in the list.
static int StartFillEffect(void)
{
    strcpy(fill_def.name, "fill");
    fill_def.loaded = 1;
    fill_def.image.count = 1;
    FxEmitterRecord &e = fill_def.image.primitives[0].emitter;
    fill_def.image.primitives[0].type = FX_PRIM_EMITTER;
    e.interval = {1, 1};
    e.duration = {100, 100};
    e.particle.life = {86400, 86400};
    e.particle.alpha = {255, 255};
    e.particle.startWidth = e.particle.endWidth = e.particle.startHeight = e.particle.endHeight = {4, 4};
    FxStartParams params;
    FX_InitStartParams(&params);
    return FX_StartEffect(&fill_def, &params, 2);
}

// Spawns the pool's particles into the given slots in turn.
static double SpawnSeconds(const int *slots, int count)
{
    const vec3_t at = {0, 0, 0}, forward = {1, 0, 0}, right = {0, 1, 0}, up = {0, 0, 1};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < FX_MAX_PARTICLES; i++)
        FX_SpawnElement(slots[i % count], 0, at, 0, at, forward, right, up, 1, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static void Reset(void)
{
    FX_ClearPool();
    FX_ClearParticles();
}

static void BM_FillOneEffect(benchmark::State &state)
{
    Start();
    static int slots[FX_POOL_SLOTS];
    double one = 0, spread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        int slot = StartFillEffect();
        state.ResumeTiming();
        one += SpawnSeconds(&slot, 1);
        state.PauseTiming();
        if (*FX_SlotLiveParticles(slot, 0) != FX_MAX_PARTICLES)
            state.SkipWithError("the effect did not take every particle");
        Reset();
        for (int &s : slots)
            s = StartFillEffect();
        spread += SpawnSeconds(slots, FX_POOL_SLOTS);
        state.ResumeTiming();
    }
    state.counters["ratio_to_short_lists"] = spread > 0 ? one / spread : 0;
    Reset();
}
BENCHMARK(BM_FillOneEffect)->Unit(benchmark::kMicrosecond);

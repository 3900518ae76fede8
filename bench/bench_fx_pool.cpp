// Effect starts: into a pool full of world effects at 1024 different distances (every start
// scans them all for a victim and is dropped, so the pool stays full), against starts into an
// empty pool in the same run; the ratio is the counter "ratio_to_empty".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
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

// The blast of impacts: 100 blasts in one frame, then the particle steps until their fire and
// smoke are gone, on a builder map of scattered blocks; reported per blast as a multiple of one
// world trace of the same length timed in the same run (counter "ratio_to_trace").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_particle.h"
#include "client/effects/fx_tent.h"
#include "core/collision/cmodel.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "bench_engine.h"
#include "tools/writers/bsp_builder.h"

static const int BLASTS = 100;
static const float STEP = 1.0f / 60;
static const int STEPS_AFTER = 36;  // the longest blast particle lives 500 ms
static const int TRACES = 3200;     // as many as the blasts' rays

static void Start(void)
{
    if (!Bench_StartQuietEngine())
        return;
    FX_Init();
    std::string file = bsp::Build(bsp::Scatter(96, 4321));
    unsigned sum = 0;
    CM_LoadMapFromMemory("maps/bench_fx.bsp", file.data(), (int)file.size(), &sum);
    memset(&cl, 0, sizeof(cl));
    SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
}

// The 100 payloads, spread over the map's middle a little above the floor.
static void WriteBlasts(void)
{
    SZ_Clear(&net_message);
    for (int i = 0; i < BLASTS; i++) {
        const vec3_t at = {1600.0f + (float)(i % 10) * 90, 1600.0f + (float)(i / 10) * 90, 24};
        MSG_WritePos(&net_message, at);
        MSG_WriteByte(&net_message, 0);
    }
    net_message.readcount = 0;
}

static void BM_ImpactSprayBlasts(benchmark::State &state)
{
    Start();
    using Clock = std::chrono::steady_clock;
    double blast_s = 0, trace_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FX_ClearParticles();
        FX_ClearDebris();
        WriteBlasts();
        state.ResumeTiming();
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < BLASTS; i++)
            FX_ImpactSpray();
        for (int i = 0; i < STEPS_AFTER; i++)
            FX_RunParticles(STEP);
        Clock::time_point t1 = Clock::now();
        float reach = 0;
        for (int i = 0; i < TRACES; i++) {
            const vec3_t from = {1600.0f + (float)(i % 10) * 90, 1600.0f + (float)(i / 10 % 10) * 90, 40};
            const vec3_t to = {from[0] + (float)(i % 7) * 36 - 108, from[1] + (float)(i % 5) * 50 - 100,
                               from[2] + (float)(i % 9) * 35 - 36};
            reach += FX_TraceWorld(from, nullptr, nullptr, to, 1, nullptr).fraction;
        }
        Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(reach);
        blast_s += std::chrono::duration<double>(t1 - t0).count();
        trace_s += std::chrono::duration<double>(t2 - t1).count();
    }
    double per_blast = blast_s / ((double)state.iterations() * BLASTS);
    double per_trace = trace_s / ((double)state.iterations() * TRACES);
    state.counters["blast_us"] = per_blast * 1e6;
    state.counters["trace_us"] = per_trace * 1e6;
    state.counters["ratio_to_trace"] = per_trace > 0 ? per_blast / per_trace : 0;
}
BENCHMARK(BM_ImpactSprayBlasts)->Unit(benchmark::kMillisecond);

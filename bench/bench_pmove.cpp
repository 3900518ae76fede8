// Player movement: moves per second for a walking player and a stuck one on a generated map.
#include <benchmark/benchmark.h>

#include "core/pmove_harness.h"

using namespace pmtest;

namespace {

// A 4096-unit room with 400 scattered blocks; the same map for every run.
const bsp::Spec &ScatterMap()
{
    static const bsp::Spec spec = bsp::Scatter(400, 1234);
    return spec;
}

void LoadScatter() { LoadMap(ScatterMap()); }

// Walks in a slow circle through the blocks: slides, steps and the odd jump.
template <class Rec> void WalkInCircles(benchmark::State &state, Rec pm)
{
    LoadScatter();
    int i = 0;
    for (auto _ : state) {
        Apply(pm, {.fm = 200, .sm = (i & 64) ? 50 : 0, .um = (i % 97 == 0) ? 200 : 0, .yaw = (float)(i % 720) * 0.5f});
        Move(pm);
        benchmark::DoNotOptimize(pm.s.origin);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PmoveWalking(benchmark::State &state) { WalkInCircles(state, Player(2048, 2048, STAND_Z)); }
BENCHMARK(BM_PmoveWalking);

// Inside a block: every move runs the full emergency search and fails the final snap.
void BM_PmoveStuck(benchmark::State &state)
{
    LoadScatter();
    const bsp::Brush &b = ScatterMap().world.back();
    PmoveState pm = Player((b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2, (b.mins[2] + b.maxs[2]) / 2);
    const PmState start = pm.s;
    for (auto _ : state) {
        pm.s = start;
        pm.cmd.msec = 16;
        pm.cmd.forwardMove = 200;
        Pmove_Context(&pm);
        benchmark::DoNotOptimize(pm.s.origin);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PmoveStuck);

// The protocol-34 movement over the same walk.
void BM_Pmove34Walking(benchmark::State &state) { WalkInCircles(state, Player34(2048, 2048, STAND_Z)); }
BENCHMARK(BM_Pmove34Walking);

}  // namespace

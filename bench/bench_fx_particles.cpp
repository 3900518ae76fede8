// The particle step: 8192 live billboards stepped once, free-flying and colliding with a
// builder map of scattered blocks, timed against a loop that only moves 8192 positions in the
// same run; the ratio is the counter "ratio_to_move".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_particle.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "bench_engine.h"
#include "tools/writers/bsp_builder.h"

// The pool's full size, so a burst needs the whole pool free, which is why Spawn clears it before
// adding anything.
static const int COUNT = FX_MAX_PARTICLES;
static const float STEP = 1.0f / 60;
// At 1/60 s a step this makes a new burst after every 2 simulated seconds.
static const int STEPS_PER_SPAWN = 120;  // bounces slow the particles: a fresh burst now and then


static void Start(void)
{
    // Passes only once per process: the later runs of the benchmark, for either argument, reuse
    // the loaded map and the effects set up here.
    if (!Bench_StartQuietEngine())
        return;
    FX_Init();
    std::string file = bsp::Build(bsp::Scatter(96, 4321));
    unsigned sum = 0;
    CM_LoadMapFromMemory("maps/bench_fx.bsp", file.data(), (int)file.size(), &sum);
    memset(&cl, 0, sizeof(cl));
}

static unsigned seed = 1;
// A linear congruential step whose unsigned overflow simply wraps; bits 8 to 23 are mapped to
// -scale..scale. The first call from seed 1 gives 1103527590, whose bits are 50814, so Random(600)
// is about 330.4. The seed starts the same in every process and runs on from burst to burst.
static float Random(float scale)
{
    seed = seed * 1103515245u + 12345u;
    return ((float)((seed >> 8) & 0xFFFF) / 65535.0f * 2 - 1) * scale;
}

// A burst of billboards spread over the map's middle, flying at up to 400 units a second.
static void Spawn(bool collide)
{
    FX_ClearParticles();
    FxParticleSpawn spawn;
    FX_InitParticleSpawn(&spawn);
    spawn.sprite = 0;
    spawn.width = spawn.height = 4;
    // Far longer than a burst is kept, so particles do not age out and the load stays even between
    // bursts.
    spawn.life = 1e9f;
    for (int i = 0; i < COUNT; i++) {
        // Spans 1448 to 2648 in x and y and 24 to 104 in z.
        const vec3_t at = {2048 + Random(600), 2048 + Random(600), 64 + Random(40)};
        VectorSet(spawn.velocity, Random(400), Random(400), Random(200));
        VectorSet(spawn.accel, 0, 0, -400);
        FxParticle *p = FX_NewParticle(at, &spawn);
        // Only this flag differs between the two arguments; bounce and box are set in both.
        p->collide = collide;
        p->bounce = 0.8f;
        VectorSet(p->boxMins, -1, -1, -1);
        VectorSet(p->boxMaxs, 1, 1, 1);
    }
}

// The yardstick: flat arrays with three floats a particle, moved with no life, acceleration or
// collision.
struct Positions {
    std::vector<float> position = std::vector<float>(COUNT * 3), velocity = std::vector<float>(COUNT * 3);
    void Fill()
    {
        for (int i = 0; i < COUNT * 3; i++) {
            position[i] = Random(600);
            velocity[i] = Random(400);
        }
    }
    void Move()
    {
        for (int i = 0; i < COUNT * 3; i++)
            position[i] += velocity[i] * STEP;
    }
};

static void BM_StepBillboards(benchmark::State &state)
{
    Start();
    bool collide = state.range(0) != 0;
    Positions plain;
    plain.Fill();
    using Clock = std::chrono::steady_clock;
    double step_s = 0, move_s = 0;
    int steps = 0;
    for (auto _ : state) {
        // True on the first iteration too, so the pool is full before the first step. Spawning
        // stays out of both the framework's time and t0.
        if (steps++ % STEPS_PER_SPAWN == 0) {
            state.PauseTiming();
            Spawn(collide);
            state.ResumeTiming();
        }
        Clock::time_point t0 = Clock::now();
        FX_RunParticles(STEP);
        Clock::time_point t1 = Clock::now();
        // Timed right after the step in the same iteration, so a slow spell of the machine weighs
        // on both sums. The framework's own time covers both parts; step_us holds the step alone.
        plain.Move();
        Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(plain.position.data());
        step_s += std::chrono::duration<double>(t1 - t0).count();
        move_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_to_move"] = move_s > 0 ? step_s / move_s : 0;
    state.counters["step_us"] = step_s * 1e6 / (double)state.iterations();
    state.counters["move_us"] = move_s * 1e6 / (double)state.iterations();
    // A count below COUNT here means the last steps ran on a lighter load than the ratio suggests.
    state.counters["live"] = FX_CountParticles().live;
}
BENCHMARK(BM_StepBillboards)->Arg(0)->Arg(1)->ArgName("collide")->Unit(benchmark::kMicrosecond);

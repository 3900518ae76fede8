// dvlight: pass A on a generated voxel cave with 1 thread and with 8, and the speed-up between them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/builders/lit_bsp_builder.h"
#include "tools/dvlight/dvlight.h"

namespace {

std::string CaveMap()
{
    bsp::LitSpec spec = bsp::VoxelMap(24, 24, 4, 64, 0.2f, 11);
    for (int i = 0; i < 24; i++) {
        float x = 96.f + 64 * (i % 6) * 4, y = 96.f + 64 * (i / 6) * 5, z = 100;
        spec.lights.push_back({{x, y, z}, {1, 0.9f, 0.8f}, 400, i % 3 == 2 ? 2 : 1});
    }
    spec.base.entities = "{\n\"classname\" \"worldspawn\"\n\"_sun_angle\" \"40 55\"\n}\n";
    return bsp::BuildLit(spec);
}

bool Load(const std::string &map)
{
    LT_Reset();
    LT_QuietErrors(1);
    lt.set.ls = -1;
    return LT_LoadBspData((const uint8_t *)map.data(), map.size()) != 0;
}

double TimePassA(int threads)
{
    omp_set_num_threads(threads);
    double t0 = omp_get_wtime();
    LT_DirectPass();
    return omp_get_wtime() - t0;
}

void BM_PassAThreads(benchmark::State &state)
{
    static const std::string map = CaveMap();
    if (!Load(map)) {
        state.SkipWithError("map did not load");
        return;
    }
    double t1 = 0, t8 = 0;
    bool same = true;
    for (auto _ : state) {
        t1 = TimePassA(1);
        std::vector<float> terms = lt.terms;
        t8 = TimePassA(8);
        same = same && terms.size() == lt.terms.size() &&
               memcmp(terms.data(), lt.terms.data(), terms.size() * sizeof(float)) == 0;
    }
    if (!same)
        state.SkipWithError("pass A differs between 1 and 8 threads");
    state.counters["samples"] = lt.num_samples;
    state.counters["t1_s"] = t1;
    state.counters["t8_s"] = t8;
    state.counters["speedup"] = t8 > 0 ? t1 / t8 : 0;
}
BENCHMARK(BM_PassAThreads)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

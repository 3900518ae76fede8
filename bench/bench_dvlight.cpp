// dvlight: pass A, and a whole relight phase by phase, on generated voxel caves with 1 thread and with 8;
// reports the speed-ups and checks that both thread counts give the same result.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/writers/lit_bsp_builder.h"
#include "tools/dvlight/dvlight.h"

namespace {

// A cave with lights over its floor: every third a spot, and lamp patches on some of the roof's undersides.
std::string CaveMap(int size, int lights)
{
    bsp::LitSpec spec = bsp::VoxelMap(size, size, 4, 64, 0.2f, 11);
    for (int i = 0; i < lights; i++) {
        // The strides 7 and 5 scatter the lights over the cells: with size 24, light 4 lands at x
        // = 96 + 64 × 4 = 352 and y = 96 + 64 × 20 = 1376. The pattern repeats after size lights.
        float x = 96.f + 64 * (float)((i * 7) % size), y = 96.f + 64 * (float)((i * 5) % size), z = 100;
        spec.lights.push_back({{x, y, z}, {1, 0.9f, 0.8f}, 400, i % 3 == 2 ? 2 : 1});
    }
    int patches = 0;
    // Faces are changed in place, while only spec.lights grows, so the loop's references stay
    // valid. The 448 test thins the patches out: a corner at (192, 256) passes, one at (192, 192)
    // doesn't.
    for (bsp::LitRect &r : spec.faces)
        if (r.axis == 2 && r.sign < 0 && r.flags == 0 && patches < lights && (int)(r.lo[0] + r.lo[1]) % 448 == 0) {
            r.flags = 1;
            r.texture = "lights/panel";
            spec.lights.push_back({{(r.lo[0] + r.hi[0]) / 2, (r.lo[1] + r.hi[1]) / 2, r.dist}, {1, 1, 1}, 30000, 0});
            patches++;
        }
    spec.fill = {60, 60, 60};
    spec.base.entities = "{\n\"classname\" \"worldspawn\"\n\"_sun_angle\" \"40 55\"\n}\n";
    return bsp::BuildLit(spec);
}

// The test script's smoke run wants the code paths, not the measurement: it gets a smaller cave.
int CaveSize(int size)
{
    // Only the variable's presence counts, not its value. A size of 24 becomes 6, and 32 becomes
    // 8; the number of lights stays as it was.
    return getenv("DRAVIK_BENCH_SMOKE") ? size / 4 : size;
}

// Loads the map into the global lt, replacing what was there, so callers must copy any result they
// want to keep across a call. The settings go in after the reset and before the load.
bool Load(const std::string &map, int sky, int bounce, int ss)
{
    LT_Reset();
    LT_QuietErrors(1);
    lt.set.ls = -1;
    lt.set.sky = sky;
    lt.set.bounce = bounce;
    lt.set.ss = ss;
    return LT_LoadBspData((const uint8_t *)map.data(), map.size()) != 0;
}

double Seconds(double t0) { return omp_get_wtime() - t0; }

void BM_PassAThreads(benchmark::State &state)
{
    static const std::string map = CaveMap(CaveSize(24), 24);
    if (!Load(map, 64, 128, 4)) {
        state.SkipWithError("map did not load");
        return;
    }
    double t1 = 0, t8 = 0;
    bool same = true;
    for (auto _ : state) {
        omp_set_num_threads(1);
        double t0 = omp_get_wtime();
        LT_DirectPass();
        t1 = Seconds(t0);
        // The second pass works on the same lt, so the single-threaded terms are copied first.
        std::vector<float> terms = lt.terms;
        omp_set_num_threads(8);
        t0 = omp_get_wtime();
        LT_DirectPass();
        t8 = Seconds(t0);
        // The comparison is exact, with no tolerance: even a different order of float additions
        // between threads would show up as a difference.
        same = same && terms == lt.terms;
    }
    if (!same)
        state.SkipWithError("pass A differs between 1 and 8 threads");
    state.counters["samples"] = lt.num_samples;
    state.counters["t1_s"] = t1;
    state.counters["t8_s"] = t8;
    state.counters["speedup"] = t8 > 0 ? t1 / t8 : 0;
}
BENCHMARK(BM_PassAThreads)->Unit(benchmark::kMillisecond)->Iterations(1);

// Wall-clock seconds of each phase, and the finished output. The total also includes the load, the
// hashing, both fits and the composing, so it is more than the sum of the four phases.
struct Phases {
    double a, sun, b, c, total;
    std::vector<uint8_t> lighting, dirs;
};

// Runs the whole relight from a fresh load, so that nothing from the previous thread count carries
// over.
Phases Relight(const std::string &map, int threads)
{
    Phases p{};
    omp_set_num_threads(threads);
    double start = omp_get_wtime();
    Load(map, 16, 16, 2);
    LT_HashLighting();
    double t0 = omp_get_wtime();
    LT_DirectPass();
    p.a = Seconds(t0);
    t0 = omp_get_wtime();
    LT_SunSearch();
    p.sun = Seconds(t0);
    double w1[LT_MAX_COLUMNS], w2[LT_MAX_COLUMNS], r2, mae;
    // The order matters: the weights of this first fit drive the bounces, and the second fit, made
    // after them, supplies the weights for the hires pass.
    LT_FitTerms(31, 1, w1, &r2, &mae);
    t0 = omp_get_wtime();
    LT_RunBounces(w1);
    p.b = Seconds(t0);
    LT_FitTerms(63, 0, w2, &r2, &mae);
    t0 = omp_get_wtime();
    LT_HiresPass(w2);
    p.c = Seconds(t0);
    LT_ComposeLighting();
    p.total = Seconds(start);
    // Copies the lighting out of the file image, because the next Relight loads over lt.
    p.lighting.assign(lt.file.begin() + (long)lt.lightofs, lt.file.begin() + (long)(lt.lightofs + lt.lightlen));
    p.dirs = lt.dirblock;
    return p;
}

void BM_RelightThreads(benchmark::State &state)
{
    static const std::string map = CaveMap(CaveSize(32), 40);
    Phases one{}, eight{};
    for (auto _ : state) {
        one = Relight(map, 1);
        eight = Relight(map, 8);
    }
    if (one.lighting != eight.lighting || one.dirs != eight.dirs)
        state.SkipWithError("the lighting differs between 1 and 8 threads");
    // These counts are read from lt as the 8-thread run left it.
    state.counters["luxels"] = lt.num_samples;
    state.counters["patches"] = lt.num_patches;
    state.counters["lights"] = lt.num_points;
    // Counters ending in _x are speed-ups: 8 seconds on one thread against 2 on eight gives 4.
    state.counters["A_x"] = one.a / eight.a;
    state.counters["sun_x"] = one.sun / eight.sun;
    state.counters["B_x"] = one.b / eight.b;
    state.counters["C_x"] = one.c / eight.c;
    state.counters["all_x"] = one.total / eight.total;
    state.counters["A_1t_s"] = one.a;
    state.counters["sun_1t_s"] = one.sun;
    state.counters["B_1t_s"] = one.b;
    state.counters["C_1t_s"] = one.c;
    state.counters["all_1t_s"] = one.total;
    state.counters["all_8t_s"] = eight.total;
}
// One iteration already holds two full relights, so the library is kept from repeating it.
BENCHMARK(BM_RelightThreads)->Unit(benchmark::kMillisecond)->Iterations(1);

// Loading a map with 14,000 lights, as many light entities and a million empty braces: matching lights
// to entities is indexed, so the load stays well under a second (it was lights x entities).
void BM_LoadManyLights(benchmark::State &state)
{
    // Built once and before the timed loop, so generating the map isn't part of the measured load.
    static const std::string map = [] {
        bsp::LitSpec spec = bsp::LitRoom();
        std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
        for (int i = 0; i < 14000; i++) {
            // Lays the lights out in rows of 100, 2 units apart: the last one, 13999, is at (198,
            // 278). Its entity gets the same origin in the text, so each light has an entity to be
            // matched with.
            float x = (float)(i % 100) * 2, y = (float)(i / 100) * 2;
            spec.lights.push_back({{x, y, 64}, {1, 1, 1}, 300, 1 + i % 2});
            text += "{\"classname\" \"light\" \"origin\" \"" + std::to_string(x) + " " + std::to_string(y) +
                    " 64\" \"_cone\" \"20\" \"target\" \"t" + std::to_string(i) + "\"}\n";
        }
        text.append(2000000, ' ');
        // Overwrites the 2,000,000 appended spaces two at a time, which makes the million empty
        // entities. The even count keeps i + 1 inside the string.
        for (size_t i = text.size() - 2000000; i < text.size(); i += 2)
            text[i] = '{', text[i + 1] = '}';
        spec.base.entities = text;
        return bsp::BuildLit(spec);
    }();
    for (auto _ : state)
        if (!Load(map, 64, 128, 4))
            state.SkipWithError("map did not load");
    state.counters["lights"] = lt.num_points;
    state.counters["map_MB"] = (double)map.size() / (1 << 20);
}
BENCHMARK(BM_LoadManyLights)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

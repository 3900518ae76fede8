// Traces per second through the collision tree on a generated map of 5000 brushes,
// against a brute-force reference that clips the move against every brush in turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/collision/cmodel.h"
#include "core/common.h"
#include "tools/writers/bsp_builder.h"

namespace {

const int BRUSHES = 5000;
// Run cycles through this many moves, so a benchmark with more iterations repeats them from the
// first.
const int MOVES = 1024;
const int MASK = CONTENTS_SOLID;

struct Move {
    vec3_t start, end;
};

std::vector<Move> moves;

// Builds the map and fills moves on the first call only, as the initialiser of a function static.
// If the initialiser throws, the static stays unset and the next call tries again.
void LoadOnce()
{
    static bool loaded = [] {
        static char printed[4096];
        Com_BeginRedirect(1, printed, sizeof(printed), [](int, char *) {});
        std::string file = bsp::Build(bsp::Scatter(BRUSHES, 7));
        unsigned sum;
        try {
            CM_LoadMapFromMemory("maps/bench.bsp", file.data(), (int)file.size(), &sum);
        } catch (const ComErrorJump &) {
            throw std::runtime_error(std::string("bench map refused: ") + Com_LastError());
        }
        Com_EndRedirect();
        // More brushes than asked for are accepted; only a loss would make the measurement smaller
        // than its name says.
        if (CM_Tables().numBrushes < BRUSHES)
            throw std::runtime_error("bench map lost brushes");
        // Fixed seeds here and in Scatter keep the map and the moves the same from run to run, so
        // timings can be compared.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> xy(16, 4080), z(16, 496), step(-512, 512);
        for (int i = 0; i < MOVES; i++) {
            Move m{{xy(rng), xy(rng), z(rng)}, {}};
            for (int j = 0; j < 3; j++)
                m.end[j] = m.start[j] + step(rng);
            moves.push_back(m);
        }
        return true;
    }();
    (void)loaded;
}

// The same clip as the tree's leaves do, applied to every brush of the map.
float BruteFraction(const vec3_t p1, const vec3_t p2, const vec3_t mins, const vec3_t maxs)
{
    const CmTables &t = CM_Tables();
    bool ispoint = !mins[0] && !mins[1] && !mins[2] && !maxs[0] && !maxs[1] && !maxs[2];
    float best = 1;
    for (int b = 0; b < t.numBrushes; b++) {
        const MapBrush &brush = t.brushes[b];
        if (!(brush.contents & MASK) || !brush.numsides)
            continue;
        float enter = -1, leave = 1;
        bool startout = false, miss = false;
        for (int s = 0; s < brush.numsides && !miss; s++) {
            const Plane *p = t.brushsides[brush.firstbrushside + s].plane;
            float dist = p->dist;
            if (!ispoint)
                for (int j = 0; j < 3; j++)
                    dist -= (p->normal[j] < 0 ? maxs[j] : mins[j]) * p->normal[j];
            float d1 = p1[0] * p->normal[0] + p1[1] * p->normal[1] + p1[2] * p->normal[2] - dist;
            float d2 = p2[0] * p->normal[0] + p2[1] * p->normal[1] + p2[2] * p->normal[2] - dist;
            if (d1 > 0)
                startout = true;
            // A move that starts in front of one side and gets no nearer to it can't touch the
            // convex brush. This also takes out equal positive distances, so the divisions below
            // never have a zero divisor.
            if (d1 > 0 && d2 >= d1)
                miss = true;
            else if (d1 <= 0 && d2 <= 0)
                continue;
            else if (d1 > d2)
                enter = std::max(enter, (d1 - DIST_EPSILON) / (d1 - d2));
            else
                leave = std::min(leave, (d1 + DIST_EPSILON) / (d1 - d2));
        }
        // An enter still at -1 means that no side was crossed inward. A start closer than
        // DIST_EPSILON gives a negative enter, which is clamped to 0.
        if (!miss && startout && enter < leave && enter > -1 && enter < best)
            best = std::max(enter, 0.f);
    }
    return best;
}

void Run(benchmark::State &state, const vec3_t mins, const vec3_t maxs)
{
    LoadOnce();
    using Clock = std::chrono::steady_clock;
    double treeSeconds = 0, bruteSeconds = 0;
    int64_t traces = 0, mismatches = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Move &m = moves[i++ % moves.size()];
        Trace tr;
        auto t0 = Clock::now();
        CM_BoxTrace(&tr, m.start, m.end, mins, maxs, 0, MASK);
        auto t1 = Clock::now();
        float brute = BruteFraction(m.start, m.end, mins, maxs);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(brute);
        treeSeconds += std::chrono::duration<double>(t1 - t0).count();
        bruteSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the tree trace counts as the iteration's time; the brute-force clip is summed
        // separately.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // Moves that start in solid are left out, because BruteFraction ignores the brush around
        // the start and the two would disagree by design.
        if (!tr.startsolid && std::fabs(brute - tr.fraction) > 1e-3f)
            mismatches++;
        traces++;
    }
    state.counters["tree_per_s"] = traces / treeSeconds;
    state.counters["brute_per_s"] = traces / bruteSeconds;
    state.counters["speedup"] = bruteSeconds / treeSeconds;
    state.counters["mismatches"] = (double)mismatches;
    state.counters["brushes"] = CM_Tables().numBrushes;
}

void BM_BoxTrace(benchmark::State &state)
{
    const vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};
    Run(state, mins, maxs);
}

void BM_PointTrace(benchmark::State &state)
{
    const vec3_t zero = {0, 0, 0};
    Run(state, zero, zero);
}

}  // namespace

// Manual time makes the library use the value from SetIterationTime instead of timing the whole
// loop body, brute-force clip included.
BENCHMARK(BM_BoxTrace)->UseManualTime();
BENCHMARK(BM_PointTrace)->UseManualTime();

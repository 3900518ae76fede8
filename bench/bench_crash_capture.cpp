// The crash report's look at the other threads, with a GL driver's worth of threads that block
// the capture signal (a software driver runs one a core, and more).
//
// BM_CaptureRound/<blocking>: one round of captures, as a crash report takes it, over 8 threads
// that answer and <blocking> that block every signal. "round_ms" is the round's time less the
// time its thread waited for a processor, which a busy machine adds (target and check: well under
// a second whatever the number of blocking threads: those are skipped without a wait, and the
// whole round is bounded by the report's half second); "captured" and "skipped" count the threads
// (targets: 8 and <blocking>).
//
// A failed check skips the benchmark with its error and makes the program exit non-zero.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/platform/sys_crash.h"
#include "support/capture_target.h"
#include "support/processor_wait.h"

namespace {

const int ANSWERING = 8;
const int ROUND_MS = 500;  // the crash report's own round

void BM_CaptureRound(benchmark::State &state)
{
    const int blocking = (int)state.range(0);
    std::vector<std::unique_ptr<CaptureTarget>> threads;
    for (int i = 0; i < ANSWERING + blocking; i++)
        threads.push_back(std::make_unique<CaptureTarget>(i >= ANSWERING));
    static SysMemMap map;
    static SysThreadCapture capture;
    double worst_ms = 0;
    int captured = 0, skipped = 0;
    for (auto _ : state) {
        Sys_ReadMemoryMap(&map);
        captured = skipped = 0;
        const double waited = WaitedForProcessorUs();
        auto start = std::chrono::steady_clock::now();
        SysCaptureRound round(ROUND_MS);
        for (const auto &t : threads) {
            SysCapture got = round.Capture(t->tid(), &map, &capture);
            captured += got == SYS_CAPTURED;
            skipped += got == SYS_CAPTURE_BLOCKED;
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() -
                    (WaitedForProcessorUs() - waited) / 1000;
        worst_ms = ms > worst_ms ? ms : worst_ms;
    }
    state.counters["round_ms"] = worst_ms;
    state.counters["captured"] = captured;
    state.counters["skipped"] = skipped;
    if (skipped != blocking)
        state.SkipWithError("a thread that blocks the capture signal was waited for");
    else if (worst_ms > 1000)
        state.SkipWithError("the round took over a second");
}

BENCHMARK(BM_CaptureRound)->Arg(0)->Arg(24)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

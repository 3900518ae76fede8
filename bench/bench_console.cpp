// One megabyte of mixed console text (short and long words, Cyrillic, line breaks, carriage
// returns) printed line by line through Con_Print, timed against copying the same bytes in the
// same calls; the ratio is the counter "ratio_to_copy".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/console.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"

// Measures what console printing costs beyond moving the bytes. MixedLines generates the text once
// from a fixed seed, and StartConsole sets up the command, variable and console state that
// Con_Print runs on. Each iteration then prints all the lines and copies the same lines into a
// flat buffer, timing the two halves apart.
static const size_t TEXT_BYTES = 1 << 20;
static const int BENCH_WIDTH = 1024;  // 126 columns

static int Quiet(const char *) { return 1; }

// Lines as the engine prints them: one call each, ending in a line break.
static std::vector<std::string> MixedLines(void)
{
    static const char *const cyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2\xec\xe8\xf0\xe0";
    std::mt19937 rng(1);
    std::vector<std::string> lines;
    size_t total = 0;
    // Stops after the line that reaches the target, so the total can run slightly over TEXT_BYTES.
    while (total < TEXT_BYTES) {
        std::string line;
        int words = 1 + rng() % 24;
        for (int w = 0; w < words; w++) {
            // Of the 20 kinds, 0 is a Cyrillic word of 150 to 349 letters, longer than a console
            // row; 1 to 3 are short Cyrillic words and the rest short Latin ones, with kind 5
            // followed by a carriage return.
            int kind = rng() % 20;
            int length = kind == 0 ? 150 + rng() % 200 : 1 + rng() % 10;
            for (int i = 0; i < length; i++)
                line += kind < 4 ? cyrillic[rng() % 10] : (char)('a' + rng() % 26);
            line += kind == 5 ? '\r' : ' ';
        }
        line += '\n';
        total += line.size();
        lines.push_back(line);
    }
    return lines;
}

// The library may call the benchmark function several times while it settles the iteration count,
// so the setup is guarded to run once. The screen size is set before Con_Init.
static void StartConsole(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    Com_SetPrintHook(Quiet);
    Cmd_Init();
    Cvar_Init();
    Cbuf_Init();
    vid_size.width = BENCH_WIDTH;
    vid_size.height = 768;
    Con_Init();
}

static void BM_ConPrintMixedText(benchmark::State &state)
{
    StartConsole();
    static const std::vector<std::string> lines = MixedLines();
    size_t bytes = 0;
    for (const std::string &l : lines)
        bytes += l.size();
    std::vector<char> copy(bytes);
    using Clock = std::chrono::steady_clock;
    double print_s = 0, copy_s = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (const std::string &l : lines)
            Con_Print(l.c_str());
        Clock::time_point t1 = Clock::now();
        size_t at = 0;
        for (const std::string &l : lines) {
            memcpy(copy.data() + at, l.c_str(), l.size());
            at += l.size();
        }
        // Keeps the compiler from dropping the copy, whose result is never read.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        print_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    // The library's own time, and so this byte rate, covers printing and copying together;
    // print_ms is the printing alone.
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
    state.counters["ratio_to_copy"] = copy_s > 0 ? print_s / copy_s : 0;
    state.counters["print_ms"] = print_s * 1000 / (double)state.iterations();
}
BENCHMARK(BM_ConPrintMixedText)->Unit(benchmark::kMillisecond);

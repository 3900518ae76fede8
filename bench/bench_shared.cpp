// Generator steps, tokenizing and the block checksum: the per-call costs the engine leans on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/shared.h"

// Each step is a few arithmetic operations with no allocation.
static void BM_Rand15(benchmark::State &state)
{
    static bool once = (Com_InitRand(), true);
    (void)once;
    for (auto _ : state)
        benchmark::DoNotOptimize(Com_Rand15());
}
BENCHMARK(BM_Rand15);

static void BM_InitRand(benchmark::State &state)
{
    for (auto _ : state)
        Com_InitRand();  // fills the 16 MB table once at start-up
}
BENCHMARK(BM_InitRand)->Unit(benchmark::kMillisecond);

static void BM_ParseEntities(benchmark::State &state)
{
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += "{\n\"classname\" \"func_breakable\"\n\"model\" \"*" + std::to_string(i) + "\" // note\n}\n";
    for (auto _ : state) {
        const char *p = text.c_str();
        int n = 0;
        while (p) {
            Com_Parse(&p);
            n++;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ParseEntities);

static void BM_Md4Checksum(benchmark::State &state)
{
    std::vector<uint8_t> block((size_t)state.range(0), 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(Com_Md4Checksum(block.data(), block.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Md4Checksum)->Arg(64)->Arg(1 << 20);

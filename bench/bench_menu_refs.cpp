// Reading a page full of ^KEY^ references that name no string: each reference is taken out of
// the text where it stands. Taking one out must not move the rest of the page, so the time per
// reference stays flat from 64 thousand to a million references ("time_per_ref"), adjacent or
// apart, where moving the rest made a 2 MB page take 20 s.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_engine.h"
#include "tools/writers/pak_builder.h"
#include "ui/menu/m_rmf.h"

static void StartMenus(void)
{
    static TempTree *tree;
    if (!Bench_StartQuietEngine())
        return;
    tree = new TempTree("benchmenurefs");
    StartFilesystemOn(*tree);
}

static void ReadAll(const std::string &text)
{
    static char word[RMF_TOKEN_MAX];
    RmfParser parser;
    RMF_InitParser(&parser, text.c_str(), (int)text.size());
    while (RMF_Token(&parser, word) != RMF_END)
        benchmark::DoNotOptimize(word[0]);
    RMF_FreeParser(&parser);
}

// range(1): 0 references side by side in one word, 1 each a word of its own, 2 inside quotes.
static void BM_PageOfReferences(benchmark::State &state)
{
    StartMenus();
    const int count = (int)state.range(0);
    static const char *const pieces[] = {"^B^", "^B^ ", "x^B^"};
    const int kind = (int)state.range(1);
    std::string text = kind == 2 ? "\"" : "";
    for (int i = 0; i < count; i++)
        text += pieces[kind];
    text += kind == 2 ? "\" end" : " end";
    for (auto _ : state)
        ReadAll(text);
    // Time over references read: seconds per reference (shown with its SI prefix).
    state.counters["time_per_ref"] = benchmark::Counter(
        (double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(count);
}
BENCHMARK(BM_PageOfReferences)
    ->ArgsProduct({{1 << 16, 1 << 18, 1 << 20}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

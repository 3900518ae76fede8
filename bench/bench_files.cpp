// File lookups per second on a generated tree of 10000 files: pak hits, loose hits and misses,
// beside an in-memory hash probe of the same names as the yardstick. Misses are what a level
// load mostly does (every optional file asked for in every folder); they must cost no system
// call: BM_LookupMissDriver runs a fixed number of them for `strace -c` to count.
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cmd.h"
#include "core/com_args.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "tools/writers/pak_builder.h"

static const int TREE_FILES = 10000;  // half in four paks, half loose in folders
static const int PAKS = 4;
static const int FOLDERS = 50;

static int Quiet(const char *) { return 1; }

static std::string Name(int i) { return "data/d" + std::to_string(i % FOLDERS) + "/file" + std::to_string(i) + ".dat"; }

struct BenchTree {
    TempTree tree{"dvfs-bench"};

    BenchTree()
    {
        Com_SetPrintHook(Quiet);
        Cmd_Init();
        Cvar_Init();
        Cbuf_Init();
        int perPak = TREE_FILES / 2 / PAKS;
        for (int p = 0; p < PAKS; p++) {
            PakBuilder pak;
            for (int i = 0; i < perPak; i++)
                pak.Add(Name(p * perPak + i), "x");
            tree.WritePak("base/pak" + std::to_string(p) + ".pak", pak);
        }
        for (int i = TREE_FILES / 2; i < TREE_FILES; i++)
            tree.WriteFile("base/" + Name(i), "y");
        StartFilesystemOn(tree);
    }
};

static BenchTree &Tree()
{
    static BenchTree t;
    return t;
}

static std::vector<std::string> Names(int first, bool found)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back(found ? Name(first + (i * 7) % (TREE_FILES / 2)) : "data/missing" + std::to_string(i) + ".dat");
    return names;
}

static void Lookup(benchmark::State &state, int first, bool expectFound)
{
    Tree();
    std::vector<std::string> names = Names(first, expectFound);
    size_t i = 0;
    for (auto _ : state) {
        int h;
        int len = FS_OpenFile(names[i++ % names.size()].c_str(), &h, false);
        if ((len >= 0) != expectFound)
            state.SkipWithError("unexpected lookup result");
        FS_CloseFile(h);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same names looked up in a hash set of every name the tree holds, keyed as the engine keys
// them (upper case): the floor a lookup could reach.
static void Probe(benchmark::State &state, int first, bool expectFound)
{
    static const std::unordered_set<std::string> all = [] {
        std::unordered_set<std::string> set;
        for (int i = 0; i < TREE_FILES; i++) {
            std::string key = Name(i);
            for (char &c : key)
                c = (char)toupper((unsigned char)c);
            set.insert(key);
        }
        return set;
    }();
    std::vector<std::string> names = Names(first, expectFound);
    size_t i = 0;
    for (auto _ : state) {
        std::string key = names[i++ % names.size()];
        for (char &c : key)
            c = (char)toupper((unsigned char)c);
        if ((all.count(key) != 0) != expectFound)
            state.SkipWithError("unexpected probe result");
    }
    state.SetItemsProcessed(state.iterations());
}

static void CountMisses(benchmark::State &state, int64_t misses)
{
    state.counters["misses/s"] = benchmark::Counter((double)misses, benchmark::Counter::kIsRate);
}

// A fixed count of misses in one iteration: two runs with different counts under `strace -c`
// differ by the system calls the misses make.
static void BM_LookupMissDriver(benchmark::State &state)
{
    Tree();
    std::vector<std::string> names = Names(0, false);
    int64_t count = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < count; i++) {
            int h;
            if (FS_OpenFile(names[(size_t)i % names.size()].c_str(), &h, false) >= 0)
                state.SkipWithError("unexpected lookup result");
        }
    }
    CountMisses(state, count * state.iterations());
}

static void BM_LookupPakHit(benchmark::State &state) { Lookup(state, 0, true); }
static void BM_LookupDiskHit(benchmark::State &state) { Lookup(state, TREE_FILES / 2, true); }
static void BM_LookupMiss(benchmark::State &state)
{
    Lookup(state, 0, false);
    CountMisses(state, state.iterations());
}
static void BM_HashProbeHit(benchmark::State &state) { Probe(state, 0, true); }
static void BM_HashProbeMiss(benchmark::State &state)
{
    Probe(state, 0, false);
    CountMisses(state, state.iterations());
}
BENCHMARK(BM_LookupPakHit);
BENCHMARK(BM_LookupDiskHit);
BENCHMARK(BM_LookupMiss);
BENCHMARK(BM_HashProbeHit);
BENCHMARK(BM_HashProbeMiss);
BENCHMARK(BM_LookupMissDriver)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

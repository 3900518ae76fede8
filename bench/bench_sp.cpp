// String-package files shaped to be slow: many repeats of one long entry, and a Russian
// detection file whose single line holds the detection word many times. Both are linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/com_args.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/sp.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"

static int Quiet(const char *) { return 1; }

static const int DETECT_WORDS = 100000;  // detection words on the one line of menu_generic.sp

// The file system on a temporary tree holding the detection file, and the packages started.
struct SpBenchTree {
    TempTree tree{"dvsp-bench"};

    SpBenchTree()
    {
        Com_SetPrintHook(Quiet);
        Cmd_Init();
        Cvar_Init();
        Cbuf_Init();
        std::string line = "VERSION 1\n";
        for (int i = 0; i < DETECT_WORDS; i++)
            line += "TEXT_ENGLISH ";
        tree.WriteFile("base/strip/menu_generic.sp", line + "x\n");
        StartFilesystemOn(tree);
        SP_Init();
    }
};

static void UseTree(const char *language)
{
    static SpBenchTree tree;
    Cvar_Set("dv_language", language);
}

// Every repeat of the INDEX once copied the entry's text: 2000 repeats of a 256 KB text copied 512 MB.
static void BM_ParseRepeatedLongEntry(benchmark::State &state)
{
    UseTree("en");
    SpBuilder b;
    b.Entry(0).Text("ENGLISH", std::string(256 * 1024, 'a'));
    for (int i = 0; i < state.range(0); i++)
        b.Entry(0);
    std::string file = b.Build();
    static StringPackage pkg;
    for (auto _ : state) {
        SP_ParsePackage(file.data(), (int)file.size(), &pkg, "bench");
        SP_FreePackage(&pkg);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)file.size());
}
BENCHMARK(BM_ParseRepeatedLongEntry)->Arg(2000)->Unit(benchmark::kMillisecond);

// Each word once rescanned the rest of its line: 100000 words on a 1.3 MB line, about 6.5e10 byte reads.
static void BM_DetectRussianLongLine(benchmark::State &state)
{
    UseTree("auto");
    for (auto _ : state) {
        SP_ResetLanguageDetection();
        benchmark::DoNotOptimize(SP_IsRussian());
    }
}
BENCHMARK(BM_DetectRussianLongLine)->Unit(benchmark::kMillisecond);

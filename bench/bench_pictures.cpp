// The memory a picture file costs before it is refused or drawn: the peak resident growth of
// loading a still (the client's loader) and a texture (the renderer's bounded read through the
// engine's file loader) from a real tree, a good picture of each beside one of 300 MB (a sparse
// file: no disk). A file longer than its format may be is refused from its length, so it must
// cost no more than 16 MB beyond the good picture's peak; the check fails the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/screen.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "modules/ref_gl3/ref_gl3_image.h"
#include "support/peak_memory.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/tga_builder.h"

static const long long HUGE_FILE = 300LL << 20;
static const long SLACK_KB = 16 * 1024;

static int Quiet(const char *) { return 1; }

struct PictureTree {
    TempTree tree{"dvpic-bench"};

    PictureTree()
    {
        Com_SetPrintHook(Quiet);
        Cmd_Init();
        Cvar_Init();
        Cbuf_Init();
        std::string good = tga::Solid(1024, 1024, 0xFF405060u).Build();  // 4 MB of file, 4 MB of pixels
        tree.WriteFile("base/pics/good.tga", good);
        tree.WriteFile("base/textures/good.tga", good);
        WriteSparseFile(tree.Path("base/pics/huge.tga"), HUGE_FILE);
        WriteSparseFile(tree.Path("base/textures/huge.tga"), HUGE_FILE);
        StartFilesystemOn(tree);
    }
};

static PictureTree &Tree()
{
    static PictureTree t;
    return t;
}

// kB the peak grew by over one load of the still at path; whether it loaded.
static long StillGrowth(const char *path, bool &loaded)
{
    PeakMemory peak;
    byte *pixels = nullptr, *palette = nullptr;
    int width = 0, height = 0, bits = 0;
    SCR_LoadImageWithPalette(path, &pixels, &palette, &width, &height, &bits);
    loaded = pixels != nullptr;
    free(pixels);
    free(palette);
    return peak.GrowthKb();
}

static long TextureGrowth(const char *path, bool &loaded)
{
    PeakMemory peak;
    int length = 0, width = 0, height = 0;
    std::string error;
    std::vector<uint8_t> rgba;
    void *file = GL3_LoadWithin(path, GL3_FileBound("tga"), FS_LoadFile, FS_FreeFile, length, error);
    loaded = file && GL3_DecodeImage("tga", (const uint8_t *)file, (size_t)length, rgba, width, height, error);
    if (file)
        FS_FreeFile(file);
    return peak.GrowthKb();
}

static void Compare(benchmark::State &state, long (*load)(const char *, bool &), const char *good,
                    const char *huge)
{
    Tree();
    long good_kb = 0, huge_kb = 0;
    for (auto _ : state) {
        bool good_loaded = false, huge_loaded = true;
        good_kb = load(good, good_loaded);
        huge_kb = load(huge, huge_loaded);
        if (!good_loaded || huge_loaded)
            state.SkipWithError("the good picture must load and the 300 MB one must not");
    }
    state.counters["good_peak_kB"] = (double)good_kb;
    state.counters["huge_peak_kB"] = (double)huge_kb;
    if (good_kb >= 0 && huge_kb > good_kb + SLACK_KB)
        state.SkipWithError("the 300 MB picture cost more than 16 MB beyond a good one's");
}

static void BM_StillOf300MB(benchmark::State &state) { Compare(state, StillGrowth, "pics/good.tga", "pics/huge.tga"); }
static void BM_TextureOf300MB(benchmark::State &state)
{
    Compare(state, TextureGrowth, "textures/good.tga", "textures/huge.tga");
}
BENCHMARK(BM_StillOf300MB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureOf300MB)->Iterations(3)->Unit(benchmark::kMillisecond);

// What serving downloads costs the server's frame, timed in-process: a hundred refused requests
// for a 64 MB map in a pak, the start of a 700 MB download with its first block, and each frame's
// share of the walk of a game folder with two looping links and a linked folder of 10,000 files.
// "worst_ms" is the worst frame's share on the clock, which a busy machine stretches; "worst_cpu_ms"
// the processor time it took (the work, whatever else runs). The target for both is 100 ms, the
// bound a ping is to be answered in; the requests' processor time is checked against it (they take
// a few ms), the walk's is not (its first slice reads the 10,000 names whole, tens of ms in a
// sanitized build, which memory shared with other work stretches): its check is that it lists the
// linked folder once. The maps are holes in sparse files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "tools/writers/pak_builder.h"

namespace {

const double FRAME_BOUND_MS = 100;
const long long VAST = 700LL * 1024 * 1024;
const int32_t PACKED = 64 * 1024 * 1024;

struct DownloadTree {
    TempTree tree{"dvdl-bench"};
    ServerClient client{};
    bool ready = false;

    DownloadTree()
    {
        Com_SetPrintHook([](const char *) { return 1; });
        Z_Init();
        Cmd_Init();
        Cvar_Init();
        Cbuf_Init();
        tree.MakeDir("base/maps");
        const int32_t data = PAK_HEADER_SIZE + PAK_DIR_ENTRY_SIZE;
        if (!PakBuilder().AddRawEntry("maps/packed.bsp", data, PACKED).Write(tree.Path("base/pak0.pak")) ||
            truncate(tree.Path("base/pak0.pak").c_str(), (off_t)data + PACKED) != 0)
            return;
        std::ofstream(tree.Path("base/maps/vast.bsp")) << "";
        if (truncate(tree.Path("base/maps/vast.bsp").c_str(), (off_t)VAST) != 0)
            return;
        for (int d = 0; d < 100; d++) {
            tree.MakeDir("library/d" + std::to_string(d));
            for (int f = 0; f < 100; f++)
                std::ofstream(tree.Path("library/d" + std::to_string(d) + "/f" + std::to_string(f)));
        }
        std::filesystem::create_directory_symlink(".", tree.Path("base/loop"));
        std::filesystem::create_directory_symlink(".", tree.Path("base/loop2"));
        std::filesystem::create_directory_symlink("../library", tree.Path("base/music"));
        StartFilesystemOn(tree);
        FS_LoadFileEx("maps/vast.bsp", nullptr);  // the lists are built, as a running server's are
        Netchan_Init();
        SV_Init();
        Cvar_Set("allow_download", "1");
        Com_SetPrintHook([](const char *) { return 1; });  // the start set its own
        NetAddress nowhere{};
        nowhere.type = NA_IPX;  // answers go nowhere
        Netchan_Setup(NS_SERVER, &client.netchan, nowhere, 9);
        client.state = CS_CONNECTED;
        sv_client = &client;
        ready = true;
    }
};

// Null when the tree could not be made.
DownloadTree *Tree()
{
    static DownloadTree t;
    return t.ready ? &t : nullptr;
}

double Ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The processor time of the calling thread, in milliseconds.
double CpuMs(void)
{
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// Runs the benchmark's rounds over the tree, each given the whole budget a client's requests
// draw on, and checks the most processor time a round took.
template <class Round>
void RunRounds(benchmark::State &state, Round round)
{
    DownloadTree *tree = Tree();
    if (!tree) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    double worst = 0, worst_cpu = 0;
    for (auto _ : state) {
        curtime += 5000;
        const double cpu = CpuMs();
        worst = std::max(worst, round(*tree));
        worst_cpu = std::max(worst_cpu, CpuMs() - cpu);
    }
    state.counters["worst_ms"] = worst;
    state.counters["worst_cpu_ms"] = worst_cpu;
    if (worst_cpu > FRAME_BOUND_MS)
        state.SkipWithError("a frame's share took more than 100 ms of processor time");
}

void BM_HundredRefusedRequestsForAPackedMap(benchmark::State &state)
{
    RunRounds(state, [](DownloadTree &t) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; i++) {
            SZ_Clear(&t.client.netchan.message);
            SV_ExecuteUserCommand("download maps/packed.bsp");
        }
        return Ms(start);
    });
}
BENCHMARK(BM_HundredRefusedRequestsForAPackedMap)->Unit(benchmark::kMillisecond);

void BM_StartOfA700MbDownload(benchmark::State &state)
{
    RunRounds(state, [&state](DownloadTree &t) {
        SZ_Clear(&t.client.netchan.message);
        auto start = std::chrono::steady_clock::now();
        SV_ExecuteUserCommand("download maps/vast.bsp");
        SZ_Clear(&t.client.netchan.message);
        SV_ExecuteUserCommand("nextdl");
        double ms = Ms(start);
        if (t.client.downloadOffset != 2048)
            state.SkipWithError("the download did not start");
        SV_EndDownload(&t.client);
        return ms;
    });
}
BENCHMARK(BM_StartOfA700MbDownload)->Unit(benchmark::kMillisecond);

// The whole list of the base folder built again, as a start builds it, a frame's slice at a time:
// the worst frame's share is timed.
void BM_WalkOfAFolderWithLoopingLinks(benchmark::State &state)
{
    SearchPath *base = nullptr;
    if (Tree())
        for (SearchPath *s = FS_SearchPaths(); s; s = s->next)
            if (!s->pack && std::string(s->directory).find("/base") != std::string::npos)
                base = s;
    double worst = 0, worst_cpu = 0;
    for (auto _ : state) {
        if (!base)
            break;
        base->cache.stale = true;
        const DirCache *list = nullptr;
        do {
            auto start = std::chrono::steady_clock::now();
            const double cpu = CpuMs();
            FS_DirCacheFrame();
            list = FS_GetDirCache(base);
            worst = std::max(worst, Ms(start));
            worst_cpu = std::max(worst_cpu, CpuMs() - cpu);
        } while (!list && base->cache.walking);
        if (!list || list->used != 10000 + 2)  // and the pak and the map
            state.SkipWithError("the walk did not list the linked folder once");
    }
    state.counters["worst_ms"] = worst;
    state.counters["worst_cpu_ms"] = worst_cpu;
    if (!base)
        state.SkipWithError("no base folder");
}
BENCHMARK(BM_WalkOfAFolderWithLoopingLinks)->Unit(benchmark::kMillisecond);

}  // namespace

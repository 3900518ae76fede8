// Merging the lists of 8 masters of 20000 addresses each, half of every list shared by all of
// them, into the browser's listed servers; timed against copying the same records in the same
// iterations. The ratio is the counter "ratio_to_copy".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "client/serverlist.h"

namespace {

const int kMasters = 8;
const int kPerMaster = 20000;

// Turns one 32-bit draw into an address, with the port taken from the low four bits (27910 to
// 27925). The first byte folds 256 values into 100, so draws with top bytes 5, 105 and 205 and the
// same low 24 bits all become the same 15.x address and port. "listed" can therefore fall a little
// below the number of distinct draws.
NetAdrV4 Address(uint32_t n)
{
    NetAdrV4 a;
    a.ip[0] = (uint8_t)(10 + (n >> 24) % 100);  // never 0, broadcast or multicast
    a.ip[1] = (uint8_t)(n >> 16);
    a.ip[2] = (uint8_t)(n >> 8);
    a.ip[3] = (uint8_t)n;
    a.port = (uint16_t)(27910 + n % 16);
    return a;
}

void BM_ServerListMerge(benchmark::State &state)
{
    // The fixed seed gives every run the same draws, so timings can be compared between runs.
    std::mt19937 random(43);
    std::vector<uint32_t> shared(kPerMaster / 2);
    for (uint32_t &n : shared)
        n = random();
    std::vector<std::vector<NetAdrV4>> lists(kMasters);
    for (auto &list : lists) {
        for (uint32_t n : shared)
            list.push_back(Address(n));
        while ((int)list.size() < kPerMaster)
            list.push_back(Address(random()));
        // Without the shuffle the shared half would lead every list in the same order.
        std::shuffle(list.begin(), list.end(), random);
    }
    std::vector<NetAdrV4> copy((size_t)kMasters * kPerMaster);

    using Clock = std::chrono::steady_clock;
    double merge_s = 0, copy_s = 0;
    int listed = 0;
    for (auto _ : state) {
        // Reset before the clock starts, so that no iteration merges into the previous one's
        // result and merge_s leaves the reset out.
        CL_ServerListReset();
        Clock::time_point t0 = Clock::now();
        for (const auto &list : lists)
            CL_ServerListMerge(list.data(), (int)list.size());
        Clock::time_point t1 = Clock::now();
        NetAdrV4 *to = copy.data();
        for (const auto &list : lists) {
            memcpy(to, list.data(), list.size() * sizeof(NetAdrV4));
            to += list.size();
        }
        // These two keep the compiler from dropping a copy whose result is never read.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        listed = CL_ServerListListedCount();
        merge_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    CL_ServerListReset();
    state.SetItemsProcessed(state.iterations() * kMasters * kPerMaster);
    state.counters["listed"] = listed;
    state.counters["ratio_to_copy"] = copy_s > 0 ? merge_s / copy_s : 0;
    // The library's own time per iteration also covers the reset and the copy; this counter holds
    // the merge alone.
    state.counters["merge_ms"] = merge_s * 1000 / (double)state.iterations();
}
BENCHMARK(BM_ServerListMerge)->Unit(benchmark::kMillisecond);

}  // namespace

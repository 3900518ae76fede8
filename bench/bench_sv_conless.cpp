// The connectionless handler under a flood: ping requests from one sender and from 100000
// distinct senders, timed in the same run. The counter "ratio_100000_to_1" stays near 1 when the
// bookkeeping's cost per packet does not grow with the number of senders.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "server/sv_ratelimit.h"

namespace {

const int SENDERS = 100000;
const int BATCH = 1000;  // packets per timed batch

char printed[4096];
void Discard(int, char *) {}

// No socket is open: the answers to these senders (the benchmarking range 198.18/15) go nowhere.
NetAddress Sender(int n)
{
    NetAddress a{};
    a.type = NA_IP;
    a.ip[0] = 198, a.ip[1] = (uint8_t)(18 + (n >> 16)), a.ip[2] = (uint8_t)(n >> 8), a.ip[3] = (uint8_t)n;
    a.port = 27901;
    return a;
}

void Packet(const NetAddress &from)
{
    net_from = from;
    SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
    MSG_WriteLong(&net_message, -1);
    MSG_WriteString(&net_message, "ping");
    SV_ConnectionlessPacket();
}

void Setup()
{
    static bool once = [] {
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        return true;
    }();
    (void)once;
    // Every request is answered, so both runs take the same path through the handler.
    Cvar_Set("sv_query_rate", "1000000");
    Cvar_Set("sv_query_global_rate", "0");
    SV_RateLimitReset();
}

void BM_ConnectionlessFlood(benchmark::State &state)
{
    Setup();
    Com_BeginRedirect(1, printed, sizeof(printed), Discard);
    double oneSeconds = 0, manySeconds = 0;
    int next = 0;
    int64_t packets = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < BATCH; i++) {
            curtime++;
            Packet(Sender(0));
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < BATCH; i++) {
            curtime++;
            Packet(Sender(next));
            next = next + 1 == SENDERS ? 0 : next + 1;
        }
        auto t2 = std::chrono::steady_clock::now();
        oneSeconds += std::chrono::duration<double>(t1 - t0).count();
        manySeconds += std::chrono::duration<double>(t2 - t1).count();
        packets += BATCH;
    }
    Com_EndRedirect();
    state.SetItemsProcessed(2 * packets);
    state.counters["ns_1_sender"] = packets ? oneSeconds * 1e9 / (double)packets : 0;
    state.counters["ns_100000_senders"] = packets ? manySeconds * 1e9 / (double)packets : 0;
    state.counters["ratio_100000_to_1"] = oneSeconds > 0 ? manySeconds / oneSeconds : 0;
}
// Enough iterations that the 100000 senders come round several times.
BENCHMARK(BM_ConnectionlessFlood)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

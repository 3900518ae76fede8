// Connection-layer throughput: one message each way per iteration, as a client and a server trade
// moves and frames, through the in-process loopback queues and through UDP on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"

namespace {

char printed[4096];
void Discard(int, char *) {}

struct Link {
    std::unique_ptr<NetChan> client = std::make_unique<NetChan>();
    std::unique_ptr<NetChan> server = std::make_unique<NetChan>();
    uint8_t buffer[MAX_MSGLEN];
    SizeBuf msg;

    Link(NetAddress toServer, NetAddress toClient)
    {
        Netchan_Init();
        Netchan_Setup(NS_CLIENT, client.get(), toServer, 0x1234);
        Netchan_Setup(NS_SERVER, server.get(), toClient, 0x1234);
        SZ_Init(&msg, buffer, sizeof(buffer));
    }

    // Waits for the channel's next packet (sockets may lag the send by a moment).
    bool Receive(NetChan *chan, int sock)
    {
        NetAddress from;
        for (int spins = 0; spins < 1000000; spins++)
            if (NET_GetPacket(sock, &from, &msg))
                return Netchan_Process(chan, &msg);
        return false;
    }

    // A move up and a frame down; every eighth frame also carries a reliable command.
    void Exchange(int64_t n, const uint8_t *move, int moveLength, const uint8_t *frame, int frameLength)
    {
        Netchan_Transmit(client.get(), moveLength, move);
        Receive(server.get(), NS_SERVER);
        if (n % 8 == 0)
            MSG_WriteString(&server->message, "cmd configstrings 1 0");
        Netchan_Transmit(server.get(), frameLength, frame);
        Receive(client.get(), NS_CLIENT);
    }
};

void Run(benchmark::State &state, Link &link)
{
    Com_BeginRedirect(1, printed, sizeof(printed), Discard);
    uint8_t move[40] = {}, frame[600] = {};
    int64_t n = 0;
    for (auto _ : state)
        link.Exchange(n++, move, sizeof(move), frame, sizeof(frame));
    Com_EndRedirect();
    state.SetItemsProcessed(2 * n);  // messages
    if (link.client->fatal_error || link.server->fatal_error)
        state.SkipWithError("a channel failed");
}

void BM_NetchanLoopback(benchmark::State &state)
{
    Link link{NetAddress{}, NetAddress{}};
    Run(state, link);
}
BENCHMARK(BM_NetchanLoopback);

void BM_NetchanUdp(benchmark::State &state)
{
    for (const char *name : {"ip_hostport", "hostport", "port", "ip_clientport", "clientport"})
        Cvar_ForceSet(name, "0");  // any free port
    NET_ConfigureSockets(1);
    NetAddress toServer{}, toClient{};
    std::string server = "127.0.0.1:" + std::to_string(NET_BoundPort(NS_SERVER, AF_INET));
    std::string client = "127.0.0.1:" + std::to_string(NET_BoundPort(NS_CLIENT, AF_INET));
    if (!NET_ParseAddress(server.c_str(), &toServer) || !NET_ParseAddress(client.c_str(), &toClient)) {
        state.SkipWithError("no sockets on 127.0.0.1");
        return;
    }
    Link link{toServer, toClient};
    Run(state, link);
    NET_ConfigureSockets(0);
}
BENCHMARK(BM_NetchanUdp);

}  // namespace

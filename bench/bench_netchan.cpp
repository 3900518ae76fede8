// Connection-layer throughput: one message each way per iteration, as a client and a server trade
// moves and frames, through the in-process loopback queues and through UDP on 127.0.0.1, against
// the same exchange of plain datagrams with sendto and recvfrom (the goal is a ratio to that).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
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

const int MOVE_BYTES = 40, FRAME_BYTES = 600;
const int CHANNEL_HEADER_BYTES = 10;  // sequence, acknowledgement and port of each packet
const int RAW_REFERENCE_EXCHANGES = 20000;

// Two plain UDP sockets on 127.0.0.1 trading datagrams of the channel's packet sizes.
struct RawPair {
    int client = -1, server = -1;
    sockaddr_in clientAddr{}, serverAddr{};

    static int Open(sockaddr_in *addr)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return -1;
        addr->sin_family = AF_INET;
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr->sin_port = 0;
        socklen_t len = sizeof(*addr);
        timeval wait{1, 0};  // a lost datagram must not hang the run
        if (bind(s, (sockaddr *)addr, sizeof(*addr)) != 0 || getsockname(s, (sockaddr *)addr, &len) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    RawPair()
    {
        client = Open(&clientAddr);
        server = Open(&serverAddr);
    }
    ~RawPair()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
    bool ok() const { return client >= 0 && server >= 0; }
    static bool Pass(int from, int to, const sockaddr_in &toAddr, const uint8_t *data, int length)
    {
        uint8_t buffer[MAX_MSGLEN];
        sockaddr_in sender{};
        socklen_t senderLength = sizeof(sender);
        return sendto(from, data, (size_t)length, 0, (const sockaddr *)&toAddr, sizeof(toAddr)) == length &&
               recvfrom(to, buffer, sizeof(buffer), 0, (sockaddr *)&sender, &senderLength) == length;
    }
    bool Exchange(const uint8_t *move, const uint8_t *frame)
    {
        return Pass(client, server, serverAddr, move, MOVE_BYTES + CHANNEL_HEADER_BYTES) &&
               Pass(server, client, clientAddr, frame, FRAME_BYTES + CHANNEL_HEADER_BYTES);
    }
};

// Seconds per exchange of plain datagrams, or 0 when the sockets fail.
double RawExchangeSeconds(int exchanges)
{
    RawPair raw;
    uint8_t move[MOVE_BYTES + CHANNEL_HEADER_BYTES] = {}, frame[FRAME_BYTES + CHANNEL_HEADER_BYTES] = {};
    if (!raw.ok())
        return 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < exchanges; i++)
        if (!raw.Exchange(move, frame))
            return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / exchanges;
}

void Run(benchmark::State &state, Link &link, bool udp)
{
    Com_BeginRedirect(1, printed, sizeof(printed), Discard);
    uint8_t move[MOVE_BYTES] = {}, frame[FRAME_BYTES] = {};
    int64_t n = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        link.Exchange(n++, move, sizeof(move), frame, sizeof(frame));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Com_EndRedirect();
    // The same exchanges as plain datagrams, measured in this run: the channel's cost as a ratio.
    double raw = udp ? RawExchangeSeconds(RAW_REFERENCE_EXCHANGES) : 0;
    if (n > 0 && raw > 0)
        state.counters["to_raw_udp"] = seconds / (double)n / raw;
    state.SetItemsProcessed(2 * n);  // messages
    if (link.client->fatal_error || link.server->fatal_error)
        state.SkipWithError("a channel failed");
}

void BM_NetchanLoopback(benchmark::State &state)
{
    Link link{NetAddress{}, NetAddress{}};
    Run(state, link, false);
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
    Run(state, link, true);
    NET_ConfigureSockets(0);
}
BENCHMARK(BM_NetchanUdp);

// The reference alone: one datagram each way of the channel's packet sizes.
void BM_RawUdp(benchmark::State &state)
{
    RawPair raw;
    uint8_t move[MOVE_BYTES + CHANNEL_HEADER_BYTES] = {}, frame[FRAME_BYTES + CHANNEL_HEADER_BYTES] = {};
    if (!raw.ok()) {
        state.SkipWithError("no sockets on 127.0.0.1");
        return;
    }
    for (auto _ : state)
        if (!raw.Exchange(move, frame)) {
            state.SkipWithError("a datagram was lost");
            break;
        }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_RawUdp);

}  // namespace

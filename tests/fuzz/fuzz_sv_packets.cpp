// Packets through the server's reader: a run of datagrams from the network, each followed by a
// server frame, against slots of every state, so routing, time-outs and the readers behind the
// packet header all see them.
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_local.h"

// Input: datagrams, each a 16-bit little-endian length, that many bytes, then one byte of frame
// time in 10 ms steps.
static const int SLOTS = 3;
static char printed[4096];
static void Discard(int, char *) {}

static void ResetServer(void)
{
    if (!svs.clients) {
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * SLOTS);
        svs.clientCount = SLOTS;
    }
    svs.initialized = 1;
    svs.realTime = 0;
    memset(&sv, 0, sizeof(sv));
    sv.state = SS_LOADING;
    static const struct {
        int state, qport;
        uint16_t port;
    } slots[SLOTS] = {{CS_CONNECTED, 0x1234, 0}, {CS_SPAWNED, 0x4321, 7}, {CS_ZOMBIE, 0x1111, 0}};
    for (int i = 0; i < SLOTS; i++) {
        ServerClient *cl = &svs.clients[i];
        NetAddress adr{};
        adr.port = slots[i].port;
        Netchan_Setup(NS_SERVER, &cl->netchan, adr, slots[i].qport);
        cl->state = slots[i].state;
        cl->lastMessage = 0;
        cl->lastFrame = -1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    static bool started = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // notices would drown the run
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        return true;
    }();
    (void)started;
    ResetServer();
    NetAddress from;
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = in[pos] | in[pos + 1] << 8;
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        NET_SendPacket(NS_CLIENT, (int)len, in + pos, NetAddress{});
        pos += len;
        int steps = pos < size ? in[pos++] : 0;
        SV_Frame(steps * 10000);
    }
    while (NET_GetPacket(NS_CLIENT, &from, &net_message)) {  // what the server answered
    }
    return 0;
}

// Out-of-band packets through the server's connectionless handler: queries, challenges, connects
// and remote console lines from loopback and from addresses on and off the local network, against
// a server whose slots fill up as connects are accepted.
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_local.h"

// Input: packets, each one byte choosing the sender, a 16-bit little-endian length and that many
// bytes (sent after the -1 marker). No socket is open: answers to addresses other than loopback
// go nowhere.
static const int SLOTS = 3;
static char printed[4096];
static void Discard(int, char *) {}

static NetAddress Sender(uint8_t kind)
{
    NetAddress a{};
    switch (kind & 3) {
    case 0:
        break;  // loopback
    case 1:
        a.type = NA_IP;
        a.ip[0] = 127, a.ip[3] = 1;
        break;
    case 2:
        a.type = NA_IP;
        a.ip[0] = 10, a.ip[3] = (uint8_t)(kind >> 2);
        break;
    default:
        a.type = NA_IP;
        a.ip[0] = 93, a.ip[1] = 184, a.ip[3] = (uint8_t)(kind >> 2);
        break;
    }
    a.port = (uint16_t)(kind >> 4);
    return a;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    static bool started = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // notices would drown the run
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        Cvar_Set("maxclients", "3");
        Cvar_Set("deathmatch", "1");
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * SLOTS);
        svs.clientCount = SLOTS;
        return true;
    }();
    (void)started;
    memset(svs.clients, 0, sizeof(ServerClient) * SLOTS);
    memset(svs.challenges, 0, sizeof(svs.challenges));
    svs.initialized = 1;
    svs.realTime = 0;
    sv.state = SS_GAME;
    size_t pos = 0;
    while (pos + 3 <= size) {
        net_from = Sender(in[pos]);
        size_t len = in[pos + 1] | in[pos + 2] << 8;
        pos += 3;
        if (len > size - pos)
            len = size - pos;
        if (len > MAX_MSGLEN - 4)
            len = MAX_MSGLEN - 4;
        SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
        memset(net_message_buffer, 0xff, 4);
        memcpy(net_message_buffer + 4, in + pos, len);
        net_message.cursize = (int)len + 4;
        pos += len;
        SV_ConnectionlessPacket();
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // a remote command ended it
        svs.realTime += 1000;
    }
    NetAddress from;
    while (NET_GetPacket(NS_CLIENT, &from, &net_message)) {  // what the server answered
    }
    return 0;
}

// Client messages through the server's reader: moves, userinfo and text commands of a client in
// each state, with losses before the packet, against a level with configstrings and baselines.
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/shared.h"
#include "core/zone.h"
#include "server/sv_local.h"

// Input: one byte of client state (low 2 bits: connected or spawned, paused and enforced time
// above), one byte of lost packets, then the message as the channel hands it over.
static const int SLOTS = 2;
static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    static bool started = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // notices would drown the run
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * SLOTS);
        svs.clientCount = SLOTS;
        svs.spawnCount = 5;
        svs.initialized = 1;
        return true;
    }();
    (void)started;
    if (size < 2)
        return 0;
    sv.state = SS_GAME;
    Com_strlcpy(sv.configstrings[CS_NAME], "level", MAX_CONFIGSTRING_CHARS);
    for (int i = 0; i < 100; i++)
        Com_sprintf(sv.configstrings[CS_SOUNDS + i], MAX_CONFIGSTRING_CHARS, "sound/s%d.wav", i);
    sv.baselines[3].number = 3;
    sv.baselines[3].modelIndex = 2;
    ServerClient *cl = &svs.clients[0];
    SV_EndDownload(cl);
    memset(cl, 0, sizeof(*cl));
    NetAddress adr{};
    adr.type = NA_IPX;  // answers go nowhere
    Netchan_Setup(NS_SERVER, &cl->netchan, adr, 1);
    cl->state = (in[0] & 1) ? CS_SPAWNED : CS_CONNECTED;
    cl->commandMsec = COMMAND_MSEC_BUDGET;
    cl->clientVersion = 9.3f;
    Cvar_Set("paused", (in[0] & 4) ? "1" : "0");
    Cvar_Set("sv_enforcetime", (in[0] & 8) ? "1" : "0");
    cl->netchan.dropped = in[1];
    cl->netchan.incoming_sequence = in[0] >> 4;
    size_t len = size - 2 < (size_t)MAX_MSGLEN ? size - 2 : (size_t)MAX_MSGLEN;
    SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
    memcpy(net_message_buffer, in + 2, len);
    net_message.cursize = (int)len;
    SV_ReadClientMessage(cl);
    Cbuf_Init();  // forget what "nextserver" queued
    return 0;
}

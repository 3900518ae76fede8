// The server step: reading packets, time-outs, the 100 ms game frame and sending.
#include <climits>
#include <cstring>

#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/sv_local.h"
#include "server/sv_ratelimit.h"

static const int PACKET_MIN = 10;  // sequence, acknowledgement and qport
static const int USEC_PER_MSEC = 1000;
static const int PORT_CHANGE_WINDOW = 128;  // sequence numbers ahead that may move a channel's port
static const int READ_PACKETS_MAX = 1024;   // packets read per server step
static const int READ_USEC_MAX = 20000;     // time spent reading per server step

static int usec_remainder;  // carried between calls, so no time is lost

void SV_ResetFrameClock(void) { usec_remainder = 0; }

// Seconds from a cvar as milliseconds, truncated, held inside int's range.
static int CvarMsec(const char *name)
{
    float ms = Cvar_VariableValue(name) * 1000.0f;
    if (!(ms > (float)INT_MIN))
        return ms != ms ? 0 : INT_MIN;
    if (ms >= (float)INT_MAX)
        return INT_MAX;
    return (int)ms;
}

static int WrapSub(int a, int b) { return (int)((unsigned)a - (unsigned)b); }

static void CheckTimeouts(void)
{
    int droppoint = WrapSub(svs.realTime, CvarMsec("timeout"));
    int zombiepoint = WrapSub(svs.realTime, CvarMsec("zombietime"));
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->lastMessage > svs.realTime)
            cl->lastMessage = svs.realTime;  // a level spawn set realTime back
        if (cl->state == CS_ZOMBIE && cl->lastMessage < zombiepoint) {
            cl->state = CS_FREE;
            continue;
        }
        if ((cl->state == CS_CONNECTED || cl->state == CS_SPAWNED) && cl->lastMessage < droppoint) {
            SV_BroadcastPrintf(PRINT_HIGH, "%s timed out\n", cl->name);
            SV_DropClient(cl, DROP_TIMED_OUT);
            cl->state = CS_FREE;  // nobody is listening for the drop message
        }
    }
}

static bool IsConnectionless(const SizeBuf *msg)
{
    static const uint8_t marker[4] = {0xff, 0xff, 0xff, 0xff};
    return msg->cursize >= 4 && memcmp(msg->data, marker, 4) == 0;
}

// A packet from another port of the client's host moves the channel there only when it carries
// one of the next few sequence numbers: a NAT that rebinds loses a few packets, while a forger on
// the same host who guesses the qport would otherwise take the client's frames with one packet.
static bool PortChangeAllowed(const ServerClient *cl, const SizeBuf *msg)
{
    uint32_t sequence = ((uint32_t)msg->data[0] | (uint32_t)msg->data[1] << 8 | (uint32_t)msg->data[2] << 16 |
                         (uint32_t)msg->data[3] << 24) & ~NETCHAN_RELIABLE_BIT;
    int ahead = (int)sequence - cl->netchan.incoming_sequence;
    return ahead > 0 && ahead <= PORT_CHANGE_WINDOW;
}

// One channel packet: the first slot of the sender's host with the packet's qport takes it.
static void ChannelPacket(void)
{
    MSG_BeginReading(&net_message);
    MSG_ReadLong(&net_message);  // sequence and acknowledgement: the channel reads them again
    MSG_ReadLong(&net_message);
    int qport = MSG_ReadShort(&net_message) & 0xffff;
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || !NET_SameHost(net_from, cl->netchan.remote_address) ||
            cl->netchan.qport != qport)
            continue;
        bool moved = cl->netchan.remote_address.port != net_from.port;
        if (moved && !PortChangeAllowed(cl, &net_message))
            return;
        // Only a packet the channel accepted may move the client to a new port.
        if (Netchan_Process(&cl->netchan, &net_message)) {
            if (moved) {
                if (SV_PrintAllowed(net_from, curtime))  // a forger in the window could flip it back and forth
                    Com_Printf("SV_ReadPackets: fixing up a translated port\n");
                cl->netchan.remote_address.port = net_from.port;
            }
            if (cl->state != CS_ZOMBIE) {
                cl->lastMessage = svs.realTime;
                SV_ReadClientMessage(cl);
            }
        }
        return;  // only the first matching slot is tried
    }
}

// Bounded in packets and in time, so that a sender faster than the server cannot hold the frame:
// what is left waits in the socket for the next call.
void SV_ReadPackets(void)
{
    int64_t start = Sys_RawMicros();
    for (int n = 0; n < READ_PACKETS_MAX; n++) {
        if ((n & 15) == 15 && Sys_RawMicros() - start > READ_USEC_MAX)
            return;
        if (!NET_GetPacket(NS_SERVER, &net_from, &net_message))
            return;
        if (IsConnectionless(&net_message))
            SV_ConnectionlessPacket();
        else if (net_message.cursize >= PACKET_MIN)
            ChannelPacket();
    }
}

// The server is ahead of real time: wait for it, never more than one game frame.
static void IdleUntilGameTime(void)
{
    unsigned gap = sv.time - (unsigned)svs.realTime;
    if (gap > (unsigned)SV_FRAME_MSEC) {
        if (Cvar_VariableValue("showclamp"))
            Com_Printf("sv lowclamp\n");
        unsigned shift = gap - SV_FRAME_MSEC;
        for (int i = 0; i < svs.clientCount; i++)  // the jump is no silence of the clients
            if (svs.clients[i].state != CS_FREE)
                svs.clients[i].lastMessage = (int)((unsigned)svs.clients[i].lastMessage + shift);
        svs.realTime = (int)(sv.time - SV_FRAME_MSEC);
    }
    SV_FlushConnectingClients();
    NET_Sleep((int)(sv.time - (unsigned)svs.realTime));
}

static void CalcPings(void)
{
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_SPAWNED)
            continue;
        int total = 0, count = 0;
        for (int sample : cl->frameLatency) {
            if (sample > 0) {
                total += sample;
                count++;
            }
        }
        cl->ping = count ? total / count : 0;
        SV_GameSetClientPing(i, cl->ping);
    }
}

// sv_jumpcinematic asks to skip a running cinematic: the game skips it and runs frames until it
// ends; when it does not within the limit, the next frame tries again.
static void SkipCinematic(void)
{
    if (!Cvar_VariableValue("sv_jumpcinematic") || !SV_GameCinematicState())
        return;
    Cvar_Set("s_disable", "1");
    SV_GameSkipCinematic(2);
    for (int n = 0; n < MAX_CINEMATIC_SKIP_FRAMES && SV_GameCinematicState(); n++)
        SV_RunGameFrame(sv.gameFrameCounter + 1);
    if (!SV_GameCinematicState()) {
        Cvar_Set("sv_jumpcinematic", "0");
        Cvar_Set("s_disable", "0");
    }
}

static void RunGameFrame(void)
{
    if (Cvar_VariableValue("paused") && Cvar_VariableValue("maxclients") <= 1) {
        SV_HostDebugPrintf(0x40, "frame %i: paused, game not run\n", sv.frameNum);
        return;
    }
    Sys_WatchdogMark("game RunFrame");
    SV_RunGameFrame(sv.frameNum);
    Sys_WatchdogMark("after game RunFrame");
    SV_WatchdogTracePlayerModel();
    SV_AutosaveTrack();
    SkipCinematic();
    if (sv.time < (unsigned)svs.realTime) {
        if (Cvar_VariableValue("showclamp"))
            Com_Printf("sv highclamp\n");
        svs.realTime = (int)sv.time;
    }
}

void SV_Frame(int usec)
{
    GameSpy_ReadQueries();
    if (!svs.initialized)
        return;
    Sys_WatchdogBeat("SV_Frame");
    if (usec < 0)
        usec = 0;
    // Split in 64 bits: a caller's huge step must not overflow the carry.
    int64_t total = (int64_t)usec + usec_remainder;
    int64_t msec = total / USEC_PER_MSEC;
    usec_remainder = (int)(total - msec * USEC_PER_MSEC);
    svs.realTime = (int)((unsigned)svs.realTime + (unsigned)msec);
    SV_GameClearPlayerContext();
    Com_Rand15();  // keeps the generator's sequence where the game expects it
    CheckTimeouts();
    SV_ReadPackets();
    if (!Cvar_VariableValue("timedemo") && (unsigned)svs.realTime < sv.time) {
        IdleUntilGameTime();
        return;
    }
    CalcPings();
    if ((sv.frameNum & (COMMAND_MSEC_PERIOD - 1)) == 0)
        for (int i = 0; i < svs.clientCount; i++)
            if (svs.clients[i].state != CS_FREE)
                svs.clients[i].commandMsec = COMMAND_MSEC_BUDGET;
    sv.frameNum++;
    sv.time = (uint32_t)sv.frameNum * SV_FRAME_MSEC;
    if (sv.state == SS_GAME)
        RunGameFrame();
    Sys_WatchdogMark("SV_SendClientMessages");
    SV_SendClientMessages();
    SV_SendConnectingClients();
    Sys_WatchdogMark("SV_Frame end");
    SV_RecordDemoFrame();
    GameSpy_CheckHeartbeat();
    SV_ClearEntityEvents();
    SV_CheckAutosave();
}

// Sending to clients: multicast and unicast, positioned sounds, prints and commands, each spawned
// client's datagram under its rate, and the keepalives and sign-on data of connecting clients.
#include <cstdio>
#include <cstring>

#include "core/collision/cmodel.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "server/sv_ents.h"
#include "server/sv_local.h"
#include "server/sv_marrow.h"
#include "server/sv_send.h"

// Builds the server's outgoing messages and decides which clients receive them. Each client has a
// reliable message in its channel and a datagram that is sent once; multicast data is first
// gathered in sv.multicastMsg, then copied to the chosen clients and cleared. Data that does not
// fit is never cut: the target buffer is emptied and marked as overflowed. The sending functions
// act on that mark, dropping the client for a reliable overflow and losing just the data for a
// datagram. Spawned clients get a full frame under their rate, while connecting and leaving ones
// get reliable data and keepalives.
static const int BROADCAST_PRINT_MAX = 2048;
static const int CONSOLE_ECHO_MAX = 1023;
static const int COMMAND_TEXT_MAX = 1024;
static const int PRINT_MESSAGE_MAX = BROADCAST_PRINT_MAX + 3;  // svc, level, text, NUL
// A sound message takes at most 8 bytes before its position: three single bytes, three optional
// ones and a short. That leaves 24 for the position.
static const int SOUND_MESSAGE_MAX = 32;
static const int MAX_SOUND_ENTITY = 1024;
static const int MARROW_SCRATCH = 16384;
static const int MARROW_HEADER = 3;       // svc and short length
static const int MARROW_RELIABLE_MIN = 16;
static const int MARROW_MP_MIN = 100;
static const int DATAGRAM_RESERVE = 16;   // below the packet length: the channel's header
static const int KEEPALIVE_MSEC = 1000;

bool SV_AppendMessage(SizeBuf *dst, const void *data, int length)
{
    if (length <= 0)
        return true;
    // With 1390 of 1400 bytes used, a message of 20 does not fit in the 10 left, so the whole
    // buffer is given up. The mark is set after SZ_Clear, so it stands whatever clearing does to
    // it. DropOverflowed or SV_SendClientDatagram finds it later.
    if (length > dst->maxsize - dst->cursize) {
        SZ_Clear(dst);
        dst->overflowed = 1;
        return false;
    }
    SZ_Write(dst, data, length);
    return true;
}

static void AppendBuffer(SizeBuf *dst, const SizeBuf *src) { SV_AppendMessage(dst, src->data, src->cursize); }

// Everything multicast while a server demo records goes into the demo's next frame as well.
static void RecordForDemo(const SizeBuf *src)
{
    if (!svs.demoFile)
        return;
    // Set up on first use; later calls add to what is already there.
    if (!svs.demoMulticast.data)
        SZ_Init(&svs.demoMulticast, svs.demoMulticastBuf, sizeof(svs.demoMulticastBuf));
    svs.demoMulticast.allowoverflow = 1;
    AppendBuffer(&svs.demoMulticast, src);
}

// Leaves a buffer that is already set up alone, because callers write their message into it before
// SV_Multicast or SV_Unicast runs.
static void InitMulticast(void)
{
    if (!sv.multicastMsg.data)
        SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
}

// ---------------------------------------------------------------- multicast and unicast

bool SV_ClientInactive(const ServerClient *cl) { return !cl || cl->state < CS_CONNECTED; }

// Returns the area and stores the cluster of the point the client sees from. A client without an
// entity is taken to be at the world origin.
static int ClientArea(ServerClient *cl, int *cluster)
{
    GameEntity *ent = SV_EntityNum(SV_ClientSlot(cl) + 1);
    vec3_t org = {0, 0, 0};
    if (ent) {
        // An active remote view replaces the entity's own position. Its origin is stored in
        // eighths of a unit, so 800 stands for 100.
        const GameClient *gc = ent->client;
        for (int i = 0; i < 3; i++)
            org[i] = gc && gc->ps.remoteViewActive > 0 ? gc->ps.remoteViewOrigin[i] * 0.125f : ent->s.origin[i];
    }
    int leaf = CM_PointLeaf(org);
    *cluster = CM_LeafCluster(leaf);
    return CM_LeafArea(leaf);
}

static bool AreasJoined(int a, int b)
{
    // The range is tested before the areas are compared, so a point outside the map, with an area
    // below 0, joins nothing.
    int numAreas = CM_Tables().numAreas;
    if (a < 0 || b < 0 || a >= numAreas || b >= numAreas)
        return false;
    return CM_AreasConnected(a, b) != 0;
}

bool SV_ClientCanSee(ServerClient *cl, const uint8_t *clusterBits, int area)
{
    int cluster;
    int clientArea = ClientArea(cl, &cluster);
    // The set holds one bit for each cluster, eight to a byte: cluster 19 is bit 3 of byte 2. A
    // viewpoint in no cluster sees nothing. Passing the bit test is not enough, as the two areas
    // must also be connected.
    if (cluster < 0 || !(clusterBits[cluster >> 3] & (1 << (cluster & 7))))
        return false;
    return AreasJoined(area, clientArea);
}

// The target buffer of a message for a client.
static SizeBuf *Target(ServerClient *cl, bool reliable) { return reliable ? &cl->netchan.message : &cl->datagram; }

void SV_Multicast(const vec3_t origin, int to, int excludeEntity)
{
    // The tests here and below rely on the order of the constants: MULTICAST_ALL is the lowest,
    // and the reliable kinds run from MULTICAST_ALL_R to MULTICAST_PVS_R.
    if (to < MULTICAST_ALL || to > MULTICAST_PVS_R)
        Com_Error(ERR_FATAL, "SV_Multicast: bad to:%i", to);
    InitMulticast();
    RecordForDemo(&sv.multicastMsg);
    bool reliable = to >= MULTICAST_ALL_R;
    const uint8_t *mask = nullptr;
    int area = 0;
    // The two "all" kinds keep a null mask, which skips the visibility test in the loop. The
    // others start from the origin's cluster, with the world origin standing in for a null one.
    if (to != MULTICAST_ALL && to != MULTICAST_ALL_R) {
        static const vec3_t zero = {0, 0, 0};
        int leaf = CM_PointLeaf(origin ? origin : zero);
        int cluster = CM_LeafCluster(leaf);
        area = CM_LeafArea(leaf);
        mask = (to == MULTICAST_PHS || to == MULTICAST_PHS_R) ? CM_ClusterPHS(cluster) : CM_ClusterPVS(cluster);
    }
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        // A client still connecting gets reliable messages only, since its datagram is not sent
        // until it has spawned.
        if (cl->state == CS_FREE || cl->state == CS_ZOMBIE || (cl->state == CS_CONNECTED && !reliable))
            continue;
        // Client i owns entity i + 1, so 0 excludes nobody.
        if (excludeEntity && i + 1 == excludeEntity)
            continue;
        if (mask && !SV_ClientCanSee(cl, mask, area))
            continue;
        AppendBuffer(Target(cl, reliable), &sv.multicastMsg);
    }
    // Emptied even when no client took the message, so that it does not go out in front of the
    // next one.
    SZ_Clear(&sv.multicastMsg);
}

// Sends to the one client that owns the entity. For a null entity or one that is no player the
// message is thrown away, but the buffer is still cleared. Unlike a multicast, it is not recorded
// for the demo.
void SV_Unicast(GameEntity *ent, bool reliable)
{
    InitMulticast();
    int n = ent ? SV_EntityNumber(ent) : -1;
    if (n >= 1 && n <= svs.clientCount) {
        ServerClient *cl = &svs.clients[n - 1];
        if (cl->state == CS_CONNECTED || cl->state == CS_SPAWNED)
            AppendBuffer(Target(cl, reliable), &sv.multicastMsg);
    }
    SZ_Clear(&sv.multicastMsg);
}

// ---------------------------------------------------------------- sounds

static int Trunc(float v)
{
    // Converting a float outside the int range is undefined in C++. The test is written in the
    // negative so that NaN, which fails every comparison, is caught too.
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return INT32_MIN;
    return (int)v;
}

void SV_WriteSoundMessage(SizeBuf *buf, int flags, int index, float volume, float attenuation, float offset,
                          int entityNumber, int channel, const vec3_t position)
{
    MSG_WriteByte(buf, svc_sound);
    MSG_WriteByte(buf, flags);
    // Sends the low byte alone; SND_INDEX_HIGH in the flags stands for the missing 256. Index 300
    // goes out as 44 with that flag.
    MSG_WriteByte(buf, index & 0xff);
    // The optional fields follow in a fixed order, and the flags tell the reader which are
    // present. Fractions are cut: a volume of 0.5 gives 127.5, sent as 127.
    if (flags & SND_VOLUME)
        MSG_WriteByte(buf, Trunc(volume * 255));
    if (flags & SND_ATTENUATION)
        MSG_WriteByte(buf, Trunc(attenuation * 64));
    if (flags & SND_OFFSET)
        MSG_WriteByte(buf, Trunc(offset * 1000));
    // The low three bits carry the channel and the rest the entity: entity 5 on channel 2 gives
    // 42. The highest entity let through, 1024, gives at most 8199, which fits a short.
    if (flags & SND_ENT)
        MSG_WriteShort(buf, (entityNumber << 3) | (channel & 7));
    if (flags & SND_POS)
        MSF_WritePos(buf, position);
}

void SV_StartSoundSend(const vec3_t origin, GameEntity *entity, int channel, int soundIndex, float volume,
                       float attenuation, float timeOffset, bool toOneClient)
{
    int entnum = entity ? SV_EntityNumber(entity) : 0;
    if (entnum < 0 || entnum > MAX_SOUND_ENTITY)
        return;  // not one of the game's entities, or beyond what the message carries
    // The entity is sent with every sound. The other flags are added just for values that differ
    // from the defaults, which keeps ordinary sounds short.
    int flags = SND_ENT;
    if (volume != 1.0f)
        flags |= SND_VOLUME;
    if (attenuation != 1.0f)
        flags |= SND_ATTENUATION;
    if (timeOffset != 0.0f)
        flags |= SND_OFFSET;
    if (soundIndex >= 256)
        flags |= SND_INDEX_HIGH;
    bool reliable = channel & CHAN_RELIABLE;
    uint8_t data[SOUND_MESSAGE_MAX];
    SizeBuf msg;
    SZ_Init(&msg, data, sizeof(data));
    // The entity must be a spawned client, and it alone receives the sound.
    if (toOneClient) {
        if (entnum < 1 || entnum > svs.clientCount || svs.clients[entnum - 1].state != CS_SPAWNED)
            return;
        // SND_POS is not set at this point, so the null position is never read.
        SV_WriteSoundMessage(&msg, flags, soundIndex, volume, attenuation, timeOffset, entnum, channel, nullptr);
        AppendBuffer(Target(&svs.clients[entnum - 1], reliable), &msg);
        return;
    }
    vec3_t pos = {0, 0, 0};
    // The client can place the sound by the entity itself unless an origin was given, the entity
    // is not sent to clients, or it is a brush model, whose origin need not be where the model
    // stands.
    bool usesEntity = !origin && entity && !(entity->svflags & SVF_NOCLIENT) && entity->solid != SOLID_BSP &&
                      entity->solid != SOLID_BSP2;
    if (origin) {
        for (int i = 0; i < 3; i++)
            pos[i] = origin[i];
    } else if (entity) {
        // A brush model sounds from the middle of its box: with origin 0, mins 100 and maxs 200 on
        // an axis, that is 150.
        bool brush = entity->solid == SOLID_BSP || entity->solid == SOLID_BSP2;
        for (int i = 0; i < 3; i++)
            pos[i] = brush ? entity->s.origin[i] + (entity->mins[i] + entity->maxs[i]) * 0.5f : entity->s.origin[i];
    }
    if (!usesEntity)
        flags |= SND_POS;
    SV_WriteSoundMessage(&msg, flags, soundIndex, volume, attenuation, timeOffset, entnum, channel, pos);
    uint8_t posData[SOUND_MESSAGE_MAX];
    SizeBuf withPos;
    SZ_Init(&withPos, posData, sizeof(posData));
    // A second copy that carries the position in every case, for clients that can hear the entity
    // but not see it.
    SV_WriteSoundMessage(&withPos, flags | SND_POS, soundIndex, volume, attenuation, timeOffset, entnum, channel, pos);

    const uint8_t *phs = nullptr, *pvs = nullptr;
    int area = 0;
    // With zero attenuation or CHAN_NO_PHS_ADD the sets stay null, and the loop sends the plain
    // copy to every client whose state allows it. Otherwise both sets are filled together, so
    // testing phs is enough.
    if (attenuation != 0.0f) {
        int leaf = CM_PointLeaf(pos);
        int cluster = CM_LeafCluster(leaf);
        area = CM_LeafArea(leaf);
        if (!(channel & CHAN_NO_PHS_ADD)) {
            phs = CM_ClusterPHS(cluster);
            pvs = CM_ClusterPVS(cluster);
        }
    }
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || cl->state == CS_ZOMBIE || (cl->state == CS_CONNECTED && !reliable))
            continue;
        const SizeBuf *copy = &msg;
        if (phs) {
            if (!SV_ClientCanSee(cl, phs, area))
                continue;
            if (!SV_ClientCanSee(cl, pvs, area))
                copy = &withPos;  // out of sight: the client cannot place it by the entity
        }
        AppendBuffer(Target(cl, reliable), copy);
    }
}

// ---------------------------------------------------------------- prints and commands

static void PutPrint(ServerClient *cl, int level, const char *text)
{
    // Shared by all prints and set up anew on each call. It holds the longest text of the two
    // print functions with its two leading bytes.
    static uint8_t data[PRINT_MESSAGE_MAX];
    SizeBuf msg;
    SZ_Init(&msg, data, sizeof(data));
    msg.allowoverflow = 1;
    MSG_WriteByte(&msg, svc_print);
    MSG_WriteByte(&msg, level);
    MSG_WriteString(&msg, text);
    AppendBuffer(&cl->netchan.message, &msg);
}

// Ignores the client's message level and does not look for room first. If the reliable message is
// full, this print overflows it and DropOverflowed removes the client.
void SV_ClientPrintf(ServerClient *cl, int level, const char *fmt, ...)
{
    char text[BROADCAST_PRINT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    PutPrint(cl, level, text);
}

void SV_BroadcastPrintf(int level, const char *fmt, ...)
{
    char text[BROADCAST_PRINT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (Cvar_VariableValue("dedicated")) {
        // The bytes above 127 are Windows-1251 letters, which the console shows as typed: the
        // players' Cyrillic chat reads the same on the operator's console as in the game.
        Com_Printf("%.*s", CONSOLE_ECHO_MAX, text);
    }
    // A print that would overflow a client's reliable message is left out for that client: chat
    // from others must not drop a player whose link is slow or busy.
    int size = 2 + (int)strlen(text) + 1;  // svc, level, text, NUL
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        // Only spawned clients get the print, and those whose message level is above this one are
        // passed over.
        if (cl->state != CS_SPAWNED || level < cl->messageLevel)
            continue;
        // Compares the exact size: a text of 10 characters needs 2 + 10 + 1 = 13 bytes.
        if (size > cl->netchan.message.maxsize - cl->netchan.message.cursize) {
            cl->printsSkipped++;
            Com_DPrintf("Broadcast print skipped for %s: reliable message full (%i skipped)\n", cl->name,
                        cl->printsSkipped);
            continue;
        }
        PutPrint(cl, level, text);
    }
}

// Puts a console command into the reliable message of connecting and spawned clients. It is built
// in the shared multicast buffer, so it must not be called while another message is half written
// there: both would go out together. Text over COMMAND_TEXT_MAX - 1 characters is cut.
void SV_BroadcastCommand(const char *fmt, ...)
{
    if (sv.state == SS_DEAD)
        return;
    char text[COMMAND_TEXT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    InitMulticast();
    MSG_WriteByte(&sv.multicastMsg, svc_stufftext);
    MSG_WriteString(&sv.multicastMsg, text);
    RecordForDemo(&sv.multicastMsg);
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_CONNECTED || cl->state == CS_SPAWNED)
            AppendBuffer(&cl->netchan.message, &sv.multicastMsg);
    }
    SZ_Clear(&sv.multicastMsg);
}

// Hands collected console output to whoever asked for it: the current client as a print, or the
// sender of the packet in net_from as an out-of-band reply.
void SV_FlushRedirect(int kind, char *text)
{
    if (kind == RD_CLIENT && sv_client)
        PutPrint(sv_client, PRINT_HIGH, text);
    else if (kind == RD_PACKET)
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\n%s", text);
}

// ---------------------------------------------------------------- datagrams

void SV_SendMarrowReliable(ServerClient *cl)
{
    if (!cl->marrowJoined)
        return;
    int slot = SV_ClientSlot(cl);
    static uint8_t scratch[MARROW_SCRATCH];
    // Nothing queued and nothing in flight: every block written so far has been acknowledged,
    // so the instances of objects defined in them may now be offered.
    if (cl->netchan.reliable_length == 0 && cl->netchan.message.cursize == 0)
        Marrow_ServerReliableDelivered(slot);
    if (!Marrow_ServerReliablePending(slot))
        return;
    // Together with what is already queued, this data may fill up to half a packet, which leaves
    // room for the rest. With a packet length of 1400 and 200 bytes queued, the budget is 700 -
    // 200 = 500, and the header leaves 497 for data.
    int budget = net_maxPacketLength / 2 - cl->netchan.message.cursize;
    if (budget <= MARROW_RELIABLE_MIN)
        return;
    int room = budget - MARROW_HEADER;
    if (room > MARROW_SCRATCH)
        room = MARROW_SCRATCH;
    int allWritten = 0;
    int n = Marrow_ServerWriteReliable(slot, scratch, room, &allWritten);
    // Checked before the header is written, so the message never announces a length with no data
    // behind it.
    if (n <= 0 || n > room)
        return;
    MSG_WriteByte(&cl->netchan.message, svc_marrowreliable);
    MSG_WriteShort(&cl->netchan.message, n);
    SZ_Write(&cl->netchan.message, scratch, n);
}

static void WriteMarrowUnreliable(ServerClient *cl, SizeBuf *msg)
{
    static uint8_t scratch[MARROW_SCRATCH];
    int cap = msg->maxsize;
    // With more than one client slot the cvar limits this data, but not to less than
    // MARROW_MP_MIN. A single client may use whatever room is left.
    if (svs.clientCount > 1) {
        cap = Cvar_ToInt(Cvar_VariableValue("sv_max_marrow_mp"));
        if (cap < MARROW_MP_MIN)
            cap = MARROW_MP_MIN;
    }
    // The queued reliable message is subtracted because it travels in the same packet. From 1384
    // bytes, with 200 reliable and 500 already written, 1384 - 200 - 500 - 3 = 681 remain.
    int room = msg->maxsize - cl->netchan.message.cursize - msg->cursize - MARROW_HEADER;
    int len = room < cap ? room : cap;
    if (len > MARROW_SCRATCH)
        len = MARROW_SCRATCH;
    if (len <= 0)
        return;
    int n = Marrow_ServerWriteUnreliable(SV_ClientSlot(cl), sv.frameNum, sv.gameTime, scratch, len);
    if (n <= 0 || n > len)
        return;
    MSG_WriteByte(msg, svc_marrowunreliable);
    MSG_WriteShort(msg, n);
    SZ_Write(msg, scratch, n);
}

// The order sets who gets the room. Reliable data is queued first, so that WriteMarrowUnreliable
// can count it. The frame comes next, and the game's own datagram takes what is left at the end.
void SV_SendClientDatagram(ServerClient *cl)
{
    SV_BuildClientFrame(cl);
    SV_SendMarrowReliable(cl);
    static uint8_t data[MAX_MSGLEN];
    SizeBuf msg;
    int size = net_maxPacketLength - DATAGRAM_RESERVE;
    SZ_Init(&msg, data, size < (int)sizeof(data) ? size : (int)sizeof(data));
    msg.allowoverflow = 1;
    SV_WriteFrameToClient(cl, &msg);
    WriteMarrowUnreliable(cl, &msg);
    Marrow_ServerCommitFrame(SV_ClientSlot(cl), sv.frameNum);
    // A game datagram larger than the room left is dropped whole, as an overflowed one is.
    if (cl->datagram.overflowed || cl->datagram.cursize > msg.maxsize - msg.cursize)
        Com_DPrintf("WARNING: datagram overflowed for %s\n", cl->name);
    else
        SZ_Write(&msg, cl->datagram.data, cl->datagram.cursize);
    // Cleared whether it was sent or dropped, so an overflow costs this one datagram and does not
    // carry over.
    SZ_Clear(&cl->datagram);
    // An overflowed frame is emptied, but the transmit still runs, so the reliable data goes out.
    if (msg.overflowed) {
        Com_DPrintf("WARNING: msg overflowed for %s\n", cl->name);
        SZ_Clear(&msg);
    }
    Netchan_Transmit(&cl->netchan, msg.cursize, msg.data);
    // Remembers the size in a ring indexed by frame number, which RateDrop adds up.
    cl->messageSize[sv.frameNum % RATE_MESSAGES] = msg.cursize;
}

static bool RateDrop(ServerClient *cl)
{
    if (NET_IsLoopback(cl->netchan.remote_address))
        return false;
    // The sum covers the last RATE_MESSAGES frames. A sum of 9000 against a rate of 8000 skips
    // this frame; a sum equal to the rate still passes.
    int total = 0;
    for (int size : cl->messageSize)
        total += size;
    if (total <= cl->rate)
        return false;
    cl->suppressCount++;
    // A skipped frame counts as 0. Otherwise the slot would keep its size from one round earlier,
    // and the sum could stay above the rate for good.
    cl->messageSize[sv.frameNum % RATE_MESSAGES] = 0;
    return true;
}

// An overflowed reliable message cannot be repaired: the client goes.
static bool DropOverflowed(ServerClient *cl)
{
    if (!cl->netchan.message.overflowed)
        return false;
    // Emptied before the broadcast, so that the print finds room in this client's message as well.
    // The transmit at the end sends what has been queued since.
    SZ_Clear(&cl->netchan.message);
    SZ_Clear(&cl->datagram);
    SV_BroadcastPrintf(PRINT_HIGH, "%s overflowed\n", cl->name);
    SV_DropClient(cl, DROP_RELIABLE_OVERFLOW);
    Netchan_Transmit(&cl->netchan, 0, nullptr);
    return true;
}

void SV_SendClientMessages(void)
{
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        // The overflow check covers every slot in use, whatever its state, while only spawned
        // clients go on to a datagram.
        if (cl->state == CS_FREE || DropOverflowed(cl))
            continue;
        // A client held back by its rate keeps its queued datagram, which goes out with the next
        // frame that is sent.
        if (cl->state == CS_SPAWNED && !RateDrop(cl))
            SV_SendClientDatagram(cl);
    }
}

void SV_SendConnectingClients(void)
{
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_ZOMBIE && cl->state != CS_CONNECTED)
            continue;
        if (DropOverflowed(cl))
            continue;
        // Sends when reliable data waits or when more than a second has passed. The unsigned
        // subtraction stays right when the clock wraps: from 2147483600 to -2147482596 it gives
        // 1100.
        if (cl->netchan.message.cursize || (int)((unsigned)curtime - (unsigned)cl->netchan.last_sent) > KEEPALIVE_MSEC)
            Netchan_Transmit(&cl->netchan, 0, nullptr);
    }
}

// Pushes out waiting reliable data at once. A client with a reliable message still in flight is
// passed over, since the channel sends no new one before that is acknowledged. An overflowed
// message is left for DropOverflowed.
void SV_FlushConnectingClients(void)
{
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if ((cl->state == CS_ZOMBIE || cl->state == CS_CONNECTED) && cl->netchan.message.cursize &&
            !cl->netchan.message.overflowed && !cl->netchan.reliable_length)
            Netchan_Transmit(&cl->netchan, 0, nullptr);
    }
}

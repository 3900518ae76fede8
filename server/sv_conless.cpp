// Out-of-band packets: ping, status, info, challenges, connecting a client and the remote console.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "server/sv_local.h"
#include "server/sv_ratelimit.h"
#include "server/sv_send.h"

static const int MAX_LAN_HOST_ADDRESSES = 4;
static const int REDIRECT_SIZE = 1384;     // remote console output per packet
static const int STATUS_PIECE = 1384;      // status text per packet
static const int RCON_LINE_MAX = 1024;
static const int HOST_NAME_MAX_LEN = 256;
static const int CHALLENGES_PER_HOST = 8;  // records one host may hold; enough for a LAN behind one address
static const int RECONNECT_QUIET_MSEC = 5000;  // silence after which a client's slot may go to its qport elsewhere

static int lan_host_count = -1;  // -1: not looked up yet
static uint8_t lan_hosts[MAX_LAN_HOST_ADDRESSES][4];

static char rcon_buffer[REDIRECT_SIZE];

// ---------------------------------------------------------------- the LAN test

static void LookUpHostAddresses(void)
{
    lan_host_count = 0;
    char name[HOST_NAME_MAX_LEN];
    if (gethostname(name, sizeof(name)) != 0)
        return;
    name[sizeof(name) - 1] = 0;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0)
        return;
    for (addrinfo *ai = res; ai && lan_host_count < MAX_LAN_HOST_ADDRESSES; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr)
            continue;
        const sockaddr_in *in = (const sockaddr_in *)ai->ai_addr;
        memcpy(lan_hosts[lan_host_count++], &in->sin_addr, 4);
    }
    freeaddrinfo(res);
}

static bool IsLoopbackIp(const NetAddress &a)
{
    if (a.type == NA_IP)
        return a.ip[0] == 127;
    if (a.type == NA_IP6) {
        static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return memcmp(a.ip, one, 16) == 0;
    }
    return false;
}

// Private (10/8, 172.16/12, 192.168/16) and link-local (169.254/16) IPv4 ranges: only these may
// count as the local network, or a public host address would open its whole /8 to clients that
// skip the challenge.
static bool IsPrivateIPv4(const uint8_t *ip)
{
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168) ||
           (ip[0] == 169 && ip[1] == 254);
}

int SV_IsLanAddress(NetAddress adr)
{
    switch (adr.type) {
    case NA_LOOPBACK:
    case NA_IPX:
    case NA_BROADCAST_IPX:
        return 1;
    case NA_IP:
    case NA_IP6:
        if (IsLoopbackIp(adr))
            return 1;
        break;
    default:
        return 0;
    }
    if (adr.type != NA_IP || !IsPrivateIPv4(adr.ip))
        return 0;
    if (lan_host_count < 0)
        LookUpHostAddresses();
    const uint8_t *a = adr.ip;
    for (int i = 0; i < lan_host_count; i++) {
        const uint8_t *h = lan_hosts[i];
        if (a[0] < 128 && a[0] == h[0])
            return 1;
        if (a[0] >= 128 && a[0] < 192 && a[0] == h[0] && a[1] == h[1])
            return 1;
        if (a[0] >= 192 && a[0] == h[0] && a[1] == h[1] && a[2] == h[2])
            return 1;
        if (a[0] == 172 && (a[1] & 0xf0) == 16 && h[0] == 172 && (h[1] & 0xf0) == 16)
            return 1;
        if (a[0] == 192 && a[1] == 168 && h[0] == 192 && h[1] == 168)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- calls into the game

// The game's context int is zero for the call and keeps its value across it.
static int CallGameConnect(int (*fn)(GameEntity *, char *), GameEntity *ent, char *userinfo)
{
    int **word = SV_PlayerContextWord();
    int *context = *word;
    int saved = context ? *context : 0;
    if (context)
        *context = 0;
    int result = fn(ent, userinfo);
    if (context && *word == context)
        *context = saved;
    return result;
}

// ---------------------------------------------------------------- simple queries

static void SVC_Ping(void) { Netchan_OutOfBandPrint(NS_SERVER, net_from, "ack %s", Cmd_Argv(1)); }

static void SVC_Ack(void)
{
    if (SV_PrintAllowed(net_from, curtime))
        Com_Printf("Ping acknowledge from %s\n", NET_AddressToString(net_from));
}

static void SVC_Status(void)
{
    const char *text = SV_StatusString();
    int length = (int)strlen(text);
    int offset = 0;
    do {
        int piece = length - offset < STATUS_PIECE ? length - offset : STATUS_PIECE;
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\n%.*s", piece, text + offset);
        offset += piece;
    } while (offset < length);
}

static void SVC_Info(void)
{
    if (strcmp(Cmd_Argv(1), "33") != 0 || Cvar_VariableValue("maxclients") <= 1 ||
        Cvar_VariableValue("deathmatch") == 0)
        return;
    int players = 0, spectators = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        const char *spec = Info_ValueForKey(cl->userinfo, "spectator");
        if (!spec[0] || !strcmp(spec, "0"))
            players++;
        else
            spectators++;
    }
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "info\nTAL+%16s+%8s+%i/%i/%i+%s+%s+%i\n",
                           Cvar_VariableString("hostname"), sv.name, players, spectators,
                           Cvar_ToInt(Cvar_VariableValue("maxclients")), Cvar_VariableString("game"), SV_GametypeText(),
                           Cvar_ToInt(Cvar_VariableValue("sv_violence")));
}

// One sender for the share of challenge records: an IPv6 host may use every address of its /64.
static bool SameSender(const NetAddress &a, const NetAddress &b)
{
    if (a.type == NA_IP6 && b.type == NA_IP6)
        return memcmp(a.ip, b.ip, 8) == 0;
    return NET_SameHost(a, b) != 0;
}

// A host that already holds its share of records renews its own oldest, so that a flood from one
// host cannot push out the challenges other hosts are about to use.
static void SVC_GetChallenge(void)
{
    int oldest = 0, hostOldest = -1, hostRecords = 0;
    int oldestTime = 0x7fffffff, hostOldestTime = 0x7fffffff;
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        ChallengeRecord *c = &svs.challenges[i];
        if (NET_SameAddress(net_from, c->address)) {
            Netchan_OutOfBandPrint(NS_SERVER, net_from, "challenge %i", c->challenge);
            return;
        }
        if (c->time < oldestTime) {
            oldestTime = c->time;
            oldest = i;
        }
        if (SameSender(net_from, c->address)) {
            hostRecords++;
            if (c->time < hostOldestTime) {
                hostOldestTime = c->time;
                hostOldest = i;
            }
        }
    }
    ChallengeRecord *c = &svs.challenges[hostRecords >= CHALLENGES_PER_HOST ? hostOldest : oldest];
    c->address = net_from;
    int high = Com_Rand15() & 0x7fff;
    int low = Com_Rand15() & 0x7fff;
    c->challenge = (high << 16) | low;
    c->time = curtime;
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "challenge %i", c->challenge);
}

// ---------------------------------------------------------------- connecting

static void RejectWith(const char *kind, const char *text)
{
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "%s", kind);
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\n%s", text);
}

// 1 when the sender holds a record with this challenge; sends the refusal otherwise.
static int ChallengeAccepted(int challenge)
{
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        if (!NET_SameAddress(net_from, svs.challenges[i].address))
            continue;
        if (svs.challenges[i].challenge == challenge)
            return 1;
        RejectWith("rejected_error -1\n", "Bad challenge.\n");
        return 0;
    }
    RejectWith("rejected_error -1\n", "No challenge for address.\n");
    return 0;
}

// Reads a decimal word as int without overflow: out-of-range text gives the nearest limit.
static int WordInt(const char *text)
{
    long long v = strtoll(text, nullptr, 10);
    if (v > 0x7fffffffLL)
        return 0x7fffffff;
    if (v < -0x7fffffffLL - 1)
        return (int)(-0x7fffffffLL - 1);
    return (int)v;
}

static float WordFloat(const char *text)
{
    float v = strtof(text, nullptr);
    return v == v ? v : 0.0f;  // NaN would poison the version tests
}

// The game refused: its reason (when it gave one) alone and inside the print.
static void GameRefused(const char *userinfo)
{
    const char *reason = Info_ValueForKey(userinfo, "rejmsg");
    if (reason[0]) {
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "%s", reason);
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\n%s\nConnection refused.\n", reason);
    } else {
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\nConnection refused.\n");
    }
    Com_DPrintf("Game rejected a connection.\n");
}

// A slot handed to a new connection first lets go of what the old one held.
static void ReleaseSlot(ServerClient *cl)
{
    SV_EndDownload(cl);
    if (cl->marrowJoined)
        Marrow_ServerClientDropped(SV_ClientSlot(cl));
    memset(cl, 0, sizeof(*cl));
}

// A connect that names a client of the sender's host (by qport, or by the port it sends from)
// would take that client's slot. It may only when the sender proves, by a challenge sent to
// its own address and port, that it receives there: otherwise anyone on the host (or behind the
// same NAT) who guesses the qport would throw the player out. And a client still sending from
// its own address and port keeps its slot against a connect from another port: a real player
// coming back after a crash or a NAT change gets in once the old connection has gone quiet.
static bool MayReplace(const ServerClient *cl, int challenge)
{
    float limit = Cvar_VariableValue("sv_reconnect_limit") * 1000.0f;
    int limitMs = limit >= 2e9f ? 0x7fffffff : (limit > 0 ? (int)limit : 0);
    // A frame that came late pulls the clock back to game time after its packets were read: a
    // connect stamped in it lies ahead of the clock for a while and counts as just now.
    int since = (int)((unsigned)svs.realTime - (unsigned)cl->lastConnect);
    if (limitMs > 0 && (since < 0 ? 0 : since) < limitMs) {
        Com_DPrintf("%s:reconnect rejected : too soon\n", NET_AddressToString(net_from));
        return false;
    }
    bool sameAddress = NET_SameAddress(net_from, cl->netchan.remote_address);
    // The LAN skipped the challenge above; taking a slot does not. The client itself may also
    // repeat the challenge its connection was opened with, should its record have been reused.
    bool ownChallenge = sameAddress && challenge == cl->challenge && challenge != 0;
    if (net_from.type != NA_LOOPBACK && SV_IsLanAddress(net_from) && !ownChallenge && !ChallengeAccepted(challenge))
        return false;
    int quiet = (int)((unsigned)svs.realTime - (unsigned)cl->lastMessage);
    if (!sameAddress && cl->state != CS_ZOMBIE && quiet < RECONNECT_QUIET_MSEC) {
        if (SV_PrintAllowed(net_from, curtime))
            Com_Printf("%s:reconnect refused : the client there is still playing\n", NET_AddressToString(net_from));
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\n%s",
                               "Connection refused: a client of your address with this qport is still playing.\n");
        return false;
    }
    return true;
}

void SVC_DirectConnect(void)
{
    Com_DPrintf("SVC_DirectConnect ()\n");
    if (WordInt(Cmd_Argv(1)) != PROTOCOL_VERSION) {
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\nServer is version 1.07f.\n");
        Com_DPrintf("    rejected connect from version %s\n", Cmd_Argv(1));
        return;
    }
    int qport = WordInt(Cmd_Argv(2));
    int challenge = WordInt(Cmd_Argv(3));
    float version = WordFloat(Cmd_Argv(5));
    char userinfo[MAX_USERINFO];
    Com_strlcpy(userinfo, Cmd_Argv(6), sizeof(userinfo));

    if (!SV_IsLanAddress(net_from) && !ChallengeAccepted(challenge))
        return;

    int c = atoi(Info_ValueForKey(userinfo, "cl_violence"));
    int s = Cvar_ToInt(Cvar_VariableValue("sv_violence"));
    if ((s & c) != c) {
        RejectWith("rejected_violence\n", "Server violence settings are incompatible.\n");
        return;
    }

    Info_SetValueForKey(userinfo, "ip", NET_AddressToString(net_from));

    if (sv.attractLoop && !SV_IsLanAddress(net_from)) {
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "print\nConnection refused.\n");
        return;
    }

    GameExports *ge = SV_GameExports();
    ServerClient *slot = nullptr;
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || !NET_SameHost(net_from, cl->netchan.remote_address))
            continue;
        if (cl->netchan.qport != qport && cl->netchan.remote_address.port != net_from.port)
            continue;
        if (!MayReplace(cl, challenge))
            return;
        Com_Printf("%s:reconnect\n", NET_AddressToString(net_from));
        if (cl->gameBegun) {
            SV_GameClientPreDisconnect(i);
            SV_GameClientDisconnect(i);
            cl->gameBegun = 0;
        }
        slot = cl;
        break;
    }
    if (!slot) {
        for (int i = 0; i < svs.clientCount && !slot; i++)
            if (svs.clients[i].state == CS_FREE)
                slot = &svs.clients[i];
    }
    if (!slot) {
        RejectWith("rejected_full\n", "Server is full.\n");
        Com_DPrintf("Rejected a connection.\n");
        return;
    }
    int number = SV_ClientSlot(slot);
    GameEntity *ent = SV_EntityNum(number + 1);

    if (ge && ent && ge->ClientPreConnect && !CallGameConnect(ge->ClientPreConnect, ent, userinfo)) {
        GameRefused(userinfo);
        return;
    }

    ReleaseSlot(slot);
    slot->clientVersion = version / 1.35f * 4.0f;
    sv_client = slot;
    sv_player = ent;
    slot->challenge = challenge;
    slot->messageLevel = 0;
    Netchan_Setup(NS_SERVER, &slot->netchan, net_from, qport);
    slot->state = CS_CONNECTED;
    SZ_Init(&slot->datagram, slot->datagramBuf,
            net_maxPacketLength < MAX_CLIENT_DATAGRAM ? net_maxPacketLength : MAX_CLIENT_DATAGRAM);
    slot->datagram.allowoverflow = 1;
    slot->lastMessage = svs.realTime;
    slot->lastConnect = svs.realTime;
    slot->lastFrame = -1;

    if (ge && ent && !CallGameConnect(ge->ClientConnect, ent, userinfo)) {
        memset(slot, 0, sizeof(*slot));  // the slot is free again
        GameRefused(userinfo);
        return;
    }
    Com_strlcpy(slot->userinfo, userinfo, sizeof(slot->userinfo));
    SV_UserinfoChanged(slot, 0);
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "client_connect");
}

// ---------------------------------------------------------------- remote console

// Constant time, so the reply's timing tells nothing of how much of a guess was right.
static bool SamePassword(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    unsigned diff = (unsigned)(la ^ lb);
    for (size_t i = 0; i < la; i++)
        diff |= (unsigned)(uint8_t)a[i] ^ (unsigned)(uint8_t)(i < lb ? b[i] : 0);
    return diff == 0;
}

int SV_RconValidate(void)
{
    const char *password = Cvar_VariableString("rcon_password");
    return password[0] && SamePassword(password, Cmd_Argv(1)) ? 1 : 0;
}

// The line with its second word (the password) taken out, for the console log.
static void LineWithoutPassword(const char *line, char *out, int size)
{
    const char *p = line;
    auto skipSpace = [&p] {
        while (*p && (uint8_t)*p <= ' ')
            p++;
    };
    auto skipWord = [&p] {
        if (*p == '"') {
            for (p++; *p && *p != '"'; p++) {}
            if (*p)
                p++;
            return;
        }
        while (*p && (uint8_t)*p > ' ')
            p++;
    };
    skipSpace();
    const char *first = p;
    skipWord();
    int firstLen = (int)(p - first);
    skipSpace();
    skipWord();
    skipSpace();
    Com_sprintf(out, size, "%.*s %s", firstLen, first, p);
}

static void SVC_RemoteCommand(const char *line)
{
    if (SV_RconIgnored(net_from, curtime))
        return;  // locked out after too many wrong passwords: not even printed
    int valid = SV_RconValidate();
    char shown[RCON_LINE_MAX];
    LineWithoutPassword(line, shown, sizeof(shown));
    if (valid)
        Com_Printf("Rcon from %s:\n%s\n", NET_AddressToString(net_from), shown);
    else if (SV_PrintAllowed(net_from, curtime))  // the local machine is never locked out, but rationed
        Com_Printf("Bad rcon from %s:\n%s\n", NET_AddressToString(net_from), shown);
    SV_RconChecked(net_from, curtime, valid);  // after the line above, so a lockout notice follows it

    Com_BeginRedirect(RD_PACKET, rcon_buffer, sizeof(rcon_buffer), SV_FlushRedirect);
    if (valid) {
        char command[RCON_LINE_MAX];
        command[0] = 0;
        for (int i = 2; i < Cmd_Argc(); i++) {
            Com_strlcat(command, Cmd_Argv(i), sizeof(command));
            Com_strlcat(command, " ", sizeof(command));
        }
        for (char *q = command; *q; q++)
            if (*q == '\'')
                *q = '"';
        Cmd_ExecuteString(command);
    } else {
        Com_Printf("Bad rcon_password.\n");
    }
    Com_EndRedirect();
}

// ---------------------------------------------------------------- the handler

void SV_ConnectionlessPacket(void)
{
    MSG_BeginReading(&net_message);
    MSG_ReadLong(&net_message);  // the -1 marker
    char line[MSG_STRING_MAX];
    Com_strlcpy(line, MSG_ReadStringLine(&net_message), sizeof(line));
    Cmd_TokenizeString(line, false);
    const char *c = Cmd_Argv(0);
    Com_DPrintf("Packet %s : %s\n", NET_AddressToString(net_from), c);

    bool query = !strcmp(c, "ping") || !strcmp(c, "status") || !strcmp(c, "info");
    if (query && !SV_QueryAllowed(net_from, curtime))
        return;  // over budget: no reply, which a spoofed sender cannot aim at anyone
    if (!strcmp(c, "connect") && !SV_ConnectAllowed(net_from, curtime))
        return;  // a guesser of qports or challenges gets a few tries a second

    if (!strcmp(c, "ping"))
        SVC_Ping();
    else if (!strcmp(c, "ack"))
        SVC_Ack();
    else if (!strcmp(c, "status"))
        SVC_Status();
    else if (!strcmp(c, "info"))
        SVC_Info();
    else if (!strcmp(c, "getchallenge"))
        SVC_GetChallenge();
    else if (!strcmp(c, "connect"))
        SVC_DirectConnect();
    else if (!strcmp(c, "rcon"))
        SVC_RemoteCommand(line);
    else if (SV_PrintAllowed(net_from, curtime))
        Com_Printf("Bad connectionless packet from %s:\n%s\n", NET_AddressToString(net_from), line);
}

// GameSpy reporting: answers the query port's status queries and sends heartbeats to the master
// servers while the operator has made the server public.
#include "server/sv_gamespy.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "server/sv_ratelimit.h"

static const char *const GAME_NAME = "zavovavad";
static const char *const GAME_VERSION = "1.07f";
static const int QUERY_PORT_DEFAULT = 28911;
static const int QUERY_PORT_PASSES = 5;
static const int QUERY_PORT_RANGE = 100;
static const int PORT_MAX = 65535;
static const int MASTER_PORT_DEFAULT = 27900;
static const int HOSTPORT_DEFAULT = 27910;
static const int MASTER_NAME_MAX = 255;
static const int MASTER_RESOLVE_MSEC = 1800000;
static const int HEARTBEAT_MSEC = 150000;
static const int HEARTBEAT_FORCE_TIME = -9999999;
static const int REPLY_PRINTF_MAX = 256;
static const int REPLY_SPLIT_MAX = 1350;  // a text this long still starts a packet of its own
static const int QUERY_WORD_MAX = 16;
static const int SECURE_CHALLENGE_MAX = 128;
static const int SECURE_ANSWER_MAX = 4 * ((SECURE_CHALLENGE_MAX + 2) / 3) + 1;
static const int USERINFO_VALUE_MAX = 64;  // 63 characters and the NUL
static const int QUERY_ID_MAX = 32;

// The default masters are only contacted once the operator sets "public".
static const char *const MASTERS_DEFAULT = "master.gamespy.com master0.gamespy.com master1.gamespy.com";

static int query_socket = -1;
static int query_port;
static uint32_t query_counter = 1;

static NetAdrV4 masters[GS_MAX_MASTERS];
static int master_count;
static int masters_resolved;
static int masters_resolve_time;

static int heartbeat_players = -1;
static int heartbeat_time = HEARTBEAT_FORCE_TIME;
static int seen_initialized;
static int exiting;

static const char *(*gametype_fn)(void);

static Cvar *gamespyport;
static Cvar *sv_masters;
static Cvar *sv_violence;
static Cvar *public_cvar;
static Cvar *hostname;

// ---------------------------------------------------------------- state

static bool ServerRunning(void) { return svs.initialized && sv.state != SS_DEAD; }

static int CvarInt(const char *name) { return (int)Cvar_VariableValue(name); }

int GameSpy_QuerySocket(void) { return query_socket; }

void GameSpy_SetGametypeCallback(const char *(*getGametype)(void)) { gametype_fn = getGametype; }

int GameSpy_PlayerCount(void)
{
    if (!svs.initialized || !svs.clients)
        return 0;
    int count = 0;
    for (int i = 0; i < svs.clientCount; i++)
        if (svs.clients[i].state == CS_SPAWNED)
            count++;
    return count;
}

// ---------------------------------------------------------------- replies

static void ClosePacket(GameSpyReply *reply)
{
    reply->packets++;
    char id[QUERY_ID_MAX];
    int n = snprintf(id, sizeof(id), "\\queryid\\%u.%i", query_counter, reply->packets);
    memcpy(reply->buffer + reply->length, id, (size_t)n);
    reply->length += n;
    Sock_SendTo(query_socket, &reply->to, reply->buffer, reply->length);
    reply->length = 0;
}

void GameSpy_ReplyFlush(GameSpyReply *reply)
{
    if (reply->length > 0)
        ClosePacket(reply);
}

// The start of the last key that begins within the first REPLY_SPLIT_MAX - 1 characters: a
// backslash behind an even run of backslashes.
static int LastKeyStart(const char *text, int length)
{
    int last = length < REPLY_SPLIT_MAX ? length : REPLY_SPLIT_MAX;
    for (int pos = last - 1; pos >= 0; pos--) {
        if (text[pos] != '\\')
            continue;
        int run = 0;
        while (pos - run - 1 >= 0 && text[pos - run - 1] == '\\')
            run++;
        if (run % 2 == 0)
            return pos;
    }
    return 0;
}

void GameSpy_ReplyAppend(GameSpyReply *reply, const char *text, int length)
{
    while (length > 0) {
        if (reply->length + length <= GS_REPLY_KEYS_MAX) {
            memcpy(reply->buffer + reply->length, text, (size_t)length);
            reply->length += length;
            return;
        }
        if (length <= REPLY_SPLIT_MAX) {
            GameSpy_ReplyFlush(reply);
            memcpy(reply->buffer, text, (size_t)length);
            reply->length = length;
            return;
        }
        int split = LastKeyStart(text, length);
        if (split == 0)
            return;  // one key longer than a packet: dropped
        GameSpy_ReplyAppend(reply, text, split);
        text += split;
        length -= split;
    }
}

void GameSpy_ReplyPrintf(GameSpyReply *reply, const char *fmt, ...)
{
    char text[REPLY_PRINTF_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    GameSpy_ReplyAppend(reply, text, (int)strlen(text));
}

int GameSpy_HasQueryWord(const char *query, const char *word, char *out, int size)
{
    char key[QUERY_WORD_MAX];
    if (snprintf(key, sizeof(key), "\\%s\\", word) >= (int)sizeof(key))
        return 0;
    const char *at = strstr(query, key);
    if (!at)
        return 0;
    if (out && size > 0) {
        const char *value = at + strlen(key);
        int n = 0;
        while (value[n] && value[n] != '\\' && n < size - 1) {
            out[n] = value[n];
            n++;
        }
        out[n] = 0;
    }
    return 1;
}

// ---------------------------------------------------------------- key groups

static void BasicKeys(GameSpyReply *reply)
{
    if (ServerRunning())
        GameSpy_ReplyPrintf(reply, "\\gamename\\%s\\gamever\\%s\\location\\1", GAME_NAME, GAME_VERSION);
}

// The port the game socket got, which is not the configured one when that was taken.
static int HostPort(void)
{
    for (int family : {AF_INET, AF_INET6})
        if (int bound = NET_BoundPort(NS_SERVER, family))
            return bound;
    for (const char *name : {"ip_hostport", "hostport", "port"})
        if (int port = CvarInt(name))
            return port;
    return HOSTPORT_DEFAULT;
}

// The remembered function only while it still belongs to the loaded module: after an unload it
// would point into freed code.
static const char *GametypeText(void)
{
    GameExports *exports = SV_GameExports();
    if (!gametype_fn || !exports || exports->GetGametype != gametype_fn)
        return nullptr;
    return gametype_fn();
}

void GameSpy_InfoKeys(GameSpyReply *reply)
{
    if (!ServerRunning())
        return;
    GameSpy_ReplyPrintf(reply, "\\hostname\\%s", hostname ? hostname->string : "");
    GameSpy_ReplyPrintf(reply, "\\hostport\\%u", (unsigned)HostPort());
    GameSpy_ReplyPrintf(reply, "\\mapname\\%s", Cvar_VariableString("mapname"));
    if (const char *gametype = GametypeText())
        GameSpy_ReplyPrintf(reply, "\\gametype\\%s", gametype);
    else
        GameSpy_ReplyPrintf(reply, "\\gametype\\%i", CvarInt("deathmatch"));
    GameSpy_ReplyPrintf(reply, "\\numplayers\\%i", GameSpy_PlayerCount());
    GameSpy_ReplyPrintf(reply, "\\maxplayers\\%i", CvarInt("maxclients"));
    GameSpy_ReplyPrintf(reply, "\\gamemode\\%s", exiting ? "exiting" : "openplaying");
    GameSpy_ReplyPrintf(reply, "\\violence\\%s", sv_violence ? sv_violence->string : "0");
}

void GameSpy_RulesKeys(GameSpyReply *reply)
{
    if (!ServerRunning())
        return;
    GameSpy_ReplyPrintf(reply, "\\timelimit\\%i", CvarInt("timelimit"));
    GameSpy_ReplyPrintf(reply, "\\fraglimit\\%i", CvarInt("fraglimit"));
    GameSpy_ReplyPrintf(reply, "\\dmflags\\%i", CvarInt("dmflags"));
    GameSpy_ReplyPrintf(reply, "\\movescale\\%i%%", (int)(Cvar_VariableValue("g_movescale") * 100.0f));
    GameSpy_ReplyPrintf(reply, "\\cheats\\%s", Cvar_VariableValue("cheats") != 0 ? "enabled" : "disabled");
    GameSpy_ReplyPrintf(reply, "\\ctf_loops\\%i", CvarInt("ctf_loops"));
    GameSpy_ReplyPrintf(reply, "\\suicide_penalty\\%i", CvarInt("sv_suicidepenalty"));
}

static void UserinfoValue(const ServerClient *cl, const char *key, char *out)
{
    Com_strlcpy(out, Info_ValueForKey(cl->userinfo, key), USERINFO_VALUE_MAX);
}

void GameSpy_PlayerKeys(GameSpyReply *reply)
{
    if (!ServerRunning() || !svs.clients)
        return;
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_SPAWNED)
            continue;
        char name[USERINFO_VALUE_MAX], skin[USERINFO_VALUE_MAX], team[USERINFO_VALUE_MAX];
        UserinfoValue(cl, "name", name);
        UserinfoValue(cl, "skin", skin);
        UserinfoValue(cl, "teamname", team);
        GameSpy_ReplyPrintf(reply, "\\player_%i\\%s\\frags_%i\\%i\\ping_%i\\%i\\skin_%i\\%s\\team_%i\\%s", i, name, i,
                            SV_ClientScore(cl), i, cl->ping, i, skin, i, team);
    }
}

// ---------------------------------------------------------------- queries

void GameSpy_AnswerQuery(const char *query, const NetAdrV4 *from)
{
    GameSpyReply reply;
    reply.to = *from;
    reply.length = 0;
    reply.packets = 0;

    if (GameSpy_HasQueryWord(query, "basic", nullptr, 0))
        BasicKeys(&reply);
    if (GameSpy_HasQueryWord(query, "info", nullptr, 0))
        GameSpy_InfoKeys(&reply);
    if (GameSpy_HasQueryWord(query, "rules", nullptr, 0))
        GameSpy_RulesKeys(&reply);
    if (GameSpy_HasQueryWord(query, "players", nullptr, 0))
        GameSpy_PlayerKeys(&reply);
    if (GameSpy_HasQueryWord(query, "status", nullptr, 0)) {
        BasicKeys(&reply);
        GameSpy_InfoKeys(&reply);
        GameSpy_RulesKeys(&reply);
        GameSpy_PlayerKeys(&reply);
    }
    if (GameSpy_HasQueryWord(query, "packets", nullptr, 0)) {
        BasicKeys(&reply);
        GameSpy_ReplyFlush(&reply);
        GameSpy_InfoKeys(&reply);
        GameSpy_ReplyFlush(&reply);
        GameSpy_RulesKeys(&reply);
        GameSpy_ReplyFlush(&reply);
        GameSpy_PlayerKeys(&reply);
    }
    char value[GS_QUERY_MAX + 1];
    if (GameSpy_HasQueryWord(query, "echo", value, sizeof(value)))
        GameSpy_ReplyPrintf(&reply, "\\echo\\%s", value);

    if (!GameSpy_HasQueryWord(query, "secure", value, sizeof(value)) || !value[0]) {
        GameSpy_ReplyPrintf(&reply, "\\final\\");
        GameSpy_ReplyFlush(&reply);
        return;
    }
    int length = (int)strlen(value);
    if (length > SECURE_CHALLENGE_MAX)
        return;  // an overlong challenge gets no end, so nothing pending leaves
    char answer[SECURE_ANSWER_MAX];
    GS_ValidateKey((const unsigned char *)value, length, GS_GameKey(), answer, sizeof(answer));
    GameSpy_ReplyPrintf(&reply, "\\validate\\%s", answer);
    GameSpy_ReplyPrintf(&reply, "\\final\\");
    GameSpy_ReplyFlush(&reply);
}

void GameSpy_ReadQueries(void)
{
    if (svs.initialized != seen_initialized) {
        seen_initialized = svs.initialized;
        heartbeat_players = -1;
    }
    if (query_socket < 0)
        return;
    for (;;) {
        char query[GS_QUERY_MAX + 1];
        NetAdrV4 from;
        int n = Sock_RecvFrom(query_socket, &from, query, GS_QUERY_MAX);
        if (n == -1)
            return;  // nothing left
        if (n < 0)
            continue;  // too big, or a refused earlier reply
        NetAddress sender{};
        sender.type = NA_IP;
        memcpy(sender.ip, from.ip, 4);
        if (!SV_QueryAllowed(sender, curtime))
            continue;  // over budget: the replies could be aimed at someone else
        query_counter++;
        query[n] = 0;
        GameSpy_AnswerQuery(query, &from);
    }
}

// ---------------------------------------------------------------- heartbeats

static void ResolveMasters(void)
{
    master_count = 0;
    const char *p = sv_masters->string;
    while (*p) {
        while (*p && strchr(" \t,;", *p))
            p++;
        if (!*p)
            break;
        char name[MASTER_NAME_MAX + 1];
        int n = 0;
        for (; *p && !strchr(" \t,;", *p); p++)
            if (n < MASTER_NAME_MAX)
                name[n++] = *p;
        name[n] = 0;
        if (master_count == GS_MAX_MASTERS) {
            Com_Printf("GameSpy: more than %i masters in sv_masters, ignoring %s\n", GS_MAX_MASTERS, name);
            continue;
        }
        if (NetAdr_Resolve(name, MASTER_PORT_DEFAULT, &masters[master_count])) {
            Com_DPrintf("GameSpy master %s = %s\n", name, NetAdr_ToString(&masters[master_count]));
            master_count++;
        } else {
            Com_Printf("GameSpy: cannot resolve master %s\n", name);
        }
    }
    sv_masters->modified = 0;
    masters_resolved = 1;
    masters_resolve_time = Sys_TimeMillis();
}

void GameSpy_SendHeartbeat(void)
{
    if (query_socket < 0 || !sv_masters)
        return;
    if (!masters_resolved || sv_masters->modified || Sys_TimeMillis() - masters_resolve_time > MASTER_RESOLVE_MSEC)
        ResolveMasters();
    Com_DPrintf("Sending heartbeat to GameSpy...\n");
    char text[REPLY_PRINTF_MAX];
    int n = Com_sprintf(text, sizeof(text), "\\heartbeat\\%i\\gamename\\%s\\statechanged\\", query_port, GAME_NAME);
    for (int i = 0; i < master_count; i++)
        Sock_SendTo(query_socket, &masters[i], text, n);
}

static bool Reporting(void) { return public_cvar && public_cvar->value != 0 && Cvar_VariableValue("maxclients") > 1; }

void GameSpy_CheckHeartbeat(void)
{
    if (!Reporting())
        return;
    int players = GameSpy_PlayerCount();
    int now = svs.realTime;
    if (heartbeat_time > now)
        heartbeat_time = now;
    if (heartbeat_time >= 0 && players == heartbeat_players && now - heartbeat_time < HEARTBEAT_MSEC)
        return;
    heartbeat_players = players;
    heartbeat_time = now;
    GameSpy_SendHeartbeat();
}

void GameSpy_ForceHeartbeat(void) { heartbeat_time = HEARTBEAT_FORCE_TIME; }

void SV_GameSpyShutdown(void)
{
    if (query_socket < 0)
        return;
    exiting = 1;
    if (Reporting())
        GameSpy_SendHeartbeat();
    Sock_Close(query_socket);
    query_socket = -1;
}

// ---------------------------------------------------------------- start-up

static bool OpenQueryPort(int port)
{
    int bound = 0;
    int sock = Sock_OpenUdp(port, &bound);
    if (sock < 0)
        return false;
    query_socket = sock;
    query_port = bound;
    // A socket opened again (a new engine start in one process) reports afresh.
    exiting = 0;
    heartbeat_players = -1;
    heartbeat_time = HEARTBEAT_FORCE_TIME;
    masters_resolved = 0;
    Com_DPrintf("GameSpy query port %i\n", bound);
    return true;
}

void GameSpy_InitQuery(void)
{
    gamespyport = Cvar_GetInternal("gamespyport", "28911", CVAR_NOSET);
    sv_masters = Cvar_GetInternal("sv_masters", MASTERS_DEFAULT, CVAR_ARCHIVE);
    sv_violence = Cvar_GetInternal("sv_violence", "0", CVAR_SERVERINFO | CVAR_LATCH);
    public_cvar = Cvar_GetInternal("public", "0", 0);
    hostname = Cvar_GetInternal("hostname", "noname", CVAR_ARCHIVE | CVAR_SERVERINFO);
    if (query_socket >= 0)
        return;
    int port = (int)gamespyport->value;
    if (port < 0)
        port = QUERY_PORT_DEFAULT;
    if (port == 0) {
        if (!OpenQueryPort(0))
            Com_Printf("GameSpy: no free query port from %i\n", 0);
        return;
    }
    for (int pass = 0; pass < QUERY_PORT_PASSES; pass++)
        for (int p = port + pass; p < port + pass + QUERY_PORT_RANGE && p <= PORT_MAX; p++)
            if (OpenQueryPort(p))
                return;
    Com_Printf("GameSpy: no free query port from %i\n", port);
}

// GameSpy reporting: answers the query port's status queries and sends heartbeats to the master
// servers while the operator has made the server public.
#include "server/sv_gamespy.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// Opens an IPv4 and an IPv6 UDP socket on one port, reads backslash-separated queries from them
// and answers with key and value text cut into numbered datagrams. GameSpy_InitQuery comes first,
// as it registers the cvars and opens the sockets. GameSpy_ReadQueries then drains both sockets,
// checks each sender's budget and passes the text to AnswerQuery, whose key groups collect in a
// GameSpyReply until ClosePacket sends it. GameSpy_CheckHeartbeat works from the player count and
// a timer over the same IPv4 socket. SV_GameSpyShutdown sends a last heartbeat while the sockets
// are still open.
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
// Four characters for every started group of three challenge bytes, plus the NUL: 128 bytes make
// 43 groups, so 4 * 43 + 1 = 173.
static const int SECURE_ANSWER_MAX = 4 * ((SECURE_CHALLENGE_MAX + 2) / 3) + 1;
static const int USERINFO_VALUE_MAX = 64;  // 63 characters and the NUL
static const int QUERY_ID_MAX = 32;

// The default masters are only contacted once the operator sets "public".
static const char *const MASTERS_DEFAULT = "master.gamespy.com master0.gamespy.com master1.gamespy.com";

enum { QS_IP4, QS_IP6, QS_COUNT };
// -1 marks a closed socket; the two families open and fail independently, so either entry can be
// -1 while the other is in use.
static int query_sockets[QS_COUNT] = {-1, -1};
static int &query_socket = query_sockets[QS_IP4];  // heartbeats and IPv4 replies
static int query_port;
// Advanced before an answer is built, so the first query read from a socket is answered under
// number 2.
static uint32_t query_counter = 1;

static NetAdrV4 masters[GS_MAX_MASTERS];
static int master_count;
// Set after a pass over sv_masters even when no name resolved, so failed names are not looked up
// again at every heartbeat.
static int masters_resolved;
static int masters_resolve_time;

// -1 can't equal a real player count, so it makes the next GameSpy_CheckHeartbeat send.
static int heartbeat_players = -1;
static int heartbeat_time = HEARTBEAT_FORCE_TIME;
static int seen_initialized;
static int exiting;

static const char *(*gametype_fn)(void);

// These stay null until GameSpy_InitQuery has run, which is why code that can run earlier tests
// them.
static Cvar *gamespyport;
static Cvar *sv_masters;
static Cvar *sv_violence;
static Cvar *public_cvar;
static Cvar *hostname;

// ---------------------------------------------------------------- state

static bool ServerRunning(void) { return svs.initialized && sv.state != SS_DEAD; }

static int CvarInt(const char *name) { return Cvar_ToInt(Cvar_VariableValue(name)); }

// Falls back to the IPv6 socket when IPv4 has none, so a caller gets -1 only when both are closed.
int GameSpy_QuerySocket(void) { return query_socket >= 0 ? query_socket : query_sockets[QS_IP6]; }

// The IPv6 socket counts as the other one only while GameSpy_QuerySocket returns the IPv4 one;
// otherwise the same descriptor would be handed out twice.
int GameSpy_QuerySocketOther(void) { return query_socket >= 0 ? query_sockets[QS_IP6] : -1; }

void GameSpy_SetGametypeCallback(const char *(*getGametype)(void)) { gametype_fn = getGametype; }

// Counts clients in CS_SPAWNED alone, the same test GameSpy_PlayerKeys uses, so numplayers matches
// the number of players listed.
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
    // Counted before printing, so the packets of one answer are numbered from 1: the second packet
    // for query 7 ends in "\queryid\7.2".
    reply->packets++;
    char id[QUERY_ID_MAX];
    int n = snprintf(id, sizeof(id), "\\queryid\\%u.%i", query_counter, reply->packets);
    // Copied without the NUL, as the datagram is sent by length. The buffer needs room for this id
    // beyond GS_REPLY_KEYS_MAX, the limit to which GameSpy_ReplyAppend fills it.
    memcpy(reply->buffer + reply->length, id, (size_t)n);
    reply->length += n;
    if (reply->ip6) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        memcpy(&to.sin6_addr, reply->to6, sizeof(reply->to6));
        // The reply keeps its port in host order for both families; ReceiveIp6 stores it that way.
        to.sin6_port = htons(reply->to.port);
        // A link-local IPv6 address is only reachable with the scope it was received on.
        to.sin6_scope_id = reply->scope6;
        if (query_sockets[QS_IP6] >= 0)
            sendto(query_sockets[QS_IP6], reply->buffer, (size_t)reply->length, MSG_NOSIGNAL, (const sockaddr *)&to,
                   sizeof(to));
    } else {
        Sock_SendTo(query_socket, &reply->to, reply->buffer, reply->length);
    }
    // Emptied whether or not the send worked; a lost packet is not repeated, and the packet count
    // stays for the next one.
    reply->length = 0;
}

void GameSpy_ReplyFlush(GameSpyReply *reply)
{
    // An empty reply sends nothing and uses up no packet number, so flushing twice in a row does
    // no harm.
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
        // Two backslashes in a row enclose an empty value, and the second must not count as a
        // start. In "\a\\b" position 3 has one backslash behind it and is passed over, while
        // position 2 has none and is returned.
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
    // Text that fits is added to the open packet, and text that doesn't fit but is short enough
    // starts a new one. Only longer text is cut, and each turn then removes at least one
    // character, so the loop ends.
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
        // The piece is at most REPLY_SPLIT_MAX - 1 characters long, so this call ends in one of
        // the two copying branches and never recurses further.
        GameSpy_ReplyAppend(reply, text, split);
        text += split;
        length -= split;
    }
}

// Each call is appended as one unit, so a key printed together with its value stays in the same
// packet. Text beyond 255 characters is cut.
void GameSpy_ReplyPrintf(GameSpyReply *reply, const char *fmt, ...)
{
    char text[REPLY_PRINTF_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // The length is measured on the buffer, because vsnprintf returns the uncut length, which
    // could reach past the end of text.
    GameSpy_ReplyAppend(reply, text, (int)strlen(text));
}

// Finds the first place where the word stands between two backslashes, so "info" is not found in
// "\infos\". With out given, the text up to the next backslash is copied, cut to size - 1
// characters. When the word is missing, out is left untouched and must not be read.
int GameSpy_HasQueryWord(const char *query, const char *word, char *out, int size)
{
    char key[QUERY_WORD_MAX];
    // A word of up to 13 characters fits with its two backslashes and the NUL; a longer one counts
    // as not found rather than being searched for in part.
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
    // Asks for the IPv4 port first, then the IPv6 one. Without a bound socket the cvars are tried
    // in order, a value of 0 counting as unset, before the fixed default.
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
    // The comparison reads the pointer from the exports of the module now running, so the
    // remembered one is called only after it has matched.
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
    // Without a usable text from the game module, the key carries the number of the deathmatch
    // cvar instead.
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
    // Scaled before the conversion to int, so a fraction survives: 0.75 is reported as "75%".
    GameSpy_ReplyPrintf(reply, "\\movescale\\%i%%", Cvar_ToInt(Cvar_VariableValue("g_movescale") * 100.0));
    GameSpy_ReplyPrintf(reply, "\\cheats\\%s", Cvar_VariableValue("cheats") != 0 ? "enabled" : "disabled");
    GameSpy_ReplyPrintf(reply, "\\ctf_loops\\%i", CvarInt("ctf_loops"));
    GameSpy_ReplyPrintf(reply, "\\suicide_penalty\\%i", CvarInt("sv_suicidepenalty"));
}

static void UserinfoValue(const ServerClient *cl, const char *key, char *out)
{
    // out must hold USERINFO_VALUE_MAX bytes; longer values are cut to 63 characters.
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
        // The number in the keys is the client slot, so it can have gaps: with slots 0 and 2
        // spawned, player_0 and player_2 appear. Three values of 63 characters and the key text of
        // a one-digit slot make 232 characters, leaving 23 of the 255 for score and ping.
        GameSpy_ReplyPrintf(reply, "\\player_%i\\%s\\frags_%i\\%i\\ping_%i\\%i\\skin_%i\\%s\\team_%i\\%s", i, name, i,
                            SV_ClientScore(cl), i, cl->ping, i, skin, i, team);
    }
}

// ---------------------------------------------------------------- queries

static void AnswerQuery(const char *query, GameSpyReply &reply);

// Answers an IPv4 sender without reading a socket. The query counter is not advanced here, so the
// answer goes out under the current number.
void GameSpy_AnswerQuery(const char *query, const NetAdrV4 *from)
{
    GameSpyReply reply;
    reply.to = *from;
    reply.length = 0;
    reply.packets = 0;
    AnswerQuery(query, reply);
}

// The words are tested independently, so one query can ask for several groups; they come out in
// the order of the tests, not of the query. A query with no known word still gets "\final\".
static void AnswerQuery(const char *query, GameSpyReply &reply)
{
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
    // The same groups as for "status", but the flushes between them make each group start a
    // datagram of its own.
    if (GameSpy_HasQueryWord(query, "packets", nullptr, 0)) {
        BasicKeys(&reply);
        GameSpy_ReplyFlush(&reply);
        GameSpy_InfoKeys(&reply);
        GameSpy_ReplyFlush(&reply);
        GameSpy_RulesKeys(&reply);
        GameSpy_ReplyFlush(&reply);
        GameSpy_PlayerKeys(&reply);
    }
    // As large as the longest query plus the NUL, so no value can be cut while it is taken out. It
    // serves "echo" first and then "secure".
    char value[GS_QUERY_MAX + 1];
    if (GameSpy_HasQueryWord(query, "echo", value, sizeof(value)))
        GameSpy_ReplyPrintf(&reply, "\\echo\\%s", value);

    // The order of the two tests matters: value is filled only when the word was found, so
    // value[0] may be read only after that.
    if (!GameSpy_HasQueryWord(query, "secure", value, sizeof(value)) || !value[0]) {
        GameSpy_ReplyPrintf(&reply, "\\final\\");
        GameSpy_ReplyFlush(&reply);
        return;
    }
    int length = (int)strlen(value);
    // The limit also keeps the answer within SECURE_ANSWER_MAX, which is worked out from this
    // longest challenge.
    if (length > SECURE_CHALLENGE_MAX)
        return;  // an overlong challenge gets no end, so nothing pending leaves
    char answer[SECURE_ANSWER_MAX];
    GS_ValidateKey((const unsigned char *)value, length, GS_GameKey(), answer, sizeof(answer));
    GameSpy_ReplyPrintf(&reply, "\\validate\\%s", answer);
    // Comes last because it marks the end of the whole answer, which may have spread over several
    // packets.
    GameSpy_ReplyPrintf(&reply, "\\final\\");
    GameSpy_ReplyFlush(&reply);
}

// One datagram of the IPv6 query socket: its length (-1 nothing left, -2 skip it) and sender.
static int ReceiveIp6(char *buffer, int size, GameSpyReply *reply)
{
    sockaddr_in6 from{};
    socklen_t len = sizeof(from);
    // MSG_TRUNC tells the datagram's real length, so an oversized one is skipped, not cut.
    ssize_t n = recvfrom(query_sockets[QS_IP6], buffer, (size_t)size, MSG_TRUNC, (sockaddr *)&from, &len);
    if (n < 0)
        return errno == ECONNREFUSED ? -2 : -1;  // a refused earlier reply; else nothing left
    // With MSG_TRUNC the returned length can exceed size although only size bytes were written, so
    // such a length must never be used as an index.
    if (n > size || from.sin6_family != AF_INET6)
        return -2;
    reply->ip6 = true;
    memcpy(reply->to6, &from.sin6_addr, sizeof(reply->to6));
    reply->scope6 = from.sin6_scope_id;
    reply->to.port = ntohs(from.sin6_port);
    // For an IPv6 sender only the port of this IPv4 address is used; the address itself is kept in
    // to6.
    memset(reply->to.ip, 0, sizeof(reply->to.ip));
    return (int)n;
}

void GameSpy_ReadQueries(void)
{
    // A server start or stop makes the remembered player count invalid, so the next check sends a
    // heartbeat even if the count happens to be the same.
    if (svs.initialized != seen_initialized) {
        seen_initialized = svs.initialized;
        heartbeat_players = -1;
    }
    for (int family = 0; family < QS_COUNT; family++) {
        // Reads until the socket has nothing left, so queries don't pile up from one call to the
        // next. A closed family skips the loop.
        while (query_sockets[family] >= 0) {
            char query[GS_QUERY_MAX + 1];
            GameSpyReply reply;
            reply.length = 0;
            reply.packets = 0;
            // The size given is one less than the buffer, which leaves room for the NUL written
            // after the read.
            int n = family == QS_IP4 ? Sock_RecvFrom(query_socket, &reply.to, query, GS_QUERY_MAX)
                                     : ReceiveIp6(query, GS_QUERY_MAX, &reply);
            if (n == -1)
                break;  // nothing left
            if (n < 0)
                continue;  // too big, or a refused earlier reply
            NetAddress sender{};
            sender.type = reply.ip6 ? NA_IP6 : NA_IP;
            memcpy(sender.ip, reply.ip6 ? reply.to6 : reply.to.ip, reply.ip6 ? 16 : 4);
            // NetAddress holds its port in network order, unlike the reply.
            sender.port = htons(reply.to.port);
            if (!SV_QueryAllowed(sender, curtime))
                continue;  // over budget: the replies could be aimed at someone else
            // Queries turned away above use no number, and all packets of one answer share it.
            query_counter++;
            // The query is searched with string functions, so it needs an end. An empty datagram
            // becomes an empty string and is answered with "\final\" alone.
            query[n] = 0;
            AnswerQuery(query, reply);
        }
    }
}

// ---------------------------------------------------------------- heartbeats

static void ResolveMasters(void)
{
    master_count = 0;
    const char *p = sv_masters->string;
    while (*p) {
        // The test for the end must come first: strchr also finds the terminating NUL, so without
        // it the loop would run past the end of the string.
        while (*p && strchr(" \t,;", *p))
            p++;
        if (!*p)
            break;
        char name[MASTER_NAME_MAX + 1];
        int n = 0;
        // Goes on to the next separator even when name is full, so the tail of an overlong name is
        // not taken for another master.
        for (; *p && !strchr(" \t,;", *p); p++)
            if (n < MASTER_NAME_MAX)
                name[n++] = *p;
        name[n] = 0;
        // Stops the next lookup from writing behind the table; the remaining names are still
        // parsed so that each is reported.
        if (master_count == GS_MAX_MASTERS) {
            Com_Printf("GameSpy: more than %i masters in sv_masters, ignoring %s\n", GS_MAX_MASTERS, name);
            continue;
        }
        // Resolved straight into the next free entry, which counts only on success, so the next
        // name overwrites a failed one.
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
    if (query_socket < 0 || !sv_masters)  // the masters are IPv4: an IPv6-only port sends none
        return;
    // Names are looked up at the first heartbeat, after a change of sv_masters and once the last
    // lookup is over 30 minutes old, so a master that moved is found again.
    if (!masters_resolved || sv_masters->modified || Sys_TimeMillis() - masters_resolve_time > MASTER_RESOLVE_MSEC)
        ResolveMasters();
    Com_DPrintf("Sending heartbeat to GameSpy...\n");
    char text[REPLY_PRINTF_MAX];
    // Announces the port really bound, not the one asked for: on port 28911 the text begins with
    // "\heartbeat\28911\gamename\".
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
    // The server's clock can start over; a last time in the future would otherwise hold back the
    // timed heartbeats until the clock had caught up.
    if (heartbeat_time > now)
        heartbeat_time = now;
    // A forced time is negative and fails the first test. Otherwise a heartbeat is due when the
    // count changed or 150 seconds have passed: one sent at 10000 with the same players is
    // followed by the next at 160000.
    if (heartbeat_time >= 0 && players == heartbeat_players && now - heartbeat_time < HEARTBEAT_MSEC)
        return;
    heartbeat_players = players;
    heartbeat_time = now;
    GameSpy_SendHeartbeat();
}

// Sends nothing itself; the next GameSpy_CheckHeartbeat does, provided the server is public and
// has more than one client slot.
void GameSpy_ForceHeartbeat(void) { heartbeat_time = HEARTBEAT_FORCE_TIME; }

void SV_GameSpyShutdown(void)
{
    // With both sockets closed there is nothing to do, so a second shutdown sends no further
    // heartbeat.
    if (query_socket < 0 && query_sockets[QS_IP6] < 0)
        return;
    exiting = 1;
    if (Reporting())
        GameSpy_SendHeartbeat();
    // The loop takes references so that the -1 reaches the array, and with it query_socket, which
    // is another name for its first entry.
    for (int &fd : query_sockets) {
        Sock_Close(fd);
        fd = -1;
    }
}

// ---------------------------------------------------------------- start-up

// The interface of the cvar ip as the game port reads it: unset and "localhost" mean every one.
static const char *QueryInterface(void)
{
    const char *ip = Cvar_VariableString("ip");
    // A null host together with AI_PASSIVE makes getaddrinfo return the wildcard address.
    return ip[0] && strcmp(ip, "localhost") ? ip : nullptr;
}

// A non-blocking socket of the family bound to the interface on the port (0 any), or -1;
// *taken tells that the port was held by someone else. IPv6 sockets take IPv6 only, as the
// IPv4 one binds the same port beside it.
static int OpenQuerySocket(int family, int port, bool *taken)
{
    *taken = false;
    char service[16];
    snprintf(service, sizeof(service), "%i", port);
    addrinfo hints{}, *res = nullptr;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    if (getaddrinfo(QueryInterface(), service, &hints, &res) != 0)
        return -1;  // the interface has no address of this family
    int fd = -1;
    // Takes the first address that can be bound. Each failure sets fd back to -1, which keeps the
    // loop going and is also the result when none works.
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0)
            continue;
        int one = 1;
        if (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0) {
            close(fd);
            fd = -1;
            continue;
        }
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            *taken = *taken || errno == EADDRINUSE;
            // Must come after the look at errno, which close may overwrite.
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    return fd;
}

// The port the socket is bound to (0 when none), its address text added to the list.
static int BoundPort(int fd, char *list, int size)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (fd < 0 || getsockname(fd, (sockaddr *)&ss, &len) != 0)
        return 0;
    NetAddress a{};
    NET_FromSockaddr(&ss, &a);
    if (list) {
        if (list[0])
            Com_strlcat(list, ", ", size);
        Com_strlcat(list, NET_AddressToString(a), size);
    }
    return ntohs(a.port);
}

// Both families on one port, as the game port has them: a port that either finds held is given
// up for the next; a family that fails for another reason (no IPv6, an IPv4 interface) is left out.
static bool OpenQueryPort(int asked, int port, bool *try6, bool *try4)
{
    bool taken6 = false, taken4 = false;
    int fd6 = *try6 ? OpenQuerySocket(AF_INET6, port, &taken6) : -1;
    int fd4 = *try4 ? OpenQuerySocket(AF_INET, port, &taken4) : -1;
    // If IPv4 gets 28911 but IPv6 finds it held, both are closed and both are tried on 28912, so
    // the families never end up on different ports. The flags keep a family that opened or found
    // the port held and drop one that failed for another reason, so later ports don't try it
    // again.
    if (port != 0 && (taken6 || taken4)) {
        *try6 = *try6 && (fd6 >= 0 || taken6);
        *try4 = *try4 && (fd4 >= 0 || taken4);
        Sock_Close(fd6);
        Sock_Close(fd4);
        return false;
    }
    *try6 = *try4 = false;  // nothing else to try: bound, or failed for good
    // Both flags are already false here, which ends the caller's search as well: another port
    // number would not help.
    if (fd6 < 0 && fd4 < 0)
        return false;
    if (port == 0 && fd6 >= 0 && fd4 >= 0) {
        // Two sockets on "any port" got two ports: the IPv6 one follows the IPv4 one.
        Sock_Close(fd6);
        bool taken = false;
        // If this fails, fd6 is -1 and the IPv4 socket serves alone.
        fd6 = OpenQuerySocket(AF_INET6, BoundPort(fd4, nullptr, 0), &taken);
    }
    query_sockets[QS_IP4] = fd4;
    query_sockets[QS_IP6] = fd6;
    char list[2 * NET_ADDRESS_TEXT + 4] = "";
    int bound = BoundPort(fd4, list, sizeof(list));
    int bound6 = BoundPort(fd6, list, sizeof(list));
    // The IPv4 port is preferred, as it is the one the heartbeats leave from.
    query_port = bound ? bound : bound6;
    // A socket opened again (a new engine start in one process) reports afresh.
    exiting = 0;
    heartbeat_players = -1;
    heartbeat_time = HEARTBEAT_FORCE_TIME;
    masters_resolved = 0;
    Com_DPrintf("GameSpy query port %i\n", query_port);
    if (asked > 0 && asked != query_port)
        Com_Printf("GameSpy query port %i is taken; using %i\n", asked, query_port);
    Com_Printf("GameSpy query port %i: %s\n", query_port, list);
    return true;
}

void GameSpy_InitQuery(void)
{
    // The cvars are registered before the test for open sockets, so a repeated call refreshes the
    // pointers and leaves the sockets alone.
    gamespyport = Cvar_GetInternal("gamespyport", "28911", CVAR_NOSET);
    sv_masters = Cvar_GetInternal("sv_masters", MASTERS_DEFAULT, CVAR_ARCHIVE);
    sv_violence = Cvar_GetInternal("sv_violence", "0", CVAR_SERVERINFO | CVAR_LATCH);
    public_cvar = Cvar_GetInternal("public", "0", 0);
    hostname = Cvar_GetInternal("hostname", "noname", CVAR_ARCHIVE | CVAR_SERVERINFO);
    if (query_socket >= 0 || query_sockets[QS_IP6] >= 0)
        return;
    int port = Cvar_ToInt(gamespyport->value);
    if (port < 0)
        port = QUERY_PORT_DEFAULT;
    // OpenQueryPort clears these as families drop out, and they carry over from port to port; once
    // both are false the search stops.
    bool try6 = true, try4 = true;
    if (port == 0) {
        if (!OpenQueryPort(0, 0, &try6, &try4))
            Com_Printf("GameSpy: no free query port from %i\n", 0);
        return;
    }
    // Each pass starts one port higher and tries 100 ports. From 28911 the first covers 28911 to
    // 29010 and the fifth 28915 to 29014, so most ports get another try in case they were freed
    // meanwhile. Near the top, PORT_MAX ends a pass early: from 65500 only 36 ports remain.
    for (int pass = 0; pass < QUERY_PORT_PASSES && (try6 || try4); pass++) {
        for (int p = port + pass; p < port + pass + QUERY_PORT_RANGE && p <= PORT_MAX && (try6 || try4); p++) {
            if (OpenQueryPort(port, p, &try6, &try4))
                return;
        }
    }
    Com_Printf("GameSpy: no free query port from %i\n", port);
}

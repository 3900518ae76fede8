// The server browser: master sessions, status query slots, the listed servers and the entries.
#include "client/serverlist.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "ui/menu.h"

// Asks master servers over TCP for game server addresses, then asks each listed server over UDP
// for its status and turns complete answers into browser entries. CL_ServerListQuery starts a
// browse and CL_ServerListFrame must then be called repeatedly, since sessions and slots advance
// only there. Finished master lists pass through CL_ServerListMerge into the shared `listed`
// table, which the status slots consume in order through `listed_next`. Answers land in `entries`,
// which outlives the browse and is emptied when the next one starts. Two address sets keep
// duplicates out of both tables.
static const int MAX_MASTERS = 8;
static const int MASTER_NAME = 64;
static const int MASTER_PORT = 28900;
static const int MASTER_TIMEOUT_MS = 8000;
static const int MASTER_BUFFER = 2048;
static const int GREETING_MAX = 255;
static const int CHALLENGE_LENGTH = 6;
static const int RECORD_SIZE = 6;
static const int MASTER_LIST_MAX = 1 << 18;  // records kept per master; a hostile one cannot fill memory
static const int STATUS_SLOTS = 10;
static const int STATUS_PACKET_MAX = 1499;
static const int STATUS_TIMEOUT_MS = 2999;
static const int PING_NONE = 9999;
static const int KEY_MAX = 63;
static const int VALUE_MAX = 255;
static const int CONNECT_PORT_DEFAULT = 28910;
static const int TABLE_FIRST = 64;
static const int SET_FIRST_BITS = 7;  // 128 cells, kept at most half full
static const int HOSTNAME_COLUMN = 26;

static const char *const GAME_NAME = "zavovavad";
static const char *const GAME_VERSION = "1.6";
static const char *const LIST_REQUEST = "\\list\\cmp\\gamename\\zavovavad\\final\\";
static const char *const STATUS_QUERY = "\\status\\";
// Placeholders under the reserved ".invalid" domain: no master is contacted until one is set.
static const char *const MASTERS_DEFAULT =
    "master.dravik.invalid master0.dravik.invalid master1.dravik.invalid";

// A session moves forward through connecting, greeting, receiving and done, and can drop to failed
// from any of the first three. Done and failed are final: the session frame returns at once for
// both, and the browse waits until every session is in one of them.
enum MasterState { MS_CONNECTING, MS_GREETING, MS_RECEIVING, MS_DONE, MS_FAILED };

// `buffer` holds only received bytes not yet parsed, `fill` of them. The session owns `list`,
// which outlives both success and failure and is freed by CL_ServerListReset. `message` is a
// borrowed pointer, so it must refer to text that stays valid, such as a literal.
struct MasterSession {
    char name[MASTER_NAME];
    NetAdrV4 address;
    int socket;
    int state;
    int startTime;
    uint8_t buffer[MASTER_BUFFER];
    int fill;
    NetAdrV4 *list;
    int count;
    int capacity;
    int newServers;
    const char *message;
};

// `address` is where the status query goes, while `hostport` is the port the server reports for
// joining. Values stay as text until an entry is built, so an empty string means the server has
// not reported that key.
struct ListedServer {
    NetAdrV4 address;
    char hostname[64];
    char mapname[64];
    char gametype[32];
    char gamever[16];
    char violence[16];
    char numplayers[8];
    char numbots[8];
    char maxplayers[8];
    char hostport[8];
};

// The server is held as an index because a merge can move the `listed` array while a query is
// still waiting. The socket is opened on first use and kept between servers.
struct StatusQuerySlot {
    int socket;
    int server;  // listed-server index, -1 idle
    int sendTime;
    int ping;
};

// Open-addressing set of addresses packed into 48 bits; 0 marks an empty cell.
struct AddressSet {
    uint64_t *cells;
    int capacity;  // a power of two, or 0
    int bits;      // log2 of capacity
    int count;
};

static MasterSession masters[MAX_MASTERS];
static int master_count;
static StatusQuerySlot slots[STATUS_SLOTS];

static ListedServer *listed;
static int listed_count, listed_capacity, listed_next;
static AddressSet listed_set;

// Results stay here after the browse has ended, so the accessors can still read them while
// sessions, slots and the listed table are already reset.
static ServerBrowserEntry *entries;
static int entry_count, entry_capacity;
static AddressSet entry_set;

static int browser_state;
static int browse_print;
// Becomes 1 once any master has passed the greeting. At the end of the master phase it tells a
// browse that reached a list from one where no master got that far.
static int list_transfer;

static Cvar *cl_masters;
static int (*sl_clock)(void);

static bool slots_ready;

// Slots start without sockets; the zeroed table would name descriptor 0.
static void PrepareSlots(void)
{
    if (slots_ready)
        return;
    for (StatusQuerySlot &slot : slots) {
        slot.socket = -1;
        slot.server = -1;
    }
    slots_ready = true;
}

// Times are compared as differences between two calls, so a replacement clock needs only a
// consistent millisecond count, not a particular start.
static int Now(void) { return sl_clock ? sl_clock() : Sys_TimeMillis(); }

void CL_ServerListSetClock(int (*millis)(void)) { sl_clock = millis; }

// ---------------------------------------------------------------- tables

// Grows a table to 64 records, then doubles it; false when it cannot grow.
static bool GrowTable(void **table, int *capacity, int count, size_t size, int limit)
{
    // `count` is the number of records in use, so there is room for one more whenever it is below
    // the capacity. Callers run this before each append.
    if (count < *capacity)
        return true;
    // With the master list's limit of 262144, capacity goes 64, 128 and so on up to exactly
    // 262144. The next request is refused because 262144 is above half the limit.
    int wanted = *capacity ? *capacity * 2 : TABLE_FIRST;
    if (wanted > limit || *capacity > limit / 2)
        return false;
    // A failed realloc leaves the old block intact, and the table pointer and capacity are written
    // only on success, so existing records stay usable.
    void *grown = realloc(*table, (size_t)wanted * size);
    if (!grown)
        return false;
    *table = grown;
    *capacity = wanted;
    return true;
}

static uint64_t AddressKey(const NetAdrV4 *a)
{
    uint64_t ip = (uint64_t)a->ip[0] << 24 | (uint64_t)a->ip[1] << 16 | (uint64_t)a->ip[2] << 8 | a->ip[3];
    return (ip << 16 | a->port) + 1;  // never 0
}

// Returns the cell holding the key, or the empty cell where it belongs, stepping forward past
// other keys and wrapping at the end. The set must have been allocated and must have an empty
// cell, or the search for a missing key would not end.
static uint64_t *SetCell(const AddressSet *set, uint64_t key)
{
    uint64_t mask = (uint64_t)set->capacity - 1;
    uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> (64 - set->bits);  // the best-mixed bits
    while (set->cells[i] && set->cells[i] != key)
        i = (i + 1) & mask;
    return &set->cells[i];
}

// 1 added, 0 already there, -1 when the set cannot grow.
static int SetInsert(AddressSet *set, const NetAdrV4 *a)
{
    // Counting the key about to be added keeps the set at most half full. A new set gets 128
    // cells; with 64 keys stored, the next insert sees 130 > 128 and doubles to 256. This check
    // comes before the duplicate test, so even a repeated key can trigger the growth.
    if ((set->count + 1) * 2 > set->capacity) {
        int bits = set->bits ? set->bits + 1 : SET_FIRST_BITS;
        if (bits > 30)
            return -1;
        int capacity = 1 << bits;
        uint64_t *cells = (uint64_t *)calloc((size_t)capacity, sizeof(uint64_t));
        if (!cells)
            return -1;
        AddressSet grown = {cells, capacity, bits, set->count};
        // A key's cell depends on `bits`, so the old cells cannot be copied in place: each key is
        // looked up again in the larger array.
        for (int i = 0; i < set->capacity; i++)
            if (set->cells[i])
                *SetCell(&grown, set->cells[i]) = set->cells[i];
        free(set->cells);
        *set = grown;
    }
    uint64_t key = AddressKey(a);
    // The cell is found only after any growth, because growth frees the array an earlier pointer
    // would refer to.
    uint64_t *cell = SetCell(set, key);
    if (*cell)
        return 0;
    *cell = key;
    set->count++;
    return 1;
}

// Keeps the allocated cells, so the next browse can fill the set without growing it again from
// 128.
static void SetClear(AddressSet *set)
{
    if (set->cells)
        memset(set->cells, 0, (size_t)set->capacity * sizeof(uint64_t));
    set->count = 0;
}

// Appends the addresses not yet listed and returns how many were new. Overlap between masters is
// therefore counted for whichever master finishes first. Appending raises `listed_count`, which is
// all it takes for idle slots to pick the servers up.
int CL_ServerListMerge(const NetAdrV4 *addresses, int count)
{
    int added = 0;
    for (int i = 0; i < count; i++) {
        int fresh = SetInsert(&listed_set, &addresses[i]);
        if (fresh == 0)
            continue;
        if (fresh < 0 || !GrowTable((void **)&listed, &listed_capacity, listed_count, sizeof(ListedServer), INT32_MAX / 2))
            break;  // out of memory: the rest of this list is dropped
        // Zeroing matters because the grown memory is uninitialised and an empty string is what
        // marks a value as not reported.
        ListedServer *server = &listed[listed_count++];
        memset(server, 0, sizeof(*server));
        server->address = addresses[i];
        added++;
    }
    return added;
}

int CL_ServerListListedCount(void) { return listed_count; }

// ---------------------------------------------------------------- text helpers

static void CopyText(char *dest, const char *src, size_t size)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = 0;
}

// A missing or empty menu string gives `def`, so the caller always gets its own default rather
// than a blank text.
const char *CL_BrowserText(const char *key, const char *def)
{
    const char *text = M_LookupString(key);
    return text && text[0] ? text : def;
}

static void SetProgress(const char *key, const char *def)
{
    Cvar_Set("menu_servername", CL_BrowserText(key, def));
}

// ---------------------------------------------------------------- master sessions

static void CL_MasterFail(MasterSession *m, const char *message)
{
    Sock_Close(m->socket);
    m->socket = -1;
    m->state = MS_FAILED;
    m->message = message;
    m->count = 0;
}

// Addresses a master lists that no client may be turned to send toward.
static bool UsableAddress(const NetAdrV4 *a)
{
    if (a->port == 0)
        return false;
    if (!a->ip[0] && !a->ip[1] && !a->ip[2] && !a->ip[3])
        return false;
    if (a->ip[0] == 255 && a->ip[1] == 255 && a->ip[2] == 255 && a->ip[3] == 255)
        return false;
    return a->ip[0] < 224 || a->ip[0] > 239;  // multicast
}

// The port arrives high byte first: bytes 112 and 238 give 112 * 256 + 238 = 28910. Refused
// addresses, and records beyond the list limit, are skipped without ending the session.
static void AddRecord(MasterSession *m, const uint8_t *record)
{
    NetAdrV4 a;
    memcpy(a.ip, record, 4);
    a.port = (uint16_t)(record[4] << 8 | record[5]);
    if (!UsableAddress(&a))
        return;
    if (!GrowTable((void **)&m->list, &m->capacity, m->count, sizeof(NetAdrV4), MASTER_LIST_MAX))
        return;
    m->list[m->count++] = a;
}

// Walks the held bytes record by record; true once the "\final\" terminator is read.
static bool ParseRecords(MasterSession *m)
{
    int pos = 0;
    bool complete = false;
    // The terminator is looked for only where a record would start, because records are binary and
    // carry no separators. With 15 bytes held and no terminator, two records are taken and 3 bytes
    // wait for the next receive.
    while (m->fill - pos >= RECORD_SIZE) {
        const uint8_t *p = m->buffer + pos;
        int left = m->fill - pos;
        if (left >= 7 && memcmp(p, "\\final\\", 7) == 0) {
            complete = true;
            pos = m->fill;
            break;
        }
        if (left == RECORD_SIZE && memcmp(p, "\\final", 6) == 0)
            break;  // maybe the terminator cut by the receive: wait for its last byte
        AddRecord(m, p);
        pos += RECORD_SIZE;
    }
    // Moves the unparsed rest to the front, where the next receive appends to it. At most 6 bytes
    // can remain, either a partial record or a possible cut terminator, so the buffer always has
    // room for more.
    memmove(m->buffer, m->buffer + pos, (size_t)(m->fill - pos));
    m->fill -= pos;
    return complete;
}

// The merge happens only here, after the terminator was read, so a list counts as a whole or not
// at all.
static void FinishList(MasterSession *m)
{
    Sock_Close(m->socket);
    m->socket = -1;
    m->state = MS_DONE;
    m->newServers = CL_ServerListMerge(m->list, m->count);
}

static void ReceiveList(MasterSession *m)
{
    // Keeps receiving within one frame until nothing more is waiting, the connection fails or the
    // list is complete. A return on 0 leaves the state alone, and the next frame carries on with
    // the bytes held in the buffer.
    for (;;) {
        int n = Sock_Recv(m->socket, m->buffer + m->fill, MASTER_BUFFER - 1 - m->fill);
        if (n == 0)
            return;
        if (n < 0) {
            CL_MasterFail(m, "list aborted");
            return;
        }
        m->fill += n;
        if (ParseRecords(m)) {
            FinishList(m);
            return;
        }
    }
}

// A partial send counts as failure: there is no queue for the remainder, and the master would
// otherwise see a cut request.
static bool SendWhole(int sock, const char *text)
{
    int length = (int)strlen(text);
    return Sock_Send(sock, text, length) == length;
}

static void ReadGreeting(MasterSession *m)
{
    char greeting[GREETING_MAX + 1];
    int n = Sock_Recv(m->socket, greeting, GREETING_MAX);
    if (n == 0)
        return;
    if (n < 0) {
        CL_MasterFail(m, "closed before the greeting");
        return;
    }
    int at = -1;
    // Requiring 14 bytes from `p` keeps the 8-byte tag and the 6 challenge bytes after it inside
    // what was received. The greeting is not zero-terminated, hence the length-bound comparison
    // instead of a string search.
    for (int p = 0; p + 14 <= n; p++)
        if (memcmp(greeting + p, "\\secure\\", 8) == 0) {
            at = p;
            break;
        }
    if (at < 0) {
        CL_MasterFail(m, "no \\secure\\ in the greeting");
        return;
    }
    char answer[16];
    GS_ValidateKey((const unsigned char *)greeting + at + 8, CHALLENGE_LENGTH, GS_GameKey(), answer, sizeof(answer));
    char validation[128];
    snprintf(validation, sizeof(validation), "\\gamename\\%s\\gamever\\%s\\location\\0\\validate\\%s\\final\\\\queryid\\1.1\\",
             GAME_NAME, GAME_VERSION, answer);
    // The validation goes out before the list request, and the second send is not tried if the
    // first fails.
    bool sent = SendWhole(m->socket, validation) && SendWhole(m->socket, LIST_REQUEST);
    if (!sent) {
        CL_MasterFail(m, "send failed");
        return;
    }
    m->state = MS_RECEIVING;
    m->fill = 0;
    // Several masters can reach this point, but only the first changes the progress text.
    if (!list_transfer) {
        list_transfer = 1;
        SetProgress("MENU_DVSET_SL_TRANSFER", "Transferring Server List");
        Com_DPrintf("GameSpy list transferring\n");
    }
}

static void CL_MasterSessionFrame(MasterSession *m, int now)
{
    if (m->state == MS_DONE || m->state == MS_FAILED)
        return;
    // The limit covers the whole session from its start, not the time since the last byte, so a
    // master that keeps trickling data is still ended. Exactly 8000 ms passes; 8001 fails.
    if (now - m->startTime > MASTER_TIMEOUT_MS) {
        CL_MasterFail(m, m->state == MS_RECEIVING ? "list timed out" : "timed out");
        return;
    }
    if (m->state == MS_CONNECTING) {
        int r = Sock_PollConnect(m->socket);
        if (r < 0) {
            CL_MasterFail(m, "connection failed");
            return;
        }
        if (r == 0)
            return;
        m->state = MS_GREETING;
    }
    // The states run on within a single call: a connection that completes can have its greeting
    // read, and its list begun, in the same frame.
    if (m->state == MS_GREETING) {
        ReadGreeting(m);
        if (m->state != MS_RECEIVING)
            return;
    }
    ReceiveList(m);
}

// Names under the reserved ".invalid" domain never resolve; they are not sent to a resolver.
static bool Resolve(const char *name, NetAdrV4 *out)
{
    char host[MASTER_NAME];
    CopyText(host, name, sizeof(host));
    char *colon = strrchr(host, ':');
    if (colon)
        *colon = 0;
    // The port and one trailing dot are removed before the comparison, so "Foo.INVALID.:123" is
    // reduced to "Foo.INVALID" and matches whatever its case. The length test keeps `host + n - 8`
    // inside the buffer. The resolver below still gets the full name with its port.
    size_t n = strlen(host);
    if (n && host[n - 1] == '.')
        host[--n] = 0;
    if (n >= 8 && !Com_stricmp(host + n - 8, ".invalid"))
        return false;
    return NetAdr_Resolve(name, MASTER_PORT, out) != 0;
}

static void StartMaster(const char *name, int now)
{
    // The caller checks `master_count` against MAX_MASTERS beforehand. A slot is used up even when
    // the name cannot be resolved, so the summary can name the master with its reason.
    MasterSession *m = &masters[master_count++];
    memset(m, 0, sizeof(*m));
    CopyText(m->name, name, sizeof(m->name));
    // Must precede the resolve: after the memset the field reads 0, a valid descriptor, and the
    // failure path closes whatever is stored here.
    m->socket = -1;
    m->startTime = now;
    if (!Resolve(m->name, &m->address)) {
        CL_MasterFail(m, "cannot resolve");
        return;
    }
    m->socket = Sock_ConnectTcp(&m->address);
    if (m->socket < 0)
        CL_MasterFail(m, "connection failed");
    else
        m->state = MS_CONNECTING;
}

// ---------------------------------------------------------------- status slots

static void SlotIdle(StatusQuerySlot *slot) { slot->server = -1; }

// Points the slot's socket at the server: replies from anywhere else never reach it, and a
// refused port comes back as an error on the next receive.
static bool AimSocket(int sock, const NetAdrV4 *to)
{
    char drop[1];
    // One byte is enough, since receiving a datagram discards the part that does not fit. Empty
    // datagrams return 0 and are drained too. This has to come before the connect, which does not
    // remove packets already queued.
    while (recv(sock, drop, sizeof(drop), MSG_DONTWAIT) >= 0)
        ;  // late answers of the server before
    int err;
    socklen_t len = sizeof(err);
    getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);  // clears an error left by it
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    memcpy(&sin.sin_addr, to->ip, 4);
    sin.sin_port = htons(to->port);
    // Connecting a UDP socket sends nothing; it sets the peer for later sends and filters what is
    // received. The call can be repeated on the same socket to change the peer.
    return connect(sock, (const sockaddr *)&sin, sizeof(sin)) == 0;
}

// Finds the field through a table of names and offsets, ignoring case. Unknown keys are dropped,
// values are cut to the field's size, and a repeated key overwrites the earlier value.
static void StoreValue(ListedServer *s, const char *key, const char *value)
{
    static const struct {
        const char *key;
        size_t offset, size;
    } fields[] = {
        {"hostname", offsetof(ListedServer, hostname), sizeof(s->hostname)},
        {"mapname", offsetof(ListedServer, mapname), sizeof(s->mapname)},
        {"gametype", offsetof(ListedServer, gametype), sizeof(s->gametype)},
        {"gamever", offsetof(ListedServer, gamever), sizeof(s->gamever)},
        {"violence", offsetof(ListedServer, violence), sizeof(s->violence)},
        {"numplayers", offsetof(ListedServer, numplayers), sizeof(s->numplayers)},
        {"numbots", offsetof(ListedServer, numbots), sizeof(s->numbots)},
        {"maxplayers", offsetof(ListedServer, maxplayers), sizeof(s->maxplayers)},
        {"hostport", offsetof(ListedServer, hostport), sizeof(s->hostport)},
    };
    for (const auto &f : fields)
        if (!Com_stricmp(key, f.key)) {
            CopyText((char *)s + f.offset, value, f.size);
            return;
        }
}

// Reads one "\key\value..." text into the server's fields; true when it holds the end.
static bool ReadStatus(ListedServer *s, const char *text)
{
    // Fields are written even when the end is absent, so an answer spread over several packets
    // builds up in the same record until one of them completes it.
    bool complete = strstr(text, "\\final\\") != nullptr;
    const char *p = text;
    while (*p) {
        // Each round reads one key and one value: "\hostname\A\final\" gives hostname = A, then
        // the key "final" with an empty value. Text past 63 or 255 bytes is consumed but not
        // stored, which keeps the following pairs aligned.
        if (*p == '\\')
            p++;
        char key[KEY_MAX + 1], value[VALUE_MAX + 1];
        int n = 0;
        for (; *p && *p != '\\'; p++)
            if (n < KEY_MAX)
                key[n++] = *p;
        key[n] = 0;
        if (*p == '\\')
            p++;
        n = 0;
        for (; *p && *p != '\\'; p++)
            if (n < VALUE_MAX)
                value[n++] = *p;
        value[n] = 0;
        if (!Com_stricmp(key, "final"))
            complete = true;
        else if (Com_stricmp(key, "queryid"))
            StoreValue(s, key, value);
    }
    return complete;
}

// "27015" gives 27015, while "", "0" and "70000" all give 28910.
static int PortOf(const char *text)
{
    char *end;
    long port = strtol(text, &end, 10);
    // An empty or impossible hostport leaves the game's own port.
    return (end == text || port < 1 || port > 65535) ? CONNECT_PORT_DEFAULT : (int)port;
}

static const char *OrZero(const char *text) { return text[0] ? text : "0"; }

// Duplicates are judged by the address to join, not the one queried. If two listed ports on one
// host report the same `hostport`, only the first to answer gets an entry.
static void CL_AddBrowserEntry(const ListedServer *s, int ping)
{
    NetAdrV4 connect = s->address;
    connect.port = (uint16_t)PortOf(s->hostport);
    int fresh = SetInsert(&entry_set, &connect);
    if (fresh <= 0 || !GrowTable((void **)&entries, &entry_capacity, entry_count, sizeof(ServerBrowserEntry), INT32_MAX / 2))
        return;
    ServerBrowserEntry *e = &entries[entry_count++];
    memset(e, 0, sizeof(*e));
    e->address = s->address;
    e->connect = connect;
    CopyText(e->hostname, s->hostname[0] ? s->hostname : "localhost", sizeof(e->hostname));
    CopyText(e->mapname, s->mapname, sizeof(e->mapname));
    CopyText(e->gametype, s->gametype[0] ? s->gametype : "DM", sizeof(e->gametype));
    CopyText(e->gamever, s->gamever, sizeof(e->gamever));
    CopyText(e->violence, s->violence[0] ? s->violence : "0", sizeof(e->violence));
    e->numplayers = atoi(s->numplayers);
    e->numbots = atoi(s->numbots);
    e->maxplayers = atoi(s->maxplayers);
    e->ping = ping;
    // A server "A" on map "m" with 3 players, 1 bot, 8 places and ping 40 gives
    // "A+m+3/1/8++DM+0+40+" when it reports no game type or violence. Counts use the reported text
    // here, with 0 for an empty one.
    snprintf(e->info, sizeof(e->info), "%s+%s+%s/%s/%s++%s+%s+%i+", e->hostname, e->mapname, OrZero(s->numplayers),
             OrZero(s->numbots), OrZero(s->maxplayers), e->gametype, e->violence, ping);
    Com_DPrintf("... add %s\n", e->info);
}

// Does one step per frame: an idle slot takes the next listed server and sends the query, a busy
// one reads at most one packet and then checks its time. Only a complete answer makes an entry.
static void CL_StatusSlotFrame(StatusQuerySlot *slot, int now)
{
    if (slot->server < 0) {
        if (listed_next >= listed_count)
            return;
        // The socket is obtained before `listed_next` moves, so failing to open one does not skip
        // a server.
        if (slot->socket < 0 && (slot->socket = Sock_OpenUdp(0, nullptr)) < 0) {
            slot->socket = -1;
            return;  // no socket now: try again next frame
        }
        slot->server = listed_next++;
        slot->sendTime = now;
        slot->ping = PING_NONE;
        const NetAdrV4 *to = &listed[slot->server].address;
        // A failed aim or send gives this server up, since `listed_next` has already passed it.
        // The slot is free for another in the next frame.
        if (!AimSocket(slot->socket, to) || Sock_Send(slot->socket, STATUS_QUERY, 8) != 8)
            SlotIdle(slot);
        return;
    }

    ListedServer *server = &listed[slot->server];
    char packet[STATUS_PACKET_MAX + 1];
    NetAdrV4 from;
    int n = Sock_RecvFrom(slot->socket, &from, packet, STATUS_PACKET_MAX);
    if (n == -2) {  // too big (MSG_TRUNC) or the port refused
        SlotIdle(slot);
        return;
    }
    // The buffer has one byte beyond the receive limit, so terminating at `n` stays inside it even
    // for a full packet.
    if (n >= 0 && NetAdr_Equal(&from, &server->address)) {
        packet[n] = 0;
        // Only the first packet sets the ping; later parts of the same answer leave it alone. Both
        // times are frame times, so the value includes the wait until the frame that read the
        // packet.
        if (slot->ping == PING_NONE)
            slot->ping = now - slot->sendTime;
        if (ReadStatus(server, packet)) {
            CL_AddBrowserEntry(server, slot->ping);
            SlotIdle(slot);
            return;
        }
    }
    if (now - slot->sendTime > STATUS_TIMEOUT_MS)
        SlotIdle(slot);
}

// ---------------------------------------------------------------- fuzzing

void CL_ServerListFeed(const uint8_t *data, size_t size)
{
    if (size < 3)
        return;
    size_t cut = data[0], length = (size_t)data[1] | (size_t)data[2] << 8;
    data += 3;
    size -= 3;
    if (length > size)
        length = size;
    static MasterSession m;
    memset(&m, 0, sizeof(m));
    m.socket = -1;
    bool complete = false;
    for (size_t at = 0; at < length && !complete;) {
        size_t piece = (at || !cut || cut > length) ? length - at : cut;
        // Mirrors the room ReceiveList leaves. Parsing keeps at most 6 bytes, so a piece is never
        // empty and the loop always advances.
        if (piece > (size_t)(MASTER_BUFFER - 1 - m.fill))
            piece = (size_t)(MASTER_BUFFER - 1 - m.fill);
        memcpy(m.buffer + m.fill, data + at, piece);
        m.fill += (int)piece;
        at += piece;
        complete = ParseRecords(&m);
    }
    CL_ServerListMerge(m.list, m.count);
    // This session is not in `masters`, so the reset below would not free its list.
    free(m.list);

    char text[STATUS_PACKET_MAX + 1];
    size_t n = size - length < (size_t)STATUS_PACKET_MAX ? size - length : (size_t)STATUS_PACKET_MAX;
    memcpy(text, data + length, n);
    text[n] = 0;
    ListedServer server{};
    if (ReadStatus(&server, text))
        CL_AddBrowserEntry(&server, 5);
    CL_ServerListReset();
    // The reset keeps entries, so they are cleared separately to make each input start from empty
    // tables.
    entry_count = 0;
    SetClear(&entry_set);
}

// ---------------------------------------------------------------- the browse

static int CL_CompareBrowserPing(const void *a, const void *b)
{
    const ServerBrowserEntry *x = (const ServerBrowserEntry *)a, *y = (const ServerBrowserEntry *)b;
    return (x->ping > y->ping) - (x->ping < y->ping);
}

// Sorts `entries` in place, so indexes passed to CL_ServerListEntry may name different servers
// afterwards. An unprinted browse keeps them in the order they answered.
static void PrintSummary(void)
{
    Com_Printf("\nGameSpy masters:\n");
    for (int i = 0; i < master_count; i++) {
        const MasterSession *m = &masters[i];
        if (m->state == MS_DONE)
            Com_Printf("  %-26s %3i servers (%i new)\n", m->name, m->count, m->newServers);
        else
            Com_Printf("  %-26s %s\n", m->name, m->message ? m->message : "failed");
    }
    if (entry_count > 1)
        qsort(entries, (size_t)entry_count, sizeof(*entries), CL_CompareBrowserPing);
    Com_Printf("%i servers listed, %i answered\n", listed_count, entry_count);
    if (!entry_count)
        return;
    Com_Printf("ping players map              name                       address\n");
    for (int i = 0; i < entry_count; i++) {
        const ServerBrowserEntry *e = &entries[i];
        char players[32], name[HOSTNAME_COLUMN + 1];
        snprintf(players, sizeof(players), "%i/%i", e->numplayers, e->maxplayers);
        int n = 0;
        // Drops control characters so a server's name cannot break the table's lines. The unsigned
        // cast keeps bytes from 128 up, which would be negative where char is signed. The 26
        // columns count only characters kept.
        for (const char *c = e->hostname; *c && n < HOSTNAME_COLUMN; c++)
            if ((unsigned char)*c >= 32)
                name[n++] = *c;
        name[n] = 0;
        Com_Printf("%4i %-7s %-16.16s %-26s %s\n", e->ping, players, e->mapname, name, NetAdr_ToString(&e->address));
    }
}

static void CL_ServerListFinish(int complete)
{
    browser_state = SL_IDLE;
    if (complete) {
        SetProgress("MENU_DVSET_SL_DONE", "Query Complete");
        Com_DPrintf("GameSpy query complete\n");
    }
    // Has to run before the reset, which clears the masters and the listed count that the summary
    // prints.
    if (browse_print)
        PrintSummary();
    CL_ServerListReset();
}

void CL_ServerListReset(void)
{
    // Without this, the first reset would pass descriptor 0 from the zeroed slots to Sock_Close.
    PrepareSlots();
    for (int i = 0; i < master_count; i++) {
        Sock_Close(masters[i].socket);
        free(masters[i].list);
    }
    memset(masters, 0, sizeof(masters));
    master_count = 0;
    for (StatusQuerySlot &slot : slots) {
        Sock_Close(slot.socket);
        slot.socket = -1;
        SlotIdle(&slot);
    }
    // Only the counts and the set's cells are cleared; the listed array keeps its memory for the
    // next browse. Entries are deliberately not touched, because this also runs at the end of a
    // browse.
    listed_count = listed_next = 0;
    SetClear(&listed_set);
    list_transfer = 0;
    browser_state = SL_IDLE;
}

void CL_ServerListQuery(int print)
{
    // A second request during a browse is refused rather than restarted, so running sessions and
    // their results are undisturbed.
    if (browser_state != SL_IDLE) {
        Com_Printf("GameSpy is busy .....\n");
        return;
    }
    CL_ServerListReset();
    entry_count = 0;
    SetClear(&entry_set);
    browse_print = print;
    int now = Now();
    Com_Printf(".... finding GameSpy servers ....\n");

    const char *p = cl_masters ? cl_masters->string : "";
    // Names may be separated by any run of spaces, tabs, commas or semicolons; names after the
    // eighth are ignored. Trailing separators leave a length of 0 and end the loop.
    while (*p && master_count < MAX_MASTERS) {
        p += strspn(p, " \t,;");
        size_t length = strcspn(p, " \t,;");
        if (!length)
            break;
        char name[MASTER_NAME];
        // The extra 1 is for the terminator: a 3-letter name passes size 4 and copies 3 bytes,
        // stopping before the separator. Names over 63 bytes are cut.
        CopyText(name, p, length + 1 < sizeof(name) ? length + 1 : sizeof(name));
        p += length;
        StartMaster(name, now);
    }
    // Set even when no master could be started. The next frame then finds nothing busy and no list
    // begun, and ends the browse through the usual path.
    browser_state = SL_QUERY_MASTERS;
}

void CL_ServerListFrame(void)
{
    if (browser_state == SL_IDLE)
        return;
    int now = Now();
    bool busy = false;
    for (int i = 0; i < master_count; i++) {
        CL_MasterSessionFrame(&masters[i], now);
        if (masters[i].state != MS_DONE && masters[i].state != MS_FAILED)
            busy = true;
    }
    if (!busy && browser_state == SL_QUERY_MASTERS) {
        // No master got past the greeting, so there is nothing to query and the browse ends
        // without the "complete" text.
        if (!list_transfer) {
            CL_ServerListFinish(0);
            return;
        }
        browser_state = SL_QUERY_SERVERS;
        SetProgress("MENU_DVSET_SL_QUERY", "Querying master servers");
        Com_DPrintf("GameSpy master query\n");
    }
    // Slots also run while masters are still busy, so servers from a quick master are queried
    // before a slow one finishes.
    for (StatusQuerySlot &slot : slots) {
        CL_StatusSlotFrame(&slot, now);
        if (slot.server >= 0)
            busy = true;
    }
    // Idle slots alone do not end the browse: all ten may have gone idle in this frame with
    // servers still waiting to be taken in the next.
    if (!busy && listed_next >= listed_count)
        CL_ServerListFinish(1);
}

static void CL_ServerList_f(void) { CL_ServerListQuery(1); }

void CL_ServerListInit(void)
{
    CL_ServerListReset();
    cl_masters = Cvar_GetInternal("cl_masters", MASTERS_DEFAULT, CVAR_ARCHIVE);
    Cmd_AddCommand("serverlist", CL_ServerList_f);
}

int CL_ServerListCount(void) { return entry_count; }

// Returns null outside the range. The pointer refers into the growing array, so use it at once: a
// later entry can move the array, and a sort or a new query can change what it holds.
const ServerBrowserEntry *CL_ServerListEntry(int index)
{
    return index >= 0 && index < entry_count ? &entries[index] : nullptr;
}

int CL_ServerListState(void) { return browser_state; }

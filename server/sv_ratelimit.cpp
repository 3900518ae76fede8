// Connectionless rate limits: a fixed table of senders, hashed by host, with token buckets for
// query replies and counters for wrong remote-console passwords.
#include "server/sv_ratelimit.h"

#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"

static const int SENDER_SLOTS = 8192;       // a power of two
static const int SENDER_PROBES = 8;         // slots looked at per packet, whatever the load
static const int QUERY_IDLE_MSEC = 1000;    // a bucket left alone this long is full again
static const int RCON_WINDOW_MSEC = 30000;  // wrong passwords count together within this time
static const int RCON_LOCKOUT_MSEC = 60000;
static const int64_t TOKEN = 1000;          // one request, in budget units (a unit per ms at 1/s)
static const int RATE_CAP = 1000000;        // requests per second; keeps the buckets from overflowing
static const int KEY_BYTES = 10;            // IPv4, an IPv6 /64, or an IPX network and node
static const int PRINT_WINDOW_MSEC = 10000; // console lines about outside packets count within this time
static const int PRINT_LINES_SENDER = 5;    // ... per sender
static const int PRINT_LINES_ALL = 40;      // ... for all senders together

namespace {
struct Sender {
    uint8_t used;
    uint8_t type;
    uint8_t key[KEY_BYTES];
    uint8_t locked;        // remote console ignored until lockUntil
    int32_t seen;          // last packet (ms)
    int64_t tokens;        // query budget left
    int32_t stamp;         // when the tokens were last brought up to date
    int64_t connectTokens; // connect budget left
    int32_t connectStamp;
    int32_t rconFails;
    int32_t rconFirstFail;
    int32_t lockUntil;
    int32_t printFirst;    // start of the sender's print window
    int32_t printLines;    // lines printed (or held back) in it
};
}  // namespace

static Sender senders[SENDER_SLOTS];
static uint64_t hash_seed;
static int64_t global_tokens = -1;  // -1: full at the next request
static int32_t global_stamp;
static int32_t print_first;  // the window of all senders' lines
static int print_lines;

// ---------------------------------------------------------------- senders

static bool Exempt(const NetAddress &a)
{
    if (a.type == NA_LOOPBACK)
        return true;
    if (!SV_RateLimitLoopbackIsLocal())
        return false;
    if (a.type == NA_IP)
        return a.ip[0] == 127;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a.type == NA_IP6 && memcmp(a.ip, one, 16) == 0;
}

// IPv6 hosts count by their /64, since one host may hold all the addresses of its network.
static void MakeKey(const NetAddress &a, uint8_t *key)
{
    memset(key, 0, KEY_BYTES);
    if (a.type == NA_IP)
        memcpy(key, a.ip, 4);
    else if (a.type == NA_IP6)
        memcpy(key, a.ip, 8);
    else if (a.type == NA_IPX)
        memcpy(key, a.ipx, 10);
}

// Seeded, so that nobody can aim many hosts at one run of slots.
static unsigned HashKey(int type, const uint8_t *key)
{
    if (!hash_seed)
        hash_seed = (((uint64_t)Sys_RawMicros() * 0x9e3779b97f4a7c15ULL) ^ (uint64_t)(uintptr_t)senders) | 1;
    uint64_t h = hash_seed ^ (uint64_t)type;
    for (int i = 0; i < KEY_BYTES; i++)
        h = (h ^ key[i]) * 0x100000001b3ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return (unsigned)h;
}

static bool Before(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) < 0; }

// Nothing worth keeping: a full bucket, no wrong passwords in the window, no lockout.
static bool Idle(const Sender &s, int now)
{
    if (!s.used)
        return true;
    if (Before(now, s.seen))
        return true;  // the clock went back: old records mean nothing
    if (now - s.seen < QUERY_IDLE_MSEC)
        return false;
    if (s.locked && Before(now, s.lockUntil))
        return false;
    if (s.printLines && now - s.printFirst < PRINT_WINDOW_MSEC)
        return false;
    return s.rconFails == 0 || now - s.rconFirstFail >= RCON_WINDOW_MSEC;
}

static void Claim(Sender *s, int type, const uint8_t *key, int now)
{
    memset(s, 0, sizeof(*s));
    s->used = 1;
    s->type = (uint8_t)type;
    memcpy(s->key, key, KEY_BYTES);
    s->seen = now;
    s->stamp = now;
    s->tokens = -1;  // full at its first request
    s->connectStamp = now;
    s->connectTokens = -1;
}

// The sender's record, made when missing. Null only when every slot it may take holds a lockout.
static Sender *FindSender(const NetAddress &a, int now)
{
    uint8_t key[KEY_BYTES];
    MakeKey(a, key);
    unsigned start = HashKey(a.type, key);
    Sender *idle = nullptr, *victim = nullptr;
    for (int i = 0; i < SENDER_PROBES; i++) {
        Sender *s = &senders[(start + (unsigned)i) & (SENDER_SLOTS - 1)];
        if (s->used && s->type == a.type && !memcmp(s->key, key, KEY_BYTES)) {
            if (Idle(*s, now))
                Claim(s, a.type, key, now);
            return s;
        }
        if (!idle && Idle(*s, now)) {
            idle = s;
            continue;
        }
        if (s->locked && Before(now, s->lockUntil))
            continue;  // flooding the table must not lift a lockout
        // Otherwise the least recently heard, sparing those with wrong passwords counted.
        if (!victim || (victim->rconFails && !s->rconFails) ||
            (!victim->rconFails == !s->rconFails && Before(s->seen, victim->seen)))
            victim = s;
    }
    Sender *s = idle ? idle : victim;
    if (s)
        Claim(s, a.type, key, now);
    return s;
}

// ---------------------------------------------------------------- budgets

static int RateCvar(const char *name)
{
    float v = Cvar_VariableValue(name);
    if (!(v > 0))
        return 0;
    return v >= (float)RATE_CAP ? RATE_CAP : (v < 1 ? 1 : (int)v);
}

// Adds what the time since the last update earned, up to one second's worth.
static void Refill(int64_t *tokens, int32_t *stamp, int rate, int now)
{
    int64_t full = rate * TOKEN;
    int64_t elapsed = Before(now, *stamp) ? QUERY_IDLE_MSEC : (int64_t)(uint32_t)(now - *stamp);
    *stamp = now;
    if (*tokens < 0 || elapsed >= QUERY_IDLE_MSEC) {
        *tokens = full;
        return;
    }
    *tokens += elapsed * rate;
    if (*tokens > full)
        *tokens = full;
}

int SV_QueryAllowed(NetAddress from, int now)
{
    if (Exempt(from))
        return 1;
    int rate = RateCvar("sv_query_rate");
    int globalRate = RateCvar("sv_query_global_rate");
    if (globalRate) {
        Refill(&global_tokens, &global_stamp, globalRate, now);
        if (global_tokens < TOKEN)
            return 0;
    }
    if (rate) {
        Sender *s = FindSender(from, now);
        if (s) {  // without a slot the global budget alone holds
            s->seen = now;
            Refill(&s->tokens, &s->stamp, rate, now);
            if (s->tokens < TOKEN)
                return 0;
            s->tokens -= TOKEN;
        }
    }
    if (globalRate)
        global_tokens -= TOKEN;
    return 1;
}

int SV_ConnectAllowed(NetAddress from, int now)
{
    int rate = RateCvar("sv_query_rate");
    if (Exempt(from) || !rate)
        return 1;
    Sender *s = FindSender(from, now);
    if (!s)
        return 1;  // no room to count it: the slot and challenge rules still hold
    s->seen = now;
    Refill(&s->connectTokens, &s->connectStamp, rate, now);
    if (s->connectTokens < TOKEN)
        return 0;
    s->connectTokens -= TOKEN;
    return 1;
}

// ---------------------------------------------------------------- remote console

static int RconLimit(void) { return RateCvar("sv_rcon_fails"); }

int SV_RconIgnored(NetAddress from, int now)
{
    if (Exempt(from) || !RconLimit())
        return 0;
    Sender *s = FindSender(from, now);
    if (!s)
        return 1;  // no room to count its guesses: it is not heard until there is
    s->seen = now;
    if (!s->locked)
        return 0;
    if (Before(now, s->lockUntil) && s->lockUntil - now <= RCON_LOCKOUT_MSEC)
        return 1;
    s->locked = 0;  // served its time (or the clock went back)
    s->rconFails = 0;
    return 0;
}

void SV_RconChecked(NetAddress from, int now, int valid)
{
    int limit = RconLimit();
    if (Exempt(from) || !limit)
        return;
    Sender *s = FindSender(from, now);
    if (!s)
        return;
    if (valid) {
        s->rconFails = 0;
        return;
    }
    if (!s->rconFails || now - s->rconFirstFail >= RCON_WINDOW_MSEC || Before(now, s->rconFirstFail)) {
        s->rconFails = 0;
        s->rconFirstFail = now;
    }
    if (++s->rconFails < limit)
        return;
    s->locked = 1;
    s->lockUntil = now + RCON_LOCKOUT_MSEC;
    Com_Printf("Rcon from %s ignored for %i seconds after %i bad passwords.\n", NET_HostToString(from),
               RCON_LOCKOUT_MSEC / 1000, s->rconFails);
}

// ---------------------------------------------------------------- console lines

// Counts one line in a window that starts afresh when it has run out (or the clock went back).
static int CountLine(int32_t *first, int *lines, int now)
{
    if (!*lines || now - *first >= PRINT_WINDOW_MSEC || Before(now, *first)) {
        *first = now;
        *lines = 0;
    }
    return ++*lines;
}

// Within the share of all senders together, so that many forged senders print no more.
static bool GlobalLineAllowed(int now)
{
    if (CountLine(&print_first, &print_lines, now) <= PRINT_LINES_ALL)
        return true;
    print_lines = PRINT_LINES_ALL + 1;  // stays put: the count cannot wrap
    return false;
}

int SV_PrintAllowed(NetAddress from, int now)
{
    if (from.type == NA_LOOPBACK)
        return 1;  // the program's own client
    Sender *s = FindSender(from, now);
    if (!s)
        return GlobalLineAllowed(now);
    s->seen = now;
    int n = CountLine(&s->printFirst, &s->printLines, now);
    if (n <= PRINT_LINES_SENDER)
        return GlobalLineAllowed(now);
    if (n == PRINT_LINES_SENDER + 1 && GlobalLineAllowed(now))
        Com_Printf("Further lines about packets from %s held back for up to %i seconds.\n", NET_HostToString(from),
                   PRINT_WINDOW_MSEC / 1000);
    s->printLines = PRINT_LINES_SENDER + 2;
    return 0;
}

// ---------------------------------------------------------------- state

void SV_RateLimitReset(void)
{
    memset(senders, 0, sizeof(senders));
    global_tokens = -1;
    global_stamp = 0;
    print_first = 0;
    print_lines = 0;
}

// Weak: a test program defines its own to let 127.x stand in for remote hosts.
__attribute__((weak)) bool SV_RateLimitLoopbackIsLocal(void) { return true; }

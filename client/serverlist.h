// The server browser: GameSpy master lists over TCP, status queries over UDP, and the table
// of answered servers the multiplayer menus read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/online/gamespy.h"

// Browser states.
enum ServerListState {
    SL_IDLE = 0,
    SL_QUERY_MASTERS = 1,
    SL_QUERY_SERVERS = 2,
};

// One server that answered the status query.
struct ServerBrowserEntry {
    NetAdrV4 address;     // the address that answered
    NetAdrV4 connect;     // the same host with the port from hostport (28910 when none)
    char hostname[64];    // "localhost" when empty
    char mapname[64];
    char gametype[32];    // "DM" when empty
    char gamever[16];
    char violence[16];    // "0" when empty
    int32_t numplayers;
    int32_t numbots;
    int32_t maxplayers;
    int32_t ping;         // milliseconds
    char info[256];       // "host+map+players/bots/max++gametype+violence+ping+"
};

void CL_ServerListInit(void);
// Starts a browse; print nonzero prints the summary at its end (the serverlist command).
void CL_ServerListQuery(int print);
// Steps the master connections and the status queries; called once per engine frame.
void CL_ServerListFrame(void);
// Ends a browse in progress and closes its sockets; the entries stay readable.
void CL_ServerListReset(void);

// Read by the multiplayer menus.
int CL_ServerListCount(void);
const ServerBrowserEntry *CL_ServerListEntry(int index);  // null when out of range
int CL_ServerListState(void);
// The menu string of key when it exists and is not empty, else def.
const char *CL_BrowserText(const char *key, const char *def);

// Merges address records into the listed servers, skipping those already listed; returns how
// many were new. The masters' lists go through here; the benchmark times it.
int CL_ServerListMerge(const NetAdrV4 *addresses, int count);
int CL_ServerListListedCount(void);

// Runs the list and status parsers over bytes as if received (the fuzz target): a cut
// position, a 16-bit list length, the list, then a status reply.
void CL_ServerListFeed(const uint8_t *data, size_t size);

// Tests drive the browser's clock (milliseconds); null restores the engine clock.
void CL_ServerListSetClock(int (*millis)(void));

// The menus' table of known game servers (browser entries, info, ack and status replies) and
// the lobby chat stores the chat widgets read.
#pragma once
#include <cstdint>

#include "core/net/net.h"
#include "core/shared.h"

static const int M_SERVER_ROWS_FIRST = 64;
static const int M_SERVER_ROWS_MAX = 4096;  // info replies need no query: spoofed senders stay bounded
static const int M_SERVER_FIELD = 64;

struct ServerRow {
    NetAddress address;
    char hostname[M_SERVER_FIELD];
    char map[M_SERVER_FIELD];
    char players[32];
    char gametype[M_SERVER_FIELD];
    char pingtext[16];
    int32_t flags;  // 0x20: pure
    int32_t ping;
    int32_t numplayers, maxplayers;
    char *status;  // the last status reply, or null
    int32_t asked;   // the player asked for it: the browser's list, a favourite, serverstatus
    uint32_t stamp;  // when it was last stored: a full table makes room from the oldest unasked row
};

static const int32_t M_SERVER_PURE = 0x20;

struct ServerSortState {
    int32_t column, direction;
    int32_t remembered[6];  // one direction per column kind
};

void M_InitServerList(void);
void M_ServerListStore(NetAddress address, const char *text);  // a record of the browser's list
void M_BrowserStatus(void);
void M_ServerSummary(void);
int M_ServerCompare(const void *a, const void *b);
void M_ServerStatus_f(void);

int M_ServerCount(void);
ServerRow *M_ServerRowAt(int index);  // null when out of range
ServerSortState *M_ServerSort(void);
void M_SortServers(void);

// The chat stores live with the lobby chat client; the menus gate them and reset them.
void M_ChatReset(void);
static const int M_CHAT_NICK = 64;
static const int M_CHAT_TEXT_MAX = 256;

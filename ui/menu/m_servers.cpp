// The server table (browser entries, info, ack and status replies), its summary cvars, the
// browser status text, the serverstatus command, and the chat stores' gate and reset.
#include "ui/menu/m_servers.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/serverlist.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/netchan.h"
#include "core/online/chat.h"
#include "core/platform/sys.h"
#include "core/zone.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_records.h"

// Keeps one row per server address in a single growing array and publishes its totals through
// cvars. M_BrowserStatus feeds it the client browser's new entries and M_ServerListInfo feeds it
// info replies; both go through StoreRow, which finds or adds the row, cuts the text into fields
// and refreshes the summary. Ping and status replies only fill in a row that already exists, so an
// info reply or browser entry has to come first. Addresses the player queries directly must be
// recorded with M_ServerListAsked before their replies arrive, or the new row counts as unasked
// and may be replaced.
static const int M_SERVER_FIELDS = 7;
static const int M_INFO_TEXT_MAX = 511;
static const int M_INFO_QUERY_VERSION = 33;
static const int M_ASKED_MAX = 16;  // the favourites a refresh pings, and serverstatus

static struct {
    ServerRow *rows;
    // Rows below count are valid, and count never passes capacity. Growing, sorting or clearing
    // the array moves or drops rows, so a row pointer or index should not be kept across those
    // calls.
    int count, capacity;
    int taken;      // browser entries already stored
    int lastshown;  // browser status last shown
    ServerSortState sort;
    uint32_t stamp;  // rows stored so far
    NetAddress asked[M_ASKED_MAX];  // the addresses the player asked directly, the newest last
    int askedCount;
} list;

int M_ServerCount(void) { return list.count; }
ServerRow *M_ServerRowAt(int index) { return index >= 0 && index < list.count ? &list.rows[index] : nullptr; }
ServerSortState *M_ServerSort(void) { return &list.sort; }

static int MenusOpen(void) { return menus.active != 0; }

// The Cmd_Exists test lets this run more than once without registering the command twice.
void M_InitServerList(void)
{
    Cvar_GetInternal("player_summary", "0/0", 0);
    Cvar_GetInternal("server_summary", "0", 0);
    Cvar_GetInternal("locked_summary", "0", 0);
    if (!Cmd_Exists("serverstatus"))
        Cmd_AddCommand("serverstatus", M_ServerStatus_f);
    M_ChatSetGate(MenusOpen);
}

static ServerRow *FindRow(NetAddress address)
{
    for (int i = 0; i < list.count; i++)
        if (NET_SameAddress(list.rows[i].address, address))
            return &list.rows[i];
    return nullptr;
}

void M_ServerListAsked(NetAddress address)
{
    // A full list drops its oldest address, so a 17th one pushes out the first. A row already
    // stored as asked keeps its mark, since the mark lives in the row. Repeats are not merged:
    // asking one server twice uses two places.
    if (list.askedCount == M_ASKED_MAX) {
        memmove(list.asked, list.asked + 1, sizeof(list.asked[0]) * (M_ASKED_MAX - 1));
        list.askedCount--;
    }
    list.asked[list.askedCount++] = address;
}

static bool AskedByPlayer(NetAddress address)
{
    for (int i = 0; i < list.askedCount; i++)
        if (NET_SameAddress(list.asked[i], address))
            return true;
    return false;
}

// A full table: info replies nobody asked for need no query and any host may send them, so the
// row such a reply made longest ago gives its place; a row the player asked for is never taken.
static ServerRow *RoomFromUnasked(void)
{
    int oldest = -1;
    for (int i = 0; i < list.count; i++)
        if (!list.rows[i].asked && (oldest < 0 || list.rows[i].stamp < list.rows[oldest].stamp))
            oldest = i;
    if (oldest < 0)
        return nullptr;
    ServerRow *row = &list.rows[oldest];
    // AddRow zeroes the row straight after this, so the freed pointer does not remain in it.
    Z_Free(row->status);
    // menu_server holds a row index. The place is about to belong to another server, so a
    // selection pointing at it is dropped instead of silently changing target.
    if (Cvar_VariableValue("menu_server") == oldest)
        Cvar_Set("menu_server", "-1");
    return row;
}

static ServerRow *AddRow(NetAddress address)
{
    // At the limit a new address reuses an unasked row in place, leaving count and the other
    // indices as they are. The result is null when every row was asked for.
    if (list.count >= M_SERVER_ROWS_MAX) {
        ServerRow *row = RoomFromUnasked();
        if (row) {
            memset(row, 0, sizeof(*row));
            row->address = address;
        }
        return row;
    }
    if (list.count == list.capacity) {
        // Doubling from 64 gives 128, 256 and so on up to 4096, which is exactly
        // M_SERVER_ROWS_MAX, so the capacity never overshoots the limit.
        int cap = list.capacity ? list.capacity * 2 : M_SERVER_ROWS_FIRST;
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated; list.rows and its contents then stay usable.
        ServerRow *grown = (ServerRow *)realloc(list.rows, sizeof(ServerRow) * (size_t)cap);
        if (!grown)
            return nullptr;
        list.rows = grown;
        list.capacity = cap;
    }
    ServerRow *row = &list.rows[list.count++];
    // The memory from realloc is not cleared, and M_ServerListStatus frees row->status before
    // setting it, so the pointer has to start as null.
    memset(row, 0, sizeof(*row));
    row->address = address;
    return row;
}

// Cuts "+"-separated fields: leading spaces skipped, 63 characters kept, the rest skipped.
static void CutFields(const char *text, char (*fields)[M_SERVER_FIELD])
{
    // All seven fields are always written, so callers may read each of them even for short text:
    // "a++c" gives "a", an empty field, "c" and four more empty ones. Anything after the seventh
    // field is ignored.
    for (int f = 0; f < M_SERVER_FIELDS; f++) {
        fields[f][0] = 0;
        while (*text == ' ')
            text++;
        int n = 0;
        for (; *text && *text != '+'; text++)
            if (n < M_SERVER_FIELD - 1)
                fields[f][n++] = *text;
        fields[f][n] = 0;
        if (*text == '+')
            text++;
    }
}

// The number after the second "/" of a/b/c, 0 when there is none.
static int MaxPlayers(const char *players)
{
    // "3/5/16" gives 16, while "3/16" has no second slash and gives 0.
    const char *slash = strchr(players, '/');
    slash = slash ? strchr(slash + 1, '/') : nullptr;
    return slash ? atoi(slash + 1) : 0;
}

static void StoreRow(NetAddress address, const char *text, bool asked)
{
    char fields[M_SERVER_FIELDS][M_SERVER_FIELD];
    CutFields(text ? text : "", fields);
    ServerRow *row = FindRow(address);
    if (!row)
        row = AddRow(address);
    if (!row)
        return;  // the table is full of rows the player asked for: a further new address is dropped
    // The mark only ever gets set: a later unasked info reply updates the row's text but does not
    // expose it to replacement.
    row->asked |= asked;
    row->stamp = ++list.stamp;
    Com_strlcpy(row->hostname, fields[0], sizeof(row->hostname));
    Com_strlcpy(row->map, fields[1], sizeof(row->map));
    Com_strlcpy(row->players, fields[2], sizeof(row->players));
    // The game type comes from the fourth field, or from the fifth when the fourth is empty.
    Com_strlcpy(row->gametype, fields[3][0] ? fields[3] : fields[4], sizeof(row->gametype));
    Com_strlcpy(row->pingtext, fields[6], sizeof(row->pingtext));
    row->flags = atoi(fields[5]);
    row->ping = atoi(fields[6]);
    row->numplayers = atoi(fields[2]);
    row->maxplayers = MaxPlayers(fields[2]);
    M_ServerSummary();
}

void M_ServerListStore(NetAddress address, const char *text) { StoreRow(address, text, true); }

void M_ServerListInfo(NetAddress from, const char *info)
{
    char text[M_INFO_TEXT_MAX + 1 + 8];
    if (!info)
        return;
    if (strncasecmp(info, "TAL+", 4) == 0)
        info += 4;
    // At most 511 characters are copied, which leaves room in the 520 bytes for the 7 of "+local+"
    // and the terminator (519 in all).
    Com_strlcpy(text, info, M_INFO_TEXT_MAX + 1);
    // One trailing newline is removed first, otherwise it would end up inside the field that
    // precedes the appended text.
    size_t n = strlen(text);
    if (n && text[n - 1] == '\n')
        text[n - 1] = 0;
    strcat(text, "+local+");
    StoreRow(from, text, AskedByPlayer(from));
}

void M_ServerListPing(NetAddress from, int senttime)
{
    ServerRow *row = FindRow(from);
    if (!row)
        return;
    // A send time below 1 means no usable time and gives a ping of 0, as does a clock difference
    // that comes out negative. Both the number, used for sorting, and its text are replaced, until
    // the next StoreRow overwrites them from the server's text.
    int ping = senttime >= 1 ? Sys_TimeMillis() - senttime : 0;
    row->ping = ping < 0 ? 0 : ping;
    Com_sprintf(row->pingtext, sizeof(row->pingtext), "%d", row->ping);
}

void M_ServerListStatus(NetAddress from, const char *status)
{
    ServerRow *row = FindRow(from);
    if (!row || !status)
        return;
    Z_Free(row->status);
    // The row owns its own copy of the reply, which is released when a newer reply arrives, when
    // the row is replaced, or when the table is cleared.
    row->status = CopyString(status);
    Cvar_SetFromServer("serverinfo", status);
}

void M_ServerSummary(void)
{
    // The counts come from atoi on received text and can be as large as an int, so adding up to
    // 4096 of them needs the wider type.
    long long players = 0, max = 0;
    for (int i = 0; i < list.count; i++) {
        players += list.rows[i].numplayers;
        max += list.rows[i].maxplayers;
    }
    char text[64];
    Com_sprintf(text, sizeof(text), "%lld/%lld", players, max);
    Cvar_Set("player_summary", text);
    Com_sprintf(text, sizeof(text), "%d", list.count);
    Cvar_Set("server_summary", text);
}

void M_ServerListClear(void)
{
    for (int i = 0; i < list.count; i++) {
        Z_Free(list.rows[i].status);
        list.rows[i].status = nullptr;
    }
    // The array and its capacity are kept for reuse. Because taken returns to 0, the next
    // M_BrowserStatus stores again whatever entries the browser still holds.
    list.count = 0;
    list.taken = 0;
    list.askedCount = 0;
    Cvar_Set("menu_server", "-1");
    Cvar_Set("player_summary", "0/0");
    Cvar_Set("server_summary", "0");
    Cvar_Set("locked_summary", "0");
}

void M_BrowserStatus(void)
{
    int state = CL_ServerListState();
    int n = CL_ServerListCount();
    if (n < list.taken)
        list.taken = 0;  // the browser's table was reset: read it again from the start
    // Only entries added since the last call are read. The continue still advances taken, so a
    // null entry is passed over and not tried again.
    for (; list.taken < n; list.taken++) {
        const ServerBrowserEntry *e = CL_ServerListEntry(list.taken);
        if (!e)
            continue;
        NetAddress a = {};
        a.type = NA_IP;
        memcpy(a.ip, e->connect.ip, 4);  // the game port: LAN replies and serverstatus use it
        a.port = (uint16_t)BigShort((short)e->connect.port);
        M_ServerListStore(a, e->info);
    }
    // Once the first entry has arrived, the masters state is shown as the servers state. The cvar
    // is written only when the shown state changes, so calling this every frame does not keep
    // rewriting it.
    int shown = (state == SL_QUERY_MASTERS && n > 0) ? SL_QUERY_SERVERS : state;
    if (shown == list.lastshown)
        return;
    const char *text;
    if (shown == SL_QUERY_MASTERS)
        text = CL_BrowserText("MENU_DVSET_SL_TRANSFER", "Transferring Server List");
    else if (shown == SL_QUERY_SERVERS)
        text = CL_BrowserText("MENU_DVSET_SL_QUERY", "Querying master servers");
    else
        text = CL_BrowserText("MENU_DVSET_SL_DONE", "Query Complete");
    Cvar_Set("menu_servername", text);
    list.lastshown = shown;
}

// The sign of a - b without its overflow (atoi gives any value).
static int Sign(int a, int b) { return (a > b) - (a < b); }

int M_ServerCompare(const void *pa, const void *pb)
{
    const ServerRow *a = (const ServerRow *)pa, *b = (const ServerRow *)pb;
    // A direction of 0 sorts ascending, like any positive one. An unknown column makes all rows
    // equal, and qsort then promises no particular order among them.
    int d = list.sort.direction < 0 ? -1 : 1;
    switch (list.sort.column) {
    case 0: return strcasecmp(a->hostname, b->hostname) * d;
    case 1: return strcasecmp(a->map, b->map) * d;
    case 2: return Sign(a->numplayers, b->numplayers) * d;
    case 3: return strcasecmp(a->gametype, b->gametype) * d;
    case 4: return Sign(a->ping, b->ping) * d;
    default: return 0;
    }
}

void M_SortServers(void)
{
    if (list.count > 1)
        qsort(list.rows, (size_t)list.count, sizeof(ServerRow), M_ServerCompare);
}

void M_ServerStatus_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("usage: serverstatus <server>\n");
        return;
    }
    NET_ConfigureSockets(1);
    NetAddress to;
    if (!NET_ParseAddress(Cmd_Argv(1), &to)) {
        Com_Printf("Bad address: %s\n", Cmd_Argv(1));
        return;
    }
    // The default port is filled in, in network byte order, before the address is recorded, so the
    // recorded address is the same one the queries go to.
    if (to.port == 0)
        to.port = (uint16_t)BigShort(PORT_SERVER);
    M_ServerListAsked(to);
    // The info query goes out first because its reply creates the row; a ping or status reply for
    // an address without a row is dropped.
    Netchan_OutOfBandPrint(NS_CLIENT, to, "info %i", M_INFO_QUERY_VERSION);
    Netchan_OutOfBandPrint(NS_CLIENT, to, "status\n");
    Netchan_OutOfBandPrint(NS_CLIENT, to, "ping %i\n", Sys_TimeMillis());
}

void M_ChatReset(void)
{
    M_ChatClearAll();
}

// The manager's hooks into the server table and the chat.
void M_ServerListInit(void)
{
    M_InitServerList();
}

void M_ServerBrowserFrame(void)
{
    M_BrowserStatus();
}

void M_ChatClear(void)
{
    M_ChatReset();
}

// Operator commands for bots, deathmatch flags, IP filters and map lists.
#pragma once
#include <cstdint>

static const int FILTER_MAX = 1024;           // IP filter entries
static const int DOWNLOAD_LIST_MAX = 64;      // adddownload names kept
static const int BOT_SLOTS_MAX = 32;          // bot_name0 .. bot_name31
static const int BOT_HACKKILL_SLOTS = 30;     // hackkillbots frees bot_name0 .. 29
static const int MAPLIST_MAX = 511;           // sv_maplist characters
// Bytes of a list file (maplists/*.lst, bot/botlist.txt), checked before it is read: as many
// pairs as sv_maplist can name (a comma and a letter each), 256 bytes a line for a 63-character
// name, its title, quotes and a comment.
static const int LIST_FILE_MAX = (MAPLIST_MAX + 1) / 2 * 256;
static const int GSERVER_LINE_MAX = 1023;     // what gserver hands on
static const int DMFLAGS_TEXT_MAX = 8190;     // flag text copied by DMFlags_Print

// String IDs of the deathmatch flag texts.
static const unsigned DMFLAGS_TEXT_ID = 0x0500;   // + deathmatch mode - 1
static const unsigned DMFLAGS_SET_USAGE_ID = 0x050A;
static const unsigned DMFLAGS_UNSET_USAGE_ID = 0x050B;
static const unsigned DMFLAGS_NOT_DM_ID = 0x050C;

struct IpFilter {
    uint8_t mask[4];
    uint8_t compare[4];
    int32_t active;
};

// Handlers the server installs when it registers its own commands; a null member
// leaves the command's default (nothing, or for getgamestats: the stat cvars emptied).
struct ServerAdminHooks {
    void (*updateinven)(void);
    void (*getgamestats)(void);
    void (*gserver)(const char *line);  // the rest of the line, upper-cased
    void (*savesleft)(void);
    // Userinfo of the first connected or spawned client whose name is exactly name;
    // null when no server runs or no such client exists (filter_add by name).
    const char *(*clientUserinfo)(const char *name);
};
void Com_SetServerAdminHooks(const ServerAdminHooks *hooks);  // null removes them

// Registers the commands and takes the package "str_server".
void Com_InitServerCommands(void);

// Whether the game should refuse the address (4 bytes, network order), per filterban.
bool Filter_IsRefused(const uint8_t address[4]);
// "a.b.c.d" with zero bytes as wildcards; 1 on success, else 0 after "Bad filter address".
int Filter_ParseAddress(const char *text, uint8_t mask[4], uint8_t compare[4]);
// The table as the commands left it, and its count of used entries (tests).
const IpFilter *Filter_Table(int *count);
void Filter_Clear(void);

// Builds sv_maplist from "maplists/<sv_maplistfile>.lst" (deathmatch only); the server
// calls it at each level spawn.
void Com_MapList(void);

// The flag text of the current deathmatch mode and its flag count; 0 outside deathmatch.
int DMFlags_GetTable(const char **text, int *count);
void DMFlags_Print(const char *text, int count);

// The adddownload list (nothing in the engine reads it yet).
int Com_DownloadCount(void);
const char *Com_DownloadName(int n);

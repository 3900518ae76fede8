// Operator commands: IP filters and listip.cfg, bot slots, deathmatch flags, map lists.
#include "core/sv_admin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/sp.h"
#include "core/zone.h"

// Gives the server operator console commands and keeps the state they change: an IP filter table,
// a download list and the server's hooks, all in static arrays. Com_InitServerCommands binds
// command names to the handlers, which read their arguments through Cmd_Argv and mostly answer by
// printing or by setting cvars. Bots, deathmatch flags and the map list have no table here: their
// state lives in cvars, read afresh on every call. Handlers look up the hooks when they run, so
// commands may be registered before the server installs them.
static const int FILTER_DIGITS_MAX = 127;  // digits read per address byte
static const int BOT_NAME_MAX = 64;        // terminator included
static const int BOTLIST_MAX = 64;         // names taken from bot/botlist.txt
static const char *const BOT_FREE = "??????";
static const char *const DEFAULT_GAME_FOLDER = "TAL RETAIL";

// Slots below filterCount may be inactive: Filter_Remove_f leaves holes and Filter_Add_f fills the
// first one. Every reader must therefore test active as well as the count.
static IpFilter filters[FILTER_MAX];
static int filterCount;
static char *downloads[DOWNLOAD_LIST_MAX];
static int downloadCount;
static ServerAdminHooks hooks;

// The struct is copied, so the caller's need not outlive the call. Null resets each member to
// null, which puts every command back on its default.
void Com_SetServerAdminHooks(const ServerAdminHooks *h) { hooks = h ? *h : ServerAdminHooks{}; }

// ---------------------------------------------------------------- IP filters

int Filter_ParseAddress(const char *text, uint8_t mask[4], uint8_t compare[4])
{
    // Both arrays start as zeros, so bytes the text leaves out stay wildcards: a text with two
    // numbers fixes at most the first two bytes, and an empty text succeeds and matches every
    // address.
    memset(mask, 0, 4);
    memset(compare, 0, 4);
    const char *p = text;
    for (int i = 0; i < 4 && *p; i++) {
        if (!isdigit((unsigned char)*p)) {
            Com_Printf("Bad filter address: %s\n", p);
            return 0;
        }
        unsigned value = 0;  // only the low byte counts, so wrapping is harmless
        // The digit limit bounds the loop; the cast below keeps the low byte. 300 becomes 44,
        // while 256 becomes 0 and so turns into a wildcard.
        for (int n = 0; n < FILTER_DIGITS_MAX && isdigit((unsigned char)*p); n++, p++)
            value = value * 10 + (unsigned)(*p - '0');
        compare[i] = (uint8_t)value;
        // Zero is the wildcard, so mask follows from compare alone. Filter_List_f and
        // Filter_Write_f rely on this when they print only the compare bytes.
        mask[i] = compare[i] ? 255 : 0;
        if (*p)
            p++;  // any single separator
    }
    return 1;
}

// A wildcard byte has mask 0 and compare 0, so the test reads 0 != 0 and passes for any address. A
// nonzero compare under a zero mask could never match.
static bool FilterMatches(const IpFilter *f, const uint8_t address[4])
{
    for (int i = 0; i < 4; i++)
        if ((address[i] & f->mask[i]) != f->compare[i])
            return false;
    return true;
}

// The filterban cvar picks the meaning of the table. Nonzero makes it a ban list, where a match is
// refused; zero makes it an allow list, where anything unmatched is refused, so an empty table
// then refuses everyone.
bool Filter_IsRefused(const uint8_t address[4])
{
    bool matched = false;
    for (int i = 0; i < filterCount && !matched; i++)
        matched = filters[i].active && FilterMatches(&filters[i], address);
    return Cvar_VariableValue("filterban") != 0 ? matched : !matched;
}

const IpFilter *Filter_Table(int *count)
{
    if (count)
        *count = filterCount;
    return filters;
}

void Filter_Clear(void)
{
    memset(filters, 0, sizeof(filters));
    filterCount = 0;
}

// The address of a connected player by exact name, without its port; false when none.
static bool PlayerAddress(const char *name, char *out, int size)
{
    const char *info = hooks.clientUserinfo ? hooks.clientUserinfo(name) : nullptr;
    if (!info)
        return false;
    Com_strlcpy(out, Info_ValueForKey(info, "ip"), size);
    // The filter parser would take a port as further text after the fourth byte's separator;
    // cutting at the colon leaves the bare address.
    if (char *colon = strchr(out, ':'))
        *colon = 0;
    return out[0] != 0;
}

static void Filter_Add_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage:  filter_add X\nWhere x can be <ip-mask> or <id>\n");
        return;
    }
    char address[MAX_STRING_CHARS];
    Com_strlcpy(address, Cmd_Argv(1), sizeof(address));
    // A leading digit decides that the argument is an address, so a player whose name starts with
    // a digit cannot be added by name. Otherwise PlayerAddress overwrites the buffer with that
    // player's address.
    if (!isdigit((unsigned char)address[0]) && !PlayerAddress(Cmd_Argv(1), address, sizeof(address))) {
        Com_Printf("Name %s not found in player list\n", Cmd_Argv(1));
        return;
    }
    // Takes the first hole, or grows the table by one when there is none. Existing entries are not
    // compared, so adding the same address twice uses two slots.
    int i = 0;
    while (i < filterCount && filters[i].active)
        i++;
    if (i == filterCount) {
        if (filterCount == FILTER_MAX) {
            Com_Printf("Filter list is full\n");
            return;
        }
        filterCount++;
    }
    // The parse result becomes the active field: a rejected address leaves the slot inactive, and
    // the next add takes it again.
    filters[i].active = Filter_ParseAddress(address, filters[i].mask, filters[i].compare);
}

static void Filter_Remove_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage:  Filter_remove <ip-mask>\n");
        return;
    }
    IpFilter wanted;
    if (!Filter_ParseAddress(Cmd_Argv(1), wanted.mask, wanted.compare))
        return;
    // Entries are compared in parsed form, so different spellings of the same bytes match. Only
    // the first match is removed; an address added twice needs two removals.
    for (int i = 0; i < filterCount; i++) {
        IpFilter *f = &filters[i];
        if (f->active && !memcmp(f->mask, wanted.mask, 4) && !memcmp(f->compare, wanted.compare, 4)) {
            f->active = 0;
            // Trims inactive entries off the end only, since moving others is not needed. With
            // three entries, removing the second keeps the count at 3; removing the third then
            // drops it to 1.
            while (filterCount > 0 && !filters[filterCount - 1].active)
                filterCount--;
            Com_Printf("Removed.\n");
            return;
        }
    }
    Com_Printf("Didn't find %s.\n", Cmd_Argv(1));
}

static void Filter_List_f(void)
{
    Com_Printf("Filter list:\n");
    for (int i = 0; i < filterCount; i++) {
        const uint8_t *c = filters[i].compare;
        if (filters[i].active)
            Com_Printf("%3i.%3i.%3i.%3i\n", c[0], c[1], c[2], c[3]);
    }
}

static void Filter_Write_f(void)
{
    const char *game = Cvar_VariableString("game");
    char path[MAX_OSPATH];
    snprintf(path, sizeof(path), "%s/listip.cfg", game[0] ? game : DEFAULT_GAME_FOLDER);
    Com_Printf("Writing %s.\n", path);
    FS_CreatePath(path);  // a fresh server has no game folder in its working directory yet
    FILE *f = Sys_FOpen(path, "wb");
    if (!f) {
        Com_Printf("Couldn't open %s\n", path);
        return;
    }
    // The file is a script of console commands: running it sets filterban and adds each active
    // entry again. Holes are not written, so the table comes back compact.
    fprintf(f, "set filterban %d\n", Cvar_ToInt(Cvar_VariableValue("filterban")));
    for (int i = 0; i < filterCount; i++) {
        const uint8_t *c = filters[i].compare;
        if (filters[i].active)
            fprintf(f, "Filter_add %i.%i.%i.%i\n", c[0], c[1], c[2], c[3]);
    }
    fclose(f);
}

// ---------------------------------------------------------------- bots

// A slot whose cvar does not exist is no slot at all: neither free nor holding a bot.
static Cvar *BotSlot(int i)
{
    char name[32];
    snprintf(name, sizeof(name), "bot_name%i", i);
    return Cvar_FindVar(name);
}

// Only the first three characters count, so the six question marks of BOT_FREE read as free, and
// so does any name that begins with three of them.
static bool BotSlotFree(const Cvar *slot) { return !Com_strnicmp(slot->string, "???", 3); }

// Clamped: every count past the last slot behaves alike, and a wild one must neither
// overflow the slot arithmetic nor walk billions of slots that cannot exist.
static int BotSlotCount(void)
{
    double slots = Cmd_Argc() > 1 ? atoi(Cmd_Argv(1)) : Cvar_VariableValue("maxclients");
    // Written as a negated comparison so that a value that is not a number also ends here instead
    // of reaching the cast to int. The cap of BOT_SLOTS_MAX + 2 still lets Bot_Add_f reach slot
    // 31, as 34 - 3 = 31.
    if (!(slots > 0))
        return 0;
    return slots > BOT_SLOTS_MAX + 2 ? BOT_SLOTS_MAX + 2 : (int)slots;
}

// A random name from bot/botlist.txt, or "??????" when it has none.
static void RandomBotName(char *out, int size)
{
    Com_strlcpy(out, BOT_FREE, size);
    void *buffer = nullptr;
    if (FS_LoadFileWithin("bot/botlist.txt", LIST_FILE_MAX, &buffer) < 0 || !buffer)
        return;
    static char names[BOTLIST_MAX][BOT_NAME_MAX];
    int count = 0;
    const char *p = (const char *)buffer;
    while (p && count < BOTLIST_MAX) {
        const char *token = Com_Parse(&p);
        if (!token[0])
            break;
        // Names are copied out and cut to 63 characters, so the file buffer can be freed before
        // one is chosen. Names past the 64th are not read.
        Com_strlcpy(names[count++], token, BOT_NAME_MAX);
    }
    FS_FreeFile(buffer);
    if (count > 0)
        Com_strlcpy(out, names[irand(0, count - 1)], size);
}

// The arguments are an optional slot count and an optional name, in that order, so a name can only
// be given together with a count. The search runs upwards to slots - 3: a count of 8 tries
// bot_name0 to bot_name5.
static void Bot_Add_f(void)
{
    int slots = BotSlotCount();
    char name[BOT_NAME_MAX];
    if (Cmd_Argc() > 2)
        Com_strlcpy(name, Cmd_Argv(2), sizeof(name));
    else
        RandomBotName(name, sizeof(name));
    for (int i = 0; i <= slots - 3 && i < BOT_SLOTS_MAX; i++) {
        Cvar *slot = BotSlot(i);
        if (slot && BotSlotFree(slot)) {
            Cvar_Set(slot->name, name);
            Com_Printf("Added bot \"%s\".\n", name);
            return;
        }
    }
    Com_Printf("No free slots to add bot.\n");
}

// Searches downwards, so without a name the bot in the highest used slot goes first. A name is
// compared without regard to case and removes one bot per call.
static void Bot_Rem_f(void)
{
    int slots = BotSlotCount();
    const char *name = Cmd_Argc() > 2 ? Cmd_Argv(2) : nullptr;
    for (int i = slots - 2; i >= 0; i--) {
        Cvar *slot = i < BOT_SLOTS_MAX ? BotSlot(i) : nullptr;
        if (!slot || BotSlotFree(slot) || (name && Com_stricmp(slot->string, name) != 0))
            continue;
        // Copied before the slot is overwritten, because the message must still show the name it
        // held.
        std::string old = slot->string;
        Cvar_Set(slot->name, BOT_FREE);
        Com_Printf("Removed bot \"%s\".\n", old.c_str());
        return;
    }
    Com_Printf("No bots to remove.\n");
}

// Does nothing in deathmatch modes 1 and 3. In other modes it marks the slots free by name,
// without the existence check that BotSlot makes.
static void HackKillBots_f(void)
{
    int dm = Cvar_ToInt(Cvar_VariableValue("deathmatch"));
    if (dm == 1 || dm == 3)
        return;
    char name[32];
    for (int i = 0; i < BOT_HACKKILL_SLOTS; i++) {
        snprintf(name, sizeof(name), "bot_name%i", i);
        Cvar_Set(name, BOT_FREE);
    }
}

// ---------------------------------------------------------------- deathmatch flags

// A flag text; a package that is not loaded is reported rather than dropping the game,
// since these are operator queries.
static const char *DMFlagsText(unsigned id)
{
    // The high byte of the ID is the package: 0x0501 belongs to package 5. Checking the slot first
    // avoids the drop error that SP_GetText raises for an unregistered package outside deathmatch.
    if (!SP_GetPackage((int)(id >> 8))) {
        Com_Printf("String package not registered for ID %04x\n", id);
        return "";
    }
    return SP_GetText(id);
}

static uint32_t DMFlagsValue(void)
{
    // Read as 64 bits and then cut to 32, so both spellings of a full word work: -1 and 4294967295
    // each give all bits set. ChangeDMFlags writes the signed form.
    return (uint32_t)strtoll(Cvar_VariableString("dmflags"), nullptr, 10);
}

int DMFlags_GetTable(const char **text, int *count)
{
    // Each mode has its own text: mode 1 uses 0x0500 and mode 3 uses 0x0502. In mode 0 the
    // function returns 0 and leaves text and count unset, so callers must test the result first.
    int dm = Cvar_ToInt(Cvar_VariableValue("deathmatch"));
    if (dm == 0) {
        Com_Printf("%s", DMFlagsText(DMFLAGS_NOT_DM_ID));
        return 0;
    }
    *text = DMFlagsText(DMFLAGS_TEXT_ID + (((unsigned)dm - 1u) & 0xff));  // no overflow at INT_MIN
    // The flag count stands after the last asterisk of the text: one ending in "*12" has 12 flags.
    // Without an asterisk the count is 0.
    const char *star = strrchr(*text, '*');
    *count = star ? atoi(star + 1) : 0;
    return 1;
}

void DMFlags_Print(const char *text, int count)
{
    uint32_t flags = DMFlagsValue();
    std::string out;
    int n = 0;
    // Each "%s" is replaced by hand with the state of the next flag bit; the text is never used as
    // a format string. With dmflags 5 and a count of 3, the placeholders become 1, 0 and 1. Output
    // stops at the asterisk, so the count is not shown.
    for (const char *p = text; *p && *p != '*' && (int)out.size() < DMFLAGS_TEXT_MAX; p++) {
        if (p[0] == '%' && p[1] == 's') {
            bool set = n < count && n < 32 && (flags >> n & 1);
            out += set ? '1' : '0';
            n++;
            p++;
            continue;
        }
        out += *p;
    }
    Com_Printf("%s", out.c_str());
}

static void ListDMFlags_f(void)
{
    const char *text;
    int count;
    if (DMFlags_GetTable(&text, &count))
        DMFlags_Print(text, count);
}

static void ChangeDMFlags(bool set)
{
    const char *text;
    int count;
    if (!DMFlags_GetTable(&text, &count))
        return;
    if (Cmd_Argc() < 2) {
        Com_Printf("%s", DMFlagsText(set ? DMFLAGS_SET_USAGE_ID : DMFLAGS_UNSET_USAGE_ID));
    } else {
        uint32_t flags = DMFlagsValue();
        for (int i = 1; i < Cmd_Argc(); i++) {
            // Flags are numbered from 1 for the operator, so 3 changes bit 2, the value 4. Words
            // that are not numbers read as 0 and are skipped like other out-of-range numbers, and
            // the shift stays below 32.
            int v = atoi(Cmd_Argv(i));
            if (v < 1 || v > count || v > 32)
                continue;
            flags = set ? flags | (1u << (v - 1)) : flags & ~(1u << (v - 1));
        }
        // Written as an integer text: a float would lose the low bits of high flag words.
        char value[16];
        snprintf(value, sizeof(value), "%d", (int32_t)flags);
        Cvar_Set("dmflags", value);
    }
    DMFlags_Print(text, count);
}

static void SetDMFlags_f(void) { ChangeDMFlags(true); }
static void UnsetDMFlags_f(void) { ChangeDMFlags(false); }

// ---------------------------------------------------------------- map lists

void Com_MapList(void)
{
    // Outside deathmatch, or with no list file named, sv_maplist keeps the value it had.
    const char *file = Cvar_VariableString("sv_maplistfile");
    if (Cvar_VariableValue("deathmatch") == 0 || !file[0])
        return;
    char path[MAX_QPATH];
    snprintf(path, sizeof(path), "maplists/%s.lst", file);
    void *buffer = nullptr;
    if (FS_LoadFileWithin(path, LIST_FILE_MAX, &buffer) < 0)
        Com_Error(ERR_DROP, "*************************\nCould not open %s.lst\n*************************\n", file);
    std::string list, firstMissing;
    int missing = 0;  // reported once for the whole list: a long list of strangers is one fault
    const char *p = (const char *)buffer;
    while (p) {
        char map[MAX_QPATH];
        Com_strlcpy(map, Com_Parse(&p), sizeof(map));
        if (!p)
            break;
        Com_Parse(&p);  // the second word of a pair is not used
        if (!p)
            break;
        char bsp[MAX_OSPATH];
        snprintf(bsp, sizeof(bsp), "maps/%s.bsp", map);
        // With a null buffer the call serves only to learn whether the map exists; a missing one
        // is counted and left out.
        if (FS_LoadFile(bsp, nullptr) < 0) {
            if (!missing++)
                firstMissing = map;
            continue;
        }
        // The 1 is for the comma before each name, the first included, so the list looks like
        // ",a,b". At 500 characters a 10-letter name still fits, making 511; an 11-letter one ends
        // the list, and later maps are neither added nor checked.
        if (list.size() + strlen(map) + 1 > (size_t)MAPLIST_MAX)
            break;
        list += ',';
        list += map;
    }
    if (missing == 1)
        Com_Printf("WARNING: Could not find map %s.bsp\n", firstMissing.c_str());
    else if (missing > 1)
        Com_Printf("WARNING: Could not find map %s.bsp and %i more maps %s names\n", firstMissing.c_str(),
                   missing - 1, path);
    if (buffer)
        FS_FreeFile(buffer);
    Cvar_Set("sv_maplist", list.c_str());
}

// ---------------------------------------------------------------- server hooks and the rest

static void UpdateInven_f(void)
{
    if (hooks.updateinven)
        hooks.updateinven();
}

static void GetGameStats_f(void)
{
    // The hook replaces the default entirely. Without it the stat cvars are emptied, so old
    // figures do not linger.
    if (hooks.getgamestats) {
        hooks.getgamestats();
        return;
    }
    for (const char *name : {"stat_playedtime_base", "stat_guyskilled", "stat_friendlieskilled", "stat_throatshots",
                             "stat_nutshots", "stat_headshots", "stat_gibs", "stat_savesused", "stat_playedtime",
                             "stat_cashearned"})
        Cvar_Set(name, "");
}

static void GServer_f(void)
{
    if (!hooks.gserver)
        return;
    char line[GSERVER_LINE_MAX + 1];
    // Cmd_Args is copied because the upper-casing works in place. A longer line is cut to
    // GSERVER_LINE_MAX characters.
    Com_strlcpy(line, Cmd_Args(), sizeof(line));
    for (char *c = line; *c; c++)
        *c = (char)toupper((unsigned char)*c);
    hooks.gserver(line);
}

static void SavesLeft_f(void)
{
    if (hooks.savesleft)
        hooks.savesleft();
}

static void AddDownload_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: adddownload <file>\n");
        return;
    }
    // The list owns its copy of the name, since the argument does not outlast the command. Once
    // the list is full, further names are dropped without a message.
    if (downloadCount < DOWNLOAD_LIST_MAX)
        downloads[downloadCount++] = CopyString(Cmd_Argv(1));
}

int Com_DownloadCount(void) { return downloadCount; }

const char *Com_DownloadName(int n) { return n >= 0 && n < downloadCount ? downloads[n] : nullptr; }

void Com_InitServerCommands(void)
{
    static const struct {
        const char *name;
        xcommand_t handler;
    } commands[] = {
        {"updateinven", UpdateInven_f}, {"getgamestats", GetGameStats_f}, {"filter_add", Filter_Add_f},
        {"filter_remove", Filter_Remove_f}, {"filter_list", Filter_List_f}, {"filter_write", Filter_Write_f},
        {"bot_add", Bot_Add_f}, {"bot_rem", Bot_Rem_f}, {"hackkillbots", HackKillBots_f},
        {"list_dmflags", ListDMFlags_f}, {"set_dmflags", SetDMFlags_f}, {"unset_dmflags", UnsetDMFlags_f},
        {"gserver", GServer_f}, {"savesleft", SavesLeft_f}, {"adddownload", AddDownload_f},
    };
    for (const auto &c : commands)
        Cmd_AddCommand(c.name, c.handler);
    // The game's data always has it; a bare server folder must still start.
    if (SP_RegisterIfPresent("str_server", SP_OWNER_ENGINE) < 0)
        Com_Printf("WARNING: Could not open string package 'str_server'\n");
}

// Cvars: creation, the set modes, latching, info strings and the set family of commands.
#include "core/cvar.h"
#include "core/cvar_config.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/shared.h"
#include "core/trust.h"
#include "core/zone.h"

static Cvar *cvar_vars;
// The name index: buckets by the name with its case folded, so that a lookup in any case walks one
// bucket; it doubles as the cvars grow, so a lookup costs the same with ten or a hundred thousand.
static std::vector<Cvar *> cvar_hash(CVAR_HASH_SIZE);
static int cvar_count;
static bool userinfo_modified;
static char user_game_name[CVAR_GAME_NAME_MAX];
static char info_string[CVAR_INFO_STRING_MAX];
static CvarServerStateFn server_state_fn;
static CvarGamedirFn gamedir_fn;
// Names a game or player module asked for: theirs to decide, so server text may set them.
static std::set<std::string> module_cvars;
static bool module_rule = true;  // off while a module of the engine's own (sound) registers
// The mark a value carries: whose it is, and what the end of the connection does with it. It
// belongs to the value: one record per cvar, changed only where every write passes (NoteWrite),
// where a pointer is handed out (Keep) and at the end of the connection; a cvar without a record
// is the player's.
struct CvarMark {
    bool made = false;     // server text brought it into being on this connection: freed at its end
    // Server text may set it again on this connection: it made it, or its markup showed it.
    bool servers = false;
    // The player's own value, kept aside when the server first changed the cvar: what config.cfg
    // writes and what the end of the connection puts back.
    bool kept = false;
    std::string player_value;
    // Another host's words (Cvar_SetFromServer): server-written until the player sets them,
    // whatever connection comes and goes meanwhile.
    bool outside = false;
    // Server text brought the name into being and nothing has registered it yet: the first
    // registration decides by the name's own class whether the server's value stays.
    bool unregistered = false;
};
static std::map<std::string, CvarMark> marks;
static int shown_writes;  // a widget is writing back what it shows (CvarShownWrite)
static int server_made_count;     // cvars made on this connection, those kept since included
static bool server_made_refused;  // the refusal has been printed on this connection
static bool connection_value;  // Cvar_SetForConnection is setting
// config.cfg's own "set" lines, by name, as the file was read at start (Cvar_NoteConfigText), with
// the value each gave; a name leaves once something registers it, and the rest are written back.
struct CvarConfigLine {
    std::string text;
    std::string value;
};
static std::map<std::string, CvarConfigLine> config_lines;
static int set_making;  // the set family is bringing a cvar into being: that is no registration
// Whose hand a write the engine derives from values is made with (Cvar_SetDerived): the server's
// when any of them, or the text that made the write, is the server's; else the player's. The end
// of a connection writes with the player's. Otherwise the entry decides (WriteHand).
enum DerivedHand { HAND_OF_CONTEXT, HAND_OF_PLAYER, HAND_OF_SERVER };
static DerivedHand derived_hand = HAND_OF_CONTEXT;
// The flags a server's "set" with a letter gave a cvar it brought into being, by name: they last
// until a registration gives the name its own flags, or the connection ends.
static std::map<std::string, int> letter_flags;
// Values the end of the connection put back, not written since (Cvar_PlayerValueRestored).
static std::set<std::string> restored_values;
static bool page_registration;    // Cvar_GetForPage registers: the page's own rule decides
static bool module_registration;  // Cvar_GetFromModule registers a module's cvar

static const int CVARLIST_FLAGS[] = {CVAR_ARCHIVE,    CVAR_USERINFO,   CVAR_SERVERINFO, CVAR_NOSET,
                                     CVAR_LATCH,      CVAR_INTEGER,    CVAR_NOSTEP,     CVAR_PROTECTED,
                                     CVAR_MODULELOCKED, CVAR_WEAPONINFO, CVAR_ITEMINFO, CVAR_AMMOINFO,
                                     CVAR_MISCINFO};
static const char CVARLIST_LETTERS[] = "*US-LIPNPWEAM";
static const int CVARLIST_COLUMNS = 13;

static Cvar **Bucket(const char *name)
{
    unsigned h = 0;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        h = h * 33 + (unsigned)tolower(*p);
    return &cvar_hash[h & (cvar_hash.size() - 1)];
}

static void IndexVar(Cvar *var)
{
    Cvar **bucket = Bucket(var->name);
    var->hash_next = *bucket;
    *bucket = var;
}

// Rebuilt oldest first, so that each bucket keeps the list's order (newest first) for the
// lookups in any case.
static void GrowIndex(void)
{
    std::vector<Cvar *> all;
    for (Cvar *var = cvar_vars; var; var = var->next)
        all.push_back(var);
    cvar_hash.assign(cvar_hash.size() * 2, nullptr);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        IndexVar(*it);
}

static const char *CanonicalName(const char *name)
{
    return strcmp(name, "matrix") == 0 ? "timescale" : name;
}

// Secrets must never show through macros, listings, completion or config files, whoever
// registers them; modules still get them, as they check join passwords themselves.
static bool IsPasswordName(const char *name)
{
    return strcasestr(name, "password") != nullptr;
}

bool Cvar_IsSecret(const Cvar *var)
{
    return var && ((var->flags & CVAR_PROTECTED) || IsPasswordName(var->name));
}

// The game folder is sent to clients and joined to paths that get written: one folder name only.
static bool GameNameAllowed(const char *value)
{
    return !strstr(value, "..") && !strpbrk(value, "/\\:");
}

static bool RefusedGameName(const char *name, const char *value)
{
    if (strcmp(name, "game") != 0 || GameNameAllowed(value))
        return false;
    Com_Printf("Gamedir should be a single filename, not a path\n");
    return true;
}

int Cvar_ToInt(double v) { return Cvar_SaturatedInt(v); }

// atoi with out-of-range text clamped: atoi itself is undefined there and wraps on 64-bit
// builds, so "maxclients 4294967297" would become 1.
static int ParseInt(const char *text)
{
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

static void IntegerText(const char *value, char *out, size_t size)
{
    snprintf(out, size, "%i", ParseInt(value));
}

bool Cvar_InfoValidate(const char *text)
{
    return !strpbrk(text, "\\\";");
}

Cvar *Cvar_FindVar(const char *name)
{
    if (!name)
        return nullptr;
    name = CanonicalName(name);
    for (Cvar *var = *Bucket(name); var; var = var->hash_next)
        if (strcmp(var->name, name) == 0)
            return var;
    return nullptr;
}

Cvar *Cvar_FindAnyCase(const char *name)
{
    if (!name)
        return nullptr;
    if (Cvar *var = Cvar_FindVar(name))
        return var;
    if (strcasecmp(name, "matrix") == 0)
        return Cvar_FindVar("timescale");
    for (Cvar *var = *Bucket(name); var; var = var->hash_next)
        if (strcasecmp(var->name, name) == 0)
            return var;
    return nullptr;
}

// Something outside the server's text took hold of a cvar the server made: a registration or a
// lookup through the getters, or a set through a module's table, which hand the pointer out. It
// stays then, as the player's, with the registration's default (else empty) as the value the end
// of the connection gives back.
static const CvarMark *MarkOf(const Cvar *var)
{
    if (!var)
        return nullptr;
    auto it = marks.find(var->name);
    return it != marks.end() ? &it->second : nullptr;
}

static void Keep(const Cvar *var, const char *playerValue)
{
    auto it = var ? marks.find(var->name) : marks.end();
    if (it == marks.end() || !it->second.made)
        return;
    it->second.made = it->second.servers = false;
    it->second.kept = true;
    it->second.player_value = playerValue ? playerValue : "";
}

static Cvar *CreateVar(const char *name, const char *value, int flags, CvarCallback callback)
{
    char integer[32];
    if (flags & CVAR_INTEGER) {
        IntegerText(value, integer, sizeof(integer));
        value = integer;
    }
    Cvar *var = (Cvar *)Z_MallocInternal(sizeof(Cvar));
    var->name = CopyString(name);
    var->string = CopyString(value);
    var->default_string = CopyString(value);
    var->flags = flags;
    var->callback = callback;
    var->modified = 1;
    var->value = (float)atof(var->string);
    var->next = cvar_vars;
    cvar_vars = var;
    cvar_count++;
    if ((size_t)cvar_count > 2 * cvar_hash.size())
        GrowIndex();
    else
        IndexVar(var);
    if (callback)
        callback(var);
    return var;
}

static void StoreString(Cvar *var, const char *value);
static void Changed(Cvar *var, bool switchGamedir);
static void DropLatched(Cvar *var);

static void StripFlags(Cvar *var, int flags)
{
    if (var->flags & flags & CVAR_USERINFO)
        userinfo_modified = true;  // the next userinfo goes without it
    var->flags &= ~flags;
}

// Takes away the flags a server's letter gave the cvar: they never become the name's own.
static void DropLetterFlags(Cvar *var)
{
    auto it = letter_flags.find(var->name);
    if (it == letter_flags.end())
        return;
    StripFlags(var, it->second);
    letter_flags.erase(it);
}

// Whether server text may set a registered cvar, by the class of its name alone: the table's row,
// else its userinfo or serverinfo flag or a module's registration. That the server made it does
// not count.
static bool ServerMaySetRegistered(const Cvar *var, bool module)
{
    TrustClass declared = Trust_CvarClass(var->name);
    if (declared != TRUST_UNDECLARED)
        return Trust_ServerMay(declared);
    return (var->flags & (CVAR_USERINFO | CVAR_SERVERINFO)) || module || module_cvars.count(var->name);
}

// The first registration of a name server text brought into being decides by the name's own
// class: one the server may set keeps the server's value with the server's mark (Keep follows);
// one it may not set takes the registration's default, with a line, and is the player's. The
// name did not exist before the server made it, so the player has no value of it to keep aside.
static void RegisterServersName(Cvar *var, const char *defaultValue, bool module)
{
    auto it = marks.find(var->name);
    if (it == marks.end() || !it->second.unregistered)
        return;
    it->second.unregistered = false;
    if (ServerMaySetRegistered(var, module))
        return;
    marks.erase(it);
    Com_Printf("\"%s\" refused: the server may not set it\n", var->name);
    DropLatched(var);
    char integer[32];
    if (var->flags & CVAR_INTEGER) {
        IntegerText(defaultValue, integer, sizeof(integer));
        defaultValue = integer;
    }
    if (strcmp(var->string, defaultValue) != 0) {
        StoreString(var, defaultValue);
        Changed(var, true);
    }
}

Cvar *Cvar_GetEx(const char *name, const char *defaultValue, int flags, CvarCallback callback, bool force)
{
    // Who registers is known to the first call only, not to those a callback makes.
    const bool page = page_registration, module = module_registration;
    page_registration = module_registration = false;
    if (!name)
        return nullptr;
    name = CanonicalName(name);
    if ((flags & CVAR_INFOMASK) && !Cvar_InfoValidate(name)) {
        Com_Printf("Invalid info cvar name\n");
        return nullptr;
    }
    if (defaultValue && !set_making)
        config_lines.erase(name);  // registered: its flags decide whether config.cfg keeps it
    Cvar *var = Cvar_FindVar(name);
    if (var) {
        if ((var->flags & CVAR_PROTECTED) && !force)
            return nullptr;
        if (defaultValue && !set_making)
            DropLetterFlags(var);  // a registration alone gives the name its flags
        var->flags |= flags;
        if (defaultValue && !page)
            RegisterServersName(var, defaultValue, module);
        Keep(var, defaultValue);
        if (defaultValue) {
            Z_FreeInternal(var->default_string);
            var->default_string = CopyString(defaultValue);
        }
        if (callback) {
            var->callback = callback;
            callback(var);
        }
        return var;
    }
    if (!defaultValue)
        return nullptr;
    if ((flags & CVAR_PROTECTED) && !force)
        return nullptr;
    if ((flags & CVAR_INFOMASK) && !Cvar_InfoValidate(defaultValue)) {
        Com_Printf("Invalid info cvar value\n");
        return nullptr;
    }
    if (RefusedGameName(name, defaultValue))
        defaultValue = "";
    return CreateVar(name, defaultValue, flags, callback);
}

Cvar *Cvar_GetInternal(const char *name, const char *defaultValue, int flags)
{
    return Cvar_GetEx(name, defaultValue, flags, nullptr, true);
}

Cvar *Cvar_GetWithCallback(const char *name, const char *defaultValue, int flags, CvarCallback callback)
{
    return Cvar_GetEx(name, defaultValue, flags, callback, true);
}

Cvar *Cvar_GetFromModule(const char *name, const char *defaultValue, int flags, CvarCallback callback)
{
    module_registration = module_rule;  // Cvar_GetEx takes it at once
    Cvar *var = Cvar_GetEx(name, defaultValue, flags, callback, false);
    if (var && module_rule)
        module_cvars.insert(var->name);
    return var;
}

Cvar *Cvar_GetForPage(const char *name, const char *defaultValue, int flags, bool server)
{
    const CvarMark *before = MarkOf(Cvar_FindVar(name));
    bool servers = before && before->servers;
    page_registration = true;  // Cvar_GetEx takes it at once
    Cvar *var = Cvar_GetEx(name, defaultValue, flags, nullptr, false);
    if (!var || !servers)
        return var;
    auto it = marks.find(var->name);
    if (server) {
        it->second.servers = true;  // Keep took it for the player; the markup is the server's
        return var;
    }
    std::string own = it->second.kept ? it->second.player_value : var->string;
    marks.erase(it);
    DropLatched(var);
    if (strcmp(var->string, own.c_str()) != 0) {
        StoreString(var, own.c_str());
        Changed(var, true);
    }
    return var;
}

void Cvar_RunEngineModule(void (*run)(void))
{
    module_rule = false;
    try {
        run();
    } catch (...) {
        module_rule = true;
        throw;
    }
    module_rule = true;
}

TrustClass Cvar_Trust(const char *name)
{
    if (!name)
        return TRUST_UNDECLARED;
    name = CanonicalName(name);
    TrustClass declared = Trust_CvarClass(name);
    if (declared != TRUST_UNDECLARED)
        return declared;
    // One the server made on this connection is its own to set again.
    Cvar *var = Cvar_FindVar(name);
    const CvarMark *mark = MarkOf(var);
    if (!var || (var->flags & (CVAR_USERINFO | CVAR_SERVERINFO)) || module_cvars.count(var->name) ||
        (mark && mark->servers))
        return TRUST_SERVER;
    return TRUST_UNDECLARED;
}

bool Cvar_LocalServerRunning(void)
{
    return server_state_fn && server_state_fn();
}

static void DropLatched(Cvar *var)
{
    Z_FreeInternal(var->latched_string);
    var->latched_string = nullptr;
}

// What every change of the value sets off.
static void Changed(Cvar *var, bool switchGamedir)
{
    var->modified = 1;
    if (var->flags & CVAR_USERINFO)
        userinfo_modified = true;
    if (switchGamedir && gamedir_fn && strcmp(var->name, "game") == 0)
        gamedir_fn(var->string);
    if (var->callback)
        var->callback(var);
}

// The value may point into the current string, so it is moved, not copied.
static void StoreString(Cvar *var, const char *value)
{
    size_t len = strlen(value) + 1;
    if (Z_BlockSize(var->string) >= len) {
        memmove(var->string, value, len);
    } else {
        char *copy = CopyString(value);
        var->string = (char *)Z_TagRealloc(var->string, len);
        memcpy(var->string, copy, len);
        Z_FreeInternal(copy);
    }
    var->value = (float)atof(var->string);
}

// Mode 0 rules of write protection and latching; true when the set goes no further.
static bool HoldNormalSet(Cvar *var, const char *value)
{
    if (var->flags & CVAR_NOSET) {
        Com_Printf("%s is write protected.\n", var->name);
        return true;
    }
    if (!(var->flags & CVAR_LATCH))
        return false;
    if (var->latched_string) {
        if (strcmp(value, var->latched_string) == 0)
            return true;
        DropLatched(var);
    } else if (strcmp(value, var->string) == 0) {
        return true;
    }
    if (server_state_fn && server_state_fn()) {
        Com_Printf("%s will be changed for next game.\n", var->name);
        var->latched_string = CopyString(value);
        return true;
    }
    return false;
}

// Server text gives a ranged cvar a number inside its row's range: clamped, and a value that is
// not a number is refused with the usual line (null). A value the engine derives is its own.
static const char *ServerRangedValue(const char *name, const char *value, char *out, size_t size)
{
    CvarRange range;
    if (derived_hand != HAND_OF_CONTEXT || !Cmd_ServerTextRunning() || !Trust_CvarRange(CanonicalName(name), &range))
        return value;
    double v = atof(value);
    if (std::isnan(v)) {
        Com_Printf("\"%s\" refused: the server may not set it\n", name);
        return nullptr;
    }
    if (v >= range.min && v <= range.max)
        return value;
    // The bound as the table writes it: the shortest text that reads back as it (0.1, not 0.100000001).
    const float bound = v < range.min ? range.min : range.max;
    for (int digits = 6; digits <= 9; digits++) {
        snprintf(out, size, "%.*g", digits, (double)bound);
        if ((float)atof(out) == bound && !strchr(out, 'e'))
            break;
    }
    return out;
}

// Whose a write is, decided where it entered: the server's while its text, a page or widget of
// its markup or the connection's own values set; the player's while a line of the player's text
// runs or the player's input lands on a widget of the player's page (Cmd_PlayersHand); a derived
// write's by what it is made from (Cvar_SetDerived). Anything else is the engine's own write,
// made outside every entry (a clamp at frame time, a status the engine keeps): it moves no mark.
enum WriteHandKind { WRITE_ENGINE, WRITE_PLAYER, WRITE_SERVER };
static WriteHandKind WriteHand(void)
{
    if (derived_hand != HAND_OF_CONTEXT)
        return derived_hand == HAND_OF_SERVER ? WRITE_SERVER : WRITE_PLAYER;
    if (connection_value || Cmd_ServerTextRunning())
        return WRITE_SERVER;
    return Cmd_PlayersHand() ? WRITE_PLAYER : WRITE_ENGINE;
}

// What the server gives, through its text or the connection's own messages, lasts only for the
// connection.
static bool ServerSetting(void)
{
    return WriteHand() == WRITE_SERVER;
}

// Every write of a value passes here before it is stored. The mark moves only with a change: the
// player's value is kept aside the first time the server changes a cvar, and a change the player
// makes makes the value the player's. A write of the value the cvar holds, a widget writing back
// what it shows, and the engine's own write leave the mark where it is.
static void NoteWrite(const Cvar *var, const char *value)
{
    if (strcmp(value, var->string) == 0)
        return;
    restored_values.erase(var->name);
    switch (WriteHand()) {
    case WRITE_SERVER: {
        CvarMark &mark = marks[var->name];
        if (!mark.kept && !mark.made) {
            mark.kept = true;
            mark.player_value = var->string;
        }
        break;
    }
    case WRITE_PLAYER:
        if (!shown_writes)
            marks.erase(var->name);
        break;
    case WRITE_ENGINE:
        break;
    }
}

CvarShownWrite::CvarShownWrite() { shown_writes++; }
CvarShownWrite::~CvarShownWrite() { shown_writes--; }

static bool BlankName(const char *name)
{
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p > ' ')
            return false;
    return true;
}

// Whether the server may bring one more cvar into being on this connection; past the bound the
// refusal is said once, so that a flood does not flood the console too. A name without a visible
// character would list as no name at all.
static bool ServerMayMake(const char *name)
{
    if (!ServerSetting())
        return true;
    if (BlankName(name)) {
        Com_Printf("\"%s\" refused: the server may not make a cvar without a name\n", name);
        return false;
    }
    if (server_made_count < SERVER_CVARS_PER_CONNECTION)
        return true;
    if (!server_made_refused)
        Com_Printf("\"%s\" refused: the server has made %d cvars on this connection, and makes no more\n", name,
                   SERVER_CVARS_PER_CONNECTION);
    server_made_refused = true;
    return false;
}

// A cvar the server's set brought into being.
static Cvar *NoteServerMade(Cvar *var)
{
    if (!var || !ServerSetting())
        return var;
    CvarMark &mark = marks[var->name];
    if (!mark.made && !mark.kept) {
        mark.made = mark.servers = mark.unregistered = true;
        server_made_count++;
    }
    return var;
}

const char *Cvar_ArchiveValue(const Cvar *var)
{
    const CvarMark *mark = MarkOf(var);
    return mark && mark->kept ? mark->player_value.c_str() : var->string;
}

static void FreeVar(Cvar *var)
{
    Z_FreeInternal(var->name);
    Z_FreeInternal(var->string);
    Z_FreeInternal(var->default_string);
    Z_FreeInternal(var->latched_string);
    Z_FreeInternal(var);
}

// Out of the index and the list, and freed: one walk of the list and of each bucket concerned,
// however many go.
static void FreeVars(const std::set<Cvar *> &gone)
{
    if (gone.empty())
        return;
    std::set<Cvar **> buckets;
    for (Cvar *var : gone)
        buckets.insert(Bucket(var->name));
    for (Cvar **bucket : buckets)
        for (Cvar **link = bucket; *link;) {
            if (gone.count(*link))
                *link = (*link)->hash_next;
            else
                link = &(*link)->hash_next;
        }
    for (Cvar **link = &cvar_vars; *link;) {
        Cvar *var = *link;
        if (!gone.count(var)) {
            link = &var->next;
            continue;
        }
        *link = var->next;
        cvar_count--;
        marks.erase(var->name);
        restored_values.erase(var->name);
        letter_flags.erase(var->name);
        if (var->flags & CVAR_USERINFO)
            userinfo_modified = true;  // the next userinfo goes without it
        FreeVar(var);
    }
}

// Runs set with state holding value, and gives state back whatever way set leaves (an error
// unwinds through it).
template <typename State, typename Set>
static Cvar *WhileSet(State &state, State value, Set set)
{
    const State saved = state;
    state = value;
    try {
        Cvar *var = set();
        state = saved;
        return var;
    } catch (...) {
        state = saved;
        throw;
    }
}

static void RestorePlayerValues(void);

// Straight to the stored value: no range, latch, write protection or note applies, as the end
// of a connection may come while the server's own text runs ("reconnect"). What a callback makes of
// a value put back is the player's.
void Cvar_RestorePlayerValues(void)
{
    WhileSet(derived_hand, HAND_OF_PLAYER, []() -> Cvar * {
        RestorePlayerValues();
        return nullptr;
    });
}

static void RestorePlayerValues(void)
{
    std::map<std::string, CvarMark> ending;
    ending.swap(marks);
    server_made_count = 0;
    server_made_refused = false;
    for (const auto &[name, flags] : letter_flags)
        if (Cvar *var = Cvar_FindVar(name.c_str()))
            StripFlags(var, flags);  // what a server's letter gave ends with the connection
    letter_flags.clear();
    std::set<Cvar *> gone;
    for (const auto &[name, mark] : ending) {
        if (mark.outside)
            marks[name].outside = true;  // another host's words outlast the connection
        Cvar *var = Cvar_FindVar(name.c_str());
        if (!var)
            continue;
        if (mark.made)
            gone.insert(var);
        if (!mark.kept)
            continue;
        DropLatched(var);
        if (strcmp(var->string, mark.player_value.c_str()) != 0) {
            StoreString(var, mark.player_value.c_str());
            restored_values.insert(name);
            Changed(var, true);
        }
    }
    FreeVars(gone);
}

static Cvar *SetByName(const char *name, const char *value, int mode);

// A cvar the set family brings into being: not registered, so a line config.cfg gave for it stays.
static Cvar *MakeBySet(const char *name, const char *value, int flags)
{
    set_making++;
    Cvar *var = Cvar_GetEx(name, value, flags, nullptr, true);
    set_making--;
    return var;
}

Cvar *Cvar_SetForConnection(const char *name, const char *value)
{
    return WhileSet(connection_value, true, [&] { return SetByName(name, value, CVAR_SET_FORCE); });
}

void Cvar_SetWithMode(Cvar *var, const char *value, int mode)
{
    if (!var)
        return;
    if (!value)
        value = "";
    char ranged[32];
    value = ServerRangedValue(var->name, value, ranged, sizeof(ranged));
    if (!value)
        return;
    if ((var->flags & CVAR_INFOMASK) && !Cvar_InfoValidate(value)) {
        Com_Printf("invalid info cvar value\n");
        return;
    }
    if (mode == CVAR_SET_MODULE && (var->flags & CVAR_MODULELOCKED))
        return;
    if (RefusedGameName(var->name, value))
        return;
    char integer[32];
    if (var->flags & CVAR_INTEGER) {
        IntegerText(value, integer, sizeof(integer));
        value = integer;
    }
    NoteWrite(var, value);
    if (mode != CVAR_SET_NORMAL)
        DropLatched(var);
    else if (HoldNormalSet(var, value))
        return;

    if (strcmp(value, var->string) == 0) {
        if (var->callback)
            var->callback(var);
        return;
    }
    StoreString(var, value);
    Changed(var, true);
}

static Cvar *SetByName(const char *name, const char *value, int mode)
{
    Cvar *var = Cvar_FindVar(name);
    if (var) {
        Cvar_SetWithMode(var, value, mode);
        return var;
    }
    if (!name || !ServerMayMake(name))
        return nullptr;
    char ranged[32];
    value = ServerRangedValue(name, value ? value : "", ranged, sizeof(ranged));
    return value ? NoteServerMade(MakeBySet(name, value, 0)) : nullptr;
}

// The setters that return the cvar hand its pointer to the caller (the modules' tables among
// them): a cvar the server made is kept from then on. The set family of commands sets through
// SetByName and hands nothing out.
Cvar *Cvar_Set(const char *name, const char *value)
{
    Cvar *var = SetByName(name, value, CVAR_SET_NORMAL);
    Keep(var, nullptr);
    return var;
}

Cvar *Cvar_ForceSet(const char *name, const char *value)
{
    Cvar *var = SetByName(name, value, CVAR_SET_FORCE);
    Keep(var, nullptr);
    return var;
}

Cvar *Cvar_SetFromModule(const char *name, const char *value)
{
    Cvar *var = SetByName(name, value, CVAR_SET_MODULE);
    Keep(var, nullptr);
    return var;
}

static const char *NumberText(float value, char *text, size_t size)
{
    if (std::fabs(value) < 2147483648.0f && value == (float)(int)value)
        snprintf(text, size, "%i", (int)value);
    else
        snprintf(text, size, "%f", value);
    return text;
}

void Cvar_SetValue(const char *name, float value)
{
    char text[64];
    SetByName(name, NumberText(value, text, sizeof(text)), CVAR_SET_NORMAL);
}

// The hand is the server's when any value it is made from is one the server set on this
// connection, or when the server's text or connection made the write (a command it ran, a callback
// of its set); another host's words stay theirs; otherwise it is the player's. Nothing is handed
// out: a cvar the server made stays freed with the connection.
static Cvar *SetDerived(std::initializer_list<const Cvar *> from, const char *name, const char *value)
{
    bool servers = ServerSetting(), outside = false;
    for (const Cvar *source : from) {
        const CvarMark *mark = MarkOf(source);
        servers = servers || (mark && (mark->made || mark->kept));
        outside = outside || (mark && mark->outside);
    }
    Cvar *var = WhileSet(derived_hand, servers ? HAND_OF_SERVER : HAND_OF_PLAYER,
                         [&] { return SetByName(name, value, CVAR_SET_NORMAL); });
    if (var && outside)
        marks[var->name].outside = true;
    return var;
}

void Cvar_SetDerived(std::initializer_list<const Cvar *> from, const char *name, const char *value)
{
    SetDerived(from, name, value);
}

void Cvar_SetDerived(const Cvar *from, const char *name, const char *value)
{
    SetDerived({from}, name, value);
}

// A step is derived from the value it steps, by the rule above; server text's own step is held to
// the row's range first, as its set would be.
Cvar *Cvar_Step(const char *name, const char *value)
{
    char ranged[32];
    value = name ? ServerRangedValue(name, value ? value : "", ranged, sizeof(ranged)) : nullptr;
    return value ? SetDerived({Cvar_FindVar(name)}, name, value) : nullptr;
}

Cvar *Cvar_StepValue(const char *name, float value)
{
    char text[64];
    return Cvar_Step(name, NumberText(value, text, sizeof(text)));
}

void Cvar_SetValueDerived(std::initializer_list<const Cvar *> from, const char *name, float value)
{
    char text[64];
    Cvar_SetDerived(from, name, NumberText(value, text, sizeof(text)));
}

void Cvar_SetValueDerived(const Cvar *from, const char *name, float value)
{
    Cvar_SetValueDerived({from}, name, value);
}

bool Cvar_PlayerValueRestored(const Cvar *var)
{
    return var && restored_values.count(var->name);
}

static Cvar *FullSet(const char *name, const char *value, int flags)
{
    if (!value)
        value = "";
    char ranged[32];
    value = name ? ServerRangedValue(name, value, ranged, sizeof(ranged)) : nullptr;
    Cvar *var = Cvar_FindVar(name);
    if (!value)
        return var;
    if (!var) {
        if (!ServerMayMake(name))
            return nullptr;
        var = MakeBySet(name, value, flags);
        if (var && ServerSetting() && flags)
            letter_flags[var->name] = flags;  // the server's letters: never the name's own flags
        return NoteServerMade(var);
    }
    if (!ServerSetting())
        letter_flags.erase(var->name);  // the flags given now replace them all
    if (flags & CVAR_INFOMASK) {
        if (!Cvar_InfoValidate(var->name)) {
            Com_Printf("Invalid info cvar name\n");
            return var;
        }
        if (!Cvar_InfoValidate(value)) {
            Com_Printf("invalid info cvar value\n");
            return var;
        }
    }
    if (RefusedGameName(var->name, value))
        return var;
    DropLatched(var);
    var->flags = flags;
    char integer[32];
    if (flags & CVAR_INTEGER) {
        IntegerText(value, integer, sizeof(integer));
        value = integer;
    }
    NoteWrite(var, value);
    StoreString(var, value);
    Changed(var, false);
    return var;
}

Cvar *Cvar_FullSet(const char *name, const char *value, int flags)
{
    Cvar *var = FullSet(name, value, flags);
    Keep(var, nullptr);
    return var;
}

bool Cvar_ServerWritten(const Cvar *var)
{
    return MarkOf(var) != nullptr;
}

bool Cvar_ServerMayRead(const Cvar *var)
{
    if (!var || Cvar_IsSecret(var))
        return false;
    const CvarMark *mark = MarkOf(var);
    return (var->flags & CVAR_USERINFO) || (mark && (mark->made || mark->servers || mark->kept));
}

Cvar *Cvar_SetFromServer(const char *name, const char *value)
{
    Cvar *var = Cvar_Set(name, value);
    if (var)
        marks[var->name].outside = true;
    return var;
}

const char *Cvar_VariableString(const char *name)
{
    Cvar *var = Cvar_FindVar(name);
    return var ? var->string : "";
}

float Cvar_VariableValue(const char *name)
{
    Cvar *var = Cvar_FindVar(name);
    return var ? var->value : 0.0f;  // every set keeps value = atof(string)
}

void Cvar_GetLatchedVars(void)
{
    for (Cvar *var = cvar_vars; var; var = var->next) {
        if (!var->latched_string)
            continue;
        Z_FreeInternal(var->string);
        var->string = var->latched_string;
        var->latched_string = nullptr;
        var->value = (float)atof(var->string);
        Changed(var, true);
    }
}

static int LetterFlags(const Cvar *var)
{
    if (letter_flags.empty())
        return 0;
    auto given = letter_flags.find(var->name);
    return given != letter_flags.end() ? given->second : 0;
}

// The keys a registration gave go first: those a server's letter gave never take their room, and
// one that does not fit (or is too long for a key) is left out without a line: the server asked for
// more than the userinfo holds.
char *Cvar_BitInfo(int mask)
{
    info_string[0] = 0;
    for (Cvar *var = cvar_vars; var; var = var->next)
        if (var->flags & ~LetterFlags(var) & mask)
            Info_SetValueForKey(info_string, var->name, var->string);
    for (const auto &[name, flags] : letter_flags) {
        const Cvar *var = Cvar_FindVar(name.c_str());
        if (!var || !(var->flags & flags & mask) || (var->flags & ~flags & mask))
            continue;
        const size_t key = strlen(var->name), value = strlen(var->string);
        if (key < (size_t)MAX_INFO_KEY && value < (size_t)MAX_INFO_KEY &&
            strlen(info_string) + key + value + 2 < sizeof(info_string))
            Info_SetValueForKey(info_string, var->name, var->string);
    }
    return info_string;
}

char *Cvar_Userinfo(void)
{
    return Cvar_BitInfo(CVAR_USERINFO);
}

char *Cvar_Serverinfo(void)
{
    return Cvar_BitInfo(CVAR_SERVERINFO);
}

// "!", "+" and "-" step the current value unless the cvar takes them literally.
static const char *StepValue(const Cvar *var, const char *word, char *out, size_t size)
{
    if (var->flags & CVAR_NOSTEP)
        return word;
    if (strcmp(word, "!") == 0)
        return var->value != 0.0f ? "0" : "1";
    if (strcmp(word, "+") == 0) {
        snprintf(out, size, "%i", Cvar_ToInt((double)var->value + 1));
        return out;
    }
    if (strcmp(word, "-") == 0) {
        snprintf(out, size, "%i", Cvar_ToInt((double)var->value - 1));
        return out;
    }
    return word;
}

// Server text may set only what its class allows; the refusal is printed, the line goes no further.
static bool RefusedForServer(const char *name)
{
    if (!Cmd_ServerTextRunning() || Trust_ServerMay(Cvar_Trust(name)))
        return false;
    Com_Printf("\"%s\" refused: the server may not set it\n", name);
    return true;
}

// The player's value of a setting config.cfg keeps (archived, or a line the file gave) must fit a
// line of it: refused now, with a line, rather than discarded by the next start. A server's value
// is never written there, and a value no line can hold is left out by the writer with its own line.
static bool RefusedForConfigLine(const char *name, const char *value)
{
    if (!value || Cmd_ServerTextRunning())
        return false;
    const Cvar *var = Cvar_FindVar(name);
    if (var ? Cvar_IsSecret(var) : IsPasswordName(name))
        return false;
    if (!(var && (var->flags & CVAR_ARCHIVE)) && !config_lines.count(CanonicalName(name)))
        return false;
    std::string line;
    if (!Cvar_ConfigLine(var ? var->name : name, value, line) || line.size() <= (size_t)SCRIPT_LINE_MAX)
        return false;
    Cmd_RefuseLine("\"%s\" refused: its line in config.cfg would be %zu characters, more than the %i a line "
                   "may hold\n", name, line.size(), SCRIPT_LINE_MAX);
    return true;
}

Cvar *Cvar_SetNamed(const char *name, const char *value)
{
    if (!name || RefusedForServer(name) || RefusedForConfigLine(name, value))
        return nullptr;
    return SetByName(name, value, CVAR_SET_NORMAL);
}

bool Cvar_Command(void)
{
    Cvar *var = Cvar_FindVar(Cmd_Argv(0));
    if (!var)
        return false;
    if (Cmd_Argc() == 1) {
        if (Cvar_IsSecret(var))
            return false;  // a secret is never shown
        Com_Printf("\"%s\" is \"%s\"\n", var->name, var->string);
        return true;
    }
    if (RefusedForServer(var->name))
        return true;
    // A protected cvar can still be set from the console: it is write-only, not read-only.
    char stepped[32];
    const char *word = Cmd_Argv(1), *value = StepValue(var, word, stepped, sizeof(stepped));
    if (value != word) {
        Cvar_Step(var->name, value);  // made from the value it steps
        return true;
    }
    if (RefusedForConfigLine(var->name, value))
        return true;
    if (strcmp(var->name, "game") == 0 && GameNameAllowed(value))
        Cvar_SetUserGameName(value);
    Cvar_SetWithMode(var, value, CVAR_SET_NORMAL);
    return true;
}

bool Cvar_UserinfoModified(void)
{
    return userinfo_modified;
}

void Cvar_ClearUserinfoModified(void)
{
    userinfo_modified = false;
}

void Cvar_SetUserinfoModified(void)
{
    userinfo_modified = true;
}

const char *Cvar_UserGameName(void)
{
    return user_game_name;
}

void Cvar_SetUserGameName(const char *name)
{
    snprintf(user_game_name, sizeof(user_game_name), "%s", name ? name : "");
}

void Cvar_SetServerStateQuery(CvarServerStateFn fn)
{
    server_state_fn = fn;
}

void Cvar_SetGamedirHandler(CvarGamedirFn fn)
{
    gamedir_fn = fn;
}

int Cvar_Count(void)
{
    return cvar_count;
}

Cvar *Cvar_List(void)
{
    return cvar_vars;
}

// ---- commands ----

static bool IsProtected(const char *name)
{
    Cvar *var = Cvar_FindVar(name);
    return var && (var->flags & CVAR_PROTECTED);
}

static bool IsSecretName(const char *name)
{
    return Cvar_IsSecret(Cvar_FindVar(name));
}

static void Cvar_Arith_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Error: Too few parameters\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (IsSecretName(name) || RefusedForServer(name))
        return;
    Cvar *var = Cvar_FindVar(name);
    float current = var ? var->value : 0.0f;
    const char *op = Cmd_Argv(0);
    if (strcasecmp(op, "add") == 0) {
        Cvar_StepValue(name, (float)atof(Cmd_Argv(2)) + current);
        return;
    }
    int base = Cvar_ToInt(current);
    int operand = ParseInt(Cmd_Argv(2));
    int result;
    if (strcasecmp(op, "or") == 0)
        result = base | operand;
    else if (strcasecmp(op, "and") == 0)
        result = base & operand;
    else
        result = base ^ operand;
    Cvar_StepValue(name, (float)result);
}

static int SetFlagFromLetter(const char *letter)
{
    static const struct {
        const char *letter;
        int flag;
    } table[] = {{"u", CVAR_USERINFO}, {"s", CVAR_SERVERINFO}, {"w", CVAR_WEAPONINFO},
                 {"i", CVAR_ITEMINFO}, {"a", CVAR_AMMOINFO},   {"m", CVAR_MISCINFO}};
    for (const auto &row : table)
        if (strcmp(letter, row.letter) == 0)
            return row.flag;
    return 0;
}

static void Cvar_Set_f(void)
{
    int argc = Cmd_Argc();
    if (argc != 3 && argc != 4) {
        Com_Printf("usage: set <variable> <value> [u / s / w / i / a / m]\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (argc == 3) {
        Cvar_SetNamed(name, Cmd_Argv(2));
        return;
    }
    if (RefusedForServer(name))
        return;
    int flag = SetFlagFromLetter(Cmd_Argv(3));
    if (!flag) {
        Com_Printf("flags can only be 'u', 's', 'w', 'i', 'a' or 'm'\n");
        return;
    }
    // Server text never changes an existing cvar's flags: it gets the value, as without a letter.
    if (Cmd_ServerTextRunning() && Cvar_FindVar(name)) {
        SetByName(name, Cmd_Argv(2), CVAR_SET_NORMAL);
        return;
    }
    // Replacing the flags must not expose a protected cvar.
    if (IsProtected(name))
        flag |= CVAR_PROTECTED;
    FullSet(name, Cmd_Argv(2), flag);
}

static void Cvar_SSet_f(void)
{
    int argc = Cmd_Argc();
    if (argc < 3) {
        Com_Printf("usage: sset <variable> <parm1> [parm2] [parm3....]\n");
        return;
    }
    std::string text = Cmd_JoinArgs(2, CMD_ARGS_MAX - 1);
    Cvar_SetNamed(Cmd_Argv(1), text.c_str());
}

static void Cvar_Zero_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: clear <variable>\n");
        return;
    }
    Cvar_SetNamed(Cmd_Argv(1), "");
}

static void Cvar_List_f(void)
{
    for (Cvar *var = cvar_vars; var; var = var->next) {
        if ((var->flags & CVAR_MODULELOCKED) || Cvar_IsSecret(var))
            continue;
        char column[CVARLIST_COLUMNS + 1];
        for (int i = 0; i < CVARLIST_COLUMNS; i++)
            column[i] = (var->flags & CVARLIST_FLAGS[i]) ? CVARLIST_LETTERS[i] : ' ';
        column[CVARLIST_COLUMNS] = 0;
        Com_Printf("%s %s \"%s\"\n", column, var->name, var->string);
    }
    Com_Printf("%i cvars\n", cvar_count);
}

static void Cvar_ResetCvars_f(void)
{
    for (int i = 1; i < Cmd_Argc(); i++) {
        Cvar *var = Cvar_FindVar(Cmd_Argv(i));
        if (!var || !var->default_string || strcmp(var->string, var->default_string) == 0)
            continue;
        if (RefusedForServer(var->name))
            continue;
        char *def = CopyString(var->default_string);  // a callback may replace the default
        SetByName(Cmd_Argv(i), def, CVAR_SET_NORMAL);
        Z_FreeInternal(def);
    }
}

static const char *const CVAR_COMMANDS[] = {"cvarlist", "zero", "sset", "set", "xor", "and", "or", "add",
                                            "dv_resetcvars"};

void Cvar_Init(void)
{
    cvar_vars = nullptr;
    cvar_hash.assign(CVAR_HASH_SIZE, nullptr);
    cvar_count = 0;
    Cmd_AddCommand("add", Cvar_Arith_f);
    Cmd_AddCommand("or", Cvar_Arith_f);
    Cmd_AddCommand("and", Cvar_Arith_f);
    Cmd_AddCommand("xor", Cvar_Arith_f);
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("sset", Cvar_SSet_f);
    Cmd_AddCommand("zero", Cvar_Zero_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("dv_resetcvars", Cvar_ResetCvars_f);
}

void Cvar_Shutdown(void)
{
    Cvar *next;
    for (Cvar *var = cvar_vars; var; var = next) {
        next = var->next;
        FreeVar(var);
    }
    cvar_vars = nullptr;
    cvar_hash.assign(CVAR_HASH_SIZE, nullptr);
    cvar_count = 0;
    module_cvars.clear();
    marks.clear();
    config_lines.clear();
    restored_values.clear();
    letter_flags.clear();
    server_made_count = 0;
    server_made_refused = false;
    for (const char *name : CVAR_COMMANDS)
        if (Cmd_Exists(name))
            Cmd_RemoveCommand(name);
}

// ---- the lines config.cfg gave ----

// A value in double quotes reads back as written unless it holds a quote or a line break:
// either would end the text early and let the rest run as commands. Such a value is
// written bare when that reads back the same, and otherwise left out.
static bool BareValueReadsBack(const char *value)
{
    int quotes = 0;
    for (const char *p = value; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c == ';' || c == '$' || c == '#' || (c == '/' && p[1] == '/'))
            return false;
        quotes += c == '"';
    }
    return *value && *value != '"' && quotes % 2 == 0;
}

bool Cvar_ConfigLine(const char *name, const char *value, std::string &line)
{
    if (!strpbrk(value, "\"\n"))
        line = std::string("set ") + name + " \"" + value + "\"";
    else if (BareValueReadsBack(value))
        line = std::string("set ") + name + " " + value;
    else
        return false;
    return true;
}

void Cvar_NoteConfigText(const char *text)
{
    config_lines.clear();
    const char *end = text ? text + strlen(text) : nullptr;  // once: a config may hold 100,000 lines
    for (const char *p = text; p && *p;) {
        size_t len = (size_t)Cmd_LineLength(p, (int)(end - p));
        std::string command(p, len);
        p += len + (p[len] != 0);
        while (!command.empty() && (unsigned char)command.back() <= ' ')
            command.pop_back();  // a carriage return, a blank
        std::vector<std::string> words;
        for (const char *w = command.c_str(); words.size() < 5;) {
            const char *token = Com_Parse(&w);
            if (!w)
                break;
            words.push_back(token);
        }
        if ((words.size() != 3 && words.size() != 4) || strcasecmp(words[0].c_str(), "set") != 0)
            continue;
        size_t start = 0;
        while ((unsigned char)command[start] <= ' ')
            start++;
        config_lines[CanonicalName(words[1].c_str())] = {command.substr(start), words[2]};
    }
}

std::vector<CvarKeptLine> Cvar_KeptConfigLines(void)
{
    std::vector<CvarKeptLine> kept;
    for (const auto &[name, line] : config_lines) {
        const Cvar *var = Cvar_FindVar(name.c_str());
        if (var ? (var->flags & CVAR_ARCHIVE) || Cvar_IsSecret(var) : IsPasswordName(name.c_str()))
            continue;  // written with the archived cvars, or never written
        // The player's own value now, never a server's: while it is the one the file gave, or the
        // cvar holds only what a server or another host wrote, the file's own line, flag letter
        // and all.
        const char *own = var ? Cvar_ArchiveValue(var) : nullptr;
        bool servers = var && Cvar_ServerWritten(var) && strcmp(own, var->string) == 0;
        if (var && !servers && line.value != own)
            kept.push_back({"", var});
        else
            kept.push_back({line.text, nullptr});
    }
    return kept;
}

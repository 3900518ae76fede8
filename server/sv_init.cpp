// Starting a game, changing and spawning levels, the configstring table and its index allocators.
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/com_frame.h"
#include "core/com_hooks.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/sv_admin.h"
#include "core/zone.h"
#include "marrow/model_data.h"
#include "server/sv_local.h"
#include "server/sv_send.h"

// Takes the server from a level string to a running level. SV_Map validates and splits the string,
// starts a game through SV_InitGame if none is running, and calls SpawnServer, which wipes sv,
// loads the map, lets the game module spawn its entities under SS_LOADING, then switches to
// SS_GAME and records baselines. The configstring table is shared by all of this: the index
// functions turn names into slot numbers in it, and the server state decides whether a change is
// also sent to the clients.
static const int MAX_LEVEL_STRING = 64;
static const int SPAWN_POINT_MAX = 64;
static const int MAXCLIENTS_LIMIT = 32;
static const int DEATHMATCH_DEFAULT_CLIENTS = 8;
static const int LOCAL_PACKET_MAX = 16384;
static const int MULTIPLAYER_PACKET_MAX = 1400;
static const int VIOLENCE_MASK = 0x1f;
static const int EFFECT_GROUPS = 12;  // effectShorts: four groups of three, the first short marks use

// A reference and not a copy: timings written here are the ones stored in com_loadTimings.
LevelLoadTiming &sv_loadTiming = com_loadTimings;
static char *spawn_fallback;  // the entity text with deathmatch starts added, or null

// ---------------------------------------------------------------- configstrings

void SV_SetConfigstring(int index, const char *text)
{
    // Stores the text, cut to the slot size, and outside loading sends the stored version to every
    // client, so both sides hold the same cut string.
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "configstring: bad index %i", index);
    Com_strlcpy(sv.configstrings[index], text ? text : "", MAX_CONFIGSTRING_CHARS);
    if (sv.state == SS_LOADING)
        return;  // the sign-on carries the table
    // Drops whatever was pending in the shared buffer, so that the update goes out as a message of
    // its own.
    SZ_Clear(&sv.multicastMsg);
    MSF_WriteConfigstring(&sv.multicastMsg, index, sv.configstrings[index]);
    SV_Multicast(nullptr, MULTICAST_ALL_R, 0);
}

// A name as the allocators compare it: one leading slash skipped and cut to what a slot holds,
// so a long name finds the slot it was stored in; null when nothing remains.
static const char *IndexName(const char *name, char *cut)
{
    // The result points into cut, which must hold MAX_CONFIGSTRING_CHARS and outlive it. A name of
    // just "/" is empty once the slash is skipped, so it gives null as well.
    if (!name || !name[0])
        return nullptr;
    if (name[0] == '/' || name[0] == '\\')
        name++;
    Com_strlcpy(cut, name, MAX_CONFIGSTRING_CHARS);
    return cut[0] ? cut : nullptr;
}

// Prints the full table so the log shows what used it up, then raises ERR_DROP. Callers go on as
// if a slot had been found, so they depend on Com_Error not returning.
static void ListSlotsAndFail(int count, const char *(*slot)(int), const char *kind)
{
    Com_Printf("Items in Slot:\n");
    for (int i = 1; i < count; i++)
        Com_Printf("%i: %s\n", i, slot(i));
    Com_Error(ERR_DROP, "*Index: %s overflow", kind);
}

// The slot callback receives only a slot number, so the start of the range is passed through this
// variable. SV_FindIndex sets it just before the listing.
static int find_first;
static const char *SlotOfRange(int i) { return sv.configstrings[find_first + i]; }

// Returns the slot of a name inside one range, adding the name if it is new. Index 0 stands for
// "no name" and is never handed out, which is why the search starts at 1.
int SV_FindIndex(const char *name, int first, int count, const char *kind)
{
    char cut[MAX_CONFIGSTRING_CHARS];
    name = IndexName(name, cut);
    if (!name)
        return 0;
    int empty = 0;
    for (int i = 1; i < count; i++) {
        const char *text = sv.configstrings[first + i];
        // The first gap is remembered but the search goes on, since the name may sit further
        // along. With slots 1 and 3 filled, a new name takes slot 2, but the name in slot 3 still
        // returns 3.
        if (!text[0]) {
            if (!empty)
                empty = i;
            continue;
        }
        if (!strcasecmp(text, name))
            return i;
    }
    if (!empty) {
        find_first = first;
        ListSlotsAndFail(count, SlotOfRange, kind);
    }
    // Outside loading this also announces the new name, so clients know it before the index is
    // used in later messages.
    SV_SetConfigstring(first + empty, name);
    return empty;
}

int SV_ModelIndex(const char *name) { return SV_FindIndex(name, CS_MODELS, MAX_MODELS, "model"); }
int SV_EffectIndex(const char *name) { return SV_FindIndex(name, CS_EFFECTS, MAX_EFFECTS, "effect"); }
int SV_ImageIndex(const char *name) { return SV_FindIndex(name, CS_IMAGES, MAX_IMAGES, "image"); }
int SV_SPIndex(const char *name) { return SV_FindIndex(name, CS_STRINGPACKAGES, MAX_STRINGPACKAGES, "sp"); }
int SV_MarrowFileIndex(const char *name)
{
    return SV_FindIndex(name, CS_MARROWFILES, MAX_MARROWFILES, "marrowfile");
}

int SV_SoundConfigstring(int index)
{
    // Sound indexes are continuous but their configstrings are not: index MAX_SOUNDS_LOW is the
    // first entry at CS_SOUNDS2.
    return index < MAX_SOUNDS_LOW ? CS_SOUNDS + index : CS_SOUNDS2 + (index - MAX_SOUNDS_LOW);
}

static const char *SoundSlot(int i) { return sv.configstrings[SV_SoundConfigstring(i)]; }

// The same search as SV_FindIndex, kept separate because each slot has to be mapped through the
// two sound ranges.
int SV_SoundIndex(const char *name)
{
    char cut[MAX_CONFIGSTRING_CHARS];
    name = IndexName(name, cut);
    if (!name)
        return 0;
    int empty = 0;
    for (int i = 1; i < MAX_SOUNDS; i++) {
        const char *text = SoundSlot(i);
        if (!text[0]) {
            if (!empty)
                empty = i;
            continue;
        }
        if (!strcasecmp(text, name))
            return i;
    }
    if (!empty)
        ListSlotsAndFail(MAX_SOUNDS, SoundSlot, "sound");
    if (empty == MAX_SOUNDS_LOW)
        Com_DPrintf("SV_SoundIndex: past the 1.07f sound table (%s)\n", name);
    SV_SetConfigstring(SV_SoundConfigstring(empty), name);
    return empty;
}

// Finds text without regard to case, and only where the whole match lies before end. text must not
// be null, while a null or reversed range gives null.
const char *SV_FindInRange(const char *start, const char *end, const char *text)
{
    size_t n = strlen(text);
    if (!start || !end || end < start)
        return nullptr;
    for (const char *p = start; p + n <= end; p++)
        if (!strncasecmp(p, text, n))
            return p;
    return nullptr;
}

// ---------------------------------------------------------------- deathmatch spawn fallback

char *SV_DeathmatchSpawnFallback(const char *entities)
{
    // The quotes are part of the search text, so a longer class name that merely begins the same
    // way does not match.
    static const char start_name[] = "\"info_player_start\"";
    static const char dm_name[] = "\"info_player_deathmatch\"";
    // Null means the map's own entity text should be used. Otherwise the caller owns the returned
    // block and frees it with Z_FreeInternal.
    if (!entities || !Cvar_VariableValue("deathmatch"))
        return nullptr;
    const char *end = entities + strlen(entities);
    // Nothing is added if the map already has one deathmatch start, or if there is no
    // single-player start to copy.
    if (SV_FindInRange(entities, end, dm_name) || !SV_FindInRange(entities, end, start_name))
        return nullptr;
    size_t length = (size_t)(end - entities), capacity = 2 * length + 2;
    char *out = (char *)Z_MallocInternal(capacity);
    // The original text is kept whole and the converted copies are appended, so the single-player
    // starts remain.
    memcpy(out, entities, length);
    size_t used = length;
    int copies = 0;
    for (const char *open = strchr(entities, '{'); open; open = strchr(open + 1, '{')) {
        const char *close = strchr(open, '}');
        if (!close)
            break;
        const char *name = SV_FindInRange(open, close, start_name);
        if (name) {
            size_t block = (size_t)(close - open) + 1;
            // Swapping a 19 character name for a 24 character one adds 5: a block of 60 characters
            // becomes 65.
            size_t grown = block - (sizeof(start_name) - 1) + (sizeof(dm_name) - 1);
            // Counts the newline before the copy and the final NUL, so a 65 character copy needs
            // 67 bytes. A copy that does not fit is left out whole.
            if (used + 1 + grown + 1 <= capacity) {
                out[used++] = '\n';
                size_t head = (size_t)(name - open);
                memcpy(out + used, open, head);
                memcpy(out + used + head, dm_name, sizeof(dm_name) - 1);
                size_t tail = block - head - (sizeof(start_name) - 1);
                memcpy(out + used + head + sizeof(dm_name) - 1, name + sizeof(start_name) - 1, tail);
                used += grown;
                copies++;
            }
        }
        // The next search starts just after this closing brace, so each block is looked at once.
        open = close;
    }
    out[used] = 0;
    if (!copies) {
        Z_FreeInternal(out);
        return nullptr;
    }
    Com_Printf("deathmatch: no deathmatch spawn points, %d single-player start(s) used\n", copies);
    return out;
}

// ---------------------------------------------------------------- scores and level names

int SV_ClientScore(ServerClient *cl)
{
    if (!cl || !SV_GameExports())
        return 0;
    // Client slot n owns entity n + 1.
    GameEntity *ent = SV_EntityNum(SV_ClientSlot(cl) + 1);
    if (!ent || !ent->client)
        return 0;
    // The cast reads the low 16 bits as signed, so 0xffff comes out as -1 and negative scores
    // survive.
    return (int16_t)ent->client->ps.stats[STAT_SCORE];
}

// Accepts text of 1 to 63 characters, so it fits the MAX_LEVEL_STRING buffers uncut. Quotes,
// semicolons and line breaks are refused because SV_Map puts part of the string inside a quoted
// console command.
bool SV_PlainLevelName(const char *text)
{
    if (!text || !text[0] || strlen(text) >= (size_t)MAX_LEVEL_STRING)
        return false;
    if (strstr(text, ".."))
        return false;
    for (const char *p = text; *p; p++)
        if (*p == '"' || *p == ';' || *p == '\n' || *p == '\r' || *p == ':' || *p == '\\' || (unsigned char)*p < ' ')
            return false;
    return text[0] != '/';
}

// ---------------------------------------------------------------- starting a game

// The player of this program sees the loading page at once: the "changing" sent below reaches
// the client only after the level has loaded.
static void ShowLoading(void)
{
    // The hook may be null, in which case there is no page to show.
    if (const auto begin = Com_ClientHooks().begin_loading_plaque)
        begin();
}

void SV_InitGame(void)
{
    // A running game is shut down first. Only when none is running is a local player taken off a
    // remote server.
    if (svs.initialized) {
        SV_Shutdown("Server restarted\n", true);
    } else if (const auto drop = Com_ClientHooks().drop) {
        drop();  // a player on a remote server leaves it before playing here
        ShowLoading();
    }
    // Must come before maxclients is read below, or a value waiting for this restart would be
    // missed.
    Cvar_GetLatchedVars();
    svs.initialized = 1;

    int maxclients = Cvar_ToInt(Cvar_VariableValue("maxclients"));
    int wanted = maxclients;
    // With deathmatch on, 0 or 1 becomes 8. Otherwise 0 becomes 1, and in either mode 100 becomes
    // 32.
    if (Cvar_VariableValue("deathmatch") && maxclients <= 1)
        wanted = DEATHMATCH_DEFAULT_CLIENTS;
    else if (maxclients > MAXCLIENTS_LIMIT)
        wanted = MAXCLIENTS_LIMIT;
    else if (maxclients < 1)
        wanted = 1;
    // The cvar is corrected as well, so that it agrees with the number of client records allocated
    // below.
    if (wanted != maxclients) {
        char text[16];
        Com_sprintf(text, sizeof(text), "%i", wanted);
        Cvar_FullSet("maxclients", text, CVAR_SERVERINFO | CVAR_LATCH);
        maxclients = wanted;
    }

    // A dedicated server counts as multiplayer even with one client, and so gets the smaller
    // packet limit and the network sockets.
    bool multiplayer = maxclients > 1 || Cvar_VariableValue("dedicated");
    net_maxPacketLength = multiplayer ? MULTIPLAYER_PACKET_MAX : LOCAL_PACKET_MAX;
    // The clock gives each game a different starting count, and the mask keeps it from being
    // negative. SpawnServer adds one per level.
    svs.spawnCount = (int32_t)(Sys_RawMicros() & 0x7fffffff);
    GameSpy_ForceHeartbeat();

    svs.clientCount = maxclients;
    svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * (size_t)maxclients);
    memset(svs.clients, 0, sizeof(ServerClient) * (size_t)maxclients);
    svs.entityRingSize = maxclients * ENTITY_RING_PER_CLIENT;
    svs.entityRing = (EntityState *)Z_MallocInternal(sizeof(EntityState) * (size_t)svs.entityRingSize);
    memset(svs.entityRing, 0, sizeof(EntityState) * (size_t)svs.entityRingSize);

    NET_ConfigureSockets(multiplayer ? 1 : 0);
    SV_InitDirTable();
    SV_InitGameProgs();
    // Runs after SV_InitGameProgs because the entities belong to the game module. Entities 1 to
    // maxclients are reserved for the clients.
    for (int i = 0; i < maxclients; i++) {
        if (GameEntity *ent = SV_EntityNum(i + 1))
            ent->s.number = i + 1;
        svs.clients[i].lastCmd = UserCmd{};
    }
}

// ---------------------------------------------------------------- spawning a level

static void SetState(ServerState state)
{
    // The state is kept in two places, so changes go through here to keep them equal.
    sv.state = state;
    Com_SetServerState(state);
}

// Records the starting state of each entity in use that has content. It runs after the game has
// spawned the level and settled, and entries for other entities stay zero.
static void MakeBaselines(void)
{
    GameExports *ge = SV_GameExports();
    memset(sv.baselines, 0, sizeof(sv.baselines));
    if (!ge)
        return;
    for (int e = 1; e < ge->num_edicts && e < MAX_EDICTS; e++) {
        GameEntity *ent = SV_EntityNum(e);
        if (!ent || !ent->inuse || !SV_EntityHasContent(&ent->s))
            continue;
        ent->s.number = e;
        sv.baselines[e] = ent->s;
    }
    static_assert(EFFECT_GROUPS == sizeof(EntityState{}.effectShorts) / sizeof(int16_t), "four groups of three");
}

static void SpawnServer(const char *level, const char *spawnpoint, int attractLoop, int loadGame)
{
    if (attractLoop)
        Cvar_Set("paused", "0");
    Com_Printf("------- Server Initialization -------\n");
    Com_DPrintf("SpawnServer: %s\n", level);
    svs.spawnCount++;
    SetState(SS_DEAD);

    bool wereConnected = false;
    // Has to be read before the loop below lowers the client states.
    for (int i = 0; i < svs.clientCount; i++)
        wereConnected = wereConnected || svs.clients[i].state >= CS_CONNECTED;
    SV_FreeMapSideData();
    // Wipes the configstrings, models, state and message buffer together. The load and attract
    // flags and the buffer setup are therefore made again after it.
    memset(&sv, 0, sizeof(sv));
    svs.realTime = 0;
    sv.loadGame = loadGame;
    sv.attractLoop = attractLoop;
    SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
    Com_strlcpy(sv.name, level, sizeof(sv.name));
    Com_strlcpy(sv.configstrings[CS_NAME], level, MAX_CONFIGSTRING_CHARS);

    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        // Players who were in the last level drop back to connected and must sign on again. Free
        // or merely connected slots keep their state.
        if (cl->state > CS_CONNECTED)
            cl->state = CS_CONNECTED;
        cl->lastFrame = -1;
        cl->gameBegun = 0;
        SV_EndDownload(cl);  // the client asks again for what the next level needs
    }
    sv.time = SV_LEVEL_START_MSEC;
    Marrow_ServerLevelStart(wereConnected ? 1 : 0);

    int started = Sys_TimeMillis();
    char path[MAX_CONFIGSTRING_CHARS];
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", level);
    // Written straight into the table, because SV_SetConfigstring would send a message outside
    // SS_LOADING. The world takes model slot 1.
    Com_strlcpy(sv.configstrings[CS_MODELS + 1], path, MAX_CONFIGSTRING_CHARS);
    unsigned checksum = 0;
    sv.inlineModels[1] = CM_LoadMap(path, 0, &checksum);
    SV_LoadMapSideData(path);
    sv_loadTiming.collision = Sys_TimeMillis() - started;

    SV_ClearWorld();
    // Inline model i goes into slot i + 1, as the world holds slot 1: "*1" is slot 2. Filling
    // these first means SV_ModelIndex("*1") later finds the slot that matches inlineModels.
    for (int i = 1; i < CM_NumInlineModels() && i + 1 < MAX_MODELS; i++) {
        char name[16];
        Com_sprintf(name, sizeof(name), "*%i", i);
        Com_strlcpy(sv.configstrings[CS_MODELS + 1 + i], name, MAX_CONFIGSTRING_CHARS);
        sv.inlineModels[i + 1] = CM_InlineModel(name);
    }
    Com_strlcpy(sv.configstrings[CS_WELCOME], Cvar_VariableString("welcome_mess"), MAX_CONFIGSTRING_CHARS);
    if (Cvar_VariableValue("deathmatch"))
        Com_MapList();
    SV_SP_Reset();

    // From here names registered by the game are only stored in the table. The switch has to come
    // before SpawnEntities, or each one would be broadcast.
    SetState(SS_LOADING);
    Z_FreeInternal(spawn_fallback);
    // The text stays allocated after spawning, until the next level replaces it or
    // SV_FreeSpawnFallback is called.
    spawn_fallback = SV_DeathmatchSpawnFallback(CM_EntityString());
    started = Sys_TimeMillis();
    if (GameExports *ge = SV_GameExports()) {
        SV_GameClearPlayerContext();
        ge->SpawnEntities(sv.name, spawn_fallback ? spawn_fallback : CM_EntityString(), spawnpoint);
        // Two frames run while still loading, so entities can settle before baselines are taken
        // and before clients are sent anything. The frame counter is reset afterwards.
        SV_RunGameFrame(0);
        SV_RunGameFrame(1);
    }
    sv_loadTiming.spawn = Sys_TimeMillis() - started;
    sv.frameNum = 0;
    SetState(SS_GAME);

    MakeBaselines();
    Cvar_FullSet("mapname", sv.name, CVAR_SERVERINFO | CVAR_NOSET);
    // Keeps the low five bits of the cvar and adds the module's bits: 37 is cut to 5 first. The
    // sum is written back to the same cvar, so the mask also strips higher bits left by the
    // previous level.
    int violence = (Cvar_ToInt(Cvar_VariableValue("sv_violence")) & VIOLENCE_MASK) | SV_ModuleModeBits();
    char text[16];
    Com_sprintf(text, sizeof(text), "%i", violence);
    Cvar_ForceSet("sv_violence", text);
    Com_Printf("-------------------------------------\n");
}

// The level a level string names: "+next" and "$spot" cut off, a leading "*" dropped.
static const char *StripLevelString(const char *levelString, char *out, size_t size)
{
    // "*base1$start+base2" gives "base1". The result points into out, one character in when a star
    // was dropped, so out must outlive it.
    Com_strlcpy(out, levelString ? levelString : "", size);
    out[strcspn(out, "+")] = 0;
    out[strcspn(out, "$")] = 0;
    return out[0] == '*' ? out + 1 : out;
}

static bool LevelFile(const char *name, char *path, size_t size)
{
    // The path is filled in even when the test fails, since SV_LevelFileFound prints it in its
    // message.
    Com_sprintf(path, (int)size, "maps/%s.bsp", name);
    return name[0] && FS_LoadFileEx(path, nullptr) >= 0;
}

bool SV_LevelFileFound(const char *levelString)
{
    char level[MAX_LEVEL_STRING];
    const char *name = StripLevelString(levelString, level, sizeof(level));
    if (name[0] && strchr(name, '.'))
        return true;  // a demo or cinematic: its own player finds it
    char path[MAX_QPATH * 2];
    if (LevelFile(name, path, sizeof(path)))
        return true;
    Com_Printf("Can't find %s\n", path);
    return false;
}

// Silent, and stricter than SV_LevelFileFound: a name with a dot counts as missing here, while
// that function accepts it.
bool SV_LevelExists(const char *levelString)
{
    char level[MAX_LEVEL_STRING], path[MAX_QPATH * 2];
    const char *name = StripLevelString(levelString, level, sizeof(level));
    return !strchr(name, '.') && LevelFile(name, path, sizeof(path));
}

// Commands after a level change normally wait until a player has signed on to the level; a
// dedicated server may have nobody coming, so there they run as soon as the level is up.
static void HoldCommandsForSignOn(void)
{
    if (Cvar_VariableValue("dedicated"))
        return;
    // Read before the buffer is set aside, so the message appears only if commands were really
    // waiting.
    bool any = Cbuf_Length() > 0;
    Cbuf_SaveDeferred();
    if (any)
        Com_Printf("Commands after the level change wait until the player begins\n");
}

// Accepts strings of the form "*level$spot+next", where only the level is required. Checks that
// can refuse the change come first, so a refusal leaves the running level untouched.
void SV_Map(int attractLoop, const char *levelString, int loadGame)
{
    if (!SV_PlainLevelName(levelString)) {
        Com_Printf("SV_Map: \"%s\" is not a level name\n", levelString ? levelString : "");
        return;
    }
    // A level change to nothing must not end the running level first.
    if (!loadGame && !SV_LevelFileFound(levelString))
        return;
    sv_loadTiming = LevelLoadTiming{};
    sv_loadTiming.start = Sys_TimeMillis();
    FS_ClearLookupStats();
    marrow::LoadStats() = {};
    sv.loadGame = loadGame;
    sv.attractLoop = attractLoop;
    char level[MAX_LEVEL_STRING];
    Com_strlcpy(level, levelString, sizeof(level));
    // A loaded game skips this, as it skips the file check above.
    if (sv.state == SS_DEAD && !loadGame)
        SV_InitGame();

    // The "+" part is cut before the "$" part. In "a$x+b$y" this leaves "a$x" and queues "b$y";
    // the other order would make "x+b$y" the spawn point.
    if (char *plus = strchr(level, '+')) {
        *plus = 0;
        char next[MAX_LEVEL_STRING + 16];
        Com_sprintf(next, sizeof(next), "gamemap \"%s\"", plus + 1);
        Cvar_Set("nextserver", next);
    } else {
        // Clears a follow-up level left by an earlier string, which would otherwise still be run.
        Cvar_Set("nextserver", "");
    }
    char spawnpoint[SPAWN_POINT_MAX] = "";
    if (char *dollar = strchr(level, '$')) {
        *dollar = 0;
        Com_strlcpy(spawnpoint, dollar + 1, sizeof(spawnpoint));
    }
    const char *name = level[0] == '*' ? level + 1 : level;

    ShowLoading();
    SV_BroadcastCommand("changing\n");
    // Sends "changing" out now, before SpawnServer spends its time loading and wipes sv.
    SV_SendClientMessages();
    SpawnServer(name, spawnpoint, attractLoop, loadGame);
    sv_loadTiming.server = Sys_TimeMillis() - sv_loadTiming.start;
    HoldCommandsForSignOn();
    for (int i = 0; i < svs.clientCount; i++)
        svs.clients[i].lastConnect = LAST_CONNECT_NEVER;
    // Sent only once the level is up, so returning clients find a complete configstring table and
    // baselines.
    SV_BroadcastCommand("reconnect\n");
}

void SV_FreeSpawnFallback(void)
{
    Z_FreeInternal(spawn_fallback);
    // SpawnServer frees whatever this pointer holds, so leaving the old value would free the block
    // twice.
    spawn_fallback = nullptr;
}

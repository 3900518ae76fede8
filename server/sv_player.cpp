// The player module loader and the bridge from the game's movement record to the engine's.
#include "server/sv_player.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/collision/cmodel.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "marrow/marrow_api.h"
#include "server/sv_game.h"

// Loads the player module, one library shared by the server and client sides, and runs the game's
// movement records through the engine's movement code. Each side asks for its own table of entry
// points, and the library is freed when neither side uses it any longer. For a move, the bridge
// copies the game's record into the engine's form, runs it with the trace and contents callbacks
// defined here, and copies the results back. Static variables keep the last move and its figures
// for other parts of the server to read.
static const int PMOVE_DUMP_BYTES = 312;  // what the dump shows of a record at most
static const int PMOVE_DUMP_MAX = 8;      // dumps per run
static const int PMOVE_DUMP_WORDS_PER_LINE = 8;
static const int PMOVE_ORIGIN_SLACK = 2;  // 1/8 units an entity may be off the record's origin
static const int PMOVE_MASK_DEAD = 0x10003;
static const int PMOVE_MASK_ALIVE = 0x2010003;
static const int HOSTDEBUG_DUMP = 0x04;
static const int HOSTDEBUG_MOVES = 0x40;
static const int LEVEL_STATE_GAME = 2;

// One handle serves both sides. The tables given out point into this library, so it must not be
// freed while either in-use flag is set.
static void *player_library;
static bool server_in_use, client_in_use;
static void *server_table, *client_table;
// Called when the server side lets go while the client side still uses the library, so that the
// client can let go as well.
static void (*client_unload_hook)(void);
static uint32_t player_checksum;

static int pmove_dumps;
static int snap_position_count;
static PmoveJumpState last_pmove;
static MoveStats move_stats;
static GameSurface zero_surface;

// ---------------------------------------------------------------- loading

static void FreePlayerLibrary(void)
{
    // The check matters during unloading: the client's hook may already have led to a release by
    // the time the outer call gets here.
    if (player_library)
        Sys_FreeLibrary(player_library);
    player_library = nullptr;
    player_checksum = 0;
}

static void LoadedFrom(const char *path)
{
    player_checksum = SV_ModuleFileChecksum(path);
    Com_DPrintf("player module checksum %08X\n", player_checksum);
}

// Stores the new handle over the old one without freeing it, so it must only be called when no
// library is loaded.
int SV_TryLoadPlayerLibrary(const char *path)
{
    char real[SYS_PATH_MAX];
    if (!FS_ModulePath(path, real, sizeof(real)))
        return 0;
    Com_Printf("LoadLibrary (%s)\n", real);  // the full path of the code that runs
    void *lib = nullptr;
    Sys_LoadLibrary(real, nullptr, &lib);
    if (!lib)
        return 0;
    player_library = lib;
    LoadedFrom(real);
    return 1;
}

// Tries the places in a fixed order and stops at the first library that loads: "final" under the
// current folder, the current folder, the file system's search paths, then the program's folder. A
// library already loaded is kept.
int SV_LoadPlayerLibrary(void)
{
    if (player_library)
        return 1;
    char dir[SYS_PATH_MAX], path[SYS_PATH_MAX + MAX_QPATH];
    if (Sys_FullPath(".", dir, sizeof(dir)) && dir[0]) {
        size_t len = strlen(dir);
        // Trailing slashes go so that the formats below do not double them, but a lone "/" stays:
        // "/games/" becomes "/games".
        while (len > 1 && dir[len - 1] == '/')
            dir[--len] = 0;
        for (const char *fmt : {"%s/final/%s", "%s/%s"}) {
            // A path too long for the buffer is passed over, not tried in its cut form.
            if (snprintf(path, sizeof(path), fmt, dir, SV_PLAYER_LIBRARY) < (int)sizeof(path) &&
                SV_TryLoadPlayerLibrary(path))
                return 1;
        }
    }
    // A folder whose library fails is skipped; the user folder is never tried (FS_ModulePath).
    for (const char *d = FS_NextPath(nullptr); d; d = FS_NextPath(d)) {
        if (snprintf(path, sizeof(path), "%s/%s", d, SV_PLAYER_LIBRARY) < (int)sizeof(path) &&
            SV_TryLoadPlayerLibrary(path))
            return 1;
    }
    // Last, the program's own folder, where the build puts the modules beside the programs.
    if (snprintf(path, sizeof(path), "%s%s", Sys_ExeDirectory(), SV_PLAYER_LIBRARY) < (int)sizeof(path) &&
        SV_TryLoadPlayerLibrary(path))
        return 1;
    return 0;
}

// Loads the library if needed and asks it for the table of one side. That side counts as using the
// library only once a table has been returned.
void *LoadPlayerDLL(PlayerCommonImport *common, PlayerClientImport *client, PlayerServerImport *server, int isClient)
{
    if (!SV_LoadPlayerLibrary())
        return nullptr;
    bool forClient = isClient != 0;
    void *entry = Sys_LibrarySymbol(player_library, forClient ? "GetPlayerClientAPI" : "GetPlayerServerAPI");
    if (!entry) {
        // The library may be freed here only if neither side holds a table from it.
        if (!server_in_use && !client_in_use)
            FreePlayerLibrary();
        return nullptr;
    }
    void *table;
    if (forClient)
        table = reinterpret_cast<GetPlayerClientAPIFn>(entry)(common, client);
    else
        table = reinterpret_cast<GetPlayerServerAPIFn>(entry)(common, server);
    if (!table)
        return nullptr;
    if (forClient) {
        client_in_use = true;
        client_table = table;
    } else {
        server_in_use = true;
        server_table = table;
    }
    return table;
}

void UnloadPlayerDLL(int isClient)
{
    if (isClient) {
        client_in_use = false;
        client_table = nullptr;
    } else {
        server_in_use = false;
        // Cleared before the hook runs, so a hook that calls UnloadPlayerDLL for the client finds
        // both sides free and releases the library itself. The test on the handle below then
        // prevents a second release.
        server_table = nullptr;
        if (client_in_use && client_unload_hook)
            client_unload_hook();
    }
    if (!server_in_use && !client_in_use && player_library)
        FreePlayerLibrary();
}

void SV_ShutdownPlayerModule(void)
{
    *SV_PlayerContextWord() = nullptr;  // the int it pointed at belonged to the game module
    if (!server_in_use)
        return;
    server_in_use = false;
    server_table = nullptr;
    if (client_in_use) {
        if (client_unload_hook)
            client_unload_hook();
        // Checked again after the hook: if the client has not let go, the library must stay loaded
        // for it.
        if (server_in_use || client_in_use)
            return;
    }
    FreePlayerLibrary();
}

void SV_SetPlayerUnloadHook(void (*hook)(void)) { client_unload_hook = hook; }
bool SV_PlayerLibraryLoaded(void) { return player_library != nullptr; }
bool SV_PlayerSideInUse(int isClient) { return isClient ? client_in_use : server_in_use; }

// Gives 0 unless the server side uses the library, even when the client side has it loaded.
uint32_t SV_PlayerModuleChecksum(void) { return player_library && server_in_use ? player_checksum : 0; }

int SV_PlayerModuleHasMarker(void)
{
    return player_library && server_in_use && Sys_LibrarySymbol(player_library, "Dravik_Module") ? 1 : 0;
}

// ---------------------------------------------------------------- the server's world for the movement

// The server world's trace, or the collision map alone when the server has not installed one.
static void HostTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                      int mask, GameTrace *out)
{
    if (SV_GameHost().trace) {
        SV_GameHost().trace(start, mins, maxs, end, passent, mask, out);
        return;
    }
    Trace t;
    // The collision map takes the end point before the box, unlike the server's own trace.
    CM_BoxTrace(&t, start, end, mins, maxs, 0, mask);
    *out = GameTrace{};
    out->allsolid = t.allsolid ? 1 : 0;
    out->startsolid = t.startsolid ? 1 : 0;
    out->fraction = t.fraction;
    memcpy(out->endpos, t.endpos, sizeof(vec3_t));
    out->plane = t.plane;
    out->surface = &zero_surface;
    out->contents = t.contents;
    // The collision map knows no entities, so whatever the trace hits, or starts inside, is
    // credited to entity 0. A trace that runs free reports none.
    out->ent = (t.fraction < 1 || t.startsolid) ? SV_EntityNum(0) : nullptr;
    out->reserved = -1;
}

void SV_PmoveTrace(void *context, PmoveTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                   const vec3_t end, int mask)
{
    PmoveBridgeContext *c = static_cast<PmoveBridgeContext *>(context);
    GameTrace gt{};
    // Set beforehand so that a trace that leaves the surface alone still yields flags of 0.
    gt.surface = &zero_surface;
    // The game's own trace takes no mask, so a trace with this mask has to go to the host whatever
    // the cvar says. It also passes no entity to skip.
    if (mask == PM_FLYCLIP_MASK)
        HostTrace(start, mins, maxs, end, nullptr, mask, &gt);
    else if (c->gametrace && c->game->trace)
        c->game->trace(&gt, start, mins, maxs, end);
    else
        HostTrace(start, mins, maxs, end, c->moved, mask, &gt);
    out->allsolid = gt.allsolid;
    out->startsolid = gt.startsolid;
    out->fraction = gt.fraction;
    memcpy(out->endpos, gt.endpos, sizeof(vec3_t));
    memcpy(out->normal, gt.plane.normal, sizeof(vec3_t));
    out->surfaceFlags = gt.surface ? gt.surface->flags : 0;
    out->contents = gt.contents;
    out->ent = gt.ent;
}

// Asks the game's record first, then the server's world, and the bare collision map last.
int32_t SV_PmovePointContents(void *context, const vec3_t point)
{
    PmoveBridgeContext *c = static_cast<PmoveBridgeContext *>(context);
    if (c->game->pointContents)
        return c->game->pointContents(point);
    if (SV_GameHost().pointContents)
        return SV_GameHost().pointContents(point);
    return CM_PointContents(point, 0);
}

int32_t SV_PmoveEntityFilter(void *context, void *ent)
{
    PmoveBridgeContext *c = static_cast<PmoveBridgeContext *>(context);
    GameEntity *e = static_cast<GameEntity *>(ent);
    if (c->game->entityFilter)
        return c->game->entityFilter(e);
    int n = SV_EntityNumber(e);
    // Without a filter from the game, only client entities pass: with 8 clients, numbers 1 to 8
    // give 1, while 0 and 9 give 0.
    return n >= 1 && n <= SV_MaxClients() ? 1 : 0;
}

void SV_PmoveDebugPrint(void *context, const char *text)
{
    // The movement code's message is the only sign of this event here, so it is counted by its
    // text.
    if (strstr(text, "SnapPosition"))
        snap_position_count++;
    Com_DPrintf("%s", text);
}

int SV_SnapPositionCount(void) { return snap_position_count; }

// ---------------------------------------------------------------- the bridge

// Raw words of the record for the host debug; never past the record's end.
static void DumpRecord(const GamePmove *pm)
{
    // Takes the smaller of the two sizes, so a short record is not read past its end.
    const int bytes = (int)sizeof(GamePmove) < PMOVE_DUMP_BYTES ? (int)sizeof(GamePmove) : PMOVE_DUMP_BYTES;
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(pm);
    Com_Printf("Pmove block #%d:\n", pmove_dumps);
    // Each word takes 8 hex digits and a space, so a full line needs 8 * 9 characters and one for
    // the terminator.
    char line[PMOVE_DUMP_WORDS_PER_LINE * 9 + 1];
    int used = 0, lineStart = 0, inLine = 0;
    for (int at = 0; at + 4 <= bytes; at += 4) {
        uint32_t word;
        memcpy(&word, raw + at, 4);
        if (inLine == 0)
            lineStart = at;
        used += snprintf(line + used, sizeof(line) - used, "%08x ", word);
        if (++inLine == PMOVE_DUMP_WORDS_PER_LINE) {
            Com_Printf("  %03x: %s\n", lineStart, line);
            used = inLine = 0;
            line[0] = 0;
        }
    }
    // Prints the words left over when the count is not a multiple of 8; 312 bytes are 78 words,
    // nine full lines and 6 more.
    if (inLine)
        Com_Printf("  ...: %s\n", line);
}

static bool OriginMatches(const GameEntity *e, const GamePmove *pm)
{
    // The entity's origin is in whole units and the record's in eighths. An entity at 100.5
    // becomes 804 and matches a record from 802 to 806; one axis outside that range rejects it.
    for (int k = 0; k < 3; k++)
        if (std::fabs(e->s.origin[k] * 8 - pm->state.pmOrigin[k]) > PMOVE_ORIGIN_SLACK)
            return false;
    return true;
}

// The entity the move belongs to, found by its origin; the game's trace passes none.
static GameEntity *MovedEntity(const GamePmove *pm, int gametrace)
{
    if (gametrace)
        return nullptr;
    // The player being run is tried first, which settles the case of two clients standing close
    // together.
    GameEntity *current = SV_CurrentPlayerEntity();
    if (current && current->client && OriginMatches(current, pm))
        return current;
    int maxclients = SV_MaxClients();
    for (int i = 1; i <= maxclients; i++) {
        GameEntity *e = SV_EntityNum(i);
        if (e && e->inuse && e->client && OriginMatches(e, pm))
            return e;
    }
    // With no match the current player is used all the same, and it may be null.
    return current;
}

// This copy and StateFromEngine below must cover the same fields; one left out of either is lost
// on each move.
static void StateToEngine(const PlayerMoveState *in, PmState *out)
{
    out->pm_type = in->pmType;
    for (int i = 0; i < 3; i++) {
        out->origin[i] = in->pmOrigin[i];
        out->velocity[i] = in->pmVelocity[i];
        out->delta_angles[i] = in->deltaAngles[i];
    }
    out->pm_flags = in->pmFlags;
    out->pm_time = in->pmTime;
    out->gravity = in->gravity;
    out->extra = in->pmExtra;
    out->pad = in->pad;
}

static void StateFromEngine(const PmState *in, PlayerMoveState *out)
{
    out->pmType = in->pm_type;
    for (int i = 0; i < 3; i++) {
        out->pmOrigin[i] = in->origin[i];
        out->pmVelocity[i] = in->velocity[i];
        out->deltaAngles[i] = in->delta_angles[i];
    }
    out->pmFlags = in->pm_flags;
    out->pmTime = in->pm_time;
    out->gravity = in->gravity;
    out->pmExtra = in->extra;
    out->pad = in->pad;
}

static void RecordMoveStats(const GamePmove *gpm, const PmoveState &pm)
{
    move_stats.moves++;
    move_stats.pmType = gpm->state.pmType;
    for (int i = 0; i < 3; i++) {
        // The record counts in eighths, so 804 is stored as 100.5.
        move_stats.origin[i] = gpm->state.pmOrigin[i] * 0.125f;
        move_stats.velocity[i] = gpm->state.pmVelocity[i] * 0.125f;
        move_stats.probe[i] = pm.groundNormal[i];
    }
    move_stats.pmFlags = gpm->state.pmFlags;
    move_stats.pmTime = gpm->state.pmTime;
    move_stats.msec = gpm->cmd.msec;
    move_stats.buttons = gpm->cmd.buttons;
    move_stats.forwardMove = gpm->cmd.forwardMove;
    move_stats.sideMove = gpm->cmd.sideMove;
    move_stats.upMove = gpm->cmd.upMove;
    move_stats.onGround = gpm->groundEntity ? 1 : 0;
    move_stats.waterType = gpm->waterType;
    move_stats.waterLevel = gpm->waterLevel;
    move_stats.slowInput = gpm->slowFactor;
}

// Runs one move for the game and writes the results into the record it was given. The steps depend
// on their order: the dump and the search for the entity need the record as it came in, and the
// statistics need it after the results are copied back.
void Pmove_Bridge(GamePmove *gpm)
{
    Cvar *gametraceVar = Cvar_GetInternal("sv_pmove_gametrace", "1", 0);
    Cvar *debugVar = Cvar_FindVar("sv_hostdebug");
    // The debug variable is only looked up, not created, so while it does not exist all debug
    // output stays off.
    int hostdebug = debugVar ? Cvar_ToInt(debugVar->value) : 0;
    if ((hostdebug & HOSTDEBUG_DUMP) && pmove_dumps < PMOVE_DUMP_MAX) {
        DumpRecord(gpm);
        pmove_dumps++;
    }

    // Lives on the stack, which is enough because the callbacks use it only while the move below
    // runs.
    PmoveBridgeContext ctx;
    ctx.game = gpm;
    ctx.gametrace = Cvar_ToInt(gametraceVar->value);
    // Must be done before the move, while the record's origin still agrees with the entity's.
    ctx.moved = MovedEntity(gpm, ctx.gametrace);

    PmoveState pm{};
    StateToEngine(&gpm->state, &pm.s);
    pm.cmd = gpm->cmd;
    memcpy(pm.mins, gpm->mins, sizeof(vec3_t));
    memcpy(pm.maxs, gpm->maxs, sizeof(vec3_t));
    pm.snapInitial = gpm->snapInitial;
    pm.slowFactor = gpm->slowFactor;
    pm.modelScale = Marrow_GlobalScale();
    pm.trace = SV_PmoveTrace;
    pm.pointcontents = SV_PmovePointContents;
    pm.groundFilter = SV_PmoveEntityFilter;
    pm.print = SV_PmoveDebugPrint;
    pm.debug = (hostdebug & HOSTDEBUG_MOVES) ? 1 : 0;
    pm.user = &ctx;
    // Types 3 and 4 use a mask that differs from the other one only by lacking the bit 0x2000000.
    pm.clipmask = (gpm->state.pmType == 3 || gpm->state.pmType == 4) ? PMOVE_MASK_DEAD : PMOVE_MASK_ALIVE;

    Pmove_Context(&pm);

    StateFromEngine(&pm.s, &gpm->state);
    gpm->cmd = pm.cmd;
    // Held between 0 and the limit, so the loop below copies no more than GAME_MAX_TOUCH entities
    // and a negative count copies none.
    int touches = pm.numtouch < 0 ? 0 : (pm.numtouch > GAME_MAX_TOUCH ? GAME_MAX_TOUCH : pm.numtouch);
    gpm->numTouch = touches;
    for (int i = 0; i < touches; i++)
        gpm->touchEnts[i] = static_cast<GameEntity *>(pm.touchents[i]);
    memcpy(gpm->viewAngles, pm.viewangles, sizeof(vec3_t));
    gpm->viewHeight = pm.viewheight;
    // The box is copied back because the move may have changed its size.
    memcpy(gpm->mins, pm.mins, sizeof(vec3_t));
    memcpy(gpm->maxs, pm.maxs, sizeof(vec3_t));
    gpm->groundEntity = static_cast<GameEntity *>(pm.groundentity);
    gpm->waterType = pm.watertype;
    gpm->waterLevel = pm.waterlevel;

    if (SV_FirstClientMoving())
        RecordMoveStats(gpm, pm);
    if (hostdebug & HOSTDEBUG_MOVES) {
        // Prints -1 in the air, since 0 is a valid entity number.
        int ground = gpm->groundEntity ? SV_EntityNumber(gpm->groundEntity) : -1;
        Com_Printf("pmove: type %d msec %d origin (%d %d %d) vel (%d %d %d) flags 0x%02x time %d ground %i "
                   "water %d/%d touches %d probe n.z %.3f\n",
                   gpm->state.pmType, gpm->cmd.msec, gpm->state.pmOrigin[0], gpm->state.pmOrigin[1],
                   gpm->state.pmOrigin[2], gpm->state.pmVelocity[0], gpm->state.pmVelocity[1],
                   gpm->state.pmVelocity[2], gpm->state.pmFlags, gpm->state.pmTime, ground, gpm->waterType,
                   gpm->waterLevel, gpm->numTouch, pm.groundNormal[2]);
    }
}

void SV_GamePmove(GamePmove *pm)
{
    // Saved now because the bridge overwrites the flags in place.
    int before = pm->state.pmFlags;
    Pmove_Bridge(pm);
    last_pmove.time = SV_GameHost().levelTime ? SV_GameHost().levelTime() : 0;
    last_pmove.flags = pm->state.pmFlags;
    // Set only on the move where the held flag goes from clear to set; a jump kept held over later
    // moves gives 0.
    last_pmove.edge = !(before & PMF_JUMP_HELD) && (pm->state.pmFlags & PMF_JUMP_HELD) ? 1 : 0;
}

const PmoveJumpState &SV_LastPmove(void) { return last_pmove; }
const MoveStats &SV_MoveStats(void) { return move_stats; }

// Gives the map's name only while the level is in the game state, and an empty string otherwise,
// so callers need not test for null.
const char *SV_CurrentMapName(void)
{
    const GameHostServer &h = SV_GameHost();
    int state = h.levelState ? h.levelState() : Com_ServerState();
    if (state != LEVEL_STATE_GAME || !h.levelName)
        return "";
    const char *name = h.levelName();
    return name ? name : "";
}

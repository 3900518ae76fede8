// The game module host: loading, checks, life cycle, the calls into the module and the mode.
#pragma once
#include <cstdint>

#include "abi/game.h"

// What the host needs of the server's own state; the server installs it once at start-up.
// Every entry may be null: the host then uses the default named beside it.
struct GameHostServer {
    int (*maxClients)(void);         // default: the cvar maxclients, at least 1
    int (*levelState)(void);         // 0 dead, 1 loading, 2 game; default Com_ServerState
    int (*levelTime)(void);          // ms of game time; default 0
    int (*frameNum)(void);           // default 0
    int (*spawnCount)(void);         // default 0
    const char *(*levelName)(void);  // default ""
    // Stores the game frame's counter and the time RunFrame returned into the level record.
    void (*setGameFrame)(int counter, float gameTime);
    // The server world's trace and point contents; default: the collision map alone.
    void (*trace)(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                  int mask, GameTrace *out);
    int (*pointContents)(const vec3_t point);
    // The base name of the sequence an instance plays ("" when none), for the animation log.
    void (*instanceModelName)(IMarrowInst *instance, char *out, int size);
    // Hands the game's GetGametype to the query reporting.
    void (*setGametype)(const char *(*getGametype)(void));
    // Model-system glue around the module's life: choose services, forget clients, reset.
    void (*marrowSelectServices)(void);
    void (*marrowDropAll)(void);
    void (*marrowReset)(void);
    // The watchdog: heartbeat and place marks, the tracing wrappers of the import slots (all but
    // 24 and 67) and of a model instance, and whether tracing is on (sv_watchdog above 0).
    void (*watchdogBeat)(const char *place);
    void (*watchdogMark)(const char *place);
    void (*watchdogWrapImports)(GameImports *imports);
    void (*watchdogTraceInstance)(IMarrowInst *instance);
};

// Installs the server's state queries (copied; null restores the defaults).
void SV_SetGameHost(const GameHostServer *host);
const GameHostServer &SV_GameHost(void);
int SV_MaxClients(void);

// The engine services for the import table, filled by the import-table code (copied). The
// host itself fills slot 24 (null), 67 (the playercontext word), 74 and 75 (player module)
// and 81 (movement).
void SV_SetGameImportSource(const GameImports *imports);

// Life cycle.
void SV_InitGameProgs(void);
GetGameAPIFn SV_LoadGameLibrary(void);
void SV_ShutdownGameProgs(bool dropMarrowClients, bool keepMarrowServer);

// Puts an in-process game's exports in place of a module's (null detaches); for tests and tools
// that drive the server without a library. The exports are not called into beyond the entities.
void SV_AttachGameExports(GameExports *exports);

// The running module's exports (null when none) and its entities.
GameExports *SV_GameExports(void);
const GameImports *SV_GameImportTable(void);
// Tests: serve a module's exports without loading a library; null forgets them.
void SV_SetGameExportsForTest(GameExports *exports);
GameEntity *SV_EntityNum(int number);  // null outside 0..num_edicts - 1
int SV_EntityNumber(const GameEntity *ent);  // -1 when not one of the module's records

// Calls into the module.
void SV_ExecuteClientCommand(GameEntity *ent);
void SV_ClientThink(GameEntity *ent, UserCmd *cmd);
void SV_RunGameFrame(int counter);
void SV_CallGameHook(void (*fn)(void));
// Installs the watchdog's call tracing on the first entity with a model instance, once.
void SV_WatchdogTracePlayerModel(void);
int SV_GameCinematicState(void);
// The server state's calls into the module under its own names: they do nothing (0, null) while
// no module is loaded or the module lacks the export; slot is the client slot, whose entity is
// slot + 1.
void SV_GameClearPlayerContext(void);  // the int behind the playercontext import = 0
void SV_GameSetClientPing(int slot, int ping);
void SV_GameSkipCinematic(int mode);
void SV_GameClientPreDisconnect(int slot);
void SV_GameClientDisconnect(int slot);
void SV_GameClientUserinfoChanged(int slot, char *userinfo, int flag);  // the game may edit it
const char *SV_GameGametypeText(void);  // GetGametype's text, null without one
// Runs fn with the playercontext rule: the game's context int is zero during the call.
void SV_GameCallWithContext(void (*fn)(GameEntity *), GameEntity *ent);

// The single-player command capture, for the clprintf import: returns true when the game's text
// must be swallowed (the first such call prints "Unknown command" with the captured name).
bool SV_GameCaptureClprintf(void);

// The player entity ClientThink runs for, and whether it is client 1 (read by the movement).
GameEntity *SV_CurrentPlayerEntity(void);
bool SV_FirstClientMoving(void);

// The playercontext word (import slot 67 holds its address).
int **SV_PlayerContextWord(void);

// Checksums and the marker.
uint32_t SV_ModuleFileChecksum(const char *path);
uint32_t SV_GameModuleChecksum(void);
int SV_GameModuleHasMarker(void);
// 0x20 when both modules are the shipped ones or both carry the marker, else 0 (the level
// spawn adds it to the violence bits).
int SV_ModuleModeBits(void);

// Prints when sv_hostdebug has a bit of the mask.
void SV_HostDebugPrintf(int mask, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Host services of the model system on the server side.
[[noreturn]] void SV_HostError(const char *text);
int SV_HostFileLength(const char *name);
int SV_HostLoadFile(const char *name, void **buffer);
double SV_HostClock(void);
void SV_HostPrint(const char *text);

// The file names of the modules on this platform.
extern const char *const SV_GAME_LIBRARY;
extern const char *const SV_PLAYER_LIBRARY;

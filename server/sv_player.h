// The player module loader (one library for the server and client sides) and the bridge
// between the game's movement record and the engine's movement.
#pragma once
#include <cstdint>

#include "abi/game.h"
#include "abi/player.h"
#include "core/movement/pmove.h"

// Game import slots 74 and 75, and the client glue. isClient nonzero asks for the client side.
void *LoadPlayerDLL(PlayerCommonImport *common, PlayerClientImport *client, PlayerServerImport *server, int isClient);
void UnloadPlayerDLL(int isClient);
// The game module's shutdown releases the server side (and through the hook the client side).
void SV_ShutdownPlayerModule(void);
int SV_LoadPlayerLibrary(void);
int SV_TryLoadPlayerLibrary(const char *path);
// The client glue's hook, called when the server side goes while the client side is loaded.
void SV_SetPlayerUnloadHook(void (*hook)(void));
bool SV_PlayerLibraryLoaded(void);
bool SV_PlayerSideInUse(int isClient);

uint32_t SV_PlayerModuleChecksum(void);
int SV_PlayerModuleHasMarker(void);

// One game Pmove through the engine's movement.
void Pmove_Bridge(GamePmove *pm);
// Game import slot 81: the bridge plus the jump bookkeeping the sound filter reads.
void SV_GamePmove(GamePmove *pm);

struct PmoveJumpState {
    int time;   // level time of the last move
    int flags;  // pmFlags after it
    int edge;   // 1 when that move set "jump held"
};
const PmoveJumpState &SV_LastPmove(void);

// The first client's last move, for the session log's samples.
struct MoveStats {
    int moves;
    int pmType;
    float origin[3];  // units
    float velocity[3];
    int pmFlags;
    int pmTime;
    int msec;
    int buttons;
    int forwardMove, sideMove, upMove;
    int onGround;
    int waterType;
    int waterLevel;
    float probe[3];  // the ground normal of the last probe
    float slowInput;
};
const MoveStats &SV_MoveStats(void);
int SV_SnapPositionCount(void);  // debug texts naming SnapPosition so far

// The context the bridge hands its callbacks.
struct PmoveBridgeContext {
    GamePmove *game;
    GameEntity *moved;  // passed over by the server's trace; null with the game's trace setting
    int gametrace;      // sv_pmove_gametrace at the move
};

// The callbacks the bridge puts into the engine's movement record.
void SV_PmoveTrace(void *context, PmoveTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                   const vec3_t end, int mask);
int32_t SV_PmovePointContents(void *context, const vec3_t point);
int32_t SV_PmoveEntityFilter(void *context, void *ent);
void SV_PmoveDebugPrint(void *context, const char *text);

// The level's name while a level runs, else "".
const char *SV_CurrentMapName(void);

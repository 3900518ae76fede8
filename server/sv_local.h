// The server's records (server-wide, per level, per client slot) and the entries its files share.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "abi/usercmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/load_timings.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "server/server.h"
#include "core/platform/sys_crash.h"
#include "server/sv_game.h"

struct InlineModel;

// ---------------------------------------------------------------- limits

static const int MAX_CHALLENGES = 1024;
static const int MAX_CONFIGSTRINGS = CS_COUNT;
static const int MAX_CONFIGSTRING_CHARS = 64;
static const int MAX_INLINE_MODELS = 256;
static const int MAX_SV_LEVEL_NAME = 64;
static const int MAX_MAP_COMMAND = 128;
static const int MAX_USERINFO = 512;
static const int MAX_CLIENT_NAME = 32;
static const int MAX_MULTICAST = 1400;           // multicast and server demo buffers
static const int MAX_CLIENT_DATAGRAM = 16384;
static const int ENTITY_RING_PER_CLIENT = 1024;
static const int LATENCY_COUNT = 16;             // frameLatency samples, by frame number & 15
static const int RATE_MESSAGES = 10;             // datagrams the rate budget covers
static const int SV_FRAME_MSEC = 100;            // game time per game frame
static const int SV_LEVEL_START_MSEC = 1000;     // ServerLevel.time at a level's spawn
static const int COMMAND_MSEC_BUDGET = 1800;     // movement time allowed per 16 frames
static const int COMMAND_MSEC_PERIOD = 16;       // frames between renewals of the budget
static const int MAX_CINEMATIC_SKIP_FRAMES = 50;
static const int STATUS_STRING_MAX = 1400;
static const int STATUS_INFO_MAX = 1384;         // of it for the serverinfo part
static const int RATE_DEFAULT = 5000;
static const int RATE_MIN = 100;
static const int RATE_MAX = 15000;
static const int LAST_CONNECT_NEVER = -99999;
static const int UPDATE_BACKUP = 16;             // frames kept per client, by frame number & 15
static const int MAX_FAR_SOUNDS = 32;            // far-sound hints per client and frame
static const int MAX_AREA_BYTES = 32;

// ---------------------------------------------------------------- records

// A region record of a version 46 map, as stored (76 bytes); the region distance reads a and b.
struct MapRegion {
    int32_t head;
    float a;
    int32_t middle[2];
    float b;
    uint8_t tail[56];
};
static_assert(sizeof(MapRegion) == 76, "MapRegion is the file's record");

// ServerLevel.state; no other value is stored.
enum ServerState { SS_DEAD = 0, SS_LOADING = 1, SS_GAME = 2 };

// ServerClient.state.
enum ClientSlotState {
    CS_FREE = 0,
    CS_ZOMBIE = 1,     // dropped; the slot is held so the drop message can still leave
    CS_CONNECTED = 2,  // accepted, signing on
    CS_SPAWNED = 3,    // in the game, receives frames
};

struct ChallengeRecord {
    NetAddress address;
    int32_t challenge;
    int32_t time;  // engine time (ms) when it was issued
};

// From the first game start until the server shuts down.
struct ServerStatic {
    int32_t initialized;  // a game was started
    int32_t realTime;     // ms, advanced by SV_Frame; 0 at each level spawn
    char mapCommand[MAX_MAP_COMMAND];
    int32_t spawnCount;
    struct ServerClient *clients;  // clientCount records, zone memory
    int32_t clientCount;
    int32_t entityRingSize;        // clientCount x ENTITY_RING_PER_CLIENT
    int32_t entityRingNext;        // running index, used modulo entityRingSize
    EntityState *entityRing;       // zone memory
    ChallengeRecord challenges[MAX_CHALLENGES];
    FILE *demoFile;                // the server demo being recorded, or null
    SizeBuf demoMulticast;
    uint8_t demoMulticastBuf[MAX_MULTICAST];
};

// The current level; cleared at every level spawn.
struct ServerLevel {
    int32_t state;  // ServerState
    int32_t attractLoop;
    int32_t loadGame;
    uint32_t time;     // ms of the next game frame: SV_LEVEL_START_MSEC at spawn, then frameNum x 100
    int32_t frameNum;  // +1 per game frame
    int32_t gameFrameCounter;
    float gameTime;    // what the game's RunFrame returned last
    char name[MAX_SV_LEVEL_NAME];
    InlineModel *inlineModels[MAX_INLINE_MODELS];
    char configstrings[MAX_CONFIGSTRINGS][MAX_CONFIGSTRING_CHARS];
    EntityState baselines[MAX_EDICTS];  // entity states at the level's spawn, by number
    SizeBuf multicastMsg;
    uint8_t multicastBuf[MAX_MULTICAST];
};

// What a client was sent in one frame; its entity states lie in svs.entityRing.
struct ServerFrame {
    int32_t areaBytes;
    uint8_t areaBits[MAX_AREA_BYTES];  // areas connected to the view point's area
    PlayerState playerState;
    int32_t playerInstanceId;  // the player's own model instance as offered, or 0
    int32_t numEntities;
    int32_t firstEntity;  // running ring index of the first state
    int32_t sentTime;     // svs.realTime when built
};

// An event of an entity the client cannot see but is near enough to hear.
struct FarSoundHint {
    int32_t event;
    int32_t param;
    int32_t distance;  // units / 4
    vec3_t dir;        // from the entity towards the view point
};

// One client slot.
struct ServerClient {
    int32_t state;  // ClientSlotState
    char userinfo[MAX_USERINFO];
    int32_t lastFrame;  // acknowledged frame; -1 asks for a frame without delta
    UserCmd lastCmd;
    int32_t commandMsec;  // movement time left in the budget
    int32_t frameLatency[LATENCY_COUNT];
    int32_t ping;
    int32_t messageSize[RATE_MESSAGES];
    int32_t rate;
    int32_t suppressCount;
    char name[MAX_CLIENT_NAME];  // 7-bit characters
    int32_t messageLevel;        // lowest print level sent
    float clientVersion;
    SizeBuf datagram;
    uint8_t datagramBuf[MAX_CLIENT_DATAGRAM];
    FsServedFile download;  // the file of a running download, its stream null when none runs
    int32_t downloadSize;
    int32_t downloadOffset;
    int32_t lastMessage;  // realTime of the last accepted packet
    int32_t lastConnect;  // realTime of the last accepted connect
    int32_t challenge;
    int32_t gameBegun;     // the game's ClientBegin ran, so ClientDisconnect is owed
    int32_t marrowJoined;  // the model system's server side knows the client
    NetChan netchan;
    ServerFrame frames[UPDATE_BACKUP];
    FarSoundHint farSounds[MAX_FAR_SOUNDS];
    int32_t farSoundCount;
    int32_t commandDebt;    // text commands spent and not yet earned back, in thousandths
    int32_t commandStamp;   // engine time (ms) the debt was last brought up to date
    int32_t commandWarned;  // told that its excess commands are ignored, until the debt is paid
    int32_t printsSkipped;  // broadcast prints left out because its reliable message was full
};

extern ServerStatic svs;
extern ServerLevel sv;
// Set by the client-message reader before a client's commands run.
extern ServerClient *sv_client;
extern GameEntity *sv_player;

// ---------------------------------------------------------------- entries of these files

void SV_DropClient(ServerClient *cl, int reason);
// Applies cl->userinfo; flag: a client message carried it.
void SV_UserinfoChanged(ServerClient *cl, int flag);
void SV_ReadPackets(void);
void SV_ResetFrameClock(void);  // forgets the microseconds carried into the next frame
// The slot number of a client record.
inline int SV_ClientSlot(const ServerClient *cl) { return (int)(cl - svs.clients); }

// ---------------------------------------------------------------- the server's other parts

// Connecting, sign-on and client messages.
void SV_ConnectionlessPacket(void);
void SV_ReadClientMessage(ServerClient *cl);
void SVC_DirectConnect(void);  // "connect", with the packet's words already split
int SV_RconValidate(void);     // 1 when rcon_password is set and the second word equals it
int SV_IsLanAddress(NetAddress adr);

static const int MAX_MOVE_TEXT_COMMANDS = 7;  // text commands run per packet; the rest are read and ignored
static const int TEXT_COMMANDS_PER_SECOND = 10;  // a client's budget of text commands beyond its sign-on
static const int TEXT_COMMANDS_BURST = 20;
// The text-command budget (sv_user.cpp): a command free of it, whether one more fits, and one
// command spent from it (false, and the client told once, when none was left).
bool SV_CommandIsFree(const ServerClient *cl, const char *name);
bool SV_CommandBudgetLeft(ServerClient *cl);
bool SV_SpendCommand(ServerClient *cl);
void SV_ClientThinkTimed(ServerClient *cl, UserCmd *cmd);
void SV_ExecuteUserCommand(const char *text);  // one command line of sv_client
// The sign-on and download user commands; each acts on sv_client with the words already split.
void SV_New_f(void);
void SV_Configstrings_f(void);
void SV_Marrowstrings_f(void);
void SV_Baselines_f(void);
void SV_Precache_f(void);
void SV_Begin_f(void);
void SV_Nextserver_f(void);
void SV_Disconnect_f(void);
void SV_ShowServerinfo_f(void);
void SV_BeginDownload_f(void);
void SV_NextDownload_f(void);
void SV_EndDownload(ServerClient *cl);  // closes the client's download file, if one is open
// What sign-on and the move reader tell the model system's server side.
void Marrow_ServerClientConnected(int slot);
void Marrow_ServerAcknowledge(int slot, int frame);
// Sending to clients, frames and server demos.
void SV_BroadcastPrintf(int level, const char *fmt, ...) DV_PRINTF(2, 3);
void SV_SendClientMessages(void);
void SV_SendConnectingClients(void);
void SV_FlushConnectingClients(void);
void SV_RecordDemoFrame(void);
void SV_ClearEntityEvents(void);
void SV_SP_Reset(void);
// Level spawning, map side data, operator commands, autosaves, GameSpy reporting.
int SV_ClientScore(ServerClient *cl);
void SV_FreeMapSideData(void);
void SV_InitOperatorCommands(void);
void SV_Gserver_f(const char *text);  // the engine's "gserver" line, upper-cased
static const int GSERVER_WORDS = 8;   // "GSERVER" and at most seven words of the line
int SV_GserverWords(const char *text, const char **argv);
void SV_AutosaveInit(void);
void SV_AutosaveTrack(void);
void SV_CheckAutosave(void);
void SV_AutosaveReset(void);
GameEntity *SV_AutosavePlayer(void);  // the single player's entity while a timed autosave may run
void GameSpy_InitQuery(void);
void GameSpy_ReadQueries(void);
void GameSpy_CheckHeartbeat(void);
// The watchdog: its call tracing of the import table.
void SV_WatchdogTraceGameImports(GameImports *imports);
// The game's import table: filled (the host adds slots 67, 74, 75 and 81), and installed.
void SV_BuildGameImports(GameImports *out);
void SV_InstallGameImports(void);
// Sending, prints, commands, sounds and string-package prints: server/sv_send.h.
// Savegame chunks.
int SG_IsOpen(void);
void SG_WriteChunk(uint32_t id, const void *data, int length);
int SG_ReadChunk(uint32_t id, void *buffer, int length);
void *SG_ReadChunkAlloc(uint32_t id, int *length);
void GameSpy_ForceHeartbeat(void);
void Marrow_ServerLevelStart(int clientsWereConnected);
// Level spawning and the configstring table.
typedef LoadTimings LevelLoadTiming;  // the engine's record, which the client reports
extern LevelLoadTiming &sv_loadTiming;
// True for a level string a console or network command may pass on: no quotes, ";", ":",
// backslashes, control characters, "..", or a leading "/".
bool SV_PlainLevelName(const char *text);
// Whether the level a level string names ("+next", "$spot" and a leading "*" aside) is a map
// of the game; quiet, unlike SV_LevelFileFound.
bool SV_LevelExists(const char *levelString);
int SV_SoundConfigstring(int index);  // the slot of sound index 1..511
// The first place in [start, end) where text occurs, case ignored, or null.
const char *SV_FindInRange(const char *start, const char *end, const char *text);
// The entity text with a deathmatch copy of each single-player start, when deathmatch runs on a
// map that has none of its own; a zone block, or null.
char *SV_DeathmatchSpawnFallback(const char *entities);
void SV_FreeSpawnFallback(void);
void SV_InitGame(void);
void SV_Map(int attractLoop, const char *levelString, int loadGame);
// True when the level a level string names has its map file (or is a demo or cinematic);
// else prints "Can't find" with the map's path.
bool SV_LevelFileFound(const char *levelString);
void SV_SetConfigstring(int index, const char *text);  // broadcast unless the level is loading
int SV_FindIndex(const char *name, int first, int count, const char *kind);
int SV_ModelIndex(const char *name);
int SV_SoundIndex(const char *name);
int SV_EffectIndex(const char *name);
int SV_ImageIndex(const char *name);
int SV_SPIndex(const char *name);
int SV_MarrowFileIndex(const char *name);
// 1 when a baseline is worth sending: a model, effects, sound or a used effect group.
int SV_EntityHasContent(const EntityState *state);
// The server world: the area tree, entity links, queries and traces.
void SV_ClearWorld(void);
void SV_LinkEdict(GameEntity *ent);
void SV_UnlinkEdict(GameEntity *ent);
int SV_BoxEdicts(const vec3_t mins, const vec3_t maxs, GameEntity **list, int maxcount, int kind);  // kind 1 solid
int SV_PointContents(const vec3_t point);
Trace SV_ClipToEntity(GameEntity *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                      int mask);
Trace SV_TraceRaw(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                  int mask);
// Null mins or maxs mean a point.
void SV_Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
              int mask, GameTrace *out);
void SV_TraceFilter(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                    int mask, GameTrace *out, GameTraceFilterFn filter);
void SV_ConvertTrace(const Trace *in, GameTrace *out);
int SV_CompareTraceHits(const void *a, const void *b);
int SV_PointsVisible(const vec3_t p1, const vec3_t p2, int phs);  // phs 0: PVS
void SV_TraceTest_f(void);
// The map's side data.
void SV_LoadMapSideData(const char *path);
void SV_LoadMapSideDataFromMemory(const uint8_t *file, int length);
void SV_LoadMaterials(void);
int SV_ReadMaterialFile(const char *name, int depth);
int SV_DamageTexture(GameSurface *surface, int damage);
int SV_InlineModelFlags(int number);
GameSurface *SV_Surfaces(int *count);  // null without a map
GameSurface *SV_ZeroSurface(void);     // "no surface", never null
int SV_LeafRegion(int leaf);           // -1 without a table or outside it
const MapRegion *SV_Region(int index);  // null outside the table
// The distinct material kinds (top bytes of the surface flags) in surface order, up to capacity.
int SV_MaterialKinds(uint8_t *buffer, int capacity);
// The model system's server side.
void Marrow_EnsureHost(void);
void Marrow_ServerClientDropped(int slot);
int Marrow_ServerReliablePending(int slot);
// At most size bytes of pending reliable data; *allWritten is set when nothing remains.
int Marrow_ServerWriteReliable(int slot, uint8_t *buffer, int size, int *allWritten);
void Marrow_ServerBeginFrame(int slot, int frameNum);
// The instance's id as offered to the current client frame; 0 when none or not offered.
int Marrow_ServerNetOffer(IMarrowInst *instance, float priority);
int Marrow_ServerWriteUnreliable(int slot, int frameNum, float gameTime, uint8_t *buffer, int size);
void Marrow_ServerCommitFrame(int slot, int frameNum);


// The game module's contract: its records, the import table the server hands it and the
// export table it returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/cvar.h"
#include "abi/module_sizebuf.h"
#include "abi/types.h"
#include "abi/usercmd.h"

// Fixes the binary contract between the server and a game module: each side hands the other one
// table, and both then work on the same entity and client records in place. The server passes
// GameImports to the function typed GetGameAPIFn and gets GameExports back, whose edicts,
// edict_size and num_edicts describe the entity array. From then on calls run both ways, with
// EntityState and PlayerState at the head of the shared records, GameTrace carrying collision
// results and GamePmove one movement request. Member order and size are therefore the interface
// itself, and the assertions at the end pin them for builds with 4-byte pointers.
class IMarrowSystem;
class IMarrowPlayerModel;
class IMarrowObject;
class IMarrowInst;
struct PlayerCommonImport;
struct PlayerClientImport;
struct PlayerServerImport;

static const int GAME_API_VERSION = 3;
// Larger than sizeof(GameEntity), which is 360 with 4-byte pointers: the 52 bytes after the
// declared fields are already the game's own, yet a record must still reach this size.
static const int GAME_ENTITY_MIN_SIZE = 412;  // bytes of entity record the engine relies on
// Must grow or shrink together with GameImports; the size assertion after the table compares the
// two.
static const int GAME_IMPORT_SLOTS = 99;
// Capacity of GamePmove::touchEnts, so numTouch may not exceed it.
static const int GAME_MAX_TOUCH = 32;

// ---------------------------------------------------------------- entity and player records

// What the server sends of an entity; the first 116 bytes of every entity record.
struct EntityState {
    // The members run from here without padding: seven words, then three more to the instance id,
    // and so on up to the shorts at byte 92, whose 24 bytes end at 116. With no pointer among them
    // the offsets do not depend on the pointer size.
    int32_t number;
    vec3_t origin;
    vec3_t angles;
    float extraAngle;
    int32_t modelIndex;
    int32_t renderModelIndex;
    int32_t instanceId;
    uint32_t skin;
    int32_t effects;
    int32_t renderFlags;
    int32_t packedSolid;
    int32_t sound;
    int32_t soundFlags;
    // Slot i here belongs with slot i of eventParams, both arrays having three entries.
    int32_t events[3];
    int32_t eventParams[3];
    // Twelve 16-bit values keep the total a multiple of four; an odd count would add two bytes of
    // tail padding and break the size assertion.
    int16_t effectShorts[12];
};
static_assert(sizeof(EntityState) == 116, "EntityState holds no pointers: 116 bytes in every build");

// The movement part that starts the player state and the movement record (28 bytes).
struct PlayerMoveState {
    // The fields repeat the first 28 bytes of PlayerState in the same order. A change here has to
    // be made there too, and in both copy functions below.
    int32_t pmType;
    // Fixed point in a signed 16-bit value: 100 stands for 12.5 units, and the largest value,
    // 32767, for 4095.875. A coordinate beyond that range cannot be held.
    int16_t pmOrigin[3];    // 1/8 units
    int16_t pmVelocity[3];  // 1/8 units per second
    uint8_t pmFlags;
    uint8_t pmTime;
    int16_t gravity;
    int16_t deltaAngles[3];
    uint8_t pmExtra;
    // Named so that the byte at offset 27 is an ordinary member which the copy functions carry
    // along, instead of compiler padding with unspecified contents.
    uint8_t pad;
};
static_assert(sizeof(PlayerMoveState) == 28, "PlayerMoveState layout");

// What the server sends of the player; the start of every client record.
struct PlayerState {
    // These members, up to pad27, are PlayerMoveState written out in place, not a nested struct,
    // which is why conversion goes through PlayerState_GetMove and PlayerState_SetMove.
    int32_t pmType;
    int16_t pmOrigin[3];
    int16_t pmVelocity[3];
    uint8_t pmFlags;
    uint8_t pmTime;
    int16_t gravity;
    int16_t deltaAngles[3];
    uint8_t pmExtra;
    uint8_t pad27;
    vec3_t viewAngles;
    vec3_t viewOffset;
    vec3_t kickAngles;
    vec3_t auxAngles;
    // Holds eighths of a unit although the type is float, unlike the view offset and angles around
    // it; multiply by 0.125 to get world units, so 80.0 means 10 units.
    vec3_t remoteViewOrigin;  // 1/8 units
    vec3_t remoteViewAngles;
    int32_t remoteViewParam;
    int32_t remoteViewActive;
    // A pointer is meaningful only inside this process. It is also the one member whose size
    // varies between builds: with 8-byte pointers it moves from 108 to 112 and pushes everything
    // after it along, so stateByteA lands at 122 instead of 114.
    IMarrowInst *modelInstance;  // never sent
    uint8_t unused112[2];
    uint8_t stateByteA;
    uint8_t pad115;
    uint8_t stateByteB;
    uint8_t pad117;
    int16_t stateShort;
    uint8_t stateByteC;
    uint8_t stateByteD;
    uint8_t stateByteE;
    // Filler that brings blend to offset 132 in the 32-bit layout; its length has to change if a
    // member before it does.
    uint8_t unused123[9];
    float blend[4];
    float fov;
    int32_t rdFlags;
    int16_t frameExtraShort;
    uint8_t frameExtraByte;
    uint8_t unused159[5];
    // Indexed by the STAT_ constants below; entries are signed 16-bit, so a larger number does not
    // fit.
    int16_t stats[16];
    uint8_t pairBytes[2];
    uint8_t stateByteF;
    uint8_t cinematicFreeze;
};
// The offset is checked outside the 32-bit block because the pointer member comes much later, so
// it cannot disturb this part.
static_assert(offsetof(PlayerState, viewAngles) == 28, "the movement part comes first in every build");

// Index into PlayerState::stats, not a byte offset: entry 1 sits two bytes into the array.
static const int STAT_HEALTH = 1;
static const int STAT_SCORE = 10;

// The movement part of a player state, copied field by field.
inline void PlayerState_GetMove(const PlayerState *ps, PlayerMoveState *out)
{
    // Copying by member keeps the two types independent: no cast of one struct to the other is
    // needed, and a reordering in either one would still copy the right values.
    out->pmType = ps->pmType;
    // The three short vectors all have three components, so one loop serves them.
    for (int i = 0; i < 3; i++) {
        out->pmOrigin[i] = ps->pmOrigin[i];
        out->pmVelocity[i] = ps->pmVelocity[i];
        out->deltaAngles[i] = ps->deltaAngles[i];
    }
    out->pmFlags = ps->pmFlags;
    out->pmTime = ps->pmTime;
    out->gravity = ps->gravity;
    out->pmExtra = ps->pmExtra;
    // The spare byte is copied too, so the output has all 28 bytes set and two states can be
    // compared as raw memory.
    out->pad = ps->pad27;
}

// The reverse of PlayerState_GetMove: it overwrites the first 28 bytes of the player state and
// leaves the view angles, stats and everything else after them as they were. Reading with one and
// writing back with the other changes nothing.
inline void PlayerState_SetMove(PlayerState *ps, const PlayerMoveState *in)
{
    ps->pmType = in->pmType;
    for (int i = 0; i < 3; i++) {
        ps->pmOrigin[i] = in->pmOrigin[i];
        ps->pmVelocity[i] = in->pmVelocity[i];
        ps->deltaAngles[i] = in->deltaAngles[i];
    }
    ps->pmFlags = in->pmFlags;
    ps->pmTime = in->pmTime;
    ps->gravity = in->gravity;
    ps->pmExtra = in->pmExtra;
    ps->pad27 = in->pad;
}

// The client record as the engine reads and writes it; the rest belongs to the game.
struct GameClient {
    // Must stay first, since a pointer to the client record is also a pointer to its player state.
    PlayerState ps;
    // Directly follows the player state, so a size change in PlayerState moves it, and with it the
    // start of the game's own client fields.
    int32_t ping;  // written by the server every frame
};

// Area links are laid out by the server world; the game only carries the two pointers.
struct GameAreaLink;

// The entity record as the engine reads and writes it; the game's own fields follow it and the
// whole record is at least GAME_ENTITY_MIN_SIZE bytes.
struct GameEntity {
    // Must stay first: the sent state is found at the start of the entity record.
    EntityState s;
    // Check for null before reaching for the player state; most of what PlayerState offers does
    // not apply to an entity that has none.
    GameClient *client;  // null for entities without a client
    int32_t inuse;
    int32_t linkCount;
    GameAreaLink *areaPrev;
    GameAreaLink *areaNext;
    // With -1 the entries of clusterNums are not to be read and headnode is used instead;
    // otherwise this is the number of valid entries, at most 32.
    int32_t clusterCount;  // -1: the head node stands for the clusters
    int32_t clusterNums[32];
    int32_t headnode;
    int32_t areaNum;
    int32_t areaNum2;
    int32_t svflags;
    vec3_t mins, maxs;
    vec3_t absMin, absMax, size;
    // Takes the GameSolid values. It is stored as int32_t because the width of a plain enum is
    // left to the compiler, while the record needs exactly four bytes.
    int32_t solid;
    int32_t clipMask;
    GameEntity *owner;
    // The last member the engine side declares; the game's fields start right after it, at byte
    // 360 with 4-byte pointers, so adding a member here would overlap them.
    IMarrowInst *marrowInstance;
};

// Bits for GameEntity::svflags, to be tested with & because several may be set together.
static const int SVF_NOCLIENT = 0x1;
static const int SVF_ANIMLOG = 0x4;

// The values are written out because they cross the module boundary as plain integers in
// GameEntity::solid; inserting a name in the middle must not renumber the others.
enum GameSolid { SOLID_NOT = 0, SOLID_TRIGGER = 1, SOLID_BBOX = 2, SOLID_BSP = 3, SOLID_BSP2 = 4 };

// ---------------------------------------------------------------- traces and movement

// One surface of the map as the game sees it.
struct GameSurface {
    float textureVecs[8];
    // Cast to unsigned before shifting the kind down: 0x05000000 gives 5 either way, but with the
    // top bit set a signed shift brings in ones, so 0x80000000 would yield -128 instead of 128.
    int32_t flags;  // bits 24-31: the material kind
    int32_t value;
    // A fixed 32-byte array inside the record, so a surface can be copied as a whole without
    // following a pointer.
    char name[32];
};
static_assert(sizeof(GameSurface) == 72, "GameSurface layout");

// A trace result as the game receives it.
struct GameTrace {
    uint8_t allsolid;
    uint8_t startsolid;
    // Spells out the two bytes the compiler would otherwise insert to align fraction to offset 4.
    uint8_t pad[2];
    float fraction;
    vec3_t endpos;
    CPlane plane;
    // A null check says nothing here. Code may read flags and name directly, and recognises the
    // absence of a surface by its zero contents.
    GameSurface *surface;  // never null: an all-zero record stands for none
    int32_t contents;
    GameEntity *ent;
    int32_t reserved;  // always -1
};

// The result comes first here, while GameImports::trace takes it last, and there is no pass entity
// or mask. The two signatures are therefore not interchangeable: the game needs a function of its
// own that supplies those arguments.
typedef void (*GamePmoveTraceFn)(GameTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                 const vec3_t end);
// Same signature as GameImports::pointcontents, so that import can be stored in the movement
// record directly.
typedef int (*GamePmovePointContentsFn)(const vec3_t point);
typedef int (*GamePmoveEntityFilterFn)(GameEntity *ent);

// The game's player-movement record, bridged to the engine's movement by the server.
struct GamePmove {
    // The caller fills this before the call and reads the moved state back from the same place, so
    // a copy is needed if the old state is still wanted.
    PlayerMoveState state;  // in and out
    UserCmd cmd;            // in and out
    int32_t snapInitial;    // in: nonzero asks for the initial snap
    // Number of valid touchEnts entries after the call; the slots past it carry no result.
    int32_t numTouch;       // out
    GameEntity *touchEnts[GAME_MAX_TOUCH];
    vec3_t viewAngles;  // out
    float viewHeight;   // out
    // Set before the call, but reread them afterwards, because the movement may hand back a
    // different box.
    vec3_t mins, maxs;  // in and out
    GameEntity *groundEntity;
    int32_t waterType;
    int32_t waterLevel;
    // This and the next two are supplied by the game for the duration of one request. Since each
    // may be null, the side that runs the movement tests it before calling.
    GamePmoveTraceFn trace;                  // may be null
    GamePmovePointContentsFn pointContents;  // may be null
    GamePmoveEntityFilterFn entityFilter;    // may be null
    float slowFactor;                        // in: the engine movement's slow factor
};

// ---------------------------------------------------------------- import table

typedef int (*GameTraceFilterFn)(const GameTrace *trace, const float *start, const float *end);

// The 99 engine services, in their fixed slot order.
struct GameImports {
    // A module reaches a service purely by its position, so entries may not be inserted, removed
    // or swapped. Slot n lies at n times the pointer size: trace, slot 52, is at byte 208 in a
    // 32-bit build.
    int (*modelindex)(const char *name);                                                   // 0
    int (*soundindex)(const char *name);                                                   // 1
    int (*effectindex)(const char *name);                                                  // 2
    int (*imageindex)(const char *name);                                                   // 3
    void (*soundremove)(const char *name);                                                 // 4
    int (*addressbanned)(const char *text);                                                // 5
    void (*marrowregisterall)(void);                                                       // 6
    void (*setmodel)(GameEntity *ent, const char *name);                                   // 7
    void (*setrendermodel)(GameEntity *ent, const char *name);                             // 8
    int (*argc)(void);                                                                     // 9
    const char *(*argv)(int i);                                                            // 10
    const char *(*args)(void);                                                             // 11
    // This and the other print entries ending in "..." get no type conversion from the table:
    // floats arrive as double, and the arguments must match the format exactly.
    void (*bprintf)(int level, const char *fmt, ...);                                      // 12
    void (*dprintf)(const char *fmt, ...);                                                 // 13
    void (*cprintf)(GameEntity *ent, int level, const char *fmt, ...);                     // 14
    void (*clprintf)(GameEntity *ent, GameEntity *sender, int team, const char *fmt, ...); // 15
    void (*welcomeprint)(GameEntity *ent);                                                 // 16
    void (*centerprintf)(GameEntity *ent, const char *fmt, ...);                           // 17
    void (*cinprintf)(GameEntity *ent, short a, short b, uint8_t c, const char *text);     // 18
    void (*captionprint)(GameEntity *ent, unsigned short id);                              // 19
    void (*captionprintent)(GameEntity *ent, unsigned short id);                           // 20
    void (*forceconnotify)(void);                                                          // 21
    void (*sound)(GameEntity *ent, int channel, int soundindex, float volume, float attenuation, float timeofs,
                  int toOneClient);                                                        // 22
    void (*positioned_sound)(const vec3_t origin, GameEntity *ent, int channel, int soundindex, float volume,
                             float attenuation, float timeofs, int toOneClient);           // 23
    // Keeps its place so that damagetexture stays in slot 25. It holds null and is not callable.
    void *unused24;                                                                        // 24: null
    int (*damagetexture)(GameSurface *surface, int damage);                                // 25
    int (*getmaterials)(uint8_t *buffer, int capacity);                                    // 26
    void (*loadingprogress)(float value);                                                  // 27
    // The sends take no payload and the Write calls below name no recipient, so the two halves
    // meet in the engine: write the message completely first, then send it with multicast,
    // multicastexclude or unicast.
    void (*multicast)(const vec3_t origin, int kind);                                      // 28
    void (*multicastexclude)(const vec3_t origin, int kind, int excluded);                 // 29
    void (*unicast)(GameEntity *ent, int reliable);                                        // 30
    void (*WriteChar)(int value);                                                          // 31
    void (*WriteByte)(int value);                                                          // 32
    void (*WriteShort)(int value);                                                         // 33
    void (*WriteLong)(int value);                                                          // 34
    void (*WriteFloat)(float value);                                                       // 35
    void (*WriteString)(const char *text);                                                 // 36
    void (*WritePosition)(const vec3_t pos);                                               // 37
    void (*WriteDir)(const vec3_t dir);                                                    // 38
    void (*WriteAngle)(float angle);                                                       // 39
    // Unlike the Write calls above, the SZ_ entries work on a buffer the module passes in, which
    // is prepared with SZ_Init in slot 69.
    void (*SZ_WriteByte)(ModuleSizeBuf *buf, int value);                                   // 40
    void (*SZ_WriteShort)(ModuleSizeBuf *buf, int value);                                  // 41
    void (*SZ_WriteLong)(ModuleSizeBuf *buf, int value);                                   // 42
    void (*ReliableWriteByteToClient)(int value, int slot);                                // 43
    void (*ReliableWriteDataToClient)(const void *data, int length, int slot);             // 44
    int (*DirToByte)(const vec3_t dir);                                                    // 45
    void (*SendPlayernameColors)(GameEntity *ent, int length, int code, const void *data); // 46
    void (*SP_Register)(const char *package);                                              // 47
    void (*SP_Print)(GameEntity *ent, unsigned short id, ...);                             // 48
    void (*SP_Print_Obit)(GameEntity *ent, unsigned short id, ...);                        // 49
    // The only one of the string-package printers that writes into memory of the caller, hence the
    // buffer and its size ahead of the id.
    const char *(*SP_SPrint)(char *buffer, int size, unsigned short id, ...);              // 50
    const char *(*SP_GetStringText)(unsigned short id);                                    // 51
    int (*trace)(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                 int mask, GameTrace *out);                                                // 52
    // Same arguments as trace plus a callback, which receives the trace and its two end points.
    int (*tracefilter)(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                       GameEntity *passent, int mask, GameTrace *out, GameTraceFilterFn filter); // 53
    int (*pointcontents)(const vec3_t point);                                              // 54
    float (*regiondistance)(const vec3_t point);                                           // 55
    int (*inPVS)(const vec3_t a, const vec3_t b);                                          // 56
    int (*inPHS)(const vec3_t a, const vec3_t b);                                          // 57
    void (*SetAreaPortalState)(int portal, int open);                                      // 58
    int (*AreasConnected)(int areaA, int areaB);                                           // 59
    IMarrowSystem *(*GetMarrow)(void);                                                     // 60
    IMarrowPlayerModel *(*NewPlayerModelInfo)(const char *name);                           // 61
    int (*LoadMarrowFile)(const char *directory, const char *name, char **text);           // 62
    // Both the remaining count and the cursor are passed by address, so they carry the position
    // from one call to the next; keep the same two variables through the loop.
    int (*ReadLine)(int *remaining, const char **cursor, char *line);                      // 63
    void (*PreloadMSQ)(const char *directory, const char *name);                           // 64
    int (*RegisterMSQSequences)(const char *directory, const char *list, IMarrowObject *out); // 65
    void (*TurnOffPartsFromMSQ)(const char *directory, const char *name, IMarrowObject *object,
                                IMarrowInst *instance);                                    // 66
    // The only slot besides 24 that is not a function: the module dereferences it instead of
    // calling it. It is still one pointer wide, so the slot arithmetic holds.
    int **playercontext;                                                                   // 67: data word
    void (*configstring)(int index, const char *text);                                     // 68
    void (*SZ_Init)(ModuleSizeBuf *buf, uint8_t *data, int length);                        // 69
    void (*SZ_Clear)(ModuleSizeBuf *buf);                                                  // 70
    void (*SZ_Write)(ModuleSizeBuf *buf, const void *data, int length);                    // 71
    void (*error)(const char *fmt, ...);                                                   // 72
    void (*dedicatedprint)(const char *text);                                              // 73
    // The isClient value given here selects the copy again in UnloadPlayerDLL, so both calls must
    // pass the same one.
    void *(*LoadPlayerDLL)(PlayerCommonImport *common, PlayerClientImport *client, PlayerServerImport *server,
                           int isClient);                                                  // 74
    void (*UnloadPlayerDLL)(int isClient);                                                 // 75
    float (*flrand)(float min, float max);                                                 // 76
    int (*irand)(int min, int max);                                                        // 77
    void (*linkentity)(GameEntity *ent);                                                   // 78
    void (*unlinkentity)(GameEntity *ent);                                                 // 79
    int (*BoxEdicts)(const vec3_t mins, const vec3_t maxs, GameEntity **list, int maxcount, int kind); // 80
    void (*Pmove)(GamePmove *pm);                                                          // 81
    // Memory from here goes back through TagFree, or together with its whole tag through FreeTags,
    // and not through the module's own free, which may belong to a different heap.
    void *(*TagMalloc)(int size, int tag);                                                 // 82
    void (*TagFree)(void *block);                                                          // 83
    void (*FreeTags)(int tag);                                                             // 84
    int (*WriteChunk)(uint32_t id, const void *data, int length);                          // 85
    int (*ReadChunk)(uint32_t id, void *buffer, int capacity, void **block);               // 86
    // The returned record is the Cvar of abi/cvar.h, read in place, so its layout is part of this
    // contract too.
    Cvar *(*cvar)(const char *name, const char *value, int flags, CvarCallback callback);  // 87
    Cvar *(*cvar_set)(const char *name, const char *value);                                // 88
    void (*cvar_setvalue)(const char *name, float value);                                  // 89
    // May leave the value alone: a cvar marked CVAR_MODULELOCKED ignores forced sets that come
    // from modules.
    Cvar *(*cvar_forceset)(const char *name, const char *value);                           // 90
    char *(*cvar_info)(int bit);                                                           // 91
    float (*cvar_value)(const char *name);                                                 // 92
    // A buffer obtained here is returned through FS_FreeFile once the contents have been used.
    int (*FS_LoadFile)(const char *name, void **buffer);                                   // 93
    void (*FS_FreeFile)(void *buffer);                                                     // 94
    const char *(*FS_Gamedir)(void);                                                       // 95
    void (*FS_CreatePath)(const char *path);                                               // 96
    int (*FS_FileExists)(const char *name);                                                // 97
    void (*AddCommandString)(const char *text);                                            // 98
};
// Catches a missing or extra slot, but not two swapped ones; the offset assertions at the end add
// a few fixed points inside the table.
static_assert(sizeof(GameImports) == GAME_IMPORT_SLOTS * sizeof(void *), "GameImports is 99 words");

// ---------------------------------------------------------------- export table

struct GameExports {
    // Comes first so that it can be read and compared with GAME_API_VERSION before relying on the
    // rest of the table.
    int32_t apiversion;
    void (*Init)(void);
    void (*Shutdown)(void);
    void (*SpawnEntities)(const char *mapname, const char *entities, const char *spawnpoint);
    // The word is an intptr_t, which can hold a pointer as well as an integer whatever the pointer
    // size.
    void (*WriteGame)(intptr_t word);
    // Zero means success, so a plain truth test on the result selects the failure case.
    int (*ReadGame)(intptr_t word);  // 0 on success
    void (*WriteLevel)(intptr_t word);
    void (*ReadLevel)(intptr_t word);
    // Entries marked this way are optional, and the caller tests them for null before each call.
    // The unmarked ones carry no such allowance.
    int (*ClientPreConnect)(GameEntity *ent, char *userinfo);  // may be null
    int (*ClientConnect)(GameEntity *ent, char *userinfo);
    void (*ClientBegin)(GameEntity *ent);
    void (*ClientUserinfoChanged)(GameEntity *ent, char *userinfo, int flag);
    void (*ClientDisconnect)(GameEntity *ent);
    void (*ClientCommand)(GameEntity *ent);
    void (*ClientThink)(GameEntity *ent, UserCmd *cmd);
    void (*ClientPreDisconnect)(GameEntity *ent);  // may be null
    // Null and a function returning nonzero must lead to the same decision, so the null test
    // cannot simply skip the save.
    int (*SaveAllowed)(intptr_t word);             // may be null: saving allowed
    void (*SavesLeft)(void);                       // may be null
    void (*GetGameStats)(void);                    // may be null
    void (*UpdateInven)(void);                     // may be null
    const char *(*GetGametype)(void);              // may be null
    uint8_t (*CinematicState)(void);               // may be null
    void (*SkipCinematic)(int mode);
    float (*RunFrame)(int counter);
    // Step through this array by edict_size bytes and not with GameEntity pointer arithmetic. With
    // records of 412 bytes entity 3 starts at byte 1236, while edicts + 3 would point to byte 1080
    // in a 32-bit build.
    GameEntity *edicts;
    int32_t edict_size;
    // A data word in the table and not a call: the server sees the game's current count only by
    // reading it again from here.
    int32_t num_edicts;
    int32_t max_edicts;
};
// The module has to keep the import pointer it receives, as no other entry passes it again, and
// the table it returns must outlive the call.
typedef GameExports *(*GetGameAPIFn)(GameImports *imports);

// ---------------------------------------------------------------- the outside modules' layout

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(EntityState, origin) == 4);
// Offsets are written as literal numbers, not computed from the struct, so an accidental change to
// a member fails the build instead of shifting data for modules compiled separately.
static_assert(offsetof(EntityState, angles) == 16);
static_assert(offsetof(EntityState, extraAngle) == 28);
static_assert(offsetof(EntityState, modelIndex) == 32);
static_assert(offsetof(EntityState, renderModelIndex) == 36);
static_assert(offsetof(EntityState, instanceId) == 40);
static_assert(offsetof(EntityState, skin) == 44);
static_assert(offsetof(EntityState, effects) == 48);
static_assert(offsetof(EntityState, renderFlags) == 52);
static_assert(offsetof(EntityState, packedSolid) == 56);
static_assert(offsetof(EntityState, sound) == 60);
static_assert(offsetof(EntityState, soundFlags) == 64);
static_assert(offsetof(EntityState, events) == 68);
static_assert(offsetof(EntityState, eventParams) == 80);
static_assert(offsetof(EntityState, effectShorts) == 92);

static_assert(offsetof(PlayerState, pmOrigin) == 4);
// 4 plus three 2-byte components: the velocity follows the origin without a gap although it starts
// off a 4-byte boundary.
static_assert(offsetof(PlayerState, pmVelocity) == 10);
static_assert(offsetof(PlayerState, pmFlags) == 16);
static_assert(offsetof(PlayerState, pmTime) == 17);
static_assert(offsetof(PlayerState, gravity) == 18);
static_assert(offsetof(PlayerState, deltaAngles) == 20);
static_assert(offsetof(PlayerState, pmExtra) == 26);
static_assert(offsetof(PlayerState, viewOffset) == 40);
static_assert(offsetof(PlayerState, kickAngles) == 52);
static_assert(offsetof(PlayerState, auxAngles) == 64);
static_assert(offsetof(PlayerState, remoteViewOrigin) == 76);
static_assert(offsetof(PlayerState, remoteViewAngles) == 88);
static_assert(offsetof(PlayerState, remoteViewParam) == 100);
static_assert(offsetof(PlayerState, remoteViewActive) == 104);
static_assert(offsetof(PlayerState, modelInstance) == 108);
static_assert(offsetof(PlayerState, stateByteA) == 114);
static_assert(offsetof(PlayerState, stateByteB) == 116);
static_assert(offsetof(PlayerState, stateShort) == 118);
static_assert(offsetof(PlayerState, stateByteC) == 120);
static_assert(offsetof(PlayerState, stateByteD) == 121);
static_assert(offsetof(PlayerState, stateByteE) == 122);
static_assert(offsetof(PlayerState, blend) == 132);
static_assert(offsetof(PlayerState, fov) == 148);
static_assert(offsetof(PlayerState, rdFlags) == 152);
static_assert(offsetof(PlayerState, frameExtraShort) == 156);
static_assert(offsetof(PlayerState, frameExtraByte) == 158);
static_assert(offsetof(PlayerState, stats) == 164);
// Entry 1 of 2-byte stats: 164 + 2. The score, entry 10, follows the same rule with 164 + 20 =
// 184.
static_assert(offsetof(PlayerState, stats) + STAT_HEALTH * 2 == 166);
static_assert(offsetof(PlayerState, stats) + STAT_SCORE * 2 == 184);
static_assert(offsetof(PlayerState, pairBytes) == 196);
static_assert(offsetof(PlayerState, stateByteF) == 198);
static_assert(offsetof(PlayerState, cinematicFreeze) == 199);
static_assert(sizeof(PlayerState) == 200);
static_assert(offsetof(GameClient, ping) == 200);

// Equals sizeof(EntityState), so no padding lies between them here; 8-byte pointers would move it
// to 120.
static_assert(offsetof(GameEntity, client) == 116);
static_assert(offsetof(GameEntity, inuse) == 120);
static_assert(offsetof(GameEntity, linkCount) == 124);
static_assert(offsetof(GameEntity, areaPrev) == 128);
static_assert(offsetof(GameEntity, areaNext) == 132);
static_assert(offsetof(GameEntity, clusterCount) == 136);
static_assert(offsetof(GameEntity, clusterNums) == 140);
// 140 plus 32 cluster numbers of 4 bytes; changing the array length moves every later member.
static_assert(offsetof(GameEntity, headnode) == 268);
static_assert(offsetof(GameEntity, areaNum) == 272);
static_assert(offsetof(GameEntity, areaNum2) == 276);
static_assert(offsetof(GameEntity, svflags) == 280);
static_assert(offsetof(GameEntity, mins) == 284);
static_assert(offsetof(GameEntity, maxs) == 296);
static_assert(offsetof(GameEntity, absMin) == 308);
static_assert(offsetof(GameEntity, absMax) == 320);
static_assert(offsetof(GameEntity, size) == 332);
static_assert(offsetof(GameEntity, solid) == 344);
static_assert(offsetof(GameEntity, clipMask) == 348);
static_assert(offsetof(GameEntity, owner) == 352);
static_assert(offsetof(GameEntity, marrowInstance) == 356);
static_assert(sizeof(GameEntity) == 360);

static_assert(offsetof(GameTrace, startsolid) == 1);
static_assert(offsetof(GameTrace, fraction) == 4);
static_assert(offsetof(GameTrace, endpos) == 8);
static_assert(offsetof(GameTrace, plane) == 20);
// Also fixes the size of CPlane, which is declared elsewhere: 40 - 20 leaves it 20 bytes.
static_assert(offsetof(GameTrace, surface) == 40);
static_assert(offsetof(GameTrace, contents) == 44);
static_assert(offsetof(GameTrace, ent) == 48);
static_assert(offsetof(GameTrace, reserved) == 52);
static_assert(sizeof(GameTrace) == 56);

static_assert(offsetof(GamePmove, cmd) == 28);
// Holds UserCmd to 24 bytes, since it starts at 28.
static_assert(offsetof(GamePmove, snapInitial) == 52);
static_assert(offsetof(GamePmove, numTouch) == 56);
static_assert(offsetof(GamePmove, touchEnts) == 60);
// 60 plus GAME_MAX_TOUCH pointers of 4 bytes, so the touch limit is part of the layout and cannot
// be raised alone.
static_assert(offsetof(GamePmove, viewAngles) == 188);
static_assert(offsetof(GamePmove, viewHeight) == 200);
static_assert(offsetof(GamePmove, mins) == 204);
static_assert(offsetof(GamePmove, maxs) == 216);
static_assert(offsetof(GamePmove, groundEntity) == 228);
static_assert(offsetof(GamePmove, waterType) == 232);
static_assert(offsetof(GamePmove, waterLevel) == 236);
static_assert(offsetof(GamePmove, trace) == 240);
static_assert(offsetof(GamePmove, pointContents) == 244);
static_assert(offsetof(GamePmove, entityFilter) == 248);
static_assert(offsetof(GamePmove, slowFactor) == 252);
static_assert(sizeof(GamePmove) == 256);

// Slot number times the 4-byte pointer. Together these five pins narrow down where a table edit
// went wrong: a slot lost between 52 and 67 leaves this one intact and fails the next.
static_assert(offsetof(GameImports, trace) == 52 * 4);
static_assert(offsetof(GameImports, playercontext) == 67 * 4);
static_assert(offsetof(GameImports, LoadPlayerDLL) == 74 * 4);
static_assert(offsetof(GameImports, Pmove) == 81 * 4);
static_assert(offsetof(GameImports, AddCommandString) == 98 * 4);

static_assert(offsetof(GameExports, Init) == 4);
static_assert(offsetof(GameExports, SpawnEntities) == 12);
static_assert(offsetof(GameExports, ClientPreConnect) == 32);
static_assert(offsetof(GameExports, ClientConnect) == 36);
static_assert(offsetof(GameExports, ClientThink) == 56);
static_assert(offsetof(GameExports, SaveAllowed) == 64);
static_assert(offsetof(GameExports, GetGametype) == 80);
static_assert(offsetof(GameExports, CinematicState) == 84);
static_assert(offsetof(GameExports, SkipCinematic) == 88);
static_assert(offsetof(GameExports, RunFrame) == 92);
// Follows the 24 words made up of the version and 23 functions, so adding an export function would
// move the entity array description.
static_assert(offsetof(GameExports, edicts) == 96);
static_assert(offsetof(GameExports, edict_size) == 100);
static_assert(offsetof(GameExports, num_edicts) == 104);
static_assert(offsetof(GameExports, max_edicts) == 108);
// 28 words of 4 bytes, from apiversion to max_edicts.
static_assert(sizeof(GameExports) == 112);
#endif

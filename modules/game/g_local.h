// The stand-in game module's shared state.
#pragma once
#include "abi/game.h"
#include "abi/player.h"

#define G_EXPORT extern "C" __attribute__((visibility("default")))

static const int G_MAX_EDICTS = 256;
static const int G_MAX_CLIENTS = 32;  // a full multiplayer server
static const int G_NAME_MAX = 32;
static const int G_INFO_MAX = 512;
static const int G_DEFAULT_HEALTH = 100;
static const float G_FRAME_SECONDS = 0.1f;
static const float G_SPINNER_DEFAULT_SPEED = 10.0f;  // degrees per frame
static const int G_SPINNER_SOUND_FLAGS = 0xC3;  // loop volume 192 (bits 3..7), a short fall-off (code 3)
static const int G_MAX_SPAWN_SPOTS = 64;
static const int G_CS_AMBIENT_SET = 12;  // configstrings the client reads the level's sound sets from
static const int G_CS_MUSIC_SET = 13;

// The game's own entity record: the engine's part, then fields only the game reads.
struct Edict {
    GameEntity e;
    char classname[G_NAME_MAX];
    float speed;  // spinners: yaw degrees per frame
    int32_t health;
    uint8_t reserved[16];
};
static_assert(sizeof(Edict) >= GAME_ENTITY_MIN_SIZE, "the engine relies on at least 412 bytes");

struct GClient {
    GameClient base;
    char name[G_NAME_MAX];
    int32_t score;
};

extern const GameImports *gi;
extern Edict g_edicts[G_MAX_EDICTS];
extern GClient g_clients[G_MAX_CLIENTS];
extern GameExports g_exports;
extern int g_maxclients;
extern vec3_t g_spawnOrigin;
extern float g_spawnYaw;

// The level's deathmatch spots (info_player_deathmatch), in map order.
struct SpawnSpot {
    vec3_t origin;
    float yaw;
};
extern SpawnSpot g_dmSpots[G_MAX_SPAWN_SPOTS];
extern int g_numDmSpots;

// Prints through the engine's developer print when the slot is filled.
void G_Dprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
Edict *G_Spawn(void);  // null when the table is full
void G_Link(Edict *ent);
void G_SpawnEntities(const char *mapname, const char *entities, const char *spawnpoint);

// Info strings of the userinfo (512 bytes, backslash-separated).
void G_InfoValue(const char *info, const char *key, char *out, int size);
bool G_InfoSet(char *info, int size, const char *key, const char *value);

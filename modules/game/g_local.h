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
static const int G_PM_FREEZE = 5;  // the movement type that holds a player still
static const int G_CS_AMBIENT_SET = 12;  // configstrings the client reads the level's sound sets from
static const int G_CS_MUSIC_SET = 13;
static const int G_CS_MAXCLIENTS = 31;     // the player count the name tags walk
static const int G_CS_SHOWNAMES = 32;      // name tags carry the players' names
static const int G_CS_PLAYERS = 1415;      // + slot: name, team field and model field, backslash-separated
static const int PRINT_MEDIUM = 1;
static const int PRINT_HIGH = 2;
static const int PRINT_CHAT = 3;
static const int MASK_PLAYER = 0x2010003;
static const int MASK_SHOT = 0x2000003;  // solid, windows and bodies: not the player clip

// The status-bar statistics the stand-in fills (health and score are the engine's own indexes).
static const int G_STAT_ROUNDS = 2, G_STAT_AMMO = 3, G_STAT_ARMOUR = 5, G_STAT_WEAPON = 6, G_STAT_LAYOUTS = 9;
static const int G_LAYOUT_SHOWN = 0x1;  // stats[9]: the layout program is drawn
// The sample pistol: the weapon the HUD names, its magazine and the spare rounds one starts with.
static const int16_t G_SAMPLE_WEAPON = 3, G_SAMPLE_ROUNDS = 12, G_SAMPLE_AMMO = 48, G_SAMPLE_ARMOUR = 50;
// The pistol as the player state's weapon number (the client draws that weapon's view model).
static const uint8_t G_PISTOL_NUMBER = 1;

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
    int32_t deaths;
    int16_t cmdAngles[3];   // the last command's angles: spawns turn the view through the delta
    float nextShot;         // level time the pistol fires again
    bool attackHeld;
    bool showScores;        // held score key or the score command
    bool restored;          // a loaded save holds this slot: ClientBegin puts the player back
    float enterTime;        // level time of ClientBegin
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
extern char g_playerModel[G_NAME_MAX];  // the level's model for players ("*n"), empty without one
extern float g_levelTime;
extern char g_mapName[G_NAME_MAX];
extern float g_intermission;  // level time the intermission began, 0 while the level runs

// Prints through the engine's developer print when the slot is filled.
void G_Dprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
Edict *G_Spawn(void);  // null when the table is full
void G_Link(Edict *ent);
void G_SpawnEntities(const char *mapname, const char *entities, const char *spawnpoint);

inline Edict *EdictOf(GameEntity *ent) { return reinterpret_cast<Edict *>(ent); }
inline GClient *ClientOf(GameEntity *ent) { return reinterpret_cast<GClient *>(ent->client); }
inline int EntityNumber(GameEntity *ent) { return (int)(EdictOf(ent) - g_edicts); }
bool G_Deathmatch(void);

// Players (g_main.cpp): put a player on a free spot with full health, armour and ammunition.
void G_PutOnSpot(GameEntity *ent);
void G_SetViewAngles(GameEntity *ent, const vec3_t angles);

// The sample pistol (g_weapon.cpp).
void G_PrecacheWeapon(void);  // a new level: the indexes are made again at its first shot
void G_HoldPistol(GameEntity *ent);  // the player state names the pistol as the held weapon
void G_FireWeapon(GameEntity *ent);
void G_Reload(GameEntity *ent);

// Scores (g_score.cpp): the scoreboard as a layout program, the score command, the frag limit
// and the intermission that follows it.
void G_ScoreCommand(GameEntity *ent);
void G_ScoresChanged(void);
void G_CheckFragLimit(void);
void G_RunIntermission(void);
void G_ResetScores(void);

// Info strings of the userinfo (512 bytes, backslash-separated).
void G_InfoValue(const char *info, const char *key, char *out, int size);
bool G_InfoSet(char *info, int size, const char *key, const char *value);

// The stand-in game module: entry point, clients, the frame and saving through the save host.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "modules/game/g_local.h"

static const uint32_t CHUNK_GAME = 0x4456434E;   // "DVCN": marks a save of this engine's modules
static const uint32_t CHUNK_LEVEL = 0x44564C56;  // "DVLV"
static const int32_t SAVE_VERSION = 1;
static const int PRINT_CHAT = 3;
static const int PRINT_HIGH = 2;
// The status-bar statistics the stand-in fills: the weapon the HUD names (the sample pistol),
// its rounds and spare ammunition, and armour in percent.
static const int G_STAT_ROUNDS = 2, G_STAT_AMMO = 3, G_STAT_ARMOUR = 5, G_STAT_WEAPON = 6;
static const int16_t G_SAMPLE_WEAPON = 3, G_SAMPLE_ROUNDS = 12, G_SAMPLE_AMMO = 48, G_SAMPLE_ARMOUR = 50;
static const int MASK_PLAYER = 0x2010003;

const GameImports *gi;
Edict g_edicts[G_MAX_EDICTS];
GClient g_clients[G_MAX_CLIENTS];
GameExports g_exports;
int g_maxclients = 1;
vec3_t g_spawnOrigin;
float g_spawnYaw;
SpawnSpot g_dmSpots[G_MAX_SPAWN_SPOTS];
int g_numDmSpots;

static int frame_counter;
static float level_time;
static uint8_t cinematic_state;
static int context_int;  // the current-player context the engine zeroes around its calls
static GameEntity *moving;  // the entity whose move is running
static PlayerServerExport *player;

#ifndef DV_GAME_NO_MARKER
G_EXPORT const char Dravik_Module[] = "Dravik stand-in game module";
#endif

void G_Dprintf(const char *fmt, ...)
{
    if (!gi || !gi->dprintf)
        return;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    gi->dprintf("%s", text);
}

Edict *G_Spawn(void)
{
    for (int i = g_maxclients + 1; i < G_MAX_EDICTS; i++) {
        if (!g_edicts[i].e.inuse) {
            memset(&g_edicts[i], 0, sizeof(Edict));
            g_edicts[i].e.inuse = 1;
            g_edicts[i].e.s.number = i;
            if (i >= g_exports.num_edicts)
                g_exports.num_edicts = i + 1;
            return &g_edicts[i];
        }
    }
    return nullptr;
}

void G_Link(Edict *ent)
{
    if (gi->linkentity)
        gi->linkentity(&ent->e);
}

static Edict *EdictOf(GameEntity *ent) { return reinterpret_cast<Edict *>(ent); }
static GClient *ClientOf(GameEntity *ent) { return reinterpret_cast<GClient *>(ent->client); }
static int Number(GameEntity *ent) { return (int)(EdictOf(ent) - g_edicts); }

// ---------------------------------------------------------------- life cycle

static void Init(void)
{
    Cvar *mc = gi->cvar ? gi->cvar("maxclients", "1", 0, nullptr) : nullptr;
    g_maxclients = mc ? (int)mc->value : 1;
    if (g_maxclients < 1)
        g_maxclients = 1;
    if (g_maxclients > G_MAX_CLIENTS)
        g_maxclients = G_MAX_CLIENTS;
    memset(g_edicts, 0, sizeof(g_edicts));
    memset(g_clients, 0, sizeof(g_clients));
    for (int i = 1; i <= g_maxclients; i++) {
        g_edicts[i].e.client = &g_clients[i - 1].base;
        g_edicts[i].e.s.number = i;
    }
    g_exports.edicts = &g_edicts[0].e;
    g_exports.edict_size = sizeof(Edict);
    g_exports.num_edicts = g_maxclients + 1;
    g_exports.max_edicts = G_MAX_EDICTS;
    if (gi->playercontext)
        *gi->playercontext = &context_int;

    // The player module's server side; its tables live as long as this module.
    static PlayerCommonImport common;
    static PlayerServerImport serverImports;
    common.dprintf = gi->dprintf;
    serverImports.dprintf = gi->dprintf;
    player = gi->LoadPlayerDLL ? static_cast<PlayerServerExport *>(gi->LoadPlayerDLL(&common, nullptr, &serverImports, 0))
                               : nullptr;
    if (player && player->version != PLAYER_API_VERSION)
        player = nullptr;
    G_Dprintf("game: Init, %d clients, player module %s\n", g_maxclients, player ? "loaded" : "missing");
}

static void Shutdown(void)
{
    G_Dprintf("game: Shutdown\n");
    player = nullptr;
}

static void SpawnEntities(const char *mapname, const char *entities, const char *spawnpoint)
{
    frame_counter = 0;
    level_time = 0;
    G_SpawnEntities(mapname, entities, spawnpoint);
}

// ---------------------------------------------------------------- clients

static int ClientConnect(GameEntity *ent, char *userinfo)
{
    char reason[G_INFO_MAX];
    G_InfoValue(userinfo, "dv_reject", reason, sizeof(reason));
    if (reason[0]) {
        G_InfoSet(userinfo, G_INFO_MAX, "rejmsg", reason);
        G_Dprintf("game: ClientConnect %d refused: %s\n", Number(ent), reason);
        return 0;
    }
    GClient *cl = ClientOf(ent);
    if (cl)
        G_InfoValue(userinfo, "name", cl->name, sizeof(cl->name));
    G_Dprintf("game: ClientConnect %d %s\n", Number(ent), cl ? cl->name : "");
    return 1;
}

static bool Deathmatch(void)
{
    Cvar *dm = gi->cvar ? gi->cvar("deathmatch", "0", 0, nullptr) : nullptr;
    return dm && dm->value != 0;
}

// Squared distance from a spot to the nearest other player in the level.
static float NearestPlayer(const vec3_t spot, GameEntity *self)
{
    float best = 1e30f;
    for (int i = 1; i <= g_maxclients; i++) {
        GameEntity *other = &g_edicts[i].e;
        if (other == self || !other->inuse || other->solid == SOLID_NOT)
            continue;
        float d = 0;
        for (int k = 0; k < 3; k++)
            d += (other->s.origin[k] - spot[k]) * (other->s.origin[k] - spot[k]);
        best = d < best ? d : best;
    }
    return best;
}

// In deathmatch the spot farthest from every other player, starting the search at the client's
// own number so that players entering together spread over the spots; else the level's start.
static void ChooseSpawn(GameEntity *ent, vec3_t origin, float *yaw)
{
    memcpy(origin, g_spawnOrigin, sizeof(vec3_t));
    *yaw = g_spawnYaw;
    if (!g_numDmSpots || !Deathmatch())
        return;
    int first = (Number(ent) - 1) % g_numDmSpots, chosen = first;
    float farthest = -1;
    for (int n = 0; n < g_numDmSpots; n++) {
        int i = (first + n) % g_numDmSpots;
        float d = NearestPlayer(g_dmSpots[i].origin, ent);
        if (d > farthest) {
            farthest = d;
            chosen = i;
        }
    }
    memcpy(origin, g_dmSpots[chosen].origin, sizeof(vec3_t));
    *yaw = g_dmSpots[chosen].yaw;
}

static void ClientBegin(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    if (!cl)
        return;
    memset(&cl->base, 0, sizeof(cl->base));
    ent->inuse = 1;
    ent->s.number = Number(ent);
    ent->solid = SOLID_NOT;  // not yet placed: the spot search looks past it
    vec3_t origin;
    float yaw;
    ChooseSpawn(ent, origin, &yaw);
    for (int i = 0; i < 3; i++) {
        ent->s.origin[i] = origin[i];
        cl->base.ps.pmOrigin[i] = (int16_t)lrintf(origin[i] * 8);
    }
    ent->s.angles[1] = yaw;
    cl->base.ps.viewAngles[1] = yaw;
    cl->base.ps.gravity = 800;
    cl->base.ps.fov = 95;  // the game's default view; the client refuses a field of view outside 1..179
    ent->mins[0] = ent->mins[1] = -16;
    ent->mins[2] = -24;
    ent->maxs[0] = ent->maxs[1] = 16;
    ent->maxs[2] = 40;
    ent->solid = SOLID_BBOX;
    ent->clipMask = MASK_PLAYER;
    EdictOf(ent)->health = player && player->MaxHealth ? player->MaxHealth() : G_DEFAULT_HEALTH;
    cl->base.ps.stats[STAT_HEALTH] = (int16_t)EdictOf(ent)->health;
    cl->base.ps.stats[STAT_SCORE] = (int16_t)cl->score;
    // No weapons fire here, but the HUD shows the sample pistol's panel, rounds and armour.
    cl->base.ps.stats[G_STAT_WEAPON] = G_SAMPLE_WEAPON;
    cl->base.ps.stats[G_STAT_ROUNDS] = G_SAMPLE_ROUNDS;
    cl->base.ps.stats[G_STAT_AMMO] = G_SAMPLE_AMMO;
    cl->base.ps.stats[G_STAT_ARMOUR] = G_SAMPLE_ARMOUR;
    gi->linkentity(ent);
    G_Dprintf("game: ClientBegin %d at %.0f %.0f %.0f\n", Number(ent), ent->s.origin[0], ent->s.origin[1],
              ent->s.origin[2]);
}

static void ClientUserinfoChanged(GameEntity *ent, char *userinfo, int flag)
{
    GClient *cl = ClientOf(ent);
    if (cl)
        G_InfoValue(userinfo, "name", cl->name, sizeof(cl->name));
}

static void ClientDisconnect(GameEntity *ent)
{
    G_Dprintf("game: ClientDisconnect %d\n", Number(ent));
    if (gi->unlinkentity)
        gi->unlinkentity(ent);
    ent->inuse = 0;
    ent->solid = SOLID_NOT;
}

static void ClientCommand(GameEntity *ent)
{
    const char *cmd = gi->argv(0);
    GClient *cl = ClientOf(ent);
    if (!strcasecmp(cmd, "say") || !strcasecmp(cmd, "say_team")) {
        gi->bprintf(PRINT_CHAT, "%s: %s\n", cl ? cl->name : "", gi->args());
    } else if (!strcasecmp(cmd, "sp_print")) {
        gi->SP_Print(ent, (unsigned short)atoi(gi->argv(1)));
    } else if (!strcasecmp(cmd, "cinematic")) {
        cinematic_state = (uint8_t)atoi(gi->argv(1));
    } else if (!strcasecmp(cmd, "context")) {
        G_Dprintf("game: context %d\n", context_int);
    } else {
        gi->clprintf(ent, nullptr, 0, "Unknown command: %s\n", cmd);
        gi->clprintf(ent, nullptr, 0, "Try say or sp_print\n");
    }
}

static void PlayerTrace(GameTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    gi->trace(start, mins, maxs, end, moving, MASK_PLAYER, out);
}

static void ClientThink(GameEntity *ent, UserCmd *cmd)
{
    GClient *cl = ClientOf(ent);
    if (!cl || !gi->Pmove)
        return;
    GamePmove pm{};
    PlayerState_GetMove(&cl->base.ps, &pm.state);
    pm.cmd = *cmd;
    for (int i = 0; i < 3; i++) {
        pm.mins[i] = ent->mins[i];
        pm.maxs[i] = ent->maxs[i];
    }
    pm.trace = gi->trace ? PlayerTrace : nullptr;
    moving = ent;
    gi->Pmove(&pm);
    moving = nullptr;
    PlayerState_SetMove(&cl->base.ps, &pm.state);
    for (int i = 0; i < 3; i++) {
        ent->s.origin[i] = pm.state.pmOrigin[i] * 0.125f;
        ent->mins[i] = pm.mins[i];
        ent->maxs[i] = pm.maxs[i];
        cl->base.ps.viewAngles[i] = pm.viewAngles[i];
    }
    cl->base.ps.viewOffset[2] = pm.viewHeight;
    gi->linkentity(ent);
}

static void ClientPreDisconnect(GameEntity *ent) { G_Dprintf("game: ClientPreDisconnect %d\n", Number(ent)); }

static int ClientPreConnect(GameEntity *ent, char *userinfo)
{
    G_Dprintf("game: ClientPreConnect %d\n", Number(ent));
    return 1;
}

// ---------------------------------------------------------------- frame and cinematics

static float RunFrame(int counter)
{
    frame_counter = counter;
    level_time += G_FRAME_SECONDS;
    for (int i = g_maxclients + 1; i < g_exports.num_edicts; i++) {
        Edict *e = &g_edicts[i];
        if (!e->e.inuse || e->speed == 0)
            continue;
        e->e.s.angles[1] = fmodf(e->e.s.angles[1] + e->speed, 360.0f);
        G_Link(e);
    }
    return level_time;
}

static uint8_t CinematicState(void) { return cinematic_state; }

static void SkipCinematic(int mode)
{
    G_Dprintf("game: SkipCinematic %d\n", mode);
    if (mode == 1)
        cinematic_state = 0;
}

// ---------------------------------------------------------------- saving

namespace {
struct SavedGame {
    int32_t version;
    int32_t frame;
    float time;
    int32_t clients;
    int16_t origins[G_MAX_CLIENTS][3];
};
struct SavedLevel {
    int32_t version;
    int32_t count;
    float yaw[G_MAX_EDICTS];
};
}  // namespace

static void WriteGame(intptr_t entering)
{
    SavedGame s{};
    s.version = SAVE_VERSION;
    s.frame = frame_counter;
    s.time = level_time;
    s.clients = g_maxclients;
    for (int c = 0; c < g_maxclients; c++)
        for (int i = 0; i < 3; i++)
            s.origins[c][i] = g_clients[c].base.ps.pmOrigin[i];
    int ok = gi->WriteChunk ? gi->WriteChunk(CHUNK_GAME, &s, sizeof(s)) : 0;
    G_Dprintf("game: WriteGame %s\n", ok ? "written" : "no file");
}

static int ReadGame(intptr_t word)
{
    SavedGame s{};
    int len = gi->ReadChunk ? gi->ReadChunk(CHUNK_GAME, &s, sizeof(s), nullptr) : -1;
    if (len != (int)sizeof(s) || s.version != SAVE_VERSION || s.clients < 1 || s.clients > G_MAX_CLIENTS) {
        G_Dprintf("game: ReadGame: bad game chunk\n");
        return 1;
    }
    frame_counter = s.frame;
    level_time = s.time;
    for (int c = 0; c < s.clients && c < g_maxclients; c++)
        for (int i = 0; i < 3; i++)
            g_clients[c].base.ps.pmOrigin[i] = s.origins[c][i];
    G_Dprintf("game: ReadGame frame %d time %.1f\n", frame_counter, level_time);
    return 0;
}

static void WriteLevel(intptr_t word)
{
    static SavedLevel s;
    memset(&s, 0, sizeof(s));
    s.version = SAVE_VERSION;
    s.count = g_exports.num_edicts;
    for (int i = 0; i < s.count; i++)
        s.yaw[i] = g_edicts[i].e.s.angles[1];
    if (gi->WriteChunk)
        gi->WriteChunk(CHUNK_LEVEL, &s, sizeof(s));
}

static void ReadLevel(intptr_t word)
{
    static SavedLevel s;
    memset(&s, 0, sizeof(s));
    int len = gi->ReadChunk ? gi->ReadChunk(CHUNK_LEVEL, &s, sizeof(s), nullptr) : -1;
    if (len != (int)sizeof(s) || s.version != SAVE_VERSION || s.count < 0 || s.count > G_MAX_EDICTS) {
        G_Dprintf("game: ReadLevel: bad level chunk\n");
        return;
    }
    for (int i = 0; i < s.count && i < g_exports.num_edicts; i++)
        g_edicts[i].e.s.angles[1] = s.yaw[i];
}

static int SaveAllowed(intptr_t word) { return 1; }
static void SavesLeft(void) { G_Dprintf("game: SavesLeft\n"); }
static void GetGameStats(void) { G_Dprintf("game: GetGameStats\n"); }
static void UpdateInven(void) { G_Dprintf("game: UpdateInven\n"); }
static const char *GetGametype(void) { return "dvtest"; }

// ---------------------------------------------------------------- entry

G_EXPORT GameExports *GetGameAPI(GameImports *imports)
{
    gi = imports;
    g_exports = GameExports{};
    g_exports.apiversion = GAME_API_VERSION;
    g_exports.Init = Init;
    g_exports.Shutdown = Shutdown;
    g_exports.SpawnEntities = SpawnEntities;
    g_exports.WriteGame = WriteGame;
    g_exports.ReadGame = ReadGame;
    g_exports.WriteLevel = WriteLevel;
    g_exports.ReadLevel = ReadLevel;
    g_exports.ClientConnect = ClientConnect;
    g_exports.ClientBegin = ClientBegin;
    g_exports.ClientUserinfoChanged = ClientUserinfoChanged;
    g_exports.ClientDisconnect = ClientDisconnect;
    g_exports.ClientCommand = ClientCommand;
    g_exports.ClientThink = ClientThink;
    g_exports.SkipCinematic = SkipCinematic;
    g_exports.RunFrame = RunFrame;
    // The optional exports; tests switch them off with game_optional 0.
    Cvar *optional = gi->cvar ? gi->cvar("game_optional", "1", 0, nullptr) : nullptr;
    if (!optional || optional->value != 0) {
        g_exports.ClientPreConnect = ClientPreConnect;
        g_exports.ClientPreDisconnect = ClientPreDisconnect;
        g_exports.SaveAllowed = SaveAllowed;
        g_exports.SavesLeft = SavesLeft;
        g_exports.GetGameStats = GetGameStats;
        g_exports.UpdateInven = UpdateInven;
        g_exports.GetGametype = GetGametype;
        g_exports.CinematicState = CinematicState;
    }
    return &g_exports;
}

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
static const int32_t SAVE_VERSION = 2;
static const float SPOT_CLEARANCE = 64;  // a spot this near another player is taken
static const float RESPAWN_AWAY = 64;    // a respawn never lands this near where the player fell
static const float RING_RADII[] = {64, 128, 192};  // rings around the start when every spot is taken
static const int RING_DIRECTIONS = 8;
// The standing eye above the origin, as the movement gives it: a player placed in a level sees
// from the eye on the first frame, before any command of theirs has been moved.
static const float EYE_STANDING = 35;

const GameImports *gi;
Edict g_edicts[G_MAX_EDICTS];
GClient g_clients[G_MAX_CLIENTS];
GameExports g_exports;
int g_maxclients = 1;
vec3_t g_spawnOrigin;
float g_spawnYaw;
SpawnSpot g_dmSpots[G_MAX_SPAWN_SPOTS];
int g_numDmSpots;
char g_playerModel[G_NAME_MAX];
float g_levelTime;
char g_mapName[G_NAME_MAX];
float g_intermission;

static int frame_counter;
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

static int Number(GameEntity *ent) { return EntityNumber(ent); }

// ---------------------------------------------------------------- life cycle

static void Init(void)
{
    Cvar *mc = gi->cvar ? gi->cvar("maxclients", "1", 0, nullptr) : nullptr;
    g_maxclients = mc ? Cvar_SaturatedInt(mc->value) : 1;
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
    g_levelTime = 0;
    g_intermission = 0;
    snprintf(g_mapName, sizeof(g_mapName), "%s", mapname ? mapname : "");
    G_SpawnEntities(mapname, entities, spawnpoint);
    G_PrecacheWeapon();
    // The scoreboard's labels, where the game folder has them.
    if (gi->SP_Register && gi->FS_FileExists && gi->FS_FileExists("strip/scoreboard.sp"))
        gi->SP_Register("scoreboard");
    // Name tags walk these: a level with a player model has players to tag.
    if (gi->configstring && g_playerModel[0]) {
        char count[16];
        snprintf(count, sizeof(count), "%d", g_maxclients);
        gi->configstring(G_CS_MAXCLIENTS, count);
        gi->configstring(G_CS_SHOWNAMES, G_Deathmatch() ? "1" : "0");
    }
    G_ResetScores();
}

// ---------------------------------------------------------------- clients

// The player's line of the player configstrings (the name, then the empty team and model
// fields), which the name tags read: only a level with a player model has players to tag.
static void PublishName(GameEntity *ent, bool present)
{
    GClient *cl = ClientOf(ent);
    if (!cl || !gi->configstring || !g_playerModel[0])
        return;
    char line[G_NAME_MAX + 4];
    snprintf(line, sizeof(line), "%s\\\\", cl->name);
    gi->configstring(G_CS_PLAYERS + Number(ent) - 1, present ? line : "");
}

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
    if (cl) {
        G_InfoValue(userinfo, "name", cl->name, sizeof(cl->name));
        // A new player starts from nothing; a slot a loaded save holds keeps what it restores.
        cl->score = cl->deaths = 0;
        cl->showScores = false;
        memset(cl->cmdAngles, 0, sizeof(cl->cmdAngles));
    }
    G_Dprintf("game: ClientConnect %d %s\n", Number(ent), cl ? cl->name : "");
    return 1;
}

bool G_Deathmatch(void)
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

static float Distance2(const vec3_t a, const vec3_t b)
{
    float d = 0;
    for (int k = 0; k < 3; k++)
        d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

// A spot is free when no other player stands near it and the player's box fits there. Spots
// stand on the floor: the box is tested a unit above it, so that touching the floor is no overlap.
static const float LIFT = 1;

static bool SpotFree(GameEntity *ent, const vec3_t spot, const vec3_t avoid)
{
    if (NearestPlayer(spot, ent) < SPOT_CLEARANCE * SPOT_CLEARANCE)
        return false;
    if (avoid && Distance2(spot, avoid) < RESPAWN_AWAY * RESPAWN_AWAY)
        return false;
    if (!gi->trace)
        return true;
    vec3_t p = {spot[0], spot[1], spot[2] + LIFT};
    GameTrace tr{};
    gi->trace(p, ent->mins, ent->maxs, p, ent, MASK_PLAYER, &tr);
    return !tr.startsolid && !tr.allsolid;
}

// Every game mode spreads its players: deathmatch takes the free spot farthest from everyone
// (the search starts at the client's own number so that players entering together spread), the
// other modes the level's start while it is free, then the first free spot, then a point of a
// ring around the start that a straight walk from the start reaches. avoid (or null) is where a
// respawning player fell.
static void ChooseSpawn(GameEntity *ent, const vec3_t avoid, vec3_t origin, float *yaw)
{
    memcpy(origin, g_spawnOrigin, sizeof(vec3_t));
    *yaw = g_spawnYaw;
    bool dm = G_Deathmatch() && g_numDmSpots;
    if (!dm && SpotFree(ent, g_spawnOrigin, avoid))
        return;
    int first = dm ? (Number(ent) - 1) % g_numDmSpots : 0, chosen = -1;
    float farthest = -1;
    for (int n = 0; n < g_numDmSpots; n++) {
        int i = (first + n) % g_numDmSpots;
        if (!SpotFree(ent, g_dmSpots[i].origin, avoid))
            continue;
        float d = NearestPlayer(g_dmSpots[i].origin, ent);
        if (!dm) {
            chosen = i;
            break;
        }
        if (d > farthest) {
            farthest = d;
            chosen = i;
        }
    }
    if (chosen >= 0) {
        memcpy(origin, g_dmSpots[chosen].origin, sizeof(vec3_t));
        *yaw = g_dmSpots[chosen].yaw;
        return;
    }
    for (float radius : RING_RADII) {
        for (int k = 0; k < RING_DIRECTIONS; k++) {
            float a = (float)k * 2 * (float)M_PI / RING_DIRECTIONS;
            vec3_t p = {g_spawnOrigin[0] + radius * cosf(a), g_spawnOrigin[1] + radius * sinf(a), g_spawnOrigin[2]};
            if (gi->trace) {  // a walk from the start reaches it: inside the level, no wall between
                vec3_t from = {g_spawnOrigin[0], g_spawnOrigin[1], g_spawnOrigin[2] + LIFT};
                vec3_t to = {p[0], p[1], p[2] + LIFT};
                GameTrace tr{};
                gi->trace(from, ent->mins, ent->maxs, to, ent, MASK_PLAYER, &tr);
                if (tr.fraction < 1 || tr.startsolid || tr.allsolid)
                    continue;
            }
            if (SpotFree(ent, p, avoid)) {
                memcpy(origin, p, sizeof(vec3_t));
                return;
            }
        }
    }
    G_Dprintf("game: no free spot for %d\n", Number(ent));  // the start, shared
}

static int16_t AngleToShort(float degrees) { return (int16_t)(int)lrintf(degrees * 65536.0f / 360.0f); }

void G_SetViewAngles(GameEntity *ent, const vec3_t angles)
{
    GClient *cl = ClientOf(ent);
    for (int i = 0; i < 3; i++) {
        // The view is the command's angle plus the delta, whatever the client's mouse says.
        cl->base.ps.deltaAngles[i] = (int16_t)(AngleToShort(angles[i]) - cl->cmdAngles[i]);
        cl->base.ps.viewAngles[i] = angles[i];
    }
    ent->s.angles[1] = angles[1];
}

static void SetBody(GameEntity *ent)
{
    ent->mins[0] = ent->mins[1] = -16;
    ent->mins[2] = -24;
    ent->maxs[0] = ent->maxs[1] = 16;
    ent->maxs[2] = 40;
    ent->clipMask = MASK_PLAYER;
    // The level's player model: a box the client draws where the player stands, turning with them.
    if (g_playerModel[0] && gi->modelindex)
        ent->s.modelIndex = gi->modelindex(g_playerModel);
}

static void Equip(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    EdictOf(ent)->health = player && player->MaxHealth ? player->MaxHealth() : G_DEFAULT_HEALTH;
    cl->base.ps.stats[STAT_HEALTH] = (int16_t)EdictOf(ent)->health;
    cl->base.ps.stats[G_STAT_WEAPON] = G_SAMPLE_WEAPON;
    cl->base.ps.stats[G_STAT_ROUNDS] = G_SAMPLE_ROUNDS;
    cl->base.ps.stats[G_STAT_AMMO] = G_SAMPLE_AMMO;
    cl->base.ps.stats[G_STAT_ARMOUR] = G_SAMPLE_ARMOUR;
}

void G_PutOnSpot(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    bool respawn = ent->solid != SOLID_NOT;
    vec3_t fell;
    memcpy(fell, ent->s.origin, sizeof(fell));
    ent->solid = SOLID_NOT;  // the spot search looks past the player itself
    SetBody(ent);
    vec3_t origin;
    float yaw;
    ChooseSpawn(ent, respawn ? fell : nullptr, origin, &yaw);
    for (int i = 0; i < 3; i++) {
        ent->s.origin[i] = origin[i];
        cl->base.ps.pmOrigin[i] = (int16_t)lrintf(origin[i] * 8);
        cl->base.ps.pmVelocity[i] = 0;
    }
    vec3_t angles = {0, yaw, 0};
    G_SetViewAngles(ent, angles);
    Equip(ent);
    ent->solid = SOLID_BBOX;
    gi->linkentity(ent);
}

// ---------------------------------------------------------------- saved players

namespace {
// What a save keeps of each player; little-endian words, the same in every build.
struct SavedPlayer {
    int32_t present;
    int16_t origin[3];  // 1/8 units
    int16_t pad;
    float angles[3];
    int32_t health, armour, rounds, ammo, score;
};
SavedPlayer saved_players[G_MAX_CLIENTS];
}  // namespace

static void RestorePlayer(GameEntity *ent, const SavedPlayer &p)
{
    GClient *cl = ClientOf(ent);
    ent->solid = SOLID_NOT;
    SetBody(ent);
    for (int i = 0; i < 3; i++) {
        cl->base.ps.pmOrigin[i] = p.origin[i];
        ent->s.origin[i] = p.origin[i] * 0.125f;
    }
    G_SetViewAngles(ent, p.angles);
    Equip(ent);
    EdictOf(ent)->health = p.health;
    cl->base.ps.stats[STAT_HEALTH] = (int16_t)p.health;
    cl->base.ps.stats[G_STAT_ARMOUR] = (int16_t)p.armour;
    cl->base.ps.stats[G_STAT_ROUNDS] = (int16_t)p.rounds;
    cl->base.ps.stats[G_STAT_AMMO] = (int16_t)p.ammo;
    cl->score = p.score;
    ent->solid = SOLID_BBOX;
    gi->linkentity(ent);
}

static void ClientBegin(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    if (!cl)
        return;
    int slot = Number(ent) - 1;
    memset(&cl->base, 0, sizeof(cl->base));
    ent->inuse = 1;
    ent->s.number = Number(ent);
    ent->solid = SOLID_NOT;
    cl->base.ps.gravity = 800;
    cl->base.ps.fov = 95;  // the game's default view; the client refuses a field of view outside 1..179
    cl->showScores = false;
    cl->nextShot = 0;
    cl->enterTime = g_levelTime;
    if (cl->restored && slot >= 0 && slot < G_MAX_CLIENTS) {
        RestorePlayer(ent, saved_players[slot]);
        cl->restored = false;
    } else {
        G_PutOnSpot(ent);
    }
    cl->base.ps.viewOffset[2] = EYE_STANDING;
    cl->base.ps.stats[STAT_SCORE] = (int16_t)cl->score;
    G_HoldPistol(ent);
    PublishName(ent, true);
    if (g_intermission) {
        cl->base.ps.pmType = G_PM_FREEZE;
        cl->showScores = true;
    }
    G_ScoresChanged();
    G_Dprintf("game: ClientBegin %d at %.0f %.0f %.0f\n", Number(ent), ent->s.origin[0], ent->s.origin[1],
              ent->s.origin[2]);
}

static void ClientUserinfoChanged(GameEntity *ent, char *userinfo, int flag)
{
    GClient *cl = ClientOf(ent);
    if (!cl)
        return;
    G_InfoValue(userinfo, "name", cl->name, sizeof(cl->name));
    if (ent->inuse)
        PublishName(ent, true);
}

static void ClientDisconnect(GameEntity *ent)
{
    G_Dprintf("game: ClientDisconnect %d\n", Number(ent));
    GClient *cl = ClientOf(ent);
    if (cl && ent->inuse && gi->bprintf)
        gi->bprintf(PRINT_HIGH, "%s disconnected\n", cl->name);
    if (gi->unlinkentity)
        gi->unlinkentity(ent);
    ent->inuse = 0;
    ent->solid = SOLID_NOT;
    ent->s.modelIndex = 0;
    if (cl) {
        PublishName(ent, false);
        cl->score = cl->deaths = 0;
        cl->restored = false;
    }
    G_ScoresChanged();
}

// The chat text as typed: the client sends it quoted so that it stays one argument.
static void ChatText(char *out, size_t size)
{
    const char *text = gi->args();
    size_t len = text ? strlen(text) : 0;
    if (len >= 2 && text[0] == '"' && text[len - 1] == '"')
        snprintf(out, size, "%.*s", (int)(len - 2), text + 1);
    else
        snprintf(out, size, "%s", text ? text : "");
}

static void ClientCommand(GameEntity *ent)
{
    const char *cmd = gi->argv(0);
    GClient *cl = ClientOf(ent);
    if (!strcasecmp(cmd, "say") || !strcasecmp(cmd, "say_team")) {
        char text[G_INFO_MAX];
        ChatText(text, sizeof(text));
        gi->bprintf(PRINT_CHAT, "%s: %s\n", cl ? cl->name : "", text);
    } else if (!strcasecmp(cmd, "score")) {
        G_ScoreCommand(ent);
    } else if (!strcasecmp(cmd, "reload")) {
        G_Reload(ent);
    } else if (!strcasecmp(cmd, "weaponselect") || !strcasecmp(cmd, "weapnext") || !strcasecmp(cmd, "weapprev")) {
        G_HoldPistol(ent);  // the pistol is the one weapon: every choice is the pistol
    } else if (!strcasecmp(cmd, "sp_print")) {
        gi->SP_Print(ent, (unsigned short)atoi(gi->argv(1)));
    } else if (!strcasecmp(cmd, "cinematic")) {
        cinematic_state = (uint8_t)atoi(gi->argv(1));
    } else if (!strcasecmp(cmd, "context")) {
        G_Dprintf("game: context %d\n", context_int);
    } else {
        gi->clprintf(ent, nullptr, 0, "Unknown command: %s\n", cmd);
        gi->clprintf(ent, nullptr, 0, "Try say, score or reload\n");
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
    for (int i = 0; i < 3; i++)
        cl->cmdAngles[i] = cmd->angles[i];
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
    ent->s.angles[1] = pm.viewAngles[1];  // the body turns with the view, upright
    cl->base.ps.viewOffset[2] = pm.viewHeight;
    gi->linkentity(ent);
    bool attack = (cmd->buttons & USERCMD_BUTTON_ATTACK) != 0;
    if (attack && !g_intermission)
        G_FireWeapon(ent);
    cl->attackHeld = attack;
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
    g_levelTime += G_FRAME_SECONDS;
    for (int i = g_maxclients + 1; i < g_exports.num_edicts; i++) {
        Edict *e = &g_edicts[i];
        if (!e->e.inuse || e->speed == 0)
            continue;
        e->e.s.angles[1] = fmodf(e->e.s.angles[1] + e->speed, 360.0f);
        G_Link(e);
    }
    G_RunIntermission();
    return g_levelTime;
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
    SavedPlayer players[G_MAX_CLIENTS];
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
    s.time = g_levelTime;
    s.clients = g_maxclients;
    for (int c = 0; c < g_maxclients; c++) {
        GameEntity *ent = &g_edicts[c + 1].e;
        const PlayerState &ps = g_clients[c].base.ps;
        SavedPlayer &p = s.players[c];
        // Whoever enters a level begins at its start: a save made on entering keeps nobody's
        // place, which was on the level before.
        p.present = ent->inuse && !entering ? 1 : 0;
        for (int i = 0; i < 3; i++) {
            p.origin[i] = ps.pmOrigin[i];
            p.angles[i] = ps.viewAngles[i];
        }
        p.health = ps.stats[STAT_HEALTH];
        p.armour = ps.stats[G_STAT_ARMOUR];
        p.rounds = ps.stats[G_STAT_ROUNDS];
        p.ammo = ps.stats[G_STAT_AMMO];
        p.score = g_clients[c].score;
    }
    int ok = gi->WriteChunk ? gi->WriteChunk(CHUNK_GAME, &s, sizeof(s)) : 0;
    G_Dprintf("game: WriteGame %s\n", ok ? "written" : "no file");
}

// A save is outside input: every number a player is put back with stays in its range.
static bool PlayerSane(const SavedPlayer &p)
{
    if (p.present != 0 && p.present != 1)
        return false;
    for (float a : p.angles)
        if (!std::isfinite(a) || a < -360 || a > 360)
            return false;
    return p.health >= 1 && p.health <= 1000 && p.armour >= 0 && p.armour <= 1000 && p.rounds >= 0 &&
           p.rounds <= G_SAMPLE_ROUNDS && p.ammo >= 0 && p.ammo <= 1000 && p.score >= -32768 && p.score <= 32767;
}

static int ReadGame(intptr_t word)
{
    static SavedGame s;
    memset(&s, 0, sizeof(s));
    int len = gi->ReadChunk ? gi->ReadChunk(CHUNK_GAME, &s, sizeof(s), nullptr) : -1;
    bool good = len == (int)sizeof(s) && s.version == SAVE_VERSION && std::isfinite(s.time) && s.clients >= 1 &&
                s.clients <= G_MAX_CLIENTS;
    for (int c = 0; good && c < s.clients; c++)
        good = !s.players[c].present || PlayerSane(s.players[c]);
    if (!good) {
        G_Dprintf("game: ReadGame: bad game chunk\n");
        return 1;
    }
    frame_counter = s.frame;
    g_levelTime = s.time;
    for (int c = 0; c < s.clients && c < g_maxclients; c++) {
        saved_players[c] = s.players[c];
        g_clients[c].restored = s.players[c].present != 0;
        for (int i = 0; i < 3; i++)
            g_clients[c].base.ps.pmOrigin[i] = s.players[c].origin[i];
    }
    G_Dprintf("game: ReadGame frame %d time %.1f\n", frame_counter, g_levelTime);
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
    bool good = len == (int)sizeof(s) && s.version == SAVE_VERSION && s.count >= 0 && s.count <= G_MAX_EDICTS;
    for (int i = 0; good && i < s.count; i++)
        good = std::isfinite(s.yaw[i]);
    if (!good) {
        // ReadLevel has no answer: the refusal ends the load as an error, the game read so far
        // must not run on with the spawned level.
        if (gi->error)
            gi->error("bad level chunk");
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

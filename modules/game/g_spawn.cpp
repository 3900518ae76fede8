// The stand-in game's level spawn: the map's entity string and the userinfo helpers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "modules/game/g_local.h"

// Turns the map's entity text into game state in one pass. G_SpawnEntities clears the last level's
// entities and globals, then NextToken feeds it braces and quoted strings, which it gathers as key
// and value pairs for one entity at a time. ApplyEntity acts on each finished set by classname:
// some classes only fill shared globals or call the engine, the rest take an entity slot.
// Separately, G_InfoValue and G_InfoSet read and rewrite backslash-separated info strings and
// share nothing with the spawning.
static const int TOKEN_MAX = 256;
static const int SPAWN_KEYS_MAX = 32;

namespace {
struct Pair {
    char key[TOKEN_MAX];
    char value[TOKEN_MAX];
};

// Reads one token: a brace or a quoted string. False at the end or on a malformed one, which
// sets *bad.
bool NextToken(const char **cursor, char *out, bool *quoted, bool *bad)
{
    // The caller's cursor moves only when a token is accepted. The end of the text returns false
    // without touching *bad, which is how callers tell it from a malformed token.
    const char *p = *cursor;
    while (*p && (unsigned char)*p <= ' ')
        p++;
    if (!*p)
        return false;
    *bad = true;
    *quoted = false;
    if (*p == '{' || *p == '}') {
        out[0] = *p;
        out[1] = 0;
        *cursor = p + 1;
        *bad = false;
        return true;
    }
    if (*p != '"')
        return false;
    p++;
    int n = 0;
    while (*p && *p != '"') {
        // Leaves room for the terminator: 255 characters fit, and a 256th makes the token
        // malformed instead of being cut short.
        if (n + 1 >= TOKEN_MAX)
            return false;
        out[n++] = *p++;
    }
    if (*p != '"')
        return false;
    out[n] = 0;
    *cursor = p + 1;
    *quoted = true;
    *bad = false;
    return true;
}

// Key case is ignored, and if an entity repeats a key the first one wins. Null means the key is
// absent.
const char *Find(const Pair *pairs, int count, const char *key)
{
    for (int i = 0; i < count; i++)
        if (!strcasecmp(pairs[i].key, key))
            return pairs[i].value;
    return nullptr;
}

void ParseVector(const char *text, vec3_t out)
{
    // Zeroed first because sscanf leaves unread components alone: "10 20" gives 10 20 0, and a
    // missing key gives the origin.
    out[0] = out[1] = out[2] = 0;
    if (text)
        sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]);
}
}  // namespace

static void ApplyEntity(const Pair *pairs, int count, const char *spawnpoint, bool *startFound, int *spawned)
{
    const char *classname = Find(pairs, count, "classname");
    if (!classname)
        return;
    // The world is always entity 0, so it is filled in place and takes no slot from G_Spawn.
    if (!strcasecmp(classname, "worldspawn")) {
        snprintf(g_edicts[0].classname, sizeof(g_edicts[0].classname), "%.*s",
                 (int)sizeof(g_edicts[0].classname) - 1, classname);
        // The level's sound sets go to the clients by name.
        const char *ambient = Find(pairs, count, "ambientset");
        const char *music = Find(pairs, count, "musicset");
        if (gi->configstring) {
            gi->configstring(G_CS_AMBIENT_SET, ambient ? ambient : "");
            gi->configstring(G_CS_MUSIC_SET, music ? music : "");
        }
        return;
    }
    if (!strcasecmp(classname, "func_areaportal")) {
        // The stand-in game moves no doors, so the doors stand open and so do their portals.
        const char *style = Find(pairs, count, "style");
        // The style key holds the portal's number. A portal without one is left as it is.
        if (style && gi->SetAreaPortalState)
            gi->SetAreaPortalState(atoi(style), 1);
        return;
    }
    if (!strcasecmp(classname, "info_player_deathmatch")) {
        if (g_numDmSpots >= G_MAX_SPAWN_SPOTS) {
            G_Dprintf("game: too many deathmatch spots, one left out\n");
            return;
        }
        SpawnSpot &spot = g_dmSpots[g_numDmSpots++];
        ParseVector(Find(pairs, count, "origin"), spot.origin);
        const char *angle = Find(pairs, count, "angle");
        spot.yaw = angle ? (float)atof(angle) : 0;
        return;
    }
    if (!strcasecmp(classname, "dv_playermodel")) {
        // Names the model every player entity shows; not an entity of its own.
        const char *model = Find(pairs, count, "model");
        snprintf(g_playerModel, sizeof(g_playerModel), "%.*s", G_NAME_MAX - 1, model ? model : "");
        if (g_playerModel[0] && gi->modelindex)
            gi->modelindex(g_playerModel);  // known to the clients before anyone enters
        return;
    }
    if (!strcasecmp(classname, "info_player_start")) {
        const char *target = Find(pairs, count, "targetname");
        // With a spawnpoint named, the wanted start is the one whose targetname matches it;
        // otherwise it is one with no targetname.
        bool wanted = spawnpoint && *spawnpoint ? target && !strcasecmp(target, spawnpoint) : !target;
        // Until a wanted start turns up, each start overwrites the last as a fallback. With
        // spawnpoint "b" and starts a, b, c in that order, a is taken, b replaces it and c is
        // skipped.
        if (*startFound && !wanted)
            return;
        ParseVector(Find(pairs, count, "origin"), g_spawnOrigin);
        const char *angle = Find(pairs, count, "angle");
        g_spawnYaw = angle ? (float)atof(angle) : 0;
        *startFound = wanted;
        return;
    }
    // Classes not handled above become real entities, whether or not the name is known here.
    Edict *ent = G_Spawn();
    if (!ent) {
        G_Dprintf("game: too many entities, %s left out\n", classname);
        return;
    }
    snprintf(ent->classname, sizeof(ent->classname), "%.*s", (int)sizeof(ent->classname) - 1, classname);
    ParseVector(Find(pairs, count, "origin"), ent->e.s.origin);
    const char *angle = Find(pairs, count, "angle");
    if (angle)
        ent->e.s.angles[1] = (float)atof(angle);
    if (!strcasecmp(classname, "dv_spinner")) {
        const char *speed = Find(pairs, count, "speed");
        ent->speed = speed ? (float)atof(speed) : G_SPINNER_DEFAULT_SPEED;
        ent->e.solid = SOLID_BBOX;
        for (int i = 0; i < 3; i++) {
            ent->e.mins[i] = -8;
            ent->e.maxs[i] = 8;
        }
        const char *noise = Find(pairs, count, "noise");
        if (noise && *noise && gi->soundindex) {
            ent->e.s.sound = gi->soundindex(noise);
            ent->e.s.soundFlags = G_SPINNER_SOUND_FLAGS;
        }
    }
    const char *model = Find(pairs, count, "model");
    if (model && gi->modelindex)
        ent->e.s.modelIndex = gi->modelindex(model);
    // Linked last, after the origin, box and model are set. Only entities that get this far are
    // counted in *spawned.
    G_Link(ent);
    (*spawned)++;
}

void G_SpawnEntities(const char *mapname, const char *entities, const char *spawnpoint)
{
    // Slot 0 and the client slots 1 to g_maxclients are not cleared here; only the slots above
    // them belong to the old level.
    for (int i = g_maxclients + 1; i < G_MAX_EDICTS; i++)
        memset(&g_edicts[i], 0, sizeof(Edict));
    g_exports.num_edicts = g_maxclients + 1;
    g_edicts[0].e.inuse = 1;
    g_spawnOrigin[0] = g_spawnOrigin[1] = g_spawnOrigin[2] = 0;
    g_spawnYaw = 0;
    g_numDmSpots = 0;
    // Cleared so that a map without a dv_playermodel doesn't keep the previous level's model.
    g_playerModel[0] = 0;

    // Static keeps these 16 KB off the stack. The array is reused for each entity, so only the
    // first count pairs are valid.
    static Pair pairs[SPAWN_KEYS_MAX];
    const char *cursor = entities ? entities : "";
    char token[TOKEN_MAX];
    bool quoted, bad = false, startFound = false;
    int spawned = 0;
    while (NextToken(&cursor, token, &quoted, &bad)) {
        // The quoted flag matters: a quoted string that starts with a brace is text, not the start
        // of an entity.
        if (quoted || token[0] != '{') {
            G_Dprintf("game: entity string: expected {\n");
            break;
        }
        int count = 0;
        bool closed = false;
        while (NextToken(&cursor, token, &quoted, &bad)) {
            if (!quoted && token[0] == '}') {
                closed = true;
                break;
            }
            // A 33rd key ends the loop with the entity unclosed, which stops the parse; entities
            // already applied stay.
            if (!quoted || count >= SPAWN_KEYS_MAX)
                break;
            snprintf(pairs[count].key, TOKEN_MAX, "%s", token);
            if (!NextToken(&cursor, token, &quoted, &bad) || !quoted)
                break;
            snprintf(pairs[count].value, TOKEN_MAX, "%s", token);
            count++;
        }
        if (!closed) {
            G_Dprintf("game: entity string: bad entity\n");
            break;
        }
        ApplyEntity(pairs, count, spawnpoint, &startFound, &spawned);
    }
    // Still false when the text simply ran out, even inside an entity; that case is reported only
    // as a bad entity.
    if (bad)
        G_Dprintf("game: entity string: bad token\n");
    G_Dprintf("game: SpawnEntities %s: %d entities, start %.0f %.0f %.0f, %d deathmatch spots\n",
              mapname ? mapname : "", spawned, g_spawnOrigin[0], g_spawnOrigin[1], g_spawnOrigin[2], g_numDmSpots);
}

// ---------------------------------------------------------------- info strings

void G_InfoValue(const char *info, const char *key, char *out, int size)
{
    // Set first so that every early return leaves an empty string; size must therefore be at least
    // 1.
    out[0] = 0;
    if (!info)
        return;
    const char *p = info;
    while (*p == '\\') {
        p++;
        const char *k = p;
        while (*p && *p != '\\')
            p++;
        size_t klen = p - k;
        if (*p != '\\')
            return;
        p++;
        const char *v = p;
        while (*p && *p != '\\')
            p++;
        // Lengths are compared as well, so "name" doesn't match "names". In \name\bob\rate\9, the
        // key "rate" gives "9". Case matters here, unlike in Find.
        if (klen == strlen(key) && !strncmp(k, key, klen)) {
            snprintf(out, size, "%.*s", (int)(p - v), v);
            return;
        }
    }
}

bool G_InfoSet(char *info, int size, const char *key, const char *value)
{
    // A backslash inside a key or value would be read back as a separator and shift every pair
    // after it.
    if (strchr(key, '\\') || strchr(value, '\\'))
        return false;
    // Drop the key first, then append it.
    char rebuilt[G_INFO_MAX] = "";
    const char *p = info;
    size_t used = 0;
    while (*p == '\\') {
        const char *start = p++;
        const char *k = p;
        while (*p && *p != '\\')
            p++;
        size_t klen = p - k;
        if (*p == '\\')
            p++;
        while (*p && *p != '\\')
            p++;
        // Skipping the copy drops the old pair, and any duplicates of it too.
        if (klen == strlen(key) && !strncmp(k, key, klen))
            continue;
        size_t len = p - start;
        if (used + len >= sizeof(rebuilt))
            return false;
        memcpy(rebuilt + used, start, len);
        used += len;
        rebuilt[used] = 0;
    }
    int n = snprintf(rebuilt + used, sizeof(rebuilt) - used, "\\%s\\%s", key, value);
    // The result must fit both the caller's buffer and the local one, terminator included. On
    // failure info is still untouched, since all the work was done in rebuilt.
    if (n < 0 || used + n >= (size_t)size || used + n >= sizeof(rebuilt))
        return false;
    // Setting a to 3 in \a\1\b\2 keeps \b\2 (used is 4) and appends \a\3 (n is 4), so 9 bytes are
    // copied with the terminator.
    memcpy(info, rebuilt, used + n + 1);
    return true;
}

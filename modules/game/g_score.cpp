// Scores: the scoreboard as a layout program, the score command, the frag limit and the
// intermission that ends a deathmatch level.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "modules/game/g_local.h"

static const int SVC_LAYOUT = 2;
static const int LAYOUT_MAX = 1024;
static const int ENTRY_ROW = 32;              // scoreboard entries: two columns of 32-unit rows
static const int ENTRY_COLUMN = 160;
static const int ENTRY_TOP = 32;
static const int RESEND_FRAMES = 30;          // pings and minutes move: a shown board is refreshed
static const float INTERMISSION_SECONDS = 5;  // how long the final scores stand
static const int MAPLIST_MAX = 64;
static const int LIST_FILE_MAX = 256 * 256;  // bytes of a map list file, as the engine bounds it

static bool level_changing;

static bool Shown(const GClient *cl) { return cl->showScores || g_intermission != 0; }

// The players in play, best score first (fewer deaths break a tie, then the slot).
static int SortedPlayers(int *slots)
{
    int n = 0;
    for (int i = 0; i < g_maxclients; i++)
        if (g_edicts[i + 1].e.inuse)
            slots[n++] = i;
    for (int a = 1; a < n; a++)
        for (int b = a; b > 0; b--) {
            const GClient &x = g_clients[slots[b - 1]], &y = g_clients[slots[b]];
            if (x.score > y.score || (x.score == y.score && x.deaths <= y.deaths))
                break;
            int t = slots[b];
            slots[b] = slots[b - 1];
            slots[b - 1] = t;
        }
    return n;
}

// "client_sb x y client score ping minutes" per player, under a title line.
static void BuildLayout(char *out, size_t size)
{
    int slots[G_MAX_CLIENTS];
    int n = SortedPlayers(slots);
    size_t used = (size_t)snprintf(out, size, "xv 0 yv 0 string \"%s%s\" ", g_mapName,
                                   g_intermission ? ": score limit reached" : "");
    for (int k = 0; k < n && used < size; k++) {
        const GClient &cl = g_clients[slots[k]];
        int minutes = (int)((g_levelTime - cl.enterTime) / 60);
        int written = snprintf(out + used, size - used, "client_sb %d %d %d %d %d %d ", (k & 1) * ENTRY_COLUMN,
                               ENTRY_TOP + (k >> 1) * ENTRY_ROW, slots[k], cl.score, cl.base.ping,
                               minutes > 0 ? minutes : 0);
        if (written < 0 || used + (size_t)written >= size) {
            out[used] = 0;  // a full board leaves out the last entries, never half of one
            break;
        }
        used += (size_t)written;
    }
}

static void SendLayout(GameEntity *ent)
{
    if (!gi->WriteByte || !gi->WriteString || !gi->unicast)
        return;
    char layout[LAYOUT_MAX];
    BuildLayout(layout, sizeof(layout));
    gi->WriteByte(SVC_LAYOUT);
    gi->WriteString(layout);
    gi->unicast(ent, 1);
}

static void UpdateShown(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    if (Shown(cl)) {
        cl->base.ps.stats[G_STAT_LAYOUTS] |= G_LAYOUT_SHOWN;
        SendLayout(ent);
    } else {
        cl->base.ps.stats[G_STAT_LAYOUTS] &= ~G_LAYOUT_SHOWN;
    }
}

// score: toggles the board; score 1 / score 0 show and hide it (the score key's press and release).
void G_ScoreCommand(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    if (!cl || !ent->inuse)
        return;
    const char *arg = gi->argc() > 1 ? gi->argv(1) : "";
    cl->showScores = *arg ? atoi(arg) != 0 : !cl->showScores;
    UpdateShown(ent);
}

void G_ScoresChanged(void)
{
    for (int i = 1; i <= g_maxclients; i++)
        if (g_edicts[i].e.inuse && Shown(&g_clients[i - 1]))
            UpdateShown(&g_edicts[i].e);
}

void G_ResetScores(void)
{
    level_changing = false;
    for (int i = 0; i < G_MAX_CLIENTS; i++)
        g_clients[i].score = g_clients[i].deaths = 0;
}

void G_CheckFragLimit(void)
{
    if (g_intermission || !G_Deathmatch())
        return;
    Cvar *limit = gi->cvar ? gi->cvar("fraglimit", "0", 0, nullptr) : nullptr;
    if (!limit || limit->value <= 0)
        return;
    bool reached = false;
    for (int i = 0; i < g_maxclients; i++)
        reached |= g_edicts[i + 1].e.inuse && g_clients[i].score >= limit->value;
    if (!reached)
        return;
    g_intermission = g_levelTime > 0 ? g_levelTime : G_FRAME_SECONDS;
    if (gi->bprintf)
        gi->bprintf(PRINT_HIGH, "Score limit reached\n");
    for (int i = 1; i <= g_maxclients; i++) {
        if (!g_edicts[i].e.inuse)
            continue;
        g_clients[i - 1].base.ps.pmType = G_PM_FREEZE;
        UpdateShown(&g_edicts[i].e);
    }
    G_Dprintf("game: intermission\n");
}

// The level after this one in the deathmatch map list (the first word of each line), else this one.
static void NextMap(char *out, size_t size)
{
    snprintf(out, size, "%s", g_mapName);
    Cvar *file = gi->cvar ? gi->cvar("sv_maplistfile", "qordm", 0, nullptr) : nullptr;
    if (!gi->FS_LoadFile || !file || !file->string || strchr(file->string, '.') || strchr(file->string, '/'))
        return;
    char path[MAPLIST_MAX * 2];
    snprintf(path, sizeof(path), "maplists/%s.lst", file->string);
    // The length is asked first (a null buffer), so that an oversized list is never read; the
    // engine already told the operator at the level's start, so this line is a developer's.
    int length = gi->FS_LoadFile(path, nullptr);
    if (length > LIST_FILE_MAX) {
        if (gi->dprintf)
            gi->dprintf("%s: %d bytes, more than the %d it may have; not read\n", path, length, LIST_FILE_MAX);
        return;
    }
    void *data = nullptr;
    length = length > 0 ? gi->FS_LoadFile(path, &data) : length;
    if (length <= 0 || length > LIST_FILE_MAX || !data) {
        if (data)
            gi->FS_FreeFile(data);
        return;
    }
    char first[MAPLIST_MAX] = "", previous[MAPLIST_MAX] = "";
    const char *p = static_cast<const char *>(data), *stop = p + length;
    while (p < stop) {
        char word[MAPLIST_MAX];
        int n = 0;
        while (p < stop && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            p++;
        while (p < stop && *p > ' ' && n + 1 < MAPLIST_MAX)
            word[n++] = *p++;
        word[n] = 0;
        while (p < stop && *p != '\n')
            p++;
        if (!n || word[0] == '/' || strchr(word, '"') || strchr(word, ';'))
            continue;
        if (!first[0])
            snprintf(first, sizeof(first), "%s", word);
        if (!strcasecmp(previous, g_mapName)) {
            snprintf(out, size, "%s", word);
            gi->FS_FreeFile(data);
            return;
        }
        snprintf(previous, sizeof(previous), "%s", word);
    }
    if (!strcasecmp(previous, g_mapName) && first[0])
        snprintf(out, size, "%s", first);  // the last level wraps round to the first
    gi->FS_FreeFile(data);
}

void G_RunIntermission(void)
{
    static int frames;
    if (++frames % RESEND_FRAMES == 0)
        G_ScoresChanged();
    if (!g_intermission || level_changing || g_levelTime - g_intermission < INTERMISSION_SECONDS)
        return;
    level_changing = true;
    char next[MAPLIST_MAX], command[MAPLIST_MAX + 16];
    NextMap(next, sizeof(next));
    snprintf(command, sizeof(command), "gamemap \"%s\"\n", next);
    G_Dprintf("game: intermission over, %s", command);
    if (gi->AddCommandString)
        gi->AddCommandString(command);
}

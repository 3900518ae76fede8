// The timed autosave: it counts the single player's game frames, waits for a quiet moment (alive,
// walking on solid ground, no damage, fire, jump, cinematic or stuck-in-solid snap for 3 s) and
// then writes one of two rotating saves; and the thumbnail hand-off from the client's frames.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "server/sv_local.h"
#include "server/sv_player.h"
#include "server/sv_save.h"

// Minutes. IntervalMsec caps the cvar at this and writes the capped value back to it.
static const int AUTOSAVE_INTERVAL_MAX = 5;      // minutes
static const int AUTOSAVE_MSEC_PER_MINUTE = 60000;
static const int AUTOSAVE_QUIET_FRAMES = 30;     // 3 s of game frames
static const int AUTOSAVE_RETRY_FRAMES = 600;    // 60 s of game time after a failed write
static const int AUTOSAVE_DEBUG_EVERY = 100;     // waiting frames between debug lines
static const int AUTOSAVE_SLOW_WRITE_MSEC = 50;  // a slower write is always reported
static const int THUMBNAIL_WAIT_MSEC = 500;      // for the next drawn frame to capture
static const int RECENT_VIEW_MSEC = 250;
// Far enough below any non-negative clock value that the difference always exceeds
// RECENT_VIEW_MSEC.
static const int NO_VIEW_TIME = -100000;
static const int GROUND_PROBE_DEPTH = 4;
static const int GROUND_PROBE_MASK = 0x2010003;
static const float GROUND_NORMAL_MIN = 0.7f;
static const int QUIET_BUTTONS = 0x01 | 0x04;    // attack and jump
static const float ORIGIN_SCALE = 0.125f;
static const int AUTOSAVE_NAME_MAX = 64;

// ---------------------------------------------------------------- thumbnail hand-off

static int sg_thumbState;  // ThumbnailState
// Meaningful only while sg_thumbState is SG_THUMB_CAPTURED; the same holds for sg_thumbMsec.
static uint8_t sg_thumbnail[SG_THUMBNAIL_SIZE];
static int sg_thumbMsec;
static int sg_lastViewTime = NO_VIEW_TIME;

// Does two jobs each frame: it records when the game view was last drawn, and it serves a pending
// request. After a capture attempt the state stays at CAPTURED or FAILED until a reset, so one
// request takes at most one picture.
void SG_CaptureThumbnail(int viewDrawn, int (*capture)(uint8_t *buffer))
{
    if (!viewDrawn) {
        // Forgetting the time makes SG_RecentThumbnail turn 0 at once instead of after 250 ms.
        sg_lastViewTime = NO_VIEW_TIME;
        return;
    }
    int now = Sys_TimeMillis();
    sg_lastViewTime = now;
    if (sg_thumbState == SG_THUMB_REQUESTED && capture) {
        sg_thumbState = capture(sg_thumbnail) ? SG_THUMB_CAPTURED : SG_THUMB_FAILED;
        sg_thumbMsec = Sys_TimeMillis() - now;
    }
}

// Acts only from idle, so a repeated request cannot throw away a captured picture or retry a
// failed capture.
void SG_RequestThumbnail(void)
{
    if (sg_thumbState == SG_THUMB_IDLE)
        sg_thumbState = SG_THUMB_REQUESTED;
}

void SG_ResetThumbnail(void) { sg_thumbState = SG_THUMB_IDLE; }
int SG_ThumbnailState(void) { return sg_thumbState; }
// The unsigned compare also rejects a negative difference. A view drawn 200 ms ago counts, one
// drawn 250 ms ago does not.
int SG_RecentThumbnail(void) { return (unsigned)(Sys_TimeMillis() - sg_lastViewTime) < (unsigned)RECENT_VIEW_MSEC; }

// ---------------------------------------------------------------- the timed save

static bool SaveFileTime(const char *name, struct stat *st)
{
    char path[512];
    SG_SavePath(name, path, sizeof(path));
    return stat(path, st) == 0;
}

// Picks the slot to overwrite: a missing file first, otherwise the older one, so the newer save
// survives a failed write. Equal times choose "autotime1".
static const char *AutotimeName(void)
{
    struct stat one, two;
    if (!SaveFileTime("autotime1", &one))
        return "autotime1";
    if (!SaveFileTime("autotime2", &two))
        return "autotime2";
    // Nanoseconds decide only within the same second: 10 s + 300 ns is older than 10 s + 500 ns.
    if (two.st_mtim.tv_sec < one.st_mtim.tv_sec ||
        (two.st_mtim.tv_sec == one.st_mtim.tv_sec && two.st_mtim.tv_nsec < one.st_mtim.tv_nsec))
        return "autotime2";
    return "autotime1";
}

// The map's own picture, "maps/<map>.raw", when it has exactly the thumbnail's size.
static bool MapPicture(uint8_t *out)
{
    const SaveHostTable &host = SG_Callbacks();
    const char *map = host.MapName ? host.MapName() : nullptr;
    if (!map || !*map)
        map = Cvar_VariableString("mapname");
    char path[MAX_MAP_COMMAND + 16];
    snprintf(path, sizeof(path), "maps/%s.raw", map);
    return FS_LoadExactFile(path, out, SG_THUMBNAIL_SIZE);
}

// The picture is the captured frame if there is one, else the map's own, else all zeros. The
// chosen name is returned even when the save fails.
int SG_AutoTimeSave(char *name, int size, int *writeMsec, int *thumbMsec)
{
    const char *chosen = AutotimeName();
    if (name && size > 0)
        snprintf(name, (size_t)size, "%s", chosen);
    // Static because 64 KB is a lot for the stack.
    static uint8_t picture[SG_THUMBNAIL_SIZE];
    memset(picture, 0, sizeof(picture));
    // Stays -1 when no captured frame was used.
    int captureTime = -1;
    if (sg_thumbState == SG_THUMB_CAPTURED) {
        memcpy(picture, sg_thumbnail, sizeof(picture));
        captureTime = sg_thumbMsec;
    } else if (!MapPicture(picture)) {
        // Clears whatever a failed load may have left in the buffer.
        memset(picture, 0, sizeof(picture));
    }
    if (thumbMsec)
        *thumbMsec = captureTime;
    // Done before the write, so a retry after a failure starts with a fresh request.
    SG_ResetThumbnail();
    char dir[512];
    // "x" is only a placeholder to get a path inside the save directory.
    SG_SavePath("x", dir, sizeof(dir));
    FS_CreatePath(dir);
    SG_SetPreparedThumbnail(picture);
    int start = Sys_TimeMillis();
    int ok = SG_SaveGame(chosen, 0);
    SG_SetPreparedThumbnail(nullptr);  // also when the writer never reached the picture
    if (writeMsec)
        *writeMsec = Sys_TimeMillis() - start;
    return ok;
}

// ---------------------------------------------------------------- the tracker

struct AutosaveTracker {
    int spawnCount;
    int saveCount;
    int framesTracked;
    int quietFrames;
    // -1 means no frame has been seen since the reset, so the first health value is not taken for
    // damage.
    int lastHealth;
    int retryFrames;
    int waitingFrames;
    int requestTime;
    int snapCount;
    int onGround;
};
static AutosaveTracker sg_track;

// Restarts the whole interval. The current counts are taken as baselines, so earlier saves and
// snaps do not count as new ones.
void SV_AutosaveReset(void)
{
    memset(&sg_track, 0, sizeof(sg_track));
    sg_track.spawnCount = svs.spawnCount;
    sg_track.saveCount = SG_SaveCount();
    sg_track.lastHealth = -1;
    sg_track.snapCount = SV_SnapPositionCount();
    SG_ResetThumbnail();
}

// A new spawn count or a save made elsewhere starts the interval again.
static void ResetWhenNeeded(void)
{
    if (sg_track.spawnCount != svs.spawnCount || sg_track.saveCount != SG_SaveCount())
        SV_AutosaveReset();
}

// Returns the player only in a running single player game with the client spawned. On null the
// tracker's counters stand still rather than reset.
GameEntity *SV_AutosavePlayer(void)
{
    if (!SV_GameExports() || sv.state != SS_GAME || sv.attractLoop || !svs.clients || svs.clientCount < 1)
        return nullptr;
    if (Cvar_VariableValue("maxclients") > 1 || Cvar_VariableValue("deathmatch") != 0 ||
        Cvar_VariableValue("coop") != 0 || svs.clients[0].state != CS_SPAWNED)
        return nullptr;
    GameEntity *ent = SV_EntityNum(1);
    return ent && ent->client ? ent : nullptr;
}

// Sweeps the player's box 4 units down. The hit surface must have a normal z of at least 0.7, a
// slope of about 45 degrees, and the box must not start in solid.
static bool OnGround(GameEntity *player)
{
    vec3_t end = {player->s.origin[0], player->s.origin[1], player->s.origin[2] - GROUND_PROBE_DEPTH};
    GameTrace trace;
    SV_Trace(player->s.origin, player->mins, player->maxs, end, player, GROUND_PROBE_MASK, &trace);
    return !trace.startsolid && !trace.allsolid && trace.fraction < 1.0f && trace.plane.normal[2] >= GROUND_NORMAL_MIN;
}

static bool InCinematic(void) { return SV_GameCinematicState() != 0 || Cvar_VariableValue("sv_jumpcinematic") != 0; }

void SV_AutosaveTrack(void)
{
    ResetWhenNeeded();
    GameEntity *player = SV_AutosavePlayer();
    if (!player)
        return;
    sg_track.framesTracked++;
    if (sg_track.retryFrames > 0)
        sg_track.retryFrames--;
    const PlayerState &ps = player->client->ps;
    int health = ps.stats[STAT_HEALTH];
    sg_track.onGround = OnGround(player);
    int snaps = SV_SnapPositionCount();
    // Health may rise or stay, but any loss breaks the run: 100 to 98 sets quietFrames to 0, and
    // the next frame at 98 counts as 1.
    bool quiet = (sg_track.lastHealth == -1 || health >= sg_track.lastHealth) && health >= 1 &&
                 !(svs.clients[0].lastCmd.buttons & QUIET_BUTTONS) && ps.pmType == 0 && (ps.pmFlags & PMF_ON_GROUND) &&
                 !InCinematic() && sg_track.onGround && snaps == sg_track.snapCount;
    sg_track.quietFrames = quiet ? sg_track.quietFrames + 1 : 0;
    sg_track.lastHealth = health;
    // Updated on noisy frames too, so one snap breaks only one frame.
    sg_track.snapCount = snaps;
}

// Why a due autosave cannot be written yet, or null.
static const char *WaitingReason(const PlayerState &ps)
{
    // Specific causes come first, so the "settling" text appears only when the present moment is
    // fine but the quiet run is still short.
    if (ps.stats[STAT_HEALTH] < 1)
        return "dead";
    if (ps.pmType != 0)
        return "not walking (pm_type)";
    if (!(ps.pmFlags & PMF_ON_GROUND))
        return "in the air";
    if (!sg_track.onGround)
        return "not on solid ground (edge, slope or stuck)";
    if (InCinematic())
        return "cinematic";
    if (Cvar_VariableValue("paused") != 0)
        return "paused";
    if (!SG_RecentThumbnail())
        return "menu, console or loading";
    if (sg_track.quietFrames < AUTOSAVE_QUIET_FRAMES)
        return "settling (damage, fire, air, cinematic or a stuck-in-solid snap in the last 3 s)";
    if (sg_track.retryFrames > 0)
        return "retry after a failed write";
    return nullptr;
}

static int IntervalMsec(void)
{
    Cvar *interval = Cvar_FindVar("dv_autosave_interval");
    float minutes = interval ? interval->value : 0;
    // Written as a negation so that NaN is caught along with negative values. A missing cvar gives
    // 0 and skips both branches, so the null pointer is never passed on.
    if (!(minutes >= 0)) {
        minutes = 0;
        Cvar_SetValueDerived(interval, "dv_autosave_interval", 0);
    } else if (minutes > AUTOSAVE_INTERVAL_MAX) {
        minutes = AUTOSAVE_INTERVAL_MAX;
        Cvar_SetValueDerived(interval, "dv_autosave_interval", AUTOSAVE_INTERVAL_MAX);
    }
    // Fractions work: 2.5 minutes gives 150000. A result of 0 turns the autosave off.
    return (int)(minutes * AUTOSAVE_MSEC_PER_MINUTE);
}

// Needs several calls per save: one requests a thumbnail, later ones wait for it, and the last
// writes. Conditions are checked again on each call.
void SV_CheckAutosave(void)
{
    int interval = IntervalMsec();
    ResetWhenNeeded();
    GameEntity *player = SV_AutosavePlayer();
    // At 100 ms a frame, 5 minutes is due at 3000 tracked frames; 2999 give 299900 and still wait.
    // The 64-bit product cannot overflow.
    if (interval == 0 || !player || (int64_t)interval > (int64_t)sg_track.framesTracked * SV_FRAME_MSEC) {
        SG_ResetThumbnail();
        return;
    }
    const PlayerState &ps = player->client->ps;
    bool debug = Cvar_VariableValue("dv_autosave_debug") != 0;
    if (const char *reason = WaitingReason(ps)) {
        if (debug && sg_track.waitingFrames % AUTOSAVE_DEBUG_EVERY == 0)
            Com_Printf("dv_autosave: due, waiting: %s (health %i)\n", reason, (int)ps.stats[STAT_HEALTH]);
        sg_track.waitingFrames++;
        // Drops a pending or finished picture, so the save shows the moment it is made.
        SG_ResetThumbnail();
        return;
    }
    if (sg_thumbState == SG_THUMB_IDLE) {
        SG_RequestThumbnail();
        sg_track.requestTime = Sys_TimeMillis();
        return;
    }
    // A failed capture or a 500 ms timeout falls through, and the save uses the map's picture
    // instead.
    if (sg_thumbState == SG_THUMB_REQUESTED && Sys_TimeMillis() - sg_track.requestTime < THUMBNAIL_WAIT_MSEC)
        return;
    char name[AUTOSAVE_NAME_MAX];
    int writeMsec = 0, thumbMsec = 0;
    if (!SG_AutoTimeSave(name, sizeof(name), &writeMsec, &thumbMsec)) {
        // The tracker is not reset, so the save stays due and is tried again once SV_AutosaveTrack
        // has counted this down.
        sg_track.retryFrames = AUTOSAVE_RETRY_FRAMES;
        return;
    }
    Com_Printf("%s\n", SG_AutosaveLabel());
    char line[320];
    // Built before the reset below clears waitingFrames. The origin is in eighths of a unit: 800
    // prints as 100.0.
    snprintf(line, sizeof(line),
             "dv_autosave: %s on %s at (%.1f %.1f %.1f), write %i ms, thumbnail %i ms, waited %.1f s for a quiet moment\n",
             name, sv.name, ps.pmOrigin[0] * ORIGIN_SCALE, ps.pmOrigin[1] * ORIGIN_SCALE, ps.pmOrigin[2] * ORIGIN_SCALE,
             writeMsec, thumbMsec, sg_track.waitingFrames * 0.1);
    if (debug || writeMsec > AUTOSAVE_SLOW_WRITE_MSEC)
        Com_Printf("%s", line);
    else
        Com_DPrintf("%s", line);
    // Also takes over the new save count, so ResetWhenNeeded does not see this save as a change.
    SV_AutosaveReset();
}

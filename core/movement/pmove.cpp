// Pmove_Context: the game's player movement, working only on its record (re-entrant).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/movement/pmove.h"
#include "core/movement/pmove_local.h"

// Runs one player command against a record the caller supplies. Pmove_Context unpacks that record
// into a PmLocal on its own stack, chooses the box, probes ground and water, moves in floats,
// probes again and stores the result in 1/8 units. The world is reached only through the record's
// callbacks, and the helpers shared with the protocol-34 movement receive them wrapped in lambdas.
// The working state is passed by reference and nothing outlives the call except what was written
// to the record. Pmove_Chunked sits on top, preparing the command and splitting long ones into
// several runs.
static const float PM_DUCK_MAXSPEED = 75;
static const float PM_VIEW_STAND = 35;
static const float PM_VIEW_DUCK = 0;
static const float PM_MAXS_STAND = 40;
static const float PM_MAXS_DUCK = 14;
static const float PM_FLY_FRICTION = 9;

// Working state of one call.
struct PmLocal : PmWork {
    PmoveState *pm;
    // 1 at normal speed, less when the record carries a slow factor; handed to the walking,
    // ladder, air and water accelerations, but not to flying.
    float accelScale;
    // Written only when the ground is probed, so it can be stale after a fast rise; test
    // PM_OnGround before trusting it, as PM_Walk does.
    int groundSurfFlags;
    vec3_t mins, maxs;  // box and mask of the slide moves
    int mask;
    // Set while the small flying box is in use: the slide then gets a null touch list.
    bool noTouch;
    // A failed emergency search and where it looked: the same search again finds nothing either.
    bool searchFailed;
    // In 1/8 units, compared bytewise with previousOrigin; meaningful only while searchFailed is
    // set.
    int16_t searchFailedAt[3];
};

// ---------------------------------------------------------------- traces

static void PM_Trace(PmLocal &pml, PmoveTrace *tr, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                     const vec3_t end, int mask)
{
    // Without a trace callback this cleared result is the answer: not solid, but with fraction 0.
    // The protocol-34 fallback differs and reports a completed move.
    std::memset(tr, 0, sizeof(*tr));
    PmoveState *pm = pml.pm;
    if (pm->trace)
        pm->trace(pm->user, tr, start, mins, maxs, end, mask);
}

// A trace with the record's box and clip mask.
static PmoveTrace PM_BoxTrace(PmLocal &pml, const vec3_t start, const vec3_t end)
{
    PmoveTrace tr;
    PM_Trace(pml, &tr, start, pml.pm->mins, pml.pm->maxs, end, pml.pm->clipmask);
    return tr;
}

static int PM_PointContents(PmLocal &pml, const vec3_t p)
{
    PmoveState *pm = pml.pm;
    return pm->pointcontents ? pm->pointcontents(pm->user, p) : 0;
}

static void PM_Print(PmLocal &pml, const char *text)
{
    if (pml.pm->print)
        pml.pm->print(pml.pm->user, text);
}

// Move_TestBox: whether the box at origin (world units) is not all in solid.
static bool Move_TestBox(PmLocal &pml, const vec3_t origin, const vec3_t mins, const vec3_t maxs)
{
    PmoveTrace tr;
    // Start and end are the same point, so the trace only tests the position. A box that is
    // startsolid but not allsolid still passes.
    PM_Trace(pml, &tr, origin, mins, maxs, origin, pml.pm->clipmask);
    return !tr.allsolid;
}

// Move_GoodPosition: the record's box at a position in 1/8 units.
static bool Move_GoodPosition(PmLocal &pml, const int16_t pos[3])
{
    PmoveState *pm = pml.pm;
    // Flying types accept any position, so neither snap can reject one for them.
    if (pm->s.pm_type == PM_FLY || pm->s.pm_type == PM_FLY_CLIP)
        return true;
    vec3_t origin = {pos[0] * 0.125f, pos[1] * 0.125f, pos[2] * 0.125f};
    return Move_TestBox(pml, origin, pm->mins, pm->maxs);
}

// ---------------------------------------------------------------- slide and step

// Whether the box that every candidate of the emergency search holds (the player's box shrunk by
// the search radius, and a little more against rounding) is in solid: then no candidate is free.
static bool PM_SearchCoreInSolid(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    // The loops below try offsets up to PM_SNAP_SEARCH eighths each way; 1331 tests are 11 per
    // axis, so the radius is 10, or 1.25 units. With the 1/64 margin a side at -16 moves in to
    // -14.734, a core that lies inside the box at each candidate position.
    const float shrink = PM_SNAP_SEARCH * 0.125f + 1.0f / 64;
    vec3_t mins, maxs, p;
    for (int i = 0; i < 3; i++) {
        mins[i] = pm->mins[i] + shrink;
        maxs[i] = pm->maxs[i] - shrink;
        // A box thinner than twice the shrink has no common core, so nothing can be concluded and
        // the full search must run.
        if (mins[i] > maxs[i])
            return false;
        p[i] = pml.previousOrigin[i] * 0.125f;
    }
    PmoveTrace tr;
    PM_Trace(pml, &tr, p, mins, maxs, p, pm->clipmask);
    return tr.allsolid;
}

// Searches the 1/8-unit neighbourhood of the previous origin for a free spot. A player deep in
// solid would cost 1331 box tests a try, twice a move: the work is bounded by a first test that
// covers them all, and a failed search is not repeated from the same place within a move.
static void PM_EmergencySearch(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    bool fly = pm->s.pm_type == PM_FLY || pm->s.pm_type == PM_FLY_CLIP;
    if (!fly) {
        // The memory lasts for one Pmove_Context call, since PM_Begin clears it. A different
        // previousOrigin makes the search worth trying again.
        if (pml.searchFailed && !memcmp(pml.searchFailedAt, pml.previousOrigin, sizeof(pml.searchFailedAt)))
            return;
        if (PM_SearchCoreInSolid(pml)) {
            pml.searchFailed = true;
            memcpy(pml.searchFailedAt, pml.previousOrigin, sizeof(pml.searchFailedAt));
            return;
        }
    }
    // Goes from the highest layer down in steps of 2, a quarter unit, and takes the first spot
    // that fits, not the nearest one.
    for (int dz = PM_SNAP_SEARCH; dz >= -PM_SNAP_SEARCH; dz -= 2)
        for (int dy = PM_SNAP_SEARCH; dy >= -PM_SNAP_SEARCH; dy -= 2)
            for (int dx = PM_SNAP_SEARCH; dx >= -PM_SNAP_SEARCH; dx -= 2) {
                int16_t cand[3] = {PM_OffsetShort(pml.previousOrigin[0], dx), PM_OffsetShort(pml.previousOrigin[1], dy),
                                   PM_OffsetShort(pml.previousOrigin[2], dz)};
                vec3_t p = {cand[0] * 0.125f, cand[1] * 0.125f, cand[2] * 0.125f};
                // Flying types skip the test, so they take the very first candidate, offset by the
                // full radius on all three axes.
                if (!fly && PM_BoxTrace(pml, p, p).allsolid)
                    continue;
                // The float origin, the previous origin and the record's origin must change
                // together; later searches start from previousOrigin and would otherwise work from
                // the old place.
                for (int i = 0; i < 3; i++) {
                    pml.origin[i] = p[i];
                    pml.previousOrigin[i] = cand[i];
                    pm->s.origin[i] = cand[i];
                }
                return;
            }
    pml.searchFailed = true;
    memcpy(pml.searchFailedAt, pml.previousOrigin, sizeof(pml.searchFailedAt));
}

// A trace with the slide box and mask.
static PmoveTrace PM_SlideTrace(PmLocal &pml, const vec3_t start, const vec3_t end)
{
    // Uses the box in pml rather than the record's, which lets Move_Fly swap in a smaller one
    // without changing what the caller sees.
    PmoveTrace tr;
    PM_Trace(pml, &tr, start, pml.mins, pml.maxs, end, pml.mask);
    return tr;
}

// EmergencySnapPosition: the slide move, with a search for a free spot when stuck.
static void EmergencySnapPosition(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    vec3_t primal;
    // Must be taken before the slide, which works on pml.velocity.
    VectorCopy(pml.velocity, primal);
    auto trace = [&pml](const vec3_t start, const vec3_t end) { return PM_SlideTrace(pml, start, end); };
    // A nonzero result means the box was stuck; otherwise the slide has done the whole job.
    if (!PM_SlideMove(pml, pm->s, trace, &pm->numtouch, pml.noTouch ? nullptr : pm->touchents))
        return;
    PM_Print(pml, "EmergencySnapPosition()\n");
    PM_EmergencySearch(pml);
    // While a timer is running, a stuck player keeps the velocity it came in with, whatever the
    // slide made of it.
    if (pm->s.pm_time)
        VectorCopy(primal, pml.velocity);
}

// Move_StepSlide: slides, then tries the same move from one step higher and keeps the better.
static void Move_StepSlide(PmLocal &pml)
{
    auto trace = [&pml](const vec3_t start, const vec3_t end) { return PM_SlideTrace(pml, start, end); };
    // The slide handed over includes the emergency search, so both tries share the memory of a
    // failed one.
    PM_StepSlideMove(pml, trace, [&pml] { EmergencySnapPosition(pml); }, false);
}

// ---------------------------------------------------------------- moves

static void Move_Water(PmLocal &pml)
{
    PM_WaterMove(pml, pml.pm, pml.accelScale, [&pml] { Move_StepSlide(pml); });
}

static void Move_Air(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    vec3_t wishvel, wishdir;
    // The duck limit holds only on the ground; a ducked player in the air keeps PM_MAXSPEED.
    float maxspeed = ((pm->s.pm_flags & PMF_DUCKED) && PM_OnGround(pm)) ? PM_DUCK_MAXSPEED : PM_MAXSPEED;
    float wishspeed = PM_AirWish(pml, pm, maxspeed, wishvel, wishdir);
    float gravityStep = pm->s.gravity * pml.frametime;
    // The ladder comes before the ground test, so a player standing at its foot climbs instead of
    // walking.
    if (pml.ladder) {
        PM_LadderAccelerate(pml, wishvel, wishdir, wishspeed, pml.accelScale, gravityStep);
    } else if (PM_OnGround(pm)) {
        PM_Accelerate(pml, wishdir, wishspeed, PM_ACCELERATE, pml.accelScale, 2);
        pml.velocity[2] = 0;
        // Standing still on the ground ends here and costs no slide traces.
        if (pml.velocity[0] == 0 && pml.velocity[1] == 0)
            return;
    } else {
        PM_Accelerate(pml, wishdir, wishspeed, PM_AIRACCELERATE, pml.accelScale, 3);
        // With gravity 800 and a frametime of 0.01 this takes 8 units per second off the vertical
        // speed.
        pml.velocity[2] -= gravityStep;
    }
    Move_StepSlide(pml);
}

static void Move_Fly(PmLocal &pml, bool clip)
{
    PmoveState *pm = pml.pm;
    pm->viewheight = clip ? 5 : 35;
    PM_FlyAccelerate(pml, pm, PM_FLY_FRICTION);
    if (!clip) {
        // No trace is passed along, so this flight goes through everything.
        PM_FlyThrough(pml);
        return;
    }
    // The slide box, mask and touch switch are changed for this one slide and then put back. The
    // record's own mins, maxs and clipmask stay as they are.
    vec3_t saveMins, saveMaxs;
    VectorCopy(pml.mins, saveMins);
    VectorCopy(pml.maxs, saveMaxs);
    int saveMask = pml.mask;
    VectorSet(pml.mins, -5, -5, -2);
    VectorSet(pml.maxs, 5, 5, 8);
    pml.mask = PM_FLYCLIP_MASK;
    pml.noTouch = true;
    Move_StepSlide(pml);
    VectorCopy(saveMins, pml.mins);
    VectorCopy(saveMaxs, pml.maxs);
    pml.mask = saveMask;
    pml.noTouch = false;
}

// ---------------------------------------------------------------- position

static void Move_Categorize(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    // Rising faster than 100 units per second counts as airborne without a probe; groundNormal and
    // groundSurfFlags then keep their earlier values.
    if (pml.velocity[2] > 100) {
        PM_DropGround(pm);
    } else {
        auto trace = [&pml](const vec3_t start, const vec3_t end) { return PM_BoxTrace(pml, start, end); };
        PmoveTrace tr = PM_GroundProbe(pml, trace);
        pml.groundSurfFlags = tr.surfaceFlags;
        PM_GroundFromProbe(pml, pm, tr);
        VectorCopy(tr.normal, pm->groundNormal);
        if (pm->debug && pm->print) {
            char line[256];
            std::snprintf(line, sizeof(line),
                          "  probe z %.4f frac %.4f ss %d as %d end %.4f n.z %.3f ent %d box %.0f..%.0f v (%.2f %.2f %.2f)\n",
                          pml.origin[2], tr.fraction, tr.startsolid, tr.allsolid, tr.endpos[2], tr.normal[2],
                          tr.ent ? 1 : 0, pm->mins[2], pm->maxs[2], pml.velocity[0], pml.velocity[1], pml.velocity[2]);
            PM_Print(pml, line);
        }
        // Landing cancels the remaining fall speed, but only when the probe really hit something;
        // upward speed is left alone.
        if (PM_OnGround(pm) && tr.fraction < 1 && pml.velocity[2] < 0)
            pml.velocity[2] = 0;
        PM_AddTouch(&pm->numtouch, pm->touchents, tr.ent);
    }

    // Runs on both paths, because water depth matters in the air as well as on the ground.
    PM_WaterLevel(pml, pm, [&pml](const vec3_t p) { return PM_PointContents(pml, p); });
}

static void Move_CheckLadderAndWaterJump(PmLocal &pml)
{
    auto trace = [&pml](const vec3_t start, const vec3_t end) { return PM_BoxTrace(pml, start, end); };
    auto contents = [&pml](const vec3_t p) { return PM_PointContents(pml, p); };
    PM_CheckLadderAndWaterJump(pml, pml.pm, trace, contents, 200, false);
}

static void Move_InitialSnap(PmLocal &pml)
{
    static const int offsets[3] = {1, 0, -1};
    // Failure is only reported; the move goes on from the position it has.
    if (!PM_InitialSnap(pml, pml.pm, offsets, [&pml](const int16_t *pos) { return Move_GoodPosition(pml, pos); }))
        PM_Print(pml, "Bad InitialSnapPosition\n");
}

// Move_SnapOrigin: stores the float position in 1/8 units, nudging it off solid when needed.
static void Move_SnapOrigin(PmLocal &pml)
{
    PM_SnapOrigin(pml, pml.pm, true, [&pml](const int16_t *pos) { return Move_GoodPosition(pml, pos); });
}

// ---------------------------------------------------------------- the move

static void PM_SetBox(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    // A true return means the box is settled, and the ducking below does not apply.
    if (PM_BaseBox(pm, PM_GIB))
        return;
    if (pm->s.pm_type == PM_DEAD) {
        pm->s.pm_flags |= PMF_DUCKED;
    } else if (pm->cmd.upMove < 0) {
        // A leaning player changes nothing: the down key does not duck it, and releasing the key
        // does not make it stand up.
        if (pm->cmd.lean == 0)
            pm->s.pm_flags |= PMF_DUCKED;
    } else if ((pm->s.pm_flags & PMF_DUCKED) && pm->cmd.lean == 0) {
        vec3_t standMaxs = {16, 16, PM_MAXS_STAND};
        vec3_t at = {pm->s.origin[0] * 0.125f, pm->s.origin[1] * 0.125f, pm->s.origin[2] * 0.125f};
        // Standing up needs room for the full-height box at the current origin. Under a low
        // ceiling the flag stays and the test is repeated on the next move.
        if (Move_TestBox(pml, at, pm->mins, standMaxs))
            pm->s.pm_flags &= ~PMF_DUCKED;
    }
    float stand = PM_VIEW_STAND, duck = PM_VIEW_DUCK;
    float scale = pm->modelScale;
    if (scale > 0 && scale != 1) {
        // At scale 1 the formulas would give the normal heights, 59 - 24 = 35 and 24 - 24 = 0.
        // Scale 0.5 gives 5.5 standing, and -12 ducked, which is clamped to -10. Scale 2 gives 94
        // and 24, clamped to 39 and 13.
        stand = std::fmax(-8.0f, std::fmin(39.0f, scale * 59 - 24));
        duck = std::fmax(-10.0f, std::fmin(13.0f, scale * 24 - 24));
    }
    bool ducked = pm->s.pm_flags & PMF_DUCKED;
    // The model scale moves only the eyes; the collision height stays the same.
    pm->maxs[2] = ducked ? PM_MAXS_DUCK : PM_MAXS_STAND;
    pm->viewheight = ducked ? duck : stand;
}

static void PM_CheckJump(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    if (!PM_JumpCheck(pml, pm, PM_DEAD))
        return;
    // Asked before anything is changed, so a refused jump neither sets PMF_JUMP_HELD here nor
    // leaves the ground.
    if (pm->groundFilter && pm->groundFilter(pm->user, pm->groundentity))
        return;
    pm->s.pm_flags |= PMF_JUMP_HELD;
    PM_DropGround(pm);
    // Replaces the vertical speed instead of adding to it, so every jump starts equally fast.
    pml.velocity[2] = PM_JUMP_SPEED;
}

static void PM_Begin(PmLocal &pml, PmoveState *pm)
{
    // Relies on PmLocal being plain data; it also resets the search memory, noTouch and the ladder
    // state.
    std::memset(&pml, 0, sizeof(pml));
    pml.pm = pm;
    PM_BeginWork(pml, pm);
    if (pm->clipmask == 0)
        pm->clipmask = PM_DEFAULT_CLIPMASK;
    pml.accelScale = 1;
    if (pm->slowFactor > 0)
        pml.accelScale = std::fmax(0.0f, 1 - pm->slowFactor);
    // Flying moves use these copies; the other moves copy the box again once PM_SetBox has chosen
    // its height.
    VectorCopy(pm->mins, pml.mins);
    VectorCopy(pm->maxs, pml.maxs);
    pml.mask = pm->clipmask;
}

static void PM_Walk(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    // True means the timed move has already done this command's movement.
    if (PM_TimedMove(pml, pm, [&pml] { Move_StepSlide(pml); }))
        return;
    if (pm->s.pm_type == PM_NOINPUT)
        return;
    // Jumping comes before friction: a jump leaves the ground, so the frame it starts in has no
    // ground grip.
    PM_CheckJump(pml);
    PM_Friction(pml, pm->waterlevel, PM_OnGround(pm) && !(pml.groundSurfFlags & PM_SURF_SLICK));
    if (pm->waterlevel >= 2)
        Move_Water(pml);
    else
        Move_Air(pml);
}

void Pmove_Context(PmoveState *pm)
{
    PmLocal pml;
    PM_Begin(pml, pm);
    PM_SetAngles(pml, pm);

    int type = pm->s.pm_type;
    if (type == PM_FLY || type == PM_FLY_CLIP) {
        Move_Fly(pml, type == PM_FLY_CLIP);
        Move_SnapOrigin(pml);
        return;
    }
    // A range test that depends on the enum's order: dead, gib, frozen and no-input types all lose
    // their move input.
    if (type >= PM_DEAD && type <= PM_FREEZE2) {
        PM_ClearMoves(pm);
        if (type == PM_FREEZE || type == PM_FREEZE2)
            return;
    }

    PM_SetBox(pml);
    // PM_SetBox may have changed the height; without this copy the slides would use the box as it
    // was on entry.
    VectorCopy(pm->mins, pml.mins);
    VectorCopy(pm->maxs, pml.maxs);
    if (pm->snapInitial)
        Move_InitialSnap(pml);
    // Ground and water must be known before the dead slide, the ladder check, the jump and
    // friction read them.
    Move_Categorize(pml);

    if (type == PM_DEAD && PM_OnGround(pm))  // the body slides to a halt
        PM_DeadSlide(pml);
    Move_CheckLadderAndWaterJump(pml);
    PM_CountDownTimer(pm->s, pm->cmd.msec);
    PM_Walk(pml);
    // The move has changed the position, so ground and water are probed again for the caller and
    // the next move.
    Move_Categorize(pml);
    Move_SnapOrigin(pml);
}

int Pmove_Chunked(PmoveState *pm, const UserCmd *cmd, int callerFlags, int scale)
{
    pm->cmd = *cmd;  // the whole command, all three angles included
    int fm = cmd->forwardMove, sm = cmd->sideMove, um = cmd->upMove;
    if ((cmd->buttons & USERCMD_BUTTON_RUN) && !(callerFlags & 0x40)) {
        fm *= 2;
        sm *= 2;
        um *= 2;
    }
    // Only the low byte counts: 255 keeps full speed and 256 becomes 0. The up move is not scaled.
    int s = scale & 0xFF;
    // A move of 200 at scale 128 gives 25600 / 255 = 100, and -200 gives -100.
    fm = fm * s / 255;  // exact, truncated toward zero
    sm = sm * s / 255;
    // Doubling is done in int and can leave the 16-bit range: 32767 doubled is 65534 and is stored
    // as 32767.
    auto clampShort = [](int v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    pm->cmd.forwardMove = clampShort(fm);
    pm->cmd.sideMove = clampShort(sm);
    pm->cmd.upMove = clampShort(um);

    int msec = cmd->msec;
    int steps = 1, first = msec;
    if (msec > 33 && pm->s.velocity[2] != 0) {  // long moves through the air go in short steps
        // The first step takes the remainder, so the times add up exactly: 47 ms gives 4 steps of
        // 17, 10, 10 and 10. The choice is made once, from the velocity on entry.
        steps = msec / 10;
        first = msec % 10 + 10;
    }
    for (int i = 0; i < steps; i++) {
        // Overwrites the record's msec, so after a split run it holds 10 and not the command's
        // full time.
        pm->cmd.msec = (uint8_t)(i == 0 ? first : 10);
        Pmove_Context(pm);
    }
    return steps;
}

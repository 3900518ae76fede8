// Pmove_Context: the game's player movement, working only on its record (re-entrant).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/pmove.h"
#include "core/pmove_local.h"

// Turns one user command into a new position, velocity and set of ground, water and timer states
// for a player. Pmove_Context unpacks the record's 1/8-unit integers into floats in a PmLocal,
// sets the view angles and the box, probes ground and water, applies jump, friction and
// acceleration, slides the box through the world, and packs the result back. The world is reached
// through the record's callbacks. PmLocal is rebuilt on every call, so what must last from one
// call to the next (flags, timer, origin, velocity) lives in the record. Pmove_Chunked sits on
// top: it scales the command and may split a long one into several Pmove_Context calls.
static const float PM_DUCK_MAXSPEED = 75;
// Eye heights are relative to the origin, which lies 24 units above the bottom of the box.
// PM_SetBox's scale formulas give these same two values at scale 1: 59 - 24 = 35 and 24 - 24 = 0.
static const float PM_VIEW_STAND = 35;
static const float PM_VIEW_DUCK = 0;
static const float PM_MAXS_STAND = 40;
static const float PM_MAXS_DUCK = 14;
static const float PM_FLY_FRICTION = 9;

// Working state of one call.
struct PmLocal {
    PmoveState *pm;
    vec3_t origin, velocity;
    vec3_t forward, right, up;
    float frametime;
    // Stays 1 unless the record's slowFactor lowers it; it affects just the PM_Accelerate calls
    // that pass scaled.
    float accelScale;
    // The fallback for Move_SnapOrigin, in 1/8 units: the origin at the start of the call, or the
    // spot PM_EmergencySearch found since.
    int16_t previousOrigin[3];
    // This and groundContents come from the last ground probe. A rise too fast to be probed leaves
    // them stale but also drops the ground flag, so check PM_OnGround before relying on them.
    int groundSurfFlags;
    int groundContents;
    bool ladder;
    vec3_t mins, maxs;  // box and mask of the slide moves
    int mask;
    bool noTouch;
};

// ---------------------------------------------------------------- traces

static void PM_Trace(PmLocal &pml, PmoveTrace *tr, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                     const vec3_t end, int mask)
{
    // Cleared first so that a record without a trace callback reads as blocked at fraction 0, with
    // no entity and not solid: slide moves then make no progress instead of reading garbage.
    std::memset(tr, 0, sizeof(*tr));
    PmoveState *pm = pml.pm;
    if (pm->trace)
        pm->trace(pm->user, tr, start, mins, maxs, end, mask);
}

static int PM_PointContents(PmLocal &pml, const vec3_t p)
{
    PmoveState *pm = pml.pm;
    // Without the callback a point has no contents, so it counts as neither water nor solid.
    return pm->pointcontents ? pm->pointcontents(pm->user, p) : 0;
}

static void PM_Print(PmLocal &pml, const char *text)
{
    if (pml.pm->print)
        pml.pm->print(pml.pm->user, text);
}

// Reads the flag, not groundentity: PM_Begin clears the pointer but keeps the flag, and a probe
// that starts in solid can set the flag with a null entity.
static bool PM_OnGround(const PmLocal &pml) { return (pml.pm->s.pm_flags & PMF_ON_GROUND) != 0; }

static void PM_DropGround(PmLocal &pml)
{
    pml.pm->groundentity = nullptr;
    pml.pm->s.pm_flags &= ~PMF_ON_GROUND;
}

static void PM_ClearTimer(PmoveState *pm)
{
    // Time and flags are cleared together. The countdown in Pmove_Context runs only while pm_time
    // is nonzero, so a flag left behind with zero time would not expire there.
    pm->s.pm_time = 0;
    pm->s.pm_flags &= ~PMF_ALL_TIMES;
}

// Move_TestBox: whether the box at origin (world units) is not all in solid.
static bool Move_TestBox(PmLocal &pml, const vec3_t origin, const vec3_t mins, const vec3_t maxs)
{
    // Start and end are the same point, so the trace is a plain overlap test. It asks for
    // allsolid, not startsolid.
    PmoveTrace tr;
    PM_Trace(pml, &tr, origin, mins, maxs, origin, pml.pm->clipmask);
    return !tr.allsolid;
}

// Move_GoodPosition: the record's box at a position in 1/8 units.
static bool Move_GoodPosition(PmLocal &pml, const int16_t pos[3])
{
    PmoveState *pm = pml.pm;
    // Flying types accept any position untested, so Move_SnapOrigin takes its first candidate for
    // them.
    if (pm->s.pm_type == PM_FLY || pm->s.pm_type == PM_FLY_CLIP)
        return true;
    // One stored unit is 0.125 world units, exact in a float: 801 becomes 100.125.
    vec3_t origin = {pos[0] * 0.125f, pos[1] * 0.125f, pos[2] * 0.125f};
    return Move_TestBox(pml, origin, pm->mins, pm->maxs);
}

// ---------------------------------------------------------------- slide and step

// Searches the 1/8-unit neighbourhood of the previous origin for a free spot.
static void PM_EmergencySearch(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    bool fly = pm->s.pm_type == PM_FLY || pm->s.pm_type == PM_FLY_CLIP;
    // Height is the outermost loop and starts at the top, so higher spots are tried before lower
    // ones. The first free spot wins, which need not be the nearest. If none is free, nothing is
    // changed.
    for (int dz = PM_SNAP_SEARCH; dz >= -PM_SNAP_SEARCH; dz -= 2)
        for (int dy = PM_SNAP_SEARCH; dy >= -PM_SNAP_SEARCH; dy -= 2)
            for (int dx = PM_SNAP_SEARCH; dx >= -PM_SNAP_SEARCH; dx -= 2) {
                int16_t cand[3] = {PM_OffsetShort(pml.previousOrigin[0], dx), PM_OffsetShort(pml.previousOrigin[1], dy),
                                   PM_OffsetShort(pml.previousOrigin[2], dz)};
                vec3_t p = {cand[0] * 0.125f, cand[1] * 0.125f, cand[2] * 0.125f};
                if (!fly) {
                    PmoveTrace tr;
                    PM_Trace(pml, &tr, p, pm->mins, pm->maxs, p, pm->clipmask);
                    if (tr.allsolid)
                        continue;
                }
                // Local origin, fallback and record move together. If previousOrigin were left
                // out, a failed Move_SnapOrigin would put the player back in the spot that was
                // stuck.
                for (int i = 0; i < 3; i++) {
                    pml.origin[i] = p[i];
                    pml.previousOrigin[i] = cand[i];
                    pm->s.origin[i] = cand[i];
                }
                return;
            }
}

// EmergencySnapPosition: the slide move, with a search for a free spot when stuck.
static void EmergencySnapPosition(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    vec3_t planes[PM_MAX_CLIP_PLANES];
    vec3_t primal, end;
    // The velocity on entry serves twice: to notice a move that has been turned back, and to
    // restore the speed while a timer runs.
    VectorCopy(pml.velocity, primal);
    int numplanes = 0;
    float timeLeft = pml.frametime;

    for (int bump = 0; bump < PM_NUMBUMPS; bump++) {
        for (int i = 0; i < 3; i++)
            end[i] = pml.origin[i] + timeLeft * pml.velocity[i];
        PmoveTrace tr;
        PM_Trace(pml, &tr, pml.origin, pml.mins, pml.maxs, end, pml.mask);
        if (tr.allsolid) {
            pml.velocity[2] = 0;
            PM_Print(pml, "EmergencySnapPosition()\n");
            PM_EmergencySearch(pml);
            break;
        }
        // After real progress the planes gathered so far belong to another place and are dropped.
        // At fraction 0 they are kept, so that the new velocity has to suit every surface touched
        // here.
        if (tr.fraction > 0) {
            VectorCopy(tr.endpos, pml.origin);
            numplanes = 0;
        }
        if (tr.fraction == 1)
            break;
        if (!pml.noTouch)
            PM_AddTouch(&pm->numtouch, pm->touchents, tr.ent);
        // Takes off the share of the time just used: with 0.1 s left and a fraction of 0.25, 0.075
        // s remain for the next bump.
        timeLeft -= timeLeft * tr.fraction;
        // Must come before the plane is stored, as it also keeps the write inside the array.
        if (numplanes >= PM_MAX_CLIP_PLANES) {
            VectorClear(pml.velocity);
            break;
        }
        VectorCopy(tr.normal, planes[numplanes]);
        numplanes++;

        int i;
        // Clips against one plane after another, each time from the velocity the previous clip
        // left, until the result runs into none of the other planes. With a single plane the first
        // pass succeeds.
        for (i = 0; i < numplanes; i++) {
            PM_ClipVelocity(pml.velocity, planes[i], pml.velocity, PM_OVERCLIP);
            int j;
            for (j = 0; j < numplanes; j++)
                if (j != i && DotProduct(pml.velocity, planes[j]) < 0)
                    break;
            if (j == numplanes)
                break;
        }
        if (i == numplanes) {  // no single plane works: run along the crease of two, or stop
            // Two planes leave their crease as the way out; three or more leave a corner, so the
            // player stops. For a floor (0,0,1) and a wall (1,0,0) the cross product is (0,1,0),
            // and a velocity of (30,40,0) becomes (0,40,0).
            if (numplanes != 2) {
                VectorClear(pml.velocity);
                break;
            }
            vec3_t dir;
            CrossProduct(planes[0], planes[1], dir);
            float d = DotProduct(dir, pml.velocity);
            for (int k = 0; k < 3; k++)
                pml.velocity[k] = dir[k] * d;
        }
        if (DotProduct(pml.velocity, primal) <= 0) {  // turned back: avoid corner jitter
            VectorClear(pml.velocity);
            break;
        }
    }
    // While a timer runs, collisions limit the position but not the speed: the entry velocity
    // comes back whichever way the loop ended. This lets a water jump keep pushing against the
    // ledge until it clears it.
    if (pm->s.pm_time)
        VectorCopy(primal, pml.velocity);
}

// Move_StepSlide: slides, then tries the same move from one step higher and keeps the better.
static void Move_StepSlide(PmLocal &pml)
{
    vec3_t startO, startV, downO, downV, up, down;
    VectorCopy(pml.origin, startO);
    VectorCopy(pml.velocity, startV);
    EmergencySnapPosition(pml);
    VectorCopy(pml.origin, downO);
    VectorCopy(pml.velocity, downV);

    // The raised start is tested as a box in place, not swept up from the floor. If it is solid,
    // the result of the first slide stands as it is.
    VectorCopy(startO, up);
    up[2] += PM_STEPSIZE;
    PmoveTrace tr;
    PM_Trace(pml, &tr, up, pml.mins, pml.maxs, up, pml.mask);
    if (tr.allsolid)
        return;  // no room to step up

    // The second attempt needs the original velocity; the first slide may already have clipped it
    // against the very step to be climbed.
    VectorCopy(up, pml.origin);
    VectorCopy(startV, pml.velocity);
    EmergencySnapPosition(pml);
    VectorCopy(pml.origin, down);
    down[2] -= PM_STEPSIZE;
    // Sets the player down again by the height gained. tr is reused, so the normal checked below
    // is that of the surface under the step.
    PM_Trace(pml, &tr, pml.origin, pml.mins, pml.maxs, down, pml.mask);
    if (!tr.allsolid)
        VectorCopy(tr.endpos, pml.origin);

    vec3_t downMove, stepMove;
    VectorSubtract(downO, startO, downMove);
    VectorSubtract(pml.origin, up, stepMove);
    // Compares progress along the starting velocity. With (200,0,0), a plain slide of 2 units
    // scores 400 and a stepped one of 6 scores 1200, so the step is kept, unless it ends on ground
    // that is too steep. On a tie the step wins, and its velocity stays, vertical part included.
    if (DotProduct(startV, downMove) > DotProduct(startV, stepMove) || tr.normal[2] < PM_MIN_STEP_NORMAL) {
        VectorCopy(downO, pml.origin);
        VectorCopy(downV, pml.velocity);
    }
}

// ---------------------------------------------------------------- acceleration

static void PM_Accelerate(PmLocal &pml, const vec3_t wishdir, float wishspeed, float accel, int axes, bool scaled)
{
    // Looks just at the speed already held along wishdir, so it adds what is missing and does not
    // brake. At 250 along wishdir with a wishspeed of 300, at most 50 is added, however large
    // accel is.
    float add = wishspeed - DotProduct(pml.velocity, wishdir);
    if (add <= 0)
        return;
    float speed = accel * (scaled ? pml.accelScale : 1.0f) * pml.frametime * wishspeed;
    if (speed > add)
        speed = add;
    // With axes at 2 the vertical speed is left alone, as ground movement needs.
    for (int i = 0; i < axes; i++)
        pml.velocity[i] += speed * wishdir[i];
}

static void Move_AddCurrents(PmLocal &pml, vec3_t wishvel)
{
    PmoveState *pm = pml.pm;
    // The ladder takes over the wish only while the vertical speed is within climbing speed; a
    // faster fall or rise is not caught here. Looking 15 degrees or more up or down while moving
    // forward climbs that way, and otherwise upMove decides.
    if (pml.ladder && std::fabs(pml.velocity[2]) <= PM_LADDER_SPEED) {
        float pitch = pm->viewangles[PITCH];
        if (pitch <= -15 && pm->cmd.forwardMove > 0)
            wishvel[2] = PM_LADDER_SPEED;
        else if (pitch >= 15 && pm->cmd.forwardMove > 0)
            wishvel[2] = -PM_LADDER_SPEED;
        else if (pm->cmd.upMove > 0)
            wishvel[2] = PM_LADDER_SPEED;
        else if (pm->cmd.upMove < 0)
            wishvel[2] = -PM_LADDER_SPEED;
        else
            wishvel[2] = 0;
        // Limits sideways movement on the ladder so that the player does not run off it.
        for (int i = 0; i < 2; i++)
            wishvel[i] = std::fmax(-PM_LADDER_SIDE, std::fmin(PM_LADDER_SIDE, wishvel[i]));
    }
    vec3_t v;
    if (pm->watertype & PM_MASK_CURRENT) {
        PM_CurrentVector(pm->watertype, v);
        // Someone wading with just the feet in the water and standing on ground feels half the
        // current.
        float s = (pm->waterlevel == 1 && PM_OnGround(pml)) ? PM_WATERSPEED / 2 : PM_WATERSPEED;
        for (int i = 0; i < 3; i++)
            wishvel[i] += s * v[i];
    }
    // The ground's own contents can carry the player too, as a conveyor does.
    if (PM_OnGround(pml)) {
        PM_CurrentVector(pml.groundContents, v);
        for (int i = 0; i < 3; i++)
            wishvel[i] += PM_STOPSPEED * v[i];
    }
}

static void Move_Water(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    vec3_t wishvel, wishdir;
    // Uses the full view direction, pitch included, so looking down and moving forward swims down.
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml.forward[i] * pm->cmd.forwardMove + pml.right[i] * pm->cmd.sideMove;
    if (!pm->cmd.forwardMove && !pm->cmd.sideMove && !pm->cmd.upMove)
        wishvel[2] -= 60;  // sink slowly
    else
        wishvel[2] += pm->cmd.upMove;
    Move_AddCurrents(pml, wishvel);
    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > PM_MAXSPEED)
        wishspeed = PM_MAXSPEED;
    // Halved after the cap, so swimming tops out at half of PM_MAXSPEED. The idle sink of 60
    // becomes a wish of 30 when there is no current.
    wishspeed *= 0.5f;
    PM_Accelerate(pml, wishdir, wishspeed, PM_WATERACCELERATE, 3, true);
    Move_StepSlide(pml);
}

static void Move_Air(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    vec3_t fwd, rgt, wishvel, wishdir;
    VectorCopy(pml.forward, fwd);
    VectorCopy(pml.right, rgt);
    // Flattened and normalized again so that looking up or down does not slow walking.
    fwd[2] = rgt[2] = 0;
    VectorNormalize(fwd);
    VectorNormalize(rgt);
    for (int i = 0; i < 2; i++)
        wishvel[i] = fwd[i] * pm->cmd.forwardMove + rgt[i] * pm->cmd.sideMove;
    wishvel[2] = 0;
    Move_AddCurrents(pml, wishvel);

    float wishspeed = VectorNormalize2(wishvel, wishdir);
    // The ducking limit holds on the ground only; a ducked player in the air keeps the full limit.
    float maxspeed = ((pm->s.pm_flags & PMF_DUCKED) && PM_OnGround(pml)) ? PM_DUCK_MAXSPEED : PM_MAXSPEED;
    if (wishspeed > maxspeed) {
        for (int i = 0; i < 3; i++)
            wishvel[i] *= maxspeed / wishspeed;
        wishspeed = maxspeed;
    }
    float gravityStep = pm->s.gravity * pml.frametime;
    if (pml.ladder) {
        PM_Accelerate(pml, wishdir, wishspeed, PM_ACCELERATE, 3, true);
        // Gravity acts as a brake toward zero from either side. With gravity 800 and a 10 ms step
        // it is worth 8, so a rise of 5 becomes 0 and a fall of -20 becomes -12.
        if (wishvel[2] == 0) {  // hold on to the ladder: drift toward rest
            if (pml.velocity[2] > 0)
                pml.velocity[2] = std::fmax(0.0f, pml.velocity[2] - gravityStep);
            else
                pml.velocity[2] = std::fmin(0.0f, pml.velocity[2] + gravityStep);
        }
    } else if (PM_OnGround(pml)) {
        // On the ground the vertical speed is forced to zero and gravity left out; a player at
        // rest skips the slide and its traces.
        PM_Accelerate(pml, wishdir, wishspeed, PM_ACCELERATE, 2, true);
        pml.velocity[2] = 0;
        if (pml.velocity[0] == 0 && pml.velocity[1] == 0)
            return;
    } else {
        // Gravity is added after the acceleration, so the wished speed does not limit the fall.
        PM_Accelerate(pml, wishdir, wishspeed, PM_AIRACCELERATE, 3, true);
        pml.velocity[2] -= gravityStep;
    }
    Move_StepSlide(pml);
}

static void Move_Fly(PmLocal &pml, bool clip)
{
    PmoveState *pm = pml.pm;
    pm->viewheight = clip ? 5 : 35;
    float speed = VectorLength(pml.velocity);
    if (speed < 1) {
        VectorClear(pml.velocity);
    } else {
        // PM_STOPSPEED is a floor under the braking, so slow flight comes to a stop instead of
        // fading forever. At speed 300, if that is above the floor, 10 ms takes off 300 * 9 * 0.01
        // = 27.
        float drop = std::fmax(PM_STOPSPEED, speed) * PM_FLY_FRICTION * pml.frametime;
        float scale = std::fmax(0.0f, speed - drop) / speed;
        for (int i = 0; i < 3; i++)
            pml.velocity[i] *= scale;
    }
    VectorNormalize(pml.forward);
    VectorNormalize(pml.right);
    vec3_t wishvel, wishdir;
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml.forward[i] * pm->cmd.forwardMove + pml.right[i] * pm->cmd.sideMove;
    wishvel[2] += pm->cmd.upMove;
    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > PM_MAXSPEED)
        wishspeed = PM_MAXSPEED;
    // Flying ignores slowFactor.
    PM_Accelerate(pml, wishdir, wishspeed, PM_ACCELERATE, 3, false);

    // Without clipping the position is advanced directly, through walls and without touching
    // anything.
    if (!clip) {
        for (int i = 0; i < 3; i++)
            pml.origin[i] += pml.frametime * pml.velocity[i];
        return;
    }
    // The slide moves take box, mask and noTouch from pml, so swapping them here gives the flyer a
    // small box of its own without changing the record's mins and maxs.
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

static void Move_SetAngles(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    if (pm->s.pm_flags & PMF_TIME_TELEPORT) {
        pm->viewangles[PITCH] = 0;
        pm->viewangles[YAW] = PM_ANGLE_SCALE * (float)(pm->cmd.angles[YAW] + pm->s.delta_angles[YAW]);
        pm->viewangles[ROLL] = 0;
    } else {
        for (int i = 0; i < 3; i++)
            pm->viewangles[i] = PM_ShortAngle(pm->cmd.angles[i], pm->s.delta_angles[i]);
        if (pm->viewangles[PITCH] > 89 && pm->viewangles[PITCH] < 180)
            pm->viewangles[PITCH] = 89;
    }
    // Ladder check, swimming, walking and flying all read these vectors, so the angles must be set
    // before any of them.
    AngleVectors(pm->viewangles, pml.forward, pml.right, pml.up);
}

static void Move_Categorize(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    // Anyone rising faster than 100 is airborne without a probe; otherwise the short probe down
    // could catch a player just leaving the ground and hold them there.
    if (pml.velocity[2] > 100) {
        PM_DropGround(pml);
    } else {
        vec3_t point;
        VectorCopy(pml.origin, point);
        point[2] -= PM_CATEGORIZE_DROP;
        PmoveTrace tr;
        PM_Trace(pml, &tr, pml.origin, pm->mins, pm->maxs, point, pm->clipmask);
        pml.groundSurfFlags = tr.surfaceFlags;
        pml.groundContents = tr.contents;
        // Ground needs an entity and a slope that is not too steep, but a probe starting in solid
        // counts too, even with no entity.
        if ((tr.ent && tr.fraction < 1 && tr.normal[2] >= PM_MIN_STEP_NORMAL) || tr.startsolid) {
            pm->groundentity = tr.ent;
            if (pm->s.pm_flags & PMF_TIME_WATERJUMP)
                PM_ClearTimer(pm);
            // Only the change from air to ground counts as a landing. A fall speed of 250 holds
            // the jump for 18 ticks and one of 450 for 25; Pmove_Context counts a tick for each 8
            // ms.
            if (!(pm->s.pm_flags & PMF_ON_GROUND)) {
                pm->s.pm_flags |= PMF_ON_GROUND;
                if (pml.velocity[2] < -200) {  // hard landing: no jump for a moment
                    pm->s.pm_flags |= PMF_TIME_LAND;
                    pm->s.pm_time = pml.velocity[2] < -400 ? 25 : 18;
                }
            }
        } else {
            PM_DropGround(pml);
        }
        VectorCopy(tr.normal, pm->groundNormal);
        if (pm->debug && pm->print) {
            char line[256];
            std::snprintf(line, sizeof(line),
                          "  probe z %.4f frac %.4f ss %d as %d end %.4f n.z %.3f ent %d box %.0f..%.0f v (%.2f %.2f %.2f)\n",
                          pml.origin[2], tr.fraction, tr.startsolid, tr.allsolid, tr.endpos[2], tr.normal[2],
                          tr.ent ? 1 : 0, pm->mins[2], pm->maxs[2], pml.velocity[0], pml.velocity[1], pml.velocity[2]);
            PM_Print(pml, line);
        }
        // Must follow the landing test above, which still needs the fall speed.
        if (PM_OnGround(pml) && tr.fraction < 1 && pml.velocity[2] < 0)
            pml.velocity[2] = 0;
        PM_AddTouch(&pm->numtouch, pm->touchents, tr.ent);
    }

    // water level: feet, waist, eyes
    pm->watertype = 0;
    pm->waterlevel = 0;
    // Heights above the bottom of the box, so PM_SetBox must have set viewheight and mins.
    // Standing gives 35 + 24 = 59 and half of it 29, so the points lie at -23, 5 and 35 from the
    // origin. watertype is that of the lowest point.
    int sample2 = (int)(pm->viewheight - pm->mins[2]);
    int sample1 = sample2 / 2;
    vec3_t point = {pml.origin[0], pml.origin[1], pml.origin[2] + pm->mins[2] + 1};
    int cont = PM_PointContents(pml, point);
    if (cont & PM_MASK_WATER) {
        pm->watertype = cont;
        pm->waterlevel = 1;
        point[2] = pml.origin[2] + pm->mins[2] + sample1;
        if (PM_PointContents(pml, point) & PM_MASK_WATER) {
            pm->waterlevel = 2;
            point[2] = pml.origin[2] + pm->mins[2] + sample2;
            if (PM_PointContents(pml, point) & PM_MASK_WATER)
                pm->waterlevel = 3;
        }
    }
}

static void Move_CheckLadderAndWaterJump(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    // While a timer runs ladder stays false, as PM_Begin left it, and no second water jump can
    // start.
    if (pm->s.pm_time)
        return;
    pml.ladder = false;
    vec3_t flat = {pml.forward[0], pml.forward[1], 0}, spot;
    VectorNormalize(flat);
    // Probes one unit ahead, level with the ground whatever the pitch, so a ladder must be
    // practically touched.
    for (int i = 0; i < 3; i++)
        spot[i] = pml.origin[i] + flat[i];
    PmoveTrace tr;
    PM_Trace(pml, &tr, pml.origin, pm->mins, pm->maxs, spot, pm->clipmask);
    if (tr.fraction < 1 && (tr.contents & PM_CONTENTS_LADDER))
        pml.ladder = true;

    if (pm->waterlevel != 2)
        return;
    // Looks 30 units ahead: solid at 4 above the origin, then no contents whatsoever at 20 above
    // it. Water at the upper point also rules out the jump.
    for (int i = 0; i < 3; i++)
        spot[i] = pml.origin[i] + 30 * flat[i];
    spot[2] += 4;
    if (!(PM_PointContents(pml, spot) & PM_CONTENTS_SOLID))
        return;
    spot[2] += 16;
    if (PM_PointContents(pml, spot))
        return;
    // a ledge with room above: jump out of the water
    VectorSet(pml.velocity, 200 * pml.forward[0], 200 * pml.forward[1], PM_WATERJUMP_UP);
    pm->s.pm_flags |= PMF_TIME_WATERJUMP;
    // Meant to outlast the rise: PM_Walk clears the timer once the player starts to fall, and
    // Move_Categorize does so on landing.
    pm->s.pm_time = 255;
}

static void Move_InitialSnap(PmLocal &pml)
{
    static const int offsets[3] = {1, 0, -1};
    PmoveState *pm = pml.pm;
    // Tries the 27 positions within one stored unit, the raised ones first, and takes the first
    // free one. If none is free the origin stays as it was and a message is printed.
    for (int z : offsets)
        for (int y : offsets)
            for (int x : offsets) {
                int16_t cand[3] = {PM_OffsetShort(pm->s.origin[0], x), PM_OffsetShort(pm->s.origin[1], y),
                                   PM_OffsetShort(pm->s.origin[2], z)};
                if (Move_GoodPosition(pml, cand)) {
                    for (int i = 0; i < 3; i++) {
                        pm->s.origin[i] = cand[i];
                        pml.origin[i] = cand[i] * 0.125f;
                    }
                    return;
                }
            }
    PM_Print(pml, "Bad InitialSnapPosition\n");
}

// Move_SnapOrigin: stores the float position in 1/8 units, nudging it off solid when needed.
static void Move_SnapOrigin(PmLocal &pml)
{
    static const int orderGround[8] = {4, 0, 1, 2, 3, 5, 6, 7};
    static const int orderAir[8] = {0, 4, 1, 2, 3, 5, 6, 7};
    PmoveState *pm = pml.pm;
    int sign[3];
    int16_t base[3];
    for (int i = 0; i < 3; i++) {
        // Velocity is stored whatever happens to the position below, even when that falls back.
        pm->s.velocity[i] = PM_ToShort(pml.velocity[i] * 8);
        base[i] = PM_ToShort(pml.origin[i] * 8);
        // Points away from zero, toward the next 1/8 step, and is 0 where the stored value is
        // already exact. An origin of -10.3 gets -1; -10.25 gets 0.
        sign[i] = pml.origin[i] >= 0 ? 1 : -1;
        if (base[i] * 0.125f == pml.origin[i])
            sign[i] = 0;
    }
    // Each entry is a bit mask of the axes to nudge: 0 is none, 4 is z alone, 7 is all three. On
    // the ground below height zero the downward z nudge comes first, which keeps the player close
    // to the floor.
    const int *order = (PM_OnGround(pml) && sign[2] == -1) ? orderGround : orderAir;
    for (int n = 0; n < 8; n++) {
        int bits = order[n];
        int16_t cand[3];
        for (int i = 0; i < 3; i++)
            cand[i] = PM_OffsetShort(base[i], (bits & (1 << i)) ? sign[i] : 0);
        if (Move_GoodPosition(pml, cand)) {
            for (int i = 0; i < 3; i++)
                pm->s.origin[i] = cand[i];
            return;
        }
    }
    for (int i = 0; i < 3; i++)  // nowhere free: back to where the move started
        pm->s.origin[i] = pml.previousOrigin[i];
}

// ---------------------------------------------------------------- the move

static void PM_SetBox(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    VectorSet(pm->mins, -16, -16, -24);
    VectorSet(pm->maxs, 16, 16, 0);
    if (pm->s.pm_type == PM_GIB) {
        pm->mins[2] = 0;
        pm->maxs[2] = 16;
        pm->viewheight = 8;
        return;
    }
    // A dead player stays ducked. For the others a lean freezes the stance: it allows neither
    // ducking nor standing up.
    if (pm->s.pm_type == PM_DEAD) {
        pm->s.pm_flags |= PMF_DUCKED;
    } else if (pm->cmd.upMove < 0) {
        if (pm->cmd.lean == 0)
            pm->s.pm_flags |= PMF_DUCKED;
    } else if ((pm->s.pm_flags & PMF_DUCKED) && pm->cmd.lean == 0) {
        // Standing up needs room for the full height at the stored origin; under a low ceiling the
        // player stays ducked and is tested again on the next call.
        vec3_t standMaxs = {16, 16, PM_MAXS_STAND};
        vec3_t at = {pm->s.origin[0] * 0.125f, pm->s.origin[1] * 0.125f, pm->s.origin[2] * 0.125f};
        if (Move_TestBox(pml, at, pm->mins, standMaxs))
            pm->s.pm_flags &= ~PMF_DUCKED;
    }
    float stand = PM_VIEW_STAND, duck = PM_VIEW_DUCK;
    float scale = pm->modelScale;
    // Scaled models move the eyes but not the box. At scale 0.5 standing gives 5.5, and ducking
    // gives -12, which is held at -10.
    if (scale > 0 && scale != 1) {
        stand = std::fmax(-8.0f, std::fmin(39.0f, scale * 59 - 24));
        duck = std::fmax(-10.0f, std::fmin(13.0f, scale * 24 - 24));
    }
    bool ducked = pm->s.pm_flags & PMF_DUCKED;
    pm->maxs[2] = ducked ? PM_MAXS_DUCK : PM_MAXS_STAND;
    pm->viewheight = ducked ? duck : stand;
}

static void PM_Friction(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    float speed = VectorLength(pml.velocity);
    // Clears just the horizontal part, so that a slow fall or sinking goes on.
    if (speed < 1) {
        pml.velocity[0] = pml.velocity[1] = 0;
        return;
    }
    float drop = 0;
    // Slick ground gives no grip, while a ladder does even without ground. Water drag is added on
    // top and grows with the depth.
    if ((PM_OnGround(pml) && !(pml.groundSurfFlags & PM_SURF_SLICK)) || pml.ladder)
        drop = std::fmax(PM_STOPSPEED, speed) * PM_FRICTION * pml.frametime;
    if (pm->waterlevel > 0 && !pml.ladder)
        drop += pm->waterlevel * speed * PM_WATERFRICTION * pml.frametime;
    // The floor of zero keeps strong friction from reversing the motion: a speed of 100 with a
    // drop of 130 ends at 0, not -30.
    float scale = std::fmax(0.0f, speed - drop) / speed;
    for (int i = 0; i < 3; i++)
        pml.velocity[i] *= scale;
}

static void PM_CheckJump(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    if (pm->s.pm_flags & PMF_TIME_LAND)
        return;
    // Letting go of the key rearms the jump, so holding it gives a single jump from the ground.
    if (pm->cmd.upMove < 10) {
        pm->s.pm_flags &= ~PMF_JUMP_HELD;
        return;
    }
    if ((pm->s.pm_flags & PMF_JUMP_HELD) || pm->s.pm_type == PM_DEAD)
        return;
    // Swimming up does not set PMF_JUMP_HELD, so a held key lifts on every call. A fall of 300 or
    // faster is left to drag instead.
    if (pm->waterlevel >= 2) {  // swimming up
        PM_DropGround(pml);
        if (pml.velocity[2] <= -300)
            return;
        if (pm->watertype & PM_CONTENTS_WATER)
            pml.velocity[2] = 100;
        else if (pm->watertype & PM_CONTENTS_SLIME)
            pml.velocity[2] = 80;
        else
            pml.velocity[2] = 50;
        return;
    }
    if (!PM_OnGround(pml))
        return;
    // The caller can veto the jump by what the player stands on; groundentity may be null here.
    if (pm->groundFilter && pm->groundFilter(pm->user, pm->groundentity))
        return;
    pm->s.pm_flags |= PMF_JUMP_HELD;
    // Dropping the ground before PM_Friction and Move_Air run makes them treat this same call as
    // airborne, so the new upward speed is not zeroed.
    PM_DropGround(pml);
    pml.velocity[2] = PM_JUMP_SPEED;
}

static void PM_Begin(PmLocal &pml, PmoveState *pm)
{
    std::memset(&pml, 0, sizeof(pml));
    pml.pm = pm;
    VectorClear(pm->viewangles);
    pm->numtouch = 0;
    pm->viewheight = 0;
    // PMF_ON_GROUND is kept from the last call, which is how Move_Categorize tells a landing from
    // standing.
    pm->groundentity = nullptr;
    pm->watertype = 0;
    pm->waterlevel = 0;
    if (pm->clipmask == 0)
        pm->clipmask = PM_DEFAULT_CLIPMASK;
    for (int i = 0; i < 3; i++) {
        pml.origin[i] = pm->s.origin[i] * 0.125f;
        pml.velocity[i] = pm->s.velocity[i] * 0.125f;
        pml.previousOrigin[i] = pm->s.origin[i];
    }
    pml.frametime = pm->cmd.msec * 0.001f;
    pml.accelScale = 1;
    // A slowFactor of 0.3 leaves 0.7 of the acceleration; from 1 upward none is left.
    if (pm->slowFactor > 0)
        pml.accelScale = std::fmax(0.0f, 1 - pm->slowFactor);
    VectorCopy(pm->mins, pml.mins);
    VectorCopy(pm->maxs, pml.maxs);
    pml.mask = pm->clipmask;
}

static void PM_Walk(PmLocal &pml)
{
    PmoveState *pm = pml.pm;
    if (pm->s.pm_flags & PMF_TIME_TELEPORT)
        return;  // held in place after a teleport
    // A water jump ignores input and friction: gravity alone acts until the player starts to fall,
    // when normal control returns on the next call.
    if (pm->s.pm_flags & PMF_TIME_WATERJUMP) {
        pml.velocity[2] -= pm->s.gravity * pml.frametime;
        if (pml.velocity[2] < 0)
            PM_ClearTimer(pm);  // the jump has peaked
        Move_StepSlide(pml);
        return;
    }
    if (pm->s.pm_type == PM_NOINPUT)
        return;
    PM_CheckJump(pml);
    PM_Friction(pml);
    if (pm->waterlevel >= 2)
        Move_Water(pml);
    else
        Move_Air(pml);
}

void Pmove_Context(PmoveState *pm)
{
    PmLocal pml;
    PM_Begin(pml, pm);
    Move_SetAngles(pml);

    int type = pm->s.pm_type;
    // Flyers skip box, ground, water and timer, so a running pm_time does not count down for them.
    if (type == PM_FLY || type == PM_FLY_CLIP) {
        Move_Fly(pml, type == PM_FLY_CLIP);
        Move_SnapOrigin(pml);
        return;
    }
    if (type >= PM_DEAD && type <= PM_FREEZE2) {
        pm->cmd.forwardMove = pm->cmd.sideMove = pm->cmd.upMove = 0;
        // Frozen types leave here with origin and velocity untouched, but with new angles and with
        // viewheight, touches and water state as PM_Begin cleared them.
        if (type == PM_FREEZE || type == PM_FREEZE2)
            return;
    }

    PM_SetBox(pml);
    // PM_Begin copied the box before PM_SetBox chose the stance; without this second copy the
    // slide moves would use the old one.
    VectorCopy(pm->mins, pml.mins);
    VectorCopy(pm->maxs, pml.maxs);
    if (pm->snapInitial)
        Move_InitialSnap(pml);
    Move_Categorize(pml);

    if (type == PM_DEAD && PM_OnGround(pml)) {  // the body slides to a halt
        // Takes off 20 per call, whatever the frame time: 120 becomes 100, and 20 or less stops
        // the body.
        float speed = VectorLength(pml.velocity) - 20;
        if (speed <= 0) {
            VectorClear(pml.velocity);
        } else {
            VectorNormalize(pml.velocity);
            for (int i = 0; i < 3; i++)
                pml.velocity[i] *= speed;
        }
    }
    Move_CheckLadderAndWaterJump(pml);

    if (pm->s.pm_time) {
        // At least one tick goes per call, so that very short commands cannot hold a timer open. A
        // 16 ms command takes 18 down to 16. This runs before PM_Walk, so a timer that expires
        // here no longer limits the move.
        int ticks = pm->cmd.msec / 8;
        if (ticks < 1)
            ticks = 1;
        if (ticks >= pm->s.pm_time)
            PM_ClearTimer(pm);
        else
            pm->s.pm_time = (uint8_t)(pm->s.pm_time - ticks);
    }
    PM_Walk(pml);
    // Probed again at the final position, so the record describes where the player ended up;
    // Move_SnapOrigin then uses the fresh ground flag to choose its order.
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
    // 255 is full scale, and only the low byte counts. A doubled 127 at scale 128 gives 254 * 128
    // / 255 = 127. upMove is not scaled.
    int s = scale & 0xFF;
    fm = fm * s / 255;  // exact, truncated toward zero
    sm = sm * s / 255;
    // The sums are done in int and limited here, so doubling cannot wrap a large value round to
    // the opposite sign.
    auto clampShort = [](int v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    pm->cmd.forwardMove = clampShort(fm);
    pm->cmd.sideMove = clampShort(sm);
    pm->cmd.upMove = clampShort(um);

    int msec = cmd->msec;
    int steps = 1, first = msec;
    // The first step takes the remainder so that the total is exact: 47 ms gives 4 steps, 17 + 10
    // + 10 + 10.
    if (msec > 33 && pm->s.velocity[2] != 0) {  // long moves through the air go in short steps
        steps = msec / 10;
        first = msec % 10 + 10;
    }
    for (int i = 0; i < steps; i++) {
        pm->cmd.msec = (uint8_t)(i == 0 ? first : 10);
        // Each step goes on from the origin, velocity and flags the last one stored. PM_Begin
        // restarts the touch list each time, so on return it holds the last step's touches.
        Pmove_Context(pm);
    }
    return steps;
}

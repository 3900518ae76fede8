// Pmove_Global: the protocol-34 player movement, with its working state in module globals.
#include <cmath>
#include <cstring>

#include "core/pmove.h"
#include "core/pmove_local.h"

// Runs one player command on a Pmove34State: the fixed-point origin and velocity are unpacked into
// floats, moved, then rounded back to eighths of a unit. Pmove_Global drives a fixed sequence of
// angles, collision box, ground and water check, timers, the move itself, a second ground and
// water check, and the final snap. The helpers take few arguments because they read and write the
// shared pml block, so each relies on the earlier steps having filled it. The move functions build
// a wished velocity, accelerate toward it and hand the result to the slide code, except in
// spectator flight, which moves without traces. The shared state makes a run non-reentrant.
static const float PM34_DUCK_MAXSPEED = 100;
static const float PM34_VIEW_STAND = 22;
static const float PM34_VIEW_DUCK = -2;
static const float PM34_MAXS_STAND = 32;
static const float PM34_MAXS_DUCK = 4;
static const float PM34_FLY_FRICTION = 9;
static const float PM34_AIR_WISHCAP = 30;
static const float PM34_WATERJUMP_FORWARD = 50;

// Working state of the last run; Pmove_CurrentSpeed reads its velocity.
static struct {
    Pmove34State *pm;
    vec3_t origin, velocity;
    vec3_t forward, right, up;
    float frametime;
    // Origin as it came in, in eighths of a unit; PM34_SnapPosition falls back to it when no
    // rounded position fits.
    int16_t previousOrigin[3];
    Surface *groundSurface;
    int groundContents;
    // Recomputed in each run by PM34_CheckSpecialMovement, and left false while a pm_time timer is
    // running.
    bool ladder;
} pml;

// AirMove tests this just for being non-zero, to choose between the two air acceleration rules;
// its size does not scale the push.
static float pm_airaccelerate;  // from the protocol-34 configstring
static int pm_attract;          // demo playback: frozen players still get a view height

void Pmove_SetAirAccelerate(float value) { pm_airaccelerate = value; }
void Pmove_SetAttract(int attract) { pm_attract = attract; }

// Either pointer may be null to skip that figure. The velocity is the float value left by the last
// run, before rounding to eighths, and is zero before the first run.
void Pmove_CurrentSpeed(float *total, float *horizontal)
{
    if (total)
        *total = VectorLength(pml.velocity);
    if (horizontal)
        *horizontal = Vector2Length(pml.velocity[0], pml.velocity[1]);
}

// ---------------------------------------------------------------- traces

static Trace PM34_Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    // Without a trace callback the move reports a free path: fraction 1, the end point reached,
    // and no entity or surface.
    if (pml.pm->trace)
        return pml.pm->trace(start, mins, maxs, end);
    Trace tr;
    std::memset(&tr, 0, sizeof(tr));
    tr.fraction = 1;
    VectorCopy(end, tr.endpos);
    return tr;
}

static int PM34_PointContents(const vec3_t p) { return pml.pm->pointcontents ? pml.pm->pointcontents(p) : 0; }

static bool PM34_OnGround() { return (pml.pm->s.pm_flags & PMF_ON_GROUND) != 0; }

// The entity pointer and the flag are cleared together so that they cannot disagree about whether
// the player stands on something.
static void PM34_DropGround()
{
    pml.pm->groundentity = nullptr;
    pml.pm->s.pm_flags &= ~PMF_ON_GROUND;
}

// pm_time is shared by the landing, teleport and water jump states, so the count and the flags
// saying what it is for must be cleared together.
static void PM34_ClearTimer()
{
    pml.pm->s.pm_time = 0;
    pml.pm->s.pm_flags &= ~PMF_ALL_TIMES;
}

// Tests a packed position with a zero-length trace of the current box, so PM34_SetBox must have
// run first. Spectators pass at once, since they may be inside solid.
static bool PM34_GoodPosition(const int16_t pos[3])
{
    if (pml.pm->s.pm_type == PM34_SPECTATOR)
        return true;
    vec3_t origin = {pos[0] * 0.125f, pos[1] * 0.125f, pos[2] * 0.125f};
    Trace tr = PM34_Trace(origin, pml.pm->mins, pml.pm->maxs, origin);
    return !tr.allsolid;
}

// ---------------------------------------------------------------- slide and step

static void PM34_SlideMove()
{
    Pmove34State *pm = pml.pm;
    vec3_t planes[PM_MAX_CLIP_PLANES];
    vec3_t primal, end;
    VectorCopy(pml.velocity, primal);
    int numplanes = 0;
    float timeLeft = pml.frametime;

    for (int bump = 0; bump < PM_NUMBUMPS; bump++) {
        for (int i = 0; i < 3; i++)
            end[i] = pml.origin[i] + timeLeft * pml.velocity[i];
        Trace tr = PM34_Trace(pml.origin, pm->mins, pm->maxs, end);
        if (tr.allsolid) {  // trapped: stop falling and wait
            pml.velocity[2] = 0;
            return;
        }
        // Any progress means the earlier planes belong to a place already left, so they must not
        // constrain the velocity here.
        if (tr.fraction > 0) {
            VectorCopy(tr.endpos, pml.origin);
            numplanes = 0;
        }
        if (tr.fraction == 1)
            break;
        PM_AddTouch(&pm->numtouch, pm->touchents, tr.ent);
        // Leaves the unused share of the time: with 0.010 s left and a hit at fraction 0.25,
        // 0.0075 s remain for the next bump.
        timeLeft -= timeLeft * tr.fraction;
        if (numplanes >= PM_MAX_CLIP_PLANES) {
            VectorClear(pml.velocity);
            break;
        }
        VectorCopy(tr.plane.normal, planes[numplanes]);
        numplanes++;

        int i;
        // Looks for one plane whose clip leaves a velocity that does not run into any of the
        // others. The clip works in place, so each try starts from the previous result. A single
        // plane passes straight away, as it has no other to be tested against.
        for (i = 0; i < numplanes; i++) {
            PM_ClipVelocity(pml.velocity, planes[i], pml.velocity, PM_OVERCLIP);
            int j;
            for (j = 0; j < numplanes; j++)
                if (j != i && DotProduct(pml.velocity, planes[j]) < 0)
                    break;
            if (j == numplanes)
                break;
        }
        // No single clip worked. With two planes the move can still follow the crease where they
        // meet, given by their cross product; with three or more the player is in a corner and
        // stops.
        if (i == numplanes) {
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
        // A velocity turned against, or square to, the one at the start would make the player
        // jitter back and forth in tight corners.
        if (DotProduct(pml.velocity, primal) <= 0) {
            VectorClear(pml.velocity);
            break;
        }
    }
    // While a timer runs, collisions limit the position but do not eat the speed. A water jump
    // thus keeps its forward push while still pressed against the ledge.
    if (pm->s.pm_time)
        VectorCopy(primal, pml.velocity);
}

// Runs the slide twice from the same start, once as is and once raised by PM_STEPSIZE and then
// pushed down again, and keeps the better result. This is what carries the player up stairs.
static void PM34_StepSlideMove()
{
    Pmove34State *pm = pml.pm;
    vec3_t startO, startV, downO, downV, up, down;
    VectorCopy(pml.origin, startO);
    VectorCopy(pml.velocity, startV);
    PM34_SlideMove();
    VectorCopy(pml.origin, downO);
    VectorCopy(pml.velocity, downV);

    VectorCopy(startO, up);
    up[2] += PM_STEPSIZE;
    Trace tr = PM34_Trace(up, pm->mins, pm->maxs, up);
    // There is no room to stand higher, so the plain slide already held in pml is the result.
    if (tr.allsolid)
        return;

    VectorCopy(up, pml.origin);
    VectorCopy(startV, pml.velocity);
    PM34_SlideMove();
    VectorCopy(pml.origin, down);
    down[2] -= PM_STEPSIZE;
    tr = PM34_Trace(pml.origin, pm->mins, pm->maxs, down);
    if (!tr.allsolid)
        VectorCopy(tr.endpos, pml.origin);

    // Squared horizontal distances are enough for a comparison. If the plain slide covered 2 units
    // and the raised one 10, 4 against 100 favours the step, provided that it came down on ground
    // flat enough to stand on.
    float downDist = (downO[0] - startO[0]) * (downO[0] - startO[0]) + (downO[1] - startO[1]) * (downO[1] - startO[1]);
    float upDist = (pml.origin[0] - startO[0]) * (pml.origin[0] - startO[0]) +
                   (pml.origin[1] - startO[1]) * (pml.origin[1] - startO[1]);
    if (downDist > upDist || tr.plane.normal[2] < PM_MIN_STEP_NORMAL) {
        VectorCopy(downO, pml.origin);
        VectorCopy(downV, pml.velocity);
        return;
    }
    pml.velocity[2] = downV[2];  // the step keeps the vertical speed of the plain slide
}

// ---------------------------------------------------------------- acceleration

static void PM34_Accelerate(const vec3_t wishdir, float wishspeed, float accel)
{
    float add = wishspeed - DotProduct(pml.velocity, wishdir);
    if (add <= 0)
        return;
    float speed = accel * pml.frametime * wishspeed;
    if (speed > add)
        speed = add;
    for (int i = 0; i < 3; i++)
        pml.velocity[i] += speed * wishdir[i];
}

// The cap limits how much speed along wishdir may be reached, while the rate of gain still uses
// the full wishspeed. With wishspeed 300, 10 already along wishdir, accel 10 and a 16 ms command,
// the push would be 48 but is held to 30 - 10 = 20. Turning wishdir away from the velocity makes
// new room under the cap.
static void PM34_AirAccelerate(const vec3_t wishdir, float wishspeed, float accel)
{
    float capped = wishspeed > PM34_AIR_WISHCAP ? PM34_AIR_WISHCAP : wishspeed;
    float add = capped - DotProduct(pml.velocity, wishdir);
    if (add <= 0)
        return;
    float speed = accel * wishspeed * pml.frametime;
    if (speed > add)
        speed = add;
    for (int i = 0; i < 3; i++)
        pml.velocity[i] += speed * wishdir[i];
}

// Changes the wished velocity for ladders, flowing water and moving ground, so it must be called
// before the wish is split into direction and speed.
static void PM34_AddCurrents(vec3_t wishvel)
{
    Pmove34State *pm = pml.pm;
    // A player moving up or down faster than PM_LADDER_SPEED does not get ladder control. Negative
    // pitch looks up, so forward climbs when looking at least 15 degrees up and descends when
    // looking 15 degrees down; in between, the up and down keys decide.
    if (pml.ladder && std::fabs(pml.velocity[2]) <= PM_LADDER_SPEED) {
        float pitch = pm->viewangles[PITCH];
        if (pitch <= -15 && pm->cmd.forwardmove > 0)
            wishvel[2] = PM_LADDER_SPEED;
        else if (pitch >= 15 && pm->cmd.forwardmove > 0)
            wishvel[2] = -PM_LADDER_SPEED;
        else if (pm->cmd.upmove > 0)
            wishvel[2] = PM_LADDER_SPEED;
        else if (pm->cmd.upmove < 0)
            wishvel[2] = -PM_LADDER_SPEED;
        else
            wishvel[2] = 0;
        for (int i = 0; i < 2; i++)
            wishvel[i] = std::fmax(-PM_LADDER_SIDE, std::fmin(PM_LADDER_SIDE, wishvel[i]));
    }
    vec3_t v;
    if (pm->watertype & PM_MASK_CURRENT) {
        PM_CurrentVector(pm->watertype, v);
        // Wading with the feet on the ground halves the pull of the current.
        float s = (pm->waterlevel == 1 && PM34_OnGround()) ? PM_WATERSPEED / 2 : PM_WATERSPEED;
        for (int i = 0; i < 3; i++)
            wishvel[i] += s * v[i];
    }
    if (PM34_OnGround()) {
        PM_CurrentVector(pml.groundContents, v);
        for (int i = 0; i < 3; i++)
            wishvel[i] += PM_STOPSPEED * v[i];
    }
}

static void PM34_WaterMove()
{
    Pmove34State *pm = pml.pm;
    vec3_t wishvel, wishdir;
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml.forward[i] * pm->cmd.forwardmove + pml.right[i] * pm->cmd.sidemove;
    // A swimmer giving no input sinks slowly: without ladder or current the wish is 60 downward,
    // halved below to 30.
    if (!pm->cmd.forwardmove && !pm->cmd.sidemove && !pm->cmd.upmove)
        wishvel[2] -= 60;
    else
        wishvel[2] += pm->cmd.upmove;
    PM34_AddCurrents(wishvel);
    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > PM_MAXSPEED)
        wishspeed = PM_MAXSPEED;
    wishspeed *= 0.5f;
    PM34_Accelerate(wishdir, wishspeed, PM_WATERACCELERATE);
    PM34_StepSlideMove();
}

static void PM34_AirMove()
{
    Pmove34State *pm = pml.pm;
    vec3_t fwd, rgt, wishvel, wishdir;
    VectorCopy(pml.forward, fwd);
    VectorCopy(pml.right, rgt);
    // Flattening and renormalizing keeps the wished ground speed the same whether the player looks
    // level or up and down.
    fwd[2] = rgt[2] = 0;
    VectorNormalize(fwd);
    VectorNormalize(rgt);
    for (int i = 0; i < 2; i++)
        wishvel[i] = fwd[i] * pm->cmd.forwardmove + rgt[i] * pm->cmd.sidemove;
    wishvel[2] = 0;
    PM34_AddCurrents(wishvel);

    float wishspeed = VectorNormalize2(wishvel, wishdir);
    float maxspeed = (pm->s.pm_flags & PMF_DUCKED) ? PM34_DUCK_MAXSPEED : PM_MAXSPEED;
    if (wishspeed > maxspeed) {
        for (int i = 0; i < 3; i++)
            wishvel[i] *= maxspeed / wishspeed;
        wishspeed = maxspeed;
    }
    float gravityStep = pm->s.gravity * pml.frametime;
    if (pml.ladder) {
        PM34_Accelerate(wishdir, wishspeed, PM_ACCELERATE);
        // With no climb wanted, gravity works as a brake toward zero from either side and never
        // past it, so the player hangs still. With a step of 8, a rise of 5 becomes 0 and a fall
        // of -20 becomes -12.
        if (wishvel[2] == 0) {
            if (pml.velocity[2] > 0)
                pml.velocity[2] = std::fmax(0.0f, pml.velocity[2] - gravityStep);
            else
                pml.velocity[2] = std::fmin(0.0f, pml.velocity[2] + gravityStep);
        }
    } else if (PM34_OnGround()) {
        // Vertical speed is cleared before accelerating so it does not count in the dot product,
        // and again afterwards because currents can tilt wishdir. With zero or negative gravity
        // the second clear gives way to the gravity step, which can then lift the player.
        pml.velocity[2] = 0;
        PM34_Accelerate(wishdir, wishspeed, PM_ACCELERATE);
        if (pm->s.gravity > 0)
            pml.velocity[2] = 0;
        else
            pml.velocity[2] -= gravityStep;
        if (pml.velocity[0] == 0 && pml.velocity[1] == 0)
            return;
    } else {
        if (pm_airaccelerate != 0)
            PM34_AirAccelerate(wishdir, wishspeed, PM_ACCELERATE);
        else
            PM34_Accelerate(wishdir, wishspeed, PM_AIRACCELERATE);
        pml.velocity[2] -= gravityStep;
    }
    PM34_StepSlideMove();
}

// Spectator flight: friction, acceleration along the full view direction, then a plain position
// update with no trace, so walls do not stop it.
static void PM34_FlyMove()
{
    Pmove34State *pm = pml.pm;
    pm->viewheight = PM34_VIEW_STAND;
    float speed = VectorLength(pml.velocity);
    if (speed < 1) {
        VectorClear(pml.velocity);
    } else {
        // Above PM_STOPSPEED a 10 ms command removes 9 percent of the speed. Below it the drop
        // stays constant, so the player comes to a real stop.
        float drop = std::fmax(PM_STOPSPEED, speed) * PM34_FLY_FRICTION * pml.frametime;
        float scale = std::fmax(0.0f, speed - drop) / speed;
        for (int i = 0; i < 3; i++)
            pml.velocity[i] *= scale;
    }
    VectorNormalize(pml.forward);
    VectorNormalize(pml.right);
    vec3_t wishvel, wishdir;
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml.forward[i] * pm->cmd.forwardmove + pml.right[i] * pm->cmd.sidemove;
    wishvel[2] += pm->cmd.upmove;
    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > PM_MAXSPEED)
        wishspeed = PM_MAXSPEED;
    PM34_Accelerate(wishdir, wishspeed, PM_ACCELERATE);
    for (int i = 0; i < 3; i++)
        pml.origin[i] += pml.frametime * pml.velocity[i];
}

// ---------------------------------------------------------------- position

static void PM34_SetAngles()
{
    Pmove34State *pm = pml.pm;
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
    AngleVectors(pm->viewangles, pml.forward, pml.right, pml.up);
}

static void PM34_CategorizePosition()
{
    Pmove34State *pm = pml.pm;
    // Rising this fast counts as airborne even when the floor is still within reach of the trace;
    // otherwise a player who has just left the ground would be put back on it.
    if (pml.velocity[2] > 180) {
        PM34_DropGround();
    } else {
        vec3_t point;
        VectorCopy(pml.origin, point);
        point[2] -= PM_CATEGORIZE_DROP;
        Trace tr = PM34_Trace(pml.origin, pm->mins, pm->maxs, point);
        pml.groundSurface = tr.surface;
        pml.groundContents = tr.contents;
        // Ground needs an entity, a hit and a surface flat enough to stand on. Starting inside
        // solid also counts, so a stuck player is treated as standing.
        if ((tr.ent && tr.fraction < 1 && tr.plane.normal[2] >= PM_MIN_STEP_NORMAL) || tr.startsolid) {
            pm->groundentity = tr.ent;
            if (pm->s.pm_flags & PMF_TIME_WATERJUMP)
                PM34_ClearTimer();
            if (!(pm->s.pm_flags & PMF_ON_GROUND)) {
                pm->s.pm_flags |= PMF_ON_GROUND;
                // Landing is judged when the ground flag changes from clear to set. A fall faster
                // than 200 starts the timer that blocks jumping in PM34_CheckJump, 18 ticks, or 25
                // beyond 400.
                if (pml.velocity[2] < -200) {
                    pm->s.pm_flags |= PMF_TIME_LAND;
                    pm->s.pm_time = pml.velocity[2] < -400 ? 25 : 18;
                }
            }
        } else {
            PM34_DropGround();
        }
        PM_AddTouch(&pm->numtouch, pm->touchents, tr.ent);
    }

    pm->watertype = 0;
    pm->waterlevel = 0;
    // Water depth is probed just above the feet, halfway to the eyes and at the eyes. Standing
    // gives 22 + 24 = 46 and 23, so the probes lie at -23, -1 and +22 from the origin. The view
    // height must be set before this, and ducking lowers the upper two probes.
    int sample2 = (int)(pm->viewheight - pm->mins[2]);
    int sample1 = sample2 / 2;
    vec3_t point = {pml.origin[0], pml.origin[1], pml.origin[2] + pm->mins[2] + 1};
    int cont = PM34_PointContents(point);
    if (cont & PM_MASK_WATER) {
        pm->watertype = cont;
        pm->waterlevel = 1;
        point[2] = pml.origin[2] + pm->mins[2] + sample1;
        if (PM34_PointContents(point) & PM_MASK_WATER) {
            pm->waterlevel = 2;
            point[2] = pml.origin[2] + pm->mins[2] + sample2;
            if (PM34_PointContents(point) & PM_MASK_WATER)
                pm->waterlevel = 3;
        }
    }
}

static void PM34_CheckSpecialMovement()
{
    Pmove34State *pm = pml.pm;
    // A running timer rules out both ladders and a new water jump, so a jump in progress is not
    // restarted.
    if (pm->s.pm_time)
        return;
    pml.ladder = false;
    vec3_t flat = {pml.forward[0], pml.forward[1], 0}, spot;
    VectorNormalize(flat);
    for (int i = 0; i < 3; i++)
        spot[i] = pml.origin[i] + flat[i];
    Trace tr = PM34_Trace(pml.origin, pm->mins, pm->maxs, spot);
    if (tr.fraction < 1 && (tr.contents & PM_CONTENTS_LADDER))
        pml.ladder = true;

    // A water jump needs a player in water to the middle, solid 30 units ahead and 4 up, and
    // completely empty space 16 above that: a ledge low enough to climb out on.
    if (pm->waterlevel != 2)
        return;
    for (int i = 0; i < 3; i++)
        spot[i] = pml.origin[i] + 30 * flat[i];
    spot[2] += 4;
    if (!(PM34_PointContents(spot) & PM_CONTENTS_SOLID))
        return;
    spot[2] += 16;
    if (PM34_PointContents(spot))
        return;
    VectorSet(pml.velocity, PM34_WATERJUMP_FORWARD * flat[0], PM34_WATERJUMP_FORWARD * flat[1], PM_WATERJUMP_UP);
    pm->s.pm_flags |= PMF_TIME_WATERJUMP;
    // The longest count a byte holds, about two seconds at 8 ms a tick. It normally ends sooner,
    // on landing or once the player starts to fall.
    pm->s.pm_time = 255;
}

// Tries the 27 positions within one eighth of a unit on each axis and takes the first that is not
// stuck. Zero comes first in the offsets, so a good origin stays as it is, and height is changed
// last. If all fail, the origin is left alone.
static void PM34_InitialSnapPosition()
{
    static const int offsets[3] = {0, -1, 1};
    Pmove34State *pm = pml.pm;
    for (int z : offsets)
        for (int y : offsets)
            for (int x : offsets) {
                int16_t cand[3] = {PM_OffsetShort(pm->s.origin[0], x), PM_OffsetShort(pm->s.origin[1], y),
                                   PM_OffsetShort(pm->s.origin[2], z)};
                if (PM34_GoodPosition(cand)) {
                    for (int i = 0; i < 3; i++) {
                        pm->s.origin[i] = cand[i];
                        pml.origin[i] = cand[i] * 0.125f;
                    }
                    return;
                }
            }
    Com_DPrintf("Bad InitialSnapPosition\n");
}

// Rounding can put the box slightly inside a wall, so up to eight neighbouring grid points are
// tested before the origin is stored.
static void PM34_SnapPosition()
{
    // Each entry is a bit mask of axes to nudge, 1 for x, 2 for y and 4 for z. No nudge is tried
    // first, then height alone, then the rest.
    static const int order[8] = {0, 4, 1, 2, 3, 5, 6, 7};
    Pmove34State *pm = pml.pm;
    int sign[3];
    int16_t base[3];
    for (int i = 0; i < 3; i++) {
        pm->s.velocity[i] = PM_ToShort(pml.velocity[i] * 8);
        base[i] = PM_ToShort(pml.origin[i] * 8);
        // The nudge points away from zero, to the grid point on the other side of the true value.
        // For 10.3, 82.4 is stored as 82, or 10.25, and the nudge offers 83, or 10.375. An exact
        // value needs no nudge and gets 0.
        sign[i] = pml.origin[i] >= 0 ? 1 : -1;
        if (base[i] * 0.125f == pml.origin[i])
            sign[i] = 0;
    }
    for (int n = 0; n < 8; n++) {
        int16_t cand[3];
        for (int i = 0; i < 3; i++)
            cand[i] = PM_OffsetShort(base[i], (order[n] & (1 << i)) ? sign[i] : 0);
        if (PM34_GoodPosition(cand)) {
            for (int i = 0; i < 3; i++)
                pm->s.origin[i] = cand[i];
            return;
        }
    }
    for (int i = 0; i < 3; i++)
        pm->s.origin[i] = pml.previousOrigin[i];
}

// ---------------------------------------------------------------- the move

static void PM34_SetBox()
{
    Pmove34State *pm = pml.pm;
    VectorSet(pm->mins, -16, -16, -24);
    VectorSet(pm->maxs, 16, 16, 0);
    if (pm->s.pm_type == PM34_GIB) {
        pm->mins[2] = 0;
        pm->maxs[2] = 16;
        pm->viewheight = 8;
        return;
    }
    if (pm->s.pm_type == PM34_DEAD) {
        pm->s.pm_flags |= PMF_DUCKED;
    } else if (pm->cmd.upmove < 0 && (pm->s.pm_flags & PMF_ON_GROUND)) {
        pm->s.pm_flags |= PMF_DUCKED;
    } else if (pm->s.pm_flags & PMF_DUCKED) {
        // Standing up needs room for the full height, so the tall box is tested in place and the
        // player stays ducked if it is stuck. This branch is also reached in the air with the duck
        // key held, so a ducked player unfolds there when space allows.
        vec3_t standMaxs = {16, 16, PM34_MAXS_STAND};
        vec3_t at = {pm->s.origin[0] * 0.125f, pm->s.origin[1] * 0.125f, pm->s.origin[2] * 0.125f};
        Trace tr = PM34_Trace(at, pm->mins, standMaxs, at);
        if (!tr.allsolid)
            pm->s.pm_flags &= ~PMF_DUCKED;
    }
    bool ducked = pm->s.pm_flags & PMF_DUCKED;
    pm->maxs[2] = ducked ? PM34_MAXS_DUCK : PM34_MAXS_STAND;
    pm->viewheight = ducked ? PM34_VIEW_DUCK : PM34_VIEW_STAND;
}

// Frozen: nothing moves; during demo playback the view still needs its height and water tint.
static void PM34_Frozen()
{
    Pmove34State *pm = pml.pm;
    if (!pm_attract)
        return;
    pm->viewheight = (pm->s.pm_flags & PMF_DUCKED) ? PM34_VIEW_DUCK : PM34_VIEW_STAND;
    vec3_t eye = {pml.origin[0], pml.origin[1], pml.origin[2] + pm->viewheight};
    int cont = PM34_PointContents(eye);
    if (cont & PM_MASK_WATER) {
        pm->waterlevel = 3;
        pm->watertype = cont;
    }
}

// Scales the whole velocity down by ground or ladder friction plus a water part that grows with
// depth. Slick ground adds no drop.
static void PM34_Friction()
{
    Pmove34State *pm = pml.pm;
    float speed = VectorLength(pml.velocity);
    if (speed < 1) {
        // Vertical speed is kept, so gravity and sinking can still build up from rest.
        pml.velocity[0] = pml.velocity[1] = 0;
        return;
    }
    float drop = 0;
    if ((PM34_OnGround() && pml.groundSurface && !(pml.groundSurface->flags & PM_SURF_SLICK)) || pml.ladder)
        drop = std::fmax(PM_STOPSPEED, speed) * PM_FRICTION * pml.frametime;
    if (pm->waterlevel > 0 && !pml.ladder)
        drop += pm->waterlevel * speed * PM_WATERFRICTION * pml.frametime;
    float scale = std::fmax(0.0f, speed - drop) / speed;
    for (int i = 0; i < 3; i++)
        pml.velocity[i] *= scale;
}

static void PM34_CheckJump()
{
    Pmove34State *pm = pml.pm;
    if (pm->s.pm_flags & PMF_TIME_LAND)
        return;
    // Releasing the key clears the held flag, so each jump from the ground needs a fresh press.
    if (pm->cmd.upmove < 10) {
        pm->s.pm_flags &= ~PMF_JUMP_HELD;
        return;
    }
    if ((pm->s.pm_flags & PMF_JUMP_HELD) || pm->s.pm_type == PM34_DEAD)
        return;
    // Swimming up does not set the held flag, so holding the key keeps the player rising. A fall
    // of 300 or faster is not cut short.
    if (pm->waterlevel >= 2) {
        PM34_DropGround();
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
    if (!PM34_OnGround())
        return;
    pm->s.pm_flags |= PMF_JUMP_HELD;
    PM34_DropGround();
    // Upward speed already present adds to the jump, while downward speed cannot make it weaker
    // than PM_JUMP_SPEED.
    pml.velocity[2] += PM_JUMP_SPEED;
    if (pml.velocity[2] < PM_JUMP_SPEED)
        pml.velocity[2] = PM_JUMP_SPEED;
}

static void PM34_Walk()
{
    Pmove34State *pm = pml.pm;
    if (pm->s.pm_flags & PMF_TIME_TELEPORT)
        return;
    // A water jump ignores input and just follows gravity. The timer is cleared before the slide,
    // so from the moment of falling collisions affect the velocity again.
    if (pm->s.pm_flags & PMF_TIME_WATERJUMP) {
        pml.velocity[2] -= pm->s.gravity * pml.frametime;
        if (pml.velocity[2] < 0)
            PM34_ClearTimer();
        PM34_StepSlideMove();
        return;
    }
    PM34_CheckJump();
    PM34_Friction();
    if (pm->waterlevel >= 2) {
        PM34_WaterMove();
        return;
    }
    // walking looks only a third as far up or down as the view
    vec3_t angles;
    VectorCopy(pm->viewangles, angles);
    // Pitch must be made signed before the division: 350 means 10 up and should give -3.3, not
    // 116.7.
    if (angles[PITCH] > 180)
        angles[PITCH] -= 360;
    angles[PITCH] /= 3;
    AngleVectors(angles, pml.forward, pml.right, pml.up);
    PM34_AirMove();
}

// Clears everything from the previous run, then unpacks position and velocity from eighths: a
// stored 82 becomes 10.25.
static void PM34_Begin(Pmove34State *pm)
{
    std::memset(&pml, 0, sizeof(pml));
    pml.pm = pm;
    VectorClear(pm->viewangles);
    pm->numtouch = 0;
    pm->viewheight = 0;
    pm->groundentity = nullptr;
    pm->watertype = 0;
    pm->waterlevel = 0;
    for (int i = 0; i < 3; i++) {
        pml.origin[i] = pm->s.origin[i] * 0.125f;
        pml.velocity[i] = pm->s.velocity[i] * 0.125f;
        pml.previousOrigin[i] = pm->s.origin[i];
    }
    pml.frametime = pm->cmd.msec * 0.001f;
}

void Pmove_Global(Pmove34State *pm)
{
    PM34_Begin(pm);
    PM34_SetAngles();

    int type = pm->s.pm_type;
    if (type == PM34_SPECTATOR) {
        PM34_FlyMove();
        PM34_SnapPosition();
        return;
    }
    // The caller's command is changed as well: from PM34_DEAD upward, movement input is zeroed
    // before anything reads it.
    if (type >= PM34_DEAD)
        pm->cmd.forwardmove = pm->cmd.sidemove = pm->cmd.upmove = 0;
    if (type == PM34_FREEZE) {
        PM34_Frozen();
        return;
    }

    // The box comes first, because the initial snap and the ground check both trace with it.
    PM34_SetBox();
    if (pm->snapinitial)
        PM34_InitialSnapPosition();
    PM34_CategorizePosition();

    if (type == PM34_DEAD && PM34_OnGround()) {
        // A body on the ground loses 20 units of speed per command, whatever the command's length,
        // so 100 becomes 80.
        float speed = VectorLength(pml.velocity) - 20;
        if (speed <= 0) {
            VectorClear(pml.velocity);
        } else {
            VectorNormalize(pml.velocity);
            for (int i = 0; i < 3; i++)
                pml.velocity[i] *= speed;
        }
    }
    PM34_CheckSpecialMovement();

    if (pm->s.pm_time) {
        // Timers count in steps of 8 ms, at least one per command so that very short commands
        // still make progress. At 16 ms a landing delay of 18 runs out after nine commands.
        int ticks = pm->cmd.msec / 8;
        if (ticks < 1)
            ticks = 1;
        if (ticks >= pm->s.pm_time)
            PM34_ClearTimer();
        else
            pm->s.pm_time = (uint8_t)(pm->s.pm_time - ticks);
    }
    PM34_Walk();
    // Ground and water are checked again because the move has changed the position, and the state
    // handed back must describe where the player ended up.
    PM34_CategorizePosition();
    PM34_SnapPosition();
}

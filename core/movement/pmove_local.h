// Helpers and shared steps of both movement variants (internal to core/movement/pmove*.cpp).
#pragma once
#include <cmath>
#include <cstdint>

#include "core/movement/pmove.h"
#include "core/shared.h"

static const float PM_ANGLE_SCALE = 360.0f / 65536.0f;
static const float PM_STOPSPEED = 100;
static const float PM_MAXSPEED = 300;
static const float PM_ACCELERATE = 10;
static const float PM_AIRACCELERATE = 1;
static const float PM_WATERACCELERATE = 10;
static const float PM_FRICTION = 6;
static const float PM_WATERFRICTION = 1;
static const float PM_WATERSPEED = 400;
static const float PM_STEPSIZE = 18;
static const float PM_MIN_STEP_NORMAL = 0.7f;
static const float PM_OVERCLIP = 1.01f;
static const float PM_STOP_EPSILON = 0.1f;
static const int PM_MAX_CLIP_PLANES = 5;
static const int PM_NUMBUMPS = 4;
static const int PM_SNAP_SEARCH = 10;  // emergency search radius in 1/8 units
static const float PM_CATEGORIZE_DROP = 0.25f;
static const float PM_JUMP_SPEED = 270;
static const float PM_WATERJUMP_UP = 350;
static const float PM_LADDER_SPEED = 200;
static const float PM_LADDER_SIDE = 25;

// A float in 1/8 units to a stored short. Out-of-range values saturate (and NaN gives 0)
// so that a runaway origin or velocity never reaches an undefined conversion.
inline int16_t PM_ToShort(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return (int16_t)v;
}

// A position in 1/8 units moved by a few eighths. Candidates past the int16 range stay at its
// end rather than wrapping to the far side of the map.
inline int16_t PM_OffsetShort(int16_t base, int delta)
{
    int v = base + delta;
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Removes the part of in that goes into the plane; tiny leftovers become 0.
inline void PM_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
    float backoff = DotProduct(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        if (out[i] > -PM_STOP_EPSILON && out[i] < PM_STOP_EPSILON)
            out[i] = 0;
    }
}

// The direction a current of the given contents pushes; opposite bits cancel.
inline void PM_CurrentVector(int contents, vec3_t v)
{
    VectorClear(v);
    if (contents & PM_CONTENTS_CURRENT_0)
        v[0] += 1;
    if (contents & PM_CONTENTS_CURRENT_90)
        v[1] += 1;
    if (contents & PM_CONTENTS_CURRENT_180)
        v[0] -= 1;
    if (contents & PM_CONTENTS_CURRENT_270)
        v[1] -= 1;
    if (contents & PM_CONTENTS_CURRENT_UP)
        v[2] += 1;
    if (contents & PM_CONTENTS_CURRENT_DOWN)
        v[2] -= 1;
}

// The view angle from a 16-bit command angle plus its delta (wrapped to a signed short).
inline float PM_ShortAngle(int cmdAngle, int delta)
{
    return PM_ANGLE_SCALE * (float)(int16_t)(uint16_t)(cmdAngle + delta);
}

// Adds ent to a touch list unless it is null or the list is full.
inline void PM_AddTouch(int32_t *numtouch, void **list, void *ent)
{
    if (ent && *numtouch >= 0 && *numtouch < PM_MAXTOUCH)
        list[(*numtouch)++] = ent;
}

// ---------------------------------------------------------------- shared steps
// Both variants run the same steps on their own record. The steps below are written once over
// the record type; where the variants differ the caller passes the difference in.

// Working state both variants keep for one move (each adds its own fields).
struct PmWork {
    vec3_t origin, velocity;
    vec3_t forward, right, up;
    float frametime;
    int16_t previousOrigin[3];
    int groundContents;
    bool ladder;
};

// The command's moves under either record's field names.
struct PmMoves {
    int forward, side, up;
};
inline PmMoves PM_CmdMoves(const PmoveState *pm) { return {pm->cmd.forwardMove, pm->cmd.sideMove, pm->cmd.upMove}; }
inline PmMoves PM_CmdMoves(const Pmove34State *pm) { return {pm->cmd.forwardmove, pm->cmd.sidemove, pm->cmd.upmove}; }
inline void PM_ClearMoves(PmoveState *pm) { pm->cmd.forwardMove = pm->cmd.sideMove = pm->cmd.upMove = 0; }
inline void PM_ClearMoves(Pmove34State *pm) { pm->cmd.forwardmove = pm->cmd.sidemove = pm->cmd.upmove = 0; }

// The plane normal of either trace record.
inline const float *PM_HitNormal(const PmoveTrace &tr) { return tr.normal; }
inline const float *PM_HitNormal(const Trace &tr) { return tr.plane.normal; }

template <class Rec> bool PM_OnGround(const Rec *pm) { return (pm->s.pm_flags & PMF_ON_GROUND) != 0; }

template <class Rec> void PM_DropGround(Rec *pm)
{
    pm->groundentity = nullptr;
    pm->s.pm_flags &= ~PMF_ON_GROUND;
}

inline void PM_ClearTimer(PmState &s)
{
    s.pm_time = 0;
    s.pm_flags &= ~PMF_ALL_TIMES;
}

// Clears the record's outputs and loads the working state from it.
template <class Rec> void PM_BeginWork(PmWork &w, Rec *pm)
{
    VectorClear(pm->viewangles);
    pm->numtouch = 0;
    pm->viewheight = 0;
    pm->groundentity = nullptr;
    pm->watertype = 0;
    pm->waterlevel = 0;
    for (int i = 0; i < 3; i++) {
        w.origin[i] = pm->s.origin[i] * 0.125f;
        w.velocity[i] = pm->s.velocity[i] * 0.125f;
        w.previousOrigin[i] = pm->s.origin[i];
    }
    w.frametime = pm->cmd.msec * 0.001f;
}

// The slide: up to four bumps along the clip planes. trace(start, end) uses the slide box and mask;
// touches go to the list unless it is null. Returns true, with velocity z stopped and nothing
// else done, when the box is all in solid.
template <class TraceFn>
bool PM_SlideMove(PmWork &w, const PmState &s, TraceFn trace, int32_t *numtouch, void **touchents)
{
    vec3_t planes[PM_MAX_CLIP_PLANES];
    vec3_t primal, end;
    VectorCopy(w.velocity, primal);
    int numplanes = 0;
    float timeLeft = w.frametime;

    for (int bump = 0; bump < PM_NUMBUMPS; bump++) {
        for (int i = 0; i < 3; i++)
            end[i] = w.origin[i] + timeLeft * w.velocity[i];
        auto tr = trace(w.origin, end);
        if (tr.allsolid) {
            w.velocity[2] = 0;
            return true;
        }
        if (tr.fraction > 0) {
            VectorCopy(tr.endpos, w.origin);
            numplanes = 0;
        }
        if (tr.fraction == 1)
            break;
        if (touchents)
            PM_AddTouch(numtouch, touchents, tr.ent);
        timeLeft -= timeLeft * tr.fraction;
        if (numplanes >= PM_MAX_CLIP_PLANES) {
            VectorClear(w.velocity);
            break;
        }
        VectorCopy(PM_HitNormal(tr), planes[numplanes]);
        numplanes++;

        int i;
        for (i = 0; i < numplanes; i++) {
            PM_ClipVelocity(w.velocity, planes[i], w.velocity, PM_OVERCLIP);
            int j;
            for (j = 0; j < numplanes; j++)
                if (j != i && DotProduct(w.velocity, planes[j]) < 0)
                    break;
            if (j == numplanes)
                break;
        }
        if (i == numplanes) {  // no single plane works: run along the crease of two, or stop
            if (numplanes != 2) {
                VectorClear(w.velocity);
                break;
            }
            vec3_t dir;
            CrossProduct(planes[0], planes[1], dir);
            float d = DotProduct(dir, w.velocity);
            for (int k = 0; k < 3; k++)
                w.velocity[k] = dir[k] * d;
        }
        if (DotProduct(w.velocity, primal) <= 0) {  // turned back: avoid corner jitter
            VectorClear(w.velocity);
            break;
        }
    }
    if (s.pm_time)
        VectorCopy(primal, w.velocity);
    return false;
}

// Slides, then tries the same move from one step higher and keeps the better. The game's
// variant judges progress along the start velocity; with horizontal (protocol 34) it is the
// horizontal distance, and a kept step takes the vertical speed of the plain slide.
template <class TraceFn, class SlideFn>
void PM_StepSlideMove(PmWork &w, TraceFn trace, SlideFn slide, bool horizontal)
{
    vec3_t startO, startV, downO, downV, up, down;
    VectorCopy(w.origin, startO);
    VectorCopy(w.velocity, startV);
    slide();
    VectorCopy(w.origin, downO);
    VectorCopy(w.velocity, downV);

    VectorCopy(startO, up);
    up[2] += PM_STEPSIZE;
    auto tr = trace(up, up);
    if (tr.allsolid)
        return;  // no room to step up

    VectorCopy(up, w.origin);
    VectorCopy(startV, w.velocity);
    slide();
    VectorCopy(w.origin, down);
    down[2] -= PM_STEPSIZE;
    tr = trace(w.origin, down);
    if (!tr.allsolid)
        VectorCopy(tr.endpos, w.origin);

    bool keepDown;
    if (horizontal) {
        float downDist =
            (downO[0] - startO[0]) * (downO[0] - startO[0]) + (downO[1] - startO[1]) * (downO[1] - startO[1]);
        float upDist = (w.origin[0] - startO[0]) * (w.origin[0] - startO[0]) +
                       (w.origin[1] - startO[1]) * (w.origin[1] - startO[1]);
        keepDown = downDist > upDist;
    } else {
        vec3_t downMove, stepMove;
        VectorSubtract(downO, startO, downMove);
        VectorSubtract(w.origin, up, stepMove);
        keepDown = DotProduct(startV, downMove) > DotProduct(startV, stepMove);
    }
    if (keepDown || PM_HitNormal(tr)[2] < PM_MIN_STEP_NORMAL) {
        VectorCopy(downO, w.origin);
        VectorCopy(downV, w.velocity);
    } else if (horizontal) {
        w.velocity[2] = downV[2];
    }
}

// Adds up to wishspeed along wishdir on the first axes, at most accel x scale x frame time x wishspeed.
inline void PM_Accelerate(PmWork &w, const vec3_t wishdir, float wishspeed, float accel, float scale, int axes)
{
    float add = wishspeed - DotProduct(w.velocity, wishdir);
    if (add <= 0)
        return;
    float speed = accel * scale * w.frametime * wishspeed;
    if (speed > add)
        speed = add;
    for (int i = 0; i < axes; i++)
        w.velocity[i] += speed * wishdir[i];
}

// Ladder climbing and the push of water and ground currents on the wish velocity.
template <class Rec> void PM_AddCurrents(const PmWork &w, const Rec *pm, vec3_t wishvel)
{
    PmMoves mv = PM_CmdMoves(pm);
    if (w.ladder && std::fabs(w.velocity[2]) <= PM_LADDER_SPEED) {
        float pitch = pm->viewangles[PITCH];
        if (pitch <= -15 && mv.forward > 0)
            wishvel[2] = PM_LADDER_SPEED;
        else if (pitch >= 15 && mv.forward > 0)
            wishvel[2] = -PM_LADDER_SPEED;
        else if (mv.up > 0)
            wishvel[2] = PM_LADDER_SPEED;
        else if (mv.up < 0)
            wishvel[2] = -PM_LADDER_SPEED;
        else
            wishvel[2] = 0;
        for (int i = 0; i < 2; i++)
            wishvel[i] = std::fmax(-PM_LADDER_SIDE, std::fmin(PM_LADDER_SIDE, wishvel[i]));
    }
    vec3_t v;
    if (pm->watertype & PM_MASK_CURRENT) {
        PM_CurrentVector(pm->watertype, v);
        float s = (pm->waterlevel == 1 && PM_OnGround(pm)) ? PM_WATERSPEED / 2 : PM_WATERSPEED;
        for (int i = 0; i < 3; i++)
            wishvel[i] += s * v[i];
    }
    if (PM_OnGround(pm)) {
        PM_CurrentVector(w.groundContents, v);
        for (int i = 0; i < 3; i++)
            wishvel[i] += PM_STOPSPEED * v[i];
    }
}

// Swimming along the full view vectors; sinks slowly without input.
template <class Rec, class StepFn> void PM_WaterMove(PmWork &w, const Rec *pm, float accelScale, StepFn stepSlide)
{
    PmMoves mv = PM_CmdMoves(pm);
    vec3_t wishvel, wishdir;
    for (int i = 0; i < 3; i++)
        wishvel[i] = w.forward[i] * mv.forward + w.right[i] * mv.side;
    if (!mv.forward && !mv.side && !mv.up)
        wishvel[2] -= 60;  // sink slowly
    else
        wishvel[2] += mv.up;
    PM_AddCurrents(w, pm, wishvel);
    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > PM_MAXSPEED)
        wishspeed = PM_MAXSPEED;
    wishspeed *= 0.5f;
    PM_Accelerate(w, wishdir, wishspeed, PM_WATERACCELERATE, accelScale, 3);
    stepSlide();
}

// The wish of a walking or falling player: flat view vectors, currents, capped at maxspeed.
// Returns the wish speed.
template <class Rec> float PM_AirWish(PmWork &w, const Rec *pm, float maxspeed, vec3_t wishvel, vec3_t wishdir)
{
    PmMoves mv = PM_CmdMoves(pm);
    vec3_t fwd, rgt;
    VectorCopy(w.forward, fwd);
    VectorCopy(w.right, rgt);
    fwd[2] = rgt[2] = 0;
    VectorNormalize(fwd);
    VectorNormalize(rgt);
    for (int i = 0; i < 2; i++)
        wishvel[i] = fwd[i] * mv.forward + rgt[i] * mv.side;
    wishvel[2] = 0;
    PM_AddCurrents(w, pm, wishvel);

    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > maxspeed) {
        for (int i = 0; i < 3; i++)
            wishvel[i] *= maxspeed / wishspeed;
        wishspeed = maxspeed;
    }
    return wishspeed;
}

// On a ladder: full acceleration; without vertical wish the player drifts toward rest.
inline void PM_LadderAccelerate(PmWork &w, const vec3_t wishvel, const vec3_t wishdir, float wishspeed,
                                float accelScale, float gravityStep)
{
    PM_Accelerate(w, wishdir, wishspeed, PM_ACCELERATE, accelScale, 3);
    if (wishvel[2] == 0) {  // hold on to the ladder: drift toward rest
        if (w.velocity[2] > 0)
            w.velocity[2] = std::fmax(0.0f, w.velocity[2] - gravityStep);
        else
            w.velocity[2] = std::fmin(0.0f, w.velocity[2] + gravityStep);
    }
}

// Flying: strong friction, then the wish along the full view vectors (no acceleration scale).
template <class Rec> void PM_FlyAccelerate(PmWork &w, const Rec *pm, float friction)
{
    PmMoves mv = PM_CmdMoves(pm);
    float speed = VectorLength(w.velocity);
    if (speed < 1) {
        VectorClear(w.velocity);
    } else {
        float drop = std::fmax(PM_STOPSPEED, speed) * friction * w.frametime;
        float scale = std::fmax(0.0f, speed - drop) / speed;
        for (int i = 0; i < 3; i++)
            w.velocity[i] *= scale;
    }
    VectorNormalize(w.forward);
    VectorNormalize(w.right);
    vec3_t wishvel, wishdir;
    for (int i = 0; i < 3; i++)
        wishvel[i] = w.forward[i] * mv.forward + w.right[i] * mv.side;
    wishvel[2] += mv.up;
    float wishspeed = VectorNormalize2(wishvel, wishdir);
    if (wishspeed > PM_MAXSPEED)
        wishspeed = PM_MAXSPEED;
    PM_Accelerate(w, wishdir, wishspeed, PM_ACCELERATE, 1.0f, 3);
}

inline void PM_FlyThrough(PmWork &w)
{
    for (int i = 0; i < 3; i++)
        w.origin[i] += w.frametime * w.velocity[i];
}

// The standing box's sides and floor (z is set by the duck rules); a gib gets a small box and
// view height. Returns true for a gib.
template <class Rec> bool PM_BaseBox(Rec *pm, int gibType)
{
    VectorSet(pm->mins, -16, -16, -24);
    VectorSet(pm->maxs, 16, 16, 0);
    if (pm->s.pm_type != gibType)
        return false;
    pm->mins[2] = 0;
    pm->maxs[2] = 16;
    pm->viewheight = 8;
    return true;
}

// The view angles of the command and the view vectors.
template <class Rec> void PM_SetAngles(PmWork &w, Rec *pm)
{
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
    AngleVectors(pm->viewangles, w.forward, w.right, w.up);
}

// The probe a quarter unit below the box (trace(start, end) with the record's box); remembers
// the ground contents.
template <class TraceFn> auto PM_GroundProbe(PmWork &w, TraceFn trace)
{
    vec3_t point;
    VectorCopy(w.origin, point);
    point[2] -= PM_CATEGORIZE_DROP;
    auto tr = trace(w.origin, point);
    w.groundContents = tr.contents;
    return tr;
}

// Ground from the probe below the box: standing on a hit entity with a walkable normal, or
// when the box starts in solid; a hard landing sets the landing timer.
template <class Rec, class Tr> void PM_GroundFromProbe(const PmWork &w, Rec *pm, const Tr &tr)
{
    if ((tr.ent && tr.fraction < 1 && PM_HitNormal(tr)[2] >= PM_MIN_STEP_NORMAL) || tr.startsolid) {
        pm->groundentity = tr.ent;
        if (pm->s.pm_flags & PMF_TIME_WATERJUMP)
            PM_ClearTimer(pm->s);
        if (!(pm->s.pm_flags & PMF_ON_GROUND)) {
            pm->s.pm_flags |= PMF_ON_GROUND;
            if (w.velocity[2] < -200) {  // hard landing: no jump for a moment
                pm->s.pm_flags |= PMF_TIME_LAND;
                pm->s.pm_time = w.velocity[2] < -400 ? 25 : 18;
            }
        }
    } else {
        PM_DropGround(pm);
    }
}

// Water level from the contents at the feet, the waist and the eyes.
template <class Rec, class ContentsFn> void PM_WaterLevel(const PmWork &w, Rec *pm, ContentsFn contents)
{
    pm->watertype = 0;
    pm->waterlevel = 0;
    int sample2 = (int)(pm->viewheight - pm->mins[2]);
    int sample1 = sample2 / 2;
    vec3_t point = {w.origin[0], w.origin[1], w.origin[2] + pm->mins[2] + 1};
    int cont = contents(point);
    if (cont & PM_MASK_WATER) {
        pm->watertype = cont;
        pm->waterlevel = 1;
        point[2] = w.origin[2] + pm->mins[2] + sample1;
        if (contents(point) & PM_MASK_WATER) {
            pm->waterlevel = 2;
            point[2] = w.origin[2] + pm->mins[2] + sample2;
            if (contents(point) & PM_MASK_WATER)
                pm->waterlevel = 3;
        }
    }
}

// The ladder flag from a short trace ahead; at waist-deep water, a ledge ahead with room above
// starts a water jump with jumpSpeed along the view forward (or the flat forward when flat).
template <class Rec, class TraceFn, class ContentsFn>
void PM_CheckLadderAndWaterJump(PmWork &w, Rec *pm, TraceFn trace, ContentsFn contents, float jumpSpeed, bool flat)
{
    if (pm->s.pm_time)
        return;
    w.ladder = false;
    vec3_t flatForward = {w.forward[0], w.forward[1], 0}, spot;
    VectorNormalize(flatForward);
    for (int i = 0; i < 3; i++)
        spot[i] = w.origin[i] + flatForward[i];
    auto tr = trace(w.origin, spot);
    if (tr.fraction < 1 && (tr.contents & PM_CONTENTS_LADDER))
        w.ladder = true;

    if (pm->waterlevel != 2)
        return;
    for (int i = 0; i < 3; i++)
        spot[i] = w.origin[i] + 30 * flatForward[i];
    spot[2] += 4;
    if (!(contents(spot) & PM_CONTENTS_SOLID))
        return;
    spot[2] += 16;
    if (contents(spot))
        return;
    // a ledge with room above: jump out of the water
    const float *dir = flat ? flatForward : w.forward;
    VectorSet(w.velocity, jumpSpeed * dir[0], jumpSpeed * dir[1], PM_WATERJUMP_UP);
    pm->s.pm_flags |= PMF_TIME_WATERJUMP;
    pm->s.pm_time = 255;
}

// The first free spot among the state origin's neighbours, each axis tried in the given order
// (z outermost). Returns false when there is none.
template <class Rec, class GoodFn> bool PM_InitialSnap(PmWork &w, Rec *pm, const int (&offsets)[3], GoodFn good)
{
    for (int z : offsets)
        for (int y : offsets)
            for (int x : offsets) {
                int16_t cand[3] = {PM_OffsetShort(pm->s.origin[0], x), PM_OffsetShort(pm->s.origin[1], y),
                                   PM_OffsetShort(pm->s.origin[2], z)};
                if (good(cand)) {
                    for (int i = 0; i < 3; i++) {
                        pm->s.origin[i] = cand[i];
                        w.origin[i] = cand[i] * 0.125f;
                    }
                    return true;
                }
            }
    return false;
}

// Stores the float position in 1/8 units, nudging it off solid when needed. With groundOrder a
// player on ground moving down tries the Z nudge first.
template <class Rec, class GoodFn> void PM_SnapOrigin(const PmWork &w, Rec *pm, bool groundOrder, GoodFn good)
{
    static const int orderGround[8] = {4, 0, 1, 2, 3, 5, 6, 7};
    static const int orderAir[8] = {0, 4, 1, 2, 3, 5, 6, 7};
    int sign[3];
    int16_t base[3];
    for (int i = 0; i < 3; i++) {
        pm->s.velocity[i] = PM_ToShort(w.velocity[i] * 8);
        base[i] = PM_ToShort(w.origin[i] * 8);
        sign[i] = w.origin[i] >= 0 ? 1 : -1;
        if (base[i] * 0.125f == w.origin[i])
            sign[i] = 0;
    }
    const int *order = (groundOrder && PM_OnGround(pm) && sign[2] == -1) ? orderGround : orderAir;
    for (int n = 0; n < 8; n++) {
        int bits = order[n];
        int16_t cand[3];
        for (int i = 0; i < 3; i++)
            cand[i] = PM_OffsetShort(base[i], (bits & (1 << i)) ? sign[i] : 0);
        if (good(cand)) {
            for (int i = 0; i < 3; i++)
                pm->s.origin[i] = cand[i];
            return;
        }
    }
    for (int i = 0; i < 3; i++)  // nowhere free: back to where the move started
        pm->s.origin[i] = w.previousOrigin[i];
}

// Ground and water friction. grip: on ground on a surface that is not slick.
inline void PM_Friction(PmWork &w, int waterlevel, bool grip)
{
    float speed = VectorLength(w.velocity);
    if (speed < 1) {
        w.velocity[0] = w.velocity[1] = 0;
        return;
    }
    float drop = 0;
    if (grip || w.ladder)
        drop = std::fmax(PM_STOPSPEED, speed) * PM_FRICTION * w.frametime;
    if (waterlevel > 0 && !w.ladder)
        drop += waterlevel * speed * PM_WATERFRICTION * w.frametime;
    float scale = std::fmax(0.0f, speed - drop) / speed;
    for (int i = 0; i < 3; i++)
        w.velocity[i] *= scale;
}

// The jump button: releases the held flag, swims up in deep water. Returns true when a jump
// off the ground may follow (the variants differ in how it goes).
template <class Rec> bool PM_JumpCheck(PmWork &w, Rec *pm, int deadType)
{
    PmMoves mv = PM_CmdMoves(pm);
    if (pm->s.pm_flags & PMF_TIME_LAND)
        return false;
    if (mv.up < 10) {
        pm->s.pm_flags &= ~PMF_JUMP_HELD;
        return false;
    }
    if ((pm->s.pm_flags & PMF_JUMP_HELD) || pm->s.pm_type == deadType)
        return false;
    if (pm->waterlevel >= 2) {  // swimming up
        PM_DropGround(pm);
        if (w.velocity[2] <= -300)
            return false;
        if (pm->watertype & PM_CONTENTS_WATER)
            w.velocity[2] = 100;
        else if (pm->watertype & PM_CONTENTS_SLIME)
            w.velocity[2] = 80;
        else
            w.velocity[2] = 50;
        return false;
    }
    return PM_OnGround(pm);
}

// The timed moves: held in place after a teleport; the rise of a water jump. Returns true when
// one of them ran.
template <class Rec, class StepFn> bool PM_TimedMove(PmWork &w, Rec *pm, StepFn stepSlide)
{
    if (pm->s.pm_flags & PMF_TIME_TELEPORT)
        return true;  // held in place after a teleport
    if (pm->s.pm_flags & PMF_TIME_WATERJUMP) {
        w.velocity[2] -= pm->s.gravity * w.frametime;
        if (w.velocity[2] < 0)
            PM_ClearTimer(pm->s);  // the jump has peaked
        stepSlide();
        return true;
    }
    return false;
}

// A dead body on ground slides to a halt.
inline void PM_DeadSlide(PmWork &w)
{
    float speed = VectorLength(w.velocity) - 20;
    if (speed <= 0) {
        VectorClear(w.velocity);
    } else {
        VectorNormalize(w.velocity);
        for (int i = 0; i < 3; i++)
            w.velocity[i] *= speed;
    }
}

// Counts pm_time down by the command's 8 ms ticks (at least one).
inline void PM_CountDownTimer(PmState &s, int msec)
{
    if (!s.pm_time)
        return;
    int ticks = msec / 8;
    if (ticks < 1)
        ticks = 1;
    if (ticks >= s.pm_time)
        PM_ClearTimer(s);
    else
        s.pm_time = (uint8_t)(s.pm_time - ticks);
}

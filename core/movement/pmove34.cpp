// Pmove_Global: the protocol-34 player movement, with its working state in module globals.
#include <cmath>
#include <cstring>

#include "core/movement/pmove.h"
#include "core/movement/pmove_local.h"

// Runs one protocol-34 command through the same shared steps as Pmove_Context, with its own
// speeds, heights and rules for ducking, jumping and air control. The working state is the static
// pml, wiped when a run begins and left standing afterwards so that the speed can be read. The
// trace functions take no state argument and find the record through pml.pm, so they work only
// once PM34_Begin has set it. The two client settings live outside pml and survive the wipe.
static const float PM34_DUCK_MAXSPEED = 100;
static const float PM34_VIEW_STAND = 22;
static const float PM34_VIEW_DUCK = -2;
static const float PM34_MAXS_STAND = 32;
static const float PM34_MAXS_DUCK = 4;
static const float PM34_FLY_FRICTION = 9;
static const float PM34_AIR_WISHCAP = 30;
static const float PM34_WATERJUMP_FORWARD = 50;

// Working state of the last run; Pmove_CurrentSpeed reads its velocity.
static struct Pml34 : PmWork {
    // Borrowed from the caller and replaced at the start of each run.
    Pmove34State *pm;
    // Null when the last probe met no surface; not refreshed when a fast rise skips the probe.
    Surface *groundSurface;
} pml;

// Tested only for being nonzero: it selects the capped air acceleration, and its size is not used.
static float pm_airaccelerate;  // from the protocol-34 configstring
static int pm_attract;          // demo playback: frozen players still get a view height

void Pmove_SetAirAccelerate(float value) { pm_airaccelerate = value; }
void Pmove_SetAttract(int attract) { pm_attract = attract; }

void Pmove_CurrentSpeed(float *total, float *horizontal)
{
    // Reads the float velocity, not the record's 1/8-unit one. Either pointer may be null, and
    // before the first run both speeds are 0.
    if (total)
        *total = VectorLength(pml.velocity);
    if (horizontal)
        *horizontal = Vector2Length(pml.velocity[0], pml.velocity[1]);
}

// ---------------------------------------------------------------- traces

static Trace PM34_Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    if (pml.pm->trace)
        return pml.pm->trace(start, mins, maxs, end);
    // Without a callback the world is empty: the move is reported as completed, ending at end.
    Trace tr;
    std::memset(&tr, 0, sizeof(tr));
    tr.fraction = 1;
    VectorCopy(end, tr.endpos);
    return tr;
}

// A trace with the record's box.
static Trace PM34_BoxTrace(const vec3_t start, const vec3_t end)
{
    return PM34_Trace(start, pml.pm->mins, pml.pm->maxs, end);
}

static int PM34_PointContents(const vec3_t p) { return pml.pm->pointcontents ? pml.pm->pointcontents(p) : 0; }

static bool PM34_GoodPosition(const int16_t pos[3])
{
    // Spectators pass through solid, so any position will do.
    if (pml.pm->s.pm_type == PM34_SPECTATOR)
        return true;
    vec3_t origin = {pos[0] * 0.125f, pos[1] * 0.125f, pos[2] * 0.125f};
    return !PM34_BoxTrace(origin, origin).allsolid;
}

// ---------------------------------------------------------------- slide and step

// The slide; a box stuck in solid just stops falling and waits.
static void PM34_SlideMove()
{
    Pmove34State *pm = pml.pm;
    // The result, which tells of being stuck, is dropped; there is no emergency search here.
    PM_SlideMove(pml, pm->s, PM34_BoxTrace, &pm->numtouch, pm->touchents);
}

static void PM34_StepSlideMove() { PM_StepSlideMove(pml, PM34_BoxTrace, PM34_SlideMove, true); }

// ---------------------------------------------------------------- moves

// With an air acceleration set: the wish speed for the add is capped, the full one scales.
static void PM34_AirAccelerate(const vec3_t wishdir, float wishspeed, float accel)
{
    // With wishspeed 300, accel 10 and frametime 0.01 the step is 30. Already moving at 20 along
    // wishdir, the player has only 30 - 20 = 10 left to gain. Speed across wishdir does not count
    // against the cap.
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

static void PM34_AirMove()
{
    Pmove34State *pm = pml.pm;
    vec3_t wishvel, wishdir;
    // Unlike in the game's movement, the duck limit holds in the air too.
    float maxspeed = (pm->s.pm_flags & PMF_DUCKED) ? PM34_DUCK_MAXSPEED : PM_MAXSPEED;
    float wishspeed = PM_AirWish(pml, pm, maxspeed, wishvel, wishdir);
    float gravityStep = pm->s.gravity * pml.frametime;
    if (pml.ladder) {
        PM_LadderAccelerate(pml, wishvel, wishdir, wishspeed, 1.0f, gravityStep);
    } else if (PM_OnGround(pm)) {
        // Cleared before accelerating, so leftover vertical speed does not count towards the wish
        // speed.
        pml.velocity[2] = 0;
        PM_Accelerate(pml, wishdir, wishspeed, PM_ACCELERATE, 1.0f, 3);
        // Normal gravity keeps a grounded player flat. With zero or negative gravity the vertical
        // part stays, and gravity -100 over 0.01 s adds 1 upward.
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
            PM_Accelerate(pml, wishdir, wishspeed, PM_AIRACCELERATE, 1.0f, 3);
        pml.velocity[2] -= gravityStep;
    }
    PM34_StepSlideMove();
}

static void PM34_FlyMove()
{
    pml.pm->viewheight = PM34_VIEW_STAND;
    PM_FlyAccelerate(pml, pml.pm, PM34_FLY_FRICTION);
    PM_FlyThrough(pml);
}

// ---------------------------------------------------------------- position

static void PM34_CategorizePosition()
{
    Pmove34State *pm = pml.pm;
    // The limit is 180 here against 100 in the game's movement, so a player rising at 150 can
    // still be found on the ground.
    if (pml.velocity[2] > 180) {
        PM_DropGround(pm);
    } else {
        Trace tr = PM_GroundProbe(pml, PM34_BoxTrace);
        // Kept for PM34_Walk, which reads its slick flag before applying friction.
        pml.groundSurface = tr.surface;
        PM_GroundFromProbe(pml, pm, tr);
        PM_AddTouch(&pm->numtouch, pm->touchents, tr.ent);
    }

    PM_WaterLevel(pml, pm, PM34_PointContents);
}

static void PM34_CheckSpecialMovement()
{
    PM_CheckLadderAndWaterJump(pml, pml.pm, PM34_BoxTrace, PM34_PointContents, PM34_WATERJUMP_FORWARD, true);
}

static void PM34_InitialSnapPosition()
{
    static const int offsets[3] = {0, -1, 1};
    if (!PM_InitialSnap(pml, pml.pm, offsets, PM34_GoodPosition))
        Com_DPrintf("Bad InitialSnapPosition\n");
}

static void PM34_SnapPosition() { PM_SnapOrigin(pml, pml.pm, false, PM34_GoodPosition); }

// ---------------------------------------------------------------- the move

static void PM34_SetBox()
{
    Pmove34State *pm = pml.pm;
    if (PM_BaseBox(pm, PM34_GIB))
        return;
    if (pm->s.pm_type == PM34_DEAD) {
        pm->s.pm_flags |= PMF_DUCKED;
    } else if (pm->cmd.upmove < 0 && (pm->s.pm_flags & PMF_ON_GROUND)) {
        pm->s.pm_flags |= PMF_DUCKED;
    } else if (pm->s.pm_flags & PMF_DUCKED) {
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
    // Only the eye is tested, so the level is either set to 3 or left as it was.
    if (cont & PM_MASK_WATER) {
        pm->waterlevel = 3;
        pm->watertype = cont;
    }
}

static void PM34_CheckJump()
{
    Pmove34State *pm = pml.pm;
    if (!PM_JumpCheck(pml, pm, PM34_DEAD))
        return;
    pm->s.pm_flags |= PMF_JUMP_HELD;
    PM_DropGround(pm);
    // Adds to the current speed but never ends below a full jump: rising at 50 gives the jump
    // speed plus 50, while falling at 100 gives just the jump speed.
    pml.velocity[2] += PM_JUMP_SPEED;
    if (pml.velocity[2] < PM_JUMP_SPEED)
        pml.velocity[2] = PM_JUMP_SPEED;
}

static void PM34_Walk()
{
    Pmove34State *pm = pml.pm;
    if (PM_TimedMove(pml, pm, PM34_StepSlideMove))
        return;
    PM34_CheckJump();
    // Ground without a surface gives no grip, the same as slick ground.
    bool grip = PM_OnGround(pm) && pml.groundSurface && !(pml.groundSurface->flags & PM_SURF_SLICK);
    PM_Friction(pml, pm->waterlevel, grip);
    if (pm->waterlevel >= 2) {
        PM_WaterMove(pml, pm, 1.0f, PM34_StepSlideMove);
        return;
    }
    // walking looks only a third as far up or down as the view
    vec3_t angles;
    VectorCopy(pm->viewangles, angles);
    // Brings the pitch to a signed value before dividing: 330 becomes -30 and then -10, where 330
    // / 3 would give 110. Swimming has returned above and keeps the full pitch.
    if (angles[PITCH] > 180)
        angles[PITCH] -= 360;
    angles[PITCH] /= 3;
    AngleVectors(angles, pml.forward, pml.right, pml.up);
    PM34_AirMove();
}

static void PM34_Begin(Pmove34State *pm)
{
    // Clears the state of the previous run, including its velocity, ladder and ground surface.
    std::memset(&pml, 0, sizeof(pml));
    pml.pm = pm;
    PM_BeginWork(pml, pm);
}

void Pmove_Global(Pmove34State *pm)
{
    PM34_Begin(pm);
    PM_SetAngles(pml, pm);

    int type = pm->s.pm_type;
    if (type == PM34_SPECTATOR) {
        PM34_FlyMove();
        PM34_SnapPosition();
        return;
    }
    // Depends on the enum's order: dead, gib and freeze all follow PM34_DEAD.
    if (type >= PM34_DEAD)
        PM_ClearMoves(pm);
    // Frozen players leave before the box, the probes and the snap.
    if (type == PM34_FREEZE) {
        PM34_Frozen();
        return;
    }

    PM34_SetBox();
    if (pm->snapinitial)
        PM34_InitialSnapPosition();
    // The dead slide, jump and friction need to know the ground, so it is probed before the move,
    // and again afterwards for the new position.
    PM34_CategorizePosition();

    if (type == PM34_DEAD && PM_OnGround(pm))
        PM_DeadSlide(pml);
    PM34_CheckSpecialMovement();
    // Counted down before PM34_Walk, so a timer that runs out now no longer holds this move.
    PM_CountDownTimer(pm->s, pm->cmd.msec);
    PM34_Walk();
    PM34_CategorizePosition();
    PM34_SnapPosition();
}

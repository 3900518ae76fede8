// Prediction: the player's unacknowledged commands moved ahead of the server, traced against
// the world and the current frame's solid entities, and the check of each server frame.
#include <cmath>
#include <cstdlib>

#include "client/cl_parse.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "marrow/marrow_api.h"

// Replays the player's unacknowledged commands on top of the last server frame's movement state.
// CL_PredictMovement chooses between the Tal loop and the protocol-34 one; both get their
// collisions from CL_PMTrace, which traces the world and then lets CL_ClipMoveToEntities shorten
// the result. The origin after each command that runs goes into cl.predicted_origins at its
// sequence number masked with CL_CMD_MASK. CL_CheckPredictionError compares the acknowledged
// command's slot with the server's origin and leaves the difference in cl.prediction_error.
static const int PREDICT_MASK = 0x2010003;     // solid, window, player clip, box hull
static const int PREDICT_TELEPORT = 640;       // 1/8 units (80): a larger miss is a teleport
static const int NOPREDICT_34 = 0x40, NOPREDICT_TAL = 0x80;
static const int SOLID_BMODEL = 31;
// Not a real object, so it must be compared before an entity pointer is followed, as
// CL_Tal_PMIsClient does.
static void *const WORLD_MARKER = (void *)1;   // a trace's entity when the world was hit
static const int STEP_SMOOTH_MS_SCALE = 500;   // the step starts half a packet frame back

static Cvar *cl_dv_predlog;

static bool PredictLogOn(void)
{
    if (!cl_dv_predlog)
        cl_dv_predlog = Cvar_GetInternal("cl_dv_predlog", "0", 0);
    return cl_dv_predlog->value != 0;
}

static int NoPredictFlag(void) { return CL_TalProtocol() ? NOPREDICT_TAL : NOPREDICT_34; }

// ---------------------------------------------------------------- error check

void CL_CheckPredictionError(void)
{
    if (!Cvar_VariableValue("cl_predict") || (cl.frame.playerstate.pmove.pm_flags & NoPredictFlag()))
        return;
    int frame = cls.netchan.incoming_acknowledged & CL_CMD_MASK;
    int delta[3];
    for (int i = 0; i < 3; i++)
        delta[i] = cl.frame.playerstate.pmove.origin[i] - cl.predicted_origins[frame][i];
    // The miss is the sum of the three axis distances in 1/8 units: a delta of 400, 200 and 100
    // gives 700, over 640, and is dropped as a teleport, while 12 on one axis becomes an error of
    // 1.5 units.
    int len = abs(delta[0]) + abs(delta[1]) + abs(delta[2]);
    if (len > PREDICT_TELEPORT) {
        VectorClear(cl.prediction_error);
        return;
    }
    if (Cvar_VariableValue("cl_showmiss") && (delta[0] || delta[1] || delta[2]))
        Com_Printf("prediction miss on %i: %i\n", cl.frame.serverframe, delta[0] + delta[1] + delta[2]);
    for (int i = 0; i < 3; i++) {
        // The slot takes the server's origin, so a second check against the same acknowledged
        // command finds no miss; the Tal loop may also read it as the origin before its last
        // command.
        cl.predicted_origins[frame][i] = cl.frame.playerstate.pmove.origin[i];
        cl.prediction_error[i] = delta[i] * 0.125f;
    }
}

// ---------------------------------------------------------------- traces

static const ParseEntity *FrameEntity(int i)
{
    // Frame entities live in a ring, and the mask wraps an index past its end; this needs
    // CL_MAX_PARSE_ENTITIES to be a power of two.
    return &cl_parse_entities[(cl.frame.first_entity + i) & (CL_MAX_PARSE_ENTITIES - 1)];
}

// The inline model of a brush entity, or null when the index names none.
static const InlineModel *BrushModel(const ParseEntity *ent)
{
    if ((unsigned)ent->modelindex >= (unsigned)CL_MAX_MODELS)
        return nullptr;
    return cl.model_clip[ent->modelindex];
}

// False when the entity's bounds lie wholly outside the swept box, so that a trace against it
// could only give a full fraction; the margin keeps every surface within reach of the trace.
static bool MayTouch(const vec3_t lo, const vec3_t hi, const float *origin, const vec3_t emins, const vec3_t emaxs)
{
    for (int i = 0; i < 3; i++)
        if (origin[i] + emaxs[i] < lo[i] || origin[i] + emins[i] > hi[i])
            return false;
    return true;
}

// The bounds of an inline model turned by any angles: a cube around its farthest corner.
static void TurnedBounds(const InlineModel *cmodel, const float *angles, vec3_t emins, vec3_t emaxs)
{
    if (!angles[0] && !angles[1] && !angles[2]) {
        VectorCopy(cmodel->mins, emins);
        VectorCopy(cmodel->maxs, emaxs);
        return;
    }
    // Sums the squares of the larger reach on each axis from the model's origin. Mins -3, -4, 0
    // and maxs 3, 4, 0 give r = 5 and a cube from -5 to 5, which holds the model at any angle.
    float r = 0;
    for (int i = 0; i < 3; i++) {
        float a = fabsf(cmodel->mins[i]), b = fabsf(cmodel->maxs[i]);
        r += (a > b ? a : b) * (a > b ? a : b);
    }
    r = sqrtf(r);
    VectorSet(emins, -r, -r, -r);
    VectorSet(emaxs, r, r, r);
}

// tr must already hold the world's trace: an entity's trace replaces it only if it is nearer or if
// the move starts inside that entity.
void CL_ClipMoveToEntities(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, Trace *tr)
{
    static const vec3_t zero = {0, 0, 0};
    static const float CULL_MARGIN = 1;
    bool tal = CL_TalProtocol();
    vec3_t lo, hi;
    // The box covering the whole move: from x 0 to 100 with mins -16 and maxs 16 it runs from -17
    // to 117.
    for (int i = 0; i < 3; i++) {
        lo[i] = (start[i] < end[i] ? start[i] : end[i]) + mins[i] - CULL_MARGIN;
        hi[i] = (start[i] > end[i] ? start[i] : end[i]) + maxs[i] + CULL_MARGIN;
    }
    for (int i = 0; i < cl.frame.num_entities; i++) {
        const ParseEntity *ent = FrameEntity(i);
        // The player's own entity is left out, or the move would start inside it.
        if (!ent->solid || ent->number == cl.playernum + 1)
            continue;
        int headnode;
        const float *angles;
        if (ent->solid == SOLID_BMODEL) {
            const InlineModel *cmodel = BrushModel(ent);
            if (!cmodel)
                continue;
            vec3_t emins, emaxs;
            TurnedBounds(cmodel, ent->angles, emins, emaxs);
            if (!MayTouch(lo, hi, ent->origin, emins, emaxs))
                continue;
            headnode = cmodel->headnode;
            angles = ent->angles;
        } else {
            vec3_t bmins, bmaxs;
            if (tal) {
                CL_DecodeSolid(ent->solid, bmins, bmaxs);
            } else {
                // Protocol 34 packs the box into 16 bits in steps of 8 units: 5 bits of half
                // width, 5 of depth below the origin and 6 of height above it, offset by 32. A
                // solid of 8290 gives x = 16, zd = 24 and zu = 32.
                float x = 8.0f * (ent->solid & 31), zd = 8.0f * ((ent->solid >> 5) & 31);
                float zu = 8.0f * ((ent->solid >> 10) & 63) - 32;
                VectorSet(bmins, -x, -x, -zd);
                VectorSet(bmaxs, x, x, zu);
            }
            if (!MayTouch(lo, hi, ent->origin, bmins, bmaxs))
                continue;
            headnode = CM_SetBoxHull(bmins, bmaxs);
            angles = zero;
        }
        if (tr->allsolid)
            return;
        Trace trace;
        CM_TransformedBoxTrace(&trace, start, end, mins, maxs, headnode, PREDICT_MASK, ent->origin, angles);
        if (trace.allsolid || trace.startsolid || trace.fraction < tr->fraction) {
            trace.ent = (void *)ent;
            // A nearer hit must not erase the fact that the move began inside something, so
            // startsolid is carried over to the new trace.
            if (tr->startsolid) {
                *tr = trace;
                tr->startsolid = 1;
            } else {
                *tr = trace;
            }
        }
    }
}

void CL_PMTrace(Trace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    CM_BoxTrace(out, start, end, mins, maxs, 0, PREDICT_MASK);
    if (out->fraction < 1.0f)
        out->ent = WORLD_MARKER;
    CL_ClipMoveToEntities(start, mins, maxs, end, out);
}

// Contents of the world and of the frame's brush entities at the point are combined; entities with
// box hulls add nothing.
int CL_PMPointContents(const vec3_t point)
{
    int contents = CM_PointContents(point, 0);
    for (int i = 0; i < cl.frame.num_entities; i++) {
        const ParseEntity *ent = FrameEntity(i);
        if (ent->solid != SOLID_BMODEL)
            continue;
        if (const InlineModel *cmodel = BrushModel(ent))
            contents |= CM_TransformedPointContents(point, cmodel->headnode, ent->origin, ent->angles);
    }
    return contents;
}

// The protocol-34 movement takes its trace by value.
static Trace PM34Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    Trace tr;
    CL_PMTrace(&tr, start, mins, maxs, end);
    return tr;
}

void CL_Tal_PMTrace(void *, PmoveTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                    const vec3_t end, int)
{
    Trace tr;
    CL_PMTrace(&tr, start, mins, maxs, end);
    out->allsolid = tr.allsolid;
    out->startsolid = tr.startsolid;
    out->fraction = tr.fraction;
    VectorCopy(tr.endpos, out->endpos);
    VectorCopy(tr.plane.normal, out->normal);
    out->surfaceFlags = tr.surface ? tr.surface->flags : 0;
    out->contents = tr.contents;
    out->ent = tr.ent;
}

int32_t CL_Tal_PMPointContents(void *, const vec3_t point) { return CL_PMPointContents(point); }

int32_t CL_Tal_PMIsClient(void *, void *entity)
{
    if (!entity || entity == WORLD_MARKER)
        return 0;
    int number = static_cast<const ParseEntity *>(entity)->number;
    // Players hold entity numbers from 1 up to the server's maximum, which arrives as text in a
    // configstring.
    return number >= 1 && number <= atoi(cl.configstrings[CS_MAXCLIENTS]);
}

// ---------------------------------------------------------------- logs

static void HoldAngles(void)
{
    // Without prediction the view still follows the local angles, with the server's offset added:
    // 65536 units are a full turn, so 16384 adds 90 degrees. The predicted origin is left alone.
    for (int i = 0; i < 3; i++)
        cl.predicted_angles[i] =
            (float)(cl.viewangles[i] + cl.frame.playerstate.pmove.delta_angles[i] * 360.0 / 65536.0);
}

// Without pm this logs the origin left by the last completed prediction, and -1 stands for values
// a missing ps cannot supply.
void CL_Tal_PredictLog(const PmoveState *pm, const ClientPlayerState *ps, int cmds, int steps)
{
    if (!PredictLogOn())
        return;
    vec3_t origin;
    if (pm) {
        for (int i = 0; i < 3; i++)
            origin[i] = pm->s.origin[i] * 0.125f;
    } else {
        VectorCopy(cl.predicted_origin, origin);
    }
    const PmState &frame = cl.frame.playerstate.pmove;
    const float *view = cl.refdef.view_origin;
    Com_Printf("PRED %d %.4f %.3f %.3f %.3f view %.3f %.3f %.3f cmds %d sf %d mv %d pt %d fl %d cf %d q %d srv "
               "%.3f %.3f %.3f\n",
               cls.realtime, cls.rframetime, origin[0], origin[1], origin[2], view[0], view[1], view[2], cmds,
               cl.frame.serverframe, steps, ps ? ps->pmTypeRaw : -1, frame.pm_flags, ps ? ps->cinematicFreeze : -1,
               ps ? ps->pmExtra : -1, frame.origin[0] * 0.125f, frame.origin[1] * 0.125f, frame.origin[2] * 0.125f);
}

// ---------------------------------------------------------------- the loops

static bool TooManyCommands(int current, int ack)
{
    // cl.cmds keeps a limited number of commands in a ring, so at this distance the oldest ones
    // needed may have been overwritten; the callers then keep their previous prediction.
    if (current - ack < CL_CMD_BACKUP)
        return false;
    if (Cvar_VariableValue("cl_showmiss"))
        Com_Printf("exceeded CMD_BACKUP\n");
    return true;
}

static void StartStep(int step)
{
    cl.predicted_step = step * 0.125f;
    // nframetime is in seconds, so 500 gives half the frame in milliseconds: 0.016 s dates the
    // step 8 ms back.
    cl.predicted_step_time = cls.realtime - (int)(cls.nframetime * STEP_SMOOTH_MS_SCALE);
}

static void CL_Tal_PredictLoop(void)
{
    const ClientPlayerState *ps = CL_CurrentPlayerState();
    // An invalid state is treated as absent, and the fields below fall back to fixed defaults.
    if (!ps->valid)
        ps = nullptr;
    if (ps && ps->cinematicFreeze) {
        CL_Tal_PredictLog(nullptr, ps, 0, 0);
        return;
    }
    const PmState &frame = cl.frame.playerstate.pmove;
    if (!Cvar_VariableValue("cl_predict") || (frame.pm_flags & NOPREDICT_TAL) || cl.attractloop) {
        HoldAngles();
        return;
    }
    int ack = cls.netchan.incoming_acknowledged, current = cls.netchan.outgoing_sequence;
    if (TooManyCommands(current, ack))
        return;

    PmoveState pm = {};
    // Works on a copy: the server frame stays as received and each call starts over from it.
    pm.s = frame;
    pm.s.pm_type = ps ? ps->pmTypeRaw : 0;
    pm.s.extra = (uint8_t)(ps ? ps->pmExtra : 255);
    pm.modelScale = Marrow_GlobalScale();
    pm.trace = CL_Tal_PMTrace;
    pm.pointcontents = CL_Tal_PMPointContents;
    pm.groundFilter = CL_Tal_PMIsClient;
    pm.clipmask = PREDICT_MASK;
    int scale = pm.s.extra;

    int steps = 0, last = -1;
    for (int seq = ack + 1; seq <= current; seq++) {
        const ClientCmd &c = cl.cmds[seq & CL_CMD_MASK];
        // A command without duration moves nothing, and its predicted_origins slot keeps what it
        // held.
        if (!c.msec)
            continue;
        UserCmd cmd = {};
        cmd.msec = c.msec;
        cmd.buttons = c.buttons;
        cmd.lightLevel = c.lightlevel;
        for (int i = 0; i < 3; i++)
            cmd.angles[i] = c.angles[i];
        cmd.forwardMove = c.forwardmove;
        cmd.sideMove = c.sidemove;
        cmd.upMove = c.upmove;
        // pm carries the result of one command into the next, so the commands must run in sequence
        // order. The returned counts are summed just for the log.
        steps += Pmove_Chunked(&pm, &cmd, frame.pm_flags, scale);
        for (int i = 0; i < 3; i++)
            cl.predicted_origins[seq & CL_CMD_MASK][i] = pm.s.origin[i];
        last = seq;
    }
    if (last < 0) {
        CL_Tal_PredictLog(nullptr, ps, 0, 0);
        return;
    }
    // Height gained by the last command alone. On the ground, 64 to 159 in 1/8 units, that is 8 to
    // just under 20 units, counts as a step: 144 is smoothed as 18.
    int step = pm.s.origin[2] - cl.predicted_origins[(last - 1) & CL_CMD_MASK][2];
    if (step >= 64 && step <= 159 && (pm.s.pm_flags & PMF_ON_GROUND))
        StartStep(step);
    CL_Tal_PredictLog(&pm, ps, current - ack, steps);
    for (int i = 0; i < 3; i++)
        cl.predicted_origin[i] = pm.s.origin[i] * 0.125f;
    VectorCopy(pm.viewangles, cl.predicted_angles);
}

// Stair heights of one, one and a half and two steps (in 1/8 units, with a unit of slack).
static bool IsStep(int step)
{
    return (step > 62 && step < 66) || (step > 94 && step < 98) || (step > 126 && step < 130);
}

void CL_PredictMovement(void)
{
    if (cls.state != ca_active || Cvar_VariableValue("paused"))
        return;
    if (CL_TalProtocol()) {
        CL_Tal_PredictLoop();
        return;
    }
    if (!Cvar_VariableValue("cl_predict") || (cl.frame.playerstate.pmove.pm_flags & NOPREDICT_34)) {
        HoldAngles();
        return;
    }
    int ack = cls.netchan.incoming_acknowledged, current = cls.netchan.outgoing_sequence;
    if (TooManyCommands(current, ack))
        return;

    Pmove34State pm = {};
    pm.trace = PM34Trace;
    pm.pointcontents = CL_PMPointContents;
    // Handed over separately from pm, so it has to be set before the first Pmove_Global call.
    Pmove_SetAirAccelerate((float)atof(cl.configstrings[29]));
    pm.s = cl.frame.playerstate.pmove;
    for (int seq = ack + 1; seq <= current; seq++) {
        const ClientCmd &c = cl.cmds[seq & CL_CMD_MASK];
        if (!c.msec)
            continue;
        pm.cmd.msec = c.msec;
        pm.cmd.buttons = c.buttons;
        for (int i = 0; i < 3; i++)
            pm.cmd.angles[i] = c.angles[i];
        pm.cmd.forwardmove = c.forwardmove;
        pm.cmd.sidemove = c.sidemove;
        pm.cmd.upmove = c.upmove;
        pm.cmd.impulse = c.impulse;
        pm.cmd.lightlevel = c.lightlevel;
        Pmove_Global(&pm);
        for (int i = 0; i < 3; i++)
            cl.predicted_origins[seq & CL_CMD_MASK][i] = pm.s.origin[i];
    }

    // Unlike the Tal loop, this compares with the origin left by an earlier call, so it has to
    // come before the end of the function overwrites cl.predicted_origin.
    int step = pm.s.origin[2] - (int)(cl.predicted_origin[2] * 8);
    bool moving = pm.s.velocity[0] || pm.s.velocity[1] || pm.s.velocity[2];
    if (IsStep(step) && moving && (pm.s.pm_flags & PMF_ON_GROUND))
        StartStep(step);
    if (PredictLogOn()) {
        const float *view = cl.refdef.view_origin;
        Com_Printf("PRED %d %.4f %.3f %.3f %.3f view %.3f %.3f %.3f cmds %d sf %d\n", cls.realtime, cls.rframetime,
                   pm.s.origin[0] * 0.125f, pm.s.origin[1] * 0.125f, pm.s.origin[2] * 0.125f, view[0], view[1],
                   view[2], current - ack, cl.frame.serverframe);
    }
    for (int i = 0; i < 3; i++)
        cl.predicted_origin[i] = pm.s.origin[i] * 0.125f;
    VectorCopy(pm.viewangles, cl.predicted_angles);
}

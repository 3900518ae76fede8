// The protocol-34 beams, player beams, explosions, lasers and sustains, and their frame.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/effects/classic/classic_local.h"
#include "client/effects/fx.h"
#include "client/view.h"
#include "core/cvar.h"
#include "core/shared.h"

// Owns the temporary-entity pools and turns their live slots into scene entities and lights when
// CL_AddClassicTEnts runs. The parser finds slots through the match, free and alloc helpers;
// drawing leaves beams unchanged, while explosions and sustains are freed here when they run out.
// Both beam kinds work alike: find start and direction, derive angles, then lay model segments
// along the line. Beams and explosions store model handles, so clearing the handle table goes
// together with clearing those pools.
ClassicBeam cl_beams[CL_MAX_BEAMS];
ClassicBeam cl_playerbeams[CL_MAX_BEAMS];
ClassicExplosion cl_explosions[CL_MAX_EXPLOSIONS];
ClassicLaser cl_lasers[CL_MAX_LASERS];
ClassicSustain cl_sustains[CL_MAX_SUSTAINS];
void *cl_classicModels[CM_COUNT];
SoundHandle cl_classicSounds[CS_COUNT];

static const float LIGHTNING_SEGMENT = 35;
// Taken off a bolt's length before its segments are spaced, so 100 units are covered as 80.
static const float LIGHTNING_SHORTEN = 20;
static const float BEAM_SEGMENT = 30;
static const float PLAYER_BEAM_SEGMENT = 32;
static const float RAD2DEG = 180.0f / 3.14159265358979f;

// Takes the first free slot, or else evicts the explosion with the smallest start time, so a
// request never fails. The slot comes back zeroed, which means type 0: until the caller sets a
// type it still counts as free.
ClassicExplosion *CL_AllocExplosion(void)
{
    ClassicExplosion *pick = nullptr;
    for (ClassicExplosion &e : cl_explosions)
        if (e.type == 0) {
            pick = &e;
            break;
        }
    if (!pick) {
        pick = &cl_explosions[0];
        for (ClassicExplosion &e : cl_explosions)
            if (e.start < pick->start)
                pick = &e;
    }
    memset(pick, 0, sizeof(*pick));
    return pick;
}

// A negative entity or destination matches anything. Neither model nor endTime is looked at, so an
// expired slot with the same key is found and refilled too.
ClassicBeam *CL_MatchBeam(ClassicBeam *list, int entity, int destination)
{
    for (int i = 0; i < CL_MAX_BEAMS; i++)
        if ((entity < 0 || list[i].entity == entity) && (destination < 0 || list[i].destination == destination))
            return &list[i];
    return nullptr;
}

// This test is the exact opposite of the one used for drawing, so a beam still on screen is not
// given away. Returns null when the pool is full.
ClassicBeam *CL_FreeBeam(ClassicBeam *list)
{
    for (int i = 0; i < CL_MAX_BEAMS; i++)
        if (!list[i].model || list[i].endTime < cl.time)
            return &list[i];
    return nullptr;
}

// Overwrites the whole slot, so a reused beam keeps nothing of its old state. A null offset is
// stored as zero.
void CL_FillBeam(ClassicBeam *b, int entity, int destination, void *model, const vec3_t start, const vec3_t end,
                 const vec3_t offset, int durationMs)
{
    b->entity = entity;
    b->destination = destination;
    b->model = model;
    VectorCopy(start, b->start);
    VectorCopy(end, b->end);
    if (offset)
        VectorCopy(offset, b->offset);
    else
        b->offset[0] = b->offset[1] = b->offset[2] = 0;
    b->endTime = CL_TimeAfter(durationMs);
}

// Upward pitch is negative before both angles are wrapped to start at 0: (1, 0, 1) gives pitch
// -45, stored as 315, and yaw 0. A vertical vector has no heading, so yaw becomes 0 and pitch 270
// for up or 90 for down; a zero vector counts as down.
void CL_BeamAngles(const vec3_t v, float *pitch, float *yaw)
{
    if (v[0] == 0 && v[1] == 0) {
        *yaw = 0;
        *pitch = v[2] > 0 ? 270 : 90;
        return;
    }
    if (v[0] == 0)
        *yaw = v[1] > 0 ? 90 : 270;
    else {
        *yaw = atan2f(v[1], v[0]) * RAD2DEG;
        if (*yaw < 0)
            *yaw += 360;
    }
    *pitch = -atan2f(v[2], sqrtf(v[0] * v[0] + v[1] * v[1])) * RAD2DEG;
    if (*pitch < 0)
        *pitch += 360;
}

// Segment step along a chain; a single segment has no step to divide by.
static float SegmentStep(float d, float length)
{
    // Spreads the segments so that the last one ends at d. With d 100 and length 30, four are
    // needed and the step is 70 / 3 = 23.3, giving starts at 0, 23.3, 46.7 and 70.
    int steps = (int)ceilf(d / length);
    return steps > 1 ? (d - length) / (float)(steps - 1) : length;
}

static void DrawBeam(const ClassicBeam &b)
{
    vec3_t start, dist;
    // The player's own beam starts 22 below the current view origin, not at the start in the
    // message, so it follows the view between messages.
    if (b.entity == cl.playernum + 1) {
        start[0] = cl.refdef.view_origin[0] + b.offset[0];
        start[1] = cl.refdef.view_origin[1] + b.offset[1];
        start[2] = cl.refdef.view_origin[2] - 22 + b.offset[2];
    } else
        VectorAdd(b.start, b.offset, start);
    VectorSubtract(b.end, start, dist);
    float pitch, yaw;
    CL_BeamAngles(dist, &pitch, &yaw);
    // VectorNormalize returns the old length and leaves dist as the unit direction that the loop
    // steps along.
    float d = VectorNormalize(dist);
    bool lightning = b.model == cl_classicModels[CM_LIGHTNING];
    float length = lightning ? LIGHTNING_SEGMENT : BEAM_SEGMENT;
    if (lightning)
        d -= LIGHTNING_SHORTEN;
    SceneEntity ent = {};
    ent.model = b.model;
    // Too short for a chain: one segment goes at the far end instead. This also catches a length
    // made negative by the shortening.
    if (lightning && d <= length) {
        VectorCopy(b.end, ent.origin);
        ent.angles[0] = pitch;
        ent.angles[1] = yaw;
        ent.angles[2] = (float)(Com_Rand15() % 360);
        ent.render_flags = 8;
        V_AddEntity(&ent);
        return;
    }
    float step = SegmentStep(d, length);
    vec3_t o;
    VectorCopy(start, o);
    // d falls by whole segment lengths while the position moves by step, so the loop runs ceil(d /
    // length) times, the number SegmentStep spaced for.
    while (d > 0) {
        VectorCopy(o, ent.origin);
        // Negated pitch and yaw + 180 turn a lightning segment to face back along the beam.
        ent.angles[0] = lightning ? -pitch : pitch;
        ent.angles[1] = lightning ? yaw + 180 : yaw;
        ent.angles[2] = (float)(Com_Rand15() % 360);
        V_AddEntity(&ent);
        VectorMA(o, step, dist, o);
        d -= length;
    }
}

static void CL_DrawBeams(void)
{
    for (const ClassicBeam &b : cl_beams)
        if (b.model && cl.time <= b.endTime)
            DrawBeam(b);
}

// The three offset terms a player beam takes from the view axes; h 0 (centre hand) also drops by one up.
static void WeaponOffsetTerms(const vec3_t offset, float h, vec3_t v)
{
    // Adds to v rather than setting it. An h of -1 mirrors the sideways term and 0 removes it.
    VectorMA(v, h * offset[0], cl.v_right, v);
    VectorMA(v, offset[1], cl.v_forward, v);
    VectorMA(v, offset[2], cl.v_up, v);
    if (h == 0)
        VectorMA(v, -1, cl.v_up, v);
}

void CL_WeaponBeamStart(const vec3_t offset, float h, vec3_t out)
{
    const PlayerState34 *ps = &cl.frame.playerstate;
    const ClientFrame *old = &cl.frames[(cl.frame.serverframe - 1) & CL_UPDATE_MASK];
    // Blends only from the directly preceding, valid frame; otherwise both ends are the current
    // gun offset and lerpfrac has no effect.
    const PlayerState34 *ops = (old->serverframe == cl.frame.serverframe - 1 && old->valid) ? &old->playerstate : ps;
    for (int i = 0; i < 3; i++)
        out[i] = cl.refdef.view_origin[i] + ops->gunoffset[i] +
                 cl.lerpfrac * (ps->gunoffset[i] - ops->gunoffset[i]);
    WeaponOffsetTerms(offset, h, out);
}

void CL_WeaponBeamOffset(const vec3_t offset, float h, vec3_t v) { WeaponOffsetTerms(offset, h, v); }

// A value of 1 gives -1, 2 gives 0, and anything else, or a missing cvar, gives 1.
static float HandFactor(void)
{
    const Cvar *hand = Cvar_FindVar("hand");
    if (!hand)
        return 1;
    int value = Cvar_ToInt(hand->value);
    return value == 1 ? -1.0f : value == 2 ? 0.0f : 1.0f;
}

static void DrawPlayerBeam(const ClassicBeam &b, float h)
{
    vec3_t start, v;
    int frame;
    bool local = b.entity == cl.playernum + 1;
    if (local) {
        CL_WeaponBeamStart(b.offset, h, start);
        vec3_t span;
        VectorSubtract(b.end, start, span);
        // Aims along the view and keeps only the distance to the stored end point, so the beam
        // turns with the player at once.
        VectorScale(cl.v_forward, VectorLength(span), v);
        CL_WeaponBeamOffset(b.offset, h, v);
        frame = 1;
        CL_RingBeam(start, v);
        // The ring has already used the values for h -1; the segments are then laid from a start
        // and direction worked out again for h 1.
        if (h == -1) {
            CL_WeaponBeamStart(b.offset, 1, start);
            VectorSubtract(b.end, start, span);
            VectorScale(cl.v_forward, VectorLength(span), v);
            VectorMA(v, b.offset[0], cl.v_right, v);
            VectorMA(v, b.offset[1], cl.v_forward, v);
            VectorMA(v, b.offset[2], cl.v_up, v);
        }
    } else {
        VectorCopy(b.start, start);
        VectorSubtract(b.end, start, v);
        frame = 2;
        CL_SparkSphere(start);
    }
    float pitch, yaw;
    CL_BeamAngles(v, &pitch, &yaw);
    float d = VectorNormalize(v);
    float step = SegmentStep(d, PLAYER_BEAM_SEGMENT);
    SceneEntity ent = {};
    ent.model = b.model;
    ent.frame = frame;
    ent.render_flags = (local && h != 0) ? 12 : 8;
    ent.angles[0] = -pitch;
    ent.angles[1] = yaw + 180;
    // Rolls one full turn in 360 ms of client time.
    ent.angles[2] = (float)(cl.time % 360);
    vec3_t o;
    VectorCopy(start, o);
    while (d > 0) {
        VectorCopy(o, ent.origin);
        V_AddEntity(&ent);
        VectorMA(o, step, v, o);
        d -= PLAYER_BEAM_SEGMENT;
    }
}

static void CL_DrawPlayerBeams(void)
{
    float h = HandFactor();
    for (const ClassicBeam &b : cl_playerbeams)
        if (b.model && cl.time <= b.endTime)
            DrawPlayerBeam(b, h);
}

// Sets the explosion's look for frame n; false when it has run out and is freed.
static bool ExplosionStep(ClassicExplosion &e, float f, int n)
{
    // A type 2 explosion with 4 frames has last 3, so it is shown up to n 2 and freed at n 3; at f
    // 1.5 its alpha is 0.5.
    int last = e.frames - 1;
    switch (e.type) {
    case 2:
        if (n >= last)
            return false;
        e.ent.alpha = 1 - f / (float)last;
        return true;
    case 3:
        if (n > 0)
            return false;
        e.ent.alpha = 1;
        return true;
    case 4:
        return n < last;
    case 5:
        if (n >= last)
            return false;
        // Alpha loses a sixteenth per step. The skin rises every second step, from 0 at n 0 to 4
        // at n 9, then is 5 for n 10 to 12 and 6 from 13.
        e.ent.alpha = (float)(16 - n) * 0.0625f;
        if (n < 10)
            e.ent.skin_number = n >> 1 > 0 ? n >> 1 : 0;
        else {
            e.ent.render_flags |= 0x20;
            e.ent.skin_number = n > 12 ? 6 : 5;
        }
        return true;
    case 6:
        if (n >= last)
            return false;
        e.ent.render_flags |= 0x20;
        e.ent.skin_number = 0;
        e.ent.alpha = (float)(5 - n) / 5.0f;
        return true;
    default:
        return false;
    }
}

static void CL_DrawExplosions(void)
{
    for (ClassicExplosion &e : cl_explosions) {
        if (e.type == 0)
            continue;
        float f = ((float)cl.time - e.start) / 100.0f;
        int n = (int)floorf(f);
        // Must come before the light, because it sets the alpha that scales the radius: 350 at n 8
        // of a type 5 becomes 175.
        if (!ExplosionStep(e, f, n)) {
            e.type = 0;
            continue;
        }
        if (e.light != 0)
            V_AddLight(e.ent.origin, e.light * e.ent.alpha, e.lightColour[0], e.lightColour[1], e.lightColour[2]);
        VectorCopy(e.ent.origin, e.ent.old_origin);
        int m = n > 0 ? n : 0;
        // Blends from the preceding model frame: with baseFrame 15 and n 2, from 17 to 18.
        e.ent.frame = e.baseFrame + m + 1;
        e.ent.old_frame = e.baseFrame + m;
        e.ent.back_lerp = 1 - cl.lerpfrac;
        V_AddEntity(&e.ent);
    }
}

void CL_AddClassicTEnts(void)
{
    CL_DrawBeams();
    CL_DrawPlayerBeams();
    CL_DrawExplosions();
    for (const ClassicLaser &l : cl_lasers)
        if (l.endTime >= cl.time)
            V_AddEntity(&l.ent);
    for (ClassicSustain &s : cl_sustains) {
        if (!s.id)
            continue;
        // The loop does not move nextThink; a think that leaves it alone is called again on the
        // next pass.
        if (s.endTime >= cl.time) {
            if (cl.time >= s.nextThink && s.think)
                s.think(&s);
        } else
            s.id = 0;
    }
}

// Drops the media handles as well, so models and sounds must be registered again before new
// effects can use them.
void CL_ClearClassicTEnts(void)
{
    memset(cl_beams, 0, sizeof(cl_beams));
    memset(cl_playerbeams, 0, sizeof(cl_playerbeams));
    memset(cl_explosions, 0, sizeof(cl_explosions));
    memset(cl_lasers, 0, sizeof(cl_lasers));
    memset(cl_sustains, 0, sizeof(cl_sustains));
    memset(cl_classicModels, 0, sizeof(cl_classicModels));
    memset(cl_classicSounds, 0, sizeof(cl_classicSounds));
}

// Lasers, sustains and sound handles are kept. Until models are registered again, beam messages
// are read but start no beam.
void CL_ResetTEnts(void)
{
    memset(cl_beams, 0, sizeof(cl_beams));
    memset(cl_playerbeams, 0, sizeof(cl_playerbeams));
    memset(cl_explosions, 0, sizeof(cl_explosions));
    memset(cl_classicModels, 0, sizeof(cl_classicModels));
}

void *CL_ArmorEffectModel(void) { return cl_classicModels[CM_ARMOR_EFFECT]; }

// Entity events: footsteps and landings with their sounds, footprints and surface effects,
// view shakes, the bullet crack, and the surface-material columns these and the shots read.
#include <cmath>
#include <cstring>

#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx_tent.h"
#include "core/cvar.h"
#include "core/shared.h"

// Turns numbered entity events into sounds, decals and view effects. FX_EntityEvent picks a branch
// by number; events 3 to 14 go to FootstepEvent, which checks settings, looks up a table row and
// calls FX_Footstep once or twice. That call traces down to the ground and lets the material it
// finds decide the sound, the print and the surface effect. The material getters return one column
// each, or -1 where FX_Material has no record.
static const int FX_CS_ALL_FOOTSTEPS = 31;  // "1": every player's plain footsteps are heard
static const float FX_FOOT_OFFSET = 5;
static const float FX_FOOT_ABOVE = 10;
static const float FX_FOOT_BELOW = 64;
static const float FX_FOOT_NEAR = 50;
static const int FX_SOUND_FLESH_STEP = 37;
static const int FX_SOUND_FALL = 101;
static const int FX_SOUND_CRACK = 102;
static const int FX_MATERIAL_FLESH = 35;
static const vec3_t kZero = {0, 0, 0};

// ---- the surface-material columns the shots and footsteps read

int FX_MaterialHoleSprite(int material)
{
    const FxMaterial *m = FX_Material(material);
    return m ? m->holeSprite : -1;
}

int FX_MaterialFootstepSound(int material)
{
    const FxMaterial *m = FX_Material(material);
    return m ? m->footsteps : -1;
}

int FX_MaterialLandSound(int material)
{
    const FxMaterial *m = FX_Material(material);
    return m ? m->landSound : -1;
}

// ---- footsteps

struct FootstepRow {
    int power;
    float volume, footprintAlpha;
    int foot;  // 0 left, 1 right, 2 both, 3 landing
    int sprite;
};

static const int FX_FIRST_FOOT_EVENT = 3;
static const int FX_LAST_FOOT_EVENT = 14;
// Indexed by event minus 3, so rows must stay in event order: event 10 reads row 7, a landing with
// power 4 and volume 0.8.
static const FootstepRow FOOTSTEPS[FX_LAST_FOOT_EVENT - FX_FIRST_FOOT_EVENT + 1] = {
    {0, 0.7f, 0.3f, 0, 5}, {0, 0.7f, 0.3f, 1, 6}, {2, 1.0f, 0.8f, 0, 5},  {2, 1.0f, 0.8f, 1, 6},
    {3, 1.0f, 0.8f, 2, 18}, {6, 1.0f, 1.0f, 2, 18}, {9, 1.0f, 1.0f, 2, 18}, {4, 0.8f, 0.8f, 3, 18},
    {6, 1.0f, 1.0f, 3, 18}, {9, 1.0f, 1.0f, 3, 18}, {2, 1.0f, 0.8f, 0, 5}, {2, 1.0f, 0.8f, 1, 6},
};

static const float VIEW_SHAKES[5] = {7, 17, 35, 75, 130};

// Full volume up to 50 units, then falling with the inverse of distance: 0.7 at 100 units becomes
// 0.35. The test also keeps a zero distance out of the division.
float FX_FootstepVolume(float volume, float distance)
{
    return distance > FX_FOOT_NEAR ? volume * FX_FOOT_NEAR / distance : volume;
}

static void FootSound(int mode, int material, const vec3_t at, float volume)
{
    int id = -1;
    // Each material's footstep id is the first of four consecutive ids, one of which is drawn at
    // random.
    if (mode == 1)
        id = material == FX_MATERIAL_FLESH ? FX_SOUND_FLESH_STEP : FX_MaterialFootstepSound(material) + FX_Rand() % 4;
    else if (mode == 2 || mode == 3)
        id = FX_MaterialLandSound(material);
    // A landing sound of -1 ends here without a sound.
    if (id >= 0)
        FX_StartSound(id, at, volume, 1, -1, 0, 0);
    // Mode 3 adds the fall sound on top of the material's landing sound, even if the material has
    // none.
    if (mode == 3)
        FX_StartSound(FX_SOUND_FALL, at, volume, 1, -1, 0, 0);
}

// Side is -1 for left, 1 for right and 0 for centred; it shifts the start 5 units along the
// entity's right vector.
void FX_Footstep(int entity, const ParseEntity *state, int side, float volume, float footprintAlpha, int sprite,
                 int power, int soundMode)
{
    (void)entity;
    vec3_t p, right, start, end;
    VectorCopy(state->origin, p);
    if (side != 0) {
        AngleVectors(state->angles, nullptr, right, nullptr);
        VectorMA(p, (float)side * FX_FOOT_OFFSET, right, p);
    }
    VectorCopy(p, start);
    start[2] += FX_FOOT_ABOVE;
    VectorCopy(p, end);
    end[2] -= FX_FOOT_BELOW;
    int hit = 0;
    Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 1, &hit);
    // The trace covers 74 units, from 10 above the origin to 64 below; with no ground in that span
    // there is neither sound nor print.
    if (tr.fraction >= 0.99f)
        return;
    FxImpact impact;
    FX_ImpactFromTrace(tr, hit, &impact);
    if (impact.material >= FX_MATERIALS)
        return;
    vec3_t toView;
    VectorSubtract(cl.refdef.view_origin, impact.origin, toView);
    // Loudness depends on the distance from the viewer to the ground hit, not to the entity's
    // origin.
    float v = FX_FootstepVolume(volume, VectorLength(toView));
    FootSound(soundMode, impact.material, impact.origin, v);
    impact.style = 0;
    impact.power = 0;
    impact.decalSprite = sprite;
    impact.decalAlphaScale = footprintAlpha;
    impact.decalAngle = DEG2RAD(state->angles[1]);
    FX_ImpactDecal(&impact, 0);
    FX_SurfaceImpact(&impact, kZero, power);
}

static void FootstepEvent(int e, int event)
{
    const ParseEntity *state = FX_FrameEntity(e);
    Cvar *footsteps = Cvar_FindVar("cl_footsteps");
    if (!state || !footsteps || footsteps->value == 0 || !cl.refresh_prepped)
        return;
    // Plain steps of other players need the config string to be exactly "1"; the local player's
    // own steps pass regardless.
    if ((event == 3 || event == 4) && strcmp(CL_GetConfigString(FX_CS_ALL_FOOTSTEPS), "1") != 0 &&
        !FX_IsLocalPlayer(e))
        return;
    FX_Trace("event %d (footstep) entity %d\n", event, e);
    const FootstepRow &row = FOOTSTEPS[event - FX_FIRST_FOOT_EVENT];
    if (row.foot == 2) {
        // A two-footed landing leaves both prints but sounds once: the left foot carries the sound
        // mode and the right one passes 0. Event 7 plays just the material's landing sound, while
        // 8 and 9 add the fall sound.
        FX_Footstep(e, state, -1, 0.7f, 0.3f, 5, 0, event == 7 ? 2 : 3);
        FX_Footstep(e, state, +1, 0.7f, 0.3f, 6, 0, 0);
        return;
    }
    int side = row.foot == 0 ? -1 : row.foot == 1 ? 1 : 0;
    FX_Footstep(e, state, side, row.volume, row.footprintAlpha, row.sprite, row.power, row.foot == 3 ? 3 : 1);
}

void FX_EntityEvent(int entity, int event, int param)
{
    if (event >= FX_FIRST_FOOT_EVENT && event <= FX_LAST_FOOT_EVENT) {
        FootstepEvent(entity, event);
    } else if (event >= 16 && event <= 20) {
        if (!FX_IsLocalPlayer(entity))
            return;
        // Events 16 to 20 map to entries 0 to 4, so event 18 shakes by 35. The parameter sets the
        // decay, times four: 10 gives 40.
        float amount = VIEW_SHAKES[event - 16];
        FX_Trace("event %d (view shake +%.0f, decay %d) entity %d\n", event, amount, param * 4, entity);
        FX_AddViewShake(amount, (float)(param * 4));
    } else if (event == 21) {
        if (!FX_IsLocalPlayer(entity))
            return;
        FX_Trace("event 21 (bullet crack) entity %d\n", entity);
        FX_StartSound(FX_SOUND_CRACK + FX_irand(0, 2), nullptr, 1, 0, entity, 1, 0);
    } else if (event == 22) {
        FX_Trace("event 22 (model tint reset) entity %d\n", entity);
    } else {
        FX_Trace("event %d entity %d parm %d: nothing\n", event, entity, param);
    }
}

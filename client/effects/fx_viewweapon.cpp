// The local view weapon's effects: the zoomed sniper muzzle effect, the sound of shells landing
// below the player, effects started by animation notes on the weapon's bolts, and the zoom sound.
#include <cstdio>
#include <cstring>

#include "abi/cvar.h"

#include "client/cl_marrow.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_tent.h"
#include "client/platform/snd_glue.h"
#include "client/view.h"
#include "core/shared.h"

static const float FX_UNZOOMED_FOV = 95.0f;
static const int FX_LAST_MUZZLE = 10;     // fire indexes 0..10; alt-fire starts at 12
static const int FX_SNIPER_MUZZLE = 5;    // the sniper rifle's fire index
static const float FX_SHELL_DROP = 256.0f;  // how far below the view a floor still sounds
static const float FX_SHELL_DELAY_MIN = 0.4f;
static const float FX_ZOOM_REPEAT = 0.18f;  // s between zoom sounds while the zoom keeps changing
static const float FX_ZOOM_CLOCK_BACK = 1.0f;  // s the model clock may go back before the sound resets
static const int FX_NOTE_WORD = 64;

static float fx_lastZoomSound = -1000000000.0f;

static int LocalPlayerEntity(void) { return cl.playernum + 1; }

static void SniperMuzzle(void)
{
    FxStartParams params;
    FX_InitStartParams(&params);
    params.sourceMode = 1;
    params.entity = LocalPlayerEntity();
    FX_StartEffect(FX_FindEffect("weapons/playermz/sniper_alt"), &params, 2);
}

// The chance of a shell sound and its longest delay by fire index; false when the weapon drops none.
static bool ShellOdds(int index, float *chance, float *longest)
{
    switch (index) {
    case 1: case 2: case 3: case 4:
        *chance = 0.5f, *longest = 0.6f;
        return true;
    case 5: case 8:
        *chance = 1.0f, *longest = 0.7f;
        return true;
    case 7:
        *chance = 0.75f, *longest = 0.8f;
        return true;
    default:
        return false;
    }
}

static void ShellSound(int index)
{
    vec3_t start, end;
    VectorCopy(cl.refdef.view_origin, start);
    VectorCopy(start, end);
    end[2] -= FX_SHELL_DROP;
    Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 0, nullptr);
    if (!(tr.fraction < 1))
        return;
    // By the material's impact sound: 37 stone, 39 wood, 44 metal (no sound of its own); the
    // others (water, grass, gravel, sand, snow) leave no shell sound.
    const FxMaterial *material = FX_Material(FX_SurfaceMaterial(tr));
    if (!material)
        return;
    float chance, longest;
    if (!ShellOdds(index, &chance, &longest) || !(FX_flrand(0, 1) < chance))
        return;
    int first, last;
    switch (material->impactSound) {
    case 37: case 39:
        first = 97, last = 98;
        break;
    case 44:
        first = 94, last = 96;
        break;
    default:
        return;
    }
    if (index == 5 || index == 8)
        first = 111, last = 113;
    else if (index == 7)
        first = 108, last = 110;
    int id = FX_irand(first, last);
    FX_StartSound(id, tr.endpos, 1.0f, 2.0f, -1, 0, FX_flrand(FX_SHELL_DELAY_MIN, longest));
}

void FX_ViewWeaponFire(int index)
{
    FX_Init();
    if (fx_cvars.noflash->value != 0 || index < 0 || index > FX_LAST_MUZZLE)
        return;
    if (index == FX_SNIPER_MUZZLE && V_GetFov() != FX_UNZOOMED_FOV)
        SniperMuzzle();
    ShellSound(index);
}

void FX_ViewNoteEffect(const char *note, int shown, float fov)
{
    FX_Init();
    if (!note || !shown || fov != FX_UNZOOMED_FOV)
        return;
    char effect[FX_NOTE_WORD] = "", bolt[FX_NOTE_WORD] = "flash";
    if (sscanf(note, "%63s %63s", effect, bolt) < 1)
        return;
    if (strstr(effect, "exhaust"))
        Com_strlcpy(bolt, "exhause_l", sizeof(bolt));  // the model's bolt is spelled so
    FxStartParams params;
    FX_InitStartParams(&params);
    params.sourceMode = 3;
    params.entity = LocalPlayerEntity();
    Com_strlcpy(params.boltName, bolt, sizeof(params.boltName));
    const ParseEntity *ent = FX_FrameEntity(params.entity);
    FX_Trace("fx: view note '%s' bolt '%s' own ent %d in frame %d effects 0x%x (server frame %d)\n", effect,
             params.boltName, params.entity, FX_EntityInFrame(params.entity) ? 1 : 0, ent ? ent->effects : 0,
             cl.frame.serverframe);
    FX_StartEffect(FX_FindEffect(effect), &params, 2);
}

void FX_SniperZoomSound(void)
{
    float now = CL_MarrowTime();
    if (!(now - fx_lastZoomSound > FX_ZOOM_REPEAT || fx_lastZoomSound - now > FX_ZOOM_CLOCK_BACK))
        return;
    fx_lastZoomSound = now;
    CL_SoundStart(nullptr, LocalPlayerEntity(), 0, CL_SoundRegister("Weapons/Sniper/Zoom.wav"), 0.6f, 1.0f, 0);
}

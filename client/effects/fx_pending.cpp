// The running-effect pool, decals, scene lists, event times and the
// capture as the effects frame sees them before they are filled in: empty, so that the frame,
// its clock and its statistics run as they will with them.
#include "client/effects/fx_local.h"

static bool fx_slots[FX_POOL_SLOTS];

bool FX_PoolSlotActive(int slot) { return slot >= 0 && slot < FX_POOL_SLOTS && fx_slots[slot]; }
void FX_FreePoolSlot(int slot)
{
    if (slot >= 0 && slot < FX_POOL_SLOTS)
        fx_slots[slot] = false;
}
int FX_ActivePoolSlots(void)
{
    int n = 0;
    for (bool active : fx_slots)
        n += active;
    return n;
}
void FX_ClearPool(void)
{
    for (bool &active : fx_slots)
        active = false;
}
int FX_RunEffect(int slot) { return 0; }
int FX_StartEffect(FxEffectDef *def, const FxStartParams *params, int sourceKind) { return -1; }
int *FX_SlotFirstParticle(int slot, int primitive) { return nullptr; }
int *FX_SlotLiveParticles(int slot, int primitive) { return nullptr; }
bool FX_SlotFrame(int slot, float *origin, float *forward, float *right, float *up) { return false; }
const FxEffectDef *FX_SlotDefinition(int slot) { return nullptr; }

void FX_EntityEffects(void) {}
void FX_ClearEntityEffects(void) {}
void FX_ClearScene(void) {}
void FX_AddDecalsToScene(void) {}
void FX_AddModelParticles(void) {}
void FX_AddParticlesToScene(void) {}
void FX_UpdateDecals(float step) {}
void FX_RefreshSceneParticles(void) {}
void FX_DrawInterim(void) {}
void FX_ShotFrame(void) {}
void FX_ClearDecals(void) {}
void FX_ResetEventTimes(void) {}
void FX_PreloadDebrisModels(void) {}
void FX_RegisterSprite(const char *name) {}

int FX_SceneQuadCount(void) { return 0; }
int FX_SceneChainCount(void) { return 0; }
void FX_TakeSceneCounters(int out[2])
{
    out[0] = out[1] = 0;
}

// The running-effect pool, particles, decals, debris, scene lists, lights, event times and the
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
int FX_StartEffect(FxEffectDef *def, const vec3_t origin, int sourceKind) { return 0; }

void FX_FreeDeadParticles(void) {}
void FX_EntityEffects(void) {}
void FX_ClearEntityEffects(void) {}
void FX_ClearScene(void) {}
void FX_AddDecalsToScene(void) {}
void FX_DrawDebris(void) {}
void FX_AddModelParticles(void) {}
void FX_AddParticlesToScene(void) {}
void CL_SetLightStepMark(int inStep) {}
void FX_UpdateDecals(float step) {}
void FX_RunDebris(float step) {}
void FX_RunParticles(float step) {}
void FX_RefreshSceneParticles(void) {}
void FX_DrawInterim(void) {}
void FX_ShotFrame(void) {}
void FX_DumpDebris(void) {}
void FX_ClearParticles(void) {}
void FX_ClearDecals(void) {}
void FX_ClearDebris(void) {}
void FX_ResetEventTimes(void) {}
void FX_PreloadDebrisModels(void) {}
void *FX_ModelForName(const char *name) { return nullptr; }
void FX_RegisterSprite(const char *name) {}
int FX_ChunkVariants(int chunkType) { return 1; }

FxParticleCounts FX_CountParticles(void) { return {}; }
int FX_SceneQuadCount(void) { return 0; }
int FX_SceneChainCount(void) { return 0; }
void FX_TakeSecondCounters(int out[5])
{
    for (int i = 0; i < 5; i++)
        out[i] = 0;
}

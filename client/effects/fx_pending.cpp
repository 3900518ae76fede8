// The running-effect pool, entity effects, event times and the capture as the effects frame sees
// them before they are filled in: empty, so that the frame, its clock, its scene lists and its
// statistics run as they will with them. Tests open pool slots by hand.
#include <cstring>

#include "client/effects/fx_local.h"

// A running effect as far as the scene build reads it: its definition and, per primitive, the
// particle list, its live count and the chain record.
struct FxSlotStandIn {
    bool active;
    const FxEffectDef *def;
    int first[FX_MAX_PRIMITIVES], live[FX_MAX_PRIMITIVES];
    FxSceneChain chains[FX_MAX_PRIMITIVES];
};
static FxSlotStandIn fx_slots[FX_POOL_SLOTS];

static FxSlotStandIn *ActiveSlot(int slot)
{
    return slot >= 0 && slot < FX_POOL_SLOTS && fx_slots[slot].active ? &fx_slots[slot] : nullptr;
}

bool FX_PoolSlotActive(int slot) { return ActiveSlot(slot) != nullptr; }
void FX_FreePoolSlot(int slot)
{
    if (slot >= 0 && slot < FX_POOL_SLOTS)
        fx_slots[slot].active = false;
}
int FX_ActivePoolSlots(void)
{
    int n = 0;
    for (const FxSlotStandIn &s : fx_slots)
        n += s.active;
    return n;
}
void FX_ClearPool(void)
{
    for (FxSlotStandIn &s : fx_slots)
        s.active = false;
}
int FX_OpenStandInSlot(const FxEffectDef *def)
{
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++) {
        FxSlotStandIn &s = fx_slots[slot];
        if (s.active)
            continue;
        memset(&s, 0, sizeof(s));
        s.active = true;
        s.def = def;
        for (int &first : s.first)
            first = -1;
        return slot;
    }
    return -1;
}
int FX_RunEffect(int slot) { return FX_PoolSlotActive(slot); }
int FX_StartEffect(FxEffectDef *def, const FxStartParams *params, int sourceKind) { return -1; }
static bool ValidPrimitive(int primitive) { return primitive >= 0 && primitive < FX_MAX_PRIMITIVES; }
int *FX_SlotFirstParticle(int slot, int primitive)
{
    FxSlotStandIn *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->first[primitive] : nullptr;
}
int *FX_SlotLiveParticles(int slot, int primitive)
{
    FxSlotStandIn *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->live[primitive] : nullptr;
}
FxSceneChain *FX_SlotChain(int slot, int primitive)
{
    FxSlotStandIn *s = ActiveSlot(slot);
    return s && ValidPrimitive(primitive) ? &s->chains[primitive] : nullptr;
}
const void *FX_SlotRecord(int slot) { return ActiveSlot(slot); }
bool FX_SlotFrame(int slot, float *origin, float *forward, float *right, float *up) { return false; }
const FxEffectDef *FX_SlotDefinition(int slot)
{
    FxSlotStandIn *s = ActiveSlot(slot);
    return s ? s->def : nullptr;
}

void FX_EntityEffects(void) {}
void FX_ClearEntityEffects(void) {}
void FX_ShotFrame(void) {}
void FX_ResetEventTimes(void) {}
void FX_PreloadDebrisModels(void) {}

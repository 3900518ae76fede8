// A running effect for tests that drive the scene code by hand: every primitive of the
// definition waits for a start far in the future, so the slot stays active and runs nothing.
#pragma once
#include <cstring>

#include "client/effects/fx_file.h"
#include "client/effects/fx_local.h"

// Fills def as such an effect and starts it at the world origin; the slot, or -1.
inline int OpenStandInSlot(FxEffectDef *def)
{
    memset(def, 0, sizeof(*def));
    strcpy(def->name, "stand-in");
    def->loaded = 1;
    def->image.count = FX_MAX_PRIMITIVES;
    for (FxPrimitive &prim : def->image.primitives) {
        prim.type = FX_PRIM_SOUND;
        prim.delay = {1e9f, 1e9f};
    }
    FxStartParams params;
    FX_InitStartParams(&params);
    return FX_StartEffect(def, &params, 2);
}

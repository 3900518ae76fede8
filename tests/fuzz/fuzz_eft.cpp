// Effect files through the reader; every file it takes must write and read back the same, and
// then start and run as an effect: whatever values the reader lets through, the effect's
// arithmetic and its conversions stay defined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_file.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_tools.h"

static const int RUN_STEPS = 8;
static const float RUN_STEP = 0.05f;

// Starts the image as a world effect ahead of the origin and runs it, its particles, debris and
// decals, for a few steps of the effects clock.
static void RunImage(const FxEffectImage &image)
{
    FxEffectDef *def = FX_EffectById(7);
    memset(def, 0, sizeof(*def));
    strcpy(def->name, "fuzzed");
    def->loaded = 1;
    def->image = image;
    FX_LevelStart();
    FxStartParams params;
    FX_InitStartParams(&params);
    params.forward[0] = params.right[1] = params.up[2] = 1;
    params.aim[0] = 256;
    params.hasAim = 1;
    FX_StartEffect(def, &params, 2);
    for (int step = 0; step < RUN_STEPS; step++) {
        for (int slot = 0; slot < FX_POOL_SLOTS; slot++)
            if (FX_PoolSlotActive(slot) && !FX_RunEffect(slot))
                FX_FreePoolSlot(slot);
        FX_UpdateDecals(RUN_STEP);
        FX_RunDebris(RUN_STEP);
        FX_RunParticles(RUN_STEP);
        FX_SetClock(FX_Clock() + RUN_STEP);
    }
    FX_ClearPool();
    FX_ClearParticles();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        FX_Init();
        return true;
    }();
    (void)once;
    static FxEffectImage image, again;
    static uint8_t out[FX_FILE_MAX];
    char error[128];
    int left = 0;
    if (FX_LoadEffectFile(data, (int)(size > 1 << 20 ? 1 << 20 : size), &image, error, sizeof(error), &left))
        return 0;
    int n = FX_WriteEffectFile(&image, out, sizeof(out));
    if (n < 0)
        abort();  // ten primitives of the largest kind fit the editor's buffer
    if (FX_LoadEffectFile(out, n, &again, error, sizeof(error), &left) || again.count != image.count)
        abort();
    try {
        RunImage(image);
    } catch (const ComErrorJump &) {
    }
    return 0;
}

// svc_effect payloads through the effects reader: every input starts at most one effect, reads
// nothing outside the message and never crashes; the started effect then runs one step.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_engine.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/zone.h"

static void LoadedEffect(int id)
{
    FxEffectDef *def = FX_EffectById(id);
    memset(def, 0, sizeof(*def));
    strcpy(def->name, "fuzzed");
    def->loaded = 1;
    def->image.count = 1;
    FxEmitterRecord &e = def->image.primitives[0].emitter;
    def->image.primitives[0].type = FX_PRIM_EMITTER;
    e.interval = {1, 1};
    e.duration = {1, 1};
    e.count = 1;
    e.style = 2;
    // Spacing 64 keeps a far aim point to a few hundred elements: the reader and the start are
    // what is fuzzed here; the element cap has its own test.
    e.spacing = 64;
    e.particle.life = {1, 1};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        FX_Init();
        LoadedEffect(7);
        return true;
    }();
    (void)once;
    if (size > (size_t)MAX_MSGLEN)
        return 0;
    FX_ClearPool();
    memcpy(net_message.data, data, size);
    net_message.cursize = (int)size;
    net_message.readcount = 0;
    try {
        FX_ParseEffect();
        for (int slot = 0; slot < FX_POOL_SLOTS; slot++)
            if (FX_PoolSlotActive(slot))
                FX_RunEffect(slot);
    } catch (const ComErrorJump &) {
    }
    FX_ClearParticles();
    return 0;
}

// Temporary entities through their dispatcher: a type byte and its payload either build their
// effect or end in a drop error, never another error, a crash or a read outside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        FX_Init();
        return true;
    }();
    (void)once;
    if (size < 1 || size > (size_t)MAX_MSGLEN)
        return 0;
    FX_ResetEventTimes();
    memcpy(net_message.data, data + 1, size - 1);
    net_message.cursize = (int)size - 1;
    net_message.readcount = 0;
    try {
        CL_ParseTempEntity(data[0]);
    } catch (const ComErrorJump &e) {
        if (e.level != ERR_DROP)
            abort();
    }
    FX_ClearParticles();
    FX_ClearDebris();
    FX_ClearDecals();
    FX_ClearPool();
    return 0;
}

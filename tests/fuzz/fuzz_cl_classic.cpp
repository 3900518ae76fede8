// Protocol-34 temporary entities and muzzle flashes through their readers, then one effects
// frame: every input either reads or ends in a drop error, never a crash or a read outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_engine.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/classic/classic_local.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/zone.h"

// Feeds one input's bytes to a single reader, again and again, until the message is used up or a
// drop error is thrown, then runs the entity step at three later client times. The client state is
// global and outlives a call, so it is set up again before each read.
static int fakeModels[CM_COUNT];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        Cvar_GetInternal("cl_limitsparksounds", "1", 0);
        Cvar_GetInternal("cl_laseralpha", "0.3", 0);
        Cvar_GetInternal("cl_footsteps", "1", 0);
        return true;
    }();
    (void)once;
    // The selector byte must exist, or size - 1 below would wrap around.
    if (size < 1 || size > (size_t)MAX_MSGLEN)
        return 0;
    CL_SetTalProtocol(0);
    cls.server_protocol = 34;
    CL_ClearTEnts();
    CL_ClearEffects();
    for (int i = 0; i < CM_COUNT; i++)
        cl_classicModels[i] = &fakeModels[i];
    cl.time = 10000;
    cl.frame.servertime = 10000;
    // A first byte of 5 gives 2, so CL_AddMuzzleFlash2 reads the rest.
    int reader = data[0] % 3;
    memcpy(net_message.data, data + 1, size - 1);
    net_message.cursize = (int)size - 1;
    net_message.readcount = 0;
    // A drop ends only the reading; entities added before it still go through the steps below.
    try {
        while (net_message.readcount < net_message.cursize) {
            if (reader == 0)
                CL_ParseTEnt();
            else if (reader == 1)
                CL_AddMuzzleFlash();
            else
                CL_AddMuzzleFlash2();
        }
    } catch (const ComErrorJump &) {
    }
    // Client time runs 10050, 10100, 10150 while the frame's servertime stays at 10000.
    for (int step = 0; step < 3; step++) {
        cl.time += 50;
        CL_AddTEnts();
    }
    return 0;
}

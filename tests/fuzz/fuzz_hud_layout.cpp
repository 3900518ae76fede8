// The server's layout program through the HUD, without a renderer (every call takes the reduced
// path): every text either draws or ends in the drop error of a bad client number, never a
// crash or a read outside the program. The first byte picks the local player, the rest is the
// text, appended in two parts to reach the joining rule too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "ui/hud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        return true;
    }();
    (void)once;
    if (size < 1 || size > 4096)
        return 0;
    CL_SetTalProtocol(1);
    cls.state = ca_active;
    cl.refresh_prepped = 1;
    cl.playernum = data[0] & 31;
    cl.frame.serverframe = 1;
    ClientPlayerState *ps = CL_PlayerStateFrame(1);
    memset(ps, 0, sizeof(*ps));
    ps->valid = 1;
    ps->serverframe = 1;
    ps->stats[9] = 1;
    std::string text((const char *)data + 1, size - 1);
    size_t half = text.size() / 2;
    HUD_SetLayoutString(text.substr(0, half).c_str());
    HUD_AppendLayout(text.substr(half).c_str());
    if (strlen(HUD_LayoutString()) > 1023)
        __builtin_trap();
    try {
        HUD_DrawLayout();
    } catch (const ComErrorJump &) {
    }
    return 0;
}

// Server messages through the client's protocol-34 parser: every input either parses or ends
// in a drop or disconnect error, never a crash or a read outside the message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_engine.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        Netchan_Init();
        NetAddress loopback = {};
        Netchan_Setup(NS_CLIENT, &cls.netchan, loopback, 0);  // string commands queue here
        return true;
    }();
    (void)once;
    if (size > (size_t)MAX_MSGLEN)
        return 0;
    CL_SetTalProtocol(0);
    cls.server_protocol = 34;
    cls.state = ca_connected;
    SZ_Clear(&cls.netchan.message);
    memcpy(net_message.data, data, size);
    net_message.cursize = (int)size;
    net_message.readcount = 0;
    try {
        CL_ParseServerMessage();
    } catch (const ComErrorJump &) {
    }
    if (cls.download) {  // no chunk is kept between inputs
        fclose(cls.download);
        cls.download = nullptr;
    }
    Cbuf_Init();  // stuffed text is not run here: it would reach the console commands
    return 0;
}

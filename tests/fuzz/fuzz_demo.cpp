// A demo file as playback reads it: its blocks framed by their length words, each block parsed
// as a server message of the demo's protocol, the client's state carried from one to the next.
// Every block lies within the file and within the longest a block may be; every input ends in
// its end mark, a damaged frame or a drop, never a crash.
#include <cstddef>
#include <cstdint>

#include "fuzz_engine.h"
#include "client/cl_parse.h"
#include "client/cl_record.h"
#include "client/cl_tal_glue.h"
#include "client/client.h"
#include "core/net/netchan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Fuzz_StartQuietEngine();
        Netchan_Init();
        NetAddress zero = {};
        Netchan_Setup(NS_CLIENT, &cls.netchan, zero, 0);
        return true;
    }();
    (void)once;
    if (size > (1 << 20))
        return 0;
    CL_ClearState();
    CL_SetTalProtocol(1);
    cls.state = ca_connected;
    size_t at = 0;
    try {
        for (;;) {
            int remaining = (int)(size - at), length = 0;
            char why[96];
            if (CL_DemoFrame(remaining >= 4 ? data + at : nullptr, remaining, &length, why, sizeof(why)) != DEMO_BLOCK)
                break;
            at += 4;
            if (length < 0 || length > DEMO_MAX_BLOCK || (size_t)length > size - at)
                __builtin_trap();
            CL_PlayDemoBlock(data + at, length);
            at += (size_t)length;
            Cbuf_Init();  // stuffed text is not run here: it would reach the console commands
        }
    } catch (const ComErrorJump &) {
    }
    CL_StopDemoPlayback();  // gives the network message back after a drop out of the parser
    CL_SetTalProtocol(0);
    Cbuf_Init();
    return 0;
}

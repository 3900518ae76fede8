// The engine services the client-side fuzz targets share: zone, command buffer, commands, cvars
// and the network message buffer, started silent (a fuzz run's output is libFuzzer's).
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/zone.h"

inline void Fuzz_StartQuietEngine(void)
{
    Com_SetPrintHook([](const char *) { return 1; });
    Z_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    SZ_Init(&net_message, net_message_buffer, MAX_MSGLEN);
}

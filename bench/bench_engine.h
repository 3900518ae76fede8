// The engine services the client benchmarks share: zone, commands, cvars and the command buffer,
// started once and silent (a benchmark's output is its table).
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"

// True on the first call only, when the caller goes on to set up its own part.
inline bool Bench_StartQuietEngine(void)
{
    static bool started;
    if (started)
        return false;
    started = true;
    Com_SetPrintHook([](const char *) { return 1; });
    Z_Init();
    Cmd_Init();
    Cvar_Init();
    Cbuf_Init();
    return true;
}

// Keys and bindings (stand-in until the key table lands). Configs written by the engine bind
// keys, so the binding commands exist and accept their lines.
#include "client/keys.h"

#include <initializer_list>

#include "core/cmd.h"

static void Bind_Nop_f(void) {}

void Key_Init(void)
{
    for (const char *name : {"bind", "unbind", "unbindall", "bindlist"})
        if (!Cmd_Exists(name))
            Cmd_AddCommand(name, Bind_Nop_f);
}

void Key_Shutdown(void) {}
void Key_LoadHistory(void) {}
void Key_SaveHistory(void) {}
void Key_ResetStates(void) {}

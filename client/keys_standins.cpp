// Stand-ins for the movement-command code's console and cinematic checks, which the key
// handling and the console call; the movement-command code replaces this file.
#include "client/cl_input.h"

#include "core/cvar.h"

int CL_ConsoleAllowed(void)
{
    Cvar *console = Cvar_FindVar("console");
    if (!console)
        console = Cvar_GetInternal("console", "1", CVAR_NOSET);
    return console && console->value != 0;
}

int CL_InGameCinematic(void) { return 0; }  // needs the Tal player state: no cinematic yet

void CL_CinSkip_f(void) {}

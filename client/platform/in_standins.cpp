// Stand-ins for what the input layer calls in code that has not landed yet: the sound module's
// focus glue, the centre print and the movement buttons. Each is replaced by its own code.
#include <cstring>

#include "client/client.h"
#include "client/platform/in_local.h"
#include "core/common.h"
#include "core/cvar.h"

// Neighbours.
void CL_SoundActivate(int) {}
void CL_SoundBackground(int) {}
void SCR_CenterPrint(const char *text) { Com_Printf("%s", text); }

// The engine functions that loaded libraries bind by name, and their module-facing wrappers.
#pragma once
#include "abi/cvar.h"
#include "abi/types.h"

extern "C" {
// Get-or-create for modules: never creates or returns a protected cvar.
Cvar *Cvar_Get(const char *name, const char *defaultValue, int flags);
// The sound position of an entity; the client replaces this stand-in, which gives zero.
void CL_GetEntitySoundOrigin(int entnum, vec3_t origin);
// Whether a name reaching the sound module now is the connection's server's; the client replaces
// this stand-in, which says no.
int CL_SoundNamedByServer(void);
}

// The game and player modules' cvar-set import.
Cvar *Cvar_SetForModule(const char *name, const char *value);

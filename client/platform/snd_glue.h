// The sound module's binding and the client's sound glue.
#pragma once
#include "abi/types.h"

void CL_LoadSoundModule(void);
void CL_ShutdownSound(void);
void CL_SetSoundQuitting(int quitting);
void CL_SoundStopAll(void);
void CL_SoundUpdate(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up);

extern "C" {
// The sound position of an entity, bound by name by the sound module.
void CL_GetEntitySoundOrigin(int entnum, vec3_t origin);
}

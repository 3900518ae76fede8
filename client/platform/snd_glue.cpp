// The sound module's binding and the client's sound glue (the binding is a stand-in until it
// lands: no module is loaded, so the forwarders do nothing).
#include "client/platform/snd_glue.h"

#include "client/client.h"

static const int SOUND_ENTITY_MAX = 1023;  // the sound module asks for no entity above this

static int sound_quitting;

void CL_LoadSoundModule(void) {}
void CL_ShutdownSound(void) {}
void CL_SetSoundQuitting(int quitting) { sound_quitting = quitting; }
void CL_SoundStopAll(void) {}
void CL_SoundUpdate(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up) {}

void CL_GetEntitySoundOrigin(int entnum, vec3_t origin)
{
    ClientEntity *ent = entnum > SOUND_ENTITY_MAX ? nullptr : CL_GetClientEntity(entnum);
    if (!ent) {
        origin[0] = origin[1] = origin[2] = 0;
        return;
    }
    for (int i = 0; i < 3; i++)
        origin[i] = ent->prev.origin[i] + (ent->current.origin[i] - ent->prev.origin[i]) * cl.lerpfrac;
}

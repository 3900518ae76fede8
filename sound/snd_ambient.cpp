// Ambient sets: the level's general and point ambient sounds.
#include "sound/snd_local.h"

SND_EXPORT void S_RegisterAmbientSet(const char *name)
{
}

SND_EXPORT void S_SetGeneralAmbientSet(int set)
{
}

void S_ResetAmbient(void)
{
}

void S_FreeAmbient(void)
{
}

void S_AmbientStatus(void)
{
}

void S_AmbientForgetSfx(const sfx_t *sfx)
{
}

void S_AmbientBindWaves(void)
{
}

void S_AmbientUpdate(void)
{
}

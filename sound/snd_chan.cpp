// Channels: starting and stopping sounds on the module's voices.
#include "sound/snd_local.h"

SND_EXPORT void S_StartSound(const float *origin, int entnum, int entchannel, SoundHandle sfx, float volume,
                             float attenuation, float timeofs)
{
}

SND_EXPORT void S_StartLocalSound(const char *name)
{
}

SND_EXPORT void S_StopAllSounds(void)
{
}

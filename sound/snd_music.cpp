// Dynamic music sets.
#include "sound/snd_local.h"

SND_EXPORT void S_RegisterMusicSet(const char *name)
{
}

SND_EXPORT void S_SetMusicIntensity(int intensity)
{
}

SND_EXPORT void S_SetMusicDesignerInfo(int info)
{
}

void S_ResetMusic(void)
{
}

void S_FreeMusic(void)
{
}

void S_MusicStatus(void)
{
}

void S_ForceSong_f(void)
{
}

void S_MusicUpdate(void)
{
}

int S_MusicDryCount(void)
{
    return 0;
}

// Sound records and registration: the table of sounds the game names.
#include "sound/snd_local.h"

SND_EXPORT void S_BeginRegistration(void)
{
    snd.registrationSequence++;
    snd.registering = 1;
}

SND_EXPORT SoundHandle S_RegisterSound(const char *name)
{
    return SOUND_HANDLE_NONE;
}

SND_EXPORT void S_EndRegistration(void)
{
    if (snd.started)
        snd.registering = 0;
}

SND_EXPORT SoundHandle S_FindName(const char *name, int create)
{
    return SOUND_HANDLE_NONE;
}

SND_EXPORT void S_FreeSound(SoundHandle sfx)
{
}

void S_ResetSfx(void)
{
}

void S_FreeAllSfx(void)
{
}

void S_SoundList_f(void)
{
    S_Printf("Total resident: %i\n", 0);
}

void S_Levels_f(void)
{
}

void S_Play_f(void)
{
}

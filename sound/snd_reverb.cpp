// Environmental reverb and the underwater processing type.
#include "sound/snd_local.h"

static const float SND_UNDERWATER_GAIN = 0.3f;

SND_EXPORT void S_SetSoundProcType(int type)
{
    if (!snd.started)
        return;
    type &= 0xff;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] S_SetSoundProcType(%d)\n", snd.paintedTime, type);
    if (type == 0) {
        snd.processingGain = 1.0f;
        snd.processingType = 0;
    } else if (type == 1) {
        snd.processingGain = SND_UNDERWATER_GAIN;
        snd.processingType = 1;
    } else if (type > 2) {
        snd_engine.Com_Error(1, "Invalid sound procedure value...");
    }
}

SND_EXPORT void SNDEAX_SetEnvironment(int environment)
{
}

void S_InitReverb(void)
{
}

void S_ShutdownReverb(void)
{
}

void S_ReverbStatus(void)
{
}

void S_EaxEnvironment_f(void)
{
    if (snd_engine.Cmd_Argc() < 2) {
        S_ReverbStatus();
        S_Printf("usage: snd_eaxenvironment <0..%d> (DVsnd: needs s_dv_reverb 1)\n", SND_EAX_ENVIRONMENTS - 1);
    }
}

void S_EaxParams_f(void)
{
    S_ReverbStatus();
}

void S_SetMapReverb(const char *mapName)
{
}

unsigned S_ReverbSlot(void)
{
    return 0;
}

unsigned S_UnderwaterFilter(void)
{
    return 0;
}

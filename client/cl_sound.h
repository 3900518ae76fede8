// The client side of the Tal sound messages, the level's sound registration and the weather sounds.
#pragma once
#include "client/platform/snd_glue.h"

// Message handlers the Tal parser calls; each reads from net_message.
void CL_ParseStartSoundPacket(void);  // svc sound: the payload after the message byte
void CL_ParseSoundInfo(int flags);    // svc sound_info: the flag byte is already read
// Every configstring the parser stores (0..3710); unregister frees the sound of a removed one.
void CL_SoundConfigStringChanged(int index, const char *text, int unregister);
// The level's sounds in the Tal protocol: every sound index, the ambient and the music sets.
void CL_Tal_RegisterSounds(void);
// An entity's loop sound index whose handle no longer names its sound is registered again.
void CL_Tal_KeepLoopSound(int index);

// Weather and battle sounds, once per drawn 3D view: the delayed booms, then the rain loop.
void CL_WarBoomSound(void);
void CL_RainSound(void);
// Writes the 5-second, 22050 Hz mono sound of a kind (0..2 thunder, 3..5 boom, 6 rain).
void CL_SynthesizeWav(const char *path, int kind);
static const int CL_WAV_KINDS = 7;

// From the Tal parser: a Tal configstring ("" above 3710) and the two per-frame values of the
// current player state (0 outside the Tal protocol).
const char *CL_GetConfigString(int index);
void CL_Tal_GetFrameExtras(int *word, int *byte);

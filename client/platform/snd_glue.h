// The sound module's binding and the client's sound glue.
#pragma once
#include "abi/sound.h"
#include "abi/types.h"

// Loading and unloading; a missing library or entry and a failed unload are fatal.
void CL_LoadSoundModule(void);
void CL_UnloadSoundModule(void);
void CL_ShutdownSound(void);  // the same as unloading, for the client's shutdown and snd_restart
bool CL_SoundModuleLoaded(void);
// Tests load another module (a full path); "" restores DVsnd from the executable's folder.
void CL_SetSoundModulePath(const char *path);

// The records handed to the module, refreshed every render frame.
void CL_SoundUpdate(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up);
void CL_SoundActivate(int active);      // focus change of the game window
void CL_SoundBackground(int entering);  // the application enters or leaves the background
void CL_SetSoundQuitting(int quitting);
void CL_SoundFindWindow(void);
void CL_SoundCopyConfigStrings(void);
SoundClientBlock *CL_SoundBlock(void);     // null until the module was first loaded
const SoundStruct *CL_SoundRecords(void);  // the five pointers handed to S_SetSoundStruct
uint32_t *CL_SoundHandleSlot(int index);   // the handle word of sound index 0..511, else null

// Forwarders: without the entry bound they do nothing and return 0.
void CL_SoundBeginRegistration(void);
void CL_SoundEndRegistration(void);
SoundHandle CL_SoundRegister(const char *name);  // 0 for a null or empty name
void CL_SoundStartLocal(const char *name);
void CL_SoundStart(const vec3_t origin, int entnum, int entchannel, SoundHandle sfx, float volume,
                   float attenuation, float timeofs);  // nothing for handle 0
void CL_SoundStopAll(void);
void CL_SoundFree(SoundHandle sfx);
void CL_SoundSetMusicIntensity(int value);
void CL_SoundSetMusicDesignerInfo(int value);
void CL_SoundSetGeneralAmbientSet(int value);
void CL_SoundSetProcType(int value);
void CL_SoundRegisterAmbientSet(const char *name);
void CL_SoundRegisterMusicSet(const char *name);
// A handle that still names the sound: the one kept when the module says it does (or cannot say),
// else the name registered again into the cache. A full table gives a record nothing plays to a
// new name, so a handle kept from an earlier frame may name nothing.
SoundHandle CL_SoundKeep(SoundHandle *cache, const char *name);
bool CL_SoundLive(SoundHandle sfx);
void CL_SoundEndConnection(void);  // the module gives back what the connection's server named
bool CL_SoundCanStart(void);     // S_StartSound is bound
bool CL_SoundCanRegister(void);  // S_RegisterSound is bound
bool CL_SoundCanBeginRegistration(void);

// While it lives, the names the client hands the module are the server's (a configstring's),
// whatever runs; elsewhere they are the server's while its text runs or its message is read.
class ServerSoundNames {
public:
    ServerSoundNames();
    ~ServerSoundNames();
    ServerSoundNames(const ServerSoundNames &) = delete;
    ServerSoundNames &operator=(const ServerSoundNames &) = delete;

private:
    bool outer_;
};

extern "C" {
// The sound position of an entity, bound by name by the sound module.
void CL_GetEntitySoundOrigin(int entnum, vec3_t origin);
// Whether the name reaching the sound module now is the connection's server's, bound by name by the
// module: it keeps such a sound only while the connection lasts.
int CL_SoundNamedByServer(void);
}

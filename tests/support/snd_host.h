// A stand-in for the game program around the sound module: the client records it hands the
// module, and DVsnd.so loaded by full path with its entries bound by name.
#pragma once
#include <memory>
#include <string>

#include "abi/sound.h"

// The module's entries, bound by name as the client binds them.
struct SndModuleApi {
    SndInitFn Init;
    SndShutdownFn Shutdown;
    SndSetSoundStructFn SetSoundStruct;
    SndBeginRegistrationFn BeginRegistration;
    SndRegisterSoundFn RegisterSound;
    SndEndRegistrationFn EndRegistration;
    SndFindNameFn FindName;
    SndFreeSoundFn FreeSound;
    SndStartSoundFn StartSound;
    SndStartLocalSoundFn StartLocalSound;
    SndStopAllSoundsFn StopAllSounds;
    SndUpdateFn Update;
    SndActivateFn Activate;
    SndRegisterAmbientSetFn RegisterAmbientSet;
    SndSetGeneralAmbientSetFn SetGeneralAmbientSet;
    SndRegisterMusicSetFn RegisterMusicSet;
    SndSetMusicIntensityFn SetMusicIntensity;
    SndSetMusicDesignerInfoFn SetMusicDesignerInfo;
    SndSetSoundProcTypeFn SetSoundProcType;
    SndEaxSetEnvironmentFn EaxSetEnvironment;
    SndTouchFn Touch;
    SndTouchFn EaxSetEnvironmentLevel;
};

class SndHost {
public:
    SndHost();
    ~SndHost();
    SndHost(const SndHost &) = delete;
    SndHost &operator=(const SndHost &) = delete;

    // The module's path in the build tree.
    static std::string ModulePath(void);
    // Loads the module and binds every entry; "" on success, else what went wrong.
    std::string Load(void);
    // Calls S_Shutdown and unloads the module (nothing when none is loaded).
    void Unload(void);
    // Hands the records to the module (S_SetSoundStruct with the five pointers).
    void HandRecords(void);
    // The address the named entry was bound to, or null.
    void *Symbol(const char *name) const;
    // Sets a configstring of the client block.
    void SetConfigString(int index, const std::string &text);

    SndModuleApi api = {};
    // The client records, zero-filled and owned here.
    std::unique_ptr<SoundEntityState[]> ring;
    std::unique_ptr<SoundClientBlock> block;
    std::unique_ptr<SoundEntityInfo[]> infos;
    std::unique_ptr<SoundClientStatus> status;
    uint32_t windowId = 0;
    SoundStruct records = {};

private:
    void *library_ = nullptr;
};

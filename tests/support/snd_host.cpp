// The sound module host for tests.
#include "support/snd_host.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

#include "support/process.h"

// Keeps the client records a sound module works with and loads the module itself. The constructor
// allocates the records and gathers their addresses in one struct; Load fills the api table from
// the library, and HandRecords passes the struct on. Load must succeed before HandRecords or a
// call through api, whose pointers are null until then.
SndHost::SndHost()
    : ring(new SoundEntityState[SOUND_RING_ENTRIES]()), block(new SoundClientBlock()),
      infos(new SoundEntityInfo[SOUND_RING_ENTRIES]()), status(new SoundClientStatus())
{
    // windowId is a member, so its address holds only while this object stays in place.
    records = {ring.get(), block.get(), infos.get(), status.get(), &windowId};
}

SndHost::~SndHost()
{
    // Runs before the members are destroyed, so the records still exist during S_Shutdown.
    Unload();
}

std::string SndHost::ModulePath(void)
{
    return BuildDir() + "/DVsnd.so";
}

// Keeps only the first name not found, so Load can try every entry and report one: with S_Update
// and S_Touch both absent it names S_Update.
template <typename Fn>
static bool BindEntry(void *library, const char *name, Fn *slot, std::string *missing)
{
    *slot = reinterpret_cast<Fn>(dlsym(library, name));
    if (!*slot && missing->empty())
        *missing = name;
    return *slot != nullptr;
}

std::string SndHost::Load(void)
{
    Unload();
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // module's symbols out of other libraries' lookups.
    library_ = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char *err = dlerror();
        // dlerror may return null, from which a std::string cannot be made.
        return err ? err : "dlopen failed";
    }
    std::string missing;
    BindEntry(library_, "S_Init", &api.Init, &missing);
    BindEntry(library_, "S_Shutdown", &api.Shutdown, &missing);
    BindEntry(library_, "S_SetSoundStruct", &api.SetSoundStruct, &missing);
    BindEntry(library_, "S_BeginRegistration", &api.BeginRegistration, &missing);
    BindEntry(library_, "S_RegisterSound", &api.RegisterSound, &missing);
    BindEntry(library_, "S_EndRegistration", &api.EndRegistration, &missing);
    BindEntry(library_, "S_FindName", &api.FindName, &missing);
    BindEntry(library_, "S_FreeSound", &api.FreeSound, &missing);
    BindEntry(library_, "S_StartSound", &api.StartSound, &missing);
    BindEntry(library_, "S_StartLocalSound", &api.StartLocalSound, &missing);
    BindEntry(library_, "S_StopAllSounds", &api.StopAllSounds, &missing);
    BindEntry(library_, "S_Update", &api.Update, &missing);
    BindEntry(library_, "S_Activate", &api.Activate, &missing);
    BindEntry(library_, "S_RegisterAmbientSet", &api.RegisterAmbientSet, &missing);
    BindEntry(library_, "S_SetGeneralAmbientSet", &api.SetGeneralAmbientSet, &missing);
    BindEntry(library_, "S_RegisterMusicSet", &api.RegisterMusicSet, &missing);
    BindEntry(library_, "S_SetMusicIntensity", &api.SetMusicIntensity, &missing);
    BindEntry(library_, "S_SetMusicDesignerInfo", &api.SetMusicDesignerInfo, &missing);
    BindEntry(library_, "S_SetSoundProcType", &api.SetSoundProcType, &missing);
    BindEntry(library_, "SNDEAX_SetEnvironment", &api.EaxSetEnvironment, &missing);
    BindEntry(library_, "S_Touch", &api.Touch, &missing);
    BindEntry(library_, "SNDEAX_SetEnvironmentLevel", &api.EaxSetEnvironmentLevel, &missing);
    if (!missing.empty()) {
        // Closed without S_Shutdown, which may itself be the missing entry. Clearing library_
        // makes a later Unload do nothing.
        dlclose(library_);
        library_ = nullptr;
        api = {};
        return "missing entry " + missing;
    }
    return "";
}

void SndHost::Unload(void)
{
    if (!library_)
        return;
    // Must run before dlclose, which may unmap its code; the table is then cleared so that no
    // stale address remains.
    api.Shutdown();
    dlclose(library_);
    library_ = nullptr;
    api = {};
}

void SndHost::HandRecords(void)
{
    api.SetSoundStruct(&records);
}

void *SndHost::Symbol(const char *name) const
{
    return library_ ? dlsym(library_, name) : nullptr;
}

void SndHost::SetConfigString(int index, const std::string &text)
{
    char *slot = block->configstrings[index];
    // Clearing the whole slot removes a longer earlier text, and copying at most one byte less
    // than its size leaves a closing zero.
    memset(slot, 0, SOUND_CONFIGSTRING_SIZE);
    memcpy(slot, text.data(), std::min(text.size(), (size_t)SOUND_CONFIGSTRING_SIZE - 1));
}

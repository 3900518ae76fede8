// The sound module's binding: DVsnd loaded by full path, its entries, the records it reads
// every frame and the forwarders the client calls.
#include "client/platform/snd_glue.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/platform/vid.h"
#include "client/cl_parse.h"
#include "client/cl_sound.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"

// Opens the sound library, looks its functions up by name into one table, and shares with it a set
// of records held here. CL_LoadSoundModule readies the records, shuts down any earlier module,
// binds the new one and passes it the records before running its S_Init. From then on
// CL_SoundUpdate copies the client's current frame into those records and calls the module, which
// reads them through the pointers it was given. The forwarders test their table entry first, so
// they do nothing while no module is bound; unloading zeroes the table to bring that state back.
static const char SND_LIBRARY[] = "DVsnd.so";
static const int SND_NAME_MAX = 64;
// Also the last valid index of snd_infos, so a check against it guards that array.
static const int SOUND_ENTITY_MAX = SOUND_RING_ENTRIES - 1;  // the module asks for no entity above this

// Null means no module is loaded; loading, unloading and CL_SoundModuleLoaded all go by this.
static void *snd_library;
static char snd_library_name[SND_NAME_MAX];
static char snd_path_override[SYS_PATH_MAX];
static SoundModuleEntries snd;
// DVsnd's own entries beyond the game's table; null for a module without them.
static SndHandleLiveFn snd_handle_live;
static SndEndConnectionFn snd_end_connection;
static bool snd_server_names;  // a configstring's names are handed over, whatever runs

// The records the module reads; they outlive every load of the module.
static SoundEntityState snd_ring[SOUND_RING_ENTRIES];
static SoundClientBlock *snd_block;  // zone memory, allocated at the first load, never freed
static SoundEntityInfo snd_infos[SOUND_RING_ENTRIES];
static SoundClientStatus snd_status;
// The SDL id of the game window, or 0, which SDL never gives to a window, when there is none or it
// is hidden.
static uint32_t snd_window;
static SoundStruct snd_records;
static int frame_extra_word, frame_extra_byte;  // kept while the connection is not Tal

// ---------------------------------------------------------------- records

static void PrepareRecords(void)
{
    // Allocated once, so a reload hands the next module the same block with its contents intact.
    if (!snd_block)
        snd_block = static_cast<SoundClientBlock *>(Z_MallocInternal(sizeof(SoundClientBlock)));
    snd_records.parseEntities = snd_ring;
    snd_records.client = snd_block;
    snd_records.entities = snd_infos;
    snd_records.status = &snd_status;
    snd_records.window = &snd_window;
}

SoundClientBlock *CL_SoundBlock(void) { return snd_block; }
const SoundStruct *CL_SoundRecords(void) { return &snd_records; }

uint32_t *CL_SoundHandleSlot(int index)
{
    // The block is missing until the first load, so a valid index also gives null before then.
    if (!snd_block || index < 0 || index >= SOUND_INDEXES)
        return nullptr;
    return SoundHandleSlot(snd_block, index);
}

void CL_SoundCopyConfigStrings(void)
{
    if (!snd_block)
        return;
    for (int i = 0; i < SOUND_CONFIGSTRINGS; i++)
        Com_strlcpy(snd_block->configstrings[i], CL_GetConfigString(i), SOUND_CONFIGSTRING_SIZE);
}

// The game window when it is shown. SDL2 lists no windows, and the game has only this one.
void CL_SoundFindWindow(void)
{
    SDL_Window *window = static_cast<SDL_Window *>(Window_Handle());
    snd_window = window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) ? SDL_GetWindowID(window) : 0;
}

// Makes no call into the module: the flag reaches it through the shared status record.
void CL_SetSoundQuitting(int quitting) { snd_status.quitting = quitting != 0; }

// Connection states in the game's numbering.
static int StatusState(int state)
{
    switch (state) {
    case ca_disconnected: return 1;
    case ca_connecting: return 3;
    case ca_connected: return 4;
    case ca_active: return SOUND_STATE_ACTIVE;
    default: return 0;
    }
}

// The current entity number of a record the client holds; 0 for one it has none of.
static int CurrentNumber(int number)
{
    // Checks only the upper bound; the caller must already have ruled out negative numbers, as
    // MirrorFrame does.
    return number < CL_ClientEntityCount() ? CL_GetClientEntity(number)->current.number : 0;
}

// Needs snd_block to exist, which CL_SoundUpdate checks before calling.
static void MirrorFrame(void)
{
    bool tal = CL_TalProtocol();
    snd_status.state = StatusState(cls.state);
    if (tal)
        CL_Tal_GetFrameExtras(&frame_extra_word, &frame_extra_byte);
    // On a connection that is not Tal the entities below are still copied, but soundActive stays
    // 0.
    snd_block->soundActive = cl.sound_prepped && tal;
    // Only the low byte is kept: a word of 300 arrives as 44.
    snd_block->generalAmbientSet = (uint8_t)frame_extra_word;
    snd_block->musicMode = (uint8_t)frame_extra_byte;
    // An invalid frame counts as empty, so the loop below copies nothing and the ring keeps its
    // old contents.
    snd_block->frameEntityCount = cl.frame.valid ? cl.frame.num_entities : 0;
    snd_block->firstParseEntity = cl.frame.first_entity & SOUND_RING_MASK;
    snd_block->time = cl.time;
    snd_block->playernum = cl.playernum;
    int count = snd_block->frameEntityCount;
    if (count > SOUND_RING_ENTRIES)  // a frame never holds more than the ring
        count = SOUND_RING_ENTRIES;
    for (int i = 0; i < count; i++) {
        // The mask wraps the index: when the frame starts in the last slot, its second entity is
        // in slot 0. The same slot is used on both sides, so the module's ring lines up with the
        // client's and firstParseEntity holds for both.
        int slot = (cl.frame.first_entity + i) & SOUND_RING_MASK;
        const ParseEntity &from = cl_parse_entities[slot];
        SoundEntityState &to = snd_ring[slot];
        to.number = from.number;
        VectorCopy(from.origin, to.origin);
        to.effects = from.effects;
        to.sound = from.sound;
        to.soundByte = (uint8_t)from.modelindex4;  // the Tal sound parameter byte
        // Only a real sound index is kept: 0 means no sound, and entities with the point ambient
        // flag are passed over.
        if (tal && cl.sound_prepped && !(to.effects & SOUND_EF_POINT_AMBIENT) && to.sound > 0 &&
            to.sound < SOUND_INDEXES)
            CL_Tal_KeepLoopSound(to.sound);
        // The number comes from the frame's entity, so it is checked before it indexes snd_infos;
        // the lower bound also covers CurrentNumber.
        if (from.number >= 0 && from.number <= SOUND_ENTITY_MAX)
            snd_infos[from.number].number = CurrentNumber(from.number);
    }
}

void CL_SoundUpdate(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up)
{
    if (!snd.Update)
        return;
    // The records must be fresh before Update runs, since the module reads them from there and not
    // from its arguments.
    if (snd_block)
        MirrorFrame();
    snd.Update(origin, forward, right, up);
}

void CL_SoundActivate(int active)
{
    if (!snd.Activate)
        return;
    // Looked up before the call so the module finds the current window id while it handles the
    // focus change.
    CL_SoundFindWindow();
    // Reduced to 0 or 1, because -1 is the value CL_SoundBackground sends for entering the
    // background.
    snd.Activate(active ? 1 : 0);
}

void CL_SoundBackground(int entering)
{
    if (SndActivateFn activate = snd.Activate)
        activate(entering ? -1 : 1);
}

// ---------------------------------------------------------------- loading

void CL_SetSoundModulePath(const char *path) { Com_strlcpy(snd_path_override, path ? path : "", sizeof(snd_path_override)); }

bool CL_SoundModuleLoaded(void) { return snd_library != nullptr; }

// Must follow every closing of the library: a pointer left in the table would lead into unmapped
// code.
static void ForgetEntries(void)
{
    memset(&snd, 0, sizeof(snd));
    snd_handle_live = nullptr;
    snd_end_connection = nullptr;
}

// Leaves null in the slot when the library has no such name, so whoever uses an optional entry has
// to test it. The cast is unchecked: the slot's type must match the function's real signature.
template <typename Fn>
static void Bind(const char *name, Fn *slot)
{
    *slot = reinterpret_cast<Fn>(dlsym(snd_library, name));
}

// Looks a required entry up; a missing one unloads the library and is fatal.
template <typename Fn>
static void Require(const char *name, Fn *slot)
{
    Bind(name, slot);
    if (*slot)
        return;
    // The handle and the table are cleared before the error is raised, so an unload during the
    // error's shutdown returns at once and never calls a half-bound module. The name stays, as the
    // message prints it.
    dlclose(snd_library);
    snd_library = nullptr;
    ForgetEntries();
    Com_Error(ERR_FATAL, "GetProcAddress %s failed on %s", name, snd_library_name);
}

static void BindEntries(void)
{
    Require("S_Init", &snd.Init);
    Require("S_Shutdown", &snd.Shutdown);
    Require("S_Touch", &snd.Touch);
    Require("S_FreeSound", &snd.FreeSound);
    Require("S_StartSound", &snd.StartSound);
    Require("S_StartLocalSound", &snd.StartLocalSound);
    Require("S_StopAllSounds", &snd.StopAllSounds);
    Require("S_Update", &snd.Update);
    Require("S_Activate", &snd.Activate);
    Require("S_BeginRegistration", &snd.BeginRegistration);
    Require("S_RegisterSound", &snd.RegisterSound);
    Require("S_EndRegistration", &snd.EndRegistration);
    Require("S_FindName", &snd.FindName);
    Require("S_RegisterMusicSet", &snd.RegisterMusicSet);
    Require("S_RegisterAmbientSet", &snd.RegisterAmbientSet);
    Require("S_SetMusicIntensity", &snd.SetMusicIntensity);
    Require("S_SetMusicDesignerInfo", &snd.SetMusicDesignerInfo);
    Require("S_SetGeneralAmbientSet", &snd.SetGeneralAmbientSet);
    Require("S_SetSoundProcType", &snd.SetSoundProcType);
    Require("S_SetSoundStruct", &snd.SetSoundStruct);
}

// Only "DVsnd" under any of its names is ever meant; the setting chooses nothing.
static bool NamesTheModule(const char *name)
{
    // An empty setting or any letter case of the three names passes; "other.so" only brings the
    // notice, and the same library is loaded.
    return !*name || !strcasecmp(name, "DVsnd.dll") || !strcasecmp(name, "DVsnd") || !strcasecmp(name, SND_LIBRARY);
}

void CL_LoadSoundModule(void)
{
    Cvar *dll = Cvar_GetInternal("snd_dll", "", CVAR_ARCHIVE);
    Cvar_GetInternal("s_volume", "0.7", CVAR_ARCHIVE);
    PrepareRecords();
    // Has to come after PrepareRecords, since without the block it copies nothing.
    CL_SoundCopyConfigStrings();
    // Makes a second load a reload: the old module is shut down and closed before the new one
    // opens.
    CL_UnloadSoundModule();
    CL_SoundFindWindow();
    if (!NamesTheModule(dll->string))
        Com_Printf("snd_dll \"%s\" ignored: Dravik always uses %s\n", dll->string, SND_LIBRARY);

    Com_Printf("------- Loading %s -------\n", SND_LIBRARY);
    // By full path from the program's folder: a library of the same name anywhere on the
    // system's search path is never loaded.
    char path[SYS_PATH_MAX + SND_NAME_MAX];
    const char *folder = Sys_ExeDirectory();
    if (*snd_path_override)
        Com_strlcpy(path, snd_path_override, sizeof(path));
    else
        snprintf(path, sizeof(path), "%s%s", folder ? folder : "", SND_LIBRARY);
    // With neither a folder nor an override nothing is opened, and the load fails below. RTLD_NOW
    // makes unresolved functions fail here instead of in mid-game; RTLD_LOCAL keeps the module's
    // symbols from libraries loaded later.
    snd_library = folder || *snd_path_override ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!snd_library) {
        // dlerror gives null when dlopen was never tried, so the path is printed instead.
        const char *err = dlerror();
        Com_DPrintf("%s\n", err ? err : path);
        Com_Error(ERR_FATAL, "LoadLibrary(\"%s\") failed", SND_LIBRARY);
    }
    // Set before binding because Require names the library in its error.
    Com_strlcpy(snd_library_name, SND_LIBRARY, sizeof(snd_library_name));
    BindEntries();
    PrepareRecords();
    // Handed over before S_Init runs, so the module can already use the records while it starts.
    snd.SetSoundStruct(&snd_records);
    // From here on the entries are optional: a module without them still loads and leaves them
    // null.
    Bind("S_A3D_ExportRenderGeom", &snd.A3dExportRenderGeom);
    Bind("SNDEAX_SetEnvironment", &snd.EaxSetEnvironment);
    Bind("SNDEAX_SetEnvironmentLevel", &snd.EaxSetEnvironmentLevel);
    Bind("S_SoundHandleLive", &snd_handle_live);
    Bind("S_EndConnection", &snd_end_connection);
    Cvar_RunEngineModule(snd.Init);  // its cvars are declared in the table, not the game's
}

void CL_UnloadSoundModule(void)
{
    if (!snd_library)
        return;
    // Runs while the library is still mapped and the records are still in place.
    if (snd.Shutdown)
        snd.Shutdown();
    if (dlclose(snd_library) != 0) {
        // Cleared before the fatal error, so a shutdown that follows does not close the same
        // handle twice.
        snd_library = nullptr;
        ForgetEntries();
        Com_Error(ERR_FATAL, "Sound Lib FreeLibrary failed");
    }
    snd_library = nullptr;
    snd_library_name[0] = 0;
    ForgetEntries();
}

void CL_ShutdownSound(void) { CL_UnloadSoundModule(); }

// ---------------------------------------------------------------- forwarders

void CL_SoundBeginRegistration(void)
{
    if (snd.BeginRegistration)
        snd.BeginRegistration();
}

void CL_SoundEndRegistration(void)
{
    if (snd.EndRegistration)
        snd.EndRegistration();
}

SoundHandle CL_SoundRegister(const char *name)
{
    if (!snd.RegisterSound || !name || !*name)
        return SOUND_HANDLE_NONE;
    return snd.RegisterSound(name);
}

void CL_SoundStartLocal(const char *name)
{
    if (snd.StartLocalSound)
        snd.StartLocalSound(name);
}

void CL_SoundStart(const vec3_t origin, int entnum, int entchannel, SoundHandle sfx, float volume,
                   float attenuation, float timeofs)
{
    if (snd.StartSound && sfx != SOUND_HANDLE_NONE)
        snd.StartSound(origin, entnum, entchannel, sfx, volume, attenuation, timeofs);
}

void CL_SoundStopAll(void)
{
    if (snd.StopAllSounds)
        snd.StopAllSounds();
}

void CL_SoundFree(SoundHandle sfx)
{
    if (snd.FreeSound)
        snd.FreeSound(sfx);
}

void CL_SoundSetMusicIntensity(int value)
{
    if (snd.SetMusicIntensity)
        snd.SetMusicIntensity(value);
}

void CL_SoundSetMusicDesignerInfo(int value)
{
    if (snd.SetMusicDesignerInfo)
        snd.SetMusicDesignerInfo(value);
}

void CL_SoundSetGeneralAmbientSet(int value)
{
    if (snd.SetGeneralAmbientSet)
        snd.SetGeneralAmbientSet(value);
}

void CL_SoundSetProcType(int value)
{
    if (snd.SetSoundProcType)
        snd.SetSoundProcType(value);
}

void CL_SoundRegisterAmbientSet(const char *name)
{
    if (snd.RegisterAmbientSet)
        snd.RegisterAmbientSet(name);
}

void CL_SoundRegisterMusicSet(const char *name)
{
    if (snd.RegisterMusicSet)
        snd.RegisterMusicSet(name);
}

bool CL_SoundLive(SoundHandle sfx)
{
    // Without S_SoundHandleLive every handle but SOUND_HANDLE_NONE counts as live, so CL_SoundKeep
    // never registers it again.
    return sfx != SOUND_HANDLE_NONE && (!snd_handle_live || snd_handle_live(sfx));
}

SoundHandle CL_SoundKeep(SoundHandle *cache, const char *name)
{
    // A cache that starts at SOUND_HANDLE_NONE is filled on first use; if registering gives none,
    // the next call tries again.
    if (!CL_SoundLive(*cache))
        *cache = CL_SoundRegister(name);
    return *cache;
}

void CL_SoundEndConnection(void)
{
    if (snd_end_connection)
        snd_end_connection();
}

// Saves the earlier value so scopes can nest: an inner one restores true on leaving, and only the
// outermost brings back false. They must therefore end in the reverse order of their start.
ServerSoundNames::ServerSoundNames() : outer_(snd_server_names) { snd_server_names = true; }
ServerSoundNames::~ServerSoundNames() { snd_server_names = outer_; }

int CL_SoundNamedByServer(void)
{
    return snd_server_names || Cmd_ServerDriven();
}

bool CL_SoundCanStart(void) { return snd.StartSound != nullptr; }
bool CL_SoundCanRegister(void) { return snd.RegisterSound != nullptr; }
bool CL_SoundCanBeginRegistration(void) { return snd.BeginRegistration != nullptr; }

// ---------------------------------------------------------------- engine export

// previous + (current - previous) x lerpfrac; the zero vector for a number the client keeps
// no record of.
void CL_GetEntitySoundOrigin(int entnum, vec3_t origin)
{
    // Also refuses numbers above the ring, even when the client holds more entities than that.
    if (entnum < 0 || entnum > SOUND_ENTITY_MAX || entnum >= CL_ClientEntityCount()) {
        VectorClear(origin);
        return;
    }
    const ClientEntity *ent = CL_GetClientEntity(entnum);
    // With 100 before, 120 now and a lerpfrac of 0.25 the result is 105. It reads the client's
    // entities, not snd_ring, whose origins are those of the frame without interpolation.
    for (int i = 0; i < 3; i++)
        origin[i] = ent->prev.origin[i] + (ent->current.origin[i] - ent->prev.origin[i]) * cl.lerpfrac;
}

// snd_record: a sound module that plays nothing. It answers every entry the game program binds,
// hands out sound handles by name, and records what it is asked:
//   the cvar snd_record_stats   "<lifecycle calls across loads> | <Entry=count since this load>"
//   SndRecord_Log()             one line per call since this load or the last SndRecord_ClearLog
//   SndRecord_ServerNames()     the names registered while the program said its server names them
//   SndRecord_ConnectionEnds()  the ends of connections the program told since this load
// SndRecord_Refuse makes registrations fail, as a table whose every record is held; SndRecord_Retire
// ends a handle, as a full table giving its record to another name.
// Built with SND_RECORD_NO_STRUCT it lacks S_SetSoundStruct, so the program refuses it.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/cvar.h"
#include "abi/sound.h"

// Each exported entry runs on file-level state that lives as long as the loaded module. Most
// entries pass through Count, which republishes the totals in a cvar, and through Log, which
// appends one line of text; a few do only one of these or neither. Sound names live in one vector,
// and a handle is a position in it plus one, so registering, retiring and starting sounds agree on
// what a handle means. The program's functions are looked up at S_SetSoundStruct and again at
// S_Init, and each use checks for null first.
#define SND_EXPORT extern "C" __attribute__((visibility("default")))

// The extern "C" in the macro also gives this const external linkage; a plain const at file scope
// would be invisible to a lookup by name.
SND_EXPORT const int Dravik_Module = 1;

static const char STATS_CVAR[] = "snd_record_stats";
static const size_t STATS_TEXT_MAX = 1024;
// Count cuts the old text at the first occurrence of this, so no entry name may contain it.
static const char LIFECYCLE_END[] = " | ";

// The program's exports this module uses; each may be missing (a host without them).
static struct {
    void (*Com_Printf)(const char *fmt, ...);
    Cvar *(*Cvar_Get)(const char *name, const char *value, int flags);
    Cvar *(*Cvar_Set)(const char *name, const char *value);
    void (*CL_GetEntitySoundOrigin)(int entnum, float *origin);
    int (*CL_SoundNamedByServer)(void);
} engine;

// Set by S_Init and cleared by S_Shutdown; while it is false S_RegisterSound hands out no handle.
static bool started;
// Borrowed from the caller of S_SetSoundStruct and read again in S_Activate, so the block has to
// outlive the call that passed it.
static SoundStruct *records;
static std::vector<std::string> names;  // handle - 1 -> name
// A sorted map: the counts appear in the cvar by entry name, not in order of calling. S_Shutdown
// leaves them alone.
static std::map<std::string, int> counts;
static std::string call_log;
static std::string server_names;
static bool refusing;
static int connection_ends;

// Fn is deduced from the slot, so the field's declaration alone decides the signature. A name the
// program lacks leaves null in the slot.
template <typename Fn>
static void Bind(void *program, const char *name, Fn *slot)
{
    *slot = reinterpret_cast<Fn>(dlsym(program, name));
}

static void BindEngine(void)
{
    // A null path opens the running program itself. The dlclose below only gives this reference
    // back; the program stays mapped, so the pointers remain valid.
    void *program = dlopen(nullptr, RTLD_NOW);
    if (!program)
        return;
    Bind(program, "Com_Printf", &engine.Com_Printf);
    Bind(program, "Cvar_Get", &engine.Cvar_Get);
    Bind(program, "Cvar_Set", &engine.Cvar_Set);
    Bind(program, "CL_GetEntitySoundOrigin", &engine.CL_GetEntitySoundOrigin);
    Bind(program, "CL_SoundNamedByServer", &engine.CL_SoundNamedByServer);
    dlclose(program);
}

static void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void Log(const char *fmt, ...)
{
    // A longer line is cut to 511 characters; the newline is added afterwards, so it is never
    // lost.
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    call_log += line;
    call_log += '\n';
}

// The lifecycle part survives unloads in the cvar; the counts start again with each load.
static void Count(const char *entry, bool lifecycle)
{
    counts[entry]++;
    // Calls made before the cvar functions are bound still count and show up with the next update.
    if (!engine.Cvar_Get || !engine.Cvar_Set)
        return;
    Cvar *stats = engine.Cvar_Get(STATS_CVAR, "", 0);
    std::string history = stats && stats->string ? stats->string : "";
    // With no separator yet, find gives npos and substr keeps the whole text. Example:
    // "S_SetSoundStruct | S_SetSoundStruct=1" followed by S_Init becomes "S_SetSoundStruct S_Init
    // | S_Init=1 S_SetSoundStruct=1".
    history = history.substr(0, history.find(LIFECYCLE_END));
    if (lifecycle)
        history += (history.empty() ? "" : " ") + std::string(entry);
    std::string text = history + LIFECYCLE_END;
    bool first = true;
    for (const auto &[name, n] : counts) {
        text += (first ? "" : " ") + name + "=" + std::to_string(n);
        first = false;
    }
    if (text.size() >= STATS_TEXT_MAX)
        text.resize(STATS_TEXT_MAX - 1);
    engine.Cvar_Set(STATS_CVAR, text.c_str());
}

static SoundHandle Find(const char *name, bool create)
{
    if (!name || !*name)
        return SOUND_HANDLE_NONE;
    // Retired slots hold an empty name, and empty names are turned away above, so a retired slot
    // never matches. With "a" and "b" stored, "c" gets handle 3; once handle 1 is retired, "a"
    // comes back as 4.
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return (SoundHandle)(i + 1);
    if (!create)
        return SOUND_HANDLE_NONE;
    names.push_back(name);
    return (SoundHandle)names.size();
}

// The pointer holds only until the log next changes; a caller that wants to keep the text must
// copy it.
SND_EXPORT const char *SndRecord_Log(void) { return call_log.c_str(); }
SND_EXPORT void SndRecord_ClearLog(void) { call_log.clear(); }
SND_EXPORT const char *SndRecord_ServerNames(void) { return server_names.c_str(); }
SND_EXPORT int SndRecord_ConnectionEnds(void) { return connection_ends; }
SND_EXPORT void SndRecord_Refuse(int on) { refusing = on != 0; }

SND_EXPORT void SndRecord_Retire(SoundHandle sfx)
{
    // The slot is emptied, not erased: erasing would shift every later handle by one.
    if (sfx >= 1 && sfx <= names.size())
        names[sfx - 1].clear();  // the name registers anew under another handle
}

SND_EXPORT int S_SoundHandleLive(SoundHandle sfx) { return sfx >= 1 && sfx <= names.size() && !names[sfx - 1].empty(); }

SND_EXPORT void S_EndConnection(void)
{
    Count("S_EndConnection", false);
    connection_ends++;
}

#ifndef SND_RECORD_NO_STRUCT
SND_EXPORT void S_SetSoundStruct(SoundStruct *block)
{
    // Binding comes first because Count publishes through the pointers it fills.
    BindEngine();
    records = block;
    Count("S_SetSoundStruct", true);
    Log("S_SetSoundStruct %s", block ? "set" : "null");
}
#endif

SND_EXPORT void S_Init(void)
{
    BindEngine();
    started = true;
    Count("S_Init", true);
    Log("S_Init");
    if (engine.Com_Printf)
        engine.Com_Printf("snd_record: CL_GetEntitySoundOrigin %s\n", engine.CL_GetEntitySoundOrigin ? "bound" : "missing");
}

SND_EXPORT void S_Shutdown(void)
{
    // A second shutdown, or one without S_Init, leaves no trace in the counts or the log.
    if (!started)
        return;
    started = false;
    Count("S_Shutdown", true);
    Log("S_Shutdown");
    // Handles start from 1 again after this. The call log stays readable, so the shutdown itself
    // can be checked.
    names.clear();
    server_names.clear();
    refusing = false;
    connection_ends = 0;
}

SND_EXPORT void S_Touch(intptr_t) { Count("S_Touch", false); }

SND_EXPORT void S_FreeSound(SoundHandle sfx)
{
    Count("S_FreeSound", false);
    Log("S_FreeSound %u", sfx);
}

SND_EXPORT void S_StartSound(const float *origin, int entnum, int entchannel, SoundHandle sfx, float volume,
                             float attenuation, float timeofs)
{
    Count("S_StartSound", false);
    // A handle out of range is logged as "?", a retired one as an empty name.
    const char *name = sfx >= 1 && sfx <= names.size() ? names[sfx - 1].c_str() : "?";
    if (origin) {
        Log("S_StartSound %s ent %d ch %d vol %.3f attn %.3f ofs %.3f at %g %g %g", name, entnum, entchannel,
            volume, attenuation, timeofs, origin[0], origin[1], origin[2]);
        return;
    }
    // Without an origin the sound follows its entity, so the program is asked where that is; zeros
    // are logged if it has no such function.
    float follow[3] = {0, 0, 0};
    if (engine.CL_GetEntitySoundOrigin)
        engine.CL_GetEntitySoundOrigin(entnum, follow);
    Log("S_StartSound %s ent %d ch %d vol %.3f attn %.3f ofs %.3f following %g %g %g", name, entnum,
        entchannel, volume, attenuation, timeofs, follow[0], follow[1], follow[2]);
}

SND_EXPORT void S_StartLocalSound(const char *name)
{
    Count("S_StartLocalSound", false);
    Log("S_StartLocalSound %s", name ? name : "(null)");
}

SND_EXPORT void S_StopAllSounds(void) { Count("S_StopAllSounds", false); }

SND_EXPORT void S_Update(const float *, const float *, const float *, const float *) { Count("S_Update", false); }

SND_EXPORT void S_Activate(int active)
{
    Count("S_Activate", false);
    Log("S_Activate %d window %u", active, records && records->window ? *records->window : 0u);
}

SND_EXPORT void S_BeginRegistration(void)
{
    Count("S_BeginRegistration", false);
    Log("S_BeginRegistration");
}

SND_EXPORT SoundHandle S_RegisterSound(const char *name)
{
    Count("S_RegisterSound", false);
    // A refused registration is still counted and logged, and its name can still join the server
    // names below, where repeats are kept.
    SoundHandle sfx = started && !refusing ? Find(name, true) : SOUND_HANDLE_NONE;
    Log("S_RegisterSound %s = %u", name ? name : "(null)", sfx);
    if (name && engine.CL_SoundNamedByServer && engine.CL_SoundNamedByServer())
        server_names += (server_names.empty() ? "" : " ") + std::string(name);
    return sfx;
}

SND_EXPORT void S_EndRegistration(void)
{
    Count("S_EndRegistration", false);
    Log("S_EndRegistration");
}

// Neither S_Init nor SndRecord_Refuse affects this lookup, and it is not counted or logged.
SND_EXPORT SoundHandle S_FindName(const char *name, int create) { return Find(name, create != 0); }

SND_EXPORT void S_RegisterMusicSet(const char *name)
{
    Count("S_RegisterMusicSet", false);
    Log("S_RegisterMusicSet %s", name ? name : "(null)");
}

SND_EXPORT void S_RegisterAmbientSet(const char *name)
{
    Count("S_RegisterAmbientSet", false);
    Log("S_RegisterAmbientSet %s", name ? name : "(null)");
}

// These four setters write to the log only and do not appear in the counts.
SND_EXPORT void S_SetMusicIntensity(int value) { Log("S_SetMusicIntensity %d", value); }
SND_EXPORT void S_SetMusicDesignerInfo(int value) { Log("S_SetMusicDesignerInfo %d", value); }
SND_EXPORT void S_SetGeneralAmbientSet(int value) { Log("S_SetGeneralAmbientSet %d", value); }
SND_EXPORT void S_SetSoundProcType(int value) { Log("S_SetSoundProcType %d", value); }
SND_EXPORT void SNDEAX_SetEnvironment(int) {}
SND_EXPORT void SNDEAX_SetEnvironmentLevel(intptr_t) {}

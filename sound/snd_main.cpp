// The module's lifecycle: start, shut-down, the engine binding, the client view and utilities.
#include "sound/snd_local.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <ctime>
#include <dlfcn.h>
#include <type_traits>

// Starts and stops the sound module and gives the rest of it the engine and client as it may see
// them. S_Init binds the engine's functions by name into snd_engine, and nothing else in the start
// works before that; it then makes the cvars and commands, opens the output and resets the tables.
// S_Shutdown undoes this in reverse dependency order. Utilities call through snd_engine and test
// the slots that may be null, and the accessors read the client's records through s_view, giving
// neutral values while a pointer is missing.
SndEngine snd_engine;
// Filled by position, so a field added to SndState shifts these values: 1.0f is processingGain and
// the later 1 is focused.
SndState snd = {0, 0, 0, 0, 0, 0, 0, 0, 1.0f, 0, 1, 0};
SndCvars s_cvar;

static SoundStruct s_view;  // the client's five pointers, null until handed in

static const int SND_BIND_LINE_MAX = 128;

// Fills one slot from the program's export table; the slot's type is the engine's own.
template <typename Fn>
static bool Bind(void *program, const char *name, Fn *slot, bool required)
{
    *slot = reinterpret_cast<Fn>(dlsym(program, name));
    // An optional name that is not found leaves its slot null, which callers test before use.
    if (*slot || !required)
        return true;
    char line[SND_BIND_LINE_MAX];
    snprintf(line, sizeof(line), "DVsnd: engine export %s missing\n", name);
    S_DebugOutput(line);
    return false;
}

// Looks every name up in the running program; true when all required names were found.
static bool S_BindEngineExports(void)
{
    // Cleared first, so a failed dlopen leaves no pointers from an earlier start.
    snd_engine = SndEngine{};
    void *program = dlopen(nullptr, RTLD_NOW);
    if (!program)
        return false;
    // The &= does not short-circuit, so one run reports every missing required name, not just the
    // first.
    bool ok = true;
    ok &= Bind(program, "Com_Printf", &snd_engine.Com_Printf, true);
    ok &= Bind(program, "Com_Error", &snd_engine.Com_Error, true);
    ok &= Bind(program, "Cvar_Get", &snd_engine.Cvar_Get, true);
    ok &= Bind(program, "Cmd_AddCommand", &snd_engine.Cmd_AddCommand, true);
    ok &= Bind(program, "Cmd_RemoveCommand", &snd_engine.Cmd_RemoveCommand, true);
    ok &= Bind(program, "Cmd_Argc", &snd_engine.Cmd_Argc, true);
    ok &= Bind(program, "Cmd_Argv", &snd_engine.Cmd_Argv, true);
    ok &= Bind(program, "FS_LoadFile", &snd_engine.FS_LoadFile, true);
    ok &= Bind(program, "FS_FreeFile", &snd_engine.FS_FreeFile, true);
    Bind(program, "Com_DPrintf", &snd_engine.Com_DPrintf, false);
    Bind(program, "FS_FOpenFile", &snd_engine.FS_FOpenFile, false);
    Bind(program, "FS_FCloseFile", &snd_engine.FS_FCloseFile, false);
    Bind(program, "irand", &snd_engine.irand, false);
    Bind(program, "CL_GetEntitySoundOrigin", &snd_engine.CL_GetEntitySoundOrigin, false);
    Bind(program, "FS_Refused", &snd_engine.FS_Refused, false);
    Bind(program, "FS_NoteRefused", &snd_engine.FS_NoteRefused, false);
    Bind(program, "CL_SoundNamedByServer", &snd_engine.CL_SoundNamedByServer, false);
    dlclose(program);  // the program itself stays loaded; this only drops the extra reference
    return ok;
}

// Each early return leaves snd.started at 0. When the device fails to open, the cvars and commands
// already exist, which is why S_Shutdown handles the commands apart from the rest.
SND_EXPORT void S_Init(void)
{
    if (!S_BindEngineExports()) {
        S_DebugOutput("DVsnd: engine exports missing, sound disabled\n");
        return;
    }
    S_Printf("\n------- sound initialization -------\n");
    // Fetched ahead of S_InitCvars so that a value of 0 ends the start before other cvars,
    // commands or the device are touched.
    s_cvar.initsound = snd_engine.Cvar_Get("s_initsound", "1", 0);
    if (s_cvar.initsound && s_cvar.initsound->value == 0) {
        S_Printf("not initializing.\n");
        S_Printf("------------------------------------\n");
        return;
    }
    S_InitCvars();
    S_AddCommands();
    snd.commandsRegistered = 1;

    if (!S_OpenDevice(s_cvar.wavefile ? s_cvar.wavefile->string : "")) {
        S_Printf("DVsnd: no sound output, sound disabled\n");
        S_Printf("------------------------------------\n");
        return;
    }
    S_InitReverb();

    snd.started = 1;
    S_ResetSfx();
    snd.paintedTime = 0;
    snd.frameCount = 0;
    // Taken from S_ModuleTime rather than S_Milliseconds, so a test's clock also sets the start.
    snd.startTime = S_ModuleTime();
    snd.processingGain = 1.0f;
    snd.processingType = 0;
    snd.pendingTimeBase = 0;
    snd.focused = 1;

    // Only the printed figure is chosen here: 44100 prints as it is, while 4000 or a NaN fails the
    // comparison and prints 48000.
    float rate = S_CvarValue(s_cvar.rate, 48000);
    S_Printf("sound sampling rate: %i\n", rate >= 8000 ? S_ClampToInt(rate) : 48000);
    S_StopAllSounds();
    S_ResetAmbient();
    S_ResetMusic();
    S_Printf("------------------------------------\n");
}

// Both flags are cleared on the way, so a second call does nothing. The engine bindings stay, so
// printing still works afterwards.
SND_EXPORT void S_Shutdown(void)
{
    if (snd.commandsRegistered) {
        S_RemoveCommands();
        snd.commandsRegistered = 0;
    }
    if (!snd.started)
        return;
    // Users go before what they use: channels stop first, then the music and ambient sets, then
    // the sound records, and the device closes last.
    S_StopAllSounds();
    S_FreeMusic();
    S_FreeAmbient();
    S_FreeAllSfx();
    S_CloseDevice();
    snd.started = 0;
}

SND_EXPORT void S_SetSoundStruct(SoundStruct *block)
{
    // The block itself is copied and may go away after the call, but the records its pointers name
    // must stay valid while the view is set. Null clears the view.
    s_view = block ? *block : SoundStruct{};
}

// One body behind two exported names; both entries are kept for callers and do nothing.
SND_EXPORT void S_Touch(intptr_t ignored)
{
}
// The alias attribute needs its target defined in this same source file under that exact symbol
// name, which extern "C" provides.
SND_EXPORT void SNDEAX_SetEnvironmentLevel(intptr_t ignored) __attribute__((alias("S_Touch")));

// Every export keeps the type the client binds it with.
static_assert(std::is_same_v<decltype(&S_Init), SndInitFn>);
// Symbols looked up by name carry no type, so a changed signature has to stop the build here;
// otherwise the caller would pass arguments the function does not expect.
static_assert(std::is_same_v<decltype(&S_Shutdown), SndShutdownFn>);
static_assert(std::is_same_v<decltype(&S_SetSoundStruct), SndSetSoundStructFn>);
static_assert(std::is_same_v<decltype(&S_BeginRegistration), SndBeginRegistrationFn>);
static_assert(std::is_same_v<decltype(&S_RegisterSound), SndRegisterSoundFn>);
static_assert(std::is_same_v<decltype(&S_EndRegistration), SndEndRegistrationFn>);
static_assert(std::is_same_v<decltype(&S_FindName), SndFindNameFn>);
static_assert(std::is_same_v<decltype(&S_FreeSound), SndFreeSoundFn>);
static_assert(std::is_same_v<decltype(&S_StartSound), SndStartSoundFn>);
static_assert(std::is_same_v<decltype(&S_StartLocalSound), SndStartLocalSoundFn>);
static_assert(std::is_same_v<decltype(&S_StopAllSounds), SndStopAllSoundsFn>);
static_assert(std::is_same_v<decltype(&S_Update), SndUpdateFn>);
static_assert(std::is_same_v<decltype(&S_Activate), SndActivateFn>);
static_assert(std::is_same_v<decltype(&S_RegisterAmbientSet), SndRegisterAmbientSetFn>);
static_assert(std::is_same_v<decltype(&S_SetGeneralAmbientSet), SndSetGeneralAmbientSetFn>);
static_assert(std::is_same_v<decltype(&S_RegisterMusicSet), SndRegisterMusicSetFn>);
static_assert(std::is_same_v<decltype(&S_SetMusicIntensity), SndSetMusicIntensityFn>);
static_assert(std::is_same_v<decltype(&S_SetMusicDesignerInfo), SndSetMusicDesignerInfoFn>);
static_assert(std::is_same_v<decltype(&S_SetSoundProcType), SndSetSoundProcTypeFn>);
static_assert(std::is_same_v<decltype(&SNDEAX_SetEnvironment), SndEaxSetEnvironmentFn>);
static_assert(std::is_same_v<decltype(&S_Touch), SndTouchFn>);
static_assert(std::is_same_v<decltype(&SNDEAX_SetEnvironmentLevel), SndTouchFn>);
static_assert(std::is_same_v<decltype(&S_SoundHandleLive), SndHandleLiveFn>);
static_assert(std::is_same_v<decltype(&S_EndConnection), SndEndConnectionFn>);

// ---- utilities

void S_DebugOutput(const char *text)
{
    fputs(text, stderr);
    fflush(stderr);
}

// The text is formatted here and handed on through "%s", so a percent sign in a file name is not
// read as a format again. Text beyond 1023 characters is cut.
void S_Printf(const char *fmt, ...)
{
    char text[SND_PRINT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (snd_engine.Com_Printf)
        snd_engine.Com_Printf("%s", text);
    else
        S_DebugOutput(text);
}

// Unlike S_Printf there is no fallback to stderr: without the engine's function the text is
// dropped before any formatting.
void S_DPrintf(const char *fmt, ...)
{
    if (!snd_engine.Com_DPrintf)
        return;
    char text[SND_PRINT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    snd_engine.Com_DPrintf("%s", text);
}

// The monotonic clock does not jump when the system's date is set, so measured spans stay valid.
static uint64_t PerformanceCounter(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Counts from its own first call, which returns 0. The 32-bit result wraps after about 49.7 days,
// so compare times by unsigned subtraction.
uint32_t S_Milliseconds(void)
{
    static const uint64_t frequency = 1000000000u;  // the counter counts nanoseconds
    static uint64_t first;
    static bool latched;
    uint64_t now = PerformanceCounter();
    if (!latched) {
        first = now;
        latched = true;
    }
    return (uint32_t)((now - first) * 1000 / frequency);
}

int S_RandomInt(int low, int high)
{
    // An empty or reversed range gives low: (9, 3) returns 9.
    if (low >= high)
        return low;
    if (snd_engine.irand)
        return snd_engine.irand(low, high);
    static uint32_t x;
    // The xorshift steps below would keep a zero state at zero forever, so the seed's lowest bit
    // is set; a nonzero state never becomes zero.
    if (!x)
        x = (uint32_t)PerformanceCounter() | 1;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Both ends are included: for 1 to 6 the span is 6 and the remainder 0..5 gives 1..6. The
    // 64-bit subtraction keeps a wide range such as -2000000000 to 2000000000 from overflowing
    // int.
    uint32_t span = (uint32_t)((int64_t)high - low + 1);
    return (int)((int64_t)low + x % span);
}

// A null buffer asks for the length alone. A given buffer is nulled first, and -1 returns when the
// engine's loader is unbound.
int S_LoadFile(const char *path, void **buffer)
{
    if (buffer)
        *buffer = nullptr;
    if (!snd_engine.FS_LoadFile)
        return -1;
    return snd_engine.FS_LoadFile(path, buffer);
}

int S_LoadFileWithin(const char *path, int bound, void **buffer)
{
    *buffer = nullptr;
    int length = S_LoadFile(path, nullptr);
    // The second call replaces length with what was really read. With a bound of 1000, a file seen
    // at 800 but read at 1200 is freed, reported and returned as 1200 with a null buffer. A
    // negative length skips the read and passes through unreported.
    if (length >= 0 && length <= bound && (length = S_LoadFile(path, buffer)) > bound) {
        S_FreeFile(*buffer);  // it grew between the look-up and the read
        *buffer = nullptr;
    }
    if (length > bound)
        S_Printf("%s: %d bytes, more than the %d it may have; not read\n", path, length, bound);
    return length;
}

// The module's own memory of refused files, used only when the engine has none.
static std::unordered_set<std::string> s_ownRefusals;
static const size_t SND_OWN_REFUSALS_MAX = 4096;  // names kept; past it the memory starts anew

bool S_FileRefused(const char *path)
{
    // Both engine functions must be present, here and in S_NoteFileRefused; with only one, notes
    // and queries would go to different memories.
    if (snd_engine.FS_Refused && snd_engine.FS_NoteRefused)
        return snd_engine.FS_Refused(path) != 0;
    return s_ownRefusals.count(path) != 0;
}

void S_NoteFileRefused(const char *path, int length)
{
    if (snd_engine.FS_Refused && snd_engine.FS_NoteRefused) {
        snd_engine.FS_NoteRefused(path, length);
        return;
    }
    // Clearing bounds the memory's growth; the cost is that forgotten files may be tried and
    // reported again.
    if (s_ownRefusals.size() >= SND_OWN_REFUSALS_MAX)
        s_ownRefusals.clear();
    s_ownRefusals.insert(path);
}

void S_ForgetOwnRefusals(void) { s_ownRefusals.clear(); }

void S_FreeFile(void *buffer)
{
    if (buffer && snd_engine.FS_FreeFile)
        snd_engine.FS_FreeFile(buffer);
}

bool S_FileExists(const char *path)
{
    if (snd_engine.FS_FOpenFile && snd_engine.FS_FCloseFile) {
        int handle = 0;
        // The handle, not the return value, decides whether the file exists, and an opened one
        // must be closed again.
        snd_engine.FS_FOpenFile(path, &handle);
        if (!handle)
            return false;
        snd_engine.FS_FCloseFile(handle);
        return true;
    }
    // Without the open and close pair a length look-up decides, and an empty file still counts as
    // existing.
    return S_LoadFile(path, nullptr) >= 0;
}

bool S_GamePathSafe(const char *path)
{
    // The empty test comes first. A colon or ".." is refused anywhere in the name, so "a..b.wav"
    // fails too. The path must not be null.
    return path[0] && path[0] != '/' && path[0] != '\\' && !strchr(path, ':') && !strstr(path, "..");
}

float S_CvarValue(const Cvar *var, float fallback)
{
    return var ? var->value : fallback;
}

static bool s_serverNames;  // the module builds a name from what a server wrote

// The previous value is kept and put back, so when scopes nest, the end of the inner one does not
// clear the mark while the outer still lives.
SndServerNames::SndServerNames() : outer_(s_serverNames) { s_serverNames = true; }
SndServerNames::~SndServerNames() { s_serverNames = outer_; }

bool S_NamedByServer(void)
{
    return s_serverNames || (snd_engine.CL_SoundNamedByServer && snd_engine.CL_SoundNamedByServer() != 0);
}

bool S_DebugBit(int bit)
{
    // The cvar holds a sum of bits: 5 turns on SND_DEBUG_STATE (1) and SND_DEBUG_STARTS (4) but
    // not SND_DEBUG_AMBIENT (2).
    return s_cvar.debug && (S_ClampToInt(s_cvar.debug->value) & bit);
}

// ---- the client view

bool S_ClientViewPresent(void)
{
    // The window pointer is not required, so S_ClientWindow can still return null when this is
    // true.
    return s_view.parseEntities && s_view.client && s_view.entities && s_view.status;
}

// Returns a pointer into the client's own record, not a copy, so the text changes when the client
// rewrites it. A bad index gives an empty string, never null.
const char *S_ConfigString(int index)
{
    if (!s_view.client || index < 0 || index >= SOUND_CONFIGSTRINGS)
        return "";
    const char *text = s_view.client->configstrings[index];
    // The client terminates each copy; a record without a terminator still reads as text.
    return memchr(text, 0, SOUND_CONFIGSTRING_SIZE) ? text : "";
}

// Without the entity records, or for an index outside them, the index itself serves as the number.
int S_EntityNumber(int index)
{
    if (!s_view.entities || index < 0 || index >= SOUND_RING_ENTRIES)
        return index;
    return s_view.entities[index].number;
}

bool S_ParseEntity(int index, SoundEntityState *out)
{
    if (!s_view.parseEntities || !s_view.client)
        return false;
    // The index counts from the frame's first entity, and the mask wraps the sum round the ring.
    // It is not checked against S_FrameEntityCount, so callers must stay below that count.
    const SoundEntityState &e = s_view.parseEntities[(s_view.client->firstParseEntity + index) & SOUND_RING_MASK];
    *out = SoundEntityState{};
    out->number = e.number;
    memcpy(out->origin, e.origin, sizeof(out->origin));
    out->effects = e.effects;
    out->sound = e.sound;
    // Keeps the low eight bits, so a stored -1 reads as 255.
    out->soundByte = e.soundByte & 0xff;
    return true;
}

int S_FrameEntityCount(void) { return s_view.client ? s_view.client->frameEntityCount : 0; }
int S_GeneralAmbientSet(void) { return s_view.client ? s_view.client->generalAmbientSet : 0; }
int S_MusicMode(void) { return s_view.client ? s_view.client->musicMode : 0; }
int S_PlayerNumber(void) { return s_view.client ? s_view.client->playernum : 0; }
int S_ClientTime(void) { return s_view.client ? s_view.client->time : 0; }
int S_SoundActive(void) { return s_view.client ? s_view.client->soundActive : 0; }
int S_ClientState(void) { return s_view.status ? s_view.status->state : 0; }
int S_ClientQuitting(void) { return s_view.status ? s_view.status->quitting : 0; }
const uint32_t *S_ClientWindow(void) { return s_view.window; }

SoundHandle S_ClientSoundHandle(int index)
{
    if (!s_view.client || index < 0 || index >= SOUND_INDEXES)
        return SOUND_HANDLE_NONE;
    return *SoundHandleSlot(s_view.client, index);
}

bool S_ClientActive(void)
{
    return S_ClientViewPresent() && S_ClientState() == SOUND_STATE_ACTIVE && S_SoundActive();
}

int S_Truncate(double v)
{
    // NaN must be caught first, as it fails both range tests and would reach the cast, which is
    // undefined for it. Values in range lose their fraction towards zero: -2.9 gives -2.
    if (!(v == v))
        return 0;
    if (v >= (double)INT32_MAX)
        return INT32_MAX;
    if (v <= (double)INT32_MIN)
        return INT32_MIN;
    return (int)v;
}

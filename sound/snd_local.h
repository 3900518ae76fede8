// What the sound module's files share: module state, the engine's bound functions, cvars.
#pragma once
#include <climits>
#include <cstdarg>
#include <cstdint>

#include "abi/cvar.h"
#include "abi/sound.h"

#define SND_EXPORT extern "C" __attribute__((visibility("default")))
#define SND_PRINTF(f, a) __attribute__((format(printf, f, a)))

static const char SND_VERSION[] = "1.0";
static const int SND_PAINT_RATE = 22050;     // the painted clock's samples per second
static const int SND_PRINT_MAX = 1024;       // one printed text, terminator included
static const int SND_MAX_PATH = 260;         // capture and library paths
static const int SND_VOICES = 64;            // one OpenAL source per channel
static const int SND_EAX_ENVIRONMENTS = 26;  // environments 0..25
static const int SND_STALL_MAX_MS = 1000;    // the longest simulated mixer stall

// A float-to-int conversion that saturates (NaN gives 0): converting an out-of-range value, such
// as a far-off distance's volume or a module's huge offset, is undefined.
static inline int S_ClampToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

// The engine's exported functions the module binds by name from the running program, in
// lookup order; the first nine are required. Their types are those the engine exports.
struct SndEngine {
    void (*Com_Printf)(const char *fmt, ...);
    void (*Com_Error)(int level, const char *fmt, ...);
    Cvar *(*Cvar_Get)(const char *name, const char *defaultValue, int flags);
    void (*Cmd_AddCommand)(const char *name, void (*handler)(void));
    void (*Cmd_RemoveCommand)(const char *name);
    int (*Cmd_Argc)(void);
    const char *(*Cmd_Argv)(int index);
    int (*FS_LoadFile)(const char *name, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    void (*Com_DPrintf)(const char *fmt, ...);
    int (*FS_FOpenFile)(const char *name, int *handle);
    void (*FS_FCloseFile)(int handle);
    int (*irand)(int low, int high);
    void (*CL_GetEntitySoundOrigin)(int entnum, float *origin);
    // The engine's memory of refused files; an engine without it leaves them null.
    int (*FS_Refused)(const char *path);
    void (*FS_NoteRefused)(const char *path, int length);
    // Whether the name reaching the module now is the connection's server's; null: the player's.
    int (*CL_SoundNamedByServer)(void);
};
extern SndEngine snd_engine;

// Module state owned by the lifecycle.
struct SndState {
    int started;
    int commandsRegistered;
    int registrationSequence;
    int registering;
    int paintedTime;         // samples at 22050 per second since S_Init
    int frameCount;          // + 1 per S_Update
    uint32_t startTime;      // S_Milliseconds at S_Init
    int pendingTimeBase;
    float processingGain;    // 1.0, or 0.3 underwater
    int processingType;      // 0 normal, 1 underwater
    int focused;
    int background;
};
extern SndState snd;

// Cvars, created by S_InitCvars (null until then).
struct SndCvars {
    Cvar *initsound, *volume, *nosound, *disable, *musicenabled, *musicvolume, *show, *testsound;
    Cvar *paused, *wavefile, *debug, *stall, *stallmin, *stallmax, *focusmute, *reverb;
    Cvar *rate, *hrtf, *limiter, *refresh, *gain, *underwaterlp, *device, *voicevolume, *normalize;
};
extern SndCvars s_cvar;

// s_dv_debug bits.
static const int SND_DEBUG_STATE = 1;
static const int SND_DEBUG_AMBIENT = 2;
static const int SND_DEBUG_STARTS = 4;
static const int SND_DEBUG_MIX = 8;
static const int SND_DEBUG_STATS = 16;

// The exported entries (the 22 names the program binds).
SND_EXPORT void S_Init(void);
SND_EXPORT void S_Shutdown(void);
SND_EXPORT void S_SetSoundStruct(SoundStruct *block);
SND_EXPORT void S_BeginRegistration(void);
SND_EXPORT SoundHandle S_RegisterSound(const char *name);
SND_EXPORT void S_EndRegistration(void);
SND_EXPORT SoundHandle S_FindName(const char *name, int create);
SND_EXPORT void S_FreeSound(SoundHandle sfx);
SND_EXPORT void S_StartSound(const float *origin, int entnum, int entchannel, SoundHandle sfx, float volume,
                             float attenuation, float timeofs);
SND_EXPORT void S_StartLocalSound(const char *name);
SND_EXPORT void S_StopAllSounds(void);
SND_EXPORT void S_Update(const float *origin, const float *forward, const float *right, const float *up);
SND_EXPORT void S_Activate(int active);
SND_EXPORT void S_RegisterAmbientSet(const char *name);
SND_EXPORT void S_SetGeneralAmbientSet(int set);
SND_EXPORT void S_RegisterMusicSet(const char *name);
SND_EXPORT void S_SetMusicIntensity(int intensity);
SND_EXPORT void S_SetMusicDesignerInfo(int info);
SND_EXPORT void S_SetSoundProcType(int type);
SND_EXPORT void SNDEAX_SetEnvironment(int environment);
SND_EXPORT void S_Touch(intptr_t ignored);
SND_EXPORT void SNDEAX_SetEnvironmentLevel(intptr_t ignored);
// Beyond the table the program requires, bound when present: whether a handle still names the
// sound it was given for, and the end of the connection, which gives back what its server named.
SND_EXPORT int S_SoundHandleLive(SoundHandle handle);
SND_EXPORT void S_EndConnection(void);

// Utilities (snd_main.cpp).
void S_Printf(const char *fmt, ...) SND_PRINTF(1, 2);
void S_DPrintf(const char *fmt, ...) SND_PRINTF(1, 2);
void S_DebugOutput(const char *text);  // where text goes while the engine's print is unbound
uint32_t S_Milliseconds(void);
int S_RandomInt(int low, int high);
bool S_FileExists(const char *path);
// A name from a set or a server read as a game path: no "..", no leading slash, no drive.
bool S_GamePathSafe(const char *path);
int S_LoadFile(const char *path, void **buffer);
// The file when its length is within bound; a longer one is told (its name, length and the
// bound) and not read: its length returns and the buffer stays null.
int S_LoadFileWithin(const char *path, int bound, void **buffer);
// A file the module could not use (missing, past its bound or damaged) is read and told once: it
// is kept in the engine's memory of refused files, which forgets it when a file comes for it.
// Under an engine without that memory the module keeps its own, until the next registration.
bool S_FileRefused(const char *path);
void S_NoteFileRefused(const char *path, int length);
void S_ForgetOwnRefusals(void);  // a registration begins: the module's own memory starts anew
void S_FreeFile(void *buffer);
bool S_DebugBit(int bit);
// Whether the name reaching the module now is the server's: the engine says so where the write
// entered (server text, a server's message); the module adds the names it builds from what a
// server wrote (the player models of configstrings) while a SndServerNames lives.
bool S_NamedByServer(void);
class SndServerNames {
public:
    SndServerNames();
    ~SndServerNames();
    SndServerNames(const SndServerNames &) = delete;
    SndServerNames &operator=(const SndServerNames &) = delete;

private:
    bool outer_;
};
float S_CvarValue(const Cvar *var, float fallback);  // fallback while the cvar is missing

// The client's records, read through these accessors only (snd_main.cpp).
bool S_ClientViewPresent(void);
const char *S_ConfigString(int index);
int S_EntityNumber(int index);
bool S_ParseEntity(int index, SoundEntityState *out);
int S_FrameEntityCount(void);
int S_GeneralAmbientSet(void);
int S_MusicMode(void);
int S_PlayerNumber(void);
int S_ClientTime(void);
int S_SoundActive(void);
SoundHandle S_ClientSoundHandle(int index);
int S_ClientState(void);
int S_ClientQuitting(void);
bool S_ClientActive(void);
const uint32_t *S_ClientWindow(void);

// Cvars and console commands (snd_cmds.cpp).
void S_InitCvars(void);
void S_AddCommands(void);
void S_RemoveCommands(void);

// Per-frame update and focus (snd_update.cpp).
bool S_FocusMuted(void);
bool S_WindowHidden(void);
const float *S_ListenerOrigin(void);
void S_ListenerAxes(const float **forward, const float **right, const float **up);
int S_Underwater(void);
// Tests drive the module's clock and stalls through these (null restores the real ones).
void S_SetTimeHooks(uint32_t (*now)(void), void (*sleep)(int ms));
uint32_t S_ModuleTime(void);  // S_Milliseconds, or the test's clock

// Sound records (snd_sfx.cpp).
static const int SND_MAX_SFX = 712;
static const int SND_MAX_QPATH = 64;  // sound names, terminator included

struct sndsample_t {
    int paintedLength;  // length in painted-clock samples
    int samples;
    int loopStart;      // -1 for none
    int rate;
    int width;          // bytes per sample: 1 or 2
    int adpcm;
    int voice;          // speech: played at s_dv_voicevolume
    int size;           // bytes of PCM
    float loudness;     // dB
    unsigned buffer;    // the whole sample, with loop points when it loops from above 0
    unsigned noLoopBuffer;
    uint8_t *pcm;       // kept only to make the no-loop buffer
};

struct sfx_t {
    char name[SND_MAX_QPATH];  // empty: a free record
    int registrationSequence;
    sndsample_t *sample;
    int registeredIn;      // the registration that named it while it ran, else 0
    bool servers;          // named by the connection's server alone: given back at its end
    uint64_t lastStarted;  // the module's start count at its last start, or at its naming
    uint32_t generation;   // names the record has held: a handle of an earlier one names nothing
};

void S_ResetSfx(void);    // an empty table at start
void S_FreeAllSfx(void);  // every record with a name or an alias
sfx_t *S_FindSfx(const char *name, bool create);
sfx_t *S_SfxFromHandle(SoundHandle handle);  // null for handles the module did not give out
SoundHandle S_HandleOfSfx(const sfx_t *sfx);
int S_SfxIndex(const sfx_t *sfx);  // its place in the table
void S_NoteStarted(sfx_t *sfx);    // a channel starts it: the last a full table takes
sndsample_t *S_LoadSample(sfx_t *sfx);
sfx_t *S_RegisterSexedSound(int entnum, sfx_t *sfx);
float S_NormalizeGain(const sndsample_t *sample);
unsigned S_NoLoopBuffer(sndsample_t *sample);  // made on first use; 0 when it cannot be
unsigned S_MakeBuffer(const uint8_t *pcm, int samples, int width, int rate, int loopStart);
void S_DeleteBuffer(unsigned buffer);
void S_SoundList_f(void);
void S_Levels_f(void);
void S_Play_f(void);

// Channels, pending sounds and voices (snd_chan.cpp).
struct SndSpatial {
    float volume;  // 0..255
    float spread;  // 0..1
    int is3d;
    float direction[3];
};

struct sndchannel_t {
    sfx_t *sfx;  // null: a free channel
    int entnum;
    int entchannel;
    float origin[3];
    int fixedOrigin;
    float distMult;
    int masterVolume;
    int looping;
    int loopKey;
    int loopFrame;
    float radius;
    SndSpatial spatial;
    float gain;
    int paused;
    int isProtected;
};
extern sndchannel_t s_channels[SND_VOICES];

struct SndStats {
    int cuts, loopStops, gainSteps, flips3d;
};
extern SndStats s_stats;

void S_StopSfx(sfx_t *sfx);
// Marks (by table index, SND_MAX_SFX of them) the records a channel plays or a pending start holds.
void S_MarkSfxInUse(bool *inUse);
void S_StartChannel(const float *origin, int entnum, int entchannel, sfx_t *sfx, int volume, float attenuation,
                    float timeofs);
void S_IssueDuePending(void);
void S_SpatializeChannel(sndchannel_t *ch);
SndSpatial S_Spatialize(const float *origin, int masterVolume, float distMult, float radius);
void S_UpdateVoice(sndchannel_t *ch);
void S_StopVoice(sndchannel_t *ch);
bool S_VoiceStopped(const sndchannel_t *ch);
void S_PauseVoice(sndchannel_t *ch, int pause);
void S_ClearChannel(sndchannel_t *ch);
void S_CountCut(sndchannel_t *ch, const char *reason);
int S_BusyChannels(void);
void S_ResetVoiceMemory(void);
void S_VoiceSends(int voice, unsigned *slot, unsigned *filter);  // the send and filter last set
// A looping voice refreshed by the ambient pass; keyed so each source keeps its channel.
void S_AddLoopVoice(sfx_t *sfx, sndsample_t *s, const SndSpatial &spatial, int start, int key);

// Ambient sets, music and reverb (snd_ambient.cpp, snd_music.cpp, snd_reverb.cpp).
// A float from a file or a product of one as an int: NaN reads as 0, the rest is clamped.
int S_Truncate(double v);
void S_ResetAmbient(void);
void S_FreeAmbient(void);
void S_AmbientStatus(void);
void S_AmbientForgetSfx(const sfx_t *sfx);  // waves bound to a record being freed
void S_AmbientBindWaves(void);
void S_AmbientUpdate(void);
void S_AmbientEndConnection(void);  // a set the connection's server named goes with it
void S_ResetMusic(void);
void S_MusicEndConnection(void);
void S_FreeMusic(void);  // the set and the streams, before the device closes
void S_MusicStatus(void);
void S_MusicUpdate(void);
int S_MusicDryCount(void);  // streams that ran dry since the last call
unsigned S_MusicSource(int track);  // the track's stream source, 0 when none
void S_ForceSong_f(void);
void S_InitReverb(void);
void S_ShutdownReverb(void);
void S_ReverbStatus(void);
void S_SetMapReverb(const char *mapName);
unsigned S_ReverbSlot(void);        // 0 without reverb
unsigned S_UnderwaterFilter(void);  // 0 without a low-pass filter
unsigned S_ReverbEffect(void);      // the reverb effect, 0 without reverb
void S_SetEfxOff(bool off);         // tests: the next start sees no EFX
void S_EaxEnvironment_f(void);
void S_EaxParams_f(void);

// Output device (snd_device.cpp).
bool S_OpenDevice(const char *captureName);
void S_CloseDevice(void);
void S_CheckDevice(void);
void S_ApplyOutputSettings(void);
void S_SetListenerMute(int muted);
void S_PauseDevice(int pause);
void S_BeginDeferred(void);
void S_EndDeferred(void);
void S_UpdateTestTone(int on);
void S_DeviceSummary(char *out, int size);
unsigned S_VoiceSource(int voice);  // 0 while the device is closed
bool S_LoopPointsAvailable(void);
bool S_SpatializeAvailable(void);
bool S_SourceRadiusAvailable(void);
// The capture path below the user directory for a name from s_dv_wavefile; false when the
// name is refused (absolute, a drive, "..", a control character, too long).
bool S_CapturePath(const char *userdir, const char *name, char *out, int size);
// Fills the attribute list for the given cvar values; returns the number of ints written.
int S_BuildDeviceAttributes(int *attrs, int size);
// The text of the capture configuration file.
void S_CaptureConfigText(char *out, int size, int rate, const char *path);

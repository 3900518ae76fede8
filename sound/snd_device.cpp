// The OpenAL output device: opening, attributes, voices, live settings, test tone and capture.
#include "sound/snd_local.h"
#include "core/platform/sys_thread.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <sys/stat.h>

// Owns the OpenAL device, its context, the voice sources and a test tone, all held in the static
// dev. Opening first settles the capture environment, because OpenAL reads it when it loads, then
// creates device, context and sources and reads back what was granted. While running, one path
// reopens a lost device and another applies changed cvars, both rebuilding the same attribute
// list. Other code reaches the voices through S_VoiceSource and may batch its changes between
// S_BeginDeferred and S_EndDeferred. Closing releases everything in reverse dependency order.
static const int SND_ATTRS_MAX = 16;
static const int SND_DESCRIPTION_MAX = 512;
static const int SND_SUMMARY_MAX = 601;  // at most 600 characters
static const int SND_RESAMPLER_NAME_MAX = 64;
static const int SND_DEFAULT_RATE = 48000;
static const int SND_MIN_RATE = 8000;
static const int SND_MAX_RATE = 192000;
static const int SND_DEFAULT_REFRESH = 100;
static const int SND_MIN_REFRESH = 20;
static const int SND_MAX_REFRESH = 1000;
static const int SND_MONO_SOURCES = 80;
static const int SND_STEREO_SOURCES = 16;
static const uint32_t SND_CHECK_INTERVAL_MS = 1000;
// At 0.1 radian a sample, 6283 samples span 628.3 radians, and a hundred periods are 628.32, so
// the end meets the start almost exactly.
static const int SND_TONE_SAMPLES = 6283;     // a hundred periods of sin(i × 0.1): a seamless loop
static const float SND_TONE_AMPLITUDE = 20000.0f;
static const float SND_VOICE_MAX_GAIN = 4.0f;

// Not declared by every OpenAL header: the live device switch.
typedef ALCboolean(ALC_APIENTRY *ReopenDeviceFn)(ALCdevice *device, const ALCchar *name, const ALCint *attribs);

// State of the one output device. A null device or context means closed, and the public functions
// test for that before they use OpenAL.
struct SndDevice {
    ALCdevice *device;
    ALCcontext *context;
    int attrs[SND_ATTRS_MAX];
    // Zero marks a source that was not created; S_CloseDevice skips those.
    ALuint sources[SND_VOICES];
    ALuint toneSource;
    ALuint toneBuffer;
    bool hasSpatialize, hasLoopPoints, hasRadius, hasDeferred;
    LPALDEFERUPDATESSOFT deferUpdates;
    LPALPROCESSUPDATESSOFT processUpdates;
    // Null when the device lacks the reopen extension; then a lost device cannot be recovered and
    // outputs cannot be switched live.
    ReopenDeviceFn reopen;
    // Index into OpenAL's resampler list, or -1 to leave sources on the default one.
    int resamplerIndex;
    char resamplerName[SND_RESAMPLER_NAME_MAX];
    int capture;
    // Values the device reports after opening, which may differ from those requested in attrs.
    int frequency, hrtf, limiter;
    char description[SND_DESCRIPTION_MAX];
    char libraryPath[SND_MAX_PATH];
    uint32_t checkTime;
    int reopenCount;
    // The mute state last sent to the listener, kept so that S_SetListenerMute can skip calls that
    // change nothing.
    int lastMuted;
    // Set while a batch is open, so S_EndDeferred processes updates only if S_BeginDeferred really
    // deferred them.
    bool deferring;
};

static SndDevice dev = {};

// ---- attributes and names

static int ClampedInt(const Cvar *var, float fallback, int low, int high, int outside)
{
    // A value out of range gives "outside", not the nearest limit: s_dv_rate 4000 yields 48000
    // rather than 8000. The negated test also sends a NaN there, since comparisons with NaN are
    // false.
    float v = S_CvarValue(var, fallback);
    if (!(v >= low && v <= high))
        return outside;
    return (int)v;
}

// Fills attrs with key and value pairs ended by a zero and returns the number of ints before that
// zero. The HRTF and EFX pairs depend on what dev.device supports, so the device must be open for
// them to be included.
int S_BuildDeviceAttributes(int *attrs, int size)
{
    int n = 0;
    auto put = [&](int key, int value) {
        // Asks for three free slots to write two, which keeps one for the terminator. With all
        // seven pairs the list takes 14 ints plus the zero, 15 of the 16 in SND_ATTRS_MAX; a pair
        // that does not fit is dropped whole.
        if (n + 3 <= size) {
            attrs[n++] = key;
            attrs[n++] = value;
        }
    };
    put(ALC_FREQUENCY, ClampedInt(s_cvar.rate, SND_DEFAULT_RATE, SND_MIN_RATE, SND_MAX_RATE, SND_DEFAULT_RATE));
    put(ALC_REFRESH, ClampedInt(s_cvar.refresh, SND_DEFAULT_REFRESH, SND_MIN_REFRESH, SND_MAX_REFRESH,
                                SND_DEFAULT_REFRESH));
    put(ALC_MONO_SOURCES, SND_MONO_SOURCES);
    put(ALC_STEREO_SOURCES, SND_STEREO_SOURCES);
    put(ALC_OUTPUT_LIMITER_SOFT, S_CvarValue(s_cvar.limiter, 1) != 0 ? 1 : 0);
    if (dev.device && alcIsExtensionPresent(dev.device, "ALC_SOFT_HRTF")) {
        float h = S_CvarValue(s_cvar.hrtf, 0);
        // A positive s_dv_hrtf turns HRTF on, zero turns it off, and a negative value leaves the
        // choice to OpenAL.
        put(ALC_HRTF_SOFT, h > 0 ? ALC_TRUE : h < 0 ? ALC_DONT_CARE_SOFT : ALC_FALSE);
    }
    if (dev.device && alcIsExtensionPresent(dev.device, "ALC_EXT_EFX"))
        put(ALC_MAX_AUXILIARY_SENDS, 1);
    if (n < size)
        attrs[n] = 0;
    return n;
}

static void RebuildAttributes(void)
{
    S_BuildDeviceAttributes(dev.attrs, SND_ATTRS_MAX);
}

// Null while capturing or when s_dv_device asks for the default output.
static const char *ChosenDeviceName(void)
{
    if (dev.capture || !s_cvar.device)
        return nullptr;
    const char *name = s_cvar.device->string;
    if (!name[0] || !strcasecmp(name, "default"))
        return nullptr;
    return name;
}

// ---- capture

static bool RefusedComponent(const char *start, size_t len)
{
    // Matches exactly two dots, so names such as "..." or "..a" pass.
    return len == 2 && start[0] == '.' && start[1] == '.';
}

// Builds the capture path below userdir, or below "." when userdir is empty. Absolute names, drive
// prefixes such as "c:", control characters and ".." components are refused, as is a result that
// would not fit in out. For example "./user" and "caps\a.wav" give "./user/caps/a.wav". On false,
// out may be untouched or cut short and must not be used.
bool S_CapturePath(const char *userdir, const char *name, char *out, int size)
{
    if (!name || !name[0] || name[0] == '/' || name[0] == '\\')
        return false;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
        return false;
    // The list of captured files and the generated configuration both hold one path on a line, so
    // a newline in a name would break them.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 32 || *p == 127)
            return false;
    const char *start = name;
    for (const char *p = name;; p++) {
        // Both slash kinds end a component, because backslashes become slashes below; testing "/"
        // alone would let "a\..\b" through. The terminating zero counts as an end too, so the last
        // component is tested before the loop stops.
        if (*p == '/' || *p == '\\' || !*p) {
            if (RefusedComponent(start, (size_t)(p - start)))
                return false;
            if (!*p)
                break;
            start = p + 1;
        }
    }
    int n = snprintf(out, (size_t)size, "%s/%s", userdir && userdir[0] ? userdir : ".", name);
    if (n < 0 || n >= size)
        return false;
    for (char *p = out; *p; p++)
        if (*p == '\\')
            *p = '/';
    return true;
}

void S_CaptureConfigText(char *out, int size, int rate, const char *path)
{
    snprintf(out, (size_t)size,
             "[general]\ndrivers=wave\nfrequency=%d\nchannels=stereo\nsample-type=int16\ndither=false\n"
             "[wave]\nfile=%s\n",
             rate, path);
}

// The environment OpenAL reads at load: our capture settings, with the values they replaced
// kept under names of our own so that a later start without capture can put them back.
static const char ENV_MARK[] = "DVSND_CAPTURE_ENV";
static const char *const ENV_VARS[][2] = {
    {"ALSOFT_CONF", "DVSND_PRIOR_ALSOFT_CONF"},
    {"ALSOFT_DRIVERS", "DVSND_PRIOR_ALSOFT_DRIVERS"},
};

// Stores the present values under the DVSND_PRIOR names. A variable that is unset gets no saved
// copy, which RestoreEnvironment takes as the sign to unset it again.
static void SaveEnvironment(void)
{
    // Saving twice would overwrite the user's originals with our own capture settings.
    if (getenv(ENV_MARK))
        return;  // a capture of an earlier load already saved the originals
    for (const auto &v : ENV_VARS)
        if (const char *value = getenv(v[0]))
            setenv(v[1], value, 1);
    setenv(ENV_MARK, "1", 1);
}

// Without this a reloaded OpenAL would go on writing, truncating the last capture file.
static void RestoreEnvironment(void)
{
    // Without the mark no capture settings are in place, and the user's own variables must be left
    // alone.
    if (!getenv(ENV_MARK))
        return;
    for (const auto &v : ENV_VARS) {
        if (const char *prior = getenv(v[1])) {
            setenv(v[0], prior, 1);
            unsetenv(v[1]);
        } else {
            unsetenv(v[0]);
        }
    }
    unsetenv(ENV_MARK);
}

// Capture files this process wrote, kept in the environment because the module is unloaded on
// every sound restart; one path a line (capture paths hold no control characters).
static const char CAPTURED_VAR[] = "DVSND_CAPTURED_FILES";
static const size_t CAPTURED_MAX = 16384;

// Compares whole lines: the length test keeps "a.wav" from matching an entry "a.wav.bak" that
// merely begins with it.
static bool CapturedHere(const char *path)
{
    const char *list = getenv(CAPTURED_VAR);
    size_t len = strlen(path);
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == len && !strncmp(p, path, len))
            return true;
        p = end ? end + 1 : p + n;
    }
    return false;
}

static void RecordCaptured(const char *path)
{
    if (CapturedHere(path))
        return;
    const char *list = getenv(CAPTURED_VAR);
    std::string next = list ? list : "";
    // Counts the new path and its newline. When the total would pass CAPTURED_MAX the list starts
    // again with the new path alone.
    if (next.size() + strlen(path) + 1 > CAPTURED_MAX)
        next.clear();  // forget the oldest names rather than grow without bound
    next += path;
    next += '\n';
    setenv(CAPTURED_VAR, next.c_str(), 1);
}

static bool FileExists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The wave back end truncates the file it opens: a start that would reopen a capture this
// process already wrote (a sound restart) writes "name-N.ext" beside it instead.
static bool FreshCapturePath(char *path, int size)
{
    if (!CapturedHere(path) || !FileExists(path))
        return true;
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(path, '.');
    // A dot before the last slash belongs to a directory, not to an extension. "./user/cap.wav"
    // becomes "./user/cap-1.wav", while "./user/v1.2/cap" has no extension and becomes
    // "./user/v1.2/cap-1".
    if (!dot || (slash && dot < slash))
        dot = path + strlen(path);
    std::string stem(path, (size_t)(dot - path)), ext(dot);
    char earlier[SND_MAX_PATH];
    snprintf(earlier, sizeof(earlier), "%s", path);
    for (int n = 1; n < 10000; n++) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (candidate.size() >= (size_t)size)
            break;
        if (!FileExists(candidate.c_str())) {
            snprintf(path, (size_t)size, "%s", candidate.c_str());
            S_Printf("DVsnd: %s holds an earlier capture, the output goes to %s\n", earlier, path);
            return true;
        }
    }
    S_Printf("DVsnd: no free name beside %s, capture disabled\n", earlier);
    return false;
}

// Points OpenAL at its wave-file back end. It reads its configuration when it is loaded, at
// its first use, so this applies only to an OpenAL that has opened no device yet.
static void SetUpCapture(const char *name)
{
    dev.capture = 0;
    if (!name || !name[0]) {
        RestoreEnvironment();
        return;
    }
    const Cvar *user = snd_engine.Cvar_Get ? snd_engine.Cvar_Get("user", nullptr, 0) : nullptr;
    char path[SND_MAX_PATH];
    // The name may come from a server's stuffed text and the back end truncates the file it
    // names: only a file below the user directory is accepted.
    if (!S_CapturePath(user ? user->string : "./user", name, path, sizeof(path))) {
        S_Printf("DVsnd: capture file name \"%s\" refused: name a file below the user directory\n", name);
        RestoreEnvironment();
        return;
    }
    if (!FreshCapturePath(path, sizeof(path))) {
        RestoreEnvironment();
        return;
    }
    float r = S_CvarValue(s_cvar.rate, SND_DEFAULT_RATE);
    int rate = r >= SND_MIN_RATE ? S_ClampToInt(r) : SND_DEFAULT_RATE;
    char config[SND_MAX_PATH + 16];
    snprintf(config, sizeof(config), "%s.alsoft.ini", path);
    FILE *f = fopen(config, "w");
    char text[SND_MAX_PATH + 160];
    S_CaptureConfigText(text, sizeof(text), rate, path);
    bool written = f && fputs(text, f) >= 0;
    // Output is buffered, so a full disk may show up only when fclose flushes it; a failed close
    // therefore counts as a failed write.
    if (f && fclose(f) != 0)
        written = false;
    if (!written) {
        S_Printf("DVsnd: cannot write %s, capture disabled\n", config);
        RestoreEnvironment();
        return;
    }
    // The originals must be saved before the two setenv calls replace them, and both come after
    // the file is written, so OpenAL is not pointed at a missing configuration.
    SaveEnvironment();
    setenv("ALSOFT_CONF", config, 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    S_Printf("DVsnd: writing the output to %s (%d Hz)\n", path, rate);
    RecordCaptured(path);
    dev.capture = 1;
}

// ---- opening and closing

static void ReadBackDeviceState(void)
{
    ALCint v = 0;
    alcGetIntegerv(dev.device, ALC_FREQUENCY, 1, &v);
    dev.frequency = v;
    dev.hrtf = 0;
    if (alcIsExtensionPresent(dev.device, "ALC_SOFT_HRTF")) {
        v = 0;
        alcGetIntegerv(dev.device, ALC_HRTF_SOFT, 1, &v);
        dev.hrtf = v;
    }
    v = 0;
    alcGetIntegerv(dev.device, ALC_OUTPUT_LIMITER_SOFT, 1, &v);
    dev.limiter = v;
    alcGetError(dev.device);  // a back end without the limiter query leaves an error behind
}

// Needs a current context for the alGetString calls, and the results of FindResampler and
// ReadBackDeviceState.
static void BuildDescription(void)
{
    const char *name = nullptr;
    if (alcIsExtensionPresent(dev.device, "ALC_ENUMERATE_ALL_EXT"))
        name = alcGetString(dev.device, ALC_ALL_DEVICES_SPECIFIER);
    if (!name || !name[0])
        name = alcGetString(dev.device, ALC_DEVICE_SPECIFIER);
    const char *version = (const char *)alGetString(AL_VERSION);
    const char *renderer = (const char *)alGetString(AL_RENDERER);
    snprintf(dev.description, sizeof(dev.description),
             "OpenAL %s (%s), device \"%s\", %d Hz, %d voices, resampler %s, HRTF %s, limiter %s",
             version ? version : "?", renderer ? renderer : "?", name && name[0] ? name : "?", dev.frequency,
             SND_VOICES, dev.resamplerName, dev.hrtf ? "on" : "off", dev.limiter ? "on" : "off");
}

// Puts the source at the listener with no rolloff, so OpenAL itself adds no distance attenuation
// or direction. It starts silent, and the maximum gain is raised because OpenAL's default of 1
// would cap louder voices. FindResampler must have run before.
static void SetUpSource(ALuint source)
{
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    alSourcef(source, AL_GAIN, 0.0f);
    alSourcef(source, AL_MAX_GAIN, SND_VOICE_MAX_GAIN);
    if (dev.resamplerIndex >= 0)
        alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, dev.resamplerIndex);
}

static void FindResampler(void)
{
    dev.resamplerIndex = -1;
    snprintf(dev.resamplerName, sizeof(dev.resamplerName), "default");
    if (!alIsExtensionPresent("AL_SOFT_source_resampler"))
        return;
    auto getStringi = (LPALGETSTRINGISOFT)alGetProcAddress("alGetStringiSOFT");
    if (!getStringi)
        return;
    ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    for (ALint i = 0; i < count; i++) {
        const char *name = getStringi(AL_RESAMPLER_NAME_SOFT, i);
        // Accepts either name for the 24-point sinc resampler. The loop does not stop at a match,
        // so the last one found is used.
        if (name && (!strcasecmp(name, "BSinc24") || !strcasecmp(name, "24-point Sinc"))) {
            dev.resamplerIndex = i;
            snprintf(dev.resamplerName, sizeof(dev.resamplerName), "%s", name);
        }
    }
}

// Queries the current context and the open device, so it has to follow alcMakeContextCurrent.
static void RecordExtensions(void)
{
    dev.hasSpatialize = alIsExtensionPresent("AL_SOFT_source_spatialize");
    dev.hasLoopPoints = alIsExtensionPresent("AL_SOFT_loop_points");
    dev.hasRadius = alIsExtensionPresent("AL_EXT_SOURCE_RADIUS");
    dev.deferUpdates = nullptr;
    dev.processUpdates = nullptr;
    if (alIsExtensionPresent("AL_SOFT_deferred_updates")) {
        dev.deferUpdates = (LPALDEFERUPDATESSOFT)alGetProcAddress("alDeferUpdatesSOFT");
        dev.processUpdates = (LPALPROCESSUPDATESSOFT)alGetProcAddress("alProcessUpdatesSOFT");
    }
    // Deferring without being able to process would hold updates back, so both functions must be
    // found.
    dev.hasDeferred = dev.deferUpdates && dev.processUpdates;
    dev.reopen = nullptr;
    if (alcIsExtensionPresent(dev.device, "ALC_SOFT_reopen_device"))
        dev.reopen = (ReopenDeviceFn)alcGetProcAddress(dev.device, "alcReopenDeviceSOFT");
}

static void FindLibraryPath(void)
{
    dev.libraryPath[0] = 0;
    Dl_info info;
    if (dladdr((void *)&alcOpenDevice, &info) && info.dli_fname)
        snprintf(dev.libraryPath, sizeof(dev.libraryPath), "%s", info.dli_fname);
}

// Marks the output cvars as applied. s_dv_gain is not among them, since S_SetListenerMute handles
// it and clears its flag.
static void ClearModifiedOutputCvars(void)
{
    for (Cvar *var : {s_cvar.refresh, s_cvar.rate, s_cvar.limiter, s_cvar.hrtf, s_cvar.device})
        if (var)
            var->modified = 0;
}

// Returns false with device and context closed and null again if the device, context or voices
// cannot be made. A missing tone source is not fatal: the test tone is then simply unavailable.
bool S_OpenDevice(const char *captureName)
{
    SysQuitSignalsHeld held;  // OpenAL's threads leave the quit signals to the main thread
    // Has to come before the first OpenAL call, as the library takes up its configuration at first
    // use.
    SetUpCapture(captureName);

    const char *chosen = ChosenDeviceName();
    if (chosen) {
        dev.device = alcOpenDevice(chosen);
        if (!dev.device)
            S_Printf("DVsnd: cannot open \"%s\", using the default output\n", chosen);
    }
    if (!dev.device) {
        dev.device = alcOpenDevice(nullptr);
        if (!dev.device) {
            S_Printf("DVsnd: alcOpenDevice failed\n");
            return false;
        }
    }

    // The list is built after the device is open because some pairs depend on its extensions, and
    // before the context, which is created with it.
    RebuildAttributes();
    dev.context = alcCreateContext(dev.device, dev.attrs);
    if (!dev.context || !alcMakeContextCurrent(dev.context)) {
        S_Printf("DVsnd: cannot create an OpenAL context\n");
        if (dev.context)
            alcDestroyContext(dev.context);
        alcCloseDevice(dev.device);
        dev.device = nullptr;
        dev.context = nullptr;
        return false;
    }

    // Drops any stale error, which the check after alGenSources would otherwise take for a failure
    // to create the voices.
    alGetError();
    alDistanceModel(AL_NONE);
    alDopplerFactor(0.0f);
    float gain = S_CvarValue(s_cvar.gain, 1);
    alListenerf(AL_GAIN, gain >= 0 ? gain : 1.0f);
    dev.lastMuted = 0;
    RecordExtensions();
    FindResampler();

    alGenSources(SND_VOICES, dev.sources);
    if (alGetError() != AL_NO_ERROR) {
        // Zeroed names tell S_CloseDevice that there are no voice sources to stop or delete.
        memset(dev.sources, 0, sizeof(dev.sources));
        S_Printf("DVsnd: cannot create %d voices\n", SND_VOICES);
        S_CloseDevice();
        return false;
    }
    for (ALuint source : dev.sources)
        SetUpSource(source);
    S_ResetVoiceMemory();
    alGenSources(1, &dev.toneSource);
    if (alGetError() != AL_NO_ERROR) {
        dev.toneSource = 0;
    } else {
        SetUpSource(dev.toneSource);
        if (dev.hasSpatialize)
            alSourcei(dev.toneSource, AL_SOURCE_SPATIALIZE_SOFT, AL_FALSE);
    }

    alGetError();
    ReadBackDeviceState();
    dev.checkTime = S_Milliseconds();
    dev.reopenCount = 0;
    FindLibraryPath();
    BuildDescription();
    S_Printf("DVsnd %s: %s, %s\n", SND_VERSION, dev.description, dev.libraryPath);
    // The device has just been opened with these values; flags left set would make
    // S_ApplyOutputSettings reset it for nothing.
    ClearModifiedOutputCvars();
    return true;
}

// Also cleans up a partly opened device, testing each piece before releasing it. The order
// matters: sources let go of their buffers before those are deleted, the reverb shuts down while
// the context is still current, and the context goes before its device.
void S_CloseDevice(void)
{
    if (dev.context) {
        for (ALuint &source : dev.sources) {
            if (!source)
                continue;
            alSourceStop(source);
            alSourcei(source, AL_BUFFER, 0);
        }
        // alGenSources creates all the requested sources or none, so the first name speaks for the
        // whole array.
        if (dev.sources[0])
            alDeleteSources(SND_VOICES, dev.sources);
        memset(dev.sources, 0, sizeof(dev.sources));
        if (dev.toneSource) {
            alSourceStop(dev.toneSource);
            alSourcei(dev.toneSource, AL_BUFFER, 0);
            alDeleteSources(1, &dev.toneSource);
        }
        if (dev.toneBuffer)
            alDeleteBuffers(1, &dev.toneBuffer);
        dev.toneSource = dev.toneBuffer = 0;
        alGetError();
        S_ShutdownReverb();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(dev.context);
    }
    if (dev.device)
        alcCloseDevice(dev.device);
    dev.device = nullptr;
    dev.context = nullptr;
    dev.deferring = false;
}

// ---- keeping the device healthy

void S_CheckDevice(void)
{
    if (!dev.device)
        return;
    uint32_t now = S_Milliseconds();
    // Unsigned subtraction stays right when the millisecond counter wraps: with checkTime
    // 4294967000 and now 100 the difference is 396, so the check waits.
    if (now - dev.checkTime < SND_CHECK_INTERVAL_MS)
        return;
    dev.checkTime = now;
    if (!alcIsExtensionPresent(dev.device, "ALC_EXT_disconnect"))
        return;
    ALCint connected = 1;
    alcGetIntegerv(dev.device, ALC_CONNECTED, 1, &connected);
    if (connected || !dev.reopen)
        return;  // without a reopen a lost device stays silent
    RebuildAttributes();
    SysQuitSignalsHeld held;
    if (!dev.reopen(dev.device, nullptr, dev.attrs))
        return;  // tried again at the next check
    dev.reopenCount++;
    ReadBackDeviceState();
    S_Printf("DVsnd: sound device lost, reopened on the default output (%d Hz)\n", dev.frequency);
}

static bool Modified(const Cvar *var)
{
    return var && var->modified;
}

// Applies changed output cvars to the running device. A new device name needs a reopen; other
// settings use a reset where available, or else a reopen under the same name. The rebuilt
// attributes cover both kinds of change, so one call is enough when they come together.
void S_ApplyOutputSettings(void)
{
    if (!dev.device)
        return;
    bool deviceChanged = Modified(s_cvar.device);
    bool settingsChanged =
        Modified(s_cvar.hrtf) || Modified(s_cvar.limiter) || Modified(s_cvar.rate) || Modified(s_cvar.refresh);
    // Cleared before the attempt, so a setting that fails is reported once and not retried until a
    // cvar changes again.
    ClearModifiedOutputCvars();
    if (deviceChanged && dev.capture) {
        S_Printf("DVsnd: s_dv_device is ignored while s_dv_wavefile captures the output\n");
        // Only the device change is dropped; a changed rate, refresh, limiter or HRTF setting
        // still goes ahead during a capture.
        deviceChanged = false;
    }
    if (!deviceChanged && !settingsChanged)
        return;
    RebuildAttributes();

    SysQuitSignalsHeld held;
    bool ok = false;
    if (deviceChanged) {
        if (!dev.reopen) {
            S_Printf("DVsnd: this OpenAL cannot switch devices live, use snd_restart\n");
            return;
        }
        const char *chosen = ChosenDeviceName();
        ok = dev.reopen(dev.device, chosen, dev.attrs);
        // A null name already meant the default output, so a second try makes sense only after a
        // named device failed.
        if (!ok && chosen) {
            S_Printf("DVsnd: cannot open \"%s\", using the default output\n", chosen);
            ok = dev.reopen(dev.device, nullptr, dev.attrs);
        }
    } else {
        auto reset = (LPALCRESETDEVICESOFT)alcGetProcAddress(dev.device, "alcResetDeviceSOFT");
        // alcResetDeviceSOFT belongs to the HRTF extension, hence that test even when another
        // setting changed.
        if (alcIsExtensionPresent(dev.device, "ALC_SOFT_HRTF") && reset)
            ok = reset(dev.device, dev.attrs);
        else if (dev.reopen)
            ok = dev.reopen(dev.device, ChosenDeviceName(), dev.attrs);
    }
    if (!ok) {
        S_Printf("DVsnd: the new output settings did not apply, use snd_restart\n");
        return;
    }
    ReadBackDeviceState();
    BuildDescription();
    S_Printf("DVsnd: output now %s\n", dev.description);
}

// Sends the listener gain only when the mute state or s_dv_gain has changed. A gain changed while
// muted still sends 0 and clears the flag; nothing is lost, because unmuting reads the cvar
// afresh. A negative gain counts as 1.
void S_SetListenerMute(int muted)
{
    float gain = S_CvarValue(s_cvar.gain, 1);
    if (gain < 0)
        gain = 1;
    if (!dev.context)
        return;
    if (muted == dev.lastMuted && !Modified(s_cvar.gain))
        return;
    alListenerf(AL_GAIN, muted ? 0.0f : gain);
    dev.lastMuted = muted;
    if (s_cvar.gain)
        s_cvar.gain->modified = 0;
}

void S_PauseDevice(int pause)
{
    if (!dev.context || !alcIsExtensionPresent(dev.device, "ALC_SOFT_pause_device"))
        return;
    auto fn = (LPALCDEVICEPAUSESOFT)alcGetProcAddress(dev.device, pause ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT");
    if (fn)
        fn(dev.device);
}

// Pair with S_EndDeferred. Source changes made in between take effect together; without the
// extension they apply at once and both calls still work.
void S_BeginDeferred(void)
{
    dev.deferring = dev.context && dev.hasDeferred;
    if (dev.deferring)
        dev.deferUpdates();
}

void S_EndDeferred(void)
{
    if (dev.deferring)
        dev.processUpdates();
    dev.deferring = false;
    // Discards errors left by the batch, so a later alGetError check does not inherit them.
    if (dev.context)
        alGetError();
}

// May be called repeatedly, since it acts only when the wanted and the actual state differ. The
// buffer is built at the first start, reused afterwards and freed by S_CloseDevice.
void S_UpdateTestTone(int on)
{
    if (!dev.context || !dev.toneSource)
        return;
    ALint state = AL_STOPPED;
    alGetSourcei(dev.toneSource, AL_SOURCE_STATE, &state);
    if (on && state != AL_PLAYING) {
        if (!dev.toneBuffer) {
            static int16_t tone[SND_TONE_SAMPLES];
            for (int i = 0; i < SND_TONE_SAMPLES; i++)
                tone[i] = (int16_t)(sinf((float)i * 0.1f) * SND_TONE_AMPLITUDE);
            alGenBuffers(1, &dev.toneBuffer);
            // alBufferData copies the samples, so the static array is not needed by OpenAL after
            // this call.
            alBufferData(dev.toneBuffer, AL_FORMAT_MONO16, tone, (ALsizei)sizeof(tone), SND_PAINT_RATE);
            alSourcei(dev.toneSource, AL_BUFFER, (ALint)dev.toneBuffer);
            alSourcei(dev.toneSource, AL_LOOPING, AL_TRUE);
        }
        alSourcef(dev.toneSource, AL_GAIN, 1.0f);
        alSourcePlay(dev.toneSource);
    } else if (!on && state == AL_PLAYING) {
        alSourceStop(dev.toneSource);
    }
}

// Counts the voices playing now and adds the description last built. The text is limited to 600
// characters, then cut again to the caller's size.
void S_DeviceSummary(char *out, int size)
{
    int playing = 0;
    if (dev.context)
        for (ALuint source : dev.sources) {
            ALint state = AL_STOPPED;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            playing += state == AL_PLAYING;
        }
    char text[SND_SUMMARY_MAX];
    snprintf(text, sizeof(text), "%s; %d voices playing, %d device reopens", dev.description, playing,
             dev.reopenCount);
    snprintf(out, (size_t)size, "%s", text);
}

bool S_LoopPointsAvailable(void)
{
    return dev.context && dev.hasLoopPoints;
}

bool S_SpatializeAvailable(void)
{
    return dev.context && dev.hasSpatialize;
}

bool S_SourceRadiusAvailable(void)
{
    return dev.context && dev.hasRadius;
}

// Returns 0, meaning no source, when the device is closed or the index lies outside 0 to
// SND_VOICES - 1. Names change when the device is closed and opened again, so they should not be
// kept across a restart.
unsigned S_VoiceSource(int voice)
{
    if (!dev.context || voice < 0 || voice >= SND_VOICES)
        return 0;
    return dev.sources[voice];
}

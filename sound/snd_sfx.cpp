// Sound records and registration: the table of sounds the game names, and their samples.
#include "sound/snd_local.h"

#include <AL/al.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "sound/snd_bounds.h"
#include "sound/snd_wav.h"

static const int SND_PLAY_NAME_MAX = 256;
static const int SND_PLAYER_MODEL_CONFIGSTRING = 1414;  // + entity number
static const int SND_LOCAL_VOLUME = 153;
static const float SND_LOUDNESS_TARGET = -14.0f;        // dB the normaliser pulls towards
static const float SND_NORMALIZE_LIMIT_DB = 6.0f;
static const int64_t SND_MAX_SAMPLES = INT32_MAX / 2;  // 16-bit PCM whose size fits an int

// A handle is the record's place + 1 in its low bits and the count of names the record held
// before in the rest: a handle kept past its record's reuse names nothing rather than another sound.
static const int SND_HANDLE_INDEX_BITS = 10;
static const SoundHandle SND_HANDLE_INDEX_MASK = (1u << SND_HANDLE_INDEX_BITS) - 1;
static const uint32_t SND_GENERATION_MASK = UINT32_MAX >> SND_HANDLE_INDEX_BITS;
static_assert(SND_MAX_SFX < (int)SND_HANDLE_INDEX_MASK, "every place + 1 fits the handle's low bits");

static sfx_t s_sfx[SND_MAX_SFX];
static int s_numSfx;
static uint64_t s_starts;        // channel starts and namings: which record was started least lately
static int s_fullToldIn = -1;    // the registration in which a full table was told

// ---- names and records

// Lower case, "/" separators, no leading slash; a bad name prints a line and gives false.
static bool NormalizeName(const char *name, char *out)
{
    if (!name) {
        S_Printf("S_FindName: NULL\n");
        return false;
    }
    if (name[0] == '/' || name[0] == '\\')
        name++;
    if (!name[0]) {
        S_Printf("S_FindName: empty name\n");
        return false;
    }
    size_t len = strnlen(name, SND_MAX_QPATH);
    if (len >= (size_t)SND_MAX_QPATH) {
        S_Printf("Sound name too long: %.*s...\n", SND_MAX_QPATH, name);
        return false;
    }
    for (size_t i = 0; i <= len; i++) {
        char c = name[i];
        out[i] = c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    return true;
}

static void FreeSample(sfx_t *sfx)
{
    sndsample_t *s = sfx->sample;
    if (!s)
        return;
    S_DeleteBuffer(s->buffer);
    S_DeleteBuffer(s->noLoopBuffer);
    free(s->pcm);
    free(s);
    sfx->sample = nullptr;
}

// The record cleared; the handles of the name it held name nothing from now on.
static void FreeRecord(sfx_t *sfx)
{
    FreeSample(sfx);
    uint32_t generation = (sfx->generation + 1) & SND_GENERATION_MASK;
    *sfx = sfx_t{};
    sfx->generation = generation;
}

// Stops what plays it and clears it.
static void DropRecord(sfx_t *sfx)
{
    S_StopSfx(sfx);
    S_AmbientForgetSfx(sfx);
    FreeRecord(sfx);
}

// The file a sound's sample is read from: "sound/<name>", or what follows a leading "#"; false
// when it would not fit a path (a cut path would name another file).
static bool SamplePath(const char *name, char *path, size_t size)
{
    int n = name[0] == '#' ? snprintf(path, size, "%s", name + 1) : snprintf(path, size, "sound/%s", name);
    return n >= 0 && (size_t)n < size;
}

// A name whose sample is refused (missing, past its bound or damaged, as the memory of refused
// files keeps it) or can have none; a placeholder ("*") is no file and never refused.
static bool SampleRefused(const char *normalized)
{
    if (normalized[0] == '*')
        return false;
    char path[SND_MAX_QPATH];
    return !SamplePath(normalized, path, sizeof(path)) || S_FileRefused(path);
}

// One the level's registration named: it stays for the level, whoever names sounds after it.
static bool RegisteredNow(const sfx_t *sfx)
{
    return sfx->registeredIn && sfx->registeredIn == snd.registrationSequence;
}

// A full table: the record started least lately that no channel plays, no start waits for and the
// current registration did not name gives its place, so that names from outside never leave the
// player's own without one. The table's line is said once a registration; null when every record
// is held.
static sfx_t *TakeLeastRecent(void)
{
    if (s_fullToldIn != snd.registrationSequence) {
        S_Printf("S_FindName: out of sfx_t\n");
        s_fullToldIn = snd.registrationSequence;
    }
    bool inUse[SND_MAX_SFX] = {};
    S_MarkSfxInUse(inUse);
    sfx_t *oldest = nullptr;
    for (int i = 0; i < s_numSfx; i++) {
        sfx_t *sfx = &s_sfx[i];
        if (sfx->name[0] && !inUse[i] && !RegisteredNow(sfx) && (!oldest || sfx->lastStarted < oldest->lastStarted))
            oldest = sfx;
    }
    if (oldest)
        DropRecord(oldest);
    return oldest;
}

// A fresh record in the first free slot, appended, or in the place a full table gives; null when
// every record is held. It is the server's when the server names it.
static sfx_t *NewRecord(const char *normalized)
{
    int i = 0;
    while (i < s_numSfx && s_sfx[i].name[0])
        i++;
    sfx_t *sfx;
    if (i < s_numSfx)
        sfx = &s_sfx[i];
    else if (s_numSfx < SND_MAX_SFX)
        sfx = &s_sfx[s_numSfx++];
    else if (!(sfx = TakeLeastRecent()))
        return nullptr;
    uint32_t generation = sfx->generation;  // counted when its last name went
    FreeSample(sfx);
    *sfx = sfx_t{};
    sfx->generation = generation;
    snprintf(sfx->name, sizeof(sfx->name), "%s", normalized);
    sfx->registrationSequence = snd.registrationSequence;
    sfx->registeredIn = snd.registering ? snd.registrationSequence : 0;
    sfx->servers = S_NamedByServer();
    sfx->lastStarted = ++s_starts;
    return sfx;
}

// The record of the name, or with create a new one, made set when given. A name whose sample is
// refused takes no record: names a server sends again and again, damaged or missing, cannot fill
// the table for the sounds still to come.
static sfx_t *FindRecord(const char *name, bool create, bool *made)
{
    char normalized[SND_MAX_QPATH];
    if (!NormalizeName(name, normalized))
        return nullptr;
    for (int i = 0; i < s_numSfx; i++)
        if (!strcmp(s_sfx[i].name, normalized))
            return &s_sfx[i];
    if (!create || SampleRefused(normalized))
        return nullptr;
    sfx_t *sfx = NewRecord(normalized);
    if (made)
        *made = sfx != nullptr;
    return sfx;
}

sfx_t *S_FindSfx(const char *name, bool create) { return FindRecord(name, create, nullptr); }

// The record of a sound asked for now, stamped with the registration and loaded unless one is
// under way. A new name whose sample does not load gives its record back at once: only the
// registration's own records (the handles a level's configstrings keep) outlive a refusal. A name
// the player or the engine asks for is theirs from then on, whoever named it first.
static sfx_t *RegisterRecord(const char *name)
{
    bool made = false;
    sfx_t *sfx = FindRecord(name, true, &made);
    if (!sfx)
        return nullptr;
    sfx->registrationSequence = snd.registrationSequence;
    if (snd.registering)
        sfx->registeredIn = snd.registrationSequence;
    if (!made && !S_NamedByServer())
        sfx->servers = false;
    if (snd.registering || sfx->name[0] == '*' || S_LoadSample(sfx) || !made)
        return sfx;
    FreeRecord(sfx);
    return nullptr;
}

sfx_t *S_SfxFromHandle(SoundHandle handle)
{
    SoundHandle place = handle & SND_HANDLE_INDEX_MASK;
    if (place == 0 || place > (SoundHandle)s_numSfx)
        return nullptr;
    sfx_t *sfx = &s_sfx[place - 1];
    if (!sfx->name[0] || handle >> SND_HANDLE_INDEX_BITS != sfx->generation)
        return nullptr;
    return sfx;
}

SoundHandle S_HandleOfSfx(const sfx_t *sfx)
{
    if (!sfx)
        return SOUND_HANDLE_NONE;
    return sfx->generation << SND_HANDLE_INDEX_BITS | (SoundHandle)(S_SfxIndex(sfx) + 1);
}

int S_SfxIndex(const sfx_t *sfx) { return (int)(sfx - s_sfx); }

void S_NoteStarted(sfx_t *sfx) { sfx->lastStarted = ++s_starts; }

void S_ResetSfx(void)
{
    S_ForgetOwnRefusals();
    for (int i = 0; i < SND_MAX_SFX; i++) {
        FreeSample(&s_sfx[i]);
        s_sfx[i] = sfx_t{};
    }
    s_numSfx = 0;
    s_fullToldIn = -1;
}

void S_FreeAllSfx(void)
{
    S_ForgetOwnRefusals();
    for (int i = 0; i < s_numSfx; i++)
        if (s_sfx[i].name[0])
            FreeRecord(&s_sfx[i]);
    s_numSfx = 0;
}

// ---- registration

SND_EXPORT void S_BeginRegistration(void)
{
    snd.registrationSequence++;
    snd.registering = 1;
    S_ForgetOwnRefusals();
}

SND_EXPORT SoundHandle S_RegisterSound(const char *name)
{
    if (!snd.started)
        return SOUND_HANDLE_NONE;
    return S_HandleOfSfx(RegisterRecord(name));
}

SND_EXPORT SoundHandle S_FindName(const char *name, int create)
{
    if (!snd.started)
        return SOUND_HANDLE_NONE;
    return S_HandleOfSfx(S_FindSfx(name, create != 0));
}

SND_EXPORT void S_FreeSound(SoundHandle handle)
{
    if (sfx_t *sfx = snd.started ? S_SfxFromHandle(handle) : nullptr)
        DropRecord(sfx);
}

SND_EXPORT int S_SoundHandleLive(SoundHandle handle)
{
    return snd.started && S_SfxFromHandle(handle) != nullptr;
}

// Whatever the connection's server alone named goes with the connection: its sounds (and the
// players' models' sounds built from its configstrings), its ambient and music sets.
SND_EXPORT void S_EndConnection(void)
{
    if (!snd.started)
        return;
    for (int i = 0; i < s_numSfx; i++)
        if (s_sfx[i].name[0] && s_sfx[i].servers)
            DropRecord(&s_sfx[i]);
    S_AmbientEndConnection();
    S_MusicEndConnection();
    s_fullToldIn = -1;
}

SND_EXPORT void S_EndRegistration(void)
{
    if (!snd.started)
        return;
    for (int i = 0; i < s_numSfx; i++) {
        sfx_t *sfx = &s_sfx[i];
        if (sfx->name[0] && sfx->registrationSequence != snd.registrationSequence)
            DropRecord(sfx);
    }
    int named = 0, loaded = 0;
    for (int i = 0; i < s_numSfx; i++) {
        if (!s_sfx[i].name[0])
            continue;
        named++;
        loaded += S_LoadSample(&s_sfx[i]) != nullptr;
    }
    snd.registering = 0;
    S_AmbientBindWaves();
    if (S_ClientViewPresent())
        S_SetMapReverb(S_ConfigString(36));
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: registration %d: %d sounds, %d loaded\n", snd.registrationSequence, named, loaded);
}

// ---- player sounds

// The model of an entity's player configstring: after the first "\", up to a "/"; false when
// there is none and the model is "male".
static bool PlayerModel(int entnum, char *model, size_t size)
{
    model[0] = 0;
    int index = SND_PLAYER_MODEL_CONFIGSTRING + S_EntityNumber(entnum);
    if (index >= 0 && index < SOUND_CONFIGSTRINGS) {
        const char *slash = strchr(S_ConfigString(index), '\\');
        if (slash) {
            snprintf(model, size, "%.63s", slash + 1);
            if (char *cut = strchr(model, '/'))
                *cut = 0;
        }
    }
    if (model[0])
        return true;
    snprintf(model, size, "male");
    return false;
}

sfx_t *S_RegisterSexedSound(int entnum, sfx_t *sfx)
{
    char model[SND_MAX_QPATH], base[SND_MAX_QPATH];
    // A model a server's configstring names makes names of the server's; the placeholder's own
    // name is copied, as a full table may give its record to the name resolved here.
    std::optional<SndServerNames> servers;
    if (PlayerModel(entnum, model, sizeof(model)))
        servers.emplace();
    snprintf(base, sizeof(base), "%s", sfx->name + 1);
    char sexed[SND_MAX_QPATH * 2];
    snprintf(sexed, sizeof(sexed), "#players/%s/%s", model, base);
    if (strlen(sexed) >= (size_t)SND_MAX_QPATH) {
        // A long model name from a server would not fit a record: the male sound plays.
        snprintf(model, sizeof(model), "male");
        snprintf(sexed, sizeof(sexed), "#players/male/%s", base);
        if (strlen(sexed) >= (size_t)SND_MAX_QPATH)
            return nullptr;
    }
    // The model's own sound when it has one that loads, else the male sound under its own name:
    // a model without it takes no record, however many models a server names.
    sfx_t *found = S_FindSfx(sexed, false);
    if (!found && !SampleRefused(sexed)) {
        if (S_FileExists(sexed + 1))
            found = RegisterRecord(sexed);
        else
            S_NoteFileRefused(sexed + 1, -1);
    }
    if (!found) {
        char male[SND_MAX_QPATH * 2];
        snprintf(male, sizeof(male), "player/male/%s", base);
        found = strlen(male) < (size_t)SND_MAX_QPATH ? RegisterRecord(male) : nullptr;
    }
    if (found && S_DebugBit(SND_DEBUG_STARTS))
        S_Printf("DVsnd: *%s on entity %d -> %s\n", base, entnum, found->name);
    return found;
}

// ---- samples

void S_DeleteBuffer(unsigned buffer)
{
    if (buffer && alcGetCurrentContext())
        alDeleteBuffers(1, &buffer);
}

unsigned S_MakeBuffer(const uint8_t *pcm, int samples, int width, int rate, int loopStart)
{
    if (samples <= 0 || rate <= 0 || !alcGetCurrentContext())
        return 0;
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR)
        return 0;
    alBufferData(buffer, width == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16, pcm, samples * width, rate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    if (loopStart > 0 && loopStart < samples && S_LoopPointsAvailable()) {
        ALint points[2] = {loopStart, samples};
        alBufferiv(buffer, AL_LOOP_POINTS_SOFT, points);
        alGetError();
    }
    return buffer;
}

unsigned S_NoLoopBuffer(sndsample_t *s)
{
    if (!s->noLoopBuffer && s->pcm)
        s->noLoopBuffer = S_MakeBuffer(s->pcm, s->samples, s->width, s->rate, -1);
    return s->noLoopBuffer;
}

static sndsample_t *NewSample(int samples, int rate, int width)
{
    sndsample_t *s = (sndsample_t *)calloc(1, sizeof(sndsample_t));
    s->samples = samples;
    s->rate = rate;
    s->width = width;
    s->size = samples * width;
    s->loopStart = -1;
    s->paintedLength = (int)std::min<int64_t>((int64_t)samples * SND_PAINT_RATE / rate, INT32_MAX);
    return s;
}

static bool IsVoicePath(const char *path)
{
    for (const char *prefix : {"sound/cin/", "sound/speech/", "sound/enemy/"})
        if (!strncasecmp(path, prefix, strlen(prefix)))
            return true;
    return false;
}

static sndsample_t *LoadAdpcm(const char *path, uint8_t *file, int len)
{
    int32_t rate = len >= 4 ? (int32_t)(file[0] | file[1] << 8 | file[2] << 16 | (uint32_t)file[3] << 24) : 0;
    if (len < 4 || rate <= 0) {
        S_FreeFile(file);
        return nullptr;
    }
    int64_t n = std::max<int64_t>(1, 2 * (int64_t)len - 46);
    if (n > SND_MAX_SAMPLES) {  // its size in bytes must fit the record
        S_FreeFile(file);
        return nullptr;
    }
    int16_t *pcm = (int16_t *)calloc((size_t)n + 1, sizeof(int16_t));
    S_DecodeImaAdpcm(file + 4, (size_t)len - 4, pcm, n);
    S_FreeFile(file);
    sndsample_t *s = NewSample((int)n, rate, 2);
    s->loudness = S_MeasureLoudness((const uint8_t *)pcm, n, 2);
    s->adpcm = 1;
    s->voice = IsVoicePath(path);
    s->buffer = S_MakeBuffer((const uint8_t *)pcm, s->samples, 2, rate, -1);
    free(pcm);
    if (!s->buffer) {
        free(s);
        return nullptr;
    }
    return s;
}

static sndsample_t *LoadWav(const sfx_t *sfx, uint8_t *file, int len)
{
    WavInfo info;
    WavResult r = S_ParseWavInfo(file, (size_t)len, &info);
    static const char *const problems[] = {nullptr, "Missing RIFF/WAVE chunks\n", "Missing fmt chunk\n",
                                           "Microsoft PCM format only\n", "Missing data chunk\n"};
    if (r == WAV_BAD_LOOP) {
        S_Printf("Sound %s has a bad loop length\n", sfx->name);
        S_FreeFile(file);
        return nullptr;
    }
    if (r != WAV_OK) {
        // Named, and not called stereo: a refused file is told once, as what it is.
        S_Printf("%s: %s", sfx->name, problems[r]);
        S_FreeFile(file);
        return nullptr;
    }
    if (info.channels != 1) {
        S_Printf("%s is a stereo sample\n", sfx->name);
        S_FreeFile(file);
        return nullptr;
    }
    if (info.rate <= 0 || (info.width != 1 && info.width != 2) || info.samples <= 0) {
        S_FreeFile(file);
        return nullptr;
    }
    if (info.samples > SND_MAX_SAMPLES) {
        S_FreeFile(file);
        return nullptr;
    }
    int samples = (int)info.samples;
    size_t bytes = (size_t)samples * (size_t)info.width;
    uint8_t *pcm = (uint8_t *)calloc(bytes + 2, 1);
    size_t present = info.dataOffset < len ? (size_t)(len - info.dataOffset) : 0;
    size_t copied = std::min(present, bytes);
    if (copied)
        memcpy(pcm, file + info.dataOffset, copied);
    if (info.width == 1)
        memset(pcm + copied, 128, bytes - copied);
    S_FreeFile(file);

    sndsample_t *s = NewSample(samples, info.rate, info.width);
    s->loudness = S_MeasureLoudness(pcm, samples, info.width);
    s->loopStart = info.loopStart >= 0 && info.loopStart < samples ? (int)info.loopStart : -1;
    s->buffer = S_MakeBuffer(pcm, samples, info.width, info.rate, s->loopStart);
    if (!s->buffer) {
        free(pcm);
        free(s);
        return nullptr;
    }
    if (s->loopStart >= 1)
        s->pcm = pcm;  // for the no-loop buffer of looping channels
    else
        free(pcm);
    return s;
}

sndsample_t *S_LoadSample(sfx_t *sfx)
{
    if (!sfx || sfx->name[0] == '*')
        return nullptr;
    if (sfx->sample)
        return sfx->sample;
    char path[SND_MAX_QPATH];
    if (!SamplePath(sfx->name, path, sizeof(path))) {
        S_DPrintf("Couldn't load %s\n", sfx->name);
        return nullptr;
    }
    // A refused sample (missing, too long or damaged) is read and told once, however often a
    // channel, a loop or a freed and registered again record asks for it, until a file comes.
    if (S_FileRefused(path))
        return nullptr;
    void *data = nullptr;
    int len = S_LoadFileWithin(path, SND_SAMPLE_FILE_MAX, &data);
    if (len < 0 || !data) {
        if (len < 0)
            S_DPrintf("Couldn't load %s\n", path);
    } else {
        size_t plen = strlen(path);
        if (plen > 3 && !strcmp(path + plen - 4, ".adp"))
            sfx->sample = LoadAdpcm(path, (uint8_t *)data, len);
        else
            sfx->sample = LoadWav(sfx, (uint8_t *)data, len);
    }
    if (!sfx->sample)
        S_NoteFileRefused(path, len);
    return sfx->sample;
}

float S_NormalizeGain(const sndsample_t *sample)
{
    float amount = S_CvarValue(s_cvar.normalize, 0);
    if (amount <= 0 || !sample || sample->loudness <= -98.0f)
        return 1.0f;
    float d = (SND_LOUDNESS_TARGET - sample->loudness) * std::min(1.0f, amount);
    d = std::clamp(d, -SND_NORMALIZE_LIMIT_DB, SND_NORMALIZE_LIMIT_DB);
    return powf(10.0f, d / 20.0f);
}

// ---- commands and local sounds

// Finds or creates, stamps and loads a sound the player asked for by name.
static sfx_t *LocalSound(const char *name) { return RegisterRecord(name); }

SND_EXPORT void S_StartLocalSound(const char *name)
{
    if (!snd.started)
        return;
    if (sfx_t *sfx = LocalSound(name))
        S_StartChannel(nullptr, S_PlayerNumber() + 1, 0, sfx, SND_LOCAL_VOLUME, 1.0f, 0.0f);
}

void S_Play_f(void)
{
    for (int i = 1; i < snd_engine.Cmd_Argc(); i++) {
        const char *arg = snd_engine.Cmd_Argv(i);
        char name[SND_PLAY_NAME_MAX];
        if (!strchr(arg, '.'))
            snprintf(name, sizeof(name), "%s.wav", arg);
        else
            snprintf(name, sizeof(name), "%s", arg);
        if (!snd.started)
            continue;
        if (sfx_t *sfx = LocalSound(name))
            S_StartChannel(nullptr, S_PlayerNumber() + 1, 0, sfx, SND_LOCAL_VOLUME, 1.0f, 0.0f);
    }
}

void S_SoundList_f(void)
{
    int total = 0;
    for (int i = 0; i < s_numSfx; i++) {
        const sfx_t *sfx = &s_sfx[i];
        if (!sfx->name[0] || !sfx->registrationSequence)
            continue;
        if (const sndsample_t *s = sfx->sample) {
            S_Printf("%s(%2db %5d Hz) %6i : %s\n", s->loopStart >= 0 ? "L" : " ", s->width * 8, s->rate, s->size,
                     sfx->name);
            total += s->size;
        } else if (sfx->name[0] == '*') {
            S_Printf("  placeholder : %s\n", sfx->name);
        } else {
            S_Printf("  not loaded  : %s\n", sfx->name);
        }
    }
    S_Printf("Total resident: %i\n", total);
}

void S_Levels_f(void)
{
    for (int i = 0; i < s_numSfx; i++) {
        const sfx_t *sfx = &s_sfx[i];
        if (sfx->name[0] && sfx->registrationSequence && sfx->sample)
            S_Printf("%6.1f dB  x%.2f  %s\n", sfx->sample->loudness, S_NormalizeGain(sfx->sample), sfx->name);
    }
}

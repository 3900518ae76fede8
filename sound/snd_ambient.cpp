// Ambient sets: the level's general and point ambient sounds, and the entities' loop sounds.
#include "sound/snd_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sound/snd_bounds.h"
#include "sound/snd_sets.h"

// Loads one set file into a static record and turns it into voices. S_RegisterAmbientSet reads the
// file with each wave unbound, so its sets are silent until S_AmbientBindWaves has matched the
// wave names to registered sounds. S_AmbientUpdate then has to run each frame: it follows the
// client's general set and walks the frame's entities as point sets or loop sounds. Loops are
// handed to S_AddLoopVoice again on each update under a stable key; one-shots go once to
// S_StartChannel and are timed in client milliseconds.
static const int SND_SWITCH_LONG_AGO = -100000;    // client ms: no crossfade after a load
static const int SND_CROSSFADE_MS = 2000;
static const float SND_CROSSFADE_RATE = 0.0005f;   // 1 / SND_CROSSFADE_MS
static const float SND_GENERAL_LOOP_SHARE = 0.4f;  // of half the volume range
// Loop voices are matched by sound and key, so the three users keep apart: entity loops use the
// bare entity number, point sets 65536 and up, general sets -1001 to -1255.
static const int SND_POINT_SET_KEY = 65536;        // + entity number
static const int SND_GENERAL_SET_KEY = -1000;      // - set number
static const int SND_LOOP_PHASE = 143117;          // painted samples between adjacent entities
static const float SND_POINT_DIST_MULT = 0.003f;
static const int SND_MAX_LOOP_SOUND = 511;
static const int SND_AMBIENT_ENTITIES = 1024;
// Indexed by the low three bits of an entity's sound byte. Volume reaches zero about 1 / value
// units past the full-volume distance: 333 for 0.003, 2000 for 0.0005. A value of 0 is heard
// everywhere without direction, and 1e9 is silent just past that distance.
static const float SND_LOOP_DIST_MULT[8] = {0.003f, 0.003f, 0.003f, 0.0005f, 0.00025f, 1e9f, 0.0f, 1e9f};

static struct {
    char fileName[SND_AMBIENT_NAME];
    int loaded;
    int onceLoaded;  // a set loaded since S_Init: entity loops play from then on
    bool servers;    // the connection's server named the set
    AmbientFile file;
    std::vector<sfx_t *> bound;  // per wave, or null
    int current, previous;
    int switchTime;
    int nextOneShot;
    int pointNext[SND_AMBIENT_ENTITIES];
    uint16_t debugKey[SND_AMBIENT_ENTITIES];
} amb;

// Leaves onceLoaded, pointNext and debugKey alone, so entity loops play on after the sets are
// gone.
static void FreeSets(void)
{
    amb.fileName[0] = 0;
    amb.loaded = 0;
    amb.file = AmbientFile{};
    amb.bound.clear();
    amb.current = amb.previous = 0;
    amb.switchTime = 0;
    amb.nextOneShot = 0;
}

static const ambientset_t *Set(int kind, int n)
{
    const std::vector<ambientset_t> &sets = amb.file.sets[kind];
    return n >= 0 && (size_t)n < sets.size() ? &sets[(size_t)n] : nullptr;
}

static const char *SetName(int kind, int n)
{
    const ambientset_t *s = Set(kind, n);
    return s ? s->name : "?";
}

// The record and sample of a wave the game registered, or null.
static sndsample_t *UsableWave(int wave, sfx_t **sfx)
{
    if (wave < 0 || (size_t)wave >= amb.bound.size() || !amb.bound[(size_t)wave])
        return nullptr;
    *sfx = amb.bound[(size_t)wave];
    return S_LoadSample(*sfx);
}

// Delays are in seconds, the result in client milliseconds: the random step is both the fraction
// of the range and its scale by 1000. With delays 5 to 15, r = 500 and cl = 20000 this gives 5000
// + 5000 + 20000 = 30000, ten seconds on.
static int NextTime(const ambientset_t *s, int cl)
{
    int r = S_RandomInt(0, 999);
    return S_Truncate(((double)s->maxDelay - s->minDelay) * r + ((double)s->minDelay * 1000 + cl));
}

static void SwitchGeneralSet(int number, int cl)
{
    amb.switchTime = cl;
    amb.previous = amb.current;
    amb.current = number & 0xff;
    if (const ambientset_t *s = Set(AMBIENT_GENERAL, amb.current))
        amb.nextOneShot = NextTime(s, cl);
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d cl=%d] general ambient set %d (%s) -> %d (%s)\n", snd.paintedTime, cl, amb.previous,
                 SetName(AMBIENT_GENERAL, amb.previous), amb.current, SetName(AMBIENT_GENERAL, amb.current));
}

SND_EXPORT void S_RegisterAmbientSet(const char *name)
{
    if (!snd.started)
        return;
    if (!name)
        name = "";
    // Done before the checks on the new file, so a failed registration leaves no sets from the
    // level before.
    FreeSets();
    // A set file that could not be used is read and told once, level after level, until a file
    // comes for it; a name that leaves the game folders names no file and is not kept.
    bool file = S_GamePathSafe(name);
    if (file && S_FileRefused(name))
        return;
    void *data = nullptr;
    int len = S_LoadFileWithin(name, SND_AMBIENT_FILE_MAX, &data);
    if (len < 0 || !data) {
        if (len < 0)
            S_Printf("Unable to locate %s - all ambient sounds will be disabled\n", name);
        if (file)
            S_NoteFileRefused(name, len);
        return;
    }
    const uint8_t *bytes = (const uint8_t *)data;
    int version = len > 0 ? bytes[0] : -1;
    bool ok = version == SND_SET_VERSION && S_ParseAmbientFile(bytes, (size_t)len, &amb.file);
    S_FreeFile(data);
    if (!ok) {
        if (version != SND_SET_VERSION)
            S_Printf("Invalid version (%d) for Ambient Sound Set %s (Should be %d)\n", version, name, SND_SET_VERSION);
        else
            S_Printf("DVsnd: %s is damaged - all ambient sounds will be disabled\n", name);
        if (file)
            S_NoteFileRefused(name, len);
        // Parsing writes straight into amb.file, so anything it stored before failing is dropped
        // here.
        FreeSets();
        return;
    }
    snprintf(amb.fileName, sizeof(amb.fileName), "%s", name);
    amb.servers = S_NamedByServer();
    amb.bound.assign(amb.file.waves.size(), nullptr);
    amb.loaded = 1;
    amb.onceLoaded = 1;
    amb.previous = amb.current = 0;
    amb.switchTime = SND_SWITCH_LONG_AGO;
    amb.nextOneShot = 0;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: ambient sets %s: %d waves, %d general, %d local, %d triggered\n", amb.fileName,
                 (int)amb.file.waves.size(), (int)amb.file.sets[AMBIENT_GENERAL].size(),
                 (int)amb.file.sets[AMBIENT_LOCAL].size(), (int)amb.file.sets[AMBIENT_TRIGGERED].size());
}

SND_EXPORT void S_SetGeneralAmbientSet(int set)
{
    if (!snd.started)
        return;
    set &= 0xff;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] S_SetGeneralAmbientSet(%d)\n", snd.paintedTime, set);
    // A call that comes too early is not queued: UpdateGeneralSet compares the client's own number
    // on each update and switches then.
    if (amb.loaded && S_ClientViewPresent() && set != amb.current)
        SwitchGeneralSet(set, S_ClientTime());
}

void S_ResetAmbient(void)
{
    FreeSets();
    // With this cleared, S_AmbientUpdate does nothing, entity loops included, until a file loads
    // again; S_FreeAmbient keeps it.
    amb.onceLoaded = 0;
    amb.switchTime = SND_SWITCH_LONG_AGO;
    memset(amb.pointNext, 0, sizeof(amb.pointNext));
    memset(amb.debugKey, 0, sizeof(amb.debugKey));
}

void S_FreeAmbient(void)
{
    FreeSets();
}

void S_AmbientEndConnection(void)
{
    if (amb.loaded && amb.servers)
        FreeSets();
}

void S_AmbientStatus(void)
{
    if (amb.loaded)
        S_Printf("ambient: %s, general set %d (%s), previous %d, next one-shot at %d\n", amb.fileName, amb.current,
                 SetName(AMBIENT_GENERAL, amb.current), amb.previous, amb.nextOneShot);
    else
        S_Printf("ambient: no set file%s\n", amb.onceLoaded ? " (one was loaded before)" : "");
}

void S_AmbientForgetSfx(const sfx_t *sfx)
{
    for (sfx_t *&b : amb.bound)
        if (b == sfx)
            b = nullptr;
}

void S_AmbientBindWaves(void)
{
    if (!amb.loaded)
        return;
    int bound = 0;
    for (size_t i = 0; i < amb.file.waves.size(); i++) {
        const std::string &name = amb.file.waves[i];
        // Cleared first, so that binding again leaves no old pointer where the name is skipped or
        // no longer found.
        amb.bound[i] = nullptr;
        // A name of slashes only would normalise to nothing: it names no sound.
        if (name.empty() || name.size() > 62 || name.find_first_not_of("/\\") == std::string::npos)
            continue;
        amb.bound[i] = S_FindSfx(name.c_str(), false);
        bound += amb.bound[i] != nullptr;
    }
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: ambient waves bound to registered sounds: %d of %d\n", bound, (int)amb.bound.size());
}

static void GeneralSetVoice(int n, float f)
{
    const ambientset_t *s = n > 0 ? Set(AMBIENT_GENERAL, n) : nullptr;  // set 0 is silence
    if (!s || S_AmbientLoopNone(s->loopWave))
        return;
    sfx_t *sfx;
    sndsample_t *sample = UsableWave(s->loopWave, &sfx);
    if (!sample)
        return;
    // With volumes 40 to 140: 100 / 2 * 0.4 + 40 = 60, and at f = 0.5 the voice gets 30.
    int base = S_Truncate((s->maxVolume - s->minVolume) / 2 * SND_GENERAL_LOOP_SHARE + s->minVolume);
    int volume = S_Truncate(base * (double)f);
    if (volume <= 0)
        return;
    SndSpatial spatial = {};
    spatial.volume = (float)volume;
    S_AddLoopVoice(sfx, sample, spatial, snd.paintedTime, SND_GENERAL_SET_KEY - n);
}

// A one-shot of a set, heard everywhere; entity number = the wave index.
static void OneShot(const ambientset_t *s, double f, const char *what, int entnum, int cl)
{
    int wave = s->shots[S_RandomInt(0, s->shotCount - 1)];
    int volume = S_Truncate((s->minVolume + S_RandomInt(0, s->maxVolume - s->minVolume)) * f);
    sfx_t *sfx;
    if (!UsableWave(wave, &sfx))
        return;
    if (S_DebugBit(SND_DEBUG_AMBIENT)) {
        if (entnum < 0)
            S_Printf("DVsnd: [p=%d cl=%d] %s one-shot %s vol %d\n", snd.paintedTime, cl, what, sfx->name, volume);
        else
            S_Printf("DVsnd: [p=%d cl=%d] %s one-shot ent %d %s vol %d\n", snd.paintedTime, cl, what, entnum,
                     sfx->name, volume);
    }
    // With channel 0 it overrides nothing, with attenuation 0 it counts as protected, and with
    // offset 0 it is due at once.
    S_StartChannel(nullptr, wave, 0, sfx, volume, 0, 0);
}

static void UpdateGeneralSet(int cl)
{
    // The client writes the low byte only; the set numbers are bytes.
    if ((S_GeneralAmbientSet() & 0xff) != amb.current)
        SwitchGeneralSet(S_GeneralAmbientSet(), cl);
    const ambientset_t *cur = amb.current > 0 ? Set(AMBIENT_GENERAL, amb.current) : nullptr;
    // The old loop fades out only beneath a new one; after a switch to set 0, or to a set without
    // a loop, neither is fed any more.
    if (cur && !S_AmbientLoopNone(cur->loopWave)) {
        int64_t t = (int64_t)cl - amb.switchTime;
        if (t >= SND_CROSSFADE_MS) {
            GeneralSetVoice(amb.current, 1);
        } else {
            // 500 ms after a switch d is 0.25 and the old set plays at 0.75. The floor holds d at
            // 0 if client time has gone back before the switch.
            float d = std::max(0.0f, (float)t * SND_CROSSFADE_RATE);
            GeneralSetVoice(amb.previous, 1 - d);
            GeneralSetVoice(amb.current, d);
        }
    }
    // Looked up again without the test for 0: set 0 has no loop, but one-shots it holds are
    // played.
    cur = Set(AMBIENT_GENERAL, amb.current);
    if (cl > amb.nextOneShot && cur && cur->shotCount > 0) {
        OneShot(cur, 1.0, "general", -1, cl);
        amb.nextOneShot = NextTime(cur, cl);
    }
}

static void UpdatePointSet(const SoundEntityState &e, int cl)
{
    const ambientset_t *s = Set(AMBIENT_LOCAL, e.sound);
    if (!s)
        return;
    const float *l = S_ListenerOrigin();
    float d[3] = {e.origin[0] - l[0], e.origin[1] - l[1], e.origin[2] - l[2]};
    float dist = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as negations so that a NaN distance or radius also returns; past here the division
    // is by a positive radius.
    if (!(s->radius > 0) || !(dist <= s->radius))
        return;
    double f = 1 - dist / s->radius;
    sfx_t *sfx;
    sndsample_t *sample = S_AmbientLoopNone(s->loopWave) ? nullptr : UsableWave(s->loopWave, &sfx);
    if (sample) {
        // Volumes 40 to 140 at a quarter of the radius give (40 + 50) * 0.75, cut to 67. Inside
        // the radius S_Spatialize takes nothing more off for distance, so f is the whole fall-off.
        int volume = S_Truncate((s->minVolume + (s->maxVolume - s->minVolume) / 2) * f);
        SndSpatial spatial = S_Spatialize(e.origin, volume, SND_POINT_DIST_MULT, s->radius);
        S_AddLoopVoice(sfx, sample, spatial, snd.paintedTime, e.number + SND_POINT_SET_KEY);
    }
    // The range test guards pointNext. An entity's time stands while the listener is outside its
    // radius, so a one-shot may come at once on return.
    if (e.number >= 0 && e.number < SND_AMBIENT_ENTITIES && cl > amb.pointNext[e.number] && s->shotCount > 0) {
        OneShot(s, f, "point", e.number, cl);
        amb.pointNext[e.number] = NextTime(s, cl);
    }
}

static void UpdateEntityLoop(const SoundEntityState &e, int phase)
{
    if (S_CvarValue(s_cvar.paused, 0) != 0 || e.sound < 1 || e.sound > SND_MAX_LOOP_SOUND)
        return;
    sfx_t *sfx = S_SfxFromHandle(S_ClientSoundHandle(e.sound));
    sndsample_t *sample = S_LoadSample(sfx);
    if (!sample)
        return;
    float origin[3];
    if (snd_engine.CL_GetEntitySoundOrigin && e.number >= 0 && e.number < SND_AMBIENT_ENTITIES)
        snd_engine.CL_GetEntitySoundOrigin(e.number, origin);
    else
        memcpy(origin, e.origin, sizeof(origin));
    // The byte holds the volume in its top five bits and the fall-off index in its low three: 0xFB
    // is volume 248 with index 3.
    SndSpatial spatial = S_Spatialize(origin, e.soundByte & 0xf8, SND_LOOP_DIST_MULT[e.soundByte & 7], 0);
    // The phase keeps one loop on neighbouring entities from sounding in step, and counts only
    // when a voice starts. The sum is made in double because it can pass the range of int.
    S_AddLoopVoice(sfx, sample, spatial, S_Truncate((double)snd.paintedTime + phase), e.number);
}

static void TraceEntity(const SoundEntityState &e, int cl)
{
    if (e.number < 0 || e.number >= SND_AMBIENT_ENTITIES)
        return;
    // Bit 8 of effects lands in bit 15; higher ones are cut off by the cast. Adding 1 keeps sound
    // 0 apart from a cleared entry: effects 0x100 with sound 4 gives 0x8005.
    uint16_t key = (uint16_t)(((uint32_t)e.effects & 0xff00) << 7 | (uint32_t)(e.sound + 1));
    if (key == amb.debugKey[e.number])
        return;
    amb.debugKey[e.number] = key;
    if (e.effects & SOUND_EF_POINT_AMBIENT) {
        const ambientset_t *s = amb.loaded ? Set(AMBIENT_LOCAL, e.sound) : nullptr;
        S_Printf("DVsnd: [p=%d cl=%d] point set ent %d set %d (%s) at %.0f %.0f %.0f\n", snd.paintedTime, cl,
                 e.number, e.sound, s ? s->name : "-", e.origin[0], e.origin[1], e.origin[2]);
    } else if (e.sound > 0) {
        S_Printf("DVsnd: [p=%d cl=%d] loop ent %d sound %d parm 0x%02x\n", snd.paintedTime, cl, e.number, e.sound,
                 e.soundByte);
    }
}

void S_AmbientUpdate(void)
{
    if (!S_ClientActive() || !amb.onceLoaded)
        return;
    int cl = S_ClientTime();
    if (amb.loaded)
        UpdateGeneralSet(cl);
    int count = S_FrameEntityCount();
    if (count < 0 || count > SND_AMBIENT_ENTITIES)
        count = 0;
    for (int i = 0; i < count; i++) {
        SoundEntityState e;
        if (!S_ParseEntity(i, &e))
            break;
        if (S_DebugBit(SND_DEBUG_AMBIENT))
            TraceEntity(e, cl);
        // For a flagged entity e.sound is a set number, so without sets it stays silent and is not
        // tried as a loop sound.
        if (e.effects & SOUND_EF_POINT_AMBIENT) {
            if (amb.loaded)
                UpdatePointSet(e, cl);
        } else {
            UpdateEntityLoop(e, SND_LOOP_PHASE * i);
        }
    }
}

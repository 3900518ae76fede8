// Environmental reverb: one EFX effect slot every voice sends to, the map's environment from
// its ".eal" file or a small table, the EAX presets by number, and the underwater processing.
#include "sound/snd_local.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sound/snd_bounds.h"
#include "sound/snd_sets.h"

// Keeps one reverb effect in one slot, with an optional low-pass filter, and hands their OpenAL
// names to the code that plays voices. The environment chosen by map or number is kept in
// rev.current, while ApplyReverb records what is in force in rev.shown and writes it to the
// effect. The two differ while processing type 1 is on: the underwater preset is shown, changes of
// environment are stored, and type 0 brings the stored one back. S_InitReverb needs a current
// context; without EFX the choices are still tracked and reported, and the names returned are 0.
static const float SND_UNDERWATER_GAIN = 0.3f;
// The index of the underwater entry in s_presetValues and s_presetNames.
static const int SND_UNDERWATER_PRESET = 22;
static const int SND_REVERB_DESC = 96;
static const float SND_METERS_PER_UNIT = 0.0381f;  // 1.5 inches
static const float SND_LOWPASS_GAINHF = 0.25f;
// Also serves as a mark: S_SetMapReverb takes a description that still starts with this text to
// mean that no map file was used.
static const char SND_DEFAULT_DESC[] = "Generic (default)";

// The presets in environment order; the values are OpenAL Soft's published ones.
static const EFXEAXREVERBPROPERTIES s_presetValues[SND_EAX_ENVIRONMENTS] = {
    EFX_REVERB_PRESET_GENERIC,    EFX_REVERB_PRESET_PADDEDCELL,      EFX_REVERB_PRESET_ROOM,
    EFX_REVERB_PRESET_BATHROOM,   EFX_REVERB_PRESET_LIVINGROOM,      EFX_REVERB_PRESET_STONEROOM,
    EFX_REVERB_PRESET_AUDITORIUM, EFX_REVERB_PRESET_CONCERTHALL,     EFX_REVERB_PRESET_CAVE,
    EFX_REVERB_PRESET_ARENA,      EFX_REVERB_PRESET_HANGAR,          EFX_REVERB_PRESET_CARPETEDHALLWAY,
    EFX_REVERB_PRESET_HALLWAY,    EFX_REVERB_PRESET_STONECORRIDOR,   EFX_REVERB_PRESET_ALLEY,
    EFX_REVERB_PRESET_FOREST,     EFX_REVERB_PRESET_CITY,            EFX_REVERB_PRESET_MOUNTAINS,
    EFX_REVERB_PRESET_QUARRY,     EFX_REVERB_PRESET_PLAIN,           EFX_REVERB_PRESET_PARKINGLOT,
    EFX_REVERB_PRESET_SEWERPIPE,  EFX_REVERB_PRESET_UNDERWATER,      EFX_REVERB_PRESET_DRUGGED,
    EFX_REVERB_PRESET_DIZZY,      EFX_REVERB_PRESET_PSYCHOTIC,
};
// Preset copies one struct over the other byte by byte. The sizes are checked here, but the order
// of the fields has to be kept by hand.
static_assert(sizeof(EFXEAXREVERBPROPERTIES) == sizeof(reverbprops_t), "same fields in the same order");

// Indexed by the same number as s_presetValues, so the two lists must keep the same order and
// length.
static const char *const s_presetNames[SND_EAX_ENVIRONMENTS] = {
    "Generic",    "PaddedCell", "Room",       "Bathroom",  "LivingRoom", "StoneRoom", "Auditorium",
    "ConcertHall", "Cave",      "Arena",      "Hangar",    "CarpetedHallway", "Hallway", "StoneCorridor",
    "Alley",      "Forest",     "City",       "Mountains", "Quarry",     "Plain",     "ParkingLot",
    "SewerPipe",  "Underwater", "Drugged",    "Dizzy",     "Psychotic",
};

struct MapEnvironment {
    const char *map;
    int environment;
};
// For maps without a usable ".eal" file. The names are compared without folders or case, and the
// numbers index the preset lists: 12 is Hallway, 19 Plain, 4 LivingRoom and 8 Cave.
static const MapEnvironment s_mapTable[] = {
    {"tsr1.bsp", 12},
    {"trn1.bsp", 19},
    {"arm1.bsp", 4},
    {"kos1.bsp", 8},
};

// While available is 0 the object names must not be used and the function pointers may be null;
// they are filled in by S_InitReverb.
static struct {
    int available;
    int eaxReverb;  // the effect is an EAX reverb, else the standard one
    ALuint slot, effect, filter;
    // The environment of the map or the last one chosen, kept even while the underwater preset
    // covers it.
    reverbprops_t current;
    char currentDesc[SND_REVERB_DESC];
    // The values last passed to ApplyReverb, which the status command prints.
    reverbprops_t shown;
    char shownDesc[SND_REVERB_DESC];
    bool efxOff;  // tests switch EFX off to see the dry path
    LPALGENEFFECTS GenEffects;
    LPALDELETEEFFECTS DeleteEffects;
    LPALEFFECTI Effecti;
    LPALEFFECTF Effectf;
    LPALEFFECTFV Effectfv;
    LPALGENAUXILIARYEFFECTSLOTS GenSlots;
    LPALDELETEAUXILIARYEFFECTSLOTS DeleteSlots;
    LPALAUXILIARYEFFECTSLOTI Sloti;
    LPALAUXILIARYEFFECTSLOTF Slotf;
    LPALGENFILTERS GenFilters;
    LPALDELETEFILTERS DeleteFilters;
    LPALFILTERI Filteri;
    LPALFILTERF Filterf;
} rev;

// Does not check n; callers pass constants, table entries or a number already tested.
static reverbprops_t Preset(int n)
{
    reverbprops_t r;
    memcpy(&r, &s_presetValues[n], sizeof(r));
    return r;
}

// Read in S_InitReverb alone, so a change has no effect until reverb is set up again.
void S_SetEfxOff(bool off)
{
    rev.efxOff = off;
}

unsigned S_ReverbEffect(void)
{
    return rev.available ? rev.effect : 0;
}

static void ApplyReverb(const reverbprops_t &p, const char *desc)
{
    // Recorded before the availability test, so the status shows the chosen environment even
    // without EFX.
    rev.shown = p;
    // A caller may pass the shown description itself, and printing a buffer into itself is
    // undefined.
    if (desc != rev.shownDesc)
        snprintf(rev.shownDesc, sizeof(rev.shownDesc), "%s", desc);
    if (!rev.available)
        return;
    ALuint e = rev.effect;
    // The attribute numbers belong to the effect type that S_InitReverb managed to set, so the
    // branch must match it. The standard reverb has no low-frequency, pan, echo or modulation
    // settings, and those fields are dropped.
    if (rev.eaxReverb) {
        rev.Effectf(e, AL_EAXREVERB_DENSITY, p.density);
        rev.Effectf(e, AL_EAXREVERB_DIFFUSION, p.diffusion);
        rev.Effectf(e, AL_EAXREVERB_GAIN, p.gain);
        rev.Effectf(e, AL_EAXREVERB_GAINHF, p.gainHF);
        rev.Effectf(e, AL_EAXREVERB_GAINLF, p.gainLF);
        rev.Effectf(e, AL_EAXREVERB_DECAY_TIME, p.decayTime);
        rev.Effectf(e, AL_EAXREVERB_DECAY_HFRATIO, p.decayHFRatio);
        rev.Effectf(e, AL_EAXREVERB_DECAY_LFRATIO, p.decayLFRatio);
        rev.Effectf(e, AL_EAXREVERB_REFLECTIONS_GAIN, p.reflectionsGain);
        rev.Effectf(e, AL_EAXREVERB_REFLECTIONS_DELAY, p.reflectionsDelay);
        rev.Effectfv(e, AL_EAXREVERB_REFLECTIONS_PAN, p.reflectionsPan);
        rev.Effectf(e, AL_EAXREVERB_LATE_REVERB_GAIN, p.lateReverbGain);
        rev.Effectf(e, AL_EAXREVERB_LATE_REVERB_DELAY, p.lateReverbDelay);
        rev.Effectfv(e, AL_EAXREVERB_LATE_REVERB_PAN, p.lateReverbPan);
        rev.Effectf(e, AL_EAXREVERB_ECHO_TIME, p.echoTime);
        rev.Effectf(e, AL_EAXREVERB_ECHO_DEPTH, p.echoDepth);
        rev.Effectf(e, AL_EAXREVERB_MODULATION_TIME, p.modulationTime);
        rev.Effectf(e, AL_EAXREVERB_MODULATION_DEPTH, p.modulationDepth);
        rev.Effectf(e, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.airAbsorptionGainHF);
        rev.Effectf(e, AL_EAXREVERB_HFREFERENCE, p.hfReference);
        rev.Effectf(e, AL_EAXREVERB_LFREFERENCE, p.lfReference);
        rev.Effectf(e, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.roomRolloffFactor);
        rev.Effecti(e, AL_EAXREVERB_DECAY_HFLIMIT, p.decayHFLimit);
    } else {
        rev.Effectf(e, AL_REVERB_DENSITY, p.density);
        rev.Effectf(e, AL_REVERB_DIFFUSION, p.diffusion);
        rev.Effectf(e, AL_REVERB_GAIN, p.gain);
        rev.Effectf(e, AL_REVERB_GAINHF, p.gainHF);
        rev.Effectf(e, AL_REVERB_DECAY_TIME, p.decayTime);
        rev.Effectf(e, AL_REVERB_DECAY_HFRATIO, p.decayHFRatio);
        rev.Effectf(e, AL_REVERB_REFLECTIONS_GAIN, p.reflectionsGain);
        rev.Effectf(e, AL_REVERB_REFLECTIONS_DELAY, p.reflectionsDelay);
        rev.Effectf(e, AL_REVERB_LATE_REVERB_GAIN, p.lateReverbGain);
        rev.Effectf(e, AL_REVERB_LATE_REVERB_DELAY, p.lateReverbDelay);
        rev.Effectf(e, AL_REVERB_AIR_ABSORPTION_GAINHF, p.airAbsorptionGainHF);
        rev.Effectf(e, AL_REVERB_ROOM_ROLLOFF_FACTOR, p.roomRolloffFactor);
        rev.Effecti(e, AL_REVERB_DECAY_HFLIMIT, p.decayHFLimit);
    }
    rev.Sloti(rev.slot, AL_EFFECTSLOT_EFFECT, (ALint)e);  // attaching again loads the new values
    alGetError();  // a value outside the effect's range from a file keeps the old one
}

// Stores null when the entry point is missing, so the result must be looked at before the pointer
// is called.
template <typename Fn>
static bool Resolve(const char *name, Fn *slot)
{
    *slot = reinterpret_cast<Fn>(alGetProcAddress(name));
    return *slot != nullptr;
}

void S_InitReverb(void)
{
    // Everything is put back to the default first, so each early return leaves a consistent state
    // without reverb.
    rev.available = 0;
    rev.slot = rev.effect = rev.filter = 0;
    rev.current = rev.shown = Preset(0);
    snprintf(rev.currentDesc, sizeof(rev.currentDesc), "%s", SND_DEFAULT_DESC);
    snprintf(rev.shownDesc, sizeof(rev.shownDesc), "%s", SND_DEFAULT_DESC);
    ALCcontext *context = alcGetCurrentContext();
    ALCdevice *device = context ? alcGetContextsDevice(context) : nullptr;
    if (rev.efxOff || !device || !alcIsExtensionPresent(device, "ALC_EXT_EFX")) {
        S_Printf("DVsnd: ALC_EXT_EFX not available, no environmental reverb\n");
        return;
    }
    bool ok = Resolve("alGenEffects", &rev.GenEffects);
    // &= does not short-circuit as && would, so the remaining pointers are looked up even after
    // one is missing.
    ok &= Resolve("alDeleteEffects", &rev.DeleteEffects);
    ok &= Resolve("alEffecti", &rev.Effecti);
    ok &= Resolve("alEffectf", &rev.Effectf);
    ok &= Resolve("alEffectfv", &rev.Effectfv);
    ok &= Resolve("alGenAuxiliaryEffectSlots", &rev.GenSlots);
    ok &= Resolve("alDeleteAuxiliaryEffectSlots", &rev.DeleteSlots);
    ok &= Resolve("alAuxiliaryEffectSloti", &rev.Sloti);
    ok &= Resolve("alAuxiliaryEffectSlotf", &rev.Slotf);
    // All four filter calls: a filter made must also be deleted at the close.
    bool filters = Resolve("alGenFilters", &rev.GenFilters);
    filters &= Resolve("alDeleteFilters", &rev.DeleteFilters);
    filters &= Resolve("alFilteri", &rev.Filteri);
    filters &= Resolve("alFilterf", &rev.Filterf);
    if (!ok) {
        S_Printf("DVsnd: EFX entry points missing, no environmental reverb\n");
        return;
    }
    alGetError();
    rev.GenSlots(1, &rev.slot);
    if (alGetError() == AL_NO_ERROR)
        rev.GenEffects(1, &rev.effect);
    // Reading an error clears it. If making the slot failed, the first check has used that error
    // up and this one sees none; the effect name that is still 0 catches it. Whichever object was
    // made is then deleted.
    if (alGetError() != AL_NO_ERROR || !rev.slot || !rev.effect) {
        S_Printf("DVsnd: cannot create an EFX effect slot\n");
        if (rev.effect)
            rev.DeleteEffects(1, &rev.effect);
        if (rev.slot)
            rev.DeleteSlots(1, &rev.slot);
        rev.slot = rev.effect = 0;
        return;
    }
    // The fuller EAX reverb is tried first. An implementation without it reports an error for the
    // type, and the standard reverb is tried next.
    rev.Effecti(rev.effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    rev.eaxReverb = alGetError() == AL_NO_ERROR;
    if (!rev.eaxReverb) {
        rev.Effecti(rev.effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
        if (alGetError() != AL_NO_ERROR) {
            S_Printf("DVsnd: no reverb effect available\n");
            rev.DeleteEffects(1, &rev.effect);
            rev.DeleteSlots(1, &rev.slot);
            rev.slot = rev.effect = 0;
            return;
        }
    }
    rev.Slotf(rev.slot, AL_EFFECTSLOT_GAIN, 1.0f);
    // The filter is optional: when it cannot be made its name stays 0 and reverb works without it.
    if (filters) {
        rev.GenFilters(1, &rev.filter);
        if (alGetError() == AL_NO_ERROR) {
            rev.Filteri(rev.filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
            rev.Filterf(rev.filter, AL_LOWPASS_GAIN, 1.0f);
            rev.Filterf(rev.filter, AL_LOWPASS_GAINHF, SND_LOWPASS_GAINHF);
        }
        if (alGetError() != AL_NO_ERROR) {
            if (rev.filter)
                rev.DeleteFilters(1, &rev.filter);
            rev.filter = 0;
        }
    }
    alListenerf(AL_METERS_PER_UNIT, SND_METERS_PER_UNIT);
    alGetError();
    // Must be set before ApplyReverb, which otherwise returns before it writes to the effect.
    rev.available = 1;
    ApplyReverb(rev.current, SND_DEFAULT_DESC);
    S_Printf("DVsnd: EFX %s reverb ready\n", rev.eaxReverb ? "EAX" : "standard");
}

void S_ShutdownReverb(void)
{
    // A second call, or one after a failed start, does nothing: S_InitReverb has already deleted
    // what it made when it fails.
    if (!rev.available)
        return;
    // The slot is emptied, then the objects go. A slot that a source still sends to cannot be
    // deleted, so voices must have let go of it by now.
    rev.Sloti(rev.slot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
    if (rev.filter)
        rev.DeleteFilters(1, &rev.filter);
    rev.DeleteEffects(1, &rev.effect);
    rev.DeleteSlots(1, &rev.slot);
    alGetError();
    rev.slot = rev.effect = rev.filter = 0;
    rev.available = 0;
}

// The setting is read on every call, so reverb can be switched without rebuilding the effect. 0 is
// the null slot in EFX, which callers can pass on as no send.
unsigned S_ReverbSlot(void)
{
    return rev.available && S_CvarValue(s_cvar.reverb, 1) != 0 ? rev.slot : 0;
}

// Likewise 0 is the null filter, which leaves the sound unfiltered.
unsigned S_UnderwaterFilter(void)
{
    return rev.available && S_CvarValue(s_cvar.underwaterlp, 1) != 0 ? rev.filter : 0;
}

static void SelectEaxEnvironment(int n)
{
    if (n < 0 || n >= SND_EAX_ENVIRONMENTS) {
        S_Printf("EAX environment %d out of range 0..%d\n", n, SND_EAX_ENVIRONMENTS - 1);
        return;
    }
    rev.current = Preset(n);
    snprintf(rev.currentDesc, sizeof(rev.currentDesc), "EAX environment %d %s", n, s_presetNames[n]);
    // Underwater the choice is stored but not applied; S_SetSoundProcType(0) applies it later.
    if (snd.processingType != 1)
        ApplyReverb(rev.current, rev.currentDesc);
}

SND_EXPORT void SNDEAX_SetEnvironment(int environment)
{
    if (snd.started)
        SelectEaxEnvironment(environment);
}

SND_EXPORT void S_SetSoundProcType(int type)
{
    if (!snd.started)
        return;
    // The low byte decides, so 256 counts as 0.
    type &= 0xff;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] S_SetSoundProcType(%d)\n", snd.paintedTime, type);
    if (type == 0) {
        snd.processingGain = 1.0f;
        snd.processingType = 0;
        // Brings back the environment held while underwater, including one chosen in the meantime.
        ApplyReverb(rev.current, rev.currentDesc);
    } else if (type == 1) {
        snd.processingGain = SND_UNDERWATER_GAIN;
        snd.processingType = 1;
        char desc[SND_REVERB_DESC];
        snprintf(desc, sizeof(desc), "EAX environment %d %s (processing type 1)", SND_UNDERWATER_PRESET,
                 s_presetNames[SND_UNDERWATER_PRESET]);
        // The preset goes straight to the effect without touching rev.current, which is what makes
        // the way back possible.
        ApplyReverb(Preset(SND_UNDERWATER_PRESET), desc);
    } else if (type > 2) {
        snd_engine.Com_Error(1, "Invalid sound procedure value...");
    }
}

// The ".eal" next to the map: its listener becomes the current environment.
static void ReadMapFile(const char *mapName)
{
    const char *slash = strrchr(mapName, '/');
    const char *base = slash ? slash + 1 : mapName;
    const char *dot = strrchr(mapName, '.');
    // A dot counts as the start of an extension only inside the file name: "maps/tsr1.bsp" has a
    // stem of 9 characters and gives "maps/tsr1.eal", while in "maps.v2/arena" the dot is in the
    // folder and the whole name is kept.
    int stem = dot && dot > base ? (int)(dot - mapName) : (int)strlen(mapName);
    char path[SND_MAX_PATH];
    int n = snprintf(path, sizeof(path), "%.*s.eal", stem, mapName);
    // A path that did not fit is refused too, since a cut one could name some other file.
    if (n < 0 || n >= (int)sizeof(path) || !S_GamePathSafe(path))
        return;  // the map name comes from the server
    if (S_FileRefused(path))
        return;  // looked for and read once, level after level, until a file comes for it
    void *data = nullptr;
    int len = S_LoadFileWithin(path, SND_REVERB_FILE_MAX, &data);
    eaxlistener_t eax;
    // The tests run left to right, so the reader is not called without data, and eax is used below
    // only when it was filled.
    bool ok = len >= 0 && data && S_ReadEaxListener((const uint8_t *)data, (size_t)len, &eax);
    if (!ok)
        S_NoteFileRefused(path, len);
    if (ok) {
        rev.current = S_EaxToEfxReverb(eax);
        // Sized for a full path plus the environment, and cut to the length of the description
        // afterwards.
        char text[SND_MAX_PATH + SND_REVERB_DESC];
        snprintf(text, sizeof(text), "%s (EAX environment %d %s)", path, (int)eax.environment,
                 eax.environment < (uint32_t)SND_EAX_ENVIRONMENTS ? s_presetNames[eax.environment] : "?");
        snprintf(rev.currentDesc, sizeof(rev.currentDesc), "%.*s", SND_REVERB_DESC - 1, text);
    }
    S_FreeFile(data);
}

void S_SetMapReverb(const char *mapName)
{
    // Starts from Generic, so the environment of the previous map does not carry over when this
    // one has none.
    rev.current = Preset(0);
    snprintf(rev.currentDesc, sizeof(rev.currentDesc), "%s", SND_DEFAULT_DESC);
    if (mapName && mapName[0]) {
        ReadMapFile(mapName);
        const char *slash = strrchr(mapName, '/');
        const char *base = slash ? slash + 1 : mapName;
        // The map's own file goes before the table: after a good read the description starts with
        // the file's path, and the table is skipped. Otherwise "maps/KOS1.BSP" finds "kos1.bsp"
        // and gets environment 8.
        if (!strncmp(rev.currentDesc, SND_DEFAULT_DESC, strlen(SND_DEFAULT_DESC)))
            for (const MapEnvironment &m : s_mapTable)
                if (!strcasecmp(base, m.map)) {
                    rev.current = Preset(m.environment);
                    snprintf(rev.currentDesc, sizeof(rev.currentDesc), "map table: EAX environment %d %s",
                             m.environment, s_presetNames[m.environment]);
                }
    }
    // A map loaded while processing type 1 is on keeps the underwater sound until the type
    // changes.
    if (snd.processingType != 1)
        ApplyReverb(rev.current, rev.currentDesc);
    S_Printf("DVsnd: environment %s\n", rev.currentDesc);
}

void S_ReverbStatus(void)
{
    const char *desc = rev.shownDesc[0] ? rev.shownDesc : SND_DEFAULT_DESC;  // before the first start
    S_Printf("reverb: %s%s\n", rev.available ? "" : "(unavailable) ", desc);
    // Prints what is in force, which underwater is not the environment of the map.
    const reverbprops_t &p = rev.shown;
    S_Printf("  gain %.3f hf %.3f decay %.2fs hfratio %.2f refl %.3f/%.3fs late %.3f/%.3fs density %.3f\n", p.gain,
             p.gainHF, p.decayTime, p.decayHFRatio, p.reflectionsGain, p.reflectionsDelay, p.lateReverbGain,
             p.lateReverbDelay, p.density);
}

void S_EaxEnvironment_f(void)
{
    if (snd_engine.Cmd_Argc() < 2) {
        S_ReverbStatus();
        S_Printf("usage: snd_eaxenvironment <0..%d> (DVsnd: needs s_dv_reverb 1)\n", SND_EAX_ENVIRONMENTS - 1);
        return;
    }
    long n = strtol(snd_engine.Cmd_Argv(1), nullptr, 10);
    // Clamped rather than cast, because a long can be wider than an int: 4294967296 would be cut
    // to 0 and select Generic, but as INT_MAX it is reported as out of range. Text that is not a
    // number reads as 0.
    SelectEaxEnvironment(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : (int)n);
}

void S_EaxParams_f(void)
{
    S_ReverbStatus();
}

// The module's cvars and console commands, and the status command "soundinfo".
#include "sound/snd_local.h"

#include <cstring>

// Registers the sound cvars, storing the handles the module reads in the shared s_cvar, and ties
// console command names to their handlers through one table. S_InitCvars has to run before code
// that reads those handles. Adding and removing commands walk the same table, so the two stay in
// step. The soundinfo handler gathers its report from the device, music, ambient and reverb code.
static const int CVAR_ARCHIVED = CVAR_ARCHIVE;
static const int CVAR_WRITE_PROTECTED = CVAR_NOSET;

static Cvar *Get(const char *name, const char *value, int flags)
{
    return snd_engine.Cvar_Get(name, value, flags);
}

void S_InitCvars(void)
{
    // Must be registered before s_dv_voicevolume further down, whose default is this cvar's
    // current string.
    s_cvar.volume = Get("s_volume", "0.7", CVAR_ARCHIVED);
    s_cvar.nosound = Get("s_nosound", "0", CVAR_ARCHIVED);
    s_cvar.disable = Get("s_disable", "0", 0);
    s_cvar.musicenabled = Get("s_musicenabled", "1", CVAR_ARCHIVED);
    s_cvar.musicvolume = Get("s_musicvolume", "0.7", CVAR_ARCHIVED);
    s_cvar.show = Get("s_show", "0", 0);
    s_cvar.testsound = Get("s_testsound", "0", 0);
    // Kept for old configuration files; the mixer never reads them.
    Get("s_khz", "22", CVAR_ARCHIVED);
    Get("s_loadas8bit", "0", CVAR_ARCHIVED);
    Get("s_mixahead", "0.2", CVAR_ARCHIVED);
    Get("s_primary", "0", CVAR_ARCHIVED);
    Get("cpu_mmx", "0", CVAR_WRITE_PROTECTED);
    Get("cpu_amd3d", "0", CVAR_WRITE_PROTECTED);
    Get("use_mmx", "1", 0);
    Get("use_amd3d", "1", 0);
    s_cvar.paused = Get("paused", "0", 0);
    // Has no archive flag, so a request to capture is not saved with the configuration and does
    // not repeat in the next run.
    s_cvar.wavefile = Get("s_dv_wavefile", "", 0);
    s_cvar.debug = Get("s_dv_debug", "0", 0);
    s_cvar.stall = Get("s_dv_stall", "0", 0);
    s_cvar.stallmin = Get("s_dv_stallmin", "30", 0);
    s_cvar.stallmax = Get("s_dv_stallmax", "80", 0);
    s_cvar.focusmute = Get("s_dv_focusmute", "0", CVAR_ARCHIVED);
    s_cvar.reverb = Get("s_dv_reverb", "1", CVAR_ARCHIVED);
    s_cvar.rate = Get("s_dv_rate", "48000", CVAR_ARCHIVED);
    s_cvar.hrtf = Get("s_dv_hrtf", "0", CVAR_ARCHIVED);
    s_cvar.limiter = Get("s_dv_limiter", "1", CVAR_ARCHIVED);
    s_cvar.refresh = Get("s_dv_refresh", "100", CVAR_ARCHIVED);
    s_cvar.gain = Get("s_dv_gain", "1", CVAR_ARCHIVED);
    s_cvar.underwaterlp = Get("s_dv_underwaterlp", "1", CVAR_ARCHIVED);
    s_cvar.device = Get("s_dv_device", "default", CVAR_ARCHIVED);
    // Voices start at the effects volume the player had when the setting first appeared.
    s_cvar.voicevolume = Get("s_dv_voicevolume", s_cvar.volume ? s_cvar.volume->string : "0.7", CVAR_ARCHIVED);
    s_cvar.normalize = Get("s_dv_normalize", "0.5", CVAR_ARCHIVED);
}

// Stops early when the sound system is not started, so the status calls below run only on a
// started one. The reverb part is left out when s_dv_reverb is 0.
static void S_SoundInfo_f(void)
{
    if (!snd.started) {
        S_Printf("sound system not started\n");
        return;
    }
    char summary[SND_PRINT_MAX];
    S_DeviceSummary(summary, sizeof(summary));
    S_Printf("DVsnd %s: %s\n", SND_VERSION, summary);
    S_Printf("clock %d, frame %d, processing type %d (gain %.2f), focus %s%s\n", snd.paintedTime, snd.frameCount,
             snd.processingType, snd.processingGain, snd.focused ? "yes" : "no",
             S_FocusMuted() ? " (muted: s_dv_focusmute, window minimised)" : "");
    S_MusicStatus();
    S_AmbientStatus();
    if (S_CvarValue(s_cvar.reverb, 1) != 0)
        S_ReverbStatus();
}

struct SndCommand {
    const char *name;
    void (*handler)(void);
};

// A new command needs just a row here: S_AddCommands and S_RemoveCommands both loop over the
// table.
static const SndCommand s_commands[] = {
    {"play", S_Play_f},
    {"stopsound", S_StopAllSounds},
    {"soundlist", S_SoundList_f},
    {"s_dv_levels", S_Levels_f},
    {"soundinfo", S_SoundInfo_f},
    {"forcesong", S_ForceSong_f},
    {"snd_eaxenvironment", S_EaxEnvironment_f},
    {"snd_eaxparams", S_EaxParams_f},
};

void S_AddCommands(void)
{
    for (const SndCommand &c : s_commands)
        snd_engine.Cmd_AddCommand(c.name, c.handler);
}

// The handlers live in this module, so their names must leave the engine before the module is
// unloaded, or it would keep pointers to code that is gone.
void S_RemoveCommands(void)
{
    for (const SndCommand &c : s_commands)
        snd_engine.Cmd_RemoveCommand(c.name);
}

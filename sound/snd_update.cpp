// The per-frame update: clock, device health, mute, listener, test tone; focus changes.
#include "sound/snd_local.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

static const uint32_t SDL_WINDOW_HIDDEN_FLAG = 0x8;      // SDL2's window flag values
static const uint32_t SDL_WINDOW_MINIMIZED_FLAG = 0x40;

struct SndListener {
    float origin[3], forward[3], right[3], up[3];
};
static SndListener s_listener;
static uint32_t s_stallSeed = 12345;
static int s_lastMuted = -1;
static int s_lastActive = -1;
static int s_underwater;
static uint32_t s_statsTime;
static uint32_t (*s_now)(void);
static void (*s_sleep)(int ms);

static const float SND_GAIN_STEP_UP = 1.41f;   // a gain change this large counts as a step
static const float SND_GAIN_STEP_DOWN = 0.71f;
static const float SND_GAIN_AUDIBLE = 0.01f;
static const uint32_t SND_STATS_INTERVAL_MS = 1000;

void S_SetTimeHooks(uint32_t (*now)(void), void (*sleep)(int ms))
{
    s_now = now;
    s_sleep = sleep;
}

uint32_t S_ModuleTime(void)
{
    return s_now ? s_now() : S_Milliseconds();
}

static uint32_t Now(void)
{
    return S_ModuleTime();
}

const float *S_ListenerOrigin(void)
{
    return s_listener.origin;
}

void S_ListenerAxes(const float **forward, const float **right, const float **up)
{
    *forward = s_listener.forward;
    *right = s_listener.right;
    *up = s_listener.up;
}

int S_Underwater(void)
{
    return s_underwater;
}

// A null vector gives zeros, so S_Update can be called without a listener position or axes.
static void CopyVector(float *out, const float *in)
{
    if (in)
        memcpy(out, in, sizeof(float) * 3);
    else
        out[0] = out[1] = out[2] = 0;
}

static void SleepMilliseconds(int ms)
{
    if (s_sleep) {
        s_sleep(ms);
        return;
    }
    timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the rest of the time in ts, and the loop sleeps that.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Sleeps some updates on purpose, to test how the game copes with a slow mixer.
static void SimulatedStall(void)
{
    float chance = S_CvarValue(s_cvar.stall, 0);
    if (chance <= 0)
        return;
    // A stall is at most a second: a longer one, typed or not, would stop the frames with it.
    int lo = std::clamp(S_ClampToInt(S_CvarValue(s_cvar.stallmin, 30)), 1, SND_STALL_MAX_MS);
    // Not below lo, so the span hi - lo + 1 is at least 1 and the remainder below cannot divide by
    // zero: 50 and 20 give exactly 50 ms.
    int hi = std::clamp(S_ClampToInt(S_CvarValue(s_cvar.stallmax, 80)), lo, SND_STALL_MAX_MS);
    // The roll uses the bits from 16 up, since the low bits of such a generator repeat after a few
    // steps. A chance of 25 stalls on rolls 0 to 24 out of 0 to 99.
    s_stallSeed = s_stallSeed * 1103515245u + 12345u;
    if ((int)((s_stallSeed >> 16) % 100) >= S_ClampToInt(chance))
        return;
    s_stallSeed = s_stallSeed * 1103515245u + 12345u;
    SleepMilliseconds(lo + (int)((s_stallSeed >> 16) % (uint32_t)(hi - lo + 1)));
}

// The game window through SDL, looked up at run time: the module links no SDL.
bool S_WindowHidden(void)
{
    const uint32_t *window = S_ClientWindow();
    // No window, no SDL in the process or an unknown id all count as hidden, so S_FocusMuted then
    // goes by focus and the cvar alone.
    if (!window || !*window)
        return true;
    typedef void *(*GetWindowFromIdFn)(uint32_t id);
    typedef uint32_t (*GetWindowFlagsFn)(void *window);
    auto fromId = reinterpret_cast<GetWindowFromIdFn>(dlsym(RTLD_DEFAULT, "SDL_GetWindowFromID"));
    auto flagsOf = reinterpret_cast<GetWindowFlagsFn>(dlsym(RTLD_DEFAULT, "SDL_GetWindowFlags"));
    if (!fromId || !flagsOf)
        return true;
    void *w = fromId(*window);
    if (!w)
        return true;
    uint32_t flags = flagsOf(w);
    return (flags & (SDL_WINDOW_HIDDEN_FLAG | SDL_WINDOW_MINIMIZED_FLAG)) != 0;
}

// Background mutes whatever the cvar says. Otherwise the window lookup comes last, so it runs only
// while the focus is lost and the cvar is set.
bool S_FocusMuted(void)
{
    if (snd.background)
        return true;
    return !snd.focused && S_CvarValue(s_cvar.focusmute, 0) != 0 && S_WindowHidden();
}

// Step 9: one-shots that ended free their channels; the rest follow their sources.
static void UpdateOneShots(void)
{
    for (sndchannel_t &ch : s_channels) {
        if (!ch.sfx || ch.looping)
            continue;
        // A paused voice isn't asked whether it stopped, so speech held by SweepLoopsAndPause
        // keeps its channel.
        if (!ch.paused && S_VoiceStopped(&ch)) {
            S_ClearChannel(&ch);
            continue;
        }
        float oldGain = ch.gain;
        int old3d = ch.spatial.is3d;
        S_SpatializeChannel(&ch);
        S_UpdateVoice(&ch);
        if (ch.spatial.is3d != old3d)
            s_stats.flips3d++;
        // From 0.5 to 0.8 is a step (ratio 1.6), from 0.5 to 0.6 is not. A jump from 0.001 to
        // 0.005 doesn't count either, as both gains are inaudible.
        if ((oldGain > SND_GAIN_AUDIBLE || ch.gain > SND_GAIN_AUDIBLE) &&
            (ch.gain > SND_GAIN_STEP_UP * oldGain || ch.gain < SND_GAIN_STEP_DOWN * oldGain))
            s_stats.gainSteps++;
    }
}

// Step 13: loops not refreshed this frame stop; speech pauses with the game.
static void SweepLoopsAndPause(int paused)
{
    for (sndchannel_t &ch : s_channels) {
        if (!ch.sfx)
            continue;
        if (ch.looping) {
            // S_Update raised frameCount before this, so a loop stays only if its loopFrame holds
            // the new number by now.
            if (ch.loopFrame != snd.frameCount) {
                s_stats.loopStops++;
                S_StopVoice(&ch);
                S_ClearChannel(&ch);
            }
        } else if (ch.sfx->sample && ch.sfx->sample->adpcm && ch.paused != paused) {
            S_PauseVoice(&ch, paused);
        }
    }
}

static void ShowChannels(void)
{
    int lines = 0;
    for (const sndchannel_t &ch : s_channels) {
        if (!ch.sfx || ch.spatial.volume <= 0)
            continue;
        S_Printf("%3i %5.3f %s%s %s\n", (int)ch.spatial.volume, ch.gain, ch.spatial.is3d ? "3d" : "--",
                 ch.looping ? "L" : " ", ch.sfx->name);
        lines++;
    }
    S_Printf("----(%i)---- painted: %i\n", lines, snd.paintedTime);
}

SND_EXPORT void S_Update(const float *origin, const float *forward, const float *right, const float *up)
{
    if (!snd.started)
        return;
    SimulatedStall();
    // Read after the stall, so the painted time includes it. The unsigned difference survives a
    // wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
    uint32_t elapsed = Now() - snd.startTime;
    // The product needs 64 bits: at a rate of 22050, say, 32 bits would overflow after about 195
    // seconds.
    snd.paintedTime = (int)((uint64_t)elapsed * SND_PAINT_RATE / 1000);
    snd.frameCount++;

    S_CheckDevice();
    S_ApplyOutputSettings();

    int muted = S_CvarValue(s_cvar.nosound, 0) != 0 || S_CvarValue(s_cvar.disable, 0) != 0 ||
                (S_ClientViewPresent() && S_ClientQuitting()) || S_FocusMuted();
    S_SetListenerMute(muted);
    if (S_DebugBit(SND_DEBUG_MIX)) {
        int active = S_ClientActive();
        if (muted != s_lastMuted || active != s_lastActive)
            S_Printf("DVsnd: [p=%d] mix %s, client %s (state %d)\n", snd.paintedTime, muted ? "muted" : "on",
                     active ? "active" : "not active", S_ClientViewPresent() ? S_ClientState() : -1);
        s_lastMuted = muted;
        s_lastActive = active;
    }

    // Opens the batch that S_EndDeferred closes; a return between the two would leave it open.
    S_BeginDeferred();
    CopyVector(s_listener.origin, origin);
    CopyVector(s_listener.forward, forward);
    CopyVector(s_listener.right, right);
    CopyVector(s_listener.up, up);
    int paused = S_CvarValue(s_cvar.paused, 0) != 0 || !S_ClientActive();

    // Ended one-shots give up their channels before pending sounds are issued. The sweep comes
    // last, after the steps that may still refresh a loop.
    UpdateOneShots();
    S_IssueDuePending();
    S_MusicUpdate();
    S_AmbientUpdate();
    SweepLoopsAndPause(paused);

    uint32_t now = Now();
    // The counters run with the bit off too, so the first report after setting it can cover more
    // than a second.
    if (S_DebugBit(SND_DEBUG_STATS) && now - s_statsTime >= SND_STATS_INTERVAL_MS) {
        S_Printf("DVsnd: [p=%d] 1s: voices %d, loop stops %d, gain steps %d, 3d flips %d, cuts %d, music dry %d\n",
                 snd.paintedTime, S_BusyChannels(), s_stats.loopStops, s_stats.gainSteps, s_stats.flips3d,
                 s_stats.cuts, S_MusicDryCount());
        s_stats = SndStats{};
        s_statsTime = now;
    }
    // Set this late, so S_Underwater gives the steps above the value of the previous update.
    s_underwater = snd.processingType == 1;
    S_UpdateTestTone(S_CvarValue(s_cvar.testsound, 0) != 0);
    if (S_CvarValue(s_cvar.show, 0) != 0)
        ShowChannels();
    S_EndDeferred();
}

// Above 0 means focused, 0 unfocused and below 0 background. The flags are kept even before the
// module starts.
SND_EXPORT void S_Activate(int active)
{
    int wasBackground = snd.background;
    snd.focused = active > 0;
    snd.background = active < 0;
    if (!snd.started)
        return;
    if (snd.background != wasBackground)
        S_PauseDevice(snd.background);
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] S_Activate(%d)%s\n", snd.paintedTime, active,
                 S_FocusMuted() ? " (muted: s_dv_focusmute, window minimised)" : "");
    // Applies the focus part at once; the next S_Update weighs the cvars and a quitting client as
    // well.
    S_SetListenerMute(S_FocusMuted());
}

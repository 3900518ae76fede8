// The per-frame update: clock, device health, mute, listener, test tone; focus changes.
#include "sound/snd_local.h"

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

static void CopyVector(float *out, const float *in)
{
    if (in)
        memcpy(out, in, sizeof(float) * 3);
    else
        out[0] = out[1] = out[2] = 0;
}

static void SleepMilliseconds(int ms)
{
    timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Sleeps some updates on purpose, to test how the game copes with a slow mixer.
static void SimulatedStall(void)
{
    float chance = S_CvarValue(s_cvar.stall, 0);
    if (chance <= 0)
        return;
    int lo = (int)S_CvarValue(s_cvar.stallmin, 30);
    if (lo < 1)
        lo = 1;
    int hi = (int)S_CvarValue(s_cvar.stallmax, 80);
    if (hi < lo)
        hi = lo;
    s_stallSeed = s_stallSeed * 1103515245u + 12345u;
    if ((int)((s_stallSeed >> 16) % 100) >= (int)chance)
        return;
    s_stallSeed = s_stallSeed * 1103515245u + 12345u;
    SleepMilliseconds(lo + (int)((s_stallSeed >> 16) % (uint32_t)(hi - lo + 1)));
}

// The game window through SDL, looked up at run time: the module links no SDL.
bool S_WindowHidden(void)
{
    const uint32_t *window = S_ClientWindow();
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

bool S_FocusMuted(void)
{
    if (snd.background)
        return true;
    return !snd.focused && S_CvarValue(s_cvar.focusmute, 0) != 0 && S_WindowHidden();
}

SND_EXPORT void S_Update(const float *origin, const float *forward, const float *right, const float *up)
{
    if (!snd.started)
        return;
    SimulatedStall();
    uint32_t elapsed = S_Milliseconds() - snd.startTime;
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

    S_BeginDeferred();
    CopyVector(s_listener.origin, origin);
    CopyVector(s_listener.forward, forward);
    CopyVector(s_listener.right, right);
    CopyVector(s_listener.up, up);

    S_UpdateTestTone(S_CvarValue(s_cvar.testsound, 0) != 0);
    S_EndDeferred();
}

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
    S_SetListenerMute(S_FocusMuted());
}

// Weather and battle sounds the client makes itself: the rain loop that follows the open sky
// around the view, distant booms delayed by their distance, and the synthesiser that writes
// these sounds (and the thunder) as WAVE files under sound/dv the first time they are needed.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/cl_sound.h"
#include "client/client.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"

static const int WAV_RATE = 22050;
static const int WAV_SAMPLES = WAV_RATE * 5;
static const int WAV_HEADER = 44;
static const int WAV_FADE = WAV_RATE / 2;  // half a second at either end
static const int BOOM_PENDING_MAX = 8;
static const float RAIN_REPLAY = 4.5f;     // each 5-second play overlaps the next by half a second
static const float RAIN_PROBE_RANGE = 4000;
static const float BOOM_SPEED = 1200;      // units per second the sound travels
static const int SURF_SKY_FLAG = 0x4;

static const vec3_t sky_probes[9] = {
    {0, 0, 1},       {0.64f, 0, 0.77f},     {-0.64f, 0, 0.77f},     {0, 0.64f, 0.77f},     {0, -0.64f, 0.77f},
    {0.45f, 0.45f, 0.77f}, {-0.45f, 0.45f, 0.77f}, {0.45f, -0.45f, 0.77f}, {-0.45f, -0.45f, 0.77f},
};

struct PendingBoom {
    float distance;
    double due;  // seconds of realtime
};

static double rain_next;  // 0 = not playing
static bool rain_made, booms_made;
static int boom_last_id = -1;
static PendingBoom booms[BOOM_PENDING_MAX];
static int boom_count;

// ---------------------------------------------------------------- synthesis

static float Exp(float x) { return (float)exp((double)x); }
static float Sin(float x) { return (float)sin((double)x); }

// The kind's own generator: the same kind always gives the same sound.
struct WavRandom {
    uint32_t state;
    bool started = false;
    uint32_t Next(void)
    {
        if (started)
            state = state * 1664525u + 1013904223u;
        started = true;
        return (state >> 8) & 0xFFFF;
    }
    float Uniform(void) { return Next() / 65536.0f; }
    float Noise(void) { return Next() / 32768.0f - 1; }
};

static void Synthesize(float *values, int kind)
{
    WavRandom rng{(uint32_t)kind * 296471587u + 87628868u};
    float centre[6], width[6], amplitude[6];
    for (int b = 0; b < 6; b++) {
        centre[b] = rng.Uniform() * 2.8f + 0.1f;
        width[b] = rng.Uniform() * 0.6f + 0.15f;
        amplitude[b] = rng.Uniform() * 0.6f + 0.4f;
    }
    float n1 = 0, n2 = 0, r1 = 0, r2 = 0, drop = 0, decay = 0, hiss = 0;
    for (int i = 0; i < WAV_SAMPLES; i++) {
        float t = (float)i / WAV_RATE;
        float n = rng.Noise();
        n1 = n1 * 0.995f + n * 0.06f;
        n2 = n2 * 0.97f + n1 * 0.03f;
        float a = 0.25f;
        for (int b = 0; b < 6; b++) {
            float q = (t - centre[b]) / width[b];
            a += amplitude[b] * Exp(-q * q);
        }
        float e = (1 - Exp(-12 * t)) * Exp(-t / 1.6f);
        float body = a * n2 * e * 12 + e * n1 * 0.6f;
        float value;
        if (kind <= 1) {
            value = body;
        } else if (kind == 2) {  // a close strike: a crack on top of the roll
            value = body + Exp(-t / 0.07f) * (n * 0.9f) + Exp(-t / 0.35f) * (n1 * 2.5f);
        } else if (kind <= 5) {  // a falling tone under a rumble
            float f = (float)((kind - 3) * 8 + 38);
            float b = Sin((1 - t * 0.25f) * (f * 6.2831855f * t)) * Exp(-t / 0.3f) * 1.4f;
            b += (1 - Exp(-60 * t)) * Exp(-t / 0.75f) * (n2 * 14);
            value = b + Exp(-4 * t) * (n1 * 0.8f);
        } else {  // rain: filtered noise, single drops and a hiss under a slow swell
            r1 = r1 + (n - r1) * 0.35f;
            r2 = r2 + (r1 - r2) * 0.06f;
            if (rng.Uniform() < 0.006f) {
                drop = rng.Uniform() * 0.9f + 0.3f;
                decay = rng.Uniform() * 0.05f + 0.93f;
            }
            drop = drop * decay;
            hiss = hiss * 0.996f + n * 0.02f;
            value = (Sin(t * 1.7f) * 0.12f * Sin(t * 0.6f + 1) + 1) * ((r1 - r2) * 0.9f + drop * n * 0.8f + hiss * 0.6f);
        }
        values[i] = value;
    }
}

static void PutLittle(unsigned char *p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (unsigned char)(value >> (8 * i));
}

void CL_SynthesizeWav(const char *path, int kind)
{
    if (kind < 0 || kind >= CL_WAV_KINDS)
        return;
    float *values = static_cast<float *>(malloc(sizeof(float) * WAV_SAMPLES));
    unsigned char *samples = static_cast<unsigned char *>(malloc(2 * WAV_SAMPLES));
    if (values && samples) {
        Synthesize(values, kind);
        float peak = 0.000001f;
        for (int i = 0; i < WAV_SAMPLES; i++)
            peak = fmaxf(peak, fabsf(values[i]));
        for (int i = 0; i < WAV_SAMPLES; i++) {
            float s = values[i] / peak * 0.9f;
            if (i > WAV_SAMPLES - WAV_FADE)
                s *= (float)(WAV_SAMPLES - i) / WAV_FADE;
            if (kind == 6 && i < WAV_FADE)
                s *= (float)i / WAV_FADE;
            PutLittle(samples + 2 * i, (uint16_t)(int16_t)(s * 32767), 2);
        }
        unsigned char header[WAV_HEADER] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLittle(header + 4, 36 + 2 * WAV_SAMPLES, 4);
        PutLittle(header + 16, 16, 4);
        PutLittle(header + 20, 1, 2);  // PCM
        PutLittle(header + 22, 1, 2);  // mono
        PutLittle(header + 24, WAV_RATE, 4);
        PutLittle(header + 28, 2 * WAV_RATE, 4);
        PutLittle(header + 32, 2, 2);
        PutLittle(header + 34, 16, 2);
        PutLittle(header + 36, 'd' | 'a' << 8 | 't' << 16 | (uint32_t)'a' << 24, 4);
        PutLittle(header + 40, 2 * WAV_SAMPLES, 4);
        if (FILE *f = Sys_FOpen(path, "wb")) {
            fwrite(header, 1, sizeof(header), f);
            fwrite(samples, 1, 2 * WAV_SAMPLES, f);
            fclose(f);
        }
    }
    free(values);
    free(samples);
}

// Writes the file under the game folder when it is not there yet.
static void EnsureSound(const char *name, int kind)
{
    const char *gamedir = FS_Gamedir();
    if (!gamedir || !*gamedir)  // no game folder yet: never write at the file system's root
        return;
    char path[MAX_OSPATH];
    snprintf(path, sizeof(path), "%s/sound/dv/%s", gamedir, name);
    if (FILE *f = Sys_FOpen(path, "rb")) {
        fclose(f);
        return;
    }
    FS_CreatePath(path);
    CL_SynthesizeWav(path, kind);
}

// Played at the player, without attenuation: weather is all around.
static void PlayAtPlayer(const char *name, float volume)
{
    if (SoundHandle sfx = CL_SoundRegister(name))
        CL_SoundStart(nullptr, cl.playernum + 1, 0, sfx, volume, 0, 0);
}

// ---------------------------------------------------------------- rain and booms

// The share of the nine sky probes that reach the sky or nothing at all.
static float Openness(const vec3_t origin)
{
    static const vec3_t zero = {0, 0, 0};
    float open = 0;
    for (const vec3_t &dir : sky_probes) {
        vec3_t end;
        VectorMA(origin, RAIN_PROBE_RANGE, dir, end);
        Trace trace;
        CM_BoxTrace(&trace, origin, end, zero, zero, 0, CONTENTS_SOLID | CONTENTS_WINDOW);
        if (trace.fraction >= 1 || (trace.surface && (trace.surface->flags & SURF_SKY_FLAG)))
            open += 1.0f / 9;
    }
    return open;
}

void CL_RainSound(void)
{
    Cvar *audible = Cvar_GetInternal("r_dv_rain_audible", "0", 0);
    Cvar *volume = Cvar_GetInternal("s_dv_rain_volume", "0.8", CVAR_ARCHIVE);
    if (audible->value == 0 || volume->value <= 0) {
        rain_next = 0;
        return;
    }
    double now = cls.realtime * 0.001;
    if (now < rain_next)
        return;
    rain_next = now + RAIN_REPLAY;
    if (!rain_made) {
        rain_made = true;
        EnsureSound("rain.wav", 6);
    }
    float level = (Openness(cl.refdef.view_origin) * 0.88f + 0.12f) * volume->value;
    PlayAtPlayer("dv/rain.wav", level < 0 ? 0 : level > 1 ? 1 : level);
}

void CL_WarBoomSound(void)
{
    Cvar *boom = Cvar_GetInternal("r_dv_war_boom", "0 0", 0);
    double now = cls.realtime * 0.001;
    int id;
    float distance;
    if (sscanf(boom->string, "%d %f", &id, &distance) == 2 && id != boom_last_id) {
        // The first value after start is history; id 0 is no boom; a ninth pending one is dropped.
        if (boom_last_id >= 0 && id >= 1 && boom_count < BOOM_PENDING_MAX)
            booms[boom_count++] = {distance, now + distance / BOOM_SPEED};
        boom_last_id = id;
    }
    int due = 0;
    while (due < boom_count && booms[due].due > now)
        due++;
    if (due == boom_count)
        return;
    distance = booms[due].distance;
    for (int i = due + 1; i < boom_count; i++)
        booms[i - 1] = booms[i];
    boom_count--;
    if (!booms_made) {
        booms_made = true;
        for (int n = 0; n < 3; n++) {
            char name[MAX_QPATH];
            snprintf(name, sizeof(name), "boom%d.wav", n);
            EnsureSound(name, n + 3);
        }
    }
    float volume = 1 - distance / 12000;
    volume = volume < 0.3f ? 0.3f : volume > 0.7f ? 0.7f : volume;
    char name[MAX_QPATH];
    snprintf(name, sizeof(name), "dv/boom%d.wav", rand() % 3);
    PlayAtPlayer(name, volume);
}

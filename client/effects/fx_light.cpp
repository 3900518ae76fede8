// Dynamic lights with their keys and step stamps, the 10 Hz light styles with the world light
// and its flash, and the pool of protocol-34 classic particles with its sprays.
#include "client/effects/fx_light.h"

#include <cstdio>
#include <cstring>

#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/view.h"
#include "core/shared.h"

// Keeps three client-side stores and hands their contents to the view each frame. Lights are taken
// from a fixed array, shrunk by CL_RunDLights and submitted by CL_AddDLights unless their stamp
// holds them for a later frame. Style strings become brightness maps that CL_RunLightStyles
// samples on a 100 ms clock, with the world light replacing one style under the Tal protocol.
// Classic particles move between a free and an active list, which CL_ClearParticles must link
// before the first can be allocated.
static const int CS34_LIGHTS = 800;
static const int TCS_LIGHTS = 1159;
static const int TCS_WORLD_COLOUR = 5;
static const int WORLD_STYLE = 13;
static const int STYLE_STEP_MS = 100;
static const float STYLE_SCALE = 12;  // letter m is full brightness
static const float EXPIRE_SLACK_34 = 32;
static const float SPRAY_GRAVITY = -39.8f, SPRAY_SMALL_GRAVITY = -40, SPRAY_RISE = 40;
static const float SPRAY_SPEED = 20;

namespace {
// The map holds one brightness per step and length says how many entries count; value is the
// current sample, the same in all three channels.
struct LightStyle {
    int32_t length;
    float value[3];
    float map[CL_STYLE_MAP];
};
}  // namespace

static DynamicLight cl_dlights[CL_MAX_DLIGHTS];
static int32_t cl_dlightStamps[CL_MAX_DLIGHTS];
// While set, new lights are stamped with the next frame number and CL_AddDLights skips them until
// then: made in frame 100, a light is first submitted in frame 101.
static int cl_inStep;
static int cl_lightsMade;

static LightStyle cl_lightstyles[CL_MAX_LIGHTSTYLES];
static int cl_lastStyleStep = -1;
static struct {
    float stored[3], flash[3];
    int32_t flashStart, flashEnd;
} cl_worldLight;

static ClassicParticle cl_particles[CL_MAX_CLASSIC_PARTICLES];
static ClassicParticle *cl_freeParticles, *cl_activeParticles;

// ---- dynamic lights

DynamicLight *CL_AllocDlight(int key)
{
    int chosen = -1;
    for (int i = 0; key && i < CL_MAX_DLIGHTS && chosen < 0; i++)
        if (cl_dlights[i].key == key)
            chosen = i;
    for (int i = 0; i < CL_MAX_DLIGHTS && chosen < 0; i++)
        if ((float)cl.time > cl_dlights[i].die)
            chosen = i;
    if (chosen < 0)
        chosen = 0;  // every light busy: the first is taken over
    cl_dlightStamps[chosen] = 0;
    cl_dlights[chosen].key = key;
    return &cl_dlights[chosen];
}

void CL_NewDLight(int key, const vec3_t origin, int red, int green, int blue, float radius, float lifeMs,
                  float decay)
{
    DynamicLight *dl = CL_AllocDlight(key);
    cl_lightsMade++;
    // A light made inside the effects steps belongs to the next frame's scene.
    cl_dlightStamps[dl - cl_dlights] = cl_inStep ? cls.framecount + 1 : 0;
    dl->colour[0] = (float)red / 256;
    dl->colour[1] = (float)green / 256;
    dl->colour[2] = (float)blue / 256;
    VectorCopy(origin, dl->origin);
    dl->radius = radius;
    dl->die = (float)cl.time + lifeMs;
    dl->decay = decay;
    dl->minLight = 0;
}

void CL_SetLightStepMark(int inStep) { cl_inStep = inStep; }
int FX_LightsMade(void) { return cl_lightsMade; }

// Also forgets the world colour and ends a running flash: with start and end equal,
// WorldLightColour no longer blends.
void CL_ClearDlights(void)
{
    memset(cl_dlights, 0, sizeof(cl_dlights));
    memset(cl_dlightStamps, 0, sizeof(cl_dlightStamps));
    VectorClear(cl_worldLight.stored);
    cl_worldLight.flashStart = cl_worldLight.flashEnd = 0;
}

const DynamicLight *CL_DynamicLight(int index)
{
    return index >= 0 && index < CL_MAX_DLIGHTS ? &cl_dlights[index] : nullptr;
}
int CL_DynamicLightStamp(int index) { return index >= 0 && index < CL_MAX_DLIGHTS ? cl_dlightStamps[index] : 0; }

// Radius 0 is what switches a light off. Protocol 34 lets a light linger 32 ms past its die time
// and goes on to the others, while the early return under Tal also skips this frame's decay for
// the lights behind the expired one.
void CL_RunDLights(void)
{
    bool tal = CL_TalProtocol() != 0;
    float now = (float)cl.time;
    for (DynamicLight &dl : cl_dlights) {
        if (dl.radius == 0)
            continue;
        if (tal && dl.die < now) {
            dl.radius = 0;
            return;  // the Tal pass stops at the first expired light until the next frame
        }
        if (!tal && dl.die < now - EXPIRE_SLACK_34) {
            dl.radius = 0;
            continue;
        }
        dl.radius -= dl.decay * cls.rframetime;
        if (dl.radius < 0)
            dl.radius = 0;
    }
}

void CL_AddDLights(void)
{
    for (int i = 0; i < CL_MAX_DLIGHTS; i++) {
        const DynamicLight &dl = cl_dlights[i];
        if (dl.radius != 0 && cl_dlightStamps[i] <= cls.framecount)
            V_AddLight(dl.origin, dl.radius, dl.colour[0], dl.colour[1], dl.colour[2]);
    }
}

// ---- light styles

void CL_SetLightstyle(int index)
{
    if (index < 0 || index >= CL_MAX_LIGHTSTYLES)
        return;
    const char *s = CL_TalProtocol() ? CL_GetConfigString(TCS_LIGHTS + index) : cl.configstrings[CS34_LIGHTS + index];
    int length = (int)strnlen(s, CL_STYLE_MAP - 1);
    LightStyle &ls = cl_lightstyles[index];
    ls.length = length;
    for (int k = 0; k < length; k++)
        ls.map[k] = (float)(s[k] - 'a') / STYLE_SCALE;
}

void CL_ClearLightStyles(void)
{
    memset(cl_lightstyles, 0, sizeof(cl_lightstyles));
    // Forces the next run to sample again even within the same step; until then the cleared values
    // are all 0.
    cl_lastStyleStep = -1;
}

// An empty style is steady full brightness, not darkness. Longer ones loop: at 1250 ms the step is
// 12, and a map of 5 letters shows entry 2.
void CL_RunLightStyles(void)
{
    int step = cl.time / STYLE_STEP_MS;
    if (step == cl_lastStyleStep)
        return;
    cl_lastStyleStep = step;
    for (LightStyle &ls : cl_lightstyles) {
        float v;
        if (ls.length == 0)
            v = 1.0f;
        else if (ls.length == 1)
            v = ls.map[0];
        else
            v = ls.map[((step % ls.length) + ls.length) % ls.length];  // a negative time stays in the map
        ls.value[0] = ls.value[1] = ls.value[2] = v;
    }
}

void CL_SetWorldLightFlash(float red, float green, float blue, float durationMs)
{
    cl_worldLight.flash[0] = red;
    cl_worldLight.flash[1] = green;
    cl_worldLight.flash[2] = blue;
    cl_worldLight.flashStart = cl.time;
    cl_worldLight.flashEnd = CL_TimeAfter((int64_t)durationMs);
}

// The colour string is parsed on each call, and if it does not yield three numbers the last good
// colour stays in use. During a flash the result fades from the flash colour back to the stored
// one: with a flash from 1000 to 1500, time 1250 gives an even mix.
static void WorldLightColour(float out[3])
{
    float c[3];
    if (sscanf(CL_GetConfigString(TCS_WORLD_COLOUR), "%f %f %f", &c[0], &c[1], &c[2]) == 3)
        VectorCopy(c, cl_worldLight.stored);
    VectorCopy(cl_worldLight.stored, out);
    int start = cl_worldLight.flashStart, end = cl_worldLight.flashEnd;
    if (end > start && cl.time < end) {
        float v = (float)((int64_t)end - cl.time) / (float)((int64_t)end - start);
        for (int i = 0; i < 3; i++)
            out[i] = (1 - v) * cl_worldLight.stored[i] + v * cl_worldLight.flash[i];
    }
}

void CL_AddLightStyles(void)
{
    bool tal = CL_TalProtocol() != 0;
    for (int i = 0; i < CL_MAX_LIGHTSTYLES; i++) {
        if (tal && i == WORLD_STYLE) {
            float c[3];
            WorldLightColour(c);
            V_AddLightStyle(i, c[0], c[1], c[2]);
        } else {
            const float *v = cl_lightstyles[i].value;
            V_AddLightStyle(i, v[0], v[1], v[2]);
        }
    }
}

// ---- classic particles

void CL_ClearParticles(void)
{
    for (int i = 0; i < CL_MAX_CLASSIC_PARTICLES; i++)
        cl_particles[i].next = i + 1 < CL_MAX_CLASSIC_PARTICLES ? &cl_particles[i + 1] : nullptr;
    cl_freeParticles = &cl_particles[0];
    cl_activeParticles = nullptr;
}

// Moves the head of the free list to the head of the active one and stamps its birth time. The
// other fields still hold what an earlier particle left, so the caller must fill them.
ClassicParticle *CL_AllocClassicParticle(void)
{
    ClassicParticle *p = cl_freeParticles;
    if (!p)
        return nullptr;
    cl_freeParticles = p->next;
    p->next = cl_activeParticles;
    cl_activeParticles = p;
    p->time = (float)cl.time;
    return p;
}

// Rebuilds the active list in its old order while returning faded particles to the free list. The
// next pointer is saved first because both paths overwrite it.
void CL_AddParticles(void)
{
    ClassicParticle *active = nullptr, *tail = nullptr, *next;
    for (ClassicParticle *p = cl_activeParticles; p; p = next) {
        next = p->next;
        float t = 0, alpha;
        bool once = p->alphaVelocity == CL_ONE_FRAME_ALPHA;
        if (once) {
            alpha = p->alpha;
        } else {
            t = ((float)cl.time - p->time) * 0.001f;
            alpha = p->alphaVelocity * t + p->alpha;
            if (alpha <= 0) {
                p->next = cl_freeParticles;
                cl_freeParticles = p;
                continue;
            }
        }
        p->next = nullptr;
        if (tail)
            tail->next = p;
        else
            active = p;
        tail = p;
        vec3_t at;
        for (int i = 0; i < 3; i++)
            at[i] = p->origin[i] + p->velocity[i] * t + p->accel[i] * t * t;
        V_AddParticle(at, (int)p->colour, alpha < 1 ? alpha : 1);
        // A one-frame particle is drawn now and left with alpha 0, so the next pass frees it by
        // the ordinary test.
        if (once)
            p->alpha = p->alphaVelocity = 0;
    }
    cl_activeParticles = active;
}

// The spread is used as a bit mask, so it has to be a power of two less one, like 7 or 31. An
// empty pool ends the spray early.
static void Spray(const vec3_t origin, const vec3_t direction, int colour, int count, bool shiftColour, int spread,
                  float gravity)
{
    for (int n = 0; n < count; n++) {
        ClassicParticle *p = CL_AllocClassicParticle();
        if (!p)
            return;
        p->colour = (float)(shiftColour ? colour + (Com_Rand15() & 7) : colour);
        float d = (float)(Com_Rand15() & spread);
        for (int i = 0; i < 3; i++) {
            p->origin[i] = origin[i] + (float)((Com_Rand15() & 7) - 4) + d * direction[i];
            p->velocity[i] = Com_RandomSigned() * SPRAY_SPEED;
        }
        VectorSet(p->accel, 0, 0, gravity);
        p->alpha = 1;
        // Sets the lifetime through the fade: a random 0 gives -2 per second and half a second of
        // life, a random value near 1 gives about 0.8 seconds.
        p->alphaVelocity = -1 / (0.5f + Com_RandomUnit() * 0.3f);
    }
}

void CL_ParticleSpray(const vec3_t origin, const vec3_t direction, int colour, int count)
{
    Spray(origin, direction, colour, count, true, 31, SPRAY_GRAVITY);
}
void CL_ParticleSpraySmall(const vec3_t origin, const vec3_t direction, int colour, int count)
{
    Spray(origin, direction, colour, count, true, 7, SPRAY_SMALL_GRAVITY);
}
void CL_ParticleSprayRising(const vec3_t origin, const vec3_t direction, int colour, int count)
{
    Spray(origin, direction, colour, count, false, 7, SPRAY_RISE);
}

void CL_ClearEffects(void)
{
    CL_ClearDlights();
    CL_ClearLightStyles();
    CL_ClearParticles();
}

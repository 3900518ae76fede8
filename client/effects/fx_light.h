// Dynamic lights, light styles and the protocol-34 classic particles that both protocols feed.
#pragma once
#include <cstdint>

#include "abi/types.h"

static const int CL_MAX_DLIGHTS = 32;
static const int CL_MAX_LIGHTSTYLES = 256;
static const int CL_MAX_CLASSIC_PARTICLES = 4096;
static const int CL_STYLE_MAP = 64;
static const float CL_ONE_FRAME_ALPHA = -10000;  // alpha velocity of a particle drawn once

struct DynamicLight {
    int32_t key;
    vec3_t colour;
    vec3_t origin;
    float radius;  // 0 = off
    float die;     // client ms
    float decay;   // radius per second
    float minLight;
};

struct ClassicParticle {
    ClassicParticle *next;
    float time;
    vec3_t origin, velocity, accel;
    float colour, colourVelocity;
    float alpha, alphaVelocity;
};

DynamicLight *CL_AllocDlight(int key);
void CL_NewDLight(int key, const vec3_t origin, int red, int green, int blue, float radius, float lifeMs,
                  float decay);
void CL_ClearDlights(void);
const DynamicLight *CL_DynamicLight(int index);  // null outside 0..31
int CL_DynamicLightStamp(int index);
void CL_ClearLightStyles(void);
void CL_SetWorldLightFlash(float red, float green, float blue, float durationMs);
void CL_ClearParticles(void);
ClassicParticle *CL_AllocClassicParticle(void);  // on the active list, null when none is free
void CL_ParticleSpray(const vec3_t origin, const vec3_t direction, int colour, int count);
void CL_ParticleSpraySmall(const vec3_t origin, const vec3_t direction, int colour, int count);
void CL_ParticleSprayRising(const vec3_t origin, const vec3_t direction, int colour, int count);

// The particle pool: 8192 fixed records that the effects step at the fixed rate.
#pragma once
#include <cstdint>

#include "abi/fx_scene.h"
#include "abi/types.h"

struct FxParticleRecord;
struct FxParticle;

static const int FX_PARTICLE_WORDS = 8192 / 32;

enum FxParticleKind { FXP_FREE = 0, FXP_BILLBOARD = 1, FXP_LINE = 2, FXP_MODEL = 3, FXP_TIMER = 4 };

typedef void (*FxTrailCallback)(FxParticle *p);
typedef void (*FxTimerCallback)(FxParticle *p, float remaining);

struct FxParticle {
    FxSceneQuad quad;  // first: the renderer reads it in place
    int32_t kind;
    int32_t serial;
    float birth, death;
    int32_t oneFrame;
    int32_t noSprite;
    vec3_t position, velocity, accel;
    int32_t relative;
    vec3_t local;
    vec3_t lineEnd, localEnd, endVelocity, endAccel;
    float leadTime;
    int32_t brake, stopped;
    float width, height, widthRate, heightRate;
    float rotation, spin;
    vec3_t modelAngles, modelAngularVelocity;
    float modelScale, modelScaleRate;
    int32_t alpha;
    float alphaRate;  // per second (styles 0, 1), else the peak
    float startAlpha;
    int32_t alphaStyle, colourStyle;
    uint8_t colour[4];
    int32_t slot, primitive, nextInPrimitive;
    const FxParticleRecord *def;
    uint32_t recordFlags;
    float lastTrail, trailInterval;
    FxTrailCallback trail;
    int32_t collide;
    vec3_t boxMins, boxMaxs;
    float bounce;
    int32_t hitEntities;
    FxTimerCallback think;
    float timerPeriod, timerJitter, timerLife, nextThink;
    void *model;
    void *modelInstance;
};

struct FxParticleSpawn {
    int32_t sprite;  // 0..56, -1 none
    float height, width;
    int32_t red, green, blue, alpha;
    float life;  // ms
    int32_t blend;  // 1 additive, 2 subtractive
    int32_t flag8;
    int32_t extra;
    vec3_t velocity, accel;
    float rotation, spin, sizeRate, alphaRate;
    int32_t flat;
    const float *normal;
};

FxParticle *FX_AllocParticle(void);
FxParticle *FX_NewParticle(const vec3_t origin, const FxParticleSpawn *spawn);
FxParticle *FX_NewLineParticle(const vec3_t start, const vec3_t end, int sprite, float width, int red, int green,
                               int blue, int alpha, float lifeMs, int blend, int flag8);
FxParticle *FX_NewTimerParticle(const vec3_t origin, FxTimerCallback think, float periodMs, float jitter,
                                float lifeMs);
void FX_InitParticleSpawn(FxParticleSpawn *spawn);
void FX_SetParticleLife(FxParticle *p, float seconds);
void FX_FreeParticle(FxParticle *p);
int FX_ParticleSerial(void);
void FX_ParticleTrace(int serialBefore, int lightsBefore);
float FX_AlphaCurve(int style, float phase, float start, float peak);
int FX_ParticleIndex(const FxParticle *p);
FxParticle *FX_ParticleAt(int index);  // null when free or out of range
// The scene build's view of the pool.
int FX_NextLiveParticle(int after);  // the next live index above after (-1 starts), -1 when none
bool FX_ParticleMarked(const FxParticle *p);  // a one-frame particle already handed to a scene
void FX_MarkParticle(FxParticle *p, bool mark);
void FX_FillParticleQuad(FxParticle *p);  // the quad from the particle's state, next link null
// One collision step of the particle's box: 0 moved freely, 1 bounced, 2 died.
// A bounce off a surface: the reflected velocity times the bounce factor, at rest when slow.
void FX_ReflectVelocity(float *velocity, const float *normal, float bounce);
int FX_ParticleCollide(FxParticle *p, float *position, float *velocity, float dt, bool dieOnHit);

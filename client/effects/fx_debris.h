// Debris: the ring of tumbling, bouncing marrow chunks the impact and burst handlers throw.
#pragma once
#include <cstdint>

#include "abi/types.h"

struct FxEffectModel;
struct FxModelInstance;
struct FxParticleRecord;

static const int FX_MAX_DEBRIS = 2048;
static const int FX_CHUNK_TYPES = 24;
static const int FX_DEBRIS_MATERIALS = 9;

struct FxDebris {
    int32_t active;
    int32_t chunkType;  // 0..23, -1 for emitter debris
    int32_t part;
    const char *skin;
    vec3_t origin, velocity;
    vec3_t angles, angularVelocity;  // degrees, degrees per second
    float gravity;
    int32_t material;
    int32_t settle;
    int32_t flutter, flutterState;
    int32_t atRest;
    float scale;  // 0 counts as 1
    float spawnTime;
    FxEffectModel *model;
    FxModelInstance *instance;
};

FxDebris *FX_AddDebris(int chunkType, const vec3_t origin, const vec3_t angles, const vec3_t velocity,
                       const vec3_t angularVelocity, float gravity, int material);
void FX_AddEmitterDebris(FxEffectModel *model, const FxParticleRecord *record, const vec3_t origin,
                         const vec3_t angles, const vec3_t velocity, const vec3_t angularVelocity, const vec3_t accel,
                         float scale);
bool FX_DebrisValid(int index);
FxDebris *FX_DebrisAt(int index);  // the ring record, null outside the ring
int FX_DebrisRingSize(void);
int FX_DebrisNextIndex(void);

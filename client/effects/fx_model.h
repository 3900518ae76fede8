// Effect models: the cache of marrow models by file name, instance handles, scene entities,
// part-name listings and the bolt lookups effects are placed by.
#pragma once
#include <cstdint>

#include "abi/types.h"

class IMarrowSystem;
class IMarrowObject;
class IMarrowInst;
struct FxParticle;
struct ParseEntity;

static const int FX_MODEL_NAME_MAX = 64;   // characters of a name kept before the extension is cut
static const int FX_MODEL_PATH_MAX = 64;   // buffer of a model's file name (63 characters)
static const int FX_VIEW_BOLT_DEPTH = 2;   // children searched below the view weapon

struct FxEffectModel {
    char fileName[FX_MODEL_PATH_MAX];
    IMarrowObject *object;
    int32_t objectId;
    uint16_t sequence;
    int32_t registration;  // the effects' registration that last asked for it, 0 none
};

struct FxModelInstance {
    IMarrowInst *instance;
    int32_t instanceId;
};

FxEffectModel *FX_ModelForName(const char *directory, const char *name);
FxEffectModel *FX_GetModel(const char *fileName);
bool FX_ModelLoaded(const FxEffectModel *model);
int FX_ModelCount(void);  // entries of the cache
FxModelInstance *FX_NewModelInstance(FxEffectModel *model, float startTime, const char *material, const char *skin,
                                     const char *part);
int FX_InstanceValid(const FxModelInstance *handle);  // the drawing value, 0 when gone
void FX_FreeModelInstance(FxModelInstance *handle);
void FX_SetModelScale(FxModelInstance *handle, float scale, float alpha);  // alpha < 0: no tint
void FX_AddModelEntity(FxModelInstance *handle, const vec3_t origin, const vec3_t angles);
void FX_AddModelParticleEntity(FxParticle *p);
int FX_ModelPartName(FxEffectModel *model, int index, char *out, int size);
int FX_FindNamed(IMarrowObject *object, const char *name, bool materials);

bool FX_BoltMatrix(IMarrowInst *inst, int bolt, float time, float out[16]);
bool FX_FindBoltMatrix(IMarrowInst *inst, const char *name, float time, float out[16], int depth);
bool FX_InstanceBoltMatrix(int handle, int bolt, float time, float out[16]);
bool FX_InstanceHasBolt(int handle, const char *name);
bool FX_EntityHasBolt(int handle, const char *name);
int FX_RandomOnPart(int handle, int (*randIndex)(int n));
int FX_RandIndex(int n);
void FX_EntityTransform(int number, const ParseEntity *s, vec3_t rows[3], vec3_t origin);
void FX_TransformBolt(const float m[16], const vec3_t rows[3], const vec3_t origin, vec3_t out[4]);
int FX_BoltPosition(int number, int handle, int bolt, int random, vec3_t origin, vec3_t axis0, vec3_t axis1,
                    vec3_t axis2, int order);
int FX_MuzzleFlashPoint(int number, vec3_t out);
int FX_ViewWeaponBolt(const char *name, vec3_t origin, vec3_t axis0, vec3_t axis1, vec3_t axis2);

bool FX_ModelSystemActive(void);  // the client's model system is attached and on

// Tests put a fake model system in the client's place; null gives the client's back.
void FX_SetModelSystemForTests(IMarrowSystem *system, bool active);

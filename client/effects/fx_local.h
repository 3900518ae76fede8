// What the effects sources share: the frame's clock and counters, the utilities, the
// definitions, and the entries of the pools and scene code that run inside the frame.
#pragma once
#include <cstdint>

#include "abi/fx_scene.h"
#include "abi/sound.h"
#include "abi/types.h"
#include "client/effects/fx_file.h"
#include "core/collision/cmodel.h"

struct Cvar;
struct ParseEntity;

static const int FX_POOL_SLOTS = 1024;
static const int FX_MAX_PARTICLES = 8192;
static const int FX_CONFIG_EFFECTS = 256;  // ids 1..255; record 0 unused
static const int FX_NAMED_EFFECTS = 256;
static const int FX_SPRITE_COUNT = 57;
static const int FX_SOUND_COUNT = 114;
static const int FX_TRACE_MASK = 0x6000003;  // solid, window, monster, dead monster
static const int FX_SOLID_BMODEL = 31;

// ---- cvars (registered by FX_Init)
struct FxCvars {
    Cvar *sim_time, *max_quads, *limbtime, *max_debris, *maxdebrisonscreen, *freezequads, *freezeworld;
    Cvar *noflash, *edit, *editsegment, *editdir, *run, *partadd, *partsub, *partadjust, *graphic, *sound;
    Cvar *collide, *trail, *sc_framerate, *trace, *interim, *fx, *slotstack;
    Cvar *shot, *shotdur, *shotstep, *shotmax;
};
extern FxCvars fx_cvars;
void FX_Trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- frame
float FX_Clock(void);
bool FX_Freeze(void);
float FX_GetFps(void);
float FX_FrameRateScale(void);
void FX_RunFrame(void);
void FX_LevelStart(void);
void FX_RegisterMedia(void);
struct FxPoolCounters {
    int restartsSkipped, evicted, ownDropped, worldDropped;
};
extern FxPoolCounters fx_poolCounters;
extern float fx_viewShakeDecay;  // amount per second
int FX_StepCount(void);          // steps run since the client started (tests)

// ---- random numbers: two generators the effects own, never reseeded
int FX_Rand(void);
float FX_RandRange(const FxPair &pair);
float FX_flrand(float a, float b);
int FX_irand(int a, int b);
void FX_ResetRandomForTests(void);

// ---- directions and entities
void FX_DirToAxes(const vec3_t dir, vec3_t forward, vec3_t right, vec3_t up);
void FX_VecToAngles(const vec3_t v, vec3_t angles);
void FX_Perpendicular(const vec3_t dir, vec3_t out);
int FX_DirIndex(const vec3_t v);
bool FX_EntityInFrame(int number);
const ParseEntity *FX_FrameEntity(int number);
void FX_LerpEntityOrigin(int number, vec3_t out);
void FX_LerpEntityAngles(int number, vec3_t out);
bool FX_IsLocalPlayer(int number);
void FX_ReadPos(vec3_t out);
void FX_ReadDirScaled(vec3_t out, float scale);
void MSF_ReadDir(vec3_t out);

// ---- traces, materials, sprites, sounds
Trace FX_TraceWorld(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int mode,
                    int *entity);
int FX_SurfaceMaterial(const Trace &tr);
const char *FX_SpriteName(int index);  // null outside 0..56
void FX_PrecacheSprites(void);
void FX_StartSound(int id, const vec3_t origin, float volume, float attenuation, int entity, int channel,
                   float timeOffset);
void FX_ClearSoundCache(void);
void FX_PlaySoundHandle(SoundHandle handle, const vec3_t origin, float volume, float attenuation, int entity,
                        int channel, float timeOffset);
int FX_ChunkVariants(int chunkType);
const char *FX_ChunkSequence(int chunkType);  // "?" outside the table

// ---- definitions
// Who named what the effects keep (a named effect, the models and sounds it names): the player or
// the engine's own code, or the connection (server text, a server's configstring, and whatever a
// definition the connection named names in turn). Decided where the name enters.
enum FxNamer { FX_NAMER_PLAYER = 0, FX_NAMER_CONNECTION = 1 };
// Named records a connection's names may hold at once: the rest stay for the player's and the
// engine's own (impacts, the view weapon, commands).
static const int FX_NAMED_CONNECTION_SHARE = 192;
struct FxEffectDef {
    char name[FX_NAME_LEN];
    int loaded;
    FxEffectImage image;
    SoundHandle sounds[FX_MAX_PRIMITIVES];
    void *models[FX_MAX_PRIMITIVES];
};
FxEffectDef *FX_EffectById(int id);
int FX_LoadEffect(FxEffectDef *def, const char *name);
FxEffectDef *FX_FindEffect(const char *name);  // the engine's or the player's name
// A definition by name for that namer: null when the name is refused room (every record it may
// take is in use), told once a level.
FxEffectDef *FX_FindEffectFor(const char *name, FxNamer namer);
FxNamer FX_NamerOfRecord(const void *record);  // who named the definition the record lies in
void FX_NoteEffectStarted(const FxEffectDef *def);
void FX_PrecacheEffect(FxEffectDef *def);
void FX_PrecacheAll(void);
void FX_ClearDefinitions(void);
int FX_NamedCount(void);                        // named records in use
int FX_NamedCountOf(FxNamer namer);
typedef void (*FxModelVisit)(const void *model, void *context);
void FX_ForEachDefinitionModel(FxModelVisit visit, void *context);
// The effects' registration: what it asks for is its own until the next one; what it did not ask
// for is freed at its end.
void FX_BeginRegistration(void);
void FX_EndRegistration(void);
bool FX_Registering(void);
int FX_RegistrationNumber(void);  // the current registration's number, 0 when none
FxEffectDef *FX_EditRecord(void);
bool FX_EditLoaded(void);
void FX_SetEditLoaded(bool loaded);
void FX_SetEditNamer(FxNamer namer);

// ---- the start record every starter fills (copied into the running effect's slot)
struct FxStartParams {
    vec3_t origin;
    vec3_t forward, right, up;
    float scale;  // 0 means 1
    int32_t count;
    int32_t hasAim;
    vec3_t aim;
    int32_t hasPos3, hasPos4;
    vec3_t pos3, pos4;
    int32_t sourceMode;  // 0 world, 1 entity, 2 bolt, 3 view weapon, 4 particle
    int32_t entity;
    int32_t instanceId;
    int32_t bolt;
    int32_t altAxes;
    int32_t aimTrace;
    int32_t particleIndex, particleSerial;
    char boltName[32];
};
void FX_InitStartParams(FxStartParams *params);
int FX_StartEffectByName(const char *name, const FxStartParams *params, int sourceKind);
int FX_StartEffectByNameFor(const char *name, const FxStartParams *params, int sourceKind, FxNamer namer);

// ---- the running-effect pool and the entries of the scene
bool FX_PoolSlotActive(int slot);
int FX_ActivePoolSlots(void);
void FX_ClearPool(void);
int FX_RunEffect(int slot);  // 0: the slot is done
void FX_FreePoolSlot(int slot);
int FX_StartEffect(FxEffectDef *def, const FxStartParams *params, int sourceKind);  // slot or -1
// A running effect's particle list of one primitive and its live count (null: slot not active).
int *FX_SlotFirstParticle(int slot, int primitive);
int *FX_SlotLastParticle(int slot, int primitive);  // the list's tail, -1 when empty
int *FX_SlotLiveParticles(int slot, int primitive);
// The running effect's origin and axes; false when the slot is not active.
bool FX_SlotFrame(int slot, float *origin, float *forward, float *right, float *up);
const FxEffectDef *FX_SlotDefinition(int slot);  // null when the slot is not active
struct FxSceneChain;
FxSceneChain *FX_SlotChain(int slot, int primitive);  // the primitive's chain record; null: not active
const void *FX_SlotRecord(int slot);                   // what a chain names as its effect
void FX_RunAllEffects(void);                           // one step of every active slot
void FX_PositionEffect(int slot);
void FX_DetachEffect(int slot, const char *reason);
const FxStartParams *FX_SlotParams(int slot);  // null when the slot is not active
bool FX_SlotDetached(int slot);
bool FX_SlotOwn(int slot);
int FX_SlotSerial(int slot);
bool FX_SlotStillRunning(int slot);  // a primitive not done that is no emitter or is still firing
void FX_EntityEvent(int entity, int event, int param);
void FX_ShotTrigger(int kind, int id);
void FX_RunEmitter(int slot, int primitive, float progress);  // one burst; progress 1 at the start
void FX_SpawnElement(int slot, int primitive, const vec3_t position, int attached, const vec3_t local,
                     const vec3_t forward, const vec3_t right, const vec3_t up, float scale, int scaleFlags);
int FX_CountForDistance(int count, float distSquared);
float FX_RingAngle(int index, int count, float phase);
void FX_DestroyModelInstance(void *instance);
int FX_LightsMade(void);  // dynamic lights made so far
void FX_EntityEffects(void);
void FX_ClearEntityEffects(void);
void FX_ClearScene(void);
void FX_AddDecalsToScene(void);
void FX_DrawDebris(void);
void FX_AddModelParticles(void);
void FX_AddParticlesToScene(void);
void CL_SetLightStepMark(int inStep);
void FX_UpdateDecals(float step);
void FX_RunDebris(float step);
void FX_RefreshSceneParticles(void);
void FX_DrawInterim(void);
void FX_ShotFrame(void);
void FX_DumpDebris(void);
void FX_ClearDecals(void);
void FX_ClearDebris(void);
void FX_ResetEventTimes(void);
void FX_PreloadDebrisModels(void);
void *FX_ModelForName(const char *name);
// Frees the effect models no definition, particle or debris piece uses and the current
// registration did not ask for.
void FX_FreeUnusedModels(void);
void FX_NoteModelsLetGo(void);  // a definition let its models go: the next frame frees the unused
void FX_FreeModelsLetGo(void);  // the frame's part: frees them when a definition let any go
void FX_ForEachParticleModel(FxModelVisit visit, void *context);
void FX_ForEachDebrisModel(FxModelVisit visit, void *context);  // pieces and the chunk cache

// ---- decals and the scene lists
struct FxImpact {
    int32_t kind;  // 0 world, 2 entity; 1 and 3 take no decal
    vec3_t origin, normal;
    int32_t entity, material, surfaceFlags, leaf;
    int32_t style;  // 4 bullet, 5 scorch, else footprint
    float power;
    int32_t decalSprite;  // -1 none
    float decalAlphaScale, decalAngle;
};
void FX_AddDecal(const FxImpact *impact, const char *name, int red, int green, int blue, float alpha, float size,
                 float endSize, float accel, float duration, float rotation);  // end size -1: none
float FX_DecalFit(const vec3_t point, const vec3_t normal, float size);
float FX_DecalSize(float start, float end, float accel, float duration, float age);
int FX_AddSceneQuad(FxSceneQuad *quad);  // 0 when the list is full
int FX_GetSceneQuads(FxSceneQuad ***out);
int FX_GetSceneChains(FxSceneChain ***out);
int FX_SceneQuadCount(void);
int FX_SceneChainCount(void);
void FX_TakeSceneCounters(int out[2]);  // chains and quads in chains of the last second

// ---- the renderer bridge
struct TalRefExports;
TalRefExports *FX_GetTalRefExports(void);  // the renderer's extra table or null, fetched per load
bool FX_HasTalRenderFrame(void);
void FX_RegisterSprite(const char *name);
int FX_WaterTrace(const vec3_t point, vec3_t out);  // 1 when the renderer's probe filled out
void FX_DumpScene(void);
void FX_AddViewShake(float amount, float decayPerSecond);
int FX_NearestPaletteIndex(int red, int green, int blue);

// ---- the particle pool
struct FxParticleCounts {
    int live, billboard, line, model, timer, fromEmitters;
};
FxParticleCounts FX_CountParticles(void);
void FX_TakeFreedCounters(int out[3]);  // emitter particles freed by age, by alpha, without image
void FX_FreeDeadParticles(void);
void FX_ClearParticles(void);
void FX_RunParticles(float step);

// The protocol-34 temporary entities' frame, clear and registration (classic/).
void CL_AddClassicTEnts(void);
void CL_ClearClassicTEnts(void);
void CL_ClassicRegisterModels(void);
void CL_ClassicRegisterSounds(void);

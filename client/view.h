// The view, its scene lists, the scene entities and prediction.
#pragma once
#include "abi/refdef.h"
#include "client/cl_marrow.h"
#include "client/cl_sound.h"
#include "client/client.h"
#include "core/collision/cmodel.h"
#include "core/movement/pmove.h"

// Scene list capacities (the renderer reads the lists through RefDef).
static const int V_MAX_ENTITIES = 128;
static const int V_MAX_LIGHTS = 32;
static const int V_MAX_PARTICLES = 4096;
static const int V_MAX_LIGHTSTYLES = 256;

// The scene of the frame being built.
extern SceneEntity r_entities[V_MAX_ENTITIES];
extern SceneLight r_dlights[V_MAX_LIGHTS];
extern SceneParticle r_particles[V_MAX_PARTICLES];
extern SceneLightStyle r_lightstyles[V_MAX_LIGHTSTYLES];
extern int r_numentities, r_numdlights, r_numparticles;

// ---------------------------------------------------------------- view (view.cpp)

void V_Init(void);
void V_RenderView(void);
void V_CalcViewValues(void);  // the Tal view: origin, angles, field of view, blend
void V_AddEntity(const SceneEntity *ent);  // dropped when the list is full
void V_AddLight(const vec3_t origin, float intensity, float r, float g, float b);
void V_AddParticle(const vec3_t origin, int color, float alpha);
void V_AddLightStyle(int style, float r, float g, float b);  // drop error outside 0..255
int V_CompareEntities(const SceneEntity *a, const SceneEntity *b);  // by model, then skin

// The Tal player-state ring: the current frame's entry, or the zeroed null state.
ClientPlayerState *CL_CurrentPlayerState(void);
ClientPlayerState *CL_PlayerStateFrame(int frame);  // entry frame & 15, unchecked
// The Tal player-state reader's delta bits that reach cvars.
void V_ApplyViewFlags(const ClientPlayerState *state, int flags);

float V_GetFov(void);  // the zoom field of view, before widening
int CL_GameType(void);
void CL_SetGameType(int type);
void V_Bob(const vec3_t position, int movement);
const float *V_BobOffset(void);

// The protocol-34 gun overrides of gun_model and gun_next/gun_prev (0 = none).
void *V_GunModelOverride(void);
int V_GunFrameOverride(void);

// ---------------------------------------------------------------- scene entities (cl_ents.cpp)

void CL_AddEntities(void);
void CL_AddPacketEntities(ClientFrame *frame);  // protocol 34
void CL_AddViewWeapon(void);                    // protocol 34 view values and gun
bool CL_PlainViewGunMuzzle(vec3_t out);         // the muzzle of the view weapon drawn without the model system

// ---------------------------------------------------------------- prediction (cl_pred.cpp)

void CL_PredictMovement(void);
void CL_CheckPredictionError(void);
void CL_ClipMoveToEntities(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, Trace *tr);
void CL_PMTrace(Trace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end);
int CL_PMPointContents(const vec3_t point);
// The callbacks of the Tal movement record.
void CL_Tal_PMTrace(void *context, PmoveTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                    const vec3_t end, int mask);
int32_t CL_Tal_PMPointContents(void *context, const vec3_t point);
int32_t CL_Tal_PMIsClient(void *context, void *entity);
void CL_Tal_PredictLog(const PmoveState *pm, const ClientPlayerState *ps, int cmds, int steps);

// ---------------------------------------------------------------- neighbours
// Called here, owned by other parts of the client.

// Tal parser.
const char *CL_GetConfigString(int index);  // "" outside the table
void CL_Tal_AddPacketEntities(ClientFrame *frame);
void CL_DecodeSolid(int packed, vec3_t mins, vec3_t maxs);
// Model glue: client/cl_marrow.h.
// String packages and the protocol-34 crosshair.
void CL_ClearStringPackages(void);
void SCR_DrawCrosshairPic(void);

// The client effects: protocol-34 particles, lights and temporary entities, and the Tal
// effects system.
#pragma once
#include "abi/refdef.h"
#include "abi/types.h"

struct ClientEntity;
struct ParseEntity;

// Spark sounds started this frame (capped when cl_limitsparksounds is set); the frame zeroes it.
extern int cl_sparksounds;
// The current screen-shake amount, sampled by the session log.
extern float fx_viewShake;

// Protocol-34 lights, particles and temporary entities.
void CL_SetLightstyle(int index);  // rebuilds a light style from its configstring
void CL_RunLightStyles(void);
void CL_RunDLights(void);
void CL_AddDLights(void);
void CL_AddLightStyles(void);
void CL_AddParticles(void);
void CL_AddTEnts(void);
void CL_ClearEffects(void);
void CL_ClearTEnts(void);
void CL_ResetTEnts(void);  // the renderer was unloaded: its model handles are gone
void CL_RegisterTEntSounds(void);
void CL_RegisterTEntModels(void);
void *CL_ArmorEffectModel(void);
// Protocol-34 messages and entity events the parser hands over.
void CL_AddMuzzleFlash(void);   // reads svc 1's entity and weapon
void CL_AddMuzzleFlash2(void);  // reads svc 2's entity and flash number
void CL_ParseTEnt(void);        // reads svc 3's type and fields
void CL_EntityEvent(const ParseEntity *s);
void CL_EntitySparkle(const ParseEntity *s);

// Protocol-34 entity trails, called by the scene entities with the entity's effects.
void CL_FireTrail(const vec3_t start, const vec3_t end, ClientEntity *cent);
void CL_SparkTrail(const vec3_t start, const vec3_t end);
void CL_SparkTrail2(const vec3_t start, const vec3_t end);
void CL_SmokeTrail(const vec3_t start, const vec3_t end, ClientEntity *cent, int effects);
void CL_SwarmEffect(ClientEntity *cent, const vec3_t origin);
void CL_OrbitParticles(SceneEntity *ent);
void CL_UpwardSparks(SceneEntity *ent);  // lowers the entity's origin
void CL_ColourTrail(const vec3_t start, const vec3_t end, int colour);
void CL_ColourTrail2(const vec3_t start, const vec3_t end, int colour);
void CL_DarkBurst(const vec3_t start);
void CL_SpiralTrail(const vec3_t start, const vec3_t end, int flags);
void CL_SideTrail(const vec3_t start, const vec3_t end);

// The Tal effects system.
void FX_Init(void);     // once per run: the effects cvars and commands
bool FX_Enabled(void);
void FX_SetEffectConfigString(int index, const char *text);
void FX_EndConnection(void);  // what the connection's names made (effects, their models) is freed
void FX_RenderFrame(RefDef *fd);  // draws the 3D view through the renderer
void FX_ViewNoteEffect(const char *note, int shown, float fov);
void FX_ViewWeaponFire(int index);  // fire index: weapon - 1, alt-fire weapon + 11
void FX_SniperZoomSound(void);

// What the Tal parser hands to the effects system: temporary entities, effects, culled events
// and the entities' event bytes and effect shorts (kept beside each ParseEntity).
struct ParseEntity;
struct ClientFrame;
void CL_ParseTempEntity(int type);  // reads the type's fields from net_message
void FX_ParseEffect(void);          // reads an svc_effect from net_message
void FX_CulledEvent(int event, int param, int distance, const vec3_t dir);
void FX_EntityEffectCopy(const ParseEntity *from, ParseEntity *to);  // from may be null
void FX_EntitySetEffectByte(ParseEntity *to, int index, int code, int param);
void FX_EntitySetEffectShort(ParseEntity *to, int index, int value);
const int16_t *FX_EntityEffectState(const ParseEntity *s);  // its 12 shorts, null when none
void FX_EntityEffectAngles(const ParseEntity *s, const vec3_t angles, vec3_t out);
void CL_ParseFrameEvents(ClientFrame *frame);

// The client's effect entries that the effects system does not fill yet: the protocol-34
// effects, the Tal messages and the entity effects.
#include "client/cl_parse.h"
#include "client/effects/fx.h"

#include "client/platform/vid.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"

int cl_sparksounds;
float fx_viewShake;

void CL_ResetTEnts(void) {}
void *CL_ArmorEffectModel(void) { return nullptr; }

// Protocol-34 flashes read their fields and show nothing yet; a temporary entity's fields
// are not known here, so the message cannot go on past one.
static void ReadFlash(const char *function)
{
    int entity = MSG_ReadShort(&net_message);
    MSG_ReadByte(&net_message);
    if (entity < 1 || entity > 32767)
        Com_Error(ERR_DROP, "%s: bad entity %d > %d\n", function, entity, 32767);
}
void CL_AddMuzzleFlash(void) { ReadFlash("CL_AddMuzzleFlash"); }
void CL_AddMuzzleFlash2(void) { ReadFlash("CL_AddMuzzleFlash2"); }
void CL_ParseTEnt(void)
{
    MSG_ReadByte(&net_message);
    Com_Error(ERR_DROP, "CL_ParseTEnt: bad type");
}
void CL_EntityEvent(const ParseEntity *) {}
void CL_EntitySparkle(const ParseEntity *) {}

void CL_FireTrail(const vec3_t, const vec3_t, ClientEntity *) {}
void CL_SparkTrail(const vec3_t, const vec3_t) {}
void CL_SparkTrail2(const vec3_t, const vec3_t) {}
void CL_SmokeTrail(const vec3_t, const vec3_t, ClientEntity *, int) {}
void CL_SwarmEffect(ClientEntity *, const vec3_t) {}
void CL_OrbitParticles(SceneEntity *) {}
void CL_UpwardSparks(SceneEntity *) {}
void CL_ColourTrail(const vec3_t, const vec3_t, int) {}
void CL_ColourTrail2(const vec3_t, const vec3_t, int) {}
void CL_DarkBurst(const vec3_t) {}
void CL_SpiralTrail(const vec3_t, const vec3_t, int) {}
void CL_SideTrail(const vec3_t, const vec3_t) {}

void FX_ViewNoteEffect(const char *note, int shown, float fov) {}
void FX_ViewWeaponImpact(int index) {}
void FX_SniperZoomSound(void) {}

// Temporary entities are skipped field by field until they are drawn.
void CL_ParseTempEntity(int type) { CL_Tal_SkipTempEntity(CL_Tal_TempEntityFormat(type)); }

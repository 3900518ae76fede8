// The client's effect entries that the effects system does not fill yet: the protocol-34
// effects, the Tal messages and the entity effects.
#include "client/effects/fx.h"

#include "client/platform/vid.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"

int cl_sparksounds;
float fx_viewShake;



void CL_UpwardSparks(SceneEntity *) {}
void CL_SpiralTrail(const vec3_t, const vec3_t, int) {}

// svc_effect and the entity effects are read once the running effects land.
bool FX_Enabled(void)
{
    FX_Init();
    return false;
}

void FX_ViewNoteEffect(const char *note, int shown, float fov) {}
void FX_ViewWeaponImpact(int index) {}
void FX_SniperZoomSound(void) {}

void CL_ParseTempEntity(int type) {}
void FX_ParseEffect(void) {}
void FX_CulledEvent(int event, int param, int distance, const vec3_t dir) {}
void FX_EntityEffectCopy(const ParseEntity *from, ParseEntity *to) {}
void FX_EntitySetEffectByte(ParseEntity *to, int index, int code, int param) {}
void FX_EntitySetEffectShort(ParseEntity *to, int index, int value) {}
const int16_t *FX_EntityEffectState(const ParseEntity *s) { return nullptr; }
void FX_EntityEffectOrigin(const ParseEntity *s, const vec3_t angles, vec3_t out) {}
void CL_ParseFrameEvents(ClientFrame *frame) {}

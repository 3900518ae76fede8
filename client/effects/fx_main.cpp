// The effects frame and life cycle (stand-in until the effects land: there are no effects to
// run, and the view goes straight to the renderer).
#include "client/effects/fx.h"

#include "client/platform/vid.h"

int cl_sparksounds;

void FX_Init(void) {}
void CL_ClearEffects(void) {}
void CL_ClearTEnts(void) {}
void CL_ResetTEnts(void) {}
void CL_RunDLights(void) {}
void CL_RunLightStyles(void) {}

void FX_RenderFrame(RefDef *fd)
{
    R_RenderFrame(fd);
}

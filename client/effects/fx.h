// The client effects: protocol-34 particles, lights and temporary entities, and the Tal
// effects system.
#pragma once
#include "abi/refdef.h"

// Spark sounds started this frame (capped when cl_limitsparksounds is set); the frame zeroes it.
extern int cl_sparksounds;

void FX_Init(void);  // once per run: the effects cvars and commands
void CL_ClearEffects(void);
void CL_ClearTEnts(void);
void CL_RunDLights(void);
void CL_RunLightStyles(void);
void FX_RenderFrame(RefDef *fd);  // draws the 3D view through the renderer
void CL_ResetTEnts(void);  // the renderer was unloaded: its model handles are gone

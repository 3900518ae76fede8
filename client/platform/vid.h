// The video layer: the window and display modes, and the renderer module's binding.
#pragma once
#include "abi/refdef.h"

void VID_Init(void);
void VID_Shutdown(void);
void VID_CheckRestart(void);  // reloads the renderer when a restart was asked for

// The display refresh rate in Hz (vid_rate when set); below 1 when unknown.
float Window_RefreshRate(void);

// Forwarders into the renderer module: without one loaded they do nothing and return 0.
int R_IsVSyncActive(void);
void R_RenderFrame(RefDef *fd);
void R_SetPalette(const unsigned char *palette);

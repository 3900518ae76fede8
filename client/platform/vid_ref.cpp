// The renderer module's binding (stand-in until the binding lands: no renderer is loaded, so
// every forwarder does nothing).
#include "client/platform/vid.h"

void VID_Init(void) {}
void VID_Shutdown(void) {}
void VID_CheckRestart(void) {}

int R_IsVSyncActive(void) { return 0; }
void R_RenderFrame(RefDef *fd) {}
void R_SetPalette(const unsigned char *palette) {}

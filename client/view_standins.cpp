// Stand-ins for what the view and prediction call in code that has not landed yet: the model
// glue's frame and view weapon and the protocol-34 crosshair. Each is replaced by its own code.
#include "client/view.h"

// The protocol-34 crosshair.
void SCR_DrawCrosshairPic(void) {}

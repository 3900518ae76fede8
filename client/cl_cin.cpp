// Cinematics (stand-in until cinematics land: none ever plays).
#include "client/screen.h"

void SCR_RunCinematic(void) {}
void SCR_StopCinematic(void) {}

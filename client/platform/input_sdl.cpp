// The SDL event pump and input devices (stand-in until the event pump lands).
#include "client/platform/input_sdl.h"

void IN_Startup(void) {}
void IN_Shutdown(void) {}
void IN_PumpEvents(void) {}

// The SDL event pump and the input devices.
#pragma once

void IN_Startup(void);
void IN_Shutdown(void);
void IN_PumpEvents(void);

// The SDL event pump and the input devices.
#pragma once

void IN_Startup(void);
void IN_Shutdown(void);
void IN_PumpEvents(void);
// The clipboard's text, at most capacity - 2 characters and terminated; "" when there is none.
void IN_ReadClipboard(char *buffer, int capacity);

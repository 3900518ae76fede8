// Movement commands from input and sending them.
#pragma once

void CL_InitInput(void);   // input commands and cvars
void CL_InputFrame(void);  // gathers this frame's input into the pending move
void CL_SendCmd(void);     // builds and sends the move of this packet frame

// Movement commands from input and sending them.
#pragma once

void CL_InitInput(void);   // input commands and cvars
void CL_InputFrame(void);  // gathers this frame's input into the pending move
void CL_SendCmd(void);     // builds and sends the move of this packet frame

int CL_ConsoleAllowed(void);   // 0 while the cvar console forbids it or the key skips a cinematic
int CL_InGameCinematic(void);  // the server shows an in-game cinematic
void CL_CinSkip_f(void);       // asks the server to skip the cinematic

struct ClientCmd;
void CL_CreateCmd(ClientCmd *cmd);  // builds one command from the buttons and the pending move
int IN_StrafeHeld(void);            // the strafe button is down
void IN_CenterView(void);           // pitch back to level ("centerview")

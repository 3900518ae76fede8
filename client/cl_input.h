// Movement commands from input and sending them.
#pragma once

void CL_InitInput(void);   // input commands and cvars
void CL_InputFrame(void);  // gathers this frame's input into the pending move
void CL_SendCmd(void);     // builds and sends the move of this packet frame

int CL_ConsoleAllowed(void);   // 0 while the cvar console forbids it or the key skips a cinematic
int CL_InGameCinematic(void);  // the server shows an in-game cinematic
void CL_CinSkip_f(void);       // asks the server to skip the cinematic
// The player's Escape (CIN_KEY_MENU) or console key during an in-game cinematic: true when the
// press only asks to skip it (the first); false when the key is to act as without a cinematic (a
// press while the request stands unanswered, or no cinematic over the game).
enum { CIN_KEY_MENU = 1, CIN_KEY_CONSOLE = 2 };
bool CL_CinematicHoldsKey(int key);
// The key whose request to skip stood a second with the cinematic still on (0 = none): it is due
// to act now, as its next press would.
int CL_CinematicKeyDue(void);
void CL_CinematicForgetKey(void);  // no request stands
// The attract loop of the player's own server runs: the player's keys then mean what they mean
// in a demo. A remote server's attract-loop byte leaves them as they are.
int CL_LocalAttractLoop(void);

struct ClientCmd;
void CL_CreateCmd(ClientCmd *cmd);  // builds one command from the buttons and the pending move
int IN_StrafeHeld(void);            // the strafe button is down
void IN_CenterView(void);           // pitch back to level ("centerview")

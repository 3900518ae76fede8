// The client side of the player module (stand-in until the player-module glue lands).
#include "client/cl_player.h"

void CL_Player_Register(void) {}
void CL_Player_Frame(void) {}
void CL_Player_ViewWeapon(void) {}
void CL_Player_Disconnect(void) {}
void CL_Player_Unload(void) {}
void CL_Player_InitIfNeeded(void) {}

// The client side of the player module.
#pragma once

void CL_Player_Register(void);     // the player-module hooks at client start
void CL_Player_Frame(void);
void CL_Player_ViewWeapon(void);
void CL_Player_Disconnect(void);   // client shutdown
void CL_Player_Unload(void);       // disconnect
void CL_Player_InitIfNeeded(void); // before the connect request: load the client side once

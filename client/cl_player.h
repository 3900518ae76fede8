// The client side of the player module: loading it, its prediction object, the three Tal
// messages it reads and the view-weapon note callbacks.
#pragma once

class IMarrowInst;

void CL_Player_Register(void);     // the player-module hooks at client start
void CL_Player_Init(void);
void CL_Player_InitIfNeeded(void); // before the connect request: load the client side once
void CL_Player_Frame(void);        // every packet frame, before the packets are read
void CL_Player_ViewWeapon(void);   // every packet frame, after the packets are read
void CL_Player_Shutdown(void);
void CL_Player_Disconnect(void);   // client shutdown
void CL_Player_Unload(void);       // disconnect
void CL_Player_SetViewInstance(IMarrowInst *inst);

// The Tal parser, with the net message behind the command byte.
void CL_Player_ParseRic(void);           // svc_ric
void CL_Player_RestartPrediction(void);  // svc_restart_predn
void CL_Player_ParseRebuild(void);       // svc_rebuild_pred_inv

// The module's note services (also reached through its import table).
void CL_Player_NoteSound(const char *text);
void CL_Player_NoteEffect(const char *text);
void CL_Player_FireNote(int weapon, int alt);

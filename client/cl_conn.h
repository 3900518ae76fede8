// The connection state machine: reading packets, disconnecting and the server commands.
#pragma once

void CL_ReadPackets(void);
void CL_CheckForResend(void);  // after every sent move
void CL_Disconnect(void);
void CL_Drop(void);                     // the engine's drop and disconnect errors
void CL_ForwardCommandToServer(void);   // a console command without a handler
void CL_ClearTalProtocol(void);

void CL_ForwardToServer_f(void);
void CL_PingServers_f(void);
void CL_Changing_f(void);
void CL_Disconnect_f(void);
void CL_Connect_f(void);
void CL_Reconnect_f(void);
void CL_Rcon_f(void);
void CL_Packet_f(void);
void CL_WeapLast_f(void);

struct NetAddress;
extern int cl_load_paused;  // set by a paused local load; the first valid frame clears it
void CL_SendConnectPacket(void);
void CL_ParseStatusMessage(void);
int CL_HandleRejection(const char *text);
int CL_Tal_SendChallengeRequest(NetAddress adr);
int CL_Tal_SendConnect(NetAddress adr, int qport, int challenge);
void CL_ResetChallengeTime(void);

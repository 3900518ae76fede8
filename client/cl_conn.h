// The connection state machine: reading packets, disconnecting and the server commands.
#pragma once

void CL_ReadPackets(void);
void CL_CheckForResend(void);  // after every sent move
void CL_Disconnect(void);  // in any state: at least CL_EndConnection
// CL_Disconnect for a road that goes on at once to the same server or a demo: a loading page
// stays up for what follows.
void CL_DisconnectHandingOn(void);
// The one place every road out of a connection passes (disconnect, drop, time-out, rejection,
// svc_reconnect, a new connect or map, a demo, quit), whatever state the road left: the server's
// pending text, aliases, values, cvars and queued menu commands end, and so do a recording its
// text started, the pages it opened and a download. Once no attempt goes on (the state is
// disconnected) the game folder is the player's again and the loading page goes down. Cheap when
// it left nothing, so a road may pass it twice.
void CL_EndConnection(void);
// The program ends, whatever ends it (quit, a signal, a fatal error, the window), once the
// server was told: every recording ends whole and CL_EndConnection runs, without the renderer,
// whose window may be gone.
void CL_EndForShutdown(void);
void CL_SendDisconnect(void);           // tells a connected server the player leaves
void CL_Drop(void);                     // the engine's drop and disconnect errors
void CL_ForwardCommandToServer(void);   // a console command without a handler
void CL_SendChat(const char *word, const char *text);  // "say" or "say_team" with the line as typed
// Queues a string command on the reliable message. Server text and the reading of a server's
// messages may fill half of the message: past that their command is not sent (one line a
// connection), so that no server can overflow the player's channel and what the player sends
// (commands, chat, the disconnect) keeps its room. False when not queued.
bool CL_QueueStringCmd(const char *text);
// Queues a step of the connection's own walk that the server's next message waits on (new,
// sv_precache, a download the walk asks for, nextdl, begin, nextserver): never held back by the
// server's share, or the connection would wait for good; one at a time, and an overflow drops
// the connection as any does.
void CL_QueueProtocolCmd(const char *text);
// Whether length more bytes the server's doing would queue keep within its half.
bool CL_ServerShareHolds(int length);
// The channel overflowed (the player's own flood, or a road that skipped the share): the
// connection is dropped, the channel's line being the only one. True when it was.
bool CL_DropOnOverflow(void);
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
// A local single-player load pauses the game at connect (cl_loadpaused), or the load command
// paused it already; the frame parsers call CL_EndLoadPause on the first valid frame, which
// unpauses when cl_loadpaused is exactly 1, or, for a pause found at connect, when it is 0 and
// neither the console nor a menu is open.
void CL_EndLoadPause(void);
int CL_LoadPaused(void);
void CL_SendConnectPacket(void);
void CL_ParseStatusMessage(void);
int CL_HandleRejection(const char *text);
int CL_Tal_SendChallengeRequest(NetAddress adr);
int CL_Tal_SendConnect(NetAddress adr, int qport, int challenge);
void CL_ResetChallengeTime(void);

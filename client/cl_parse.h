// Reading server messages in both protocols, the precache step and downloads.
#pragma once
#include <cstdint>

#include "abi/types.h"

struct ClientFrame;
struct ParseEntity;

// Tal protocol.
int CL_TalProtocol(void);  // 1 while the connection or demo speaks the Tal protocol
void CL_SetTalProtocol(int value);
void CL_Tal_ParseServerMessage(void);  // net_message from its read position to its end
const char *CL_GetConfigString(int index);  // the Tal configstring, "" above the table
void CL_Tal_ConfigStringChanged(int index);  // mirrors it into the protocol-34 table
void CL_Tal_ParseFrame(void);
void CL_Tal_ParsePlayerstate(const ClientFrame *oldframe, ClientFrame *newframe);
void CL_Tal_ParsePacketEntities(const ClientFrame *oldframe, ClientFrame *newframe);
void CL_Tal_DeltaEntity(ClientFrame *frame, int number, const ParseEntity *old, uint32_t bits);
void CL_Tal_ParseDelta(const ParseEntity *from, ParseEntity *to, int number, uint32_t bits);
int CL_Tal_ParseEntityBits(uint32_t *bits);
void CL_Tal_SkipTempEntity(const char *format);
const char *CL_Tal_TempEntityFormat(int type);  // the field layout of a temporary entity type
void CL_Tal_ParseEffect(void);
void CL_Tal_SkipBytes(int n);
void CL_Tal_CheckMessageEnd(const char *name);
void CL_Tal_Precache(int spawncount);
void CL_Tal_AddPacketEntities(ClientFrame *frame);  // once per rendered frame
void CL_DecodeSolid(int packed, vec3_t mins, vec3_t maxs);
void CL_Tal_GetFrameExtras(int *word, int *byteValue);  // the current frame's sound extras
const uint8_t *MSF_DirTable(void);  // 250 directions, 750 little-endian floats
void MSF_DirFromIndex(int index, vec3_t out);
int MSF_DirToIndex(const vec3_t dir);
// A name from the server (model, sound, image, skin, sky, player info) stays inside the game
// folders; false, with a developer line, for any other.
bool CL_ServerNameSafe(const char *name);

// Both protocols.
void CL_ParseServerMessage(void);  // hands Tal messages to the Tal parser
void CL_RegisterSounds(void);
void CL_ParseClientinfo(int player);
// The frame's delta base: null (and the frame valid) when it has none; otherwise the old frame,
// the new one valid only when that base is still held. Also keeps cl.time inside the frame.
ClientFrame *CL_FrameDeltaBase(void);
// The next parse-ring entry, counted into frame, and the entity it updates (a scratch entity
// for a number the table cannot hold).
ParseEntity *CL_NextFrameEntity(ClientFrame *frame, int number, struct ClientEntity **cent);
// Stores the parsed frame; on the first valid one the client goes active. False for an invalid frame.
bool CL_StoreFrame(void);
void CL_ServerReconnect(void);  // the server is changing level: connect again
// Whether a text the server stuffed is one step of the connection, one line alone: the sign-on's
// next request ("cmd configstrings 3 0", "cmd begin 3"), "precache", "changing" or "reconnect".
bool CL_IsConnectionStep(const char *text);
// Queues a text the server stuffed (svc_stufftext) as the server's: a step of the connection is
// always given room behind what the server queued before it.
void CL_StuffText(const char *text);

// Protocol 34.
void CL_Parse34_ServerMessage(void);
void CL_Parse34_RegisterSounds(void);
void CL_ParseFrame(void);
void CL_ParsePlayerstate(const ClientFrame *oldframe, ClientFrame *newframe);
void CL_ParsePacketEntities(const ClientFrame *oldframe, ClientFrame *newframe);
void CL_DeltaEntity(ClientFrame *frame, int number, const ParseEntity *old, uint32_t bits);
void CL_ParseDelta(const ParseEntity *from, ParseEntity *to, int number, uint32_t bits);  // null to: scratch
int CL_ParseEntityBits(uint32_t *bits);
void CL_ParseConfigString(void);
void CL_ShowNet(int cmd);             // a negative command is the end of the message: drop error
void CL_ShowNetText(const char *text);

// Downloads.
void CL_RequestDownloads(int spawncount);  // "precache": the download walk from the map on
void CL_RequestNextDownload(void);
void CL_Download_f(void);
void CL_ParseDownload(void);
int CL_DownloadFilter(const char *name);     // 1 when refused or already present
int CL_CheckOrDownloadFile(const char *name);  // 0 when a download was queued
// The skins of a model file: the skin count, or -1 for a file that is no valid model or whose
// skin table leaves the file. CL_Md2SkinName copies skin k, ended inside its 64 bytes.
int CL_Md2SkinCount(const byte *data, int length);
void CL_Md2SkinName(const byte *data, int k, char out[64]);
// The separator line and the level's name, printed at each serverdata of a level.
void CL_PrintLevelSeparator(const char *levelname);

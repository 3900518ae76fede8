// The server's entries that the engine core, the client and the game imports call.
#pragma once
#include <cstdint>
#include <cstdio>

#include "abi/types.h"
#include "server/protocol.h"
#include "server/sv_client_api.h"

struct SizeBuf;

void SV_Init(void);
void SV_Frame(int usec);
void SV_GameSpyShutdown(void);
int GameSpy_QuerySocket(void);  // -1 when none is open

// Game time of the running level in ms (0 at its start), -1 when no level runs.
int SV_LevelTime(void);
// The game's game-type text, or the deathmatch value as a number.
const char *SV_GametypeText(void);
// The serverinfo string and one line per client, shorter than one packet.
const char *SV_StatusString(void);

// Savegames.
void SG_InitCommands(void);
void SG_CloseFile(void);
int SG_LevelEndingLoad(void);
void SV_PrintLastFilteredTrace(FILE *stream);  // for the crash report

// ---------------------------------------------------------------- directions and writers

// The 250 directions as 750 floats (x, y, z of each entry in order).
void SV_BuildDirTable(float out[NUM_DIRECTIONS * 3]);
// The table as DIRECTION_TABLE_BYTES little-endian bytes; built on the first call.
const uint8_t *SV_DirTable(void);
// Prepares the copy DirToByte searches.
void SV_InitDirTable(void);
// Index of the entry nearest the direction; 0 for null or a vector that points nowhere.
int DirToByte(const vec_t *dir);

void MSF_WriteAngle(SizeBuf *sb, float angle);    // one byte, 256 steps per turn
void MSF_WriteAngle16(SizeBuf *sb, float angle);  // one short, 65536 steps per turn
void MSF_WriteCoord(SizeBuf *sb, float value);    // one short in eighths
void MSF_WritePos(SizeBuf *sb, const vec_t *pos);
void MSF_WriteDir(SizeBuf *sb, const vec_t *dir);  // null writes 0
void MSF_WriteConfigstring(SizeBuf *sb, int index, const char *text);

// The server's entries that the engine core calls.
#pragma once

void SV_Init(void);
void SV_Frame(int usec);
// Tells every client, stops the game and frees the client records; safe with no server.
void SV_Shutdown(const char *finalmsg, bool reconnect);
void SV_GameSpyShutdown(void);
int GameSpy_QuerySocket(void);  // -1 when none is open

// Savegames.
void SG_InitCommands(void);
void SG_CloseFile(void);

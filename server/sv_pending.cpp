// Stand-ins for the server's parts that are built beside this one: each body here goes when the
// real entry lands. They do what the server needs while the part is absent, which is nothing,
// except that the console still hears broadcast prints and host diagnostics.
#include <cstdarg>
#include <cstdio>

#include "core/common.h"
#include "core/cvar.h"
#include "server/sv_local.h"

static const int PRINT_TEXT_MAX = 1024;

// ---------------------------------------------------------------- connecting, sending, frames

void SV_ConnectionlessPacket(void) {}
void SV_ReadClientMessage(ServerClient *cl) {}

void SV_BroadcastPrintf(int level, const char *fmt, ...)
{
    char text[PRINT_TEXT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Com_Printf("%s", text);
}

void SV_SendClientMessages(void) {}
void SV_SendConnectingClients(void) {}
void SV_FlushConnectingClients(void) {}
void SV_RecordDemoFrame(void) {}
void SV_ClearEntityEvents(void) {}
void SV_SP_Reset(void) {}

// ---------------------------------------------------------------- levels, commands, saves, reporting

int SV_ClientScore(ServerClient *cl) { return 0; }
void SV_FreeMapSideData(void) {}
void SV_InitOperatorCommands(void) {}
void SV_AutosaveInit(void) {}
void SV_AutosaveTrack(void) {}
void SV_CheckAutosave(void) {}
void SG_InitCommands(void) {}
void SG_CloseFile(void) {}
void GameSpy_InitQuery(void) {}
void GameSpy_ReadQueries(void) {}
void GameSpy_CheckHeartbeat(void) {}
void SV_GameSpyShutdown(void) {}
int GameSpy_QuerySocket(void) { return -1; }

// Stand-ins for the server's parts that are built beside this one: each body here goes when the
// real entry lands. They do what the server needs while the part is absent, which is nothing,
// except that the console still hears broadcast prints and host diagnostics.
#include <cstdarg>
#include <cstdio>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "marrow/host.h"
#include "marrow/marrow_api.h"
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
// Until the sender lands the buffer is dropped, so the game's writes never pile up.
void SV_Multicast(const vec_t *origin, int kind, int excluded) { SZ_Clear(&sv.multicastMsg); }
void SV_Unicast(GameEntity *ent, int reliable) { SZ_Clear(&sv.multicastMsg); }
void SV_ClientPrintf(ServerClient *cl, int level, const char *fmt, ...) {}
void SV_BroadcastCommand(const char *fmt, ...) {}
void SV_StartSoundSend(const vec_t *origin, GameEntity *ent, int channel, int soundindex, float volume,
                       float attenuation, float timeofs, int toOneClient)
{
}
int SP_FormatText(char *buffer, int size, unsigned short id, va_list args)
{
    if (buffer && size > 0)
        buffer[0] = 0;
    return 0;
}
void SV_SP_Print(GameEntity *ent, unsigned short id, va_list args, int obituary) {}

// ---------------------------------------------------------------- levels, commands, saves, reporting

void SV_AutosaveTrack(void) {}
void SV_CheckAutosave(void) {}
void GameSpy_ForceHeartbeat(void) {}
void GameSpy_InitQuery(void) {}
void GameSpy_ReadQueries(void) {}
void GameSpy_CheckHeartbeat(void) {}
void SV_GameSpyShutdown(void) {}
int GameSpy_QuerySocket(void) { return -1; }

// ---------------------------------------------------------------- model system

void Marrow_EnsureHost(void)
{
    if (!marrow::HostInstalled())
        marrow::SetHost(&marrow::EngineHostServices());
}

void Marrow_ServerClientDropped(int slot) {}
void Marrow_ServerLevelStart(int clientsWereConnected) {}


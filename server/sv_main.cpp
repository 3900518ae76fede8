// The server's life cycle as the engine core drives it.
#include "server/server.h"

#include "core/common.h"
#include "core/cvar.h"
#include "core/com_frame.h"
#include "core/net.h"
#include "core/netchan.h"

void SV_Init(void)
{
    // Read by name where they are used: the entity-string loader and the model-system choice.
    Cvar_GetInternal("sv_entfile", "0", 0);
    Cvar_GetInternal("sv_marrow_stub", "0", 0);
    NET_SetQuerySocketFn(GameSpy_QuerySocket);
}

void SV_Frame(int usec)
{
    // No game runs until a map is started.
}

void SV_Shutdown(const char *finalmsg, bool reconnect)
{
    Com_SetServerState(0);
    net_maxPacketLength = NETCHAN_DEFAULT_PACKET;  // a local game may have raised it
}

void SV_GameSpyShutdown(void) {}

int GameSpy_QuerySocket(void) { return -1; }

void SG_InitCommands(void) {}

void SG_CloseFile(void) {}

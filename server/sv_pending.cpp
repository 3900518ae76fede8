// Stand-ins for the server's parts that are built beside this one: each body here goes when the
// real entry lands. They do what the server needs while the part is absent, which is nothing.
#include <cstdint>

#include "marrow/host.h"
#include "server/sv_local.h"

// ---------------------------------------------------------------- connecting and client messages

void SV_ConnectionlessPacket(void) {}
void SV_ReadClientMessage(ServerClient *cl) {}

// ---------------------------------------------------------------- levels, commands, saves, reporting

int SV_ClientScore(ServerClient *cl) { return 0; }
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

// ---------------------------------------------------------------- model system

void Marrow_EnsureHost(void)
{
    if (!marrow::HostInstalled())
        marrow::SetHost(&marrow::EngineHostServices());
}

void Marrow_ServerClientDropped(int slot) {}
int Marrow_ServerReliablePending(int slot) { return 0; }
int Marrow_ServerWriteReliable(int slot, uint8_t *buffer, int size, int *allWritten)
{
    *allWritten = 1;
    return 0;
}
void Marrow_ServerBeginFrame(int slot, int frameNum) {}
int Marrow_ServerNetOffer(IMarrowInst *instance, float priority) { return 0; }
int Marrow_ServerWriteUnreliable(int slot, int frameNum, float gameTime, uint8_t *buffer, int size) { return 0; }
void Marrow_ServerCommitFrame(int slot, int frameNum) {}

// Stand-ins for the server's parts that are built beside this one: each body here goes when the
// real entry lands. They do what the server needs while the part is absent, which is nothing.
#include <cstdint>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "marrow/host.h"
#include "marrow/marrow_api.h"
#include "server/sv_local.h"

// ---------------------------------------------------------------- levels, commands, saves, reporting

// The least "map" until the operator commands land: SV_Map checks the name.
static void Map_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: map <levelname>\n");
        return;
    }
    SV_Map(0, Cmd_Argv(1), 0);
}

void SV_InitOperatorCommands(void)
{
    if (!Cmd_Exists("map"))
        Cmd_AddCommand("map", Map_f);
}
void SV_AutosaveInit(void) {}
void SV_AutosaveTrack(void) {}
void SV_CheckAutosave(void) {}
void SG_InitCommands(void) {}
int SG_IsOpen(void) { return 0; }
void SG_WriteChunk(uint32_t id, const void *data, int length) {}
int SG_ReadChunk(uint32_t id, void *buffer, int length) { return -1; }
void *SG_ReadChunkAlloc(uint32_t id, int *length)
{
    if (length)
        *length = -1;
    return nullptr;
}
void GameSpy_ForceHeartbeat(void) {}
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
void Marrow_ServerLevelStart(int clientsWereConnected) {}

void Marrow_ServerClientConnected(int slot) {}
void Marrow_ServerAcknowledge(int slot, int frame) {}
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

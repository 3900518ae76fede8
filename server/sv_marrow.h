// The server's thin layer over the model system: host services, the game module's model
// imports, per-client replication, level and shutdown glue and the text commands.
#pragma once
#include <cstdint>

class IMarrowSystem;
class IMarrowObject;
class IMarrowInst;
class IMarrowPlayerModel;

// Set-up: the host services once per run; the services for the game module at each load.
void Marrow_EnsureHost(void);
void Marrow_SelectServices(void);
IMarrowSystem *Marrow_ServerSystem(void);
// True when the last game-module load chose the server stub.
bool Marrow_UsingStub(void);

// Game imports 6 and 60 to 66, with the slots' signatures.
void Marrow_GameRegisterAll(void);
IMarrowSystem *Marrow_GameGetMarrow(void);
IMarrowPlayerModel *Marrow_ServerNewPlayerModel(const char *name);
IMarrowPlayerModel *Marrow_GameNewPlayerModelInfo(const char *name);
int Marrow_GameLoadMarrowFile(const char *directory, const char *name, char **text);
int Marrow_GameReadLine(int *remaining, const char **cursor, char *line);
void Marrow_GamePreloadMSQ(const char *directory, const char *name);
int Marrow_GameRegisterMSQSequences(const char *directory, const char *list, IMarrowObject *object);
void Marrow_GameTurnOffPartsFromMSQ(const char *directory, const char *name, IMarrowObject *object,
                                    IMarrowInst *instance);

// Per-client replication. WriteReliable and WriteUnreliable fill the buffer and return the
// bytes used; ReliableDelivered tells the model system that everything written into the
// client's reliable stream has been acknowledged by the connection.
void Marrow_ServerClientConnected(int client);
void Marrow_ServerClientDropped(int client);
int Marrow_ServerReliablePending(int client);
int Marrow_ServerWriteReliable(int client, uint8_t *buffer, int size, int *done);
void Marrow_ServerReliableDelivered(int client);
void Marrow_ServerBeginFrame(int client, int frame);
int Marrow_ServerNetOffer(IMarrowInst *instance, float priority);
int Marrow_ServerWriteUnreliable(int client, int frame, float gameTime, uint8_t *buffer, int size);
void Marrow_ServerCommitFrame(int client, int frame);
void Marrow_ServerAcknowledge(int client, int frame);

// Life cycle and diagnostics.
void Marrow_ServerLevelStart(int clientsWereConnected);
void Marrow_ServerDropAll(void);
void Marrow_ServerReset(void);
void Marrow_PurgeFiles(void);
void Marrow_ServerTraceInstance(IMarrowInst *instance);
void Marrow_ServerInstanceModelName(IMarrowInst *instance, char *out, int size);
void Marrow_ServerCommand(int argc, const char *const *argv);
// The stub's call counters and its object and instance counts; nothing with the full library.
void Marrow_StubStats(void);

// Every file the library loaded through the host services, for the game's configstrings.
void Marrow_NoteLoadedFile(const char *path);
// The client shows a remote server's objects: what loads now is that connection's, not the player's
// own server's to list, and is forgotten when the connection ends.
void Marrow_NoteConnectionLoads(int on);
void Marrow_ForgetConnectionFiles(void);  // and notes loads as the program's own again
const char *Marrow_LoadedFileAt(int index);  // null past the end
int Marrow_LoadedFileCount(void);

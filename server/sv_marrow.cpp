// The server's model-system services: the host services record, the game module's model
// imports (slots 60 to 66), the per-client replication calls behind svc 26 and 27, level and
// shutdown glue, and the "gserver" text commands.
#include "server/sv_marrow.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/tracer.h"
#include "marrow/bit_buffer.h"
#include "marrow/host.h"
#include "marrow/interfaces.h"
#include "marrow/marrow_api.h"
#include "marrow/stub.h"
#include "marrow/system.h"
#include "server/sv_local.h"

// Connects the server and the game module to the model system, which is either the full library or
// a stub. Marrow_SelectServices makes that choice once per call, and the forwarding methods then
// follow the stored flag, mostly through the interface both systems share. The host callbacks at
// the top serve the library's file, print and clock needs, and note the path of each file they
// load in a sorted list. The game module later reads that list to register the files.
static const int SEQUENCE_PATH_MAX = 256;
static const int TRACE_INTERFACE_OBJECT = 1;
static const int TRACE_INTERFACE_INSTANCE = 2;
static const int TRACE_INTERFACE_SYSTEM = 0;
static const int TRACE_INTERFACE_PLAYERMODEL = 3;
// The game hands ReadLine a buffer of its own without its size; lines are cut to this many
// characters less one, which every text line of the model files fits.
static const int GAME_LINE_CAPACITY = 256;

static bool hostInstalled;
// Changed only by Marrow_SelectServices, so a new value of the cvar has no effect until that is
// called again.
static bool fullLibrary = true;
// Ordered by unsigned bytes (see Note); the value is true for a file only a remote server's
// connection had loaded, which ends with it.
static std::map<std::string, bool, std::less<>> loadedFiles;
static bool connectionLoads;  // loads now are for a remote server's objects

// ---------------------------------------------------------------- host services

void Marrow_NoteLoadedFile(const char *path)
{
    if (!path || !*path)
        return;
    std::string text = path;
    // Paths are brought to one spelling before they become keys, so the same file asked for in
    // different ways gets one entry.
    std::replace(text.begin(), text.end(), '\\', '/');
    size_t dot = text.rfind('.');
    std::string extension = dot == std::string::npos ? "" : text.substr(dot + 1);
    for (char &c : extension)
        c = (char)tolower((unsigned char)c);
    // Sequence text files are not listed at all.
    if (extension == "msq")
        return;
    // These types are keyed in capitals throughout: "marrow\skin.tga" is stored as
    // "MARROW/SKIN.TGA".
    if (extension == "mrb" || extension == "ifl" || extension == "tga") {
        for (char &c : text)
            c = (char)toupper((unsigned char)c);
    } else if ((extension == "mpm" || extension == "mbm") && text.size() > 14) {
        // For these two types only the leading folder is lowered and the rest keeps its case:
        // "Marrow/PModels/Guard.mpm" becomes "marrow/pmodels/Guard.mpm".
        std::string head = text.substr(0, 14);
        for (char &c : head)
            c = (char)tolower((unsigned char)c);
        if (head == "marrow/pmodels")  // the folder name, 14 characters
            text.replace(0, 14, head);
    }
    // emplace leaves an existing entry as it is, so a file first loaded by the program itself does
    // not become the connection's when a remote server needs it too. The reverse does happen: a
    // load of the program's own claims a connection's entry, which then survives the end of the
    // connection.
    auto noted = loadedFiles.emplace(text, connectionLoads);
    if (!connectionLoads)
        noted.first->second = false;  // the player's or a local game's load: kept for the run
}

void Marrow_NoteConnectionLoads(int on) { connectionLoads = on != 0; }

void Marrow_ForgetConnectionFiles(void)
{
    // erase returns the entry after the removed one, which keeps the walk valid while entries go.
    for (auto it = loadedFiles.begin(); it != loadedFiles.end();)
        it = it->second ? loadedFiles.erase(it) : std::next(it);
    connectionLoads = false;
}

int Marrow_LoadedFileCount(void) { return (int)loadedFiles.size(); }

// The index is a place in sorted order, so it may mean another file once something is noted or
// forgotten. The returned text belongs to the list and lasts until its entry is removed.
const char *Marrow_LoadedFileAt(int index)
{
    if (index < 0 || index >= (int)loadedFiles.size())
        return nullptr;
    auto it = loadedFiles.begin();
    std::advance(it, index);
    return it->first.c_str();
}

static int MarrowHost_LoadFile(void *, const char *path, void **buffer)
{
    if (!path || !buffer)
        return -1;
    *buffer = nullptr;
    int length = FS_LoadFile(path, buffer);
    // Only a load that gave a buffer is noted, so failed requests do not reach the game's list.
    if (length >= 0 && *buffer)
        Marrow_NoteLoadedFile(path);
    return *buffer ? length : -1;
}

static void MarrowHost_FreeFile(void *, void *buffer)
{
    if (buffer)
        FS_FreeFile(buffer);
}

// The text goes through "%s" so that percent signs in it are not read as format codes.
static void MarrowHost_Print(void *, const char *text) { Com_Printf("%s", text ? text : ""); }

static void MarrowHost_Fatal(void *, const char *text) { Sys_Error("%s", text ? text : ""); }

static double MarrowHost_Clock() { return (double)Sys_TimeMillis(); }

// Asking for a file's size notes it just as a load does.
static int MarrowHost_FileSize(void *, const char *path)
{
    if (!path)
        return -1;
    int length = FS_LoadFile(path, nullptr);  // a null buffer asks for the length only
    if (length >= 0)
        Marrow_NoteLoadedFile(path);
    return length;
}

void Marrow_EnsureHost(void)
{
    if (hostInstalled)
        return;
    // Static because the library is handed a pointer to the record rather than to a local that
    // would end with this call. The entries are positional, and the null ones are services this
    // host does not offer.
    static const marrow::HostServices host = {nullptr,          MarrowHost_LoadFile, MarrowHost_FreeFile,
                                              MarrowHost_Print, MarrowHost_Fatal,    nullptr,
                                              nullptr,          MarrowHost_Clock,    MarrowHost_FileSize};
    Marrow_Init(&host);
    hostInstalled = true;
}

void Marrow_SelectServices(void)
{
    // The host must be in place before any service is picked, since the library loads its files
    // through it.
    Marrow_EnsureHost();
    fullLibrary = Cvar_VariableValue("sv_marrow_stub") == 0.0f;
    Com_Printf("Marrow services: %s\n", fullLibrary ? "Dravik Marrow library" : "server stub (no replication)");
}

static marrow::System *ServerLibrary(void) { return marrow::System::Instance(marrow::SYSTEM_SERVER); }

// Both systems share one interface, so callers need not know which of them is active.
IMarrowSystem *Marrow_ServerSystem(void)
{
    if (fullLibrary)
        return ServerLibrary();
    return &marrow::StubSystem::Get();
}

bool Marrow_UsingStub(void) { return !fullLibrary; }

// ---------------------------------------------------------------- game imports 6 and 60 to 66

static bool WatchdogTracing(void) { return Cvar_VariableValue("sv_watchdog") > 0; }

// Outside deathmatch, or with the stub, nothing is registered. Otherwise the paths go out in
// sorted order, which does not depend on the order in which the files were loaded.
void Marrow_GameRegisterAll(void)
{
    if (!fullLibrary || Cvar_VariableValue("deathmatch") == 0.0f)
        return;
    for (int i = 0; i < Marrow_LoadedFileCount(); i++)
        SV_MarrowFileIndex(Marrow_LoadedFileAt(i));
}

IMarrowSystem *Marrow_GameGetMarrow(void)
{
    IMarrowSystem *system = Marrow_ServerSystem();
    if (WatchdogTracing())
        Sys_WatchdogTraceMarrow(TRACE_INTERFACE_SYSTEM, system);
    return system;
}

IMarrowPlayerModel *Marrow_ServerNewPlayerModel(const char *name)
{
    if (fullLibrary)
        return Marrow_NewPlayerModel(name);
    return marrow::StubPlayerModel::Create(name);
}

// The game's entry point: the same creation as above, but a model that was made is also reported
// to the watchdog while tracing is on.
IMarrowPlayerModel *Marrow_GameNewPlayerModelInfo(const char *name)
{
    IMarrowPlayerModel *model = Marrow_ServerNewPlayerModel(name);
    if (model && WatchdogTracing())
        Sys_WatchdogTraceMarrow(TRACE_INTERFACE_PLAYERMODEL, model);
    return model;
}

int Marrow_GameLoadMarrowFile(const char *directory, const char *name, char **text)
{
    if (!fullLibrary)
        return marrow::StubLoadMarrowFile(directory, name, text);
    return Marrow_LoadFile(directory ? directory : "", name, text);
}

// Both modes copy the line the same way; the stub has no text of its own to read.
int Marrow_GameReadLine(int *remaining, const char **cursor, char *line)
{
    return Marrow_ReadLine(remaining, cursor, line, GAME_LINE_CAPACITY);
}

void Marrow_GamePreloadMSQ(const char *directory, const char *name)
{
    if (fullLibrary) {
        Marrow_PreloadSequenceFile(directory ? directory : "", name);
        return;
    }
    char *text = nullptr;
    // The stub is given an ordinary load in place of a preload, with the extension added: "walk"
    // becomes "walk.msq". The joined string is a temporary that lives until the call returns.
    marrow::StubLoadMarrowFile(directory, (std::string(name ? name : "") + ".msq").c_str(), &text);
}

int Marrow_GameRegisterMSQSequences(const char *directory, const char *list, IMarrowObject *object)
{
    if (!list || !object)
        return 0;
    // The stub's result is reduced to 1 or 0, while the library's own return value is passed on
    // unchanged.
    if (!fullLibrary)
        return marrow::StubRegisterSequenceList(directory ? directory : "", list, object, 0) ? 1 : 0;
    return Marrow_RegisterSequences(directory ? directory : "", list, object);
}

void Marrow_GameTurnOffPartsFromMSQ(const char *directory, const char *name, IMarrowObject *object,
                                    IMarrowInst *instance)
{
    if (!fullLibrary) {
        marrow::StubTurnOffPartsFromList(directory ? directory : "", name, object, instance, 0);
        return;
    }
    Marrow_TurnOffParts(directory ? directory : "", name, object, instance);
}

// ---------------------------------------------------------------- per-client replication

void Marrow_ServerClientConnected(int client) { Marrow_ServerSystem()->NetClientConnected(client); }

void Marrow_ServerClientDropped(int client) { Marrow_ServerSystem()->NetClientDropped(client); }

int Marrow_ServerReliablePending(int client) { return Marrow_ServerSystem()->NetReliablePending(client) ? 1 : 0; }

// Writes the client's pending reliable data and returns the whole bytes used. With no buffer or no
// room it returns 0 and leaves done untouched.
int Marrow_ServerWriteReliable(int client, uint8_t *buffer, int size, int *done)
{
    if (!buffer || size <= 0)
        return 0;
    memset(buffer, 0, (size_t)size);
    // The bit buffer is told its size in bits, hence the factor of 8.
    marrow::BitBuffer bits(buffer, size * 8);
    int finished = Marrow_ServerSystem()->NetWriteReliable(client, 0, &bits);
    if (done)
        *done = finished ? 1 : 0;
    // An overflow stops the server, since a cut reliable message could not be used.
    if (bits.overflow)
        Sys_Error("Marrow :%s", "Marrow reliable overflow");
    // Rounds up to whole bytes: 17 bits give (17 + 7) / 8 = 3. The buffer was zeroed first, so the
    // unused bits of the last byte are 0.
    return (bits.position + 7) / 8;
}

// Only the full library is told; with the stub the call does nothing.
void Marrow_ServerReliableDelivered(int client)
{
    if (fullLibrary)
        ServerLibrary()->NetReliableDelivered(client);
}

void Marrow_ServerBeginFrame(int client, int frame) { Marrow_ServerSystem()->NetBeginFrame(client, frame); }

int Marrow_ServerNetOffer(IMarrowInst *instance, float priority)
{
    // Keeps the low 16 bits, so the result lies between 0 and 65535. No instance gives 0.
    return instance ? (int)(uint16_t)instance->NetOffer(priority) : 0;
}

int Marrow_ServerWriteUnreliable(int client, int frame, float gameTime, uint8_t *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    memset(buffer, 0, (size_t)size);
    marrow::BitBuffer bits(buffer, size * 8);
    // When the system reports that it has nothing to send, the result is 0 whatever the buffer
    // holds.
    if (!Marrow_ServerSystem()->NetWriteUnreliable(client, frame, &bits, gameTime))
        return 0;
    return (bits.position + 7) / 8;
}

void Marrow_ServerCommitFrame(int client, int frame) { Marrow_ServerSystem()->NetCommitFrame(client, frame); }

void Marrow_ServerAcknowledge(int client, int frame) { Marrow_ServerSystem()->NetAcknowledge(client, frame); }

// ---------------------------------------------------------------- life cycle and diagnostics

void Marrow_ServerLevelStart(int clientsWereConnected)
{
    IMarrowSystem *system = Marrow_ServerSystem();
    // Clients carried over from the level before are marked for a full resend before the purge.
    if (clientsWereConnected)
        system->NetResendAll();
    system->Purge();
}

void Marrow_ServerDropAll(void) { Marrow_ServerSystem()->NetDropAll(); }

void Marrow_ServerReset(void) { Marrow_ServerSystem()->Reset(); }

// Clears both sides whichever is selected now, because an earlier selection may have loaded files
// through the other one.
void Marrow_PurgeFiles(void)
{
    Marrow_PurgeAll();
    marrow::StubPurgeFiles();
}

void Marrow_ServerTraceInstance(IMarrowInst *instance)
{
    if (!instance)
        return;
    Sys_WatchdogTraceMarrow(TRACE_INTERFACE_INSTANCE, instance);
    IMarrowObject *object = instance->GetMarrowObject();
    if (object)
        Sys_WatchdogTraceMarrow(TRACE_INTERFACE_OBJECT, object);
}

// Gives the file name of the sequence being played, without its folders. The output is emptied
// first, so with no instance, object or sequence the caller still gets a valid empty string.
void Marrow_ServerInstanceModelName(IMarrowInst *instance, char *out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = '\0';
    if (!instance)
        return;
    IMarrowObject *object = instance->GetMarrowObject();
    int sequence = instance->GetPlayingSequence();
    if (!object || !sequence)
        return;
    char path[SEQUENCE_PATH_MAX] = "";
    object->GetSequencePath(sequence, path, sizeof(path));
    // "marrow/guard/walk.msq" gives "walk.msq"; a path without a slash is used whole. The name is
    // cut if it does not fit.
    const char *slash = strrchr(path, '/');
    snprintf(out, (size_t)size, "%s", slash ? slash + 1 : path);
}

void Marrow_ServerCommand(int argc, const char *const *argv)
{
    if (fullLibrary)
        Marrow_Command(argc, argv);
}

void Marrow_StubStats(void)
{
    if (fullLibrary)
        return;
    for (int table = 0; table < marrow::STUB_TABLES; table++) {
        Marrow_StubPrintf("%s:", marrow::kStubCounterNames[table]);
        // Slots that were not called are left out. A slot 3 called 12 times prints as " 3=12".
        for (int slot = 0; slot < marrow::kStubCounterSlots; slot++)
            if (marrow::g_stubCalls[table][slot])
                Marrow_StubPrintf(" %d=%u", slot, marrow::g_stubCalls[table][slot]);
        Marrow_StubPrintf("\n");
    }
    marrow::StubSystem &stub = marrow::StubSystem::Get();
    Marrow_StubPrintf("stub: %d objects, %d instances\n", stub.ObjectCount(), stub.InstanceCount());
}

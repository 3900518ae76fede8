// The server's records and life cycle: start-up, dropping a client, shutdown, userinfo, status.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/zone.h"
#include "core/platform/sys_crash.h"
#include "server/sv_gamespy.h"
#include "server/sv_local.h"
#include "server/sv_marrow.h"

// Owns the server-wide and per-level records and carries them from start-up to shutdown. SV_Init
// connects the game module to these records through a table of callbacks, then registers commands
// and cvars and prepares the shared message buffers. SV_DropClient retires a single slot but
// leaves its channel in place, while SV_Shutdown says goodbye to connected clients, unloads the
// game and then frees and zeroes both records. The remaining functions derive values from that
// state: a client's name, rate and print level from its userinfo, the level time, and the status
// text.
ServerStatic svs;
ServerLevel sv;
ServerClient *sv_client;
GameEntity *sv_player;

// Room for any 32-bit number: "-2147483648" takes 11 characters and a terminator.
static const int GAMETYPE_TEXT_MAX = 16;
static const int STATUS_LINE_MAX = 1024;

namespace {
// A null value stands for the protocol number, which SV_Init formats at run time and puts in its
// place.
struct ServerCvar {
    const char *name;
    const char *value;
    int flags;
};
}  // namespace

// Registered in this order; a cvar some other code made first keeps its value.
static const ServerCvar server_cvars[] = {
    {"rcon_password", "", 0},
    {"skill", "2", CVAR_LATCH},
    {"deathmatch", "0", CVAR_LATCH},
    {"dmflags", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {"fraglimit", "0", CVAR_SERVERINFO},
    {"timelimit", "0", CVAR_SERVERINFO},
    {"cheats", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {"protocol", nullptr, CVAR_SERVERINFO | CVAR_NOSET},  // formatted from PROTOCOL_VERSION
    {"version", "1.07fx86F", CVAR_SERVERINFO | CVAR_NOSET},
    {"welcome_mess", "Welcome to Talon Reach Multiplayer", CVAR_ARCHIVE},
    {"sv_restartlevel", "0", 0},
    {"sv_jumpcinematic", "0", 0},
    {"maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH},
    {"hostname", "noname", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {"timeout", "180", 0},
    {"zombietime", "2", 0},
    {"showclamp", "0", 0},
    {"paused", "0", 0},
    {"timedemo", "0", 0},
    {"sv_enforcetime", "0", 0},
    {"sv_reconnect_limit", "3", CVAR_ARCHIVE},
    {"sv_max_marrow_mp", "200", 0},
    {"allow_download", "0", CVAR_ARCHIVE},
    {"allow_download_maps", "1", CVAR_ARCHIVE},
    {"allow_download_sounds", "1", CVAR_ARCHIVE},
    {"allow_download_stringpackage", "1", CVAR_ARCHIVE},
    {"allow_download_players", "0", CVAR_ARCHIVE},
    {"allow_download_models", "1", CVAR_ARCHIVE},
    {"sv_noreload", "0", 0},
    {"public", "0", 0},
    {"sv_entfile", "0", 0},
    {"sv_hostdebug", "0", 0},
    {"sv_marrow_stub", "0", 0},
    // Connectionless limits (0 turns one off): replies per sender and per server each second,
    // wrong remote-console passwords before a sender is ignored.
    {"sv_query_rate", "10", CVAR_ARCHIVE},
    {"sv_query_global_rate", "300", CVAR_ARCHIVE},
    {"sv_rcon_fails", "5", CVAR_ARCHIVE},
};

// The game-module host reads the level and the server records through these.
static int HostLevelState(void) { return sv.state; }
// SV_LevelTime is negative when no level is in play; the host gets 0 instead and must consult
// levelState to tell that from a level's first moment.
static int HostLevelTime(void) { return SV_LevelTime() < 0 ? 0 : SV_LevelTime(); }
static int HostFrameNum(void) { return sv.frameNum; }
static int HostSpawnCount(void) { return svs.spawnCount; }
static const char *HostLevelName(void) { return sv.name; }
// Carries results the other way: the host stores the frame counter and the game's returned time in
// sv, so both vanish when the level record is cleared.
static void HostSetGameFrame(int counter, float gameTime)
{
    sv.gameFrameCounter = counter;
    sv.gameTime = gameTime;
}

static void InstallGameHost(void)
{
    // The braces zero the record, so an entry left unassigned below reaches the host as null
    // rather than garbage.
    GameHostServer host{};
    host.levelState = HostLevelState;
    host.levelTime = HostLevelTime;
    host.frameNum = HostFrameNum;
    host.spawnCount = HostSpawnCount;
    host.levelName = HostLevelName;
    host.setGameFrame = HostSetGameFrame;
    host.trace = SV_Trace;
    host.pointContents = SV_PointContents;
    host.watchdogBeat = Sys_WatchdogBeat;
    host.watchdogMark = Sys_WatchdogMark;
    host.watchdogWrapImports = SV_WatchdogTraceGameImports;
    host.watchdogTraceInstance = Marrow_ServerTraceInstance;
    host.marrowSelectServices = Marrow_SelectServices;
    host.marrowDropAll = Marrow_ServerDropAll;
    host.marrowReset = Marrow_ServerReset;
    host.instanceModelName = Marrow_ServerInstanceModelName;
    host.setGametype = GameSpy_SetGametypeCallback;
    SV_SetGameHost(&host);
    SV_InstallGameImports();
}

void SV_Init(void)
{
    InstallGameHost();
    SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
    SV_InitOperatorCommands();
    SV_InitDirTable();
    SV_AutosaveInit();
    Sys_WatchdogInit();
    Marrow_EnsureHost();
    char protocol[16];
    Com_sprintf(protocol, sizeof(protocol), "%i", PROTOCOL_VERSION);
    for (const ServerCvar &c : server_cvars)
        Cvar_GetInternal(c.name, c.value ? c.value : protocol, c.flags);
    GameSpy_InitQuery();
    SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
    NET_SetQuerySocketFn(GameSpy_QuerySocket);
    NET_SetQuerySocketOtherFn(GameSpy_QuerySocketOther);
}

// Queues the disconnect, tells the game and the model system, then turns the slot into a zombie.
// Clearing gameBegun and marrowJoined keeps a later drop of the same slot from repeating those two
// notices.
void SV_DropClient(ServerClient *cl, int reason)
{
    int slot = SV_ClientSlot(cl);
    // Logged first, while the state and the size of the reliable message are still those from
    // before the drop.
    Com_DPrintf("SV_DropClient: client %i (state %i) reason %i, reliable %i bytes%s\n", slot, cl->state, reason,
                cl->netchan.message.cursize, cl->netchan.message.overflowed ? " overflowed" : "");
    // Leaves with the next transmit of the reliable message.
    MSG_WriteByte(&cl->netchan.message, svc_disconnect);
    MSG_WriteShort(&cl->netchan.message, reason);
    SV_GameClientPreDisconnect(slot);
    // A client dropped during sign-on gets the pre-disconnect call above but not this one, as the
    // game never began it.
    if (cl->gameBegun)
        SV_GameClientDisconnect(slot);
    cl->gameBegun = 0;
    if (cl->marrowJoined) {
        Marrow_ServerClientDropped(slot);
        cl->marrowJoined = 0;
    }
    SV_EndDownload(cl);
    cl->name[0] = 0;
    // Being below CS_CONNECTED, the slot is from here on passed over by FinalMessage and
    // SV_StatusString.
    cl->state = CS_ZOMBIE;
}

// The final message goes out unreliably, twice, since nobody waits for acknowledgements now.
static void FinalMessage(const char *finalmsg, bool reconnect)
{
    // The writes below need storage behind net_message, so it is bound here if that has not
    // happened yet.
    if (!net_message.data)
        SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
    SZ_Clear(&net_message);
    MSG_WriteByte(&net_message, svc_print);
    MSG_WriteByte(&net_message, PRINT_HIGH);
    MSG_WriteString(&net_message, finalmsg);
    // Clients are told either to come back or to leave; the leaving form has the same layout as in
    // SV_DropClient, a byte and then the reason as a short.
    if (reconnect) {
        MSG_WriteByte(&net_message, svc_reconnect);
    } else {
        MSG_WriteByte(&net_message, svc_disconnect);
        MSG_WriteShort(&net_message, DROP_SERVER_SHUTDOWN);
    }
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        if (cl->netchan.message.overflowed)
            SZ_Clear(&cl->netchan.message);  // the goodbye goes all the same
        Netchan_Transmit(&cl->netchan, net_message.cursize, net_message.data);
        Netchan_Transmit(&cl->netchan, net_message.cursize, net_message.data);
    }
}

// The order matters: the goodbye needs live channels, the game is unloaded before the level it
// uses is wiped, and svs is zeroed last because it holds the pointers being freed. With no clients
// allocated the goodbye is skipped.
void SV_Shutdown(const char *finalmsg, bool reconnect)
{
    if (svs.clients)
        FinalMessage(finalmsg ? finalmsg : "", reconnect);
    SV_ShutdownGameProgs(svs.initialized, reconnect);
    SV_SP_Reset();
    SV_FreeMapSideData();
    SV_FreeSpawnFallback();
    // Zeroing also sets the state to SS_DEAD and wipes the multicast buffer's pointer, hence the
    // SZ_Init that follows.
    memset(&sv, 0, sizeof(sv));
    SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));  // the game may still write
    SV_ClearWorld();  // its links pointed into the entities of the module just unloaded
    Com_SetServerState(SS_DEAD);
    sv_client = nullptr;  // both pointed into what is freed below
    sv_player = nullptr;
    // Download streams live inside the client records, so they must be closed before that memory
    // goes.
    for (int i = 0; i < svs.clientCount; i++)
        SV_EndDownload(&svs.clients[i]);
    Z_FreeInternal(svs.clients);
    Z_FreeInternal(svs.entityRing);
    if (svs.demoFile)
        fclose(svs.demoFile);
    // Leaves null pointers and a client count of 0, so a second shutdown finds nothing to notify
    // or free twice. Issued challenges are forgotten too.
    memset(&svs, 0, sizeof(svs));
    SV_ResetFrameClock();  // the next server starts its clock afresh
    net_maxPacketLength = NETCHAN_DEFAULT_PACKET;
}

void SV_UserinfoChanged(ServerClient *cl, int flag)
{
    // The game is called before the fields are parsed, so whatever cl->userinfo holds after the
    // call is what counts below.
    SV_GameClientUserinfoChanged(SV_ClientSlot(cl), cl->userinfo, flag ? 1 : 0);
    memset(cl->name, 0, sizeof(cl->name));
    Com_strlcpy(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
    // Must run before the replacement loop: stripping the top bit can create the characters it
    // looks for, as 0xA2 becomes a quote and 0x8A a line feed.
    for (char &c : cl->name)
        c = (char)(c & 0x7f);
    // A line end or a quote in a name would forge player lines in the status texts.
    for (char *c = cl->name; *c; c++)
        if ((uint8_t)*c < ' ' || *c == '"')
            *c = '_';
    const char *rate = Info_ValueForKey(cl->userinfo, "rate");
    if (!rate[0]) {
        cl->rate = RATE_DEFAULT;
    } else {
        // Text without digits gives 0 and so ends at RATE_MIN; "50" becomes 100 and "20000"
        // becomes 15000.
        long value = strtol(rate, nullptr, 10);  // atoi of a huge number would be undefined
        cl->rate = value < RATE_MIN ? RATE_MIN : (value > RATE_MAX ? RATE_MAX : (int)value);
    }
    const char *msg = Info_ValueForKey(cl->userinfo, "msg");
    // Unlike the rate, a missing "msg" has no default and leaves the earlier level standing.
    if (msg[0])
        cl->messageLevel = atoi(msg);
}

int SV_LevelTime(void)
{
    // Time 1000 gives 0 and 3500 gives 2500. As sv.time is unsigned, a value below 1000 wraps and
    // the cast makes it negative, so 400 gives -600.
    return sv.state == SS_GAME ? (int)(sv.time - SV_LEVEL_START_MSEC) : -1;
}

// Prefers the game's own text and falls back to the deathmatch number. The fallback sits in a
// static buffer that the next such call overwrites.
const char *SV_GametypeText(void)
{
    if (const char *text = SV_GameGametypeText())
        return text;
    static char number[GAMETYPE_TEXT_MAX];
    Com_sprintf(number, sizeof(number), "%i", Cvar_ToInt(Cvar_VariableValue("deathmatch")));
    return number;
}

// Builds the serverinfo, a separator and one line per connected client (score, ping, quoted name)
// in a static buffer, so the result lasts until the next call.
const char *SV_StatusString(void)
{
    static char status[STATUS_STRING_MAX];
    // Capping this part at 1384 of 1400 bytes keeps a little room for players even when the
    // serverinfo is long.
    Com_strlcpy(status, Cvar_Serverinfo(), STATUS_INFO_MAX);
    Com_strlcat(status, "\\\n", STATUS_INFO_MAX);
    size_t length = strlen(status);
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        char line[STATUS_LINE_MAX];
        Com_sprintf(line, sizeof(line), "%i %i \"%s\"\n", SV_ClientScore(cl), cl->ping, cl->name);
        size_t add = strlen(line);
        // The sum may reach 1399, leaving one byte for the terminator. The first line that does
        // not fit ends the list, even if a later one is shorter.
        if (length + add >= (size_t)STATUS_STRING_MAX)
            break;
        // The extra byte copies the terminator, so the text is complete after each line.
        memcpy(status + length, line, add + 1);
        length += add;
    }
    return status;
}

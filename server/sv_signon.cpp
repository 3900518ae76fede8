// The user commands a client sends over its channel: the sign-on chain, disconnect, info and
// downloads.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/download_bounds.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "server/sv_ents.h"
#include "server/sv_local.h"
#include "server/sv_ratelimit.h"

static const int DOWNLOAD_BLOCK = 1024;
static const int MARROW_BLOCK_MIN = 4;
static const int MARROW_BLOCK_SLACK = 64;
static const float MIN_LOCAL_CLIENT_VERSION = 1.98f;

// Half a packet: the filling loops stop here, so a large level arrives in pieces.
static bool HalfPacketFull(const ServerClient *cl)
{
    return cl->netchan.message.cursize >= net_maxPacketLength / 2;
}

static void StuffText(ServerClient *cl, const char *text)
{
    MSG_WriteByte(&cl->netchan.message, svc_stufftext);
    MSG_WriteString(&cl->netchan.message, text);
}

static int ArgNumber(int index)
{
    long v = strtol(Cmd_Argv(index), nullptr, 10);
    return v > 0x7fffffffL ? 0x7fffffff : (v < -0x7fffffffL ? -0x7fffffff : (int)v);
}

static int StartArg(int index)
{
    int n = ArgNumber(index);
    return n < 0 ? 0 : n;
}

// A step of the sign-on is valid while the client signs on...
static bool Connecting(const char *refusal)
{
    if (sv_client->state == CS_CONNECTED)
        return true;
    if (SV_PrintAllowed(sv_client->netchan.remote_address, curtime))
        Com_Printf("%s", refusal);
    return false;
}

// ... and only for the current level: a step of an older one starts the sign-on again.
static bool CurrentLevel(const char *step)
{
    if (Cmd_Argc() >= 2 && ArgNumber(1) == svs.spawnCount)
        return true;
    if (SV_PrintAllowed(sv_client->netchan.remote_address, curtime))
        Com_Printf("SV_%s_f from different level\n", step);
    SV_New_f();
    return false;
}

// An entity state worth a baseline: a model, effects, a sound or a used effect group.
static bool BaselineHasContent(const EntityState *s)
{
    if (s->modelIndex || s->effects || s->sound)
        return true;
    for (int g = 0; g < 4; g++)
        if (s->effectShorts[g * 3])
            return true;
    return false;
}

// ---------------------------------------------------------------- the sign-on chain

void SV_New_f(void)
{
    ServerClient *cl = sv_client;
    if (!Connecting("New not valid -- already spawned\n"))
        return;
    Com_DPrintf("New() from %s\n", cl->name);
    if (NET_IsLoopback(cl->netchan.remote_address) && cl->clientVersion * 0.4f < MIN_LOCAL_CLIENT_VERSION) {
        SV_DropClient(cl, DROP_OLD_VERSION);
        return;
    }
    int slot = SV_ClientSlot(cl);
    SizeBuf *msg = &cl->netchan.message;
    MSG_WriteByte(msg, svc_serverdata);
    MSG_WriteLong(msg, PROTOCOL_VERSION);
    MSG_WriteLong(msg, svs.spawnCount);
    MSG_WriteByte(msg, sv.attractLoop);
    MSG_WriteByte(msg, Cvar_ToInt(Cvar_VariableValue("deathmatch")));
    MSG_WriteString(msg, Cvar_VariableString("gamedir"));
    MSG_WriteShort(msg, slot);
    MSG_WriteString(msg, sv.configstrings[CS_NAME]);

    if (sv.state != SS_GAME)
        return;
    if (GameEntity *ent = SV_EntityNum(slot + 1))
        ent->s.number = slot + 1;
    memset(&cl->lastCmd, 0, sizeof(cl->lastCmd));
    if (!cl->marrowJoined) {
        Marrow_ServerClientConnected(slot);
        cl->marrowJoined = 1;
    }
    char text[MAX_QPATH];
    Com_sprintf(text, sizeof(text), "cmd configstrings %i 0\n", svs.spawnCount);
    StuffText(cl, text);
}

void SV_Configstrings_f(void)
{
    ServerClient *cl = sv_client;
    if (!Connecting("configstrings not valid -- already spawned\n") || !CurrentLevel("Configstrings"))
        return;
    Com_DPrintf("Configstrings() from %s\n", cl->name);
    bool singlePlayer = Cvar_VariableValue("deathmatch") == 0;
    int i = StartArg(2);
    for (; i < MAX_CONFIGSTRINGS; i++) {
        if (singlePlayer && i >= CS_MARROWFILES && i < CS_SOUNDS2)
            i = CS_SOUNDS2;  // the model files and what follows them are not sent in single player
        if (HalfPacketFull(cl))
            break;
        if (sv.configstrings[i][0])
            MSF_WriteConfigstring(&cl->netchan.message, i, sv.configstrings[i]);
    }
    char text[MAX_QPATH];
    if (i < MAX_CONFIGSTRINGS)
        Com_sprintf(text, sizeof(text), "cmd configstrings %i %i\n", svs.spawnCount, i);
    else
        Com_sprintf(text, sizeof(text), "cmd marrowstrings %i 0\n", svs.spawnCount);
    StuffText(cl, text);
}

void SV_Marrowstrings_f(void)
{
    ServerClient *cl = sv_client;
    if (!Connecting("marrowstrings not valid -- already spawned\n") || !CurrentLevel("Marrowstrings"))
        return;
    Com_DPrintf("Marrowstrings() from %s\n", cl->name);
    int n = StartArg(2);
    uint8_t block[MAX_MSGLEN];
    int size = net_maxPacketLength - cl->netchan.message.cursize - MARROW_BLOCK_SLACK;
    if (size < MARROW_BLOCK_MIN)
        size = MARROW_BLOCK_MIN;
    if (size > (int)sizeof(block))
        size = sizeof(block);
    int allWritten = 1;
    int count = Marrow_ServerWriteReliable(SV_ClientSlot(cl), block, size, &allWritten);
    if (count < 0 || count > size)
        count = 0;
    MSG_WriteByte(&cl->netchan.message, svc_marrowreliable);
    MSG_WriteShort(&cl->netchan.message, count);
    SZ_Write(&cl->netchan.message, block, count);
    char text[MAX_QPATH];
    if (!allWritten)
        Com_sprintf(text, sizeof(text), "cmd marrowstrings %i %i\n", svs.spawnCount, n + 1);
    else
        Com_sprintf(text, sizeof(text), "cmd baselines %i 0\n", svs.spawnCount);
    StuffText(cl, text);
}

void SV_Baselines_f(void)
{
    ServerClient *cl = sv_client;
    if (!Connecting("baselines not valid -- already spawned\n") || !CurrentLevel("Baselines"))
        return;
    Com_DPrintf("Baselines() from %s\n", cl->name);
    int i = StartArg(2);
    for (; i < MAX_EDICTS; i++) {
        if (HalfPacketFull(cl))
            break;
        const EntityState *base = &sv.baselines[i];
        if (!BaselineHasContent(base))
            continue;
        MSG_WriteByte(&cl->netchan.message, svc_spawnbaseline);
        SV_WriteDeltaEntity(nullptr, base, &cl->netchan.message, true, true);
    }
    char text[MAX_QPATH];
    if (i < MAX_EDICTS)
        Com_sprintf(text, sizeof(text), "cmd baselines %i %i\n", svs.spawnCount, i);
    else
        Com_sprintf(text, sizeof(text), "precache %i\n", svs.spawnCount);
    StuffText(cl, text);
}

void SV_Precache_f(void)
{
    ServerClient *cl = sv_client;
    if (!CurrentLevel("Precache"))
        return;
    Com_DPrintf("SV_Precache_f() from %s\n", cl->name);
    char text[MAX_QPATH];
    Com_sprintf(text, sizeof(text), "cmd begin %i \n", svs.spawnCount);
    StuffText(cl, text);
}

void SV_Begin_f(void)
{
    ServerClient *cl = sv_client;
    if (!Connecting("begin not valid -- already spawned\n") || !CurrentLevel("Begin"))
        return;
    Com_DPrintf("Begin() from %s\n", cl->name);
    cl->state = CS_SPAWNED;
    cl->gameBegun = 1;
    SV_HostDebugPrintf(0x40, "begin frame %i cin %i\n", sv.frameNum, SV_GameCinematicState());
    GameExports *ge = SV_GameExports();
    GameEntity *ent = SV_EntityNum(SV_ClientSlot(cl) + 1);
    if (ge && ent)
        SV_GameCallWithContext(ge->ClientBegin, ent);
    SV_HostDebugPrintf(0x40, "after begin: cin %i\n", SV_GameCinematicState());
    Cbuf_RestoreDeferred();
}

// ---------------------------------------------------------------- other commands

void SV_Nextserver_f(void)
{
    if (ArgNumber(1) != svs.spawnCount) {
        Com_DPrintf("Nextserver() from wrong level, from %s\n", sv_client->name);
        return;
    }
    Com_DPrintf("Nextserver() from %s\n", sv_client->name);
    if (sv.state == SS_GAME)
        return;
    svs.spawnCount++;
    const Cvar *var = Cvar_FindVar("nextserver");
    if (var && var->string[0]) {
        CmdServerScope server(Cvar_ServerWritten(var));  // a value server text wrote runs as its text
        Cbuf_AddText(var->string);
        Cbuf_AddText("\n");
    } else {
        Cbuf_AddText("killserver\n");
    }
    Cvar_Set("nextserver", "");
}

void SV_Disconnect_f(void) { SV_DropClient(sv_client, DROP_CLIENT_DISCONNECT); }

void SV_ShowServerinfo_f(void)
{
    if (SV_PrintAllowed(sv_client->netchan.remote_address, curtime))
        Info_Print(Cvar_Serverinfo());
}

// ---------------------------------------------------------------- downloads

static void RefuseDownload(ServerClient *cl)
{
    MSG_WriteByte(&cl->netchan.message, svc_download);
    MSG_WriteShort(&cl->netchan.message, -1);
    MSG_WriteByte(&cl->netchan.message, 0);
}

// Only relative names inside a game folder: nothing that climbs out, starts at a root or names a
// drive, and nothing at the top of the folder (configs live there).
static bool DownloadNameAllowed(const char *name)
{
    return !strstr(name, "..") && name[0] != '.' && name[0] != '/' && strchr(name, '/') && !strchr(name, '\\') &&
           !strchr(name, ':');
}

static bool DownloadPermitted(const char *name)
{
    if (!Cvar_VariableValue("allow_download"))
        return false;
    if (!strncasecmp(name, "strip/", 6))
        return Cvar_VariableValue("allow_download_stringpackage") != 0;
    if (!strncasecmp(name, "sound/", 6))
        return Cvar_VariableValue("allow_download_sounds") != 0;
    if (!strncasecmp(name, "maps/", 5) || !strncasecmp(name, "bot/", 4))
        return Cvar_VariableValue("allow_download_maps") != 0;
    return true;
}

void SV_EndDownload(ServerClient *cl)
{
    FS_CloseServed(&cl->download);
    cl->downloadSize = cl->downloadOffset = 0;
}

// Whether the file the lookup found may be served, decided from the lookup alone, before any of it
// is read: saves, configs and logs in the user folder are never served, even when a name there
// shadows a game file; nor a file whose links lead out of the game folders; nor a map from a pak,
// where every game keeps its own; nor a file longer than its kind may be.
static bool ServedFileAllowed(const char *name, const FsServedFile &file, int64_t bound, const ServerClient *cl)
{
    if (file.inUserdir || file.outside || (file.fromPak && !strncasecmp(name, "maps/", 5))) {
        Com_DPrintf("Couldn't download %s to %s\n", name, cl->name);
        return false;
    }
    if (file.length > bound) {
        Com_Printf("%s: %lld bytes, more than the %lld it may have; not read\n", name, (long long)file.length,
                   (long long)bound);
        return false;
    }
    return true;
}

// A request is answered at once and costs one lookup: the file is streamed a block at a time as
// the client asks for each (SV_NextDownload_f), never read whole, so no file of any length holds
// the server's frame. A request free of the text-command budget that is refused is paid for after
// all; once the budget is spent, requests are refused without a lookup until it has recovered.
void SV_BeginDownload_f(void)
{
    ServerClient *cl = sv_client;
    const bool free = SV_CommandIsFree(cl, "download");
    auto refuse = [cl, free] {
        if (free)
            SV_SpendCommand(cl);
        RefuseDownload(cl);
    };
    char name[MAX_QPATH];
    Com_strlcpy(name, Cmd_Argv(1), sizeof(name));
    if (free && !SV_CommandBudgetLeft(cl)) {
        refuse();
        return;
    }
    if (!DownloadNameAllowed(name) || !DownloadPermitted(name)) {
        refuse();
        return;
    }
    SV_EndDownload(cl);
    // Only a kind a download brings is served, never past the longest its kind may be: a client
    // cannot make the server send a file of any length.
    const int64_t bound = FS_DownloadBound(name);
    if (!bound) {
        Com_DPrintf("Couldn't download %s to %s: no download brings a file of its kind\n", name, cl->name);
        refuse();
        return;
    }
    FsServedFile file;
    if (!FS_OpenServed(name, &file)) {
        Com_DPrintf("Couldn't download %s to %s\n", name, cl->name);
        refuse();
        return;
    }
    if (!ServedFileAllowed(name, file, bound, cl)) {
        FS_CloseServed(&file);
        refuse();
        return;
    }
    cl->download = file;
    cl->downloadSize = (int32_t)file.length;
    int offset = Cmd_Argc() > 2 ? ArgNumber(2) : 0;
    cl->downloadOffset = offset < 0 ? 0 : (offset > cl->downloadSize ? cl->downloadSize : offset);
    SV_NextDownload_f();
    Com_DPrintf("Downloading %s to %s\n", name, cl->name);
}

// One block read from the file's handle into the client's message. A message that overflowed has
// lost the client already: nothing more is read for it.
void SV_NextDownload_f(void)
{
    ServerClient *cl = sv_client;
    if (!cl->download.stream || cl->netchan.message.overflowed)
        return;
    int r = cl->downloadSize - cl->downloadOffset;
    if (r > DOWNLOAD_BLOCK)
        r = DOWNLOAD_BLOCK;
    uint8_t block[DOWNLOAD_BLOCK];
    if (FS_ReadServed(&cl->download, cl->downloadOffset, block, r) != r) {
        Com_Printf("Download to %s ended: the file changed on disk\n", cl->name);
        SV_EndDownload(cl);
        RefuseDownload(cl);
        return;
    }
    MSG_WriteByte(&cl->netchan.message, svc_download);
    MSG_WriteShort(&cl->netchan.message, r);
    cl->downloadOffset += r;
    int size = cl->downloadSize ? cl->downloadSize : 1;
    MSG_WriteByte(&cl->netchan.message, (int)((int64_t)cl->downloadOffset * 100 / size));  // 64 bits: large files
    SZ_Write(&cl->netchan.message, block, r);
    if (cl->downloadOffset >= cl->downloadSize)
        SV_EndDownload(cl);
}

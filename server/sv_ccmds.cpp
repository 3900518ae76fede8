// The operator's console commands: maps, clients (kick, status, dumpuser, stufftext, setpos),
// server demos, and the hooks the engine's own commands reach the game through.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "core/sv_admin.h"
#include "server/protocol.h"
#include "server/sv_local.h"
#include "server/sv_marrow.h"
#include "server/sv_save.h"
#include "server/sv_send.h"

// The commands typed at the console act here on the shared server state in svs and sv.
// SV_InitOperatorCommands registers them and also hands the engine a set of hooks for commands it
// owns itself. Commands aimed at one client first call SV_SetPlayer, which leaves its choice in
// sv_client and sv_player for the caller to use. The map and gamemap commands both end in
// SV_GameMap, which loads the level and may autosave. A server demo spans two commands:
// svs.demoFile is set once the sign-on is written and stays set until serverstop closes it.
static const int GAMEMAP_ARG_MAX = 1024;
static const int SAY_TEXT_MAX = 1024;
static const int SIGNON_MAX = 32768;
// Recording gives up once the sign-on reaches 32768 - 72 = 32696 bytes.
static const int SIGNON_MARGIN = 72;
static const int DEMO_PATH_MAX = 512;
static const int DEMO_SIGNON_ATTRACT = 2;
// The same number as DROP_KICKED in the protocol header.
static const int KICK_REASON = 1034;
static const int PING_SHOWN_MAX = 9999;
// These widths match the dashes of the status header plus one space: 15 + 1 for the name, 21 + 1
// for the address. They pad but do not cut, so a longer text pushes its row to the right.
static const int NAME_COLUMNS = 16;
static const int ADDRESS_COLUMNS = 22;
static const int SG_SETPOS_SCALE = 8;
static const int GSERVER_WORD_CHARS = 63;

// Set to 1 by the map command and left 0 for a plain gamemap. SV_GameMap passes it to the autosave
// and clears it on the refused path too, so it cannot leak into the next level change.
static int sv_mapCommandFlag;

static bool ServerRunning(void)
{
    if (svs.initialized)
        return true;
    Com_Printf("No server running.\n");
    return false;
}

// Selects the client named by word 1: a slot number, or the exact name of a slot in use.
int SV_SetPlayer(void)
{
    // Returns 1 with sv_client and sv_player set, or 0 with both untouched; callers must not use
    // them after a 0.
    if (Cmd_Argc() < 2 || !svs.clients)
        return 0;
    const char *word = Cmd_Argv(1);
    // A leading digit decides for a slot number: "7up" selects slot 7, and a name that starts with
    // a digit is never compared.
    if (isdigit((unsigned char)word[0])) {
        long slot = strtol(word, nullptr, 10);
        if (slot < 0 || slot >= svs.clientCount) {
            // A long can exceed what %i prints, so a huge number is shown as 2147483647.
            Com_Printf("Bad client slot: %i\n", (int)(slot > 0x7fffffff ? 0x7fffffff : slot));
            return 0;
        }
        ServerClient *cl = &svs.clients[slot];
        if (cl->state == CS_FREE) {
            Com_Printf("Client %i is not active\n", (int)slot);
            return 0;
        }
        sv_client = cl;
        // Clients' entities are numbered from 1, so slot 0 owns entity 1.
        sv_player = SV_EntityNum((int)slot + 1);
        return 1;
    }
    // When two clients share a name, the lower slot wins.
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_FREE && !strcmp(cl->name, word)) {
            sv_client = cl;
            sv_player = SV_EntityNum(i + 1);
            return 1;
        }
    }
    Com_Printf("Userid %s is not on the server\n", word);
    return 0;
}

static void SV_Kick_f(void)
{
    if (!ServerRunning())
        return;
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: kick <userid>\n");
        return;
    }
    if (!SV_SetPlayer())
        return;
    // Announced before the drop, while the client's state and name are as they were. A client that
    // has not spawned is dropped without a message.
    if (sv_client->state == CS_SPAWNED && sv_client->name[0])
        SV_BroadcastPrintf(PRINT_HIGH, "%s was kicked\n", sv_client->name);
    SV_DropClient(sv_client, KICK_REASON);
    sv_client->lastMessage = svs.realTime;  // the zombie is held for the full zombietime
}

static void SV_Status_f(void)
{
    if (!svs.clients) {
        Com_Printf("No server running.\n");
        return;
    }
    const char *gametype = SV_GametypeText();
    Com_Printf("map              : %s\n", sv.name);
    Com_Printf("Gametype: %s\n", gametype ? gametype : "");
    Com_Printf("num score ping name            lastmsg address               qport \n");
    Com_Printf("--- ----- ---- --------------- ------- --------------------- ------\n");
    for (int i = 0; i < svs.clientCount; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        Com_Printf("%3i ", i);
        Com_Printf("%5i ", SV_ClientScore(cl));
        // The ping column doubles as the state column for clients that are connecting or are
        // zombies. Real pings are capped at 9999 to stay within four digits.
        if (cl->state == CS_CONNECTED)
            Com_Printf("CNCT ");
        else if (cl->state == CS_ZOMBIE)
            Com_Printf("ZMBI ");
        else
            Com_Printf("%4i ", cl->ping < PING_SHOWN_MAX ? cl->ping : PING_SHOWN_MAX);
        Com_Printf("%-*s", NAME_COLUMNS, cl->name);
        Com_Printf("%7i ", svs.realTime - cl->lastMessage);
        Com_Printf("%-*s", ADDRESS_COLUMNS, NET_AddressToString(cl->netchan.remote_address));
        Com_Printf("%5i", cl->netchan.qport);
        Com_Printf("\n");
    }
    Com_Printf("\n");
}

static void SV_Serverinfo_f(void)
{
    Com_Printf("Server info settings:\n");
    Info_Print(Cvar_Serverinfo());
}

static void SV_DumpUser_f(void)
{
    if (!ServerRunning())
        return;
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: dumpuser <userid>\n");
        return;
    }
    if (!SV_SetPlayer())
        return;
    Com_Printf("userinfo\n");
    Com_Printf("--------\n");
    Info_Print(sv_client->userinfo);
}

// The dedicated server has no demo or cinematic player: such a level string is refused here
// instead of failing in the map loader.
static bool RefusedOnDedicated(const char *level)
{
    if (Cvar_VariableValue("dedicated") == 0 || !SV_PlainLevelName(level))
        return false;  // SV_Map reports what is no level name at all
    // Works on a copy because the string is cut at the first '+' or '$'. "intro.cin+base1" becomes
    // "intro.cin" and is refused; "base1$start" becomes "base1", has no extension and passes, as
    // does any case of ".bsp".
    char name[GAMEMAP_ARG_MAX];
    snprintf(name, sizeof(name), "%s", level);
    name[strcspn(name, "+$")] = 0;
    const char *dot = strrchr(name, '.');
    if (!dot || !strcasecmp(dot, ".bsp"))
        return false;
    Com_Printf("Can't play %s on a dedicated server\n", name);
    return true;
}

static void SV_GameMap(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: gamemap <map>\n");
        return;
    }
    char level[GAMEMAP_ARG_MAX];
    // A copy, so the uses after SV_Map do not depend on the command's words still being in place.
    snprintf(level, sizeof(level), "%s", Cmd_Argv(1));
    Com_DPrintf("SV_GameMap(%s)\n", level);
    if (RefusedOnDedicated(level)) {
        sv_mapCommandFlag = 0;
        return;
    }
    SV_Map(0, level, 0);
    Com_strlcpy(svs.mapCommand, level, sizeof(svs.mapCommand));
    // Only a level that really came up as a game, outside deathmatch, is autosaved; a failed load
    // or another kind of level is not.
    if (sv.state == SS_GAME && Cvar_VariableValue("deathmatch") == 0)
        SG_AutoSave(sv_mapCommandFlag);
    sv_mapCommandFlag = 0;
}

static void SV_Map_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: map <mapname>\n");
        return;
    }
    const char *level = Cmd_Argv(1);
    // Checked before the running level is ended for it, on the level the string names.
    if (!SV_PlainLevelName(level)) {
        Com_Printf("SV_Map: \"%s\" is not a level name\n", level);
        return;
    }
    if (!SV_LevelFileFound(level))
        return;
    // SV_GameMap checks this again, but by then the state below would already have marked the
    // running level dead.
    if (RefusedOnDedicated(level))
        return;
    sv.state = SS_DEAD;  // the level change starts a fresh game
    sv_mapCommandFlag = 1;
    SV_GameMap();
}

static void SV_DemoMap_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: demomap <demoname.dm2>\n");
        return;
    }
    if (RefusedOnDedicated(Cmd_Argv(1)))
        return;
    // The first argument tells SV_Map this is a demo start. Unlike SV_GameMap, this path neither
    // stores svs.mapCommand nor autosaves.
    SV_Map(1, Cmd_Argv(1), 0);
}

static void SV_ListMaps_f(void)
{
    Com_Printf("\n");
    StringList list;
    StringList_Init(&list);
    FS_ListFiles(&list, "maps/*.bsp", 0, 0);
    for (int i = 0; i < list.count; i++) {
        const char *name = list.items[i];
        const char *slash = strrchr(name, '/');
        if (slash)
            name = slash + 1;
        // The name ends at its first dot: "maps/base1.bsp" is listed as "base1". The precision in
        // the print does the cutting, so the list's own string stays whole for StringList_Free.
        size_t len = strcspn(name, ".");
        Com_Printf("%.*s\n", (int)len, name);
    }
    StringList_Free(&list);
}

static void SV_ConSay_f(void)
{
    if (!ServerRunning() || Cmd_Argc() < 2)
        return;
    char text[SAY_TEXT_MAX];
    const char *args = Cmd_Args();
    size_t len = strlen(args);
    // An opening quote drops the first and last characters: the 8 characters "hi all" with its
    // quotes become the 6 between them.
    if (args[0] == '"' && len >= 2)
        snprintf(text, sizeof(text), "console: %.*s", (int)(len - 2), args + 1);
    else
        snprintf(text, sizeof(text), "console: %s", args);
    // The text goes through "%s", so a percent sign typed by the operator is not read as a format.
    // Clients still connecting do not get it.
    for (int i = 0; i < svs.clientCount; i++)
        if (svs.clients[i].state == CS_SPAWNED)
            SV_ClientPrintf(&svs.clients[i], PRINT_CHAT, "%s\n", text);
}

static void SV_StuffText_f(void)
{
    if (!ServerRunning())
        return;
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: sv_stufftext <userid> <text>\n");
        return;
    }
    if (!SV_SetPlayer())
        return;
    // The text after the first word and one separator.
    const char *args = Cmd_Args();
    // Works on the raw line to keep the text's own spacing and quotes. For 3 say hi, rest stops at
    // the space after 3, skips that one character and leaves "say hi". A quoted name is skipped up
    // to its closing quote; if that is missing, the text is empty.
    while (*args == ' ')
        args++;
    const char *rest = args;
    if (*rest == '"') {
        rest = strchr(rest + 1, '"');
        rest = rest ? rest + 1 : args + strlen(args);
    } else {
        while (*rest && *rest != ' ')
            rest++;
    }
    if (*rest)
        rest++;
    char line[SAY_TEXT_MAX];
    snprintf(line, sizeof(line), "%s\n", rest);
    MSG_WriteByte(&sv_client->netchan.message, svc_stufftext);
    MSG_WriteString(&sv_client->netchan.message, line);
}

static int16_t AngleDelta(float degrees, int16_t current)
{
    int target = (int)(fmodf(degrees, 360.0f) * 65536.0f / 360.0f);  // whole turns first: any typed angle
    // Unsigned subtraction wraps instead of overflowing, so the result plus the current angle
    // equals the target modulo 65536. For 90 degrees the target is 16384; with a current angle of
    // 4096 the delta is 12288. For 270 degrees and 0 it is 49152, stored as -16384, the same
    // heading.
    return (int16_t)(uint16_t)((uint32_t)target - (uint32_t)(int32_t)current);
}

static void SV_SetPos_f(void)
{
    // Only the client in slot 0 can be moved; the entity looked up further down is therefore
    // number 1.
    if (!svs.initialized || !svs.clients || svs.clientCount < 1 || svs.clients[0].state != CS_SPAWNED) {
        Com_Printf("No player in game.\n");
        return;
    }
    if (Cvar_VariableValue("cheats") == 0) {
        Com_Printf("sv_setpos needs cheats 1\n");
        return;
    }
    if (Cmd_Argc() < 4) {
        Com_Printf("Usage: sv_setpos <x> <y> <z> [yaw] [pitch]\n");
        return;
    }
    float typed[5];
    for (int i = 0; i < 5; i++) {
        // Words left out count as 0. atof also reads "nan" and "inf", so all five values are
        // checked before anything is written to the player; text that is no number reads as 0 and
        // passes.
        typed[i] = i + 1 < Cmd_Argc() ? (float)atof(Cmd_Argv(1 + i)) : 0;
        if (!std::isfinite(typed[i])) {
            Com_Printf("sv_setpos: \"%s\" is not a number\n", Cmd_Argv(1 + i));
            return;
        }
    }
    GameEntity *ent = SV_EntityNum(1);
    if (!ent || !ent->client)
        return;
    GameClient *client = ent->client;
    for (int i = 0; i < 3; i++) {
        // Held to what the movement state's short holds in eighths of a unit.
        float value = std::clamp(typed[i], -4096.0f, 4095.875f);
        ent->s.origin[i] = value;
        // The limits map exactly onto the short: -4096 * 8 = -32768 and 4095.875 * 8 = 32767. The
        // fraction is cut, so 100.3 is stored as 802 here while the entity's origin keeps 100.3.
        client->ps.pmOrigin[i] = (int16_t)(int)(value * SG_SETPOS_SCALE);
        client->ps.pmVelocity[i] = 0;
    }
    const UserCmd &cmd = svs.clients[0].lastCmd;
    // An angle that was not typed leaves its delta alone, so the player keeps that part of the
    // view.
    if (Cmd_Argc() > 4)
        client->ps.deltaAngles[1] = AngleDelta(typed[3], cmd.angles[1]);
    if (Cmd_Argc() > 5)
        client->ps.deltaAngles[0] = AngleDelta(typed[4], cmd.angles[0]);
    // Has to follow the new origin, since the entity is linked at the position it holds at this
    // moment.
    SV_LinkEdict(ent);
    Com_Printf("sv_setpos %.1f %.1f %.1f\n", ent->s.origin[0], ent->s.origin[1], ent->s.origin[2]);
}

static void SV_KillServer_f(void)
{
    if (!svs.initialized)
        return;
    SV_Shutdown("Server was killed.\n", false);
    NET_ConfigureSockets(0);
}

static void SV_Heartbeat_f(void) { GameSpy_ForceHeartbeat(); }

// ---------------------------------------------------------------- server demos

static void SV_ServerRecord_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("serverrecord <demoname>\n");
        return;
    }
    if (svs.demoFile) {
        Com_Printf("Already recording.\n");
        return;
    }
    if (sv.state != SS_GAME) {
        Com_Printf("You must be in a level to record.\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    // The name becomes one file under demos, so "run1" gives demos/run1.dm2. Two dots in a row are
    // refused anywhere, even in "a..b".
    if (strstr(name, "..") || strchr(name, '/') || strchr(name, '\\')) {
        Com_Printf("Illegal filename.\n");
        return;
    }
    char path[DEMO_PATH_MAX];
    snprintf(path, sizeof(path), "%s/demos/%s.dm2", FS_Gamedir(), name);
    Com_Printf("recording to %s.\n", path);
    FS_CreatePath(path);
    FILE *file = fopen(path, "wb");
    if (!file) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    // Prepared before svs.demoFile is set, so code that finds the file open also finds this buffer
    // ready.
    SZ_Init(&svs.demoMulticast, svs.demoMulticastBuf, sizeof(svs.demoMulticastBuf));

    static uint8_t buffer[SIGNON_MAX];
    SizeBuf msg;
    SZ_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteByte(&msg, svc_serverdata);
    MSG_WriteLong(&msg, PROTOCOL_VERSION);
    MSG_WriteLong(&msg, svs.spawnCount);
    MSG_WriteByte(&msg, DEMO_SIGNON_ATTRACT);
    MSG_WriteByte(&msg, Cvar_ToInt(Cvar_VariableValue("deathmatch")));
    MSG_WriteString(&msg, Cvar_VariableString("gamedir"));
    MSG_WriteShort(&msg, -1);
    MSG_WriteString(&msg, sv.configstrings[0]);
    // Offsets where a message ends: the sign-on is cut only there.
    static int ends[MAX_CONFIGSTRINGS + 1];
    int endCount = 0;
    ends[endCount++] = msg.cursize;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (!sv.configstrings[i][0])
            continue;
        MSF_WriteConfigstring(&msg, i, sv.configstrings[i]);
        ends[endCount++] = msg.cursize;
        // Giving up here leaves svs.demoFile null, so the server is not recording and serverrecord
        // can be tried again; the file created above stays on disk, empty.
        if (msg.cursize + SIGNON_MARGIN >= SIGNON_MAX) {
            Com_Printf("not enough buffer space available.\n");
            fclose(file);
            return;
        }
    }
    Com_DPrintf("signon message length: %i\n", msg.cursize);
    // The client's demo player refuses blocks above its message size: the sign-on goes out in
    // blocks of at most that many bytes, each ending with a whole message.
    int start = 0;
    for (int e = 0; e < endCount; e++) {
        bool last = e == endCount - 1;
        // Looks one message ahead and writes only when the next would not fit. With a limit of 100
        // and ends at 40, 90 and 130, the first pass waits, the second writes 90 bytes because 130
        // is too far, and the last writes the remaining 40.
        if (!last && ends[e + 1] - start <= MAX_MSGLEN)
            continue;
        int length = ends[e] - start;
        // The length goes out low byte first whatever the host's byte order: 300 is written as 44,
        // 1, 0, 0.
        uint8_t word[4] = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16), (uint8_t)(length >> 24)};
        fwrite(word, 1, 4, file);
        fwrite(buffer + start, 1, (size_t)length, file);
        start = ends[e];
    }
    // Set last, so the sign-on is in the file before anything else can write to it through this
    // pointer.
    svs.demoFile = file;
}

static void SV_ServerStop_f(void)
{
    if (!svs.demoFile) {
        Com_Printf("Not doing a serverrecord.\n");
        return;
    }
    fclose(svs.demoFile);
    // Both demo commands test this pointer, so clearing it is what allows another recording.
    svs.demoFile = nullptr;
    Com_Printf("Recording completed.\n");
}

// ---------------------------------------------------------------- hooks of the engine's commands

static void SV_SavesLeft_f(void)
{
    GameExports *ge = SV_GameExports();
    if (ge && ge->SavesLeft)
        ge->SavesLeft();
}

static void SV_GetGameStats_f(void)
{
    GameExports *ge = SV_GameExports();
    if (ge && ge->GetGameStats) {
        SV_CallGameHook(ge->GetGameStats);
        return;
    }
    // Without the game's hook these cvars are blanked, so no numbers from an earlier game remain
    // in them.
    static const char *const stats[] = {"stat_playedtime_base", "stat_guyskilled", "stat_friendlieskilled",
                                        "stat_throatshots",     "stat_nutshots",   "stat_headshots",
                                        "stat_gibs",            "stat_savesused",  "stat_playedtime",
                                        "stat_cashearned"};
    for (const char *name : stats)
        Cvar_Set(name, "");
}

static void SV_UpdateInven_f(void)
{
    GameExports *ge = SV_GameExports();
    if (ge && ge->UpdateInven)
        SV_CallGameHook(ge->UpdateInven);
}

// The words of the engine's "gserver" line after "GSERVER"; argv holds GSERVER_WORDS entries.
int SV_GserverWords(const char *text, const char **argv)
{
    // argv points into this static storage, so the words last only until the next call. Entry 0 is
    // GSERVER even for null or empty text, and words beyond the table are dropped.
    static char words[GSERVER_WORDS][GSERVER_WORD_CHARS + 1];
    snprintf(words[0], sizeof(words[0]), "GSERVER");
    argv[0] = words[0];
    int argc = 1;
    const char *p = text ? text : "";
    while (argc < GSERVER_WORDS) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        int n = 0;
        // A run of 70 characters becomes one word of 63 and another of 7.
        while (p[n] && p[n] != ' ' && p[n] != '\t' && n < GSERVER_WORD_CHARS)
            n++;  // a longer run goes on as the next word
        memcpy(words[argc], p, (size_t)n);
        words[argc][n] = 0;
        argv[argc] = words[argc];
        argc++;
        p += n;
    }
    return argc;
}

void SV_Gserver_f(const char *text)
{
    const char *argv[GSERVER_WORDS];
    int argc = SV_GserverWords(text, argv);
    // The count is tested first because only the first argc entries of argv are filled. Both words
    // are matched in capitals only, and the command is passed on afterwards in either case.
    if (argc > 1 && (!strcmp(argv[1], "STATS") || !strcmp(argv[1], "SUMMARY")))
        Marrow_StubStats();
    Marrow_ServerCommand(argc, argv);
}

static const char *SV_ClientUserinfoByName(const char *name)
{
    if (!svs.initialized || !svs.clients || !name)
        return nullptr;
    for (int i = 0; i < svs.clientCount; i++) {
        const ServerClient *cl = &svs.clients[i];
        // Zombies are skipped here, though SV_SetPlayer accepts them. The result points into the
        // client's own record.
        if ((cl->state == CS_CONNECTED || cl->state == CS_SPAWNED) && !strcmp(cl->name, name))
            return cl->userinfo;
    }
    return nullptr;
}

// ---------------------------------------------------------------- registration

void SV_InitOperatorCommands(void)
{
    struct Entry {
        const char *name;
        void (*fn)(void);
    } entries[] = {
        {"heartbeat", SV_Heartbeat_f},   {"kick", SV_Kick_f},
        {"status", SV_Status_f},         {"serverinfo", SV_Serverinfo_f},
        {"dumpuser", SV_DumpUser_f},     {"map", SV_Map_f},
        {"listmaps", SV_ListMaps_f},     {"demomap", SV_DemoMap_f},
        {"gamemap", SV_GameMap},         {"say", SV_ConSay_f},
        {"serverrecord", SV_ServerRecord_f}, {"serverstop", SV_ServerStop_f},
        {"killserver", SV_KillServer_f}, {"sv_tracetest", SV_TraceTest_f},
        {"sv_stufftext", SV_StuffText_f}, {"sv_setpos", SV_SetPos_f},
    };
    for (const Entry &e : entries) {
        // A listen server leaves "say" unregistered here; only a dedicated one gets the console
        // version.
        if (!strcmp(e.name, "say") && Cvar_VariableValue("dedicated") == 0)
            continue;
        // A command that already exists keeps its handler, which also makes a second call of this
        // function harmless.
        if (!Cmd_Exists(e.name))
            Cmd_AddCommand(e.name, e.fn);
    }
    // Zero-initialised, so a hook not assigned below is null rather than garbage.
    ServerAdminHooks hooks{};
    hooks.clientUserinfo = SV_ClientUserinfoByName;
    hooks.savesleft = SV_SavesLeft_f;
    hooks.getgamestats = SV_GetGameStats_f;
    hooks.updateinven = SV_UpdateInven_f;
    hooks.gserver = SV_Gserver_f;
    Com_SetServerAdminHooks(&hooks);
}

// The connection state machine: packets in, disconnects, drops and commands for the server.
#include "client/cl_conn.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>

#include "client/cl_marrow.h"
#include "client/cl_parse.h"
#include "client/cl_player.h"
#include "client/cl_strings.h"
#include "client/cl_record.h"
#include "client/keys.h"
#include "client/client.h"
#include "client/console.h"
#include "client/effects/fx.h"
#include "client/serverlist.h"
#include "client/screen.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/sv_client_api.h"
#include "ui/menu.h"

static const int CLC_STRINGCMD = 4;
static const int DISCONNECT_REPEATS = 3;  // the server may miss one unreliable packet
static const byte DISCONNECT_TEXT[] = {CLC_STRINGCMD, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
static const int TIMEOUT_READS = 5;
static const int RUNT_PACKET = 8;

static int weapon_current, weapon_previous;
static bool share_told;          // the server's share of the outgoing message was told full

// The player connects (or starts a game): what a server may do once a connection starts afresh.
static void NewConnection(void)
{
    Cmd_NewConnection();
    Con_NewConnection();
    share_told = false;
}

static int32_t challenge_stamp;  // 0: none taken for this attempt
static bool load_paused;         // a local single-player load paused the game at connect
static bool pause_found;         // ... or the game was paused already: by the load command itself
// The channel of an attempt whose connect went out before the server's answer came: the server
// may hold a slot for it already, and the attempt's end tells it so.
static NetChan attempt_chan;
static bool attempt_open;

void CL_EndLoadPause(void)
{
    if (!load_paused)
        return;
    // The load command leaves the game paused whatever started it (console, key, menu): with
    // cl_loadpaused 0 the game runs on once the player is in, unless the console or a menu is
    // open now (closing it lifts the pause). Another non-zero cl_loadpaused keeps it paused.
    float mode = Cvar_VariableValue("cl_loadpaused");
    if (mode == 1 || (mode == 0 && pause_found && cls.key_dest == key_game))
        Cvar_Set("paused", "0");
    load_paused = false;
    pause_found = false;
}

int CL_LoadPaused(void) { return load_paused; }

void CL_ClearTalProtocol(void)
{
    CL_SetTalProtocol(0);
    challenge_stamp = 0;
}

static const int PROTOCOL_TAL = 33;
static const int PROTOCOL_34 = 34;
static const int RESEND_MS = 3000;
static const float CONNECT_AT_ONCE = -99999;
static const int RCON_TEXT_MAX = 1024;
static const int ADR_CVARS = 9;
static const int SERVER_STATE_GAME = 2;

static const struct {
    const char *key;
    const char *text;
} rejection_texts[] = {
    {"rejected_violence", "server violence settings are incompatible"},
    {"rejected_full", "server is full"},
    {"rejected_error", "rejected"},
    {"rejected_banned", "banned"},
    {"rejected_spectator_password", "bad spectator password"},
    {"rejected_spectator_limit_exeeded", "spectator limit reached"},
    {"rejected_password", "bad password"},
};

void CL_ResetChallengeTime(void)
{
    challenge_stamp = 0;
}

static void TakeChallengeStamp(void)
{
    if (!challenge_stamp)
        challenge_stamp = (int32_t)time(nullptr);
}

// The local server speaks only the Tal protocol: cl_protocol chooses for remote servers alone,
// so a 34 kept in the config cannot lock the player out of a local game.
static bool UseTalProtocol(NetAddress adr)
{
    return adr.type == NA_LOOPBACK || Cvar_ToInt(Cvar_VariableValue("cl_protocol")) == PROTOCOL_TAL;
}

// An address text without a port gets the default server port.
static int ParseServerAddress(const char *text, NetAddress *out)
{
    if (!NET_ParseAddress(text, out))
        return 0;
    if (out->type != NA_LOOPBACK && out->port == 0)
        out->port = htons(PORT_SERVER);
    return 1;
}

int CL_Tal_SendChallengeRequest(NetAddress adr)
{
    if (!UseTalProtocol(adr))
        return 0;
    TakeChallengeStamp();
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "getchallenge %i\n", challenge_stamp);
    return 1;
}

int CL_Tal_SendConnect(NetAddress adr, int qport, int challenge)
{
    if (!UseTalProtocol(adr)) {
        CL_SetTalProtocol(0);
        return 0;
    }
    CL_SetTalProtocol(1);
    TakeChallengeStamp();
    if (Cvar *skin = Cvar_FindVar("skin"); skin && strchr(skin->string, '/'))
        Cvar_SetDerived(skin, "skin", "harlan");  // the clamp is the skin's writer's
    Cvar_ClearUserinfoModified();
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "connect %i %i %i %i 3.14 \"%s\"\n", PROTOCOL_TAL, qport, challenge,
                           challenge_stamp, Cvar_Userinfo());
    return 1;
}

void CL_SendConnectPacket(void)
{
    NetAddress adr;
    if (!ParseServerAddress(cls.servername, &adr)) {
        Com_Printf("Bad server address\n");
        cls.connect_time = 0;
        return;
    }
    int qport = Cvar_ToInt(Cvar_VariableValue("qport"));
    CL_Player_InitIfNeeded();
    // The player's own server goes with the program, and the client comes straight back to it.
    if (adr.type != NA_LOOPBACK) {
        Netchan_Setup(NS_CLIENT, &attempt_chan, adr, 0);
        Netchan_KeepGoodbye(&attempt_chan, DISCONNECT_TEXT, sizeof(DISCONNECT_TEXT));  // a crash says it too
        attempt_open = true;
    }
    if (CL_Tal_SendConnect(adr, qport, cls.challenge))
        return;
    Cvar_ClearUserinfoModified();
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "connect %i %i %i \"%s\"\n", PROTOCOL_34, qport, cls.challenge,
                           Cvar_Userinfo());
}

void CL_CheckForResend(void)
{
    if (cls.state == ca_disconnected && Com_ServerState()) {
        NewConnection();  // the player's own game
        cls.state = ca_connecting;
        Com_strlcpy(cls.servername, "localhost", sizeof(cls.servername));
        CL_SendConnectPacket();
        return;
    }
    if (cls.state != ca_connecting || (float)cls.realtime - cls.connect_time < RESEND_MS)
        return;
    NetAddress adr;
    if (!ParseServerAddress(cls.servername, &adr)) {
        Com_Printf("Bad server address\n");
        cls.state = ca_disconnected;
        return;
    }
    cls.connect_time = (float)cls.realtime;
    Com_Printf("Connecting to %s...\n", cls.servername);
    if (!CL_Tal_SendChallengeRequest(adr))
        Netchan_OutOfBandPrint(NS_CLIENT, adr, "getchallenge\n");
}

// Connection replies count only from the server being connected to, so that a forged packet
// from elsewhere cannot redirect the connection.
static bool FromConnectingServer(void)
{
    if (cls.state != ca_connecting)
        return false;
    NetAddress adr;
    return ParseServerAddress(cls.servername, &adr) && NET_SameAddress(adr, net_from);
}

int CL_HandleRejection(const char *text)
{
    for (const auto &row : rejection_texts) {
        if (strcmp(text, row.key))
            continue;
        if (FromConnectingServer()) {
            Com_Printf("Connection refused: %s\n", row.text);
            cls.state = ca_disconnected;
            cls.connect_time = 0;
            CL_EndConnection();
        }
        return 1;
    }
    if (!strcmp(text, "ack")) {
        M_ServerListPing(net_from, atoi(Cmd_Argv(1)));
        return 1;
    }
    return !strcmp(text, "rejected_auth");
}

static void CL_ClientConnect(void)
{
    if (cls.state == ca_connected) {
        Com_Printf("Dup connect received.  Ignored.\n");
        return;
    }
    if (!FromConnectingServer()) {
        Com_DPrintf("%s: client_connect from a server not being connected to\n", NET_AddressToString(net_from));
        return;
    }
    Netchan_Setup(NS_CLIENT, &cls.netchan, net_from, 0);
    Netchan_KeepGoodbye(&cls.netchan, DISCONNECT_TEXT, sizeof(DISCONNECT_TEXT));
    attempt_open = false;
    for (int i = 1; i < Cmd_Argc(); i++)
        if (!strncmp(Cmd_Argv(i), "dlserver=", 9))
            Com_Printf("HTTP downloading supported by server but not the client.\n");
    if (Com_ServerState() == SERVER_STATE_GAME && Cvar_VariableValue("maxclients") <= 1) {
        pause_found = Cvar_VariableValue("paused") != 0;
        load_paused = pause_found || Cvar_VariableValue("cl_loadpaused") != 0;
        if (load_paused)
            Cvar_Set("paused", "1");
    }
    CL_QueueProtocolCmd("new");
    cls.state = ca_connected;
}

void CL_ParseStatusMessage(void)
{
    const char *s = MSG_ReadString(&net_message);
    Com_Printf("%s\n", s);
    M_ServerListInfo(net_from, s);
}

static void CL_ConnectionlessPacket(void)
{
    MSG_BeginReading(&net_message);
    MSG_ReadLong(&net_message);
    const char *line = MSG_ReadStringLine(&net_message);
    Cmd_TokenizeString(line, false);
    const char *c = Cmd_Argv(0);
    Com_Printf("%s: %s\n", NET_AddressToString(net_from), c);
    if (!strcmp(c, "client_connect")) {
        CL_ClientConnect();
    } else if (!strcmp(c, "info")) {
        CL_ParseStatusMessage();
    } else if (!strcmp(c, "cmd")) {
        if (!NET_IsLoopback(net_from)) {
            Com_Printf("Command packet from remote host.  Ignored.\n");
            return;
        }
        Cbuf_AddText(MSG_ReadString(&net_message));
        Cbuf_AddText("\n");
    } else if (!strcmp(c, "print")) {
        const char *s = MSG_ReadString(&net_message);
        Com_Printf("%s", s);
        M_ServerListStatus(net_from, s);
    } else if (!strcmp(c, "ping")) {
        Netchan_OutOfBandPrint(NS_CLIENT, net_from, "ack");
    } else if (!strcmp(c, "challenge")) {
        if (!FromConnectingServer()) {
            Com_DPrintf("%s: challenge from a server not being connected to\n", NET_AddressToString(net_from));
            return;
        }
        cls.challenge = atoi(Cmd_Argv(1));
        CL_SendConnectPacket();
    } else if (!strcmp(c, "echo")) {
        Netchan_OutOfBandPrint(NS_CLIENT, net_from, "%s", Cmd_Argv(1));
    } else if (!CL_HandleRejection(c)) {
        Com_Printf("Unknown command.\n");
    }
}

void CL_ReadPackets(void)
{
    CL_ReadDemoMessage();
    while (NET_GetPacket(NS_CLIENT, &net_from, &net_message)) {
        if (net_message.cursize >= 4 && *(const int32_t *)net_message.data == -1) {
            CL_ConnectionlessPacket();
            continue;
        }
        if (cls.state == ca_disconnected || cls.state == ca_connecting)
            continue;
        // A demo has no server: a sequenced packet now is the goodbye of the connection the
        // demo replaced (a local server killed after the demo began), not the demo's end.
        if (CL_DemoPlaying())
            continue;
        if (net_message.cursize < RUNT_PACKET) {
            Com_Printf("%s: Runt packet\n", NET_AddressToString(net_from));
            continue;
        }
        if (!NET_SameAddress(net_from, cls.netchan.remote_address)) {
            Com_DPrintf("%s:sequenced packet without connection\n", NET_AddressToString(net_from));
            continue;
        }
        if (Netchan_Process(&cls.netchan, &net_message))
            CL_ParseServerMessage();
    }
    if (cls.state >= ca_connected &&
        (float)(cls.realtime - cls.netchan.last_received) > Cvar_VariableValue("cl_timeout") * 1000) {
        if (++cl.timeoutcount > TIMEOUT_READS) {
            Com_Printf("\nServer connection timed out.\n");
            CL_Disconnect();
        }
    } else {
        cl.timeoutcount = 0;
    }
}

void CL_SendDisconnect(void)
{
    if (CL_DemoPlaying())
        return;
    NetChan *chan = cls.state >= ca_connected ? &cls.netchan : nullptr;
    if (cls.state == ca_connecting && attempt_open)
        chan = &attempt_chan;  // no answer yet: the server may keep a slot for the connect sent
    attempt_open = false;
    if (!chan)
        return;
    for (int i = 0; i < DISCONNECT_REPEATS; i++)
        Netchan_Transmit(chan, sizeof(DISCONNECT_TEXT), DISCONNECT_TEXT);
}

// Set while a road out hands the screen on to what follows at once (the same server again, a
// demo): the loading page stays up for it.
static bool loading_handed_on;

void CL_EndConnection(void)
{
    Cbuf_DropServerText();       // nothing it sent runs after the end of the connection
    Cmd_DropServerAliases();     // nor does any alias it defined
    M_DropServerCommands();
    Cvar_RestorePlayerValues();  // what the server set lasts only for the connection; what it made is freed
    CL_StopServerRecording();    // the player's own recording may go on
    M_CloseServerPages();
    FX_EndConnection();          // the effects its names made, and their models
    CL_SoundEndConnection();     // the sounds, ambient and music sets only its server named
    R_ForgetServerNames();       // the pictures and models it named during its levels
    CL_ClearStringPackages();    // the packages its configstrings named
    if (cls.download) {
        fclose(cls.download);
        cls.download = nullptr;
    }
    if (cls.state != ca_disconnected) {
        // An attempt goes on (svc_reconnect): its server's folder and loading page stay for it, and
        // so does what the folder's config defines, which went with the server's aliases above.
        if (FS_ServersGame())
            FS_ExecGameConfig();
        return;
    }
    Netchan_KeepGoodbye(nullptr, nullptr, 0);  // a crash now has nobody to tell
    CL_MarrowEndConnection();  // the models, skins and file notes its objects named
    memset(tal_configstrings, 0, sizeof(tal_configstrings));  // the names it gave: players, models, packages
    attempt_open = false;
    if (strcmp(Cvar_VariableString("game"), Cvar_UserGameName()))
        Cvar_Set("game", Cvar_UserGameName());
    if (cls.disable_screen != 0 && !loading_handed_on)
        SCR_EndLoadingPlaque();
}

void CL_EndForShutdown(void)
{
    if (cls.state == ca_uninitialized)
        return;
    if (cls.demo_recording)
        CL_Stop_f();  // the server's recording and the player's own end whole, as "quit" ends them
    cls.state = ca_disconnected;
    CL_EndConnection();
}

void CL_Disconnect(void)
{
    if (cls.state == ca_disconnected) {
        CL_EndConnection();  // however the road out left the state, nothing of the server's stays
        return;
    }
    if (Cvar_VariableValue("timedemo")) {
        int ms = Sys_TimeMillis() - cl.timedemo_start;
        if (cl.timedemo_frames > 0 && ms < 1)
            ms = 1;  // frames drawn within one millisecond still get their line
        if (ms > 0)
            Com_Printf("%i frames, %3.1f seconds: %3.1f fps\n\n", cl.timedemo_frames, ms / 1000.0,
                       cl.timedemo_frames * 1000.0 / ms);
    }
    cl.refdef.blend[0] = cl.refdef.blend[1] = cl.refdef.blend[2] = 0;
    R_SetPalette(nullptr);
    M_MenuOff_f();
    cls.connect_time = 0;
    SCR_StopCinematic();
    if (cls.demo_recording)
        CL_Stop_f();
    if (CL_DemoPlaying())
        CL_CloseDemo();
    else
        CL_SendDisconnect();
    CL_ClearState();
    CL_Player_Unload();
    cls.state = ca_disconnected;
    CL_ClearTalProtocol();
    CL_EndConnection();  // the download, the server's folder and the rest
    CL_WriteConfiguration();
}

void CL_DisconnectHandingOn(void)
{
    struct HandOn {
        HandOn() { loading_handed_on = true; }
        ~HandOn() { loading_handed_on = false; }  // a drop on the way ends it too
    } hand;
    CL_Disconnect();
}

void CL_Drop(void)
{
    if (cls.state == ca_uninitialized)
        return;
    if (cls.state == ca_disconnected) {
        if (cls.disable_screen != 0 && CL_ReturnToMenu()) {
            SCR_EndLoadingPlaque();
            Cbuf_AddText("menu main\n");
        }
        CL_EndConnection();  // a level started here ("map") is no road back to what a server made
        return;
    }
    CL_DemoDropped();
    CL_Disconnect();
    SCR_EndLoadingPlaque();
}

void CL_Disconnect_f(void)
{
    Com_Error(ERR_DROP, "Disconnected from server");
}

void CL_Changing_f(void)
{
    if (cls.download)
        return;
    if (CL_DemoPlaying()) {
        M_MenuOff_f();
        return;
    }
    if (cls.state < ca_connected)
        return;  // no connection to change the map of: "cmd" would write to a channel never opened
    if (cls.demo_recording)
        CL_Stop_f();
    SCR_BeginAnnouncedLoad();
    cls.state = ca_connected;
    key_anyKeyDown = 0;  // held buttons stay held across the map change
    Com_Printf("\nChanging map...\n");
}

void CL_Reconnect_f(void)
{
    if (cls.download)
        return;
    CL_SoundStopAll();
    if (!CL_TalProtocol() && cls.state == ca_connected) {
        Com_Printf("reconnecting...\n");
        CL_QueueProtocolCmd("new");
        return;
    }
    if (!cls.servername[0])
        return;
    if (cls.state >= ca_connected) {
        CL_DisconnectHandingOn();  // a map change's reconnect keeps the loading page up
        cls.connect_time = (float)(cls.realtime - 1500);
    } else {
        cls.connect_time = -99999;
    }
    cls.state = ca_connecting;
    CL_ResetChallengeTime();
    Com_Printf("reconnecting...\n");
}

static void CL_TrackWeaponSelect(int index)
{
    if (Com_stricmp(Cmd_Argv(index), "weaponselect") || Cmd_Argc() <= index + 1)
        return;
    int n = atoi(Cmd_Argv(index + 1));
    if (n > 0 && n != weapon_current) {
        weapon_previous = weapon_current;
        weapon_current = n;
    }
}

void CL_WeapLast_f(void)
{
    if (weapon_previous > 0)
        Cbuf_AddText(Com_FormatTemp("weaponselect %d\n", weapon_previous));
}

void CL_ForwardToServer_f(void)
{
    if (cls.state != ca_connected && cls.state != ca_active) {
        Com_Printf("Can't \"%s\", not connected\n", Cmd_Argv(0));
        return;
    }
    if (Cmd_Argc() > 1 && CL_QueueStringCmd(Cmd_Args()))
        CL_TrackWeaponSelect(1);
}

void CL_ForwardCommandToServer(void)
{
    const char *word = Cmd_Argv(0);
    if (cls.state != ca_active || *word == '-' || *word == '+') {
        Com_Printf("Unknown command \"%s\"\n", word);
        return;
    }
    std::string line = word;
    if (Cmd_Argc() > 1)
        line = line + " " + Cmd_Args();
    if (CL_QueueStringCmd(line.c_str()))
        CL_TrackWeaponSelect(0);
}

// The chat line goes to the server as typed, never through the command buffer: there a '"' in it
// would end the quotes, and whatever followed would run as the player's commands.
void CL_SendChat(const char *word, const char *text)
{
    if (cls.state != ca_active) {
        Com_Printf("Unknown command \"%s\"\n", word);
        return;
    }
    CL_QueueStringCmd((std::string(word) + " \"" + text + "\"").c_str());
}

bool CL_ServerShareHolds(int length)
{
    const SizeBuf &m = cls.netchan.message;
    if (!Cmd_ServerDriven() || m.cursize + length <= m.maxsize / 2)
        return true;
    if (!share_told) {
        share_told = true;
        CmdPlayerScope engine;  // the line is the engine's own
        Com_Printf("Not sent to the server: what its text and messages queue for it fills their half of the "
                   "outgoing message\n");
    }
    return false;
}

bool CL_QueueStringCmd(const char *text)
{
    if (!CL_ServerShareHolds((int)strlen(text) + 2))
        return false;
    CL_QueueProtocolCmd(text);
    return true;
}

void CL_QueueProtocolCmd(const char *text)
{
    MSG_WriteByte(&cls.netchan.message, CLC_STRINGCMD);
    MSG_WriteString(&cls.netchan.message, text);
}

bool CL_DropOnOverflow(void)
{
    if (!cls.netchan.fatal_error)
        return false;
    // The channel told its one line; the message is cleared so that the goodbye still goes.
    SZ_Clear(&cls.netchan.message);
    cls.netchan.fatal_error = 0;
    CL_Disconnect();
    return true;
}

void CL_Connect_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: connect <server>\n");
        return;
    }
    char server[CL_NAME_LEN];
    Com_strlcpy(server, Cmd_Argv(1), sizeof(server));
    if (Com_ServerState())
        SV_Shutdown("Server quit\n", false);
    NET_ConfigureSockets(1);
    CL_Disconnect();
    NewConnection();
    cls.state = ca_connecting;
    Com_strlcpy(cls.servername, server, sizeof(cls.servername));
    cls.connect_time = CONNECT_AT_ONCE;
    CL_ResetChallengeTime();
}

void CL_Rcon_f(void)
{
    const char *password = Cvar_VariableString("rcon_password");
    if (!password[0]) {
        Com_Printf("You must set 'rcon_password' before\nissuing an rcon command.\n");
        return;
    }
    NET_ConfigureSockets(1);
    char message[RCON_TEXT_MAX];
    memset(message, 0xff, 4);
    int len = 4;
    auto append = [&](const char *text) {
        size_t n = strlen(text);
        if (len + (int)n >= RCON_TEXT_MAX)
            n = RCON_TEXT_MAX - 1 - len;
        memcpy(message + len, text, n);
        len += (int)n;
        message[len] = 0;
    };
    append("rcon ");
    append(password);
    append(" ");
    for (int i = 1; i < Cmd_Argc(); i++) {
        append(Cmd_Argv(i));
        append(" ");
    }
    NetAddress to;
    if (cls.state >= ca_connected) {
        to = cls.netchan.remote_address;
    } else {
        const char *adr = Cvar_VariableString("rcon_address");
        if (!adr[0]) {
            Com_Printf("You must either be connected,\nor set the 'rcon_address' cvar\nto issue rcon commands\n");
            return;
        }
        // An address that does not parse goes nowhere: the password must not reach a guess.
        if (!ParseServerAddress(adr, &to)) {
            Com_Printf("Bad address\n");
            return;
        }
    }
    NET_SendPacket(NS_CLIENT, len + 1, message, to);
}

void CL_Packet_f(void)
{
    if (Cmd_Argc() != 3) {
        Com_Printf("packet <destination> <contents>\n");
        return;
    }
    NET_ConfigureSockets(1);
    NetAddress adr;
    if (!ParseServerAddress(Cmd_Argv(1), &adr)) {
        Com_Printf("Bad address\n");
        return;
    }
    const char *in = Cmd_Argv(2);
    char send[RCON_TEXT_MAX * 2];
    memset(send, 0xff, 4);
    int len = 4;
    for (int i = 0; in[i] && len < (int)sizeof(send); i++) {
        if (in[i] == '\\' && in[i + 1] == 'n') {
            send[len++] = '\n';
            i++;
        } else {
            send[len++] = in[i];
        }
    }
    NET_SendPacket(NS_CLIENT, len, send, adr);
}

// Servers answer "info" only for their own protocol: ask in the one this client would join with
// (cl_protocol), so the list holds the servers it can play on; a fixed 34 never listed ours.
static void SendInfoRequest(NetAddress adr)
{
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "info %i", UseTalProtocol(adr) ? PROTOCOL_TAL : PROTOCOL_34);
}

void CL_PingServers_f(void)
{
    if (CL_ServerListState() != SL_IDLE) {
        Com_Printf("GameSpy is busy .....\n");
        return;
    }
    M_ServerListClear();
    NET_ConfigureSockets(1);
    Com_Printf("pinging broadcast...\n");
    Cvar *noudp = Cvar_GetInternal("noudp", "0", CVAR_NOSET);
    Cvar *noipx = Cvar_GetInternal("noipx", "0", CVAR_NOSET);
    NetAddress adr{};
    adr.port = htons(PORT_SERVER);
    if (!noudp->value) {
        adr.type = NA_BROADCAST;
        SendInfoRequest(adr);
        Com_Printf("pinging multicast...\n");
        adr.type = NA_MULTICAST6;
        SendInfoRequest(adr);
    }
    if (!noipx->value) {
        adr.type = NA_BROADCAST_IPX;
        SendInfoRequest(adr);
    }
    for (int i = 0; i < ADR_CVARS; i++) {
        const char *text = Cvar_VariableString(Com_FormatTemp("adr%i", i));
        if (!text[0])
            continue;
        Com_Printf("pinging %s...\n", text);
        if (ParseServerAddress(text, &adr)) {
            M_ServerListAsked(adr);
            SendInfoRequest(adr);
        } else
            Com_Printf("Bad address: %s\n", text);
    }
    if (!noudp->value)
        CL_ServerListQuery(0);
}

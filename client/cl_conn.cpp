// The connection state machine: packets in, disconnects, drops and commands for the server.
#include "client/cl_conn.h"

#include <cstdlib>
#include <cstring>

#include "client/cl_parse.h"
#include "client/cl_player.h"
#include "client/cl_record.h"
#include "client/client.h"
#include "client/screen.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "core/net.h"
#include "core/netchan.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "ui/menu.h"

static const int CLC_STRINGCMD = 4;
static const int DISCONNECT_REPEATS = 3;  // the server may miss one unreliable packet
static const int TIMEOUT_READS = 5;
static const int RUNT_PACKET = 8;

static int weapon_current, weapon_previous;
static bool tal_protocol_flag;

void CL_ClearTalProtocol(void)
{
    tal_protocol_flag = false;
}

// Out-of-band packets: the connection issue fills in the replies; until then they are noted.
static void CL_ConnectionlessPacket(void)
{
    Com_DPrintf("%s: connectionless packet\n", NET_AddressToString(net_from));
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

// The challenge resend belongs to the connect code, which is not built yet.
void CL_CheckForResend(void) {}

void CL_Disconnect(void)
{
    if (cls.state == ca_disconnected)
        return;
    if (Cvar_VariableValue("timedemo")) {
        int ms = Sys_TimeMillis() - cl.timedemo_start;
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
    if (CL_DemoPlaying()) {
        CL_CloseDemo();
    } else if (cls.state >= ca_connected) {
        byte text[32];
        text[0] = CLC_STRINGCMD;
        memcpy(text + 1, "disconnect", 11);
        for (int i = 0; i < DISCONNECT_REPEATS; i++)
            Netchan_Transmit(&cls.netchan, 12, text);
    }
    CL_ClearState();
    CL_Player_Unload();
    if (cls.download) {
        fclose(cls.download);
        cls.download = nullptr;
    }
    cls.state = ca_disconnected;
    CL_ClearTalProtocol();
    CL_WriteConfiguration();
    if (strcmp(Cvar_VariableString("game"), Cvar_UserGameName()))
        Cvar_Set("game", Cvar_UserGameName());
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
        return;
    }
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
    if (cls.demo_recording)
        CL_Stop_f();
    SCR_BeginLoadingPlaque();
    cls.state = ca_connected;
    Com_Printf("\nChanging map...\n");
}

void CL_Reconnect_f(void)
{
    if (cls.download)
        return;
    CL_SoundStopAll();
    if (!CL_TalProtocol() && cls.state == ca_connected) {
        Com_Printf("reconnecting...\n");
        MSG_WriteByte(&cls.netchan.message, CLC_STRINGCMD);
        MSG_WriteString(&cls.netchan.message, "new");
        return;
    }
    if (!cls.servername[0])
        return;
    if (cls.state >= ca_connected) {
        CL_Disconnect();
        cls.connect_time = (float)(cls.realtime - 1500);
    } else {
        cls.connect_time = -99999;
    }
    cls.state = ca_connecting;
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
    if (Cmd_Argc() > 1) {
        CL_TrackWeaponSelect(1);
        MSG_WriteByte(&cls.netchan.message, CLC_STRINGCMD);
        SZ_Print(&cls.netchan.message, Cmd_Args());
    }
}

void CL_ForwardCommandToServer(void)
{
    const char *word = Cmd_Argv(0);
    if (cls.state != ca_active || *word == '-' || *word == '+') {
        Com_Printf("Unknown command \"%s\"\n", word);
        return;
    }
    CL_TrackWeaponSelect(0);
    MSG_WriteByte(&cls.netchan.message, CLC_STRINGCMD);
    SZ_Print(&cls.netchan.message, word);
    if (Cmd_Argc() > 1) {
        SZ_Print(&cls.netchan.message, " ");
        SZ_Print(&cls.netchan.message, Cmd_Args());
    }
}

// Connecting, rcon, raw packets and pinging come with the connection code.
static void NotYet(void)
{
    Com_Printf("\"%s\" is not available in this build yet\n", Cmd_Argv(0));
}

void CL_Connect_f(void) { NotYet(); }
void CL_Rcon_f(void) { NotYet(); }
void CL_Packet_f(void) { NotYet(); }
void CL_PingServers_f(void) { NotYet(); }

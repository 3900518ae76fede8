// The engine's own console commands, the per-mode cvar table, and config writing.
#include "core/com_cmds.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/com_hooks.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/cvar_config.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/server.h"

struct ModeCvar {
    const char *name;
    const char *value;
    int client_flags;
    int skip_dedicated;
    int dedicated_flags;
};

static const ModeCvar mode_cvars[] = {
    {"menu_animated", "0", 0, 0, 0},
    {"bot_name0", "??????", 0, 0, 0},
    {"bot_name1", "??????", 0, 0, 0},
    {"bot_name2", "??????", 0, 0, 0},
    {"bot_name3", "??????", 0, 0, 0},
    {"bot_name4", "??????", 0, 0, 0},
    {"bot_name5", "??????", 0, 0, 0},
    {"bot_name6", "??????", 0, 0, 0},
    {"bot_name7", "??????", 0, 0, 0},
    {"bot_name8", "??????", 0, 0, 0},
    {"bot_name9", "??????", 0, 0, 0},
    {"bot_name10", "??????", 0, 0, 0},
    {"bot_name11", "??????", 0, 0, 0},
    {"bot_name12", "??????", 0, 0, 0},
    {"bot_name13", "??????", 0, 0, 0},
    {"bot_name14", "??????", 0, 0, 0},
    {"bot_name15", "??????", 0, 0, 0},
    {"bot_name16", "??????", 0, 0, 0},
    {"bot_name17", "??????", 0, 0, 0},
    {"bot_name18", "??????", 0, 0, 0},
    {"bot_name19", "??????", 0, 0, 0},
    {"bot_name20", "??????", 0, 0, 0},
    {"bot_name21", "??????", 0, 0, 0},
    {"bot_name22", "??????", 0, 0, 0},
    {"bot_name23", "??????", 0, 0, 0},
    {"bot_name24", "??????", 0, 0, 0},
    {"bot_name25", "??????", 0, 0, 0},
    {"bot_name26", "??????", 0, 0, 0},
    {"bot_name27", "??????", 0, 0, 0},
    {"bot_name28", "??????", 0, 0, 0},
    {"bot_name29", "??????", 0, 0, 0},
    {"bot_name30", "??????", 0, 0, 0},
    {"bot_name31", "??????", 0, 0, 0},
    {"showclamp", "0", 0, 0, 0},
    {"sv_restartlevel", "0", 0, 0, 0},
    {"sv_testsave", "0", 0, 0, 0},
    {"sv_enforcetime", "0", 0, 0, 0},
    {"sv_no_big_ents", "0", 0, 0, 0},
    {"sv_flash_big_ents", "0", 0, 0, 0},
    {"bot_num", "0", 0, 0, 0},
    {"paused", "0", 0, 0, 0},
    {"zombietime", "2", 0, 0, 0},
    {"timeout", "180", 0, 0, 0},
    {"rcon_password", "", 0, 0, 0},
    {"filterban", "1", 0, 0, 0},
    {"public", "0", 0, 0, 0},
    {"sv_maplist", "", 0, 0, 0},
    {"net_receiverate", "1", 0, 0, 0},
    {"net_sendrate", "1", 0, 0, 0},
    {"showdrop", "0", 0, 0, 0},
    {"showpackets", "0", 0, 0, 0},
    {"net_shownet", "0", 0, 0, 0},
    {"ipxfix", "1", 0, 0, 0},
    {"use_mmx", "1", 0, 0, 0},
    {"use_amd3d", "1", 0, 0, 0},
    {"m_cursor_accel", "2", 0, 0, 0},
    {"m_cursor_speed", "8", 0, 0, 0},
    {"m_side", "1", 0, 0, 0},
    {"m_forward", "1", 0, 0, 0},
    {"m_yaw", "0.022", 0, 0, 0},
    {"ip", "localhost", 0, 0, 0},
    {"use_ff", "1", 1, 1, 1},
    {"fx_editdir", "", 1, 1, 1},  // empty: the user folder, as the effects code has it
    {"joy_yawsensitivity", "-2", 1, 1, 1},
    {"joy_pitchsensitivity", "-2", 1, 1, 1},
    {"joy_upsensitivity", "-2", 1, 1, 1},
    {"joy_sidesensitivity", "2", 1, 1, 1},
    {"joy_forwardsensitivity", "-2", 1, 1, 1},
    {"joy_yawthreshold", "0", 1, 1, 1},
    {"joy_pitchthreshold", "0", 1, 1, 1},
    {"joy_upthreshold", "0", 1, 1, 1},
    {"joy_sidethreshold", "0", 1, 1, 1},
    {"joy_forwardthreshold", "0", 1, 1, 1},
    {"joy_advaxisv", "0", 1, 1, 1},
    {"joy_advaxisu", "0", 1, 1, 1},
    {"joy_advaxisr", "4", 1, 1, 1},
    {"joy_advaxisz", "0", 1, 1, 1},
    {"joy_advaxisy", "1", 1, 1, 1},
    {"joy_advaxisx", "3", 1, 1, 1},
    {"joy_advanced", "1", 1, 1, 1},
    {"joy_name", "joystick", 1, 1, 1},
    {"in_joystick", "0", 1, 1, 1},
    {"in_mouse", "1", 1, 1, 1},
    {"adr0", "", 1, 1, 1},
    {"adr1", "", 1, 1, 1},
    {"adr2", "", 1, 1, 1},
    {"adr3", "", 1, 1, 1},
    {"adr4", "", 1, 1, 1},
    {"adr5", "", 1, 1, 1},
    {"adr6", "", 1, 1, 1},
    {"adr7", "", 1, 1, 1},
    {"adr8", "", 1, 1, 1},
    {"adr9", "", 1, 1, 1},
    {"adr10", "", 1, 1, 1},
    {"adr11", "", 1, 1, 1},
    {"adr12", "", 1, 1, 1},
    {"adr13", "", 1, 1, 1},
    {"adr14", "", 1, 1, 1},
    {"adr15", "", 1, 1, 1},
    {"adr16", "", 1, 1, 1},
    {"adr17", "", 1, 1, 1},
    {"adr18", "", 1, 1, 1},
    {"adr19", "", 1, 1, 1},
    {"cl_nolangames", "0", 1, 1, 1},
    {"cl_ffmult", "3.0", 1, 1, 1},
    {"cd_nocd", "0", 1, 1, 1},
    {"scr_interface", "1", 1, 1, 1},
    {"cursor_blink_speed", "500", 1, 1, 1},
    {"tip_duration", "2500", 1, 1, 1},
    {"cl_max_debris", "512", 1, 1, 1},
    {"cl_max_quads", "1024", 1, 1, 1},
    {"win_broken", "1", 1, 1, 1},
    {"vid_ypos", "22", 1, 1, 1},
    {"vid_xpos", "3", 1, 1, 1},
    {"vid_ref", "gl", 1, 1, 1},
    {"con_maxlines", "512", 1, 1, 1},
    {"con_buffersize", "32768", 1, 1, 1},
    {"con_notifytime", "3", 1, 1, 1},
    {"viewsize", "100", 1, 1, 1},
    {"mrl_no_texture_stack", "0", 1, 1, 1},
    {"mrl_specular", "1", 1, 1, 1},
    {"mrl_light_method", "2", 1, 1, 1},
    {"gl_clear", "0", 1, 1, 1},
    {"shownames", "0", 1, 1, 1},
    {"freelook", "0", 1, 1, 1},
    {"win_noaltenter", "1", 1, 1, 1},
    {"win_noalttab", "1", 1, 1, 1},
    {"cl_subtitles", "1", 1, 1, 1},
    {"cl_run", "0", 1, 1, 1},
    {"crosshair", "0", 1, 1, 1},
    {"lookstrafe", "0", 1, 1, 1},
    {"lookspring", "0", 1, 1, 1},
    {"m_doublespeed", "200", 1, 1, 1},
    {"m_filter", "0", 1, 1, 1},
    {"m_pitch", "0.022", 1, 1, 1},
    {"m_sensitivity_wheel", "1", 1, 1, 1},
    {"m_invert_y", "0", 1, 1, 1},
    {"m_invert_x", "0", 1, 1, 1},
    {"snd_dll", "", 1, 1, 1},
    {"vid_fullscreen", "2", 1, 1, 1},
    {"fx_editsegment", "0", 0, 1, 0},
    {"fx_edit", "0", 0, 1, 0},
    {"fx_run", "0", 0, 1, 0},
    {"fx_trail", "0", 0, 1, 0},
    {"fx_collide", "0", 0, 1, 0},
    {"fx_sound", "null", 0, 1, 0},
    {"fx_partsub", "0", 0, 1, 0},
    {"fx_graphic", "0", 0, 1, 0},
    {"fx_partadd", "0", 0, 1, 0},
    {"fx_partadjust", "0", 0, 1, 0},
    {"fx_noflash", "0", 0, 1, 0},
    {"fx_sim_time", "60", 0, 1, 0},
    {"cl_freezequads", "0", 0, 1, 0},
    {"joy_avail", "0", 0, 1, 0},
    {"cl_pitchdebug", "0", 0, 1, 0},
    {"cl_speeds", "0", 0, 1, 0},
    {"freezeworld", "0", 0, 1, 0},
    {"rcon_address", "", 0, 1, 0},
    {"cl_downloading", "", 0, 1, 0},
    {"cl_download_filename", "", 0, 1, 0},
    {"cl_download_percent", "0", 0, 1, 0},
    {"cl_timeout", "120", 0, 1, 0},
    {"cl_showmiss", "0", 0, 1, 0},
    {"cl_shownet", "0", 0, 1, 0},
    {"cl_obit_filter", "0", 0, 1, 0},
    {"cl_anglespeedkey", "1.5", 0, 1, 0},
    {"cl_pitchspeed", "150", 0, 1, 0},
    {"cl_yawspeed", "140", 0, 1, 0},
    {"cl_sidespeed", "160", 0, 1, 0},
    {"cl_forwardspeed", "200", 0, 1, 0},
    {"cl_upspeed", "200", 0, 1, 0},
    {"cl_showlocation", "0", 0, 1, 0},
    {"cl_showfps", "0", 0, 1, 0},
    {"cl_minfps", "5", 0, 1, 0},
    {"cl_predict_weapon", "1", 0, 1, 0},
    {"cl_predict", "1", 0, 1, 0},
    {"cl_footsteps", "1", 0, 1, 0},
    {"cl_gun", "1", 0, 1, 0},
    {"cl_entities", "1", 0, 1, 0},
    {"cl_quads", "1", 0, 1, 0},
    {"cl_lights", "1", 0, 1, 0},
    {"cl_blend", "1", 0, 1, 0},
    {"cd_looptrack", "11", 0, 1, 0},
    {"cd_loopcount", "4", 0, 1, 0},
    {"scr_menuoverlay", "0", 0, 1, 0},
    {"scr_drawall", "0", 0, 1, 0},
    {"graphsize", "50", 0, 1, 0},
    {"graphwidth", "4", 0, 1, 0},
    {"graphshift", "0", 0, 1, 0},
    {"graphscale", "1", 0, 1, 0},
    {"graphheight", "100", 0, 1, 0},
    {"debuggraph", "0", 0, 1, 0},
    {"timegraph", "0", 0, 1, 0},
    {"netgraph", "0", 0, 1, 0},
    {"scr_printspeed", "8", 0, 1, 0},
    {"cinem_centertime", "2.5", 0, 1, 0},
    {"scr_centertime", "2.5", 0, 1, 0},
    {"scr_showpause", "1", 0, 1, 0},
    {"scr_showturtle", "0", 0, 1, 0},
    {"scr_conspeed", "10000", 0, 1, 0},
    {"cl_stats", "0", 0, 1, 0},
    {"cl_testlights", "0", 0, 1, 0},
    {"cl_testblend", "0", 0, 1, 0},
    {"menu_notruecolour", "0", 0, 1, 0},
    {"menu_nofullscreen", "0", 0, 1, 0},
    {"fx_maxdebrisonscreen", "64", 0, 1, 0},
    {"r_lightlevel", "0", 0, 1, 0},
    {"sc_framerate", "30", 0, 1, 0},
    {"in_initjoy", "1", 8, 1, 8},
    {"in_initmouse", "1", 8, 1, 8},
    {"console", "0", 8, 1, 8},
    {"sv_altpmodlistfile", "custom", 17, 1, 17},
    {"predicting", "1", 2, 1, 2},
    {"spectator", "0", 2, 1, 2},
    {"spectator_password", "", 2, 1, 2},
    {"password", "", 2, 1, 2},
    {"fov", "95", 3, 1, 3},
    {"bestweap", "safe", 3, 1, 3},
    {"msg", "1", 3, 1, 3},
    {"rate", "3000", 3, 1, 3},
    {"skin", "harlan", 3, 1, 3},
    {"teamname", "harlan", 3, 1, 3},
    {"name", "unnamed", 3, 1, 3},
    {"r_force_sgi_software", "0", 40, 1, 40},
    {"allow_download_stringpackage", "1", 1, 0, 1},
    {"allow_download_sounds", "1", 1, 0, 1},
    {"allow_download_players", "1", 1, 0, 1},
    {"allow_download_maps", "1", 1, 0, 1},
    {"allow_download", "0", 1, 0, 1},
    {"sv_jumpcinematic", "0", 1, 0, 1},
    {"sv_reconnect_limit", "3", 1, 0, 1},
    {"sv_max_marrow_mp", "200", 1, 0, 1},
    {"welcome_mess", "Welcome to Talon Reach Multiplayer", 1, 0, 1},
    {"sv_maplistfile", "qordm", 1, 0, 1},
    {"ctf_control_delay_time", "20", 1, 0, 1},
    {"sv_quicksave_index", "0", 1, 0, 1},
    {"ai_corpselife", "5", 1, 0, 1},
    {"ai_maxcorpses", "24", 1, 0, 1},
    {"gsc_port", "6667", 1, 0, 1},
    {"gsc_server", "irc.dravik.invalid", 1, 0, 1},
    {"gsc_user", "EvanHarlan", 1, 0, 1},
    {"gsc_nick", "EvanHarlan", 1, 0, 1},
    {"net_socksPassword", "", 1, 0, 1},
    {"net_socksUsername", "", 1, 0, 1},
    {"net_socksPort", "1080", 1, 0, 1},
    {"net_socksServer", "", 1, 0, 1},
    {"net_socksEnabled", "0", 1, 0, 1},
    {"net_ttl", "0", 1, 0, 1},
    {"allow_download_models", "1", 3, 0, 1},
    {"team_red_blue", "0", 3, 0, 1},
    {"weaponarena", "0", 16, 0, 16},
    {"deathmatch", "0", 16, 0, 16},
    {"hostname", "noname", 5, 0, 5},
    {"control_bonus", "1", 5, 0, 5},
    {"control_limit", "300", 5, 0, 5},
    {"ctf_loops", "3", 5, 0, 5},
    {"g_movescale", "1", 5, 0, 5},
    {"sv_suicidepenalty", "2", 5, 0, 5},
    {"timelimit", "0", 5, 0, 5},
    {"fraglimit", "0", 5, 0, 5},
    {"maxclients", "1", 21, 0, 21},
    {"protocol", "33", 12, 0, 12},
    {"cheats", "0", 4, 0, 4},
    {"skill", "2", 20, 0, 20},
    {"gamespyport", "28911", 8, 0, 8},
    {"noipx", "0", 8, 0, 8},
    {"noudp", "0", 8, 0, 8},
    {"cpu_amd3d", "0", 8, 0, 8},
    {"cpu_mmx", "0", 8, 0, 8},
    {"net_mainip", "-1", 9, 0, 9},
    {"m_sensitivity_y", "6", 33, 1, 33},
    {"m_sensitivity_x", "6", 33, 1, 33},
};

static const char *const game_command_stubs[] = {
    "info", "sv_precache", "itemdrop", "itemprev", "itemnext", "itemuse", "weaponbestunsafe",
    "weaponbestsafe", "weaponlose", "weapondrop", "weaponselect", "weapnext", "weapprev", "reload",
    "go", "listpickups", "turnonmissionmsg", "turnoffmissionmsg", "givemoretutorial",
    "givesnipertutorial", "entlist", "playerlist", "teamview", "gimme", "wave", "putaway",
    "killallmonsters", "kill", "phantom", "ninja", "zealot", "updateinvfinal", "defaultweapons",
    "bigelbow", "elbow", "playlevel", "destroyents", "loadpoint", "help", "score", "say_team", "players",
};

static const char *const client_removed_commands[] = {
    "inven", "use", "drop", "prog", "give", "god", "notarget", "noclip", "invuse", "invprev",
    "invnext", "invdrop", "listentities", "teleport", "spawnentity", "spawnonstart", "cycleweap",
};

static const char *const locked_cvars[] = {
    "lock_deaths", "lock_blood", "lock_gorezones", "lock_sever", "lock_textures", "lock_pure", "low_violence",
};

static const char *const video_modes[] = {
    "Unsupported", "Unsupported", "Unsupported", "640x480", "800x600",
    "960x720", "1024x768", "1152x864", "1280x960", "1600x1200",
};

static bool mode_dedicated;
static KeyNameFn key_name;
static const char *const *key_bindings;

void Com_SetKeyBindings(KeyNameFn name, const char *const *bindings)
{
    key_name = name;
    key_bindings = bindings;
}

void Com_InitModeCvars(bool dedicated)
{
    mode_dedicated = dedicated;
    for (const ModeCvar &row : mode_cvars) {
        if (dedicated && row.skip_dedicated)
            continue;
        const char *value = strcmp(row.name, "console") ? row.value : "1";
        Cvar_GetInternal(row.name, value, dedicated ? row.dedicated_flags : row.client_flags);
    }
}

void Com_ApplyModeCvarFlags(void)
{
    for (const ModeCvar &row : mode_cvars) {
        if (mode_dedicated && row.skip_dedicated)
            continue;
        // The table replaces the flags, but a secret keeps its protection.
        if (Cvar *var = Cvar_FindVar(row.name))
            var->flags = (mode_dedicated ? row.dedicated_flags : row.client_flags) | (var->flags & CVAR_PROTECTED);
    }
    for (const char *name : locked_cvars)
        if (Cvar *var = Cvar_FindVar(name))
            var->flags = CVAR_NOSET;
    if (Cvar *var = Cvar_FindVar("cl_violence"))
        var->flags = CVAR_USERINFO | CVAR_NOSET;
}

void Com_RegisterGameCommandStubs(void)
{
    if (mode_dedicated || Cvar_VariableValue("dedicated"))
        return;
    for (const char *name : client_removed_commands)
        if (Cmd_Exists(name))
            Cmd_RemoveCommand(name);
    for (const char *name : game_command_stubs)
        if (!Cmd_Exists(name))
            Cmd_AddCommand(name, nullptr);
}

void Com_InitViolenceCvars(void)
{
    for (const char *name : locked_cvars) {
        Cvar_GetInternal(name, "0", CVAR_NOSET);
        Cvar_ForceSet(name, "0");
    }
    Cvar_GetInternal("cl_violence", "0", CVAR_USERINFO | CVAR_NOSET);
    Cvar_ForceSet("cl_violence", "0");
    Cvar_GetInternal("sv_violence", "0", CVAR_SERVERINFO | CVAR_LATCH);
    if (!Com_ServerState())
        Cvar_ForceSet("sv_violence", "0");
}

void Com_Error_f(void)
{
    Com_Error(ERR_FATAL, "%s", Cmd_Argv(1));
}

void Com_Subliminal_f(void)
{
    Com_Printf("WARNING: Subliminal messages enabled\n");
}

static void Background_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("usage: dv_background <seconds> [clock 1|0]\n");
        return;
    }
    int seconds = atoi(Cmd_Argv(1));
    bool freeze = Cmd_Argc() < 3 || atoi(Cmd_Argv(2)) != 0;
    Com_Printf("dv_background: %d s, the clock %s\n", seconds, freeze ? "stopped" : "running");
    if (freeze)
        Sys_PauseClock(true);
    for (int i = 0; i < seconds; i++)
        Sys_SleepNanos(999999999);
    if (freeze)
        Sys_PauseClock(false);
}

static void Disconnect_f(void)
{
    SV_Shutdown("Server quit\n", false);
}

static void Minimise_f(void)
{
    Cvar *noalttab = Cvar_FindVar("win_noalttab");
    if (noalttab && noalttab->value)
        return;
    // A dedicated console has no window to minimise: only the client installs the entry.
    if (Com_ClientHooks().minimise_window)
        Com_ClientHooks().minimise_window();
}

static void Winstart_f(void)
{
    if (Cmd_Argc() < 2)
        Com_Printf("Usage: start <parameter>\n");
    else
        Com_Printf("winstart is disabled in Dravik.\n");
}

void Com_IpList_f(void)
{
    char host[256];
    if (gethostname(host, sizeof(host)) != 0)
        return;
    host[sizeof(host) - 1] = 0;
    Com_Printf("Hostname: %s\n", host);
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0)
        return;
    int n = 1;
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        const struct sockaddr_in *sin = (const struct sockaddr_in *)a->ai_addr;
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
            Com_Printf("   LOCAL IP #%i: %s\n", n++, text);
    }
    freeaddrinfo(list);
}

void Com_InitMiscCommands(void)
{
    Cmd_AddCommand("dv_delay", Com_Delay_f);
    Cmd_AddCommand("dv_background", Background_f);
    if (Cvar_VariableValue("dedicated"))
        Cmd_AddCommand("disconnect", Disconnect_f);
    Cmd_AddCommand("minimise", Minimise_f);
    Cmd_AddCommand("winstart", Winstart_f);
    Cmd_AddCommand("ip_list", Com_IpList_f);
}

void Com_ExecAutoexec(void)
{
    const char *gamedir = Cvar_VariableString("gamedir");
    char path[MAX_OSPATH * 2];
    snprintf(path, sizeof(path), "%s/%s/autoexec.cfg", Cvar_VariableString("basedir"),
             *gamedir ? gamedir : "base");
    if (FS_IsRegularFile(path))
        Cbuf_AddText("exec autoexec.cfg\n");
}

// config.cfg in the user folder as the start found it: empty when it was read whole, or when
// there was none; else why it was not, and the writer then keeps it as it is.
static std::string config_unread;

static std::string UserConfigPath(void)
{
    return std::string(FS_Userdir()) + "/config.cfg";
}

// Whether the user folder's config.cfg runs whole, as "exec" would run it; "" when it does or
// when there is none (a link to nothing included: the writer makes its file), else why not.
static std::string JudgeUserConfig(void)
{
    if (!FS_Userdir()[0])
        return "";
    const std::string path = UserConfigPath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "" : strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    char size[96];
    snprintf(size, sizeof(size), "%lld bytes, more than the %i a config may hold", (long long)st.st_size,
             CONFIG_FILE_MAX);
    if (st.st_size > CONFIG_FILE_MAX)
        return size;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return strerror(errno);
    std::string text((size_t)st.st_size + 1, '\0');
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            return strerror(error);
        }
        if (n == 0 || (got += (size_t)n) == text.size())
            break;
    }
    close(fd);
    if (got > (size_t)CONFIG_FILE_MAX)  // it grew in between
        return size;
    const void *zero = memchr(text.data(), 0, got);
    if (zero) {
        // "exec" runs the text up to its first zero byte: the rest of the file never runs.
        snprintf(size, sizeof(size), "a zero byte at offset %lld", (long long)((const char *)zero - text.data()));
        return size;
    }
    return "";
}

// Where a write of path lands: path, or the file its links end at, made there when it is not yet
// (as the file opened for writing through the link would be). False for a loop of links.
static bool WriteTarget(const char *path, std::string &target)
{
    target = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char to[MAX_OSPATH * 2];
        ssize_t n = readlink(target.c_str(), to, sizeof(to) - 1);
        if (n < 0)
            return true;  // what the open tells
        to[n] = 0;
        size_t slash = target.rfind('/');
        target = to[0] == '/' || slash == std::string::npos ? std::string(to) : target.substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

// Makes the folder's list of names (a rename just made) as lasting as the file's bytes.
static void SyncFolderOf(const std::string &file)
{
    size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// The write failed before the file was touched: it stays as it was, and the line says why.
static void TellNotWritten(const char *path, bool existed, const char *why)
{
    if (existed)
        Com_Printf("Could not write %s (%s): the file is kept as it was.\n", path, why);
    else
        Com_Printf("Could not write %s (%s).\n", path, why);
}

static void TellNotWritten(const char *path, bool existed, int error)
{
    TellNotWritten(path, existed, strerror(error));
}

// A line the next start reads back whole, or none and a line saying why: the start would discard it.
static void AddLine(std::string &text, const std::string &line, const char *what)
{
    if (line.size() > (size_t)SCRIPT_LINE_MAX) {
        Com_Printf("Not writing %s: its line would be %zu characters, more than the %i a line may hold.\n", what,
                   line.size(), SCRIPT_LINE_MAX);
        return;
    }
    text += line;
    text += '\n';
}

static void AddCvarLine(std::string &text, const Cvar *var)
{
    std::string line;
    if (Cvar_ConfigLine(var->name, Cvar_ArchiveValue(var), line))  // the player's own, not what a server set
        AddLine(text, line, var->name);
    else
        Com_Printf("Not writing %s: its value cannot be stored in a config file.\n", var->name);
}

// Whether the reader gives the bare line's command the binding back: one command, and its words
// after the key joined as the binding holds them.
static bool BareBindingReadsBack(const std::string &line, const char *binding)
{
    if (Cmd_LineLength(line.c_str(), (int)line.size()) != (int)line.size())
        return false;
    std::string words;
    int n = 0;
    for (const char *p = line.c_str();; n++) {
        const char *token = Com_Parse(&p);
        if (!p)
            break;
        if (n >= 2)
            words += (n > 2 ? " " : "") + std::string(token);
    }
    return n > 2 && words == binding;
}

std::string Com_BindLine(const char *key, const char *binding)
{
    // A quote in the binding would end the quoted text early: such a binding is written bare where
    // that reads back the same, and otherwise cannot be kept in a line.
    if (!strchr(binding, '"'))
        return std::string("bind ") + key + " \"" + binding + "\"";
    std::string bare = std::string("bind ") + key + " " + binding;
    return BareBindingReadsBack(bare, binding) ? bare : std::string();
}

static std::string ConfigText(bool keysOnly)
{
    std::string text = "// generated by Talon Reach, do not modify\n\nunbindall\n\n";
    if (key_name && key_bindings) {
        for (int k = 0; k < 256; k++) {
            if (!key_bindings[k] || !key_bindings[k][0])
                continue;
            std::string what = std::string("the binding of ") + key_name(k);
            std::string line = Com_BindLine(key_name(k), key_bindings[k]);
            if (line.empty())
                Com_Printf("Not writing %s: it cannot be stored in a config file.\n", what.c_str());
            else
                AddLine(text, line, what.c_str());
        }
    }
    if (keysOnly)
        return text;
    for (Cvar *var = Cvar_List(); var; var = var->next) {
        if (!(var->flags & CVAR_ARCHIVE))
            continue;
        // Secrets (net_socksPassword and every other password) stay settable but are never
        // stored in the clear.
        if (Cvar_IsSecret(var))
            continue;
        AddCvarLine(text, var);
    }
    // What the file gave for a setting nothing has registered yet keeps its line.
    for (const CvarKeptLine &line : Cvar_KeptConfigLines()) {
        if (line.changed)
            AddCvarLine(text, line.changed);
        else
            AddLine(text, line.text, "a line config.cfg gave");
    }
    return text;
}

// Tests hold the write between its last byte and its flush to disk, so that a signal lands inside
// it: until a quit signal came ("signal"), or for good ("forever", a write that hangs).
static void TestPauseInWrite(void)
{
    const char *mode = getenv("DRAVIK_TEST_CONFIG_WRITE_WAITS");
    if (!mode)
        return;
    const bool forever = strcmp(mode, "forever") == 0;
    while (forever || !Sys_QuitSignalled())
        Sys_SleepNanos(1000000);
}

static int WriteAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += (size_t)n;
    }
    return 0;
}

// The text written whole to the scratch file and renamed over the target: 0, or the error that
// kept the target as it was. -1: no scratch file that would stand for the target could be made
// (the folder is not the writer's, the file's owner cannot be given), and nothing was touched.
static int WriteThroughScratch(const std::string &scratch, const std::string &target, const std::string &text,
                               const struct stat *old)
{
    FILE *f = Sys_FOpen(scratch.c_str(), "wxe");  // the engine's opener: the file system learns of it
    if (!f)
        return -1;
    const int fd = fileno(f);
    if (old) {
        // The new file stands for the old one: its owner and mode. Only a superuser may give a
        // file away; a file of another owner is then written in place.
        if ((old->st_uid != geteuid() || old->st_gid != getegid()) && fchown(fd, old->st_uid, old->st_gid) != 0) {
            fclose(f);
            Sys_DeleteFile(scratch.c_str());
            return -1;
        }
        fchmod(fd, old->st_mode & 07777);
    }
    int error = WriteAll(fd, text);
    TestPauseInWrite();
    if (!error && fsync(fd) != 0)
        error = errno;
    if (fclose(f) != 0 && !error)
        error = errno;
    if (!error && Sys_RenameFile(scratch.c_str(), target.c_str()) != 0)
        error = errno;
    if (error) {
        Sys_DeleteFile(scratch.c_str());
        return error;
    }
    SyncFolderOf(target);
    return 0;
}

// The text written over the file itself, as opening it for writing would: its other names, owner
// and mode stay. The room is taken first, so a full disk fails before a byte of it changes.
static int WriteInPlace(const std::string &target, const std::string &text, bool existed, bool &touched)
{
    errno = 0;
    FILE *f = Sys_FOpen(target.c_str(), existed ? "r+e" : "wxe");
    if (!f)
        return errno ? errno : EINVAL;  // a name the opener refuses sets none
    const int fd = fileno(f);
    int error = 0;
    if (!text.empty() && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)text.size()) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        error = errno;
    touched = !error;
    if (!error)
        error = WriteAll(fd, text);
    if (!error && ftruncate(fd, (off_t)text.size()) != 0)
        error = errno;
    TestPauseInWrite();
    if (!error && fsync(fd) != 0)
        error = errno;
    if (fclose(f) != 0 && !error)
        error = errno;
    return error;
}

void Com_WriteConfig(bool keysOnly)
{
    Cvar *ded = Cvar_FindVar("dedicated");
    if (ded && ded->value)
        return;
    char path[MAX_OSPATH * 2];  // the user directory alone may fill MAX_OSPATH
    snprintf(path, sizeof(path), keysOnly ? "%s/configs/CURRENT.cfg" : "%s/config.cfg", FS_Userdir());
    struct stat st;
    // A config.cfg the start did not read, or did not run every line of, would lose what it holds.
    if (!keysOnly && lstat(path, &st) == 0) {
        if (!config_unread.empty()) {
            Com_Printf("Not writing %s: it was not read at start (%s), so it is kept as it was.\n", path,
                       config_unread.c_str());
            return;
        }
        if (int line = Cmd_WatchedScriptRefusal()) {
            Com_Printf("Not writing %s: its line %i did not run at start, so it is kept as it was.\n", path, line);
            return;
        }
    }
    FS_CreatePath(path);
    // Written whole to a scratch file beside the target and renamed over it only once every byte
    // is on disk: an end of the program mid-write, or a full disk, keeps the file as it was. A
    // link keeps its link, the file it ends at replaced (or made). The file's own permission
    // decides, as opening it for writing would. Where the rename would not keep the file (it has
    // other names, an owner the writer cannot give a file) or no scratch file can be made beside
    // it (a folder the player may not write), it is written in place, as its open would.
    std::string target;
    if (!WriteTarget(path, target)) {
        TellNotWritten(path, true, errno);
        return;
    }
    bool existed = stat(target.c_str(), &st) == 0;
    if (existed) {
        int fd = S_ISREG(st.st_mode) ? open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
        if (fd < 0) {
            TellNotWritten(path, true, S_ISREG(st.st_mode) ? errno : EISDIR);
            return;
        }
        close(fd);
    }
    // Never a file the next start would refuse: its lines would all be lost then.
    const std::string text = ConfigText(keysOnly);
    if (text.size() > (size_t)CONFIG_FILE_MAX) {
        char past[96];
        snprintf(past, sizeof(past), "%zu bytes, more than the %i a config may hold", text.size(), CONFIG_FILE_MAX);
        TellNotWritten(path, existed, past);
        return;
    }
    const std::string scratch = target + ".new";
    Sys_HoldQuitSignals(scratch.c_str());  // a quit signal now waits for the file to be in place
    Sys_DeleteFile(scratch.c_str());       // what an earlier end left, or a name that is not ours
    int error = -1;
    bool touched = false;  // in place, past the point where the old text could still be whole
    if (!existed || st.st_nlink == 1)
        error = WriteThroughScratch(scratch, target, text, existed ? &st : nullptr);
    if (error < 0)
        error = WriteInPlace(target, text, existed, touched);
    if (error) {
        Sys_ReleaseQuitSignals();
        if (touched)
            Com_Printf("Could not write %s (%s): it was written in place and may be cut short.\n", path,
                       strerror(error));
        else
            TellNotWritten(path, existed, error);
        return;
    }
    // Told before a quit signal that waited ends the program.
    Com_Printf(keysOnly ? "Wrote key bindings to %s.\n" : "Wrote configuration to %s.\n", path);
    Sys_ReleaseQuitSignals();
}

CpuLevels Com_CpuLevels(int adjusted_mhz, unsigned long long memory_bytes)
{
    CpuLevels l;
    l.speed_level = adjusted_mhz >= 391 ? 4 : adjusted_mhz >= 291 ? 3 : 2;
    l.memory_mb = (int)(memory_bytes / 1048576) + 1;
    l.memory_level = l.memory_mb >= 65 ? 3 : l.memory_mb >= 49 ? 2 : 1;
    return l;
}

void Com_CpuInfo(bool print)
{
    static const char *const types[] = {"Original OEM processor", "OverDrive processor", "Dual processor",
                                        "Reserved"};
    SysCpuInfo info;
    Sys_GetCpuInfo(&info);
    const char *vendor = !strcmp(info.vendor, "AuthenticAMD")   ? "AMD"
                         : !strcmp(info.vendor, "GenuineIntel") ? "Intel"
                         : !strcmp(info.vendor, "CyrixInstead") ? "Cyrix"
                         : *info.vendor                         ? info.vendor
                                                                : "Unknown";
    int adjusted = info.mhz;
    if (!strcmp(vendor, "AMD"))
        adjusted = info.mhz * 5 / 6;
    else if (!strcmp(vendor, "Cyrix"))
        adjusted = info.mhz * 3 / 4;
    CpuLevels levels = Com_CpuLevels(adjusted, Sys_PhysicalMemory());
    if (print) {
        Com_Printf("----------- Cpu info -----------\n");
        Com_Printf("Processor : %s \n", vendor);
        Com_Printf("Type      : %s\n", types[info.type & 3]);
        Com_Printf("Speed     : %i MHz\n", info.mhz);
        if (info.mmx)
            Com_Printf("MMX instructions supported\n");
        if (info.amd3dnow)
            Com_Printf("3DNow! instructions supported\n");
        if (info.tsc)
            Com_Printf("RDTSC instruction supported\n");
        Com_Printf("--------------------------------\n");
        Com_Printf("%iMB of physical memory\n", levels.memory_mb);
    }
    Cvar_SetValue("cpu_speed", (float)adjusted);
    Cvar_SetValue("cpu_speed_level", (float)levels.speed_level);
    Cvar_SetValue("cpu_memory", (float)levels.memory_mb);
    Cvar_SetValue("cpu_memory_level", (float)levels.memory_level);
}

void Com_NoteConfigFile(void)
{
    config_unread = JudgeUserConfig();
    Cmd_WatchScript("config.cfg");  // the start's run of it: a line it discards keeps the file
    // A scratch file an end of the program left during a write (a KILL) goes; Dravik-ded writes none.
    std::string target;
    if (FS_Userdir()[0] && !com_dedicatedProgram && !Cvar_VariableValue("dedicated") &&
        WriteTarget(UserConfigPath().c_str(), target))
        Sys_DeleteFile((target + ".new").c_str());
    // Read as "exec" reads it, so that what is noted is what ran.
    int len = FS_LoadFileEx("config.cfg", nullptr);
    void *buffer = nullptr;
    if (len >= 0 && len <= CONFIG_FILE_MAX)
        len = FS_LoadFileEx("config.cfg", &buffer);
    std::string text = buffer && len >= 0 ? std::string((const char *)buffer, strnlen((const char *)buffer, (size_t)len))
                                          : std::string();
    if (buffer)
        FS_FreeFile(buffer);
    Cvar_NoteConfigText(text.c_str());
}

static void SaveConfig_f(void) { Com_WriteConfig(false); }
static void SaveKeys_f(void) { Com_WriteConfig(true); }

static void MaxFpsFromRate_f(void)
{
    Cvar *rateVar = Cvar_FindVar("rate");
    int rate = rateVar ? Cvar_ToInt(rateVar->value) : 0;
    // Made from the rate by the command's runner: run by a server, or from a server's rate, the packet
    // rate is the server's and ends with its connection.
    Cvar_SetDerived(rateVar, "cl_maxfps", rate <= 4999 ? "30" : rate < 10000 ? "60" : "120");
}

static void Exit_f(void) { Cbuf_AddText("disconnect\nquit\n"); }

static void Conchars_f(void)
{
    Com_Printf("Displayable characters :\n");
    Com_Printf("\n");
    for (int row = 0; row < 7; row++) {
        char line[40];
        int n = 0;
        line[n++] = 7;
        line[n++] = ':';
        for (int i = 0; i < 32; i++)
            line[n++] = (char)(32 + row * 32 + i);
        line[n++] = '\n';
        line[n] = 0;
        Com_Printf("%s", line);
    }
    Com_Printf("Displayable colors :\n");
    Com_Printf("\n");
    char colors[80];
    int n = 0;
    for (int c = 1; c <= 31; c++) {
        colors[n++] = (c == 10 || c == 13) ? ' ' : (char)c;
        colors[n++] = '@';
    }
    colors[n] = 0;
    Com_Printf("%s", colors);
    Com_Printf("\n");
}

static void ListInfoGroup(const char *title, int flag)
{
    Com_Printf("%s\n", title);
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if ((var->flags & flag) && !Cvar_IsSecret(var))
            Com_Printf("%-20s%s\n", var->name, var->string);
}

static void UserWeapons_f(void) { ListInfoGroup("Weapons:", CVAR_WEAPONINFO); }
static void UserItems_f(void) { ListInfoGroup("Items:", CVAR_ITEMINFO); }
static void UserAmmo_f(void) { ListInfoGroup("Ammo:", CVAR_AMMOINFO); }
static void UserMisc_f(void) { ListInfoGroup("Misc:", CVAR_MISCINFO); }

static void VidModes_f(void)
{
    for (int i = 0; i < 10; i++)
        Com_Printf("Mode %i: %s\n", i, video_modes[i]);
}

void Com_InitClientCommands(void)
{
    if (Cvar_VariableValue("dedicated"))
        return;
    Cmd_AddCommand("saveconfig", SaveConfig_f);
    Cmd_AddCommand("savekeys", SaveKeys_f);
    Cmd_AddCommand("maxfpsfromrate", MaxFpsFromRate_f);
    Cmd_AddCommand("exit", Exit_f);
    Cmd_AddCommand("conchars", Conchars_f);
    if (!Cmd_Exists("userweapons")) {
        Cmd_AddCommand("userweapons", UserWeapons_f);
        Cmd_AddCommand("useritems", UserItems_f);
        Cmd_AddCommand("userammo", UserAmmo_f);
        Cmd_AddCommand("usermisc", UserMisc_f);
    }
    if (!Cmd_Exists("vid_modes"))
        Cmd_AddCommand("vid_modes", VidModes_f);
}

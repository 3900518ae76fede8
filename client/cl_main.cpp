// The client's spine: its records, start-up, the per-frame driver, shutdown and small commands.
#include "client/client.h"

#include <initializer_list>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/cl_conn.h"
#include "client/cl_input.h"
#include "client/cl_marrow.h"
#include "client/cl_parse.h"
#include "client/cl_player.h"
#include "client/cl_record.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/serverlist.h"
#include "client/view.h"
#include "client/effects/fx.h"
#include "client/platform/import.h"
#include "client/platform/input_sdl.h"
#include "client/platform/snd_glue.h"
#include "client/platform/sys_msgbox.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/com_cmds.h"
#include "core/com_frame.h"
#include "core/com_hooks.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/net.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/sp.h"
#include "core/zone.h"
#include "marrow/marrow_api.h"
#include "server/sv_marrow.h"
#include "ui/menu.h"

// Holds the client's shared records and drives them from start-up to shutdown. CL_InstallHooks
// gives the core its entry points, through which the core runs ClientInitHook, then
// ClientFrameHook, and at the end CL_Shutdown. A frame updates the clocks, reads packets, takes
// input and runs commands, sends the move if one is due and then draws if asked. cls lasts for the
// whole run, while cl and the entity array belong to one game and are wiped by CL_ClearState.
ClientConnection cls;
ClientState cl;
ParseEntity cl_parse_entities[CL_MAX_PARSE_ENTITIES];
CmdExtras cl_cmd_extras[CL_CMD_BACKUP];
// Millisecond stamps taken on either side of the drawing, and only while host_speeds is set. The
// core reads them through the pointers given in CL_InstallHooks.
int cl_time_before_ref, cl_time_after_ref;

// The entity array: a zone block of records, grown by powers of two.
static ClientEntity *entity_array;
// The number of records allocated, not the highest entity number in use.
static int entity_count;

static bool shutdown_entered;
static int stats_last_ms;
static bool stats_started;
static void (*stats_sink)(const char *row);

// ---------------------------------------------------------------- cheat cvars

struct CheatVar {
    const char *name;
    const char *value;
    // Filled on the first multiplayer pass of FixCheatVars and reused after that.
    Cvar *var;
};

// Forced while the maxclients configstring says a multiplayer game runs.
static CheatVar cl_cheatvars[] = {
    {"timescale", "1", nullptr},    {"timedemo", "0", nullptr},  {"freezeworld", "0", nullptr},
    {"r_drawworld", "1", nullptr},  {"cl_testlights", "0", nullptr}, {"r_fullbright", "0", nullptr},
    {"gl_drawflat", "0", nullptr},  {"paused", "0", nullptr},    {"fixedtime", "0", nullptr},
    {"gl_showtris", "0", nullptr},  {"gl_drawmode", "0", nullptr}, {"gl_fogcolor", "-1", nullptr},
};
static int numcheatvars;

static void FixCheatVars(void)
{
    // An empty string means no server has sent its limit yet and "1" means single player; in both
    // cases the cheats stay as the player set them.
    const char *maxclients = cl.configstrings[CS_MAXCLIENTS];
    if (!*maxclients || !strcmp(maxclients, "1"))
        return;
    if (!numcheatvars) {
        for (CheatVar &c : cl_cheatvars) {
            c.var = Cvar_GetInternal(c.name, c.value, 0);
            numcheatvars++;
        }
    }
    // Runs after CL_Frame has executed the command buffer, so a cheat typed in this frame is
    // undone before the input is gathered or the view drawn. The comparison is by text: a
    // timescale of "1.0" is also put back to "1".
    for (int i = 0; i < numcheatvars; i++) {
        CheatVar &c = cl_cheatvars[i];
        if (c.var && strcmp(c.var->string, c.value))
            Cvar_SetDerived(c.var, c.name, c.value);  // a server's value forced back stays its own
    }
}

// ---------------------------------------------------------------- entity array

ClientEntity *CL_GetClientEntity(int number)
{
    // The unsigned cast turns a negative number into a huge one, so a single test rejects both
    // ends of the range and callers get null.
    if ((unsigned)number > (unsigned)CL_MAX_ENTITY_NUMBER)
        return nullptr;
    if (number < entity_count)
        return &entity_array[number];
    // The new count has to exceed number, because that very record is returned below. Growing may
    // move the block, so a pointer from an earlier call must not be kept across a call that can
    // ask for a higher number.
    int count = (!entity_count && number < CL_ENTITY_ARRAY_MIN) ? CL_ENTITY_ARRAY_MIN : Com_NextPow2Above(number);
    entity_array = (ClientEntity *)Z_TagRealloc(entity_array, sizeof(ClientEntity) * (size_t)count);
    entity_count = count;
    return &entity_array[number];
}

int CL_ClientEntityCount(void) { return entity_count; }

static void FreeEntityArray(void)
{
    Z_FreeInternal(entity_array);
    entity_array = nullptr;
    // The count must fall with the pointer, or CL_GetClientEntity would index a null array instead
    // of allocating a new one.
    entity_count = 0;
}

// ---------------------------------------------------------------- state

void CL_ClearState(void)
{
    CL_SoundStopAll();
    CL_ClearEffects();
    CL_ClearTEnts();
    // This also empties the configstrings, so FixCheatVars stays idle until the next server sends
    // its maxclients.
    memset(&cl, 0, sizeof(cl));
    // The array lives in its own zone block, which the memset of cl does not reach.
    FreeEntityArray();
    CL_MarrowResetClock();
    SZ_Clear(&cls.netchan.message);
}

static bool cl_quitting;  // the shutdown writes the configuration once, after everything else

void CL_WriteConfiguration(void)
{
    // The state leaves ca_uninitialized in CL_InitLocal, so nothing is written before start-up
    // gets that far. CL_Shutdown calls Com_WriteConfig itself and is not held back by cl_quitting.
    if (cls.state == ca_uninitialized || cl_quitting)
        return;
    Com_WriteConfig(false);
}

// ---------------------------------------------------------------- commands

void CL_Pause_f(void)
{
    // Pausing needs a local server with one player. Otherwise the command does not toggle but
    // clears any pause left over.
    if (Cvar_VariableValue("maxclients") > 1 || !Com_ServerState()) {
        Cvar_SetValue("paused", 0);
        return;
    }
    Cvar_StepValue("paused", Cvar_VariableValue("paused") == 0 ? 1 : 0);
}

void CL_Precache_f(void)
{
    // Without an argument there is no download step: the map, sounds and graphics are loaded at
    // once from the configstrings already received.
    if (Cmd_Argc() < 2) {  // old demos
        unsigned checksum;
        CM_LoadMap(cl.configstrings[CS_MODELS + 1], true, &checksum);
        CL_RegisterSounds();
        CL_PrepRefresh();
        return;
    }
    if (CL_TalProtocol())
        CL_Tal_Precache(atoi(Cmd_Argv(1)));
    else
        CL_RequestDownloads(atoi(Cmd_Argv(1)));
}

void CL_CurrentMap_f(void)
{
    Com_Printf("%s\n", cl.configstrings[CS_MODELS + 1]);
}

// "skins [first slot]". The player's reload shows each slot as it goes; a server's draws nothing and
// stops once it has taken half its time budget, going on from the next slot in a later line of the
// server's queue, so that every slot filled costs no frame.
void CL_Skins_f(void)
{
    const bool server = Cmd_ServerTextRunning();
    const int64_t began = Sys_TimeMicros();
    int first = Cmd_Argc() > 1 ? atoi(Cmd_Argv(1)) : 0;
    for (int i = first < 0 ? 0 : first; i < CL_MAX_CLIENTS; i++) {
        if (!cl.configstrings[CS_PLAYERSKINS + i][0])
            continue;
        // Tested before slot i is parsed, so the queued line names a slot not yet done: stopping
        // at slot 7 queues "skins 7", and none is skipped or repeated.
        if (server && Sys_TimeMicros() - began >= SERVER_PASS_USEC / 2) {
            Cbuf_InsertText(Com_FormatTemp("skins %d\n", i));
            return;
        }
        Com_Printf("client %i: %s\n", i, cl.configstrings[CS_PLAYERSKINS + i]);
        if (!server) {
            // Drawn after the line is printed and before the parse, so the player sees which slot
            // is being loaded while it loads.
            SCR_UpdateScreen();
            IN_PumpEvents();  // keeps the program responsive through a long reload
        }
        CL_ParseClientinfo(i);
    }
}

void CL_Userinfo_f(void)
{
    Com_Printf("User info settings:\n");
    Info_Print(Cvar_Userinfo());
}

void CL_SndRestart_f(void)
{
    CL_ShutdownSound();
    CL_LoadSoundModule();
    // Has to come last, since the sounds are registered with the module just loaded.
    CL_RegisterSounds();
}

// setenv(3) copies name and value: putenv would keep a pointer into this stack buffer.
void CL_Setenv_f(void)
{
    int argc = Cmd_Argc();
    // Three or more arguments set a variable, two print it and one does nothing. Every word is
    // followed by a space, so "setenv A b c" stores "b c " with the last space included.
    if (argc >= 3) {
        char value[CL_SETENV_MAX] = "";
        for (int i = 2; i < argc; i++) {
            Com_strlcat(value, Cmd_Argv(i), sizeof(value));
            Com_strlcat(value, " ", sizeof(value));
        }
        char name[CL_SETENV_MAX];
        Com_strlcpy(name, Cmd_Argv(1), sizeof(name));
        if (setenv(name, value, 1) != 0)
            Com_Printf("%s: putenv is failed: %s\n", "CL_Setenv_f", strerror(errno));
    } else if (argc == 2) {
        const char *value = getenv(Cmd_Argv(1));
        if (value)
            Com_Printf("%s=%s\n", Cmd_Argv(1), value);
        else
            Com_Printf("%s undefined\n", Cmd_Argv(1));
    }
}

void CL_Quit_f(void)
{
    // Set before disconnecting, so that a CL_WriteConfiguration call on the way out does nothing
    // and the write is left to CL_Shutdown.
    cl_quitting = true;
    CL_Disconnect();
    Com_Quit();
}

// ---------------------------------------------------------------- registration

struct ClientCvarRow {
    const char *name;
    const char *value;
    int flags;
};

static const int A = CVAR_ARCHIVE, U = CVAR_USERINFO;

// CL_InitLocal registers these in table order. Rows marked A are kept in the configuration, rows
// marked U belong to the userinfo sent to the server, and a row with 0 is neither.
static const ClientCvarRow client_cvars[] = {
    {"cl_protocol", "33", A},
    {"teamname", "harlan", A | U},
    {"bestweap", "safe", A | U},
    {"team_red_blue", "0", A | U},
    {"spectator_password", "", U},
    {"allow_download_models", "1", A | U},
    {"cl_violence", "0", A | U},
    {"predicting", "0", U},
    {"cin_force43", "1", A},
    {"cl_blend", "1", 0},
    {"cl_lights", "1", 0},
    {"cl_particles", "1", 0},
    {"cl_entities", "1", 0},
    {"cl_kickangles", "1", 0},
    {"cl_gun", "2", A},
    {"cl_footsteps", "1", 0},
    {"cl_noskins", "0", 0},
    {"cl_predict", "1", 0},
    {"cl_showfps", "0", A},
    {"cl_showspeed", "0", A},
    {"cl_laseralpha", "0.3", 0},
    {"cl_nodownload_list", "", A},
    {"cl_upspeed", "200", 0},
    {"cl_forwardspeed", "200", 0},
    {"cl_sidespeed", "200", 0},
    {"cl_yawspeed", "140", 0},
    {"cl_pitchspeed", "150", 0},
    {"cl_anglespeedkey", "1.5", 0},
    {"cl_run", "0", A},
    {"cl_shownet", "0", 0},
    {"cl_showmiss", "0", 0},
    {"showclamp", "0", 0},
    {"cl_timeout", "120", 0},
    {"paused", "0", 0},
    {"cl_loadpaused", "0", A},
    {"cl_audiopaused", "1", A},
    {"cl_unpaused_scvis", "1", A},
    {"rcon_password", "", 0},
    {"rcon_address", "", 0},
    {"r_lightlevel", "0", 0},
    {"cl_brisk_lightstyle", "1", A},
    {"cl_limitsparksounds", "0", A},
    {"name", "unnamed", A | U},
    {"skin", "male/grunt", A | U},
    {"rate", "8000", A | U},
    {"hand", "0", A | U},
    {"fov", "90", A | U},
    {"horplus", "1", A},
    {"windowed_mouse", "1", A | U},
    {"gender", "male", A | U},
    {"gender_auto", "1", A},
    {"password", "", U},
    {"spectator", "0", U},
    {"cl_vwep", "1", A},
};

struct ClientCommandRow {
    const char *name;
    xcommand_t handler;  // null: forwarded to the server
};

// Split from the table below so that CL_InitDemoCommands can register its commands between the
// two.
static const ClientCommandRow commands_before_demo[] = {
    {"cmd", CL_ForwardToServer_f},
    {"pause", CL_Pause_f},
    {"pingservers", CL_PingServers_f},
    {"skins", CL_Skins_f},
    {"userinfo", CL_Userinfo_f},
    {"snd_restart", CL_SndRestart_f},
    {"changing", CL_Changing_f},
    {"disconnect", CL_Disconnect_f},
};

// Rows with a null handler only make the name known here. Their text goes to the server through
// the forward handler set in CL_InstallHooks.
static const ClientCommandRow commands_after_demo[] = {
    {"quit", CL_Quit_f},
    {"connect", CL_Connect_f},
    {"reconnect", CL_Reconnect_f},
    {"rcon", CL_Rcon_f},
    {"packet", CL_Packet_f},
    {"setenv", CL_Setenv_f},
    {"precache", CL_Precache_f},
    {"download", CL_Download_f},
    {"currentmap", CL_CurrentMap_f},
    {"wave", nullptr},
    {"inven", nullptr},
    {"kill", nullptr},
    {"use", nullptr},
    {"drop", nullptr},
    {"say", nullptr},
    {"say_team", nullptr},
    {"info", nullptr},
    {"prog", nullptr},
    {"give", nullptr},
    {"god", nullptr},
    {"notarget", nullptr},
    {"noclip", nullptr},
    {"invuse", nullptr},
    {"invprev", nullptr},
    {"invnext", nullptr},
    {"invdrop", nullptr},
    {"weapnext", nullptr},
    {"weapprev", nullptr},
    {"listentities", nullptr},
    {"teleport", nullptr},
    {"spawnentity", nullptr},
    {"spawnonstart", nullptr},
    {"cycleweap", nullptr},
    {"weaplast", CL_WeapLast_f},
};

void CL_InitLocal(void)
{
    cls.state = ca_disconnected;
    cls.realtime = Sys_TimeMillis();
    CL_InitInput();
    FX_Init();
    for (const ClientCvarRow &row : client_cvars) {
        Cvar *var = Cvar_GetInternal(row.name, row.value, row.flags);
        // Registering the cvar may mark it modified; clearing the mark lets a later one show that
        // the player chose a gender.
        if (var && !strcmp(row.name, "gender"))
            var->modified = 0;
    }
    // Overrides whatever value an earlier set gave it, so each run starts with 0.
    Cvar_ForceSet("predicting", "0");
    for (const ClientCommandRow &row : commands_before_demo)
        Cmd_AddCommand(row.name, row.handler);
    CL_InitDemoCommands();
    for (const ClientCommandRow &row : commands_after_demo)
        Cmd_AddCommand(row.name, row.handler);
}

void CL_Init(void)
{
    Con_Init();
    SCR_Init();
    CL_MarrowInit();
    CL_Player_Register();
    VID_Init();
    CL_LoadSoundModule();
    IN_Startup();
    V_Init();
    // Gives net_message its storage; reading a packet before this would have no buffer to fill.
    SZ_Init(&net_message, net_message_buffer, MAX_MSGLEN);
    M_Init();
    // While this is nonzero, CL_Frame leaves windowed_mouse alone.
    cls.disable_screen = 1.0f;
    CL_InitLocal();
    CL_AutoRecordInit();
    // Queued text runs only now, because it may name the commands and cvars that CL_InitLocal has
    // just registered.
    Cbuf_Execute();
    Key_LoadHistory();
}

// ---------------------------------------------------------------- frame

static void KeepWindowedMouse(void)
{
    Cvar *wm = Cvar_FindVar("windowed_mouse");
    if (!wm)
        return;
    // The mouse is let go in the console, in the menu, and in the game until the level is active
    // and its graphics are ready. Any other key destination, such as typing a message, keeps it
    // held.
    bool released = cls.key_dest == key_console || cls.key_dest == key_menu ||
                    (cls.key_dest == key_game && (cls.state != ca_active || !cl.refresh_prepped));
    // Written only when it differs: the cvar is part of the userinfo, and a userinfo change makes
    // CL_Frame send a packet. A value the player sets by hand lasts only until the next pass.
    if (released && wm->value)
        Cvar_SetValue("windowed_mouse", 0);
    else if (!released && !wm->value)
        Cvar_SetValue("windowed_mouse", 1);
}

// The rows go to the engine's "stats.log", which the core opens and closes with log_stats;
// until the core lends its file out, the rows are handed to this sink.
void CL_StatsLogPrint(const char *row)
{
    if (stats_sink)
        stats_sink(row);
}

static void WriteStatsRow(void)
{
    if (!Cvar_VariableValue("log_stats") || cls.state != ca_active)
        return;
    int now = Sys_TimeMillis();
    // The first row has no earlier time to measure from, so it is 0. Later rows hold the
    // milliseconds since the previous one: rows at 1000, 1016 and 1033 ms give 0, 16 and 17. Since
    // the time is kept only when a row is written, the first row after a break covers the whole
    // break.
    if (!stats_started) {
        stats_started = true;
        CL_StatsLogPrint("0\n");
    } else {
        CL_StatsLogPrint(Com_FormatTemp("%d\n", now - stats_last_ms));
    }
    stats_last_ms = now;
}

static void RenderPart(int render_us)
{
    // Comes first, so that a pending video restart is over before anything is loaded or drawn in
    // this frame.
    VID_CheckRestart();
    CL_PredictMovement();
    // Loads the level's graphics on the first rendered frame after the state becomes active,
    // before the screen update needs them.
    if (!cl.refresh_prepped && cls.state == ca_active)
        CL_PrepRefresh();
    // Read once, so that both stamps are taken or neither is, even if drawing changes the cvar.
    bool speeds = Cvar_VariableValue("host_speeds") != 0;
    if (speeds)
        cl_time_before_ref = Sys_TimeMillis();
    CL_MarrowAdvanceClock((float)render_us / 1000000.0f);  // the model clock gets the whole stall
    SCR_UpdateScreen();
    CL_AutoRecordFrame();
    if (speeds)
        cl_time_after_ref = Sys_TimeMillis();
    // Follows the screen update, so the listener is placed by the view just drawn and not by that
    // of the frame before.
    CL_SoundUpdate(cl.refdef.view_origin, cl.v_forward, cl.v_right, cl.v_up);
    CL_RunDLights();
    CL_RunLightStyles();
    SCR_RunCinematic();
    SCR_SlideConsole();
    cls.framecount++;
}

void CL_Frame(int packet_us, int render_us, int client_us, bool packetframe, bool renderframe)
{
    if (Cvar_VariableValue("dedicated"))
        return;
    // Registered once, and as archived also when config.cfg's "set" made it first.
    Cvar *blend = Cvar_FindVar("mrl_blend");
    // Once the archive flag is on, the block is skipped in later frames. Marking the cvar modified
    // makes the test below pass the first value on to Marrow.
    if (!blend || !(blend->flags & CVAR_ARCHIVE)) {
        blend = Cvar_GetInternal("mrl_blend", "0.18", CVAR_ARCHIVE);
        blend->modified = 1;
    }
    if (blend->modified) {
        blend->modified = 0;
        Marrow_SetBlendTime(blend->value);
    }

    cls.realtime = Sys_TimeMillis();
    cls.rframetime = (float)render_us / 1000000.0f;
    // After a stall, movement and effects timed by this value advance by the cap at most. The
    // model clock in RenderPart is given the uncapped time.
    if (cls.rframetime > CL_FRAMETIME_CAP)
        cls.rframetime = CL_FRAMETIME_CAP;
    cls.nframetime = (float)packet_us / 1000000.0f;
    if (cls.nframetime > CL_FRAMETIME_CAP)
        cls.nframetime = CL_FRAMETIME_CAP;
    cl.time = CL_TimeAfter(client_us / 1000);
    if (client_us > 5000000)  // a long stall is not the server's silence
        cls.netchan.last_received = Sys_TimeMillis();

    cl_sparksounds = 0;

    bool packet = packetframe;
    // While the connection is being set up, a packet frame is forced once packet_us exceeds a
    // tenth of a second: 150000 sends even when the core asked for none. A timedemo is left to the
    // core's own timing.
    if (!Cvar_VariableValue("timedemo") && cls.state == ca_connected && packet_us > 100000)
        packet = true;

    // The order matters: packets come first so that input acts on the newest state, then events
    // queue key bindings, the buffer runs them along with any text from the server, and only then
    // is the move gathered. A key pressed now therefore counts in this frame's move.
    if (packet || renderframe) {
        CL_Player_Frame();
        CL_ReadPackets();
        CL_Player_ViewWeapon();
        if (cls.disable_screen == 0)
            KeepWindowedMouse();
        IN_PumpEvents();
        Key_CinematicFrame();
        Cbuf_Execute();
        FixCheatVars();
        if (cls.state > ca_connecting)
            CL_InputFrame();
    }

    bool send = packet;
    // Stands outside the block above, so a forced packet or a changed userinfo goes out at once,
    // even in a frame that neither reads packets nor draws.
    if (cls.force_packet || Cvar_UserinfoModified()) {
        cls.force_packet = 0;
        send = true;
    }
    if (send) {
        CL_SendCmd();
        CL_CheckForResend();
    }

    // Frames that do not draw end here, with the clocks, and any input and sending that was due,
    // already handled.
    if (!renderframe)
        return;
    RenderPart(render_us);
    WriteStatsRow();
}

// ---------------------------------------------------------------- shutdown

void CL_Shutdown(void)
{
    // An error raised during the shutdown can lead back here. The guard is never cleared, so the
    // steps below run once. The notice goes straight to stdout because the console may already be
    // going down.
    if (shutdown_entered) {
        printf("recursive shutdown\n");
        fflush(stdout);
        return;
    }
    shutdown_entered = true;
    // Whatever ends the program (a signal, the window, an error), the server learns that the
    // player left instead of keeping a silent one until its time-out.
    CL_SendDisconnect();
    CL_EndForShutdown();
    CL_AutoRecordShutdown();
    // Skipped if start-up failed before CL_InitLocal, when the client's cvars were not yet
    // registered and the saved configuration would lose their values.
    if (cls.state != ca_uninitialized)
        Com_WriteConfig(false);
    Key_SaveHistory();
    // Has to precede CL_ShutdownSound, which can then tell a final exit from the restart done by
    // CL_SndRestart_f.
    CL_SetSoundQuitting(1);
    CL_ShutdownSound();
    IN_Shutdown();
    VID_Shutdown();
    FreeEntityArray();
    M_Shutdown();
    CL_Player_Disconnect();
    CL_MarrowForgetRenderer();
    Marrow_PurgeFiles();
}

// ---------------------------------------------------------------- engine hooks

static int return_to_menu;

// Start-up's client step: the client, the server list, the client commands, the engine's
// string packages and autoexec.cfg.
static void ClientInitHook(void)
{
    CL_Init();
    CL_ServerListInit();
    Com_InitClientCommands();
    for (const char *name : {"items", "weapons", "general", "dm_generic"})
        SP_RegisterIfPresent(name, SP_OWNER_ENGINE);
    // Runs last, so that autoexec.cfg can use every command and cvar registered above.
    Com_ExecAutoexec();
}

static void ClientFrameHook(int packet_us, int render_us, int client_us, bool packet, bool render)
{
    CL_Frame(packet_us, render_us, client_us, packet, render);
    // Runs even when CL_Frame returns early, so the server list keeps working in frames that draw
    // nothing.
    CL_ServerListFrame();
}

void CL_InstallHooks(void)
{
    // Zeroed first, so a hook not assigned below is null and not a stray pointer.
    ComClientHooks hooks = {};
    hooks.init = ClientInitHook;
    hooks.frame = ClientFrameHook;
    hooks.shutdown = CL_Shutdown;
    hooks.drop = CL_Drop;
    hooks.con_print = Con_Print;
    hooks.key_init = Key_Init;
    hooks.key_shutdown = Key_Shutdown;
    hooks.begin_loading_plaque = SCR_BeginLoadingPlaque;
    hooks.end_loading_plaque = SCR_EndLoadingPlaque;
    hooks.check_game_data = Import_CheckGameData;
    hooks.refresh_rate = Window_RefreshRate;
    hooks.vsync_active = R_IsVSyncActive;
    hooks.auto_record_abort = CL_AutoRecordAbort;
    hooks.time_before_ref = &cl_time_before_ref;
    hooks.time_after_ref = &cl_time_after_ref;
    hooks.message_box = Sys_MessageBox;
    hooks.minimise_window = Window_Minimise;
    // The core is given the address and sets the flag through it; here it is only read, by
    // CL_ReturnToMenu.
    hooks.return_to_menu = &return_to_menu;
    Com_SetClientHooks(&hooks);
    Cmd_SetForwardHandler(CL_ForwardCommandToServer);
}

int CL_ReturnToMenu(void) { return return_to_menu; }

// Passing null detaches the sink, after which CL_StatsLogPrint drops its rows.
void CL_SetStatsSink(void (*sink)(const char *row)) { stats_sink = sink; }

// The declared trust classes of the engine's commands and cvars: what server text may use.
#include "core/trust.h"

#include <cstring>
#include <strings.h>

#include "core/com_pacing.h"

// Every command the engine registers is in exactly one of these lists; the walk test fails for
// a command that is in neither. Local only is whatever writes, deletes or renames files beyond
// the server-named demo, screenshot and condump rules, restarts or loads a subsystem or module,
// ends or crashes the program, reaches other hosts or the environment, binds keys, queues text
// that would later run without the server mark, or times, lists or tests the player's machine.
// Every command server text may run returns within its time budget (SERVER_PASS_USEC).
static const char *const server_commands[] = {
    // The buffer, aliases, scripts (their folder rule) and the set family (each cvar's class decides)
    "echo", "wait", "alias", "exec", "set", "sset", "zero", "add", "or", "and", "xor", "dv_resetcvars", "cmd",
    // Movement and view
    "+attack", "-attack", "+altattack", "-altattack", "+use", "-use", "+weaponExtra1", "-weaponExtra1",
    "+weaponExtra2", "-weaponExtra2", "+leanleft", "-leanleft", "+leanright", "-leanright", "+speed",
    "-speed", "+moveleft", "-moveleft", "+moveright", "-moveright", "+strafe", "-strafe", "+lookup",
    "-lookup", "+lookdown", "-lookdown", "+back", "-back", "+forward", "-forward", "+left", "-left",
    "+right", "-right", "+moveup", "-moveup", "+movedown", "-movedown", "+klook", "-klook", "+mlook",
    "-mlook", "+gyroaction", "-gyroaction", "+joyaltselector", "-joyaltselector", "centerview", "cinskip",
    "viewpos", "gun_model", "gun_next", "gun_prev", "weaplast",
    // Screen and console; demos, screenshots and condumps keep their server-named rules
    "sky", "sizeup", "sizedown", "loading", "dv_centerprint", "screenshot", "clear", "messagemode",
    "messagemode2", "togglechat", "toggleconsole", "condump", "record", "stop",
    // The connection's own texts
    "changing", "precache", "reconnect", "disconnect", "download", "currentmap", "skins", "userinfo",
    "reset_predn", "pause",
    // Sound
    "play", "stopsound", "forcesong", "snd_eaxenvironment", "snd_eaxparams",
    // The game's own hooks
    "dv_vidstage", "maxfpsfromrate", "useritems", "userweapons", "userammo", "usermisc", "subliminal",
    "savesleft", "getgamestats", "updateinven",
    // The HUD's ignore list and the renderer's terrain and clouds
    "ignore", "unignore", "terrain", "cloud",
    // The effects tools: they read game data and change only the live effects
    "fx_load", "dv_fxplay", "dv_decal", "dv_fxpool", "dv_fxmeatdemo",
    // The menu stack, and the menu tools that print the page shown
    "menu", "intermission", "popmenu", "killmenu", "menuoff", "return", "select", "dv_menudump", "dv_menuprobe",
};

static const char *const local_commands[] = {
    // Files written, deleted or linked
    "wipe", "save", "newsave", "quicksave", "quickload", "load", "dv_savecheck", "saveconfig", "savekeys",
    "writeconfig", "fx_save", "link", "filter_write", "serverrecord",
    // Subsystems, modules, devices and the window restarted or replaced; servers started or stopped
    "vid_restart", "snd_restart", "ff_usemouse", "ff_usejoy", "ff_spring", "ff_tension", "minimise",
    "winstart", "dv_background", "dv_vidapply", "map", "gamemap", "demomap", "killserver", "serverstop",
    // The program ended or crashed
    "quit", "exit", "error", "dv_crashtest",
    // Other hosts and the environment
    "setenv", "packet", "rcon", "connect", "pingservers", "serverlist", "heartbeat", "dv_url", "dv_fetchiso",
    "dv_importiso", "gsc_connect", "gsc_disconnect", "gsc_getchannels", "gsc_join", "gsc_part", "gsc_talk",
    "gsc_private", "gsc_getusers", "gsc_settopic", "gsc_gettopic", "gsc_kick", "gsc_ban", "gsc_setusermode",
    // Bindings, and input that runs bindings: they would run later without the server mark
    "bind", "unbind", "unbindall", "cl_dvkey", "touch_fake", "joy_vaxis", "joy_vbutton", "joy_virtual",
    "joy_calibrate", "dv_delay",
    // The local server's operator commands
    "kick", "sv_stufftext", "sv_setpos", "sv_tracetest", "bot_add", "bot_rem", "hackkillbots", "set_dmflags",
    "unset_dmflags", "filter_add", "filter_remove", "adddownload", "gserver",
    // Favourite server addresses (other hosts) and the touch controls (input)
    "addfave", "remfave", "cl_touch",
    // Menu commands that load or write savegames, start games, set named cvars or feed keys and delayed
    // or quitting command text
    "dv_continue", "freshgame", "hackteam", "dv_menutab", "dv_menukey", "dv_keyevent", "dv_textevent",
    "dv_after", "dv_menutour", "dv_menusave", "dv_savename",
    // The menus' server status query (another host)
    "serverstatus",
    // Test tools that capture pictures: a server could fill the disk with them
    "dvshot", "dv_menushot", "dv_framedump",
    // The player's tools, which time, list or test the player's own machine: a server's line of one
    // would hold a frame for seconds or flood the console (the renderer's timing, the processor's,
    // the effects' self-test, the menus' reloads, the listings)
    "timerefresh", "cpuid", "dv_fxselftest", "refresh", "reloadall", "dv_rmftest", "cmdlist", "cvarlist", "bindlist", "dv_marrowinfo", "vid_listmodes", "r_listmodes",
    "vid_modes", "conchars", "z_stats", "dv_strings", "ip_list", "path", "dir", "soundlist", "soundinfo",
    "s_dv_levels", "listignore", "status", "serverinfo", "dumpuser", "listmaps", "list_dmflags", "filter_list",
};

// Cvars: local only are names of libraries, drivers, devices, capture or log files and folders,
// what reaches other hosts, and what the engine runs or writes later. Userinfo and serverinfo
// cvars and those of the game and player modules need no row (Cvar_Trust); a row here wins.
static const char *const local_cvars[] = {
    // Libraries, drivers, devices and the renderer's restart
    "vid_renderer", "vid_ref", "dv_default_renderer", "snd_dll", "s_dv_device", "s_initsound", "dv_clplayer",
    "r_force_sgi_software", "use_ff", "in_initjoy", "in_initmouse", "in_joystick", "joy_name",
    "vid_displayindex", "vid_fullscreen", "vid_highdpiaware", "vid_rate", "dedicated", "dv_noimport", "r_vsync",
    "r_customwidth", "r_customheight", "vid_testwindow",
    // The frame loop's own pace: how often the player's screen is drawn, the buffer run and packets
    // sent, and whether a core spins for it, is theirs (a server's cl_maxfps has its range)
    "vid_maxfps", "vid_displayrefreshrate", "cl_async", "busywait", "timedemo",
    // Prints and traces of every frame, packet or effect: the player's measuring, which from a
    // server would print without end
    "host_speeds", "showtrace", "cl_shownet", "net_shownet", "showpackets", "showdrop", "cl_showmiss",
    "cl_pitchdebug", "showclamp", "cl_stats", "developer", "dv_fxtrace", "s_show", "s_dv_debug", "cl_showfps",
    "cl_showlocation", "cl_dvshowframe", "cl_speeds", "dv_entdump", "dv_autosave_debug",
    // Capture, log and trace files; files written later
    "s_dv_wavefile", "logfile", "log_stats", "dv_cpltrace", "cl_dvshotprefix", "cl_dvshotframes",
    "fs_createpak", "dv_autorecord", "dv_autorecord_hitch", "dv_autorecord_hz", "dv_autorecord_keep",
    "dv_autorecord_maxmb", "dv_autorecord_quietsnd", "dv_autosave_interval", "sv_quicksave_index",
    "sv_testsave", "dv_fxshot", "dv_fxshotdur", "dv_fxshotstep", "dv_fxshotmax",
    // The effects scene dump writes files; the fixed camera is the developer's, not the server's
    "dv_fxdump", "dv_fxview",
    // Folders and file names
    "basedir", "cddir", "game", "gamedir", "user", "fx_edit", "fx_editdir", "sv_altpmodlistfile",
    "sv_entfile", "sv_maplistfile", "dv_language", "sp_language",
    // Command text the engine runs later, unmarked
    "cl_dvexecactive",
    // The save page's answer: the engine's word on the player's own save, which a server does not give
    "menu_savemsg",
    // The server list's pick and the typed address: what the Join buttons connect to
    "menu_srvaddr", "menu_address",
    // The menus' pointer: where the player's next click lands, moved by the player's hand only
    "menu_mouse_x", "menu_mouse_y",
    // Whether the window holds the mouse: the player's pointer is taken or given by the player only
    "in_grab",
    // Where the player's keys, buttons, pointer and fingers go and what they select: the keyboard
    // pointer's step and its growth, the pointer's filter and the wheel's step, the double click, the
    // pad's menu mapping, confirm and back and the pull that presses a trigger, what Alt+Enter,
    // Alt+Tab, Escape and the console key do, whether the mouse and the touch controls take the
    // player's hand, and the touch buttons' size, the left one's role and the fire they press alone
    "m_cursor_speed", "m_cursor_accel", "m_filter", "m_sensitivity_wheel", "m_doublespeed", "menu_gamepad",
    "joy_confirm", "joy_trigger", "win_noaltenter", "win_noalttab", "console", "in_mouse", "in_touch",
    "touch_size", "touch_leftfire", "touch_leftitem", "touch_autofire",
    // Where the menus' items lie under the player's pointer: their scale, layout, rail, zoom, back
    // end, fonts and text size
    "ui_scale", "menu_layout", "menu_rail", "menu_zoompages", "dv_menusoft", "menu_ttf", "menu_textsize",
    "scr_aspect",
    // Other hosts, addresses, ports and what the player allows them
    "adr0", "adr1", "adr2", "adr3", "adr4", "adr5", "adr6", "adr7", "adr8", "adr9", "adr10", "adr11",
    "adr12", "adr13", "adr14", "adr15", "adr16", "adr17", "adr18", "adr19", "cl_masters", "sv_masters",
    "rcon_address", "rcon_password", "gamespyport", "gsc_nick", "gsc_port", "gsc_server", "gsc_user", "ip",
    "ip_hostport", "ip_clientport", "ipx_hostport", "ipx_clientport", "hostport", "clientport", "port",
    "ipxfix", "net_mainip", "net_socksEnabled", "net_socksPassword", "net_socksPort", "net_socksServer",
    "net_socksUsername", "net_ttl", "noipx", "noudp", "allow_download", "allow_download_maps",
    "allow_download_models", "allow_download_players", "allow_download_sounds",
    "allow_download_stringpackage", "cl_nodownload_list",
    // The player's content locks
    "lock_blood", "lock_deaths", "lock_gorezones", "lock_pure", "lock_sever", "lock_textures",
    "low_violence",
    // The program's watchdog, the model system's stub and the stand-in renderer's test switches
    "sv_watchdog", "sv_marrow_stub", "s_dv_stall", "s_dv_stallmin", "s_dv_stallmax", "ref_null_api",
    "ref_null_calls", "ref_null_fail_init", "ref_null_nowindow", "ref_null_refuse_marrow", "ref_null_stats",
    "ref_null_noscene", "ref_null_quaddone",
    "ref_null_trace", "ref_null_windowflags", "ref_null_menu2d", "ref_null_record2d", "ref_null_draw2d",
    "ref_null_notal", "ref_null_noslots", "ref_null_picsize", "ref_null_frame_ms",
    // The sound module's output: gains, volumes, muting, the limiter, processing, device and rates,
    // and the settings it only creates
    "s_volume", "s_musicvolume", "s_dv_voicevolume", "s_dv_rain_volume", "s_dv_gain", "s_dv_normalize",
    "s_nosound", "s_disable", "s_musicenabled", "s_testsound", "s_dv_focusmute", "s_dv_limiter", "s_dv_reverb",
    "s_dv_underwaterlp", "s_dv_hrtf", "s_dv_rate", "s_dv_refresh", "s_khz", "s_loadas8bit", "s_mixahead",
    "s_primary", "cpu_mmx", "cpu_amd3d", "use_mmx", "use_amd3d",
};

// Ours only while our own server runs: cheats gate this client, and the rest are the settings
// of the player's own listen server (its rules, listing, time-outs, map list and bots), which a
// remote server has no business changing.
static const char *const listen_cvars[] = {
    "cheats", "public", "filterban", "timeout", "zombietime", "hostname", "maxclients", "dmflags", "fraglimit",
    "timelimit", "skill", "welcome_mess", "sv_maplist", "sv_enforcetime", "sv_noreload", "sv_reconnect_limit",
    "sv_query_rate", "sv_query_global_rate", "sv_rcon_fails", "sv_max_marrow_mp", "sv_restartlevel",
    "sv_jumpcinematic", "sv_hostdebug", "sv_flash_big_ents", "sv_no_big_ents", "bot_num", "bot_name0",
    "bot_name1", "bot_name2", "bot_name3", "bot_name4", "bot_name5", "bot_name6", "bot_name7", "bot_name8",
    "bot_name9", "bot_name10", "bot_name11", "bot_name12", "bot_name13", "bot_name14", "bot_name15",
    "bot_name16", "bot_name17", "bot_name18", "bot_name19", "bot_name20", "bot_name21", "bot_name22",
    "bot_name23", "bot_name24", "bot_name25", "bot_name26", "bot_name27", "bot_name28", "bot_name29",
    "bot_name30", "bot_name31",
    // The frame clock's scale and fixed step: our own game may slow or step it; a remote server's
    // would take the packet rate below its floor or above its ceiling
    "timescale", "fixedtime",
};

// What server text may give a number: clamped into the row's range when it sets it. A row whose
// minimum is above its maximum holds text and has no range. A range is what the engine accepts:
// where the engine clamps a value (by writing it, or as it reads it) the row holds the same
// bounds, so that a server's value needs no clamp of the engine's and the player's own is never
// written in its place.
struct ServerCvarRow {
    const char *name;
    CvarRange range;
};
static const CvarRange TEXT = {1, 0};
static const CvarRange FLAG = {0, 1};
static const CvarRange UNIT = {0, 1};             // alphas, colour channels, dims
static const CvarRange MODE = {-2, 64};           // small choices and debug levels
static const CvarRange BITS = {0, 65535};         // trace and debug bits
static const CvarRange COUNT = {0, 1000000};      // counts, sizes, rates and times in milliseconds
static const CvarRange TIME = {0, 3600};          // times in seconds
static const CvarRange SPEED = {-10000, 10000};   // movement and turn speeds
static const CvarRange PIXELS = {-16384, 16384};  // positions and sizes on the screen
static const CvarRange SCALE = {-1000, 1000};     // sensitivities, gains and multipliers
static const CvarRange SCREENSCALE = {-1, 16};    // 2D scales (-1 or 0: automatic)
static const CvarRange NUMBER = {-1000000, 1000000};
// The console the player opens shows whole within a sixth of a second at least, as by default: a
// server's slower slide would keep it half drawn, and over the game once closed, for seconds.
static const float SCR_CONSPEED_SERVER_MIN = 3;

static const ServerCvarRow server_cvars[] = {
    // The menus' server list summaries (shown only)
    {"player_summary", TEXT}, {"server_summary", TEXT}, {"locked_summary", TEXT},
    // The effects' display and trace settings
    {"dv_fx", MODE}, {"dv_fxinterim", FLAG}, {"dv_fxrefapi", MODE}, {"dv_fxslotstack", MODE},
    {"g_limbtime", COUNT}, {"r_dv_rain", MODE}, {"ai_corpselife", COUNT},
    {"ai_maxcorpses", COUNT}, {"cd_loopcount", COUNT},
    {"cd_looptrack", COUNT}, {"cd_nocd", FLAG}, {"cin_force43", FLAG}, {"cinem_centertime", TIME},
    {"cl_anglespeedkey", SCALE}, {"cl_audiopaused", FLAG}, {"cl_blend", FLAG},
    {"cl_brisk_lightstyle", FLAG}, {"cl_download_filename", TEXT}, {"cl_download_percent", {0, 100}},
    {"cl_downloading", TEXT}, {"cl_entities", FLAG}, {"cl_ffmult", SCALE},
    {"cl_footsteps", FLAG}, {"cl_forwardspeed", SPEED}, {"cl_freezequads", FLAG}, {"cl_gun", MODE},
    {"cl_kickangles", FLAG}, {"cl_laseralpha", UNIT}, {"cl_lights", FLAG}, {"cl_limitsparksounds", FLAG},
    {"cl_loadpaused", FLAG}, {"cl_max_debris", COUNT}, {"cl_max_quads", COUNT}, {"cl_maxfps", {SERVER_PACKET_RATE_MIN, PACKET_RATE_MAX}},
    {"cl_minfps", COUNT}, {"cl_nodelta", FLAG}, {"cl_nolangames", FLAG}, {"cl_noskins", FLAG},
    {"cl_obit_filter", BITS}, {"cl_particles", FLAG}, {"cl_pitchspeed", SPEED},
    {"cl_predict", FLAG}, {"cl_predict_weapon", FLAG}, {"cl_protocol", MODE}, {"cl_quads", FLAG},
    {"cl_run", FLAG}, {"cl_showspeed", FLAG}, {"cl_sidespeed", SPEED}, {"cl_subtitles", FLAG},
    {"cl_testblend", FLAG}, {"cl_testentities", FLAG},
    {"cl_testlights", FLAG}, {"cl_testparticles", FLAG}, {"cl_timeout", TIME}, {"cl_unpaused_scvis", FLAG},
    {"cl_upspeed", SPEED}, {"cl_vwep", FLAG}, {"cl_yawspeed", SPEED}, {"con_buffersize", COUNT},
    {"con_maxlines", COUNT}, {"con_notifytime", TIME}, {"cpu_memory", COUNT},
    {"cpu_memory_level", MODE}, {"cpu_speed", COUNT}, {"cpu_speed_level", MODE}, {"crosshair", {0, 3}},
    {"crosshair_color_b", UNIT}, {"crosshair_color_g", UNIT}, {"crosshair_color_r", UNIT},
    {"crosshair_scale", SCREENSCALE}, {"ctf_control_delay_time", TIME}, {"cursor_blink_speed", COUNT},
    {"deathmatch", MODE}, {"debuggraph", FLAG}, {"dv_aimassist", FLAG},
    {"dv_aimassist_dist", COUNT}, {"dv_autoaim_angle", {1, 45}}, {"dv_clmarrow", FLAG},
    {"dv_default_msaa", {0, 32}}, {"dv_hdtextures", FLAG},
    {"exponential_speedup", FLAG}, {"freelook", FLAG},
    {"freezeworld", FLAG}, {"fx_collide", FLAG}, {"fx_editsegment", {0, 4}}, {"fx_graphic", MODE},
    {"fx_maxdebrisonscreen", COUNT}, {"fx_noflash", FLAG}, {"fx_partadd", NUMBER}, {"fx_partadjust", NUMBER},
    {"fx_partsub", NUMBER}, {"fx_run", FLAG}, {"fx_sim_time", {1, 1000}}, {"fx_sound", TEXT},
    {"fx_trail", FLAG}, {"gender_auto", FLAG}, {"gl_clear", FLAG}, {"gp_advanced", FLAG},
    {"gp_forwardsensitivity", SCALE}, {"gp_sidesensitivity", SCALE}, {"graphheight", PIXELS},
    {"graphscale", SCALE}, {"graphshift", PIXELS}, {"graphsize", PIXELS}, {"graphwidth", {1, 16384}},
    {"gyro_accel_lower_thresh", SCALE}, {"gyro_accel_multiplier", SCALE}, {"gyro_accel_upper_thresh", SCALE},
    {"gyro_acceleration", FLAG}, {"gyro_calibration_a", NUMBER}, {"gyro_calibration_x", NUMBER},
    {"gyro_calibration_y", NUMBER}, {"gyro_calibration_z", NUMBER}, {"gyro_local_roll", {0, 2}},
    {"gyro_mode", MODE}, {"gyro_pitchsensitivity", SCALE}, {"gyro_smoothing", SCALE},
    {"gyro_smoothing_window", SCALE}, {"gyro_space", {0, 2}}, {"gyro_tightening", SCALE},
    {"gyro_yawsensitivity", SCALE}, {"horplus", FLAG},
    {"joy_advanced", MODE}, {"joy_advaxisr", MODE},
    {"joy_advaxisu", MODE}, {"joy_advaxisv", MODE}, {"joy_advaxisx", MODE}, {"joy_advaxisy", MODE},
    {"joy_advaxisz", MODE}, {"joy_avail", FLAG}, {"joy_extra_pitchspeed", SPEED},
    {"joy_extra_yawspeed", SPEED}, {"joy_flick_smoothed", SCALE}, {"joy_flick_threshold", SCALE},
    {"joy_forwardsensitivity", SCALE}, {"joy_forwardthreshold", SCALE}, {"joy_haptic_distance", SCALE},
    {"joy_haptic_filter", SCALE}, {"joy_haptic_magnitude", SCALE}, {"joy_invert", FLAG}, {"joy_labels", MODE},
    {"joy_layout", {0, 5}}, {"joy_left_deadzone", {0, 0.5f}}, {"joy_left_expo", {1, 5}},
    {"joy_left_snapaxis", {0, 0.5f}}, {"joy_outer_threshold", {0, 0.3f}}, {"joy_pitchsensitivity", SCALE},
    {"joy_pitchspeed", SPEED},
    {"joy_pitchthreshold", SCALE}, {"joy_ramp_time", TIME}, {"joy_right_deadzone", {0, 0.5f}},
    {"joy_right_expo", {1, 5}}, {"joy_right_snapaxis", {0, 0.5f}}, {"joy_sensitivity", {0, 8}},
    {"joy_sidesensitivity", SCALE}, {"joy_sidethreshold", SCALE}, {"joy_status", TEXT},
    {"joy_upsensitivity", SCALE}, {"joy_upthreshold", SCALE}, {"joy_yawsensitivity", SCALE},
    {"joy_yawspeed", SPEED}, {"joy_yawthreshold", SCALE}, {"lookspring", FLAG}, {"lookstrafe", FLAG},
    {"m_forward", SCALE}, {"m_invert_x", FLAG}, {"m_invert_y", FLAG}, {"m_pitch", SCALE},
    {"m_sensitivity_x", SCALE}, {"m_sensitivity_y", SCALE}, {"m_side", SCALE},
    {"m_up", SCALE}, {"m_yaw", SCALE}, {"menu_animated", FLAG}, {"menu_loading", FLAG},
    {"menu_nofullscreen", FLAG}, {"menu_nostats", FLAG}, {"menu_notruecolour", FLAG}, {"menu_topic", TEXT},
    {"mrl_dv_maxtexsize", PIXELS}, {"mrl_light_method", MODE}, {"mrl_no_texture_stack", FLAG},
    {"mrl_specular", FLAG}, {"net_receiverate", SCALE}, {"net_sendrate", SCALE},
    {"netgraph", FLAG}, {"qport", {0, 65535}}, {"r_consolescale", SCREENSCALE},
    {"r_hudscale", SCREENSCALE}, {"r_lightlevel", {0, 255}}, {"r_lightmaps", FLAG},
    {"r_menuscale", SCREENSCALE}, {"r_mode", MODE}, {"r_msaa_samples", {0, 32}}, {"sc_framerate", {1, 1000}},
    {"scr_centertime", TIME}, {"scr_conspeed", {SCR_CONSPEED_SERVER_MIN, 1000000}}, {"scr_drawall", FLAG},
    {"scr_hudscale", SCREENSCALE}, {"scr_interface", FLAG}, {"scr_menuoverlay", FLAG},
    {"scr_printspeed", COUNT}, {"scr_showpause", FLAG}, {"scr_showturtle", FLAG},
    {"scr_textscale", SCREENSCALE}, {"sensitivity", SCALE},
    {"shownames", FLAG}, {"sv_show_strip", FLAG},
    {"timegraph", FLAG}, {"tip_duration", COUNT},
    {"touch_aimslow", {0.2f, 1}}, {"touch_alpha", {0.05f, 1}}, {"touch_autoaim", {0, 1}},
    {"touch_crosshair", FLAG}, {"touch_invert", FLAG}, {"touch_joyradius", SCALE}, {"touch_sens", SCALE},
    {"vid_gamma", {0.3f, 3}},
    {"vid_pauseonfocuslost", FLAG}, {"vid_xpos", PIXELS}, {"vid_ypos", PIXELS}, {"viewsize", {40, 100}},
    {"weaponarena", FLAG}, {"win_broken", FLAG},
    // The console's font, the menus' shot switch, rail highlight and live background
    {"con_ttf", FLAG}, {"dv_menushotgl", FLAG}, {"menu_dvrail_cur", MODE}, {"menu_livebg", FLAG},
    // The menu manager's dimming, and the texts and flags it sets for menu files
    {"menu_dialogdim", UNIT},
    {"menu_dc_reason", TEXT}, {"menu_won_error", TEXT}, {"dv_version", TEXT}, {"dv_build", TEXT},
    {"menu_ingame", FLAG}, {"menu_cansave", FLAG}, {"menu_savedead", FLAG}, {"menu_savenogame", FLAG},
    {"menu_hassave", FLAG}, {"dv_lastsave", TEXT}, {"dv_lastsave_level", TEXT}, {"dv_lastsave_time", TEXT},
    {"menu_nosave", FLAG}, {"menu_cancontinue", FLAG},
    // The video menu's gamma preview that transient images follow, and the player preview's semaphore
    {"menu_brightness", SCALE}, {"menu_contrast", SCALE}, {"menu_gamma", SCALE}, {"menu_modulate", SCALE},
    {"menu_semaphore", COUNT},
    // The sound module's listing, traces and the pause it follows
    {"paused", FLAG},
    // The userinfo numbers: the view's valid field of view, the hands, the print levels and the
    // rate the server itself accepts
    {"fov", {1, 179}}, {"hand", {0, 2}}, {"msg", {0, 3}}, {"rate", {100, 15000}},
};

static const ServerCvarRow *ServerRow(const char *name)
{
    for (const ServerCvarRow &row : server_cvars)
        if (strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

template <size_t N>
static bool Listed(const char *const (&list)[N], const char *name, bool anyCase)
{
    for (const char *entry : list)
        if (anyCase ? strcasecmp(entry, name) == 0 : strcmp(entry, name) == 0)
            return true;
    return false;
}

TrustClass Trust_CommandClass(const char *name)
{
    if (!name)
        return TRUST_UNDECLARED;
    if (Listed(local_commands, name, true))  // command names match in any case
        return TRUST_LOCAL;
    if (Listed(server_commands, name, true))
        return TRUST_SERVER;
    return TRUST_UNDECLARED;
}

TrustClass Trust_CvarClass(const char *name)
{
    if (!name)
        return TRUST_UNDECLARED;
    if (Listed(local_cvars, name, false))
        return TRUST_LOCAL;
    if (Listed(listen_cvars, name, false))
        return TRUST_LISTEN;
    if (ServerRow(name))
        return TRUST_SERVER;
    return TRUST_UNDECLARED;
}

bool Trust_CvarRange(const char *name, CvarRange *range)
{
    const ServerCvarRow *row = name ? ServerRow(name) : nullptr;
    if (!row || row->range.min > row->range.max)
        return false;
    *range = row->range;
    return true;
}

bool Trust_ServerMay(TrustClass trust)
{
    return trust == TRUST_SERVER || (trust == TRUST_LISTEN && Cvar_LocalServerRunning());
}

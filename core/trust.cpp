// The declared trust classes of the engine's commands and cvars: what server text may use.
#include "core/trust.h"

#include <cstring>
#include <strings.h>

// Every command the engine registers is in exactly one of these lists; the walk test fails for
// a command that is in neither. Local only is whatever writes, deletes or renames files beyond
// the server-named demo, screenshot and condump rules, restarts or loads a subsystem or module,
// ends or crashes the program, reaches other hosts or the environment, binds keys, or queues text
// that would later run without the server mark.
static const char *const server_commands[] = {
    // The buffer, aliases, scripts (their folder rule) and the set family (each cvar's class decides)
    "echo", "wait", "alias", "exec", "cmdlist", "cpuid", "cvarlist", "set", "sset", "zero", "add", "or",
    "and", "xor", "dv_resetcvars", "cmd",
    // Movement and view
    "+attack", "-attack", "+altattack", "-altattack", "+use", "-use", "+weaponExtra1", "-weaponExtra1",
    "+weaponExtra2", "-weaponExtra2", "+leanleft", "-leanleft", "+leanright", "-leanright", "+speed",
    "-speed", "+moveleft", "-moveleft", "+moveright", "-moveright", "+strafe", "-strafe", "+lookup",
    "-lookup", "+lookdown", "-lookdown", "+back", "-back", "+forward", "-forward", "+left", "-left",
    "+right", "-right", "+moveup", "-moveup", "+movedown", "-movedown", "+klook", "-klook", "+mlook",
    "-mlook", "+gyroaction", "-gyroaction", "+joyaltselector", "-joyaltselector", "centerview", "cinskip",
    "viewpos", "gun_model", "gun_next", "gun_prev", "weaplast",
    // Screen and console; demos, screenshots and condumps keep their server-named rules
    "sky", "sizeup", "sizedown", "loading", "timerefresh", "dv_centerprint", "screenshot", "clear",
    "messagemode", "messagemode2", "togglechat", "toggleconsole", "condump", "record", "stop",
    // The connection's own texts
    "changing", "precache", "reconnect", "disconnect", "download", "currentmap", "skins", "userinfo",
    "reset_predn", "pause",
    // Sound
    "play", "stopsound", "soundlist", "soundinfo", "s_dv_levels", "forcesong", "snd_eaxenvironment",
    "snd_eaxparams",
    // Listings and the game's own hooks
    "bindlist", "dv_marrowinfo", "vid_listmodes", "r_listmodes", "vid_modes", "dv_vidstage", "conchars",
    "maxfpsfromrate", "useritems", "userweapons", "userammo", "usermisc", "subliminal", "z_stats",
    "dv_strings", "ip_list", "path", "dir", "status", "serverinfo", "dumpuser", "listmaps", "list_dmflags",
    "filter_list", "savesleft", "getgamestats", "updateinven",
    // The HUD's ignore list and the renderer's terrain and clouds
    "ignore", "unignore", "listignore", "terrain", "cloud",
    // The effects tools: they read game data and change only the live effects
    "fx_load", "dv_fxplay", "dv_decal", "dv_fxpool", "dv_fxselftest", "dv_fxmeatdemo",
    // The menu stack and the menu tools that only read or print
    "menu", "intermission", "popmenu", "killmenu", "menuoff", "return", "refresh", "reloadall", "select",
    "dv_menudump", "dv_menuprobe", "dv_rmftest",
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
    // Menu commands that load savegames, start games, set named cvars or feed keys and delayed
    // or quitting command text
    "dv_continue", "freshgame", "hackteam", "dv_menutab", "dv_menukey", "dv_keyevent", "dv_after",
    "dv_menutour",
    // The menus' server status query (another host)
    "serverstatus",
    // Test tools that capture pictures: a server could fill the disk with them
    "dvshot", "dv_menushot",
};

// Cvars: local only are names of libraries, drivers, devices, capture or log files and folders,
// what reaches other hosts, and what the engine runs or writes later. Userinfo and serverinfo
// cvars and those of the game and player modules need no row (Cvar_Trust); a row here wins.
static const char *const local_cvars[] = {
    // Libraries, drivers, devices and the renderer's restart
    "vid_renderer", "vid_ref", "dv_default_renderer", "snd_dll", "s_dv_device", "s_initsound", "dv_clplayer",
    "r_force_sgi_software", "use_ff", "in_initjoy", "in_initmouse", "in_joystick", "joy_name",
    "vid_displayindex", "vid_fullscreen", "vid_highdpiaware", "vid_rate", "dedicated", "dv_noimport", "vid_testwindow",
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
};

// Set at will by a server, but gating cheats on this client: ours only while our server runs.
static const char *const listen_cvars[] = {"cheats"};

static const char *const server_cvars[] = {
    // The menus' server list summaries (shown only)
    "player_summary", "server_summary", "locked_summary",
    // The effects' display and trace settings
    "dv_fx", "dv_fxinterim", "dv_fxrefapi", "dv_fxslotstack", "dv_fxtrace", "g_limbtime", "r_dv_rain",
    "ai_corpselife", "ai_maxcorpses", "bot_name0", "bot_name1", "bot_name10", "bot_name11", "bot_name12",
    "bot_name13", "bot_name14", "bot_name15", "bot_name16", "bot_name17", "bot_name18", "bot_name19",
    "bot_name2", "bot_name20", "bot_name21", "bot_name22", "bot_name23", "bot_name24", "bot_name25",
    "bot_name26", "bot_name27", "bot_name28", "bot_name29", "bot_name3", "bot_name30", "bot_name31",
    "bot_name4", "bot_name5", "bot_name6", "bot_name7", "bot_name8", "bot_name9", "bot_num", "busywait",
    "cd_loopcount", "cd_looptrack", "cd_nocd", "cin_force43", "cinem_centertime", "cl_anglespeedkey",
    "cl_async", "cl_audiopaused", "cl_blend", "cl_brisk_lightstyle", "cl_download_filename",
    "cl_download_percent", "cl_downloading", "cl_dvshowframe", "cl_entities", "cl_ffmult", "cl_footsteps",
    "cl_forwardspeed", "cl_freezequads", "cl_gun", "cl_kickangles", "cl_laseralpha", "cl_lights",
    "cl_limitsparksounds", "cl_loadpaused", "cl_max_debris", "cl_max_quads", "cl_maxfps", "cl_minfps",
    "cl_nodelta", "cl_nolangames", "cl_noskins", "cl_obit_filter", "cl_particles", "cl_pitchdebug",
    "cl_pitchspeed", "cl_predict", "cl_predict_weapon", "cl_protocol", "cl_quads", "cl_run", "cl_showfps",
    "cl_showlocation", "cl_showmiss", "cl_shownet", "cl_showspeed", "cl_sidespeed", "cl_speeds", "cl_stats",
    "cl_subtitles", "cl_testblend", "cl_testentities", "cl_testlights", "cl_testparticles", "cl_timeout",
    "cl_unpaused_scvis", "cl_upspeed", "cl_vwep", "cl_yawspeed", "con_buffersize", "con_maxlines",
    "con_notifytime", "console", "cpu_memory", "cpu_memory_level", "cpu_speed", "cpu_speed_level",
    "crosshair", "crosshair_color_b", "crosshair_color_g", "crosshair_color_r", "crosshair_scale",
    "ctf_control_delay_time", "cursor_blink_speed", "deathmatch", "debuggraph", "developer", "dv_aimassist",
    "dv_aimassist_dist", "dv_autoaim_angle", "dv_autosave_debug", "dv_clmarrow", "dv_default_msaa",
    "dv_entdump", "dv_hdtextures", "exponential_speedup", "filterban", "fixedtime", "freelook",
    "freezeworld", "fx_collide", "fx_editsegment", "fx_graphic", "fx_maxdebrisonscreen", "fx_noflash",
    "fx_partadd", "fx_partadjust", "fx_partsub", "fx_run", "fx_sim_time", "fx_sound", "fx_trail",
    "gender_auto", "gl_clear", "gp_advanced", "gp_forwardsensitivity", "gp_sidesensitivity", "graphheight",
    "graphscale", "graphshift", "graphsize", "graphwidth", "gyro_accel_lower_thresh",
    "gyro_accel_multiplier", "gyro_accel_upper_thresh", "gyro_acceleration", "gyro_calibration_a",
    "gyro_calibration_x", "gyro_calibration_y", "gyro_calibration_z", "gyro_local_roll", "gyro_mode",
    "gyro_pitchsensitivity", "gyro_smoothing", "gyro_smoothing_window", "gyro_space", "gyro_tightening",
    "gyro_yawsensitivity", "horplus", "host_speeds", "in_grab", "in_mouse", "in_touch", "joy_advanced",
    "joy_advaxisr", "joy_advaxisu", "joy_advaxisv", "joy_advaxisx", "joy_advaxisy", "joy_advaxisz",
    "joy_avail", "joy_confirm", "joy_extra_pitchspeed", "joy_extra_yawspeed", "joy_flick_smoothed",
    "joy_flick_threshold", "joy_forwardsensitivity", "joy_forwardthreshold", "joy_haptic_distance",
    "joy_haptic_filter", "joy_haptic_magnitude", "joy_invert", "joy_labels", "joy_layout",
    "joy_left_deadzone", "joy_left_expo", "joy_left_snapaxis", "joy_outer_threshold", "joy_pitchsensitivity",
    "joy_pitchspeed", "joy_pitchthreshold", "joy_ramp_time", "joy_right_deadzone", "joy_right_expo",
    "joy_right_snapaxis", "joy_sensitivity", "joy_sidesensitivity", "joy_sidethreshold", "joy_status",
    "joy_trigger", "joy_upsensitivity", "joy_upthreshold", "joy_yawsensitivity", "joy_yawspeed",
    "joy_yawthreshold", "lookspring", "lookstrafe", "m_cursor_accel", "m_cursor_speed", "m_doublespeed",
    "m_filter", "m_forward", "m_invert_x", "m_invert_y", "m_pitch", "m_sensitivity_wheel", "m_sensitivity_x",
    "m_sensitivity_y", "m_side", "m_up", "m_yaw", "menu_animated", "menu_loading", "menu_nofullscreen",
    "menu_nostats", "menu_notruecolour", "menu_topic", "mrl_dv_maxtexsize", "mrl_light_method",
    "mrl_no_texture_stack", "mrl_specular", "net_receiverate", "net_sendrate", "net_shownet", "netgraph",
    "public", "qport", "r_consolescale", "r_hudscale", "r_lightlevel", "r_lightmaps", "r_menuscale", "r_mode",
    "r_msaa_samples", "sc_framerate", "scr_aspect", "scr_centertime", "scr_conspeed", "scr_drawall",
    "scr_hudscale", "scr_interface", "scr_menuoverlay", "scr_printspeed", "scr_showpause", "scr_showturtle",
    "scr_textscale", "sensitivity", "showclamp", "showdrop", "shownames", "showpackets", "showtrace",
    "sv_enforcetime", "sv_flash_big_ents", "sv_hostdebug", "sv_jumpcinematic", "sv_maplist",
    "sv_max_marrow_mp", "sv_no_big_ents", "sv_noreload", "sv_query_global_rate", "sv_query_rate",
    "sv_rcon_fails", "sv_reconnect_limit", "sv_restartlevel", "sv_show_strip", "timedemo", "timegraph",
    "timeout", "timescale", "tip_duration", "touch_aimslow", "touch_alpha", "touch_autoaim",
    "touch_autofire", "touch_crosshair", "touch_invert", "touch_joyradius", "touch_leftfire",
    "touch_leftitem", "touch_sens", "touch_size", "vid_displayrefreshrate", "vid_gamma", "vid_maxfps",
    "vid_pauseonfocuslost", "vid_xpos", "vid_ypos", "viewsize", "weaponarena", "welcome_mess", "win_broken",
    "win_noaltenter", "win_noalttab", "zombietime",
    // The menus' 2D back end, scale and fonts
    "con_ttf", "dv_menushotgl", "dv_menusoft", "menu_dvrail_cur", "menu_layout", "menu_livebg", "menu_rail",
    "menu_textsize", "menu_ttf", "menu_zoompages", "ui_scale",
    // The menu manager's pointer, dimming and gamepad mapping, and the texts and flags it sets
    // for menu files
    "menu_mouse_x", "menu_mouse_y", "menu_dialogdim", "menu_gamepad", "menu_dc_reason", "menu_won_error",
    "dv_version", "dv_build", "menu_ingame", "menu_cansave", "menu_savedead", "menu_savenogame", "menu_hassave",
    "dv_lastsave", "dv_lastsave_level", "dv_lastsave_time", "menu_nosave", "menu_cancontinue", "player_summary",
    "server_summary", "locked_summary",
    // The video menu's gamma preview that transient images follow, and the player preview's semaphore
    "menu_brightness", "menu_contrast", "menu_gamma", "menu_modulate", "menu_semaphore",
};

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
    if (Listed(server_cvars, name, false))
        return TRUST_SERVER;
    return TRUST_UNDECLARED;
}

bool Trust_ServerMay(TrustClass trust)
{
    return trust == TRUST_SERVER || (trust == TRUST_LISTEN && Cvar_LocalServerRunning());
}

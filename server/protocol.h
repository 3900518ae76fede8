// The Tal protocol's numbers that the server and the client share.
#pragma once

static const int PROTOCOL_VERSION = 33;

// Server-to-client commands; 0 and numbers above SVC_LAST never occur on the wire.
enum ServerCommandByte {
    svc_temp_entity = 1,
    svc_layout = 2,
    svc_UNUSED = 3,
    svc_sound_info = 4,
    svc_effect = 5,
    svc_equip = 6,
    svc_nop = 7,
    svc_disconnect = 8,
    svc_reconnect = 9,
    svc_sound = 10,
    svc_print = 11,
    svc_nameprint = 12,
    svc_stufftext = 13,
    svc_serverdata = 14,
    svc_configstring = 15,
    svc_spawnbaseline = 16,
    svc_centerprint = 17,
    svc_captionprint = 18,
    svc_download = 19,
    svc_playerinfo = 20,
    svc_packetentities = 21,
    svc_deltapacketentities = 22,
    svc_frame = 23,
    svc_culledEvent = 24,
    svc_damagetexture = 25,
    svc_marrowreliable = 26,
    svc_marrowunreliable = 27,
    svc_ric = 28,
    svc_restart_predn = 29,
    svc_rebuild_pred_inv = 30,
    svc_countdown = 31,
    svc_cinprintf = 32,
    svc_playernamecols = 33,
    svc_sp_print = 34,
    svc_removeconfigstring = 35,
    svc_sp_print_data_1 = 36,
    svc_sp_print_data_2 = 37,
    svc_welcomeprint = 38,
    svc_sp_print_obit = 39,
    svc_force_con_notify = 40,
};
static const int SVC_LAST = svc_force_con_notify;

// Print levels of svc_print.
enum PrintLevel { PRINT_LOW = 0, PRINT_MEDIUM = 1, PRINT_HIGH = 2, PRINT_CHAT = 3 };

// Why a client was dropped: the string-package id that follows svc_disconnect.
enum DropReason {
    DROP_KICKED = 1034,
    DROP_TIMED_OUT = 1035,
    DROP_RELIABLE_OVERFLOW = 1036,
    DROP_CLIENT_DISCONNECT = 1037,
    DROP_BAD_READ = 1038,
    DROP_BAD_COMMAND = 1039,
    DROP_SERVER_SHUTDOWN = 1040,
    DROP_OLD_VERSION = 1041,
};

// The configstring table's layout: single slots, and the first slot of each range (a range's
// index i lies at first + i; index 0 of an allocated kind means none).
enum ConfigstringSlot {
    CS_NAME = 0,
    CS_SKY = 2,
    CS_SKYAXIS = 3,
    CS_SKYROTATE = 4,
    CS_LIGHTSTYLE13_COLOUR = 5,
    CS_MAPCHECKSUM = 6,
    CS_AMBIENT_SET = 12,
    CS_MUSIC_SET = 13,
    CS_LEVEL_SETTING = 14,
    CS_MAXCLIENTS = 31,
    CS_MODELS = 35,         // 36 is the world, then the inline models
    CS_SOUNDS = 291,        // sounds 1..355
    CS_EFFECTS = 647,
    CS_IMAGES = 903,
    CS_LIGHTS = 1159,
    CS_PLAYERSKINS = 1415,  // client info of slot c at + c
    CS_TAGS = 1447,
    CS_STRINGPACKAGES = 1463,
    CS_WELCOME = 1493,
    CS_MARROWFILES = 1497,
    CS_SAVE_SPLIT = 3555,   // savegames store slots below and from here as two chunks
    CS_SOUNDS2 = 3555,      // sounds 356..511 at + (i - 356)
    CS_COUNT = 3711,
};
static const int MAX_MODELS = 256;
static const int MAX_SOUNDS_LOW = 356;  // sounds below this lie in the first range
static const int MAX_SOUNDS = 512;
static const int MAX_EFFECTS = 256;
static const int MAX_IMAGES = 256;
static const int MAX_LIGHTSTYLES = 256;
static const int MAX_STRINGPACKAGES = 30;
static const int MAX_MARROWFILES = 2048;
static const int MAX_EDICTS = 1024;  // entity numbers on the wire and baselines

// The direction table: one byte on the wire picks one of these unit vectors.
static const int NUM_DIRECTIONS = 250;
static const int DIRECTION_TABLE_BYTES = NUM_DIRECTIONS * 3 * 4;  // little-endian floats

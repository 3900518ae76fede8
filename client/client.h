// The client's two central records, the entity array and ring, and the client frame's entries.
#pragma once
#include <cstdint>
#include <cstdio>

#include "abi/refdef.h"
#include "abi/types.h"
#include "core/collision/cmodel.h"
#include "core/net/netchan.h"
#include "core/movement/pmove.h"

static const int CL_CMD_BACKUP = 256;          // sent-command ring, by outgoing sequence
static const int CL_CMD_MASK = CL_CMD_BACKUP - 1;
static const int CL_UPDATE_BACKUP = 16;        // received frames, by server frame number
static const int CL_UPDATE_MASK = CL_UPDATE_BACKUP - 1;
static const int CL_MAX_PARSE_ENTITIES = 1024; // the ParseEntity ring
static const int CL_MAX_ENTITY_NUMBER = 32767; // highest entity number the array takes
static const int CL_ENTITY_ARRAY_MIN = 32;     // first allocation of the entity array
static const int CL_MAX_CONFIGSTRINGS = 2080;  // protocol-34 layout
static const int CL_CONFIGSTRING_LEN = 64;
static const int CL_MAX_MODELS = 256;
static const int CL_MAX_SOUNDS = 256;
static const int CL_MAX_IMAGES = 256;
static const int CL_MAX_CLIENTS = 256;
static const int CL_MAX_ITEMS = 256;
static const int CL_MAX_STATS = 32;
static const int CL_MAX_WEAPONMODELS = 20;
static const int CL_LAYOUT_LEN = 1024;
static const int CL_NAME_LEN = 256;
static const int CL_GAMEDIR_LEN = 64;
static const int CL_SETENV_MAX = 1000;
static const float CL_FRAMETIME_CAP = 0.5f;    // seconds: frame times are never longer

// Protocol-34 configstring indices the client core reads.
static const int CS_MAXCLIENTS = 30;
static const int CS_MODELS = 32;  // CS_MODELS + 1 names the map
static const int CS_PLAYERSKINS = 1312;

// Connection states.
enum ConnState { ca_uninitialized = 0, ca_disconnected = 1, ca_connecting = 2, ca_connected = 3, ca_active = 4 };
// Where keys go.
enum KeyDest { key_game = 0, key_console = 1, key_message = 2, key_menu = 3 };

// One entity's state in one frame.
struct ParseEntity {
    int32_t number;
    vec3_t origin;
    vec3_t angles;
    vec3_t old_origin;
    int32_t modelindex, modelindex2, modelindex3, modelindex4;
    int32_t frame;
    int32_t skinnum;
    int32_t effects;
    int32_t renderfx;
    int32_t solid;
    int32_t sound;
    int32_t event;
};

// One record per entity number.
struct ClientEntity {
    ParseEntity baseline;
    ParseEntity current;
    ParseEntity prev;
    int32_t entry_frame;
    int32_t serverframe;  // -99 forces a fresh start
    int32_t trailcount;
    vec3_t lerp_origin;
    int32_t fly_stoptime;
};

// The client's form of a movement command; cmd_extras carries the rest of the UserCmd.
struct ClientCmd {
    uint8_t msec;
    uint8_t buttons;
    int16_t angles[3];
    int16_t forwardmove, sidemove, upmove;
    uint8_t impulse;     // not sent by the Tal move
    uint8_t lightlevel;  // only its top 5 bits travel
};

struct CmdExtras {
    int32_t lean;      // only its sign matters on the wire
    int32_t extra[2];  // zero with every command
};

struct PlayerState34 {
    PmState pmove;
    vec3_t viewangles;
    vec3_t viewoffset;
    vec3_t kick_angles;
    vec3_t gunangles;
    vec3_t gunoffset;
    int32_t gunindex;
    int32_t gunframe;
    float blend[4];
    float fov;
    int32_t rdflags;
    int16_t stats[CL_MAX_STATS];
};

struct ClientFrame {
    int32_t valid;
    int32_t serverframe;
    int32_t servertime;
    int32_t deltaframe;
    byte areabits[32];
    PlayerState34 playerstate;
    int32_t num_entities;
    int32_t first_entity;
};

struct ClientInfo {
    char name[64];
    char cinfo[64];
    void *skin;
    void *icon;
    char iconname[64];
    void *model;
    void *weaponmodel[CL_MAX_WEAPONMODELS];
};

// What lives for the whole run; never cleared after start-up except field by field.
struct ClientConnection {
    int32_t state;
    int32_t key_dest;
    int32_t framecount;
    int32_t realtime;
    float rframetime;
    float nframetime;
    float disable_screen;
    int32_t disable_servercount;
    char servername[CL_NAME_LEN];
    float connect_time;
    NetChan netchan;
    int32_t server_protocol;
    int32_t challenge;
    int32_t force_packet;
    FILE *download;
    char download_tempname[CL_NAME_LEN];
    char download_name[CL_NAME_LEN];
    int32_t download_number;
    int32_t download_percent;
    int32_t demo_recording;
    int32_t demo_waiting;
    FILE *demo_file;
};

// Everything of one connection to one server; zeroed by CL_ClearState.
struct ClientState {
    int32_t timeoutcount;
    int32_t timedemo_frames;
    int32_t timedemo_start;
    int32_t refresh_prepped;
    int32_t sound_prepped;
    int32_t force_refdef;
    int32_t parse_entities;
    ClientCmd cmd;
    ClientCmd cmds[CL_CMD_BACKUP];
    int32_t cmd_time[CL_CMD_BACKUP];
    int16_t predicted_origins[CL_CMD_BACKUP][3];
    float predicted_step;
    int32_t predicted_step_time;
    vec3_t predicted_origin;
    vec3_t predicted_angles;
    vec3_t prediction_error;
    ClientFrame frame;
    int32_t suppress_count;
    ClientFrame frames[CL_UPDATE_BACKUP];
    vec3_t viewangles;
    int32_t time;
    float lerpfrac;
    RefDef refdef;
    vec3_t v_forward, v_right, v_up;
    char layout[CL_LAYOUT_LEN];
    int32_t inventory[CL_MAX_ITEMS];
    FILE *cinematic_file;
    int32_t cinematic_time;
    int32_t cinematic_frame;
    byte cinematic_palette[768];
    int32_t cinematic_palette_active;
    int32_t attractloop;
    int32_t servercount;
    char gamedir[CL_GAMEDIR_LEN];
    int32_t playernum;
    char configstrings[CL_MAX_CONFIGSTRINGS][CL_CONFIGSTRING_LEN];
    void *model_draw[CL_MAX_MODELS];
    InlineModel *model_clip[CL_MAX_MODELS];
    int32_t sound_precache[CL_MAX_SOUNDS];  // the sound module's numbers, 0 = none
    void *image_precache[CL_MAX_IMAGES];
    ClientInfo clientinfo[CL_MAX_CLIENTS];
    ClientInfo baseclientinfo;
};

// The Tal protocol's own records: its configstring table and the player-state ring, whose
// entry for server frame f is cl_playerstates[f & CL_UPDATE_MASK].
static const int TAL_MAX_CONFIGSTRINGS = 3711;
static const int TAL_STATS = 16;

struct ClientPlayerState {
    int32_t valid;
    int32_t serverframe;
    int32_t playerInstanceId;
    int32_t stateByteA;  // movement byte
    int32_t stateByteB;
    int32_t stateShort;
    int32_t stateByteC;
    int32_t stateByteD;
    int32_t stateByteE;
    int32_t flag20Short;
    int32_t pmTypeRaw;  // as sent; pmove.pm_type holds its mapped value
    int32_t pmExtra;
    int16_t remoteViewAngles[3];  // camera angles, raw angle16 values
    int16_t remoteViewOrigin[3];  // camera origin, 1/8 units
    int32_t remoteViewActive;     // camera mode
    int32_t remoteViewParam;      // camera entity
    float auxAngle;               // pitch offset
    int32_t fov;
    int32_t rdFlags;
    int16_t stats[TAL_STATS];
    int32_t cinematicFreeze;
    int32_t frameExtraByte;
    int32_t frameExtraShort;
    int32_t pairBytes[2];
    int32_t stateByteF;
};

extern char tal_configstrings[TAL_MAX_CONFIGSTRINGS][CL_CONFIGSTRING_LEN];
extern ClientPlayerState cl_playerstates[CL_UPDATE_BACKUP];
ClientPlayerState *CL_PlayerStateFrame(int frame);  // the ring entry of a server frame

extern ClientConnection cls;
extern ClientState cl;

// cl.time follows the server's frame number, which a hostile server may set anywhere in 32 bits:
// a time derived from it saturates rather than wraps.
inline int32_t CL_TimeAfter(int64_t ms)
{
    int64_t t = (int64_t)cl.time + ms;
    return t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : (int32_t)t;
}
extern ParseEntity cl_parse_entities[CL_MAX_PARSE_ENTITIES];
extern CmdExtras cl_cmd_extras[CL_CMD_BACKUP];

// The entity record of number (0..32767), growing the array; null outside that range.
ClientEntity *CL_GetClientEntity(int number);
int CL_ClientEntityCount(void);  // records the array holds now

void CL_Init(void);
void CL_InitLocal(void);
void CL_Frame(int packet_us, int render_us, int client_us, bool packetframe, bool renderframe);
void CL_ClearState(void);
void CL_Shutdown(void);
void CL_WriteConfiguration(void);

// Installs the client's entries into the engine core (the game program and client tests).
void CL_InstallHooks(void);

// The renderer time marks of the last screen update (host_speeds), in ms.
extern int cl_time_before_ref, cl_time_after_ref;

void CL_Pause_f(void);
void CL_Precache_f(void);
void CL_CurrentMap_f(void);
void CL_Skins_f(void);
void CL_Userinfo_f(void);
void CL_SndRestart_f(void);
void CL_Setenv_f(void);
void CL_Quit_f(void);

// Nonzero while the engine drops the client for an error that should return to the menu.
int CL_ReturnToMenu(void);
// Where the log_stats rows go ("0", then the milliseconds between active render frames).
void CL_SetStatsSink(void (*sink)(const char *row));
void CL_StatsLogPrint(const char *row);  // nothing while no sink is set

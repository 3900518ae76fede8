// The Tal protocol client parser: server commands, configstrings and their protocol-34 mirror,
// frames, entity and player-state deltas, the precache step and the Tal packet entities.
#include "client/cl_parse.h"

#include <cmath>
#include <cstring>

#include "client/cl_conn.h"
#include "client/cl_marrow.h"
#include "client/cl_record.h"
#include "client/cl_tal_glue.h"
#include "client/client.h"
#include "client/screen.h"
#include "client/effects/fx.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "core/sp.h"
#include "server/sv_delta_table.h"
#include "ui/hud.h"

// The server's direction table builder; the server header's names clash with the client's.
void SV_BuildDirTable(float out[]);

// Decodes server messages into client state. CL_Tal_ParseServerMessage reads each command byte,
// ParseCommand hands the payload to its parser, and the read position in the shared net_message is
// checked after each command, so a payload cut short ends in a drop. Serverdata resets the tables,
// configstrings fill the Tal table and its protocol-34 mirror, CL_Tal_Precache loads what they
// name, and frames follow. Entities and player states are converted to the shared delta reader's
// structs and back. CL_Tal_AddPacketEntities turns a frame into scene entities.
static const int PROTOCOL_TAL = 33;
static const int TAL_SVC_LAST = 40;
static const int TAL_TENT_LAST = 64;
static const int TAL_MAX_EDICTS = 1024;
static const int TAL_AREABITS_MAX = 32;
static const int TAL_NUM_DIRS = 250;
static const int TAL_DIR_FLOATS = TAL_NUM_DIRS * 3;
static const int TAL_MAX_CLIENTS = 32;
// Stands for "no old entity left" in the frame merge; it must stay above every valid entity
// number, which end at TAL_MAX_EDICTS - 1.
static const int OLD_LIST_END = 99999;

// Tal configstring slots the client reads.
static const int TCS_MAPCHECK = 6;
static const int TCS_MAXCLIENTS = 31;
static const int TCS_MODELS = 35;        // + model index
static const int TCS_EFFECTS_FIRST = 648;
static const int TCS_EFFECTS_LAST = 902;
static const int TCS_LIGHTS_FIRST = 1159;
static const int TCS_LIGHTS_LAST = 1414;
static const int TCS_PLAYERSKINS = 1415;
static const int TCS_WELCOME = 1493;
// The 256 light styles at 1159..1414 in the Tal table land at 800..1055 in the protocol-34 table.
static const int CS34_LIGHTS = 800;
static const int CS34_MODELS_LAST = 287;

// Entity bits and player-state flags the client acts on beyond the shared reader.
static const uint32_t RF_BEAM_HIDDEN = 0x80;
static const uint32_t RF_NO_LERP = 0x40;
static const uint32_t RF_MARROW = 0x400000;
static const uint32_t EF_EFFECT_SHORTS = 0x1;
static const uint32_t PS_PMTYPE = 0x1;
static const uint32_t PS_FRAME_BYTE = 0x800000;
static const uint32_t PS_FRAME_SHORT = 0x1000000;
static const int PMF_NO_PREDICTION = 0x80;

static const int TAL_SVC_PLAYERINFO = 20;
static const int TAL_SVC_PACKETENTITIES = 21;

// The full table as the server sent it. cl.configstrings holds only the part that protocol-34 code
// can use, written by CL_Tal_ConfigStringChanged.
char tal_configstrings[TAL_MAX_CONFIGSTRINGS][CL_CONFIGSTRING_LEN];
// A ring by frame number for the fields that PlayerState34 has no room for; use
// CL_PlayerStateFrame to reach an entry.
ClientPlayerState cl_playerstates[CL_UPDATE_BACKUP];

static int tal_flag;
// These two rings carry the extra byte and short of each frame, indexed like cl_playerstates, so
// an unsent value can be taken over from the delta base.
static int frame_sound_byte[CL_UPDATE_BACKUP];
static int frame_sound_word[CL_UPDATE_BACKUP];
static int welcome_shown;
static const int LAST_PRINT_MAX = 128;
static char last_print[LAST_PRINT_MAX];  // the message's last svc_print line: a drop's plain reason
// Counts configstrings to thin out progress redraws; it is not reset between levels, since only
// its low four bits matter.
static int loading_counter;

static uint8_t dir_bytes[TAL_DIR_FLOATS * 4];
static float dir_floats[TAL_DIR_FLOATS];
static bool dir_built;

// Indexed by command byte, so the order is the protocol's numbering and the table must keep
// TAL_SVC_LAST + 1 entries.
static const char *const cl_tal_svc_names[TAL_SVC_LAST + 1] = {
    "svc_bad", "svc_temp_entity", "svc_layout", "svc_UNUSED", "svc_sound_info", "svc_effect", "svc_equip",
    "svc_nop", "svc_disconnect", "svc_reconnect", "svc_sound", "svc_print", "svc_nameprint", "svc_stufftext",
    "svc_serverdata", "svc_configstring", "svc_spawnbaseline", "svc_centerprint", "svc_captionprint",
    "svc_download", "svc_playerinfo", "svc_packetentities", "svc_deltapacketentities", "svc_frame",
    "svc_culledEvent", "svc_damagetexture", "svc_marrowreliable", "svc_marrowunreliable", "svc_ric",
    "svc_restart_predn", "svc_rebuild_pred_inv", "svc_countdown", "svc_cinprintf", "svc_playernamecols",
    "svc_sp_print", "svc_removeconfigstring", "svc_sp_print_data_1", "svc_sp_print_data_2",
    "svc_welcomeprint", "svc_sp_print_obit", "svc_force_con_notify",
};

// One payload layout per temp entity type, in the letters that CL_Tal_SkipTempEntity understands.
// For example type 11, "psb", takes 6 + 2 + 1 = 9 bytes after the type byte.
static const char *const cl_tal_tent_formats[TAL_TENT_LAST + 1] = {
    "pd",    "p",    "pbbbb", "I",     "pl",    "",     "Ipbbb", "Ipbbb", "pbd",   "bppbb", "pd",   "psb",
    "p",     "I",    "pd",    "pl",    "",      "pl",   "pdbbbbbbb", "I", "p",     "p",     "",     "pb",
    "ppN",   "pp",   "pb",    "ppll",  "pl",    "I",    "I",     "pd",    "pdb",   "pb",    "pp",   "sssb",
    "sssss", "ss",   "p",     "s",     "pb",    "sssb", "sss",   "pp",    "pb",    "pbbbb", "pbb",  "ps",
    "ps",    "pd",   "ppss",  "p",     "ps",    "pl",   "p",     "pbb",   "pbb",   "pp",    "p",    "p",
    "bbbpp", "bbbpp", "bbbpp", "bbpp", "ppbbb",
};

// ---------------------------------------------------------------- small pieces

int CL_TalProtocol(void) { return tal_flag; }

void CL_SetTalProtocol(int value) { tal_flag = value; }

const char *CL_GetConfigString(int index)
{
    // The unsigned cast turns a negative index into a huge one, so one comparison covers both
    // ends. The pointer returned leads into the live table, and its text changes with the next
    // update of that slot.
    if ((unsigned)index >= (unsigned)TAL_MAX_CONFIGSTRINGS)
        return "";
    return tal_configstrings[index];
}

// Never null, but frames whose numbers differ by a multiple of the ring size share an entry, so a
// reader after one exact frame must compare serverframe and valid.
ClientPlayerState *CL_PlayerStateFrame(int frame)
{
    return &cl_playerstates[frame & CL_UPDATE_MASK];
}

void CL_Tal_GetFrameExtras(int *word, int *byteValue)
{
    *word = 0;
    *byteValue = 0;
    // Outside the Tal protocol the rings may still hold values from an earlier connection, so the
    // zeros set above stand.
    if (!tal_flag)
        return;
    *word = frame_sound_word[cl.frame.serverframe & CL_UPDATE_MASK];
    *byteValue = frame_sound_byte[cl.frame.serverframe & CL_UPDATE_MASK];
}

// A refused name is only logged here; the caller decides what follows. CL_Tal_ConfigStringChanged
// leaves the model null, while CL_Tal_Precache drops.
bool CL_ServerNameSafe(const char *name)
{
    if (Com_NameInGameFolders(name))
        return true;
    Com_DPrintf("Refused a name from the server outside the game folders: \"%s\"\n", name);
    return false;
}

// The read position moves beyond cursize only when a read asked for bytes that were not there;
// landing exactly on cursize is a complete message.
static bool Overran(void) { return net_message.readcount > net_message.cursize; }

static void CheckEnd(const char *name)
{
    if (Overran())
        Com_Error(ERR_DROP, "Tal: message ended inside %s", name);
}

void CL_Tal_CheckMessageEnd(const char *name) { CheckEnd(name); }

void CL_Tal_SkipBytes(int n)
{
    // Comparing with the bytes left avoids adding n to the position, which could overflow. If the
    // position is already past the end, the amount left is negative and even n = 0 drops.
    if (n < 0 || n > net_message.cursize - net_message.readcount)
        Com_Error(ERR_DROP, "Tal: bad length %d", n);
    net_message.readcount += n;
}

// ---------------------------------------------------------------- directions

static void BuildDirTable(void)
{
    if (dir_built)
        return;
    SV_BuildDirTable(dir_floats);
    // The bytes are written lowest first whatever the machine's own order: 1.0f, bits 0x3f800000,
    // becomes 00 00 80 3f.
    for (int i = 0; i < TAL_DIR_FLOATS; i++) {
        uint32_t bits;
        memcpy(&bits, &dir_floats[i], sizeof(bits));
        for (int b = 0; b < 4; b++)
            dir_bytes[i * 4 + b] = (uint8_t)(bits >> (8 * b));
    }
    dir_built = true;
}

// The byte form of the direction table, built on first use and shared; the caller gets the static
// buffer, not a copy.
const uint8_t *MSF_DirTable(void)
{
    BuildDirTable();
    return dir_bytes;
}

void MSF_DirFromIndex(int index, vec3_t out)
{
    // The index comes from a network byte, which can hold 250..255 although the table ends at 249.
    if ((unsigned)index >= (unsigned)TAL_NUM_DIRS)
        Com_Error(ERR_DROP, "MSF_ReadDir: out of range");
    BuildDirTable();
    for (int k = 0; k < 3; k++)
        out[k] = dir_floats[index * 3 + k];
}

// Picks the table direction with the largest dot product. A zero vector, or one with no positive
// product, gives index 0, and on a tie the lower index wins because the comparison is strict.
int MSF_DirToIndex(const vec3_t dir)
{
    BuildDirTable();
    float best = 0;
    int index = 0;
    for (int i = 0; i < TAL_NUM_DIRS; i++) {
        const float *t = &dir_floats[i * 3];
        float dot = dir[0] * t[0] + dir[1] * t[1] + dir[2] * t[2];
        if (dot > best) {
            best = dot;
            index = i;
        }
    }
    return index;
}

// ---------------------------------------------------------------- configstrings

void CL_Tal_ConfigStringChanged(int index)
{
    if ((unsigned)index >= (unsigned)TAL_MAX_CONFIGSTRINGS)
        return;
    const char *s = tal_configstrings[index];
    // Effect slots count from 1 on the other side: configstring 648 is effect 1 and 902 is effect
    // 255. None of the mirror ranges below is meant for them.
    if (index >= TCS_EFFECTS_FIRST && index <= TCS_EFFECTS_LAST)
        FX_SetEffectConfigString(index - (TCS_EFFECTS_FIRST - 1), s);

    // From here on, target is the slot in the protocol-34 mirror. Indexes 0..4 keep their number,
    // models and light styles are shifted, and what has no counterpart returns early.
    int target;
    if (index <= 4) {
        target = index;
    } else if (index == TCS_MAXCLIENTS) {
        Com_strlcpy(cl.configstrings[CS_MAXCLIENTS], s, CL_CONFIGSTRING_LEN);
        return;
    } else if (index > TCS_MODELS && index <= TCS_MODELS + CL_MAX_MODELS - 1) {
        // Map files, inline '*' models and empty names go to the mirror; an empty name has to, or
        // a removed model would stay there. Skipped names leave gaps in the mirror, which
        // CL_Tal_Precache allows for.
        if (s[0] != '*' && strncmp(s, "maps/", 5) && s[0])
            return;  // marrow model names stay in the Tal table
        target = index - (TCS_MODELS - CS_MODELS);
    } else if (index >= TCS_LIGHTS_FIRST && index <= TCS_LIGHTS_LAST) {
        target = index - (TCS_LIGHTS_FIRST - CS34_LIGHTS);
    } else {
        return;
    }
    Com_strlcpy(cl.configstrings[target], s, CL_CONFIGSTRING_LEN);
    if (target >= CS34_LIGHTS && target < CS34_LIGHTS + 256)
        CL_SetLightstyle(target - CS34_LIGHTS);
    // Before the level is prepared the name alone is enough, because CL_PrepRefresh registers the
    // whole table. Afterwards that pass is over, so a changed model must be registered here.
    if (target >= CS_MODELS && target <= CS34_MODELS_LAST && cl.refresh_prepped && s[0]) {
        int m = target - CS_MODELS;
        RefServerNames names;
        cl.model_draw[m] = CL_ServerNameSafe(s) ? R_RegisterModel(s) : nullptr;
        cl.model_clip[m] = s[0] == '*' ? CM_InlineModel(s) : nullptr;
    }
}

static void ParseConfigString(void)
{
    int index = MSG_ReadShort(&net_message);
    int code = MSG_ReadShort(&net_message);
    // The short after the index must be negative, which means the text follows in full. Past the
    // end the read gives -1 too, so a cut message gets through here and is caught by CheckEnd
    // below.
    if (code >= 0)
        Com_Error(ERR_DROP, "Tal: configstring dictionary code %d (Dravik has no dictionary)", code);
    const char *s = MSG_ReadString(&net_message);
    CheckEnd("svc_configstring");
    if ((unsigned)index >= (unsigned)TAL_MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
    // The Tal table is written first, because CL_Tal_ConfigStringChanged takes the new text from
    // there and not from an argument.
    Com_strlcpy(tal_configstrings[index], s, CL_CONFIGSTRING_LEN);
    CL_Tal_ConfigStringChanged(index);
    CL_SoundConfigStringChanged(index, tal_configstrings[index], 0);
    if (!cl.refresh_prepped) {
        int before = loading_counter++;
        // Of every 16 strings the first 8 may redraw the bar, and only those below the player
        // skins. The bar runs from 0.33 at index 0 to just under 0.66; index 707 gives about
        // 0.495.
        if ((before & 15) < 8 && index < TCS_PLAYERSKINS)
            SCR_SetLoadingProgress(index * 0.33f / TCS_PLAYERSKINS + 0.33f);
    }
}

// ---------------------------------------------------------------- serverdata

static void ParseServerData(void)
{
    // Commands still queued belong to the state before this message, so they run before that state
    // is cleared.
    Cbuf_Execute();
    IN_DiscardEvents();
    Com_DPrintf("Serverdata packet received (protocol 33).\n");
    CL_ClearState();
    // CL_ClearState does not stand in for these tables, which belong to this parser. Zeroed player
    // states have valid = 0, so no frame of the new level can take its delta from the old level's
    // ring.
    memset(tal_configstrings, 0, sizeof(tal_configstrings));
    memset(cl_playerstates, 0, sizeof(cl_playerstates));
    memset(frame_sound_byte, 0, sizeof(frame_sound_byte));
    memset(frame_sound_word, 0, sizeof(frame_sound_word));
    // Lets the welcome text show once more for the new level.
    welcome_shown = 0;
    cls.state = ca_connected;

    cls.server_protocol = MSG_ReadLong(&net_message);
    if (cls.server_protocol != PROTOCOL_TAL)
        Com_Error(ERR_DROP, "Server returned version %i, not %i", cls.server_protocol, PROTOCOL_TAL);
    cl.servercount = MSG_ReadLong(&net_message);
    cl.attractloop = MSG_ReadByte(&net_message) & 0xff;
    CL_SetGameType(MSG_ReadByte(&net_message) & 0xff);
    CL_ClearDemoBacklog();

    Com_strlcpy(cl.gamedir, MSG_ReadString(&net_message), sizeof(cl.gamedir));
    Cvar *game = Cvar_FindVar("game");
    const char *current = game && game->string ? game->string : "";
    // The cvar is set only on a real change, so a server with the same game folder does not
    // trigger whatever a set entails.
    if (strcmp(cl.gamedir, current))
        Cvar_Set("game", cl.gamedir);

    cl.playernum = MSG_ReadShort(&net_message);
    char levelname[CL_CONFIGSTRING_LEN];
    Com_strlcpy(levelname, MSG_ReadString(&net_message), sizeof(levelname));
    CheckEnd("svc_serverdata");
    // A player number of -1 prints no level line.
    if (cl.playernum != -1)
        CL_PrintLevelSeparator(levelname);
    // Configstrings from now on are only stored, until CL_Tal_Precache and CL_PrepRefresh have
    // loaded the level.
    cl.refresh_prepped = 0;
}

// ---------------------------------------------------------------- entity deltas

static const float ANGLE_BYTE_STEP = 360.0f / 256.0f;

// Lays the client's entity out as the shared reader expects. The reader changes only what the
// message sends, so a field left out here would come back from FromEntityState as zero.
static void ToEntityState(const ParseEntity *p, EntityState *e)
{
    memset(e, 0, sizeof(*e));
    e->number = p->number;
    VectorCopy(p->origin, e->origin);
    VectorCopy(p->angles, e->angles);
    // The client keeps the raw byte and the reader wants degrees: byte 64 becomes 90 degrees, and
    // FromEntityState turns 90 back into 64.
    e->extraAngle = (float)(p->modelindex3 & 0xff) * ANGLE_BYTE_STEP;
    e->modelIndex = p->modelindex;
    e->renderModelIndex = p->modelindex2;
    e->instanceId = p->frame;
    e->skin = (uint32_t)p->skinnum;
    e->effects = p->effects;
    e->renderFlags = p->renderfx;
    e->packedSolid = p->solid;
    e->sound = p->sound;
    e->soundFlags = p->modelindex4;
}

// The way back after reading. The number, old_origin, event and effect data are not touched here;
// CL_Tal_ParseDelta sets those itself.
static void FromEntityState(const EntityState *e, ParseEntity *p)
{
    VectorCopy(e->origin, p->origin);
    VectorCopy(e->angles, p->angles);
    // Rounding before the mask keeps repeated trips through degrees from drifting down by one.
    p->modelindex3 = (int)lroundf(e->extraAngle / ANGLE_BYTE_STEP) & 0xff;  // the raw byte
    p->modelindex = e->modelIndex;
    p->modelindex2 = e->renderModelIndex;
    p->frame = e->instanceId;
    p->skinnum = (int32_t)e->skin;
    p->effects = e->effects;
    p->renderfx = e->renderFlags;
    p->solid = e->packedSolid;
    p->sound = e->sound;
    p->modelindex4 = e->soundFlags;
}

int CL_Tal_ParseEntityBits(uint32_t *bits)
{
    return Delta_ReadEntityBits(&net_message, bits);
}

// Builds an entity from a base, or from zeros when from is null, and applies the fields that bits
// announces. The base must hold the state the server used, or unsent fields will be wrong.
void CL_Tal_ParseDelta(const ParseEntity *from, ParseEntity *to, int number, uint32_t bits)
{
    ParseEntity scratch;
    // Without a destination the fields are still read into a scratch entity, as the next command
    // starts after them.
    if (!to)
        to = &scratch;
    if (from) {
        *to = *from;
        VectorCopy(from->origin, to->old_origin);
    } else {
        memset(to, 0, sizeof(*to));
    }
    to->number = number;
    // An event belongs to one frame, so the base's event must not fire again.
    to->event = 0;
    // The base's effect data is carried over before reading, so the loops at the end replace only
    // the bytes and shorts this message sent.
    FX_EntityEffectCopy(from, to);

    EntityState state;
    ToEntityState(to, &state);
    DeltaReadInfo info;
    Delta_ReadEntity(&net_message, &state, number, bits, &info);
    FromEntityState(&state, to);
    for (int i = 0; i < info.eventCount; i++)
        FX_EntitySetEffectByte(to, i, info.eventCodes[i] & 0xff, state.eventParams[i]);
    for (int i = 0; i < EFFECT_SHORTS; i++)
        if (info.shortMask & (1 << i))
            FX_EntitySetEffectShort(to, i, state.effectShorts[i]);
}

static void ParseBaseline(void)
{
    // Remembers where the entity header starts, so the demo recorder gets the same bytes the
    // server sent, header included.
    int start = net_message.readcount;
    uint32_t bits;
    int number = CL_Tal_ParseEntityBits(&bits);
    if ((unsigned)number >= (unsigned)TAL_MAX_EDICTS)
        Com_Error(ERR_DROP, "Tal: baseline number %i", number);
    ClientEntity *cent = CL_GetClientEntity(number);
    CL_Tal_ParseDelta(nullptr, cent ? &cent->baseline : nullptr, number, bits);
    CheckEnd("svc_spawnbaseline");
    // An empty baseline is not worth recording, as an entity without one starts from zeros anyway.
    // Marrow entities may have no model index, so their flag counts too.
    if (cent && (cent->baseline.modelindex || (cent->baseline.renderfx & RF_MARROW)))
        CL_StoreBaseline(number, net_message.data + start, net_message.readcount - start);
}

// Adds one entity to the new frame and updates the lasting ClientEntity that interpolation reads.
// With bits 0 the old state is carried over unchanged.
void CL_Tal_DeltaEntity(ClientFrame *frame, int number, const ParseEntity *old, uint32_t bits)
{
    ClientEntity *cent;
    ParseEntity *state = CL_NextFrameEntity(frame, number, &cent);
    ParseEntity base;  // the old state may be this very ring entry
    if (old)
        base = *old;
    CL_Tal_ParseDelta(old ? &base : nullptr, state, number, bits);

    // A model change or a move of more than 512 units on one axis counts as a jump, and -99 makes
    // the next test fail. A step from 0 to 512 still interpolates; one to 600 does not.
    if (state->modelindex != cent->current.modelindex || state->modelindex2 != cent->current.modelindex2 ||
        fabs((double)state->origin[0] - cent->current.origin[0]) > 512 ||
        fabs((double)state->origin[1] - cent->current.origin[1]) > 512 ||
        fabs((double)state->origin[2] - cent->current.origin[2]) > 512)
        cent->serverframe = -99;
    // The entity is continuous only if it was also in the previous frame. If it was last seen in
    // frame 10 and this is 12, 10 is not 11, so prev becomes the new state and it appears in place
    // instead of sliding there.
    if (cent->serverframe != (int32_t)((uint32_t)cl.frame.serverframe - 1u)) {  // wraps, as the frame number may
        cent->trailcount = 1024;
        cent->prev = *state;
        cent->entry_frame = cl.frame.serverframe;
        VectorCopy(state->origin, cent->prev.origin);
        VectorCopy(state->origin, cent->lerp_origin);
    } else {
        cent->prev = cent->current;
    }
    cent->serverframe = cl.frame.serverframe;
    cent->current = *state;
}

// Merges the old frame's entities with the message's, both in rising number order. With old 3, 5,
// 9 and a message naming 5 and 7, entity 3 is copied, 5 gets its delta, 7 starts from its baseline
// and 9 is copied at the end.
void CL_Tal_ParsePacketEntities(const ClientFrame *oldframe, ClientFrame *newframe)
{
    newframe->first_entity = cl.parse_entities;
    newframe->num_entities = 0;
    int oldindex = 0, oldnum;
    const ParseEntity *oldstate = nullptr;
    // Steps to the next old entity, or to OLD_LIST_END when there is no old frame or it is used
    // up. The mask wraps the index, because a frame's entities may run over the end of the ring.
    auto advance = [&] {
        if (!oldframe || oldindex >= oldframe->num_entities) {
            oldnum = OLD_LIST_END;
            return;
        }
        oldstate = &cl_parse_entities[(oldframe->first_entity + oldindex) & (CL_MAX_PARSE_ENTITIES - 1)];
        oldnum = oldstate->number;
        oldindex++;
    };
    advance();

    for (;;) {
        uint32_t bits;
        int number = CL_Tal_ParseEntityBits(&bits);
        if (number < 0 || number >= TAL_MAX_EDICTS)
            Com_Error(ERR_DROP, "CL_ParsePacketEntities: bad number:%i", number);
        if (Overran())
            Com_Error(ERR_DROP, "CL_ParsePacketEntities: end of message");
        // Number 0 with no bits ends the list.
        if (!number && !bits)
            break;
        // Old entities the message passed over have not changed, but they must still be copied,
        // because each frame owns a full list.
        while (oldnum < number) {
            CL_Tal_DeltaEntity(newframe, oldnum, oldstate, 0);
            advance();
        }
        // A removed entity is skipped without a copy. Its ClientEntity keeps the old serverframe,
        // so if it returns later it counts as new and does not slide.
        if (bits & U_REMOVE) {
            if (oldnum == number)
                advance();
            else
                Com_Printf("U_REMOVE: oldnum != newnum\n");
            continue;
        }
        if (oldnum == number) {
            CL_Tal_DeltaEntity(newframe, number, oldstate, bits);
            advance();
        } else {
            // An entity not in the old frame is a delta from its baseline, or from zeros when it
            // has no ClientEntity.
            ClientEntity *cent = CL_GetClientEntity(number);
            ParseEntity base{};
            if (cent)
                base = cent->baseline;
            CL_Tal_DeltaEntity(newframe, number, &base, bits);
        }
    }
    // The message ended first, so the rest of the old list is unchanged and is carried over.
    while (oldnum != OLD_LIST_END) {
        CL_Tal_DeltaEntity(newframe, oldnum, oldstate, 0);
        advance();
    }
}

// ---------------------------------------------------------------- player state

// The game's movement types as the protocol-34 movement knows them.
static const int pm_type_map[8] = {PM34_NORMAL, PM34_SPECTATOR, PM34_SPECTATOR, PM34_DEAD,
                                   PM34_GIB, PM34_FREEZE, PM34_NORMAL, PM34_FREEZE};
static const float ANGLE16_STEP = 360.0f / 65536.0f;

// Joins the two halves of the client's player state into the reader's struct. As with entities,
// what is missing here would be lost as soon as the message leaves it unsent.
static void ToPlayerState(const PlayerState34 *ps, const ClientPlayerState *c, PlayerState *out)
{
    memset(out, 0, sizeof(*out));
    // The raw type is used because pm_type_map cannot be reversed: raw types 1 and 2 both become
    // PM34_SPECTATOR.
    out->pmType = c->pmTypeRaw;
    for (int k = 0; k < 3; k++) {
        out->pmOrigin[k] = ps->pmove.origin[k];
        out->pmVelocity[k] = ps->pmove.velocity[k];
        out->deltaAngles[k] = ps->pmove.delta_angles[k];
        out->viewAngles[k] = ps->viewangles[k];
        out->viewOffset[k] = ps->viewoffset[k];
        out->kickAngles[k] = ps->kick_angles[k];
        out->remoteViewAngles[k] = c->remoteViewAngles[k] * ANGLE16_STEP;
        out->remoteViewOrigin[k] = c->remoteViewOrigin[k];
    }
    out->pmFlags = ps->pmove.pm_flags;
    out->pmTime = ps->pmove.pm_time;
    out->gravity = ps->pmove.gravity;
    out->pmExtra = (uint8_t)c->pmExtra;
    out->auxAngles[0] = c->auxAngle;
    out->remoteViewActive = c->remoteViewActive;
    out->remoteViewParam = c->remoteViewParam;
    out->stateByteA = (uint8_t)c->stateByteA;
    out->stateByteB = (uint8_t)c->stateByteB;
    out->stateShort = (int16_t)c->stateShort;
    out->stateByteC = (uint8_t)c->stateByteC;
    out->stateByteD = (uint8_t)c->stateByteD;
    out->stateByteE = (uint8_t)c->stateByteE;
    for (int k = 0; k < 4; k++)
        out->blend[k] = ps->blend[k];
    out->fov = ps->fov;
    out->rdFlags = c->rdFlags;
    for (int k = 0; k < TAL_STATS; k++)
        out->stats[k] = ps->stats[k];
    out->pairBytes[0] = (uint8_t)c->pairBytes[0];
    out->pairBytes[1] = (uint8_t)c->pairBytes[1];
    out->stateByteF = (uint8_t)c->stateByteF;
    out->cinematicFreeze = (uint8_t)c->cinematicFreeze;
}

// Starts both halves of the new state from the delta base, lets the reader apply the changes, then
// splits the result again. Call it with newframe->serverframe already set, since that number picks
// the ring entry.
void CL_Tal_ParsePlayerstate(const ClientFrame *oldframe, ClientFrame *newframe)
{
    PlayerState34 *state = &newframe->playerstate;
    ClientPlayerState *c = CL_PlayerStateFrame(newframe->serverframe);
    if (oldframe) {
        *state = oldframe->playerstate;
        ClientPlayerState *p = CL_PlayerStateFrame(oldframe->serverframe);
        // If both frame numbers fall on one ring entry, the values are already in place. Otherwise
        // the entry may have been reused by another frame, and zeros are taken rather than that
        // frame's values.
        if (p != c) {
            if (!p->valid || p->serverframe != oldframe->serverframe)
                memset(c, 0, sizeof(*c));
            else
                *c = *p;
        }
    } else {
        memset(state, 0, sizeof(*state));
        memset(c, 0, sizeof(*c));
    }
    c->valid = 1;
    c->serverframe = newframe->serverframe;

    PlayerState ps;
    ToPlayerState(state, c, &ps);
    int instance = c->playerInstanceId;
    DeltaReadInfo info;
    // On failure the loop finds the lowest stat number beyond those the client stores and drops
    // with it.
    if (!Delta_ReadPlayerState(&net_message, &ps, &instance, &info)) {
        for (int i = TAL_STATS; i < 32; i++)
            if (info.statMask & (1u << i))
                Com_Error(ERR_DROP, "Tal: stat %d", i);
    }
    uint32_t flags = info.flags;

    c->playerInstanceId = instance & 0xffff;
    c->stateByteA = ps.stateByteA;
    c->stateByteB = ps.stateByteB;
    c->stateShort = ps.stateShort;
    c->stateByteC = ps.stateByteC;
    c->stateByteD = ps.stateByteD;
    c->stateByteE = ps.stateByteE;
    if (flags & PS_UNSENT_SHORT)
        c->flag20Short = info.unsentShort;
    // An unsent type leaves the mapped one copied from the base. Raw types outside 0..7 become
    // PM34_FREEZE instead of reading past the map.
    if (flags & PS_PMTYPE) {
        c->pmTypeRaw = ps.pmType;
        state->pmove.pm_type = (unsigned)ps.pmType < 8 ? pm_type_map[ps.pmType] : PM34_FREEZE;
    }
    for (int k = 0; k < 3; k++) {
        state->pmove.origin[k] = ps.pmOrigin[k];
        state->pmove.velocity[k] = ps.pmVelocity[k];
        state->pmove.delta_angles[k] = ps.deltaAngles[k];
    }
    state->pmove.pm_time = ps.pmTime;
    state->pmove.pm_flags = ps.pmFlags;
    state->pmove.gravity = ps.gravity;
    c->pmExtra = ps.pmExtra;
    state->pmove.extra = ps.pmExtra;
    // Overrides the mapped type in every frame of an attract loop, while pmTypeRaw keeps what the
    // server sent so that later deltas stay right.
    if (cl.attractloop)
        state->pmove.pm_type = PM34_FREEZE;

    for (int k = 0; k < 3; k++) {
        state->viewoffset[k] = ps.viewOffset[k];
        state->viewangles[k] = ps.viewAngles[k];
        state->kick_angles[k] = ps.kickAngles[k];
        // Back to the 16-bit unit for storage: 90 degrees is 16384. The cast wraps 180 degrees to
        // -32768, which is the same direction.
        c->remoteViewAngles[k] = (int16_t)lroundf(ps.remoteViewAngles[k] / ANGLE16_STEP);
        c->remoteViewOrigin[k] = (int16_t)ps.remoteViewOrigin[k];
    }
    c->remoteViewActive = ps.remoteViewActive;
    c->remoteViewParam = ps.remoteViewParam;
    c->auxAngle = ps.auxAngles[0];
    for (int k = 0; k < 4; k++)
        state->blend[k] = ps.blend[k];
    state->fov = ps.fov;
    // The Tal half keeps whole degrees only, so 90.5 is stored as 90 here and as 90.5 in the
    // protocol-34 half.
    c->fov = (int)ps.fov;
    c->rdFlags = ps.rdFlags;
    // Only the lowest flag goes to the protocol-34 half; the full set stays in c->rdFlags.
    state->rdflags = ps.rdFlags & 1;
    for (int k = 0; k < TAL_STATS; k++) {
        state->stats[k] = ps.stats[k];
        c->stats[k] = ps.stats[k];
    }
    c->cinematicFreeze = ps.cinematicFreeze;

    int slot = newframe->serverframe & CL_UPDATE_MASK;
    // These two values live outside both state structs, so they are carried from the base's slot
    // by hand. Without a base they start at 0, and a flag replaces them with the value just read.
    int oldslot = oldframe ? oldframe->serverframe & CL_UPDATE_MASK : -1;
    frame_sound_byte[slot] = oldslot >= 0 ? frame_sound_byte[oldslot] : 0;
    frame_sound_word[slot] = oldslot >= 0 ? frame_sound_word[oldslot] : 0;
    if (flags & PS_FRAME_BYTE)
        frame_sound_byte[slot] = ps.frameExtraByte;
    if (flags & PS_FRAME_SHORT)
        frame_sound_word[slot] = ps.frameExtraShort;
    c->pairBytes[0] = ps.pairBytes[0];
    c->pairBytes[1] = ps.pairBytes[1];
    c->stateByteF = ps.stateByteF;
    c->frameExtraByte = frame_sound_byte[slot];
    c->frameExtraShort = frame_sound_word[slot];
    V_ApplyViewFlags(c, flags);
}

// ---------------------------------------------------------------- frames

static bool ShowNet(int level) { return Cvar_VariableValue("cl_shownet") >= level; }

static void ShowNetCommand(const char *name)
{
    // The command byte has already been read, so its own offset is one less than the read
    // position.
    if (ShowNet(2))
        Com_Printf("%3i:%s\n", net_message.readcount - 1, name);
}

// Reads a whole frame into cl.frame: header, area bits, player state, then entities. The last two
// come with their own command bytes in that fixed order, which is why ParseCommand refuses those
// commands elsewhere.
void CL_Tal_ParseFrame(void)
{
    memset(&cl.frame, 0, sizeof(cl.frame));
    cl.frame.serverframe = MSG_ReadLong(&net_message);
    cl.frame.deltaframe = MSG_ReadLong(&net_message);
    // One frame is 100 ms, so frame 25 is at 2500.
    cl.frame.servertime = (int32_t)((uint32_t)cl.frame.serverframe * 100u);  // wraps, as a hostile frame number may
    float gametime = MSG_ReadFloat(&net_message);
    CL_MarrowSetClock(cl.frame.serverframe, gametime);
    if (ShowNet(3))
        Com_Printf("   frame:%i  delta:%i  time:%.1f\n", cl.frame.serverframe, cl.frame.deltaframe, gametime);

    ClientFrame *old = CL_FrameDeltaBase();
    if (!old)
        CL_FlushMarrowReliable();  // a frame without a base lets the recorder start

    int len = MSG_ReadByte(&net_message) & 0xff;
    // The length byte can say up to 255, but the buffer is filled with at most 32 bytes.
    if (len > TAL_AREABITS_MAX)
        Com_Error(ERR_DROP, "Tal: areabits length %d", len);
    MSG_ReadData(&net_message, cl.frame.areabits, len);

    if (MSG_ReadByte(&net_message) != TAL_SVC_PLAYERINFO)
        Com_Error(ERR_DROP, "CL_ParseFrame: not playerinfo");
    ShowNetCommand(cl_tal_svc_names[TAL_SVC_PLAYERINFO]);
    CL_Tal_ParsePlayerstate(old, &cl.frame);

    if (MSG_ReadByte(&net_message) != TAL_SVC_PACKETENTITIES)
        Com_Error(ERR_DROP, "CL_ParseFrame: not packetentities");
    ShowNetCommand(cl_tal_svc_names[TAL_SVC_PACKETENTITIES]);
    CL_Tal_ParsePacketEntities(old, &cl.frame);
    // The check comes before CL_StoreFrame, so a frame that was cut short is never stored.
    CheckEnd("svc_frame");

    // The frame had to be parsed in full to find its end; if it is not stored, it causes no
    // prediction check and no events.
    if (!CL_StoreFrame())
        return;
    // The prediction check runs only when prediction is on and the server has not switched it off
    // for this frame.
    if (Cvar_VariableValue("cl_predict") != 0 && !(cl.frame.playerstate.pmove.pm_flags & PMF_NO_PREDICTION))
        CL_CheckPredictionError();
    CL_ParseFrameEvents(&cl.frame);
}

// ---------------------------------------------------------------- skipped commands

void CL_Tal_SkipTempEntity(const char *format)
{
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case 'p':
            CL_Tal_SkipBytes(6);
            break;
        case 'd': {
            if (net_message.readcount >= net_message.cursize)
                Com_Error(ERR_DROP, "Tal: bad length %d", 1);
            int d = MSG_ReadByte(&net_message) & 0xff;
            // The direction is checked even though it is skipped, so a bad index drops with
            // effects off as well.
            if (d >= TAL_NUM_DIRS)
                Com_Error(ERR_DROP, "MSF_ReadDir: out of range");
            break;
        }
        case 'b':
            CL_Tal_SkipBytes(1);
            break;
        case 's':
            CL_Tal_SkipBytes(2);
            break;
        case 'l':
            CL_Tal_SkipBytes(4);
            break;
        case 'N': {
            if (net_message.readcount >= net_message.cursize)
                Com_Error(ERR_DROP, "Tal: bad length %d", 1);
            // A count byte, then three bytes for each item: a count of 4 skips 12 more.
            int n = MSG_ReadByte(&net_message) & 0xff;
            CL_Tal_SkipBytes(3 * n);
            break;
        }
        case 'I': {
            // The kind byte picks how many bytes follow it, so kind 2 takes 15 more. It must be
            // tested before it indexes this table.
            static const int impact_bytes[4] = {12, 6, 15, 13};
            if (net_message.readcount >= net_message.cursize)
                Com_Error(ERR_DROP, "Tal: bad length %d", 1);
            int kind = MSG_ReadByte(&net_message) & 0xff;
            if (kind > 3)
                Com_Error(ERR_DROP, "Tal: impact kind %d", kind);
            CL_Tal_SkipBytes(impact_bytes[kind]);
            break;
        }
        default:
            break;
        }
    }
}

// Unlike MSG_ReadByte alone, this drops at the end of the message, so -1 can never be taken for a
// flag byte with all bits set.
static int ReadSkipByte(void)
{
    if (net_message.readcount >= net_message.cursize)
        Com_Error(ERR_DROP, "Tal: bad length %d", 1);
    return MSG_ReadByte(&net_message) & 0xff;
}

const char *CL_Tal_TempEntityFormat(int type)
{
    return type >= 0 && type <= TAL_TENT_LAST ? cl_tal_tent_formats[type] : "";
}

void CL_Tal_ParseEffect(void)
{
    // Kept so that a failed parse can be rewound and walked again field by field.
    int start = net_message.readcount;
    if (FX_Enabled()) {
        FX_ParseEffect();  // starts nothing from a payload cut short
        if (net_message.readcount <= net_message.cursize)
            return;
        net_message.readcount = start;  // the skip below names the field that ran out
    }
    ReadSkipByte();  // the effect
    int flags = ReadSkipByte();
    // The first three bits are tested in order and only one branch applies, so 0x1 wins over 0x2.
    // With 0x4 the payload is 4 bytes, or 6 when 0x8 is set as well.
    if (flags & 0x1) {
        CL_Tal_SkipBytes(6);
    } else if (flags & 0x2) {
        CL_Tal_SkipBytes(2);
    } else if (flags & 0x4) {
        CL_Tal_SkipBytes(2);
        if (flags & 0x8)
            CL_Tal_SkipBytes(2);
        CL_Tal_SkipBytes(2);
    }
    if (!(flags & 0x80))
        return;
    // Bytes taken by each bit of the second flag byte, which is there only with 0x80. A value of
    // 0x05 skips 2 + 6 = 8 bytes.
    static const int flags2_bytes[8] = {2, 1, 6, 6, 6, 6, 2, 1};
    int flags2 = ReadSkipByte();
    for (int i = 0; i < 8; i++)
        if (flags2 & (1 << i))
            CL_Tal_SkipBytes(flags2_bytes[i]);
}

// Reads past three counted lists of a string and a long each; a first byte other than 1 has no
// lists after it.
static void SkipEquip(void)
{
    if ((MSG_ReadByte(&net_message) & 0xff) != 1)
        return;
    // Testing for the end in both loops stops a cut message from running through up to 255 empty
    // reads a list; the caller's end check then drops.
    for (int list = 0; list < 3 && !Overran(); list++) {
        int count = MSG_ReadByte(&net_message) & 0xff;
        for (int i = 0; i < count && !Overran(); i++) {
            MSG_ReadString(&net_message);
            MSG_ReadLong(&net_message);
        }
    }
}

static void SkipDownload(void)
{
    int size = MSG_ReadShort(&net_message);
    CL_Tal_SkipBytes(1);  // the percentage
    // A size of 0 or below means that no data follows the percentage byte.
    if (size > 0)
        CL_Tal_SkipBytes(size);
}

// ---------------------------------------------------------------- the other commands

static void ParseNamePrint(void)
{
    int slot = MSG_ReadByte(&net_message) & 0xff;
    int team = MSG_ReadByte(&net_message) & 0xff;
    const char *text = MSG_ReadString(&net_message);
    // Ignoring comes after all three reads, since the next command begins behind the text.
    if (HUD_Ignored(slot))
        return;
    char name[CL_CONFIGSTRING_LEN] = "?";
    if (slot < TAL_MAX_CLIENTS) {
        const char *info = tal_configstrings[TCS_PLAYERSKINS + slot];
        // The name is the part of the client info before the backslash: "Joe\male/grunt" gives
        // "Joe". Slots from 32 up have no client info and show "?".
        size_t n = strcspn(info, "\\");
        if (n > sizeof(name) - 1)
            n = sizeof(name) - 1;
        memcpy(name, info, n);
        name[n] = 0;
    }
    if (team)
        Com_Printf("(%s) : %s", name, text);
    else
        Com_Printf("%s : %s", name, text);
}

static void ParseMarrow(bool reliable)
{
    int len = MSG_ReadShort(&net_message);
    // A length read past the end is -1 and is refused here as well. After this test the handlers
    // can be given the message buffer directly.
    if (len < 0 || len > net_message.cursize - net_message.readcount)
        Com_Error(ERR_DROP, "Bad Marrow %s packet", reliable ? "reliable" : "unreliable");
    const byte *data = net_message.data + net_message.readcount;
    int start = net_message.readcount;
    if (reliable) {
        // Reliable data is also logged for the demo recorder, which needs it when a recording
        // starts later; per-frame data is not.
        CL_StoreMarrowReliable(data, len);
        CL_ParseMarrowReliable(data, len);
    } else {
        CL_ParseMarrowFrame(data, len);
    }
    // The position is set from the length in the message, not from how much the handler used, so
    // the next command is found either way.
    net_message.readcount = start + len;
}

// Team colours come as runs until n slots are covered. With n = 5, code 0x82 with 3 and 6 gives
// slots 3..6 team 2, and code 0x01 with 9 gives slot 9 team 1.
static void ParsePlayerNameCols(void)
{
    int n = MSG_ReadByte(&net_message) & 0xff;
    int covered = 0;
    while (covered < n) {
        int code = MSG_ReadByte(&net_message);
        if (code == -1 || Overran())
            Com_Error(ERR_DROP, "Tal: svc_playernamecols ended early");
        int first = MSG_ReadByte(&net_message) & 0xff;
        int last = first, count = 1;
        if (code & 0x80) {
            last = MSG_ReadByte(&net_message) & 0xff;
            count = last - first + 1;
            // A backward range still counts as one slot, so each pass brings the loop nearer its
            // end.
            if (count < 1)
                count = 1;
        }
        HUD_SetClientTeamRange(first, last, code & 0x7f);
        covered += count;
    }
}

static void ParseStringPackagePrint(int cmd)
{
    int id = MSG_ReadShort(&net_message) & 0xffff;
    // Command 37 has a 16-bit payload length, 36 and 39 a single byte. A negative 16-bit length is
    // refused below.
    int len = cmd == 37 ? MSG_ReadShort(&net_message) : (MSG_ReadByte(&net_message) & 0xff);
    if (len < 0 || len > net_message.cursize - net_message.readcount)
        Com_Error(ERR_DROP, "Tal: bad length %d", len);
    CL_PrintStringPackage(id, net_message.data + net_message.readcount, len, cmd == 39);
    net_message.readcount += len;
}

static void ParseCulledEvent(void)
{
    int event = MSG_ReadByte(&net_message) & 0xff;
    int param = MSG_ReadByte(&net_message) & 0xff;
    int distance = MSG_ReadByte(&net_message) & 0xff;
    int index = MSG_ReadByte(&net_message) & 0xff;
    vec3_t dir;
    // Cut messages end here too: a missing index byte reads as 255, which is outside the 250
    // directions.
    MSF_DirFromIndex(index, dir);
    FX_CulledEvent(event, param, distance, dir);
}

// The first line of text, cut to fit out.
static void FirstLine(const char *text, char *out, size_t size)
{
    size_t n = strcspn(text, "\r\n");
    // size must be at least 1, because one byte is kept for the terminator.
    if (n >= size)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// The drop's reason is a string-package id. A package this client lacks (another language,
// a mod's server) would leave only the number: the server's plain print before the drop, or
// the plain line, says it instead.
[[noreturn]] static void ServerDisconnected(unsigned id)
{
    // The high byte of the id is the package: 0x0312 is in package 3.
    const char *text = SP_GetPackage((int)(id >> 8)) ? SP_GetText(id) : "";
    if (!text[0]) {
        // The start value is above any 16-bit id, so the first unknown id is logged. Repeats of
        // the same id, as on reconnect attempts, stay quiet until another one comes.
        static unsigned reported = 0x10000;
        if (id != reported)
            Com_DPrintf("Server disconnected: string 0x%04x is in no loaded package\n", id);
        reported = id;
        text = last_print;
    }
    char reason[LAST_PRINT_MAX];
    FirstLine(text, reason, sizeof(reason));
    if (reason[0])
        Com_Error(ERR_DISCONNECT, "Server disconnected (%s)\n", reason);
    Com_Error(ERR_DISCONNECT, "Server disconnected\n");
}

// Runs one command whose byte is already read. Each case must consume its whole payload, used or
// not, since the next byte is taken as a command.
static void ParseCommand(int cmd)
{
    switch (cmd) {
    case 1: {
        int type = MSG_ReadByte(&net_message) & 0xff;
        if (type > TAL_TENT_LAST)
            Com_Error(ERR_DROP, "Tal: temp entity type %d", type);
        if (FX_Enabled())
            CL_ParseTempEntity(type);
        else
            CL_Tal_SkipTempEntity(cl_tal_tent_formats[type]);
        break;
    }
    case 2:
        HUD_SetLayoutString(MSG_ReadString(&net_message));
        break;
    case 4:
        CL_ParseSoundInfo(MSG_ReadByte(&net_message) & 0xff);
        break;
    case 5:
        CL_Tal_ParseEffect();
        break;
    case 6:
        SkipEquip();
        break;
    case 7:
        break;
    case 8:
        // Needs no break, as ServerDisconnected does not return.
        ServerDisconnected((unsigned)MSG_ReadShort(&net_message) & 0xffff);
    case 9:
        CL_ServerReconnect();
        break;
    case 10:
        CL_ParseStartSoundPacket();
        break;
    case 11: {
        // This byte is read only to get to the text.
        MSG_ReadByte(&net_message);
        const char *text = MSG_ReadString(&net_message);
        Com_Printf("%s", text);
        // Kept for ServerDisconnected, in case the reason id of a drop in this same message has no
        // text here.
        FirstLine(text, last_print, sizeof(last_print));
        break;
    }
    case 12:
        ParseNamePrint();
        break;
    case 13: {
        const char *text = MSG_ReadString(&net_message);
        Com_DPrintf("stufftext: %s\n", text);
        CL_StuffText(text);
        break;
    }
    case 14:
        ParseServerData();
        break;
    case 15:
        ParseConfigString();
        break;
    case 16:
        ParseBaseline();
        break;
    case 17:
        SCR_CenterPrint(MSG_ReadString(&net_message));
        break;
    case 18:
        SCR_CenterPrintSubtitle(CL_StringPackageText(MSG_ReadShort(&net_message) & 0xffff));
        break;
    case 19:
        SkipDownload();
        break;
    case 20:
    case 21:
    case 22:
        Com_Error(ERR_DROP, "Out of place frame data");
    case 23:
        CL_Tal_ParseFrame();
        break;
    case 24:
        ParseCulledEvent();
        break;
    case 25: {
        int value = MSG_ReadShort(&net_message);
        MSG_ReadByte(&net_message);
        HUD_DamageTexture(value);
        break;
    }
    case 26:
        ParseMarrow(true);
        break;
    case 27:
        ParseMarrow(false);
        break;
    case 28:
        CL_Player_ParseRic();
        break;
    case 29:
        CL_Player_RestartPrediction();
        break;
    case 30:
        CL_Player_ParseRebuild();
        break;
    case 31:
        HUD_SetCountdown(MSG_ReadLong(&net_message));
        break;
    case 32: {
        // Read into locals one at a time, because C++ does not fix the order in which call
        // arguments are evaluated.
        int a = MSG_ReadShort(&net_message);
        int b = MSG_ReadShort(&net_message);
        int c = MSG_ReadByte(&net_message);
        SCR_SetCinematicText(a, b, c, MSG_ReadString(&net_message));
        break;
    }
    case 33:
        ParsePlayerNameCols();
        break;
    case 34:
        CL_PrintStringPackage(MSG_ReadShort(&net_message) & 0xffff, nullptr, 0, 0);
        break;
    case 35: {
        int index = MSG_ReadShort(&net_message);
        if ((unsigned)index >= (unsigned)TAL_MAX_CONFIGSTRINGS)
            Com_Error(ERR_DROP, "Tal: removeconfigstring %d", index);
        // Removal empties the slot first, then tells the mirror and the sound side, which frees
        // the sound because of the 1.
        tal_configstrings[index][0] = 0;
        CL_Tal_ConfigStringChanged(index);
        CL_SoundConfigStringChanged(index, "", 1);
        break;
    }
    case 36:
    case 37:
    case 39:
        ParseStringPackagePrint(cmd);
        break;
    case 38:
        // An empty text does not use up the one showing, so a later command can still show it.
        // Only new serverdata clears welcome_shown.
        if (!welcome_shown && tal_configstrings[TCS_WELCOME][0]) {
            SCR_CenterPrint(tal_configstrings[TCS_WELCOME]);
            tal_configstrings[TCS_WELCOME][0] = 0;
            welcome_shown = 1;
        }
        break;
    case 40:
        SCR_ClearOverlays();
        break;
    }
}

void CL_Tal_ParseServerMessage(void)
{
    if (Cvar_VariableValue("cl_shownet") == 1)
        Com_Printf("%i ", net_message.cursize);
    else if (ShowNet(2))
        Com_Printf("------------------\n");
    if (Overran())
        Com_Error(ERR_DROP, "CL_ParseServerMessage: Bad server message");
    // A drop may quote only a print from its own message, not an old chat or status line.
    last_print[0] = 0;
    for (;;) {
        int cmd = MSG_ReadByte(&net_message);
        // The read gives -1 when the message is used up exactly, which is the normal end.
        if (cmd == -1) {
            CL_AddNetgraph();
            return;
        }
        // This test also guards the name table below, which has no entry above TAL_SVC_LAST.
        if (cmd == 0 || cmd == 3 || cmd > TAL_SVC_LAST)
            Com_Error(ERR_DROP, "CL_ParseServerMessage: Illegible server message %d", cmd);
        // Printed before the command runs, so the log names the command even if it drops.
        ShowNetCommand(cl_tal_svc_names[cmd]);
        ParseCommand(cmd);
        CheckEnd(cl_tal_svc_names[cmd]);
    }
}

// ---------------------------------------------------------------- precache

void CL_Tal_Precache(int spawncount)
{
    const char *map = cl.configstrings[CS_MODELS + 1];
    unsigned checksum;
    if (!CL_ServerNameSafe(map))
        Com_Error(ERR_DROP, "Couldn't load %s", map);
    CM_LoadMap(map, true, &checksum);
    const char *local = CM_LoadedCheckstring();  // made as the map was read, not read again
    if (map[0] && local[0]) {
        const char *server = tal_configstrings[TCS_MAPCHECK];
        // A different map only gives a warning, and loading goes on.
        if (strcmp(local, server))
            Com_Printf("WARNING: local map differs from the server's (%s != %s)\n", local, server);
        else
            Com_DPrintf("Map checkstring: %s\n", local);
    }
    CL_Tal_RegisterSounds();
    CL_PrepRefresh();
    // RegisterModels stops at the first gap, and Marrow names leave gaps in the mirror. With "*1"
    // in slot 2, nothing in 3 and "*2" in 4, slot 4 is registered only here.
    for (int i = CS_MODELS + 1; i <= CS34_MODELS_LAST; i++) {
        const char *s = cl.configstrings[i];
        int m = i - CS_MODELS;
        if (s[0] != '*' || cl.model_draw[m])
            continue;
        cl.model_draw[m] = R_RegisterModel(s);
        cl.model_clip[m] = CM_InlineModel(s);
    }
    CL_MarrowBeginLevel();
    CL_QueueProtocolCmd(Com_FormatTemp("sv_precache %i", spawncount));
}

// ---------------------------------------------------------------- scene

void CL_DecodeSolid(int packed, vec3_t mins, vec3_t maxs)
{
    uint32_t p = (uint32_t)packed;
    float x = (float)(p & 0xff), y = (float)((p >> 8) & 0xff);
    float zd = (float)((p >> 16) & 0xff), zu = (float)(p >> 24);
    mins[0] = -x;
    mins[1] = -y;
    mins[2] = -zd;
    maxs[0] = x;
    maxs[1] = y;
    maxs[2] = zu - 128;
}

// Shows an entity's box as an upright beam through its origin, from the bottom to the top of the
// box. The frame field carries the x half-size, or 16 when that is 4 or less.
static void AddBoundingBeam(const ParseEntity *s)
{
    vec3_t mins, maxs;
    CL_DecodeSolid(s->solid, mins, maxs);
    SceneEntity beam{};
    beam.origin[0] = beam.old_origin[0] = s->origin[0];
    beam.origin[1] = beam.old_origin[1] = s->origin[1];
    beam.origin[2] = s->origin[2] + mins[2];
    beam.old_origin[2] = s->origin[2] + maxs[2];
    beam.frame = maxs[0] > 4 ? (int)maxs[0] : 16;
    beam.skin_number = 242;
    beam.alpha = 0.45f;
    beam.render_flags = 0xa0;
    V_AddEntity(&beam);
}

// Builds the scene from a frame's entity list: position by interpolation, then effects, then one
// route for drawing. Inline map models go first, Marrow models next, and plain entities are added
// only while Marrow is inactive.
void CL_Tal_AddPacketEntities(ClientFrame *frame)
{
    CL_MarrowFrameCount();
    for (int k = 0; k < frame->num_entities; k++) {
        const ParseEntity *s = &cl_parse_entities[(frame->first_entity + k) & (CL_MAX_PARSE_ENTITIES - 1)];
        // The range test must come before CL_GetClientEntity, since the result is used below
        // without a null test.
        if (s->number < 1 || s->number >= CL_ClientEntityCount() || (s->renderfx & RF_BEAM_HIDDEN))
            continue;
        bool own = s->number == cl.playernum + 1;
        // The player's own entity is drawn only as a Marrow model; otherwise it is left out of the
        // view.
        if (own && !((s->renderfx & RF_MARROW) && CL_MarrowActive()))
            continue;
        ClientEntity *cent = CL_GetClientEntity(s->number);
        SceneEntity ent{};
        if (s->renderfx & RF_NO_LERP) {
            VectorCopy(cent->current.origin, ent.origin);
        } else {
            // With prev 100, current 140 and lerpfrac 0.25 the entity is drawn at 110.
            // CL_Tal_DeltaEntity sets prev to the new state for a jump, so this then gives the new
            // position.
            for (int i = 0; i < 3; i++)
                ent.origin[i] = cent->prev.origin[i] + cl.lerpfrac * (cent->current.origin[i] - cent->prev.origin[i]);
        }
        VectorCopy(ent.origin, ent.old_origin);
        CL_MarrowLerpEntity(&ent, s);
        const int16_t *shorts;
        if ((s->effects & EF_EFFECT_SHORTS) && (shorts = FX_EntityEffectState(s))) {
            // When the last four shorts are all zero the effect state only turns the entity;
            // otherwise they describe bolt-ons.
            if (!shorts[4] && !shorts[5] && !shorts[6] && !shorts[7])
                FX_EntityEffectAngles(s, ent.angles, ent.angles);
            else
                CL_MarrowAddBoltOns(shorts);
        }
        // An inline map model needs nothing from Marrow, so it is added here and the entity is
        // finished, even when its model handle is missing.
        if (s->modelindex >= 1 && s->modelindex <= 255 && tal_configstrings[TCS_MODELS + s->modelindex][0] == '*') {
            ent.model = cl.model_draw[s->modelindex];
            if (ent.model)
                V_AddEntity(&ent);
            continue;
        }
        if (!s->modelindex && !s->modelindex2 && !(s->renderfx & RF_MARROW))
            continue;
        if ((s->renderfx & RF_MARROW) && CL_MarrowAddEntity(&ent, s, own))
            continue;
        if (CL_MarrowActive())
            continue;
        V_AddEntity(&ent);
        if (s->modelindex == 255 && s->solid != 0 && s->solid != 31)
            AddBoundingBeam(s);
    }
}

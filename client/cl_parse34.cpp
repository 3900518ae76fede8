// The protocol-34 client parser: server commands, entity and player-state deltas, frames,
// configstrings with the per-player client information, and the level's sound registration.
#include "client/cl_parse.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_conn.h"
#include "client/cl_record.h"
#include "client/cl_sound.h"
#include "client/cl_tal_glue.h"
#include "client/client.h"
#include "client/screen.h"
#include "client/effects/fx.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// ParseServerData drops the connection for any other version unless Com_ServerState() is non-zero,
// which is how a stream with protocol 26 can reach CL_ParseFrame.
static const int PROTOCOL_34 = 34;
static const int PROTOCOL_26 = 26;  // its frames carry no suppress count
// Highest command number with a name. It sizes cl_svc_names and bounds each lookup there, so a new
// command needs both changed together.
static const int SVC_LAST = 20;
static const int SVC_PLAYERINFO = 17;
static const int SVC_PACKETENTITIES = 18;
static const int AREABITS_MAX = 32;
// Stands in for the entity number once the old list has run out. It must exceed any number a short
// can hold, so that the merge in CL_ParsePacketEntities treats the old list as lying past whatever
// the message names.
static const int OLD_LIST_END = 99999;

// Configstring slots.
static const int CS_STATUSBAR = 5;
static const int CS_STATUSBAR_LAST = 28;
static const int CS_SOUNDS = 288;
static const int CS_IMAGES = 544;
static const int CS_LIGHTS = 800;
static const int CS_LIGHTS_LAST = 1055;
static const int CS_PLAYERSKINS_LAST = 1567;

// Entity header bits.
static const uint32_t E_ORIGIN1 = 0x1, E_ORIGIN2 = 0x2, E_ANGLE2 = 0x4, E_ANGLE3 = 0x8;
// E_MOREBITS1, 2 and 3 are the top bits of the first, second and third header byte; each says that
// one more byte follows.
static const uint32_t E_FRAME8 = 0x10, E_EVENT = 0x20, E_REMOVE = 0x40, E_MOREBITS1 = 0x80;
static const uint32_t E_NUMBER16 = 0x100, E_ORIGIN3 = 0x200, E_ANGLE1 = 0x400, E_MODEL = 0x800;
static const uint32_t E_RENDERFX8 = 0x1000, E_EFFECTS8 = 0x4000, E_MOREBITS2 = 0x8000;
static const uint32_t E_SKIN8 = 0x10000, E_FRAME16 = 0x20000, E_RENDERFX16 = 0x40000;
static const uint32_t E_EFFECTS16 = 0x80000, E_MODEL2 = 0x100000, E_MODEL3 = 0x200000;
static const uint32_t E_MODEL4 = 0x400000, E_MOREBITS3 = 0x800000, E_OLDORIGIN = 0x1000000;
static const uint32_t E_SKIN16 = 0x2000000, E_SOUND = 0x4000000, E_SOLID = 0x8000000;
static const int EF_SPARKLE = 0x20000;
static const int EV_PLAYER_TELEPORT = 6, EV_OTHER_TELEPORT = 7;

// Player-state bits.
static const int PS_M_TYPE = 0x1, PS_M_ORIGIN = 0x2, PS_M_VELOCITY = 0x4, PS_M_TIME = 0x8;
static const int PS_M_FLAGS = 0x10, PS_M_GRAVITY = 0x20, PS_M_DELTA_ANGLES = 0x40;
static const int PS_VIEWOFFSET = 0x80, PS_VIEWANGLES = 0x100, PS_KICKANGLES = 0x200;
static const int PS_BLEND = 0x400, PS_FOV = 0x800, PS_WEAPONINDEX = 0x1000, PS_WEAPONFRAME = 0x2000;
static const int PS_RDFLAGS = 0x4000;
static const int PMF_NO_PREDICTION = 0x40;

// Indexed by the command byte, so the order must match the case numbers in ParseCommand.
static const char *const cl_svc_names[SVC_LAST + 1] = {
    "svc_bad", "svc_muzzleflash", "svc_muzzlflash2", "svc_temp_entity", "svc_layout", "svc_inventory",
    "svc_nop", "svc_disconnect", "svc_reconnect", "svc_sound", "svc_print", "svc_stufftext",
    "svc_serverdata", "svc_configstring", "svc_spawnbaseline", "svc_centerprint", "svc_download",
    "svc_playerinfo", "svc_packetentities", "svc_deltapacketentities", "svc_frame",
};

// Reads are not checked one by one; callers test this after a group of them. Standing exactly at
// the end is no overrun, since a message normally finishes there.
static bool Overran(void) { return net_message.readcount > net_message.cursize; }

// Level 1 prints message sizes, 2 and up the commands with their offsets, and exactly 3 also the
// entity merge.
static int ShowNetLevel(void) { return Cvar_ToInt(Cvar_VariableValue("cl_shownet")); }

void CL_ShowNet(int cmd)
{
    // The read position has already moved past the command byte, hence the - 1 in these offsets.
    if (cmd < 0)
        Com_Error(ERR_DROP, "%3i: unexpected message end", net_message.readcount - 1);
    if (ShowNetLevel() < 2)
        return;
    if (cmd <= SVC_LAST)
        Com_Printf("%3i:%s\n", net_message.readcount - 1, cl_svc_names[cmd]);
    else
        Com_Printf("%3i:BAD CMD %i\n", net_message.readcount - 1, cmd);
}

void CL_ShowNetText(const char *text)
{
    if (ShowNetLevel() >= 2)
        Com_Printf("%3i:%s\n", net_message.readcount - 1, text);
}

// ---------------------------------------------------------------- entity deltas

int CL_ParseEntityBits(uint32_t *bits)
{
    // At the end of the message the read gives -1, which the mask turns into 0xff. That sets the
    // continuation bits as well, so callers must test for an overrun before they trust the bits or
    // the number. Normal case: bytes 0x81 0x02 0x05 give bits 0x281 (E_ORIGIN1, E_MOREBITS1,
    // E_ORIGIN3) and entity 5.
    uint32_t total = (uint32_t)MSG_ReadByte(&net_message) & 0xff;
    if (total & E_MOREBITS1)
        total |= ((uint32_t)MSG_ReadByte(&net_message) & 0xff) << 8;
    if (total & E_MOREBITS2)
        total |= ((uint32_t)MSG_ReadByte(&net_message) & 0xff) << 16;
    if (total & E_MOREBITS3)
        total |= ((uint32_t)MSG_ReadByte(&net_message) & 0xff) << 24;
    *bits = total;
    // The number follows the header bytes. It is one byte unless this bit, which lives in the
    // second header byte, asks for a short.
    if (total & E_NUMBER16)
        return MSG_ReadShort(&net_message);
    return MSG_ReadByte(&net_message);
}

// One value sent as a byte, a short or (both bits) a long.
static int ReadSized(uint32_t bits, uint32_t byteBit, uint32_t shortBit, int keep)
{
    // The pair must be tested first: with both bits set the value is one long, and taking the byte
    // branch would leave three bytes behind and misalign the rest of the message.
    if ((bits & byteBit) && (bits & shortBit))
        return MSG_ReadLong(&net_message);
    if (bits & byteBit)
        return MSG_ReadByte(&net_message);
    if (bits & shortBit)
        return MSG_ReadShort(&net_message);
    return keep;
}

// Starts from a copy of the base and overwrites the fields whose bits are set. The order of the
// reads is the order on the wire, not the order of the bits, so no read may be moved.
void CL_ParseDelta(const ParseEntity *from, ParseEntity *to, int number, uint32_t bits)
{
    // With no destination the fields are still read, because the next command starts right after
    // them.
    ParseEntity scratch;
    if (!to)
        to = &scratch;
    // A missing base counts as an entity with all fields zero.
    static const ParseEntity none{};
    if (!from)
        from = &none;
    ParseEntity base = *from;  // from and to may be one record
    *to = base;
    // Unless E_OLDORIGIN sends another, the old origin is where the base stood, so the entity
    // moves on from its last position.
    VectorCopy(base.origin, to->old_origin);
    to->number = number;

    if (bits & E_MODEL)
        to->modelindex = MSG_ReadByte(&net_message);
    if (bits & E_MODEL2)
        to->modelindex2 = MSG_ReadByte(&net_message);
    if (bits & E_MODEL3)
        to->modelindex3 = MSG_ReadByte(&net_message);
    if (bits & E_MODEL4)
        to->modelindex4 = MSG_ReadByte(&net_message);
    // Unlike the values read through ReadSized, a frame with both bits set is read twice, a byte
    // and then a short, and the short wins.
    if (bits & E_FRAME8)
        to->frame = MSG_ReadByte(&net_message);
    if (bits & E_FRAME16)
        to->frame = MSG_ReadShort(&net_message);
    // Without either bit the value copied from the base is passed in and comes back unchanged.
    to->skinnum = ReadSized(bits, E_SKIN8, E_SKIN16, to->skinnum);
    to->effects = ReadSized(bits, E_EFFECTS8, E_EFFECTS16, to->effects);
    to->renderfx = ReadSized(bits, E_RENDERFX8, E_RENDERFX16, to->renderfx);
    if (bits & E_ORIGIN1)
        to->origin[0] = MSG_ReadCoord(&net_message);
    if (bits & E_ORIGIN2)
        to->origin[1] = MSG_ReadCoord(&net_message);
    if (bits & E_ORIGIN3)
        to->origin[2] = MSG_ReadCoord(&net_message);
    if (bits & E_ANGLE1)
        to->angles[0] = MSG_ReadAngle(&net_message);
    if (bits & E_ANGLE2)
        to->angles[1] = MSG_ReadAngle(&net_message);
    if (bits & E_ANGLE3)
        to->angles[2] = MSG_ReadAngle(&net_message);
    if (bits & E_OLDORIGIN)
        MSG_ReadPos(&net_message, to->old_origin);
    if (bits & E_SOUND)
        to->sound = MSG_ReadByte(&net_message);
    // Events last one frame: without the bit the field is cleared rather than inherited, so an
    // unchanged entity does not repeat its event.
    to->event = (bits & E_EVENT) ? MSG_ReadByte(&net_message) : 0;
    if (bits & E_SOLID)
        to->solid = MSG_ReadShort(&net_message);
}

static void ParseBaseline(void)
{
    uint32_t bits;
    int number = CL_ParseEntityBits(&bits);
    ClientEntity *cent = CL_GetClientEntity(number);  // null beyond 32767: read into scratch
    // Baselines are deltas from zero. CL_ParsePacketEntities uses them later for entities that the
    // old frame does not have.
    CL_ParseDelta(nullptr, cent ? &cent->baseline : nullptr, number, bits);
}

// Adds one entity to the new frame, then decides whether it can be interpolated from its last
// state or has to start afresh.
void CL_DeltaEntity(ClientFrame *frame, int number, const ParseEntity *old, uint32_t bits)
{
    ClientEntity *cent;
    ParseEntity *state = CL_NextFrameEntity(frame, number, &cent);
    CL_ParseDelta(old, state, number, bits);

    // Still the entity's state from before this message; the last line of the function replaces
    // it, so the comparisons must come first.
    const ParseEntity &cur = cent->current;
    bool jumped = false;
    // The difference is cut to a whole number before the test: a move of 512.9 units on one axis
    // still counts as motion, 513 counts as a jump.
    for (int i = 0; i < 3; i++)
        if (abs((int)(state->origin[i] - cur.origin[i])) > 512)
            jumped = true;
    // A changed model, a jump or a teleport must not be blended. The odd frame number makes the
    // next test fail for ordinary frames, as if the entity had just appeared.
    if (state->modelindex != cur.modelindex || state->modelindex2 != cur.modelindex2 ||
        state->modelindex3 != cur.modelindex3 || state->modelindex4 != cur.modelindex4 || jumped ||
        state->event == EV_PLAYER_TELEPORT || state->event == EV_OTHER_TELEPORT)
        cent->serverframe = -99;

    // Continuous only if the entity was also in the frame directly before. In frame 50, one last
    // seen in 49 carries on, while one last seen in 48 starts over.
    if (cent->serverframe != (int32_t)((uint32_t)cl.frame.serverframe - 1u)) {  // wraps, as the frame number may
        cent->trailcount = 1024;
        // Both ends of the interpolation get the new state, so that nothing from an earlier
        // appearance shows through; only the starting origin may differ.
        cent->prev = *state;
        // After EV_OTHER_TELEPORT the entity starts where it now stands and does not slide in;
        // otherwise it comes from its old origin.
        const float *start = state->event == EV_OTHER_TELEPORT ? state->origin : state->old_origin;
        VectorCopy(start, cent->prev.origin);
        VectorCopy(start, cent->lerp_origin);
    } else {
        cent->prev = cent->current;
    }
    cent->serverframe = cl.frame.serverframe;
    cent->current = *state;
}

// Merges two lists sorted by entity number: the old frame's entities and the changes in the
// message. Example: the old frame holds 1, 4 and 7, and the message has a delta for 4, a removal
// of 7, a new 9 and then 0. Entity 1 is copied, 4 updated, 7 left out and 9 built from its
// baseline, so the new frame holds 1, 4 and 9.
void CL_ParsePacketEntities(const ClientFrame *oldframe, ClientFrame *newframe)
{
    // A running position in the ring, wrapped only by the mask where it is used.
    // CL_NextFrameEntity counts the entities from here on.
    newframe->first_entity = cl.parse_entities;
    newframe->num_entities = 0;
    int oldindex = 0, oldnum;
    ParseEntity oldstate{};  // a copy: the ring entry may be overwritten by the new frame
    // Loads the next old entity, or the end mark when there is no old frame or its list is used
    // up.
    auto advance = [&] {
        if (!oldframe || oldindex >= oldframe->num_entities) {
            oldnum = OLD_LIST_END;
            return;
        }
        // The mask wraps the index correctly only while the ring size is a power of two.
        oldstate = cl_parse_entities[(oldframe->first_entity + oldindex) & (CL_MAX_PARSE_ENTITIES - 1)];
        oldnum = oldstate.number;
        oldindex++;
    };
    advance();
    bool trace = ShowNetLevel() == 3;

    for (;;) {
        uint32_t bits;
        int number = CL_ParseEntityBits(&bits);
        // Tested before the number is used, since a header read past the end is made of filler
        // values.
        if (Overran())
            Com_Error(ERR_DROP, "%s: end of message", "CL_ParsePacketEntities");
        if (number < 0 || number > CL_MAX_ENTITY_NUMBER)
            Com_Error(ERR_DROP, "%s: bad entity %d > %d\n", "CL_ParsePacketEntities", number, CL_MAX_ENTITY_NUMBER);
        // Entity number 0 ends the list and never names an entity.
        if (!number)
            break;
        // Old entities that the message passes over are unchanged. Zero bits read nothing from the
        // message, yet the call still stores them in the new frame, clears their event and moves
        // their old origin up.
        while (oldnum < number) {
            if (trace)
                Com_Printf("   unchanged: %i\n", oldnum);
            CL_DeltaEntity(newframe, oldnum, &oldstate, 0);
            advance();
        }
        // A removed entity is dropped by stepping over it without storing it in the new frame.
        if (bits & E_REMOVE) {
            if (trace)
                Com_Printf("   remove: %i\n", number);
            if (oldnum != number)
                Com_Printf("U_REMOVE: oldnum != newnum: %d %d\n", oldnum, number);
            advance();
            continue;
        }
        if (oldnum == number) {
            if (trace)
                Com_Printf("   delta: %i\n", number);
            CL_DeltaEntity(newframe, number, &oldstate, bits);
            advance();
            continue;
        }
        if (trace)
            Com_Printf("   baseline: %i\n", number);
        // Not in the old frame, so the delta applies to the baseline, or to zeros when the table
        // has no record for this number.
        ClientEntity *cent = CL_GetClientEntity(number);
        ParseEntity base{};
        if (cent)
            base = cent->baseline;
        CL_DeltaEntity(newframe, number, &base, bits);
    }
    // Old entities above the last number in the message are unchanged too and still have to be
    // carried over.
    while (oldnum != OLD_LIST_END) {
        if (trace)
            Com_Printf("   unchanged: %i\n", oldnum);
        CL_DeltaEntity(newframe, oldnum, &oldstate, 0);
        advance();
    }
}

// ---------------------------------------------------------------- player state

void CL_ParsePlayerstate(const ClientFrame *oldframe, ClientFrame *newframe)
{
    // The state starts as the delta base's, or as zeros without one, and the flags name the groups
    // that replace it. As with entities, the order of the reads is fixed by the wire.
    PlayerState34 *state = &newframe->playerstate;
    if (oldframe)
        *state = oldframe->playerstate;
    else
        memset(state, 0, sizeof(*state));
    // The highest flag used is 0x4000, so the sign extension of the short does no harm.
    int flags = MSG_ReadShort(&net_message);

    // Movement values keep the wire's integers, while the view values further down are converted
    // to floats.
    PmState &pm = state->pmove;
    if (flags & PS_M_TYPE)
        pm.pm_type = MSG_ReadByte(&net_message);
    if (flags & PS_M_ORIGIN)
        for (int i = 0; i < 3; i++)
            pm.origin[i] = (int16_t)MSG_ReadShort(&net_message);
    if (flags & PS_M_VELOCITY)
        for (int i = 0; i < 3; i++)
            pm.velocity[i] = (int16_t)MSG_ReadShort(&net_message);
    if (flags & PS_M_TIME)
        pm.pm_time = (uint8_t)MSG_ReadByte(&net_message);
    if (flags & PS_M_FLAGS)
        pm.pm_flags = (uint8_t)MSG_ReadByte(&net_message);
    if (flags & PS_M_GRAVITY)
        pm.gravity = (int16_t)MSG_ReadShort(&net_message);
    if (flags & PS_M_DELTA_ANGLES)
        for (int i = 0; i < 3; i++)
            pm.delta_angles[i] = (int16_t)MSG_ReadShort(&net_message);
    // Applied after the read and in each frame, so that no type sent by the server, or inherited
    // from the base, lets the player move.
    if (cl.attractloop)
        pm.pm_type = PM34_FREEZE;

    // Signed quarter units: a char of -128 to 127 gives -32 to 31.75.
    if (flags & PS_VIEWOFFSET)
        for (int i = 0; i < 3; i++)
            state->viewoffset[i] = MSG_ReadChar(&net_message) * 0.25f;
    if (flags & PS_VIEWANGLES)
        for (int i = 0; i < 3; i++)
            state->viewangles[i] = MSG_ReadAngle16(&net_message);
    if (flags & PS_KICKANGLES)
        for (int i = 0; i < 3; i++)
            state->kick_angles[i] = MSG_ReadChar(&net_message) * 0.25f;
    if (flags & PS_WEAPONINDEX)
        state->gunindex = MSG_ReadByte(&net_message);
    // One flag covers seven bytes: the gun's frame, three offsets and three angles. They are sent
    // together or not at all.
    if (flags & PS_WEAPONFRAME) {
        state->gunframe = MSG_ReadByte(&net_message);
        for (int i = 0; i < 3; i++)
            state->gunoffset[i] = MSG_ReadChar(&net_message) * 0.25f;
        for (int i = 0; i < 3; i++)
            state->gunangles[i] = MSG_ReadChar(&net_message) * 0.25f;
    }
    // Bytes 0 to 255 become 0 to 1.
    if (flags & PS_BLEND)
        for (int i = 0; i < 4; i++)
            state->blend[i] = MSG_ReadByte(&net_message) / 255.0f;
    if (flags & PS_FOV)
        state->fov = (float)MSG_ReadByte(&net_message);
    if (flags & PS_RDFLAGS)
        state->rdflags = MSG_ReadByte(&net_message);

    // This mask is sent even when no stat changed, so it is read without a flag. A mask of 0x5
    // means two shorts follow, for stats 0 and 2. The shift limits CL_MAX_STATS to 32.
    uint32_t statbits = (uint32_t)MSG_ReadLong(&net_message);
    for (int i = 0; i < CL_MAX_STATS; i++)
        if (statbits & (1u << i))
            state->stats[i] = (int16_t)MSG_ReadShort(&net_message);
}

// ---------------------------------------------------------------- frames

void CL_ParseFrame(void)
{
    // Wiped first, so that area bytes beyond the length sent stay zero and nothing of the previous
    // frame remains.
    memset(&cl.frame, 0, sizeof(cl.frame));
    cl.frame.serverframe = MSG_ReadLong(&net_message);
    cl.frame.deltaframe = MSG_ReadLong(&net_message);
    // Frames are 100 ms apart: frame 25 is time 2500.
    cl.frame.servertime = (int32_t)((uint32_t)cl.frame.serverframe * 100u);  // wraps, as a hostile frame number may
    // The byte must be skipped for protocol 26, or the reads after it would be off by one.
    if (cls.server_protocol != PROTOCOL_26)
        cl.suppress_count = MSG_ReadByte(&net_message);
    if (ShowNetLevel() == 3)
        Com_Printf("   frame:%i  delta:%i\n", cl.frame.serverframe, cl.frame.deltaframe);

    // Even when the base is no longer held and the frame will be thrown away, the rest is parsed,
    // because further commands may follow it in the message.
    ClientFrame *old = CL_FrameDeltaBase();
    if (!old)
        cls.demo_waiting = 0;  // a frame without a base lets the recorder start

    // At the end of the message this is -1: nothing is copied, and the next command read then
    // drops the connection in CL_ShowNet.
    int len = MSG_ReadByte(&net_message);
    if (len > AREABITS_MAX)  // the array holds 32 bytes
        Com_Error(ERR_DROP, "%s: areabits length %d", "CL_ParseFrame", len);
    if (len > 0)
        MSG_ReadData(&net_message, cl.frame.areabits, len);

    // Player state and entities follow as commands of their own, in this fixed order. They are
    // accepted only here; ParseCommand rejects them anywhere else.
    int cmd = MSG_ReadByte(&net_message);
    CL_ShowNet(cmd);
    if (cmd != SVC_PLAYERINFO)
        Com_Error(ERR_DROP, "%s: 0x%X not playerinfo", "CL_ParseFrame", cmd);
    CL_ParsePlayerstate(old, &cl.frame);

    cmd = MSG_ReadByte(&net_message);
    CL_ShowNet(cmd);
    if (cmd != SVC_PACKETENTITIES)
        Com_Error(ERR_DROP, "%s: 0x%X not packetentities", "CL_ParseFrame", cmd);
    CL_ParsePacketEntities(old, &cl.frame);
    if (Overran())
        Com_Error(ERR_DROP, "%s: Bad server message", "CL_ParseServerMessage");

    // An invalid frame has been read to its end but causes no events and no prediction check.
    if (!CL_StoreFrame())
        return;
    // Runs after the whole frame is stored, so an event handler finds the entities' current states
    // already updated.
    for (int k = 0; k < cl.frame.num_entities; k++) {
        ParseEntity *s = &cl_parse_entities[(cl.frame.first_entity + k) & (CL_MAX_PARSE_ENTITIES - 1)];
        if (s->event)
            CL_EntityEvent(s);
        if (s->effects & EF_SPARKLE)
            CL_EntitySparkle(s);
    }
    // The check is pointless when the player is not predicted, either by the cvar or by the
    // server's flag in this frame.
    if (Cvar_VariableValue("cl_predict") != 0 && !(cl.frame.playerstate.pmove.pm_flags & PMF_NO_PREDICTION))
        CL_CheckPredictionError();
}

// ---------------------------------------------------------------- configstrings and client info

// A model, skin or icon name for the renderer, or nothing when it leaves the game folders.
static void *RegisterModelSafe(const char *name) { return CL_ServerNameSafe(name) ? R_RegisterModel(name) : nullptr; }
// A refused name gives null, the same as a failed load, so the fallbacks in CL_LoadClientinfo
// cover both.
static void *RegisterSkinSafe(const char *name) { return CL_ServerNameSafe(name) ? R_RegisterSkin(name) : nullptr; }

// The text has the form name\model/skin. "Player\female/athena" gives the name Player, the model
// players/female/tris.md2, the skin players/female/athena.pcx and the icon
// /players/female/athena_i.pcx. Missing parts fall back step by step to the male model and its
// grunt skin.
void CL_LoadClientinfo(ClientInfo *ci, const char *text)
{
    RefServerNames names;  // a player's model, skin and icon come from that player's userinfo
    char s[CL_CONFIGSTRING_LEN * 2];
    Com_strlcpy(ci->cinfo, text, sizeof(ci->cinfo));
    Com_strlcpy(s, text, sizeof(s));
    Com_strlcpy(ci->name, s, sizeof(ci->name));
    char *slash = strchr(ci->name, '\\');
    if (slash)
        *slash = 0;
    // Without a backslash the whole text serves both as the name and as model/skin.
    const char *rest = strchr(s, '\\');
    rest = rest ? rest + 1 : s;

    // Slots beyond those loaded below must read as null and not keep the previous player's models.
    memset(ci->weaponmodel, 0, sizeof(ci->weaponmodel));
    if (Cvar_VariableValue("cl_noskins") == 0 && rest[0]) {
        char model_name[CL_CONFIGSTRING_LEN], skin_name[CL_CONFIGSTRING_LEN];
        Com_strlcpy(model_name, rest, sizeof(model_name));
        // A backslash is accepted as the separator too, but only when there is no slash.
        char *sep = strchr(model_name, '/');
        if (!sep)
            sep = strchr(model_name, '\\');
        if (sep) {
            Com_strlcpy(skin_name, sep + 1, sizeof(skin_name));
            *sep = 0;
        } else {
            // Without a separator neither part can be told apart, so both stay empty and the
            // fallbacks below choose.
            skin_name[0] = 0;
            model_name[0] = 0;
        }
        ci->model = RegisterModelSafe(Com_FormatTemp("players/%s/tris.md2", model_name));
        // Only the folder changes; the skin name is kept, so a male skin of that name is tried
        // next.
        if (!ci->model) {
            Com_strlcpy(model_name, "male", sizeof(model_name));
            ci->model = R_RegisterModel("players/male/tris.md2");
        }
        ci->skin = RegisterSkinSafe(Com_FormatTemp("players/%s/%s.pcx", model_name, skin_name));
        // The model changes along with the folder, so model and skin come from the same place.
        if (!ci->skin && Com_stricmp(model_name, "male")) {
            Com_strlcpy(model_name, "male", sizeof(model_name));
            ci->model = R_RegisterModel("players/male/tris.md2");
            ci->skin = RegisterSkinSafe(Com_FormatTemp("players/%s/%s.pcx", model_name, skin_name));
        }
        // By now the folder is male, whichever way it got there, so this is the last resort.
        if (!ci->skin)
            ci->skin = R_RegisterSkin(Com_FormatTemp("players/%s/grunt.pcx", model_name));
        // With cl_vwep off only slot 0 is loaded, one weapon model for the player. The clamp below
        // keeps the loop inside the weaponmodel array.
        int count = Cvar_VariableValue("cl_vwep") == 0 ? 1 : cl_num_weaponmodels;
        if (count > CL_MAX_WEAPONMODELS)
            count = CL_MAX_WEAPONMODELS;
        for (int i = 0; i < count; i++) {
            ci->weaponmodel[i] = RegisterModelSafe(Com_FormatTemp("players/%s/%s", model_name, cl_weaponmodels[i]));
            // The cyborg folder may lack a weapon model; the male one takes its place.
            if (!ci->weaponmodel[i] && !strcmp(model_name, "cyborg"))
                ci->weaponmodel[i] = RegisterModelSafe(Com_FormatTemp("players/male/%s", cl_weaponmodels[i]));
        }
        snprintf(ci->iconname, sizeof(ci->iconname), "/players/%s/%s_i.pcx", model_name, skin_name);
    } else {
        ci->model = R_RegisterModel("players/male/tris.md2");
        ci->weaponmodel[0] = R_RegisterModel("players/male/weapon.md2");
        ci->skin = R_RegisterSkin("players/male/grunt.pcx");
        Com_strlcpy(ci->iconname, "/players/male/grunt_i.pcx", sizeof(ci->iconname));
    }
    // The check gets the path without its leading slash, since it expects a name relative to the
    // game folders.
    ci->icon = CL_ServerNameSafe(ci->iconname + 1) ? Draw_FindPic(ci->iconname) : nullptr;
    // All or nothing: if one of the four is missing, all four are cleared, so a partly loaded
    // player is never left behind. The name and the higher weapon slots keep their values.
    if (!ci->skin || !ci->icon || !ci->model || !ci->weaponmodel[0]) {
        ci->skin = nullptr;
        ci->icon = nullptr;
        ci->model = nullptr;
        ci->weaponmodel[0] = nullptr;
    }
}

// An index outside the table is ignored without a message.
void CL_ParseClientinfo(int player)
{
    if (player < 0 || player >= CL_MAX_CLIENTS)
        return;
    CL_LoadClientinfo(&cl.clientinfo[player], cl.configstrings[CS_PLAYERSKINS + player]);
}

// Stores the string and, once the level's media are loaded, brings whatever it names up to date.
// Before that the name is only stored, and registration picks it up later, as
// CL_Parse34_RegisterSounds does for sounds.
void CL_ParseConfigString(void)
{
    int index = MSG_ReadShort(&net_message);
    const char *s = MSG_ReadString(&net_message);
    // Tested before anything is stored, so a cut-off string never enters the table.
    if (Overran())
        Com_Error(ERR_DROP, "%s: Bad server message", "CL_ParseServerMessage");
    // The short is sign-extended: a negative index is as bad as one past the table.
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        // Index and string are both read by now, so parsing can go on with the next command.
        Com_Printf("%s: bad index: %i\n", "CL_ParseConfigString", index);
        return;
    }
    // Must be compared before the copy below overwrites the old text.
    bool changed = strcmp(cl.configstrings[index], s) != 0;
    int length = (int)strlen(s);
    if (index >= CS_STATUSBAR && index <= CS_STATUSBAR_LAST) {
        // The status-bar program runs on across the following slots up to the last one.
        if (length >= (CS_STATUSBAR_LAST + 1 - index) * CL_CONFIGSTRING_LEN) {
            // With 64-byte slots, a text at index 5 has 24 * 64 = 1536 bytes, so at most 1535
            // characters plus the terminator; 1855 - 320 gives the same limit.
            Com_Printf("%s: %i: statusbar code too long: %d > %d\n", "CL_ParseConfigString", index, length,
                       1855 - CL_CONFIGSTRING_LEN * index);
            return;
        }
        memcpy(cl.configstrings[index], s, (size_t)length + 1);
    } else {
        // A text too long for its slot is refused whole, not cut, and the old one stays.
        if (length > CL_CONFIGSTRING_LEN - 1) {
            Com_Printf("%s: %i: string too long: %d > %d\n", "CL_ParseConfigString", index, length,
                       CL_CONFIGSTRING_LEN - 1);
            return;
        }
        memcpy(cl.configstrings[index], s, (size_t)length + 1);
    }
    s = cl.configstrings[index];
    RefServerNames names;  // every model, picture and player a configstring names is the server's

    // Light styles need no loaded media, so they take effect at once.
    if (index >= CS_LIGHTS && index <= CS_LIGHTS_LAST)
        CL_SetLightstyle(index - CS_LIGHTS);
    if (cl.refresh_prepped) {
        if (index >= CS_MODELS && index < CS_MODELS + CL_MAX_MODELS) {
            int m = index - CS_MODELS;
            cl.model_draw[m] = s[0] ? RegisterModelSafe(s) : nullptr;
            // Only names that begin with '*', the parts of the map itself, have a collision model.
            cl.model_clip[m] = s[0] == '*' ? CM_InlineModel(s) : nullptr;
        } else if (index >= CS_SOUNDS && index < CS_SOUNDS + CL_MAX_SOUNDS) {
            ServerSoundNames server;
            cl.sound_precache[index - CS_SOUNDS] = CL_ServerNameSafe(s) ? (int32_t)CL_SoundRegister(s) : 0;
        } else if (index >= CS_IMAGES && index < CS_IMAGES + CL_MAX_IMAGES) {
            cl.image_precache[index - CS_IMAGES] = CL_ServerNameSafe(s) ? Draw_FindPic(s) : nullptr;
        }
    }
    // Reloading a player is costly, so a repeat of the same text is skipped.
    if (index >= CS_PLAYERSKINS && index <= CS_PLAYERSKINS_LAST && cl.refresh_prepped && changed)
        CL_ParseClientinfo(index - CS_PLAYERSKINS);
}

// ---------------------------------------------------------------- the other commands

static void ParseServerData(void)
{
    // Commands still queued belong to the old level and have to run before its state is cleared.
    Cbuf_Execute();
    IN_DiscardEvents();
    Com_DPrintf("Serverdata packet received.\n");
    // Comes before the reads, because the values read below are stored in the state it clears.
    CL_ClearState();
    cls.state = ca_connected;

    int protocol = MSG_ReadLong(&net_message);
    cls.server_protocol = protocol;
    if (!Com_ServerState() && protocol != PROTOCOL_34)
        Com_Error(ERR_DROP, "Server returned version %i, not %i", protocol, PROTOCOL_34);
    cl.servercount = MSG_ReadLong(&net_message);
    // The mask turns the -1 of a short message into 255; the overrun check further down catches
    // it.
    cl.attractloop = MSG_ReadByte(&net_message) & 0xff;

    char gamedir[CL_GAMEDIR_LEN];
    Com_strlcpy(gamedir, MSG_ReadString(&net_message), sizeof(gamedir));
    cl.playernum = MSG_ReadShort(&net_message);
    char levelname[CL_CONFIGSTRING_LEN];
    Com_strlcpy(levelname, MSG_ReadString(&net_message), sizeof(levelname));
    // Both strings wait in locals until this test, so a cut-off message neither switches the game
    // folder nor starts a cinematic.
    if (Overran())
        Com_Error(ERR_DROP, "%s: Bad server message", "CL_ParseServerMessage");
    Com_strlcpy(cl.gamedir, gamedir, sizeof(cl.gamedir));
    Cvar *game = Cvar_FindVar("game");
    const char *current = game && game->string ? game->string : "";
    if (strcmp(cl.gamedir, current))
        Cvar_Set("game", cl.gamedir);

    // The short is sign-extended, so 0xffff on the wire marks a cinematic; the text is then the
    // file to play and not a level's name.
    if (cl.playernum == -1) {
        SCR_PlayCinematic(levelname);  // a cinematic level
        return;
    }
    CL_PrintLevelSeparator(levelname);
    // From here on configstrings are only stored, until the new level's media have been loaded.
    cl.refresh_prepped = 0;
}

// The optional fields come in a fixed order that is not that of their bits: volume, attenuation,
// time offset, entity with channel, position.
static void ParseStartSound(void)
{
    int flags = MSG_ReadByte(&net_message);
    int index = MSG_ReadByte(&net_message);
    if (index == -1)
        Com_Error(ERR_DROP, "%s: unexpected message end", "CL_ParseStartSoundPacket");
    // Absent fields take the defaults 1, 1 and 0. An attenuation byte of 64 means 1.0 and 128
    // means 2.0; the time offset is in milliseconds, at most 0.255 s.
    float volume = flags & 0x01 ? MSG_ReadByte(&net_message) / 255.0f : 1.0f;
    float attenuation = flags & 0x02 ? MSG_ReadByte(&net_message) / 64.0f : 1.0f;
    float timeofs = flags & 0x10 ? MSG_ReadByte(&net_message) / 1000.0f : 0.0f;
    int entity = 0, channel = 0;
    bool badChannel = false;
    if (flags & 0x08) {
        int value = MSG_ReadShort(&net_message);
        // Only noted here, because a position may still follow and has to be read.
        if (value < 0) {
            Com_Printf("%s: incorrect channel %d\n", "CL_ParseStartSoundPacket", value);
            badChannel = true;
        }
        // Entity and channel share the short, the channel in the low three bits: 83 is entity 10,
        // channel 3.
        entity = value >> 3;
        channel = value & 7;
    }
    vec3_t position;
    bool positioned = flags & 0x04;
    if (positioned)
        MSG_ReadPos(&net_message, position);  // read even for an ignored sound: the message goes on after it
    if (badChannel || Overran())
        return;
    // Guards both the precache table and the configstring lookup below.
    if (index >= CL_MAX_SOUNDS) {
        Com_Printf("%s: incorrect sound id %d > MAX_SOUNDS\n", "CL_ParseStartSoundPacket", index);
        return;
    }
    SoundHandle sound = (SoundHandle)cl.sound_precache[index];
    const char *name = cl.configstrings[CS_SOUNDS + index];
    if (cl.refresh_prepped && !CL_SoundLive(sound) && name[0] && CL_ServerNameSafe(name)) {
        // Not registered when a full table held every record, or its record went to another name.
        ServerSoundNames server;
        cl.sound_precache[index] = (int32_t)(sound = CL_SoundRegister(name));
    }
    // Handle 0 means there is nothing to play, for example after a refused name.
    if (sound)
        CL_SoundStart(positioned ? position : nullptr, entity, channel, sound, volume, attenuation, timeofs);
}

// Commands carry no length, so each case must read exactly its own bytes; one too many or too few
// and the next command byte is wrong.
static void ParseCommand(int cmd)
{
    switch (cmd) {
    case 1:
        CL_AddMuzzleFlash();
        break;
    case 2:
        CL_AddMuzzleFlash2();
        break;
    case 3:
        CL_ParseTEnt();
        break;
    case 4:
        Com_strlcpy(cl.layout, MSG_ReadString(&net_message), sizeof(cl.layout));
        break;
    case 5:
        CL_ParseInventory();
        break;
    case 6:
        break;
    case 7:
        // Com_Error does not return, so the case needs no break.
        Com_Error(ERR_DISCONNECT, "Server disconnected\n");
    case 8:
        CL_ServerReconnect();
        break;
    case 9:
        ParseStartSound();
        break;
    case 10: {
        int level = MSG_ReadByte(&net_message);
        // The message ended before the level; the caller's overrun check then drops the
        // connection.
        if (level == -1) {
            CL_ShowNetText("END OF MESSAGE");
            break;
        }
        if (level == 3)
            CL_SoundStartLocal("misc/talk.wav");
        // Passed as an argument and not as the format, so a percent sign in the text prints as it
        // is.
        Com_Printf("%s", MSG_ReadString(&net_message));
        break;
    }
    case 11: {
        const char *text = MSG_ReadString(&net_message);
        Com_DPrintf("stufftext: %s\n", text);
        CL_StuffText(text);
        break;
    }
    case 12:
        ParseServerData();
        break;
    case 13:
        CL_ParseConfigString();
        break;
    case 14:
        ParseBaseline();
        break;
    case 15:
        SCR_CenterPrint(MSG_ReadString(&net_message));
        break;
    case 16:
        CL_ParseDownload();
        break;
    // These belong inside a frame, where CL_ParseFrame reads them itself.
    case 17:
    case 18:
    case 19:
        Com_Error(ERR_DROP, "Out of place frame data");
    case 20:
        CL_ParseFrame();
        break;
    default:
        Com_Error(ERR_DROP, "%s: Illegible server message\n", "CL_ParseServerMessage");
    }
}

void CL_Parse34_ServerMessage(void)
{
    int shownet = ShowNetLevel();
    if (shownet == 1)
        Com_Printf("%i ", net_message.cursize);
    else if (shownet >= 2)
        Com_Printf("------------------\n");
    for (;;) {
        // Runs after each command and so catches one that read past the end, before its leftovers
        // are taken for a new command.
        if (Overran())
            Com_Error(ERR_DROP, "%s: Bad server message", "CL_ParseServerMessage");
        int cmd = MSG_ReadByte(&net_message);
        if (cmd == -1) {
            CL_ShowNetText("END OF MESSAGE");
            CL_AddNetgraph();
            // Written once the whole message is parsed. CL_ParseFrame clears demo_waiting at a
            // frame without a base, so the message holding that frame is the first one recorded.
            if (cls.demo_recording && !cls.demo_waiting)
                CL_WriteDemoMessage();
            return;
        }
        // The end mark is handled above, so the command cannot be negative and only the upper
        // bound needs a test.
        if (ShowNetLevel() >= 2) {
            if (cmd > SVC_LAST)
                Com_Printf("%3i:BAD CMD %i\n", net_message.readcount - 1, cmd);
            else
                Com_Printf("%3i:%s\n", net_message.readcount - 1, cl_svc_names[cmd]);
        }
        if (cmd == 0)
            Com_Error(ERR_DROP, "%s: Illegible server message\n", "CL_ParseServerMessage");
        ParseCommand(cmd);
    }
}

// ---------------------------------------------------------------- sounds

void CL_Parse34_RegisterSounds(void)
{
    // The begin and end calls bracket the whole set, so each sound the level needs has to be
    // registered between them.
    CL_SoundBeginRegistration();
    CL_RegisterTEntSounds();
    // Slot 0 is never a sound. The list ends at the first empty name, while a refused name only
    // gets handle 0 and the walk goes on.
    for (int i = 1; i < CL_MAX_SOUNDS; i++) {
        const char *name = cl.configstrings[CS_SOUNDS + i];
        if (!name[0])
            break;
        {
            ServerSoundNames server;  // whatever asked for the registration
            cl.sound_precache[i] = CL_ServerNameSafe(name) ? (int32_t)CL_SoundRegister(name) : 0;
        }
        // Loading may take a while, so input and window events are handled between sounds.
        IN_PumpEvents();
    }
    CL_SoundEndRegistration();
}

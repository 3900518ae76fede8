// The game module's import table: the engine services in their fixed slots, with the checks
// the slots make of their own.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/exports.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/shared.h"
#include "core/sp.h"
#include "core/sv_admin.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "server/sv_marrow.h"
#include "server/sv_player.h"
#include "server/sv_send.h"

// Supplies the game module with its table of engine calls. SV_BuildGameImports fills the table,
// mixing engine functions used as they are with PF_ wrappers that check or convert arguments
// first. The PF_Write slots, and several print slots, build a message in the shared
// sv.multicastMsg, and a later multicast or unicast sends it, so the game has to finish one
// message before it calls a slot that starts another. Other slots write straight into one client's
// netchan.message. An unusable entity is either ignored or ends the game with ERR_DROP, depending
// on the slot.
static const int PRINT_SMALL = 1024;
static const int PRINT_BROADCAST = 2048;
static const int SP_OWNER_GAME = 2;
static const int MAX_TAG = 65535;
static const int JUMP_CHANNEL = 2;

// ---------------------------------------------------------------- client checks

// The client record of a client entity that is connected or spawned, else null.
static ServerClient *ActiveClient(GameEntity *ent)
{
    // Client entities are numbered from 1, so entity 3 is clients[2]. Entity 0 and numbers above
    // clientCount are not clients.
    int n = SV_EntityNumber(ent);
    if (n < 1 || n > svs.clientCount || !svs.clients)
        return nullptr;
    ServerClient *cl = &svs.clients[n - 1];
    return cl->state == CS_CONNECTED || cl->state == CS_SPAWNED ? cl : nullptr;
}

// The strict form of ActiveClient: a non-client raises ERR_DROP with the caller's text. Callers
// use the result without a null test, so they depend on Com_Error not returning.
static ServerClient *CheckedClient(GameEntity *ent, const char *error)
{
    ServerClient *cl = ActiveClient(ent);
    if (!cl)
        Com_Error(ERR_DROP, "%s", error);
    return cl;
}

// Takes a zero-based client slot, unlike ActiveClient, which takes an entity: slot 2 here is
// entity 3 there.
static ServerClient *SlotClient(int slot)
{
    if (slot < 0 || slot >= svs.clientCount || !svs.clients)
        return nullptr;
    ServerClient *cl = &svs.clients[slot];
    return cl->state == CS_CONNECTED || cl->state == CS_SPAWNED ? cl : nullptr;
}

// ---------------------------------------------------------------- indexes, models

static int PF_ImageIndex(const char *name) { return SV_ImageIndex(name); }

// Empties the slot that holds this sound name and tells the clients. The freed index can then be
// handed out again by SV_SoundIndex for another name.
static void PF_SoundRemove(const char *name)
{
    if (!name || !name[0])
        return;
    // Stored names have lost one leading slash in IndexName, so the same slash has to go here or
    // the comparison would miss.
    if (name[0] == '/' || name[0] == '\\')
        name++;
    for (int i = 1; i < MAX_SOUNDS; i++) {
        // Sound slots lie in two separate configstring ranges, so the table position must come
        // from SV_SoundConfigstring and not from adding i to a base.
        int cs = SV_SoundConfigstring(i);
        if (!sv.configstrings[cs][0] || strcasecmp(sv.configstrings[cs], name) != 0)
            continue;
        sv.configstrings[cs][0] = 0;
        // During loading the table itself is what clients will receive, so no message is needed.
        // Afterwards they have to be told.
        if (sv.state != SS_LOADING) {
            // This discards whatever is pending in the shared buffer, so the game must not remove
            // a sound halfway through building a message.
            SZ_Clear(&sv.multicastMsg);
            MSG_WriteByte(&sv.multicastMsg, svc_removeconfigstring);
            MSG_WriteShort(&sv.multicastMsg, cs);
            SV_Multicast(nullptr, MULTICAST_ALL_R, 0);
        }
        return;
    }
}

// A dotted address of four decimal numbers, each taken modulo 256; false when malformed.
static bool ParseDotted(const char *text, uint8_t out[4])
{
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned value = 0;
        while (*p >= '0' && *p <= '9')
            value = value * 10 + (unsigned)(*p++ - '0');
        // 300 becomes 44. A very long number wraps in unsigned arithmetic, which leaves the low
        // eight bits correct.
        out[i] = (uint8_t)(value & 0xff);
        if (i < 3 && *p++ != '.')
            return false;
    }
    return true;
}

// Returns 1 only for an address that parses and that the filter refuses. Null or malformed text
// gives 0.
static int PF_AddressBanned(const char *text)
{
    uint8_t address[4];
    if (!text || !ParseDotted(text, address))
        return 0;
    return Filter_IsRefused(address) ? 1 : 0;
}

// Sets the model index and, for an inline map model such as "*12", also takes over the model's
// bounds and relinks the entity. A null name is an error even when the entity is null too.
static void PF_SetModel(GameEntity *ent, const char *name)
{
    if (!name)
        Com_Error(ERR_DROP, "PF_setmodel: NULL");
    if (!ent)
        return;
    ent->s.modelIndex = SV_ModelIndex(name);
    // Any other model leaves mins, maxs and the entity's links as the game set them.
    if (name[0] != '*')
        return;
    InlineModel *model = CM_InlineModel(name);
    for (int i = 0; i < 3; i++) {
        ent->mins[i] = model->mins[i];
        ent->maxs[i] = model->maxs[i];
    }
    ent->s.renderFlags |= 0x400;
    // The number after the star selects the inline model whose flags are read: "*12" asks for
    // model 12.
    if (SV_InlineModelFlags(atoi(name + 1)) & 0x800)
        ent->s.renderFlags |= 0x800;
    // Linking has to follow the copy of the bounds, because the entity's place in the world is
    // worked out from them.
    SV_LinkEdict(ent);
}

// Sets only the second model index. Bounds, flags and links are untouched, even for a name that
// begins with a star.
static void PF_SetRenderModel(GameEntity *ent, const char *name)
{
    if (ent && name)
        ent->s.renderModelIndex = SV_ModelIndex(name);
}

// ---------------------------------------------------------------- prints

static void PF_Bprintf(int level, const char *fmt, ...)
{
    // Text is cut to 2047 characters plus the NUL. The finished text is passed on through "%s", so
    // a percent sign that came in with an argument is not read as a format again.
    char text[PRINT_BROADCAST];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    SV_BroadcastPrintf(level, "%s", text);
}

static void PF_Dprintf(const char *fmt, ...)
{
    // Tested before formatting, so a message nobody will see costs no formatting work.
    if (!Com_DeveloperFlag(1))
        return;
    char text[PRINT_SMALL];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Com_Printf("%s", text);
}

static void PF_Cprintf(GameEntity *ent, int level, const char *fmt, ...)
{
    // A null entity means the server console. Any other entity must be a client, and that is
    // settled before the text is formatted.
    ServerClient *cl = ent ? CheckedClient(ent, "cprintf to a non-client") : nullptr;
    char text[PRINT_SMALL];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // Only client prints are filtered by level: a level 1 message to a client whose messageLevel
    // is 2 is dropped, while the console prints every level.
    if (!cl)
        Com_Printf("%s", text);
    else if (level >= cl->messageLevel)
        SV_ClientPrintf(cl, level, "%s", text);
}

static void PF_Clprintf(GameEntity *ent, GameEntity *sender, int team, const char *fmt, ...)
{
    char text[PRINT_SMALL];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // A nonzero result ends the call here, before the console print and before the check that ent
    // is a client.
    if (SV_GameCaptureClprintf())
        return;
    if (!ent) {
        Com_Printf("%s", text);
        return;
    }
    ServerClient *cl = CheckedClient(ent, "clprintf to a non-client");
    // The message carries a zero-based slot, so sender entity 5 is written as 4. A null sender is
    // written as 0.
    int senderSlot = sender ? SV_EntityNumber(sender) - 1 : 0;
    // Goes directly into this client's channel and leaves sv.multicastMsg alone. The order is
    // fixed: slot, team, then text.
    MSG_WriteByte(&cl->netchan.message, svc_nameprint);
    MSG_WriteByte(&cl->netchan.message, senderSlot);
    MSG_WriteByte(&cl->netchan.message, team);
    MSG_WriteString(&cl->netchan.message, text);
}

static void PF_WelcomePrint(GameEntity *ent)
{
    if (ServerClient *cl = ActiveClient(ent))
        MSG_WriteByte(&cl->netchan.message, svc_welcomeprint);
}

// Unlike PF_Cprintf, a target that is not an active client is skipped without an error, before
// anything reaches the shared buffer.
static void PF_Centerprintf(GameEntity *ent, const char *fmt, ...)
{
    if (!ActiveClient(ent))
        return;
    char text[PRINT_SMALL];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    MSG_WriteByte(&sv.multicastMsg, svc_centerprint);
    MSG_WriteString(&sv.multicastMsg, text);
    SV_Unicast(ent, 1);
}

// Sends to one client, or to everyone when ent is null. The three numbers are written as two
// shorts and a byte, in argument order.
static void PF_Cinprintf(GameEntity *ent, short a, short b, uint8_t c, const char *text)
{
    // Checked before the first write, so an error leaves no partial message in sv.multicastMsg.
    if (ent)
        CheckedClient(ent, "cinprintf to a non-client");
    MSG_WriteByte(&sv.multicastMsg, svc_cinprintf);
    MSG_WriteShort(&sv.multicastMsg, a);
    MSG_WriteShort(&sv.multicastMsg, b);
    MSG_WriteByte(&sv.multicastMsg, c);
    MSG_WriteString(&sv.multicastMsg, text ? text : "");
    if (ent)
        SV_Unicast(ent, 1);
    else
        SV_Multicast(nullptr, MULTICAST_ALL_R, 0);
}

static void PF_CaptionPrint(GameEntity *ent, unsigned short id)
{
    MSG_WriteByte(&sv.multicastMsg, svc_captionprint);
    MSG_WriteShort(&sv.multicastMsg, id);
    SV_Multicast(nullptr, MULTICAST_ALL_R, 0);
}

// The single-client form of PF_CaptionPrint: same message, sent by unicast, and skipped for
// anything but an active client.
static void PF_CaptionPrintEnt(GameEntity *ent, unsigned short id)
{
    if (!ActiveClient(ent))
        return;
    MSG_WriteByte(&sv.multicastMsg, svc_captionprint);
    MSG_WriteShort(&sv.multicastMsg, id);
    SV_Unicast(ent, 1);
}

static void PF_ForceConNotify(void)
{
    MSG_WriteByte(&sv.multicastMsg, svc_force_con_notify);
    SV_Multicast(nullptr, MULTICAST_ALL_R, 0);
}

// ---------------------------------------------------------------- sounds

static void CheckSoundRange(float volume, float attenuation, float timeofs)
{
    // The tests are written as "not inside the range" so that a NaN, which fails every comparison,
    // is reported too. The plain "outside the range" form would let it through.
    if (!(volume >= 0 && volume <= 1.0f))
        Com_Error(ERR_FATAL, "SV_StartSound: volume = %f", volume);
    if (!(attenuation >= 0 && attenuation <= 4))
        Com_Error(ERR_FATAL, "SV_StartSound: attenuation = %f", attenuation);
    if (!(timeofs >= 0 && timeofs <= 0.255f))
        Com_Error(ERR_FATAL, "SV_StartSound: timeofs = %f", timeofs);
}

// A jump sound the last move did not start (no "jump held" edge, same flags, same time) is an
// echo of one already sent.
static bool DropJumpEcho(GameEntity *ent, int channel, int soundindex)
{
    // Values of the cvar add up: 0 turns the gate off, any other value drops echoes, 2 and above
    // also logs each drop, and 3 and above logs each jump sound that gets as far as the
    // comparison.
    Cvar *gate = Cvar_GetInternal("sv_dv_jumpgate", "1", 0);
    // Only the low three bits of channel name the channel, so 2 and 10 (2 plus a flag of 8) both
    // pass.
    if (!gate->value || (channel & 7) != JUMP_CHANNEL || soundindex < 1 || soundindex >= MAX_SOUNDS)
        return false;
    // Only player entities run through the player move whose result is compared below.
    int n = SV_EntityNumber(ent);
    if (n < 1 || n > SV_MaxClients() || !ent->client)
        return false;
    // The index is resolved to its name because sound slots are given out in order of use, so the
    // jump sound has no fixed number.
    if (strcasecmp(sv.configstrings[SV_SoundConfigstring(soundindex)], "player/jump.wav") != 0)
        return false;
    const PmoveJumpState &last = SV_LastPmove();
    // A negative level time counts as 0 for the comparison with the recorded move.
    int now = SV_LevelTime() < 0 ? 0 : SV_LevelTime();
    int flags = ent->client->ps.pmFlags;
    if (gate->value >= 3)
        Com_Printf("sv_dv_jumpgate: jump.wav ent %d time %d/%u flags 0x%02x/0x%02x edge %d\n", n, last.time,
                   (unsigned)now, last.flags, flags, last.edge);
    // One difference is enough to let the sound through: a last move at time 4100 with the level
    // now at 4200 means this is not that move's echo.
    if (last.time != now || last.flags != flags || last.edge)
        return false;
    if (gate->value >= 2)
        Com_Printf("sv_dv_jumpgate: dropped jump.wav ent %d (no JUMP_HELD edge, flags 0x%02x)\n", n, flags);
    return true;
}

static void PF_Sound(GameEntity *ent, int channel, int soundindex, float volume, float attenuation, float timeofs,
                     int toOneClient)
{
    if (!ent)
        return;
    // Runs before the echo test, so bad arguments are reported even for a sound that would have
    // been dropped.
    CheckSoundRange(volume, attenuation, timeofs);
    if (DropJumpEcho(ent, channel, soundindex))
        return;
    SV_StartSoundSend(nullptr, ent, channel, soundindex, volume, attenuation, timeofs, toOneClient);
}

// Differs from PF_Sound in passing an explicit origin. It has no jump echo test and hands ent on
// without a null check.
static void PF_PositionedSound(const vec3_t origin, GameEntity *ent, int channel, int soundindex, float volume,
                               float attenuation, float timeofs, int toOneClient)
{
    CheckSoundRange(volume, attenuation, timeofs);
    SV_StartSoundSend(origin, ent, channel, soundindex, volume, attenuation, timeofs, toOneClient);
}

// ---------------------------------------------------------------- map data, messages

static int PF_GetMaterials(uint8_t *buffer, int capacity) { return SV_MaterialKinds(buffer, capacity); }

// A dedicated server has no loading page, so the cvar is set only when dedicated is zero.
static void PF_LoadingProgress(float value)
{
    if (!Cvar_VariableValue("dedicated"))
        Cvar_SetValue("menu_loading", value);
}

static void PF_Multicast(const vec3_t origin, int kind) { SV_Multicast(origin, kind, 0); }
static void PF_MulticastExclude(const vec3_t origin, int kind, int excluded) { SV_Multicast(origin, kind, excluded); }
static void PF_Unicast(GameEntity *ent, int reliable) { SV_Unicast(ent, reliable); }

// These slots only append to sv.multicastMsg. Nothing leaves until PF_Multicast,
// PF_MulticastExclude or PF_Unicast is called, and the game is responsible for writing fields in
// the order the message type expects.
static void PF_WriteByte(int value) { MSG_WriteByte(&sv.multicastMsg, value); }
static void PF_WriteShort(int value) { MSG_WriteShort(&sv.multicastMsg, value); }
static void PF_WriteLong(int value) { MSG_WriteLong(&sv.multicastMsg, value); }
static void PF_WriteFloat(float value) { MSG_WriteFloat(&sv.multicastMsg, value); }
// Null is written as an empty string, so the field is still present and whatever follows it stays
// in place.
static void PF_WriteString(const char *text) { MSG_WriteString(&sv.multicastMsg, text ? text : ""); }
static void PF_WritePos(const vec3_t pos) { MSF_WritePos(&sv.multicastMsg, pos); }
static void PF_WriteDir(const vec3_t dir) { MSF_WriteDir(&sv.multicastMsg, dir); }
static void PF_WriteAngle(float angle) { MSF_WriteAngle(&sv.multicastMsg, angle); }

// Bypasses the shared buffer and appends to the channel of one zero-based client slot. A slot that
// is out of range or not connected is ignored.
static void PF_ReliableWriteByte(int value, int slot)
{
    if (ServerClient *cl = SlotClient(slot))
        MSG_WriteByte(&cl->netchan.message, value);
}

static void PF_ReliableWriteData(const void *data, int length, int slot)
{
    ServerClient *cl = SlotClient(slot);
    if (cl && data && length > 0)
        SZ_Write(&cl->netchan.message, data, length);
}

static int PF_DirToByte(const vec3_t dir) { return DirToByte(dir); }

// Writes the message type, the code and then the raw data. The length is not part of the message,
// and with no data the two leading bytes are still sent.
static void PF_SendPlayernameColors(GameEntity *ent, int length, int code, const void *data)
{
    ServerClient *cl = ActiveClient(ent);
    if (!cl)
        return;
    MSG_WriteByte(&cl->netchan.message, svc_playernamecols);
    MSG_WriteByte(&cl->netchan.message, code);
    if (length > 0 && data)
        SZ_Write(&cl->netchan.message, data, length);
}

// ---------------------------------------------------------------- string packages

static void PF_SPRegister(const char *package)
{
    if (!package || !package[0])
        return;
    // Takes a configstring slot, so clients learn the package name, before the package is
    // registered on this side with the game as its owner.
    SV_SPIndex(package);
    SP_Register(package, SP_OWNER_GAME);
}

// The game module calls these three slots with an unsigned short before the variable
// arguments, and a slot keeps its module's signature. va_start after that promoted parameter
// works on the ABIs this runs on (the caller passes it in a full slot), so clang's warning is
// silenced for them alone.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
// Forwards the variable arguments as a va_list. PF_SPPrintObit differs only in the final flag it
// passes, 1 in place of 0.
static void PF_SPPrint(GameEntity *ent, unsigned short id, ...)
{
    va_list args;
    va_start(args, id);
    SV_SP_Print(ent, id, args, 0);
    va_end(args);
}

static void PF_SPPrintObit(GameEntity *ent, unsigned short id, ...)
{
    va_list args;
    va_start(args, id);
    SV_SP_Print(ent, id, args, 1);
    va_end(args);
}

// Returns the caller's own buffer, so the call can be used directly as an argument.
static const char *PF_SPSPrint(char *buffer, int size, unsigned short id, ...)
{
    va_list args;
    va_start(args, id);
    SP_FormatText(buffer, size, id, args);
    va_end(args);
    return buffer;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// An id without text gives an empty string, so the game never receives null from this slot.
static const char *PF_SPGetStringText(unsigned short id)
{
    const char *text = SP_GetText(id);
    return text ? text : "";
}

// ---------------------------------------------------------------- world

static int PF_Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                    int mask, GameTrace *out)
{
    // The full result goes to out, which must not be null. The return value is a shortcut: 1 when
    // the move reached its end, 0 for any smaller fraction such as 0.5.
    SV_Trace(start, mins, maxs, end, passent, mask, out);
    return out->fraction == 1.0f ? 1 : 0;
}

static int PF_TraceFilter(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                          GameEntity *passent, int mask, GameTrace *out, GameTraceFilterFn filter)
{
    SV_TraceFilter(start, mins, maxs, end, passent, mask, out, filter);
    return out->fraction == 1.0f ? 1 : 0;
}

// Finds the region of the leaf containing the point and derives a distance from its a and b. With
// b at 100, an a of 1 or more gives 100 and an a of 0.5 gives 200. No region, or an a of 0 or
// less, gives -1.
static float PF_RegionDistance(const vec3_t point)
{
    const MapRegion *region = SV_Region(SV_LeafRegion(CM_PointLeaf(point)));
    if (!region)
        return -1.0f;
    if (region->a >= 1.0f)
        return region->b;
    if (region->a > 0)
        return region->b / region->a;
    return -1.0f;
}

static int PF_InPVS(const vec3_t a, const vec3_t b) { return SV_PointsVisible(a, b, 0); }
static int PF_InPHS(const vec3_t a, const vec3_t b) { return SV_PointsVisible(a, b, 1); }

// ---------------------------------------------------------------- configstrings, errors, memory

static void PF_Configstring(int index, const char *text)
{
    // After loading, a valid call reaches every client at once and clears the shared message
    // buffer, so it must not be made between PF_Write calls.
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "configstring: bad index %i", index);
    SV_SetConfigstring(index, text ? text : "");
}

static void PF_Error(const char *fmt, ...)
{
    char text[PRINT_SMALL];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Com_Error(ERR_DROP, "Game Error: %s", text);
}

// The text is printed as data through "%s", so percent signs in it are harmless to the formatter.
static void PF_DedicatedPrint(const char *text)
{
    if (text)
        Com_Printf("%s", text);
}

static void *PF_TagMalloc(int size, int tag)
{
    // Tested before the cast to size_t, where -1 would turn into an enormous size.
    if (size < 0)
        Com_Error(ERR_FATAL, "TagMalloc: size < 0: %i", size);
    // A tag outside 0 to 65535 is stored as 0. PF_FreeTags ignores tag 0, so such a block has to
    // be released singly through PF_TagFree.
    if (tag < 0 || tag > MAX_TAG)
        tag = 0;
    return Z_TagMalloc((size_t)size, tag);
}

static void PF_TagFree(void *block) { Z_FreeInternal(block); }

static void PF_FreeTags(int tag)
{
    if (tag >= 1 && tag <= MAX_TAG)
        Z_FreeTags(tag);
}

// Returns 0 without writing when no save file is open, and 1 once the chunk has been handed over.
static int PF_WriteChunk(uint32_t id, const void *data, int length)
{
    if (!SG_IsOpen())
        return 0;
    SG_WriteChunk(id, data, length);
    return 1;
}

static int PF_ReadChunk(uint32_t id, void *buffer, int capacity, void **block)
{
    // With a usable buffer the chunk is read into it. Otherwise a block is allocated for the chunk
    // and its length is returned.
    if (buffer && capacity > 0)
        return SG_ReadChunk(id, buffer, capacity);
    int length = 0;
    void *data = SG_ReadChunkAlloc(id, &length);
    // The caller owns the block stored here. If no place for it was given, it is freed at once and
    // only the length comes back.
    if (block)
        *block = data;
    else
        Z_FreeInternal(data);
    return length;
}

static Cvar *PF_CvarForceSet(const char *name, const char *value) { return Cvar_SetFromModule(name, value); }
// A null buffer asks for the length alone. An empty file has length 0 and so counts as existing,
// while a negative result means it was not found.
static int PF_FileExists(const char *name) { return FS_LoadFileEx(name, nullptr) >= 0 ? 1 : 0; }
static void PF_AddCommandString(const char *text) { Cbuf_AddText(text); }

// ---------------------------------------------------------------- the table

void SV_BuildGameImports(GameImports *out)
{
    GameImports &gi = *out;
    // Clears the whole table first, so a slot that is not assigned below is null and not left over
    // from the caller's memory.
    gi = GameImports{};
    gi.modelindex = SV_ModelIndex;
    gi.soundindex = SV_SoundIndex;
    gi.effectindex = SV_EffectIndex;
    gi.imageindex = PF_ImageIndex;
    gi.soundremove = PF_SoundRemove;
    gi.addressbanned = PF_AddressBanned;
    gi.marrowregisterall = Marrow_GameRegisterAll;
    gi.setmodel = PF_SetModel;
    gi.setrendermodel = PF_SetRenderModel;
    gi.argc = Cmd_Argc;
    gi.argv = Cmd_Argv;
    gi.args = Cmd_Args;
    gi.bprintf = PF_Bprintf;
    gi.dprintf = PF_Dprintf;
    gi.cprintf = PF_Cprintf;
    gi.clprintf = PF_Clprintf;
    gi.welcomeprint = PF_WelcomePrint;
    gi.centerprintf = PF_Centerprintf;
    gi.cinprintf = PF_Cinprintf;
    gi.captionprint = PF_CaptionPrint;
    gi.captionprintent = PF_CaptionPrintEnt;
    gi.forceconnotify = PF_ForceConNotify;
    gi.sound = PF_Sound;
    gi.positioned_sound = PF_PositionedSound;
    gi.unused24 = nullptr;
    gi.damagetexture = SV_DamageTexture;
    gi.getmaterials = PF_GetMaterials;
    gi.loadingprogress = PF_LoadingProgress;
    gi.multicast = PF_Multicast;
    gi.multicastexclude = PF_MulticastExclude;
    gi.unicast = PF_Unicast;
    // Both slots share one function, since a signed and an unsigned char put the same low eight
    // bits on the wire.
    gi.WriteChar = PF_WriteByte;
    gi.WriteByte = PF_WriteByte;
    gi.WriteShort = PF_WriteShort;
    gi.WriteLong = PF_WriteLong;
    gi.WriteFloat = PF_WriteFloat;
    gi.WriteString = PF_WriteString;
    gi.WritePosition = PF_WritePos;
    gi.WriteDir = PF_WriteDir;
    gi.WriteAngle = PF_WriteAngle;
    gi.SZ_WriteByte = ModSZ_WriteByte;
    gi.SZ_WriteShort = ModSZ_WriteShort;
    gi.SZ_WriteLong = ModSZ_WriteLong;
    gi.ReliableWriteByteToClient = PF_ReliableWriteByte;
    gi.ReliableWriteDataToClient = PF_ReliableWriteData;
    gi.DirToByte = PF_DirToByte;
    gi.SendPlayernameColors = PF_SendPlayernameColors;
    gi.SP_Register = PF_SPRegister;
    gi.SP_Print = PF_SPPrint;
    gi.SP_Print_Obit = PF_SPPrintObit;
    gi.SP_SPrint = PF_SPSPrint;
    gi.SP_GetStringText = PF_SPGetStringText;
    gi.trace = PF_Trace;
    gi.tracefilter = PF_TraceFilter;
    gi.pointcontents = SV_PointContents;
    gi.regiondistance = PF_RegionDistance;
    gi.inPVS = PF_InPVS;
    gi.inPHS = PF_InPHS;
    gi.SetAreaPortalState = CM_SetAreaPortalState;
    gi.AreasConnected = CM_AreasConnected;
    gi.GetMarrow = Marrow_GameGetMarrow;
    gi.NewPlayerModelInfo = Marrow_GameNewPlayerModelInfo;
    gi.LoadMarrowFile = Marrow_GameLoadMarrowFile;
    gi.ReadLine = Marrow_GameReadLine;
    gi.PreloadMSQ = Marrow_GamePreloadMSQ;
    gi.RegisterMSQSequences = Marrow_GameRegisterMSQSequences;
    gi.TurnOffPartsFromMSQ = Marrow_GameTurnOffPartsFromMSQ;
    gi.playercontext = nullptr;  // the host fills 67 and the player-module slots
    gi.configstring = PF_Configstring;
    gi.SZ_Init = ModSZ_Init;
    gi.SZ_Clear = ModSZ_Clear;
    gi.SZ_Write = ModSZ_Write;
    gi.error = PF_Error;
    gi.dedicatedprint = PF_DedicatedPrint;
    gi.flrand = flrand;
    gi.irand = irand;
    gi.linkentity = SV_LinkEdict;
    gi.unlinkentity = SV_UnlinkEdict;
    gi.BoxEdicts = SV_BoxEdicts;
    gi.TagMalloc = PF_TagMalloc;
    gi.TagFree = PF_TagFree;
    gi.FreeTags = PF_FreeTags;
    gi.WriteChunk = PF_WriteChunk;
    gi.ReadChunk = PF_ReadChunk;
    gi.cvar = Cvar_GetFromModule;
    gi.cvar_set = Cvar_SetForModule;
    gi.cvar_setvalue = Cvar_SetValue;
    gi.cvar_forceset = PF_CvarForceSet;
    gi.cvar_info = Cvar_BitInfo;
    gi.cvar_value = Cvar_VariableValue;
    gi.FS_LoadFile = FS_LoadFile;
    gi.FS_FreeFile = FS_FreeFile;
    gi.FS_Gamedir = FS_Gamedir;
    gi.FS_CreatePath = FS_CreatePath;
    gi.FS_FileExists = PF_FileExists;
    gi.AddCommandString = PF_AddCommandString;
}

// The table lives on this stack frame, so SV_SetGameImportSource has to take its contents before
// returning and must not keep the pointer.
void SV_InstallGameImports(void)
{
    GameImports gi;
    SV_BuildGameImports(&gi);
    SV_SetGameImportSource(&gi);
}

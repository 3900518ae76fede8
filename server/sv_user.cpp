// Client messages: the move with its checksum and lost-packet replay, userinfo and text commands.
#include <cstring>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "server/sv_local.h"
#include "server/sv_send.h"

// Client-to-server commands.
enum ClientCommandByte { clc_nop = 1, clc_move = 2, clc_userinfo = 3, clc_stringcmd = 4 };

static const int MOVE_ANGLE_BITS = 12;
static const int MOVE_AXIS_BITS = 10;
static const int MOVE_AXIS_BIAS = 510;
static const int MOVE_LIGHT_BITS = 5;
static const int REPLAY_LOST_MAX = 20;  // from this many lost packets on only the newest command runs

namespace {
struct UserCommand {
    const char *name;
    void (*handler)(void);
};
}  // namespace

// Searched in order, exact and case-sensitive.
static const UserCommand user_commands[] = {
    {"new", SV_New_f},
    {"configstrings", SV_Configstrings_f},
    {"marrowstrings", SV_Marrowstrings_f},
    {"baselines", SV_Baselines_f},
    {"sv_precache", SV_Precache_f},
    {"begin", SV_Begin_f},
    {"nextserver", SV_Nextserver_f},
    {"disconnect", SV_Disconnect_f},
    {"info", SV_ShowServerinfo_f},
    {"download", SV_BeginDownload_f},
    {"nextdl", SV_NextDownload_f},
};

// ---------------------------------------------------------------- the bit-packed commands

int SV_ReadBits(SvBitReader *r, int n)
{
    uint32_t value = 0;
    for (int i = 0; i < n; i++) {
        if (r->overflowed || r->posBits >= r->sizeBits) {
            r->overflowed = 1;
            break;
        }
        uint32_t bit = (r->data[r->posBits >> 3] >> (r->posBits & 7)) & 1;
        value |= bit << i;
        r->posBits++;
    }
    return (int)value;
}

// Reads a flagged field: false when the flag is 0 or the stream ran out before the value ended.
static bool ReadFlagged(SvBitReader *r, int bits, int *out)
{
    if (!SV_ReadBits(r, 1) || r->overflowed)
        return false;
    int v = SV_ReadBits(r, bits);
    if (r->overflowed)
        return false;
    *out = v;
    return true;
}

static int16_t ClampMove(int v, int limit) { return (int16_t)(v < -limit ? -limit : (v > limit ? limit : v)); }

void SV_ReadDeltaUsercmd(SvBitReader *r, const UserCmd *from, UserCmd *to)
{
    *to = *from;
    int v;
    for (int i = 0; i < 3; i++)
        if (ReadFlagged(r, MOVE_ANGLE_BITS, &v))
            to->angles[i] = (int16_t)(v << 4);
    if (ReadFlagged(r, MOVE_AXIS_BITS, &v))
        to->forwardMove = ClampMove(v - MOVE_AXIS_BIAS, 200);
    if (ReadFlagged(r, MOVE_AXIS_BITS, &v))
        to->sideMove = ClampMove(v - MOVE_AXIS_BIAS, 160);
    if (ReadFlagged(r, MOVE_AXIS_BITS, &v))
        to->upMove = ClampMove(v - MOVE_AXIS_BIAS, 200);
    if (ReadFlagged(r, 8, &v))
        to->buttons = (uint8_t)v;
    if (r->overflowed)
        return;
    // lean is not kept from the previous command; a sign bit past the end reads as +1
    if (SV_ReadBits(r, 1))
        to->lean = SV_ReadBits(r, 1) ? -1 : 1;
    else if (!r->overflowed)
        to->lean = 0;
    if (r->overflowed)
        return;
    if (ReadFlagged(r, MOVE_LIGHT_BITS, &v))
        to->lightLevel = (uint8_t)(v << 3);
    if (r->overflowed)
        return;
    v = SV_ReadBits(r, 8);
    if (r->overflowed)
        return;
    to->msec = (uint8_t)v;
    if (ReadFlagged(r, 32, &v))
        to->extraA = v;
    if (ReadFlagged(r, 32, &v))
        to->extraB = v;
}

void SV_ClientThinkTimed(ServerClient *cl, UserCmd *cmd)
{
    cl->commandMsec -= cmd->msec;
    if (cl->commandMsec < 0 && Cvar_VariableValue("sv_enforcetime")) {
        Com_DPrintf("commandMsec underflow from %s\n", cl->name);
        return;
    }
    GameEntity *ent = SV_EntityNum(SV_ClientSlot(cl) + 1);
    if (ent)
        SV_ClientThink(ent, cmd);
}

// ---------------------------------------------------------------- text commands

void SV_ExecuteUserCommand(const char *text)
{
    Cmd_TokenizeString(text, false);
    sv_player = SV_EntityNum(SV_ClientSlot(sv_client) + 1);
    const char *name = Cmd_Argv(0);
    for (const UserCommand &u : user_commands) {
        if (!strcmp(name, u.name)) {
            u.handler();
            return;
        }
    }
    if (sv.state == SS_GAME && sv_player)
        SV_ExecuteClientCommand(sv_player);
}

// ---------------------------------------------------------------- the text-command budget

static const int BUDGET_UNIT = 1000;  // one command, in thousandths

// What a client may send at any rate: the sign-on step it is due to send and the blocks of its
// download each wait for the server's answer, and a flood of them fills only its own message. A
// download started while signing on (the client fetches what the level needs) is free while no
// other is running and the server serves it; a refused one is paid for after its answer
// (server/sv_signon.cpp), and one that replaces a running download opens another file and is counted.
bool SV_CommandIsFree(const ServerClient *cl, const char *name)
{
    static const char *const signOn[] = {"new", "configstrings", "marrowstrings", "baselines", "sv_precache", "begin"};
    if (!strcmp(name, "nextdl"))
        return true;
    if (cl->state != CS_CONNECTED)
        return false;
    if (!strcmp(name, "download"))
        return !cl->download.stream;
    for (const char *step : signOn)
        if (!strcmp(name, step))
            return true;
    return false;
}

// The debt brought up to date: it falls at a steady rate and is gone after a long enough pause
// (or when the clock went back).
static void Repay(ServerClient *cl)
{
    int elapsed = (int)((unsigned)curtime - (unsigned)cl->commandStamp);
    cl->commandStamp = curtime;
    if (elapsed < 0 || elapsed > TEXT_COMMANDS_BURST * BUDGET_UNIT / TEXT_COMMANDS_PER_SECOND)
        cl->commandDebt = 0;
    else
        cl->commandDebt -= elapsed * TEXT_COMMANDS_PER_SECOND;
    if (cl->commandDebt <= 0) {
        cl->commandDebt = 0;
        cl->commandWarned = 0;
    }
}

bool SV_CommandBudgetLeft(ServerClient *cl)
{
    Repay(cl);
    return cl->commandDebt + BUDGET_UNIT <= TEXT_COMMANDS_BURST * BUDGET_UNIT;
}

// Every other command, the game's included, comes out of a budget that refills at a steady rate:
// a flood of chat would fill every other client's reliable message, and one of "info" or of
// refused sign-on steps would print faster than the server reads. The excess is ignored and the
// client is told once, until its budget has recovered.
bool SV_SpendCommand(ServerClient *cl)
{
    if (SV_CommandBudgetLeft(cl)) {
        cl->commandDebt += BUDGET_UNIT;
        return true;
    }
    if (!cl->commandWarned) {
        cl->commandWarned = 1;
        SV_ClientPrintf(cl, PRINT_HIGH, "Too many commands: the extra ones are ignored.\n");
        Com_DPrintf("%s: text commands over budget\n", cl->name);
    }
    return false;
}

static bool TextCommandAllowed(ServerClient *cl, const char *text)
{
    Cmd_TokenizeString(text, false);
    return SV_CommandIsFree(cl, Cmd_Argv(0)) || SV_SpendCommand(cl);
}

// ---------------------------------------------------------------- the move

// Reads one move; false ends the reading of the packet (a second move or a bad checksum).
static bool ReadMove(ServerClient *cl, bool *moveRead)
{
    if (*moveRead)
        return false;
    *moveRead = true;
    int checksumIndex = net_message.readcount;
    int checksum = MSG_ReadByte(&net_message);
    int lastFrame = MSG_ReadLong(&net_message);
    if (lastFrame != cl->lastFrame) {
        cl->lastFrame = lastFrame;
        if (lastFrame > 0)
            cl->frameLatency[lastFrame & (LATENCY_COUNT - 1)] =
                (int)((unsigned)svs.realTime - (unsigned)cl->frames[lastFrame & (UPDATE_BACKUP - 1)].sentTime);
    }

    SvBitReader bits{};
    int start = net_message.readcount;
    if (start < net_message.cursize) {
        bits.data = net_message.data + start;
        bits.sizeBits = (net_message.cursize - start) * 8;
    }
    UserCmd zero{}, oldest, older, newest;
    SV_ReadDeltaUsercmd(&bits, &zero, &oldest);
    SV_ReadDeltaUsercmd(&bits, &oldest, &older);
    SV_ReadDeltaUsercmd(&bits, &older, &newest);
    net_message.readcount += (bits.posBits + 7) / 8;
    if (net_message.readcount > net_message.cursize)
        return true;  // cut inside its frame number: the reader's next turn drops the client

    if (cl->state != CS_SPAWNED) {
        cl->lastFrame = -1;
        return true;
    }
    // The bytes after the checksum byte: the last-frame long and the three commands.
    int length = net_message.readcount - checksumIndex - 1;
    if (checksumIndex + 1 + length > net_message.cursize)
        length = net_message.cursize - checksumIndex - 1;  // a packet cut short inside the long
    if (length < 0)
        length = 0;
    int sequence = cl->netchan.incoming_sequence;
    int computed = SV_BlockSequenceChecksum(net_message.data + checksumIndex + 1, length, sequence);
    if (computed != checksum) {
        Com_DPrintf("Failed command checksum for %s (%d != %d)/%d\n", cl->name, computed, checksum, sequence);
        return false;
    }
    Marrow_ServerAcknowledge(SV_ClientSlot(cl), lastFrame);

    if (!Cvar_VariableValue("paused")) {
        int dropped = cl->netchan.dropped;
        if (dropped < REPLAY_LOST_MAX) {
            while (dropped > 2) {
                SV_ClientThinkTimed(cl, &cl->lastCmd);
                dropped--;
                if (cl->state < CS_CONNECTED)
                    return false;
            }
            if (dropped > 1)
                SV_ClientThinkTimed(cl, &oldest);
            if (dropped > 0)
                SV_ClientThinkTimed(cl, &older);
        }
        SV_ClientThinkTimed(cl, &newest);
    }
    cl->lastCmd = newest;
    return true;
}

// ---------------------------------------------------------------- the reader

void SV_ReadClientMessage(ServerClient *cl)
{
    sv_client = cl;
    sv_player = SV_EntityNum(SV_ClientSlot(cl) + 1);
    int textCommands = 0;
    bool moveRead = false;
    for (;;) {
        if (net_message.readcount > net_message.cursize) {
            Com_Printf("SV_ReadClientMessage: bad read\n");
            SV_DropClient(cl, DROP_BAD_READ);
            return;
        }
        int c = MSG_ReadByte(&net_message);
        if (c == -1)
            return;
        switch (c) {
        case clc_nop:
            break;
        case clc_userinfo:
            Com_strlcpy(cl->userinfo, MSG_ReadString(&net_message), sizeof(cl->userinfo));
            // The address is the server's to state: a client must not pass off another.
            Info_SetValueForKey(cl->userinfo, "ip", NET_AddressToString(cl->netchan.remote_address));
            SV_UserinfoChanged(cl, 1);
            break;
        case clc_stringcmd: {
            char text[MSG_STRING_MAX];
            Com_strlcpy(text, MSG_ReadString(&net_message), sizeof(text));
            if (++textCommands <= MAX_MOVE_TEXT_COMMANDS && TextCommandAllowed(cl, text))
                SV_ExecuteUserCommand(text);
            if (cl->state == CS_ZOMBIE || cl->state == CS_FREE)
                return;
            break;
        }
        case clc_move:
            if (!ReadMove(cl, &moveRead))
                return;
            break;
        default:
            Com_Printf("SV_ReadClientMessage: unknown command char\n");
            SV_DropClient(cl, DROP_BAD_COMMAND);
            return;
        }
    }
}

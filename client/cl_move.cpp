// The move writer: the newest three movement commands as one bit stream of deltas, checked with
// the same sequence checksum the server verifies.
#include "client/cl_move.h"

#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "server/sv_client_api.h"

static const int CLC_MOVE = 2;
// Enough for the worst case: a command with every field changed takes 39 angle, 33 axis, 9 button,
// 2 lean, 6 light, 8 time and 66 extra bits, 163 in all. Three make 489 bits, or 62 bytes.
static const int MOVE_BITS_BYTES = 96;
static const int CHECKSUM_BYTES_MAX = 60;
static const int ANGLE_BITS = 12;
static const int AXIS_BITS = 10;
// Makes each axis non-negative before it is written: the range -200 to 200 becomes 310 to 710,
// which fits in 10 bits.
static const int AXIS_BIAS = 510;
static const int LIGHT_BITS = 5;
static const int FORWARD_LIMIT = 200, SIDE_LIMIT = 160, UP_LIMIT = 200;

static int Clamp(int v, int limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

static void WriteBits(ClBitWriter *w, uint32_t value, int n)
{
    for (int i = 0; i < n; i++) {
        if (w->posBits >= w->sizeBits) {
            w->overflowed = 1;
            return;
        }
        if ((value >> i) & 1)
            w->data[w->posBits >> 3] |= (uint8_t)(1 << (w->posBits & 7));
        w->posBits++;
    }
}

// A 0 bit when unchanged, else a 1 bit and the value.
static void WriteFlagged(ClBitWriter *w, bool changed, uint32_t value, int n)
{
    WriteBits(w, changed ? 1 : 0, 1);
    if (changed)
        WriteBits(w, value, n);
}

void CL_Tal_FinishCmd(ClientCmd *cmd, int lean, int f1, int f2, int f3, int f4)
{
    if (f1)
        cmd->buttons |= 0x20;
    if (f2)
        cmd->buttons |= 0x4;
    if (f3)
        cmd->buttons |= 0x8;
    if (f4)
        cmd->buttons |= 0x10;
    // Drops the four bits that the 12-bit angle cannot carry, so the stored command equals the one
    // sent: 0x1237 becomes 0x1230 and travels as 0x123.
    for (int i = 0; i < 3; i++)
        cmd->angles[i] = (int16_t)(cmd->angles[i] & ~0xf);
    cmd->forwardmove = (int16_t)Clamp(cmd->forwardmove, FORWARD_LIMIT);
    cmd->sidemove = (int16_t)Clamp(cmd->sidemove, SIDE_LIMIT);
    cmd->upmove = (int16_t)Clamp(cmd->upmove, UP_LIMIT);
    // The same slot CL_Tal_WriteMove reads for its newest command, so both must run under the same
    // outgoing sequence.
    CmdExtras &x = cl_cmd_extras[cls.netchan.outgoing_sequence & CL_CMD_MASK];
    x.lean = lean;
    x.extra[0] = x.extra[1] = 0;
}

void CL_Tal_WriteUsercmdBits(ClBitWriter *w, const ClientCmd *from, const CmdExtras *fromx, const ClientCmd *to,
                             const CmdExtras *tox)
{
    for (int i = 0; i < 3; i++) {
        // The cast comes before the shift, so a negative angle brings in no sign bits: -16 is
        // 0xFFF0 and gives 0xFFF.
        uint16_t a = (uint16_t)to->angles[i] >> 4, b = (uint16_t)from->angles[i] >> 4;
        WriteFlagged(w, a != b, a, ANGLE_BITS);
    }
    const int limits[3] = {FORWARD_LIMIT, SIDE_LIMIT, UP_LIMIT};
    const int tomove[3] = {to->forwardmove, to->sidemove, to->upmove};
    const int frommove[3] = {from->forwardmove, from->sidemove, from->upmove};
    for (int i = 0; i < 3; i++) {
        // Both sides are clamped so that values are compared as sent: forward moves of 250 and 200
        // count as unchanged.
        int t = Clamp(tomove[i], limits[i]), f = Clamp(frommove[i], limits[i]);
        WriteFlagged(w, t != f, (uint32_t)(t + AXIS_BIAS), AXIS_BITS);
    }
    WriteFlagged(w, to->buttons != from->buttons, to->buttons, 8);
    // The lean travels absolutely: set, and then its sign.
    WriteBits(w, tox->lean != 0, 1);
    if (tox->lean)
        WriteBits(w, tox->lean < 0, 1);
    // Compared without the low three bits: 17 and 20 both give 2, so a 0 bit is enough.
    WriteFlagged(w, (to->lightlevel >> 3) != (from->lightlevel >> 3), to->lightlevel >> 3, LIGHT_BITS);
    WriteBits(w, to->msec, 8);
    for (int i = 0; i < 2; i++)
        WriteFlagged(w, (uint32_t)tox->extra[i] != (uint32_t)fromx->extra[i], (uint32_t)tox->extra[i], 32);
}

void CL_Tal_WriteMove(SizeBuf *buf, int nodelta)
{
    uint8_t area[MOVE_BITS_BYTES] = {};
    ClBitWriter w{area, MOVE_BITS_BYTES * 8, 0, 0};
    const ClientCmd zero{};
    const CmdExtras zerox{};
    int s = cls.netchan.outgoing_sequence;

    MSG_WriteByte(buf, CLC_MOVE);
    int p = buf->cursize;
    // Holds the place of the checksum, which can be computed just when the rest is written.
    MSG_WriteByte(buf, 0);
    bool delta = !nodelta && cl.frame.valid && !cls.demo_waiting;
    MSG_WriteLong(buf, delta ? cl.frame.serverframe : -1);

    int i2 = (s - 2) & CL_CMD_MASK, i1 = (s - 1) & CL_CMD_MASK, i0 = s & CL_CMD_MASK;
    // The oldest command is written against zero and each later one against its predecessor, so
    // the message can be decoded without any earlier one.
    CL_Tal_WriteUsercmdBits(&w, &zero, &zerox, &cl.cmds[i2], &cl_cmd_extras[i2]);
    CL_Tal_WriteUsercmdBits(&w, &cl.cmds[i2], &cl_cmd_extras[i2], &cl.cmds[i1], &cl_cmd_extras[i1]);
    CL_Tal_WriteUsercmdBits(&w, &cl.cmds[i1], &cl_cmd_extras[i1], &cl.cmds[i0], &cl_cmd_extras[i0]);
    if (w.overflowed)
        Com_Printf("CL_Tal_WriteMove: overflow\n");
    SZ_Write(buf, area, (w.posBits + 7) / 8);

    // After an overflow the buffer may no longer reach position p, and writing the checksum there
    // would land outside the message.
    if (buf->overflowed || p >= buf->cursize)
        return;
    // Counts what follows the checksum byte: the four bytes of the frame number and the bit
    // stream.
    int length = buf->cursize - p - 1;
    if (length > CHECKSUM_BYTES_MAX)
        length = CHECKSUM_BYTES_MAX;
    buf->data[p] = (uint8_t)SV_BlockSequenceChecksum(buf->data + p + 1, length, s);
}

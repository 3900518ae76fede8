// The move writer against the server's own move reader and checksum, and the connection replies.
#include <arpa/inet.h>

#include <cstring>

#include "abi/usercmd.h"
#include "client/cl_conn.h"
#include "client/cl_move.h"
#include "client/cl_input.h"
#include "client_harness.h"
#include "server/sv_client_api.h"

// Feeds commands through the client's encoder and decodes the bytes with server code, so that both
// ends must agree on layout, clamping and checksum. The helpers fill the shared globals cl, cls
// and cl_cmd_extras, and the writer takes its input from there, so commands and sequence must be
// set before a write. One test goes through CL_SendCmd and a loopback packet instead of calling
// the writer directly. The last part sets the global net_from and checks how a rejection depends
// on the sender.
static testing::Environment *const move_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

const int SEQ = 1234;

void SetCmd(int slot, int forward, int side, int yaw, int lean, int msec)
{
    // Commands live in a ring indexed by sequence, and the mask wraps the index. The extras are a
    // parallel array, so both must use the same slot.
    ClientCmd &c = cl.cmds[slot & CL_CMD_MASK];
    memset(&c, 0, sizeof(c));
    c.forwardmove = (int16_t)forward;
    c.sidemove = (int16_t)side;
    c.angles[1] = (int16_t)yaw;
    c.msec = (uint8_t)msec;
    cl_cmd_extras[slot & CL_CMD_MASK] = {lean, {0, 0}};
}

// buf writes into data, so a copy of a filled Written would still refer to the original's bytes.
struct Written {
    byte data[128];
    SizeBuf buf;
};

// The sequence is set first because it selects the three commands sent, SEQ - 2 to SEQ, and also
// enters the checksum.
void Write(Written *w, int nodelta)
{
    SZ_Init(&w->buf, w->data, sizeof(w->data));
    cls.netchan.outgoing_sequence = SEQ;
    CL_Tal_WriteMove(&w->buf, nodelta);
}

TEST(MoveWriter, ServerReadsBackTheThreeCommandsWithAValidChecksum)
{
    CL_ClearState();
    SetCmd(SEQ - 2, 100, -50, 0x1230, 1, 16);
    SetCmd(SEQ - 1, 300, 0, 0x1230, 0, 17);
    SetCmd(SEQ, -300, 160, 0x4560, -1, 18);
    cl.frame.valid = 1;
    cl.frame.serverframe = 77;
    Written w;
    Write(&w, 0);
    ASSERT_EQ(w.data[0], 2);
    int32_t frame;
    memcpy(&frame, w.data + 2, 4);
    EXPECT_EQ(frame, 77);
    // Byte 0 is the opcode and byte 1 the checksum, which covers everything from byte 2 on: the
    // frame number and the command bits.
    EXPECT_EQ(w.data[1], SV_BlockSequenceChecksum(w.data + 2, w.buf.cursize - 2, SEQ));
    EXPECT_NE(w.data[1], SV_BlockSequenceChecksum(w.data + 2, w.buf.cursize - 2, SEQ + 1));

    SvBitReader r{w.data + 6, (w.buf.cursize - 6) * 8, 0, 0};
    UserCmd zero{}, a, b, c;
    // Commands go oldest first, each a delta from the one before and the first from an all-zero
    // command, so they must be read in this order.
    SV_ReadDeltaUsercmd(&r, &zero, &a);
    SV_ReadDeltaUsercmd(&r, &a, &b);
    SV_ReadDeltaUsercmd(&r, &b, &c);
    EXPECT_FALSE(r.overflowed);
    // Rounded up to whole bytes, the bits read must use up the message: nothing but padding may be
    // left over.
    EXPECT_EQ((r.posBits + 7) / 8, w.buf.cursize - 6);
    EXPECT_EQ(a.forwardMove, 100);
    EXPECT_EQ(a.sideMove, -50);
    EXPECT_EQ(a.lean, 1);
    EXPECT_EQ(a.msec, 16);
    EXPECT_EQ(b.forwardMove, 200);  // 300 is clamped
    EXPECT_EQ(b.lean, 0);
    EXPECT_EQ(c.forwardMove, -200);
    EXPECT_EQ(c.sideMove, 160);
    EXPECT_EQ(c.angles[1], 0x4560);
    EXPECT_EQ(c.lean, -1);
    EXPECT_EQ(c.msec, 18);
}

TEST(MoveWriter, UnchangedCommandCosts19BitsAndClampedMovesTravelBiased)
{
    ClientCmd cmd{};
    cmd.msec = 0xff;
    CmdExtras x{};
    byte area[32] = {};
    ClBitWriter w{area, 256, 0, 0};
    CL_Tal_WriteUsercmdBits(&w, &cmd, &x, &cmd, &x);
    EXPECT_EQ(w.posBits, 19);

    // The wire value is the move clamped to ±200 plus 510: 300 becomes 200 + 510 = 710, and -300
    // becomes -200 + 510 = 310.
    struct {
        int forward;
        int wire;
    } cases[] = {{300, 710}, {-300, 310}, {0, 510}};
    for (auto c : cases) {
        ClientCmd from{}, to{};
        // Starting from 1 makes even the 0 case a change, so its forward flag is set.
        from.forwardmove = 1;
        to.forwardmove = (int16_t)c.forward;
        memset(area, 0, sizeof(area));
        w = {area, 256, 0, 0};
        CL_Tal_WriteUsercmdBits(&w, &from, &x, &to, &x);
        // three unchanged angle bits, the forward flag, then ten bits
        uint32_t bits = 0;
        memcpy(&bits, area, 4);
        EXPECT_EQ((bits >> 3) & 1, 1u) << c.forward;
        EXPECT_EQ((int)((bits >> 4) & 0x3ff), c.wire) << c.forward;
    }
}

TEST(MoveWriter, NoDeltaOrNoValidFrameSendsMinusOne)
{
    CL_ClearState();
    cl.frame.valid = 1;
    cl.frame.serverframe = 9;
    // Each pass has a single cause for -1: first nodelta with a valid frame, then an invalid frame
    // with nodelta off.
    for (int nodelta : {1, 0}) {
        if (!nodelta)
            cl.frame.valid = 0;
        Written w;
        Write(&w, nodelta);
        int32_t frame;
        memcpy(&frame, w.data + 2, 4);
        EXPECT_EQ(frame, -1) << nodelta;
    }
}

// The move of a packet frame as it leaves through the channel, with a pending userinfo change.
TEST(MoveWriter, SendCmdWritesTheMoveAfterTheUserinfo)
{
    for (int nodelta : {0, 1}) {
        ConnectLoopback(ca_active);
        cl.frame.valid = 1;
        cl.frame.serverframe = 9;
        Cvar_ForceSet("cl_nodelta", nodelta ? "1" : "0");
        Cvar_Set("name", nodelta ? "Wren" : "Ash");  // a userinfo change
        // Taken before sending, which advances the sequence; the checksum belongs to the old one.
        int sequence = cls.netchan.outgoing_sequence;
        CL_SendCmd();
        std::string p = NextPacket(NS_SERVER);
        // Ten header bytes, the userinfo opcode, then the move's opcode, checksum and four-byte
        // frame number.
        ASSERT_GT(p.size(), 10u + 1 + 6);
        SizeBuf msg;
        SZ_Init(&msg, (byte *)p.data(), (int)p.size());
        msg.cursize = (int)p.size();
        msg.readcount = 10;  // sequence, acknowledgement and qport
        EXPECT_EQ(MSG_ReadByte(&msg), 3);
        EXPECT_NE(std::string(MSG_ReadString(&msg)).find(nodelta ? "\\name\\Wren" : "\\name\\Ash"),
                  std::string::npos);
        int at = msg.readcount;
        EXPECT_EQ(MSG_ReadByte(&msg), 2);
        int checksum = MSG_ReadByte(&msg);
        EXPECT_EQ(MSG_ReadLong(&msg), nodelta ? -1 : 9);
        EXPECT_EQ(checksum, SV_BlockSequenceChecksum((const uint8_t *)p.data() + at + 2,
                                                     (int)p.size() - at - 2, sequence));
        EXPECT_FALSE(Cvar_UserinfoModified());
        // The slot of the next sequence is clear for the next command.
        ClientCmd zero{};
        EXPECT_EQ(memcmp(&cl.cmds[cls.netchan.outgoing_sequence & CL_CMD_MASK], &zero, sizeof(zero)), 0);
    }
    Cvar_ForceSet("cl_nodelta", "0");
    Disconnected();
}

// Connection replies: only the server being connected to may answer.
void Inject(const char *text, int port)
{
    NetAddress from{};
    from.type = NA_IP;
    from.ip[0] = 127;
    from.ip[3] = 1;
    from.port = htons((uint16_t)port);
    SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
    int32_t head = -1;
    SZ_Write(&net_message, &head, 4);
    SZ_Write(&net_message, text, (int)strlen(text));
    net_from = from;
}

TEST(Connection, ForgedRepliesFromAnotherPortChangeNothing)
{
    Disconnected();
    Cbuf_AddText("connect 127.0.0.1:27999\n");
    Cbuf_Execute();
    ASSERT_EQ(cls.state, ca_connecting);
    Inject("x", 28000);
    CL_HandleRejection("rejected_full");  // from another port: swallowed, no state change
    EXPECT_EQ(cls.state, ca_connecting);

    Inject("x", 27999);
    // The same rejection now comes from the port being connected to, so the sender alone accounts
    // for the different outcome.
    CL_HandleRejection("rejected_full");
    EXPECT_EQ(cls.state, ca_disconnected);
}

}  // namespace

// Protocol-34 server messages through the client parser: configstrings, entity and player-state
// deltas, frames, sounds and the drop errors of malformed messages.
#include <climits>
#include <cstring>
#include <string>

#include "client/cl_parse.h"
#include "client/screen.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "support/capture.h"
#include "support/msg34_writer.h"

static testing::Environment *const parse34_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

class Parse34 : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectLoopback(ca_connected);
        CL_SetTalProtocol(0);
        cls.server_protocol = 34;
    }
    void TearDown() override { Disconnected(); }
    // Parses the message; the drop error's text, or "" when it parsed.
    std::string Parse(const Msg34 &m)
    {
        return ParseServerBytes(m.data.data(), m.data.size(), &printed);
    }
    bool Printed(const std::string &part) const { return printed.find(part) != std::string::npos; }
    std::string printed;
};

TEST_F(Parse34, StatusBarRunsAcrossSlotsUpToItsLimit)
{
    std::string fits(1535, 'x'), over(1536, 'y');
    ASSERT_EQ(Parse(Msg34().configString(5, fits)), "");
    EXPECT_EQ(std::string(cl.configstrings[5], 1535), fits);
    EXPECT_EQ(cl.configstrings[28][62], 'x');
    EXPECT_EQ(cl.configstrings[28][63], 0);
    ASSERT_EQ(Parse(Msg34().configString(5, over)), "");
    EXPECT_TRUE(Printed("CL_ParseConfigString: 5: statusbar code too long: 1536 > 1535\n")) << printed;
    EXPECT_EQ(cl.configstrings[5][0], 'x');  // the old program stays

    ASSERT_EQ(Parse(Msg34().configString(40, std::string(64, 'z'))), "");
    EXPECT_TRUE(Printed("CL_ParseConfigString: 40: string too long: 64 > 63\n")) << printed;
    // Indexes outside the table, the sign-extended negative one among them, change nothing.
    ASSERT_EQ(Parse(Msg34().configString(2080, "a").configString(-1, "b").configString(0x8000, "c")), "");
    EXPECT_TRUE(Printed("CL_ParseConfigString: bad index: 2080\n")) << printed;
    EXPECT_TRUE(Printed("CL_ParseConfigString: bad index: -1\n")) << printed;
    EXPECT_TRUE(Printed("CL_ParseConfigString: bad index: -32768\n")) << printed;
}

TEST_F(Parse34, BaselinesReadEveryFieldInOrder)
{
    // Frame as a byte and then a short: the short stays; skin as a long when both bits are set.
    Msg34 m;
    m.b(14).entityBits(0x10 | 0x20000 | 0x10000 | 0x2000000 | 0x800 | 0x1 | 0x20 | 0x8000000, 5);
    m.b(9).b(3).s(300).l(0x12345678).s(80).b(7).s(0x1234);
    ASSERT_EQ(Parse(m), "");
    const ParseEntity &b = CL_GetClientEntity(5)->baseline;
    EXPECT_EQ(b.modelindex, 9);
    EXPECT_EQ(b.frame, 300);
    EXPECT_EQ(b.skinnum, 0x12345678);
    EXPECT_FLOAT_EQ(b.origin[0], 10.0f);
    EXPECT_EQ(b.event, 7);
    EXPECT_EQ(b.solid, 0x1234);
    EXPECT_EQ(b.number, 5);

    // A number beyond the entity array is read into a scratch record; the message goes on.
    Msg34 far;
    far.b(14).entityBits(0x100 | 0x800, 0x8000).b(4).stuffText("echo after\n");
    ASSERT_EQ(Parse(far), "");
    PrintCapture out;
    Cbuf_Execute();
    EXPECT_TRUE(out.contains("after")) << out.text();
}

TEST_F(Parse34, NegativeSoundChannelIsIgnoredAfterItsMessage)
{
    Msg34 m;
    m.b(9).b(0x08 | 0x04).b(1).s(-8).s(8).s(16).s(24);  // flags, index, channel short, position
    m.b(10).b(2).str("next message\n");
    ASSERT_EQ(Parse(m), "");
    EXPECT_TRUE(Printed("CL_ParseStartSoundPacket: incorrect channel -8\n")) << printed;
    EXPECT_TRUE(Printed("next message\n")) << printed;
    EXPECT_EQ(Parse(Msg34().b(9).b(0)), "CL_ParseStartSoundPacket: unexpected message end");
}

TEST_F(Parse34, FramesReadPlayerStateAndEntities)
{
    ASSERT_EQ(Parse(Msg34().b(14).entityBits(0x800, 3).b(2)), "");
    Msg34 m;
    m.frameHeader(10, -1, true, 2);
    // Player state: the gun frame bit reads seven bytes, then fov and stat 1.
    m.b(17).s(0x2000 | 0x800).b(5).b(4).b(8).b(-4).b(1).b(2).b(3).b(90).l(0x2).s(-7);
    m.b(18).entityBits(0x1, 3).s(64).b(0).b(0);
    ASSERT_EQ(Parse(m), "");
    EXPECT_EQ(cls.state, ca_active);
    const PlayerState34 &ps = cl.frame.playerstate;
    EXPECT_EQ(ps.gunframe, 5);
    EXPECT_FLOAT_EQ(ps.gunoffset[0], 1.0f);
    EXPECT_FLOAT_EQ(ps.gunoffset[2], -1.0f);
    EXPECT_FLOAT_EQ(ps.gunangles[2], 0.75f);
    EXPECT_FLOAT_EQ(ps.fov, 90);
    EXPECT_EQ(ps.stats[1], -7);
    ASSERT_EQ(cl.frame.num_entities, 1);
    const ParseEntity &e = cl_parse_entities[cl.frame.first_entity & (CL_MAX_PARSE_ENTITIES - 1)];
    EXPECT_EQ(e.modelindex, 2);  // from the baseline
    EXPECT_FLOAT_EQ(e.origin[0], 8.0f);

    // A delta frame carries the entity over; a removal drops it.
    ASSERT_EQ(Parse(Msg34().frameHeader(11, 10).emptyPlayerState().emptyEntities()), "");
    EXPECT_EQ(cl.frame.num_entities, 1);
    EXPECT_EQ(cl.frame.playerstate.gunframe, 5);
    ASSERT_EQ(Parse(Msg34().frameHeader(12, 11).emptyPlayerState().b(18).entityBits(0x40, 3).b(0).b(0)), "");
    EXPECT_EQ(cl.frame.num_entities, 0);
}

// Hostile frame numbers: the server time wraps, and the clock clamp and the entity's
// previous-frame check stay defined (the sanitizers end the run otherwise).
TEST_F(Parse34, ExtremeFrameNumbersKeepTheClockDefined)
{
    ASSERT_EQ(Parse(Msg34().b(14).entityBits(0x800, 3).b(2)), "");
    for (int32_t frame : {0x20000000, INT_MIN, INT_MAX, -1, INT_MAX / 100 + 1}) {
        for (int32_t number : {frame, (int32_t)((uint32_t)frame + 1u)}) {
            cl.time = 0;
            ASSERT_EQ(Parse(Msg34().frameHeader(number, -1).emptyPlayerState().b(18).entityBits(0x1, 3).s(64).b(0).b(0)),
                      "")
                << number;
            EXPECT_EQ(cl.frame.servertime, (int32_t)((uint32_t)number * 100u)) << number;
            EXPECT_LE((int64_t)cl.time, cl.frame.servertime) << number;
            EXPECT_GE((int64_t)cl.time, std::max<int64_t>((int64_t)cl.frame.servertime - 100, INT_MIN)) << number;
        }
    }
}

TEST_F(Parse34, Protocol26FramesHaveNoSuppressCount)
{
    cls.server_protocol = 26;
    ASSERT_EQ(Parse(Msg34().frameHeader(4, -1, false).emptyPlayerState().emptyEntities()), "");
    EXPECT_EQ(cl.frame.serverframe, 4);
    EXPECT_TRUE(cl.frame.valid);
}

TEST_F(Parse34, MalformedMessagesAreDropErrors)
{
    struct Case {
        Msg34 msg;
        const char *error;
    } cases[] = {
        {Msg34().b(0), "CL_ParseServerMessage: Illegible server message\n"},
        {Msg34().b(21), "CL_ParseServerMessage: Illegible server message\n"},
        {Msg34().b(17), "Out of place frame data"},
        {Msg34().frameHeader(3, -1, true, 33), "CL_ParseFrame: areabits length 33"},
        {Msg34().frameHeader(3, -1).b(18), "CL_ParseFrame: 0x12 not playerinfo"},
        {Msg34().frameHeader(3, -1).emptyPlayerState().b(17), "CL_ParseFrame: 0x11 not packetentities"},
        {Msg34().frameHeader(3, -1), " 11: unexpected message end"},
        {Msg34().frameHeader(3, -1).emptyPlayerState().b(18).entityBits(0x100, -5).b(0),
         "CL_ParsePacketEntities: bad entity -5 > 32767\n"},
        {Msg34().frameHeader(3, -1).emptyPlayerState().b(18).b(0x1).b(4),
         "CL_ParsePacketEntities: end of message"},
        {Msg34().b(1).s(0).b(0), "CL_AddMuzzleFlash: bad entity 0 > 32767\n"},
        {Msg34().serverData(33, 1, "", 0, "x"), "Server returned version 33, not 34"},
        {Msg34().b(12).l(34), "CL_ParseServerMessage: Bad server message"},
    };
    for (Case &c : cases)
        EXPECT_EQ(Parse(c.msg), c.error) << c.error;
    Msg34 disconnect;
    disconnect.b(7);
    memcpy(net_message.data, disconnect.data.data(), 1);
    net_message.cursize = 1;
    net_message.readcount = 0;
    PrintCapture out;
    EXPECT_EQ(ExpectDrop([] { CL_ParseServerMessage(); }), ERR_DISCONNECT);
}

TEST_F(Parse34, ServerDataStartsTheLevel)
{
    ASSERT_EQ(Parse(Msg34().serverData(34, 9, "", 2, "Hollow Keep").configString(33, "maps/x.bsp")), "");
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_EQ(cl.servercount, 9);
    EXPECT_EQ(cl.playernum, 2);
    EXPECT_TRUE(Printed("\x02Hollow Keep\n")) << printed;
    EXPECT_STREQ(cl.configstrings[33], "maps/x.bsp");
}

TEST_F(Parse34, ClientInfoFallsBackToMale)
{
    ClientInfo ci{};
    Cvar_Set("cl_noskins", "1");
    CL_LoadClientinfo(&ci, "Wren\\female/ash");
    EXPECT_STREQ(ci.name, "Wren");
    EXPECT_STREQ(ci.cinfo, "Wren\\female/ash");
    EXPECT_STREQ(ci.iconname, "/players/male/grunt_i.pcx");
    Cvar_Set("cl_noskins", "0");
    CL_LoadClientinfo(&ci, "Wren\\female/ash");
    EXPECT_STREQ(ci.iconname, "/players/male/ash_i.pcx");  // no model registers: the male one stands in
    CL_LoadClientinfo(&ci, "Plain");
    EXPECT_STREQ(ci.name, "Plain");
}

// A step of the connection a server stuffs is one line: its sign-on's next request with at most two
// numbers, "precache" with its spawn count or none, "changing" or "reconnect" alone. Anything else,
// a step with more on its line included, is other server text.
TEST(ConnectionSteps, AreOneLineOfAKnownStepAndItsNumbers)
{
    for (const char *step : {"cmd configstrings 3 0\n", "cmd marrowstrings 3 12\n", "cmd baselines 3 0\n",
                             "cmd begin 3 \n", "cmd sv_precache 3", "cmd new\n", "cmd nextserver 4\n",
                             "precache 3\n", "precache\n", "changing\n", "reconnect\n"})
        EXPECT_TRUE(CL_IsConnectionStep(step)) << step;
    for (const char *other :
         {"", "\n", "cmd say hi\n", "cmd begin 3;quit\n", "precache 3\nprecache 3\n", "precache 3\n\n",
          "reconnect 1\n", "changing;changing\n", "cmd begin 3 4 5\n", "cmd begin x\n", "cmd begin $x\n",
          "precache \"3\"\n", "echo precache\n", "cmd configstrings 3 0 // more\n", "cmd\n", "Precache 3\n",
          "cmd baselines 3 000000000000000000000000000000000000000000000000000000000000000\n"})
        EXPECT_FALSE(CL_IsConnectionStep(other)) << other;
}

// Behind server text that fills the server's share of the buffer, a step the server stuffs still
// gets room and runs after that text; other text it stuffs is refused with the overflow line.
TEST_F(Parse34, AStuffedStepRunsBehindAFullShareOfServerText)
{
    Cmd_NewConnection();
    // The server's queue filled to its share, to the byte: lines, then a comment of the room left.
    int lines = 0;
    for (;;) {
        std::string packet;
        while (packet.size() < 800) {
            const std::string line = "set filler " + std::to_string(lines + 1) + "\n";
            if (Cbuf_ServerLength() + (int)(packet.size() + line.size()) + 3 >= CBUF_SERVER_MAX)
                break;
            packet += line;
            lines++;
        }
        if (packet.empty())
            break;
        ASSERT_EQ(Parse(Msg34().stuffText(packet)), "");
    }
    ASSERT_EQ(Parse(Msg34().stuffText("//" + std::string(CBUF_SERVER_MAX - 4 - Cbuf_ServerLength(), 'x') + "\n")), "");
    ASSERT_EQ(Cbuf_ServerLength(), CBUF_SERVER_MAX - 1);
    ASSERT_EQ(Parse(Msg34().stuffText("set other 1\n").stuffText("cmd begin 7\n")), "");
    EXPECT_TRUE(Printed("Cbuf_AddText: overflow\n")) << printed;
    const int sent = cls.netchan.message.cursize;
    for (int pass = 0; pass < 20 && Cbuf_ServerLength() > 0; pass++)
        Cbuf_Execute();
    EXPECT_EQ(Cvar_VariableValue("filler"), lines);
    EXPECT_STREQ(Cvar_VariableString("other"), "");
    const std::string queued((const char *)cls.netchan.message.data + sent, cls.netchan.message.cursize - sent);
    EXPECT_NE(queued.find("begin 7"), std::string::npos);
}

}  // namespace

// Connecting to a scripted server on 127.0.0.1 with a fake clock: the challenge resend, both
// connect texts, replies from elsewhere, rejections, sign-on, keep-alive, forwarding and rcon.
#include <arpa/inet.h>

#include <cstdlib>

#include "client/cl_conn.h"
#include "client/cl_input.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/platform/sys.h"
#include "support/capture.h"
#include "support/scripted_server.h"

// Registered while globals are initialised, so the client is set up before the first test; gtest
// owns and deletes the object.
static testing::Environment *const conn_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

// Microseconds, moved on only by Conn::Frame. It is not reset between tests, so time never runs
// backwards for client state that outlives one.
int64_t fake_micros = 5000000;
int64_t FakeClock(void) { return fake_micros; }

struct Conn : testing::Test {
    ScriptedServer server;

    // Tests change cl_protocol, and a connect under 33 deals with a skin containing "/" itself, so
    // both are put back for each test. A failed Open is fatal here, and gtest then skips the test
    // body.
    void SetUp() override
    {
        Sys_SetClockSource(FakeClock);
        UseLoopbackSockets();
        Cvar_ForceSet("cl_protocol", "33");
        Cvar_ForceSet("skin", "male/grunt");
        Disconnected();
        ASSERT_TRUE(server.Open());
    }
    void TearDown() override
    {
        // Disconnecting comes first, while the client still runs on the fake clock its times were
        // taken from.
        CL_Disconnect();
        Sys_SetClockSource(nullptr);
    }
    // Executes the command at once, but packets it leads to are seen by the server only after a
    // Frame.
    void Run(const std::string &text)
    {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }
    // One packet frame ms after the last; the server reads what arrived.
    void Frame(int ms)
    {
        // The clock moves before curtime is read, so CL_Frame sees the new time, and the server
        // polls last to collect what this frame sent. Frame(100) adds 100000 microseconds.
        fake_micros += (int64_t)ms * 1000;
        curtime = Sys_TimeMillis();
        CL_Frame(ms * 1000, 0, 0, true, false);
        server.Poll();
    }
    // Lets a packet sent to the client arrive and be read.
    void Deliver() { Frame(1); }
    std::string Target() { return "127.0.0.1:" + std::to_string(server.port()); }
    // Afterwards outOfBand()[0] is the challenge request and [1] the connect text, because the
    // list is cleared first. A failed ASSERT leaves only this helper, and the calling test runs
    // on.
    void ConnectAndAnswerChallenge(int challenge)
    {
        server.Clear();
        Run("connect " + Target() + "\n");
        Frame(10);
        ASSERT_EQ(server.outOfBand().size(), 1u);
        server.SendOutOfBand("challenge " + std::to_string(challenge));
        Deliver();
    }
};

// rfind with position 0 matches at the start only, so "connect" counts "connect 33 ..." but not a
// text that has the word further on.
int Count(const std::vector<std::string> &texts, const std::string &prefix)
{
    int n = 0;
    for (const std::string &t : texts)
        n += t.rfind(prefix, 0) == 0;
    return n;
}

TEST_F(Conn, ChallengeEveryThreeSecondsWithOneStampThenConnectAndNew)
{
    Run("connect " + Target() + "\n");
    EXPECT_EQ(cls.state, ca_connecting);
    Frame(10);
    ASSERT_EQ(server.outOfBand().size(), 1u);  // on the very first packet frame
    const std::string first = server.outOfBand()[0];
    ASSERT_EQ(first.rfind("getchallenge ", 0), 0u) << first;
    // 13 is the length of "getchallenge ", so the number after it is read.
    int stamp = atoi(first.c_str() + 13);
    EXPECT_NE(stamp, 0);

    // The interval runs from the first request: 29 frames of 100 ms make 2900 ms, and the next one
    // reaches 3000 and sends again.
    for (int i = 0; i < 29; i++)
        Frame(100);  // 2900 ms: nothing more
    EXPECT_EQ(server.outOfBand().size(), 1u);
    Frame(100);
    ASSERT_EQ(server.outOfBand().size(), 2u);
    EXPECT_EQ(server.outOfBand()[1], first);  // the same stamp on every retry
    for (int i = 0; i < 30; i++)
        Frame(100);
    ASSERT_EQ(server.outOfBand().size(), 3u);
    EXPECT_EQ(server.outOfBand()[2], first);

    server.SendOutOfBand("challenge 4242");
    Deliver();
    ASSERT_EQ(server.outOfBand().size(), 4u);
    std::string connect = server.outOfBand()[3];
    // The order is protocol, qport, challenge, stamp: the server's 4242 comes before the client's
    // own number. Only the beginning is compared, since the player's settings follow the opening
    // quote.
    std::string expect = "connect 33 " + std::to_string((int)Cvar_VariableValue("qport")) + " 4242 " +
                         std::to_string(stamp) + " 3.14 \"";
    EXPECT_EQ(connect.rfind(expect, 0), 0u) << connect;
    EXPECT_NE(connect.find("\\skin\\harlan"), std::string::npos) << connect;  // a "/" in the skin
    EXPECT_EQ(connect.back(), '\n');
    // Sending the connect text does not change the state; only the server's client_connect does.
    EXPECT_EQ(cls.state, ca_connecting);

    // Accept must come before the reply, because the client reads the reply, sends "new" and is
    // polled all within one Deliver.
    server.Accept();
    server.SendOutOfBand("client_connect");
    Deliver();  // "new" goes out in the same frame
    EXPECT_EQ(cls.state, ca_connected);
    ASSERT_EQ(server.commands().size(), 1u);
    EXPECT_EQ(server.commands()[0], "new");
    EXPECT_EQ(Count(server.outOfBand(), "connect"), 1);
}

TEST_F(Conn, ForgedChallengeAndClientConnectFromAnotherPortChangeNothing)
{
    // A second socket on the same address, so its packets differ from the server's by port alone.
    ScriptedServer forger;
    ASSERT_TRUE(forger.Open());
    Run("connect " + Target() + "\n");
    Frame(10);
    ASSERT_EQ(server.outOfBand().size(), 1u);
    forger.SendOutOfBand("challenge 1", server.clientPort());
    forger.SendOutOfBand("client_connect", server.clientPort());
    Deliver();
    EXPECT_EQ(cls.state, ca_connecting);
    EXPECT_EQ(server.outOfBand().size(), 1u);  // no connect went out
    // The client must not have answered the forger either, which the server's own list could not
    // show.
    forger.Poll();
    EXPECT_TRUE(forger.outOfBand().empty());

    // The real server's answers still work, and a late forgery cannot take the channel.
    server.SendOutOfBand("challenge 9");
    Deliver();
    ASSERT_EQ(server.outOfBand().size(), 2u);
    EXPECT_NE(server.outOfBand()[1].find(" 9 "), std::string::npos);
    // A connect is now pending and this message would be the right next one, so the sender's port
    // is the only ground for ignoring it.
    forger.SendOutOfBand("client_connect", server.clientPort());
    Deliver();
    EXPECT_EQ(cls.state, ca_connecting);
    server.SendOutOfBand("client_connect");
    Deliver();
    EXPECT_EQ(cls.state, ca_connected);
    // The port is kept in network byte order and has to be swapped before comparing.
    EXPECT_EQ(ntohs(cls.netchan.remote_address.port), server.port());
}

TEST_F(Conn, Protocol34SendsItsOwnTexts)
{
    Cvar_ForceSet("cl_protocol", "34");
    ConnectAndAnswerChallenge(77);
    ASSERT_EQ(server.outOfBand().size(), 2u);
    // Under 34 the request carries no stamp and ends in a newline, and the connect text goes from
    // the challenge straight to the quoted settings.
    EXPECT_EQ(server.outOfBand()[0], "getchallenge\n");
    std::string expect = "connect 34 " + std::to_string((int)Cvar_VariableValue("qport")) + " 77 \"";
    EXPECT_EQ(server.outOfBand()[1].rfind(expect, 0), 0u) << server.outOfBand()[1];
    EXPECT_STREQ(Cvar_VariableString("skin"), "male/grunt");  // unchanged under 34
}

TEST_F(Conn, RejectionsActOnlyWhileConnecting)
{
    PrintCapture out;
    ConnectAndAnswerChallenge(5);
    server.SendOutOfBand("rejected_password");
    Deliver();
    EXPECT_TRUE(out.contains("Connection refused: bad password\n")) << out.text();
    EXPECT_EQ(cls.state, ca_disconnected);
    // The rejection also clears the connect time, so no old attempt is left to be timed.
    EXPECT_EQ(cls.connect_time, 0);

    // Disconnected, and then connected: swallowed without a word or a change.
    out.clear();
    server.SendOutOfBand("rejected_full");
    server.SendOutOfBand("rejected_auth");
    Deliver();
    EXPECT_FALSE(out.contains("refused")) << out.text();
    // Late rejections are still recognised as such: they neither act nor fall through to the
    // unknown command message.
    EXPECT_FALSE(out.contains("Unknown command.")) << out.text();
    ConnectAndAnswerChallenge(6);
    server.Accept();
    server.SendOutOfBand("client_connect");
    Deliver();
    ASSERT_EQ(cls.state, ca_connected);
    out.clear();
    server.SendOutOfBand("rejected_banned");
    // Once connected, the three messages differ: the rejection is silent, a second client_connect
    // is reported and ignored, and an unknown word gets its own message. None of them changes the
    // state.
    server.SendOutOfBand("client_connect");
    server.SendOutOfBand("nonsense");
    Deliver();
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_FALSE(out.contains("refused")) << out.text();
    EXPECT_TRUE(out.contains("Dup connect received.  Ignored.\n")) << out.text();
    EXPECT_TRUE(out.contains("Unknown command.\n")) << out.text();
}

TEST_F(Conn, KeepAliveRuntAndRepliesWhileSigningOn)
{
    ConnectAndAnswerChallenge(3);
    server.Accept();
    server.SendOutOfBand("client_connect");
    Deliver();  // carries "new"
    ASSERT_EQ(server.sequencedPackets(), 1);
    // Without the acknowledgement "new" would stay outstanding, and a repeat of it could upset the
    // packet counts below.
    server.Transmit();  // acknowledges it
    Frame(500);
    EXPECT_EQ(server.sequencedPackets(), 1);
    Frame(500);  // exactly 1000 ms since the last send: not yet
    EXPECT_EQ(server.sequencedPackets(), 1);
    // 500 + 500 + 1 makes 1001 ms since the last send; the limit of 1000 must be passed, not just
    // reached.
    Frame(1);
    EXPECT_EQ(server.sequencedPackets(), 2);
    EXPECT_EQ(server.commands().size(), 1u);  // the keep-alive carries nothing

    PrintCapture out;
    // Kept to show that the runt does not move the channel's sequence.
    int received = cls.netchan.incoming_sequence;
    // Seven bytes are too few for a channel packet, so the client reports them and drops them
    // before the sequence is touched.
    server.SendRaw(std::vector<uint8_t>(7, 0x01));
    server.SendOutOfBand("ping");
    server.SendOutOfBand("echo hello");
    server.SendOutOfBand("cmd quit");
    Deliver();
    EXPECT_TRUE(out.contains(": Runt packet\n")) << out.text();
    EXPECT_EQ(cls.netchan.incoming_sequence, received);
    EXPECT_EQ(Count(server.outOfBand(), "ack"), 1);
    EXPECT_EQ(Count(server.outOfBand(), "hello"), 1);
    EXPECT_TRUE(out.contains("Command packet from remote host.  Ignored.\n")) << out.text();
    EXPECT_EQ(cls.state, ca_connected);
}

TEST_F(Conn, RconAndPacket)
{
    PrintCapture out;
    // The command checks in this order: no password stops it first, then an address that cannot be
    // parsed, here with a port above 65535. Neither attempt sends anything, so the server later
    // sees just two packets.
    Cvar_ForceSet("rcon_password", "");
    Run("rcon status\n");
    EXPECT_TRUE(out.contains("You must set 'rcon_password' before\nissuing an rcon command.\n"));
    Cvar_ForceSet("rcon_password", "pw");
    Cvar_ForceSet("rcon_address", "127.0.0.1:70000");
    out.clear();
    Run("rcon status\n");
    EXPECT_TRUE(out.contains("Bad address\n")) << out.text();
    Cvar_ForceSet("rcon_address", Target().c_str());
    Run("rcon status now\n");
    Run("packet " + Target() + " \"hello\\nworld\"\n");
    Frame(1);
    ASSERT_EQ(server.outOfBand().size(), 2u);
    // The explicit length keeps the closing zero, which a plain literal would lose. Each argument
    // is followed by a space: 19 characters and the zero make 20.
    EXPECT_EQ(server.outOfBand()[0], std::string("rcon pw status now \0", 20));
    // The backslash and n typed in the command arrive as a real newline, and no zero is added.
    EXPECT_EQ(server.outOfBand()[1], "hello\nworld");
    Cvar_ForceSet("rcon_address", "");
}

// Forwarding with the in-process loopback channel.
std::string QueuedText(void)
{
    // Built from the length because the queue contains zeros. They are dropped, and the byte 4 in
    // front of each command becomes "|", so two commands read as "|a|b".
    std::string s((const char *)cls.netchan.message.data, (size_t)cls.netchan.message.cursize);
    std::string out;
    for (char c : s)
        if (c)
            out += c == 4 ? '|' : c;
    return out;
}

// Selecting 5 twice must not make 5 its own predecessor, so weaplast goes back to 3. That in turn
// makes 5 the previous weapon, and the second weaplast selects 5.
TEST(Forwarding, WeaponSelectsAndWeapLast)
{
    ConnectLoopback(ca_active);
    for (const char *line : {"weaponselect 3\n", "weaponselect 5\n", "weaponselect 5\n", "weaplast\n"}) {
        Cbuf_AddText(line);
        Cbuf_Execute();
    }
    EXPECT_EQ(QueuedText(), "|weaponselect 3|weaponselect 5|weaponselect 5|weaponselect 3");
    cls.netchan.message.cursize = 0;
    Cbuf_AddText("+nosuchbutton\nweaplast\n");
    Cbuf_Execute();
    EXPECT_EQ(QueuedText(), "|weaponselect 5");  // "+..." is never forwarded

    cls.netchan.message.cursize = 0;
    // Below ca_active an unknown command is reported locally instead of being forwarded, while an
    // explicit "cmd" still goes out.
    cls.state = ca_connected;
    PrintCapture out;
    Cbuf_AddText("gibberish hi\ncmd gibberish there\n");
    Cbuf_Execute();
    EXPECT_TRUE(out.contains("Unknown command \"gibberish\"\n")) << out.text();
    EXPECT_EQ(QueuedText(), "|gibberish there");
    Disconnected();
}

TEST(Forwarding, ChangingReturnsToConnectedWithoutReleasingButtons)
{
    ConnectLoopback(ca_active);
    // Two keys stand as held, so the 0 expected below must come from the command.
    key_anyKeyDown = 2;
    PrintCapture out;
    Cbuf_AddText("changing\n");
    Cbuf_Execute();
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_EQ(key_anyKeyDown, 0);
    EXPECT_TRUE(out.contains("\nChanging map...\n"));
    // Ends the loading plaque so that it does not last into later tests.
    SCR_EndLoadingPlaque();
    Disconnected();
}

// A running local server is joined at the next resend; a single-player load pauses until the
// frame parser ends the pause: cl_loadpaused 1 unpauses, another non-zero value keeps the pause,
// and with 0 a pause found at connect (the load command's own) is lifted unless the console or
// a menu is open, whose closing lifts it.
TEST(LocalServer, JoinsAndLoadPausesUntilTheFirstFrame)
{
    // mode is the cl_loadpaused value, and marked is what CL_LoadPaused() must give after
    // connecting. In the first row the game is not paused, connecting pauses and marks it, and
    // ending the load pause sets it back to 0. In the last row there is no pause to mark, so
    // nothing changes.
    const struct {
        const char *mode, *pausedBefore;
        KeyDest dest;
        int marked;
        const char *pausedAtConnect, *pausedAfter;
    } cases[] = {
        {"1", "0", key_game, 1, "1", "0"},     {"2", "0", key_game, 1, "1", "1"},
        {"0", "1", key_game, 1, "1", "0"},     {"0", "1", key_console, 1, "1", "1"},
        {"0", "1", key_menu, 1, "1", "1"},     {"2", "1", key_game, 1, "1", "1"},
        {"0", "0", key_game, 0, "0", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.pausedBefore + " " + std::to_string(c.dest));
        Disconnected();
        // Both queues are shared by the whole program, and NextPacket would otherwise return a
        // leftover of an earlier row.
        DrainQueue(NS_SERVER);
        DrainQueue(NS_CLIENT);
        Com_SetServerState(2);
        Cvar_ForceSet("maxclients", "1");
        Cvar_ForceSet("cl_loadpaused", c.mode);
        Cvar_ForceSet("paused", c.pausedBefore);
        CL_CheckForResend();
        EXPECT_EQ(cls.state, ca_connecting);
        EXPECT_STREQ(cls.servername, "localhost");
        // A local server is sent the connect text at once, without a challenge. The literal is
        // split because "c" is a hex digit and would be read as part of the last \xff.
        EXPECT_EQ(NextPacket(NS_SERVER).rfind("\xff\xff\xff\xff" "connect ", 0), 0u);
        NetAddress loopback{};
        Netchan_OutOfBandPrint(NS_SERVER, loopback, "client_connect");
        CL_ReadPackets();
        EXPECT_EQ(cls.state, ca_connected);
        EXPECT_STREQ(Cvar_VariableString("paused"), c.pausedAtConnect);
        EXPECT_EQ(CL_LoadPaused(), c.marked);
        // The destination matters only while the pause is ended, and is put back so that the next
        // row starts in the game.
        cls.key_dest = c.dest;
        CL_EndLoadPause();
        cls.key_dest = key_game;
        // The mark goes even in the rows where the pause stays, so the load pause is ended only
        // once.
        EXPECT_EQ(CL_LoadPaused(), 0);
        EXPECT_STREQ(Cvar_VariableString("paused"), c.pausedAfter);
    }
    // These settings are global, and a server state left at 2 would make later tests join a local
    // server.
    Com_SetServerState(0);
    Cvar_ForceSet("paused", "0");
    Cvar_ForceSet("cl_loadpaused", "0");
    Disconnected();
}

// cl_protocol chooses for remote servers only: the local server is always joined with the Tal
// texts, so a 34 kept in the config cannot lock the player out of a local game.
TEST(LocalServer, AlwaysJoinedWithTheTalProtocol)
{
    Disconnected();
    DrainQueue(NS_SERVER);
    Cvar_ForceSet("cl_protocol", "34");
    Com_SetServerState(2);
    CL_CheckForResend();
    EXPECT_EQ(NextPacket(NS_SERVER).rfind("\xff\xff\xff\xff" "connect 33 ", 0), 0u);
    // Far enough back that the three seconds between sends have passed.
    cls.connect_time = -99999;  // the resend asks for a challenge with the Tal stamp
    CL_CheckForResend();
    // The space after the word is the point of the check: the 34 request has a newline there.
    EXPECT_EQ(NextPacket(NS_SERVER).rfind("\xff\xff\xff\xff" "getchallenge ", 0), 0u);
    Com_SetServerState(0);
    Cvar_ForceSet("cl_protocol", "33");
    Disconnected();
}

TEST(Forwarding, TimeOutAfterFiveMoreSilentReads)
{
    ConnectLoopback(ca_connected);
    Cvar_ForceSet("cl_timeout", "1");
    cls.netchan.last_received = 0;
    // With cl_timeout at 1 second and the last packet at 0, 1001 ms is just over the limit.
    cls.realtime = 1001;
    PrintCapture out;
    // Five reads over the limit are tolerated and the sixth disconnects, although the time itself
    // stands still.
    for (int i = 0; i < 5; i++)
        CL_ReadPackets();
    EXPECT_EQ(cls.state, ca_connected);
    CL_ReadPackets();
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_TRUE(out.contains("\nServer connection timed out.\n"));
    Cvar_ForceSet("cl_timeout", "120");
}

}  // namespace

// Server frame: time and its carry, idle waits and clamps, time-outs and zombies, packet routing,
// dropping, shutdown messages, userinfo and the status text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads until the queue is empty and returns the last packet, or an empty vector when there was
// none. The fixture calls it just to throw away what is waiting.
Bytes Drain(int reader)
{
    static uint8_t buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof(buf));
    NetAddress from;
    Bytes last;
    while (NET_GetPacket(reader, &from, &msg))
        last.assign(buf, buf + msg.cursize);
    return last;
}

// Reads the queue empty like Drain but keeps the packets in order of arrival. Each is copied out,
// because the next read writes over the shared static buffer.
std::vector<Bytes> Received(int reader)
{
    static uint8_t buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof(buf));
    NetAddress from;
    std::vector<Bytes> out;
    while (NET_GetPacket(reader, &from, &msg))
        out.emplace_back(buf, buf + msg.cursize);
    return out;
}

// A message shorter than n gives an empty vector, so a comparison fails instead of reading in
// front of the data.
Bytes Tail(const SizeBuf &sb, int n)
{
    return sb.cursize < n ? Bytes{} : Bytes(sb.data + sb.cursize - n, sb.data + sb.cursize);
}

// A client-to-server packet header and payload.
Bytes ClientPacket(uint32_t sequence, uint32_t ack, int qport, const Bytes &payload = {})
{
    Bytes b;
    // Both words go out low byte first: sequence 139 becomes 8b 00 00 00.
    for (uint32_t w : {sequence, ack})
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(w >> (8 * i)));
    // The qport is low byte first as well, 0x1234 giving 34 12, and it ends a header of 10 bytes.
    b.push_back((uint8_t)qport);
    b.push_back((uint8_t)(qport >> 8));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The packet waits on the loopback until the server reads it, so the tests run an SV_Frame after
// each send before they look at the result.
void SendToServer(const Bytes &packet)
{
    NET_SendPacket(NS_CLIENT, (int)packet.size(), packet.data(), NetAddress{});
}

// The server under test lives in the globals sv and svs, so set-up and tear-down must bring them,
// the cvars and the loopback queues back to a known state around each test.
class ServerFrame : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The initializer of a static local runs once per process, so Cmd_Init is not repeated if
        // the suite is set up again, as with a repeated run.
        static bool once = [] {
            Cmd_Init();
            return true;
        }();
        (void)once;
    }

    void SetUp() override
    {
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        // Packets still queued from earlier would otherwise be taken for this test's own.
        Drain(NS_CLIENT);
        Drain(NS_SERVER);
    }

    void TearDown() override
    {
        // Shutdown sends a last message to clients still connected, so the client's queue is
        // drained after it and not before.
        SV_Shutdown("", false);
        Drain(NS_CLIENT);
        Cvar_Shutdown();
    }

    // What a game start leaves behind: the slots and a level at its spawn.
    void StartGame(int slots, int state = SS_LOADING)
    {
        svs.initialized = 1;
        svs.clientCount = slots;
        // The tests count on zeroed slots: one that Connect never touched must read as free, with
        // a commandMsec of 0. SV_Shutdown takes the array away again and leaves svs.clients null.
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * slots);
        sv.state = state;
        // Game time starts at 1000 ms while real time starts at 0, so the first frame has a lag to
        // catch up. Tests that want plain timing set sv.time to 0 after this call.
        sv.time = SV_LEVEL_START_MSEC;
        svs.realTime = 0;
        Com_SetServerState(state);
    }

    // Fills a slot directly, with no handshake. The slot must be below the count given to
    // StartGame. Port 0 is what the loopback sender reports, so by default no port change is seen,
    // and lastMessage starts at the present so that the client is not yet silent.
    ServerClient *Connect(int slot, int state = CS_CONNECTED, int qport = 0x1234, uint16_t port = 0)
    {
        ServerClient *cl = &svs.clients[slot];
        NetAddress adr{};
        adr.port = port;
        Netchan_Setup(NS_SERVER, &cl->netchan, adr, qport);
        cl->state = state;
        cl->lastMessage = svs.realTime;
        snprintf(cl->name, sizeof(cl->name), "player%d", slot);
        return cl;
    }

    // Runs frames of the given length until real time reaches the target.
    void RunUntil(int realTime, int stepUsec = 100000)
    {
        // Can overshoot the target by up to one step. It needs StartGame first: without a game
        // real time stands still and the loop would not end.
        while (svs.realTime < realTime)
            SV_Frame(stepUsec);
    }
};

TEST_F(ServerFrame, MicrosecondsCarryIntoLaterFrames)
{
    StartGame(1, SS_DEAD);
    sv.time = 0;
    // 999 us make no whole millisecond and are kept; the 1 us of the next call completes it. Later
    // 2500500 us add 2500 ms and leave 500 us, which the last call's 500 us turn into one more.
    SV_Frame(999);
    EXPECT_EQ(svs.realTime, 0);
    SV_Frame(1);
    EXPECT_EQ(svs.realTime, 1);
    SV_Frame(2500500);
    EXPECT_EQ(svs.realTime, 2501);
    SV_Frame(500);
    EXPECT_EQ(svs.realTime, 2502);
}

TEST_F(ServerFrame, NothingRunsBeforeAGameStarts)
{
    SV_Frame(5000000);
    EXPECT_EQ(svs.realTime, 0);
    EXPECT_EQ(sv.frameNum, 0);
}

// The dedicated loop measures its frames on the engine clock; a test's clock stands in for it.
TEST_F(ServerFrame, SyntheticEngineClockDrivesTheFrame)
{
    // Static so that the lambda can read it without a capture, which lets it convert to a plain
    // function pointer.
    static int64_t fake;
    fake = 5000000;
    Sys_SetClockSource([] { return fake; });
    StartGame(1, SS_DEAD);
    sv.time = 0;
    int64_t previous = Sys_TimeMicros();
    for (int i = 0; i < 10; i++) {
        fake += 16667;
        int64_t now = Sys_TimeMicros();
        SV_Frame((int)(now - previous));
        previous = now;
    }
    // The clock source is global, so the fake one is taken out before the checks and cannot leak
    // into other tests.
    Sys_SetClockSource(nullptr);
    EXPECT_EQ(svs.realTime, 166);  // 166670 us: the 670 wait for the next frame
    EXPECT_EQ(sv.frameNum, 2);  // at 0 and 100 ms
}

TEST_F(ServerFrame, GameFramesFollowGameTimeWithClamps)
{
    StartGame(2, SS_GAME);
    Cvar_ForceSet("maxclients", "2");
    Cvar_ForceSet("showclamp", "1");
    PrintCapture cap;
    // At the spawn real time lags game time by a whole second: it jumps to one frame short.
    SV_Frame(0);
    EXPECT_EQ(svs.realTime, 900);
    EXPECT_EQ(sv.frameNum, 0);
    EXPECT_TRUE(cap.contains("sv lowclamp\n"));
    // 900 ms plus 99999 us is 999 ms with 999 us carried, and the next single microsecond reaches
    // 1000, the game time at which the frame is due.
    SV_Frame(99999);
    EXPECT_EQ(sv.frameNum, 0);  // 999 ms: still waiting
    SV_Frame(1);
    EXPECT_EQ(sv.frameNum, 1);
    EXPECT_EQ(sv.time, 100u);
    // The game's clock restarted at frame 1, so real time is pulled back to it.
    EXPECT_TRUE(cap.contains("sv highclamp\n"));
    EXPECT_EQ(svs.realTime, 100);
    SV_Frame(50000);  // 150 ms: frame 2 was due at 100
    EXPECT_EQ(sv.frameNum, 2);
    EXPECT_EQ(sv.time, 200u);
    // Real time is 190 here and game time 200, so nothing is due. Ten more milliseconds make them
    // equal, and equal is enough to run frame 3.
    SV_Frame(40000);
    EXPECT_EQ(sv.frameNum, 2);
    SV_Frame(10000);
    EXPECT_EQ(sv.frameNum, 3);
    EXPECT_EQ(svs.realTime, 200);
}

TEST_F(ServerFrame, PauseStopsTheGameOnlyInSinglePlayer)
{
    // This debug value brings out the "paused, game not run" line that the test looks for.
    Cvar_ForceSet("sv_hostdebug", "64");
    Cvar_ForceSet("paused", "1");
    // Both passes have one slot; the maxclients cvar alone decides whether the game counts as
    // single player.
    for (const char *slots : {"1", "2"}) {
        SCOPED_TRACE(slots);
        StartGame(1, SS_GAME);
        Cvar_ForceSet("maxclients", slots);
        // Equal to the game time of the spawn, so a frame is due at once and SV_Frame(0) runs it.
        svs.realTime = 1000;
        PrintCapture cap;
        SV_Frame(0);
        EXPECT_EQ(sv.frameNum, 1);
        // Frame number and time go on even while paused; only the game itself is skipped.
        EXPECT_EQ(sv.time, 100u);
        bool single = slots[0] == '1';
        EXPECT_EQ(cap.contains("frame 1: paused, game not run\n"), single);
        EXPECT_EQ(svs.realTime, single ? 1000 : 100);  // a paused game is not clamped
        // The second pass expects frame 1 again, so the first game has to be gone before StartGame
        // sets up new slots.
        SV_Shutdown("", false);
    }
}

TEST_F(ServerFrame, LagCatchUpMovesClientsAlong)
{
    // Ten seconds is far less than the 49.9 s jump. Had lastMessage stayed at 0, the connected
    // client would look silent for all that time and be dropped.
    Cvar_ForceSet("timeout", "10");
    StartGame(2, SS_LOADING);
    ServerClient *a = Connect(0);
    ServerClient *b = Connect(1, CS_ZOMBIE);
    sv.frameNum = 500;
    sv.time = 50000;
    SV_Frame(0);
    EXPECT_EQ(svs.realTime, 49900);
    EXPECT_EQ(a->lastMessage, 49900);
    EXPECT_EQ(b->lastMessage, 49900);
    SV_Frame(100000);
    EXPECT_EQ(a->state, CS_CONNECTED);  // 50 s of game time, but no silence of the client
    EXPECT_EQ(sv.frameNum, 501);
}

TEST_F(ServerFrame, SilentClientsTimeOutAndZombiesAreFreed)
{
    StartGame(3, SS_DEAD);
    sv.time = 0;
    ServerClient *quiet = Connect(0, CS_SPAWNED);
    ServerClient *talker = Connect(1);
    ServerClient *zombie = Connect(2, CS_ZOMBIE);
    // 360 steps of half a second end exactly at 180000. No packets arrive, so the talker's
    // lastMessage is then set by hand to keep it alive.
    RunUntil(180000, 500000);
    talker->lastMessage = svs.realTime;
    EXPECT_EQ(quiet->state, CS_SPAWNED);  // exactly 180 s is not yet too long
    EXPECT_EQ(zombie->state, CS_FREE);
    // At 180001 ms the silence exceeds the timeout. The drop makes a zombie, and since its last
    // message is also far older than zombietime, the same frame frees it.
    SV_Frame(1000);
    EXPECT_EQ(quiet->state, CS_FREE);     // dropped and freed in the same frame
    EXPECT_EQ(Tail(quiet->netchan.message, 3), (Bytes{svc_disconnect, 0x0b, 0x04}));  // 1035
    EXPECT_EQ(talker->state, CS_CONNECTED);

    SV_DropClient(talker, DROP_KICKED);
    talker->lastMessage = svs.realTime;
    // The zombie limit is strict too: at exactly 2000 ms the slot is still held, and one
    // millisecond later it is free.
    SV_Frame(2000000);
    EXPECT_EQ(talker->state, CS_ZOMBIE);
    SV_Frame(1000);
    EXPECT_EQ(talker->state, CS_FREE);
}

TEST_F(ServerFrame, LastMessageFromTheFutureIsPulledBack)
{
    StartGame(1, SS_DEAD);
    sv.time = 0;
    ServerClient *cl = Connect(0);
    // A time ahead of the clock would make the client look fresh until real time caught up, so the
    // frame cuts it down to the present 10 ms.
    cl->lastMessage = 999999;
    SV_Frame(10000);
    EXPECT_EQ(cl->lastMessage, 10);
}

TEST_F(ServerFrame, CommandBudgetRenewsEverySixteenFrames)
{
    StartGame(2, SS_DEAD);
    sv.time = 0;
    ServerClient *cl = Connect(0);
    ServerClient *spare = &svs.clients[1];
    SV_Frame(0);  // frame 0
    EXPECT_EQ(cl->commandMsec, COMMAND_MSEC_BUDGET);
    EXPECT_EQ(spare->commandMsec, 0);  // free slots keep theirs
    cl->commandMsec = 5;
    // Each 100 ms call runs one server frame, so the spent budget of 5 has to last through frames
    // 1 to 15.
    for (int f = 1; f < 16; f++)
        SV_Frame(100000);
    EXPECT_EQ(cl->commandMsec, 5);
    SV_Frame(100000);  // frame 16
    EXPECT_EQ(cl->commandMsec, COMMAND_MSEC_BUDGET);
}

TEST_F(ServerFrame, PingAveragesThePositiveSamples)
{
    StartGame(3, SS_DEAD);
    sv.time = 0;
    ServerClient *spawned = Connect(0, CS_SPAWNED);
    ServerClient *silent = Connect(1, CS_SPAWNED);
    ServerClient *connecting = Connect(2);
    // Only 10 and 21 count: 31 / 2 is 15 in whole numbers. The -1 and the zeros of the unused
    // entries are left out of both the sum and the divisor.
    spawned->frameLatency[0] = 10;
    spawned->frameLatency[3] = 21;
    spawned->frameLatency[7] = -1;
    // A stale ping must fall to 0 when there are no samples. The client below has a sample but is
    // not spawned, so it gets 0 too.
    silent->ping = 99;
    connecting->frameLatency[0] = 50;
    SV_Frame(0);
    EXPECT_EQ(spawned->ping, 15);
    EXPECT_EQ(silent->ping, 0);
    EXPECT_EQ(connecting->ping, 0);
}

TEST_F(ServerFrame, PacketsReachTheirSlot)
{
    StartGame(2, SS_DEAD);
    sv.time = 0;
    ServerClient *other = Connect(0, CS_CONNECTED, 0x1111);
    ServerClient *cl = Connect(1, CS_CONNECTED, 0x1234);
    // Moves real time off 0, so that a lastMessage of 0 can be told from one set by an accepted
    // packet.
    SV_Frame(5000);
    // The order of the cases matters: the replay is refused because the case before it already
    // used sequence 1. The short packet has 9 bytes, one less than the header.
    struct Case {
        const char *what;
        Bytes packet;
        bool accepted;
    } cases[] = {
        {"too short", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0x34}, false},
        {"unknown qport", ClientPacket(1, 0, 0x4321, {svc_nop}), false},
        {"own qport", ClientPacket(1, 0, 0x1234, {svc_nop}), true},
        {"replayed sequence", ClientPacket(1, 0, 0x1234, {svc_nop}), false},
        {"connectionless", Bytes{0xff, 0xff, 0xff, 0xff, 'p', 'i', 'n', 'g', 0, 0, 0}, false},
        {"bare marker", Bytes{0xff, 0xff}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cl->lastMessage = 0;
        SendToServer(c.packet);
        SV_Frame(1000);
        EXPECT_EQ(cl->lastMessage, c.accepted ? svs.realTime : 0);
        EXPECT_EQ(other->lastMessage == svs.realTime, false);
    }
}

TEST_F(ServerFrame, TranslatedPortMovesOnlyWithAnAcceptedPacket)
{
    StartGame(1, SS_DEAD);
    sv.time = 0;
    ServerClient *cl = Connect(0, CS_CONNECTED, 0x1234, 5);  // the loopback sender reports port 0
    // After 10, sequence 3 is old, 139 is one past the window of 128, and 138 is the last one
    // inside it.
    cl->netchan.incoming_sequence = 10;
    PrintCapture cap;
    SendToServer(ClientPacket(3, 0, 0x1234));  // stale: refused by the channel
    SV_Frame(1000);
    EXPECT_EQ(cl->netchan.remote_address.port, 5);
    EXPECT_FALSE(cap.contains("fixing up a translated port"));
    // A far sequence from another port is a forger's guess: the channel keeps its port and
    // its sequence, so the client's own next packet is still new.
    SendToServer(ClientPacket(10 + 129, 0, 0x1234));
    SV_Frame(1000);
    EXPECT_EQ(cl->netchan.remote_address.port, 5);
    EXPECT_EQ(cl->netchan.incoming_sequence, 10);
    EXPECT_FALSE(cap.contains("fixing up a translated port"));
    SendToServer(ClientPacket(10 + 128, 0, 0x1234));  // the last sequence the window takes
    SV_Frame(1000);
    EXPECT_EQ(cl->netchan.remote_address.port, 0);
    EXPECT_TRUE(cap.contains("SV_ReadPackets: fixing up a translated port\n"));
}

TEST_F(ServerFrame, ZombiesStayQuietWhenTheyTalk)
{
    StartGame(1, SS_DEAD);
    sv.time = 0;
    ServerClient *cl = Connect(0, CS_ZOMBIE);
    // Real time is 1 before the packet and 2 when it is read, so a lastMessage still at 0 shows
    // that the zombie's packet did not refresh it.
    SV_Frame(1000);
    SendToServer(ClientPacket(1, 0, 0x1234));
    SV_Frame(1000);
    EXPECT_EQ(cl->lastMessage, 0);
    EXPECT_EQ(cl->netchan.incoming_sequence, 1);  // the channel still saw it
}

TEST_F(ServerFrame, DropClientLeavesAZombieWithTheReason)
{
    StartGame(2, SS_GAME);
    ServerClient *cl = Connect(1, CS_SPAWNED);
    cl->gameBegun = 1;
    cl->marrowJoined = 1;
    cl->download.stream = tmpfile();  // a download running
    cl->download.length = 64;
    // The drop only queues the disconnect in the reliable message, which is why the check below
    // reads the channel's buffer and not the client's queue.
    SV_DropClient(cl, DROP_KICKED);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_EQ(cl->name[0], 0);
    EXPECT_EQ(cl->gameBegun, 0);
    EXPECT_EQ(cl->marrowJoined, 0);
    EXPECT_EQ(cl->download.stream, nullptr);
    EXPECT_EQ(Tail(cl->netchan.message, 3), (Bytes{svc_disconnect, 0x0a, 0x04}));  // 1034
}

// A client whose reliable message overflowed (not yet dropped) hears it too, and no overflow line
// is printed for it.
TEST_F(ServerFrame, ShutdownTellsConnectedClientsTwice)
{
    // Bit 0 picks reconnect and bit 1 the overflow, so the four passes cover each pairing: pass 2,
    // for example, is a disconnect with an overflowed message.
    for (int c = 0; c < 4; c++) {
        const bool reconnect = c & 1, overflowed = c & 2;
        SCOPED_TRACE(c);
        StartGame(3, SS_GAME);
        ServerClient *cl = Connect(0, CS_SPAWNED);
        if (overflowed) {
            // Filling the buffer to exactly maxsize still fits; the single byte after it sets the
            // overflowed flag.
            std::vector<uint8_t> full(cl->netchan.message.maxsize, 0);
            SZ_Write(&cl->netchan.message, full.data(), (int)full.size());
            MSG_WriteByte(&cl->netchan.message, 0);  // one byte past it
            ASSERT_TRUE(cl->netchan.message.overflowed);
        }
        // Set away from the default so that the last check can show that shutdown puts it back.
        net_maxPacketLength = MAX_MSGLEN;
        PrintCapture capture;
        SV_Shutdown("Server quit\n", reconnect);
        EXPECT_FALSE(capture.contains("Outgoing message overflow"));
        std::vector<Bytes> packets = Received(NS_CLIENT);
        Bytes body = {svc_print, PRINT_HIGH};
        // This c is the text pointer and hides the loop counter of the same name.
        for (const char *c = "Server quit\n"; *c; c++)
            body.push_back((uint8_t)*c);
        body.push_back(0);
        if (reconnect)
            body.push_back(svc_reconnect);
        else
            body.insert(body.end(), {svc_disconnect, 0x10, 0x04});  // 1040
        // Two copies for the one connected client and none for the two free slots. Everything
        // after the header must match the body, so the overflowed buffer's zeros may not come
        // along.
        ASSERT_EQ(packets.size(), 2u);
        for (const Bytes &p : packets)
            EXPECT_EQ(Bytes(p.begin() + NETCHAN_HEADER_SERVER, p.end()), body);
        EXPECT_EQ(svs.clients, nullptr);
        EXPECT_EQ(svs.initialized, 0);
        EXPECT_EQ(sv.state, SS_DEAD);
        EXPECT_EQ(Com_ServerState(), 0);
        EXPECT_EQ(net_maxPacketLength, NETCHAN_DEFAULT_PACKET);
    }
}

TEST_F(ServerFrame, UserinfoSetsNameRateAndMessageLevel)
{
    StartGame(1);
    ServerClient *cl = Connect(0);
    struct Case {
        const char *info;
        const char *name;
        int rate;
        int messageLevel;
    } cases[] = {
        {"\\name\\Bob\\rate\\50", "Bob", 100, 0},
        {"\\name\\Bob\\rate\\20000\\msg\\2", "Bob", 15000, 2},
        {"\\name\\Bob\\rate\\99999999999999999999", "Bob", 15000, 2},
        {"\\name\\Bob", "Bob", 5000, 2},
        {"\\rate\\7000\\msg\\0", "", 7000, 0},
        {"\\name\\\xc1\xe2\\rate\\-5", "Ab", 100, 0},
        {"\\name\\0123456789012345678901234567890123456789", "0123456789012345678901234567890", 5000, 0},
        // Line ends, control bytes (also those the masking makes) and quotes would forge status lines.
        {"\\name\\a\n9 9 \"x\"\t\x8a!", "a_9 9 _x___!", 5000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        strcpy(cl->userinfo, c.info);
        SV_UserinfoChanged(cl, 1);
        EXPECT_STREQ(cl->name, c.name);
        EXPECT_EQ(cl->rate, c.rate);
        EXPECT_EQ(cl->messageLevel, c.messageLevel);
    }
}

TEST_F(ServerFrame, StatusStringStaysUnderOnePacket)
{
    Cvar_ForceSet("hostname", "test");
    StartGame(64);
    for (int i = 0; i < 64; i++) {
        ServerClient *cl = Connect(i, i == 5 ? CS_ZOMBIE : CS_SPAWNED);
        // With 31 characters a line takes 38 bytes for a one-digit ping and 39 for two digits. The
        // last slot's line would take only 9, so it shows whether the list stops or goes on
        // looking for lines that fit.
        snprintf(cl->name, sizeof(cl->name), "%s", i == 63 ? "x" : "a_name_that_is_thirty_one_chars");
        cl->ping = i;
    }
    std::string status = SV_StatusString();
    EXPECT_LT(status.size(), (size_t)STATUS_STRING_MAX);
    size_t head = status.find("\\\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_NE(status.find("\\hostname\\test"), std::string::npos);
    EXPECT_EQ(status.substr(head + 2, 38), "0 0 \"a_name_that_is_thirty_one_chars\"\n");
    EXPECT_EQ(status.find("\"x\""), std::string::npos);  // the list ends at the first line that does not fit
    // The ping equals the slot number, so this finds slot 5 alone; the space in front keeps 15 and
    // 25 from matching.
    EXPECT_EQ(status.find(" 5 \""), std::string::npos);  // the zombie is left out
    EXPECT_GE(status.size() + 39, (size_t)STATUS_STRING_MAX);  // the next line (39 bytes) had no room
}

TEST_F(ServerFrame, NameWithALineEndAndQuotesIsOneStatusLine)
{
    StartGame(2);
    ServerClient *cl = Connect(0, CS_SPAWNED);
    // Put into the status text as it is, this name would close its quotes early and add a second
    // line, 99 5 "fake", that reads like another player.
    strcpy(cl->userinfo, "\\name\\x\"\n99 5 \"fake");
    SV_UserinfoChanged(cl, 1);
    std::string status = SV_StatusString();
    std::string players = status.substr(status.find("\\\n") + 2);
    EXPECT_EQ(players, "0 0 \"x__99 5 _fake\"\n");
}

TEST_F(ServerFrame, LevelTimeAndGametype)
{
    // Level time is -1 unless the state is SS_GAME, even with sv.time set. In a game it is counted
    // from the spawn at 1000, so 1500 gives 500.
    EXPECT_EQ(SV_LevelTime(), -1);
    StartGame(1, SS_GAME);
    sv.time = 1500;
    EXPECT_EQ(SV_LevelTime(), 500);
    sv.state = SS_LOADING;
    EXPECT_EQ(SV_LevelTime(), -1);
    Cvar_ForceSet("deathmatch", "3");
    EXPECT_STREQ(SV_GametypeText(), "3");
}

TEST_F(ServerFrame, InitRegistersTheServerCvars)
{
    struct Case {
        const char *name;
        const char *value;
        int flags;
    } cases[] = {
        {"protocol", "33", CVAR_SERVERINFO | CVAR_NOSET},
        {"maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH},
        {"hostname", "noname", CVAR_ARCHIVE | CVAR_SERVERINFO},
        {"timeout", "180", 0},
        {"zombietime", "2", 0},
        {"welcome_mess", "Welcome to Talon Reach Multiplayer", CVAR_ARCHIVE},
        {"sv_marrow_stub", "0", 0},
    };
    // SetUp has registered the cvars afresh, so these are the defaults. The flags are compared
    // whole, and an extra flag fails as surely as a missing one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Cvar *var = Cvar_FindVar(c.name);
        ASSERT_NE(var, nullptr);
        EXPECT_STREQ(var->string, c.value);
        EXPECT_EQ(var->flags, c.flags);
    }
}

}  // namespace

// GameSpy reporting: query replies over a loopback socket, their packet split and query ids,
// the secure answer, and heartbeats to a master listener on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/online/gamespy.h"
#include "core/net/netchan.h"
#include "core/shared.h"
#include "core/zone.h"
#include "server/sv_gamespy.h"
#include "server/sv_local.h"
#include "support/capture.h"

namespace {

// The port is in host order, as BoundPort returns it, and is stored without a byte swap.
NetAdrV4 Loopback(int port)
{
    NetAdrV4 a{{127, 0, 0, 1}, (uint16_t)port};
    return a;
}

// Sockets opened with port 0 get a free port from the kernel, and getsockname reads it back. On a
// closed descriptor the zeroed struct stays untouched, so the result is 0.
int BoundPort(int sock)
{
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    getsockname(sock, (sockaddr *)&sin, &len);
    return ntohs(sin.sin_port);
}

// Drains the socket, one string per datagram, until Sock_RecvFrom returns -1. Other negative
// results are skipped without ending the loop. Strings are built from the received length, so zero
// bytes inside a packet survive.
std::vector<std::string> Receive(int sock)
{
    std::vector<std::string> out;
    char buf[2048];
    NetAdrV4 from;
    int n;
    while ((n = Sock_RecvFrom(sock, &from, buf, sizeof(buf))) != -1)
        if (n >= 0)
            out.emplace_back(buf, (size_t)n);
    return out;
}

class GameSpy : public testing::Test {
protected:
    // The static initialiser runs on the first call only, so Cmd_Init is not repeated when the
    // suite is set up again in one process, as with gtest's repeat option.
    static void SetUpTestSuite()
    {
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
        // Must come before SV_Init, because the query socket is expected to be open as soon as
        // that returns. Tests ask BoundPort for the real port and do not assume one.
        Cvar_FullSet("gamespyport", "0", CVAR_NOSET);
        SV_Init();
        ASSERT_GE(GameSpy_QuerySocket(), 0);
        client = Sock_OpenUdp(0, nullptr);
        master = Sock_OpenUdp(0, nullptr);
        ASSERT_GE(client, 0);
        ASSERT_GE(master, 0);
        // The master's port is known only once its socket is bound, so the list is filled in last.
        Cvar_Set("sv_masters", Com_FormatTemp("127.0.0.1:%i", BoundPort(master)));
    }

    void TearDown() override
    {
        // A public server sends a last heartbeat from SV_GameSpyShutdown, so public is turned off
        // first. Tests that already shut the query socket down reach that call a second time here.
        Cvar_Set("public", "0");
        SV_GameSpyShutdown();
        // The players were written straight into the slots and have no connection behind them, so
        // the slots are freed before SV_Shutdown walks the server state.
        for (int i = 0; i < svs.clientCount; i++)
            svs.clients[i].state = CS_FREE;
        SV_Shutdown("", false);
        Sock_Close(client);
        Sock_Close(master);
        Cvar_Shutdown();
    }

    // Builds a running game by hand, without loading a map. spawned must not exceed slots, since
    // SetPlayer writes into the array allocated here. The clock starts at 0, which the heartbeat
    // test counts from.
    void StartGame(int slots, int spawned)
    {
        Cvar_ForceSet("maxclients", Com_FormatTemp("%i", slots));
        svs.initialized = 1;
        svs.clientCount = slots;
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * slots);
        svs.realTime = 0;
        sv.state = SS_GAME;
        for (int i = 0; i < spawned; i++)
            SetPlayer(i, CS_SPAWNED);
    }

    // Needs StartGame first. The ping depends on the slot, so a reply can be matched to its
    // player: slot 29 gets 40 + 29 = 69.
    void SetPlayer(int slot, int state)
    {
        ServerClient *cl = &svs.clients[slot];
        cl->state = state;
        cl->ping = 40 + slot;
        // Long values, so that thirty players need several packets.
        snprintf(cl->userinfo, sizeof(cl->userinfo), "\\name\\Player%02d_%s\\skin\\male/grunt\\teamname\\red",
                 slot, std::string(40, 'x').c_str());
    }

    // One full round trip in a single thread: send, let the server read and answer, then drain the
    // replies. No waiting is needed because both ends are on the loopback interface.
    std::vector<std::string> Ask(const std::string &query)
    {
        NetAdrV4 to = Loopback(BoundPort(GameSpy_QuerySocket()));
        Sock_SendTo(client, &to, query.data(), (int)query.size());
        GameSpy_ReadQueries();
        return Receive(client);
    }

    int client = -1;
    int master = -1;
};

// The query id at a packet's end: "\queryid\<counter>.<packet>".
std::string QueryId(const std::string &packet)
{
    // The mark is 9 characters long, so a packet ending in "\queryid\7.2" gives "7.2". The search
    // runs from the back because the id is the last key.
    size_t at = packet.rfind("\\queryid\\");
    return at == std::string::npos ? "" : packet.substr(at + 9);
}

TEST_F(GameSpy, StatusOfThirtyPlayersSplitsIntoNumberedPackets)
{
    StartGame(32, 30);
    Cvar_Set("g_movescale", "1.5");
    std::vector<std::string> packets = Ask("\\status\\");
    ASSERT_GE(packets.size(), 3u);
    // The part before the dot is shared by the packets of one reply: "7.1" gives "7".
    std::string counter = QueryId(packets[0]).substr(0, QueryId(packets[0]).find('.'));
    std::string all;
    for (size_t i = 0; i < packets.size(); i++) {
        const std::string &p = packets[i];
        EXPECT_LE(p.size(), (size_t)GS_REPLY_BUFFER);
        // Packet numbers start at 1, so index 0 must end in ".1".
        EXPECT_EQ(QueryId(p), counter + "." + std::to_string(i + 1)) << p;
        EXPECT_EQ(p.find("\\final\\") != std::string::npos, i + 1 == packets.size()) << p;
        // Packets break only between keys, so each starts a key.
        EXPECT_EQ(p[0], '\\');
        // Drops the id and joins the rest, so the searches below do not depend on which packet a
        // key landed in.
        all += p.substr(0, p.rfind("\\queryid\\"));
    }
    EXPECT_EQ(all.find("\\gamename\\zavovavad\\gamever\\1.07f\\location\\1\\hostname\\noname"), 0u) << all;
    // g_movescale 1.5 is reported as a percentage: 1.5 becomes 150%.
    for (const char *key : {"\\numplayers\\30\\", "\\maxplayers\\32\\", "\\gamemode\\openplaying\\",
                            "\\movescale\\150%\\", "\\cheats\\disabled\\", "\\hostport\\27910\\"})
        EXPECT_NE(all.find(key), std::string::npos) << key;
    for (int i = 0; i < 30; i++)
        EXPECT_NE(all.find(Com_FormatTemp("\\player_%i\\Player%02d_", i, i)), std::string::npos) << i;
    EXPECT_NE(all.find("\\ping_29\\69\\skin_29\\male/grunt\\team_29\\red"), std::string::npos);

    // The next query has the next counter.
    std::vector<std::string> next = Ask("\\basic\\");
    ASSERT_EQ(next.size(), 1u);
    // The counter goes up by one per query, not per packet, although the first reply took at least
    // three packets.
    EXPECT_EQ(QueryId(next[0]), std::to_string(std::stoul(counter) + 1) + ".1");
}

TEST_F(GameSpy, RepliesToSingleWords)
{
    StartGame(8, 2);
    // Two words in one datagram share one reply, echo returns its text, and an unknown word still
    // gets the end key. The absent lists prove that a word brings in only its own group.
    struct Case {
        const char *query;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"\\basic\\\\info\\", {"\\gamename\\zavovavad", "\\hostname\\noname", "\\final\\"}, {"\\timelimit\\"}},
        {"\\rules\\", {"\\timelimit\\0\\fraglimit\\0", "\\suicide_penalty\\"}, {"\\gamename\\", "\\player_"}},
        {"\\players\\", {"\\player_0\\", "\\player_1\\"}, {"\\hostname\\"}},
        {"\\echo\\ping me", {"\\echo\\ping me\\final\\"}, {"\\gamename\\"}},
        {"\\what\\", {"\\final\\"}, {"\\gamename\\"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> packets = Ask(c.query);
        ASSERT_EQ(packets.size(), 1u) << c.query;
        for (const std::string &s : c.present)
            EXPECT_NE(packets[0].find(s), std::string::npos) << c.query << ": " << s << " in " << packets[0];
        for (const std::string &s : c.absent)
            EXPECT_EQ(packets[0].find(s), std::string::npos) << c.query << ": " << s << " in " << packets[0];
    }

    // "packets" sends each group in a packet of its own.
    std::vector<std::string> packets = Ask("\\packets\\");
    // Packet 1 must open with the info keys and packet 2 with the rules, both at offset 0, so no
    // key of another group can come before them. The end is in the last packet only if the count
    // is exactly four.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[1].find("\\hostname\\"), 0u);
    EXPECT_EQ(packets[2].find("\\timelimit\\"), 0u);
    EXPECT_NE(packets[3].find("\\final\\"), std::string::npos);
}

TEST_F(GameSpy, NoServerAnswersOnlyTheEnd)
{
    // StartGame was not called, so there is no game to describe. Finding the end key at offset 0
    // shows that nothing precedes it.
    std::vector<std::string> packets = Ask("\\status\\");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].find("\\final\\\\queryid\\"), 0u) << packets[0];
}

TEST_F(GameSpy, SecureChallenge)
{
    StartGame(8, 0);
    std::string challenge(6, 'q');
    char answer[16];
    // The expected answer comes from the same routine and key, so the test covers how the
    // challenge is cut from the query and where the answer is placed, not the algorithm itself.
    GS_ValidateKey((const unsigned char *)challenge.data(), 6, GS_GameKey(), answer, sizeof(answer));
    std::vector<std::string> packets = Ask("\\basic\\\\secure\\" + challenge);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].find(std::string("\\validate\\") + answer + "\\final\\"), std::string::npos) << packets[0];

    // 128 characters is the longest challenge that still gets a reply; one more is the case below.
    EXPECT_EQ(Ask("\\secure\\" + std::string(128, 'a')).size(), 1u);
    // An overlong challenge leaves the reply without its end: nothing pending goes out.
    EXPECT_TRUE(Ask("\\basic\\\\secure\\" + std::string(129, 'a')).empty());
    // An empty challenge is no challenge.
    packets = Ask("\\secure\\");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].find("\\validate\\"), std::string::npos);

    // A query too long to read is skipped, and the next one still answered.
    EXPECT_TRUE(Ask("\\status\\" + std::string(300, 'z')).empty());
    // An answer here shows that the overlong datagram was taken off the socket and does not block
    // later queries.
    EXPECT_EQ(Ask("\\basic\\").size(), 1u);
}

TEST_F(GameSpy, HeartbeatsWhenPublicAndWhenPlayersChange)
{
    StartGame(8, 1);
    // The heartbeat names the query socket's port, not the game port.
    std::string beat = Com_FormatTemp("\\heartbeat\\%i\\gamename\\zavovavad\\statechanged\\",
                                      BoundPort(GameSpy_QuerySocket()));
    GameSpy_CheckHeartbeat();
    EXPECT_TRUE(Receive(master).empty()) << "not public";

    Cvar_Set("public", "1");
    GameSpy_CheckHeartbeat();
    // The first check after public is turned on sends at once, without waiting for an interval.
    EXPECT_EQ(Receive(master), std::vector<std::string>{beat});
    svs.realTime = 1000;
    GameSpy_CheckHeartbeat();
    EXPECT_TRUE(Receive(master).empty());

    // The clock stays at 1000 for the next two beats, so only the change in the number of players,
    // 1 to 2 and back to 1, can cause them.
    SetPlayer(1, CS_SPAWNED);  // a player joins
    GameSpy_CheckHeartbeat();
    EXPECT_EQ(Receive(master).size(), 1u);
    svs.clients[0].state = CS_FREE;  // one leaves
    GameSpy_CheckHeartbeat();
    EXPECT_EQ(Receive(master).size(), 1u);

    // The interval runs from the latest beat, sent at 1000. The time here is 150999, already more
    // than 150000 after the first beat at 0, and still nothing may go out.
    svs.realTime = 1000 + 149999;
    GameSpy_CheckHeartbeat();
    EXPECT_TRUE(Receive(master).empty());
    svs.realTime = 1000 + 150000;
    GameSpy_CheckHeartbeat();
    EXPECT_EQ(Receive(master).size(), 1u);

    GameSpy_ForceHeartbeat();
    GameSpy_CheckHeartbeat();
    EXPECT_EQ(Receive(master).size(), 1u);

    // A single-player server never reports.
    Cvar_ForceSet("maxclients", "1");
    GameSpy_ForceHeartbeat();
    GameSpy_CheckHeartbeat();
    EXPECT_TRUE(Receive(master).empty());

    // Shutdown says goodbye once, and the socket closes.
    Cvar_ForceSet("maxclients", "8");
    // public is still 1 and maxclients is above 1 again, so the goodbye is due. Comparing with a
    // one-element list also proves that it is sent only once.
    SV_GameSpyShutdown();
    EXPECT_EQ(Receive(master), std::vector<std::string>{beat});
    EXPECT_EQ(GameSpy_QuerySocket(), -1);
}

TEST_F(GameSpy, MastersBeyondEightAreReportedAndIgnored)
{
    StartGame(8, 0);
    // A bad entry (port 0 fails before any lookup) is skipped and does not count.
    std::string list = "127.0.0.1:0 ";
    // Separators alternate between a semicolon with a tab and a comma with a space, so the list
    // parser meets both kinds.
    for (int i = 0; i < 9; i++)
        list += Com_FormatTemp("127.0.0.1:%i%s", BoundPort(master), i % 2 ? ", " : ";\t");
    list += "127.0.0.2";
    Cvar_Set("sv_masters", list.c_str());
    PrintCapture printed;
    // Called directly, so the result does not depend on public, which is not set in this test.
    GameSpy_SendHeartbeat();
    // Ten usable entries follow the bad one. The first eight all name the same socket and each
    // gets its own packet, so repeated addresses are not merged. The ninth and tenth are the ones
    // reported below.
    EXPECT_EQ(Receive(master).size(), 8u);
    EXPECT_TRUE(printed.contains(Com_FormatTemp("GameSpy: more than 8 masters in sv_masters, ignoring 127.0.0.1:%i\n",
                                                BoundPort(master))))
        << printed.text();
    EXPECT_TRUE(printed.contains("ignoring 127.0.0.2\n"));
    EXPECT_TRUE(printed.contains("GameSpy: cannot resolve master 127.0.0.1:0\n"));
}

TEST_F(GameSpy, QueryPortSearch)
{
    // The port cvar takes effect when the socket is opened, so the old socket is closed before
    // each change.
    SV_GameSpyShutdown();
    Cvar_FullSet("gamespyport", "-5", CVAR_NOSET);
    GameSpy_InitQuery();
    ASSERT_GE(GameSpy_QuerySocket(), 0);
    int port = BoundPort(GameSpy_QuerySocket());
    // A negative port is not used as given: the search starts from 28911 instead, and the result
    // may lie anywhere up to 29014.
    EXPECT_GE(port, 28911);
    EXPECT_LE(port, 28911 + 4 + 99);

    // A port taken moves the search to the next one.
    int taken = Sock_OpenUdp(0, nullptr);
    int from = BoundPort(taken);
    SV_GameSpyShutdown();
    // Port 65535 has no higher neighbour to move to, so the check is skipped if the kernel hands
    // that one out.
    if (from < 65535) {
        Cvar_FullSet("gamespyport", Com_FormatTemp("%i", from), CVAR_NOSET);
        GameSpy_InitQuery();
        EXPECT_NE(BoundPort(GameSpy_QuerySocket()), from);
        EXPECT_GT(BoundPort(GameSpy_QuerySocket()), from);
    }
    // Held open until here, because closing it earlier would let the search bind the very port it
    // must step over.
    Sock_Close(taken);
}

// The query port binds where the game port does: the address of the cvar ip, in its family.
TEST_F(GameSpy, QueryPortFollowsIp)
{
    StartGame(4, 0);
    for (const char *ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip);
        SV_GameSpyShutdown();
        Cvar_FullSet("ip", ip, CVAR_NOSET);
        PrintCapture printed;
        GameSpy_InitQuery();
        int fd = GameSpy_QuerySocket();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(GameSpy_QuerySocketOther(), -1);  // one family only
        // Large enough for either family. BoundPort reads an IPv4 address only, so the address is
        // fetched here in full.
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        ASSERT_EQ(getsockname(fd, (sockaddr *)&ss, &len), 0);
        NetAddress bound{};
        NET_FromSockaddr(&ss, &bound);
        std::string text = NET_AddressToString(bound);
        EXPECT_EQ(text, std::string(strchr(ip, ':') ? "[::1]:" : "[127.0.0.1]:") + std::to_string(ntohs(bound.port)));
        EXPECT_TRUE(printed.contains(Com_FormatTemp("GameSpy query port %i: %s\n", ntohs(bound.port), text.c_str())))
            << printed.text();

        // A query over that family is answered there.
        int family = ss.ss_family;
        // The fixture's client sends to IPv4 addresses through Ask, so a socket of the bound
        // family is opened for this query.
        int asker = socket(family, SOCK_DGRAM, 0);
        ASSERT_GE(asker, 0);
        ASSERT_EQ(sendto(asker, "\\info\\", 6, 0, (sockaddr *)&ss, len), 6);
        timeval wait{5, 0};
        setsockopt(asker, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        char reply[2048] = {};
        ssize_t n = -1;
        // Polls the server and the reply in turn, up to 500 times with 10 ms between tries, so a
        // lost reply fails after about five seconds and does not hang the run.
        for (int i = 0; i < 500 && n < 0; i++) {
            GameSpy_ReadQueries();
            n = recv(asker, reply, sizeof(reply) - 1, MSG_DONTWAIT);
            if (n < 0)
                usleep(10000);
        }
        close(asker);
        ASSERT_GT(n, 0);
        EXPECT_NE(std::string(reply).find("\\maxplayers\\4"), std::string::npos) << reply;
        EXPECT_NE(std::string(reply).find("\\final\\"), std::string::npos) << reply;
    }
}

}  // namespace

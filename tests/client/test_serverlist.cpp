// The server browser against fake masters and status servers on 127.0.0.1, on an injected clock.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include "client/serverlist.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/online/gamespy.h"
#include "core/zone.h"
#include "support/capture.h"
#include "support/fake_master.h"

namespace {

// The browser's clock in milliseconds. It moves only when a test assigns it, so pings and
// time-outs come out exact and no test has to wait them out.
int fake_now = 1000;
int FakeClock(void) { return fake_now; }

// The browser and the console keep global state, so the tests of this fixture share one engine and
// each starts from a known clock and ends with a reset. Browse() only starts a query; the frames
// run by PumpUntil() carry it on.
class ServerList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start-up calls run once for the whole process. Later tests find the cvars and
        // commands of earlier ones, which is why those that matter are set anew below.
        static bool started = false;
        if (!started) {
            Z_Init();
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
            CL_ServerListInit();
            started = true;
        }
        Cvar_Set("developer", "1");
        // Emptied so that a "Query Complete" left by an earlier test cannot pass for this test's
        // result.
        Cvar_Set("menu_servername", "");
        CL_ServerListSetClock(FakeClock);
        fake_now = 1000;
    }
    void TearDown() override { CL_ServerListReset(); }

    // Steps the browser frame by frame until done() holds or 10 s of real time pass.
    template <class F> bool PumpUntil(F done)
    {
        // The limit is real time, not fake_now: the sockets are real and need real time to
        // deliver, while the browser's own time-outs stand still.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            CL_ServerListFrame();
            // Asked after the frame, so at least one frame runs even when the condition holds
            // already.
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // False if the browse still runs after 10 s. A peer that never answers keeps it going for good
    // unless the test moves fake_now past the time-out.
    bool PumpToEnd() { return PumpUntil([] { return CL_ServerListState() == SL_IDLE; }); }

    // Starts a browse of the given masters, their names separated by spaces. With print it goes
    // through the console command, which prints the listing and sorts it; without, the query is
    // called directly and the entries stay in the order they came.
    static void Browse(const std::vector<std::string> &masters, bool print = true)
    {
        std::string names;
        for (const std::string &m : masters)
            names += m + " ";
        Cvar_Set("cl_masters", names.c_str());
        if (print)
            Cmd_ExecuteString("serverlist");
        else
            CL_ServerListQuery(0);
    }

    // The names in index order, which is what the sorting test compares.
    static std::vector<std::string> Hosts()
    {
        std::vector<std::string> names;
        for (int i = 0; i < CL_ServerListCount(); i++)
            names.push_back(CL_ServerListEntry(i)->hostname);
        return names;
    }
};

// A status reply of keys and values parted by backslashes. A hostport of 0 leaves the key out, and
// the browser then falls back to port 28910 for the game.
std::string Status(const std::string &host, const std::string &map, int hostport)
{
    std::string s = "\\hostname\\" + host + "\\mapname\\" + map + "\\gametype\\CTF\\numplayers\\3\\maxplayers\\8";
    if (hostport)
        s += "\\hostport\\" + std::to_string(hostport);
    return s + "\\final\\\\queryid\\7.1";
}

// Two masters sharing a server, with addresses no client may be sent toward mixed in; the
// summary, the entries and the master's view of the exchange.
TEST_F(ServerList, MergesListsAndFillsEntries)
{
    // The control byte after "Bravo" must not reach the listing: the row expected below has the
    // bare name, padded with spaces.
    FakeStatusServer one(Status("Alpha", "mine", 27910)), shared(Status("Bravo\x01", "yard", 27911));
    // No hostname, game type or player counts: this reply shows what the browser fills in for
    // missing keys.
    FakeStatusServer bare("\\mapname\\dock\\numbots\\2\\final\\");
    // The unspecified, broadcast and multicast addresses and a port of 0. The first master's count
    // of 2 below proves that none of them was listed.
    std::string outside = FakeMaster::Record("0.0.0.0", 5000) + FakeMaster::Record("255.255.255.255", 5000) +
                          FakeMaster::Record("224.0.0.1", 5000) + FakeMaster::Record("127.0.0.1", 0);
    FakeMaster a(FakeMaster::LIST, {one.record() + shared.record() + outside + "\\final\\"});
    FakeMaster b(FakeMaster::LIST, {shared.record() + bare.record() + "\\final\\"});
    b.Hold();  // the shared server is new for the first master done

    PrintCapture printed;
    Browse({a.name(), b.name()});
    // A second command during a browse only reports that it is busy. The shared server's single
    // query below shows that nothing was started twice.
    Cmd_ExecuteString("serverlist");
    EXPECT_TRUE(printed.contains("GameSpy is busy .....\n"));
    ASSERT_TRUE(PumpUntil([] { return CL_ServerListListedCount() == 2; }));
    b.Release();
    ASSERT_TRUE(PumpToEnd()) << printed.text();

    EXPECT_TRUE(printed.contains(".... finding GameSpy servers ....\n"));
    EXPECT_TRUE(printed.contains("\nGameSpy masters:\n  " + a.name() + std::string(26 - a.name().size(), ' ') +
                                 "   2 servers (2 new)\n  " + b.name() + std::string(26 - b.name().size(), ' ') +
                                 "   2 servers (1 new)\n3 servers listed, 3 answered\n"))
        << printed.text();
    EXPECT_TRUE(printed.contains("ping players map              name                       address\n"));
    // The ping is 0 because the clock never moved. The address shown is the one that was queried,
    // with the status port and not the reply's hostport 27911.
    EXPECT_TRUE(printed.contains("   0 3/8     yard             Bravo                      127.0.0.1:" +
                                 std::to_string(shared.port()) + "\n"))
        << printed.text();
    EXPECT_EQ(shared.queries(), 1);
    EXPECT_STREQ(Cvar_VariableString("menu_servername"), "Query Complete");

    ASSERT_EQ(CL_ServerListCount(), 3);
    // The servers answer in no fixed order, so the entry is looked up by its query port instead of
    // by index.
    const ServerBrowserEntry *e = nullptr;
    for (int i = 0; i < 3; i++)
        if (CL_ServerListEntry(i)->address.port == bare.port())
            e = CL_ServerListEntry(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->connect.port, 28910);
    EXPECT_STREQ(e->hostname, "localhost");
    // Missing counts read as 0 and the missing game type as DM; the 2 between the slashes is the
    // reply's numbots.
    EXPECT_STREQ(e->info, "localhost+dock+0/2/0++DM+0+0+");
    EXPECT_EQ(CL_ServerListEntry(3), nullptr);
    EXPECT_EQ(CL_ServerListEntry(-1), nullptr);

    // The answer to the challenge goes to the master and nowhere else.
    char answer[16];
    // The expected answer is computed with the engine's own function, so this checks what is sent
    // and to whom, not the algorithm.
    GS_ValidateKey((const unsigned char *)FakeMaster::kChallenge, 6, "Tq7pLw", answer, sizeof(answer));
    // Compared as a whole: the validation and the list request, in that order, with not a byte
    // more.
    EXPECT_EQ(a.received(), std::string("\\gamename\\zavovavad\\gamever\\1.6\\location\\0\\validate\\") + answer +
                                "\\final\\\\queryid\\1.1\\\\list\\cmp\\gamename\\zavovavad\\final\\");
    EXPECT_FALSE(printed.contains(answer));
}

// Each failing master ends with its own text while the good one delivers.
TEST_F(ServerList, FailingMastersReportTheirTexts)
{
    FakeStatusServer server(Status("Alpha", "mine", 27910));
    FakeMaster good(FakeMaster::LIST, {server.record() + "\\final\\"});
    FakeMaster nosecure(FakeMaster::NO_SECURE), early(FakeMaster::CLOSE_EARLY), silent(FakeMaster::SILENT);
    FakeMaster stall(FakeMaster::STALL, {server.record(), "\\final\\"});
    // A port nobody listens on refuses the connection, while a name under the reserved "invalid"
    // domain cannot resolve: two failures with two texts.
    std::string refused = "127.0.0.1:" + std::to_string(ClosedLoopbackPort(SOCK_STREAM));

    PrintCapture printed;
    Browse({good.name(), nosecure.name(), early.name(), silent.name(), stall.name(), refused,
            "master.dravik.invalid"});
    // The clock may move only once the good server has answered and both slow masters are
    // connected. Otherwise the jump could time out a step that had barely begun.
    ASSERT_TRUE(PumpUntil([&] { return CL_ServerListCount() == 1 && silent.connections() && stall.connections(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 20; i++)
        CL_ServerListFrame();
    EXPECT_EQ(CL_ServerListState(), SL_QUERY_MASTERS);  // the silent and the stalled ones go on
    // The limit is passed only beyond 8000 ms: begun at 1000, the masters are still waited for at
    // 9000 and given up at 9001.
    fake_now += 8000;
    CL_ServerListFrame();
    EXPECT_EQ(CL_ServerListState(), SL_QUERY_MASTERS);
    fake_now += 1;
    ASSERT_TRUE(PumpToEnd());

    // One space follows the padded name. The count text brings two more of its own, which makes
    // the three seen in the other tests.
    auto line = [](const std::string &name, const std::string &text) {
        return "  " + name + std::string(26 - name.size(), ' ') + " " + text + "\n";
    };
    EXPECT_TRUE(printed.contains(line(good.name(), "  1 servers (1 new)"))) << printed.text();
    EXPECT_TRUE(printed.contains(line(nosecure.name(), "no \\secure\\ in the greeting"))) << printed.text();
    EXPECT_TRUE(printed.contains(line(early.name(), "closed before the greeting"))) << printed.text();
    EXPECT_TRUE(printed.contains(line(silent.name(), "timed out"))) << printed.text();
    EXPECT_TRUE(printed.contains(line(stall.name(), "list timed out"))) << printed.text();
    EXPECT_TRUE(printed.contains(line(refused, "connection failed"))) << printed.text();
    EXPECT_TRUE(printed.contains(line("master.dravik.invalid", "cannot resolve"))) << printed.text();
    EXPECT_TRUE(printed.contains("1 servers listed, 1 answered\n")) << printed.text();
}

// With every master failing the browse ends without the completion text.
TEST_F(ServerList, AllMastersFailingIsNotComplete)
{
    FakeMaster nosecure(FakeMaster::NO_SECURE), early(FakeMaster::CLOSE_EARLY);
    PrintCapture printed;
    Browse({nosecure.name(), early.name()});
    ASSERT_TRUE(PumpToEnd());
    EXPECT_STREQ(Cvar_VariableString("menu_servername"), "");
    EXPECT_FALSE(printed.contains("GameSpy query complete"));
    // The count line is printed even for an empty result, but the table's heading is not.
    EXPECT_TRUE(printed.contains("0 servers listed, 0 answered\n")) << printed.text();
    EXPECT_FALSE(printed.contains("ping players")) << printed.text();
}

// Nine names: the first eight are asked, the ninth never hears from us.
TEST_F(ServerList, NineMasterNamesUseEight)
{
    // Held by pointer, so each master stays at its address while the vector grows.
    std::vector<std::unique_ptr<FakeMaster>> masters;
    std::vector<std::string> names;
    for (int i = 0; i < 9; i++) {
        masters.push_back(std::make_unique<FakeMaster>());
        names.push_back(masters.back()->name());
    }
    PrintCapture printed;
    Browse(names);
    ASSERT_TRUE(PumpToEnd());
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(masters[i]->connections(), 1) << i;
        EXPECT_TRUE(printed.contains(names[i] + std::string(26 - names[i].size(), ' ') + "   0 servers (0 new)\n"));
    }
    EXPECT_EQ(masters[8]->connections(), 0);
    EXPECT_FALSE(printed.contains(names[8])) << printed.text();
    // Eight empty lists still count as a completed query, unlike a browse in which every master
    // failed.
    EXPECT_STREQ(Cvar_VariableString("menu_servername"), "Query Complete");
}

// The records and the terminator arrive cut at every awkward place.
TEST_F(ServerList, ListSurvivesSplitReceives)
{
    FakeStatusServer server(Status("Alpha", "mine", 0));
    std::string r = server.record();
    // The terminator is cut inside its word, before its last backslash and into single pieces, and
    // a record is cut after three bytes. A parser that judged each receive alone would lose the
    // server or read the terminator as an address.
    std::vector<std::vector<std::string>> cases = {
        {r + "\\fin", "al\\"},
        {r + "\\final", "\\"},
        {r.substr(0, 3), r.substr(3) + "\\final\\"},
        {r, "\\", "final", "\\"},
    };
    for (const auto &chunks : cases) {
        FakeMaster master(FakeMaster::LIST, chunks);
        PrintCapture printed;
        Browse({master.name()});
        ASSERT_TRUE(PumpToEnd());
        EXPECT_TRUE(printed.contains("   1 servers (1 new)\n")) << printed.text();
        // Exactly one entry in each round: no piece of the terminator became a server, and nothing
        // was carried over from the browse before.
        ASSERT_EQ(CL_ServerListCount(), 1) << printed.text();
        EXPECT_EQ(CL_ServerListEntry(0)->connect.port, 28910);
    }
}

// A status server that stays silent is dropped after 3 s; an answer from another port never
// counts; a refused port and an oversized reply end the query at once.
TEST_F(ServerList, UnansweredServersAreDropped)
{
    {
        FakeStatusServer oversized("\\hostname\\" + std::string(1600, 'x') + "\\final\\");
        std::string refused = FakeMaster::Record("127.0.0.1", ClosedLoopbackPort(SOCK_DGRAM));
        FakeMaster master(FakeMaster::LIST, {oversized.record() + refused + "\\final\\"});
        Browse({master.name()});
        ASSERT_TRUE(PumpToEnd());  // no time passes on the browser's clock
        EXPECT_EQ(oversized.queries(), 1);
        EXPECT_EQ(CL_ServerListCount(), 0);
    }
    FakeStatusServer silent("", FakeStatusServer::NONE), other(Status("Other", "mine", 0), FakeStatusServer::OTHER_PORT);
    FakeMaster master(FakeMaster::LIST, {silent.record() + other.record() + "\\final\\"});
    PrintCapture printed;
    Browse({master.name()});
    // Both servers must have been asked at 1000 before the clock moves. The pause after it lets
    // the answer from the wrong port arrive, so that it is really there to be ignored.
    ASSERT_TRUE(PumpUntil([&] { return silent.queries() && other.queries(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fake_now += 2999;
    for (int i = 0; i < 20; i++)
        CL_ServerListFrame();
    EXPECT_EQ(CL_ServerListState(), SL_QUERY_SERVERS);
    // Here the limit itself counts: after 2999 ms the servers are still waited for, at 3000 one
    // frame drops both and ends the browse.
    fake_now += 1;
    CL_ServerListFrame();
    EXPECT_EQ(CL_ServerListState(), SL_IDLE);
    EXPECT_EQ(CL_ServerListCount(), 0);
    EXPECT_TRUE(printed.contains("2 servers listed, 0 answered\n")) << printed.text();
}

// Answers come in one order and carry pings in another: the menus keep the order they came
// in, the serverlist command sorts by ping.
TEST_F(ServerList, SortsByPingOnlyForTheCommand)
{
    for (bool print : {false, true}) {
        FakeStatusServer s1(Status("First", "a", 27001)), s2(Status("Second", "b", 27002)),
            s3(Status("Third", "c", 27003));
        // The holds fix the order: two servers keep back their answers, and the second master
        // keeps back its list, so the third server is unknown until the release.
        s1.Hold();
        s2.Hold();
        FakeMaster a(FakeMaster::LIST, {s1.record() + s2.record() + "\\final\\"});
        FakeMaster b(FakeMaster::LIST, {s3.record() + "\\final\\"});
        b.Hold();
        // Set back for the second round, as the first one leaves the clock at 1300.
        fake_now = 1000;
        Browse({a.name(), b.name()}, print);
        ASSERT_TRUE(PumpUntil([&] { return s1.queries() && s2.queries(); }));
        fake_now = 1100;
        s1.Release();
        ASSERT_TRUE(PumpUntil([] { return CL_ServerListCount() == 1; }));
        b.Release();  // s3 is asked at 1100 and answers at once
        ASSERT_TRUE(PumpUntil([] { return CL_ServerListCount() == 2; }));
        fake_now = 1300;
        s2.Release();
        ASSERT_TRUE(PumpToEnd());
        // First is asked at 1000 and answers at 1100, ping 100; Third is asked and answers at
        // 1100, ping 0; Second answers at 1300, ping 300. Arrival gives First, Third, Second, and
        // ping gives Third, First, Second.
        std::vector<std::string> expected = print ? std::vector<std::string>{"Third", "First", "Second"}
                                                  : std::vector<std::string>{"First", "Third", "Second"};
        EXPECT_EQ(Hosts(), expected) << print;
        EXPECT_EQ(CL_ServerListEntry(0)->ping, print ? 0 : 100);
    }
}

}  // namespace

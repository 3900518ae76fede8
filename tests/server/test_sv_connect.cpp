// Out-of-band replies, connecting with its refusals, sign-on to begin, kicks and time-outs, all
// through scripted clients on 127.0.0.1 against an in-process server.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

#include "server/sv_harness.h"

namespace {

// Compares whole replies, not substrings, so the expected text must include the prefix and any
// final newline: "rejected_full\n" matches, "rejected_full" does not.
bool Has(const std::vector<std::string> &texts, const std::string &t)
{
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

class Connect : public ServerHarness {
protected:
    // A client that asks one out-of-band question and collects what came back.
    std::vector<std::string> Ask(const std::string &text)
    {
        // A new client for each question has its own empty reply list, so the result holds no
        // answers to an earlier question.
        ScriptedClient c(1, "");
        EXPECT_TRUE(c.Open(port));
        c.SendOutOfBand(text);
        // Question and reply get two steps to cross. An empty result therefore means that nothing
        // came back within these two steps.
        Step({&c});
        Step({&c});
        return c.outOfBand();
    }

    // The scripted clients share one IP address, so the port alone tells them apart. The record
    // keeps it in network byte order, hence the ntohs. Free records are skipped, so this returns
    // null once a client is dropped; a test that wants to look at the slot afterwards must take
    // the pointer beforehand.
    ServerClient *SlotOf(const ScriptedClient &c)
    {
        for (int i = 0; i < svs.clientCount; i++)
            if (svs.clients[i].state != CS_FREE && ntohs(svs.clients[i].netchan.remote_address.port) == c.port())
                return &svs.clients[i];
        return nullptr;
    }
};

TEST_F(Connect, ConnectionlessReplies)
{
    StartGame(4);
    Cvar_ForceSet("hostname", "box");
    Cvar_ForceSet("game", "");
    EXPECT_EQ(Ask("ping"), std::vector<std::string>{"ack "});
    EXPECT_EQ(Ask("ping hello"), std::vector<std::string>{"ack hello"});
    // Only the number differs from the next question: 33 is the protocol this server answers, and
    // 34 gets silence rather than an error.
    EXPECT_TRUE(Ask("info 34").empty());
    EXPECT_EQ(Ask("info 33"), std::vector<std::string>{"info\nTAL+             box+    room+0/0/4++dvtest+0\n"});
    std::vector<std::string> status = Ask("status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].rfind("print\n", 0), 0u);
    EXPECT_NE(status[0].find("\\\n"), std::string::npos);

    PrintCapture cap;
    EXPECT_TRUE(Ask("bogus words here").empty());
    // An unknown command is printed on the server's console and not answered. The client's port
    // stands between the two texts and changes from run to run, so they are checked separately.
    EXPECT_TRUE(cap.contains("Bad connectionless packet from [127.0.0.1]:"));
    EXPECT_TRUE(cap.contains(":\nbogus words here\n"));
}

TEST_F(Connect, InfoNeedsMultiplayer)
{
    StartGame(1, 0);
    // The number is the right one, so the silence comes from the single-player game.
    EXPECT_TRUE(Ask("info 33").empty());
}

TEST_F(Connect, StatusTextGoesInPiecesOfAPacket)
{
    StartGame(40);
    for (int i = 0; i < 40; i++) {
        // The records are filled by hand instead of through 40 connects. %031d pads each index
        // with zeros to 31 digits, so the names alone bring 1240 bytes to the status text.
        svs.clients[i].state = CS_CONNECTED;
        snprintf(svs.clients[i].name, sizeof(svs.clients[i].name), "%031d", i);
        svs.clients[i].netchan.remote_address.type = NA_IPX;  // the final message goes nowhere
    }
    std::string whole = SV_StatusString();
    // The server info's length depends on which cvars exist: pad the host name so that the
    // text needs exactly one byte more than a piece holds, and a few more.
    if (whole.size() < 1390u) {
        // The new name replaces the old one, so the text grows to 1396 bytes less the old name's
        // length. From 1300 bytes with a 6-character name, 96 letters replace 6 and give 1390: one
        // piece of 1384 bytes and one of 6. The two checks below catch a length that this padding
        // did not bring into range.
        Cvar_Set("hostname", std::string(1390u - whole.size() + 6u, 'h').c_str());
        whole = SV_StatusString();
    }
    ASSERT_GT(whole.size(), 1384u);
    EXPECT_LT(whole.size(), 1400u);
    std::vector<std::string> pieces = Ask("status");
    ASSERT_EQ(pieces.size(), 2u);
    // Each piece carries its own 6-byte "print\n" in front of at most 1384 bytes of text. Both
    // prefixes have to be cut off before the pieces join up to the whole again.
    EXPECT_EQ(pieces[0].size(), 6 + 1384u);
    EXPECT_EQ(pieces[0].substr(6) + pieces[1].substr(6), whole);
}

TEST_F(Connect, ChallengesAreKeptPerAddress)
{
    StartGame(2);
    ScriptedClient a(1, ""), b(2, "");
    ASSERT_TRUE(a.Open(port));
    ASSERT_TRUE(b.Open(port));
    a.SendOutOfBand("getchallenge 1\n");
    a.SendOutOfBand("getchallenge 2\n");
    b.SendOutOfBand("getchallenge 1\n");
    Step({&a, &b});
    Step({&a, &b});
    ASSERT_EQ(a.outOfBand().size(), 2u);
    // The second request from the same address and port gets the first one's challenge again,
    // whatever word follows the command. For b only the form of the reply is checked, not that its
    // number differs.
    EXPECT_EQ(a.outOfBand()[0], a.outOfBand()[1]);
    ASSERT_EQ(b.outOfBand().size(), 1u);
    EXPECT_EQ(b.outOfBand()[0].rfind("challenge ", 0), 0u);
}

TEST_F(Connect, OldestChallengeRecordIsReplaced)
{
    StartGame(1);
    // Fills the whole table with addresses that cannot match the loopback client, so its request
    // finds neither its own record nor a free one. The times rise from 1000, which makes the 5 set
    // below the single lowest; it sits in the middle so that simply taking the first or last
    // record would fail.
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        svs.challenges[i].address.type = NA_IP;
        svs.challenges[i].address.ip[0] = 10;
        svs.challenges[i].address.port = (uint16_t)(i + 1);
        svs.challenges[i].time = 1000 + i;
    }
    svs.challenges[700].time = 5;  // the oldest
    ScriptedClient a(1, "");
    ASSERT_TRUE(a.Open(port));
    a.SendOutOfBand("getchallenge\n");
    Step({&a});
    Step({&a});
    EXPECT_EQ(ntohs(svs.challenges[700].address.port), a.port());
    ASSERT_EQ(a.outOfBand().size(), 1u);
    EXPECT_EQ(a.outOfBand()[0], "challenge " + std::to_string(svs.challenges[700].challenge));
}

TEST_F(Connect, SignOnReachesBeginAndMovesThePlayer)
{
    StartGame(2);
    ScriptedClient c(0x2222, "\\name\\walker\\rate\\9000");
    ASSERT_TRUE(c.Open(port));
    c.Connect();
    ASSERT_TRUE(StepUntil({&c}, [&] { return c.state() == ScriptedClient::Spawned; }));
    EXPECT_TRUE(Has(c.outOfBand(), "client_connect"));
    // The client's state and the server's record are waited for separately, since the two need not
    // change in the same frame.
    ASSERT_TRUE(StepUntil({&c}, [&] { ServerClient *s = SlotOf(c); return s && s->state == CS_SPAWNED; }));
    ServerClient *cl = SlotOf(c);
    EXPECT_STREQ(cl->name, "walker");
    EXPECT_EQ(cl->rate, 9000);
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), ("[127.0.0.1]:" + std::to_string(c.port())).c_str());
    EXPECT_EQ(cl->gameBegun, 1);
    EXPECT_EQ(c.configstrings(), 2);  // the level name and the world model
    // Client slot n plays entity n + 1, so slot 0 is entity 1.
    GameEntity *ent = SV_EntityNum(SV_ClientSlot(cl) + 1);
    ASSERT_TRUE(ent && ent->inuse);
    float startX = ent->s.origin[0];
    ASSERT_TRUE(StepUntil({&c}, [&] { return c.framesReceived() > 0; }, 2000));
    // Taken only after a frame has arrived, because the client's origin comes from the frames it
    // receives. It is the base for the comparison after the walk.
    int16_t seenX = c.origin()[0];

    UserCmd move{};
    move.msec = 100;
    move.forwardMove = 200;
    c.SetMove(move);
    for (int i = 0; i < 10; i++)
        Step({&c});
    EXPECT_GT(ent->s.origin[0], startX + 8);  // walked along +x (yaw 0)
    EXPECT_EQ(cl->lastCmd.forwardMove, 200);
    EXPECT_GE(c.longestFrameRun(), 10);
    // The same 8 units as on the server: 8 * 8 = 64 eighths.
    EXPECT_GT(c.origin()[0], seenX + 64);  // the frames carry the new origin (eighths)
    EXPECT_EQ(c.unknownCommands(), 0);

    // A userinfo change keeps the server's own "ip" key.
    c.QueueRaw({3, '\\', 'i', 'p', '\\', '1', '.', '2', '.', '3', '.', '4', '\\', 'n', 'a', 'm', 'e', '\\', 'r', 'u',
                'n', 0});
    Step({&c});
    EXPECT_STREQ(cl->name, "run");
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), ("[127.0.0.1]:" + std::to_string(c.port())).c_str());
}

TEST_F(Connect, Refusals)
{
    StartGame(1);
    ScriptedClient first(1, "\\name\\one");
    ASSERT_TRUE(first.Open(port));
    first.Connect();
    // Signing on is enough to hold the server's only slot, so the next client finds it full.
    ASSERT_TRUE(StepUntil({&first}, [&] { return first.state() == ScriptedClient::SigningOn; }));

    ScriptedClient full(2, "\\name\\two");
    ASSERT_TRUE(full.Open(port));
    full.Connect();
    ASSERT_TRUE(StepUntil({&first, &full}, [&] { return full.state() == ScriptedClient::Refused; }));
    // One more step, because the printed text may arrive after the reply that set the state to
    // Refused.
    Step({&first, &full});
    EXPECT_TRUE(Has(full.outOfBand(), "rejected_full\n"));
    EXPECT_TRUE(Has(full.outOfBand(), "print\nServer is full.\n"));

    ScriptedClient old(3, "\\name\\three");
    ASSERT_TRUE(old.Open(port));
    // Sends protocol 34 in place of 33. The test then waits for the version text itself and not
    // for the Refused state.
    old.SetConnectWords(34, 0, "3.14");
    old.Connect();
    StepUntil({&old}, [&] { return Has(old.outOfBand(), "print\nServer is version 1.07f.\n"); }, 3000);
    EXPECT_TRUE(Has(old.outOfBand(), "print\nServer is version 1.07f.\n"));

    ScriptedClient violent(4, "\\name\\four\\cl_violence\\1");
    ASSERT_TRUE(violent.Open(port));
    violent.Connect();
    ASSERT_TRUE(StepUntil({&violent}, [&] { return violent.state() == ScriptedClient::Refused; }, 3000));
    Step({&violent});
    EXPECT_TRUE(Has(violent.outOfBand(), "rejected_violence\n"));
    EXPECT_TRUE(Has(violent.outOfBand(), "print\nServer violence settings are incompatible.\n"));
}

// The models, skins and sounds a client names in its userinfo fill none of the server's shared
// tables: after a hundred changes of them the configstrings hold the level's and the player
// names, and the next player signs on to exactly those.
TEST_F(Connect, AClientsUserinfoNamesTakeOnlyItsOwnSlot)
{
    StartGame(2);
    // Counts the configstrings in use over the whole table, so a name stored in any of its ranges
    // shows up. The count taken before the first client connects is the level's own share.
    auto used = [] {
        int n = 0;
        for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
            n += sv.configstrings[i][0] != 0;
        return n;
    };
    const int level = used();
    ScriptedClient hostile(0x3333, "\\name\\hostile\\skin\\m0/s0\\model\\m0\\sound\\s0.wav");
    ASSERT_TRUE(hostile.Open(port));
    hostile.Connect();
    ASSERT_TRUE(StepUntil({&hostile}, [&] { return hostile.state() == ScriptedClient::Spawned; }));
    // Every round brings four names not seen before: for 7 they are m7/s7, players/m7/tris.md2,
    // player/s7.wav and pics/i7. If the server gave even one of them a slot each time, the count
    // would rise by 100.
    for (int i = 1; i <= 100; i++) {
        std::string n = std::to_string(i), info = "\\name\\hostile\\skin\\m" + n + "/s" + n + "\\model\\players/m" + n +
                                                  "/tris.md2\\sound\\player/s" + n + ".wav\\icon\\pics/i" + n;
        // A userinfo message is the byte 3, the text and a closing zero. The zero is added by hand
        // because the inserted range ends before the string's terminator.
        std::vector<uint8_t> message{3};
        message.insert(message.end(), info.begin(), info.end());
        message.push_back(0);
        hostile.QueueRaw(message);
        Step({&hostile});
    }
    EXPECT_LE(used(), level + 1) << "its own player slot at most";

    ScriptedClient player(0x4444, "\\name\\player");
    ASSERT_TRUE(player.Open(port));
    player.Connect();
    ASSERT_TRUE(StepUntil({&hostile, &player}, [&] { return player.state() == ScriptedClient::Spawned; }));
    EXPECT_LE(player.configstrings(), level + 2) << "the level's and the two player names";
}

TEST_F(Connect, GameRefusalSendsItsReason)
{
    StartGame(2);
    // The value of dv_reject is the reason the game gives for its refusal. It reaches the client
    // twice, once bare and once inside the printed text.
    ScriptedClient c(1, "\\name\\x\\dv_reject\\banned here");
    ASSERT_TRUE(c.Open(port));
    c.Connect();
    StepUntil({&c}, [&] { return Has(c.outOfBand(), "print\nbanned here\nConnection refused.\n"); }, 3000);
    EXPECT_TRUE(Has(c.outOfBand(), "banned here"));
    EXPECT_TRUE(Has(c.outOfBand(), "print\nbanned here\nConnection refused.\n"));
    // A refused connect must leave both slots free for others.
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
}

TEST_F(Connect, ReconnectTooSoonIsIgnored)
{
    StartGame(2);
    ScriptedClient c(5, "\\name\\again");
    ASSERT_TRUE(c.Open(port));
    c.Connect();
    ASSERT_TRUE(StepUntil({&c}, [&] { return c.state() == ScriptedClient::SigningOn; }));
    int challenge = c.challenge();
    // Repeats the first connect by hand, with the same port, the same 5 and the challenge already
    // granted, so that only the time since the last connect decides.
    std::string line = "connect 33 5 " + std::to_string(challenge) + " 0 3.14 \"\\name\\again\"\n";
    size_t before = c.outOfBand().size();
    c.SendOutOfBand(line);  // well within 3 s of the first
    Step({&c});
    Step({&c});
    EXPECT_EQ(c.outOfBand().size(), before);
    // Counted from the server's own stamp on the server's clock, so the loop ends when the 3
    // seconds have really passed there.
    int wait = svs.clients[0].lastConnect + 3000;
    while (svs.realTime < wait)
        Step({&c});
    PrintCapture cap;
    c.SendOutOfBand(line);
    Step({&c});
    Step({&c});
    EXPECT_TRUE(cap.contains(":reconnect\n"));
    // Looks at the last reply, because the first connect already left a "client_connect" in the
    // list.
    EXPECT_EQ(c.outOfBand().back(), "client_connect");
    EXPECT_EQ(svs.clients[1].state, CS_FREE);  // the same slot was used again
}

// A frame that comes late reads its packets on a clock ahead of game time and then pulls the
// clock back: the connect it took is stamped ahead of the clock for a while. It counts as just
// now: too soon within a reconnect limit, never with none.
TEST_F(Connect, AConnectTakenInALateFrameCountsAsJustNow)
{
    StartGame(2);
    ScriptedClient c(5, "\\name\\again");
    ASSERT_TRUE(c.Open(port));
    c.Connect();
    // Stops while the connect is still under way, so that the late frame below is the one that
    // reads it.
    ASSERT_TRUE(StepUntil({&c}, [&] { return c.state() == ScriptedClient::Connecting; }));
    Step({&c}, 2000);  // its connect arrives in a frame two seconds late
    ASSERT_TRUE(StepUntil({&c}, [&] { return c.state() == ScriptedClient::SigningOn; }));
    std::string line = "connect 33 5 " + std::to_string(c.challenge()) + " 0 3.14 \"\\name\\again\"\n";

    size_t before = c.outOfBand().size();
    // The limited case has to come first: each step brings the clock closer to the stamp, and the
    // case without a limit still needs the stamp to lie ahead.
    Cvar_Set("sv_reconnect_limit", "3");
    c.SendOutOfBand(line);
    Step({&c});
    Step({&c});
    EXPECT_EQ(c.outOfBand().size(), before);

    Cvar_Set("sv_reconnect_limit", "0");
    // Without this lead the test would show nothing. With a stamp of 5000 and a clock of 4000 the
    // plain difference is -1000, which is below even a limit of 0 and would wrongly count as too
    // soon.
    ASSERT_GT(svs.clients[0].lastConnect, svs.realTime) << "the stamp is no longer ahead of the clock";
    PrintCapture cap;
    c.SendOutOfBand(line);
    Step({&c});
    Step({&c});
    EXPECT_TRUE(cap.contains(":reconnect\n"));
    EXPECT_EQ(c.outOfBand().back(), "client_connect");
}

TEST_F(Connect, KickAndTimeOut)
{
    StartGame(4);
    Cvar_ForceSet("timeout", "3");
    ScriptedClient a(1, "\\name\\kicked"), b(2, "\\name\\silent"), w(3, "\\name\\watcher");
    std::vector<ScriptedClient *> all = {&a, &b, &w};
    for (ScriptedClient *c : all) {
        ASSERT_TRUE(c->Open(port));
        c->Connect();
    }
    ASSERT_TRUE(StepUntil(all, [&] {
        for (ScriptedClient *c : all) {
            ServerClient *s = SlotOf(*c);
            if (!s || s->state != CS_SPAWNED)
                return false;
        }
        return true;
    }));
    SV_DropClient(SlotOf(a), DROP_KICKED);
    ASSERT_TRUE(StepUntil(all, [&] { return a.state() == ScriptedClient::Dropped; }, 2000));
    EXPECT_EQ(a.dropReason(), DROP_KICKED);

    // A client that sent its connect and was heard of no more (gone before the answer came)
    // holds a connecting slot: it times out as a silent player does.
    ScriptedClient m(4, "\\name\\mute");
    ASSERT_TRUE(m.Open(port));
    m.Connect();
    // Stops as soon as the server has given out a slot. The client is not stepped again, so it
    // never acts on the answer.
    ASSERT_TRUE(StepUntil({&m}, [&] { return SlotOf(m) != nullptr; }));
    ServerClient *sm = SlotOf(m);
    EXPECT_EQ(sm->state, CS_CONNECTED);

    // Fetched before the wait, since SlotOf no longer finds a client whose slot has become free.
    ServerClient *sb = SlotOf(b);
    ASSERT_TRUE(sb);
    // At ten frames a second, 40 steps are about 4 seconds, past the 3 set above. Only w is
    // stepped, which keeps it from timing out too.
    for (int i = 0; i < 40; i++)
        Step({&w});  // b falls silent, and m stays so
    EXPECT_EQ(sb->state, CS_FREE);
    EXPECT_TRUE(Has(w.prints(), "silent timed out\n"));
    EXPECT_EQ(sm->state, CS_FREE);
    EXPECT_EQ(w.state(), ScriptedClient::Spawned);
}

TEST_F(Connect, RemoteConsole)
{
    StartGame(1);
    Cvar_ForceSet("rcon_password", "sesame");
    PrintCapture cap;
    std::vector<std::string> bad = Ask("rcon wrong echo hi");
    EXPECT_TRUE(Has(bad, "print\nBad rcon_password.\n"));
    EXPECT_TRUE(cap.contains("Bad rcon from [127.0.0.1]:"));
    // The console line leaves out the word that was tried as the password. The accepted request
    // below is logged the same way.
    EXPECT_TRUE(cap.contains(":\nrcon echo hi\n"));
    std::vector<std::string> good = Ask("rcon sesame echo 'quoted words'");
    EXPECT_TRUE(Has(good, "print\nquoted words \n")) << testing::PrintToString(good);
    EXPECT_TRUE(cap.contains(":\nrcon echo 'quoted words'\n"));
    EXPECT_FALSE(cap.contains("sesame"));
    Cvar_ForceSet("rcon_password", "");
    EXPECT_TRUE(Has(Ask("rcon  echo hi"), "print\nBad rcon_password.\n"));
}

TEST(LanAddress, OnlyLoopbackAndPrivateRanges)
{
    auto v4 = [](int a, int b, int c, int d) {
        NetAddress n{};
        n.type = NA_IP;
        n.ip[0] = (uint8_t)a, n.ip[1] = (uint8_t)b, n.ip[2] = (uint8_t)c, n.ip[3] = (uint8_t)d;
        return n;
    };
    // An address left all zero is expected to count as loopback. The two IPv6 ones are ::1, which
    // is local, and one starting with 0x20, which is not.
    NetAddress loop{}, six{}, six1{};
    six.type = six1.type = NA_IP6;
    six.ip[0] = 0x20;
    six1.ip[15] = 1;
    EXPECT_EQ(SV_IsLanAddress(loop), 1);
    EXPECT_EQ(SV_IsLanAddress(v4(127, 0, 0, 1)), 1);
    EXPECT_EQ(SV_IsLanAddress(six1), 1);
    EXPECT_EQ(SV_IsLanAddress(six), 0);
    EXPECT_EQ(SV_IsLanAddress(v4(8, 8, 8, 8)), 0);  // public, whatever the host's own address
    EXPECT_EQ(SV_IsLanAddress(v4(130, 1, 2, 3)), 0);
    NetAddress broadcast{};
    broadcast.type = NA_BROADCAST;
    EXPECT_EQ(SV_IsLanAddress(broadcast), 0);
}

}  // namespace

// The lobby chat client against a scripted IRC server on loopback, with the client's clock injected.
#include "chat_harness.h"

#include <climits>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/common.h"
#include "support/capture.h"
#include "builders/loopback.h"

using namespace chat_test;

namespace {

// Plays the server for the real chat client over loopback TCP: a test issues console commands,
// reads the lines the client sends, answers with scripted replies, and then looks at the client's
// state, its stores and the printed text. The steps build on each other: Connect accepts the
// socket, GoOnline registers, JoinRoom completes a join. The client only moves when GSC_Frame
// runs, which the waiting helpers do, and its timeouts follow fake_now, which stands still until a
// test changes it. Client, stores and clock outlive a test, so SetUp and TearDown reset what the
// next one relies on.
class FakeIrc : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartEngine();
        listen_ = LoopbackListen(2, &port_);
        ASSERT_GE(listen_, 0);
    }
    void TearDown() override
    {
        // The client belongs to the process and not to the fixture, so its session is ended here.
        // A test that has already closed the listener leaves -1 in listen_, and closing that does
        // nothing.
        Console("gsc_disconnect");
        close(listen_);
        M_ChatSetPrivateTarget("");
    }

    // gsc_connect and the server's side of the TCP accept.
    void Connect(const std::string &nick = "Tester")
    {
        // The client's connect needs frames to proceed, so the listener is polled with no wait
        // between frames, and accept is called only once a connection is there; a plain accept
        // could block with nobody running the client. Adopt drops the previous socket and its
        // unread bytes, which lets one test connect several times.
        Console("gsc_connect 127.0.0.1 " + std::to_string(port_) + " " + nick + " tuser");
        ASSERT_EQ(GSC_State(), CHAT_CONNECTING);
        ASSERT_TRUE(PumpUntil([&] {
            pollfd p{listen_, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        }));
        server_.Adopt(accept(listen_, nullptr, nullptr));
        ASSERT_GE(server_.fd(), 0);
    }

    // Registration through the welcome and an empty channel list.
    void GoOnline()
    {
        // Each read checks the next line in order, so an extra or missing line fails here. The
        // client asks for LIST by itself after the welcome; ending that list with 323 leaves no
        // request open to time out in a later step.
        Connect();
        ASSERT_EQ(server_.ReadLine(), "NICK Tester");
        ASSERT_EQ(server_.ReadLine(), "USER tuser 127.0.0.1 127.0.0.1 :TalonReach");
        server_.Send(":irc.test 001 Tester :Welcome");
        ASSERT_EQ(server_.ReadLine(), "LIST");
        ASSERT_EQ(GSC_State(), CHAT_ONLINE);
        server_.Send(":irc.test 323 Tester :End of LIST");
        Sync();
    }

    // Returns once the client has handled every line sent before.
    void Sync()
    {
        // TCP keeps the order, so the PONG proves that the lines before the PING were handled. It
        // also proves that the client sent nothing else in between, since a stray line would be
        // read in the PONG's place.
        server_.Send("PING :sync");
        ASSERT_EQ(server_.ReadLine(), "PONG :sync");
    }

    // gsc_join and the server's confirmation, up to the client's MODE query.
    void BeginJoin(const std::string &room)
    {
        // The blank after the channel is part of the expected line, sent here with no password
        // given. After the MODE query the join is still pending: the client is not in the channel
        // until the 324 reply arrives.
        Console("gsc_join " + room);
        ASSERT_EQ(server_.ReadLine(), "JOIN #" + room + " ");
        server_.Send(":Tester!t@h JOIN :#" + room);
        ASSERT_EQ(server_.ReadLine(), "MODE #" + room);
    }

    // Joins #room, confirmed and completed by the server with bob and an op in it.
    void JoinRoom()
    {
        // The names come first and the 324 last, because the 324 is what completes the join;
        // GSC_Channel names the room only from then on.
        ASSERT_NO_FATAL_FAILURE(BeginJoin("room"));
        server_.Send(":irc.test 353 Tester = #room :Tester @boss bob");
        server_.Send(":irc.test 366 Tester #room :End of NAMES list");
        server_.Send(":irc.test 324 Tester #room +nt");
        ASSERT_TRUE(PumpUntil([] { return std::string(GSC_Channel()) == "room"; }));
    }

    int listen_ = -1;
    int port_ = 0;
    Peer server_;
};

TEST_F(FakeIrc, RegistersAndListsChannels)
{
    PrintCapture printed;
    Connect();
    EXPECT_EQ(server_.ReadLine(), "NICK Tester");
    EXPECT_EQ(server_.ReadLine(), "USER tuser 127.0.0.1 127.0.0.1 :TalonReach");
    EXPECT_EQ(GSC_State(), CHAT_REGISTERING);
    // Index 0 is the newest line. The literal is split because a hex escape takes in every hex
    // digit that follows, and the C of "Connecting" would become part of it; the same holds for
    // the other split strings below.
    EXPECT_EQ(LogIndex("\x04" "Connecting to: 127.0.0.1"), 0);

    // The nick in the welcome differs from the one asked for, to show that the client takes the
    // server's word for its own name.
    server_.Send(":irc.test 001 Tester2 :Welcome");
    EXPECT_EQ(server_.ReadLine(), "LIST");
    EXPECT_EQ(GSC_State(), CHAT_ONLINE);
    EXPECT_STREQ(GSC_Nick(), "Tester2");  // the welcome names us
    std::string connected = "Connected to 127.0.0.1:" + std::to_string(port_) + "!";
    EXPECT_EQ(M_ChatLog()[0], "\x04" + connected);
    EXPECT_TRUE(printed.contains(connected + "\n"));

    server_.Send(":irc.test 321 Tester2 Channel :Users Name");
    server_.Send(":irc.test 322 Tester2 #zeta 3 :last");
    // The "*" entry counts towards the four channels but is not offered as a room. It also takes a
    // number, which is why #Alpha, the second room listed, is printed as channel 3.
    server_.Send(":irc.test 322 Tester2 * 1 :secret");
    server_.Send(":irc.test 322 Tester2 #Alpha 5 :first");
    server_.Send(":irc.test 322 Tester2 #short 5");  // three parameters: counted, not listed
    server_.Send(":irc.test 323 Tester2 :End of LIST");
    ASSERT_TRUE(PumpUntil([&] { return printed.contains("channels found."); }));
    EXPECT_TRUE(printed.contains("4 channels found.\n"));
    EXPECT_EQ(M_ChatRooms(), (std::vector<std::string>{"Alpha", "zeta"}));
    EXPECT_TRUE(printed.contains("Channel 3: #Alpha - \"first\" with 5 users\n"));
}

TEST_F(FakeIrc, AnswersPingsWithTheirText)
{
    GoOnline();
    server_.Send("PING :12345");
    EXPECT_EQ(server_.ReadLine(), "PONG :12345");
    server_.Send(":bob!b@h PRIVMSG Tester :\x01PING 777\x01");
    EXPECT_EQ(server_.ReadLine(), "NOTICE bob :\x01PING 777\x01");
    // The two lines are the ones from connecting, "Connecting to" and "Connected to".
    EXPECT_EQ(M_ChatLog().size(), 2u);  // the CTCP ping is not shown
}

TEST_F(FakeIrc, BadNickIsSentAsOneAndRefusalLeavesIdle)
{
    // One nick starts with a digit and the other holds a dot. Both go out as "1", which the server
    // then refuses with 432, while the message to the player names the nick as typed.
    for (const char *nick : {"9lives", "dot.ted"}) {
        SCOPED_TRACE(nick);
        Connect(nick);
        EXPECT_EQ(server_.ReadLine(), "NICK 1");
        server_.Send(":irc.test 432 * 1 :Erroneous nickname");
        ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_IDLE; }));
        EXPECT_GE(LogIndex("\x02Nick " + std::string(nick) + " is invalid - please change"), 0);
        EXPECT_TRUE(server_.WaitClosed());
        server_.Close();
    }
}

TEST_F(FakeIrc, NickInUseDuringRegistration)
{
    Connect();
    server_.Send(":irc.test 433 * Tester :Nickname already in use");
    ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_IDLE; }));
    EXPECT_GE(LogIndex("\x02Nick Tester is already in use - please change"), 0);
}

TEST_F(FakeIrc, ErrorWhileRegisteringIsAFailedConnect)
{
    Connect();
    // The same ERROR line has two meanings: before the welcome it is a failed connect and leads to
    // CHAT_IDLE, while online it ends the session in CHAT_ENDED.
    server_.Send("ERROR :Closing link: banned");
    ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_IDLE; }));
    EXPECT_EQ(LogIndex("Connected to"), -1);
    EXPECT_EQ(M_ChatLog()[0], "\x02" "Failed to connect to 127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(server_.WaitClosed());
}

TEST_F(FakeIrc, ErrorOrLostConnectionWhileOnlineEndsTheSession)
{
    GoOnline();
    server_.Send("ERROR :Closing link: ping timeout");
    ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_ENDED; }));
    EXPECT_GE(LogIndex("\x04" "Disconnected Closing link: ping timeout"), 0);
    Console("gsc_disconnect");
    server_.Close();

    GoOnline();
    JoinRoom();
    // Here the server hangs up without an ERROR line, so there is no reason to quote and the word
    // "Disconnected" stands in its place. The channel and its user list must go with the session.
    server_.Close();
    ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_ENDED; }));
    EXPECT_EQ(M_ChatLog()[0], "\x04" "Disconnected Disconnected");
    EXPECT_STREQ(GSC_Channel(), "");
    EXPECT_TRUE(M_ChatUsers().empty());
}

// A flooding server cannot hold the frame: each frame reads a bounded amount and shows the
// user list once, however many joins it brought.
TEST_F(FakeIrc, JoinFloodIsReadInBoundedFrames)
{
    GoOnline();
    JoinRoom();
    const int joins = 6000;
    std::string flood;
    // With its line end a join takes 20 to 23 bytes, so 6000 of them make about 137,000 bytes,
    // well above the 98,304 asked for below.
    for (int i = 0; i < joins; i++)
        flood += ":u" + std::to_string(i) + "!x@h JOIN #room\r\n";
    flood += ":bob!b@h PART #room\r\n:u0!x@h NICK zed\r\n:u1!x@h NICK ZED\r\n";
    ASSERT_GT(flood.size(), 3u * 32768u);
    server_.SendRaw(flood);
    // The client's socket fills (what it cannot take waits on the sender's side): more than a
    // frame reads has left the sender, however late a loaded machine delivers it.
    const int delivered = 65536;
    // SIOCOUTQ gives the bytes the other side has not yet acknowledged. Starting from the full
    // size, the loop waits up to about 30 seconds for 65536 bytes to get across; without that wait
    // a slow delivery could make a frame look bounded when it had merely run out of input.
    int queued = (int)flood.size();
    for (int i = 0; i < 30000 && queued > (int)flood.size() - delivered &&
                    ioctl(server_.fd(), SIOCOUTQ, &queued) == 0;
         i++)
        usleep(1000);
    ASSERT_LE(queued, (int)flood.size() - delivered);

    PrintCapture printed;
    GSC_Frame();
    int first = GSC_ChannelUsers()->count;
    // Tester, boss and bob were there already, so more than 3 means that the frame did take in
    // some joins.
    EXPECT_GT(first, 3);
    EXPECT_LT(first, joins / 2);  // the rest is left for later frames
    EXPECT_EQ((int)M_ChatUsers().size(), first);  // the menus' view is current at the frame's end
    int frames = 1;
    // PumpUntil calls the condition once after each frame, so counting here counts frames. The
    // rename to ZED is the last line of the flood, and seeing it means all of it was handled.
    ASSERT_TRUE(PumpUntil([&] {
        frames++;
        return LogIndex("u1 is now known as ZED") >= 0;
    }));
    size_t shown = 0;
    // Counts how often the user list was printed since the capture began. One print for each join
    // would give thousands, far above the number of frames.
    for (size_t at = 0; (at = printed.text().find("users found in #room", at)) != std::string::npos; at++)
        shown++;
    EXPECT_LE(shown, (size_t)frames);
    // That is 6001: Tester, boss, u2 to u5999 and a single zed. The names differ only in case, so
    // u1's new name falls together with u0's, and the spelling already listed stays.
    const int want = 3 + joins - 2;  // bob left; u1 took a name already listed
    EXPECT_EQ(GSC_ChannelUsers()->count, want);
    EXPECT_EQ((int)M_ChatUsers().size(), want);
    EXPECT_TRUE(Contains(M_ChatUsers(), "\x1c zed"));
    EXPECT_FALSE(Contains(M_ChatUsers(), " bob"));
    EXPECT_FALSE(Contains(M_ChatUsers(), " u0"));
}

TEST_F(FakeIrc, JoinShowsBufferedLinesAfterTheJoinCompletes)
{
    GoOnline();
    BeginJoin("room");
    server_.Send(":irc.test 353 Tester = #room :Tester @boss +vic bob");
    server_.Send(":irc.test 366 Tester #room :End of NAMES list");
    server_.Send(":irc.test 332 Tester #room :Welcome\x02 all");
    server_.Send(":bob!b@h PRIVMSG #room :early bird");
    server_.Send(":amy!a@h JOIN :#room");
    Sync();
    // The message goes to the server at once, but its echo in the log waits with the others until
    // the join completes.
    Console("gsc_talk room me too");  // offered to the join buffer as well
    EXPECT_EQ(server_.ReadLine(), "PRIVMSG #room :me too");
    EXPECT_EQ(LogIndex("early bird"), -1);

    server_.Send(":irc.test 324 Tester #room +nt");
    ASSERT_TRUE(PumpUntil([] { return std::string(GSC_Channel()) == "room"; }));
    int joined = LogIndex("\x04Successfully entered/created channel #room!");
    ASSERT_GE(joined, 0);
    // The log runs newest first, so a smaller index is a later line: the join message, then bob's
    // line, then our own, in the order they happened.
    EXPECT_LT(LogIndex("\x1c" "bob: early bird"), joined);  // newer than the join line
    EXPECT_LT(LogIndex("\x1cTester: me too"), LogIndex("bob: early bird"));
    // Byte order: upper case before lower case.
    EXPECT_EQ(M_ChatUsers(), (std::vector<std::string>{"\x01@boss", "\x04+vic", "\x1c Tester", "\x1c amy",
                                                       "\x1c bob"}));
    // The control byte inside the topic is dropped before it reaches the cvar.
    EXPECT_STREQ(Cvar_VariableString("menu_topic"), "#room: Welcome all");
}

TEST_F(FakeIrc, ChannelEventsUpdateTheUserList)
{
    GoOnline();
    JoinRoom();
    server_.Send(":carl!c@h JOIN #room");
    // Mode letters take their parameters in turn across the sign changes: +v takes bob, -o takes
    // boss and +l takes 10. A letter that failed to use up its parameter would shift the names
    // after it.
    server_.Send(":boss!b@h MODE #room +v-o+l bob boss 10");
    server_.Send(":bob!b@h NICK robert");
    server_.Send(":boss!b@h KICK #room carl :spam");
    server_.Send(":robert!b@h PRIVMSG #room :\x01" "ACTION waves\x01");
    server_.Send(":robert!b@h NOTICE #room :heads up");
    server_.Send(":irc.test NOTICE #room :server notices are not shown");
    server_.Send(":boss!b@h TOPIC #room :New\x01 topic");
    // Our own rename comes before the kick, so the kick is recognised as ours only if the client
    // has taken the new nick. Being out of the channel then also marks the end of the script.
    server_.Send(":Tester!t@h NICK Renamed");
    server_.Send(":boss!b@h KICK #room Renamed :bye");
    ASSERT_TRUE(PumpUntil([] { return std::string(GSC_Channel()).empty(); }));

    const char *expected[] = {
        "\x04" "carl joined channel #room",     "\x04" "bob voiced in #room",
        "\x04" "boss peoned in #room",          "\x04" "bob is now known as robert",
        "\x04" "carl left channel #room",       "\x06* robert waves",
        "\x02-robert: #room- heads up",         "\x04Tester is now known as Renamed",
        "\x04Renamed was kicked from #room because bye",
    };
    // Starts at the log's size, one past the oldest line. Each expected line must then sit at a
    // smaller index than the one before it, that is, be newer.
    int previous = (int)M_ChatLog().size();
    for (const char *line : expected) {
        int at = LogIndex(line);
        EXPECT_GE(at, 0) << line;
        EXPECT_LT(at, previous) << line;  // in the order the server sent them
        previous = at;
    }
    EXPECT_EQ(LogIndex("server notices"), -1);
    EXPECT_STREQ(Cvar_VariableString("menu_topic"), "#room: New topic");
    EXPECT_STREQ(Cvar_VariableString("gsc_nick"), "Renamed");
}

TEST_F(FakeIrc, ServerNickChangeReachesTheConfigOnlyWhenPlain)
{
    GoOnline();
    // The session must use whatever nick the server gives, or it would no longer recognise lines
    // about itself. The cvar keeps the old one, because a quote and a semicolon are syntax in a
    // console line.
    server_.Send(":Tester!t@h NICK :evil\";quit");
    ASSERT_TRUE(PumpUntil([] { return std::string(GSC_Nick()) == "evil\";quit"; }));
    EXPECT_STREQ(Cvar_VariableString("gsc_nick"), "Tester");
}

TEST_F(FakeIrc, JoinFailsOnErrorRepliesAndSilence)
{
    GoOnline();
    for (const char *code : {"403", "471", "475"}) {
        Console("gsc_join locked");
        EXPECT_EQ(server_.ReadLine(), "JOIN #locked ");
        server_.Send(std::string(":irc.test ") + code + " Tester #locked :Cannot join channel");
        ASSERT_TRUE(PumpUntil([] { return LogIndex("Failed to enter/create channel #locked") == 0; })) << code;
        // Cleared for each code, so that index 0 in the next round cannot be the failure left by
        // this one.
        M_ChatClearAll();
    }
    // Silence, timed across the wrap of the engine's millisecond clock.
    int saved = fake_now;
    fake_now = INT_MAX - 10;
    BeginJoin("quiet");
    // From INT_MAX - 10 it takes 11 ms to reach INT_MIN, so 29988 beyond that makes 29999 and the
    // join still waits; one more makes 30000 and it fails. Comparing the times directly instead of
    // by their difference would go wrong at the wrap.
    fake_now = INT_MIN + 29988;  // 29999 ms later
    server_.Pump();
    EXPECT_EQ(LogIndex("Failed to enter"), -1);
    fake_now = INT_MIN + 29989;
    server_.Pump();
    // The clock is shared by the tests in this process, so it goes back before the checks.
    fake_now = saved;
    EXPECT_EQ(LogIndex("\x02" "Failed to enter/create channel #quiet"), 0);
    EXPECT_STREQ(GSC_Channel(), "");
}

TEST_F(FakeIrc, LeftOrKickedBeforeTheJoinCompletesStaysOut)
{
    GoOnline();
    struct {
        const char *command, *serverLine, *logLine;
    } cases[] = {
        {"gsc_part room", nullptr, "\x04Left channel: #room"},
        {nullptr, ":boss!b@h KICK #room Tester :not you", "\x02" "Failed to enter/create channel #room"},
    };
    // Each case ends a join that still waits for its 324, once by our own part and once by a kick.
    // The 324 then arrives late, and Sync makes sure it was handled before the checks that it did
    // not put us in the room.
    for (const auto &c : cases) {
        M_ChatClearAll();
        BeginJoin("room");
        if (c.command) {
            Console(c.command);
            EXPECT_EQ(server_.ReadLine(), "PART #room");
        } else {
            server_.Send(c.serverLine);
        }
        server_.Send(":irc.test 324 Tester #room +nt");
        Sync();
        EXPECT_STREQ(GSC_Channel(), "") << c.logLine;
        EXPECT_EQ(LogIndex("Successfully entered"), -1) << c.logLine;
        EXPECT_EQ(LogIndex(c.logLine), 0);
    }
}

TEST_F(FakeIrc, RequestsTimeOut)
{
    GoOnline();
    PrintCapture printed;
    Console("gsc_getchannels");
    EXPECT_EQ(server_.ReadLine(), "LIST");
    Console("gsc_getusers elsewhere");
    EXPECT_EQ(server_.ReadLine(), "NAMES #elsewhere");
    // Both requests begin at 0 and last 30000 ms. The 321 at 20000 restarts the list's time, so at
    // 30000 only the names request expires, and the list follows at 50000. Sync must run before
    // the clock moves on, or the renewal would count from a later time.
    fake_now += 20000;
    server_.Send(":irc.test 321 Tester Channel :Users Name");  // renews the list request
    Sync();
    fake_now += 10000;
    server_.Pump();
    EXPECT_TRUE(printed.contains("Failed to list users for \n"));
    EXPECT_FALSE(printed.contains("0 channels found."));
    fake_now += 20000;
    server_.Pump();
    EXPECT_TRUE(printed.contains("0 channels found.\n"));
}

TEST_F(FakeIrc, UserListOfAnotherChannel)
{
    PrintCapture printed;
    GoOnline();
    Console("gsc_getusers other");
    EXPECT_EQ(server_.ReadLine(), "NAMES #other");
    // The names of both 353 replies are gathered and shown together at the 366. This works for a
    // channel we have not joined.
    server_.Send(":irc.test 353 Tester = #other :@op +voiced");
    server_.Send(":irc.test 353 Tester = #other :plain");
    server_.Send(":irc.test 366 Tester #other :End of NAMES list");
    ASSERT_TRUE(PumpUntil([&] { return printed.contains("users found"); }));
    EXPECT_TRUE(printed.contains("3 users found in #other\n"));
    EXPECT_EQ(M_ChatUsers(), (std::vector<std::string>{"\x01@op", "\x04+voiced", "\x1c plain"}));
}

TEST_F(FakeIrc, PrivateMessagesGoToThePartnerOrTheLog)
{
    GoOnline();
    // The target is set as "Bob" and the message comes from "bob": nicks compare without regard to
    // case, as the notice to "tester" shows for our own.
    M_ChatSetPrivateTarget("Bob");
    server_.Send(":bob!b@h PRIVMSG Tester :hi there");
    server_.Send(":carl!c@h PRIVMSG Tester :psst");
    server_.Send(":carl!c@h NOTICE tester :note");
    // The notice was sent last, so its arrival means the two messages before it are in their logs.
    ASSERT_TRUE(PumpUntil([] { return LogIndex("note") >= 0; }));
    EXPECT_EQ(M_ChatPrivateLog(), (std::vector<std::string>{"\x1c" "bob: hi there"}));
    EXPECT_EQ(M_ChatLog()[1], "\x03[\x1c" "carl: psst\x03]");
    EXPECT_EQ(M_ChatLog()[0], "\x03[\x02-carl: note-\x03]");

    Console("gsc_private bob /me waves back");
    EXPECT_EQ(server_.ReadLine(), "PRIVMSG bob :\x01" "ACTION waves back\x01");
    EXPECT_EQ(M_ChatPrivateLog()[0], "\x06* Tester waves back");
}

TEST_F(FakeIrc, CommandsSendTheirLines)
{
    PrintCapture printed;
    GoOnline();
    // The commands need no joined channel. Each case reads just the lines it expects, so an extra
    // line would turn up as a mismatch in the next case. A mode that is neither op nor voice, here
    // "x", takes both away, and a ban begins with only a WHOIS.
    struct Case {
        const char *command;
        std::vector<std::string> sent;
    } cases[] = {
        {"gsc_setusermode room bob x", {"MODE #room -o bob", "MODE #room -v bob"}},
        {"gsc_setusermode room bob op", {"MODE #room +o bob"}},
        {"gsc_setusermode room bob voice", {"MODE #room +v bob"}},
        {"gsc_kick room bob too loud", {"KICK #room bob :too loud"}},
        {"gsc_ban room bob", {"WHOIS bob"}},
        {"gsc_settopic room fresh paint", {"TOPIC #room :fresh paint"}},
        {"gsc_gettopic room", {"TOPIC #room"}},
        {"gsc_talk room /notice hear ye", {"NOTICE #room :hear ye"}},
        {"gsc_talk room /ME dances", {"PRIVMSG #room :\x01" "ACTION dances\x01"}},
        {"gsc_part room", {"PART #room"}},
    };
    for (const Case &c : cases) {
        Console(c.command);
        for (const std::string &line : c.sent)
            EXPECT_EQ(server_.ReadLine(), line) << c.command;
    }
    struct Usage {
        const char *command;
        const char *usage;
    } usages[] = {
        {"gsc_kick room bob", "Usage: gsc_kick <channel> <user> [reason]\n"},
        {"gsc_join", "Usage: gsc_join <channel> [password]\n"},
        {"gsc_setusermode room bob", "Usage: gsc_setusermode <channel> <user> <mode>\n"},
        {"gsc_getusers", "Usage: gsc_getusers <channel>\n"},
    };
    for (const Usage &u : usages) {
        // Cleared each time because the text is compared as a whole: the usage must be the one
        // thing printed.
        printed.clear();
        Console(u.command);
        EXPECT_EQ(printed.text(), u.usage);
    }
    Sync();  // nothing else was sent by the usages
}

TEST_F(FakeIrc, FullSendQueueDropsOnlyTheLineThatDoesNotFit)
{
    PrintCapture printed;
    GoOnline();
    std::string text(1000, 'x');
    // Each line is "PRIVMSG #r :" + 1000 + CR LF = 1014 bytes; 32 of them leave 320 bytes free.
    for (int i = 0; i < 32; i++)
        Console("gsc_talk r " + text);
    // No frame runs between these commands, so the queue does not drain. The 33rd line needs 1014
    // bytes where 320 are left and is dropped whole; the small one after it needs 19 and still
    // fits.
    Console("gsc_talk r " + text);
    EXPECT_TRUE(printed.contains("GameSpy chat: send buffer full, line dropped\n"));
    Console("gsc_talk r small");
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(server_.ReadLine(), "PRIVMSG #r :" + text) << i;
    EXPECT_EQ(server_.ReadLine(), "PRIVMSG #r :small");
}

TEST_F(FakeIrc, LineBreaksInTextDoNotStartNewCommands)
{
    GoOnline();
    // The carriage return sits inside a quoted argument and goes out as a space. Sent as it is, it
    // would end the line, and the server would read the rest as a QUIT command.
    Console("gsc_talk room \"hello\rQUIT :x\"");
    EXPECT_EQ(server_.ReadLine(), "PRIVMSG #room :hello QUIT :x");
}

TEST_F(FakeIrc, SplitAndOverlongInputIsHandled)
{
    GoOnline();
    server_.SendRaw("PI");
    // Lets the client run on the first half alone, so it has to keep "PI" until the rest of the
    // line comes.
    server_.Pump();
    server_.SendRaw("NG :split\r\n");
    EXPECT_EQ(server_.ReadLine(), "PONG :split");
    server_.SendRaw(std::string(8191, 'z'));  // no line end: taken as a line once the buffer is full
    // The PING follows the long run with no line end between them. It gets its answer only if the
    // full buffer was taken as a line of its own and reading began afresh after it.
    server_.Send("PING :after");
    EXPECT_EQ(server_.ReadLine(), "PONG :after");
    EXPECT_EQ(GSC_State(), CHAT_ONLINE);
}

TEST_F(FakeIrc, UnreachableServerFailsToConnect)
{
    PrintCapture printed;
    struct {
        const char *port, *shown;
    } badPorts[] = {{"0", "0"}, {"70000", "70000"}, {"4294967297", "0"}};  // the last must not wrap to 1
    for (const auto &bad : badPorts) {
        // These ports are refused within the command itself, so the state is idle without a frame
        // having run. The refused connection further down is learnt of later and needs pumping.
        Console(std::string("gsc_connect 127.0.0.1 ") + bad.port);
        EXPECT_EQ(GSC_State(), CHAT_IDLE) << bad.port;
        EXPECT_TRUE(printed.contains(std::string("Failed to connect to 127.0.0.1:") + bad.shown + "\n")) << bad.port;
    }

    int port = port_;
    close(listen_);  // nothing listens on the port any more
    // Keeps TearDown from closing a descriptor number that may by then belong to another socket.
    listen_ = -1;
    Console("gsc_connect 127.0.0.1 " + std::to_string(port));
    ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_IDLE; }));
    EXPECT_EQ(M_ChatLog()[0], "\x02" "Failed to connect to 127.0.0.1:" + std::to_string(port));
}

TEST_F(FakeIrc, PendingConnectTimesOut)
{
    // A listener whose accept queue is full leaves further connects pending: the kernel drops the SYN.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(full, (sockaddr *)&sin, sizeof(sin)), 0);
    // The port was left at 0 for the kernel to choose, so getsockname has to read it back. The
    // fillers are non-blocking because some of their connects may never finish.
    ASSERT_EQ(listen(full, 0), 0);
    socklen_t len = sizeof(sin);
    getsockname(full, (sockaddr *)&sin, &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, (sockaddr *)&sin, sizeof(sin));
        fillers.push_back(f);
    }
    auto closeAll = [&] {
        for (int f : fillers)
            close(f);
        close(full);
    };
    // The listener's queue is full once one filler's connection has completed.
    std::vector<pollfd> waiting;
    for (int f : fillers)
        waiting.push_back({f, POLLOUT, 0});
    poll(waiting.data(), waiting.size(), 5000);

    Console("gsc_connect 127.0.0.1 " + std::to_string(ntohs(sin.sin_port)));
    // Gives a connect that the kernel did accept a few frames to show itself; the test is then
    // skipped, as there is nothing pending to time out.
    for (int i = 0; i < 5; i++)
        GSC_Frame();
    if (GSC_State() != CHAT_CONNECTING) {
        closeAll();
        GTEST_SKIP() << "the kernel completed the connect; no pending state to time out";
    }
    // The clock has stood still since the command, so this is 29999 ms into the connect; the next
    // millisecond makes the 30000 at which it fails.
    fake_now += 29999;
    GSC_Frame();
    EXPECT_EQ(GSC_State(), CHAT_CONNECTING);
    fake_now += 1;
    GSC_Frame();
    EXPECT_EQ(GSC_State(), CHAT_IDLE);
    EXPECT_EQ(M_ChatLog()[0], "\x02" "Failed to connect to 127.0.0.1:" + std::to_string(ntohs(sin.sin_port)));
    closeAll();
}

TEST_F(FakeIrc, ShutdownSaysGoodbyeAndLeavesTheStoresAlone)
{
    GoOnline();
    JoinRoom();
    // Emptied first, so that anything the shutdown wrote to the log would show.
    M_ChatClearAll();
    GSC_Shutdown();
    EXPECT_EQ(server_.ReadLine(), "QUIT :Later!");
    EXPECT_TRUE(server_.WaitClosed());
    EXPECT_TRUE(M_ChatLog().empty());
    // TearDown still issues a chat command, so the chat is brought up again.
    GSC_Init();
}

TEST_F(FakeIrc, DedicatedProgramKeepsTheStoresUntouched)
{
    GSC_SetDedicated(true);
    GoOnline();
    JoinRoom();
    server_.Send(":bob!b@h PRIVMSG #room :hello");
    server_.Send(":boss!b@h TOPIC #room :Still set");
    Sync();
    // The fixture does not reset this flag, so the test puts it back for those that follow. The
    // stores were emptied in SetUp and must still be empty, while the topic reaches its cvar even
    // so.
    GSC_SetDedicated(false);
    EXPECT_TRUE(M_ChatLog().empty());
    EXPECT_TRUE(M_ChatUsers().empty());
    EXPECT_STREQ(Cvar_VariableString("menu_topic"), "#room: Still set");
}

TEST(ChatNames, ParseNamesMergesFlags)
{
    ChatUserList list;
    GSC_ParseNames(&list, "@+both +voice  plain @op");
    // A name seen again keeps its place and takes the marks of the newer list: "OP" matches "op"
    // and clears its op mark, and "+Plain" gives "plain" a voice. Only the 80 letter name is new,
    // which makes five, and it is cut to 63 characters.
    std::string second = "OP +Plain " + std::string(80, 'n');
    GSC_ParseNames(&list, second.c_str());
    ASSERT_EQ(list.count, 5);
    EXPECT_STREQ(list.users[0].nick, "both");
    EXPECT_EQ(list.users[0].op + list.users[0].voice, 2);
    EXPECT_EQ(list.users[2].voice, 1);  // "plain" became voiced
    EXPECT_EQ(list.users[3].op, 0);     // "op" lost its mark
    EXPECT_EQ(strlen(list.users[4].nick), 63u);
    GSC_FreeUsers(&list);
}

TEST(ChatParse, SplitsPrefixCommandAndParameters)
{
    ChatLine line;
    ASSERT_TRUE(GSC_ParseLine(":nick!user@host PRIVMSG #room :hello there :)", &line));
    EXPECT_STREQ(line.prefixNick, "nick");
    EXPECT_EQ(line.fromUser, 1);
    EXPECT_STREQ(line.command, "PRIVMSG");
    // The raw text is all that follows the command, with the colon that the last parameter loses
    // when it is split off.
    EXPECT_STREQ(line.raw, "#room :hello there :)");
    EXPECT_EQ(line.paramCount, 2);
    // A parameter number outside the line, too high or negative, gives an empty string and not
    // null, so callers need not check the count first.
    EXPECT_STREQ(GSC_Param(&line, 1), "hello there :)");
    EXPECT_STREQ(GSC_Param(&line, 2), "");
    EXPECT_STREQ(GSC_Param(&line, -1), "");

    // The prefix has no user part, so this comes from a server. The same record is used again, so
    // the mark left by the line before must be reset.
    ASSERT_TRUE(GSC_ParseLine(":irc.server 001 me", &line));
    EXPECT_EQ(line.fromUser, 0);

    std::string many = "CMD";
    // Twenty parameters are offered and sixteen kept; the line still counts as valid.
    for (int i = 0; i < 20; i++)
        many += " p" + std::to_string(i);
    ASSERT_TRUE(GSC_ParseLine(many.c_str(), &line));
    EXPECT_EQ(line.paramCount, 16);

    EXPECT_FALSE(GSC_ParseLine("", &line));
    EXPECT_FALSE(GSC_ParseLine(":prefix-only", &line));
}

}  // namespace

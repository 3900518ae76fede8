// Dravik-ded against hostile clients on loopback: forged connects that name a playing client's
// qport from another port of the host, a flood of them, a flood of wrong remote-console
// passwords, and where the query port binds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "support/builders/loopback.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/retry.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {

const int VICTIM_QPORT = 0x5151;
const std::string STILL_PLAYING = "print\nConnection refused: a client of your address with this qport is still playing.\n";

bool Has(const std::vector<std::string> &texts, const std::string &t)
{
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

std::string ConnectLine(int qport, int challenge, const std::string &name)
{
    return "connect 33 " + std::to_string(qport) + " " + std::to_string(challenge) + " 0 3.14 \"\\name\\" + name +
           "\"\n";
}

// Keeps the clients going while the server's output is awaited.
bool Expect(LiveProcess &ded, const std::vector<ScriptedClient *> &clients, const std::string &text)
{
    return RunClientsUntil(clients, [&] { return ded.WaitForOutput(text, 5); }, 10000);
}

// A console line on the server, done once its echo comes back.
bool Console(LiveProcess &ded, const std::vector<ScriptedClient *> &clients, const std::string &line)
{
    static int mark;
    std::string echo = "[console-mark-" + std::to_string(++mark) + "]";
    ded.Write(line + "\necho " + echo + "\n");
    return Expect(ded, clients, echo);
}

// Sends the out-of-band text from c, then a ping behind it: once the ping is answered the
// server has dealt with the text (it reads one socket's packets in order).
bool SendAndSettle(ScriptedClient &c, const std::vector<ScriptedClient *> &others, const std::string &text)
{
    static int mark;
    std::string ack = "ack settle" + std::to_string(++mark);
    c.SendOutOfBand(text);
    c.SendOutOfBand("ping settle" + std::to_string(mark));
    std::vector<ScriptedClient *> all = others;
    all.push_back(&c);
    return RunClientsUntil(all, [&] { return Has(c.outOfBand(), ack); }, 10000);
}

// The challenge the server hands this client's own address and port.
int OwnChallenge(ScriptedClient &c, const std::vector<ScriptedClient *> &others)
{
    size_t before = c.outOfBand().size();
    if (!SendAndSettle(c, others, "getchallenge\n"))
        return -1;
    for (size_t i = before; i < c.outOfBand().size(); i++)
        if (c.outOfBand()[i].rfind("challenge ", 0) == 0)
            return atoi(c.outOfBand()[i].c_str() + 10);
    return -1;
}

class Slots : public testing::Test {
protected:
    void Start(const std::vector<std::string> &extra)
    {
        made_ = MakeSampleGame(dir_);
        ASSERT_EQ(made_.status, 0) << made_.output;
        port_ = FreeLoopbackPort();
        ded_ = std::make_unique<LiveProcess>(BuildDir() + "/Dravik-ded", SampleServerArgs(port_, extra), dir_.root());
        ASSERT_TRUE(ded_->WaitForOutput("------- Server Initialization -------\n")) << ded_->Output();
    }

    // Connects the clients and waits until each has a run of frames.
    void Join(const std::vector<ScriptedClient *> &clients)
    {
        for (ScriptedClient *c : clients) {
            ASSERT_TRUE(c->Open(port_));
            c->Connect();
        }
        ASSERT_TRUE(RunClientsUntil(clients, [&] {
            return std::all_of(clients.begin(), clients.end(), [](ScriptedClient *c) { return c->longestFrameRun() >= 5; });
        }, 20000)) << ded_->Output();
    }

    // True when every client is still in the game and gets frames.
    bool AllPlaying(const std::vector<ScriptedClient *> &clients)
    {
        std::vector<int> frames;
        for (ScriptedClient *c : clients)
            frames.push_back(c->framesReceived());
        RunClientsUntil(clients, [&] {
            for (size_t i = 0; i < clients.size(); i++)
                if (clients[i]->framesReceived() < frames[i] + 5)
                    return false;
            return true;
        }, 30000);  // a bound a loaded machine's sanitized server keeps, not a wait
        for (size_t i = 0; i < clients.size(); i++)
            if (clients[i]->state() != ScriptedClient::Spawned || clients[i]->framesReceived() < frames[i] + 5)
                return false;
        return true;
    }

    TempTree dir_{"dvslot"};
    ProcessResult made_;
    int port_ = 0;
    std::unique_ptr<LiveProcess> ded_;
};

TEST_F(Slots, ForgedConnectsLeaveThePlayerItsSlot)
{
    // developer 1: the server's log names each packet it takes, should a reply go missing.
    Start({"+set", "maxclients", "4", "+set", "sv_reconnect_limit", "0", "+set", "developer", "1"});
    ScriptedClient victim(VICTIM_QPORT, "\\name\\victim");
    Join({&victim});
    LiveProcess &ded = *ded_;
    std::string victimAddress = "[127.0.0.1]:" + std::to_string(victim.port());

    struct Row {
        const char *what;
        const char *limit;      // sv_reconnect_limit meanwhile
        int challenge;          // 0: none asked; 1: its own; 2: its own, wrong; 3: the victim's
        const char *answer;     // the reply expected, "" for none
    };
    const Row rows[] = {
        {"no challenge from loopback", "0", 0, "print\nNo challenge for address.\n"},
        {"a wrong challenge", "0", 2, "print\nBad challenge.\n"},
        {"the victim's challenge from another port", "0", 3, "print\nNo challenge for address.\n"},
        {"its own challenge within the reconnect limit", "600", 1, ""},
        {"its own challenge after the reconnect limit", "0", 1, STILL_PLAYING.c_str()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Console(ded, {&victim}, std::string("sv_reconnect_limit ") + row.limit)) << ded.Output();
        ScriptedClient intruder(1, "");
        ASSERT_TRUE(intruder.Open(port_));
        int challenge = 0;
        if (row.challenge == 1 || row.challenge == 2)
            challenge = OwnChallenge(intruder, {&victim}) + (row.challenge == 2 ? 1 : 0);
        if (row.challenge == 3)
            challenge = victim.challenge();
        size_t mark = ded.Output().size();
        ASSERT_TRUE(SendAndSettle(intruder, {&victim}, ConnectLine(VICTIM_QPORT, challenge, "intruder")));
        // The console's echo comes after every line the server printed about the connect: what
        // a missing reply prints below is the server's whole log of it.
        ASSERT_TRUE(Console(ded, {&victim}, "status"));
        std::string status = ded.Output().substr(mark);
        if (row.answer[0]) {
            EXPECT_TRUE(Has(intruder.outOfBand(), row.answer))
                << testing::PrintToString(intruder.outOfBand()) << "\nintruder port " << intruder.port() << "\n"
                << status;
        }
        EXPECT_FALSE(Has(intruder.outOfBand(), "client_connect"));
        EXPECT_TRUE(AllPlaying({&victim})) << ded.Output();
        EXPECT_EQ(Count(status, ":reconnect\n"), 0) << status;
        EXPECT_NE(status.find(victimAddress), std::string::npos) << status;
        EXPECT_EQ(status.find("intruder"), std::string::npos) << status;
    }

    // The player itself, from its own address and port, comes back at once.
    size_t mark = ded.Output().size();
    ASSERT_TRUE(SendAndSettle(victim, {}, ConnectLine(VICTIM_QPORT, victim.challenge(), "victim2")));
    EXPECT_TRUE(Has(victim.outOfBand(), "client_connect"));
    EXPECT_TRUE(Expect(ded, {}, victimAddress + ":reconnect\n")) << ded.Output().substr(mark);
}

TEST_F(Slots, APlayerBackFromANewPortTakesItsQuietSlot)
{
    Start({"+set", "maxclients", "2", "+set", "sv_reconnect_limit", "0"});
    ScriptedClient player(VICTIM_QPORT, "\\name\\player"), other(0x6161, "\\name\\other");
    Join({&player, &other});

    // The player's program dies; the same player comes back from a new port of the host (a NAT
    // that rebound it) with the same qport, once the old connection has been quiet a while.
    ScriptedClient back(VICTIM_QPORT, "\\name\\player");
    ASSERT_TRUE(back.Open(port_));
    back.Connect();
    ASSERT_TRUE(RunClientsUntil({&back, &other}, [&] { return back.longestFrameRun() >= 5; }, 30000))
        << ded_->Output();
    EXPECT_TRUE(Has(back.outOfBand(), STILL_PLAYING));  // refused while the old one was fresh
    EXPECT_TRUE(ded_->WaitForOutput("[127.0.0.1]:" + std::to_string(back.port()) + ":reconnect\n")) << ded_->Output();
    EXPECT_TRUE(AllPlaying({&back, &other}));
}

TEST_F(Slots, AFloodOfForgedConnectsCutsNobodyOff)
{
    Start({"+set", "maxclients", "4", "+set", "sv_reconnect_limit", "0"});
    ScriptedClient a(0x1111, "\\name\\alpha"), b(0x2222, "\\name\\bravo"), c(0x3333, "\\name\\charlie");
    Join({&a, &b, &c});
    std::vector<ScriptedClient *> players = {&a, &b, &c};

    // Random qports from a few ports of the host, every player's own among them now and then.
    int fds[4];
    for (int &fd : fds) {
        int unused;
        fd = OpenLoopbackUdp(&unused);
        ASSERT_GE(fd, 0);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port_);
    std::mt19937 rng(90);
    const int FLOOD = 10000, PER_TURN = 20;
    int end = ScriptedNowMs() + 60000;
    for (int sent = 0; sent < FLOOD && ScriptedNowMs() < end;) {
        for (int k = 0; k < PER_TURN; k++, sent++) {
            int qport = sent % 97 == 0 ? players[sent % 3]->qport() : (int)(rng() & 0xffff);
            std::string line = "\xff\xff\xff\xff" + ConnectLine(qport, (int)(rng() & 0x7fffffff), "forger");
            sendto(fds[sent % 4], line.data(), line.size(), 0, (sockaddr *)&to, sizeof(to));
        }
        for (ScriptedClient *p : players)
            p->Step(ScriptedNowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int fd : fds)
        close(fd);
    EXPECT_TRUE(AllPlaying(players)) << ded_->Output();
    for (ScriptedClient *p : players)
        EXPECT_EQ(p->dropReason(), 0);
    ded_->WaitForOutput("\x01", 300);  // reads what the server printed meanwhile
    std::string out = ded_->Output();
    for (ScriptedClient *p : players)
        EXPECT_EQ(out.find("[127.0.0.1]:" + std::to_string(p->port()) + ":reconnect"), std::string::npos);
    EXPECT_EQ(Count(out, ":reconnect\n"), 0) << out;
}

TEST_F(Slots, RconFloodFromTheMachineIsRationedAndTheQueryPortFollowsIp)
{
    // The query port asked for is held on the server's address: the server walks past it.
    int asked = 0;
    int held = OpenLoopbackUdp(&asked);
    ASSERT_GE(held, 0);
    ASSERT_LT(asked, 65000);
    Start({"+set", "gamespyport", std::to_string(asked), "+set", "rcon_password", "right"});
    LiveProcess &ded = *ded_;
    std::string taken = "GameSpy query port " + std::to_string(asked) + " is taken; using ";
    ASSERT_TRUE(ded.WaitForOutput(taken)) << ded.Output();
    int got = atoi(ded.Output().c_str() + ded.Output().find(taken) + taken.size());
    EXPECT_GT(got, asked);
    std::string g = std::to_string(got);
    EXPECT_TRUE(ded.WaitForOutput("GameSpy query port " + g + ": [127.0.0.1]:" + g + "\n")) << ded.Output();
    EXPECT_TRUE(ded.WaitForOutput("Server port " + std::to_string(port_) + ": [127.0.0.1]:")) << ded.Output();
    close(held);

    // Bound to 127.0.0.1 alone: another address of the machine may take the same port.
    int beside = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons((uint16_t)got);
    inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    EXPECT_EQ(bind(beside, (sockaddr *)&other, sizeof(other)), 0) << "the query port holds every interface";
    close(beside);

    // And it answers there.
    int asker = socket(AF_INET, SOCK_DGRAM, 0);
    timeval wait{10, 0};
    setsockopt(asker, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in query{};
    query.sin_family = AF_INET;
    query.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    query.sin_port = htons((uint16_t)got);
    sendto(asker, "\\status\\", 8, 0, (sockaddr *)&query, sizeof(query));
    char reply[2048];
    ssize_t n = recv(asker, reply, sizeof(reply) - 1, 0);
    close(asker);
    ASSERT_GT(n, 0);
    reply[n] = 0;
    EXPECT_NE(std::string(reply).find("\\final\\"), std::string::npos) << reply;

    // Wrong passwords at packet speed from this machine: never locked out, but a few lines only.
    ScriptedClient guesser(1, "");
    ASSERT_TRUE(guesser.Open(port_));
    size_t mark = ded.Output().size();
    const int GUESSES = 2000;
    for (int i = 0; i < GUESSES; i++) {
        guesser.SendOutOfBand("rcon wrong" + std::to_string(i) + " status");
        if (i % 50 == 49) {
            guesser.Step(ScriptedNowMs());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // From a socket of its own, whose replies cannot be lost behind the guesser's; the server
    // reads its one socket in order, so this comes after the flood. On a loaded machine the
    // server's receive queue may still be full of the flood and drop it: it is sent again.
    ScriptedClient operatorSocket(2, "");
    ASSERT_TRUE(operatorSocket.Open(port_));
    bool settled = false;
    for (int attempt = 1; attempt <= 5 && !settled; attempt++) {
        settled = SendAndSettle(operatorSocket, {&guesser}, "rcon right echo still-heard");
        if (!settled && attempt < 5)
            PrintRetry("the operator's line was not answered (send " + std::to_string(attempt) +
                       "): sending it again");
    }
    ASSERT_TRUE(settled);
    ASSERT_TRUE(ded.WaitForOutput("still-heard")) << ded.Output().substr(mark);
    std::string out = ded.Output().substr(mark);
    EXPECT_LE(Count(out, "Bad rcon from [127.0.0.1]:"), 5) << out;
    EXPECT_GE(Count(out, "Bad rcon from [127.0.0.1]:"), 1) << out;
    EXPECT_EQ(Count(out, "Further lines about packets from 127.0.0.1 held back"), 1) << out;
    EXPECT_EQ(out.find("ignored for"), std::string::npos) << out;  // no lockout for the machine itself
    EXPECT_NE(out.find("Rcon from [127.0.0.1]:"), std::string::npos) << out;
    EXPECT_GE(std::count(guesser.outOfBand().begin(), guesser.outOfBand().end(), "print\nBad rcon_password.\n"), 1);
}

}  // namespace

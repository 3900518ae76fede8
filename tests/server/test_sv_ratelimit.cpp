// Connectionless rate limits against an in-process server on the simulated clock: remote-console
// lockouts, query budgets per sender and per server (out-of-band and the GameSpy port), challenge
// floods, and the exemption of loopback. Senders on 127.0.0.2 and up stand in for remote hosts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_gamespy.h"
#include "server/sv_harness.h"
#include "server/sv_ratelimit.h"
#include "support/capture.h"

// The server's rate limits exempt the local machine; here 127.x stands in for remote hosts while
// a test asks it to.
static bool loopback_is_remote;
bool SV_RateLimitLoopbackIsLocal(void) { return !loopback_is_remote; }

namespace {

void SV_RateLimitLoopbackIsRemote(bool on) { loopback_is_remote = on; }

// A bare UDP socket on one loopback address, speaking out-of-band text.
class Peer {
    static const int QUIET_MS = 50;
    static const int AWAIT_MS = 10000;  // the bound of a lost reply, not the time one takes

public:
    explicit Peer(const char *ip)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        ok_ = fd_ >= 0 && bind(fd_, (sockaddr *)&a, sizeof(a)) == 0;
        if (ok_)
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Peer() { close(fd_); }
    bool ok() const { return ok_; }

    void Send(int port, const std::string &text, bool outOfBand = true)
    {
        std::string packet = (outOfBand ? std::string(4, '\xff') : std::string()) + text;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, packet.data(), packet.size(), 0, (sockaddr *)&to, sizeof(to));
    }

    // Everything that arrived, the out-of-band marker taken off. Loopback delivery may lag the
    // server's sendto on a busy machine: reading ends after a quiet spell, not at the first gap.
    std::vector<std::string> Read(size_t expect = 0)
    {
        std::vector<std::string> out;
        char buf[2048];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n >= 0) {
                std::string text(buf, (size_t)n);
                out.push_back(text.rfind("\xff\xff\xff\xff", 0) == 0 ? text.substr(4) : text);
                continue;
            }
            pollfd p = {fd_, POLLIN, 0};
            // Until the replies awaited have come, a gap is the machine's lag, not the end.
            if (poll(&p, 1, out.size() < expect ? AWAIT_MS : QUIET_MS) <= 0)
                return out;
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

int Count(const std::vector<std::string> &texts, const std::string &part)
{
    int n = 0;
    for (const std::string &t : texts)
        n += t.find(part) != std::string::npos;
    return n;
}

int Occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class RateLimit : public ServerHarness {
protected:
    void SetUp() override
    {
        ServerHarness::SetUp();
        SV_RateLimitReset();
        StartGame(4);
        Cvar_Set("rcon_password", "secret");
    }

    void TearDown() override
    {
        SV_RateLimitLoopbackIsRemote(0);
        ServerHarness::TearDown();
    }

    // Sends each text from the peer at the same moment, then lets the server read them. With
    // `expect`, frames run until that many replies have come: on a busy machine loopback may hand
    // the server the burst's last packets only after its frame has read the rest.
    std::vector<std::string> Burst(Peer &p, const std::string &text, int times, size_t expect = 0)
    {
        for (int i = 0; i < times; i++)
            p.Send(port, text);
        Step({});
        std::vector<std::string> out = p.Read(expect);
        for (int frames = 0; out.size() < expect && frames < 10; frames++) {
            Step({});
            std::vector<std::string> more = p.Read(expect - out.size());
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }
};

TEST_F(RateLimit, WrongRconPasswordsLockOutOneSenderOnly)
{
    SV_RateLimitLoopbackIsRemote(1);
    Cvar_Set("sv_rcon_fails", "3");
    Peer a("127.0.0.2"), b("127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());

    PrintCapture cap;
    EXPECT_EQ(Count(Burst(a, "rcon guess1 status", 5), "Bad rcon_password."), 3);
    EXPECT_EQ(Occurrences(cap.text(), "Rcon from 127.0.0.2 ignored for 60 seconds after 3 bad passwords.\n"), 1);
    EXPECT_EQ(Occurrences(cap.text(), "Bad rcon from"), 3);  // the ignored ones are not even logged
    EXPECT_EQ(cap.text().find("guess1"), std::string::npos);
    // Locked out, the right password gets nothing either: a reply would confirm a guess.
    EXPECT_TRUE(Burst(a, "rcon secret echo hi", 1).empty());

    // Another sender is still heard, and the right password is never slowed.
    EXPECT_EQ(Count(Burst(b, "rcon nope echo hi", 1), "Bad rcon_password."), 1);
    std::vector<std::string> replies = Burst(b, "rcon secret echo hi", 20, 20);
    EXPECT_EQ(Count(replies, "print\nhi"), 20);

    // The lockout ends.
    now += 60000;
    EXPECT_EQ(Count(Burst(a, "rcon secret echo hi", 1), "print\nhi"), 1);
}

TEST_F(RateLimit, RightPasswordForgetsEarlierMistakes)
{
    SV_RateLimitLoopbackIsRemote(1);
    Cvar_Set("sv_rcon_fails", "3");
    Peer a("127.0.0.2");
    ASSERT_TRUE(a.ok());
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(Count(Burst(a, "rcon typo echo hi", 2), "Bad rcon_password."), 2);
        EXPECT_EQ(Count(Burst(a, "rcon secret echo hi", 1), "print\nhi"), 1);
    }
}

TEST_F(RateLimit, StatusBurstGetsTheBudgetAndOthersAreAnswered)
{
    SV_RateLimitLoopbackIsRemote(1);
    Cvar_Set("sv_query_rate", "3");
    Peer a("127.0.0.2"), b("127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(Count(Burst(a, "status", 10), "print\n"), 3);
    EXPECT_EQ(Count(Burst(a, "ping", 2), "ack"), 0);  // ping and info share the budget
    EXPECT_EQ(Count(Burst(b, "status", 1), "print\n"), 1);
    // A tenth of the budget back per 100 ms: a second later it is whole again, and no more.
    now += 900;
    EXPECT_EQ(Count(Burst(a, "info 33", 10), "info\n"), 3);
}

TEST_F(RateLimit, GlobalBudgetCoversEverySender)
{
    SV_RateLimitLoopbackIsRemote(1);
    Cvar_Set("sv_query_rate", "0");
    Cvar_Set("sv_query_global_rate", "4");
    Peer a("127.0.0.2"), b("127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    for (int i = 0; i < 3; i++) {
        a.Send(port, "ping");
        b.Send(port, "ping");
    }
    Step({});
    EXPECT_EQ(Count(a.Read(), "ack") + Count(b.Read(), "ack"), 4);
    Cvar_Set("sv_query_global_rate", "0");
    EXPECT_EQ(Count(Burst(a, "ping", 30, 30), "ack"), 30);
}

TEST_F(RateLimit, ConnectsHaveARationOfTheirOwn)
{
    SV_RateLimitLoopbackIsRemote(1);
    Cvar_Set("sv_query_rate", "3");
    Peer a("127.0.0.2"), b("127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    // Another protocol's connect is answered by a print: one per connect that was looked at.
    const std::string old = "connect 34 7 0 \"\\name\\x\"\n";
    EXPECT_EQ(Count(Burst(a, old, 10), "Server is version 1.07f."), 3);
    EXPECT_EQ(Count(Burst(a, "status", 1), "print\n"), 1);  // queries are counted apart
    EXPECT_EQ(Count(Burst(b, old, 1), "Server is version 1.07f."), 1);
    now += 1000;
    EXPECT_EQ(Count(Burst(a, old, 10), "Server is version 1.07f."), 3);
}

TEST_F(RateLimit, GameSpyQueriesShareTheBudget)
{
    SV_RateLimitLoopbackIsRemote(1);
    Cvar_Set("sv_query_rate", "2");
    ASSERT_GE(GameSpy_QuerySocket(), 0);
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    getsockname(GameSpy_QuerySocket(), (sockaddr *)&bound, &len);
    Peer a("127.0.0.2"), b("127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    for (int i = 0; i < 6; i++)
        a.Send(ntohs(bound.sin_port), "\\packets\\", false);
    b.Send(ntohs(bound.sin_port), "\\status\\", false);
    Step({});
    EXPECT_EQ(Count(a.Read(), "\\final\\"), 2);
    EXPECT_EQ(Count(b.Read(), "\\final\\"), 1);
}

TEST_F(RateLimit, ChallengeFloodFromOneHostKeepsOthersValid)
{
    ScriptedClient b(7, "");
    ASSERT_TRUE(b.Open(port));
    b.SendOutOfBand("getchallenge\n");
    Step({&b});
    Step({&b});
    ASSERT_EQ(b.outOfBand().size(), 1u);

    // Three times the table's size of requests from one host, each from a port of its own.
    NetAddress flood{};
    flood.type = NA_IP;
    flood.ip[0] = 127, flood.ip[3] = 2;
    for (int i = 0; i < 3 * MAX_CHALLENGES; i++) {
        curtime = now + i;
        net_from = flood;
        net_from.port = htons((uint16_t)(20000 + i));
        SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
        MSG_WriteLong(&net_message, -1);
        MSG_WriteString(&net_message, "getchallenge");
        SV_ConnectionlessPacket();
    }
    int floodRecords = 0, kept = 0;
    for (const ChallengeRecord &c : svs.challenges) {
        floodRecords += NET_SameHost(c.address, flood);
        if (c.address.type == NA_IP && ntohs(c.address.port) == b.port() &&
            b.outOfBand()[0] == "challenge " + std::to_string(c.challenge))
            kept++;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_LE(floodRecords, 8);
}

TEST_F(RateLimit, LoopbackIsNeverLimited)
{
    Cvar_Set("sv_query_rate", "1");
    Cvar_Set("sv_query_global_rate", "1");
    Cvar_Set("sv_rcon_fails", "1");
    Peer a("127.0.0.1");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(Count(Burst(a, "status", 10), "print\n"), 10);
    EXPECT_EQ(Count(Burst(a, "rcon wrong echo hi", 5), "Bad rcon_password."), 5);
    EXPECT_EQ(Count(Burst(a, "rcon secret echo hi", 1), "print\nhi"), 1);

    // The in-process queue of a listen server's own client, even while 127.x counts as remote.
    SV_RateLimitLoopbackIsRemote(1);
    SizeBuf reply;
    uint8_t buffer[MAX_MSGLEN];
    SZ_Init(&reply, buffer, sizeof(buffer));
    int acks = 0;
    for (int i = 0; i < 10; i++) {
        net_from = NetAddress{};
        SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
        MSG_WriteLong(&net_message, -1);
        MSG_WriteString(&net_message, "ping");
        SV_ConnectionlessPacket();
        NetAddress from;
        while (NET_GetPacket(NS_CLIENT, &from, &reply))
            acks += reply.cursize >= 7 && !memcmp(buffer + 4, "ack", 3);
    }
    EXPECT_EQ(acks, 10);
}

// The table itself, with addresses that never see a packet.
NetAddress Host(uint32_t n)
{
    NetAddress a{};
    a.type = NA_IP;
    a.ip[0] = 10, a.ip[1] = (uint8_t)(n >> 16), a.ip[2] = (uint8_t)(n >> 8), a.ip[3] = (uint8_t)n;
    return a;
}

TEST_F(RateLimit, FloodingTheTableLiftsNoLockout)
{
    Cvar_Set("sv_rcon_fails", "2");
    Cvar_Set("sv_query_global_rate", "0");
    NetAddress guesser = Host(0xfffff);
    SV_RconChecked(guesser, 0, 0);
    SV_RconChecked(guesser, 0, 0);
    ASSERT_TRUE(SV_RconIgnored(guesser, 0));
    for (uint32_t n = 0; n < 100000; n++)
        SV_QueryAllowed(Host(n), (int)(n / 1000));
    EXPECT_TRUE(SV_RconIgnored(guesser, 200));
    EXPECT_FALSE(SV_RconIgnored(guesser, 60001));
}

TEST_F(RateLimit, IPv6SendersCountByNetwork)
{
    Cvar_Set("sv_query_rate", "2");
    NetAddress a{};
    a.type = NA_IP6;
    a.ip[0] = 0x20, a.ip[1] = 0x01, a.ip[2] = 0x0d, a.ip[3] = 0xb8;
    int allowed = 0;
    for (int i = 0; i < 10; i++) {
        a.ip[15] = (uint8_t)i;  // a new address in the same /64 each time
        allowed += SV_QueryAllowed(a, 0);
    }
    EXPECT_EQ(allowed, 2);
    a.ip[7] = 1;  // another network
    EXPECT_TRUE(SV_QueryAllowed(a, 0));
}

}  // namespace

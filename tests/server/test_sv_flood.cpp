// Hostile clients on loopback against an in-process server: a forged packet with a victim's qport,
// floods of chat, "info" and junk, and what each of them may cost the other players and the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/sv_harness.h"
#include "server/sv_ratelimit.h"
#include "support/builders/loopback.h"
#include "support/capture.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum { clc_stringcmd = 4 };

// A second program on the client's host: a bare UDP socket on one of the loopback addresses.
class Forger {
public:
    explicit Forger(const char *ip = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sin.sin_addr);
        bind(fd_, (sockaddr *)&sin, sizeof(sin));
    }
    ~Forger() { close(fd_); }
    void Send(int port, const Bytes &packet)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons((uint16_t)port);
        sendto(fd_, packet.data(), packet.size(), 0, (sockaddr *)&to, sizeof(to));
    }
    int Received()
    {
        uint8_t buf[2048];
        int n = 0;
        while (recv(fd_, buf, sizeof(buf), 0) >= 0)
            n++;
        return n;
    }

private:
    int fd_ = -1;
};

Bytes ChannelPacket(uint32_t sequence, int qport, const Bytes &payload)
{
    Bytes b;
    for (uint32_t w : {sequence, 0u})
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(w >> (8 * i)));
    b.push_back((uint8_t)qport);
    b.push_back((uint8_t)(qport >> 8));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Seven text commands, as many as one packet may run.
Bytes SevenCommands(const std::string &text)
{
    Bytes b;
    for (int i = 0; i < MAX_MOVE_TEXT_COMMANDS; i++) {
        b.push_back(clc_stringcmd);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    }
    return b;
}

Bytes OutOfBand(const std::string &text)
{
    Bytes b(4, 0xff);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

int CountPrefix(const std::vector<std::string> &texts, const std::string &prefix)
{
    int n = 0;
    for (const std::string &t : texts)
        n += t.rfind(prefix, 0) == 0;
    return n;
}

class Flood : public ServerHarness {
protected:
    void SetUp() override
    {
        ServerHarness::SetUp();
        SV_RateLimitReset();
    }

    // Connects the clients and steps until each has had a few frames.
    void Join(std::vector<ScriptedClient *> clients)
    {
        for (ScriptedClient *c : clients) {
            ASSERT_TRUE(c->Open(port));
            c->Connect();
        }
        ASSERT_TRUE(StepUntil(clients, [&] {
            for (ScriptedClient *c : clients)
                if (c->framesReceived() < 3)
                    return false;
            return true;
        }));
    }
};

TEST_F(Flood, ForgedPacketWithTheQportTakesNothingAndARealPortChangeMoves)
{
    StartGame(2);
    ScriptedClient victim(0x5151, "\\name\\victim");
    Join({&victim});
    ServerClient *cl = &svs.clients[0];
    PrintCapture cap;

    // Another port of the same host, the victim's qport and a sequence near the top: taken, it
    // would send the victim's frames to the forger and make every packet of the victim old.
    Forger forger;
    Bytes disconnect = {clc_stringcmd, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
    forger.Send(port, ChannelPacket(0x7ffffff0, victim.qport(), disconnect));
    forger.Send(port, ChannelPacket(victim.outgoingSequence() + 1000, victim.qport(), disconnect));
    int frames = victim.framesReceived();
    for (int i = 0; i < 10; i++)
        Step({&victim});
    EXPECT_EQ(cl->state, CS_SPAWNED);
    EXPECT_EQ(ntohs(cl->netchan.remote_address.port), victim.port());
    EXPECT_GE(victim.framesReceived(), frames + 8);
    EXPECT_EQ(forger.Received(), 0);
    EXPECT_FALSE(cap.contains("fixing up a translated port"));

    // A NAT that rebinds the victim: the next sequence from a new port moves the channel.
    ASSERT_TRUE(victim.MovePort());
    frames = victim.framesReceived();
    for (int i = 0; i < 10; i++)
        Step({&victim});
    EXPECT_EQ(ntohs(cl->netchan.remote_address.port), victim.port());
    EXPECT_GE(victim.framesReceived(), frames + 8);
    EXPECT_TRUE(cap.contains("SV_ReadPackets: fixing up a translated port\n"));
}

TEST_F(Flood, ChatFloodIsBudgetedAndDropsNobody)
{
    StartGame(2);
    ScriptedClient flooder(0x6161, "\\name\\flooder"), other(0x6262, "\\name\\other");
    Join({&flooder, &other});
    int frames = other.framesReceived();
    Bytes says = SevenCommands("say " + std::string(60, 'x'));
    const int steps = 20, packetsPerStep = 30;  // two seconds at 300 packets a second
    for (int i = 0; i < steps; i++) {
        for (int k = 0; k < packetsPerStep; k++)
            flooder.SendNow(says);
        Step({&flooder, &other});
    }
    for (int i = 0; i < 5; i++)
        Step({&flooder, &other});
    EXPECT_EQ(svs.clients[1].state, CS_SPAWNED);
    EXPECT_EQ(other.dropReason(), 0);
    EXPECT_GE(other.framesReceived(), frames + steps);
    int heard = CountPrefix(other.prints(), "flooder: ");
    EXPECT_GE(heard, TEXT_COMMANDS_PER_SECOND);  // a burst that did not fit was skipped, not fatal
    EXPECT_LE(heard, TEXT_COMMANDS_BURST + TEXT_COMMANDS_PER_SECOND * (steps + 5) / 10 + 1);
    EXPECT_EQ(CountPrefix(flooder.prints(), "Too many commands: the extra ones are ignored."), 1);
}

TEST_F(Flood, InfoFloodAndJunkPrintARationOfLines)
{
    StartGame(2);
    ScriptedClient asker(0x7171, "\\name\\asker");
    Join({&asker});
    PrintCapture cap;
    Bytes infos = SevenCommands("info");
    for (int i = 0; i < 5; i++) {
        for (int k = 0; k < 10; k++)
            asker.SendNow(infos);
        Step({&asker});
    }
    EXPECT_EQ(Count(cap.text(), "maxclients"), 5) << cap.text();  // one line of each serverinfo print
    EXPECT_EQ(Count(cap.text(), "Further lines about packets from 127.0.0.1 held back for up to 10 seconds.\n"), 1);

    // Junk from another host has its own share; the ration is per sender, not for everybody.
    Forger junk("127.0.0.2");
    for (int i = 0; i < 50; i++)
        junk.Send(port, OutOfBand("nonsense " + std::to_string(i)));
    for (int i = 0; i < 3; i++)
        Step({&asker});
    EXPECT_EQ(Count(cap.text(), "Bad connectionless packet from [127.0.0.2]:"), 5);
    EXPECT_EQ(Count(cap.text(), "Further lines about packets from 127.0.0.2"), 1);
}

}  // namespace

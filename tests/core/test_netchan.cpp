// Connection layer: header bytes, acceptance of sequences, the reliable block, out-of-band text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes Unhex(const char *text)
{
    Bytes b;
    for (const char *p = text; *p; p++) {
        if (*p == ' ')
            continue;
        b.push_back((uint8_t)std::stoi(std::string(p, 2), nullptr, 16));
        p++;
    }
    return b;
}

// Everything waiting in the loopback queue that the given kind reads.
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

// The one packet a channel just sent over loopback.
Bytes Sent(const NetChan &chan)
{
    std::vector<Bytes> all = Received(1 - chan.sock);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Bytes{} : all.back();
}

int Process(NetChan *chan, Bytes packet, int *readcount = nullptr)
{
    SizeBuf msg;
    SZ_Init(&msg, packet.data(), (int)packet.size());
    msg.cursize = (int)packet.size();
    int ok = Netchan_Process(chan, &msg);
    if (readcount)
        *readcount = msg.readcount;
    return ok;
}

// A header as the peer of a client channel writes it (no qport).
Bytes Header(uint32_t sequence, uint32_t ack, bool reliable = false, bool reliableAck = false)
{
    sequence |= (uint32_t)reliable << 31;
    ack |= (uint32_t)reliableAck << 31;
    Bytes b(8);
    for (int i = 0; i < 4; i++) {
        b[i] = (uint8_t)(sequence >> (8 * i));
        b[4 + i] = (uint8_t)(ack >> (8 * i));
    }
    return b;
}

// The same from a client, for a server channel: the qport follows.
Bytes ClientHeader(uint32_t sequence, uint32_t ack)
{
    Bytes b = Header(sequence, ack);
    b.push_back(0x34);
    b.push_back(0x12);
    return b;
}

void Queue(NetChan *chan, const std::string &text) { SZ_Write(&chan->message, text.data(), (int)text.size()); }

void Transmit(NetChan *chan, const std::string &unreliable = "")
{
    Netchan_Transmit(chan, (int)unreliable.size(), (const uint8_t *)unreliable.data());
}

class Netchan : public testing::Test {
protected:
    void SetUp() override
    {
        Netchan_Init();
        Cvar_ForceSet("qport", "4660");  // 0x1234
        Cvar_ForceSet("showpackets", "0");
        Cvar_ForceSet("showdrop", "0");
        net_maxPacketLength = NETCHAN_DEFAULT_PACKET;
        Received(NS_CLIENT);
        Received(NS_SERVER);
        Netchan_Setup(NS_CLIENT, cl, NetAddress{}, 4660);
        Netchan_Setup(NS_SERVER, sv, NetAddress{}, 4660);
    }
    void TearDown() override { net_maxPacketLength = NETCHAN_DEFAULT_PACKET; }

    std::unique_ptr<NetChan> clChan = std::make_unique<NetChan>();
    std::unique_ptr<NetChan> svChan = std::make_unique<NetChan>();
    NetChan *cl = clChan.get();
    NetChan *sv = svChan.get();
};

}  // namespace

TEST_F(Netchan, GoldenHeaders)
{
    struct Step {
        bool client;
        const char *reliable;
        const char *unreliable;
        const char *hex;
    } steps[] = {
        {true, "", "hi", "01000000 00000000 3412 6869"},
        {true, "abc", "", "02000080 00000000 3412 616263"},
        {false, "", "z", "01000000 02000080 7a"},        // acknowledges the client's block
        {false, "R", "", "02000080 02000080 52"},
        {true, "", "", "03000000 02000080 3412"},        // the client took the server's block
        {true, "d", "", "04000080 02000080 3412 64"},    // its own was acknowledged: the bit turns
    };
    for (const Step &s : steps) {
        NetChan *from = s.client ? cl : sv;
        NetChan *to = s.client ? sv : cl;
        Queue(from, s.reliable);
        Transmit(from, s.unreliable);
        Bytes packet = Sent(*from);
        EXPECT_EQ(Hex(packet), Hex(Unhex(s.hex))) << s.hex;
        int readcount = 0;
        EXPECT_EQ(Process(to, packet, &readcount), 1) << s.hex;
        EXPECT_EQ(readcount, s.client ? NETCHAN_HEADER_CLIENT : NETCHAN_HEADER_SERVER) << s.hex;
    }
}

TEST_F(Netchan, ShowPacketsLines)
{
    Cvar_ForceSet("showpackets", "1");
    PrintCapture cap;
    Transmit(cl, "hi");
    Process(sv, Sent(*cl));
    Queue(cl, "abc");
    Transmit(cl);
    Process(sv, Sent(*cl));
    EXPECT_EQ(cap.text(),
              "send   12 : s=1 ack=0 rack=0\n"
              "recv   12 : s=1 ack=0 rack=0\n"
              "send   13 : s=2 reliable=1 ack=0 rack=0\n"
              "recv   13 : s=2 reliable=1 ack=0 rack=0\n");
}

TEST_F(Netchan, AcceptsOnlyNewerSequences)
{
    Cvar_ForceSet("showdrop", "1");
    PrintCapture cap;
    struct Case {
        uint32_t sequence;
        int accepted;
        int dropped;  // after the packet
    } cases[] = {
        {1, 1, 0}, {7, 1, 5}, {10, 1, 2}, {9, 0, 2}, {10, 0, 2}, {11, 1, 0},
        // Far ahead (a forger's guess near the top) would make every real packet old.
        {0x7ffffffe, 0, 0}, {11 + NETCHAN_MAX_SEQUENCE_JUMP + 1, 0, 0},
        {11 + NETCHAN_MAX_SEQUENCE_JUMP, 1, NETCHAN_MAX_SEQUENCE_JUMP - 1}, {12, 0, NETCHAN_MAX_SEQUENCE_JUMP - 1},
    };
    for (const Case &c : cases) {
        curtime = 1000 + (int)(c.sequence & 0xffff);
        EXPECT_EQ(Process(cl, Header(c.sequence, 0)), c.accepted) << c.sequence;
        EXPECT_EQ(cl->dropped, c.dropped) << c.sequence;
    }
    EXPECT_EQ(cl->incoming_sequence, 11 + NETCHAN_MAX_SEQUENCE_JUMP);
    EXPECT_EQ(cl->last_received, 1000 + ((11 + NETCHAN_MAX_SEQUENCE_JUMP) & 0xffff));
    EXPECT_TRUE(cap.contains("[0.0.0.0]:0:Packet 2147483646 too far ahead of 11\n"));
    EXPECT_TRUE(cap.contains("[0.0.0.0]:0:Dropped 5 packets at 7\n"));
    EXPECT_TRUE(cap.contains("[0.0.0.0]:0:Out of order packet 9 at 10\n"));
    EXPECT_TRUE(cap.contains("[0.0.0.0]:0:Out of order packet 10 at 10\n"));
}

TEST_F(Netchan, RefusesPacketsShorterThanTheHeader)
{
    // Read past its end, a runt header would claim sequence 0x7fffffff and wedge the channel.
    Bytes whole = ClientHeader(1, 0);
    EXPECT_EQ(Process(sv, Bytes(whole.begin(), whole.end() - 1)), 0);  // a server channel reads the qport too
    EXPECT_EQ(Process(cl, Bytes(whole.begin(), whole.begin() + 7)), 0);
    EXPECT_EQ(sv->incoming_sequence, 0);
    EXPECT_EQ(cl->incoming_sequence, 0);
    EXPECT_EQ(Process(sv, whole), 1);
}

TEST_F(Netchan, OneReliableBlockInFlightAndItsRetransmission)
{
    for (int i = 1; i <= 4; i++) {
        Transmit(cl);
        Sent(*cl);
    }
    struct Step {
        const char *queue;
        Bytes peer;         // what the peer sent before this transmit, when anything
        const char *hex;    // the packet this transmit sends (header words and payload)
    } steps[] = {
        {"A", {}, "05000080 00000000 3412 41"},                    // block A goes in packet 5
        {"B", {}, "06000000 00000000 3412"},                       // B waits: A is in flight
        {"", Header(1, 6), "07000000 01000000 3412"},              // acks 6 without A: not due yet
        {"", Header(2, 7), "08000080 02000000 3412 41"},           // acks 7 without A: A again
        {"", Header(3, 8, false, true), "09000080 03000000 3412 42"},  // A taken: B goes
    };
    for (const Step &s : steps) {
        if (!s.peer.empty()) {
            ASSERT_EQ(Process(cl, s.peer), 1);
        }
        Queue(cl, s.queue);
        Transmit(cl);
        EXPECT_EQ(Hex(Sent(*cl)), Hex(Unhex(s.hex))) << s.hex;
    }
    EXPECT_EQ(cl->last_reliable_sequence, 10);
}

TEST_F(Netchan, MessageCapacityFollowsTheMaximumAtSetUp)
{
    struct Case {
        int maximum, capacity;
    } cases[] = {{1400, 1384}, {16384, 16368}};
    for (const Case &c : cases) {
        net_maxPacketLength = c.maximum;
        Netchan_Setup(NS_SERVER, sv, NetAddress{}, 0);
        EXPECT_EQ(sv->message.maxsize, c.capacity);
        EXPECT_EQ(sv->outgoing_sequence, 1);
        EXPECT_TRUE(sv->message.allowoverflow);
    }
}

TEST_F(Netchan, OverflowedMessageFailsTheChannel)
{
    PrintCapture cap;
    Queue(cl, std::string(1000, 'x'));
    Queue(cl, std::string(385, 'x'));  // one byte past the capacity of 1384
    ASSERT_TRUE(cl->message.overflowed);
    Transmit(cl, "hi");
    EXPECT_TRUE(cl->fatal_error);
    EXPECT_TRUE(cap.contains("[0.0.0.0]:0:Outgoing message overflow\n"));
    EXPECT_TRUE(Received(NS_SERVER).empty()) << "nothing is sent";
    // An owner that transmits again before it drops the link gets no line a frame.
    cap.clear();
    for (int i = 0; i < 10; i++)
        Transmit(cl, "hi");
    EXPECT_EQ(cap.text(), "");
    EXPECT_TRUE(Received(NS_SERVER).empty());
}

TEST_F(Netchan, UnreliableDataThatDoesNotFitIsDumped)
{
    struct Case {
        bool client;
        int length;
        bool fits;
    } cases[] = {
        {true, 1390, true}, {true, 1391, false}, {false, 1392, true}, {false, 1393, false},
    };
    for (const Case &c : cases) {
        NetChan *chan = c.client ? cl : sv;
        PrintCapture cap;
        Transmit(chan, std::string(c.length, 'u'));
        int header = c.client ? NETCHAN_HEADER_CLIENT : NETCHAN_HEADER_SERVER;
        EXPECT_EQ((int)Sent(*chan).size(), header + (c.fits ? c.length : 0)) << c.length;
        EXPECT_EQ(cap.contains("Netchan_Transmit: dumped unreliable\n"), !c.fits) << c.length;
    }
}

TEST_F(Netchan, BlockQueuedUnderALargeMaximumSurvivesItsDrop)
{
    // A single-player game raised the maximum; the server then went back to 1400.
    net_maxPacketLength = MAX_MSGLEN;
    Netchan_Setup(NS_SERVER, sv, NetAddress{}, 0);
    std::string block(10000, 'r');
    Queue(sv, block);
    net_maxPacketLength = NETCHAN_DEFAULT_PACKET;

    PrintCapture cap;
    Transmit(sv, "unreliable");
    Bytes first = Sent(*sv);
    ASSERT_EQ(first.size(), 8 + block.size());
    EXPECT_EQ(std::string(first.begin() + 8, first.end()), block);
    EXPECT_TRUE(cap.contains("Netchan_Transmit: dumped unreliable\n"));

    for (int i = 0; i < 2; i++) {
        Transmit(sv);
        Sent(*sv);
    }
    ASSERT_EQ(Process(sv, ClientHeader(1, 3)), 1);  // packet 3 acknowledged, the block not taken
    Transmit(sv);
    EXPECT_EQ(Sent(*sv).size(), first.size()) << "sent again whole";
    EXPECT_FALSE(sv->fatal_error);
}

TEST_F(Netchan, OutOfBandText)
{
    Netchan_OutOfBandPrint(NS_CLIENT, NetAddress{}, "challenge %i", 5);
    std::vector<Bytes> got = Received(NS_SERVER);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Hex(got[0]), "ffffffff" + Hex(Bytes{'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e', ' ', '5'}));

    std::string text(2000, 'x');
    Netchan_OutOfBandPrint(NS_SERVER, NetAddress{}, "%s", text.c_str());
    got = Received(NS_CLIENT);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 4u + 1395u);
    EXPECT_EQ(Hex(Bytes(got[0].begin(), got[0].begin() + 4)), "ffffffff");
    EXPECT_EQ(std::string(got[0].begin() + 4, got[0].end()), text.substr(0, 1395));
}

// Both sides stream numbered records over a link that drops, duplicates and reorders.
// Records: 'R' or 'U' and a 32-bit number; reliable ones must arrive once each, in order.
namespace {

struct Side {
    NetChan *chan;
    uint32_t nextReliable = 0, nextUnreliable = 0;
    std::vector<uint32_t> reliableSeen;
    int64_t lastUnreliable = -1;
    std::vector<Bytes> inFlight;  // toward this side
};

std::string Record(char tag, uint32_t n)
{
    std::string r(1, tag);
    for (int i = 0; i < 4; i++)
        r += (char)(n >> (8 * i));
    return r;
}

void Deliver(Side &to, Bytes packet)
{
    int readcount = 0;
    if (!Process(to.chan, packet, &readcount))
        return;
    for (size_t p = readcount; p + 5 <= packet.size(); p += 5) {
        uint32_t n = packet[p + 1] | packet[p + 2] << 8 | packet[p + 3] << 16 | (uint32_t)packet[p + 4] << 24;
        if (packet[p] == 'R') {
            to.reliableSeen.push_back(n);
        } else {
            EXPECT_GT((int64_t)n, to.lastUnreliable) << "an unreliable record came twice or backwards";
            to.lastUnreliable = n;
        }
    }
}

}  // namespace

TEST_F(Netchan, LossyLinkDeliversEveryReliableRecordOnceInOrder)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        SetUp();
        std::mt19937 rng(seed);
        Side client{cl}, server{sv};
        Side *sides[2] = {&client, &server};
        for (int round = 0; round < 600; round++) {
            bool lossy = round < 500;  // then a clean link lets the last blocks through
            for (int s = 0; s < 2; s++) {
                Side &me = *sides[s];
                Side &peer = *sides[1 - s];
                if (round < 450 && rng() % 3 == 0)
                    Queue(me.chan, Record('R', me.nextReliable++));
                Transmit(me.chan, Record('U', me.nextUnreliable++));
                Bytes packet = Sent(*me.chan);
                unsigned fate = lossy ? rng() % 10 : 9;
                if (fate >= 2)  // 20% lost
                    peer.inFlight.push_back(packet);
                if (fate == 2)  // 10% duplicated
                    peer.inFlight.push_back(packet);
            }
            for (Side *side : sides) {
                // Deliver a random part of what is in flight, in random order.
                while (!side->inFlight.empty() && (!lossy || rng() % 4 != 0)) {
                    size_t i = lossy ? rng() % side->inFlight.size() : 0;
                    Bytes packet = side->inFlight[i];
                    side->inFlight.erase(side->inFlight.begin() + i);
                    Deliver(*side, packet);
                }
            }
        }
        for (Side *side : sides) {
            Side &peer = *sides[side == &client ? 1 : 0];
            EXPECT_FALSE(side->chan->fatal_error);
            ASSERT_EQ(side->reliableSeen.size(), peer.nextReliable);
            for (uint32_t i = 0; i < peer.nextReliable; i++)
                ASSERT_EQ(side->reliableSeen[i], i);
        }
    }
}

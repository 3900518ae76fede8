// The goodbye a client channel keeps ready for a crash: what the crash handler sends is what the
// channel would send next, and the server's side of the channel takes it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "support/scripted_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The next datagram the server's socket receives, waiting up to ten seconds for it.
bool NextPacket(Bytes &out, NetAddress *from)
{
    static uint8_t buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof(buf));
    for (int waited = 0; waited < 10000; waited += 5) {
        if (NET_GetPacket(NS_SERVER, from, &msg)) {
            out.assign(buf, buf + msg.cursize);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

uint32_t Long(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

int Process(NetChan *chan, Bytes packet)
{
    SizeBuf msg;
    SZ_Init(&msg, packet.data(), (int)packet.size());
    msg.cursize = (int)packet.size();
    return Netchan_Process(chan, &msg);
}

// A client channel that sent two packets (a reliable block in the first) and took one from the
// server carrying a reliable block: the goodbye is numbered 3, 4 and 5, acknowledges the server's
// packet with its reliable bit, and each is accepted by the server's channel in turn.
TEST(NetchanGoodbye, KeptReadyWithTheChannelsNextNumbers)
{
    Cvar_ForceSet("dedicated", "0");
    UseEngineSocketsOnFreePorts("localhost");
    NET_ConfigureSockets(1);
    Netchan_Init();
    Cvar_ForceSet("qport", "4660");  // 0x1234
    ASSERT_NE(NET_Socket(NS_CLIENT, AF_INET), 0);
    NetAddress server{};
    ASSERT_TRUE(NET_ParseAddress(("127.0.0.1:" + std::to_string(NET_BoundPort(NS_SERVER, AF_INET))).c_str(), &server));

    auto cl = std::make_unique<NetChan>(), sv = std::make_unique<NetChan>();
    Netchan_Setup(NS_CLIENT, cl.get(), server, 4660);
    const uint8_t bye[] = {4, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
    Netchan_KeepGoodbye(cl.get(), bye, sizeof(bye));

    MSG_WriteString(&cl->message, "new");
    Netchan_Transmit(cl.get(), 0, nullptr);
    Netchan_Transmit(cl.get(), 0, nullptr);
    Bytes first, second;
    NetAddress client{};
    ASSERT_TRUE(NextPacket(first, &client));
    ASSERT_TRUE(NextPacket(second, &client));
    Netchan_Setup(NS_SERVER, sv.get(), client, 4660);
    EXPECT_EQ(Process(sv.get(), first), 1);
    EXPECT_EQ(Process(sv.get(), second), 1);

    // The server's packet 5, with a reliable block, acknowledging the client's 2.
    Bytes from_server = {5, 0, 0, 0x80, 2, 0, 0, 0, 'x'};
    EXPECT_EQ(Process(cl.get(), from_server), 1);

    Netchan_SendGoodbye();
    for (uint32_t sequence = 3; sequence <= 5; sequence++) {
        SCOPED_TRACE(sequence);
        Bytes got;
        ASSERT_TRUE(NextPacket(got, &client));
        ASSERT_EQ(got.size(), NETCHAN_HEADER_CLIENT + sizeof(bye));
        EXPECT_EQ(Long(got, 0), sequence);
        EXPECT_EQ(Long(got, 4), 5u | NETCHAN_RELIABLE_BIT);
        EXPECT_EQ(got[8] | got[9] << 8, 0x1234);
        EXPECT_EQ(Bytes(got.begin() + NETCHAN_HEADER_CLIENT, got.end()), Bytes(bye, bye + sizeof(bye)));
        EXPECT_EQ(Process(sv.get(), got), 1);
    }
    Netchan_KeepGoodbye(nullptr, nullptr, 0);
    NET_Shutdown();
}

}  // namespace

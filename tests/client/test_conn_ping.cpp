// pingservers with noudp and noipx set: only the adr cvars are pinged, here through the
// in-process loopback queue, asking with the protocol the servers answer (33).
#include "client_harness.h"
#include "support/capture.h"

static testing::Environment *const ping_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

TEST(PingServers, OnlyTheAdrCvarsWithUdpAndIpxOff)
{
    Cvar_ForceSet("noudp", "1");
    Cvar_ForceSet("noipx", "1");
    Cvar_ForceSet("adr0", "localhost");
    Cvar_ForceSet("adr3", "127.0.0.1:70000");
    Cvar_ForceSet("adr8", "localhost");
    Disconnected();
    DrainQueue(NS_SERVER);
    PrintCapture out;
    Cbuf_AddText("pingservers\n");
    Cbuf_Execute();
    EXPECT_TRUE(out.contains("pinging broadcast...\n")) << out.text();
    EXPECT_FALSE(out.contains("pinging multicast")) << out.text();
    EXPECT_TRUE(out.contains("pinging localhost...\n")) << out.text();
    EXPECT_TRUE(out.contains("Bad address: 127.0.0.1:70000\n")) << out.text();
    EXPECT_EQ(NextPacket(NS_SERVER), "\xff\xff\xff\xffinfo 33");
    EXPECT_EQ(NextPacket(NS_SERVER), "\xff\xff\xff\xffinfo 33");
    EXPECT_EQ(NextPacket(NS_SERVER), "");
}

}  // namespace

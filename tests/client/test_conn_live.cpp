// The game program connects to the dedicated server on a free loopback port and is admitted:
// the server's status lists it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/builders/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"

namespace {

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(LiveConnect, DravikIsAdmittedByDravikDed)
{
    TempTree serverDir("dvlive-server"), clientDir("dvlive-client");
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {serverDir.root()}, serverDir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    serverDir.WriteFile("base/maplists/qordm.lst", "sample sample\n");  // deathmatch wants its map list
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded",
                    {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port), "+set", "maxclients", "2",
                     "+set", "deathmatch", "1", "+map", "sample"},
                    serverDir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();

    // The client reads the same game folder (it loads the level the server names); its own
    // sockets take any free loopback port and its home folder stays in the tree.
    setenv("XDG_DATA_HOME", clientDir.Path("home").c_str(), 1);
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip", "127.0.0.1",
                        "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set", "name", "Lantern",
                        "+connect", "127.0.0.1:" + std::to_string(port)},
                       serverDir.root());

    bool listed = false;
    for (int i = 0; i < 60 && !listed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ded.Write("status\n");
        listed = ded.WaitForOutput(" Lantern ", 250);
    }
    EXPECT_TRUE(listed) << ded.Output() << "\n---- client ----\n"
                        << clientDir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(client.Running());
}

}  // namespace

// The serverlist command of Dravik against a fake master that lists a Dravik-ded on loopback,
// whose GameSpy status port answers the query.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/writers/pak_builder.h"
#include "support/fake_master.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

// The server's status text, "" while it does not answer.
static std::string AskStatus(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons((uint16_t)port);
    // Connecting a UDP socket sends nothing. It limits what is received to this one peer and lets
    // a refused port show up as an error from recv, so a server not yet listening gives "" without
    // the full wait.
    connect(fd, (sockaddr *)&sin, sizeof(sin));
    send(fd, "\\status\\", 8, 0);
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char buffer[2048];
    // The reply may come in several datagrams, so they are gathered until the terminator appears
    // or 200 ms pass without one.
    while (poll(&p, 1, 200) == 1) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        text.append(buffer, (size_t)n);
        if (text.find("\\final\\") != std::string::npos)
            break;
    }
    close(fd);
    return text;
}

TEST(ServerListLive, ListsADedicatedServer)
{
    TempTree dir;
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    // The status port and the game port differ. The master lists the status port, and that is the
    // one the browser asks and prints.
    int query = FreeLoopbackPort();
    int game = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded",
                    SampleServerArgs(game, {"+set", "gamespyport", std::to_string(query), "+set", "maxclients", "4",
                                            "+set", "hostname", "LiveBrowse"}),
                    dir.root());
    ASSERT_TRUE(ded.WaitForOutput("------- Server Initialization -------")) << ded.Output();
    std::string status;
    // The initialization line alone does not show that the map is up, so the status is asked up to
    // 100 times until it names the map. A client started sooner could find no answer.
    for (int i = 0; i < 100 && status.find("\\mapname\\sample") == std::string::npos; i++) {
        status = AskStatus(query);
        usleep(100000);
    }
    ASSERT_NE(status.find("\\mapname\\sample"), std::string::npos) << ded.Output();

    FakeMaster master(FakeMaster::LIST, {FakeMaster::Record("127.0.0.1", query) + "\\final\\"});
    // Set before the client starts, because the child inherits the environment; its stdout.txt
    // then lands inside the temporary tree, where the loop below reads it.
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    // The listing ends with its count line, however long a loaded machine takes; then a quit.
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "cl_masters",
                        master.name(), "+serverlist"},
                       dir.root());
    ProcessResult r{-1, ""};
    // Up to 1200 rounds of 50 ms, a minute at least. The loop also ends when the client dies, so a
    // crash fails the test without the full wait.
    for (int i = 0; i < 1200 && r.output.find(" answered\n") == std::string::npos && client.Running(); i++) {
        usleep(50000);
        r.output = dir.ReadFile("home/DRAVIK/stdout.txt");
    }
    client.Signal(SIGTERM);
    r.status = client.Wait(60000);
    // Read again after the exit, so that lines written while quitting are included.
    r.output = client.Output() + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string name = master.name();
    EXPECT_NE(r.output.find("\nGameSpy masters:\n  " + name + std::string(26 - name.size(), ' ') +
                            "   1 servers (1 new)\n1 servers listed, 1 answered\n"),
              std::string::npos)
        << r.output;
    std::string address = "127.0.0.1:" + std::to_string(query);
    // The name column is 26 wide: "LiveBrowse" has 10 characters, hence 16 spaces and one more as
    // separator. The ping before the map runs on a real clock and is left unchecked.
    size_t row = r.output.find(" sample           LiveBrowse" + std::string(16, ' ') + " " + address + "\n");
    EXPECT_NE(row, std::string::npos) << r.output;
    // Nobody plays on the server, and its maxclients was set to 4.
    EXPECT_NE(r.output.find(" 0/4     sample"), std::string::npos) << r.output;
}

// Dravik connected to Dravik-ded leaves it on every normal end: a local game started while
// connected, and the signals that stop the program, each show the server the player going.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/x_windows.h"

namespace {

// The status table's row for name: its ping column ("CNCT" and "ZMBI" for those states), or ""
// when no row names the player.
std::string PingColumn(const std::string &status, const std::string &name)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        int slot = -1, score = 0;
        char ping[16] = "", who[64] = "", rest = 0;
        if (sscanf(line.c_str(), " %d %d %15s %63s%c", &slot, &score, ping, who, &rest) == 5 && who == name &&
            rest == ' ')
            return ping;
    }
    return "";
}

bool Spawned(const std::string &ping) { return !ping.empty() && ping != "CNCT" && ping != "ZMBI"; }

// How the window system takes the window away, and what it did to the window before.
enum class Loss { DESTROYED, KILLED, CLOSED, SERVER_GONE };
enum class Before { NOTHING, UNMAPPED_AND_MAPPED, UNMAPPED };

struct LossCase {
    Loss loss;
    Before before;
    const char *name;
};

// Between a client and the server on loopback: passes every packet both ways but the server's
// "client_connect", so that the client stays between its connect and the server's answer.
class AnswerHoldingRelay {
public:
    explicit AnswerHoldingRelay(int serverPort)
    {
        front_ = Bound();
        back_ = Bound();
        server_.sin_family = AF_INET;
        server_.sin_port = htons((uint16_t)serverPort);
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (front_ >= 0 && back_ >= 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~AnswerHoldingRelay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {front_, back_})
            if (fd >= 0)
                close(fd);
    }
    // The port clients connect to; 0 when the relay could not open.
    int Port() const
    {
        sockaddr_in a = {};
        socklen_t len = sizeof(a);
        return thread_.joinable() && getsockname(front_, (sockaddr *)&a, &len) == 0 ? ntohs(a.sin_port) : 0;
    }
    // How many answers were held back so far.
    int Held() const { return held_; }

private:
    static int Bound()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void Run()
    {
        sockaddr_in client = {};
        while (!stop_) {
            pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            char buf[2048];
            if (p[0].revents & POLLIN) {
                socklen_t len = sizeof(client);
                ssize_t n = recvfrom(front_, buf, sizeof(buf), 0, (sockaddr *)&client, &len);
                if (n > 0)
                    sendto(back_, buf, (size_t)n, 0, (const sockaddr *)&server_, sizeof(server_));
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = recv(back_, buf, sizeof(buf), 0);
                static const char answer[] = "\xff\xff\xff\xff" "client_connect";
                if (n >= (ssize_t)sizeof(answer) - 1 && !memcmp(buf, answer, sizeof(answer) - 1))
                    held_++;
                else if (n > 0 && client.sin_port)
                    sendto(front_, buf, (size_t)n, 0, (const sockaddr *)&client, sizeof(client));
            }
        }
    }
    int front_ = -1, back_ = -1;
    sockaddr_in server_ = {};
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

// One dedicated server on the sample level and the clients that join it.
class LeaveLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessResult made = MakeSampleGame(dir);
        ASSERT_EQ(made.status, 0) << made.output;
        port = FreeLoopbackPort();
        ded = std::make_unique<LiveProcess>(BuildDir() + "/Dravik-ded",
                                            SampleServerArgs(port, {"+set", "maxclients", "4"}), dir.root());
        ASSERT_TRUE(ded->WaitForOutput("====== Talon Reach Initialized ======", 60000)) << ded->Output();
        setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    }
    void TearDown() override
    {
        if (ded) {
            ded->Write("quit\n");
            ded->Wait();
        }
    }

    // A client that connects to the server, or to another port of this machine (a relay).
    std::unique_ptr<LiveProcess> Join(const std::string &name, const std::vector<std::string> &extra = {},
                                      int to = 0)
    {
        std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                                         "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1",
                                         "+set", "name", name};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+connect", "127.0.0.1:" + std::to_string(to ? to : port)});
        return std::make_unique<LiveProcess>(BuildDir() + "/Dravik", args, dir.root());
    }

    // Asks the server for its status table; the text it printed for it.
    std::string Status()
    {
        std::string mark = "status " + std::to_string(++asked) + " done";
        size_t from = ded->Output().size();
        ded->Write("status\necho " + mark + "\n");
        ded->WaitForOutput(mark + " \n", 10000);
        return ded->Output().substr(from);
    }

    // Polls the status table, about every quarter second, until the player's row passes the
    // test or timeout_ms pass.
    bool AwaitRow(const std::string &name, bool (*done)(const std::string &ping), int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done(PingColumn(Status(), name))) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return true;
    }
    // A sanitized client with software GL loads the level slowly on a loaded machine.
    bool AwaitSpawned(const std::string &name) { return AwaitRow(name, Spawned, 240000); }
    // Gone well within the 180 s time-out: the slot's short zombie time.
    bool AwaitGone(const std::string &name)
    {
        return AwaitRow(name, [](const std::string &ping) { return ping.empty(); }, 60000);
    }

    std::string ClientLog() { return dir.ReadFile("home/DRAVIK/stdout.txt"); }
    void LoseWindows(const std::vector<LossCase> &cases);

    TempTree dir{"dvleave-live"};
    int port = 0;
    int asked = 0;
    std::unique_ptr<LiveProcess> ded;
};

// A deathmatch started at the console leaves the remote server first and is played here; its
// end through "disconnect" and "quit" ends the program cleanly.
TEST_F(LeaveLive, HostingWhileConnectedLeavesTheRemoteServer)
{
    // The player's own script waits for the go the server gives by setting a userinfo cvar: text
    // a server sends may not start a game. The commands after "map" wait until the player is in
    // the local level.
    dir.WriteFile("base/hosting.cfg", "set hostgo 0 u\n"
                                      "alias go_0 \"dv_delay 0.2 waithost\"\n"
                                      "alias go_1 \"set deathmatch 1; map sample; echo local game begun; "
                                      "disconnect; quit\"\n"
                                      "alias waithost \"go_$hostgo\"\n"
                                      "waithost\n");
    std::unique_ptr<LiveProcess> client = Join("Lantern", {"+exec", "hosting.cfg"});
    ASSERT_TRUE(AwaitSpawned("Lantern")) << ded->Output() << "\n---- client ----\n" << ClientLog();

    ded->Write("sv_stufftext Lantern set hostgo 1\n");
    EXPECT_TRUE(ded->WaitForOutput("Lantern disconnected\n")) << ded->Output();
    EXPECT_EQ(client->Wait(60000), 0) << ClientLog();
    std::string log = ClientLog();
    EXPECT_NE(log.find("local game begun"), std::string::npos) << log;
    EXPECT_FALSE(dir.Exists("user/crash")) << log << CrashReports(dir);
    EXPECT_TRUE(AwaitGone("Lantern")) << ded->Output();
}

// Each signal that stops the program normally takes the player off the server at once, not
// after the server's time-out.
TEST_F(LeaveLive, StoppedClientLeavesTheServer)
{
    const struct {
        int sig;
        const char *name;
    } cases[] = {{SIGTERM, "Termed"}, {SIGINT, "Interrupted"}, {SIGHUP, "Hungup"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LiveProcess> client = Join(c.name);
        ASSERT_TRUE(AwaitSpawned(c.name)) << ded->Output() << "\n---- client ----\n" << ClientLog();
        client->Signal(c.sig);
        EXPECT_TRUE(ded->WaitForOutput(std::string(c.name) + " disconnected\n", 60000)) << ded->Output();
        EXPECT_EQ(client->Wait(), 0) << ClientLog();
        EXPECT_TRUE(AwaitGone(c.name)) << ded->Output();
    }
    EXPECT_FALSE(dir.Exists("user/crash")) << CrashReports(dir);
}

// A client that crashes while connected still takes the player off the server: the crash handler
// sends the goodbye kept ready, numbered as the channel's next packet, so the server drops the
// player at once instead of keeping a ghost until its time-out (minutes: longer than the bound).
TEST_F(LeaveLive, CrashedClientLeavesTheServer)
{
    // The player's own script crashes the program on the server's go (text a server sends may
    // not run the crash command itself).
    dir.WriteFile("base/crashing.cfg", "set crashgo 0 u\n"
                                       "alias go_0 \"dv_delay 0.2 waitcrash\"\n"
                                       "alias go_1 \"echo crashing now; dv_crashtest null\"\n"
                                       "alias waitcrash \"go_$crashgo\"\n"
                                       "waitcrash\n");
    std::unique_ptr<LiveProcess> client = Join("Crashed", {"+set", "cheats", "1", "+exec", "crashing.cfg"});
    ASSERT_TRUE(AwaitSpawned("Crashed")) << ded->Output() << "\n---- client ----\n" << ClientLog();

    ded->Write("sv_stufftext Crashed set crashgo 1\n");
    EXPECT_TRUE(ded->WaitForOutput("Crashed disconnected\n", 60000)) << ded->Output() << ClientLog();
    EXPECT_NE(client->Wait(60000), 0) << ClientLog();
    EXPECT_NE(ClientLog().find("crashing now"), std::string::npos) << ClientLog();
    EXPECT_NE(CrashReports(dir).find("crash report: unhandled exception"), std::string::npos) << ClientLog();
    EXPECT_TRUE(AwaitGone("Crashed")) << ded->Output();
}

// Each case: a GL client on a private X server joins; the window system does to its window what
// the case says; the program ends normally and the server sees the player leave at once.
void LeaveLive::LoseWindows(const std::vector<LossCase> &cases)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    const std::string title = "DRAVIK V0.2.3";
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.name);
        PrivateXvfb server;
        std::string display = server.Start("640x480x24");
        if (display.empty())
            MISSING_TOOL() << "Xvfb did not start";
        ScopedEnv env;
        SetGlClientEnvironment(env, display, dir);
        std::unique_ptr<LiveProcess> client = Join(c.name, {"+set", "vid_renderer", "gl3"});
        ASSERT_TRUE(AwaitSpawned(c.name)) << ded->Output() << "\n---- client ----\n" << ClientLog();
        if (ClientLog().find("Successfully loaded ref_gl3.so") == std::string::npos)
            MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << ClientLog();
        // What the window system did before reaches the program first: two lines the server
        // has it echo, one after the other, mean at least one whole frame, and its event pump,
        // ran since.
        auto seen = [&](const char *step) {
            for (int i = 1; i <= 2; i++) {
                std::string mark = std::string(step) + "_seen_" + std::to_string(i);
                ded->Write("sv_stufftext " + std::string(c.name) + " echo " + mark + "\n");
                if (!AwaitClientLog(dir, mark, 60000))
                    return false;
            }
            return true;
        };
        if (c.before != Before::NOTHING) {
            ASSERT_TRUE(windows.UnmapWindow(display, title));
            ASSERT_TRUE(seen("minimised")) << ClientLog();
        }
        if (c.before == Before::UNMAPPED_AND_MAPPED) {
            ASSERT_TRUE(windows.MapWindow(display, title));
            ASSERT_TRUE(seen("restored")) << ClientLog();
        }
        if (c.loss == Loss::DESTROYED)
            ASSERT_TRUE(windows.DestroyWindow(display, title));
        else if (c.loss == Loss::KILLED)
            ASSERT_TRUE(windows.KillClient(display, title));
        else if (c.loss == Loss::CLOSED)
            ASSERT_TRUE(windows.CloseWindow(display, title));
        else
            server.Stop();
        // At once: one frame of the client's, however slow the machine makes it. The bound is
        // that of a hang.
        EXPECT_TRUE(ded->WaitForOutput(std::string(c.name) + " disconnected\n", 60000)) << ded->Output();
        EXPECT_EQ(client->Wait(60000), 0) << client->Output() << ClientLog() << dir.ReadFile("home/DRAVIK/stderr.txt")
                                          << CrashReports(dir);
        EXPECT_TRUE(AwaitGone(c.name)) << ded->Output();
    }
    EXPECT_FALSE(dir.Exists("user/crash")) << CrashReports(dir);
}

// A window the window system takes away, its close button, or the display itself gone, ends
// the program as "quit" does: the player leaves the server at once and the program ends normally.
TEST_F(LeaveLive, LostWindowLeavesTheServer)
{
    LoseWindows({{Loss::DESTROYED, Before::NOTHING, "Destroyed"},
                 {Loss::KILLED, Before::NOTHING, "Killed"},
                 {Loss::CLOSED, Before::NOTHING, "Closed"},
                 {Loss::SERVER_GONE, Before::NOTHING, "Displayless"}});
}

// The same for a window that was minimised first (unmapped, as a window manager iconifies it),
// whether it was restored or not: shutdown waits for no event the gone window cannot send.
TEST_F(LeaveLive, LostMinimisedWindowLeavesTheServer)
{
    LoseWindows({{Loss::DESTROYED, Before::UNMAPPED_AND_MAPPED, "RestoredDestroyed"},
                 {Loss::DESTROYED, Before::UNMAPPED, "MinimisedDestroyed"},
                 {Loss::KILLED, Before::UNMAPPED_AND_MAPPED, "RestoredKilled"},
                 {Loss::KILLED, Before::UNMAPPED, "MinimisedKilled"},
                 {Loss::CLOSED, Before::UNMAPPED_AND_MAPPED, "RestoredClosed"},
                 {Loss::CLOSED, Before::UNMAPPED, "MinimisedClosed"}});
}

// A client that ends after its connect went out and before the server's answer came (held back
// here) takes its connecting slot with it, whether it quits or crashes, instead of leaving it to
// the server's time-out (minutes: longer than the bound).
TEST_F(LeaveLive, ClientEndingWhileConnectingLeavesNoSlot)
{
    AnswerHoldingRelay relay(port);
    ASSERT_NE(relay.Port(), 0);
    const struct {
        int sig;
        const char *name;
        bool crash;
    } cases[] = {{SIGTERM, "Hasty", false}, {SIGSEGV, "Crashing", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int held = relay.Held();
        std::unique_ptr<LiveProcess> client = Join(c.name, {}, relay.Port());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (relay.Held() == held) {  // till the connect went out and its answer came
            ASSERT_LT(std::chrono::steady_clock::now(), end) << ded->Output() << "\n---- client ----\n" << ClientLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(PingColumn(Status(), c.name), "CNCT") << ded->Output();
        client->Signal(c.sig);
        int status = client->Wait(60000);
        if (c.crash)
            EXPECT_NE(status, 0) << ClientLog();
        else
            EXPECT_EQ(status, 0) << ClientLog();
        EXPECT_TRUE(AwaitGone(c.name)) << ded->Output() << "\n---- client ----\n" << ClientLog();
    }
}

}  // namespace

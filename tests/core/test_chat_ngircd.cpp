// The lobby chat client against a real IRC server (ngircd) started on a free loopback port.
#include "chat_harness.h"

#include <fcntl.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

#include "support/capture.h"
#include "support/missing_tool.h"
#include "support/process.h"
#include "builders/loopback.h"

using namespace chat_test;
namespace fs = std::filesystem;

namespace {

const char *const NGIRCD = "/usr/sbin/ngircd";
const int SERVER_TIME_LIMIT_S = 1200;  // beyond any test's own time limit

int FreeLoopbackPort()
{
    int port = 0;
    int fd = LoopbackListen(-1, &port);
    if (fd >= 0)
        close(fd);
    return port;
}

// One ngircd in the foreground with a temporary configuration, stopped by its process id.
class Ngircd {
public:
    bool Start()
    {
        dir_ = fs::temp_directory_path() / ("dravik_ngircd_" + std::to_string(getpid()) + "_" +
                                            std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        port_ = FreeLoopbackPort();
        fs::path config = dir_ / "ngircd.conf";
        std::ofstream(config) << "[Global]\n"
                                 "Name = irc.dravik.test\n"
                                 "Info = Dravik chat test\n"
                                 "AdminInfo1 = test\nAdminInfo2 = test\nAdminEMail = test@localhost\n"
                                 "Listen = 127.0.0.1\n"
                                 "Ports = "
                              << port_
                              << "\n"
                                 "MotdPhrase = \"test\"\n"
                                 "[Limits]\nMaxNickLength = 30\n"
                                 "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
        fs::permissions(dir_, fs::perms::all);  // ngircd drops root for "nobody"
        fs::permissions(config, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // Under a keeper: ngircd gives up root for "nobody", which clears a parent-death signal of
        // its own, and it must not outlive a test killed mid-run on its port.
        int log = open((dir_ / "ngircd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = StartKept(NGIRCD, {"-n", "-f", config.string()}, dir_.string(), -1, log, log, SERVER_TIME_LIMIT_S);
        if (log >= 0)
            close(log);
        if (pid_ < 0)
            return false;
        // Ready once it accepts a connection.
        for (int i = 0; i < 500; i++) {
            Peer probe;
            if (probe.Connect(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~Ngircd()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);  // the keeper's: it ends ngircd, SIGKILL only after a grace
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    int port() const { return port_; }

private:
    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A second, hand-driven IRC client.
bool Register(Peer &peer, int port, const std::string &nick)
{
    if (!peer.Connect(port))
        return false;
    peer.Send("NICK " + nick);
    peer.Send("USER " + nick + " 0 * :" + nick);
    return !peer.ReadUntil(":irc.dravik.test 001 ").empty();
}

TEST(ChatNgircd, TalksWithAnotherClientInAChannel)
{
    if (!fs::exists(NGIRCD))
        MISSING_TOOL() << NGIRCD << " is missing (scripts/bootstrap.sh installs ngircd); real-server test skipped";
    Ngircd server;
    ASSERT_TRUE(server.Start());
    StartEngine();
    PrintCapture printed;

    Peer bob;
    ASSERT_TRUE(Register(bob, server.port(), "bob"));
    bob.Send("JOIN #lounge");
    ASSERT_FALSE(bob.ReadUntil(":irc.dravik.test 366 ").empty());

    Console("gsc_connect 127.0.0.1 " + std::to_string(server.port()) + " Tester tuser");
    ASSERT_TRUE(PumpUntil([] { return GSC_State() == CHAT_ONLINE; }));
    ASSERT_TRUE(PumpUntil([&] { return printed.contains("channels found.\n"); }));
    EXPECT_TRUE(Contains(M_ChatRooms(), "lounge"));

    Console("gsc_join lounge");
    ASSERT_TRUE(PumpUntil([] { return std::string(GSC_Channel()) == "lounge"; }));
    EXPECT_GE(LogIndex("\x04Successfully entered/created channel #lounge!"), 0);
    EXPECT_TRUE(Contains(M_ChatUsers(), "\x01@bob"));  // the channel's creator is its operator
    EXPECT_TRUE(Contains(M_ChatUsers(), "\x1c Tester"));
    ASSERT_FALSE(bob.ReadUntil(":Tester!").empty());  // bob sees us join

    bob.Send("PRIVMSG #lounge :hello Tester");
    ASSERT_TRUE(PumpUntil([] { return LogIndex("\x1c" "bob: hello Tester") == 0; }));

    Console("gsc_talk lounge hi bob");
    EXPECT_NE(bob.ReadUntil(":Tester!").find("PRIVMSG #lounge :hi bob"), std::string::npos);
    Console("gsc_private bob just us");
    EXPECT_NE(bob.ReadUntil(":Tester!").find("PRIVMSG bob :just us"), std::string::npos);

    bob.Send("PRIVMSG Tester :psst");
    ASSERT_TRUE(PumpUntil([] { return LogIndex("\x03[\x1c" "bob: psst\x03]") == 0; }));

    bob.Send("TOPIC #lounge :Match tonight");
    ASSERT_TRUE(PumpUntil([] { return std::string(Cvar_VariableString("menu_topic")) == "#lounge: Match tonight"; }));

    bob.Send("PART #lounge :later");
    ASSERT_TRUE(PumpUntil([] { return LogIndex("\x04" "bob left channel #lounge") == 0; }));
    EXPECT_FALSE(Contains(M_ChatUsers(), "bob"));

    Console("gsc_disconnect");
    EXPECT_EQ(GSC_State(), CHAT_IDLE);
    EXPECT_EQ(M_ChatLog()[0], "\x04" "Disconnected ");
}

}  // namespace

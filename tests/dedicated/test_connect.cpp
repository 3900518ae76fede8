// Dravik-ded end to end: the sample level on a free loopback port, scripted clients that
// connect, sign on, receive frames and move; refusals, a time-out and the out-of-band replies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/writers/pak_builder.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {

bool Has(const std::vector<std::string> &texts, const std::string &t)
{
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

bool HasPrefix(const std::vector<std::string> &texts, const std::string &prefix)
{
    for (const std::string &t : texts)
        if (t.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(DedicatedConnect, ClientsPlayTheSampleLevel)
{
    TempTree dir;
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    ProcessResult server;
    std::thread runner([&] {
        server = RunProcess(BuildDir() + "/Dravik-ded",
                            SampleServerArgs(port, {"+set", "maxclients", "2", "+set", "timeout", "2", "+set",
                                                    "hostname", "e2e", "+set", "rcon_password", "e2e-pass",
                                                    "+dv_delay", "40", "quit"}),
                            dir.root(), 60);
    });

    // The server answers pings once its socket is open.
    ScriptedClient probe(1, "");
    ASSERT_TRUE(probe.Open(port));
    int lastPing = -1000;
    bool up = RunClientsUntil({&probe}, [&] {
        if (ScriptedNowMs() - lastPing >= 200) {
            probe.SendOutOfBand("ping");
            lastPing = ScriptedNowMs();
        }
        return Has(probe.outOfBand(), "ack ");
    }, 20000);

    // alpha signs on alone (the stand-in game puts every player on the one start), walks off,
    // then bravo joins.
    ScriptedClient a(0x1111, "\\name\\alpha"), b(0x2222, "\\name\\bravo");
    bool spawned = false, moved = false, joined = false;
    int16_t startX = 0;
    if (up) {
        probe.SendOutOfBand("info 33");
        probe.SendOutOfBand("status");
        probe.SendOutOfBand("nonsense");
        ASSERT_TRUE(a.Open(port));
        a.Connect();
        spawned = RunClientsUntil({&probe, &a}, [&] { return a.longestFrameRun() >= 10; }, 15000);
        startX = a.origin()[0];
        UserCmd forward{};
        forward.msec = 100;
        forward.forwardMove = 200;
        a.SetMove(forward);
        moved = RunClientsUntil({&a}, [&] { return a.origin()[0] > startX + 8 * 48; }, 30000);
        a.SetMove(UserCmd{100});
        ASSERT_TRUE(b.Open(port));
        b.Connect();
        joined = RunClientsUntil({&a, &b}, [&] { return b.framesReceived() > 0; }, 15000);
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(HasPrefix(probe.outOfBand(), "info\nTAL+             e2e+  sample+0/0/2+"));
    EXPECT_TRUE(HasPrefix(probe.outOfBand(), "print\n"));  // the status text
    EXPECT_TRUE(spawned);
    EXPECT_TRUE(moved) << a.origin()[0] << " from " << startX;
    EXPECT_TRUE(joined);
    EXPECT_EQ(a.unknownCommands(), 0);
    EXPECT_EQ(b.unknownCommands(), 0);

    if (joined) {
        // Refusals: full, another protocol, and a reconnect too soon (no answer at all).
        ScriptedClient full(0x3333, "\\name\\charlie"), old(0x4444, "\\name\\delta");
        ASSERT_TRUE(full.Open(port));
        ASSERT_TRUE(old.Open(port));
        full.Connect();
        old.SetConnectWords(34, 0, "3.14");
        old.Connect();
        size_t before = b.outOfBand().size();
        b.SendOutOfBand("connect 33 8738 " + std::to_string(b.challenge()) + " 0 3.14 \"\\name\\bravo\"\n");
        RunClientsUntil({&a, &b, &full, &old}, [&] {
            return Has(full.outOfBand(), "print\nServer is full.\n") &&
                   Has(old.outOfBand(), "print\nServer is version 1.07f.\n");
        }, 30000);
        EXPECT_TRUE(Has(full.outOfBand(), "rejected_full\n"));
        EXPECT_TRUE(Has(full.outOfBand(), "print\nServer is full.\n"));
        EXPECT_TRUE(Has(old.outOfBand(), "print\nServer is version 1.07f.\n"));
        EXPECT_EQ(b.outOfBand().size(), before);

        // bravo falls silent: after the two-second time-out alpha hears of it and plays on, its
        // frames going on meanwhile (counted by the server's own frame numbers: a busy machine's two
        // seconds may hold few of them).
        int frames = a.framesReceived(), first = a.frame().number;
        auto heard = [&] {
            for (const std::string &p : a.prints())
                if (p.find("bravo timed out") != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(RunClientsUntil({&a}, heard, 30000));
        EXPECT_GT(a.frame().number, first);
        EXPECT_GE(a.framesReceived() - frames, (a.frame().number - first) / 2);
        EXPECT_GE(a.longestFrameRun(), 10);
        EXPECT_EQ(a.state(), ScriptedClient::Spawned);
    }

    probe.SendOutOfBand("rcon e2e-pass quit");
    runner.join();
    EXPECT_EQ(server.status, 0) << server.output;
    if (HasFailure())
        fprintf(stderr, "%s\n", server.output.c_str());
    EXPECT_NE(server.output.find("Bad connectionless packet from [127.0.0.1]:"), std::string::npos);
    EXPECT_NE(server.output.find("Rcon from [127.0.0.1]:"), std::string::npos) << server.output;
    EXPECT_EQ(server.output.find("e2e-pass"), std::string::npos);  // the password is never printed
}

}  // namespace

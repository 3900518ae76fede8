// Dravik-ded processes on loopback: two servers asked for one port, and hostile clients that
// flood chat, "info" and junk while another player keeps playing. Bounded in packets and time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

const int FLOOD_MS = 1500;
const int FLOOD_PACKETS_MAX = 3000;
const int PACKETS_PER_TURN = 3;

// The status reply of the server on this port, or "" when none came.
std::string StatusOf(int port)
{
    ScriptedClient probe(1, "");
    if (!probe.Open(port))
        return "";
    int lastAsk = -1000;
    auto answered = [&] {
        for (const std::string &t : probe.outOfBand())
            if (t.rfind("print\n", 0) == 0)
                return true;
        return false;
    };
    RunClientsUntil({&probe}, [&] {
        if (ScriptedNowMs() - lastAsk >= 200) {
            probe.SendOutOfBand("status");
            lastAsk = ScriptedNowMs();
        }
        return answered();
    }, 10000);
    for (const std::string &t : probe.outOfBand())
        if (t.rfind("print\n", 0) == 0)
            return t;
    return "";
}

Bytes SevenCommands(const std::string &text)
{
    Bytes b;
    for (int i = 0; i < 7; i++) {
        b.push_back(4);  // clc_stringcmd
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    }
    return b;
}

// What the other client got of the server's frames while the flood lasted: the frames, and the
// frames the server ran (the span of their numbers).
struct FramesGot {
    int got, ran;
};

// The flooder sends the packet as fast as it may for a while; both clients keep stepping.
FramesGot Flood(ScriptedClient &flooder, ScriptedClient &other, const Bytes &packet)
{
    const int frames = other.framesReceived(), first = other.frame().number;
    int end = ScriptedNowMs() + FLOOD_MS;
    for (int sent = 0; ScriptedNowMs() < end && sent < FLOOD_PACKETS_MAX; sent += PACKETS_PER_TURN) {
        for (int k = 0; k < PACKETS_PER_TURN; k++)
            flooder.SendNow(packet);
        flooder.Step(ScriptedNowMs());
        other.Step(ScriptedNowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {other.framesReceived() - frames, other.frame().number - first};
}

// The server's frames went on through the flood, and at least half of them reached the other
// player as before it (its rate may hold some back): judged by the server's own frame numbers, not
// by how many frames a busy machine's second holds.
void ExpectFramesGot(const FramesGot &f)
{
    EXPECT_GE(f.ran, 1);
    EXPECT_GE(f.got, std::max(1, f.ran / 2)) << f.ran << " frames of the server's";
}

TEST(LiveServer, TwoServersAskedForOnePortEachGetTheirOwn)
{
    TempTree dirA("dvports-a"), dirB("dvports-b");
    for (TempTree *dir : {&dirA, &dirB}) {
        ProcessResult made = MakeSampleGame(*dir);
        ASSERT_EQ(made.status, 0) << made.output;
    }
    int port = FreeLoopbackPort();
    std::string p = std::to_string(port);
    LiveProcess first(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "hostname", "first"}),
                      dirA.root());
    ASSERT_TRUE(first.WaitForOutput("Server port " + p + ": [127.0.0.1]:" + p + "\n")) << first.Output();
    LiveProcess second(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "hostname", "second"}),
                       dirB.root());
    std::string taken = "Server port " + p + " is taken; using ";
    ASSERT_TRUE(second.WaitForOutput(taken)) << second.Output();
    ASSERT_TRUE(second.WaitForOutput("\nServer port ")) << second.Output();
    int other = atoi(second.Output().c_str() + second.Output().find(taken) + taken.size());
    EXPECT_GT(other, port);
    EXPECT_TRUE(second.WaitForOutput("Server port " + std::to_string(other) + ": [127.0.0.1]:")) << second.Output();

    EXPECT_NE(StatusOf(port).find("\\hostname\\first\\"), std::string::npos);
    EXPECT_NE(StatusOf(other).find("\\hostname\\second\\"), std::string::npos);
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
}

TEST(LiveServer, FloodersCostOthersNeitherTheirPlaceNorTheirFrames)
{
    TempTree dir("dvflood");
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "2"}), dir.root());
    ASSERT_TRUE(ded.WaitForOutput("------- Server Initialization -------\n")) << ded.Output();

    ScriptedClient flooder(0x4141, "\\name\\flooder"), other(0x4242, "\\name\\other");
    for (ScriptedClient *c : {&flooder, &other}) {
        ASSERT_TRUE(c->Open(port));
        c->Connect();
    }
    ASSERT_TRUE(RunClientsUntil({&flooder, &other}, [&] {
        return flooder.longestFrameRun() >= 5 && other.longestFrameRun() >= 5;
    }, 20000)) << ded.Output();

    // Chat at packet speed: the other player stays and hears a budget's worth of it.
    FramesGot frames = Flood(flooder, other, SevenCommands("say " + std::string(60, 'x')));
    auto chatHeard = [&] {
        int n = 0;
        for (const std::string &t : other.prints())
            n += t.rfind("flooder: ", 0) == 0;
        return n;
    };
    // What the server let through has arrived once the count stays put.
    EXPECT_TRUE(RunClientsUntil({&flooder, &other}, [&] { return chatHeard() >= 1; }, 20000));
    ASSERT_TRUE(Settled(other, {&flooder, &other}, chatHeard));
    EXPECT_NE(other.state(), ScriptedClient::Dropped) << other.dropReason();
    ExpectFramesGot(frames);
    int heard = chatHeard();
    EXPECT_LE(heard, 60);  // the budget: 20 at once and 10 a second, never the thousands sent
    EXPECT_GE(std::count(flooder.prints().begin(), flooder.prints().end(),
                         "Too many commands: the extra ones are ignored.\n"), 1);

    // "info" at packet speed: the server's frames go on, and its console gets a ration.
    ded.WaitForOutput("\x01", 0);
    size_t mark = ded.Output().size();
    frames = Flood(flooder, other, SevenCommands("info"));
    ExpectFramesGot(frames);
    EXPECT_NE(other.state(), ScriptedClient::Dropped);
    ded.WaitForOutput("\x01", 200);
    EXPECT_LE(Count(ded.Output().substr(mark), "maxclients"), 5);

    // Junk from another address of the machine: a few lines and one notice, whatever comes.
    int junk = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &from.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    ASSERT_EQ(bind(junk, (sockaddr *)&from, sizeof(from)), 0);
    mark = ded.Output().size();
    for (int i = 0; i < 1000; i++) {
        std::string text = "\xff\xff\xff\xffnonsense " + std::to_string(i);
        sendto(junk, text.data(), text.size(), 0, (sockaddr *)&to, sizeof(to));
        if (i % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(junk);
    EXPECT_TRUE(ded.WaitForOutput("Further lines about packets from 127.0.0.3", 5000)) << ded.Output().substr(mark);
    ded.WaitForOutput("\x01", 300);
    EXPECT_EQ(Count(ded.Output().substr(mark), "Bad connectionless packet from [127.0.0.3]:"), 5);
}

}  // namespace

// Dravik-ded end to end with a scripted client on loopback: console lines typed on standard input
// run status, a server demo and kick against the connected client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {

const uint32_t DEMO_BLOCK_MAX = 16384;  // what the client's demo player accepts
const uint8_t SVC_SERVERDATA = 14;

int NowMs()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return (int)duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// Steps the client in real time until the predicate holds or the time runs out.
template <typename Pred>
bool RunUntil(ScriptedClient &c, Pred done, int timeoutMs)
{
    int end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        c.Step(NowMs());
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Keeps the client going while the server's output is awaited.
bool Expect(LiveProcess &ded, ScriptedClient &c, const std::string &text)
{
    return RunUntil(c, [&] { return ded.WaitForOutput(text, 10); }, 10000);
}

struct Block {
    uint32_t length;
    uint8_t first;
};

std::vector<Block> DemoBlocks(const std::string &demo, bool *whole)
{
    std::vector<Block> blocks;
    size_t at = 0;
    while (at + 4 <= demo.size()) {
        uint32_t len = (uint8_t)demo[at] | (uint8_t)demo[at + 1] << 8 | (uint8_t)demo[at + 2] << 16 |
                       (uint32_t)(uint8_t)demo[at + 3] << 24;
        if (len == 0xffffffffu || at + 4 + len > demo.size())
            break;
        blocks.push_back({len, len ? (uint8_t)demo[at + 4] : (uint8_t)0});
        at += 4 + len;
    }
    *whole = at == demo.size();
    return blocks;
}

TEST(DedicatedOperator, StatusServerDemoAndKickAgainstAClient)
{
    TempTree dir;
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "2"}), dir.root());
    ASSERT_TRUE(ded.WaitForOutput("------- Server Initialization -------\n")) << ded.Output();

    ScriptedClient a(0x1234, "\\name\\alpha");
    ASSERT_TRUE(a.Open(port));
    a.Connect();
    ASSERT_TRUE(RunUntil(a, [&] { return a.longestFrameRun() >= 5; }, 20000)) << ded.Output();

    ded.Write("serverrecord e2e\n");
    ASSERT_TRUE(Expect(ded, a, "recording to ")) << ded.Output();
    int frames = a.framesReceived();
    RunUntil(a, [&] { return a.framesReceived() >= frames + 10; }, 5000);

    ded.Write("status\n");
    EXPECT_TRUE(Expect(ded, a, "num score ping name            lastmsg address               qport \n"));
    EXPECT_TRUE(Expect(ded, a, "map              : sample\n"));
    EXPECT_TRUE(Expect(ded, a, " alpha           ")) << ded.Output();
    EXPECT_TRUE(Expect(ded, a, "[127.0.0.1]:" + std::to_string(a.port()))) << ded.Output();
    EXPECT_TRUE(Expect(ded, a, " 4660\n")) << ded.Output();  // the qport

    ded.Write("serverstop\n");
    EXPECT_TRUE(Expect(ded, a, "Recording completed.\n")) << ded.Output();

    ded.Write("kick alpha\n");
    EXPECT_TRUE(Expect(ded, a, "alpha was kicked\n")) << ded.Output();
    EXPECT_TRUE(RunUntil(a, [&] { return a.state() == ScriptedClient::Dropped; }, 5000));
    EXPECT_EQ(a.dropReason(), 1034);

    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();

    std::string demo;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.root()))
        if (entry.path().filename() == "e2e.dm2")
            demo = dir.ReadFile(std::filesystem::relative(entry.path(), dir.root()).string());
    bool whole = false;
    std::vector<Block> blocks = DemoBlocks(demo, &whole);
    EXPECT_TRUE(whole);
    ASSERT_GE(blocks.size(), 10u);  // the sign-on and a block per recorded frame
    EXPECT_EQ(blocks[0].first, SVC_SERVERDATA);
    for (const Block &b : blocks)
        EXPECT_LE(b.length, DEMO_BLOCK_MAX);
}

// A player's chat is Windows-1251 whatever its bytes look like: every byte a chat line can carry
// shows on the operator's console and in tal.log as its character in UTF-8 ("Её", whose bytes
// also read as the UTF-8 "Ÿ", among them), and both stay UTF-8 throughout.
TEST(DedicatedOperator, ChatInEveryWindows1251ByteIsUtf8OnTheConsoleAndInTheLog)
{
    TempTree dir;
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "logfile", "1"}), dir.root());
    ASSERT_TRUE(ded.WaitForOutput("------- Server Initialization -------\n")) << ded.Output();
    ScriptedClient a(0x1234, "\\name\\alpha");
    ASSERT_TRUE(a.Open(port));
    a.Connect();
    ASSERT_TRUE(RunUntil(a, [&] { return a.longestFrameRun() >= 5; }, 20000)) << ded.Output();

    std::string every;
    for (int b = 0x20; b < 0x100; b++)
        if (b != '"')
            every += (char)b;
    a.QueueCommand("say \"" + every + "\"");
    a.QueueCommand("say \"\xc5\xb8\"");
    EXPECT_TRUE(Expect(ded, a, "alpha: " + Cp1251AsUtf8(every) + "\n")) << ded.Output();
    EXPECT_TRUE(Expect(ded, a, "alpha: \xd0\x95\xd1\x91\n")) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    EXPECT_TRUE(IsValidUtf8(ded.Output()));

    std::string log;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.root()))
        if (entry.path().filename() == "tal.log")
            log = dir.ReadFile(std::filesystem::relative(entry.path(), dir.root()).string());
    EXPECT_NE(log.find("alpha: " + Cp1251AsUtf8(every) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("alpha: \xd0\x95\xd1\x91\n"), std::string::npos) << log;
    EXPECT_TRUE(IsValidUtf8(log));
}

}  // namespace

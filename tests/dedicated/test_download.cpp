// Dravik-ded serving downloads to scripted clients on loopback: requests for a map in a pak that
// is refused cost the server no reads, a very large map is sent a block at a time while the
// server answers everyone else, and a game folder with looping links starts with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/live_process.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {

namespace fs = std::filesystem;

int CountPrefix(const std::vector<std::string> &texts, const std::string &prefix)
{
    return (int)std::count_if(texts.begin(), texts.end(),
                              [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

TEST(DedicatedDownload, RequestsReadOnlyWhatIsSentAndThePlayersAreAnswered)
{
    TempTree dir("dvdl");
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
    // A map in a pak, refused as a download, and a loose map as large as maps come: both holes.
    const int32_t packedLength = 64 * 1024 * 1024;
    const int32_t pakData = 12 + 64;  // the header and one directory entry
    ASSERT_TRUE(PakBuilder().AddRawEntry("maps/packed.bsp", pakData, packedLength).Write(dir.Path("base/pak5.pak")));
    ASSERT_EQ(truncate(dir.Path("base/pak5.pak").c_str(), (off_t)pakData + packedLength), 0);
    const long long vast = 700LL * 1024 * 1024;
    ASSERT_TRUE(WriteSparseFile(dir.Path("base/maps/vast.bsp"), vast));
    // Two links that loop and a linked folder of 10,000 files.
    for (int d = 0; d < 100; d++) {
        dir.MakeDir("library/d" + std::to_string(d));
        for (int f = 0; f < 100; f++)
            std::ofstream(dir.Path("library/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt")) << f;
    }
    fs::create_directory_symlink(".", dir.Path("base/loop"));
    fs::create_directory_symlink(".", dir.Path("base/loop2"));
    fs::create_directory_symlink("../library", dir.Path("base/music"));

    const int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "allow_download", "1"}), dir.root());
    ASSERT_TRUE(ded.WaitForOutput("------- Server Initialization -------\n")) << ded.Output();
    // The walk reads a slice a frame: its line comes once it is done.
    EXPECT_TRUE(ded.WaitForOutput("left out of its file list: 2 folders reached again through links (loop"))
        << ded.Output();

    // A probe pings all along; each ping must be answered.
    ScriptedClient probe(1, "");
    ASSERT_TRUE(probe.Open(port));
    int pings = 0, lastPing = -1000;
    auto ping = [&] {
        if (ScriptedNowMs() - lastPing >= 50) {
            probe.SendOutOfBand("ping");
            pings++;
            lastPing = ScriptedNowMs();
        }
    };

    // 100 requests for the map in the pak, sent while signing on: all refused, nothing read.
    ScriptedClient asker(0x1212, "\\name\\asker");
    ASSERT_TRUE(asker.Open(port));
    const long long readBefore = ProcessReadBytes(ded.Pid());
    ASSERT_GE(readBefore, 0);
    asker.Connect();
    for (int i = 0; i < 100; i++)
        asker.QueueCommand("download maps/packed.bsp");
    EXPECT_TRUE(RunClientsUntil({&probe, &asker}, [&] {
        ping();
        return asker.downloadRefusals() >= 100 && asker.longestFrameRun() >= 5;
    }, 60000)) << asker.downloadRefusals();
    EXPECT_EQ(asker.downloadRefusals(), 100);
    EXPECT_LT(ProcessReadBytes(ded.Pid()) - readBefore, packedLength);

    // The 700 MB map, asked for by a second player while signing on: its first blocks come
    // while the probe's challenge is answered, and the server reads and holds no more than it sent.
    const long peakBefore = ded.PeakResidentKb();
    const long long readBeforeVast = ProcessReadBytes(ded.Pid());
    ScriptedClient fetcher(0x3434, "\\name\\fetcher");
    ASSERT_TRUE(fetcher.Open(port));
    fetcher.Connect();
    fetcher.QueueCommand("download maps/vast.bsp");
    probe.SendOutOfBand("getchallenge\n");
    int asked = 1;
    EXPECT_TRUE(RunClientsUntil({&probe, &asker, &fetcher}, [&] {
        ping();
        if (fetcher.downloadBlocks() == asked && asked < 5) {  // the next block once this one is in
            fetcher.QueueCommand("nextdl");
            asked++;
        }
        return fetcher.downloadBlocks() >= 5 && CountPrefix(probe.outOfBand(), "challenge ") == 1;
    }, 30000)) << fetcher.downloadBlocks() << " " << (int)fetcher.state();
    EXPECT_EQ(fetcher.downloaded().size(), 5u * 1024);
    EXPECT_EQ(fetcher.downloaded().find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(fetcher.downloadPercent(), 0);
    EXPECT_LT(ProcessReadBytes(ded.Pid()) - readBeforeVast, 16 * 1024 * 1024);
    EXPECT_LT(ded.PeakResidentKb() - peakBefore, 128 * 1024);

    const int sent = pings;
    auto answered = [&] { return CountPrefix(probe.outOfBand(), "ack") >= sent; };
    EXPECT_TRUE(RunClientsUntil({&probe, &asker, &fetcher}, answered, 10000));
    EXPECT_EQ(CountPrefix(probe.outOfBand(), "ack"), sent);
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

}  // namespace

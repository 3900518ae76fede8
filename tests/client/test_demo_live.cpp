// The game program on the sample level: a demo recorded on a listen server plays back as a
// timedemo that quits by itself, and automatic recording leaves a demo and a session log whose
// lines are JSON, pruning earlier recordings down to the number kept.
#include <gtest/gtest.h>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"

namespace {

const std::vector<std::string> kHeadless = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null"};

std::vector<std::string> Args(std::vector<std::string> extra)
{
    std::vector<std::string> args = kHeadless;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::vector<std::string> List(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct LiveDemo : testing::Test {
    void SetUp() override
    {
        ProcessResult made = RunProcess(BuildDir() + "/dvsample", {tree.root()}, tree.root());
        ASSERT_EQ(made.status, 0) << made.output;
        setenv("XDG_DATA_HOME", tree.Path("home").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        setenv("DRAVIK_NO_MSGBOX", "1", 1);
    }
    std::string Log() { return tree.ReadFile("home/DRAVIK/stdout.txt"); }
    TempTree tree{"dvdemo-live"};
};

long NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Whether the log shows, after "Recording to", the frame without a base the recorder waits for
// and then another frame: the first was written whole once the next is read.
bool RecordedAFrame(const std::string &log)
{
    size_t at = log.find("Recording to ");
    at = at == std::string::npos ? at : log.find("  delta:-1  ", at);
    return at != std::string::npos && log.find("   frame:", at) != std::string::npos;
}

}  // namespace

TEST_F(LiveDemo, RecordStopThenTimedemoQuits)
{
    // The config runs once the client is in the level and records. The recorder writes nothing
    // until a frame without a base comes (the client asks for one), which may take a few server
    // frames: the log's frame lines (cl_shownet 3) show when the demo holds one. Until then the
    // config tries every other frame to run demostop.cfg, which the test writes at that moment.
    tree.WriteFile("base/demorec.cfg",
                   "record t\nset cl_shownet 3\nalias untilstop \"exec demostop; dv_after 2 untilstop\"\nuntilstop\n");
    LiveProcess rec(BuildDir() + "/Dravik", Args({"+set", "cl_dvexecactive", "demorec", "+map", "sample"}),
                    tree.root());
    bool recorded = false;
    for (long end = NowMs() + 60000; !recorded && NowMs() < end && rec.Running(); usleep(20000))
        recorded = RecordedAFrame(Log());
    ASSERT_TRUE(recorded) << Log();
    // Written whole under another name and renamed, so that the program never reads half of it.
    tree.WriteFile("base/demostop.part",
                   "alias untilstop \"echo stopping\"\nset cl_shownet 0\nstop\ndv_after 10 quit\n");
    ASSERT_EQ(rename(tree.Path("base/demostop.part").c_str(), tree.Path("base/demostop.cfg").c_str()), 0);
    ASSERT_EQ(rec.Wait(60000), 0) << Log();
    ASSERT_TRUE(tree.Exists("user/demos/t.dm2")) << Log();
    EXPECT_NE(Log().find("Stopped demo."), std::string::npos) << Log();

    ProcessResult play = RunProcess(
        BuildDir() + "/Dravik", Args({"+set", "timedemo", "1", "+set", "cl_dvdemoquit", "1", "+demomap", "t"}),
        tree.root());
    std::string log = Log();
    EXPECT_EQ(play.status, 0) << log;
    size_t line = log.find(" frames, ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_GE(atoi(log.c_str() + log.rfind('\n', line) + 1), 1) << log;
    EXPECT_NE(log.find(" fps\n", line), std::string::npos) << log;
}

// The blocks of a demo file up to its end mark.
static int DemoBlocks(const std::string &bytes)
{
    int blocks = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); blocks++) {
        int32_t length = (int32_t)((uint32_t)(unsigned char)bytes[at] | (uint32_t)(unsigned char)bytes[at + 1] << 8 |
                                   (uint32_t)(unsigned char)bytes[at + 2] << 16 |
                                   (uint32_t)(unsigned char)bytes[at + 3] << 24);
        if (length < 0)
            break;
        at += 4 + (size_t)length;
    }
    return blocks;
}

// demomap typed while a single-player level runs ends that game: neither the old server's goodbye
// nor the game's pause under the loading page may end or hold the demo. A timedemo reads one block
// a frame, so its frame count shows the demo was read to its end, not dropped after a few blocks.
TEST_F(LiveDemo, DemomapFromARunningLevelPlaysToTheEnd)
{
    // Each config runs once the player is in the level; the recording holds about fifty server
    // frames, a block each.
    tree.WriteFile("base/demorec.cfg", "record t; dv_after t5 stop; dv_after t5.2 quit\n");
    ProcessResult rec = RunProcess(BuildDir() + "/Dravik", Args({"+set", "cl_dvexecactive", "demorec", "+map", "sample"}),
                                   tree.root());
    ASSERT_EQ(rec.status, 0) << Log();
    int blocks = DemoBlocks(tree.ReadFile("user/demos/t.dm2"));
    ASSERT_GT(blocks, 20) << Log();

    tree.WriteFile("base/demoplay.cfg", "dv_after 20 \"set timedemo 1; set cl_dvdemoquit 1; demomap t\"\n");
    ProcessResult play = RunProcess(BuildDir() + "/Dravik", Args({"+set", "cl_dvexecactive", "demoplay", "+map", "sample"}),
                                    tree.root());
    std::string log = Log();
    EXPECT_EQ(play.status, 0) << log;
    size_t demo = log.find("Demo t.dm2\n");
    ASSERT_NE(demo, std::string::npos) << log;
    std::string after = log.substr(demo);
    EXPECT_EQ(after.find("ERROR"), std::string::npos) << after;
    EXPECT_EQ(after.find("Server was killed."), std::string::npos) << after;
    EXPECT_EQ(after.find("ended"), std::string::npos) << after;
    size_t line = after.find(" frames, ");
    ASSERT_NE(line, std::string::npos) << after;
    int frames = atoi(after.c_str() + after.rfind('\n', line) + 1);
    // The blocks before the first frame (sign-on) are read before the view is drawn.
    EXPECT_GE(frames, blocks - 5) << after;
}

TEST_F(LiveDemo, AutorecordKeepsOnePairOfJsonLines)
{
    for (int i = 1; i <= 5; i++) {
        std::string base = "user/demos/auto/2020010" + std::to_string(i) + "_000000_old";
        tree.WriteFile(base + ".dm2", "x");
        tree.WriteFile(base + ".jsonl", "y");
    }
    ProcessResult run = RunProcess(BuildDir() + "/Dravik",
                                   Args({"+set", "dv_autorecord", "1", "+set", "dv_autorecord_keep", "1", "+map",
                                         "sample", "+dv_delay", "3", "quit"}),
                                   tree.root());
    ASSERT_EQ(run.status, 0) << Log();
    std::vector<std::string> names = List(tree.Path("user/demos/auto"));
    ASSERT_EQ(names.size(), 2u) << Log();
    std::string jsonl;
    for (const std::string &n : names) {
        EXPECT_EQ(n.find("_old"), std::string::npos) << n;
        if (n.size() > 6 && n.substr(n.size() - 6) == ".jsonl")
            jsonl = tree.Path("user/demos/auto/" + n);
    }
    ASSERT_FALSE(jsonl.empty());

    // Every line is one JSON object: jq fails on the first one that is not.
    ProcessResult jq = RunProcess("/bin/sh", {"-c", "jq -c . '" + jsonl + "' >/dev/null && jq -r .k '" + jsonl + "'"},
                                  tree.root());
    ASSERT_EQ(jq.status, 0) << jq.output;
    std::istringstream kinds(jq.output);
    std::vector<std::string> k;
    for (std::string line; std::getline(kinds, line);)
        k.push_back(line);
    ASSERT_GE(k.size(), 4u);
    EXPECT_EQ(k.front(), "start");
    EXPECT_EQ(k.back(), "end");
    EXPECT_NE(std::find(k.begin(), k.end(), "s"), k.end());
    EXPECT_NE(std::find(k.begin(), k.end(), "cmd"), k.end());  // the quit
}

// The crash-report thread writes the last line while the crashed main thread stands still.
TEST_F(LiveDemo, CrashEndsTheLogWithItsCause)
{
    ProcessResult run = RunProcess(BuildDir() + "/Dravik",
                                   Args({"+set", "cheats", "1", "+set", "dv_autorecord", "1", "+map", "sample",
                                         "+dv_delay", "2", "dv_crashtest", "null"}),
                                   tree.root());
    EXPECT_NE(run.status, 0);
    std::string jsonl;
    for (const std::string &n : List(tree.Path("user/demos/auto")))
        if (n.size() > 6 && n.substr(n.size() - 6) == ".jsonl")
            jsonl = tree.ReadFile("user/demos/auto/" + n);
    ASSERT_FALSE(jsonl.empty()) << Log();
    size_t last = jsonl.rfind('\n', jsonl.size() - 2);
    std::string line = jsonl.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_NE(line.find("\"k\":\"end\",\"reason\":\"crash unhandled exception c0000005\"}"), std::string::npos)
        << line;
}

// The sample game folder as the run script uses it: dvsample writes it, Dravik plays its level
// (console, bindings, sound sets) and Dravik-ded hosts deathmatch on it, where a scripted client
// walks from the start through the door into the upper room and later players start apart.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "tools/writers/eft_builder.h"
#include "support/builders/loopback.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {


TEST(SampleGame, ConsoleOpensAndClosesBindingsAreSetAndTheLevelsSoundsLoad)
{
    TempTree dir("dvsample-play");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string script;
    for (int i = 0; i < 60; i++)
        script += "wait\n";
    // Opening the console pauses the game, whose overlay looks up the pause text.
    script += "viewpos\ntoggleconsole\n";
    for (int i = 0; i < 30; i++)
        script += "wait\n";
    script += "toggleconsole\n";
    for (int i = 0; i < 30; i++)
        script += "wait\n";
    script += "bindlist\nviewpos\nquit\n";
    dir.WriteFile("base/check.cfg", script);
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "developer", "1",
                                  "+map", "sample", "+exec", "check.cfg"},
                                 dir.root(), 180);
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << out;
    for (const char *fault : {"ERROR", "Could not open string package", "Unable to exec default.cfg", "Unable to locate",
                              "isn't a valid music set name", "String package not registered"})
        EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    // The level is still up after the console closed: the view stands at the start, twice.
    EXPECT_EQ(LinesStartingWith(out, "position: 128 320 ").size(), 2u) << out;
    for (const char *line : {"W \"+forward\"\n", "S \"+back\"\n", "A \"+moveleft\"\n", "D \"+moveright\"\n",
                             "UPARROW \"+forward\"\n", "DOWNARROW \"+back\"\n", "LEFTARROW \"+left\"\n",
                             "RIGHTARROW \"+right\"\n", "MOUSE1 \"+attack\"\n", "MOUSE2 \"+altattack\"\n",
                             "SPACE \"+moveup\"\n", "C \"+movedown\"\n", "F \"+use\"\n", "1 \"weaponselect 1\"\n",
                             "MWHEELUP \"weapnext\"\n", "` \"toggleconsole\"\n", "F12 \"screenshot png\"\n",
                             "TAB \"+showscores\"\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// One session with the default settings: a level that fails to load between two good ones
// reports no load time, FIFOs among the paks are named once although the file system starts
// twice, the map checks agree, an edited effect saves into the user folder and the quit
// writes the configuration once.
TEST(SampleGame, FailedLevelFifoPaksEffectSaveAndQuitEachReportOnce)
{
    TempTree dir("dvsample-once");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    dir.WriteFile("base/maps/broken.bsp", std::string("IBSP\x26\0\0\0short", 13));
    for (const char *pak : {"base/pak1.pak", "base/extra.pak"})
        ASSERT_EQ(mkfifo(dir.Path(pak).c_str(), 0600), 0) << pak;
    dir.WriteFile("base/effects/edit.eft", BuildEft(EftVersions()));
    // Each step waits until the level before it is up (the client runs cl_dvexecactive's config
    // once it is active), so that no load is cut short by the next command.
    dir.WriteFile("base/step1.cfg", "map broken\ndisconnect\nset cl_dvexecactive step2\nmap sample\n");
    dir.WriteFile("base/step2.cfg", "fx_load edit\nfx_save copy\nquit\n");
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "cl_dvexecactive",
                                  "step1", "+map", "sample"},
                                 dir.root(), 180);
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_EQ(Count(out, "ERROR: CM_LoadMap: maps/broken.bsp"), 1u) << out;
    std::vector<std::string> times = LinesStartingWith(out, "DVLOADTIME ");
    EXPECT_EQ(times.size(), 2u) << out;
    for (const std::string &line : times)
        EXPECT_EQ(line.rfind("DVLOADTIME maps/sample.bsp ", 0), 0u) << line;
    for (const char *pak : {"./base/pak1.pak", "./base/extra.pak"})
        EXPECT_EQ(Count(out, std::string(pak) + ": not a regular file, skipped\n"), 1u) << pak << "\n" << out;
    EXPECT_EQ(out.find("local map differs"), std::string::npos) << out;
    EXPECT_NE(out.find("wrote ./user/base/effects/copy.eft ("), std::string::npos) << out;
    EXPECT_TRUE(dir.Exists("user/base/effects/copy.eft"));
    size_t lastLevel = out.rfind("DVLOADTIME ");
    ASSERT_NE(lastLevel, std::string::npos);
    EXPECT_EQ(Count(out.substr(lastLevel), "Wrote configuration to ./user/config.cfg.\n"), 1u) << out;
}

// The display mode applied as the Video page applies it (then the renderer restarts) is written
// to config.cfg, and the next start opens its window in that mode.
TEST(SampleGame, TheDisplayModeChosenIsTheOneTheNextStartOpensWith)
{
    TempTree dir("dvsample-mode");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    const std::vector<std::string> start = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null"};
    std::vector<std::string> first = start;
    first.insert(first.end(), {"+set", "menu_mode", "800x600", "+dv_vidapply", "+vid_restart", "+quit"});
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", first, dir.root(), 120);
    ASSERT_EQ(r.status, 0) << r.output;
    std::string config = dir.ReadFile("user/config.cfg");
    for (const char *line : {"r_mode \"-1\"", "r_customwidth \"800\"", "r_customheight \"600\""})
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;

    std::vector<std::string> second = start;
    second.push_back("+quit");
    r = RunProcess(BuildDir() + "/Dravik", second, dir.root(), 120);
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_NE(out.find("Drawable size: 800x600\n"), std::string::npos) << out;
}

// The dedicated server on the sample level with a mod, until a command after the level's start
// has run: its output then and its peak memory in kilobytes.
std::pair<std::string, long> ServeSampleWithMod(TempTree &dir, const char *mod, const char *deathmatch)
{
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded",
                    {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port), "+set", "game", mod, "+set",
                     "deathmatch", deathmatch, "+map", "sample"},
                    dir.root());
    ded.Write("echo level-is-up\n");
    EXPECT_TRUE(ded.WaitForOutput("level-is-up", 60000)) << ded.Output();
    long peak = ded.PeakResidentKb();
    ded.Write("quit\n");
    ded.Wait(20000);
    return {ded.Output(), peak};
}

// A mod whose level shot is 300 MB and whose deathmatch map list is 100 MB: the shot the save on
// entering the level reads and the list the deathmatch server reads each give one line naming
// the file and its bound, and the server's peak memory stays within 16 MB of a good mod's.
TEST(SampleGame, AModsHugeLevelShotAndMapListGiveOneLineEachAndCostNoMemory)
{
    TempTree dir("dvsample-huge");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    dir.WriteFile("good/maps/sample.raw", std::string(128 * 128 * 4, 'g'));
    dir.WriteFile("good/maplists/qordm.lst", "sample sample\n");
    ASSERT_TRUE(WriteSparseFile(dir.Path("huge/maps/sample.raw"), 300LL << 20));
    ASSERT_TRUE(WriteSparseFile(dir.Path("huge/maplists/qordm.lst"), 100LL << 20));
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    const struct {
        const char *deathmatch, *line;
    } cases[] = {{"0", "maps/sample.raw: 314572800 bytes where 65536 are expected; not read\n"},
                 {"1", "maplists/qordm.lst: 104857600 bytes, more than the 65536 it may have; not read\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto [good, goodPeak] = ServeSampleWithMod(dir, "good", c.deathmatch);
        auto [huge, hugePeak] = ServeSampleWithMod(dir, "huge", c.deathmatch);
        EXPECT_EQ(good.find("not read"), std::string::npos) << good;
        EXPECT_EQ(Count(huge, c.line), 1u) << huge;
        EXPECT_EQ(Count(huge, "not read"), 1u) << huge;
        ASSERT_GT(goodPeak, 0);
        EXPECT_LT(hugePeak - goodPeak, 16 * 1024) << "kB more at the peak than the good mod's " << goodPeak;
    }
}

// The yaw of the move from one point to another, in the command's 65536ths of a turn.
int16_t YawTowards(const int16_t origin[3], float x, float y)
{
    double yaw = std::atan2(y - origin[1] / 8.0, x - origin[0] / 8.0) * 180 / M_PI;
    return (int16_t)std::lrint(yaw * 65536 / 360);
}

TEST(SampleGame, DeathmatchStartsAClientWalksThroughTheDoorUpstairsAndPlayersStartApart)
{
    TempTree dir("dvsample-dm");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    int port = FreeLoopbackPort();
    // The map list comes from the sample's own pak: nothing is added beside it.
    LiveProcess ded(BuildDir() + "/Dravik-ded",
                    {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port), "+set", "developer", "1", "+set",
                     "maxclients", "4", "+set", "deathmatch", "1", "+map", "sample"},
                    dir.root());
    ASSERT_TRUE(ded.WaitForOutput("------- Server Initialization -------\n")) << ded.Output();
    ASSERT_TRUE(ded.WaitForOutput("deathmatch spots\n")) << ded.Output();
    EXPECT_EQ(ded.Output().find("qordm.lst"), std::string::npos) << ded.Output();

    ScriptedClient a(0x1111, "\\name\\walker");
    ASSERT_TRUE(a.Open(port));
    a.Connect();
    ASSERT_TRUE(RunClientsUntil({&a}, [&] { return a.longestFrameRun() >= 5; }, 30000)) << ded.Output();
    EXPECT_EQ(a.origin()[0], 128 * 8);
    EXPECT_EQ(a.origin()[1], 320 * 8);

    // Across the hall to the doorway, past the open door, up the stairs into the upper room.
    const float route[][2] = {{560, 320}, {720, 320}, {980, 320}};
    float highestX = 0;
    for (const auto &point : route) {
        bool reached = RunClientsUntil(
            {&a},
            [&] {
                UserCmd move{};
                move.msec = 100;
                move.forwardMove = 250;
                move.angles[1] = YawTowards(a.origin(), point[0], point[1]);
                a.SetMove(move);
                highestX = std::max(highestX, a.origin()[0] / 8.f);
                return std::hypot(a.origin()[0] / 8.0 - point[0], a.origin()[1] / 8.0 - point[1]) < 24;
            },
            20000);
        ASSERT_TRUE(reached) << "stuck at " << a.origin()[0] / 8 << " " << a.origin()[1] / 8 << " " << a.origin()[2] / 8
                             << " on the way to " << point[0] << " " << point[1];
    }
    UserCmd stop{};
    stop.msec = 100;
    a.SetMove(stop);
    ASSERT_TRUE(Settled(a, {&a}, [&] { return std::vector<int>{a.origin()[0], a.origin()[1], a.origin()[2]}; }));
    EXPECT_GT(a.origin()[0] / 8, 940);
    EXPECT_NEAR(a.origin()[2] / 8.0, 88, 1) << "standing on the upper floor";

    // Two more players: each starts on a spot of its own, none on another player.
    ScriptedClient b(0x2222, "\\name\\second"), c(0x3333, "\\name\\third");
    ASSERT_TRUE(b.Open(port));
    ASSERT_TRUE(c.Open(port));
    b.Connect();
    c.Connect();
    ASSERT_TRUE(RunClientsUntil({&a, &b, &c}, [&] { return b.longestFrameRun() >= 5 && c.longestFrameRun() >= 5; }, 30000))
        << ded.Output();
    RunClientsUntil({&a, &b, &c},
             [&] {
                 ded.WaitForOutput("game: ClientBegin 3 ", 10);  // reads what the server printed meanwhile
                 return LinesStartingWith(ded.Output(), "game: ClientBegin ").size() >= 3;
             },
             10000);
    std::vector<std::string> begins = LinesStartingWith(ded.Output(), "game: ClientBegin ");
    std::set<std::string> starts;
    for (const std::string &line : begins)
        starts.insert(line.substr(line.find(" at ")));
    EXPECT_EQ(begins.size(), 3u) << ded.Output();
    EXPECT_EQ(starts.size(), 3u) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

}  // namespace

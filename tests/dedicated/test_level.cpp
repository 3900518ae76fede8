// Dravik-ded on the sample folder: a level of the stand-in game spawns, frames run, and the
// trace-test command answers on the level's world.
#include <gtest/gtest.h>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"

namespace {

}  // namespace

TEST(DedicatedLevel, SampleLevelRunsWithTheStandInGame)
{
    TempTree dir;
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(dir.Exists("base/pak0.pak"));
    // The probe and the quit are delayed commands: they run while the level is up.
    ProcessResult r = RunProcess(BuildDir() + "/Dravik-ded",
                                 {"+set", "developer", "1", "+dv_delay", "1", "sv_tracetest 128 320 24", "+dv_delay",
                                  "1.5", "quit", "+map", "sample"},
                                 dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("------- Server Initialization -------\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("game: SpawnEntities sample: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  position z 24.125: allsolid 0 startsolid 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  box sweep down from z 64.000: fraction "), std::string::npos) << r.output;

    ProcessResult bad = RunProcess(BuildDir() + "/Dravik-ded", {"+map", "../sample;quit", "+quit"}, dir.root());
    EXPECT_NE(bad.output.find("is not a level name"), std::string::npos) << bad.output;
    EXPECT_EQ(bad.output.find("Server Initialization"), std::string::npos) << bad.output;
}

// An operator's script with nobody on the server: lines piped at start-up run once the level
// is up, a level string that names no level keeps the running one, and the lines after a
// level change run without waiting for a player.
TEST(DedicatedLevel, ScriptRunsWithNobodyOn)
{
    TempTree dir;
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    LiveProcess ded(BuildDir() + "/Dravik-ded", {"+map", "sample"}, dir.root());
    ASSERT_TRUE(ded.Write("echo hi\nstatus\n"));  // long before the first frame reads it
    ASSERT_TRUE(ded.WaitForOutput("map              : sample\n")) << ded.Output();
    std::string out = ded.Output();
    size_t up = out.find("-------------------------------------\n"), hi = out.find("hi \n");
    ASSERT_NE(up, std::string::npos) << out;
    EXPECT_LT(up, hi) << out;
    EXPECT_LT(hi, out.find("map              : sample\n")) << out;
    EXPECT_EQ(out.find("Cmd_RemoveCommand"), std::string::npos) << out;

    ASSERT_TRUE(ded.Write("map *\nmap $\necho kept\n"));
    ASSERT_TRUE(ded.WaitForOutput("kept \n")) << ded.Output();
    EXPECT_EQ(Count(ded.Output(), "Can't find maps/.bsp\n"), 2u) << ded.Output();
    EXPECT_EQ(Count(ded.Output(), "------- Server Initialization -------\n"), 1u) << ded.Output();

    ASSERT_TRUE(ded.Write("map sample\necho done\n"));
    ASSERT_TRUE(ded.WaitForOutput("done \n")) << ded.Output();
    out = ded.Output();
    EXPECT_EQ(Count(out, "------- Server Initialization -------\n"), 2u) << out;
    EXPECT_LT(out.rfind("-------------------------------------\n"), out.find("done \n")) << out;

    ASSERT_TRUE(ded.Write("quit\n"));
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

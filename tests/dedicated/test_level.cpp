// Dravik-ded on the sample folder: a level of the stand-in game spawns, frames run, and the
// trace-test command answers on the level's world.
#include <gtest/gtest.h>

#include "support/builders/pak_builder.h"
#include "support/process.h"

TEST(DedicatedLevel, SampleLevelRunsWithTheStandInGame)
{
    TempTree dir;
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(dir.Exists("base/pak0.pak"));
    // Commands after +map wait for a client's sign-on, so the probe and the quit are delayed.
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

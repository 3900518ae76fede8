// A new single-player game on the sample in the game program: the save made on entering the
// level loads back as the level entered afresh, whichever way the load starts (the load command,
// quickload with no quick save, a key bound to load), and the game runs on afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

struct Position {
    int x = 0, y = 0, z = 0;
};

std::vector<Position> Positions(const std::string &out)
{
    std::vector<Position> list;
    for (const std::string &line : LinesStartingWith(out, "position: ")) {
        Position p;
        if (sscanf(line.c_str(), "position: %d %d %d", &p.x, &p.y, &p.z) == 3)
            list.push_back(p);
    }
    return list;
}

// One stage: once the player is in, note where the view stands and whether the game is paused,
// walk forward a while, note the place again, mark the stage's end and run what comes next.
std::string Stage(const std::string &marker, const std::string &next)
{
    return "dv_after 20 \"viewpos; paused; +forward\"\n"
           "dv_after 50 \"-forward; viewpos; echo " + marker + "; " + next + "\"\n";
}

TEST(SampleLoad, TheEnteringSaveLoadsAtTheStartAndTheGameRunsOnByEveryRoute)
{
    TempTree dir("dvsample-loadroutes");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    // Each stage's config runs once the client is active again after the load before it.
    dir.WriteFile("base/stage1.cfg", Stage("dv-stage-new", "load auto; set cl_dvexecactive stage2"));
    dir.WriteFile("base/stage2.cfg", Stage("dv-stage-load", "quickload; set cl_dvexecactive stage3"));
    dir.WriteFile("base/stage3.cfg", "bind k \"load auto\"\n" +
                                         Stage("dv-stage-quickload", "set cl_dvexecactive stage4; dv_keyevent k"));
    dir.WriteFile("base/stage4.cfg", Stage("dv-stage-key", "quit"));
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "cl_maxfps", "30", "+set", "vid_maxfps", "30",
                                  "+set", "cl_dvexecactive", "stage1", "+map", "sample"},
                                 dir.root(), 180);
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "Loading game \"auto\"...\n"), 3) << out;
    EXPECT_EQ(Count(out, "Done.\n"), 3) << out;

    // Per stage: the view at the level's start, the game not paused, then a walk away from it.
    const char *markers[] = {"dv-stage-new", "dv-stage-load", "dv-stage-quickload", "dv-stage-key"};
    size_t from = 0;
    Position start;
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(markers[i]);
        size_t end = out.find(std::string(markers[i]) + " \n", from);
        ASSERT_NE(end, std::string::npos) << out;
        std::string stage = out.substr(from, end - from);
        from = end;
        std::vector<Position> seen = Positions(stage);
        ASSERT_EQ(seen.size(), 2u) << stage;
        if (i == 0)
            start = seen[0];
        EXPECT_EQ(start.x, 128);
        EXPECT_EQ(start.y, 320);
        EXPECT_EQ(seen[0].x, start.x) << stage;
        EXPECT_EQ(seen[0].y, start.y) << stage;
        EXPECT_EQ(seen[0].z, start.z) << "the view at eye height\n" << stage;
        EXPECT_GT(seen[1].x, start.x + 32) << "walked away\n" << stage;
        EXPECT_EQ(Count(stage, "\"paused\" is \"0\""), 1) << stage;
    }
}

}  // namespace

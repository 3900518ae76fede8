// The game program on the sample level: the first frame drawn after a level starts, by every
// road into it (a new map, a load, a quick load, a demo of the level), is drawn from the
// player's eye, where the view stays while the player stands still.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"

namespace {

const int FIRST_FRAMES = 6;

struct Position {
    int x = 0, y = 0, z = 0;
};

// The "viewpos" lines between the marker's echo and the next marker ("dv-" at a line's start).
std::vector<Position> PositionsAfter(const std::string &log, const std::string &marker)
{
    std::vector<Position> list;
    size_t at = log.find(marker + " \n");
    if (at == std::string::npos)
        return list;
    size_t end = log.find("\ndv-", at + marker.size());
    for (const std::string &line : LinesStartingWith(log.substr(at, end - at), "position: ")) {
        Position p;
        if (sscanf(line.c_str(), "position: %d %d %d", &p.x, &p.y, &p.z) == 3)
            list.push_back(p);
    }
    return list;
}

// A stage's script: once the client is in the level, the view of each of the first frames
// drawn, then what comes next, the given frames later.
std::string Stage(const std::string &marker, const std::string &next, int later = 1)
{
    std::string script = "echo " + marker + "\n";
    for (int frame = 1; frame <= FIRST_FRAMES; frame++)
        script += "dv_after " + std::to_string(frame) + " viewpos\n";
    return script + "dv_after " + std::to_string(FIRST_FRAMES + later) + " \"" + next + "\"\n";
}

}  // namespace

TEST(ViewAtLevelStart, FirstFrameIsAtTheEyeAfterMapLoadQuickloadAndDemo)
{
    TempTree tree("dvview-start");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(tree));
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", tree.Path("home").c_str());
    // Each stage runs once the client is in the level again (a level change's commands run
    // before the next stage is named). The new level records a demo of itself and notes where
    // the view stands once settled.
    tree.WriteFile("base/viewmap.cfg",
                   "record vstart\n" +
                       Stage("dv-first-map", "echo dv-settled; viewpos; stop; load auto; set cl_dvexecactive viewload", 20));
    tree.WriteFile("base/viewload.cfg", Stage("dv-first-load", "quickload; set cl_dvexecactive viewquick"));
    tree.WriteFile("base/viewquick.cfg",
                   Stage("dv-first-quickload", "demomap vstart; set cl_dvexecactive viewdemo"));
    tree.WriteFile("base/viewdemo.cfg", Stage("dv-first-demo", "quit"));
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set",
                                  "cl_dvexecactive", "viewmap", "+map", "sample"},
                                 tree.root(), 180);
    std::string log = tree.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << log;

    // The sample's start spot stands at z 24; the standing eye is 35 above it.
    std::vector<Position> settled = PositionsAfter(log, "dv-settled");
    ASSERT_EQ(settled.size(), 1u) << log;
    EXPECT_EQ(settled[0].z, 24 + 35) << log;
    for (const char *marker : {"dv-first-map", "dv-first-load", "dv-first-quickload", "dv-first-demo"}) {
        SCOPED_TRACE(marker);
        std::vector<Position> first = PositionsAfter(log, marker);
        ASSERT_EQ(first.size(), (size_t)FIRST_FRAMES) << log;
        int drawn = 0;
        for (const Position &p : first) {
            if (!p.x && !p.y && !p.z)
                continue;  // no view was made yet: the frame showed none of the level
            drawn++;
            EXPECT_EQ(p.x, settled[0].x) << log;
            EXPECT_EQ(p.y, settled[0].y) << log;
            EXPECT_EQ(p.z, settled[0].z) << "a frame drawn below the eye\n" << log;
        }
        EXPECT_GT(drawn, 0) << log;
    }
}

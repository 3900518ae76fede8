// A mapper relights the sample level: dvlight reads it from the sample's pak, finds a fit of its
// light entities that explains the level's lightmap, and writes a relit map that the dedicated
// server then loads and spawns.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/builders/loopback.h"
#include "support/builders/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

// The line of the output that starts with the prefix ("" when none).
std::string Line(const std::string &output, const std::string &prefix)
{
    for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1))
        if (at == 0 || output[at - 1] == '\n')
            return output.substr(at, output.find('\n', at) - at);
    return "";
}

TEST(SampleRelight, DvlightExplainsTheSampleLightmapAndTheRelitMapLoads)
{
    TempTree dir("dvsample-relight");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    dir.MakeDir("base/maps");  // the sample's maps lie in its pak; the relit one goes beside it

    std::vector<std::string> args = {"-map", "maps/sample.bsp", "-base", dir.Path("base"), "-out", dir.Path("sample.dvl"),
                                     "-outbsp", dir.Path("base/maps/relit.bsp"), "-threads", "2", "-ss", "2", "-bounce", "16"};
    ProcessResult lit = RunProcess(BuildDir() + "/dvlight", args, dir.root(), 240);
    ASSERT_EQ(lit.status, 0) << lit.output;
    std::string loaded = Line(lit.output, "loaded: ");
    EXPECT_NE(loaded.find(" 7 point lights"), std::string::npos) << loaded;
    double w[6], r2 = -1e9, mae = 0;
    std::string fit = Line(lit.output, "fit 2 ");
    ASSERT_EQ(sscanf(fit.c_str(), "fit 2  point %lf surf %lf sun %lf sky %lf spot %lf bounce %lf   R2 %lf MAE %lf", &w[0],
                     &w[1], &w[2], &w[3], &w[4], &w[5], &r2, &mae),
              8)
        << lit.output;
    EXPECT_GT(r2, 0.5) << fit;
    EXPECT_GT(w[0], 0) << "the point lights carry the light";
    ASSERT_TRUE(dir.Exists("base/maps/relit.bsp")) << lit.output;

    LiveProcess ded(BuildDir() + "/Dravik-ded",
                    {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(FreeLoopbackPort()), "+set", "developer",
                     "1", "+set", "deathmatch", "1", "+map", "relit"},
                    dir.root());
    ASSERT_TRUE(ded.WaitForOutput("game: SpawnEntities relit: ", 30000)) << ded.Output();
    ASSERT_TRUE(ded.WaitForOutput("deathmatch spots\n")) << ded.Output();
    EXPECT_NE(Line(ded.Output(), "game: SpawnEntities relit: ").find(", 10 deathmatch spots"), std::string::npos)
        << ded.Output();
}

}  // namespace

// A mapper relights the sample level: dvlight reads it from the sample's pak, finds a fit of its
// light entities that explains the level's lightmap, and writes a relit map that the dedicated
// server then loads and spawns.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/writers/bsp_builder.h"
#include "support/builders/loopback.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/scoped_env.h"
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

// The sample map as a plain file: dvlight refuses to write over it through "-out" or "-outbsp",
// and refuses it with its lighting lump emptied (a map compiled without a light pass), writing
// nothing, before any pass.
TEST(SampleRelight, TheMapIsNeverWrittenOverNorRelitWithoutLighting)
{
    TempTree dir("dvsample-relight-refused");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::string map = PakFileData(dir.ReadFile("base/pak0.pak"), "maps/sample.bsp");
    ASSERT_GT(map.size(), 1000u);
    std::string unlit = map;
    bsp::PutLong(unlit, 12 + 8 * 7, 0);  // the lighting lump's length
    dir.WriteFile("sample.bsp", map);
    dir.WriteFile("unlit.bsp", unlit);
    const struct {
        std::vector<std::string> args;
        const char *line;
    } cases[] = {
        {{"-map", "sample.bsp", "-out", "sample.bsp"}, "dvlight: the output sample.bsp would write over sample.bsp"},
        {{"-map", "sample.bsp", "-out", "s.dvl", "-outbsp", "sample.bsp"}, "dvlight: the output sample.bsp would"},
        {{"-map", "unlit.bsp", "-out", "u.dvl", "-outbsp", "u.bsp"},
         "dvlight: the map has no lighting to learn from (its lighting lump is empty"},
    };
    for (const auto &c : cases) {
        ProcessResult r = RunProcess(BuildDir() + "/dvlight", c.args, dir.root(), 240);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
        EXPECT_TRUE(dir.ReadFile("sample.bsp") == map && dir.ReadFile("unlit.bsp") == unlit) << r.output;
        EXPECT_FALSE(dir.Exists("s.dvl") || dir.Exists("u.dvl") || dir.Exists("u.bsp")) << r.output;
    }
}

// The README's relighting commands, run as written from a source folder (an empty stand-in, so
// that anything they leave there shows) with a home of the reader's own and the programs from
// this build: they exit 0, the relit map they write loads with the command the README gives for
// it, and the source folder stays as it was. Run twice, as a reader does.
TEST(SampleRelight, TheReadmeCommandsRunAsWritten)
{
    std::string readme = ReadHostFile(std::string(DV_SOURCE_DIR) + "/README.md");
    size_t section = readme.find("## Relighting a map with dvlight");
    ASSERT_NE(section, std::string::npos);
    size_t start = readme.find("```sh\n", section), end = readme.find("```\n", start + 6);
    ASSERT_NE(end, std::string::npos);
    std::string block = readme.substr(start + 6, end - start - 6), run, play, settings;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        for (size_t at; (at = line.find("build/run/")) != std::string::npos;)
            line.replace(at, 10, BuildDir() + "/");
        const std::string then = "# then play it: ";
        if (line.rfind(then, 0) == 0)
            play = line.substr(then.size());
        else
            run += line + "\n";
        if (line.find('=') != std::string::npos && line.find(' ') == std::string::npos)
            settings += line + "\n";  // "work=...", for the command that plays the map
    }
    ASSERT_FALSE(play.empty()) << block;

    TempTree home("dvreadme-home"), source("dvreadme-source");
    ScopedEnv env;
    env.Set("HOME", home.root().c_str());
    for (int pass = 0; pass < 2; pass++) {
        ProcessResult r = RunProcess("/bin/sh", {"-ec", run}, source.root(), 600);
        ASSERT_EQ(r.status, 0) << run << r.output;
    }
    EXPECT_TRUE(home.Exists("dvwork/base/maps/relit.bsp"));
    EXPECT_TRUE(home.Exists("dvwork/sample.dvl"));

    // Played on loopback only, with the spawn lines printed.
    std::string extra = " +set ip 127.0.0.1 +set port " + std::to_string(FreeLoopbackPort()) + " +set developer 1 ";
    size_t map = play.find(" +map ");
    ASSERT_NE(map, std::string::npos) << play;
    play.insert(map, extra);
    {
        LiveProcess ded("/bin/sh", {"-c", settings + "exec " + play}, source.root());
        EXPECT_TRUE(ded.WaitForOutput("game: SpawnEntities relit: ", 60000)) << play << "\n" << ded.Output();
    }
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(source.root()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the source folder: " << testing::PrintToString(left);
}

}  // namespace

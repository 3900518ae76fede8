// dvsample's command line and its pak on disk: a switch is answered with the usage (status 2, as
// dvlight's usage errors), never taken for the folder to write; a pak0.pak that dvsample did not
// write is left as it is unless --force is given; its own pak is replaced whole through a
// temporary name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/builders/pak_builder.h"
#include "support/process.h"

namespace {

TEST(SampleWriter, SwitchesAndWrongCountsPrintTheUsage)
{
    TempTree dir("dvsample-args");
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {}, {"a", "b"}, {"--force"},
                                          {"--force", "-h"}, {"--forced", "a"}}) {
        ProcessResult r = RunProcess(BuildDir() + "/dvsample", args, dir.root());
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output.rfind("usage: dvsample [--force] <folder>\n", 0), 0u) << r.output;
    }
    EXPECT_FALSE(dir.Exists("-h") || dir.Exists("--help") || dir.Exists("a") || dir.Exists("--force"));
}

TEST(SampleWriter, ReplacesOnlyAPakItWrote)
{
    const struct {
        const char *name;
        std::string pak;  // what base/pak0.pak holds before the run
        bool replaced;
    } cases[] = {
        {"a game's own archive", PakBuilder().Add("maps/base1.bsp", "IBSP").Add("default.cfg", "").Build(), false},
        {"one file not of the sample's beside its own", PakBuilder().Add("default.cfg", "").Add("mine.txt", "").Build(),
         false},
        {"a mod's small pak, its names among the sample's",
         PakBuilder().Add("default.cfg", "bind x y\n").Add("pics/conback.tga", "").Build(), false},
        {"no pak at all", "a person's notes\n", false},
        {"an empty pak", PakBuilder().Build(), false},
        {"a pak with dvsample's mark", PakBuilder().Add("DVSAMPLE.TXT", "").Add("mine.txt", "").Build(), true},
        {"an older sample pak, without the mark",
         PakBuilder().Add("maps/sample.bsp", "old").Add("default.cfg", "").Build(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("dvsample-own");
        dir.WriteFile("base/pak0.pak", c.pak);
        ProcessResult r = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
        std::string after = dir.ReadFile("base/pak0.pak");
        if (!c.replaced) {
            EXPECT_EQ(r.status, 1) << r.output;
            std::string said = "dvsample: " + dir.Path("base/pak0.pak") + " is left as it is: ";
            EXPECT_EQ(r.output.rfind(said, 0), 0u) << r.output;
            said = "(dvsample --force " + dir.root() + " replaces it)\n";
            EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
            EXPECT_TRUE(after == c.pak);
            r = RunProcess(BuildDir() + "/dvsample", {"--force", dir.root()}, dir.root());
            after = dir.ReadFile("base/pak0.pak");
        }
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(PakFileData(after, "maps/sample.bsp").empty());
        EXPECT_FALSE(PakFileData(after, "dvsample.txt").empty());
        // Nothing but the pak: no temporary file stays behind.
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(dir.Path("base")))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"pak0.pak"});
    }
}

TEST(SampleWriter, APakBeingReadIsReplacedNotRewrittenInPlace)
{
    // A reader that opened the old pak keeps reading the old bytes: the new pak is a new file.
    TempTree dir("dvsample-rename");
    ASSERT_EQ(RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root()).status, 0);
    struct stat before, after;
    ASSERT_EQ(stat(dir.Path("base/pak0.pak").c_str(), &before), 0);
    ASSERT_EQ(RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root()).status, 0);
    ASSERT_EQ(stat(dir.Path("base/pak0.pak").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_size, after.st_size);
}

}  // namespace

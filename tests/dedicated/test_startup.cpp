// Dravik-ded as a process: start-up, exits, configs and the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/writers/pak_builder.h"
#include "support/process.h"

static ProcessResult RunDed(const TempTree &dir, const std::vector<std::string> &args)
{
    return RunProcess(BuildDir() + "/Dravik-ded", args, dir.root());
}

TEST(DedicatedStartup, BootsLogsAndQuits)
{
    TempTree dir;
    ProcessResult r = RunDed(dir, {"-nostart", "+set", "logfile", "1", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("DRAVIK V0.2.3 (build 0.2.3)"), std::string::npos);
    EXPECT_NE(r.output.find("====== Talon Reach Initialized ======"), std::string::npos);
    std::string log = dir.ReadFile("user/tal.log");
    EXPECT_NE(log.find("====== Talon Reach Initialized ======"), std::string::npos) << log;
}

// Under a user directory near the path limit the log name is never cut short: the log is
// written whole or not at all, and no file appears under a shortened name.
TEST(DedicatedStartup, LogUnderLongUserDirectory)
{
    TempTree dir;
    std::string user = dir.root() + "/" + std::string(200, 'u') + "/";
    user += std::string(250 - user.size(), 'v');
    ProcessResult r = RunDed(dir, {"-nostart", "+set", "user", user, "+set", "logfile", "1", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto &entry : std::filesystem::directory_iterator(user))
        EXPECT_EQ(entry.path().filename(), "tal.log");
}

// Help asked for is an answer on standard output, status 0, not an error.
TEST(DedicatedStartup, HelpSwitchPrintsUsage)
{
    TempTree dir;
    for (const char *sw : {"--help", "-H", "/?"}) {
        ProcessResult r = RunProcessStdout(BuildDir() + "/Dravik-ded", {sw}, dir.root());
        EXPECT_EQ(r.status, 0) << sw;
        EXPECT_NE(r.output.find("Most interesting commandline arguments:"), std::string::npos) << sw;
        EXPECT_EQ(r.output.find("Initialized"), std::string::npos) << sw;
    }
}

TEST(DedicatedStartup, RejectedEarlySwitches)
{
    TempTree dir;
    dir.WriteFile("afile", "x");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-datadir"}, "-datadir needs an argument"},
        {{"-datadir", "nowhere"}, "-datadir nowhere could not be found"},
        {{"-datadir", "afile"}, "-datadir afile is not a directory"},
        {{"-cfgdir"}, "-cfgdir needs an argument"},
    };
    for (const Case &c : cases) {
        ProcessResult r = RunDed(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// Command-line "+set" values beat config.cfg; "+<command>" runs after start-up.
TEST(DedicatedStartup, ConfigOrderAndCommands)
{
    TempTree dir;
    // A client's bindings in the config do nothing here and say nothing.
    dir.WriteFile("base/config.cfg", "unbindall\nbind x +attack\nset hostname fromconfig\nset sv_maplist fromconfig\n"
                                     "bindlist\nunbind x\n");
    dir.WriteFile("base/default.cfg", "set hostname fromdefault\nset timelimit 7\n");
    ProcessResult r = RunDed(dir, {"+set", "hostname", "fromcmdline", "+echo", "H=$hostname",
                                   "M=$sv_maplist", "T=$timelimit", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("H=fromcmdline M=fromconfig T=7"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("bind"), std::string::npos) << r.output;
}

// The folders given with "+set" take effect without a word against them.
TEST(DedicatedStartup, FolderSetsTakeEffectQuietly)
{
    TempTree dir;
    dir.WriteFile("work/base/default.cfg", "echo default from the work folder\n");
    ProcessResult r = RunDed(dir, {"-nostart", "+set", "basedir", dir.Path("work"), "+set", "user",
                                   dir.Path("work/user"), "+set", "logfile", "1", "+echo", "B=$basedir U=$user",
                                   "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("default from the work folder"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("B=" + dir.Path("work") + " U=" + dir.Path("work/user")), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("write protected"), std::string::npos) << r.output;
    EXPECT_NE(dir.ReadFile("work/user/tal.log").find("Initialized"), std::string::npos);
}

TEST(DedicatedStartup, FatalErrorExitsOne)
{
    TempTree dir;
    ProcessResult r = RunDed(dir, {"-nostart", "+error", "boom"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error: boom"), std::string::npos) << r.output;
}

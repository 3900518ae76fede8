// Dravik-ded as a process: the operator's filter commands and string packages.
#include <gtest/gtest.h>

#include "tools/writers/sp_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/process.h"

// Runs the dedicated server as a child process inside a temporary tree, with its console commands
// passed as arguments. Each run ends itself with a final +quit, after which the tests check the
// exit status, the output and the files left in the tree.
static ProcessResult RunDed(const TempTree &dir, const std::vector<std::string> &args)
{
    return RunProcess(BuildDir() + "/Dravik-ded", args, dir.root());
}

TEST(DedicatedAdmin, FilterListAndWrite)
{
    TempTree dir;
    ProcessResult r = RunDed(dir, {"-nostart", "+set", "deathmatch", "1", "+filter_add", "10.0.0.5", "+filter_list",
                                   "+filter_write", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Filter list:\n 10.  0.  0.  5\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Writing TAL RETAIL/listip.cfg.\n"), std::string::npos) << r.output;
    std::string cfg = dir.ReadFile("TAL RETAIL/listip.cfg");
    // The leading line feed requires the entry to start a line of its own, below the filterban
    // setting that opens the file.
    EXPECT_NE(cfg.find("\nFilter_add 10.0.0.5\n"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.rfind("set filterban ", 0), 0u) << cfg;
}

TEST(DedicatedAdmin, StringPackagesFromTheGameFolder)
{
    TempTree dir;
    dir.WriteFile("base/strip/general.spe",
              SpBuilder().Id(1).Reference("GEN").Entry(5).EntryRef("HI").Text("ENGLISH", "hello").Build());
    // No command names this package, yet the bare dv_strings must list it as 02.
    dir.WriteFile("base/strip/str_server.sp", SpBuilder().Id(2).Build());
    dir.WriteFile("base/t.cfg", "dv_strings +general 0x0105 GEN_HI\ndv_strings\n");  // "+" would split a command line
    ProcessResult r = RunDed(dir, {"-nostart", "+exec", "t.cfg", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Could not open string package"), std::string::npos) << r.output;
    // The number joins package ID 1 and entry 5 as 0x0105, and the name joins the references GEN
    // and HI, so both lookups reach the same text.
    EXPECT_NE(r.output.find("general: ID 01\n0105: \"hello\" flags 00\nGEN_HI: \"hello\"\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("02 str_server           "), std::string::npos) << r.output;
}

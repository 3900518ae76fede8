#include "support/sample_server.h"

#include <gtest/gtest.h>

void WriteSampleFolder(TempTree &dir)
{
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(dir.Exists("base/pak0.pak"));
}

ProcessResult MakeSampleGame(TempTree &dir)
{
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    dir.WriteFile("base/maplists/qordm.lst", "sample sample\n");  // deathmatch wants its map list
    return made;
}

std::vector<std::string> SampleServerArgs(int port, const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port),
                                     "+set", "deathmatch", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "sample"});
    return args;
}

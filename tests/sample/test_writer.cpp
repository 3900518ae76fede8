// dvsample's command line: a switch is answered with the usage (status 2, as dvlight's usage
// errors), never taken for the folder to write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builders/pak_builder.h"
#include "support/process.h"

namespace {

TEST(SampleWriter, SwitchesAndWrongCountsPrintTheUsage)
{
    TempTree dir("dvsample-args");
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {}, {"a", "b"}}) {
        ProcessResult r = RunProcess(BuildDir() + "/dvsample", args, dir.root());
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output.rfind("usage: dvsample <folder>\n", 0), 0u) << r.output;
    }
    EXPECT_FALSE(dir.Exists("-h") || dir.Exists("--help") || dir.Exists("a"));
}

}  // namespace

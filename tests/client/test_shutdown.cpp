// Client shutdown: it writes config.cfg once and a second entry only prints.
#include <gtest/gtest.h>

#include "client_harness.h"
#include "core/com_args.h"
#include "core/files/files.h"
#include "support/builders/pak_builder.h"

TEST(ClientShutdown, WritesConfigOnceThenRefusesToRecurse)
{
    TempTree tree("clshut");
    ClientEnvironment env;
    env.SetUp();
    StartFilesystemOn(tree);
    Cvar_Set("name", "Warden");

    testing::internal::CaptureStdout();
    CL_Shutdown();
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.find("recursive shutdown"), std::string::npos);
    std::string config = tree.ReadFile("user/config.cfg");
    EXPECT_NE(config.find("set name \"Warden\""), std::string::npos) << config;
    EXPECT_EQ(CL_ClientEntityCount(), 0);

    std::remove(tree.Path("user/config.cfg").c_str());
    testing::internal::CaptureStdout();
    CL_Shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "recursive shutdown\n");
    EXPECT_FALSE(tree.Exists("user/config.cfg"));
    FS_Shutdown();
    Com_InitArgv(0, nullptr);
}

// Client shutdown: it writes config.cfg once, empties the model stub's file cache and prints no
// complaint of its own; a second entry only prints.
#include <gtest/gtest.h>

#include "client_harness.h"
#include "core/com_args.h"
#include "core/files/files.h"
#include "marrow/stub.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"

TEST(ClientShutdown, WritesConfigOnceThenRefusesToRecurse)
{
    TempTree tree("clshut");
    tree.WriteFile("base/Marrow/cached.msq", "one");
    ClientEnvironment env;
    env.SetUp();
    StartFilesystemOn(tree);
    Cvar_Set("name", "Warden");
    char *data = nullptr;
    ASSERT_EQ(marrow::StubLoadCachedFile("Marrow/cached.msq", &data), 3);
    tree.WriteFile("base/Marrow/cached.msq", "two");

    PrintCapture printed;
    testing::internal::CaptureStdout();
    CL_Shutdown();
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.find("recursive shutdown"), std::string::npos);
    EXPECT_FALSE(printed.contains("Cmd_RemoveCommand")) << printed.text();
    ASSERT_EQ(marrow::StubLoadCachedFile("Marrow/cached.msq", &data), 3);
    EXPECT_EQ(std::string(data, 3), "two") << "the cache was emptied: the file is read again";
    marrow::StubPurgeFiles();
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

// Client shutdown: it writes config.cfg once, empties the model stub's file cache and prints no
// complaint of its own; a second entry only prints. A quit signal ends a shutdown that waits; the
// same signal delivered twice at once is one quit.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "client_harness.h"
#include "core/com_args.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "marrow/stub.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"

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

// Whatever step of the shutdown waits, the first quit signal ends the program. The quit comes
// from the program itself (the console here; the window's loss or the menu alike), and the test
// switch makes the shutdown wait as a step that never returns would.
TEST(ClientShutdown, AQuitSignalEndsAShutdownThatWaits)
{
    TempTree dir("clshutwait");
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
    env.Set("DRAVIK_TEST_SHUTDOWN_WAITS", "1");
    LiveProcess dravik(BuildDir() + "/Dravik", {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+quit"},
                       dir.root());
    ASSERT_TRUE(AwaitClientLog(dir, "shutting down", 60000)) << dravik.Output();
    dravik.Signal(SIGTERM);
    EXPECT_EQ(dravik.Wait(60000), 128 + SIGTERM) << dravik.Output();  // the bound of a hang
    std::string said = dravik.Output() + dir.ReadFile("home/DRAVIK/stderr.txt");
    EXPECT_NE(said.find("A quit signal during shutdown: ending now.\n"), std::string::npos) << said;
}

// `timeout -s TERM` sends TERM to the game and then to its process group: that is one quit, which
// writes config.cfg and ends with status 0. The same signal once the moment has passed is a
// person's second and ends a shutdown that waits at once.
TEST(ClientShutdown, ATermToTheGameAndItsGroupIsOneQuit)
{
    TempTree dir("clshutgroup");
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
    const std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null"};
    {
        LiveProcess dravik(BuildDir() + "/Dravik", args, dir.root(), true);
        ASSERT_TRUE(AwaitClientLog(dir, "====== Talon Reach Initialized ======", 60000)) << dravik.Output();
        ASSERT_TRUE(dravik.SignalAsTimeoutDoes(SIGTERM));
        EXPECT_EQ(dravik.Wait(60000), 0) << dravik.Output();  // the bound of a hang
        EXPECT_TRUE(dir.Exists("user/config.cfg")) << dir.ReadFile("home/DRAVIK/stdout.txt");
    }
    std::remove(dir.Path("home/DRAVIK/stdout.txt").c_str());
    env.Set("DRAVIK_TEST_SHUTDOWN_WAITS", "1");
    LiveProcess dravik(BuildDir() + "/Dravik", args, dir.root(), true);
    ASSERT_TRUE(AwaitClientLog(dir, "====== Talon Reach Initialized ======", 60000)) << dravik.Output();
    ASSERT_TRUE(dravik.SignalAsTimeoutDoes(SIGTERM));
    auto taken = std::chrono::steady_clock::now();
    ASSERT_TRUE(AwaitClientLog(dir, "shutting down", 60000)) << dravik.Output();
    EXPECT_TRUE(dravik.Running()) << dravik.Output();
    while (std::chrono::steady_clock::now() < taken + std::chrono::milliseconds(SYS_SAME_SIGNAL_MS + 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dravik.Signal(SIGTERM);
    EXPECT_EQ(dravik.Wait(60000), 128 + SIGTERM) << dravik.Output();
    std::string said = dravik.Output() + dir.ReadFile("home/DRAVIK/stderr.txt");
    EXPECT_NE(said.find("A quit signal during shutdown: ending now.\n"), std::string::npos) << said;
}

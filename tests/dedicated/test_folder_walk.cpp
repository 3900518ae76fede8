// Dravik-ded walking its game folder: a folder's second name serves files, a loop is left out and
// said once, a busy linked tree says its line once, and a quit during a long walk is acted on.
#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kLeftOut = ": left out of its file list: ";

// A line echoed and seen back: every frame before it has run, with the changes on disk it saw.
bool Mark(LiveProcess &ded, const std::string &text)
{
    return ded.Write("echo " + text + "\n") && ded.WaitForOutput(text + " \n");
}

TEST(DedicatedFolderWalk, ASecondNameServesExecAndALoopIsSaidOnce)
{
    TempTree dir("dvwalkded");
    dir.WriteFile("base/cfgs/probe.cfg", "echo first probe\n");
    fs::create_directory_symlink("cfgs", dir.Path("base/cfglink"));
    fs::create_directory_symlink(".", dir.Path("base/loop"));
    LiveProcess ded(BuildDir() + "/Dravik-ded", {"-nostart"}, dir.root());
    ASSERT_TRUE(ded.WaitForOutput(kLeftOut + "1 folder reached again through links (loop)\n")) << ded.Output();
    ASSERT_TRUE(ded.Write("exec cfglink/probe.cfg\n"));
    EXPECT_TRUE(ded.WaitForOutput("first probe \n")) << ded.Output();

    // Made later in the folder that has two names: seen under both.
    dir.WriteFile("base/cfgs/later/probe.cfg", "echo second probe\n");
    ASSERT_TRUE(Mark(ded, "one") && Mark(ded, "two")) << ded.Output();
    ASSERT_TRUE(ded.Write("exec cfglink/later/probe.cfg\n"));
    EXPECT_TRUE(ded.WaitForOutput("second probe \n")) << ded.Output();

    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    EXPECT_EQ(Count(ded.Output(), "Unable to exec cfglink"), 0) << ded.Output();
    EXPECT_EQ(Count(ded.Output(), kLeftOut), 1) << ded.Output();
}

// A link to a tree of 4,290 folders, past the bound, in which a folder comes and goes every 100 ms
// from before the start: the line is said once, and a TERM ends the server.
TEST(DedicatedFolderWalk, ABusyLinkedTreeIsSaidOnce)
{
    TempTree dir("dvwalkbusy");
    for (int a = 0; a < 65; a++)
        for (int b = 0; b < 65; b++)
            dir.MakeDir("lib/a" + std::to_string(a) + "/b" + std::to_string(b));
    dir.MakeDir("base");
    fs::create_directory_symlink("../lib", dir.Path("base/lib"));
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        const std::string changing = dir.Path("lib/a0/b0/x");
        while (!stop) {
            std::error_code ec;
            if (changes % 2 == 0)
                fs::create_directory(changing, ec);
            else
                fs::remove(changing, ec);
            changes++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    LiveProcess ded(BuildDir() + "/Dravik-ded", {"-nostart"}, dir.root());
    EXPECT_TRUE(ded.WaitForOutput(" folders past the 4096 a list holds (lib/", 120000)) << ded.Output();
    // Twenty changes after the walk, each taken up by a frame before the marks come back.
    const int from = changes;
    for (int i = 0; changes < from + 20; i++)
        ASSERT_TRUE(Mark(ded, "mark" + std::to_string(i))) << ded.Output();
    stop = true;
    changer.join();
    ASSERT_TRUE(Mark(ded, "last") && Mark(ded, "after")) << ded.Output();
    EXPECT_EQ(Count(ded.Output(), kLeftOut), 1) << ded.Output();

    ded.Signal(SIGTERM);
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

// A link to the system's root: the walk takes seconds and reads a slice a frame, so the server is
// up before it is done, and a quit typed or a TERM ends it mid-walk. The hold is judged by the
// line, not by a busy machine's clock: a walk that held the quit would have finished and said it.
TEST(DedicatedFolderWalk, AQuitDuringALongWalkIsActedOn)
{
    const struct {
        const char *name;
        bool typed;
    } cases[] = {{"term", false}, {"typed", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("dvwalkquit");
        dir.MakeDir("base");
        fs::create_directory_symlink("/", dir.Path("base/everything"));
        LiveProcess ded(BuildDir() + "/Dravik-ded", {"-nostart"}, dir.root());
        ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
        ASSERT_EQ(Count(ded.Output(), kLeftOut), 0) << "the walk held the start\n" << ded.Output();
        if (c.typed)
            ded.Write("quit\n");
        else
            ded.Signal(SIGTERM);
        EXPECT_EQ(ded.Wait(60000), 0) << ded.Output();  // the bound of a hang
        EXPECT_NE(ded.Output().find("----------- shutting down ----------"), std::string::npos) << ded.Output();
        EXPECT_EQ(Count(ded.Output(), kLeftOut), 0) << "the walk held the quit\n" << ded.Output();
    }
}

}  // namespace

// Dravik-ded under a pipe or a service manager: console lines from standard input, and a
// clean stop on an ending signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/cvar.h"
#include "core/platform/sys.h"
#include "support/builders/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"

static const std::vector<std::string> kQuietStart = {"-nostart", "+set", "logfile", "1"};

TEST(DedicatedConsole, PipedLinesRunAndSigtermQuitsCleanly)
{
    TempTree dir;
    LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    ASSERT_TRUE(ded.Write("echo piped line\nstatus\necho after\n"));
    ASSERT_TRUE(ded.WaitForOutput("after \n")) << ded.Output();
    // "status" answers something between the two echoes, whatever the server has to say.
    size_t from = ded.Output().find("piped line \n") + 12, to = ded.Output().find("after \n");
    EXPECT_GT(to, from) << ded.Output();

    ded.CloseInput();
    usleep(300000);
    EXPECT_TRUE(ded.Running()) << ded.Output();

    ded.Signal(SIGTERM);
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    EXPECT_NE(ded.Output().find("----------- shutting down ----------"), std::string::npos) << ded.Output();
    EXPECT_EQ(ded.Output().find('\r'), std::string::npos) << "a pipe gets plain lines";
    std::string log = dir.ReadFile("user/tal.log");
    EXPECT_NE(log.find("piped line \n"), std::string::npos) << log;
    size_t tail = log.rfind("----------- shutting down ----------\n");
    ASSERT_NE(tail, std::string::npos) << log;
    EXPECT_EQ(log.find_first_not_of("\n", tail + 37), std::string::npos) << log.substr(tail);
}

// Lines are gathered across writes, cut where a typed line would be, and CRLF works; a last
// line without its line feed never runs. SIGINT and SIGHUP quit as SIGTERM does.
TEST(DedicatedConsole, PipedLinesAreGatheredAndCut)
{
    TempTree dir;
    for (int sig : {SIGINT, SIGHUP}) {
        LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
        ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
        ASSERT_TRUE(ded.Write("echo gath"));
        usleep(100000);
        ASSERT_TRUE(ded.Write("ered\r\n\n\necho " + std::string(300, 'x') + "\n"));
        EXPECT_TRUE(ded.WaitForOutput("gathered \n")) << ded.Output();
        EXPECT_TRUE(ded.WaitForOutput(std::string(249, 'x') + " \n")) << ded.Output();  // 254 with "echo "
        EXPECT_EQ(ded.Output().find(std::string(250, 'x')), std::string::npos);
        ASSERT_TRUE(ded.Write("echo never"));
        ded.CloseInput();
        usleep(300000);
        ded.Signal(sig);
        EXPECT_EQ(ded.Wait(), 0) << ded.Output();
        EXPECT_EQ(ded.Output().find("never"), std::string::npos) << ded.Output();
    }
}

// A second ending signal does not wait for the shutdown the first one asked for; a hang-up
// that was ignored at start (nohup) stays ignored.
TEST(DedicatedConsole, SecondSignalEndsAtOnceAndNohupHolds)
{
    pid_t pid = fork();
    if (pid == 0) {
        Cvar_Set("dedicated", "1");
        signal(SIGHUP, SIG_IGN);
        Sys_ConsoleInit();
        raise(SIGHUP);
        if (Sys_QuitSignalled())
            _exit(2);
        raise(SIGTERM);
        if (Sys_QuitSignalled() != SIGTERM)
            _exit(3);
        raise(SIGINT);
        _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

// Printing, redirect and error levels.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "core/com_hooks.h"
#include "core/common.h"
#include "support/capture.h"

// Checks where printed text goes while a redirect is open, what an error leaves behind at each
// level, and how a process ends when its own shutdown raises another error. The first two tests
// run in the test process and catch prints and errors through helpers; the last forks, since the
// real exit would end the test runner, and judges the child by its exit status and piped output.
static std::string flushed;
static void Flush(int target, char *buffer) { flushed += buffer; }

TEST(Common, RedirectedTextNeverReachesTheConsole)
{
    PrintCapture cap;
    // The two texts make 25 characters, more than one fill of these 16 bytes can hold, so Flush
    // appends instead of assigning.
    char buf[16];
    flushed.clear();
    Com_BeginRedirect(1, buf, sizeof(buf), Flush);
    Com_Printf("hello ");
    Com_Printf("a long line of text");
    Com_EndRedirect();
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(flushed, "hello a long line of text");
}

TEST(Common, ErrorLevels)
{
    PrintCapture cap;
    EXPECT_EQ(ExpectDrop([] { Com_Error(ERR_DROP, "bad %d", 3); }), ERR_DROP);
    EXPECT_TRUE(cap.contains("ERROR: bad 3"));
    EXPECT_STREQ(Com_LastError(), "bad 3");
    EXPECT_EQ(ExpectDrop([] { Com_Error(ERR_DISCONNECT, "x"); }), ERR_DISCONNECT);
    EXPECT_EQ(ExpectFatal([] { Com_Error(ERR_FATAL, "boom"); }), "boom");
}

// Runs fn in a child process with the real Sys_Error exit; an error raised by the shutdown it
// runs must end the child as recursive and never return into the program (exit status 3).
static std::pair<int, std::string> ExitOf(void (*fn)(void))
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        Sys_SetErrorHook(nullptr);
        ComClientHooks hooks{};
        hooks.key_shutdown = [] { Com_Error(ERR_DROP, "late"); };  // runs inside Com_Shutdown
        Com_SetClientHooks(&hooks);
        try {
            fn();
        } catch (...) {
        }
        _exit(3);
    }
    // Without this the parent would hold a write end itself, and read would never reach end of
    // file.
    close(fds[1]);
    std::string out;
    char buf[512];
    // Reading to the end before waitpid keeps a child with much output from blocking on a full
    // pipe.
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Common, AnErrorDuringTheFinalShutdownIsRecursive)
{
    auto fatal = ExitOf([] { Com_Error(ERR_FATAL, "first"); });
    EXPECT_EQ(fatal.first, 1);
    EXPECT_NE(fatal.second.find("Error: Recursive Com_Error after: first\n"), std::string::npos) << fatal.second;
    auto direct = ExitOf([] { Sys_Error("direct"); });
    EXPECT_EQ(direct.first, 1);
    EXPECT_NE(direct.second.find("Error: Recursive Com_Error after: direct\n"), std::string::npos) << direct.second;
}

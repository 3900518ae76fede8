// The keeper between a test and the program it runs: what the program leaves running ends with
// SIGTERM first (an X server removes its lock file and socket then), with SIGKILL only after a
// grace, and with the test program however that ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/missing_tool.h"
#include "support/process.h"
#include "tools/writers/pak_builder.h"

namespace {

// Starts a child that outlives the shell: it writes its pid to left.pid once its trap is set, and
// runs the trap's action on SIGTERM. The shell waits for left.pid, then runs then.
std::string LeaveChild(const std::string &onTerm, const std::string &then)
{
    return "sh -c 'trap \"" + onTerm +
           "\" TERM; echo $$ > left.tmp; mv left.tmp left.pid; while :; do sleep 1; done' &\n"
           "while [ ! -e left.pid ]; do sleep 0.05; done\n" +
           then;
}

bool AwaitFile(const TempTree &dir, const std::string &name, int ms)
{
    for (int waited = 0; !dir.Exists(name); waited += 20) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

int Status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// A display number no lock file names yet.
int FreeDisplay(void)
{
    for (int n = 50000 + getpid() % 10000;; n++)
        if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0)
            return n;
}

TEST(Keeper, WhatTheProgramLeavesEndsOnSigtermWhicheverWayTheRunEnds)
{
    enum How { ProgramEnds, KeeperTold, TestKilled };
    const struct {
        const char *what;
        How how;
        int status;
    } rows[] = {
        {"the program ends", ProgramEnds, 0},
        {"the keeper is told to end (the time limit, the test's end)", KeeperTold, 128 + SIGTERM},
        {"the test program is killed", TestKilled, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempTree dir("dvkeeper");
        std::string script = LeaveChild("echo ended > ended.txt; exit 0", row.how == ProgramEnds ? "" : "exec sleep 1000");
        int status = -1;
        if (row.how == TestKilled) {
            // A stand-in for the test program, killed as the test runner's time limit kills one.
            pid_t test = fork();
            if (test == 0) {
                StartKept("/bin/sh", {"-c", script}, dir.root(), -1, -1, -1, 600);
                for (;;)
                    pause();
            }
            ASSERT_GT(test, 0);
            ASSERT_TRUE(AwaitFile(dir, "left.pid", 60000));
            kill(test, SIGKILL);
            waitpid(test, nullptr, 0);
        } else {
            pid_t keeper = StartKept("/bin/sh", {"-c", script}, dir.root(), -1, -1, -1, 600);
            ASSERT_GT(keeper, 0);
            ASSERT_TRUE(AwaitFile(dir, "left.pid", 60000));
            if (row.how == KeeperTold)
                kill(keeper, SIGTERM);
            int raw = 0;
            ASSERT_EQ(waitpid(keeper, &raw, 0), keeper);
            status = Status(raw);
        }
        EXPECT_EQ(status, row.status);
        EXPECT_TRUE(AwaitFile(dir, "ended.txt", 60000)) << "the child left behind got no SIGTERM";
        pid_t left = atoi(dir.ReadFile("left.pid").c_str());
        for (int waited = 0; !Gone(left) && waited < 60000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Gone(left)) << left;
    }
}

// A leftover that ignores SIGTERM is killed after the grace; the X lock file and socket it held
// are removed, another server's are not.
TEST(Keeper, AnXServerKilledAfterTheGraceLeavesNoLockOrSocket)
{
    TempTree dir("dvkeeper");
    int ours = FreeDisplay();
    int other = ours + 1;
    while (access(("/tmp/.X" + std::to_string(other) + "-lock").c_str(), F_OK) == 0)
        other++;
    std::string lock = "/tmp/.X" + std::to_string(ours) + "-lock", socket = "/tmp/.X11-unix/X" + std::to_string(ours);
    std::string otherLock = "/tmp/.X" + std::to_string(other) + "-lock";
    char text[16];
    snprintf(text, sizeof(text), "%10d\n", (int)getpid());  // a live server outside the group
    std::string written = dir.WriteFile("other.lock", text);
    ASSERT_EQ(rename(written.c_str(), otherLock.c_str()), 0);

    // As an X server writes them: the pid in ten columns, and a socket beside it.
    std::string server = "trap \"\" TERM; printf \"%10d\\n\" $$ > " + lock + "; mkdir -p /tmp/.X11-unix; : > " + socket +
                         "; echo $$ > left.tmp; mv left.tmp left.pid; while :; do sleep 1; done";
    std::string script = "sh -c '" + server + "' &\nwhile [ ! -e left.pid ]; do sleep 0.05; done\n";
    ProcessResult r = RunProcess("/bin/sh", {"-c", script}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Gone(atoi(dir.ReadFile("left.pid").c_str())));
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << lock;
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket;
    EXPECT_EQ(access(otherLock.c_str(), F_OK), 0) << "another server's lock file was removed";
    unlink(otherLock.c_str());
    unlink(lock.c_str());
    unlink(socket.c_str());
}

// xvfb-run ends its server with SIGTERM and leaves at once: the server still removing its files
// is not killed in the middle of it.
TEST(Keeper, XvfbRunLeavesNoLockFile)
{
    std::string xvfbRun = FindInPath("xvfb-run");
    if (xvfbRun.empty() || FindInPath("Xvfb").empty())
        MISSING_TOOL() << "xvfb-run or Xvfb is missing (scripts/bootstrap.sh installs xvfb)";
    TempTree dir("dvkeeper");
    ProcessResult r = RunProcess(xvfbRun, {"-a", "/bin/sh", "-c", "echo \"display=${DISPLAY#:}\"; cat /tmp/.X${DISPLAY#:}-lock"},
                                 dir.root());
    ASSERT_EQ(r.status, 0) << r.output;
    size_t at = r.output.find("display=");
    ASSERT_NE(at, std::string::npos) << r.output;
    int display = atoi(r.output.c_str() + at + 8);
    int pid = atoi(r.output.c_str() + r.output.find('\n', at) + 1);
    ASSERT_GT(pid, 0) << r.output;
    std::string named = ReadHostFile("/tmp/.X" + std::to_string(display) + "-lock");
    EXPECT_TRUE(named.empty() || atoi(named.c_str()) != pid) << "the lock of :" << display << " is left: " << named;
    EXPECT_TRUE(Gone(pid));
}

}  // namespace

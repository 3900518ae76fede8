// Helper threads: they leave the quit signals to the main thread, ending one never ends the
// program, and a signal taken by the main thread leaves it itself.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cvar.h"
#include "core/platform/sys_crash.h"
#include "core/platform/sys_thread.h"
#include "support/fs_fixture.h"

namespace {

// The signal numbers blocked in a thread of this process, from the system's own view of it.
sigset_t BlockedIn(const std::string &tid)
{
    sigset_t set;
    sigemptyset(&set);
    std::ifstream in("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("SigBlk:", 0) == 0) {
            unsigned long long bits = std::strtoull(line.c_str() + 7, nullptr, 16);
            for (int sig = 1; sig <= 64 && sig < NSIG; sig++)
                if (bits >> (sig - 1) & 1)
                    sigaddset(&set, sig);
        }
    return set;
}

std::vector<std::string> OtherThreads()
{
    std::vector<std::string> tids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.' && atoi(e->d_name) != Sys_ThreadId())
                tids.push_back(e->d_name);
        closedir(dir);
    }
    return tids;
}

class HelperThreads : public FsFixture {
protected:
    HelperThreads() : FsFixture("dvthreads") {}
};

// The folder watch's reader, the watchdog and a thread started for the engine: a quit signal sent
// to the process is the main thread's to take, on whatever thread it would land.
TEST_F(HelperThreads, LeaveTheQuitSignalsToTheMainThread)
{
    const size_t before = OtherThreads().size();
    StartFilesystem();
    LoadWhole("probe.cfg");  // a lookup: the folder's list is made, and the watch with it
    Cvar_Set("sv_watchdog", "30");
    Sys_WatchdogInit();
    ASSERT_TRUE(Sys_WatchdogRunning());
    std::atomic<bool> stop{false};
    std::thread helper;
    ASSERT_TRUE(Sys_StartThread(helper, [&stop] {
        while (!stop)
            usleep(1000);
    }));
    std::vector<std::string> tids = OtherThreads();
    EXPECT_GE(tids.size(), before + 3) << "the reader, the watchdog and the helper";
    for (const std::string &tid : tids) {
        sigset_t blocked = BlockedIn(tid);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1})
            EXPECT_EQ(sigismember(&blocked, sig), 1) << "thread " << tid << ", signal " << sig;
    }
    sigset_t own;
    pthread_sigmask(SIG_BLOCK, nullptr, &own);
    EXPECT_EQ(sigismember(&own, SIGTERM), 0) << "the main thread's mask is given back";
    stop = true;
    EXPECT_TRUE(Sys_JoinThread(helper));
}

// A join asked from the thread itself lets it end by itself; none throws, whatever asks.
TEST(ThreadJoin, NeverEndsTheProgram)
{
    std::thread none;
    EXPECT_TRUE(Sys_JoinThread(none));

    std::atomic<int> state{0};  // 1: its own join was asked and answered, 2: false came back
    std::thread self;
    std::thread *handle = &self;
    ASSERT_TRUE(Sys_StartThread(self, [&state, handle] {
        while (state.load() == 0)
            usleep(1000);
        state = Sys_JoinThread(*handle) ? 3 : 2;
    }));
    state = 1;
    while (state.load() == 1)
        usleep(1000);
    EXPECT_EQ(state.load(), 2);
    EXPECT_FALSE(self.joinable());

    std::thread other;
    ASSERT_TRUE(Sys_StartThread(other, [] {}));
    EXPECT_TRUE(Sys_JoinThread(other));
    EXPECT_FALSE(other.joinable());
}

std::atomic<int> handled;
void KeepingHandler(int)
{
    SysHandlerKeepsThread keep;
    handled++;
}

// Under an emulator that keeps one table of thread pointers, the main thread came back from a
// handler as the thread started last, whose join it was then refused.
TEST(ThreadJoin, AfterASignalOnTheMainThreadJoinsTheHelper)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = KeepingHandler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    std::atomic<bool> stop{false};
    std::thread helper;
    ASSERT_TRUE(Sys_StartThread(helper, [&stop] {
        while (!stop)
            usleep(1000);
    }));
    const std::thread::id me = std::this_thread::get_id();
    for (int i = 0; i < 3; i++)
        pthread_kill(pthread_self(), SIGUSR2);  // taken before the call returns
    EXPECT_EQ(handled.load(), 3);
    EXPECT_EQ(std::this_thread::get_id(), me);
    stop = true;
    EXPECT_TRUE(Sys_JoinThread(helper));
    sigaction(SIGUSR2, &old, nullptr);
}

}  // namespace

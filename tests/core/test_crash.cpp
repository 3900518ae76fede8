// The crash handler when a thread other than the main thread crashes, with the watchdog's
// crash log hooked in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys_crash.h"
#include "core/tracer.h"
#include "support/capture_target.h"
#include "support/crash_dump.h"
#include "support/fs_fixture.h"
#include "support/process.h"
#include "support/watchdog_trace.h"

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void CrashingWorker(volatile int *p)
{
    *p = 7;
}

class Crash : public FsFixture {
protected:
    Crash() : FsFixture("dvcr") {}
};

// The main thread is captured next after the crashing one, with a wait of its own that the other
// threads' captures cannot spend: here it waits as long as a loaded machine needs (the bound of a
// hang only), and the others have none left, so each of them is named as not captured.
TEST_F(Crash, WorkerThreadCrashWritesFilesAndLeavesTheConsoleAlone)
{
    StartFilesystem();
    Cvar_Set("sv_watchdog", "5");
    std::string user = tree.root() + "/user";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((user + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((user + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        Sys_CrashInit((user + "/").c_str());
        Sys_CrashSetCaptureWaits(600000, 0);
        Sys_WatchdogInit();  // hooks its crash log in and makes a crash end the process
        Sys_WatchdogTraceCall(60);
        Sys_WatchdogMark("worker started");
        CaptureTarget first(false, "other"), second(false, "other");
        std::thread worker([] { CrashingWorker(nullptr); });
        worker.join();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

    std::string out = ReadAll(user + "/out.txt"), err = ReadAll(user + "/err.txt");
    EXPECT_EQ(out.find("DVCRASH"), std::string::npos) << out;
    EXPECT_NE(err.find("DVCRASH: unhandled exception c0000005, report " + user + "/crash/crash-"), std::string::npos)
        << err;
    EXPECT_NE(err.find("DVCRASH: unhandled exception c0000005, see " + user + "/watchdog.txt\n"), std::string::npos)
        << err;

    int txt = 0;
    std::string dmp, report;
    for (const auto &e : std::filesystem::directory_iterator(user + "/crash")) {
        txt += e.path().extension() == ".txt";
        if (e.path().extension() == ".dmp")
            dmp = e.path().string();
        else
            report = ReadAll(e.path());
    }
    EXPECT_EQ(txt, 1);
    // The dump holds every thread: the crashed worker first, then the main thread, then the
    // watchdog's and the two others, none of them captured.
    CrashDump d = ReadCrashDump(ReadAll(dmp));
    EXPECT_TRUE(d.ok);
    ASSERT_GE(d.threads.size(), 5u);
    EXPECT_EQ(d.threads[0].flags, 3u);
    EXPECT_NE(d.threads[0].tid, (uint32_t)pid);
    EXPECT_EQ(d.threads[1].tid, (uint32_t)pid);
    EXPECT_EQ(d.threads[1].flags, 2u);
    EXPECT_GT(d.threads[1].stack_len, 0u);
    for (size_t i = 2; i < d.threads.size(); i++) {
        EXPECT_EQ(d.threads[i].flags, 0u) << i;
        EXPECT_NE(report.find("thread " + std::to_string(d.threads[i].tid) + " ("), std::string::npos) << report;
    }
    EXPECT_EQ(Count(report, "(other): did not answer, not captured\n"), 2) << report;

    std::string log = ReadAll(user + "/watchdog.txt");
    EXPECT_EQ(log.find("=== crash: exception c0000005, last at \"worker started\"\n write of address (nil)\n  at "), 0u)
        << log;
    EXPECT_TRUE(watchdog::HasOwnFrame(log, "CrashingWorker")) << log;
    EXPECT_NE(log.find(" stack scan ("), std::string::npos) << log;
    // The call trace, then the server's last filtered trace, then the end.
    EXPECT_NE(log.find("  #60 GetMarrow\n last filtered trace: passent "), std::string::npos) << log;
    EXPECT_LT(log.find(" last filtered trace: "), log.find("=== end\n")) << log;
}

// While the first report is written a second thread crashes: it waits for that report and
// adds nothing to it.
void CrashAnotherThread(const SysCrashInfo *)
{
    std::thread([] { CrashingWorker(nullptr); }).detach();
    usleep(300000);
}

TEST_F(Crash, SecondCrashDuringTheReportWritesNothingMore)
{
    std::string dir = tree.root() + "/user/";
    pid_t pid = fork();
    if (pid == 0) {
        int err = open((dir + "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        dup2(err, STDOUT_FILENO);
        Sys_CrashInit(dir.c_str());
        Sys_CrashSetCallback(CrashAnotherThread);
        std::thread([] { CrashingWorker(nullptr); }).join();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir + "crash"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);
    std::string err = ReadAll(dir + "err.txt");
    EXPECT_EQ(err.find("DVCRASH"), err.rfind("DVCRASH")) << err;
    EXPECT_NE(err.find("DVCRASH: unhandled exception c0000005"), std::string::npos) << err;
}

struct CaptureCase {
    const char *name;
    bool blocks;
    int round_ms;  // the wait left to the round
    SysCapture expected;
};

void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }

class CaptureThread : public testing::TestWithParam<CaptureCase> {};

// A thread that blocks the capture signal is known without the wait, whatever is left of the
// round (a long round would make its skip the test's time-out); a spent round sends nothing.
TEST_P(CaptureThread, AnswersAsTheThreadAndTheRoundAllow)
{
    const CaptureCase &c = GetParam();
    CaptureTarget sleeper(c.blocks, "sleeper");
    static SysMemMap map;
    ASSERT_TRUE(Sys_ReadMemoryMap(&map));
    static SysThreadCapture capture;
    capture.stack_len = 0;
    SysCaptureRound round(c.round_ms);
    EXPECT_EQ(round.Capture(sleeper.tid(), &map, &capture), c.expected);
    EXPECT_EQ(capture.stack_len > 0, c.expected == SYS_CAPTURED);
    char name[32];
    Sys_ThreadName(sleeper.tid(), name, sizeof(name));
    EXPECT_STREQ(name, "sleeper");
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureThread,
                         testing::Values(CaptureCase{"Answering", false, 60000, SYS_CAPTURED},
                                         CaptureCase{"Blocking", true, 600000, SYS_CAPTURE_BLOCKED},
                                         CaptureCase{"RoundSpent", false, 0, SYS_CAPTURE_SILENT},
                                         CaptureCase{"BlockingRoundSpent", true, 0, SYS_CAPTURE_BLOCKED}),
                         [](const testing::TestParamInfo<CaptureCase> &info) { return std::string(info.param.name); });

// A crash with many threads that block the capture signal (a GL driver's workers do): each is
// named in the report as skipped, and none costs a wait.
TEST_F(Crash, ThreadsThatBlockTheCaptureAreNamedInTheReport)
{
    std::string dir = tree.root() + "/user/";
    const int BLOCKERS = 24;
    pid_t pid = fork();
    if (pid == 0) {
        int err = open((dir + "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        Sys_CrashInit(dir.c_str());
        std::vector<std::unique_ptr<CaptureTarget>> blockers;
        for (int i = 0; i < BLOCKERS; i++)
            blockers.push_back(std::make_unique<CaptureTarget>(true, "sleeper"));
        std::thread([] { CrashingWorker(nullptr); }).join();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    std::string report;
    for (const auto &e : std::filesystem::directory_iterator(dir + "crash"))
        if (e.path().extension() == ".txt")
            report = ReadAll(e.path());
    const std::string line = "(sleeper): blocks the capture signal, not captured\n";
    int named = 0;
    for (size_t at = 0; (at = report.find(line, at)) != std::string::npos; at++)
        named++;
    EXPECT_EQ(named, BLOCKERS) << report;
}

// A fault with a known outside cause takes the program's road: out of the signal handler, on
// the thread's own stack (the road's half a megabyte would overflow the handler's), with no
// report, and one line on standard error that names the fault: its signal, its address and the
// instruction that made it, in its module. A fault whose check says no, and a signal another
// process sent, are crashes, and write no such line.
struct RoadCase {
    const char *name;
    bool known;  // the check's answer
    bool sent;
    bool road;  // taken, else the crash is reported
};

void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.name; }

const uintptr_t FAULT_ADDRESS = 0x1230;  // unmapped: the write to it faults
bool known_cause;
bool KnownCause(void) { return known_cause; }

__attribute__((noinline)) void TakeRoad(void)
{
    volatile char deep[512 * 1024];
    for (size_t i = 0; i < sizeof(deep); i += 4096)
        deep[i] = 1;
    _exit(deep[0] == 1 ? 42 : 1);
}

class FaultRoad : public FsFixture, public testing::WithParamInterface<RoadCase> {
protected:
    FaultRoad() : FsFixture("dvroad") {}
};

TEST_P(FaultRoad, TakesTheRoadOnlyForAKnownFault)
{
    const RoadCase &c = GetParam();
    std::string dir = tree.root() + "/user/";
    pid_t pid = fork();
    if (pid == 0) {
        int err = open((dir + "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        Sys_CrashInit(dir.c_str());
        known_cause = c.known;
        Sys_CrashSetFaultRoad(KnownCause, TakeRoad, "A known fault");
        if (c.sent)
            kill(getpid(), SIGSEGV);
        else
            CrashingWorker((volatile int *)FAULT_ADDRESS);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string err = ReadAll(dir + "err.txt");
    if (!c.road) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        EXPECT_TRUE(std::filesystem::exists(dir + "crash"));
        EXPECT_EQ(err.find("A known fault"), std::string::npos) << err;
        return;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
    EXPECT_FALSE(std::filesystem::exists(dir + "crash"));
    // "A known fault: signal 11 (SIGSEGV), address 0x1230, at 0x<pc> in <module>+0x<offset>"
    const std::string head = "A known fault: signal 11 (SIGSEGV), address 0x1230, at 0x";
    ASSERT_EQ(err.find(head), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    char *end = nullptr;
    const uintptr_t pc = strtoull(err.c_str() + head.size(), &end, 16);
    // The faulting instruction lies in the function that made the fault, a few bytes in.
    const uintptr_t function = (uintptr_t)&CrashingWorker;
    EXPECT_TRUE(pc >= function && pc < function + 64) << err << "CrashingWorker at " << std::hex << function;
    Dl_info module = {};
    ASSERT_TRUE(dladdr((void *)function, &module));
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::stringstream place;
    place << " in " << std::filesystem::path(exe).filename().string() << "+0x" << std::hex
          << pc - (uintptr_t)module.dli_fbase << "\n";
    EXPECT_EQ(std::string(end), place.str()) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultRoad,
                         testing::Values(RoadCase{"KnownFault", true, false, true},
                                         RoadCase{"UnknownFault", false, false, false},
                                         RoadCase{"SentSignal", true, true, false}),
                         [](const testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.name); });

std::string printed;
int Capture(const char *text)
{
    printed += text;
    return 1;
}

// A library that takes the crash signals over is told once and undone every frame.
TEST_F(Crash, ReplacedHandlerIsRestoredAndReportedOnce)
{
    Sys_CrashInit("");
    Com_SetPrintHook(Capture);
    Sys_CrashCheck();
    EXPECT_EQ(printed, "");
    for (int i = 0; i < 2; i++) {
        signal(SIGSEGV, SIG_DFL);
        Sys_CrashCheck();
        struct sigaction now;
        sigaction(SIGSEGV, nullptr, &now);
        EXPECT_NE((void *)now.sa_sigaction, (void *)SIG_DFL);
    }
    Com_SetPrintHook(nullptr);
    EXPECT_EQ(printed, "crash report: exception filter (none) was replaced, restored\n");
}

}  // namespace

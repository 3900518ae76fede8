// Dravik-ded's crash handler: every kind of "dv_crashtest" writes one report and one dump and
// prints its line once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/writers/pak_builder.h"
#include "support/crash_dump.h"
#include "support/live_process.h"
#include "support/ded_terminal.h"
#include "support/process.h"

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DedicatedCrash, EveryKindWritesOneReportAndDump)
{
    // The sanitizer must leave the crash signals to the program.
    setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0", 1);
    struct Case {
        const char *kind, *reason, *code;
        int status;
    } cases[] = {
        {"null", "unhandled exception", "c0000005", 128 + SIGSEGV},
        {"stack", "unhandled exception", "c00000fd", 128 + SIGSEGV},
        {"abort", "abort()", "e0445603", 3},
        {"purecall", "pure virtual call", "e0445602", 3},
        {"invparam", "abort()", "e0445603", 3},  // the runtime's checked copy fails by aborting
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        TempTree dir;
        LiveProcess ded(BuildDir() + "/Dravik-ded", {"-nostart", "+set", "cheats", "1"}, dir.root());
        ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
        if (!strcmp(c.kind, "null")) {
            ded.Write("dv_crashtest what\n");
            EXPECT_TRUE(ded.WaitForOutput("usage: dv_crashtest <null|stack|abort|purecall|invparam>\n"));
        }
        ded.Write(std::string("dv_crashtest ") + c.kind + "\n");
        EXPECT_EQ(ded.Wait(), c.status) << ded.Output();
        std::string line = std::string("DVCRASH: ") + c.reason + " " + c.code + ", report ./user/crash/crash-";
        EXPECT_EQ(Count(ded.Output(), "DVCRASH"), 1) << ded.Output();
        EXPECT_EQ(Count(ded.Output(), line), 1) << ded.Output();

        std::string txt, dmp;
        for (const auto &e : std::filesystem::directory_iterator(dir.root() + "/user/crash")) {
            EXPECT_TRUE(txt.empty() || e.path().extension() != ".txt");
            (e.path().extension() == ".txt" ? txt : dmp) = e.path().string();
        }
        ASSERT_FALSE(txt.empty());
        ASSERT_EQ(dmp, txt.substr(0, txt.size() - 4) + ".dmp");
        std::string report = ReadAll(txt);
        EXPECT_EQ(report.find(std::string("DRAVIK crash report: ") + c.reason + ", build 0.2.3\ntime "), 0u) << report;
        EXPECT_NE(report.find(std::string(", exception ") + c.code + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("\nfiles: ./user/crash/crash-"), std::string::npos) << report;
        if (!strcmp(c.kind, "null")) {
            EXPECT_NE(report.find("\nwrite of address (nil)\nin Dravik-ded+0x"), std::string::npos) << report;
            EXPECT_NE(report.find("\nstack (Dravik modules; the rest by name):\n  Dravik-ded+0x"), std::string::npos);
        }
        if (!strcmp(c.kind, "abort")) {
            // The fault lies in the C library's system call; a 32-bit program makes it in the
            // kernel's vDSO, which is no module file.
            const char *where = sizeof(void *) == 8 ? " (not an Dravik module: offset in the .dmp only)\n"
                                                    : "\nin (no module)\n";
            EXPECT_NE(report.find(where), std::string::npos) << report;
        }

        CrashDump d = ReadCrashDump(ReadAll(dmp));
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.pointer, sizeof(void *));
        EXPECT_EQ(d.code, strtoul(c.code, nullptr, 16));
        EXPECT_EQ(d.regs, sizeof(void *) == 8 ? 17u : 9u);
        EXPECT_GT(d.modules, 0u);
        ASSERT_FALSE(d.threads.empty());
        EXPECT_EQ(d.threads[0].flags, 3u);  // the crashing thread, captured, comes first
        EXPECT_EQ(d.threads[0].tid, d.thread);
        EXPECT_GT(d.threads[0].stack_len, 0u);
    }
}

TEST(DedicatedCrash, TestCommandNeedsCheats)
{
    TempTree dir;
    LiveProcess ded(BuildDir() + "/Dravik-ded", {"-nostart"}, dir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    ded.Write("dv_crashtest null\necho alive\n");
    EXPECT_TRUE(ded.WaitForOutput("dv_crashtest needs cheats 1\nalive")) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.root() + "/user/crash"));
}

// Dravik-ded on the operator's terminal takes its keys one by one, unechoed; every ending that
// runs no exit handler gives the terminal back as it found it: a crash (a signal another process
// sent, a fault, an abort, and with the watchdog on, which ends a crash at once), a fatal error
// and a signal whose default ends the program.
TEST(DedicatedCrash, EveryEndingGivesTheTerminalBack)
{
    setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0", 1);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *command;  // typed, or null for the signal the test sends
        int sent;
        int status;  // the exit status, or 128 + the signal that ended it
    } cases[] = {
        {"SIGSEGV sent", {}, nullptr, SIGSEGV, 128 + SIGSEGV},
        {"a fault", {}, "dv_crashtest null", 0, 128 + SIGSEGV},
        {"an abort", {}, "dv_crashtest abort", 0, 3},
        {"SIGSEGV sent with the watchdog on", {"+set", "sv_watchdog", "5"}, nullptr, SIGSEGV, 3},
        {"a fatal error", {}, "error the end", 0, 1},
        {"SIGUSR1 sent", {}, nullptr, SIGUSR1, 128 + SIGUSR1},  // its default ends the program
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir;
        std::vector<std::string> args = {"-nostart", "+set", "cheats", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DedTerminal ded;
        ASSERT_TRUE(ded.Open(true));
        const int master = ded.master, slave = ded.slave;
        termios before = {};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO));
        ASSERT_TRUE(ded.Run(dir.root(), args));
        const pid_t pid = ded.pid;
        std::string &said = ded.said;
        auto drain = [&] { ded.Drain(); };
        // The bound of a hang only: a sanitized server starts slowly on a loaded machine.
        const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        termios modes = {};
        while (said.find("====== Talon Reach Initialized ======") == std::string::npos ||
               (tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON))) {  // keys one by one
            ASSERT_LT(std::chrono::steady_clock::now(), hang) << said;
            drain();
        }
        EXPECT_FALSE(modes.c_lflag & ECHO);
        if (c.command) {
            const std::string line = std::string(c.command) + "\r";
            ASSERT_EQ(write(master, line.data(), line.size()), (ssize_t)line.size());
        } else {
            kill(pid, c.sent);
        }
        int status = -1;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), hang) << said;
            drain();
        }
        drain();
        EXPECT_EQ(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), c.status) << said;
        termios after = {};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ICANON) << said;
        EXPECT_TRUE(after.c_lflag & ECHO) << said;
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

}  // namespace

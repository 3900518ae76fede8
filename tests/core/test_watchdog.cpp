// The watchdog: one stall report per stall, with the stalled main thread's frames.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/cvar.h"
#include "core/platform/sys_crash.h"
#include "core/tracer.h"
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

volatile int stall_guard;

// Stalls the main thread until the report holds the given number of complete stalls (or a
// generous minute passes), so that this frame is on the stack whenever the report is taken,
// however late a loaded machine takes it.
__attribute__((noinline)) std::string StallMainThread(const std::string &report, int reports)
{
    std::string text;
    for (int i = 0; i < 1200 && Count(text = ReadAll(report), "=== end\n") < reports; i++)
        usleep(50000);
    stall_guard = stall_guard + 1;  // keeps this frame on the stack: no tail call
    return text;
}

class Watchdog : public FsFixture {
protected:
    Watchdog() : FsFixture("dvwd") {}
};

TEST_F(Watchdog, OneReportPerStallWithTheStalledFrame)
{
    StartFilesystem();
    Sys_WatchdogInit();  // sv_watchdog 0: nothing starts
    EXPECT_FALSE(Sys_WatchdogRunning());
    Cvar_Set("sv_watchdog", "0.3");
    Sys_WatchdogInit();
    ASSERT_TRUE(Sys_WatchdogRunning());
    std::string report = tree.root() + "/user/watchdog.txt";

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop)
            usleep(10000);
    });
    usleep(700000);  // start-up may take long: no report before the first beat
    EXPECT_EQ(access(report.c_str(), F_OK), -1);

    for (int i = 0; i < 3; i++)
        Sys_WatchdogTraceCall(12);
    Sys_WatchdogBeat("test frame");
    std::string text = StallMainThread(report, 1);
    for (int i = 0; i < 16; i++) {  // a beating main thread gets no second report
        Sys_WatchdogBeat("running");
        usleep(50000);
    }
    text = ReadAll(report);
    stop = true;
    worker.join();
    EXPECT_EQ(Count(text, "=== stall: no heartbeat for "), 1) << text;
    EXPECT_EQ(Count(text, "=== end\n"), 1) << text;
    EXPECT_NE(text.find(" ms, last at \"test frame\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("thread " + std::to_string(getpid()) + " (main)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" stack scan ("), std::string::npos) << text;
    EXPECT_EQ(Count(text, " stack scan ("), 1) << "only the main thread is scanned";
    EXPECT_GE(Count(text, "\nthread "), 2) << text;
    EXPECT_TRUE(watchdog::HasOwnFrame(text, "StallMainThread")) << text;
    if (watchdog::ReportsHaveSourceLines()) {
        EXPECT_NE(text.find("test_watchdog.cpp:"), std::string::npos) << "own frames carry their source line\n" << text;
    }
    EXPECT_NE(text.find(" last game imports (#) and Marrow calls (g), oldest first, 3 calls in all:\n"
                        "  #12 bprintf x3\n=== end\n"),
              std::string::npos)
        << text;

    Sys_WatchdogBeat("second stall");  // a new stall after a beat is reported again
    text = StallMainThread(report, 2);
    EXPECT_EQ(Count(text, "=== stall: no heartbeat for "), 2) << text;
    EXPECT_NE(text.find(" ms, last at \"second stall\"\n"), std::string::npos) << text;
}

// The raw scan names own and system modules every time and a run into any other module once.
TEST(WatchdogScan, ForeignRunsPrintOnce)
{
    static SysMemMap map;
    map.count = 3;
    map.regions[0] = {0x10000000, 0x10001000, PROT_READ | PROT_EXEC, 0, "/opt/mods/libfoo.so"};
    map.regions[1] = {0x20000000, 0x20001000, PROT_READ | PROT_EXEC, 0, "/usr/lib/x86_64-linux-gnu/libc.so.6"};
    map.regions[2] = {0x30000000, 0x30001000, PROT_READ | PROT_WRITE, 0, "/opt/mods/data.bin"};
    static SysThreadCapture capture;
    uintptr_t words[] = {0x10000010, 0x10000020, 0x30000010, 0x10000030, 0x20000040, 0x10000050, 0x1234};
    memcpy(capture.stack, words, sizeof(words));
    capture.stack_base = 0x7f0000;
    capture.stack_len = sizeof(words);
    SysSymbolizer *sym = Sys_SymbolizerOpen(&map);
    FILE *f = tmpfile();
    Sys_ScanStack(f, sym, &capture);
    Sys_SymbolizerClose(sym);
    std::string text(ftell(f), '\0');
    rewind(f);
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    std::string expected = " stack scan (" + std::to_string(sizeof(words)) + " bytes):\n"
                           "  ? <libfoo.so+0x10>\n";
    EXPECT_EQ(text.find(expected), 0u) << text;
    EXPECT_EQ(Count(text, "libfoo.so"), 2) << text;  // again only after the system module broke the run
    EXPECT_EQ(Count(text, "  ? libc.so.6!"), 1) << text;
    EXPECT_EQ(text.find("data.bin"), std::string::npos) << text;
}

}  // namespace

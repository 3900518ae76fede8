// The watchdog: notices a main thread that stops beating and writes "watchdog.txt" with the
// stacks of all threads and the newest engine calls.
#include "core/platform/sys_crash.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys_thread.h"
#include "core/tracer.h"
#include "server/server.h"

static const int WATCHDOG_POLL_MS = 250;
static const int WATCHDOG_PATH_MAX = 256;
static const int WATCHDOG_FRAMES_MAX = 48;
static const int WATCHDOG_CAPTURE_MS = 1000;  // all threads of a stall report together

static std::atomic<int> heartbeat;
static std::atomic<const char *> last_at{""};
static std::atomic<int> armed;
static char report_path[WATCHDOG_PATH_MAX];
static bool running;
static int main_tid;
static int watchdog_tid;
static std::atomic<float> limit_seconds;  // sv_watchdog, copied: the cvar may be freed at quit

// Large records live here, not on the watchdog thread's stack; only that thread uses them
// (and the crash report thread, which runs while everything else waits).
static SysMemMap watchdog_map;
static SysThreadCapture watchdog_capture;
static SysMemMap crash_map;

void Sys_WatchdogBeat(const char *text)
{
    heartbeat.fetch_add(1);
    last_at.store(text, std::memory_order_relaxed);
    armed.store(1, std::memory_order_relaxed);
}

void Sys_WatchdogMark(const char *text) { last_at.store(text, std::memory_order_relaxed); }

bool Sys_WatchdogRunning(void) { return running; }

static long NowMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

static void WriteFrames(FILE *file, SysSymbolizer *sym, const SysThreadCapture *capture)
{
    uintptr_t pcs[WATCHDOG_FRAMES_MAX];
    int n = Sys_WalkStack(sym, capture, pcs, WATCHDOG_FRAMES_MAX);
    for (int i = 0; i < n; i++)
        Sys_PrintAddress(file, sym, pcs[i], nullptr);
}

// Each thread is stopped only while its handler copies its registers and stack; all are
// taken first, close together in time, and their frames looked up afterwards, so that a lock
// one of them holds cannot stop the report.
static const int WATCHDOG_THREADS_MAX = 64;

static void WriteThread(FILE *file, SysSymbolizer *sym, const SysThreadCapture *capture, bool main)
{
    fprintf(file, "thread %lu%s\n", (unsigned long)capture->tid, main ? " (main)" : "");
    WriteFrames(file, sym, capture);
    if (main)
        Sys_ScanStack(file, sym, capture);
}

// The threads that could not be stopped, by name: a driver's workers block the capture signal.
static void WriteUncaptured(FILE *file, const std::vector<std::unique_ptr<SysThreadCapture>> &threads,
                            const std::vector<SysCapture> &have)
{
    for (size_t i = 0; i < threads.size(); i++) {
        if (have[i] == SYS_CAPTURED)
            continue;
        char name[32];
        Sys_ThreadName(threads[i]->tid, name, sizeof(name));
        fprintf(file, "thread %d (%s): %s\n", threads[i]->tid, name,
                have[i] == SYS_CAPTURE_BLOCKED ? "blocks the capture signal, not captured" : "did not answer");
    }
}

static void WriteStallReport(long stalled_ms)
{
    FILE *file = fopen(report_path, "a");
    if (!file)
        return;
    fprintf(file, "=== stall: no heartbeat for %ld ms, last at \"%s\"\n", stalled_ms, last_at.load());
    std::vector<std::unique_ptr<SysThreadCapture>> others;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            int tid = atoi(e->d_name);
            if (tid > 0 && tid != main_tid && tid != watchdog_tid && (int)others.size() < WATCHDOG_THREADS_MAX) {
                others.push_back(std::make_unique<SysThreadCapture>());
                others.back()->tid = tid;
            }
        }
        closedir(dir);
    }
    bool have_map = Sys_ReadMemoryMap(&watchdog_map);
    SysCaptureRound round(WATCHDOG_CAPTURE_MS);
    bool have_main = have_map && round.Capture(main_tid, &watchdog_map, &watchdog_capture) == SYS_CAPTURED;
    std::vector<SysCapture> have(others.size(), SYS_CAPTURE_SILENT);
    for (size_t i = 0; i < others.size(); i++)
        if (have_map)
            have[i] = round.Capture(others[i]->tid, &watchdog_map, others[i].get());
    SysSymbolizer *sym = Sys_SymbolizerOpen(&watchdog_map);
    if (have_main)
        WriteThread(file, sym, &watchdog_capture, true);
    for (size_t i = 0; i < others.size(); i++)
        if (have[i] == SYS_CAPTURED)
            WriteThread(file, sym, others[i].get(), false);
    WriteUncaptured(file, others, have);
    Sys_SymbolizerClose(sym);
    Sys_WatchdogWriteTrace(file);
    fprintf(file, "=== end\n");
    fclose(file);
}

static void *WatchdogThread(void *)
{
    watchdog_tid = Sys_ThreadId();
    for (;;) {
        int seen = heartbeat.load();
        long since = NowMs();
        bool reported = false;
        for (;;) {
            float limit = limit_seconds.load(std::memory_order_relaxed);
            usleep(WATCHDOG_POLL_MS * 1000);
            if (heartbeat.load() != seen)
                break;
            long limit_ms = (long)(limit * 1000);
            if (limit_ms < 1 || !armed.load(std::memory_order_relaxed) || reported)
                continue;
            long stalled = NowMs() - since;
            if (stalled > limit_ms) {
                WriteStallReport(stalled);
                reported = true;  // one report per stall, even when the file would not open
            }
        }
    }
    return nullptr;
}

static void WatchdogLimitChanged(Cvar *var) { limit_seconds.store(var->value, std::memory_order_relaxed); }

void Sys_WatchdogInit(void)
{
    Cvar *sv_watchdog = Cvar_GetWithCallback("sv_watchdog", "0", 0, WatchdogLimitChanged);
    if (running || sv_watchdog->value <= 0)
        return;
    const char *dir = FS_Userdir();
    if (snprintf(report_path, sizeof(report_path), "%s/watchdog.txt", dir && *dir ? dir : ".") >=
        (int)sizeof(report_path))
        return;  // a cut name would write somewhere else
    main_tid = Sys_ThreadId();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started;
    {
        SysQuitSignalsHeld held;  // the quit signals are the main thread's
        started = pthread_create(&thread, &attr, WatchdogThread, nullptr) == 0;
    }
    pthread_attr_destroy(&attr);
    if (!started)
        return;
    running = true;
    Sys_CrashSetCallback(Sys_WatchdogCrashLog);
    Sys_CrashSetHandled(1);
    Com_Printf("sv_watchdog: stall reports to %s after %g s\n", report_path, sv_watchdog->value);
}

static const char *AccessText(int access) { return access == 0 ? "read" : access == 1 ? "write" : "execute"; }

void Sys_WatchdogCrashLog(const SysCrashInfo *info)
{
    FILE *file = fopen(report_path, "a");
    if (file) {
        fprintf(file, "=== crash: exception %08lx, last at \"%s\"\n", (unsigned long)info->code, last_at.load());
        if (info->code == SYS_EXC_ACCESS_VIOLATION && info->access >= 0)
            fprintf(file, " %s of address %p\n", AccessText(info->access), (void *)info->address);
        if (info->capture) {
            Sys_ReadMemoryMap(&crash_map);
            SysSymbolizer *sym = Sys_SymbolizerOpen(&crash_map);
            Sys_PrintAddress(file, sym, (uintptr_t)info->capture->regs[SYS_REG_PC], "at ");
            WriteFrames(file, sym, info->capture);
            Sys_ScanStack(file, sym, info->capture);
            Sys_SymbolizerClose(sym);
        }
        Sys_WatchdogWriteTrace(file);
        SV_PrintLastFilteredTrace(file);
        fprintf(file, "=== end\n");
        fclose(file);
    }
    char line[WATCHDOG_PATH_MAX + 64];
    snprintf(line, sizeof(line), "DVCRASH: unhandled exception %08lx, see %s\n", (unsigned long)info->code,
             report_path);
    if (info->main_thread)
        Com_Printf("%s", line);
    else if (write(STDERR_FILENO, line, strlen(line)) < 0) {
    }
}

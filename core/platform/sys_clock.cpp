// The engine clock, sleeping, platform start-up and the machine facts.
#include "core/platform/sys.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <ctime>
#include <sys/prctl.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "core/common.h"
#include "core/cvar.h"

static const int64_t CLOCK_ORIGIN_BACKOFF_NS = 1001;  // the first reading is never 0
static const int64_t NS_PER_SEC = 1000000000;

static int64_t clock_origin;  // nanoseconds; 0 until the first reading
// The pause calls come from the thread that delivers the background event. The mark and the
// offset change together, so readers go by a sequence count (odd while a change is under
// way) and read again when it moved: a reading half-way through a resume would step back
// by the whole time in the background and then jump forward by it.
static std::atomic<uint32_t> clock_seq;
static std::atomic<int64_t> pause_mark;    // raw microseconds when frozen, 0 when running
static std::atomic<int64_t> pause_offset;  // microseconds spent frozen
static std::mutex pause_lock;              // one change at a time (event thread, console command)
static std::atomic<SysClockSource> clock_source;  // a test's clock in place of the system's

static int64_t MonotonicNanos(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * NS_PER_SEC + ts.tv_nsec;
}

void Sys_SetClockSource(SysClockSource source)
{
    clock_source.store(source);
}

int64_t Sys_RawMicros(void)
{
    if (SysClockSource source = clock_source.load())
        return source();
    int64_t now = MonotonicNanos();
    if (!clock_origin)
        clock_origin = now - CLOCK_ORIGIN_BACKOFF_NS;
    return (now - clock_origin) / 1000;
}

int64_t Sys_TimeMicros(void)
{
    for (;;) {
        uint32_t seq = clock_seq.load(std::memory_order_acquire);
        if (seq & 1)
            continue;  // a change is being written
        int64_t mark = pause_mark.load(std::memory_order_relaxed);
        int64_t offset = pause_offset.load(std::memory_order_relaxed);
        int64_t now = mark ? mark : Sys_RawMicros();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (clock_seq.load(std::memory_order_relaxed) == seq)
            return now - offset;
    }
}

int Sys_TimeMillis(void)
{
    return (int)(Sys_TimeMicros() / 1000);
}

void Sys_PauseClock(bool paused)
{
    std::lock_guard<std::mutex> hold(pause_lock);
    int64_t mark = pause_mark.load(std::memory_order_relaxed);
    if (paused == (mark != 0))
        return;  // already in that state
    clock_seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    int64_t now = Sys_RawMicros();  // read inside the change, so no reader saw a later time
    if (paused) {
        pause_mark.store(now, std::memory_order_relaxed);
    } else {
        pause_offset.store(pause_offset.load(std::memory_order_relaxed) + now - mark, std::memory_order_relaxed);
        pause_mark.store(0, std::memory_order_relaxed);
    }
    clock_seq.fetch_add(1, std::memory_order_release);
    if (!paused)
        Com_Printf("app back after %.1f s in the background (the clock stood still)\n", (now - mark) / 1e6);
}

// The default timer slack of 50 us would stretch the main loop's 5 us sleeps.
static void LowerTimerSlack(void)
{
    static thread_local bool lowered;
    if (!lowered) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        lowered = true;
    }
}

void Sys_SleepNanos(int64_t ns)
{
    if (ns <= 0)
        return;
    LowerTimerSlack();
    timespec req = {(time_t)(ns / NS_PER_SEC), (long)(ns % NS_PER_SEC)};
    timespec rem;
    while (nanosleep(&req, &rem) == -1 && errno == EINTR)
        req = rem;
}

void Sys_PlatformInit(void)
{
    LowerTimerSlack();
    Sys_RawMicros();
    // Both programs: a stop from the terminal, the session or a service manager runs the frame's
    // quit, so a connected player leaves the server as with "quit". SDL, started later, leaves
    // a handler it finds in place.
    Sys_ConsoleInit();
}

void Sys_GetCpuInfo(SysCpuInfo *info)
{
    memset(info, 0, sizeof(*info));
#if defined(__i386__) || defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return;
    memcpy(info->vendor, &b, 4);
    memcpy(info->vendor + 4, &d, 4);
    memcpy(info->vendor + 8, &c, 4);
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        info->type = (a >> 12) & 3;
        info->mmx = (d >> 23) & 1;
        info->tsc = (d >> 4) & 1;
    }
    unsigned highest = __get_cpuid_max(0x80000000, nullptr);
    if (highest > 0x80000000 && __get_cpuid(0x80000001, &a, &b, &c, &d))
        info->amd3dnow = (d >> 31) & 1;
    if (!info->tsc)
        return;
    // Count time-stamp ticks over a twentieth of a second of the monotonic clock.
    int64_t t0 = MonotonicNanos();
    uint64_t s0 = __rdtsc();
    int64_t t1;
    do
        t1 = MonotonicNanos();
    while (t1 - t0 < NS_PER_SEC / 20);
    uint64_t s1 = __rdtsc();
    double hz = (double)(s1 - s0) * NS_PER_SEC / (double)(t1 - t0);
    info->mhz = (int)(hz / 1e6 + 0.5);
#endif
}

uint64_t Sys_PhysicalMemory(void)
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? (uint64_t)pages * (uint64_t)page : 0;
}

// Thread captures, stack walks and symbols for the watchdog's and the crash handler's reports.
#include "core/platform/sys_crash.h"
#include "core/platform/sys_thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(DRAVIK_HAVE_LIBDW)
#include <elfutils/libdwfl.h>
#endif

static const int SCAN_BYTES_MAX = 32768;  // the stall report's raw scan reads this much at most
static const int SCAN_LINES_MAX = 80;
static const int SYMBOL_MAX = 256;
static const uintptr_t OVERFLOW_GAP = 1 << 20;  // how far below its stack an overflowed pointer may lie

int Sys_ThreadId(void) { return (int)syscall(SYS_gettid); }

// The copy reads a stack that the sanitizer poisons between frames: it must not be checked,
// and must not become a library call that would be.
__attribute__((no_sanitize_address)) static void CopyStack(uintptr_t from, uint32_t len, unsigned char *to)
{
    const volatile uintptr_t *src = (const volatile uintptr_t *)from;
    uintptr_t *dst = (uintptr_t *)to;
    for (uint32_t i = 0; i < len / sizeof(uintptr_t); i++)
        dst[i] = src[i];
}

void Sys_CaptureContext(const ucontext_t *uc, const SysMemMap *map, SysThreadCapture *out)
{
    const greg_t *g = uc->uc_mcontext.gregs;
#if defined(__x86_64__)
    static const int order[SYS_CAPTURE_REGS] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                                REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
#else
    static const int order[SYS_CAPTURE_REGS] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP,
                                                REG_EBP, REG_ESI, REG_EDI, REG_EIP};
#endif
    for (int i = 0; i < SYS_CAPTURE_REGS; i++)
        out->regs[i] = (uint64_t)(uintptr_t)g[order[i]];
    uintptr_t sp = (uintptr_t)out->regs[SYS_REG_SP] & ~(uintptr_t)(sizeof(uintptr_t) - 1);
    out->stack_base = sp;
    out->stack_len = 0;
    const SysMemRegion *r = map ? Sys_FindRegion(map, sp) : nullptr;
    if (map && (!r || !(r->prot & PROT_READ))) {
        // A stack that ran out leaves its pointer in the guard gap: take the stack from the
        // first readable memory above it.
        r = nullptr;
        for (int i = 0; i < map->count; i++) {
            const SysMemRegion &c = map->regions[i];
            if (c.start > sp && c.start - sp <= OVERFLOW_GAP && (c.prot & PROT_READ) && (!r || c.start < r->start))
                r = &c;
        }
        if (!r)
            return;
        sp = r->start;
        out->stack_base = sp;
    }
    if (!r)
        return;
    uintptr_t room = r->end - sp;
    out->stack_len = (uint32_t)(room < (uintptr_t)SYS_STACK_COPY ? room : SYS_STACK_COPY);
    CopyStack(sp, out->stack_len, out->stack);
}

// The capture handshake: the watchdog names the thread, the thread's handler claims the
// request, copies itself and reports back through a pipe (all async-signal-safe).
static const int CAPTURE_IDLE = 0, CAPTURE_BUSY = -1, CAPTURE_DONE = -2;
static std::atomic<int> capture_state;
static SysThreadCapture *capture_out;
static const SysMemMap *capture_map;
static int capture_pipe[2] = {-1, -1};

// Handlers of the capture signal still running: until its handler returns, a thread that answered
// holds the signal blocked. And the threads that answered lately, which may still be on their way
// out of it a moment after.
static std::atomic<int> handlers_running;
static const int ANSWERED_KEPT = 64;
static std::atomic<int> answered[ANSWERED_KEPT];
static std::atomic<unsigned> answered_next;

static void CaptureSignal(int, siginfo_t *, void *uc)
{
    SysHandlerKeepsThread keep;
    handlers_running.fetch_add(1);
    int saved_errno = errno;
    int tid = Sys_ThreadId();
    if (capture_state.compare_exchange_strong(tid, CAPTURE_BUSY)) {
        capture_out->tid = Sys_ThreadId();
        Sys_CaptureContext((const ucontext_t *)uc, capture_map, capture_out);
        capture_state.store(CAPTURE_DONE);
        char c = 1;
        if (write(capture_pipe[1], &c, 1) < 0) {
        }
    }
    errno = saved_errno;
    handlers_running.fetch_sub(1);
}

static int CaptureSignalNumber(void) { return SIGRTMIN + 4; }

static bool CaptureSetUp(void)
{
    static bool ready;
    if (ready)
        return true;
    if (pipe2(capture_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_sigaction = CaptureSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(CaptureSignalNumber(), &sa, nullptr) != 0)
        return false;
    ready = true;
    return true;
}

static std::atomic_flag capture_busy = ATOMIC_FLAG_INIT;  // the watchdog and a crash report may both ask

// Reads a small /proc file into buf without the C library's allocating calls (a crashed thread
// may hold the heap's lock); the length read, 0 for none.
static int ReadProcFile(const char *path, char *buf, int size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int len = 0;
    ssize_t n;
    while (len < size - 1 && (n = read(fd, buf + len, (size_t)(size - 1 - len))) > 0)
        len += (int)n;
    close(fd);
    buf[len] = 0;
    return len;
}

// Whether thread tid has the signal blocked: its "SigBlk:" mask in hexadecimal, the lowest
// bit signal 1. A thread that blocks it would never answer, and waiting for it is lost time.
static bool BlocksSignal(int tid, int sig)
{
    char path[64], text[2048];
    snprintf(path, sizeof(path), "/proc/self/task/%d/status", tid);
    if (!ReadProcFile(path, text, sizeof(text)))
        return false;
    const char *p = strstr(text, "\nSigBlk:");
    if (!p)
        return false;
    p += 8;
    while (*p == ' ' || *p == '\t')
        p++;
    const char *end = p;
    while (isxdigit((unsigned char)*end))
        end++;
    int bit = sig - 1;  // counted from the mask's last digit
    const char *digit = end - 1 - bit / 4;
    if (digit < p)
        return false;
    int v = isdigit((unsigned char)*digit) ? *digit - '0' : (tolower((unsigned char)*digit) - 'a' + 10);
    return (v >> (bit % 4)) & 1;
}

void Sys_ThreadName(int tid, char *out, int size)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/comm", tid);
    int len = ReadProcFile(path, out, size);
    while (len > 0 && out[len - 1] == '\n')
        out[--len] = 0;
    if (!len)
        snprintf(out, (size_t)size, "?");
}

static long NowMs(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static bool AnsweredLately(int tid)
{
    for (const std::atomic<int> &a : answered)
        if (a.load() == tid)
            return true;
    return false;
}

// Whether thread tid blocks the capture signal for good. One that answered a capture a moment ago
// may still be in its handler, or on its way out (on a busy machine a while after its answer): it
// is waited for, within the time given, while a handler runs and a few milliseconds after. One that
// never answered is skipped at once.
static bool BlocksCapture(int tid, int wait_ms)
{
    const int HANDLER_RETURN_MS = 5;
    const long until = NowMs() + wait_ms;
    long settled = -1;  // since when no handler runs
    while (BlocksSignal(tid, CaptureSignalNumber())) {
        long now = NowMs();
        if (handlers_running.load() > 0)
            settled = -1;
        else if (settled < 0)
            settled = now;
        if (now >= until || !AnsweredLately(tid) || (settled >= 0 && now - settled >= HANDLER_RETURN_MS))
            return true;
        usleep(1000);
    }
    return false;
}

static SysCapture CaptureLocked(int tid, const SysMemMap *map, SysThreadCapture *out, int wait_ms)
{
    if (!CaptureSetUp())
        return SYS_CAPTURE_SILENT;
    if (BlocksCapture(tid, wait_ms))
        return SYS_CAPTURE_BLOCKED;
    if (wait_ms <= 0)
        return SYS_CAPTURE_SILENT;
    char drain[16];
    while (read(capture_pipe[0], drain, sizeof(drain)) > 0) {
    }
    capture_out = out;
    capture_map = map;
    capture_state.store(tid);
    if (syscall(SYS_tgkill, getpid(), tid, CaptureSignalNumber()) != 0) {
        capture_state.store(CAPTURE_IDLE);
        return SYS_CAPTURE_SILENT;
    }
    pollfd p = {capture_pipe[0], POLLIN, 0};
    while (poll(&p, 1, wait_ms) < 0 && errno == EINTR) {
    }
    int expected = tid;
    if (capture_state.compare_exchange_strong(expected, CAPTURE_IDLE))
        return SYS_CAPTURE_SILENT;  // never answered: skipped, and a late handler finds nothing to do
    while (capture_state.load() == CAPTURE_BUSY)
        usleep(1000);  // mid-copy: it finishes on its own
    capture_state.store(CAPTURE_IDLE);
    if (!AnsweredLately(tid))
        answered[answered_next.fetch_add(1) % ANSWERED_KEPT].store(tid);
    return SYS_CAPTURED;
}

SysCapture Sys_CaptureThread(int tid, const SysMemMap *map, SysThreadCapture *out, int wait_ms)
{
    if (capture_busy.test_and_set())
        return SYS_CAPTURE_SILENT;
    SysCapture result = CaptureLocked(tid, map, out, wait_ms);
    capture_busy.clear();
    return result;
}

SysCaptureRound::SysCaptureRound(int total_ms) : deadline_ms(NowMs() + total_ms) {}

SysCapture SysCaptureRound::Capture(int tid, const SysMemMap *map, SysThreadCapture *out)
{
    long left = deadline_ms - NowMs();
    return Sys_CaptureThread(tid, map, out, left > 0 ? (int)left : 0);
}

bool Sys_WatchdogIsOwnModule(const char *path)
{
    static char exe[PATH_MAX];
    if (!exe[0]) {
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        exe[n > 0 ? n : 0] = 0;
    }
    if (exe[0] && !strcasecmp(path, exe))
        return true;
    char base[SYS_REGION_PATH];
    size_t n = 0;
    for (const char *p = Sys_BaseName(path); *p && n < sizeof(base) - 1; p++)
        base[n++] = (char)tolower((unsigned char)*p);
    base[n] = 0;
    return !strncmp(base, "ref_gl3", 7) || !strncmp(base, "ref_dvgl", 8) || !strncmp(base, "ref_gles3", 9) ||
           !strcmp(base, "dvsnd.so");
}

// The system's own libraries, as the Windows folder's are there.
bool Sys_IsSystemModule(const char *path)
{
    static const char *const dirs[] = {"/lib/", "/lib32/", "/lib64/", "/usr/lib/", "/usr/lib32/", "/usr/lib64/"};
    for (const char *d : dirs)
        if (!strncmp(path, d, strlen(d)))
            return true;
    return !strcmp(path, "[vdso]");
}

struct SysSymbolizer {
    const SysMemMap *map;
#if defined(DRAVIK_HAVE_LIBDW)
    Dwfl *dwfl;
    bool attached;
    const SysThreadCapture *walking;
#endif
};

#if defined(DRAVIK_HAVE_LIBDW)
static char *debuginfo_path;
static const Dwfl_Callbacks dwfl_callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                              &debuginfo_path};

// The unwinder reads the stack from the capture and nowhere else.
static pid_t NextThread(Dwfl *, void *, void **) { return 0; }

static bool GetThread(Dwfl *, pid_t tid, void *arg, void **thread_arg)
{
    SysSymbolizer *sym = (SysSymbolizer *)arg;
    *thread_arg = sym;
    return sym->walking && sym->walking->tid == tid;
}

static bool MemoryRead(Dwfl *, Dwarf_Addr addr, Dwarf_Word *result, void *arg)
{
    const SysThreadCapture *c = ((SysSymbolizer *)arg)->walking;
    if (addr < c->stack_base || addr + sizeof(uintptr_t) > c->stack_base + c->stack_len)
        return false;
    uintptr_t word;
    memcpy(&word, c->stack + (addr - c->stack_base), sizeof(word));
    *result = word;
    return true;
}

static bool SetInitialRegisters(Dwfl_Thread *thread, void *arg)
{
    const SysThreadCapture *c = ((SysSymbolizer *)arg)->walking;
    Dwarf_Word regs[SYS_CAPTURE_REGS];
    for (int i = 0; i < SYS_CAPTURE_REGS; i++)
        regs[i] = c->regs[i];
    if (!dwfl_thread_state_registers(thread, 0, SYS_REG_PC, regs))
        return false;
    dwfl_thread_state_register_pc(thread, regs[SYS_REG_PC]);
    return true;
}

static const Dwfl_Thread_Callbacks thread_callbacks = {NextThread, GetThread, MemoryRead, SetInitialRegisters,
                                                       nullptr, nullptr};

struct WalkState {
    uintptr_t *pcs;
    int max, count;
};

static int CollectFrame(Dwfl_Frame *frame, void *arg)
{
    WalkState *w = (WalkState *)arg;
    Dwarf_Addr pc;
    bool activation;
    if (!dwfl_frame_pc(frame, &pc, &activation) || !pc)
        return DWARF_CB_ABORT;
    w->pcs[w->count++] = (uintptr_t)(activation ? pc : pc - 1);  // a return address points past its call
    return w->count < w->max ? DWARF_CB_OK : DWARF_CB_ABORT;
}
#endif

SysSymbolizer *Sys_SymbolizerOpen(const SysMemMap *map)
{
    SysSymbolizer *sym = new SysSymbolizer{};
    sym->map = map;
#if defined(DRAVIK_HAVE_LIBDW)
    sym->dwfl = dwfl_begin(&dwfl_callbacks);
    if (sym->dwfl) {
        dwfl_report_begin(sym->dwfl);
        if (dwfl_linux_proc_report(sym->dwfl, getpid()) != 0 || dwfl_report_end(sym->dwfl, nullptr, nullptr) != 0) {
            dwfl_end(sym->dwfl);
            sym->dwfl = nullptr;
        }
    }
    if (sym->dwfl)
        sym->attached = dwfl_attach_state(sym->dwfl, nullptr, getpid(), &thread_callbacks, sym);
#endif
    return sym;
}

void Sys_SymbolizerClose(SysSymbolizer *sym)
{
    if (!sym)
        return;
#if defined(DRAVIK_HAVE_LIBDW)
    if (sym->dwfl)
        dwfl_end(sym->dwfl);
#endif
    delete sym;
}

// Without unwind tables: the frame-pointer chain inside the copied stack.
static int WalkFramePointers(const SysThreadCapture *c, uintptr_t *pcs, int max)
{
    int n = 0;
    pcs[n++] = (uintptr_t)c->regs[SYS_REG_PC];
    uintptr_t fp = (uintptr_t)c->regs[SYS_REG_FP];
    const uintptr_t word = sizeof(uintptr_t);
    while (n < max && fp >= c->stack_base && fp + 2 * word <= c->stack_base + c->stack_len) {
        uintptr_t next, ret;
        memcpy(&next, c->stack + (fp - c->stack_base), word);
        memcpy(&ret, c->stack + (fp + word - c->stack_base), word);
        if (!ret)
            break;
        pcs[n++] = ret - 1;
        if (next <= fp)
            break;
        fp = next;
    }
    return n;
}

int Sys_WalkStack(SysSymbolizer *sym, const SysThreadCapture *capture, uintptr_t *pcs, int max)
{
    if (max <= 0)
        return 0;
#if defined(DRAVIK_HAVE_LIBDW)
    if (sym && sym->attached) {
        WalkState w = {pcs, max, 0};
        sym->walking = capture;
        dwfl_getthread_frames(sym->dwfl, capture->tid, CollectFrame, &w);
        sym->walking = nullptr;
        if (w.count > 1)
            return w.count;
    }
#endif
    return WalkFramePointers(capture, pcs, max);
}

static void Demangle(const char *name, char *out, size_t size)
{
    int status = -1;
    char *plain = name ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    snprintf(out, size, "%s", status == 0 && plain ? plain : (name ? name : "?"));
    free(plain);
}

// Symbol and source line; false without a symbol.
static bool LookUp(SysSymbolizer *sym, uintptr_t addr, char *name, size_t size, const char **file, int *line)
{
    *file = nullptr;
    *line = 0;
#if defined(DRAVIK_HAVE_LIBDW)
    if (sym && sym->dwfl) {
        Dwfl_Module *mod = dwfl_addrmodule(sym->dwfl, addr);
        const char *raw = mod ? dwfl_module_addrname(mod, addr) : nullptr;
        if (raw) {
            Demangle(raw, name, size);
            Dwfl_Line *l = dwfl_module_getsrc(mod, addr);
            if (l)
                *file = dwfl_lineinfo(l, nullptr, line, nullptr, nullptr, nullptr);
            return true;
        }
    }
#endif
    Dl_info info;
    if (dladdr((void *)addr, &info) && info.dli_sname) {
        Demangle(info.dli_sname, name, size);
        return true;
    }
    snprintf(name, size, "?");
    return false;
}

void Sys_PrintAddress(FILE *file, SysSymbolizer *sym, uintptr_t addr, const char *prefix)
{
    if (!prefix)
        prefix = "";
    const SysMemRegion *r = sym ? Sys_FindRegion(sym->map, addr) : nullptr;
    if (!r || !r->path[0] || r->path[0] == '[') {
        if (r && !strcmp(r->path, "[vdso]"))
            fprintf(file, "  %s[vdso]+0x%lX\n", prefix, (unsigned long)(addr - r->start));
        else
            fprintf(file, "  %s<0x%lX>\n", prefix, (unsigned long)addr);
        return;
    }
    const char *base = Sys_BaseName(r->path);
    bool own = Sys_WatchdogIsOwnModule(r->path);
    if (own || Sys_IsSystemModule(r->path)) {
        char name[SYMBOL_MAX];
        const char *src;
        int line;
        LookUp(sym, addr, name, sizeof(name), &src, &line);
        fprintf(file, "  %s%s!%s", prefix, base, name);
        if (own && src)
            fprintf(file, " (%s:%lu)", Sys_BaseName(src), (unsigned long)line);
        fprintf(file, "\n");
        return;
    }
    fprintf(file, "  %s<%s+0x%lX>\n", prefix, base, (unsigned long)(addr - Sys_ModuleBase(sym->map, r)));
}

// Words that point into executable module pages: own and system modules always print, a run
// into one foreign module prints once.
void Sys_ScanStack(FILE *file, SysSymbolizer *sym, const SysThreadCapture *c)
{
    uint32_t bytes = c->stack_len < (uint32_t)SCAN_BYTES_MAX ? c->stack_len : SCAN_BYTES_MAX;
    fprintf(file, " stack scan (%lu bytes):\n", (unsigned long)bytes);
    const char *foreign = nullptr;
    int lines = 0;
    for (uint32_t off = 0; off + sizeof(uintptr_t) <= bytes && lines < SCAN_LINES_MAX; off += sizeof(uintptr_t)) {
        uintptr_t v;
        memcpy(&v, c->stack + off, sizeof(v));
        if (v <= 0xFFFF)
            continue;
        const SysMemRegion *r = Sys_FindRegion(sym->map, v);
        if (!r || !(r->prot & PROT_EXEC) || r->path[0] != '/')
            continue;
        if (Sys_WatchdogIsOwnModule(r->path) || Sys_IsSystemModule(r->path)) {
            Sys_PrintAddress(file, sym, v - 1, "? ");
            foreign = nullptr;
            lines++;
        } else if (!foreign || strcmp(foreign, r->path)) {
            Sys_PrintAddress(file, sym, v, "? ");
            foreign = r->path;
            lines++;
        }
    }
}

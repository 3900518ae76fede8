// The crash handler: turns a fatal signal, an abort or a pure virtual call into a text report
// and a dump in the crash folder, a console line and the end of the automatic demo.
//
// The dump ("crash-<date>_<time>.dmp") holds registers and stacks only, never heap memory,
// which could hold passwords. All numbers are little-endian:
//   8 bytes  "DVDUMP1\n"
//   u32      pointer size (4 or 8)
//   u32      exception code (as in the text report), u32 signal number (0: raised)
//   u64      faulting data address (0 for a signal another process sent), u32 crashing thread id
//   u32      register count n per thread: the registers in DWARF order
//            (x86-64: rax rdx rcx rbx rsi rdi rbp rsp r8-r15 rip; x86: eax ecx edx ebx esp ebp esi edi eip)
//   u32      thread count, then per thread, the crashing one first:
//            u32 thread id, u32 flags (1 the crashing thread, 2 captured: else registers and
//            stack are empty), n u64 registers, u64 address of the first stack byte (the
//            stack pointer), u32 stack length, the stack bytes
//   u32      module count, then per executable file mapping:
//            u64 start, u64 end, u64 file offset, u16 path length, the path
#include "core/platform/sys_crash.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/platform/sys_thread.h"
#include "core/tracer.h"

static const int CRASH_PATH_MAX = 256;
static const int CRASH_WAIT_MS = 20000;
// The main thread's capture, after the crashing thread's, has a wait of its own: the threads
// after it cannot spend it. Every other thread's capture shares one more: the program ends within
// a second or two of a crash, its window frozen till then.
static const int CRASH_MAIN_CAPTURE_MS = 1000;
static const int CRASH_CAPTURE_MS = 500;
static const size_t REPORT_STACK = 262144;
static const size_t ALT_STACK = 65536;
static const int SCAN_LINES_MAX = 48;
static const char *const CRASH_BUILD = "0.2.3";
static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

static char crash_folder[CRASH_PATH_MAX];
static char exe_folder[PATH_MAX];
static char remembered_userdir[CRASH_PATH_MAX];
static std::atomic<int> once;
static std::atomic<int> handled;
static std::atomic<int> report_done;
static SysCrashCallback callback;
static int start_pipe[2] = {-1, -1}, done_pipe[2] = {-1, -1};
static int report_tid;
static int main_tid;
static bool installed, command_added, replaced_reported;

static SysCrashInfo crash_info;
static const char *crash_reason;
static ucontext_t raised_context;
static SysMemMap crash_map;
static SysThreadCapture crash_capture;
static SysThreadCapture other_capture;

static const int DUMP_THREADS_MAX = 256;
static int uncaptured_tids[DUMP_THREADS_MAX];
static SysCapture uncaptured_why[DUMP_THREADS_MAX];
static int uncaptured_count;
static const uint32_t DUMP_CRASHED = 1, DUMP_CAPTURED = 2;

static int main_capture_ms = CRASH_MAIN_CAPTURE_MS, others_capture_ms = CRASH_CAPTURE_MS;

static bool (*fault_check)(void);
static void (*fault_road)(void);
static const char *fault_line;

void Sys_CrashSetHandled(int value) { handled.store(value); }
void Sys_CrashSetFaultRoad(bool (*check)(void), void (*road)(void), const char *line)
{
    fault_check = check;
    fault_road = road;
    fault_line = line;
}
void Sys_CrashSetCaptureWaits(int main_ms, int others_ms)
{
    main_capture_ms = main_ms;
    others_capture_ms = others_ms;
}
void Sys_CrashSetCallback(SysCrashCallback cb) { callback = cb; }
const char *Sys_CrashFolder(void) { return crash_folder; }

static void WriteAll(int fd, const void *data, size_t len);

// The report thread runs even when the crashing thread has no stack left, and it is made at
// start-up: nothing may be created inside a signal handler.
static void *ReportThread(void *);

static bool ReportWait(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r >= 0 || errno != EINTR)
            return r > 0;
    }
}

static void SysCrashReport(const SysCrashInfo *info, const char *reason)
{
    if (report_tid && Sys_ThreadId() == report_tid)
        return;  // the report itself failed: the first crash stays the one reported
    // First, before the report's seconds: the server the player is on hears the player leave
    // instead of keeping the slot until its time-out.
    Netchan_SendGoodbye();
    if (once.exchange(1)) {
        for (int waited = 0; !report_done.load() && waited < CRASH_WAIT_MS; waited += 50)
            poll(nullptr, 0, 50);  // another thread's report is being written: let it finish
        return;
    }
    if (start_pipe[1] < 0) {
        report_done.store(1);  // no report thread: nothing to wait for
        return;
    }
    crash_info = *info;
    crash_reason = reason;
    char c = 1;
    if (write(start_pipe[1], &c, 1) == 1)
        ReportWait(done_pipe[0], CRASH_WAIT_MS);
}

static uint32_t SignalCode(int sig, const siginfo_t *si, const ucontext_t *uc)
{
    switch (sig) {
    case SIGSEGV:
    case SIGBUS: {
        // A fault just below the stack pointer is the stack running out.
        uintptr_t sp = (uintptr_t)uc->uc_mcontext.gregs[
#if defined(__x86_64__)
            REG_RSP
#else
            REG_ESP
#endif
        ];
        uintptr_t addr = (uintptr_t)si->si_addr;
        if (sig == SIGSEGV && addr < sp + 4096 && addr + ALT_STACK > sp)
            return SYS_EXC_STACK_OVERFLOW;
        return SYS_EXC_ACCESS_VIOLATION;
    }
    case SIGFPE:
        return si->si_code == FPE_INTDIV ? SYS_EXC_INT_DIVIDE : SYS_EXC_FLOAT;
    case SIGILL:
        return SYS_EXC_ILLEGAL_INSTRUCTION;
    default:
        return SYS_EXC_BREAKPOINT;
    }
}

// The page-fault error code tells a write (bit 1) and an instruction fetch (bit 4).
static int AccessKind(int sig, const ucontext_t *uc)
{
    if (sig != SIGSEGV && sig != SIGBUS)
        return -1;
    greg_t err = uc->uc_mcontext.gregs[REG_ERR];
    return (err & 16) ? 2 : (err & 2) ? 1 : 0;
}

[[noreturn]] static void RaiseWithContext(uint32_t code, const char *reason, const ucontext_t *uc)
{
    SysCrashInfo info = {};
    info.code = code;
    info.access = -1;
    info.sender_pid = -1;
    info.thread = Sys_ThreadId();
    info.main_thread = info.thread == main_tid;
    info.context = uc;
    Sys_ConsoleReleaseTerminal();  // at once: the report may take seconds
    SysCrashReport(&info, reason);
    Sys_ConsoleReleaseTerminal();  // again, should the console have taken it back meanwhile
    _exit(3);
}

void Sys_CrashRaise(uint32_t code, const char *reason)
{
    getcontext(&raised_context);
    RaiseWithContext(code, reason, &raised_context);
}

// A signal a process sent (kill, sigqueue, tgkill) rather than one of the processor's faults:
// its fields name the sender, and there is no fault address.
static bool SentByProcess(const siginfo_t *si)
{
    return si->si_code == SI_USER || si->si_code == SI_TKILL || si->si_code == SI_QUEUE;
}

// Returning from the handler then resumes the thread in road, on its own stack below where it
// faulted (past the red zone, aligned as a call leaves it), out of the signal's context with
// its signal mask as it was: the road may take as much stack and as many locks as any code.
static void LeaveInto(ucontext_t *uc, void (*road)(void))
{
#if defined(__x86_64__)
    const int sp_reg = REG_RSP, pc_reg = REG_RIP;
    const uintptr_t red_zone = 128;
#else
    const int sp_reg = REG_ESP, pc_reg = REG_EIP;
    const uintptr_t red_zone = 0;
#endif
    uintptr_t sp = (uintptr_t)uc->uc_mcontext.gregs[sp_reg];
    sp = ((sp - red_zone - 64) & ~(uintptr_t)15) - sizeof(uintptr_t);
    *(uintptr_t *)sp = 0;  // the return address a call would leave: none, for the unwinders
    uc->uc_mcontext.gregs[sp_reg] = (greg_t)sp;
    uc->uc_mcontext.gregs[pc_reg] = (greg_t)(uintptr_t)road;
}

// A line built without the C library's formatting, which may lock or allocate.
struct SafeLine {
    char text[512];
    size_t len = 0;
    void Put(const char *s)
    {
        while (*s && len < sizeof(text) - 2)
            text[len++] = *s++;
    }
    void Number(uintptr_t v, unsigned radix)
    {
        char digits[2 * sizeof(v) + 1];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % radix];
            v /= radix;
        } while (v);
        while (n && len < sizeof(text) - 2)
            text[len++] = digits[--n];
    }
    void Hex(uintptr_t v)
    {
        Put("0x");
        Number(v, 16);
    }
};

static SysMemMap road_map;
static std::atomic_flag road_map_busy = ATOMIC_FLAG_INIT;

// The fault a road takes in place of a crash is said on standard error, in one line: a fault of
// the program's own in that road would otherwise pass for the cause's. The module from the
// memory map, read with system calls only; a second thread faulting meanwhile names none.
static void TellFaultRoad(int sig, const siginfo_t *si, const ucontext_t *uc)
{
    const uintptr_t pc = (uintptr_t)uc->uc_mcontext.gregs[
#if defined(__x86_64__)
        REG_RIP
#else
        REG_EIP
#endif
    ];
    SafeLine line;
    line.Put(fault_line ? fault_line : "A fault with a known cause");
    line.Put(": signal ");
    line.Number((uintptr_t)sig, 10);
    line.Put(sig == SIGSEGV ? " (SIGSEGV)" : " (SIGBUS)");
    line.Put(", address ");
    line.Hex((uintptr_t)si->si_addr);
    line.Put(", at ");
    line.Hex(pc);
    if (!road_map_busy.test_and_set()) {
        if (Sys_ReadMemoryMap(&road_map)) {
            const SysMemRegion *r = Sys_FindRegion(&road_map, pc);
            uintptr_t base = Sys_ModuleBase(&road_map, r);
            line.Put(" in ");
            if (base) {
                line.Put(Sys_BaseName(r->path));
                line.Put("+");
                line.Hex(pc - base);
            } else {
                line.Put(r && r->path[0] ? r->path : "no module");  // [vdso], or code outside any file
            }
        }
        road_map_busy.clear();
    }
    line.text[line.len++] = '\n';
    WriteAll(STDERR_FILENO, line.text, line.len);
}

static void CrashSignal(int sig, siginfo_t *si, void *ctx)
{
    const ucontext_t *uc = (const ucontext_t *)ctx;
    const bool sent = SentByProcess(si);
    // A fault the program knows the cause of is no crash: no report, no goodbye of the crash's.
    if (!sent && (sig == SIGSEGV || sig == SIGBUS) && fault_check && fault_road &&
        SignalCode(sig, si, uc) != SYS_EXC_STACK_OVERFLOW && fault_check()) {
        TellFaultRoad(sig, si, uc);
        LeaveInto((ucontext_t *)ctx, fault_road);
        return;
    }
    if (sig == SIGABRT && !(sent && si->si_pid != getpid()))
        RaiseWithContext(SYS_EXC_ABORT, "abort()", uc);  // abort() sends it to its own process
    SysCrashInfo info = {};
    info.signo = sig;
    info.sender_pid = -1;
    if (sent) {
        info.code = sig == SIGABRT ? SYS_EXC_ABORT : SignalCode(sig, si, uc);
        if (info.code == SYS_EXC_STACK_OVERFLOW)
            info.code = SYS_EXC_ACCESS_VIOLATION;  // its address field held the sender, not a fault
        info.sender_pid = si->si_pid;
        info.sender_uid = si->si_uid;
        info.access = -1;
    } else {
        info.code = SignalCode(sig, si, uc);
        info.address = (uintptr_t)si->si_addr;
        info.access = info.code == SYS_EXC_ACCESS_VIOLATION ? AccessKind(sig, uc) : -1;
    }
    info.thread = Sys_ThreadId();
    info.main_thread = info.thread == main_tid;
    info.context = uc;
    // The operator's terminal as it was before the dedicated console took its keys: no exit
    // handler runs on this road.
    Sys_ConsoleReleaseTerminal();
    SysCrashReport(&info, "unhandled exception");
    Sys_ConsoleReleaseTerminal();
    if (handled.load())
        _exit(3);
    // The process ends by the signal as the system would have ended it. Raised again here, it
    // waits until the handler returns: a fault that would recur ends the same way, and a signal
    // another process sent, after which nothing recurs, no longer lets the program play on.
    signal(sig, SIG_DFL);
    raise(sig);
}

// A pure virtual call in any of our code reaches here in place of the runtime's message.
extern "C" void __cxa_pure_virtual(void) { Sys_CrashRaise(SYS_EXC_PURE_CALL, "pure virtual call"); }

static void InstallHandler(int sig)
{
    struct sigaction sa = {};
    sa.sa_sigaction = CrashSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// A stack overflow leaves no stack for the handler: it runs on a stack of its own.
static void InstallAltStack(void)
{
    stack_t old;
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE) && old.ss_size >= ALT_STACK)
        return;
    static void *mem = mmap(nullptr, ALT_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return;
    stack_t ss = {};
    ss.ss_sp = mem;
    ss.ss_size = ALT_STACK;
    sigaltstack(&ss, nullptr);
}

void Sys_CrashInit(const char *home)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    if (char *slash = strrchr(exe, '/'))
        slash[1] = 0;
    else
        exe[0] = 0;
    snprintf(exe_folder, sizeof(exe_folder), "%s", exe);
    snprintf(crash_folder, sizeof(crash_folder), "%scrash/", home ? home : "");
    main_tid = Sys_ThreadId();
    // A reader that went away (a console piped into "head", a closed socket) is a failed
    // write the caller handles, not the end of a server with players on it.
    signal(SIGPIPE, SIG_IGN);
    // A forked child has no report thread, and its pipes would wake its parent's.
    static pid_t installed_pid;
    if (!installed || installed_pid != getpid()) {
        installed_pid = getpid();
        for (int *fd : {&start_pipe[0], &start_pipe[1], &done_pipe[0], &done_pipe[1]})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        if (pipe2(start_pipe, O_CLOEXEC) == 0 && pipe2(done_pipe, O_CLOEXEC) == 0) {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, REPORT_STACK);
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            pthread_t thread;
            SysQuitSignalsHeld held;  // until the thread blocks every signal itself
            if (pthread_create(&thread, &attr, ReportThread, nullptr) != 0)
                start_pipe[1] = -1;  // no report thread: crashes are not reported
            pthread_attr_destroy(&attr);
        }
        installed = true;
    }
    InstallAltStack();
    for (int sig : crash_signals)
        InstallHandler(sig);
}

// The module that holds a replaced handler, for the one message about it.
static const char *HandlerModule(const struct sigaction &old, char *out, size_t size)
{
    void *addr = (old.sa_flags & SA_SIGINFO) ? (void *)old.sa_sigaction : (void *)old.sa_handler;
    if (addr == (void *)SIG_DFL || addr == (void *)SIG_IGN)
        return "(none)";
    Dl_info info;
    if (dladdr(addr, &info) && info.dli_fname) {
        snprintf(out, size, "%s", Sys_BaseName(info.dli_fname));
        return out;
    }
    return "?";
}

void Sys_CrashCheck(void)
{
    if (!installed)
        return;
    for (int sig : crash_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == CrashSignal))
            continue;
        InstallHandler(sig);
        if (!replaced_reported) {
            char name[CRASH_PATH_MAX];
            Com_Printf("crash report: exception filter %s was replaced, restored\n",
                       HandlerModule(old, name, sizeof(name)));
            replaced_reported = true;
        }
    }
    if (!command_added) {
        Cmd_AddCommand("dv_crashtest", Sys_CrashTest_f);
        command_added = true;
    }
    Sys_CrashFollowUserdir();
}

void Sys_CrashFollowUserdir(void)
{
    const char *user = FS_Userdir();
    if (user && *user && strcmp(user, remembered_userdir)) {
        snprintf(remembered_userdir, sizeof(remembered_userdir), "%s", user);
        char folder[CRASH_PATH_MAX];
        if (snprintf(folder, sizeof(folder), "%s/crash/", user) < (int)sizeof(folder))
            memcpy(crash_folder, folder, sizeof(folder));  // a cut name would point elsewhere
    }
}

// Own modules of the crash report: under the program's folder and relocatable.
static bool IsOwnImage(const SysMemRegion *r, uintptr_t base)
{
    if (!exe_folder[0] || strncmp(r->path, exe_folder, strlen(exe_folder)))
        return false;
    const SysMemRegion *head = Sys_FindRegion(&crash_map, base);
    if (!head || !(head->prot & PROT_READ))
        return false;
    const unsigned char *ident = (const unsigned char *)base;
    if (memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
    uint16_t type;
    memcpy(&type, ident + 16, sizeof(type));  // e_type sits at 16 in both ELF classes
    return type == ET_DYN;
}

// Base of the module holding addr, its base name and whether it is one of ours; 0 for none.
static uintptr_t ModuleName(uintptr_t addr, char *name, size_t size, bool *own)
{
    name[0] = 0;
    *own = false;
    const SysMemRegion *r = Sys_FindRegion(&crash_map, addr);
    uintptr_t base = Sys_ModuleBase(&crash_map, r);
    if (!base)
        return 0;
    snprintf(name, size, "%s", Sys_BaseName(r->path));
    *own = IsOwnImage(r, base);
    return base;
}

static void WriteAll(int fd, const void *data, size_t len)
{
    const char *p = (const char *)data;
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n <= 0)
            return;
        p += n;
        len -= (size_t)n;
    }
}

static void Put32(int fd, uint32_t v) { WriteAll(fd, &v, 4); }
static void Put64(int fd, uint64_t v) { WriteAll(fd, &v, 8); }

// The process's threads from /proc/self/task, read without the C library's directory calls
// (they allocate).
static int ListThreads(int *tids, int max)
{
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int count = 0;
    alignas(8) char buf[4096];
    long n;
    while ((n = syscall(SYS_getdents64, fd, buf, sizeof(buf))) > 0) {
        for (long off = 0; off < n;) {
            uint16_t reclen;
            memcpy(&reclen, buf + off + 16, sizeof(reclen));  // d_ino, d_off, then d_reclen
            int tid = atoi(buf + off + 19);                    // d_type, then the name
            if (tid > 0 && count < max)
                tids[count++] = tid;
            off += reclen ? reclen : n;
        }
    }
    close(fd);
    return count;
}

static void PutThread(int fd, const SysThreadCapture *c, int tid, uint32_t flags)
{
    Put32(fd, (uint32_t)tid);
    Put32(fd, flags);
    for (int i = 0; i < SYS_CAPTURE_REGS; i++)
        Put64(fd, (flags & DUMP_CAPTURED) ? c->regs[i] : 0);
    uint32_t len = (flags & DUMP_CAPTURED) ? c->stack_len : 0;
    Put64(fd, (flags & DUMP_CAPTURED) ? c->stack_base : 0);
    Put32(fd, len);
    WriteAll(fd, c->stack, len);
}

static void WriteDump(const char *path, const SysCrashInfo *info, const SysThreadCapture *c)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    static int tids[DUMP_THREADS_MAX];
    int listed = ListThreads(tids, DUMP_THREADS_MAX);
    uint32_t threads = 1;
    for (int i = 0; i < listed; i++)
        threads += tids[i] != info->thread && tids[i] != report_tid;
    WriteAll(fd, "DVDUMP1\n", 8);
    Put32(fd, (uint32_t)sizeof(void *));
    Put32(fd, info->code);
    Put32(fd, (uint32_t)info->signo);
    Put64(fd, info->address);
    Put32(fd, (uint32_t)info->thread);
    Put32(fd, SYS_CAPTURE_REGS);
    Put32(fd, threads);
    uncaptured_count = 0;
    PutThread(fd, c, info->thread, DUMP_CRASHED | (info->context ? DUMP_CAPTURED : 0));
    auto capture = [&](SysCaptureRound &round, int tid) {
        SysCapture got = round.Capture(tid, &crash_map, &other_capture);
        PutThread(fd, &other_capture, tid, got == SYS_CAPTURED ? DUMP_CAPTURED : 0);
        if (got != SYS_CAPTURED) {
            uncaptured_tids[uncaptured_count] = tid;
            uncaptured_why[uncaptured_count++] = got;
        }
    };
    // The main thread next: whatever thread crashed, its stack says what the program was doing.
    bool main_listed = false;
    for (int i = 0; i < listed; i++)
        main_listed |= tids[i] == main_tid && main_tid != info->thread && main_tid != report_tid;
    if (main_listed) {
        SysCaptureRound main_round(main_capture_ms);
        capture(main_round, main_tid);
    }
    SysCaptureRound round(others_capture_ms);
    for (int i = 0; i < listed; i++)
        if (tids[i] != info->thread && tids[i] != report_tid && tids[i] != main_tid)
            capture(round, tids[i]);
    uint32_t modules = 0;
    for (int i = 0; i < crash_map.count; i++)
        modules += (crash_map.regions[i].prot & PROT_EXEC) && crash_map.regions[i].path[0] == '/';
    Put32(fd, modules);
    for (int i = 0; i < crash_map.count; i++) {
        const SysMemRegion &r = crash_map.regions[i];
        if (!(r.prot & PROT_EXEC) || r.path[0] != '/')
            continue;
        Put64(fd, r.start);
        Put64(fd, r.end);
        Put64(fd, r.offset);
        uint16_t len = (uint16_t)strlen(r.path);
        WriteAll(fd, &len, 2);
        WriteAll(fd, r.path, len);
    }
    close(fd);
}

static void WriteText(const char *base_name, const SysCrashInfo *info, const SysThreadCapture *c, const tm &t)
{
    char path[CRASH_PATH_MAX + 72];
    snprintf(path, sizeof(path), "%s.txt", base_name);
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    fprintf(f, "DRAVIK crash report: %s, build %s\n", crash_reason, CRASH_BUILD);
    fprintf(f, "time %04d-%02d-%02d %02d:%02d:%02d, exception %08lx\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
            t.tm_hour, t.tm_min, t.tm_sec, (unsigned long)info->code);
    if (info->sender_pid > 0) {
        char path[64], name[64] = "";
        snprintf(path, sizeof(path), "/proc/%d/comm", info->sender_pid);
        if (FILE *comm = fopen(path, "r")) {
            if (!fgets(name, sizeof(name), comm))
                name[0] = 0;
            fclose(comm);
        }
        name[strcspn(name, "\n")] = 0;
        fprintf(f, "signal %d sent by process %d%s%s%s, user %u\n", info->signo, info->sender_pid,
                name[0] ? " (" : "", name, name[0] ? ")" : "", info->sender_uid);
    } else if (info->sender_pid == 0 && info->signo) {
        fprintf(f, "signal %d sent by the system\n", info->signo);
    }
    if (info->context) {
        if (info->code == SYS_EXC_ACCESS_VIOLATION && info->access >= 0)
            fprintf(f, "%s of address %p\n", info->access == 0 ? "read" : info->access == 1 ? "write" : "execute",
                    (void *)info->address);
        char name[CRASH_PATH_MAX];
        bool own;
        uintptr_t pc = (uintptr_t)c->regs[SYS_REG_PC];
        uintptr_t base = ModuleName(pc, name, sizeof(name), &own);
        if (!base)
            fprintf(f, "%s(no module)\n", "in ");
        else if (own)
            fprintf(f, "%s%s+0x%lx\n", "in ", name, (unsigned long)(pc - base));
        else
            fprintf(f, "%s%s (not an Dravik module: offset in the .dmp only)\n", "in ", name);
        if (c->stack_len) {
            fprintf(f, "stack (Dravik modules; the rest by name):\n");
            int lines = 0;
            for (uint32_t off = 0; off + sizeof(uintptr_t) <= c->stack_len && lines < SCAN_LINES_MAX;
                 off += sizeof(uintptr_t)) {
                uintptr_t v;
                memcpy(&v, c->stack + off, sizeof(v));
                const SysMemRegion *r = v > 0xFFFF ? Sys_FindRegion(&crash_map, v) : nullptr;
                if (!r || !(r->prot & PROT_EXEC))
                    continue;
                base = ModuleName(v, name, sizeof(name), &own);
                if (base && own) {
                    fprintf(f, "  %s+0x%lx\n", name, (unsigned long)(v - base));
                    lines++;
                }
            }
        }
    }
    for (int i = 0; i < uncaptured_count; i++) {
        char name[32];
        Sys_ThreadName(uncaptured_tids[i], name, sizeof(name));
        fprintf(f, "thread %d (%s): %s\n", uncaptured_tids[i], name,
                uncaptured_why[i] == SYS_CAPTURE_BLOCKED ? "blocks the capture signal, not captured"
                                                         : "did not answer, not captured");
    }
    Sys_WatchdogWriteTrace(f);
    fprintf(f, "files: %s.dmp / .txt\n", base_name);
    fclose(f);
}

// Creates the crash folder and any missing folder above it.
static void CreateFolder(const char *path)
{
    char part[CRASH_PATH_MAX];
    snprintf(part, sizeof(part), "%s", path);
    for (char *p = part + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(part, 0755);
        *p = '/';
    }
    mkdir(part, 0755);
}

static void WriteReport(void)
{
    const SysCrashInfo *info = &crash_info;
    time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    CreateFolder(crash_folder);
    char base[CRASH_PATH_MAX + 64], path[CRASH_PATH_MAX + 72];
    snprintf(base, sizeof(base), "%scrash-%04d%02d%02d_%02d%02d%02d", crash_folder, t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    Sys_ReadMemoryMap(&crash_map);
    memset(crash_capture.regs, 0, sizeof(crash_capture.regs));
    crash_capture.stack_len = 0;
    crash_capture.tid = info->thread;
    if (info->context)
        Sys_CaptureContext(info->context, &crash_map, &crash_capture);
    SysCrashInfo with = *info;
    with.capture = info->context ? &crash_capture : nullptr;
    snprintf(path, sizeof(path), "%s.dmp", base);
    WriteDump(path, &with, &crash_capture);
    WriteText(base, &with, &crash_capture, t);
    if (callback && info->context)
        callback(&with);
    char line[CRASH_PATH_MAX + 128];
    snprintf(line, sizeof(line), "DVCRASH: %s %08lx, report %s.txt\n", crash_reason, (unsigned long)info->code, base);
    if (info->main_thread) {
        Com_Printf("%s", line);
        char record[96];
        snprintf(record, sizeof(record), "crash %s %08lx", crash_reason, (unsigned long)info->code);
        Com_PrintAndFlush(record);
    } else {
        // The main thread runs on: the console and the log are its alone.
        WriteAll(STDERR_FILENO, line, strlen(line));
    }
}

static void *ReportThread(void *)
{
    report_tid = Sys_ThreadId();
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // stop and capture signals go to the others
    char c;
    while (read(start_pipe[0], &c, 1) != 1) {
    }
    // Faults inside the report end the process; the crash is reported as far as it got.
    sigset_t faults;
    sigemptyset(&faults);
    for (int sig : crash_signals)
        sigaddset(&faults, sig);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    WriteReport();
    report_done.store(1);
    if (write(done_pipe[1], &c, 1) < 0) {
    }
    return nullptr;
}

// Kinds of crash for trying the handler.
__attribute__((noinline, no_sanitize("address", "undefined"))) static void WriteNull(volatile int *p) { *p = 1; }

static volatile size_t small_size = 1;
static volatile bool endless = true;

__attribute__((noinline, no_sanitize("address"))) static int Recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = (char)depth;
    return endless ? Recurse(depth + 1) + frame[0] : 0;
}

void Sys_CrashTest_f(void)
{
    if (!Cvar_VariableValue("cheats")) {
        Com_Printf("dv_crashtest needs cheats 1\n");
        return;
    }
    const char *kind = Cmd_Argv(1);
    Com_Printf("dv_crashtest %s\n", kind);
    volatile int *null = nullptr;
    if (!strcmp(kind, "null") || !strcmp(kind, "av")) {
        WriteNull(null);
    } else if (!strcmp(kind, "stack")) {
        Recurse(0);
    } else if (!strcmp(kind, "abort")) {
        abort();
    } else if (!strcmp(kind, "purecall")) {
        Sys_CrashRaise(SYS_EXC_PURE_CALL, "pure virtual call");
    } else if (!strcmp(kind, "invparam")) {
        char small[1];
        __builtin___strcpy_chk(small, kind, small_size);  // the runtime's checked copy refuses it
    } else {
        Com_Printf("usage: dv_crashtest <null|stack|abort|purecall|invparam>\n");
    }
}

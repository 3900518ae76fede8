// The watchdog with its stall reports, the crash handler, and the thread captures and stack
// walks both use.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ucontext.h>

#include "core/platform/sys_memory.h"

static const int SYS_STACK_COPY = 65536;  // bytes of a thread's stack kept from its pointer up
#if defined(__x86_64__)
static const int SYS_CAPTURE_REGS = 17;   // DWARF order: rax rdx rcx rbx rsi rdi rbp rsp r8-r15 rip
static const int SYS_REG_SP = 7, SYS_REG_FP = 6, SYS_REG_PC = 16;
#else
static const int SYS_CAPTURE_REGS = 9;    // DWARF order: eax ecx edx ebx esp ebp esi edi eip
static const int SYS_REG_SP = 4, SYS_REG_FP = 5, SYS_REG_PC = 8;
#endif

// One thread's registers and the top of its stack, taken while it was stopped.
struct SysThreadCapture {
    int tid;
    uint64_t regs[SYS_CAPTURE_REGS];
    uintptr_t stack_base;  // address of stack[0]: the stack pointer
    uint32_t stack_len;
    alignas(16) unsigned char stack[SYS_STACK_COPY];
};

// Fills regs from a signal or getcontext context and copies the stack within its region.
void Sys_CaptureContext(const ucontext_t *uc, const SysMemMap *map, SysThreadCapture *out);
// Stops thread tid in a signal handler, takes its registers and stack, lets it run again. A
// thread that blocks the capture signal (a driver's workers do) is skipped at once; one that
// does not answer within wait_ms is skipped then. map must be current.
enum SysCapture { SYS_CAPTURED, SYS_CAPTURE_BLOCKED, SYS_CAPTURE_SILENT };
SysCapture Sys_CaptureThread(int tid, const SysMemMap *map, SysThreadCapture *out, int wait_ms);
// The captures of one round share one wait, so that a report of many threads that never answer
// takes no longer than one: each waits only for what is left of the round.
struct SysCaptureRound {
    explicit SysCaptureRound(int total_ms);
    SysCapture Capture(int tid, const SysMemMap *map, SysThreadCapture *out);
    long deadline_ms;
};
// The thread's name as the system lists it ("?" when it is gone).
void Sys_ThreadName(int tid, char *out, int size);
int Sys_ThreadId(void);

// Stack walks and symbols, used only once the walked thread runs again: looking up symbols
// takes the loader's and the heap's locks, which a stopped thread may hold.
struct SysSymbolizer;
SysSymbolizer *Sys_SymbolizerOpen(const SysMemMap *map);
void Sys_SymbolizerClose(SysSymbolizer *sym);
// Program counters of the captured thread's frames, innermost first; the count.
int Sys_WalkStack(SysSymbolizer *sym, const SysThreadCapture *capture, uintptr_t *pcs, int max);
// One stack line: "  <prefix>module!symbol (file:line)" and the forms for other modules.
void Sys_PrintAddress(FILE *file, SysSymbolizer *sym, uintptr_t addr, const char *prefix);
// The raw scan of a captured stack for return addresses into modules.
void Sys_ScanStack(FILE *file, SysSymbolizer *sym, const SysThreadCapture *capture);
// Own modules: the program itself and the engine's renderer and sound modules.
bool Sys_WatchdogIsOwnModule(const char *path);
bool Sys_IsSystemModule(const char *path);

// The watchdog.
void Sys_WatchdogBeat(const char *text);
void Sys_WatchdogMark(const char *text);
// Starts the watchdog when sv_watchdog is above 0; the server's initialisation calls it.
void Sys_WatchdogInit(void);
bool Sys_WatchdogRunning(void);  // the call tracer is on while it runs

// What the crash handler knows of a crash, handed to the report thread.
struct SysCrashInfo {
    uint32_t code;          // the report's exception code
    int signo;              // 0 for a raised crash
    uintptr_t address;      // the faulting data address
    int access;             // 0 read, 1 write, 2 execute, -1 no access fault
    int sender_pid;         // a signal a process sent: its sender (0: the kernel); else -1
    unsigned sender_uid;
    int thread;             // the crashing thread
    bool main_thread;       // else the report thread prints nothing through the console
    const ucontext_t *context;
    const SysThreadCapture *capture;  // filled by the report thread
};

static const uint32_t SYS_EXC_ACCESS_VIOLATION = 0xC0000005;
static const uint32_t SYS_EXC_STACK_OVERFLOW = 0xC00000FD;
static const uint32_t SYS_EXC_ILLEGAL_INSTRUCTION = 0xC000001D;
static const uint32_t SYS_EXC_INT_DIVIDE = 0xC0000094;
static const uint32_t SYS_EXC_FLOAT = 0xC0000090;
static const uint32_t SYS_EXC_BREAKPOINT = 0x80000003;
static const uint32_t SYS_EXC_INVALID_PARAMETER = 0xE0445601;
static const uint32_t SYS_EXC_PURE_CALL = 0xE0445602;
static const uint32_t SYS_EXC_ABORT = 0xE0445603;

typedef void (*SysCrashCallback)(const SysCrashInfo *info);

// The crash handler: installed by the program's main before the engine starts, re-asserted
// every frame (which also follows the user directory and registers "dv_crashtest").
void Sys_CrashInit(const char *home);
void Sys_CrashCheck(void);
// Reports go to crash/ in the user folder once the file system has named it (till then, in the
// folder given to Sys_CrashInit); the start-up calls this as soon as it is named.
void Sys_CrashFollowUserdir(void);
void Sys_CrashSetHandled(int value);
void Sys_CrashSetCallback(SysCrashCallback callback);
// A fault with a cause outside the program (the display gone under a library that does not
// check the server's answers): when check (async-signal-safe) says so, a SIGSEGV or SIGBUS is
// no crash, and the faulting thread goes on in road, on its own stack and out of the signal's
// context, in place of where it faulted. road never returns. Each such fault first writes one
// line to standard error: line, then the signal, the fault address and the faulting
// instruction's address with its module and offset.
void Sys_CrashSetFaultRoad(bool (*check)(void), void (*road)(void), const char *line);
// The waits of a crash report's captures: the main thread's own, and the one all the other
// threads share (each in milliseconds). Tests on a loaded machine wait longer.
void Sys_CrashSetCaptureWaits(int main_ms, int others_ms);
[[noreturn]] void Sys_CrashRaise(uint32_t code, const char *reason);
const char *Sys_CrashFolder(void);
void Sys_CrashTest_f(void);

// The watchdog's crash log, run by the report thread.
void Sys_WatchdogCrashLog(const SysCrashInfo *info);

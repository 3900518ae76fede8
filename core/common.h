// Printing, errors and the engine-wide declarations every file needs.
#pragma once
#include <cstdarg>
#include "abi/types.h"

#define DV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define DV_NORETURN [[noreturn]]

static const int MAX_OSPATH = 256;  // a path handed to the system
static const int MAX_QPATH = 64;    // a path inside the game's data

enum ErrorLevel { ERR_FATAL = 0, ERR_DROP = 1, ERR_DISCONNECT = 2, ERR_DROP3 = 3 };

// Thrown by Com_Error for the non-fatal levels: unwinds to the frame's recovery point, which
// then calls Com_ErrorRecover. The server and client are shut down only there, once no module's
// code is left on the stack.
struct ComErrorJump {
    int level;
};

extern "C" {
void Com_Printf(const char *fmt, ...) DV_PRINTF(1, 2);
void Com_DPrintf(const char *fmt, ...) DV_PRINTF(1, 2);
DV_NORETURN void Com_Error(int level, const char *fmt, ...) DV_PRINTF(2, 3);
DV_NORETURN void Sys_Error(const char *fmt, ...) DV_PRINTF(1, 2);
}

void Com_VPrintf(int level, const char *fmt, va_list args);
bool Com_DeveloperFlag(int bits);

// Remote-console capture of printed text.
typedef void (*RedirectFlush)(int target, char *buffer);
void Com_BeginRedirect(int target, char *buffer, int size, RedirectFlush flush);
void Com_EndRedirect(void);

// The session recorder's hook; returns nonzero when it consumed the text.
typedef int (*PrintHook)(const char *text);
void Com_SetPrintHook(PrintHook hook);

// Hands the text to the session recorder's abort entry, then flushes every output.
void Com_PrintAndFlush(const char *text);
DV_NORETURN void Com_Quit(void);

// Text of the last error raised, for the start-up failure message.
const char *Com_LastError(void);

// The shutdown a non-fatal error asks for (server, client drop); every place that catches
// ComErrorJump for good calls it after the unwinding.
void Com_ErrorRecover(const ComErrorJump &jump);

// Keeps the terminal the program was started from before standard output and error move to
// the log files: console text is copied to standard output when it is a terminal, and a fatal
// error always reaches standard error.
void Com_KeepTerminal(void);

// Tests and tools replace the process exit of Sys_Error; the hook must not return.
typedef void (*SysErrorHook)(const char *message);
void Sys_SetErrorHook(SysErrorHook hook);

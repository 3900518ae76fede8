// Printing and error exits shared by every engine program.
#include "core/common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int MAXPRINTMSG = 8192;

static int rd_target;
static char *rd_buffer;
static int rd_buffersize;
static RedirectFlush rd_flush;

static PrintHook print_hook;
static SysErrorHook sys_error_hook;

static int error_recursive;
static char error_text[MAXPRINTMSG];
static char last_error[MAXPRINTMSG];

bool Com_DeveloperFlag(int bits)
{
    return false;  // no cvars yet
}

void Com_BeginRedirect(int target, char *buffer, int size, RedirectFlush flush)
{
    if (!target || !buffer || !size || !flush)
        return;
    rd_target = target;
    rd_buffer = buffer;
    rd_buffersize = size;
    rd_flush = flush;
    *rd_buffer = 0;
}

void Com_EndRedirect(void)
{
    if (rd_flush)
        rd_flush(rd_target, rd_buffer);
    rd_target = 0;
    rd_buffer = nullptr;
    rd_buffersize = 0;
    rd_flush = nullptr;
}

void Com_SetPrintHook(PrintHook hook) { print_hook = hook; }
void Sys_SetErrorHook(SysErrorHook hook) { sys_error_hook = hook; }
const char *Com_LastError(void) { return last_error; }

void Com_VPrintf(int level, const char *fmt, va_list args)
{
    if (level == 1 && !Com_DeveloperFlag(1))
        return;
    char msg[MAXPRINTMSG];
    int len = vsnprintf(msg, sizeof(msg), fmt, args);
    if (len < 0 || len >= MAXPRINTMSG)
        len = MAXPRINTMSG - 1;
    msg[len] = 0;

    if (rd_target) {
        // A text longer than the whole buffer goes out in pieces rather than being cut.
        const char *p = msg;
        int left = len;
        while (left > 0) {
            int used = (int)strlen(rd_buffer);
            if (used + left > rd_buffersize - 1 && used > 0) {
                rd_flush(rd_target, rd_buffer);
                *rd_buffer = 0;
                used = 0;
            }
            int n = left < rd_buffersize - 1 - used ? left : rd_buffersize - 1 - used;
            memcpy(rd_buffer + used, p, n);
            rd_buffer[used + n] = 0;
            p += n;
            left -= n;
        }
        return;
    }
    if (print_hook && print_hook(msg))
        return;
    fputs(msg, stdout);
}

void Com_Printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Com_VPrintf(0, fmt, args);
    va_end(args);
}

void Com_DPrintf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Com_VPrintf(1, fmt, args);
    va_end(args);
}

void Com_Error(int level, const char *fmt, ...)
{
    if (error_recursive)
        Sys_Error("Recursive Com_Error after: %s", error_text);
    error_recursive = 1;
    va_list args;
    va_start(args, fmt);
    vsnprintf(error_text, sizeof(error_text), fmt, args);
    va_end(args);
    memcpy(last_error, error_text, sizeof(last_error));
    Com_Printf("********************\nERROR: %s\n********************\n", error_text);
    if (level >= 1 && level <= 3) {
        error_recursive = 0;
        throw ComErrorJump{level};
    }
    error_recursive = 0;
    Sys_Error("%s", error_text);
}

void Sys_Error(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (sys_error_hook) {
        sys_error_hook(text);
        abort();  // a hook that returns broke its contract
    }
    fprintf(stderr, "Error: %s\n", text);
    fprintf(stdout, "Error: %s\n", text);
    fflush(stdout);
    exit(1);
}

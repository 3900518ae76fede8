// Printing, the log file, and the engine's error and quit exits.
#include "core/common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cmd.h"
#include "core/com_hooks.h"
#include "core/com_init.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/load_timings.h"
#include "core/platform/cp1251.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/server.h"

static const int MAXPRINTMSG = 8192;
static const int SYS_ERROR_MAX = 1024;
// The user directory alone may fill MAX_OSPATH; a name built under it must not be cut.
static const int USER_FILE_MAX = MAX_OSPATH * 2;

static int rd_target;
static char *rd_buffer;
static int rd_buffersize;
static RedirectFlush rd_flush;

static PrintHook print_hook;
static SysErrorHook sys_error_hook;

static int line_start = 1;
static FILE *logfile;
static int log_guard;

static int error_recursive;
static char error_text[MAXPRINTMSG];
static char last_error[MAXPRINTMSG];

// The streams the program was started with, kept past their move to stdout.txt and stderr.txt.
struct KeptStream {
    FILE *stream;   // null when not kept
    int fd;         // the standard descriptor it was copied from
    dev_t device;
    ino_t inode;
};
static KeptStream terminal_out = {nullptr, STDOUT_FILENO, 0, 0};
static KeptStream terminal_err = {nullptr, STDERR_FILENO, 0, 0};

static ComClientHooks client_hooks;
bool com_dedicatedProgram;
LoadTimings com_loadTimings;

void Com_SetClientHooks(const ComClientHooks *hooks) { client_hooks = hooks ? *hooks : ComClientHooks{}; }
const ComClientHooks &Com_ClientHooks(void) { return client_hooks; }

bool Com_DeveloperFlag(int bits)
{
    Cvar *dev = Cvar_FindVar("developer");
    return dev && (Cvar_ToInt(dev->value) & bits);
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

static void KeepStream(KeptStream *kept)
{
    struct stat st;
    if (kept->stream || fstat(kept->fd, &st) != 0)
        return;  // closed: nowhere to write
    int copy = fcntl(kept->fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return;
    kept->stream = fdopen(copy, "w");
    if (!kept->stream) {
        close(copy);
        return;
    }
    kept->device = st.st_dev;
    kept->inode = st.st_ino;
}

void Com_KeepTerminal(void)
{
    if (isatty(STDOUT_FILENO))
        KeepStream(&terminal_out);
    KeepStream(&terminal_err);
}

// Writes to a kept stream unless the standard descriptor still leads there (its log file could
// not be made), which has had the text already.
static void WriteKept(KeptStream *kept, const char *text)
{
    if (!kept->stream)
        return;
    struct stat st;
    if (fstat(kept->fd, &st) == 0 && st.st_dev == kept->device && st.st_ino == kept->inode)
        return;
    Sys_PutsUtf8(text, kept->stream);
    fflush(kept->stream);
}

void Com_SetPrintHook(PrintHook hook) { print_hook = hook; }
void Sys_SetErrorHook(SysErrorHook hook) { sys_error_hook = hook; }
const char *Com_LastError(void) { return last_error; }

// A text longer than the whole capture buffer goes out in pieces rather than being cut.
static void RedirectAppend(const char *msg, int len)
{
    while (len > 0) {
        int used = (int)strlen(rd_buffer);
        if (used + len > rd_buffersize - 1 && used > 0) {
            rd_flush(rd_target, rd_buffer);
            *rd_buffer = 0;
            used = 0;
        }
        int room = rd_buffersize - 1 - used;
        int n = len < room ? len : room;
        if (n <= 0)
            return;  // a one-byte buffer holds nothing
        memcpy(rd_buffer + used, msg, n);
        rd_buffer[used + n] = 0;
        msg += n;
        len -= n;
    }
}

static void CloseLog(void)
{
    if (logfile) {
        fclose(logfile);
        logfile = nullptr;
    }
}

static void WriteLog(const char *prefix, const char *msg)
{
    Cvar *lf = Cvar_FindVar("logfile");
    if (!lf || !lf->value) {
        CloseLog();
        return;
    }
    if (log_guard)
        return;
    log_guard = 1;
    static char filtered[MAXPRINTMSG];
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)msg; *p && n < MAXPRINTMSG - 1; p++)
        if (*p == 10 || *p == 13 || *p >= 32)
            filtered[n++] = (char)*p;
    filtered[n] = 0;
    if (!logfile) {
        char name[USER_FILE_MAX];
        const char *dir = FS_Userdir();
        snprintf(name, sizeof(name), "%s/tal.log", dir && *dir ? dir : ".");
        FS_CreatePath(name);
        logfile = Sys_FOpen(name, "a");
        if (!logfile) {
            log_guard = 0;
            return;
        }
    }
    fputs(prefix, logfile);
    Sys_PutsUtf8(filtered, logfile);  // the log is UTF-8, as the consoles are
    if (lf->value >= 2)
        CloseLog();
    else
        fflush(logfile);
    log_guard = 0;
}

void Com_VPrintf(int level, const char *fmt, va_list args)
{
    if (level == 1 && !Com_DeveloperFlag(1))
        return;
    char msg[MAXPRINTMSG];
    int len = vsnprintf(msg, sizeof(msg), fmt, args);
    if (len < 0 || len >= MAXPRINTMSG)
        len = MAXPRINTMSG - 1;
    msg[len] = 0;
    PrintReach reach = Cmd_PrintReach((size_t)len);
    if (reach == PRINT_NOWHERE)
        return;

    if (rd_target) {
        if (reach == PRINT_EVERYWHERE)
            RedirectAppend(msg, len);
        return;
    }
    if (!(print_hook && print_hook(msg)) && client_hooks.con_print)
        client_hooks.con_print(msg);
    if (reach == PRINT_SHOWN_ONLY)
        return;

    char prefix[16] = "";
    Cvar *stamps = Cvar_FindVar("com_timestamps");
    if (line_start && stamps && stamps->value)
        snprintf(prefix, sizeof(prefix), "[%7d] ", Sys_TimeMillis());
    line_start = len > 0 && msg[len - 1] == '\n';

    // The system console drops control bytes but keeps tabs and maps the bar glyphs.
    static char console[MAXPRINTMSG];
    int n = (int)strlen(prefix);
    memcpy(console, prefix, n);
    for (const unsigned char *p = (const unsigned char *)msg; *p && n < MAXPRINTMSG - 1; p++) {
        unsigned char c = *p;
        if (c == 9 || c == 10 || c == 13 || c >= 32)
            console[n++] = (char)c;
        else if (c == 29 || c == 31)
            console[n++] = '-';
        else if (c == 30)
            console[n++] = '=';
    }
    console[n] = 0;
    Sys_WriteConsole(console);
    WriteKept(&terminal_out, console);

    WriteLog(prefix, msg);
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

void Com_PrintAndFlush(const char *text)
{
    if (client_hooks.auto_record_abort)
        client_hooks.auto_record_abort(text);
    if (logfile)
        fflush(logfile);
    fflush(stdout);
    fflush(stderr);
}

static void DeleteScratchSave(void)
{
    SG_CloseFile();
    const char *dir = FS_Userdir();
    if (dir && *dir) {
        char name[USER_FILE_MAX];
        snprintf(name, sizeof(name), "%s/save/current.tal", dir);
        remove(name);
    }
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
    if (SG_LevelEndingLoad()) {
        // The game reads its own chunks only once the running level is gone: say so.
        size_t used = strlen(error_text);
        snprintf(error_text + used, sizeof(error_text) - used, " - the load ended the running level");
    }
    memcpy(last_error, error_text, sizeof(last_error));
    {
        CmdPlayerScope engine;  // the error's lines are the engine's, whatever message raised it
        Com_Printf("********************\nERROR: %s\n********************\n", error_text);
    }
    DeleteScratchSave();
    com_loadTimings.start = 0;  // a level load cut short by the error has no time to report

    if (level != ERR_DISCONNECT && level != ERR_DROP && level != ERR_DROP3) {
        char finalmsg[MAXPRINTMSG + 32];
        snprintf(finalmsg, sizeof(finalmsg), "Server fatal crashed: %s\n", error_text);
        if (!sys_error_hook)  // a test's hook stands in for the exit: the process goes on
            Sys_ShutdownBegun();
        SV_Shutdown(finalmsg, false);
        if (client_hooks.shutdown)
            client_hooks.shutdown();
        CloseLog();
        Sys_Error("%s", error_text);  // the guard stays set through its shutdown
    }
    // The error may have been raised inside a module's call: its frames unwind before
    // Com_ErrorRecover may unload it.
    error_recursive = 0;
    throw ComErrorJump{level};
}

void Com_ErrorRecover(const ComErrorJump &jump)
{
    error_recursive = 1;  // an error raised by the shutdown is recursive, as inside Com_Error
    if (jump.level == ERR_DISCONNECT) {
        if (client_hooks.drop)
            client_hooks.drop();
    } else {
        char finalmsg[MAXPRINTMSG + 32];
        snprintf(finalmsg, sizeof(finalmsg), "Server crashed: %s\n", error_text);
        SV_Shutdown(finalmsg, false);
        if (client_hooks.drop) {
            bool to_menu = strcmp(error_text, "Disconnected from server") != 0;
            if (client_hooks.return_to_menu)
                *client_hooks.return_to_menu = to_menu;
            client_hooks.drop();
            if (client_hooks.return_to_menu)
                *client_hooks.return_to_menu = 0;
        }
    }
    error_recursive = 0;
}

void Sys_Error(const char *fmt, ...)
{
    char text[SYS_ERROR_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (sys_error_hook) {
        error_recursive = 0;  // the hook stands in for the exit: the program goes on
        sys_error_hook(text);
        abort();  // a hook that returns broke its contract
    }
    // An error raised by the shutdown below is recursive: it must end here, never jump back
    // into the program.
    if (!error_recursive) {
        error_recursive = 1;
        snprintf(error_text, sizeof(error_text), "%s", text);
    }
    // An error raised while shutting down must not start the shutdown again.
    static bool shutting_down;
    Sys_ShutdownBegun();
    if (!shutting_down) {
        shutting_down = true;
        if (client_hooks.shutdown)
            client_hooks.shutdown();
        Com_Shutdown();
    }
    // The operator's terminal as it was: the exit below runs no exit handler.
    Sys_ConsoleReleaseTerminal();
    char line[SYS_ERROR_MAX + 16];
    snprintf(line, sizeof(line), "Error: %s\n", text);
    Sys_PutsUtf8(line, stderr);
    Sys_PutsUtf8(line, stdout);
    WriteKept(&terminal_err, line);
    // A quit signal during the shutdown above asked to end now: nobody waits for the box.
    if (client_hooks.message_box && !getenv("DRAVIK_NO_MSGBOX") && !Sys_QuitSignalled()) {
        char utf8[SYS_ERROR_MAX * 3];  // the box reads UTF-8
        size_t n = 0;
        for (const char *p = text; *p; p++)
            n += (size_t)Cp1251ByteToUtf8((uint8_t)*p, utf8 + n);
        utf8[n] = 0;
        client_hooks.message_box("Error", utf8);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

void Com_Quit(void)
{
    Sys_ShutdownBegun();
    Com_Printf("\n----------- shutting down ----------\n");
    // Tests stand in a shutdown step that never returns (a wait on an event a gone window
    // cannot send) to show that a quit signal still ends the program.
    if (getenv("DRAVIK_TEST_SHUTDOWN_WAITS"))
        for (;;)
            pause();
    SV_Shutdown("Server quit\n", false);
    if (client_hooks.shutdown)
        client_hooks.shutdown();
    Com_Shutdown();
    fprintf(stdout, "------------------------------------\n");
    fflush(stdout);
    fflush(stderr);
    CloseLog();
    exit(0);
}

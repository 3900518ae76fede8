// The dedicated server's text console on standard input and output.
#include "core/platform/sys.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"

static const int CONSOLE_LINE_KEEP = 253;  // characters a line may hold before one more is taken
static const int CONSOLE_COPY_MAX = 1024;
static const int PUTS_WIDE_MAX = 4096;
static const int PUTS_UTF8_MAX = 12288;
static const int PIPE_CHUNK = 4096;          // bytes taken from piped input per read
static const int PIPE_READS_PER_FRAME = 4;   // a flooding writer cannot hold up the frame

static char console_text[SYS_CONSOLE_LINE + 1];
static int console_textlen;
static bool console_eof;
static volatile sig_atomic_t console_raw;  // also read by the signal handlers
static termios console_saved;

// Piped input: the bytes of the last read not yet taken, the line being gathered.
static char pipe_raw[PIPE_CHUNK];
static int pipe_pos, pipe_len;
static char pipe_line[SYS_CONSOLE_LINE + 1];
static int pipe_linelen;
static int pipe_reads;  // reads since the frame last drained the input

static volatile sig_atomic_t quit_signal;  // the first ending signal, 0 while none came

// Standard output failed (its reader went away): the console takes no more text, the log does.
static bool console_out_closed;
// Our own write end of a named FIFO on standard input, so that one writer closing it is not
// the end of input: operators send each command with its own "echo ... > fifo".
static int fifo_writer = -1;
static bool fifo_checked;

static void RestoreTerminal(void)
{
    if (console_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &console_saved);
    console_raw = false;
}

// Ctrl-\ and ending signals that arrive before the console is set up end the program without
// exit handlers; the operator's terminal would be left without echo. The handler resets
// itself, so the signal then does what it did.
static void RestoreTerminalAndRaise(int sig)
{
    RestoreTerminal();
    raise(sig);
}

static void CatchEndingSignals(void)
{
    static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : ending) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;  // ignored (nohup), ours or somebody else's: leave it
        struct sigaction sa = {};
        sa.sa_handler = RestoreTerminalAndRaise;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

static volatile sig_atomic_t shutdown_begun;  // a quit, a fatal error or its box is on its way

// The first signal asks the frame to quit as "quit" does. A second one, or the first once a
// shutdown is under way (a step of it may wait on something that never comes: a gone window, a
// file nobody reads), ends the process at once.
static void QuitSignal(int sig)
{
    if (quit_signal || shutdown_begun) {
        // Under a burst another thread may take the next signal before this one has raised
        // its own: only the first ends the process, the others leave it to that one.
        static std::atomic_flag ending = ATOMIC_FLAG_INIT;
        if (ending.test_and_set())
            return;
        static const char line[] = "A quit signal during shutdown: ending now.\n";
        if (write(STDERR_FILENO, line, sizeof(line) - 1) < 0) {
        }  // nothing more to do about a closed stderr
        RestoreTerminal();
        signal(sig, SIG_DFL);
        raise(sig);  // delivered as soon as this handler returns
        return;
    }
    quit_signal = sig;
}

void Sys_ShutdownBegun(void) { shutdown_begun = 1; }

void Sys_ConsoleInit(void)
{
    static const int ending[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : ending) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // nohup or a background job: the operator asked to ignore it
        struct sigaction sa = {};
        sa.sa_handler = QuitSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

int Sys_QuitSignalled(void) { return quit_signal; }

// Keys arrive one by one, unechoed, as on the system console the engine expects. A program
// started in the background ("&") leaves the terminal alone: touching it would stop it.
static bool TerminalReady(void)
{
    pid_t foreground = tcgetpgrp(STDIN_FILENO);  // -1 for a terminal that is not ours to share
    if (foreground != -1 && foreground != getpgrp())
        return false;
    if (!console_raw && tcgetattr(STDIN_FILENO, &console_saved) == 0) {
        termios raw = console_saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            console_raw = true;
            static bool registered;
            if (!registered) {
                atexit(RestoreTerminal);
                CatchEndingSignals();
            }
            registered = true;
        }
    }
    return true;
}

// 1 when standard input has data or its end to read, 0 when nothing is waiting, -1 when it
// is not open at all.
static int InputState(void)
{
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    if (p.revents & POLLNVAL)
        return -1;
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

static bool InputPending(void) { return InputState() > 0; }

static void Echo(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

static char *ReadTerminalLine(void)
{
    while (InputPending()) {
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            console_eof = n == 0;  // a closed input never gives another line
            return nullptr;
        }
        if (c == 8 || c == 127) {  // terminals send DEL for backspace
            if (console_textlen) {
                console_text[--console_textlen] = 0;
                Echo("\b \b");
            }
        } else if (c == '\r' || c == '\n') {
            Echo("\r\n");
            if (console_textlen) {
                static char line[SYS_CONSOLE_LINE + 1];
                memcpy(line, console_text, console_textlen + 1);
                console_textlen = 0;
                console_text[0] = 0;
                return line;
            }
        } else if (c >= 32 && c <= 127 && console_textlen <= CONSOLE_LINE_KEEP) {
            char echo[2] = {(char)c, 0};
            Echo(echo);
            console_text[console_textlen++] = (char)c;
            console_text[console_textlen] = 0;
        }
    }
    return nullptr;
}

// A named FIFO (not an anonymous pipe, whose end is the real end) is held open for writing.
static void HoldFifoOpen(void)
{
    if (fifo_checked)
        return;
    fifo_checked = true;
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    char link[64];
    ssize_t n = readlink("/proc/self/fd/0", link, sizeof(link) - 1);
    if (n <= 0)
        return;
    link[n] = 0;
    if (!strncmp(link, "pipe:", 5))
        return;
    // Through /proc the FIFO opens even when its name was removed or is not ours to know.
    fifo_writer = open("/proc/self/fd/0", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// Piped input arrives in whole lines; nothing is echoed. A line is cut where a typed one
// would be, and a last line without its line feed is never run: it may be a cut-off write.
static char *ReadPipedLine(void)
{
    HoldFifoOpen();
    for (;;) {
        while (pipe_pos < pipe_len) {
            unsigned char c = (unsigned char)pipe_raw[pipe_pos++];
            if (c == '\n') {
                if (!pipe_linelen)
                    continue;
                static char line[SYS_CONSOLE_LINE + 1];
                memcpy(line, pipe_line, pipe_linelen);
                line[pipe_linelen] = 0;
                pipe_linelen = 0;
                return line;
            }
            if (c < 32 || c == 127)
                continue;  // the carriage return of CRLF, stray control bytes
            if (pipe_linelen <= CONSOLE_LINE_KEEP)
                pipe_line[pipe_linelen++] = (char)c;
        }
        int state = pipe_reads < PIPE_READS_PER_FRAME ? InputState() : 0;
        if (state <= 0) {
            console_eof = state < 0;
            pipe_reads = 0;  // the next frame may read again
            return nullptr;
        }
        ssize_t n = read(STDIN_FILENO, pipe_raw, sizeof(pipe_raw));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return nullptr;
        if (n <= 0) {
            console_eof = true;  // the server keeps running without its input
            pipe_reads = 0;
            return nullptr;
        }
        pipe_reads++;
        pipe_pos = 0;
        pipe_len = (int)n;
    }
}

char *Sys_ReadConsole(void)
{
    if (!Cvar_VariableValue("dedicated") || console_eof)
        return nullptr;
    if (!isatty(STDIN_FILENO))
        return ReadPipedLine();
    if (!TerminalReady())
        return nullptr;
    return ReadTerminalLine();
}

// Text ending in a lone carriage return (a progress line) becomes a line of its own.
static const char *ProgressLine(const char *text, char *copy)
{
    size_t len = strlen(text);
    if (!len || text[len - 1] != '\r' || (len > 1 && text[len - 2] == '\n'))
        return text;
    if (strspn(text, " ") == len - 1)
        return nullptr;
    size_t n = len - 1 < CONSOLE_COPY_MAX - 2 ? len - 1 : CONSOLE_COPY_MAX - 2;
    memcpy(copy, text, n);
    copy[n] = '\n';
    copy[n + 1] = 0;
    return copy;
}

// A write that failed for good closes the console; one that would block only loses its text.
static void CheckOutput(void)
{
    if (!ferror(stdout))
        return;
    int err = errno;
    clearerr(stdout);
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
        console_out_closed = true;
}

void Sys_WriteConsole(const char *text)
{
    if (console_out_closed)
        return;
    char copy[CONSOLE_COPY_MAX];
    if (text[0] == 1 || text[0] == 2) {  // colour markers show as a blank
        snprintf(copy, sizeof(copy), " %s", text + 1);
        text = copy;
    }
    // The typed line is kept at the bottom of a terminal; a pipe or a file gets plain lines.
    if (Cvar_VariableValue("dedicated") && isatty(STDOUT_FILENO)) {
        if (console_textlen) {
            fputc('\r', stdout);
            for (int i = 0; i < console_textlen; i++)
                fputc(' ', stdout);
            fputc('\r', stdout);
        }
        Sys_PutsUtf8(text, stdout);
        fputs(console_text, stdout);
        fflush(stdout);
        CheckOutput();
        return;
    }
    char line[CONSOLE_COPY_MAX];
    const char *out = ProgressLine(text, line);
    if (out)
        Sys_PutsUtf8(out, stdout);
    fflush(stdout);  // a pipe or a service's journal sees each line when it is printed
    CheckOutput();
}

static bool IsAscii(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p >= 0x80)
            return false;
    return true;
}

static bool IsUtf8(const char *text)
{
    uint32_t cp;
    while (*text)
        if (!Utf8Next(&text, &cp))
            return false;
    return true;
}

// Windows-1251 text as UTF-8; false when a byte has no character or the text is too long.
static bool FromCp1251(const char *text, char *out, size_t size)
{
    size_t used = 0, chars = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        int cp = Cp1251ToUnicode(*p);
        if (cp < 0 || ++chars >= PUTS_WIDE_MAX || used + 4 >= size)
            return false;
        used += Utf8Encode((uint32_t)cp, out + used);
    }
    out[used] = 0;
    return true;
}

void Sys_PutsUtf8(const char *text, FILE *stream)
{
    if (!IsAscii(text) && !IsUtf8(text)) {
        static char converted[PUTS_UTF8_MAX];
        if (FromCp1251(text, converted, sizeof(converted)))
            text = converted;
    }
    fputs(text, stream);
}

// The dedicated server's text console on standard input and output.
#include "core/platform/sys.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"
#include "core/platform/sys_thread.h"

static const int CONSOLE_LINE_KEEP = 253;  // characters a line may hold before one more is taken
static const int CONSOLE_COPY_MAX = 1024;
static const int PUTS_CHUNK = 1024;          // bytes converted to UTF-8 at a time
static const int PIPE_CHUNK = 4096;          // bytes taken from piped input per read
static const int PIPE_READS_PER_FRAME = 4;   // a flooding writer cannot hold up the frame

static char console_text[SYS_CONSOLE_LINE + 1];
static int console_textlen;
static int console_cursor;  // where the next key goes in console_text, 0 to console_textlen
static bool console_eof;
static volatile sig_atomic_t console_raw;  // also read by the signal handlers
static termios console_saved;

// Piped input: the bytes of the last read not yet taken, the line being gathered.
static char pipe_raw[PIPE_CHUNK];
static int pipe_pos, pipe_len;
// Room for the UTF-8 bytes of the longest line kept, at up to 4 bytes a character.
static const int PIPE_LINE_RAW = 4 * (SYS_CONSOLE_LINE + 1);
static char pipe_line[PIPE_LINE_RAW + 1];
static int pipe_linelen;
static int pipe_reads;  // reads since the frame last drained the input

// The first ending signal and when it came: (milliseconds of the monotonic clock + 1) << 8 | the
// signal; 0 while none came. One word, so that a thread taking a signal reads both together.
static std::atomic<uint64_t> quit_signal;
static_assert(std::atomic<uint64_t>::is_always_lock_free, "read and written by signal handlers");

// Standard output failed (its reader went away): the console takes no more text, the log does.
static bool console_out_closed;
// Our own write end of a named FIFO on standard input, so that one writer closing it is not
// the end of input: operators send each command with its own "echo ... > fifo".
static int fifo_writer = -1;
static bool fifo_checked;

static volatile sig_atomic_t terminal_released;  // the process is ending: keys are not taken again

static void RestoreTerminal(void)
{
    if (console_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &console_saved);
    console_raw = false;
}

void Sys_ConsoleReleaseTerminal(void)
{
    terminal_released = 1;  // first, so that the main thread's next look does not take it back
    RestoreTerminal();
}

// Ctrl-\, ending signals that arrive before the console is set up, and every other signal whose
// default ends the program (an operator's `kill -USR1`, a CPU time limit) end it without exit
// handlers; the operator's terminal would be left without echo. The handler resets itself, so
// the signal then does what it did.
static void RestoreTerminalAndRaise(int sig)
{
    Sys_ConsoleReleaseTerminal();
    raise(sig);
}

static void CatchEndingSignals(void)
{
    static const int ending[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,   SIGSYS,  SIGTRAP, SIGPOLL,
                                 SIGPWR,  SIGSTKFLT};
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

static uint64_t MonotonicMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // safe in a signal handler
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// A file's write under way (Sys_HoldQuitSignals): 0 none, HOLD_WRITING while it goes on,
// HOLD_WRITING + sig once a signal that would end the process waits for its end.
static const int HOLD_WRITING = 1;
static std::atomic<int> hold_state;
static_assert(std::atomic<int>::is_always_lock_free, "read and written by signal handlers");
static char hold_scratch[SYS_PATH_MAX];  // the scratch file, removed when a signal ends the write

// Ends the process with the signal, as its default does; the terminal given back first. From a
// handler the signal is delivered as soon as it returns, elsewhere at once.
static void EndNow(int sig)
{
    // Under a burst another thread may take the next signal before this one has raised its
    // own: only the first ends the process, the others leave it to that one.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set())
        return;
    static const char line[] = "A quit signal during shutdown: ending now.\n";
    if (write(STDERR_FILENO, line, sizeof(line) - 1) < 0) {
    }  // nothing more to do about a closed stderr
    RestoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The first signal asks the frame to quit as "quit" does. A second one, or the first once a
// shutdown is under way (a step of it may wait on something that never comes: a gone window, a
// file nobody reads), ends the process at once, unless a file's write is under way: the first
// such signal then waits for its end. The same signal again within a moment of the first is
// that request delivered twice, not a person's second: `timeout` and service managers send it to
// the process and then to its process group.
static void QuitSignal(int sig)
{
    SysHandlerKeepsThread keep;
    uint64_t now = MonotonicMs() + 1;
    uint64_t first = quit_signal.load();
    if (!first && quit_signal.compare_exchange_strong(first, now << 8 | (unsigned)sig)) {
        if (!shutdown_begun)
            return;
    } else if (first && (int)(first & 0xff) == sig && (int64_t)(now - (first >> 8)) < SYS_SAME_SIGNAL_MS) {
        return;
    }
    int writing = HOLD_WRITING;
    if (hold_state.compare_exchange_strong(writing, HOLD_WRITING + sig))
        return;  // the end of the write ends the process
    if (writing)  // a further signal while the write goes on (one that hangs): no scratch file stays
        unlink(hold_scratch);
    EndNow(sig);
}

void Sys_ShutdownBegun(void) { shutdown_begun = 1; }

void Sys_HoldQuitSignals(const char *scratch)
{
    snprintf(hold_scratch, sizeof(hold_scratch), "%s", scratch);
    hold_state.store(HOLD_WRITING);
}

void Sys_ReleaseQuitSignals(void)
{
    int held = hold_state.exchange(0);
    if (held > HOLD_WRITING)
        EndNow(held - HOLD_WRITING);
}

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

int Sys_QuitSignalled(void) { return (int)(quit_signal.load() & 0xff); }

// Keys arrive one by one, unechoed, as on the system console the engine expects. A program
// started in the background ("&") leaves the terminal alone: touching it would stop it.
static bool TerminalReady(void)
{
    if (terminal_released)
        return false;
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

// The operator's terminal sends UTF-8; the console's text is Windows-1251, as the players' is.
static const char CONSOLE_REFUSED[] = "That character cannot be typed here (U+%04X)\n";

// The line's characters from..to-1 as the terminal shows them, one column each.
static void EchoText(int from, int to)
{
    for (int i = from; i < to; i++) {
        char utf8[4];
        int n = Cp1251ByteToUtf8((uint8_t)console_text[i], utf8);
        fwrite(utf8, 1, (size_t)n, stdout);
    }
}

static void EchoBack(int columns)
{
    for (int i = 0; i < columns; i++)
        fputc('\b', stdout);
}

// The rest of the line from the cursor, drawn again after it changed (one column shorter by
// one removed character), with the terminal's cursor put back where the line's stands.
static void EchoRest(bool shorter)
{
    EchoText(console_cursor, console_textlen);
    if (shorter)
        fputc(' ', stdout);
    EchoBack(console_textlen - console_cursor + shorter);
    fflush(stdout);
}

// One typed character: its Windows-1251 byte goes in at the cursor and is echoed, or it is
// refused aloud.
static void TypeCharacter(uint32_t cp)
{
    int b = Cp1251Typed(cp);
    if (b < 0) {
        Com_Printf(CONSOLE_REFUSED, (unsigned)cp);
        return;
    }
    if (console_textlen > CONSOLE_LINE_KEEP)
        return;
    memmove(console_text + console_cursor + 1, console_text + console_cursor,
            (size_t)(console_textlen - console_cursor + 1));
    console_text[console_cursor] = (char)b;
    console_textlen++;
    EchoText(console_cursor, console_cursor + 1);
    console_cursor++;
    EchoRest(false);
}

// The character under the cursor leaves the line.
static void DeleteUnderCursor(void)
{
    if (console_cursor == console_textlen)
        return;
    memmove(console_text + console_cursor, console_text + console_cursor + 1,
            (size_t)(console_textlen - console_cursor));
    console_textlen--;
    EchoRest(true);
}

static void Backspace(void)
{
    if (!console_cursor)
        return;
    console_cursor--;
    fputc('\b', stdout);
    DeleteUnderCursor();
}

static void MoveCursor(int to)
{
    if (to < 0 || to > console_textlen)
        return;
    if (to < console_cursor)
        EchoBack(console_cursor - to);
    else
        EchoText(console_cursor, to);
    console_cursor = to;
    fflush(stdout);
}

// The sequences a terminal sends for its editing and function keys: ESC, then "[" (CSI) or "O"
// (SS3), parameter and intermediate bytes, and a final byte. Left, Right, Home, End and Delete
// edit the line; every other sequence (the arrows up and down, function keys, Insert, keys with
// modifiers, Alt with a key) is dropped whole, so that none of its letters reach a command.
enum EscapeState { ESCAPE_NONE, ESCAPE_BEGUN, ESCAPE_CSI, ESCAPE_SS3, ESCAPE_LINUX_FKEY };
static EscapeState escape_state;
static char escape_params[16];
static int escape_paramlen;  // may run past the buffer: such a sequence is no edit key
static uint64_t escape_begun_ms;
// An ESC with nothing behind it this long is the Esc key alone: what follows is typed. A
// terminal writes a key's whole sequence at once.
static const uint64_t ESCAPE_ALONE_MS = 100;

static void RunEscape(char kind, char final)
{
    const char *p = escape_paramlen < (int)sizeof(escape_params) ? escape_params : "?";
    if (!*p) {
        switch (final) {
        case 'D': MoveCursor(console_cursor - 1); return;
        case 'C': MoveCursor(console_cursor + 1); return;
        case 'H': MoveCursor(0); return;
        case 'F': MoveCursor(console_textlen); return;
        default: return;
        }
    }
    if (kind != '[' || final != '~')
        return;
    if (!strcmp(p, "1") || !strcmp(p, "7"))
        MoveCursor(0);
    else if (!strcmp(p, "4") || !strcmp(p, "8"))
        MoveCursor(console_textlen);
    else if (!strcmp(p, "3"))
        DeleteUnderCursor();
}

// A byte while a sequence is open: true when the sequence took it, false when the byte ended the
// sequence unfinished and is a key of its own (a control key, the Esc key alone before it).
static bool TakeEscapeByte(uint8_t c)
{
    EscapeState state = escape_state;
    escape_state = ESCAPE_NONE;
    switch (state) {
    case ESCAPE_BEGUN:
        if (c == 27) {
            escape_state = ESCAPE_BEGUN;
            escape_begun_ms = MonotonicMs();
            return true;
        }
        if (MonotonicMs() - escape_begun_ms > ESCAPE_ALONE_MS || c < 32 || c >= 127)
            return false;
        if (c == '[' || c == 'O') {
            escape_state = c == '[' ? ESCAPE_CSI : ESCAPE_SS3;
            escape_paramlen = 0;
            escape_params[0] = 0;
        }
        return true;  // else Alt with a key
    case ESCAPE_CSI:
    case ESCAPE_SS3:
        if (c >= 0x20 && c <= 0x3f) {  // parameter and intermediate bytes
            if (escape_paramlen < (int)sizeof(escape_params) - 1) {
                escape_params[escape_paramlen] = (char)c;
                escape_params[escape_paramlen + 1] = 0;
            }
            escape_paramlen++;
            escape_state = state;
            return true;
        }
        if (c >= 0x40 && c <= 0x7e) {
            if (state == ESCAPE_CSI && c == '[' && !escape_paramlen)
                escape_state = ESCAPE_LINUX_FKEY;  // the Linux console's F1 to F5: ESC [ [ A
            else
                RunEscape(state == ESCAPE_CSI ? '[' : 'O', (char)c);
            return true;
        }
        return false;
    case ESCAPE_LINUX_FKEY:
        return c >= 0x40 && c <= 0x7e;
    default:
        return false;
    }
}

// The bytes of a UTF-8 character typed so far.
static char typed_seq[4];
static int typed_seqlen;

static int SequenceLength(uint8_t lead)
{
    return lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

static void RefuseBroken(void) { Com_Printf("That is not UTF-8 and cannot be typed here\n"); }

// A byte of a character above 127; bytes that make no UTF-8 character are refused.
static void TypeHighByte(uint8_t c)
{
    if (typed_seqlen && (c & 0xC0) == 0x80) {
        typed_seq[typed_seqlen++] = (char)c;
        if (typed_seqlen < SequenceLength((uint8_t)typed_seq[0]))
            return;
        char whole[5] = {};
        memcpy(whole, typed_seq, (size_t)typed_seqlen);
        typed_seqlen = 0;
        const char *p = whole;
        uint32_t cp;
        if (Utf8Next(&p, &cp))
            TypeCharacter(cp);
        else
            RefuseBroken();  // an overlong form or a surrogate
        return;
    }
    if (typed_seqlen || !SequenceLength(c))
        RefuseBroken();
    typed_seqlen = 0;
    if (SequenceLength(c))
        typed_seq[typed_seqlen++] = (char)c;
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
        if (escape_state != ESCAPE_NONE && TakeEscapeByte(c))
            continue;
        if (c >= 0x80) {
            TypeHighByte(c);
            continue;
        }
        if (typed_seqlen) {  // a character cut short by a plain byte
            typed_seqlen = 0;
            RefuseBroken();
        }
        if (c == 27) {
            escape_state = ESCAPE_BEGUN;
            escape_begun_ms = MonotonicMs();
        } else if (c == 8 || c == 127) {  // terminals send DEL for backspace
            Backspace();
        } else if (c == '\r' || c == '\n') {
            Echo("\r\n");
            console_cursor = 0;
            if (console_textlen) {
                static char line[SYS_CONSOLE_LINE + 1];
                memcpy(line, console_text, console_textlen + 1);
                console_textlen = 0;
                console_text[0] = 0;
                return line;
            }
        } else if (c >= 32) {
            TypeCharacter(c);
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

// A piped line in UTF-8 as the console's Windows-1251 text, cut where a typed one would be;
// null, with a line saying why, when it is not UTF-8 or holds a character without a byte: a
// command missing a letter could do something else than its writer meant.
static char *PipedLineText(const char *raw)
{
    static char line[SYS_CONSOLE_LINE + 1];
    int n = 0;
    uint32_t cp;
    for (const char *p = raw; *p && n <= CONSOLE_LINE_KEEP;) {
        if (!Utf8Next(&p, &cp)) {
            Com_Printf("A console line that is not UTF-8 was not run\n");
            return nullptr;
        }
        int b = Cp1251Typed(cp);
        if (b < 0) {
            Com_Printf("A console line was not run: its character U+%04X cannot be typed here\n", (unsigned)cp);
            return nullptr;
        }
        line[n++] = (char)b;
    }
    line[n] = 0;
    return line;
}

// A terminal's key sequence in a piped line (an operator's arrow keys in a terminal that passed
// them on as they were) is dropped whole, as the terminal console drops those it does not edit
// with: none of its letters reach a command. True for a byte of one.
static bool SkipPipedEscape(unsigned char c)
{
    static enum { NONE, BEGUN, PARAMETERS } state;
    if (c == 27) {
        state = BEGUN;
        return true;
    }
    if (state == BEGUN) {
        state = c == '[' || c == 'O' ? PARAMETERS : NONE;
        return c >= 32 && c < 127;  // else a control byte of its own (the line's end)
    }
    if (state == PARAMETERS) {
        if (c >= 0x20 && c <= 0x3f)
            return true;
        state = NONE;
        return c >= 0x40 && c <= 0x7e;
    }
    return false;
}

// Piped input arrives in whole lines; nothing is echoed. A line is cut where a typed one would be,
// and a last line without its line feed is never run: it may be a cut-off write.
static char *ReadPipedLine(void)
{
    HoldFifoOpen();
    for (;;) {
        while (pipe_pos < pipe_len) {
            unsigned char c = (unsigned char)pipe_raw[pipe_pos++];
            if (SkipPipedEscape(c))
                continue;
            if (c == '\n') {
                if (!pipe_linelen)
                    continue;
                pipe_line[pipe_linelen] = 0;
                pipe_linelen = 0;
                if (char *line = PipedLineText(pipe_line))
                    return line;
                continue;
            }
            if (c < 32 || c == 127)
                continue;  // the carriage return of CRLF, stray control bytes
            if (pipe_linelen < PIPE_LINE_RAW)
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
        Sys_PutsUtf8(console_text, stdout);
        EchoBack(console_textlen - console_cursor);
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

// Console text is Windows-1251 whoever wrote it (a player's chat, a map's name, the engine's own
// ASCII), so it is always converted: bytes that happen to read as UTF-8 are not UTF-8 text.
void Sys_PutsUtf8(const char *text, FILE *stream)
{
    char out[PUTS_CHUNK * 3];
    while (*text) {
        int used = 0;
        for (int i = 0; i < PUTS_CHUNK && *text; i++)
            used += Cp1251ByteToUtf8((uint8_t)*text++, out + used);
        fwrite(out, 1, (size_t)used, stream);
    }
}

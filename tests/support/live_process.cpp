// Children the tests talk to through pipes.
#include "support/live_process.h"
#include "support/process.h"

#include "tools/writers/pak_builder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static long NowMs(void)
{
    // The monotonic clock keeps the deadlines right when the system time is changed.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

LiveProcess::LiveProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                         bool own_group)
{
    signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test with it
    int in[2], out[2];
    if (pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // Taken before the fork, because getpid in the child would give the child's own id.
    pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        EndWithTest(SIGKILL, test);
        if (own_group)
            setpgid(0, 0);
        // Standard output and error share one pipe, so Output() holds both. The originals are
        // closed next: a child still holding in[1] would never see the end of its input.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // An ignored signal stays ignored across exec, so the default is put back for the program.
        signal(SIGPIPE, SIG_DFL);
        ExecProgram(program, args);
    }
    if (own_group && pid_ > 0)
        setpgid(pid_, pid_);  // whichever of the two runs first
    // The parent drops the child's ends; with out[1] open here, reading would never reach the end
    // of output.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    // Lets the read loop in Drain stop when the pipe is empty instead of blocking.
    fcntl(out_, F_SETFL, O_NONBLOCK);
}

static long StatusKb(int pid, const char *field)
{
    std::string status = ReadHostFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(field);
    // strtol skips the blanks after the field's name and stops at the unit.
    return pid > 0 && at != std::string::npos ? strtol(status.c_str() + at + strlen(field), nullptr, 10) : -1;
}

long LiveProcess::PeakResidentKb() const { return StatusKb(pid_, "VmHWM:"); }

long LiveProcess::ResidentKb() const { return StatusKb(pid_, "VmRSS:"); }

LiveProcess::~LiveProcess()
{
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(5000);
    }
    CloseInput();
    if (out_ >= 0)
        close(out_);
}

bool LiveProcess::Write(const std::string &text)
{
    return in_ >= 0 && write(in_, text.data(), text.size()) == (ssize_t)text.size();
}

void LiveProcess::CloseInput()
{
    if (in_ >= 0)
        close(in_);
    // Marks the pipe closed, so a second call does nothing and Write returns false.
    in_ = -1;
}

void LiveProcess::Drain(int timeout_ms)
{
    if (out_ < 0)
        return;
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof(buf))) > 0)
        output_.append(buf, (size_t)n);
}

bool LiveProcess::WaitForOutput(const std::string &text, int timeout_ms)
{
    long end = NowMs() + timeout_ms;
    // Searches all output so far, so text split over several reads is still found, as is text that
    // came before the call.
    while (output_.find(text) == std::string::npos) {
        long left = end - NowMs();
        if (left <= 0)
            return false;
        Drain((int)(left < 100 ? left : 100));
    }
    return true;
}

void LiveProcess::Signal(int sig)
{
    // A status of 0 or more means the child was reaped, and its id may belong to another process
    // by now.
    if (pid_ > 0 && status_ < 0)
        kill(pid_, sig);
}

// Whether the signal waits in the child's shared pending set ("ShdPnd:" of /proc/<pid>/status):
// sent to the process and not yet taken by one of its threads.
static bool SharedPending(int pid, int sig)
{
    std::string status = ReadHostFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("ShdPnd:");
    // The mask is hexadecimal with signal n at bit n - 1: SIGTERM, 15, is bit 14, 0x4000.
    return at != std::string::npos && (strtoull(status.c_str() + at + 7, nullptr, 16) >> (sig - 1) & 1);
}

bool LiveProcess::SignalAsTimeoutDoes(int sig)
{
    if (pid_ <= 0 || status_ >= 0)
        return false;
    long end = NowMs() + 60000;
    for (pid_t to : {pid_, -pid_}) {
        kill(to, sig);
        while (SharedPending(pid_, sig)) {
            if (NowMs() >= end)
                return false;
            usleep(1000);
        }
    }
    return true;
}

bool LiveProcess::Running()
{
    if (pid_ <= 0 || status_ >= 0)
        return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_)
        return true;
    // waitpid reports the end just once, so the status is kept. A child killed by SIGKILL gives
    // 128 + 9 = 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
}

int LiveProcess::Wait(int timeout_ms)
{
    long end = NowMs() + timeout_ms;
    while (Running()) {
        if (NowMs() >= end)
            return -1;
        // Reading while waiting keeps a child with much output from blocking on a full pipe and
        // never ending.
        Drain(20);
    }
    // Picks up what the child wrote just before it ended.
    Drain(0);
    return status_;
}

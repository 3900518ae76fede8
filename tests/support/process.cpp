// Child processes and temporary folders for tests.
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

std::vector<std::string> LinesStartingWith(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> found;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1))
        if (at == 0 || out[at - 1] == '\n')
            found.push_back(out.substr(at, out.find('\n', at) - at));
    return found;
}

int Count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

bool IsValidUtf8(const std::string &text)
{
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::string copy = text;
    char *src = copy.data();
    size_t left = copy.size();
    bool valid = true;
    while (left && valid) {
        char out[4096], *dst = out;
        size_t room = sizeof(out);
        valid = iconv(cd, &src, &left, &dst, &room) != (size_t)-1 || errno == E2BIG;
    }
    iconv_close(cd);
    return valid;
}

std::string Cp1251AsUtf8(const std::string &text)
{
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    std::string out;
    for (char c : text) {
        char in = c, buf[8], *src = &in, *dst = buf;
        size_t inleft = 1, room = sizeof(buf);
        bool held = iconv(cd, &src, &inleft, &dst, &room) != (size_t)-1;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out += held ? std::string(buf, dst) : std::string("\xef\xbf\xbd");
    }
    iconv_close(cd);
    return out;
}

std::string BuildDir(void)
{
    return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

// Whether the file is a 32-bit ELF program.
static bool IsElf32(const std::string &program)
{
    unsigned char ident[5] = {};
    int fd = open(program.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, ident, sizeof(ident));
    close(fd);
    return n == (ssize_t)sizeof(ident) && ident[0] == 0x7f && ident[1] == 'E' && ident[2] == 'L' && ident[3] == 'F' &&
           ident[4] == 1;
}

void ExecProgram(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    const char *emulator = getenv("DRAVIK_TEST_EMULATOR");
    bool emulate = emulator && emulator[0] && IsElf32(program);
    if (emulate)
        argv.push_back(const_cast<char *>(emulator));
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void EndWithTest(int sig, int test)
{
    prctl(PR_SET_PDEATHSIG, sig);
    if (getppid() != test)  // the test ended before the signal was asked for
        _exit(126);
}

// An X server the keeper ends: its display number and process id, from its lock file.
struct KeptX {
    int display;
    pid_t pid;
};
static const int KEPT_X_MAX = 8;
static const int END_GRACE_MS = 10000;  // for the group to end on SIGTERM, generously: a loaded machine

// The pid an X server's lock file names, -1 when it names none.
static pid_t XLockPid(int display)
{
    char path[64], text[32] = {};
    snprintf(path, sizeof(path), "/tmp/.X%d-lock", display);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    return n > 0 ? (pid_t)atoi(text) : -1;
}

void RemoveXServerLeftovers(int display, int pid)
{
    bool gone = pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone || XLockPid(display) != pid)
        return;  // it still runs, or the files are another server's
    char path[64];
    snprintf(path, sizeof(path), "/tmp/.X11-unix/X%d", display);
    unlink(path);
    snprintf(path, sizeof(path), "/tmp/.X%d-lock", display);
    unlink(path);
}

// The X servers of the group, found by the process their lock files name.
static int FindGroupXServers(pid_t group, KeptX *found)
{
    int n = 0;
    DIR *tmp = opendir("/tmp");
    if (!tmp)
        return 0;
    while (dirent *e = readdir(tmp)) {
        char *end = nullptr;
        if (n == KEPT_X_MAX || strncmp(e->d_name, ".X", 2) != 0)
            continue;
        long display = strtol(e->d_name + 2, &end, 10);
        if (end == e->d_name + 2 || strcmp(end, "-lock") != 0 || display < 0 || display > 65535)
            continue;
        pid_t pid = XLockPid(display);
        if (pid > 0 && getpgid(pid) == group)
            found[n++] = {(int)display, pid};
    }
    closedir(tmp);
    return n;
}

// Reaps every child that has ended (the keeper is the subreaper of what the program leaves).
static void ReapEnded(pid_t program, int *status)
{
    int st = 0;
    for (pid_t p; (p = waitpid(-1, &st, WNOHANG)) > 0;)
        if (p == program)
            *status = st;
}

// Waits up to ms for the group to be gone, reaping as it goes; true when it is.
static bool AwaitGroupGone(pid_t group, pid_t program, int *status, int ms)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (int waited = 0;; waited += 20) {
        ReapEnded(program, status);
        if (kill(-group, 0) != 0 && errno == ESRCH)
            return true;
        if (waited >= ms)
            return false;
        timespec step{0, 20 * 1000000};
        sigtimedwait(&child, nullptr, &step);
    }
}

// Ends what is left of the program's group: SIGTERM first, so that an X server removes its lock
// file and socket as it goes; SIGKILL only to what is still there after the grace, and then the
// keeper removes the files such a server left.
static void EndGroup(pid_t group, pid_t program, int *status)
{
    ReapEnded(program, status);
    if (kill(-group, 0) != 0 && errno == ESRCH)
        return;
    KeptX servers[KEPT_X_MAX];
    int count = FindGroupXServers(group, servers);
    kill(-group, SIGTERM);
    if (AwaitGroupGone(group, program, status, END_GRACE_MS))
        return;
    kill(-group, SIGKILL);
    AwaitGroupGone(group, program, status, END_GRACE_MS);
    for (int i = 0; i < count; i++)
        RemoveXServerLeftovers(servers[i].display, servers[i].pid);
}

// The keeper between the test and the program: the program and everything it starts (an X server
// a script starts, the program that script runs) form one process group, which the keeper ends
// whole when the program ends, at the time limit or when the test program is gone. It exits with
// the program's status (128 + signal for a signal; 128 + SIGALRM at the time limit). It waits
// for its signals rather than catching them: the handlers' work is the ordinary code below.
[[noreturn]] static void KeepProgram(const std::string &program, const std::vector<std::string> &args, int timeout_s)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // what the program leaves running is reaped here
    signal(SIGCHLD, SIG_DFL);          // ignored, ended children would not wait to be reaped
    sigset_t watched, before;
    sigemptyset(&watched);
    for (int sig : {SIGCHLD, SIGTERM, SIGALRM})
        sigaddset(&watched, sig);
    sigprocmask(SIG_BLOCK, &watched, &before);
    pid_t child = fork();
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        setpgid(0, 0);
        ExecProgram(program, args);
    }
    if (child < 0)
        _exit(127);
    setpgid(child, child);  // whichever of the two runs first
    alarm((unsigned)timeout_s);
    int status = -1, ended = 0;
    while (status == -1 && !ended) {
        int sig = sigwaitinfo(&watched, nullptr);
        if (sig == SIGCHLD)
            ReapEnded(child, &status);
        else if (sig == SIGTERM || sig == SIGALRM)
            ended = sig;
    }
    alarm(0);
    EndGroup(child, child, &status);  // what the program left running (its X server)
    if (ended)
        _exit(128 + ended);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int StartKept(const std::string &program, const std::vector<std::string> &args, const std::string &cwd, int in,
              int out, int err, int timeout_s)
{
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    EndWithTest(SIGTERM, test);
    int null = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(err >= 0 ? err : null, 2);
    close_range(3, ~0U, 0);  // nothing else of the test's: a pipe's reader must see its end
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    KeepProgram(program, args, timeout_s);
}

static ProcessResult Run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                         int timeout_s, bool withErrors)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return {-1, "pipe failed"};
    pid_t pid = StartKept(program, args, cwd, -1, pipefd[1], withErrors ? pipefd[1] : -1, timeout_s);
    close(pipefd[1]);
    if (pid < 0) {
        close(pipefd[0]);
        return {-1, "fork failed"};
    }
    std::string output;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, output};
}

ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, int timeout_s)
{
    return Run(program, args, cwd, timeout_s, true);
}

ProcessResult RunProcessStdout(const std::string &program, const std::vector<std::string> &args,
                               const std::string &cwd, int timeout_s)
{
    return Run(program, args, cwd, timeout_s, false);
}

std::string FindInPath(const char *name)
{
    const char *path = getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Child processes and temporary folders for tests.
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// The keeper between the test and the program: the program and everything it starts (an X server
// a script starts, the program that script runs) form one process group, which the keeper kills
// whole at the time limit or when the test program is gone. It exits with the program's status
// (128 + signal for a signal; 128 + SIGALRM at the time limit). Only async-signal-safe calls:
// the test program may have threads.
static volatile pid_t kept_group;
static void KillGroup(int sig)
{
    if (kept_group > 0)
        kill(-kept_group, SIGKILL);
    _exit(128 + sig);
}

[[noreturn]] static void KeepProgram(const std::string &program, const std::vector<std::string> &args, int timeout_s)
{
    struct sigaction ends {};
    ends.sa_handler = KillGroup;
    sigaction(SIGTERM, &ends, nullptr);
    sigaction(SIGALRM, &ends, nullptr);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGALRM, SIG_DFL);
        setpgid(0, 0);
        ExecProgram(program, args);
    }
    if (child < 0)
        _exit(127);
    setpgid(child, child);  // whichever of the two runs first
    kept_group = child;
    alarm((unsigned)timeout_s);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    alarm(0);
    kill(-child, SIGKILL);  // what the program left running (its X server)
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, int timeout_s)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {-1, "pipe failed"};
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return {-1, "fork failed"};
    }
    if (pid == 0) {
        EndWithTest(SIGTERM, test);
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        KeepProgram(program, args, timeout_s);
    }
    close(pipefd[1]);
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

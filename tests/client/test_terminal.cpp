// What Dravik shows on the terminal it was started from, beside its stdout.txt and stderr.txt.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/process.h"

namespace fs = std::filesystem;

static const int RUN_TIMEOUT_S = 60;

struct TerminalRun {
    int status;
    std::string out, err;  // what reached standard output and standard error
};

// Reads both descriptors until each ends (a terminal's end is EIO once the program is gone).
static void Drain(int out, int err, TerminalRun *run)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *into[2] = {&run->out, &run->err};
    int open = 2;
    while (open > 0 && poll(fds, 2, RUN_TIMEOUT_S * 1000) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                into[i]->append(buffer, (size_t)n);
                continue;
            }
            fds[i].fd = -1;
            open--;
        }
    }
}

// Runs the program in dir with standard output on a pseudo-terminal (or a pipe) and standard
// error on a pipe of its own.
static TerminalRun RunDravik(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                       bool terminal)
{
    int out[2], err[2];
    if (terminal ? openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0 : pipe(out) != 0)
        return {-1, "", "no terminal"};
    if (pipe(err) != 0)
        return {-1, "", "no pipe"};
    pid_t pid = StartKept(program, args, dir, -1, out[1], err[1], RUN_TIMEOUT_S);
    close(out[1]);
    close(err[1]);
    TerminalRun run = {-1, "", ""};
    Drain(out[0], err[0], &run);
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Without its sound module the program cannot start: the reason reaches standard error whatever
// it is, the console text reaches a terminal (which ends its lines in CR LF), and both log files
// still get everything.
TEST(TerminalProcess, AMissingSoundModuleIsShownOnTheTerminal)
{
    TempTree dir("dvterm");
    std::string bin = dir.MakeDir("bin");
    fs::copy_file(BuildDir() + "/Dravik", bin + "/Dravik");
    fs::copy_file(BuildDir() + "/ref_null.so", bin + "/ref_null.so");
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+quit"};
    const std::string fatal = "Error: LoadLibrary(\"DVsnd.so\") failed\n";

    TerminalRun run = RunDravik(bin + "/Dravik", args, dir.root(), true);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(fatal), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("------- Loading DVsnd.so -------"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ERROR: LoadLibrary(\"DVsnd.so\") failed"), std::string::npos) << run.out;
    EXPECT_NE(dir.ReadFile("home/DRAVIK/stdout.txt").find("ERROR: LoadLibrary(\"DVsnd.so\") failed"),
              std::string::npos);
    EXPECT_NE(dir.ReadFile("home/DRAVIK/stderr.txt").find(fatal), std::string::npos);

    // A pipe is no terminal: it gets the fatal line and no console text.
    run = RunDravik(bin + "/Dravik", args, dir.root(), false);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(fatal), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("LoadLibrary"), std::string::npos) << run.out;
}

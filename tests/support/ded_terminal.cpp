/*
 * Runs the dedicated server on a pseudo-terminal and collects its output. Open must succeed before
 * Run, which takes the terminal's name from master; Drain then adds to said whatever arrives. The
 * destructor closes the descriptors but does not wait for pid.
 */
#include "support/ded_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/process.h"

bool DedTerminal::Open(bool keepSlave)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    return !keepSlave || (slave = open(ptsname(master), O_RDWR | O_NOCTTY)) >= 0;
}

bool DedTerminal::Run(const std::string &folder, const std::vector<std::string> &args)
{
    const std::string terminal = ptsname(master);
    // Taken before the fork, as getpid in the child would give the child's own id.
    pid_t test = getpid();
    pid = fork();
    if (pid == 0) {
        EndWithTest(SIGKILL, test);
        // Only a session leader without a terminal gains one by opening it, so this comes before
        // the open, which leaves out O_NOCTTY.
        setsid();
        int tty = open(terminal.c_str(), O_RDWR);  // the session's controlling terminal
        if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        close(master);
        if (slave >= 0)
            close(slave);
        ExecProgram(BuildDir() + "/Dravik-ded", args);
    }
    return pid > 0;
}

bool DedTerminal::Drain()
{
    pollfd p = {master, POLLIN, 0};
    char buf[4096];
    // A quiet tenth of a second gives 0 and counts as still open; only a failed read reports the
    // end.
    ssize_t n = poll(&p, 1, 100) > 0 ? read(master, buf, sizeof(buf)) : 0;
    if (n > 0)
        said.append(buf, (size_t)n);
    return n >= 0;
}

DedTerminal::~DedTerminal()
{
    if (slave >= 0)
        close(slave);
    if (master >= 0)
        close(master);
}

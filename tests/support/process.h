// Runs a built program in a folder and collects its output and exit status.
#pragma once
#include <string>
#include <vector>

struct ProcessResult {
    int status;          // exit status, or 128 + signal
    std::string output;  // standard output and standard error together
};

// The folder of the build tree's programs (one level above the test executables).
std::string BuildDir(void);
// The full path of an executable found through PATH, "" when none.
std::string FindInPath(const char *name);
// In a forked child before it becomes a test's helper (a server, an X server, a program under
// test): the signal reaches it when the test program ends, however that ends (a crash, a kill by
// the test runner's time limit). test is the test program's process id, taken before the fork.
void EndWithTest(int sig, int test);
// Starts program with args in cwd under the keeper RunProcess uses, with in, out and err (-1 for
// /dev/null) as its standard input, output and error and no other descriptor of the test's: the
// keeper's process id, or -1. The keeper's exit status (waitpid) is the program's (128 + signal
// for a signal, 128 + SIGALRM after timeout_s seconds). The keeper ends the program's process
// group when the program ends, at the time limit, on SIGTERM or with the test program: SIGTERM
// first, SIGKILL to what is left after a grace.
int StartKept(const std::string &program, const std::vector<std::string> &args, const std::string &cwd, int in,
              int out, int err, int timeout_s);
// Removes the lock file and socket of X server display when the lock still names pid and that
// process has gone (an X server that was killed leaves them in /tmp).
void RemoveXServerLeftovers(int display, int pid);
// Runs program with args in cwd, standard input closed, killed after timeout_s seconds with every
// process it started; they end with the test program too.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, int timeout_s = 60);
// As RunProcess, with standard output alone in the result (standard error goes to /dev/null).
ProcessResult RunProcessStdout(const std::string &program, const std::vector<std::string> &args,
                               const std::string &cwd, int timeout_s = 60);
// In a forked child: replaces it with program and args. A 32-bit program goes through the emulator
// named by DRAVIK_TEST_EMULATOR when set (a kernel that refuses 32-bit programs). Never returns.
[[noreturn]] void ExecProgram(const std::string &program, const std::vector<std::string> &args);
// The lines of a program's output that start with the prefix.
std::vector<std::string> LinesStartingWith(const std::string &out, const std::string &prefix);
// How often part occurs in text, overlapping occurrences counted.
int Count(const std::string &text, const std::string &part);
// Whether the text reads as UTF-8 throughout (by iconv, not by the engine's own reader).
bool IsValidUtf8(const std::string &text);
// Windows-1251 text in UTF-8 by the published table (iconv); U+FFFD for the one byte without a
// character.
std::string Cp1251AsUtf8(const std::string &text);

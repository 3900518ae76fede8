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
// Runs program with args in cwd, standard input closed, killed after timeout_s seconds with every
// process it started; they end with the test program too.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, int timeout_s = 60);
// In a forked child: replaces it with program and args. A 32-bit program goes through the emulator
// named by DRAVIK_TEST_EMULATOR when set (a kernel that refuses 32-bit programs). Never returns.
[[noreturn]] void ExecProgram(const std::string &program, const std::vector<std::string> &args);
// The lines of a program's output that start with the prefix.
std::vector<std::string> LinesStartingWith(const std::string &out, const std::string &prefix);
// How often part occurs in text, overlapping occurrences counted.
int Count(const std::string &text, const std::string &part);

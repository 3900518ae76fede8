// The open-file dialog: zenity or kdialog run with an argument vector (never a shell), answered
// from a thread that waits for the program.
#include "client/platform/file_dialog.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/sys_thread.h"

// Lets the user pick a file through an external desktop chooser and hands the path to a callback.
// Showing the dialog looks for zenity first and kdialog second on the search path, turns the
// filters into that program's arguments, and starts a detached thread that spawns it, reads its
// output through a pipe and waits for it to exit. The process number is shared through one atomic,
// which is how closing the dialog from another thread reaches the running chooser.
extern char **environ;

static const int DIALOG_PATH_MAX = 4096;

static std::atomic<pid_t> chooserPid;  // the open chooser, 0 when none

// Tries the directories in order and returns the first executable match as a full path, or "" when
// there is none. Empty entries are skipped, so "/a::/b" tries /a and /b but not the current
// directory.
std::string Compat_FindProgram(const char *name)
{
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0)
                return full;
        }
        start = end + 1;
    }
    return "";
}

bool Compat_HasFileDialog(void)
{
    return !Compat_FindProgram("zenity").empty() || !Compat_FindProgram("kdialog").empty();
}

// Each filter's semicolon-separated extensions become globs: "tga;*" gives "*.tga *.TGA *". Zenity
// gets one argument per filter, while kdialog gets all filters in a single argument, one per line.
static std::vector<std::string> DialogArguments(const std::string &program, bool zenity,
                                                const FileDialogFilter *filters, int count)
{
    std::vector<std::string> args = {program};
    std::string kdFilters;
    for (int i = 0; i < count; i++) {
        std::string globs;
        std::string pattern = filters[i].pattern;
        size_t start = 0;
        while (start <= pattern.size()) {
            size_t end = pattern.find(';', start);
            if (end == std::string::npos)
                end = pattern.size();
            std::string ext = pattern.substr(start, end - start);
            if (!ext.empty()) {
                if (!globs.empty())
                    globs += " ";
                globs += ext == "*" ? "*" : "*." + ext;
                if (ext != "*") {  // both cases: the chooser matches case-sensitively
                    std::string upper = ext;
                    for (char &c : upper)
                        c = (char)toupper((unsigned char)c);
                    if (upper != ext)
                        globs += " *." + upper;
                }
            }
            start = end + 1;
        }
        if (zenity)
            args.push_back(std::string("--file-filter=") + filters[i].name + " | " + globs);
        else
            kdFilters += (kdFilters.empty() ? "" : "\n") + std::string(filters[i].name) + " (" + globs + ")";
    }
    if (zenity) {
        // Goes in at index 1 because the program must stay first and the filters are already in
        // the list.
        args.insert(args.begin() + 1, "--file-selection");
    } else {
        args.push_back("--getopenfilename");
        args.push_back(".");
        args.push_back(kdFilters);
    }
    return args;
}

// Runs the chooser and reads the chosen path from its output; "" when cancelled or failed.
static std::string RunChooser(const std::vector<std::string> &args)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    std::vector<char *> argv;
    // These pointers borrow the strings in args, which must stay unchanged until the spawn has
    // returned.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // This thread leaves the quit signals to the main one; the chooser must take them (closing it
    // sends a TERM).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask, quit;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    Sys_QuitSignalSet(&quit);
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&quit, sig) == 1)
            sigdelset(&mask, sig);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0)
        chooserPid.store(pid);
    // The parent's copy of the write end has to go before reading, or the read would never see end
    // of file.
    close(pipefd[1]);
    std::string out;
    if (rc == 0) {
        char buffer[512];
        ssize_t n;
        // Reading comes before waiting, so a chooser with much to write cannot block on a full
        // pipe. The size is tested before each append, so out holds at most 4095 + 512 = 4607
        // bytes.
        while ((n = read(pipefd[0], buffer, sizeof(buffer))) > 0 && out.size() < (size_t)DIALOG_PATH_MAX)
            out.append(buffer, (size_t)n);
    }
    close(pipefd[0]);
    int status = 0;
    bool ended = rc == 0 && waitpid(pid, &status, 0) == pid;
    chooserPid.store(0);
    // A chooser ended by a signal, such as the TERM from Compat_CloseFileDialog, has not exited
    // normally and so counts as cancelled.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    // Only the first line is the path: "/a/b.tga\n" yields "/a/b.tga".
    size_t end = out.find_first_of("\r\n");
    return end == std::string::npos ? out : out.substr(0, end);
}

void Compat_CloseFileDialog(void)
{
    // Not yet waited for, so the number still names the chooser.
    if (pid_t pid = chooserPid.load())
        kill(pid, SIGTERM);
}

// The callback normally runs on the chooser thread, but on the caller's, before this returns, when
// no program is found or the thread does not start.
void Compat_ShowOpenFileDialog(FileDialogCallback callback, void *user, const FileDialogFilter *filters, int count)
{
    std::string program = Compat_FindProgram("zenity");
    bool zenity = !program.empty();
    if (!zenity)
        program = Compat_FindProgram("kdialog");
    if (program.empty()) {
        const char *none[] = {nullptr};
        callback(user, none, -1);
        return;
    }
    // The filter texts are copied into args here, so the caller's array need not outlive this
    // call.
    std::vector<std::string> args = DialogArguments(program, zenity, filters, count);
    std::thread chooser;
    bool started = Sys_StartThread(chooser, [callback, user, args] {
        std::string path = RunChooser(args);
        // The list points into the local path, so the callback must copy what it wants to keep.
        const char *list[] = {path.c_str(), nullptr};
        const char *none[] = {nullptr};
        callback(user, path.empty() ? none : list, path.empty() ? -1 : 0);
    });
    if (started)
        chooser.detach();
    else
        callback(user, nullptr, -1);
}

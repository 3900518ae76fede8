// Dravik-ded under a pipe or a service manager: console lines from standard input, and a
// clean stop on an ending signal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/cvar.h"
#include "core/platform/sys.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/ded_terminal.h"
#include "support/process.h"

static const std::vector<std::string> kQuietStart = {"-nostart", "+set", "logfile", "1"};

TEST(DedicatedConsole, PipedLinesRunAndSigtermQuitsCleanly)
{
    TempTree dir;
    LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    ASSERT_TRUE(ded.Write("echo piped line\nstatus\necho after\n"));
    ASSERT_TRUE(ded.WaitForOutput("after \n")) << ded.Output();
    // "status" answers something between the two echoes, whatever the server has to say.
    size_t from = ded.Output().find("piped line \n") + 12, to = ded.Output().find("after \n");
    EXPECT_GT(to, from) << ded.Output();

    ded.CloseInput();
    usleep(300000);
    EXPECT_TRUE(ded.Running()) << ded.Output();

    ded.Signal(SIGTERM);
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    EXPECT_NE(ded.Output().find("----------- shutting down ----------"), std::string::npos) << ded.Output();
    EXPECT_EQ(ded.Output().find('\r'), std::string::npos) << "a pipe gets plain lines";
    std::string log = dir.ReadFile("user/tal.log");
    EXPECT_NE(log.find("piped line \n"), std::string::npos) << log;
    size_t tail = log.rfind("----------- shutting down ----------\n");
    ASSERT_NE(tail, std::string::npos) << log;
    EXPECT_EQ(log.find_first_not_of("\n", tail + 37), std::string::npos) << log.substr(tail);
}

// A frame clock set below nothing, or to no number, by an operator's typo still runs frames: the
// lines after it run and "quit" ends the server.
TEST(DedicatedConsole, NegativeTimeTypedLeavesFramesRunning)
{
    TempTree dir;
    LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    for (const char *line : {"timescale -1", "fixedtime -5", "fixedtime nan"}) {
        std::string mark = std::string("ran after ") + line;
        ASSERT_TRUE(ded.Write(std::string(line) + "\necho " + mark + "\n"));
        ASSERT_TRUE(ded.WaitForOutput(mark + " \n")) << ded.Output();
    }
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

// Each "echo ... > fifo" opens, writes and closes the FIFO: the server reads on after every
// writer has gone, however many come.
TEST(DedicatedConsole, FifoTakesOneWriterAfterAnother)
{
    TempTree dir;
    std::string fifo = dir.Path("ctl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The shell starts the server as an operator's would; a 32-bit tree's program goes through
    // the test emulator when one is set (empty otherwise).
    LiveProcess ded("/bin/sh", {"-c", "exec $DRAVIK_TEST_EMULATOR \"$0\" \"$@\" < ctl", BuildDir() + "/Dravik-ded",
                                "-nostart"},
                    dir.root());
    auto writeOnce = [&](const std::string &line) {
        // Non-blocking: no reader yet (the shell has not opened the FIFO) is a retry, not a hang.
        for (int tries = 0; tries < 200; tries++) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                bool written = write(fd, line.data(), line.size()) == (ssize_t)line.size();
                close(fd);
                return written;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    for (const char *word : {"one", "two", "three"}) {
        ASSERT_TRUE(writeOnce(std::string("echo ") + word + "\n")) << word;
        ASSERT_TRUE(ded.WaitForOutput(std::string(word) + " \n")) << ded.Output();
    }
    ASSERT_TRUE(writeOnce("quit\n"));
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

// A child whose standard input and output are pipes the test holds; killed if still running.
struct PipedChild {
    pid_t pid = -1;
    int in = -1, out = -1;
    PipedChild(const std::vector<std::string> &args, const std::string &cwd)
    {
        signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test with it
        int i[2], o[2];
        if (pipe(i) != 0 || pipe(o) != 0)
            return;
        pid_t test = getpid();
        pid = fork();
        if (pid == 0) {
            EndWithTest(SIGKILL, test);  // a test killed mid-run leaves no server behind
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            for (int fd : {i[0], i[1], o[0], o[1]})
                close(fd);
            signal(SIGPIPE, SIG_DFL);  // as a shell would start it
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            ExecProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
    }
    ~PipedChild()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out})
            if (fd >= 0)
                close(fd);
    }
    // Reads output until n lines have come (as "head -n" does); false on a time-out.
    bool ReadLines(int n)
    {
        for (int waited = 0; n > 0 && waited < 20000;) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                waited += 100;
                continue;
            }
            char c;
            if (read(out, &c, 1) != 1)
                return false;
            n -= c == '\n';
        }
        return n <= 0;
    }
    // The exit status (128 + signal for a signal), or -1 while it runs after timeout_ms.
    int Wait(int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
};

// "Dravik-ded | head -3": the reader of the output goes away after three lines; the server
// keeps running, its log still written, and shuts down cleanly when told.
TEST(DedicatedConsole, OutputReaderGoingAwayLeavesTheServerRunning)
{
    TempTree dir;
    PipedChild ded({BuildDir() + "/Dravik-ded", "-nostart", "+set", "logfile", "1"}, dir.root());
    ASSERT_GT(ded.pid, 0);
    ASSERT_TRUE(ded.ReadLines(3));
    close(ded.out);
    ded.out = -1;
    std::string log;
    for (int i = 0; i < 100 && log.find("still here \n") == std::string::npos; i++) {
        ASSERT_EQ(write(ded.in, "echo still here\n", 16), 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = dir.ReadFile("user/tal.log");
    }
    EXPECT_NE(log.find("still here \n"), std::string::npos) << log;
    ASSERT_EQ(write(ded.in, "quit\n", 5), 5);
    EXPECT_EQ(ded.Wait(20000), 0);
    EXPECT_NE(dir.ReadFile("user/tal.log").find("----------- shutting down ----------"), std::string::npos);
}

// Lines are gathered across writes, cut where a typed line would be, and CRLF works; a last
// line without its line feed never runs. SIGINT and SIGHUP quit as SIGTERM does.
TEST(DedicatedConsole, PipedLinesAreGatheredAndCut)
{
    TempTree dir;
    for (int sig : {SIGINT, SIGHUP}) {
        LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
        ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
        ASSERT_TRUE(ded.Write("echo gath"));
        usleep(100000);
        ASSERT_TRUE(ded.Write("ered\r\n\n\necho " + std::string(300, 'x') + "\n"));
        EXPECT_TRUE(ded.WaitForOutput("gathered \n")) << ded.Output();
        EXPECT_TRUE(ded.WaitForOutput(std::string(249, 'x') + " \n")) << ded.Output();  // 254 with "echo "
        EXPECT_EQ(ded.Output().find(std::string(250, 'x')), std::string::npos);
        ASSERT_TRUE(ded.Write("echo never"));
        ded.CloseInput();
        usleep(300000);
        ded.Signal(sig);
        EXPECT_EQ(ded.Wait(), 0) << ded.Output();
        EXPECT_EQ(ded.Output().find("never"), std::string::npos) << ded.Output();
    }
}

// The operator's lines are UTF-8: they run as the console's Windows-1251 text and come back on the
// console and in tal.log as UTF-8. A line with a character Windows-1251 lacks, or that is not
// UTF-8, is not run, and says so; a long Cyrillic line is cut by its characters, not its bytes. A
// terminal's key sequences in a line are dropped whole.
TEST(DedicatedConsole, PipedUtf8LinesRunAsTypedOrAreRefusedAloud)
{
    TempTree dir;
    LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    std::string cyrillic;
    for (int i = 0; i < 300; i++)
        cyrillic += "\xd1\x91";  // ё
    ASSERT_TRUE(ded.Write("echo \xd0\x95\xd1\x91 \xe2\x82\xac\necho caf\xc3\xa9\necho \xff\xfe\necho " + cyrillic +
                          "\necho es\x1b[Dca\x1bOPpe\x1b[15~d\x1b\necho after\n"));
    ASSERT_TRUE(ded.WaitForOutput("after \n")) << ded.Output();
    EXPECT_NE(ded.Output().find("\xd0\x95\xd1\x91 \xe2\x82\xac \n"), std::string::npos) << ded.Output();
    EXPECT_NE(ded.Output().find("A console line was not run: its character U+00E9 cannot be typed here\n"),
              std::string::npos)
        << ded.Output();
    EXPECT_NE(ded.Output().find("A console line that is not UTF-8 was not run\n"), std::string::npos) << ded.Output();
    // A terminal's key sequences in a piped line are dropped whole.
    EXPECT_NE(ded.Output().find("\nescaped \n"), std::string::npos) << ded.Output();
    std::string kept;
    for (int i = 0; i < 249; i++)  // 254 characters with "echo "
        kept += "\xd1\x91";
    EXPECT_NE(ded.Output().find("\n" + kept + " \n"), std::string::npos) << ded.Output();
    EXPECT_EQ(ded.Output().find("caf"), std::string::npos) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    std::string log = dir.ReadFile("user/tal.log");
    EXPECT_NE(log.find("\xd0\x95\xd1\x91 \xe2\x82\xac \n"), std::string::npos) << log;
    EXPECT_TRUE(IsValidUtf8(ded.Output())) << ded.Output();
    EXPECT_TRUE(IsValidUtf8(log)) << log;
}

// A second ending signal does not wait for the shutdown the first one asked for; a hang-up
// that was ignored at start (nohup) stays ignored.
TEST(DedicatedConsole, SecondSignalEndsAtOnceAndNohupHolds)
{
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        EndWithTest(SIGKILL, test);
        Cvar_Set("dedicated", "1");
        signal(SIGHUP, SIG_IGN);
        Sys_ConsoleInit();
        raise(SIGHUP);
        if (Sys_QuitSignalled())
            _exit(2);
        raise(SIGTERM);
        if (Sys_QuitSignalled() != SIGTERM)
            _exit(3);
        raise(SIGINT);
        _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

// The same signal again within a moment of the first is that request delivered twice (a process
// and then its group): nothing more, not even once the shutdown it asked for is under way. The
// same signal after the moment, like a different one at any time, ends the process at once.
TEST(DedicatedConsole, TheSameSignalWithinAMomentIsTheSameRequest)
{
    int survived[2];
    ASSERT_EQ(pipe(survived), 0);
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        EndWithTest(SIGKILL, test);
        close(survived[0]);
        Cvar_Set("dedicated", "1");
        Sys_ConsoleInit();
        raise(SIGTERM);
        auto taken = std::chrono::steady_clock::now();
        raise(SIGTERM);
        Sys_ShutdownBegun();  // the frame took the first and quits
        raise(SIGTERM);
        if (Sys_QuitSignalled() != SIGTERM || write(survived[1], "s", 1) != 1)
            _exit(2);
        while (std::chrono::steady_clock::now() < taken + std::chrono::milliseconds(SYS_SAME_SIGNAL_MS + 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        raise(SIGTERM);
        _exit(3);
    }
    close(survived[1]);
    char c = 0;
    EXPECT_EQ(read(survived[0], &c, 1), 1) << "the repeats within the moment ended the process";
    close(survived[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// `timeout -s TERM` sends TERM to the server and then to its process group: the server runs its
// whole shutdown once and exits with status 0.
TEST(DedicatedConsole, ATermToTheServerAndItsGroupShutsDownOnce)
{
    TempTree dir;
    LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root(), true);
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    ASSERT_TRUE(ded.SignalAsTimeoutDoes(SIGTERM));
    EXPECT_EQ(ded.Wait(60000), 0) << ded.Output();
    EXPECT_NE(ded.Output().find("----------- shutting down ----------\n"), std::string::npos) << ded.Output();
    EXPECT_NE(ded.Output().find("------------------------------------\n"), std::string::npos) << ded.Output();
    EXPECT_EQ(ded.Output().find("ending now"), std::string::npos) << ded.Output();
}

// Dravik-ded on the operator's terminal: the keys that terminal sends as sequences edit the line
// or are dropped whole, and none of their letters reach a command. The two lines are an
// operator's: "map sampl", Left, Right, "e2"; "statux", Delete, Backspace, "s".
TEST(DedicatedConsole, EditKeysOnATerminalNeverReachACommand)
{
    TempTree dir;
    DedTerminal ded;
    ASSERT_TRUE(ded.Start(dir.root(), {"-nostart"}));
    const int master = ded.master;
    const pid_t pid = ded.pid;
    std::string &said = ded.said;
    auto drain = [&] { return ded.Drain(); };
    auto awaitOutput = [&](const std::string &text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (said.find(text) == std::string::npos)
            if (!drain() || std::chrono::steady_clock::now() > end)
                return false;
        return true;
    };
    ASSERT_TRUE(awaitOutput("====== Talon Reach Initialized ======")) << said;
    termios modes = {};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tcgetattr(master, &modes) == 0 && (modes.c_lflag & ICANON))  // the server takes keys one by one
        ASSERT_LT(std::chrono::steady_clock::now(), end) << said;
    std::string keys = "map sampl\x1b[D\x1b[Ce2\rstatux\x1b[3~\x7fs\recho \x1bOPdone\x1b[15~\r";
    ASSERT_EQ(write(master, keys.data(), keys.size()), (ssize_t)keys.size());
    ASSERT_TRUE(awaitOutput("done \r\n")) << said;
    EXPECT_NE(said.find("Can't find maps/sample2.bsp"), std::string::npos) << said;
    EXPECT_NE(said.find("No server running."), std::string::npos) << said;
    EXPECT_EQ(said.find("Unknown command"), std::string::npos) << said;
    ASSERT_EQ(write(master, "quit\r", 5), 5);
    int status = -1;
    for (end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end;)
        drain();
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
}

// Whether the signal's bit is set in a signal mask line of /proc/<pid>/status ("SigCgt:" for the
// signals it has a handler for, "ShdPnd:" for those sent to it and not yet taken by a thread).
static bool InMask(int pid, const char *field, int sig)
{
    std::string status = ReadHostFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(field);
    return at != std::string::npos && (strtoull(status.c_str() + at + strlen(field), nullptr, 16) >> (sig - 1) & 1);
}

// A stop that comes while the server starts ends it as "quit" does, with its lines and status 0:
// sent at the first moment the program can take it, and at its first line of output, a few times
// each (the moment the signal lands in the start varies from run to run).
TEST(DedicatedConsole, ASignalWhileStartingQuitsAsQuitDoes)
{
    if (getenv("DRAVIK_TEST_EMULATOR"))
        GTEST_SKIP() << "the emulator takes every signal itself from its own start";
    TempTree dir;
    const struct {
        const char *name;
        bool handler;  // else the first line
    } moments[] = {{"its handler", true}, {"its first line", false}};
    for (const auto &moment : moments) {
        for (int sig : {SIGTERM, SIGHUP, SIGTERM}) {
            SCOPED_TRACE(std::string("at ") + moment.name + ", signal " + std::to_string(sig));
            LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
            if (moment.handler) {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (ded.Running() && !InMask(ded.Pid(), "SigCgt:", sig))
                    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the server never took the signal";
            } else {
                ASSERT_TRUE(ded.WaitForOutput("DRAVIK ")) << ded.Output();
            }
            ded.Signal(sig);
            EXPECT_EQ(ded.Wait(60000), 0) << ded.Output();
            EXPECT_NE(ded.Output().find("----------- shutting down ----------\n"), std::string::npos) << ded.Output();
            EXPECT_NE(ded.Output().find("------------------------------------\n"), std::string::npos) << ded.Output();
        }
    }
}

// Whether the process runs the program yet: its image is the named one, no longer the test's copy.
static bool Runs(int pid, const std::string &name)
{
    char target[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target) - 1);
    return n > 0 && std::string(target, (size_t)n).ends_with("/" + name);
}

// A TERM at any moment from the program's start ends it as README says: once its own code runs
// (its handler shows) as "quit" does, with its lines and status 0, wherever the start is; before
// that, while the system still loads the program and its libraries, the system's way, at once and
// with no line. The moments: as its image replaces the test's copy, after a growing number of
// looks at it while it loads and starts, as its handler shows, and at its first line.
TEST(DedicatedConsole, ATermAtAnyMomentOfTheStartEndsAsTheReadmeSays)
{
    if (getenv("DRAVIK_TEST_EMULATOR"))
        GTEST_SKIP() << "the emulator takes every signal itself from its own start";
    TempTree dir;
    const int HANDLER = -1, FIRST_LINE = -2;
    for (int moment : {0, 1, 4, 16, 64, 256, 1024, HANDLER, FIRST_LINE}) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        LiveProcess ded(BuildDir() + "/Dravik-ded", kQuietStart, dir.root());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ded.Running() && !Runs(ded.Pid(), "Dravik-ded"))
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the program never started";
        if (moment == FIRST_LINE) {
            ASSERT_TRUE(ded.WaitForOutput("DRAVIK ", 60000)) << ded.Output();
        } else if (moment == HANDLER) {
            while (ded.Running() && !InMask(ded.Pid(), "SigCgt:", SIGTERM))
                ASSERT_LT(std::chrono::steady_clock::now(), end) << "the server never took the signal";
        } else {
            for (int looks = 0; looks < moment; looks++)
                InMask(ded.Pid(), "SigCgt:", SIGTERM);  // each look lets the start go on a little
        }
        const bool taken = InMask(ded.Pid(), "SigCgt:", SIGTERM);
        ded.Signal(SIGTERM);
        const int status = ded.Wait(60000);
        const bool quit = status == 0 && ded.Output().find("----------- shutting down ----------\n") != std::string::npos;
        if (taken)
            EXPECT_TRUE(quit) << status << "\n" << ded.Output();
        else
            EXPECT_TRUE(quit || (status == 128 + SIGTERM && ded.Output().empty())) << status << "\n" << ded.Output();
    }
}

// The threads of a process, each with whether it sleeps and whether in a pipe's write.
struct ThreadState {
    bool sleeping, writing;
};
static std::vector<ThreadState> Threads(int pid)
{
    std::vector<ThreadState> threads;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::string stat = ReadHostFile(tasks + "/" + e->d_name + "/stat");
            size_t paren = stat.rfind(')');
            bool sleeping = paren != std::string::npos && stat.compare(paren, 4, ") S ") == 0;
            bool writing = ReadHostFile(tasks + "/" + e->d_name + "/wchan").find("pipe_write") != std::string::npos;
            threads.push_back({sleeping, writing});
        }
        closedir(dir);
    }
    return threads;
}

// Under a burst of stops once a shutdown is under way, a second thread may take the next signal
// while the first is still writing its line: only the first writes it. Here the line's write
// waits on a full pipe, so that the second signal surely comes while it is written.
TEST(DedicatedConsole, ASecondThreadsSignalDuringTheLineWritesNoSecondLine)
{
    if (getenv("DRAVIK_TEST_EMULATOR"))
        GTEST_SKIP() << "the emulator's threads and signals are its own";
    int out[2], ready[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        EndWithTest(SIGKILL, test);
        close(out[0]);
        close(ready[0]);
        dup2(out[1], STDERR_FILENO);
        fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
        char fill[4096] = {};
        while (write(STDERR_FILENO, fill, sizeof(fill)) > 0 || errno == EINTR) {
        }
        fcntl(STDERR_FILENO, F_SETFL, 0);
        Sys_ConsoleInit();
        Sys_ShutdownBegun();
        std::thread([] {
            for (;;)
                pause();
        }).detach();
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(out[1]);
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Each signal is sent once the one before has been taken by a thread: the first waits in its
    // write, so the second goes to the other thread. Then both threads sleep again, the one in
    // its write and the other where it was.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 2; i++) {
        kill(pid, SIGTERM);
        while (InMask(pid, "ShdPnd:", SIGTERM))
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "signal " << i << " was never taken";
    }
    std::vector<ThreadState> threads;
    for (;;) {
        threads = Threads(pid);
        if (threads.size() == 2 && threads[0].sleeping && threads[1].sleeping)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the threads never slept again: " << threads.size();
    }
    EXPECT_EQ(threads[0].writing + threads[1].writing, 1) << "threads writing the line";

    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;)
        said.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Count(said, "A quit signal during shutdown: ending now.\n"), 1);
}

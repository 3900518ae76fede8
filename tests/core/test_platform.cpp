// The platform layer: clock, sleeping, libraries, folders, searches, text conversion, devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <csignal>
#include <thread>
#include <atomic>
#include <unistd.h>

#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// A private folder for one test, removed afterwards.
struct TempDir {
    TempTree tree{"dv_platform"};
    fs::path path{tree.root()};
    void touch(const std::string &rel, const std::string &text = "x") const { tree.WriteFile(rel, text); }
};

// Sets (or unsets) an environment variable for one scope.
struct EnvVar {
    std::string name, old;
    bool had;
    EnvVar(const char *n, const char *value) : name(n)
    {
        const char *o = getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvVar()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// On a clock the test drives (a busy machine's own would add its waits between two readings):
// frozen, the engine's time stands still however long the pause lasts; resumed, it goes on from
// where it stood, without the paused time.
TEST(Clock, PauseFreezesAndResumeContinuesWithoutAJump)
{
    static int64_t raw;
    raw = Sys_RawMicros();
    EXPECT_GT(raw, 0);
    Sys_SetClockSource([] { return raw; });
    int64_t before = Sys_TimeMicros();
    raw += 1000;
    Sys_PauseClock(true);
    int64_t frozen = Sys_TimeMicros();
    EXPECT_EQ(frozen, before + 1000);
    raw += 20000;
    EXPECT_EQ(Sys_TimeMicros(), frozen);
    Sys_PauseClock(true);  // a second pause keeps the first mark
    raw += 30000;
    PrintCapture cap;
    Sys_PauseClock(false);
    EXPECT_TRUE(cap.contains("app back after 0.1 s in the background (the clock stood still)\n")) << cap.text();
    EXPECT_EQ(Sys_TimeMicros(), frozen);  // the 50 ms spent frozen did not count
    raw += 7000;
    EXPECT_EQ(Sys_TimeMicros(), frozen + 7000);
    cap.clear();
    Sys_PauseClock(false);  // not paused: nothing happens
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(Sys_TimeMillis(), (int)(Sys_TimeMicros() / 1000));
    Sys_SetClockSource(nullptr);
}

// The background event comes from another thread: the main loop must never read the
// clock half-way through a resume (a step back, then the whole background time at once).
TEST(Clock, ReadingsNeverGoBackWhileAnotherThreadPausesAndResumes)
{
    PrintCapture quiet;  // only the toggling thread prints while it runs
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 5000; i++) {
            Sys_PauseClock(true);
            Sys_SleepNanos(2000);  // a step back would be at least this large
            Sys_PauseClock(false);
        }
        done = true;
    });
    int64_t last = Sys_TimeMicros(), worst = 0;
    while (!done) {
        int64_t now = Sys_TimeMicros();
        if (last - now > worst)
            worst = last - now;
        last = now;
    }
    toggler.join();
    EXPECT_EQ(worst, 0) << "the clock went back by " << worst << " us";
}

TEST(Clock, SleepLastsAtLeastWhatWasAsked)
{
    for (int64_t ns : {5000LL, 850000LL, 3000000LL}) {
        int64_t start = Sys_RawMicros();
        Sys_SleepNanos(ns);
        EXPECT_GE((Sys_RawMicros() - start) * 1000, ns - 1000) << ns;  // micro-second readings
    }
    Sys_SleepNanos(0);
    Sys_SleepNanos(-5);
}

TEST(Library, LoadsASymbolAndReportsFailuresWithTheSystemText)
{
    void *module;
    PrintCapture cap;
    void *cosine = Sys_LoadLibrary("libm.so.6", "cos", &module);
    ASSERT_NE(cosine, nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(((double (*)(double))cosine)(0.0), 1.0);
    EXPECT_EQ(Sys_LibrarySymbol(module, "sin"), dlsym(module, "sin"));
    EXPECT_EQ(Sys_FreeLibrary(module), 1);
    EXPECT_EQ(Sys_FreeLibrary(nullptr), 0);

    EXPECT_EQ(Sys_LoadLibrary("libm.so.6", nullptr, &module), nullptr);  // no symbol asked for
    EXPECT_NE(module, nullptr);
    Sys_FreeLibrary(module);

    cap.clear();
    EXPECT_EQ(Sys_LoadLibrary("./dv_missing_library.so", "x", &module), nullptr);
    EXPECT_EQ(module, nullptr);
    EXPECT_TRUE(cap.contains("Sys_LoadLibrary failed: LoadLibrary returned ")) << cap.text();
    EXPECT_TRUE(cap.contains("No such file or directory on ./dv_missing_library.so\n")) << cap.text();

    cap.clear();
    EXPECT_EQ(Sys_LoadLibrary("libm.so.6", "dv_no_such_symbol", &module), nullptr);
    EXPECT_EQ(module, nullptr);
    EXPECT_TRUE(cap.contains("Sys_LoadLibrary failed: GetProcAddress returned ")) << cap.text();
    EXPECT_TRUE(cap.contains("dv_no_such_symbol")) << cap.text();
}

TEST(Folders, HomeFolderUnderTheDataHome)
{
    TempDir tmp;
    EnvVar home("HOME", tmp.path.c_str());
    {
        EnvVar xdg("XDG_DATA_HOME", "relative/ignored");
        Sys_ResetFolders();
        Sys_SetConfigFolder("DRAVIK", true);
        std::string expect = (tmp.path / ".local/share/DRAVIK/").string();
        EXPECT_EQ(Sys_UserDirectory(), expect);
        EXPECT_TRUE(fs::is_directory(expect));  // missing parents are made too
    }
    {
        EnvVar xdg("XDG_DATA_HOME", (tmp.path / "data").c_str());
        Sys_ResetFolders();
        Sys_SetConfigFolder("mine", true);
        EXPECT_EQ(Sys_UserDirectory(), (tmp.path / "data/mine/").string());
    }
    {
        EnvVar nohome("HOME", nullptr);
        EnvVar xdg("XDG_DATA_HOME", nullptr);
        Sys_ResetFolders();
        EXPECT_EQ(Sys_UserDirectory(), nullptr);
    }
    Sys_SetConfigFolder("DRAVIK", false);
}

TEST(Folders, OlderFolderIsCopiedOnceUnlessTheFolderNameWasGiven)
{
    TempDir tmp;
    EnvVar xdg("XDG_DATA_HOME", tmp.path.c_str());
    tmp.touch("Corvane/configs/config.cfg", "bind x y");
    tmp.touch("Corvane/save/s1/game.ssv", "save");

    Sys_ResetFolders();
    Sys_SetConfigFolder("DRAVIK", true);  // "-cfgdir DRAVIK": no migration
    PrintCapture cap;
    Sys_UserDirectory();
    EXPECT_FALSE(fs::exists(tmp.path / "DRAVIK/configs"));
    fs::remove_all(tmp.path / "DRAVIK");

    Sys_ResetFolders();
    Sys_SetConfigFolder("DRAVIK", false);
    EXPECT_EQ(Sys_UserDirectory(), (tmp.path / "DRAVIK/").string());
    EXPECT_EQ(ReadFile(tmp.path / "DRAVIK/configs/config.cfg"), "bind x y");
    EXPECT_EQ(ReadFile(tmp.path / "DRAVIK/save/s1/game.ssv"), "save");
    EXPECT_TRUE(fs::exists(tmp.path / "Corvane/configs/config.cfg"));
    EXPECT_FALSE(fs::exists(tmp.path / "DRAVIK.migrating"));
    std::string data = tmp.path.string();
    EXPECT_TRUE(cap.contains("Home folder: copied the settings and saves of " + data + "/Corvane to " + data +
                             "/DRAVIK (the old folder is kept)\n"))
        << cap.text();

    // Ours exists now: a change in the old folder is not copied again.
    tmp.touch("Corvane/configs/new.cfg");
    Sys_ResetFolders();
    Sys_UserDirectory();
    EXPECT_FALSE(fs::exists(tmp.path / "DRAVIK/configs/new.cfg"));
}

TEST(Folders, LogFilesReplaceStandardOutputInTheHomeFolder)
{
    TempDir tmp;
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
        Sys_ResetFolders();
        sys_portableMode = 0;
        Sys_OpenLogFiles();
        fputs("out", stdout);
        fputs("err", stderr);
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(ReadFile(tmp.path / "DRAVIK/stdout.txt"), "out");
    EXPECT_EQ(ReadFile(tmp.path / "DRAVIK/stderr.txt"), "err");

    // stdout.txt cannot be made (a folder holds its name): standard output stays as it was.
    fs::remove(tmp.path / "DRAVIK/stdout.txt");
    fs::create_directories(tmp.path / "DRAVIK/stdout.txt");
    fs::path kept = tmp.path / "kept";
    pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
        int file = open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        Sys_ResetFolders();
        sys_portableMode = 0;
        Sys_OpenLogFiles();
        fputs("still here", stdout);
        fflush(stdout);
        _exit(0);
    }
    waitpid(pid, &status, 0);
    EXPECT_EQ(ReadFile(kept), "still here");
}

TEST(Folders, ExecutableDirectoryAndPaths)
{
    std::string exe = Sys_ExeDirectory();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '/');
    EXPECT_TRUE(fs::exists(fs::path(exe) / "test_core_platform"));

    char cwd[SYS_PATH_MAX];
    ASSERT_TRUE(Sys_CurrentDirectory(cwd, sizeof(cwd)));
    EXPECT_EQ(std::string(cwd), fs::current_path().string() + "/");
    char tiny[2];
    EXPECT_FALSE(Sys_CurrentDirectory(tiny, sizeof(tiny)));

    char full[SYS_PATH_MAX];
    ASSERT_TRUE(Sys_FullPath("a/../b/./c", full, sizeof(full)));
    EXPECT_EQ(std::string(full), (fs::current_path() / "b/c").string());
    PrintCapture cap;
    EXPECT_FALSE(Sys_FullPath("/a/b/c", full, 4));
    EXPECT_EQ(cap.text(), "Couldn't get realpath for /a/b/c\n");
}

TEST(Files, CreateDirAndFileQueries)
{
    TempDir tmp;
    std::string dir = (tmp.path / "d").string();
    Sys_CreateDir(dir.c_str());
    Sys_CreateDir(dir.c_str());  // an existing folder is fine
    EXPECT_TRUE(Sys_DirExists(dir.c_str()));
    EXPECT_FALSE(Sys_IsRegularFile(dir.c_str()));
    EXPECT_FALSE(Sys_IsRegularFile("/dev/null"));
    tmp.touch("f");
    std::string f = (tmp.path / "f").string(), g = (tmp.path / "g").string();
    EXPECT_TRUE(Sys_IsRegularFile(f.c_str()));
    EXPECT_EQ(Sys_RenameFile(f.c_str(), g.c_str()), 0);
    EXPECT_EQ(Sys_DeleteFile(g.c_str()), 0);
    EXPECT_NE(Sys_DeleteFile(g.c_str()), 0);
    PrintCapture quiet;
    std::string bad = (tmp.path / "missing/parent").string();
    EXPECT_EQ(ExpectFatal([&] { Sys_CreateDir(bad.c_str()); }), "Couldn't create dir " + bad + "\n");
}

TEST(Files, FindMatchesWildcardsWithoutRegardToCase)
{
    TempDir tmp;
    for (const char *name : {"a.pak", "B.PAK", "c.txt", "pak0.pak.bak", "sub/z.pak"})
        tmp.touch(name);
    std::string dir = tmp.path.string();
    auto find = [&](const std::string &pattern) {
        std::set<std::string> found;
        for (char *s = Sys_BeginFind((dir + "/" + pattern).c_str()); s; s = Sys_FindNextFile())
            found.insert(s);
        Sys_EndFind();
        return found;
    };
    EXPECT_EQ(find("*.pak"), (std::set<std::string>{dir + "/a.pak", dir + "/B.PAK"}));
    EXPECT_EQ(find("?.TXT"), (std::set<std::string>{dir + "/c.txt"}));
    EXPECT_EQ(find("*.*").size(), 5u);  // every name, folders too, but not "." or ".."
    EXPECT_EQ(find("*.zip"), std::set<std::string>{});
    EXPECT_EQ(find("nothere/*"), std::set<std::string>{});

    PrintCapture quiet;
    Sys_BeginFind((dir + "/*").c_str());
    EXPECT_EQ(ExpectFatal([&] { Sys_BeginFind((dir + "/*").c_str()); }), "Sys_BeginFind without close");
    Sys_EndFind();
}

TEST(Files, CopyTreeSkipsLinksAndKeepsExistingFiles)
{
    TempDir tmp;
    tmp.touch("src/a.txt", "new");
    tmp.touch("src/deep/b.txt", "b");
    tmp.touch("dst/a.txt", "old");
    fs::create_symlink("/etc", tmp.path / "src/link");
    std::string src = (tmp.path / "src").string(), dst = (tmp.path / "dst").string();
    EXPECT_TRUE(Sys_CopyTree(src.c_str(), dst.c_str(), 0));
    EXPECT_EQ(ReadFile(tmp.path / "dst/a.txt"), "old");
    EXPECT_EQ(ReadFile(tmp.path / "dst/deep/b.txt"), "b");
    EXPECT_FALSE(fs::exists(tmp.path / "dst/link"));
    EXPECT_FALSE(Sys_CopyTree(src.c_str(), dst.c_str(), 33));
    EXPECT_FALSE(Sys_CopyTree((tmp.path / "none").c_str(), dst.c_str(), 0));
}

static std::string PutsUtf8(const std::string &text)
{
    FILE *f = tmpfile();
    Sys_PutsUtf8(text.c_str(), f);
    rewind(f);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Console text is Windows-1251 whatever its bytes look like: every byte is written as the published
// table's character (through iconv), the one undefined byte as U+FFFD, never as the bytes it was.
TEST(Console, EveryWindows1251ByteIsWrittenAsItsUtf8)
{
    std::string all;
    for (int b = 1; b < 256; b++)
        all += (char)b;
    std::string written = PutsUtf8(all);
    EXPECT_EQ(written, Cp1251AsUtf8(all));
    EXPECT_TRUE(IsValidUtf8(written));
    EXPECT_EQ(PutsUtf8("\x98"), "\xef\xbf\xbd");
    EXPECT_EQ(PutsUtf8("\xc5\xb8"), "Её");  // valid UTF-8 as bytes ("Ÿ"), Windows-1251 as text
    EXPECT_EQ(PutsUtf8("\xcf\xf0\xe8\xe2\xe5\xf2 plain"), "Привет plain");
    // A line longer than any buffer is converted whole, never written as its raw bytes.
    EXPECT_EQ(PutsUtf8(std::string(20000, '\xc5')), [] {
        std::string e;
        for (int i = 0; i < 20000; i++)
            e += "Е";
        return e;
    }());
}

// Types keys into a terminal that stands in for standard input; the child's standard
// output (the echo) and the lines read are returned as "echo|line|line...".
static std::string TypeIntoConsole(const std::string &keys, int want, const fs::path &out)
{
    pid_t pid = fork();
    if (pid == 0) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) || unlockpt(master))
            _exit(2);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (slave < 0 || file < 0 || dup2(slave, STDIN_FILENO) < 0 || dup2(file, STDOUT_FILENO) < 0)
            _exit(3);
        Cvar_Set("dedicated", "1");
        std::string lines;
        Sys_ReadConsole();  // takes the terminal key by key
        if (write(master, keys.data(), keys.size()) != (ssize_t)keys.size())
            _exit(4);
        for (int tries = 0; want > 0 && tries < 2000; tries++) {
            if (char *line = Sys_ReadConsole()) {
                lines += std::string("|") + line;
                want--;
            } else {
                usleep(1000);
            }
        }
        Sys_ReadConsole();  // nothing more: the empty line gave none
        fputs(lines.c_str(), stdout);
        fflush(stdout);
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    return ReadFile(out);
}

TEST(Console, DedicatedConsoleReadsLinesKeyByKey)
{
    TempDir tmp;
    std::string text = TypeIntoConsole("ab\x7f" "c\r\rxy\bz\n", 2, tmp.path / "out");
    EXPECT_EQ(text, "ab\b \bc\r\n\r\nxy\b \bz\r\n|ac|xz");

    // The terminal types UTF-8: a character goes in as its Windows-1251 byte and is echoed as
    // typed; one without a byte, and bytes that make no UTF-8 character, are refused aloud.
    text = TypeIntoConsole("\xd0\x95\xd1\x91\xc3\xa9!\xff\xd0\r", 1, tmp.path / "out");
    EXPECT_EQ(text, "Её"
                    "That character cannot be typed here (U+00E9)\n"
                    "!"
                    "That is not UTF-8 and cannot be typed here\n"
                    "That is not UTF-8 and cannot be typed here\n"
                    "\r\n|\xc5\xb8!");

    // Past 254 characters the keys are neither echoed nor stored.
    text = TypeIntoConsole(std::string(300, 'k') + "\r", 1, tmp.path / "out");
    EXPECT_EQ(text, std::string(254, 'k') + "\r\n|" + std::string(254, 'k'));

    // Input that is not a terminal gives no lines. In a child of its own: the end of that input
    // is the console's end for good, and this program's later consoles must start afresh.
    pid_t pid = fork();
    if (pid == 0) {
        Cvar_Set("dedicated", "1");
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        _exit(Sys_ReadConsole() == nullptr ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
}

// The keys a terminal sends as sequences: Left, Right, Home and End move the cursor (each in its
// CSI, SS3 and "~" forms), Delete takes the character under it, typing and Backspace work where
// it stands; every other sequence is dropped whole. The line run holds no letter of a sequence.
TEST(Console, EditKeysEditTheLineAndOtherKeysAreDroppedWhole)
{
    TempDir tmp;
    const std::string left = "\x1b[D", right = "\x1b[C", home = "\x1b[H", end = "\x1b[F", del = "\x1b[3~";
    const struct {
        std::string keys, line;
    } cases[] = {
        {"map sampl" + left + right + "e2", "map sample2"},
        {"statux" + del + "\x7f" + "s", "status"},
        {"echo ac" + left + "b", "echo abc"},
        {"cho x" + home + "e" + end + "y", "echo xy"},
        {"ab\x1bOD" "X\x1bOH" "Y\x1bOF" "Z\x1bOC", "YaXbZ"},
        {"bc\x1b[1~" "a\x1b[4~" "d\x1b[7~" "<\x1b[8~" ">", "<abcd>"},
        {"abcd" + home + del + right + del + end + del, "bd"},
        {"abc" + left + "\x7f" + home + "\x7f", "ac"},
        {"ab" + right + home + left + "X" + end + right + "Y", "XabY"},
        {"\xd0\x95\xd1\x91" + left + "\xd0\xb6" + left + left + del, "\xe6\xb8"},  // Её, ж between
        // Dropped whole: the arrows up and down, F1, F5, F12, Insert, Ctrl+Left, the Linux
        // console's F1, Alt+x, a private mode sequence and one too long for any key.
        {"a\x1b[A\x1b[B\x1bOP\x1b[15~\x1b[24~\x1b[2~\x1b[1;5D\x1b[[A\x1bx\x1b[?25h\x1b[" + std::string(40, '1') + "~b",
         "ab"},
        {"a\x1b", "a"},  // Esc, then Enter: the Enter still runs the line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = TypeIntoConsole(c.keys + "\r", 1, tmp.path / "out");
        size_t bar = text.rfind('|');
        ASSERT_NE(bar, std::string::npos) << text;
        EXPECT_EQ(text.substr(bar + 1), c.line);
    }
    // The terminal shows the line as it is: the rest of it drawn again behind an edit, and the
    // cursor put back where the line's stands.
    EXPECT_EQ(TypeIntoConsole("ac" + left + "b\r", 1, tmp.path / "out"), "ac\bbc\b\r\n|abc");
    EXPECT_EQ(TypeIntoConsole("abc" + home + del + "\r", 1, tmp.path / "out"), "abc\b\b\bbc \b\b\b\r\n|bc");
}

// The terminal is the operator's: Ctrl-C gives it back as it was, and a server started in the
// background ("&") leaves it alone instead of being stopped for touching it.
TEST(Console, TerminalIsLeftUsableAfterCtrlCAndInTheBackground)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_TRUE(master >= 0 && !grantpt(master) && !unlockpt(master));
    std::string slavename = ptsname(master);
    int slave = open(slavename.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    pid_t pid = fork();
    if (pid == 0) {
        int tty = open(slavename.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0 || dup2(tty, STDIN_FILENO) < 0)
            _exit(2);
        Cvar_Set("dedicated", "1");
        Sys_ReadConsole();  // key by key from here on
        raise(SIGINT);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    termios modes;
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    EXPECT_TRUE((modes.c_lflag & ECHO) && (modes.c_lflag & ICANON));

    pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(slavename.c_str(), O_RDWR);  // the new session's controlling terminal
        if (tty < 0)
            _exit(2);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);  // a background job of that terminal
            dup2(tty, STDIN_FILENO);
            Cvar_Set("dedicated", "1");
            _exit(Sys_ReadConsole() ? 5 : 0);
        }
        int st = 0;
        waitpid(job, &st, WUNTRACED);
        if (WIFSTOPPED(st)) {
            kill(job, SIGKILL);
            waitpid(job, &st, 0);
            _exit(3);  // stopped by the terminal
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 4);
    }
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(slave);
    close(master);
}

TEST(Console, WrittenTextOnAPlainOutput)
{
    TempDir tmp;
    fs::path out = tmp.path / "out";
    pid_t pid = fork();
    if (pid == 0) {
        int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        Cvar_Set("dedicated", "0");
        Sys_WriteConsole("\x01" "coloured\n");
        Sys_WriteConsole("loading 50%\r");  // a progress line keeps its own line
        Sys_WriteConsole("    \r");         // blanks that only wipe the line are dropped
        Sys_WriteConsole("done\n\r");
        Sys_WriteConsole("\xcf\xf0\xe8\n");
        fflush(stdout);
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(ReadFile(out), " coloured\nloading 50%\ndone\n\r\xd0\x9f\xd1\x80\xd0\xb8\n");
}

TEST(Audio, DeviceListComesFromTheRegisteredLibrary)
{
    char names[256], display[256];
    names[0] = display[0] = 'x';
    EXPECT_EQ(Sys_EnumAudioDevices(names, display, sizeof(names)), 0);  // no library yet
    EXPECT_EQ(names[0] | display[0], 0);

    void *lib = dlopen(DV_FAKE_OPENAL, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    Sys_RegisterOpenAL(lib);
    names[0] = display[0] = 'x';
    EXPECT_EQ(Sys_EnumAudioDevices(names, display, 0), 0);
    EXPECT_EQ(names[0] + display[0], 'x' * 2);  // no room: not a byte written
    EXPECT_EQ(Sys_EnumAudioDevices(names, display, 1), 0);
    EXPECT_EQ(Sys_EnumAudioDevices(nullptr, display, 64), 0);
    ASSERT_EQ(Sys_EnumAudioDevices(names, display, sizeof(names)), 4);
    EXPECT_EQ(std::string(names, 51), std::string("Speakers\0Наушники ёЁ\0€ 日\0Bad \xff name\0\0", 51));
    EXPECT_EQ(std::string(display, 28), std::string("Speakers\0\xcd\xe0\xf3\xf8\xed\xe8\xea\xe8 \xe5\xc5\0"
                                                     "\x88 ?\0?\0\0", 28));

    // Room for the first name and the final terminator only.
    EXPECT_EQ(Sys_EnumAudioDevices(names, display, 10), 1);
    EXPECT_EQ(std::string(names, 10), std::string("Speakers\0\0", 10));
    Sys_RegisterOpenAL(nullptr);
    dlclose(lib);
}

TEST(Machine, ProcessorAndMemoryFacts)
{
    SysCpuInfo cpu;
    Sys_GetCpuInfo(&cpu);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_EQ(strlen(cpu.vendor), 12u) << cpu.vendor;  // e.g. "GenuineIntel": registers b, d, c in order
    EXPECT_TRUE(cpu.tsc && cpu.mmx);
    EXPECT_GT(cpu.mhz, 100);
#endif
    EXPECT_GT(Sys_PhysicalMemory(), 64ull << 20);
}

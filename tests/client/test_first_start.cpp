// Dravik's first start as a user meets it on a terminal: the help switch answers there, the
// question about the missing game data is UTF-8 in both languages with English button labels
// and is asked and answered on the terminal, and a quit signal ends the program while the
// question is open.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/platform/import.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"
#include "core/zone.h"
#include "support/builders/iso_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/retry.h"
#include "support/scoped_env.h"
#include "support/x_windows.h"

namespace {

long NowMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

bool ValidUtf8(const std::string &text)
{
    const char *p = text.c_str();
    uint32_t cp;
    while (*p)
        if (!Utf8Next(&p, &cp))
            return false;
    return true;
}

// ---------------------------------------------------------------- help on a terminal

// Runs the program on a new pseudo-terminal: what the terminal showed and the exit status.
ProcessResult RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                            const std::string &cwd)
{
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        ExecProgram(program, args);
    }
    ProcessResult r{-1, ""};
    if (pid < 0)
        return r;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof(buffer));
        if (n > 0)
            r.output.append(buffer, (size_t)n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO: the child and its terminal are gone
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The help switches are answered before standard output moves into the data folder: the
// usage shows on the terminal, on standard output, and the program ends with status 0 (help asked
// for is no error) and writes no stdout.txt.
TEST(FirstStart, HelpPrintsTheUsageOnTheTerminal)
{
    for (const char *help : {"-h", "--help"}) {
        SCOPED_TRACE(help);
        TempTree dir("dvhelp");
        setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
        ProcessResult r = RunOnTerminal(BuildDir() + "/Dravik", {help}, dir.root());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("DRAVIK V0.2.3 (build 0.2.3)\r\nMost interesting commandline arguments:\r\n"), 0u)
            << r.output;
        EXPECT_NE(r.output.find("  run a console command after initialisation, e.g. +map kos1\r\n"),
                  std::string::npos) << r.output;
        EXPECT_FALSE(dir.Exists("home/DRAVIK/stdout.txt"));
        ProcessResult out = RunProcessStdout(BuildDir() + "/Dravik", {help}, dir.root());
        EXPECT_EQ(out.status, 0) << out.output;
        EXPECT_EQ(out.output.find("DRAVIK V0.2.3 (build 0.2.3)\nMost interesting commandline arguments:\n"), 0u)
            << out.output;
    }
}

// ---------------------------------------------------------------- the question's texts

// Without a display the question and its buttons are printed; the program goes on.
TEST(FirstStart, HeadlessQuestionIsUtf8WithBothLanguagesAndEnglishLabels)
{
    struct Case {
        bool address;
        std::vector<std::string> buttons;
    } cases[] = {
        {true, {"  [1] Download / Скачать (Enter)\n", "  [2] Choose ISO / Выбрать ISO\n",
                "  [3] Exit / Выход (Escape)\n", "  (no display for the question: [3] taken)\n"}},
        {false, {"  [1] Choose ISO / Выбрать ISO (Enter)\n", "  [2] Exit / Выход (Escape)\n",
                 "  (no display for the question: [2] taken)\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        TempTree dir("dvquestion");
        if (c.address)
            dir.WriteFile("dv_image.url", "http://127.0.0.1:1/never.iso\n");
        setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
        ProcessResult r = RunProcess(BuildDir() + "/Dravik", {"+set", "vid_renderer", "null", "+quit"}, dir.root());
        std::string out = dir.ReadFile("home/DRAVIK/stdout.txt");
        EXPECT_EQ(r.status, 0) << r.output << out;
        EXPECT_TRUE(ValidUtf8(out)) << out;
        EXPECT_NE(out.find("DRAVIK: Talon Reach game data (base/pak0.pak) was not found.\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("\n\nДанные игры Talon Reach (base/pak0.pak) не найдены.\n"), std::string::npos) << out;
        size_t at = out.find("The game files go to / Файлы игры будут записаны в:\n");
        ASSERT_NE(at, std::string::npos) << out;
        for (const std::string &line : c.buttons) {
            size_t next = out.find(line, at);
            EXPECT_NE(next, std::string::npos) << line << out;
            at = next == std::string::npos ? at : next;
        }
    }
}

// What the message box itself is handed: UTF-8 title, text and labels, English before Russian.
std::vector<std::string> boxTexts;

int RecordBox(const SDL_MessageBoxData *box, int *answer)
{
    boxTexts.assign({box->title, box->message});
    for (int i = 0; i < box->numbuttons; i++) {
        boxTexts.push_back(box->buttons[i].text);
        if (box->buttons[i].flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT)
            *answer = box->buttons[i].buttonid;
    }
    return 0;
}

TEST(FirstStart, TheBoxIsHandedUtf8)
{
    Z_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_GetInternal("dedicated", "0", 0);
    Cvar_GetInternal("dv_noimport", "0", 0);
    Cvar_GetInternal("cddir", "", 0);
    TempTree dir("dvboxtext");
    dir.WriteFile("data/dv_image.url", "http://127.0.0.1:1/never.iso\n");
    Cvar_Set("basedir", dir.Path("data").c_str());
    Import_SetBoxFunction(RecordBox);
    Import_CheckGameData();
    Import_SetBoxFunction(nullptr);
    ASSERT_EQ(boxTexts.size(), 5u);
    EXPECT_EQ(boxTexts[0], "DRAVIK");
    for (const std::string &text : boxTexts)
        EXPECT_TRUE(ValidUtf8(text)) << text;
    EXPECT_NE(boxTexts[1].find("Скачайте образ диска вашей копии"), std::string::npos) << boxTexts[1];
    EXPECT_EQ(boxTexts[2], "Download / Скачать");
    EXPECT_EQ(boxTexts[3], "Choose ISO / Выбрать ISO");
    EXPECT_EQ(boxTexts[4], "Exit / Выход");
}

// The English box's text where its fonts lack Cyrillic: Latin-1 stays, anything else (a
// Cyrillic folder name, a byte that is no UTF-8) is one '?' a character.
TEST(FirstStart, TheEnglishBoxKeepsLatin1Only)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"/home/José/base", "/home/José/base"},
        {"/home/Пётр", "/home/????"},
        {"a\xff\xd0z", "a??z"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Import_LatinText(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------- a quit signal while asking

// On a private X server with a font for the box, the question stays open until the signal
// comes; the signal closes it and the program ends as "quit" ends it.
TEST(FirstStart, QuitSignalClosesTheQuestionAndEnds)
{
    XWindows windows;
    if (!windows.Usable())
        MISSING_TOOL() << "no X library";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempTree dir("dvasksignal");
        // The box draws with the core fonts, which a bare Xvfb lacks: one TrueType font serves.
        PrivateXvfb server;
        std::string missing;
        std::string display = StartBoxDisplay(server, dir.Path("fonts"), true, &missing);
        if (display.empty())
            MISSING_TOOL() << missing;

        ScopedEnv env;
        SetBoxEnvironment(env, display, dir.Path("home"));
        // SDL's X11 start on a fresh Xvfb now and then fails ("x11 not available") before it
        // reaches the server; such a start, which never asks, is tried again.
        std::unique_ptr<LiveProcess> started;
        std::string log;
        bool asked = false;
        for (int attempt = 1; attempt <= 3 && !asked; attempt++) {
            started.reset();
            std::filesystem::remove_all(dir.Path("home"));
            started = std::make_unique<LiveProcess>(BuildDir() + "/Dravik",
                                                    std::vector<std::string>{"+set", "vid_renderer", "null", "+quit"},
                                                    dir.root());
            for (long end = NowMs() + 60000; NowMs() < end && !asked && started->Running();) {
                asked = windows.HasWindow(display, "DRAVIK");
                log = dir.ReadFile("home/DRAVIK/stdout.txt");
                if (log.find("the message box failed") != std::string::npos ||
                    log.find("import: no video") != std::string::npos)
                    break;
                usleep(50000);
            }
            if (!asked && log.find("the message box failed") != std::string::npos)
                MISSING_TOOL() << "the message box could not be shown on Xvfb:\n" << log;
            if (!asked && attempt < 3) {
                size_t at = log.find("import: no video");
                std::string why = at != std::string::npos ? log.substr(at, log.find('\n', at) - at)
                                  : started->Running()    ? "no question within 60 s"
                                                          : "the program ended";
                PrintRetry("start " + std::to_string(attempt) + " did not ask (" + why + "): starting again");
            }
        }
        LiveProcess &dravik = *started;
        ASSERT_TRUE(asked) << dravik.Output() << log << dir.ReadFile("home/DRAVIK/stderr.txt");

        long signalled = NowMs();
        dravik.Signal(sig);
        int status = dravik.Wait(60000);
        long took = NowMs() - signalled;
        log = dir.ReadFile("home/DRAVIK/stdout.txt");
        EXPECT_EQ(status, 0) << dravik.Output() << log;
        RecordProperty(std::string("ms_to_end_on_") + (sig == SIGTERM ? "sigterm" : "sigint"), (int)took);
        printf("ended %ld ms after %s (the aim: within 2000)\n", took, strsignal(sig));
        EXPECT_FALSE(windows.HasWindow(display, "DRAVIK")) << "the question is closed";
        EXPECT_NE(log.find("import: quit while the question was open\n"), std::string::npos) << log;
        EXPECT_NE(log.find("----------- shutting down ----------"), std::string::npos) << log;
        EXPECT_EQ(log.find("====== Talon Reach Initialized ======"), std::string::npos) << log;
    }
}

// ---------------------------------------------------------------- on a terminal

// A program on a new pseudo-terminal that the test answers.
class TerminalSession {
public:
    TerminalSession(const std::string &program, const std::vector<std::string> &args, const std::string &cwd)
    {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            ExecProgram(program, args);
        }
    }
    ~TerminalSession()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    // Reads until the terminal has shown the text after what earlier waits found, or the bound.
    bool WaitFor(const std::string &text, int timeout_ms = 60000)
    {
        for (long end = NowMs() + timeout_ms;;) {
            size_t at = shown_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            if (NowMs() >= end || !Read())
                return false;
        }
    }
    void Type(const std::string &line) { EXPECT_EQ(write(master_, line.data(), line.size()), (ssize_t)line.size()); }
    // The exit status once the program ends (its terminal's output read to the end).
    int Wait()
    {
        while (Read()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    const std::string &Shown() const { return shown_; }

private:
    bool Read()
    {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 100) == 0)
            return true;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;  // EIO: the child and its terminal are gone
        shown_.append(buffer, (size_t)n);
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string shown_;
    size_t seen_ = 0;
};

// Started from a terminal, the question is asked there: an answer out of range asks again;
// choosing the image without a file chooser asks for its path, and the game files come from it.
TEST(FirstStart, TheQuestionIsAnsweredOnTheTerminal)
{
    TempTree dir("dvtermask");
    CabBuilder cab;
    uint32_t base = cab.Dir("Setup\\Files\\BASE");
    cab.Add({"pak0.pak", base, PakBuilder().Add("default.cfg", "// imported\n").Build()});
    std::string image = dir.WriteFile("copy.iso", cab.Image());
    dir.MakeDir("nochooser");

    ScopedEnv env;
    env.Set("DRAVIK_NO_MSGBOX", nullptr);
    env.Set("PATH", dir.Path("nochooser").c_str());  // no zenity or kdialog
    env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
    TerminalSession dravik(BuildDir() + "/Dravik", {"+set", "vid_renderer", "null", "+quit"}, dir.root());
    ASSERT_TRUE(dravik.WaitFor("DRAVIK: Talon Reach game data (base/pak0.pak) was not found.")) << dravik.Shown();
    ASSERT_TRUE(dravik.WaitFor("  1) Choose ISO / Выбрать ISO\r\n  2) Exit / Выход\r\n")) << dravik.Shown();
    ASSERT_TRUE(dravik.WaitFor("Answer 1-2, Enter: 1: ")) << dravik.Shown();
    dravik.Type("7\n");
    ASSERT_TRUE(dravik.WaitFor("Answer 1-2, Enter: 1: ")) << dravik.Shown();
    dravik.Type("\n");
    ASSERT_TRUE(dravik.WaitFor("Path of the disc image (.iso), empty to go back: ")) << dravik.Shown();
    dravik.Type(image + "\n");
    EXPECT_EQ(dravik.Wait(), 0) << dravik.Shown();
    EXPECT_TRUE(dir.Exists("base/pak0.pak")) << dravik.Shown();
    std::string log = dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_NE(log.find("import: answered 1 on the terminal\n"), std::string::npos) << log;
    EXPECT_NE(log.find("import: 1 files unpacked\n"), std::string::npos) << log;
}

}  // namespace

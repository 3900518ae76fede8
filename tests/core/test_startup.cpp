// The command-line scans, the frame's recovery point and the config writer.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/cmd.h"
#include "core/com_args.h"
#include "core/com_cmds.h"
#include "core/com_frame.h"
#include "core/com_init.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/zone.h"
#include "server/server.h"
#include "support/capture.h"
#include "tools/writers/pak_builder.h"
#include "support/process.h"

namespace {

struct Engine : testing::Test {
    static void SetUpTestSuite()
    {
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Com_InitMiscCommands();
    }
    // The file system on a folder of the test's own, the program's working folder.
    static void StartFilesIn(const TempTree &dir)
    {
        ASSERT_EQ(chdir(dir.root().c_str()), 0);
        PrintCapture quiet;
        FS_InitFilesystem();
    }
    // With config.cfg taken away nothing is lost by writing: the writer writes it (then it goes
    // again).
    static void ExpectWrittenOnceTakenAway(const std::string &path, PrintCapture &cap)
    {
        cap.clear();
        Com_WriteConfig(false);
        EXPECT_TRUE(cap.contains("Wrote configuration")) << cap.text();
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // No config.cfg runs: the start's lines are forgotten, and the next writes write.
    static void ForgetStartConfig()
    {
        PrintCapture quiet;
        Com_ExecDefaultConfigs(false);
    }
    // Runs the buffered text and returns what was echoed.
    static std::string Drain()
    {
        PrintCapture cap;
        Cbuf_Execute();
        return cap.text();
    }
};

void SetArgs(std::vector<std::string> &store, std::vector<char *> &argv)
{
    argv.clear();
    for (std::string &s : store)
        argv.push_back(s.data());
    Com_InitArgv((int)argv.size(), argv.data());
}

}  // namespace

TEST_F(Engine, CommandLineSetsAndCommands)
{
    std::string longArg(300, 'x');
    std::vector<std::string> args = {"prog", "+set", "a", "one two", "+set", "b", "plain",
                                     "+echo", "x-y", "+set", "c"};
    std::vector<char *> argv;
    SetArgs(args, argv);
    PrintCapture cap;
    Cbuf_AddCommandLineSets(true);
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("a"), "one two");
    EXPECT_STREQ(Cvar_VariableString("b"), "plain");
    ASSERT_NE(Cvar_FindVar("c"), nullptr);  // a name without a value sets the empty string
    EXPECT_STREQ(Cvar_VariableString("c"), "");
    EXPECT_STREQ(Com_Argv(1), "");  // the triples are blanked for the command scan
    EXPECT_STREQ(Com_Argv(7), "+echo");

    EXPECT_TRUE(Cbuf_AddCommandLineCommands());
    EXPECT_EQ(Drain(), "x \n");  // the hyphen ends the command

    std::vector<std::string> args2 = {"prog", longArg, "-nostart"};
    SetArgs(args2, argv);
    EXPECT_STREQ(Com_Argv(1), "");  // too long to keep
    EXPECT_EQ(Com_FindArg("-nostart"), 2);
    EXPECT_EQ(Com_FindArg("-NOSTART"), 0);
    EXPECT_FALSE(Cbuf_AddCommandLineCommands());
}

// The commands after a "+" are the terminal's UTF-8, converted as console input is: Cyrillic goes in
// as its Windows-1251 byte, and a command holding a character without one, or bytes that are not
// UTF-8, is not run, with a line saying why, while the others run. A "+set" keeps its bytes.
TEST_F(Engine, CommandLineCommandsAreConvertedFromUtf8AsConsoleInputIs)
{
    std::vector<std::string> args = {"prog",         "+set",        "path", "/home/\xd0\xae/x", "+echo",
                                     "\xd0\x96uk", "+echo caf\xc3\xa9", "+echo \xff",       "+echo plain"};
    std::vector<char *> argv;
    SetArgs(args, argv);
    PrintCapture cap;
    Cbuf_AddCommandLineSets(true);
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("path"), "/home/\xd0\xae/x");
    EXPECT_TRUE(Cbuf_AddCommandLineCommands());
    EXPECT_EQ(cap.text(), "A command line command was not run: its character U+00E9 cannot be typed here\n"
                          "A command line command that is not UTF-8 was not run\n");
    EXPECT_EQ(Drain(), "\xc6uk \nplain \n");
}

// The second run of the sets, after the configs, passes over a cvar that became write-protected
// with the value the first gave it (nothing could have changed it, and the set would only print
// its refusal); one that holds another value is still refused aloud.
TEST_F(Engine, CommandLineSetsRunAgainOnlyWhereTheyCanTakeEffect)
{
    std::vector<std::string> args = {"prog", "+set", "lockedsame", "/games/work", "+set", "lockedother", "mine",
                                     "+set", "free", "cmdline"};
    std::vector<char *> argv;
    SetArgs(args, argv);
    Cbuf_AddCommandLineSets(false);
    EXPECT_EQ(Drain(), "");
    Cvar_GetInternal("lockedsame", ".", CVAR_NOSET);
    Cvar_GetInternal("lockedother", "", CVAR_NOSET);
    Cvar_FullSet("lockedother", "chosen by the program", CVAR_NOSET);
    Cvar_Set("free", "fromconfig");
    Cbuf_AddCommandLineSets(true);
    EXPECT_EQ(Drain(), "lockedother is write protected.\n");
    EXPECT_STREQ(Cvar_VariableString("lockedsame"), "/games/work");
    EXPECT_STREQ(Cvar_VariableString("lockedother"), "chosen by the program");
    EXPECT_STREQ(Cvar_VariableString("free"), "cmdline");
}

// Fifty words, the program's name counted, are the most the command line holds; one more is
// the fatal error, which names the count and the limit.
TEST_F(Engine, CommandLineHoldsFiftyWords)
{
    std::vector<std::string> args(50, "w");
    std::vector<char *> argv;
    EXPECT_EQ(ExpectFatal([&] { SetArgs(args, argv); }), "");
    EXPECT_EQ(Com_Argc(), 50);
    args.push_back("w");
    EXPECT_EQ(ExpectFatal([&] { SetArgs(args, argv); }), "argc > MAX_NUM_ARGVS (51 > 50)");
    Com_InitArgv(0, nullptr);  // the words above go with this test
}

TEST_F(Engine, ErrorEndsOnlyTheFrame)
{
    Cmd_AddCommand("dropme", [] { Com_Error(ERR_DROP, "dropped"); });
    PrintCapture cap;
    Cbuf_AddText("echo before\ndropme\necho after\n");
    Cvar_GetInternal("cl_async", "0", 0);
    Cvar_GetInternal("vid_maxfps", "10", 0);
    Com_Frame(1000000);  // one frame: the drop ends it, the rest stays queued
    EXPECT_TRUE(cap.contains("before"));
    EXPECT_TRUE(cap.contains("ERROR: dropped"));
    EXPECT_FALSE(cap.contains("after"));
    Com_Frame(1000000);
    EXPECT_TRUE(cap.contains("after"));
}

TEST_F(Engine, FrameTimeScaling)
{
    Cvar_GetInternal("fixedtime", "0", 0);
    Cvar_GetInternal("timescale", "1", 0);
    struct Case {
        const char *fixedtime, *timescale;
        int usec, expect;
    } cases[] = {
        {"0", "0", 16666, 16666},          // timescale 0 runs at real time
        {"0", "0.5", 16666, 8333},
        {"10000", "0.5", 123, 10000},      // fixedtime wins whatever the real time
        {"0", "1e9", 16666, 1000000000},   // held to the frame limit, not wrapped
        {"1e12", "1", 5, 1000000000},
        {"-1e12", "1", 5, 5},              // time does not run backwards: real time, and frames go on
        {"-5", "0.5", 16666, 8333},        // the timescale still counts
        {"nan", "1", 5, 5},
        {"0", "-2", 16666, 16666},
        {"0", "nan", 16666, 16666},
    };
    for (const Case &c : cases) {
        Cvar_Set("fixedtime", c.fixedtime);
        Cvar_Set("timescale", c.timescale);
        EXPECT_EQ(Com_ScaleFrameTime(c.usec), c.expect) << c.fixedtime << " " << c.timescale;
    }
    Cvar_Set("fixedtime", "0");
    Cvar_Set("timescale", "1");
}

// Passes shorter than a scaled microsecond still add up, and a clock too slow or a fixed time too
// short to ever reach a frame is held where frames keep coming.
TEST_F(Engine, ScaledFrameTimeCarriesTheFraction)
{
    Cvar_GetInternal("fixedtime", "0", 0);
    Cvar_GetInternal("timescale", "1", 0);
    struct Case {
        const char *fixedtime, *timescale;
        int usec, passes, expect;
    } cases[] = {
        {"0", "0.3", 5, 10, 15},
        {"0", "0.000001", 5, 100, 50},  // counts as a tenth of real time
        {"0.5", "1", 5, 10, 1000},       // counts as 100 microseconds a pass
    };
    for (const Case &c : cases) {
        Cvar_Set("fixedtime", c.fixedtime);
        Cvar_Set("timescale", c.timescale);
        int total = 0;
        for (int i = 0; i < c.passes; i++)
            total += Com_ScaleFrameTime(c.usec);
        EXPECT_EQ(total, c.expect) << c.fixedtime << " " << c.timescale;
    }
    Cvar_Set("fixedtime", "0");
    Cvar_Set("timescale", "1");
}

TEST_F(Engine, ServerShutdownRestoresPacketLength)
{
    Com_SetServerState(2);
    net_maxPacketLength = 16384;
    SV_Shutdown("Server quit\n", false);
    EXPECT_EQ(Com_ServerState(), 0);
    EXPECT_EQ(net_maxPacketLength, 1400);
}

TEST_F(Engine, DelayedCommandRunsInTheNextFrame)
{
    PrintCapture cap;
    Cbuf_AddText("dv_delay 0 echo later\n");
    Cbuf_Execute();
    Com_RunDelayed();
    EXPECT_EQ(Drain(), "later \n");
    // Delays too long for the millisecond clock wait rather than running at once.
    Cbuf_AddText("dv_delay 3000000 echo month\ndv_delay 1e12 echo never\n");
    Cbuf_Execute();
    Com_RunDelayed();
    EXPECT_EQ(Drain(), "");
    Com_ClearDelayed();
    Cbuf_AddText("dv_delay 1\n");
    EXPECT_EQ(Drain(), "usage: dv_delay <seconds> <command line>\n");
}

TEST_F(Engine, ConfigReadsBackAndKeepsSecrets)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    Com_InitModeCvars(false);
    Com_ApplyModeCvarFlags();
    for (const char *secret : {"rcon_password", "password", "net_socksPassword"}) {
        Cvar *var = Cvar_GetEx(secret, nullptr, 0, nullptr, true);
        ASSERT_NE(var, nullptr) << secret;
        EXPECT_TRUE(Cvar_IsSecret(var)) << secret;  // the mode table keeps it hidden
    }
    Cvar_Set("gsc_user", "my \"quoted\"' server;");  // not representable: left out, never run
    Cvar_Set("hostname", "x\nquit");  // a line break would end the line even inside quotes
    Cvar_Set("gsc_server", "a\"b\"c");
    Cvar_Set("welcome_mess", "dm1 dm2; quit");
    Cvar_Set("gsc_nick", "C:\\games\\");
    Cvar_Set("net_socksPassword", "hunter2");
    PrintCapture cap;
    Com_WriteConfig(false);
    EXPECT_TRUE(cap.contains("Wrote configuration to"));
    EXPECT_TRUE(cap.contains("Not writing gsc_user"));
    EXPECT_TRUE(cap.contains("Not writing hostname"));
    std::string cfg = dir.ReadFile("user/config.cfg");
    EXPECT_EQ(cfg.rfind("// generated by Talon Reach, do not modify\n\nunbindall\n\n", 0), 0u);
    EXPECT_EQ(cfg.find("hunter2"), std::string::npos);

    Cvar_Set("gsc_server", "x");
    Cvar_Set("welcome_mess", "x");
    Cvar_Set("gsc_nick", "x");
    Cbuf_AddText("exec config.cfg\n");
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("gsc_server"), "a\"b\"c");
    EXPECT_STREQ(Cvar_VariableString("welcome_mess"), "dm1 dm2; quit");
    EXPECT_STREQ(Cvar_VariableString("gsc_nick"), "C:\\games\\");
    EXPECT_STREQ(Cvar_VariableString("net_socksPassword"), "hunter2");  // still settable

    Cbuf_AddText("savekeys\n");
    Com_InitClientCommands();
    Cbuf_Execute();
    EXPECT_EQ(dir.ReadFile("user/configs/CURRENT.cfg"), "// generated by Talon Reach, do not modify\n\nunbindall\n\n");
    ASSERT_EQ(chdir("/"), 0);
}

// What config.cfg gave for a setting nothing has registered (one registered at first use, or
// by a game not started, or anything when the program ends during its start) is written back as
// the file gave it, the player's change of it as the player's value, never a server's, and never
// a secret; once registered, the registration decides as for any cvar.
TEST_F(Engine, ConfigKeepsTheLinesOfSettingsNotRegistered)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    dir.WriteFile("user/config.cfg", "// generated by Talon Reach, do not modify\n\nunbindall\n\n"
                                     "set kept_later \"0.3\"\n"
                                     "set kept_flag 7 u\n"
                                     "set kept_a \"1\"; set kept_b \"two; words\" // the player's note\r\n"
                                     "set archived_later \"4\"\n"
                                     "set plain_later \"5\"\n"
                                     "set changed_later \"6\"\n"
                                     "set servers_later \"8\"\n"
                                     "set refused_later \"3\" x\n"  // no such flag: made by the server below
                                     "set kept_password \"hunter2\"\n");
    {
        PrintCapture quiet;
        Com_ExecDefaultConfigs(false);
    }
    ASSERT_STREQ(Cvar_VariableString("kept_b"), "two; words");
    Cvar *archived = Cvar_GetInternal("archived_later", "0", CVAR_ARCHIVE);
    EXPECT_STREQ(archived->string, "4");  // registered as archived, with the file's value
    Cvar_GetInternal("plain_later", "0", 0);
    Cvar_Set("changed_later", "9");
    Cvar_SetForConnection("servers_later", "1");
    Cvar_SetForConnection("refused_later", "1");
    {
        PrintCapture quiet;
        Com_WriteConfig(false);
    }
    std::string cfg = dir.ReadFile("user/config.cfg");
    for (const char *line : {"set kept_later \"0.3\"\n", "set kept_flag 7 u\n", "set kept_a \"1\"\n",
                             "set kept_b \"two; words\" // the player's note\n", "set archived_later \"4\"\n",
                             "set changed_later \"9\"\n", "set servers_later \"8\"\n",
                             "set refused_later \"3\" x\n"})
        EXPECT_NE(cfg.find(line), std::string::npos) << line << "\n" << cfg;
    for (const char *gone : {"plain_later", "hunter2", "\r", "servers_later \"1\"", "refused_later \"1\""})
        EXPECT_EQ(cfg.find(gone), std::string::npos) << gone << "\n" << cfg;

    // Read at the next start, the file gives the same values, and writes the same lines again.
    Cvar_RestorePlayerValues();
    for (const char *name : {"kept_later", "kept_flag", "kept_a", "kept_b", "changed_later", "servers_later"})
        Cvar_Set(name, "x");
    {
        PrintCapture quiet;
        Com_ExecDefaultConfigs(false);
        Com_WriteConfig(false);
    }
    EXPECT_EQ(dir.ReadFile("user/config.cfg"), cfg);
    EXPECT_STREQ(Cvar_VariableString("kept_b"), "two; words");
    EXPECT_STREQ(Cvar_VariableString("changed_later"), "9");
    ASSERT_EQ(chdir("/"), 0);
}

// config.cfg is replaced only by a whole new file: a write that cannot finish (here the file size
// limit, as a full disk would) keeps the file as it was and says so; a config.cfg that is a link
// keeps its link and its target takes the new text.
TEST_F(Engine, ConfigIsReplacedOnlyWhole)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    Cvar_GetInternal("whole_setting", "0", CVAR_ARCHIVE);
    Cvar_Set("whole_setting", std::string(300, 'w').c_str());
    std::string old = "// the player's own file\nset s_volume \"0.2\"\n" + std::string(400, '/') + "\n";
    dir.WriteFile("user/config.cfg", old);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {64, 64};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        PrintCapture cap;
        Com_WriteConfig(false);
        _exit(cap.contains("Could not write") && !cap.contains("Wrote configuration") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not told";
    EXPECT_EQ(dir.ReadFile("user/config.cfg"), old);
    EXPECT_FALSE(Sys_IsRegularFile((dir.root() + "/user/config.cfg.new").c_str()));

    dir.WriteFile("dotfiles/dravik.cfg", old);
    ASSERT_EQ(unlink((dir.root() + "/user/config.cfg").c_str()), 0);
    ASSERT_EQ(symlink("../dotfiles/dravik.cfg", (dir.root() + "/user/config.cfg").c_str()), 0);
    {
        PrintCapture quiet;
        Com_WriteConfig(false);
    }
    struct stat st;
    ASSERT_EQ(lstat((dir.root() + "/user/config.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(dir.ReadFile("dotfiles/dravik.cfg").find(std::string(300, 'w')), std::string::npos);
    ASSERT_EQ(chdir("/"), 0);
}

// The writer's config reads back whole at any size it writes, the command buffer's size far
// behind, at start as by "exec", and writes the same file again.
TEST_F(Engine, ConfigLargerThanTheBufferReadsBackWhole)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    const int count = 1500;
    auto name = [](int i) { return "large_" + std::to_string(i); };
    auto value = [](int i) { return "the player's own value of setting " + std::to_string(i); };
    for (int i = 0; i < count; i++)
        Cvar_Set(Cvar_GetInternal(name(i).c_str(), "0", CVAR_ARCHIVE)->name, value(i).c_str());
    {
        PrintCapture quiet;
        Com_WriteConfig(false);
    }
    const std::string cfg = dir.ReadFile("user/config.cfg");
    ASSERT_GT(cfg.size(), (size_t)CBUF_SIZE * 2);
    for (int i = 0; i < count; i++)
        Cvar_Set(name(i).c_str(), "x");
    PrintCapture cap;
    Com_ExecDefaultConfigs(false);
    Com_WriteConfig(false);
    EXPECT_TRUE(cap.contains("execing config.cfg\n")) << cap.text();
    for (int i = 0; i < count; i++)
        ASSERT_EQ(Cvar_VariableString(name(i).c_str()), value(i));
    EXPECT_EQ(dir.ReadFile("user/config.cfg"), cfg);
    ASSERT_EQ(chdir("/"), 0);
}

// A config.cfg the start could not read whole (past a config's bound, cut short by a zero byte,
// not a file, unreadable) would lose every line it holds: the writer keeps it byte for byte and
// says so in one line. Once the player took it away, the writer writes.
TEST_F(Engine, AConfigNotReadWholeAtStartIsKept)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    const std::string path = std::string(FS_Userdir()) + "/config.cfg";
    const std::string huge = "set huge_first \"1\"\n" + std::string(CONFIG_FILE_MAX, '/') + "\n";
    const std::string size = std::to_string(huge.size());
    struct Case {
        const char *what;
        std::string text;  // empty: a folder
        mode_t mode;
        std::string reason;
        std::string exec;  // what "exec" said of it
    };
    static const char zero[] = "set zero_before \"1\"\n\0set zero_after \"2\"\n";
    std::vector<Case> cases = {
        {"past the bound", huge, 0644, size + " bytes, more than the 4194304 a config may hold",
         "Unable to exec config.cfg: " + size + " bytes, more than the 4194304 a config may hold\n"},
        {"a zero byte", std::string(zero, sizeof(zero) - 1), 0644,
         "a zero byte at offset 20", "execing config.cfg\n"},
        {"a folder", "", 0755, "not a regular file", ""},
    };
    if (geteuid() != 0)  // a superuser reads any file
        cases.push_back({"unreadable", "set locked \"1\"\n", 0200, "Permission denied", ""});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text.empty())
            dir.MakeDir("user/config.cfg");
        else
            dir.WriteFile("user/config.cfg", c.text);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        PrintCapture cap;
        Com_ExecDefaultConfigs(false);
        EXPECT_TRUE(cap.contains(c.exec)) << cap.text();
        Com_WriteConfig(false);
        EXPECT_TRUE(cap.contains("Not writing " + path + ": it was not read at start (" + c.reason +
                                 "), so it is kept as it was.\n"))
            << cap.text();
        EXPECT_FALSE(cap.contains("Wrote configuration")) << cap.text();
        if (c.text.empty()) {
            EXPECT_TRUE(Sys_DirExists(path.c_str()));
            ASSERT_EQ(rmdir(path.c_str()), 0);
        } else {
            EXPECT_EQ(dir.ReadFile("user/config.cfg"), c.text);
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        EXPECT_FALSE(dir.Exists("user/config.cfg.new"));
        ASSERT_NO_FATAL_FAILURE(ExpectWrittenOnceTakenAway(path, cap));
    }
    ForgetStartConfig();
    ASSERT_EQ(chdir("/"), 0);
}

// A config.cfg just within a config's bound reads whole; what the session adds to it would take
// the written file past the bound, which the next start would refuse: the old file is kept.
TEST_F(Engine, TheWriterNeverWritesAConfigTheStartWouldRefuse)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    std::string given;
    for (int i = 0;; i++) {
        std::string line = "set past_" + std::to_string(i) + " \"" + std::string(900, 'v') + "\"\n";
        if (given.size() + line.size() > CONFIG_FILE_MAX)
            break;
        given += line;
    }
    dir.WriteFile("user/config.cfg", given);
    Cvar_Set(Cvar_GetInternal("past_own", "", CVAR_ARCHIVE)->name, std::string(900, 'o').c_str());
    PrintCapture cap;
    Com_ExecDefaultConfigs(false);
    EXPECT_TRUE(cap.contains("execing config.cfg\n")) << cap.text().substr(0, 2000);
    Com_WriteConfig(false);
    EXPECT_TRUE(cap.contains(" bytes, more than the 4194304 a config may hold): the file is kept as it was.\n"))
        << cap.text().substr(0, 2000);
    EXPECT_EQ(dir.ReadFile("user/config.cfg"), given);
    EXPECT_FALSE(dir.Exists("user/config.cfg.new"));
    ASSERT_EQ(unlink(dir.Path("user/config.cfg").c_str()), 0);
    ForgetStartConfig();
    ASSERT_EQ(chdir("/"), 0);
}

// The write goes where opening config.cfg for writing would: a replaced file keeps its mode, a
// link to a file not yet made makes that file and stays a link, and a link that cannot be
// written through (into a missing folder, a loop) is kept with a line saying so.
TEST_F(Engine, ConfigWriteKeepsTheModeAndTheLink)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    const std::string path = std::string(FS_Userdir()) + "/config.cfg";
    const std::string old = "// the player's own\n";
    dir.WriteFile("user/config.cfg", old);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    PrintCapture cap;
    Com_WriteConfig(false);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_NE(dir.ReadFile("user/config.cfg"), old);
    ASSERT_EQ(unlink(path.c_str()), 0);

    dir.MakeDir("dotfiles");
    const struct {
        const char *link;
        const char *line;  // empty: written through
    } links[] = {
        {"../dotfiles/dravik.cfg", ""},
        {"../missing/dravik.cfg", " (No such file or directory).\n"},
        {"config.cfg", " (Too many levels of symbolic links): the file is kept as it was.\n"},
    };
    for (const auto &l : links) {
        SCOPED_TRACE(l.link);
        ASSERT_EQ(symlink(l.link, path.c_str()), 0);
        cap.clear();
        Com_WriteConfig(false);
        char to[256] = {};
        ASSERT_GT(readlink(path.c_str(), to, sizeof(to) - 1), 0) << "the link is gone";
        EXPECT_STREQ(to, l.link);
        if (*l.line) {
            EXPECT_TRUE(cap.contains("Could not write " + path + l.line)) << cap.text();
        } else {
            EXPECT_TRUE(cap.contains("Wrote configuration")) << cap.text();
            EXPECT_EQ(dir.ReadFile("dotfiles/dravik.cfg").rfind("// generated by Talon Reach", 0), 0u);
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    EXPECT_FALSE(dir.Exists("user/config.cfg.new") || dir.Exists("dotfiles/dravik.cfg.new"));
    ASSERT_EQ(chdir("/"), 0);
}

// Every line the writer writes reads back. A setting config.cfg keeps (archived, or a line the file
// gave) whose line there would pass what a line may hold is refused when it is set, with a line,
// and keeps its value, by "set" and by its name; one just within is written and reads back. A value set otherwise past the line is left out by the writer, aloud. A
// setting config.cfg does not keep takes what a line holds.
TEST_F(Engine, ASettingIsRefusedWhenItsLineInConfigWouldNotReadBack)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    dir.WriteFile("user/config.cfg", "set fit_kept \"0\"\n");
    {
        PrintCapture quiet;
        Com_ExecDefaultConfigs(false);
    }
    Cvar_GetInternal("fit_archived", "0", CVAR_ARCHIVE);
    // The value whose line in config.cfg ("set <name> "<value>"") has the length given.
    auto value = [](const std::string &name, int line) { return std::string((size_t)line - name.size() - 7, 'v'); };
    auto run = [](const std::string &line) {
        PrintCapture cap;
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_Execute();
        return cap.text();
    };
    for (const std::string &name : {std::string("fit_archived"), std::string("fit_kept")}) {
        const std::string past = value(name, SCRIPT_LINE_MAX + 1), within = value(name, SCRIPT_LINE_MAX);
        const std::string refusal = "\"" + name + "\" refused: its line in config.cfg would be 1024 characters, "
                                    "more than the 1023 a line may hold\n";
        for (const std::string &form : {"set " + name + " ", name + " "}) {
            SCOPED_TRACE(form);
            Cvar_Set(name.c_str(), "0");
            EXPECT_EQ(run(form + past), refusal);
            EXPECT_STREQ(Cvar_VariableString(name.c_str()), "0");
            EXPECT_EQ(run(form + within), "");
            EXPECT_EQ(Cvar_VariableString(name.c_str()), within);
        }
    }
    EXPECT_EQ(run("set fit_plain " + value("fit_plain", SCRIPT_LINE_MAX + 1)), "");

    PrintCapture cap;
    Com_WriteConfig(false);
    EXPECT_TRUE(cap.contains("Wrote configuration")) << cap.text();
    for (const char *name : {"fit_archived", "fit_kept"})
        Cvar_Set(name, "x");
    Cbuf_AddText("exec config.cfg\n");
    Cbuf_Execute();
    EXPECT_EQ(Cvar_VariableString("fit_archived"), value("fit_archived", SCRIPT_LINE_MAX));
    EXPECT_EQ(Cvar_VariableString("fit_kept"), value("fit_kept", SCRIPT_LINE_MAX));
    EXPECT_FALSE(cap.contains("discarded")) << cap.text();

    Cvar_Set("fit_archived", value("fit_archived", SCRIPT_LINE_MAX + 1).c_str());  // the engine's own write
    cap.clear();
    Com_WriteConfig(false);
    EXPECT_TRUE(cap.contains("Not writing fit_archived: its line would be 1024 characters, more than the 1023 a line "
                             "may hold.\n"))
        << cap.text();
    EXPECT_EQ(dir.ReadFile("user/config.cfg").find("fit_archived"), std::string::npos);
    ASSERT_EQ(unlink(dir.Path("user/config.cfg").c_str()), 0);
    ForgetStartConfig();
    ASSERT_EQ(chdir("/"), 0);
}

// A config.cfg the start ran but for one line (discarded, or refused by its command) would lose
// that line: it is kept byte for byte, the start names the line and the writer says why in one
// line. Once the player took it away, the writer writes.
TEST_F(Engine, AConfigALineOfWhichDidNotRunAtStartIsKept)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    const std::string path = std::string(FS_Userdir()) + "/config.cfg";
    const struct {
        const char *what;
        std::string line;
        std::string told;
    } cases[] = {
        {"a long line", "bind K \"say " + std::string(40500, 'y') + "\"", "Line exceeded 1024 chars, discarded.\n"},
        {"an unmatched quote", "set open_quote \"never closed", "Line has unmatched quote, discarded.\n"},
        {"a value its line could not keep", "set bare_long " + std::string(1009, 'v'),
         "\"bare_long\" refused: its line in config.cfg would be 1025 characters, more than the 1023 a line may "
         "hold\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string given;
        for (int i = 1; i <= 100; i++)
            given += i == 57 ? c.line + "\n" : "set filler_" + std::to_string(i) + " \"" + std::to_string(i) + "\"\n";
        dir.WriteFile("user/config.cfg", given);
        PrintCapture cap;
        Com_ExecDefaultConfigs(false);
        EXPECT_TRUE(cap.contains("config.cfg, line 57: " + c.told)) << cap.text().substr(0, 2000);
        EXPECT_STREQ(Cvar_VariableString("filler_100"), "100");
        cap.clear();
        Com_WriteConfig(false);
        EXPECT_EQ(cap.text(), "Not writing " + path + ": its line 57 did not run at start, so it is kept as it was.\n");
        EXPECT_EQ(dir.ReadFile("user/config.cfg"), given);
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectWrittenOnceTakenAway(path, cap));
    }
    ForgetStartConfig();
    ASSERT_EQ(chdir("/"), 0);
}

// A config.cfg with another name is written in place, as opening it would write it: both names
// keep one file with the new text. A scratch file an earlier end left beside config.cfg goes at
// the next start.
TEST_F(Engine, AHardLinkedConfigIsWrittenInPlaceAndALeftScratchFileGoesAtStart)
{
    TempTree dir;
    ASSERT_NO_FATAL_FAILURE(StartFilesIn(dir));
    Cvar_Set(Cvar_GetInternal("linked_setting", "0", CVAR_ARCHIVE)->name, "session");
    const std::string path = dir.WriteFile("user/config.cfg", "set linked_setting \"file\"\n");
    ASSERT_EQ(link(path.c_str(), dir.Path("dotfiles.cfg").c_str()), 0);
    dir.WriteFile("user/config.cfg.new", "// half a file\n");
    PrintCapture cap;
    Com_ExecDefaultConfigs(false);
    EXPECT_FALSE(dir.Exists("user/config.cfg.new"));
    Cvar_Set("linked_setting", "session");
    Com_WriteConfig(false);
    EXPECT_TRUE(cap.contains("Wrote configuration")) << cap.text();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_NE(dir.ReadFile("dotfiles.cfg").find("set linked_setting \"session\"\n"), std::string::npos);
    EXPECT_EQ(dir.ReadFile("dotfiles.cfg"), dir.ReadFile("user/config.cfg"));
    ASSERT_EQ(unlink(path.c_str()), 0);
    {
        PrintCapture quiet;
        Com_ExecDefaultConfigs(false);
    }
    ASSERT_EQ(chdir("/"), 0);
}

TEST(CpuLevels, Table)
{
    CpuLevels l = Com_CpuLevels(300, 48ull * 1048576);
    EXPECT_EQ(l.memory_mb, 49);
    EXPECT_EQ(l.memory_level, 2);
    EXPECT_EQ(l.speed_level, 3);
    EXPECT_EQ(Com_CpuLevels(391, 64ull * 1048576).speed_level, 4);
    EXPECT_EQ(Com_CpuLevels(391, 64ull * 1048576).memory_level, 3);
    EXPECT_EQ(Com_CpuLevels(290, 0).speed_level, 2);
}

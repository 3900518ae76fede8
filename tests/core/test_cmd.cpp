// Console lines through the command buffer: splitting, macros, tokens, aliases and dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/trust.h"
#include "core/zone.h"
#include "support/capture.h"
#include "support/peak_memory.h"
#include "support/process.h"

using Calls = std::vector<std::vector<std::string>>;

static Calls calls;           // argv of every "rec" call
static std::string lastArgs;  // Cmd_Args of the last "rec" call
static std::vector<std::string> forwarded;
static std::map<std::string, std::string> files;
static std::vector<std::string> loads;

static void Rec_f(void)
{
    std::vector<std::string> argv;
    for (int i = 0; i < Cmd_Argc(); i++)
        argv.push_back(Cmd_Argv(i));
    calls.push_back(argv);
    lastArgs = Cmd_Args();
}

static void Forward(void)
{
    forwarded.push_back(std::string(Cmd_Argv(0)) + "|" + Cmd_Args());
}

static int LoadFile(const char *name, void **buffer)
{
    auto it = files.find(name);
    if (!buffer)  // a length query reads nothing
        return it == files.end() ? -1 : (int)it->second.size();
    loads.push_back(name);
    if (it == files.end())
        return -1;
    char *copy = (char *)Z_Malloc((int)it->second.size() + 2);
    memcpy(copy, it->second.c_str(), it->second.size());
    copy[it->second.size()] = '\n';
    *buffer = copy;
    return (int)it->second.size();
}

static void FreeFile(void *buffer)
{
    Z_Free(buffer);
}

// The engine's clock stands still while it lives, but for what the test moves it on by: the
// server's share of a pass ends by its lines and expansions alone, however slowly a busy machine
// runs them, unless a test spends its time.
struct StillClock {
    static inline int64_t now = 1000;
    StillClock() { Sys_SetClockSource([] { return now; }); }
    ~StillClock() { Sys_SetClockSource(nullptr); }
};

class Cmd : public testing::Test {
protected:
    StillClock still;
    void SetUp() override
    {
        static bool once = [] {
            Cmd_Init();
            Cmd_AddCommand("rec", Rec_f);
            return true;
        }();
        (void)once;
        Cvar_Init();
        Cbuf_Init();
        calls.clear();
        forwarded.clear();
        files.clear();
        loads.clear();
        Cmd_SetForwardHandler(nullptr);
        Cmd_SetFileLoader(LoadFile, FreeFile);
    }
    void TearDown() override
    {
        Cmd_FreeAliases();
        Cvar_Shutdown();
        Cmd_SetHook(nullptr);
    }
    // Appends the text and runs one buffer pass.
    static void Run(const std::string &text)
    {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }
};

TEST_F(Cmd, LinesSplitAtSemicolonsAndNewlinesOutsideQuotesAndComments)
{
    struct Case {
        const char *text;
        Calls want;
    } cases[] = {
        {"rec a;rec b", {{"rec", "a"}, {"rec", "b"}}},
        {"rec a\nrec b\n", {{"rec", "a"}, {"rec", "b"}}},
        {"rec \"a;b\" c", {{"rec", "a;b", "c"}}},
        {"rec \"\" end", {{"rec", "", "end"}}},
        {"rec a // note; rec b\nrec c", {{"rec", "a"}, {"rec", "c"}}},
        {"rec a\t//note\nrec c", {{"rec", "a"}, {"rec", "c"}}},
        {"//rec a;rec b\nrec c", {{"rec", "c"}}},
        {"rec a//b;rec c", {{"rec", "a//b"}, {"rec", "c"}}},
        {"rec \"x // y\";rec z", {{"rec", "x // y"}, {"rec", "z"}}},
        {"REC upper", {{"REC", "upper"}}},  // dispatch ignores case
        {";;\n\n  \t;rec last", {{"rec", "last"}}},
    };
    for (const Case &c : cases) {
        calls.clear();
        Run(c.text);
        EXPECT_EQ(calls, c.want) << c.text;
        EXPECT_EQ(Cbuf_Length(), 0) << c.text;
    }
}

TEST_F(Cmd, ArgsKeepsTheRestOfTheLineAndTokensStopAtEighty)
{
    Run("rec  one   \"two three\"  \t");
    EXPECT_EQ(lastArgs, "one   \"two three\"");

    std::string many = "rec";
    for (int i = 1; i < 100; i++)
        many += " " + std::to_string(i);
    Cmd_TokenizeString(many.c_str(), false);
    EXPECT_EQ(Cmd_Argc(), MAX_STRING_TOKENS);
    EXPECT_STREQ(Cmd_Argv(79), "79");
    EXPECT_STREQ(Cmd_Argv(80), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");
}

TEST_F(Cmd, MacrosExpandCvarsOutsideQuotes)
{
    Cvar_Set("sp", "a b");
    Cvar_Set("nest", "$sp");
    Cvar_Set("hash", "#sp");
    struct Case {
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {"rec $sp", {"rec", "a", "b"}},
        {"rec #sp", {"rec", "a b"}},
        {"rec $nothere #nothere", {"rec", "", ""}},
        {"rec \"$sp\"", {"rec", "$sp"}},
        {"rec $ #", {"rec", "$", "#"}},
        {"rec $nest", {"rec", "a", "b"}},   // values expand again
        {"rec $hash", {"rec", "a b"}},
        {"rec x$sp", {"rec", "xa", "b"}},
    };
    for (const Case &c : cases) {
        calls.clear();
        Run(c.text);
        ASSERT_EQ(calls.size(), 1u) << c.text;
        EXPECT_EQ(calls[0], c.want) << c.text;
    }
}

TEST_F(Cmd, ProtectedCvarsNeverExpand)
{
    Cvar_GetInternal("gs_secret", "hidden", CVAR_PROTECTED);
    Cvar_Set("rcon_password", "hunter2");  // password cvars are hidden whoever makes them
    Cvar_GetInternal("spectator_password", "spy", 0);
    Cvar_GetInternal("password", "pw", CVAR_USERINFO);
    Run("rec $gs_secret #rcon_password $spectator_password $password");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"rec", "", "", "", ""}));
    EXPECT_STREQ(Cvar_VariableString("rcon_password"), "hunter2");  // the engine still reads it
}

TEST_F(Cmd, BadLinesAreDiscardedAndTheRestOfTheBufferRuns)
{
    Cvar_Set("loop", "$loop");
    Cvar_Set("big", std::string(600, 'x').c_str());
    struct Case {
        std::string line;
        const char *message;
    } cases[] = {
        {"rec " + std::string(1100, 'y'), "Line exceeded 1024 chars, discarded.\n"},
        {"rec $big $big", "Expanded line exceeded 1024 chars, discarded.\n"},
        {"rec $loop", "Macro expansion loop, discarded.\n"},
        {"rec \"open", "Line has unmatched quote, discarded.\n"},
        {"nosuchcommand x", "Unknown command \"nosuchcommand\"\n"},
    };
    for (const Case &c : cases) {
        calls.clear();
        PrintCapture cap;
        Run(c.line + "\nrec after");
        EXPECT_EQ(cap.text(), c.message) << c.line.substr(0, 20);
        EXPECT_EQ(calls, (Calls{{"rec", "after"}})) << c.line.substr(0, 20);
    }
}

TEST_F(Cmd, BufferOverflowDropsOnlyTheNewText)
{
    Cbuf_AddText("rec kept\n");
    PrintCapture cap;
    Cbuf_AddText(std::string(CBUF_SIZE - 9, 'z').c_str());  // would fill the buffer exactly
    EXPECT_EQ(cap.text(), "Cbuf_AddText: overflow\n");
    Cbuf_InsertText(std::string(CBUF_SIZE, 'z').c_str());
    Cbuf_Execute();
    EXPECT_EQ(calls, (Calls{{"rec", "kept"}}));

    Cbuf_AddText(std::string(CBUF_SIZE - 1, ';').c_str());  // the largest text that fits
    EXPECT_EQ(Cbuf_Length(), CBUF_SIZE - 1);
}

// A server's text held up behind its waits takes at most half the buffer, with one overflow line
// until the player connects anew (a forced reconnect brings none); the player's own text still
// fits and runs, and each of the player's own overflows is told.
TEST_F(Cmd, AServersFloodTakesHalfTheBufferWithOneLineAConnection)
{
    const std::string piece = "wait\n" + std::string(1000, ';') + "\n";
    auto flood = [&] {
        for (int i = 0; i < 100; i++)
            Cbuf_AddServerText(piece.c_str());
    };
    Cmd_NewConnection();
    PrintCapture cap;
    flood();
    EXPECT_LT(Cbuf_Length(), CBUF_SERVER_MAX);
    EXPECT_GT(Cbuf_Length(), CBUF_SERVER_MAX - (int)piece.size() - 1);
    EXPECT_EQ(cap.text(), "Cbuf_AddText: overflow\n");
    const int server = Cbuf_Length();
    Cbuf_AddText("rec mine\n");
    Cbuf_AddText(std::string(CBUF_SIZE - CBUF_SERVER_MAX - 16, ';').c_str());
    EXPECT_EQ(Cbuf_Length(), server + 9 + CBUF_SIZE - CBUF_SERVER_MAX - 16);
    for (int pass = 0; pass < 100 && calls.empty(); pass++)
        Cbuf_Execute();
    EXPECT_EQ(calls, (Calls{{"rec", "mine"}}));

    Cbuf_DropServerText();  // svc_reconnect: the same server again
    flood();
    EXPECT_EQ(Count(cap.text(), "Cbuf_AddText: overflow\n"), 1);
    Cmd_NewConnection();
    flood();
    EXPECT_EQ(Count(cap.text(), "Cbuf_AddText: overflow\n"), 2);
    Cbuf_AddText(std::string(CBUF_SIZE, 'z').c_str());
    Cbuf_AddText(std::string(CBUF_SIZE, 'z').c_str());
    EXPECT_EQ(Count(cap.text(), "Cbuf_AddText: overflow\n"), 4);
}

// A step of the connection gets room past the server's share of pending text, and runs in order
// behind what the server queued before it; so many steps at a time only, with the one overflow
// line, and as many again once the server's queue is back within its share.
TEST_F(Cmd, TheConnectionsStepsGetRoomPastTheServersShareAFewAtATime)
{
    Cmd_AddModuleCommand("srec", Rec_f);  // a module's command: server text may run it
    Cmd_NewConnection();
    PrintCapture cap;
    // The server's queue filled to its share, to the byte.
    auto text = [](int length) { return "srec text // " + std::string(length - 14, 'x') + "\n"; };
    int texts = 0;
    for (; Cbuf_ServerLength() + 1000 < CBUF_SERVER_MAX; texts++)
        Cbuf_AddServerText(text(1000).c_str());
    Cbuf_AddServerText(text(CBUF_SERVER_MAX - 1 - Cbuf_ServerLength()).c_str());
    texts++;
    ASSERT_EQ(Cbuf_ServerLength(), CBUF_SERVER_MAX - 1);
    Cbuf_AddServerText("srec\n");
    EXPECT_EQ(cap.text(), "Cbuf_AddText: overflow\n");
    const int share = Cbuf_ServerLength();
    for (int i = 0; i < SERVER_STEPS_PAST_SHARE + 1; i++)
        Cbuf_AddServerStep(("srec step " + std::to_string(i) + "\n").c_str());
    Cbuf_AddServerText("srec other\n");
    EXPECT_EQ(Count(cap.text(), "Cbuf_AddText: overflow\n"), 1);
    EXPECT_GT(Cbuf_ServerLength(), share);
    for (int pass = 0; pass < 100 && Cbuf_ServerLength() > 0; pass++)
        Cbuf_Execute();
    Calls want(texts, {"srec", "text"});
    for (int i = 0; i < SERVER_STEPS_PAST_SHARE; i++)
        want.push_back({"srec", "step", std::to_string(i)});
    EXPECT_EQ(calls, want);

    calls.clear();  // the queue was within its share again: steps get room again
    for (int i = 0; i < 20; i++)
        Cbuf_AddServerText(text(1000).c_str());
    Cbuf_AddServerStep("srec again\n");
    for (int pass = 0; pass < 10 && Cbuf_ServerLength() > 0; pass++)
        Cbuf_Execute();
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"srec", "again"}));
    Cmd_RemoveCommand("srec");
}

TEST_F(Cmd, InsertExecuteNowAndDeferredKeepOrder)
{
    Cbuf_AddText("rec 3\n");
    Cbuf_InsertText("rec 2\n");
    Cbuf_ExecuteText(EXEC_INSERT, "rec 1\n");
    Cbuf_ExecuteText(EXEC_APPEND, "rec 4\n");
    Cbuf_ExecuteText(EXEC_NOW, "rec now");
    EXPECT_EQ(calls, (Calls{{"rec", "now"}}));
    EXPECT_EQ(Cbuf_Length(), 24);  // the buffered text survives
    Cmd_AddCommand("drop", [] { Com_Error(ERR_DROP, "dropped"); });
    {
        PrintCapture quiet;
        EXPECT_EQ(ExpectDrop([] { Cbuf_ExecuteText(EXEC_NOW, "drop"); }), ERR_DROP);
    }
    Cmd_RemoveCommand("drop");
    EXPECT_EQ(Cbuf_Length(), 24);  // ... even when the command drops

    Cbuf_SaveDeferred();
    EXPECT_EQ(Cbuf_Length(), 0);
    Cbuf_AddText("rec 5\n");
    Cbuf_RestoreDeferred();
    Cbuf_Execute();
    EXPECT_EQ(calls, (Calls{{"rec", "now"}, {"rec", "1"}, {"rec", "2"}, {"rec", "3"}, {"rec", "4"}, {"rec", "5"}}));

    EXPECT_NE(ExpectFatal([] { Cbuf_ExecuteText(7, "rec"); }).find("Cbuf_ExecuteText: bad exec_when"),
              std::string::npos);
}

TEST_F(Cmd, WaitDefersTheRestToTheNextPass)
{
    Run("rec a;wait;rec b;wait;rec c");
    EXPECT_EQ(calls, (Calls{{"rec", "a"}}));
    Cbuf_Execute();
    EXPECT_EQ(calls.size(), 2u);
    Cbuf_Execute();
    EXPECT_EQ(calls, (Calls{{"rec", "a"}, {"rec", "b"}, {"rec", "c"}}));
}

TEST_F(Cmd, AliasesRunAheadOfTheBufferAndStopAtTheLoopLimit)
{
    Run("alias both \"rec one; rec two\"\nALIAS other rec other\nboth;rec three");
    EXPECT_EQ(calls, (Calls{{"rec", "one"}, {"rec", "two"}, {"rec", "three"}}));
    Run("alias both rec replaced");
    {
        PrintCapture cap;
        Run("alias");
        EXPECT_EQ(cap.text(), "Current alias commands:\nother : rec other\n\nboth : rec replaced\n\n");
    }
    PrintCapture cap;
    Run("alias " + std::string(MAX_ALIAS_NAME, 'n') + " rec x");
    EXPECT_EQ(cap.text(), "Alias name is too long\n");

    calls.clear();
    Run("alias multi \"rec one; rec two\"\nmulti;rec three");
    EXPECT_EQ(calls, (Calls{{"rec", "one"}, {"rec", "two"}, {"rec", "three"}}));

    cap.clear();
    calls.clear();
    Run("alias self \"rec s;self\"\nself");
    EXPECT_EQ(cap.text(), "ALIAS_LOOP_COUNT\n");
    EXPECT_EQ(calls.size(), (size_t)ALIAS_LOOP_COUNT - 1);
    EXPECT_EQ(Cbuf_Length(), 0);
    cap.clear();
    calls.clear();
    Run("self;self");  // the counter starts again with the next pass; past the limit it stays stopped
    EXPECT_EQ(cap.text(), "ALIAS_LOOP_COUNT\nALIAS_LOOP_COUNT\n");
    EXPECT_EQ(calls.size(), (size_t)ALIAS_LOOP_COUNT - 1);
    // The limit is per alias: a config may run many different aliases in one pass.
    std::string many;
    for (int i = 0; i < 2 * ALIAS_LOOP_COUNT; i++)
        many += "alias a" + std::to_string(i) + " rec " + std::to_string(i) + "\n";
    for (int i = 0; i < 2 * ALIAS_LOOP_COUNT; i++)
        many += "a" + std::to_string(i) + "\n";
    calls.clear();
    Run(many);
    EXPECT_EQ(calls.size(), (size_t)2 * ALIAS_LOOP_COUNT);
}

// One alias whatever the case of its name: a definition in another case replaces it (and takes
// that spelling), so the older text can never be the one that runs.
TEST_F(Cmd, AliasNamesAreOneNameWhateverTheCase)
{
    Run("alias myauto rec mine\nalias Myauto rec other\nmyauto\nMYAUTO\n");
    EXPECT_EQ(calls, (Calls{{"rec", "other"}, {"rec", "other"}}));
    calls.clear();
    Run("alias myauto rec again\nMyauto\n");
    EXPECT_EQ(calls, (Calls{{"rec", "again"}}));
    PrintCapture cap;
    Run("alias");
    EXPECT_EQ(cap.text(), "Current alias commands:\nmyauto : rec again\n\n");
}

TEST_F(Cmd, RegistrationIsCaseSensitiveAndGuarded)
{
    PrintCapture cap;
    Cvar_Set("somevar", "1");
    Cmd_AddCommand("somevar", Rec_f);
    Cmd_AddCommand("rec", Rec_f);
    Cmd_RemoveCommand("neveradded");
    EXPECT_EQ(cap.text(),
              "Cmd_AddCommand: somevar already defined as a var\n"
              "Cmd_AddCommand: rec already defined\n"
              "Cmd_RemoveCommand: neveradded not added\n");

    Cmd_AddCommand("Rec", Forward);  // a different name when registering, the newer match when running
    EXPECT_TRUE(Cmd_Exists("Rec"));
    Run("rec x");
    EXPECT_EQ(forwarded, (std::vector<std::string>{"rec|x"}));
    Cmd_RemoveCommand("Rec");
    EXPECT_FALSE(Cmd_Exists("Rec"));
    Run("rec y");
    EXPECT_EQ(calls, (Calls{{"rec", "y"}}));
}

TEST_F(Cmd, StubsAndUnknownLinesGoToTheServer)
{
    Cmd_AddCommand("cmd", Forward);
    Cmd_AddCommand("stub", nullptr);
    Cmd_SetForwardHandler(Forward);
    static std::vector<std::string> hooked;
    hooked.clear();
    Cmd_SetHook([](const char *line) { hooked.push_back(line); });
    Run("stub  a \"b c\"\nunknown 1 2\nsomevar");
    Cmd_RemoveCommand("stub");
    Cmd_RemoveCommand("cmd");
    EXPECT_EQ(forwarded, (std::vector<std::string>{"cmd|stub  a \"b c\"", "unknown|1 2", "somevar|"}));
    EXPECT_EQ(hooked, (std::vector<std::string>{"stub  a \"b c\"", "cmd stub  a \"b c\"", "unknown 1 2", "somevar"}));
}

TEST_F(Cmd, ExecLoadsScriptsAheadOfTheBuffer)
{
    files["autoexec.cfg"] = "rec from file; rec again";
    files["abc"] = "rec short";
    files["x.CFG"] = "rec upper";
    PrintCapture cap;
    Run("exec autoexec\nrec later\nexec abc\nexec x.CFG\nexec missing.txt\nexec");
    EXPECT_EQ(loads, (std::vector<std::string>{"autoexec.cfg", "abc", "x.CFG"}));  // the length told it is missing
    EXPECT_EQ(calls, (Calls{{"rec", "from", "file"}, {"rec", "again"}, {"rec", "later"}, {"rec", "short"},
                            {"rec", "upper"}}));
    EXPECT_EQ(cap.text(), "execing autoexec.cfg\nexecing abc\nexecing x.CFG\nUnable to exec missing.txt.cfg\n"
                          "exec <filename> : execute a script file\n");
}

// A config larger than the buffer's free room, or than the buffer itself, runs whole and in its
// place; one past a config's bound is refused before it is read.
TEST_F(Cmd, LargeScriptsRunWholeInOrder)
{
    std::string big, larger, config;
    Calls want;
    for (int i = 0; big.size() < CBUF_SIZE - 200; i++) {
        big += "rec d" + std::to_string(i) + "\n";
        want.push_back({"rec", "d" + std::to_string(i)});
    }
    const size_t bigLines = want.size();
    for (int i = 0; larger.size() < 3 * CBUF_SIZE; i++) {
        larger += "rec l" + std::to_string(i) + "\n";
        want.push_back({"rec", "l" + std::to_string(i)});
    }
    for (int i = 0; i < 3; i++) {
        config += "rec c" + std::to_string(i) + "\n";
        want.push_back({"rec", "c" + std::to_string(i)});
    }
    want.push_back({"rec", "last"});
    files["default.cfg"] = big;
    files["larger.cfg"] = larger;
    files["config.cfg"] = config;
    files["huge"] = std::string(CONFIG_FILE_MAX + 1, 'x');
    PrintCapture cap;
    Run("exec default.cfg\nexec huge\nexec larger.cfg\nexec config.cfg\nrec last\n" + std::string(600, ' '));
    EXPECT_EQ(calls, want);
    EXPECT_EQ(cap.text(), "execing default.cfg\nUnable to exec huge: 4194305 bytes, more than the 4194304 a config "
                          "may hold\nexecing larger.cfg\nexecing config.cfg\n");
    // huge never read
    EXPECT_EQ(loads, (std::vector<std::string>{"default.cfg", "larger.cfg", "config.cfg"}));
    EXPECT_EQ(Cbuf_Length(), 0);

    // Text appended while a script is held back runs after it.
    calls.clear();
    Cbuf_AddText(std::string(CBUF_SIZE - 300, '\n').c_str());
    Cbuf_InsertText(big.c_str());
    Cbuf_AddText("rec after\n");
    EXPECT_EQ(Cbuf_Length(), (int)(CBUF_SIZE - 300 + big.size() + 10));
    Cbuf_Execute();
    EXPECT_EQ(calls.size(), bigLines + 1);
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"rec", "after"}));
}

TEST_F(Cmd, ScriptThatRunsItselfStops)
{
    files["loops.cfg"] = "rec once\nexec loops\n";
    PrintCapture cap;
    Run("exec loops\nrec after");
    EXPECT_EQ(calls.size(), (size_t)EXEC_LOOP_COUNT + 1);  // each pass of the script, then the line after
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"rec", "after"}));
    EXPECT_TRUE(cap.contains("exec loops.cfg: run 16 times in one pass, skipped\n"));
    calls.clear();
    Run("exec loops\n");  // the next pass starts counting again
    EXPECT_EQ(calls.size(), (size_t)EXEC_LOOP_COUNT);
}

// A line a script's run discards names the script and the line's number, across passes, a nested
// script and a line split by ";"; a typed line and an alias's body name none. The watched script
// keeps the number of its first line that did not run, not a nested script's.
TEST_F(Cmd, ADiscardedLineOfAScriptNamesItsFileAndLine)
{
    Cvar_Set("loop", "$loop");
    files["outer.cfg"] = "rec one\r\nexec inner\nwait\nalias bad \"rec $loop\"\nbad; rec \"open\nrec after\n";
    files["inner.cfg"] = "// the inner note\nrec fine; rec " + std::string(1100, 'y');
    Cmd_WatchScript("OUTER.cfg");
    PrintCapture cap;
    Run("exec outer");
    EXPECT_EQ(cap.text(), "execing outer.cfg\nexecing inner.cfg\ninner.cfg, line 2: Line exceeded 1024 chars, discarded.\n");
    EXPECT_EQ(Cmd_WatchedScriptRefusal(), 0);
    cap.clear();
    Run("");
    EXPECT_EQ(cap.text(), "Macro expansion loop, discarded.\nouter.cfg, line 5: Line has unmatched quote, discarded.\n");
    EXPECT_EQ(calls, (Calls{{"rec", "one"}, {"rec", "fine"}, {"rec", "after"}}));
    cap.clear();
    Run("rec \"open");
    EXPECT_EQ(cap.text(), "Line has unmatched quote, discarded.\n");
    EXPECT_EQ(Cmd_WatchedScriptRefusal(), 5);
}

TEST_F(Cmd, EchoAndCmdlist)
{
    PrintCapture cap;
    Run("echo hello \"big world\"");
    EXPECT_EQ(cap.text(), "hello big world \n");
    cap.clear();
    Run("cmdlist");
    EXPECT_TRUE(cap.contains("\nrec\n"));
    EXPECT_TRUE(cap.contains("commands\n"));
}

TEST_F(Cmd, CompletionPrefersExactNamesThenTheCommonPrefix)
{
    Cvar_Set("recvar_one", "1");
    Cvar_Set("recvar_two", "1");
    Cvar_GetInternal("recvar_hidden", "1", CVAR_PROTECTED);
    Cvar_GetInternal("recvar_password", "1", 0);  // hidden by its name alone
    Run("alias recalias rec");
    struct Case {
        const char *partial;
        const char *want;  // null: no completion
    } cases[] = {
        {"", nullptr},        {"zzz", nullptr},        {"rec", "rec"},              {"recal", "recalias"},
        {"recv", "recvar_"},  {"recvar_t", "recvar_two"}, {"recvar_h", nullptr},    {"REC", nullptr},
        {"recvar_p", nullptr},  {"recvar_password", nullptr},
    };
    for (const Case &c : cases) {
        const char *got = Cmd_CompleteCommand(c.partial);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.partial;
        else
            EXPECT_EQ(got, nullptr) << c.partial;
    }
    PrintCapture cap;
    Cmd_CompleteCommand("reca");
    EXPECT_EQ(cap.text(), "");
    Cmd_CompleteCommand("recv");
    EXPECT_EQ(cap.text(), "\n\n  recvar_one\n  recvar_two\n");
}

// The server's text queues apart and runs after the player's own in every pass. Two lines of a
// loop through "wait", and a flood of waits behind them, hold only the server's queue; the loop is
// cut short with one line a connection, and the server's later text runs again, in order.
TEST_F(Cmd, ThePlayersLinesRunEveryPassWhateverTheServersTextHolds)
{
    Cmd_NewConnection();
    PrintCapture cap;
    Cbuf_AddServerText("alias loop \"wait;loop\"\n");
    Cbuf_AddServerText("loop\n");
    std::string waits;
    for (int i = 0; i < 200; i++)
        waits += "wait;";
    Cbuf_AddServerText((waits + "\n").c_str());
    for (int pass = 0; pass < SERVER_PENDING_PASSES_MAX - 1; pass++) {
        Cbuf_AddText(("rec " + std::to_string(pass) + "\n").c_str());
        Cbuf_Execute();
        ASSERT_EQ(calls.size(), (size_t)pass + 1);
    }
    EXPECT_GT(Cbuf_ServerLength(), 0);
    EXPECT_EQ(cap.text(), "");
    Cbuf_Execute();
    EXPECT_EQ(Cbuf_ServerLength(), 0);
    const std::string cut = "Server text cut short: it was still running after " +
                            std::to_string(SERVER_PENDING_PASSES_MAX) + " passes\n";
    EXPECT_EQ(cap.text(), cut);

    Cbuf_AddServerText("loop\n");
    for (int pass = 0; pass < SERVER_PENDING_PASSES_MAX; pass++)
        Cbuf_Execute();
    EXPECT_EQ(Cbuf_ServerLength(), 0);
    EXPECT_EQ(cap.text(), cut);  // told once a connection
    cap.clear();
    Cbuf_AddServerText("echo one;echo two\n");
    Cbuf_AddServerText("echo three\n");
    Cbuf_Execute();
    EXPECT_EQ(cap.text(), "one \ntwo \nthree \n");

    Cmd_NewConnection();
    cap.clear();
    Cbuf_AddServerText("loop\n");
    for (int pass = 0; pass < SERVER_PENDING_PASSES_MAX; pass++)
        Cbuf_Execute();
    EXPECT_EQ(cap.text(), cut);
    // The player's own loop through "wait" is the player's business: it is never cut.
    calls.clear();
    Run("alias mine \"rec m;wait;mine\"\nmine");
    for (int pass = 0; pass < SERVER_PENDING_PASSES_MAX + 10; pass++)
        Cbuf_Execute();
    EXPECT_EQ(calls.size(), (size_t)SERVER_PENDING_PASSES_MAX + 11);
    EXPECT_GT(Cbuf_Length(), 0);
}

// An alias the server defined runs in the server's queue, with its rights and its bounds, even when
// the player's own line calls it; its loop limit is told once a connection.
TEST_F(Cmd, AServersAliasRunsWithTheServersBoundsWhoeverCallsIt)
{
    Cmd_NewConnection();
    Cbuf_AddServerText("alias self \"echo s;self\"\n");
    Cbuf_Execute();
    PrintCapture cap;
    Run("self;rec mine");
    EXPECT_EQ(calls, (Calls{{"rec", "mine"}}));
    EXPECT_EQ(Count(cap.text(), "s \n"), ALIAS_LOOP_COUNT - 1);
    EXPECT_EQ(Count(cap.text(), "ALIAS_LOOP_COUNT\n"), 1);
    Run("self");
    Cbuf_AddServerText("self\n");
    Cbuf_Execute();
    EXPECT_EQ(Count(cap.text(), "s \n"), 3 * (ALIAS_LOOP_COUNT - 1));
    EXPECT_EQ(Count(cap.text(), "ALIAS_LOOP_COUNT\n"), 1);
    EXPECT_EQ(Cbuf_Length(), 0);
}

// Aliases that each run the next sixty times would run millions of lines: the server's share of
// each pass and its loop limit end them within the bound of passes, the player's line runs in
// every one, and the console gets at most one line of each kind.
TEST_F(Cmd, AServersAliasBombEndsWithinItsBounds)
{
    Cmd_NewConnection();
    std::string defs;
    for (int level = 0; level < 4; level++) {
        std::string body;
        for (int i = 0; i < 60; i++)
            body += "b" + std::to_string(level + 1) + ";";
        defs += "alias b" + std::to_string(level) + " \"" + body + "\"\n";
    }
    defs += "alias b4 \"echo x\"\n";
    Cbuf_AddServerText(defs.c_str());
    Cbuf_Execute();
    PrintCapture cap;
    Cbuf_AddServerText("b0\n");
    int pass = 0;
    for (; pass < 2 * SERVER_PENDING_PASSES_MAX && Cbuf_ServerLength() > 0; pass++) {
        Cbuf_AddText("rec mine\n");
        Cbuf_Execute();
        ASSERT_EQ(calls.size(), (size_t)pass + 1);
    }
    EXPECT_EQ(Cbuf_ServerLength(), 0);
    EXPECT_LE(pass, SERVER_PENDING_PASSES_MAX);
    EXPECT_LE(Count(cap.text(), "ALIAS_LOOP_COUNT\n"), 1);
    EXPECT_LE(Count(cap.text(), "overflow"), 1);
    EXPECT_LE(Count(cap.text(), "x \n"), pass * SERVER_LINES_PER_PASS);
}

// An honest server's long text runs whole and in order, a share a pass.
TEST_F(Cmd, AnHonestServersLongTextRunsWholeInOrder)
{
    Cmd_NewConnection();
    const int lines = 3 * SERVER_LINES_PER_PASS / 2;
    std::string want;
    for (int i = 0; i < lines; i += 100) {
        std::string packet;
        for (int j = i; j < std::min(lines, i + 100); j++) {
            packet += "echo " + std::to_string(j) + "\n";
            want += std::to_string(j) + " \n";
        }
        Cbuf_AddServerText(packet.c_str());
    }
    PrintCapture cap;
    Cbuf_Execute();
    EXPECT_EQ(Count(cap.text(), "\n"), SERVER_LINES_PER_PASS);
    Cbuf_Execute();
    EXPECT_EQ(cap.text(), want);
    EXPECT_EQ(Cbuf_Length(), 0);
}

// A server may ask for a slower packet rate, but not below the floor where the game stays
// playable; the display's pace is not the server's at all. The player's own values are free.
TEST_F(Cmd, AServerCannotSlowTheFramesBelowTheFloor)
{
    Cvar *clMaxfps = Cvar_GetInternal("cl_maxfps", "60", 0);
    Cvar *vidMaxfps = Cvar_GetInternal("vid_maxfps", "0", 0);
    PrintCapture cap;
    for (const char *line : {"set cl_maxfps 1\n", "cl_maxfps 1\n", "cl_maxfps 0\n"}) {
        Cbuf_AddServerText(line);
        Cbuf_Execute();
        EXPECT_STREQ(clMaxfps->string, "30") << line;
    }
    Cbuf_AddServerText("cl_maxfps 120\n");
    Cbuf_Execute();
    EXPECT_STREQ(clMaxfps->string, "120");
    Cbuf_AddServerText("set vid_maxfps 1\nvid_maxfps 1\n");
    Cbuf_Execute();
    EXPECT_STREQ(vidMaxfps->string, "0");
    EXPECT_EQ(Count(cap.text(), "\"vid_maxfps\" refused: the server may not set it\n"), 2);
    Run("cl_maxfps 1;vid_maxfps 1");
    EXPECT_STREQ(clMaxfps->string, "1");
    EXPECT_STREQ(vidMaxfps->string, "1");
}

// The issue's bomb of eleven lines: ten aliases, each running the next three times, the last the
// first again, started anew every frame. The server's queues stay within a small multiple of their
// byte bounds however long it goes on, and the player's line runs in every pass.
TEST_F(Cmd, AServersAliasBombKeepsTheQueuesMemoryWithinItsBounds)
{
    Cmd_NewConnection();
    std::string defs;
    for (int i = 0; i < 10; i++) {
        const std::string next = "b" + std::to_string((i + 1) % 10);
        defs += "alias b" + std::to_string(i) + " \"" + next + ";" + next + ";" + next + "\"\n";
    }
    Cbuf_AddServerText(defs.c_str());
    Cbuf_Execute();
    // The bounds are 256 kB; the rest is room for the blocks a sanitizer keeps after they are freed.
    const long limitKb = 64 * 1024;
    PrintCapture quiet;
    PeakMemory peak;
    for (int pass = 0; pass < 2 * SERVER_PENDING_PASSES_MAX; pass++) {
        Cbuf_AddServerText("b0\n");
        Cbuf_AddText("rec mine\n");
        Cbuf_Execute();
        ASSERT_EQ(calls.size(), (size_t)pass + 1);
        ASSERT_LE(Cbuf_Length(), CBUF_PENDING_MAX);
        if (pass % 50 == 0) {
            ASSERT_LE(peak.GrowthKb(), limitKb) << "after " << pass << " passes";
        }
    }
    EXPECT_LE(peak.GrowthKb(), limitKb);
}

// The server's share of a pass ends when its time is spent, however few lines it ran; the player's
// own lines run first and whole, and take nothing from the server's share. What is left runs in
// the next passes, in order.
TEST_F(Cmd, TheServersShareOfAPassEndsWhenItsTimeIsSpent)
{
    Cmd_AddModuleCommand("slow", [] {  // a module's command: server text may run it
        StillClock::now += SERVER_PASS_USEC / 4;
        Rec_f();
    });
    Cmd_NewConnection();
    std::string lines;
    for (int i = 0; i < 10; i++)
        lines += "slow " + std::to_string(i) + "\n";
    Cbuf_AddServerText(lines.c_str());
    Run("slow mine1;slow mine2;slow mine3;slow mine4;slow mine5");
    Calls want;
    for (int i = 1; i <= 5; i++)
        want.push_back({"slow", "mine" + std::to_string(i)});
    for (int i = 0; i < 4; i++)
        want.push_back({"slow", std::to_string(i)});
    EXPECT_EQ(calls, want);
    Cbuf_Execute();
    Cbuf_Execute();
    EXPECT_EQ(calls.size(), want.size() + 6);
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"slow", "9"}));
    EXPECT_EQ(Cbuf_Length(), 0);
    Cmd_RemoveCommand("slow");
}

// What server text prints over a connection is bounded, with one line when the bound is reached;
// the player's own lines print all the while, and the next connection's server prints again.
TEST_F(Cmd, WhatAServersTextPrintsIsBoundedPerConnection)
{
    Cmd_NewConnection();
    const std::string line = "echo " + std::string(1000, 'p') + "\n";
    PrintCapture cap;
    for (int i = 0; i < 2 * SERVER_PRINT_BURST_BYTES / 1000; i++) {
        Cbuf_AddServerText(line.c_str());
        Cbuf_Execute();
    }
    EXPECT_LE(cap.text().size(), (size_t)SERVER_PRINT_BURST_BYTES + 200);
    EXPECT_GT(cap.text().size(), (size_t)SERVER_PRINT_BURST_BYTES - 2000);
    const std::string told = "Server text printed past its bound (" + std::to_string(SERVER_PRINT_BURST_BYTES) +
                             " bytes at once, " + std::to_string(SERVER_PRINT_BYTES_PER_SECOND) +
                             " a second): what more it prints at that pace is not shown\n";
    EXPECT_EQ(Count(cap.text(), told), 1);
    cap.clear();
    Run("echo mine");
    Cbuf_AddServerText("echo theirs\n");
    Cbuf_Execute();
    EXPECT_EQ(cap.text(), "mine \n");

    Cmd_NewConnection();
    Cbuf_AddServerText("echo theirs\n");
    Cbuf_Execute();
    EXPECT_EQ(cap.text(), "mine \ntheirs \n");
}

// The line that says a server's messages printed past the bound.
static std::string MessagesPastTheBound()
{
    return "The server printed past its bound (" + std::to_string(SERVER_PRINT_BURST_BYTES) + " bytes at once, " +
           std::to_string(SERVER_PRINT_BYTES_PER_SECOND) +
           " a second): what more it prints at that pace is shown on the console but not written to standard "
           "output or the log\n";
}

// What a server's messages print (chat, obituaries) counts against the same bound, text and
// messages together; past it, each print still shows on the console, a short one too, and one
// line says that standard output and the log no longer get them. The engine's error line is its own.
TEST_F(Cmd, WhatAServersMessagesPrintCountsAgainstTheSameBound)
{
    Cmd_NewConnection();
    const std::string echo = "echo " + std::string(1000, 't') + "\n";
    for (int i = 0; i < SERVER_PRINT_BURST_BYTES / 2 / 1000; i++) {
        Cbuf_AddServerText(echo.c_str());
        Cbuf_Execute();
    }
    const std::string line = std::string(999, 'm') + "\n";
    EXPECT_EQ(Cmd_PrintReach(line.size()), PRINT_EVERYWHERE) << "the player's own";
    PrintCapture cap;
    {
        CmdServerMessageScope message;
        EXPECT_TRUE(Cmd_ServerDriven());
        for (int i = 0; i < SERVER_PRINT_BURST_BYTES / 1000; i++)
            Com_Printf("%s", line.c_str());
        EXPECT_EQ(Cmd_PrintReach(5), PRINT_SHOWN_ONLY);
        {
            CmdPlayerScope player;
            EXPECT_EQ(Cmd_PrintReach(5), PRINT_EVERYWHERE);
        }
    }
    EXPECT_FALSE(Cmd_ServerDriven());
    EXPECT_EQ(Count(cap.text(), line), SERVER_PRINT_BURST_BYTES / 1000) << "all shown, half past the bound";
    EXPECT_EQ(Count(cap.text(), MessagesPastTheBound()), 1);
    Cbuf_AddServerText("echo theirs\n");
    Cbuf_Execute();
    EXPECT_EQ(Count(cap.text(), "theirs"), 0) << "server text past the bound still prints nowhere";
    Cmd_NewConnection();
}

// The print bound refills with the engine's clock. An honest server's lines over a twelve-hour
// session, an 80-byte frag or chat line every two seconds and a 16 KB listing every half hour (about
// 2.5 MB in all, past the burst), are written whole; a flood of 1000-byte prints a millisecond
// apart is written to the burst and no further while it lasts, with one line; once it has stopped,
// the next honest line is written again. Server text's prints count against the same bound.
TEST_F(Cmd, WhatAServerPrintsRefillsWithTheEngineClock)
{
    Cmd_NewConnection();
    CmdServerMessageScope message;
    int64_t honest = 0;
    for (int second = 0; second < 12 * 3600; second += 2) {
        StillClock::now += 2000000;
        ASSERT_EQ(Cmd_PrintReach(80), PRINT_EVERYWHERE) << "at " << second << " s";
        honest += 80;
        if (second % 1800 == 0) {
            ASSERT_EQ(Cmd_PrintReach(16384), PRINT_EVERYWHERE) << "at " << second << " s";
            honest += 16384;
        }
    }
    EXPECT_GT(honest, 2 * SERVER_PRINT_BURST_BYTES);

    PrintCapture cap;
    int64_t written = 0;
    int lastWritten = -1;
    for (int ms = 0; ms < 60000; ms++) {
        StillClock::now += 1000;
        if (Cmd_PrintReach(1000) == PRINT_EVERYWHERE) {
            written += 1000;
            lastWritten = ms;
        }
    }
    // The burst and what refilled while it was spent (about a second), then nothing.
    EXPECT_LE(written, SERVER_PRINT_BURST_BYTES + 2 * SERVER_PRINT_BYTES_PER_SECOND);
    EXPECT_GT(written, SERVER_PRINT_BURST_BYTES - 1000);
    EXPECT_LT(lastWritten, 1100);
    EXPECT_EQ(cap.text(), MessagesPastTheBound());

    StillClock::now += 1000000;
    EXPECT_EQ(Cmd_PrintReach(80), PRINT_EVERYWHERE);
    {
        CmdServerScope text;  // server text spends the same room
        EXPECT_EQ(Cmd_PrintReach(2048 - 80), PRINT_EVERYWHERE);
        EXPECT_EQ(Cmd_PrintReach(1), PRINT_NOWHERE);
    }
}

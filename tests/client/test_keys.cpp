// Keys: the key table, the dispatch by destination, bindings and their commands, the console's
// edit line (history, completion, paste, the history file), the chat line and text events.
#include <gtest/gtest.h>

#include <SDL.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "client/cl_input.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "core/com_cmds.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/platform/sys.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"

class KeysEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();  // the dummy window makes SDL's clipboard usable
    }
};
static testing::Environment *const keys_env = testing::AddGlobalTestEnvironment(new KeysEnvironment);

static void Press(int key, unsigned time = 0, bool extended = true) { Key_Event(key, true, extended, time); }
static void Release(int key, unsigned time = 0, bool extended = true) { Key_Event(key, false, extended, time); }
static void Tap(int key)
{
    Press(key);
    Release(key);
}

static void TypeText(const char *text)
{
    for (const char *p = text; *p; p++) {
        int c = (unsigned char)*p;
        int key = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c == '_' ? 189 : c == '/' ? 191 : c;
        bool shift = c == '_';
        if (shift)
            Press(K_LSHIFT);
        Tap(key);
        if (shift)
            Release(K_LSHIFT);
    }
}

// A fresh key state with the keys going to dest.
static void Fresh(int dest, int state = ca_disconnected)
{
    Key_ClearStates();
    Key_ResetStates();
    Cbuf_Execute();
    if (state == ca_disconnected)
        Disconnected();
    else
        ConnectLoopback(state);  // forwarded commands have a channel to go to
    cls.key_dest = dest;
    cl.attractloop = 0;
    Cvar_Set("sp_language", "0");
    Con_ClearTyping();
    Key_OpenChat(0);
    Cmd_ExecuteString("unbindall");
}

TEST(KeyTable, NamesAndLayouts)
{
    EXPECT_STREQ(Key_KeynumToString(-1), "<KEY NOT FOUND>");
    EXPECT_STREQ(Key_KeynumToString(256), "<UNKNOWN KEYNUM>");
    EXPECT_STREQ(Key_KeynumToString(12), "<UNKNOWN KEYNUM>");  // a keypad twin without a name
    EXPECT_STREQ(Key_KeynumToString(65), "A");
    EXPECT_STREQ(Key_KeynumToString(123), "F12");
    EXPECT_STREQ(Key_KeynumToString(227), "AUX4");
    EXPECT_STREQ(Key_KeynumToString(255), "AUX32");
    EXPECT_EQ(Key_NameToKeynum("kp_pgup"), 105);
    EXPECT_EQ(Key_NameToKeynum("a"), 65);
    EXPECT_EQ(Key_NameToKeynum("`"), 192);
    EXPECT_EQ(Key_NameToKeynum(""), -1);
    EXPECT_EQ(Key_NameToKeynum(nullptr), -1);
    EXPECT_EQ(Key_NameToKeynum("NOSUCHKEY"), -1);
    EXPECT_EQ(Key_GetFlags(112), KEYF_MENUBINDING);
    EXPECT_EQ(Key_GetFlags(300), 0);

    struct Case {
        const char *language;
        int key;
        bool shifted;
        int expect;
    } cases[] = {
        {"2", 50, false, 0xE9}, {"2", 50, true, '2'}, {"0", 50, true, '@'}, {"1", 186, false, 0xFC},
        {"3", 32, true, 0},     {"9", 50, false, '2'}, {"-1", 192, false, '`'}, {"0", 300, false, 0},
    };
    for (const Case &c : cases) {
        Cvar_Set("sp_language", c.language);
        EXPECT_EQ(Key_KeyChar(c.key, c.shifted), c.expect) << c.language << " key " << c.key;
    }
    Cvar_Set("sp_language", "0");
}

// A held key presses once for the game; backspace and paging repeat; a menu gets every repeat.
TEST(KeyEvents, RepeatsPerDestination)
{
    Fresh(key_game, ca_active);
    Cmd_ExecuteString("bind F1 f1cmd");
    Cmd_ExecuteString("bind A acmd");
    for (int i = 0; i < 3; i++)
        Press('A');
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"acmd"});
    EXPECT_EQ(key_anyKeyDown, 1);
    Release('A');
    EXPECT_EQ(key_anyKeyDown, 0);
    Release('A');
    EXPECT_EQ(key_anyKeyDown, 0);  // never below 0

    cls.key_dest = key_menu;  // F1 runs its binding under a menu, every repeat
    for (int i = 0; i < 3; i++)
        Press(112);
    EXPECT_EQ(RunQueuedLines().size(), 3u);
    Release(112);

    Fresh(key_console);
    TypeText("abcd");
    for (int i = 0; i < 2; i++)
        Press(K_BACKSPACE);
    EXPECT_STREQ(Key_EditLine(), "ab");
    Release(K_BACKSPACE);
    for (int i = 0; i < 3; i++)
        Press('X');
    EXPECT_STREQ(Key_EditLine(), "abx");  // letters do not repeat
    Release('X');
}

// Keypad 9 with num lock off comes as PGUP without the extended mark: it is KP_PGUP.
TEST(KeyEvents, KeypadTwins)
{
    Fresh(key_game, ca_active);
    Cmd_ExecuteString("bind KP_PGUP kp9");
    Cmd_ExecuteString("bind PGUP pageup");
    Tap(K_PGUP);
    Key_Event(K_PGUP, true, false, 0);
    Key_Event(K_PGUP, false, false, 0);
    EXPECT_EQ(RunQueuedLines(), (std::vector<std::string>{"pageup", "kp9"}));
}

// The console key is the one whose unshifted character is the grave accent in the layout.
TEST(KeyEvents, ConsoleKeyFollowsLayout)
{
    struct Case {
        const char *language;
        int key;
        bool shift;
        bool toggles;
    } cases[] = {
        {"0", 192, false, true}, {"0", 222, false, false}, {"2", 222, false, true},
        {"2", 192, false, false}, {"3", 222, true, true},  {"0", 192, true, true},
    };
    for (const Case &c : cases) {
        Fresh(key_game, ca_active);  // in a level: disconnected, the console already shows
        Cvar_Set("sp_language", c.language);
        if (c.shift)
            Press(K_LSHIFT);
        Press(c.key);
        EXPECT_EQ(cls.key_dest, c.toggles ? key_console : key_game) << c.language << " key " << c.key;
        Release(c.key);
        EXPECT_EQ(cls.key_dest, c.toggles ? key_console : key_game);  // a release does nothing
    }
    Fresh(key_game);
}

// "+attack" on MOUSE1 sends its key and each event's own time, whatever opened in between.
TEST(KeyEvents, ButtonBindingsCarryKeyAndTime)
{
    Fresh(key_game, ca_active);
    Cmd_ExecuteString("bind MOUSE1 +attack");
    Cmd_ExecuteString("bind MOUSE2 echo hello");
    Press(K_MOUSE1, 1500);
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"+attack 1 1500"});
    cls.key_dest = key_console;
    Release(K_MOUSE1, 1750);
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"-attack 1 1750"});

    cls.key_dest = key_game;
    Press(2, 10);
    Release(2, 20);  // not a "+" binding: the release sends nothing
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"echo hello"});

    Press(K_MOUSE1, 3000);
    RunQueuedLines();
    Key_ClearStates();  // focus lost: held buttons are released at time 0
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"-attack 1 0"});
    EXPECT_EQ(key_anyKeyDown, 0);
}

// During the attract loop of the player's own server or a demo any key but the console key opens
// the main menu. A remote server's attract-loop byte leaves the keys as they are.
TEST(KeyEvents, EscapeAndPlayback)
{
    Fresh(key_game, ca_active);
    Cmd_ExecuteString("bind SPACE +jump");
    cl.attractloop = 1;
    Tap(32);
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"menu main"});
    Tap(192);  // the console key ends the loop instead
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"killserver"});

    NetAddress remote = {};
    ASSERT_TRUE(NET_ParseAddress("127.0.0.1:27910", &remote));
    Netchan_Setup(NS_CLIENT, &cls.netchan, remote, 0);
    Press(32, 100);
    Release(32, 150);
    EXPECT_EQ(RunQueuedLines(), (std::vector<std::string>{"+jump 32 100", "-jump 32 150"}));
    Tap(192);
    EXPECT_EQ(cls.key_dest, key_console);
    EXPECT_TRUE(RunQueuedLines().empty());
    cl.attractloop = 0;

    Fresh(key_message);
    TypeText("hi");
    Tap(K_ESCAPE);
    EXPECT_EQ(cls.key_dest, key_game);
    EXPECT_STREQ(Key_ChatLine(), "");
    EXPECT_TRUE(RunQueuedLines().empty());

    Fresh(key_console);
    Tap(K_ESCAPE);
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"menu main"});
    Tap(K_TEXTPACKET);  // never runs a binding
    EXPECT_TRUE(RunQueuedLines().empty());
}

namespace {
int64_t cinematic_micros = 5000000000;
int64_t CinematicClock(void) { return cinematic_micros; }

// In a level of a Tal server whose current frame holds an in-game cinematic, on a clock the test
// moves.
struct InCinematic {
    InCinematic()
    {
        Sys_SetClockSource(CinematicClock);
        Fresh(key_game, ca_active);
        cls.server_protocol = 33;
        CL_SetTalProtocol(1);
        cl.frame.valid = 1;
        cl.frame.serverframe = 40;
        Hold(1);
        ClientCmd warm;
        CL_CreateCmd(&warm);  // no skip asked before
    }
    ~InCinematic()
    {
        Hold(0);
        CL_CinematicForgetKey();
        Fresh(key_game);
        Sys_SetClockSource(nullptr);
    }
    static void Hold(int freeze)
    {
        ClientPlayerState *ps = CL_PlayerStateFrame(40);
        *ps = {};
        ps->valid = 1;
        ps->serverframe = 40;
        ps->cinematicFreeze = freeze;
    }
    // The engine's frames over that many milliseconds; the lines they queued.
    static std::vector<std::string> Frames(int ms)
    {
        for (int step = 0; step < ms; step += 10) {
            cinematic_micros += 10000;
            Key_CinematicFrame();
        }
        return RunQueuedLines();
    }
    static bool SkipAsked(void)
    {
        ClientCmd cmd;
        CL_CreateCmd(&cmd);
        return (cmd.buttons & 64) != 0;
    }
};
}  // namespace

// A server's in-game cinematic holds Escape and the console key for one request to skip it: the
// request left standing a second, or the next press, gives the key its meaning. A cinematic that
// ends within the second, as asked, opens nothing, and the next one is asked again.
TEST(KeyEvents, ACinematicHoldsEscapeAndTheConsoleKeyForOneRequest)
{
    const int ESCAPE = K_ESCAPE, CONSOLE = 192;
    const std::vector<std::string> NONE, MENU = {"menu main"};
    for (int freeze : {1, 2}) {
        SCOPED_TRACE(freeze);
        {
            InCinematic c;
            c.Hold(freeze);
            Tap(ESCAPE);
            EXPECT_TRUE(c.SkipAsked());
            EXPECT_EQ(c.Frames(990), NONE);
            EXPECT_EQ(c.Frames(10), MENU);
            EXPECT_EQ(c.Frames(2000), NONE);  // once
        }
        {
            InCinematic c;
            c.Hold(freeze);
            Tap(ESCAPE);
            Tap(ESCAPE);
            EXPECT_EQ(RunQueuedLines(), MENU);
            EXPECT_EQ(c.Frames(2000), NONE);
        }
        {
            InCinematic c;
            c.Hold(freeze);
            Tap(CONSOLE);
            EXPECT_EQ(cls.key_dest, key_game);
            EXPECT_TRUE(c.SkipAsked());
            c.Frames(990);
            EXPECT_EQ(cls.key_dest, key_game);
            c.Frames(10);
            EXPECT_EQ(cls.key_dest, key_console);
            Tap(CONSOLE);  // the console the player opened closes as ever
            EXPECT_EQ(cls.key_dest, key_game);
        }
        {
            InCinematic c;
            c.Hold(freeze);
            Tap(ESCAPE);
            Tap(CONSOLE);  // either key's second press acts as itself
            EXPECT_EQ(cls.key_dest, key_console);
            EXPECT_EQ(RunQueuedLines(), NONE);
        }
    }
    InCinematic c;
    Tap(ESCAPE);
    c.Frames(500);
    c.Hold(0);  // the server skipped
    EXPECT_EQ(c.Frames(2000), NONE);
    c.Hold(1);
    Tap(ESCAPE);
    EXPECT_TRUE(c.SkipAsked());
    EXPECT_EQ(RunQueuedLines(), NONE);
    EXPECT_EQ(c.Frames(1000), MENU);
}

// Disconnected, the game's typing keys go to the console line; in a game they run bindings.
TEST(KeyEvents, GameKeysTypeWhileDisconnected)
{
    Fresh(key_game);
    Cmd_ExecuteString("bind E use");
    Tap('E');
    EXPECT_STREQ(Key_EditLine(), "e");
    EXPECT_TRUE(RunQueuedLines().empty());
    Fresh(key_game, ca_active);
    Cmd_ExecuteString("bind E use");
    Tap('E');
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"use"});
}

TEST(BindCommands, MessagesAndMenuKeys)
{
    Fresh(key_game);
    struct Case {
        const char *line;
        const char *printed;
    } cases[] = {
        {"bind", "bind <key> [command] : attach a command to a key\n"},
        {"bind nosuch x", "\"nosuch\" isn't a valid key\n"},
        {"bind f5", "\"f5\" is not bound\n"},
        {"bind f5 echo   two  words", ""},
        {"bind f5", "\"f5\" = \"echo two words\"\n"},
        {"unbind", "unbind <key> : remove all commands from a key\n"},
        {"unbind nosuch", "\"nosuch\" isn't a valid key\n"},
        {"unbind f5", ""},
        {"bind f5", "\"f5\" = \"\"\n"},
    };
    for (const Case &c : cases) {
        PrintCapture capture;
        Cmd_ExecuteString(c.line);
        EXPECT_EQ(capture.text(), c.printed) << c.line;
    }

    Cmd_ExecuteString("bind F1 help");
    Cmd_ExecuteString("bind B buy");
    cls.key_dest = key_menu;  // a menu keeps the keys it runs
    Cmd_ExecuteString("bind F1 other");
    Cmd_ExecuteString("unbind F1");
    Cmd_ExecuteString("unbindall");
    EXPECT_STREQ(Key_GetBinding(112), "help");
    EXPECT_STREQ(Key_GetBinding('B'), "");
    cls.key_dest = key_game;
    Cmd_ExecuteString("bind MOUSE1 +attack");
    PrintCapture capture;
    Cmd_ExecuteString("bindlist");
    EXPECT_EQ(capture.text(), "MOUSE1 \"+attack\"\nF1 \"help\"\n");

    // A binding as long as "bind" makes them still ends its own line: what follows is a
    // command of its own.
    Key_SetBinding(2, ("+" + std::string(1022, 'x')).c_str());
    Press(2, 77);
    Cbuf_AddText("echo after\n");
    std::vector<std::string> ran = RunQueuedLines();
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back(), "echo after");
    Release(2);
    RunQueuedLines();
}

// A binding config.cfg keeps reads back from its line as it was made, quotes inside its words
// included; one no line can give back is refused when it is made.
TEST(BindCommands, ABindingWithAQuoteReadsBackFromItsLineOrIsRefused)
{
    Fresh(key_game);
    const int f5 = Key_NameToKeynum("F5");
    auto run = [](const std::string &line) {
        PrintCapture capture;
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_Execute();
        return capture.text();
    };
    const struct {
        const char *typed, *binding;
    } kept[] = {
        {"bind f5 say hello there", "say hello there"},
        {"bind f5 echo a\"b\"", "echo a\"b\""},
        {"bind f5 echo a\"b;c d\"e", "echo a\"b;c d\"e"},  // the quote keeps the ; in the line
        {"bind f5 echo x\"\" y", "echo x\"\" y"},
    };
    for (const auto &c : kept) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(run(c.typed), "");
        ASSERT_STREQ(Key_GetBinding(f5), c.binding);
        const std::string line = Com_BindLine("F5", c.binding);
        ASSERT_FALSE(line.empty());
        run("unbind f5");
        EXPECT_EQ(run(line), "");
        EXPECT_STREQ(Key_GetBinding(f5), c.binding) << line;
    }
    // The empty word between two blanks leaves two blanks, which a bare line would close up.
    run("bind f5 keep");
    EXPECT_EQ(run("bind f5 echo a\"b\" \"\" c"),
              "bind F5 refused: config.cfg cannot hold its quotes in a line that reads back\n");
    EXPECT_STREQ(Key_GetBinding(f5), "keep");
}

// In a level (a connection, whatever screen an earlier test left drawn), toggleconsole opens the
// console, and the injected key types there.
TEST(BindCommands, DvKeyInjectsAndReports)
{
    Fresh(key_game, ca_active);
    Cbuf_AddText("toggleconsole\ncl_dvkey 65 1\ncl_dvkey 65 0\n");
    Cbuf_Execute();
    PrintCapture capture;
    Cmd_ExecuteString("cl_dvkey");
    EXPECT_EQ(capture.text(), "DVKEYDEST console line \"a\"\n");
    cls.key_dest = 7;
    capture.clear();
    Cmd_ExecuteString("cl_dvkey");
    EXPECT_EQ(capture.text(), "DVKEYDEST ? line \"a\"\n");
    Fresh(key_game);
}

// Enter runs the line without its slash and prints it whole; the arrows walk the history.
TEST(EditLine, EnterAndHistory)
{
    Fresh(key_console);
    PrintCapture capture;
    for (const char *line : {"/echo one", "echo two"}) {
        TypeText(line);
        Tap(K_ENTER);
    }
    EXPECT_EQ(RunQueuedLines(), (std::vector<std::string>{"echo one", "echo two"}));
    EXPECT_TRUE(capture.contains("]/echo one\n"));
    Tap(K_UPARROW);
    EXPECT_STREQ(Key_EditLine(), "echo two");
    Tap(K_UPARROW);
    EXPECT_STREQ(Key_EditLine(), "/echo one");
    Tap(K_DOWNARROW);
    EXPECT_STREQ(Key_EditLine(), "echo two");
    Tap(K_DOWNARROW);
    EXPECT_STREQ(Key_EditLine(), "");
    Tap(K_DOWNARROW);  // already at the line being typed
    EXPECT_STREQ(Key_EditLine(), "");
}

// Tab on "cl_" offers the visible cvars beginning with it in list order, then starts again.
TEST(EditLine, CompletionCyclesCvars)
{
    Fresh(key_console);
    Cvar_GetInternal("cl_zzhidden", "1", CVAR_PROTECTED);
    std::vector<std::string> expected;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (!strncmp(var->name, "cl_", 3) && !(var->flags & CVAR_PROTECTED))
            expected.push_back(std::string("/") + var->name + " ");
    ASSERT_GT(expected.size(), 3u);
    TypeText("cl_");
    for (size_t i = 0; i < expected.size() + 2; i++) {
        Tap(K_TAB);
        EXPECT_EQ(Key_EditLine(), expected[i % expected.size()]) << i;
    }
    // A command of that name is offered first.
    Con_ClearTyping();
    TypeText("togglecons");
    Tap(K_TAB);
    EXPECT_STREQ(Key_EditLine(), "/toggleconsole ");
    Con_ClearTyping();
    Tap(K_TAB);  // nothing to complete
    EXPECT_STREQ(Key_EditLine(), "");
}

// A paste goes in as the characters it holds; those the console has no byte for are left out
// aloud, with one line for the paste.
TEST(EditLine, Paste)
{
    struct Case {
        const char *clip;
        std::string line, refusal;
    } cases[] = {
        {"echo hi\nquit", "echo hi", ""},
        {"one\rtwo", "one", ""},
        {"\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x82\xac!", "\xcf\xf0\xe8 \x88!", ""},  // Cyrillic and the euro sign kept
        {"\xff\xfe" "ab", "\xff\xfe" "ab", ""},                                    // not UTF-8: byte for byte
        {"caf\xc3\xa9", "caf", "That character cannot be typed here (U+00E9)\n"},
        {"\xc3\xa9t\xf0\x9f\x98\x80", "t",
         "2 characters of the paste cannot be typed here (the first U+00E9) and were left out\n"},
    };
    for (const Case &c : cases) {
        Fresh(key_console);
        ASSERT_EQ(SDL_SetClipboardText(c.clip), 0) << SDL_GetError();
        Press(K_LCTRL);
        RecordedSoundLog();
        PrintCapture capture;
        Press('V');
        EXPECT_EQ(Key_EditLine(), c.line) << c.clip;
        EXPECT_EQ(capture.text(), c.refusal) << c.clip;
        EXPECT_EQ(RecordedSoundLog().find("invalid.wav") != std::string::npos, !c.refusal.empty()) << c.clip;
        Release('V');
        Release(K_LCTRL);
    }
    // Shift+Insert pastes too, and the line stops at 255 characters.
    Fresh(key_console);
    SDL_SetClipboardText(std::string(400, 'z').c_str());
    Press(K_LSHIFT);
    Press(K_INS, 0, false);  // from the keypad: KP_INS
    EXPECT_EQ(Key_EditLineLength(), KEY_LINE_MAX);
    Release(K_INS, 0, false);
    Release(K_LSHIFT);
    Fresh(key_console);
}

TEST(EditLine, HistoryFile)
{
    TempTree home("dvhist");
    std::string saved_home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", home.root().c_str(), 1);
    Sys_ResetFolders();
    std::string file;
    for (int i = 1; i <= 40; i++)
        file += "line" + std::to_string(i) + (i == 3 ? std::string(300, 'x') : "") + "\r\n";
    home.WriteFile("DRAVIK/console_history.txt", file);
    Fresh(key_console);
    Key_LoadHistory();
    EXPECT_STREQ(Key_EditLine(), "");  // 32 lines read: the first is cleared for editing
    Tap(K_UPARROW);
    EXPECT_STREQ(Key_EditLine(), "line32");
    for (int i = 0; i < 29; i++)
        Tap(K_UPARROW);
    EXPECT_EQ(Key_EditLineLength(), KEY_LINE_MAX);  // line 3, cut
    Tap(K_UPARROW);
    EXPECT_STREQ(Key_EditLine(), "line2");
    Tap(K_UPARROW);  // line 1 was cleared for editing: the walk stops at the oldest line
    EXPECT_STREQ(Key_EditLine(), "line2");

    home.WriteFile("DRAVIK/console_history.txt", "a\nb\n");
    Key_LoadHistory();
    for (const char *line : {"c", "c", "d"}) {
        TypeText(line);
        Tap(K_ENTER);
    }
    RunQueuedLines();
    Key_SaveHistory();
    EXPECT_EQ(home.ReadFile("DRAVIK/console_history.txt"), "a\nb\nc\nd\n");  // repeats and blanks left out
    setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
    Sys_ResetFolders();
}

// The string commands the client queued for the server since the channel was last cleared.
static std::vector<std::string> SentStringCommands(void)
{
    const char CLC_STRINGCMD = 4;
    std::vector<std::string> sent;
    const char *p = (const char *)cls.netchan.message.data, *end = p + cls.netchan.message.cursize;
    while (p < end && *p == CLC_STRINGCMD) {
        sent.emplace_back(p + 1);
        p += 1 + sent.back().size() + 1;
    }
    EXPECT_EQ(p, end) << "something other than string commands was queued";
    SZ_Clear(&cls.netchan.message);
    return sent;
}

// The chat line goes to the server as typed: quotes and semicolons in it are text, never commands.
TEST(ChatLine, TypeAndSend)
{
    struct Case {
        int team;
        const char *typed;
        const char *sent;
    } cases[] = {
        {0, "gg wpx\b", "say \"gg wp\""},
        {1, "gg wpx\b", "say_team \"gg wp\""},
        {0, "a\";echo INJECTED;\"b $name", "say \"a\";echo INJECTED;\"b $name\""},
    };
    for (const Case &c : cases) {
        Fresh(key_game, ca_active);
        SZ_Clear(&cls.netchan.message);
        Cmd_ExecuteString(c.team ? "messagemode2" : "messagemode");
        EXPECT_EQ(cls.key_dest, key_message);
        for (const char *p = c.typed; *p; p++) {
            if (*p == '\b')
                Tap(K_BACKSPACE);
            else
                Key_TextEvent(std::string(1, *p).c_str());
        }
        Tap(K_ENTER);
        EXPECT_EQ(cls.key_dest, key_game);
        EXPECT_STREQ(Key_ChatLine(), "");
        EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{}) << c.typed;  // nothing ran here
        EXPECT_EQ(SentStringCommands(), std::vector<std::string>{c.sent});
    }
}

// A chat line with nothing but spaces, or left empty by refused characters, says nothing to anyone:
// Enter closes it and sends no say; a line with a letter among the spaces is sent as typed.
TEST(ChatLine, AnEmptyLineIsNotSent)
{
    struct Case {
        const char *what;
        std::vector<const char *> texts;  // each with no key, as an input method sends them
        std::vector<std::string> sent;
    } cases[] = {
        {"nothing", {}, {}},
        {"spaces", {" ", " ", " "}, {}},
        {"refused letters", {"\xc3\xa9", " ", "\xe6\x97\xa5"}, {}},
        {"a letter among spaces", {" ", "\xd1\x91", " "}, {"say \" \xb8 \""}},
    };
    for (const Case &c : cases) {
        Fresh(key_game, ca_active);
        SZ_Clear(&cls.netchan.message);
        Cmd_ExecuteString("messagemode");
        for (const char *text : c.texts)
            Key_TextEvent(text);
        Tap(K_ENTER);
        EXPECT_EQ(cls.key_dest, key_game) << c.what;
        EXPECT_STREQ(Key_ChatLine(), "") << c.what;
        EXPECT_EQ(SentStringCommands(), c.sent) << c.what;
    }
}

// One mapping for every place a person types (the console, the chat line, the menus' fields): the
// published Windows-1251 table (through iconv) for every character of the Basic Multilingual Plane,
// control characters and characters it lacks giving none.
TEST(TextConversion, MatchesWindows1251)
{
    iconv_t cd = iconv_open("CP1251", "UTF-32LE");
    ASSERT_NE(cd, (iconv_t)-1);
    int held = 0;
    for (int cp = 0; cp <= 0xFFFF; cp++) {
        uint32_t in = (uint32_t)cp;
        unsigned char out[4] = {};
        char *src = (char *)&in, *dst = (char *)out;
        size_t inleft = 4, outleft = sizeof(out);
        int expected = iconv(cd, &src, &inleft, &dst, &outleft) == (size_t)-1 ? 0 : out[0];
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (cp < 32 || cp == 127)
            expected = 0;
        held += expected != 0;
        ASSERT_EQ(Key_UnicodeToConsole(cp), expected) << std::hex << cp;
    }
    iconv_close(cd);
    EXPECT_EQ(held, 256 - 32 - 1 - 1) << "every byte but the controls, DEL and 0x98";
    struct Case {
        int cp, expect;
    } cases[] = {
        {'A', 'A'},      {'~', '~'},       {31, 0},          {127, 0},          // ASCII and controls
        {0x410, 0xC0},   {0x44F, 0xFF},    {0x401, 0xA8},    {0x451, 0xB8},     // А, я, Ё, ё
        {0xAB, 0xAB},    {0xBB, 0xBB},     {0x2116, 0xB9},   {0x20AC, 0x88},    // « » № €
        {0x2013, 0x96},  {0xA0, 0xA0},     {0xA7, 0xA7},     {0xB0, 0xB0},      // – nbsp § °
        {0xE9, 0},       {0xF6, 0},        {0xDF, 0},        {0xFC, 0},         // é ö ß ü: none
        {0xA8, 0},       {0xB4, 0},        {0x98, 0},        {0x9F, 0},         // ¨ ´, C1 controls
        {0xD800, 0},     {0xDFFF, 0},      {0x1F600, 0},     {0x110000, 0},     // surrogates, beyond
        {-5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Key_UnicodeToConsole(c.cp), c.expect) << std::hex << c.cp;
}

TEST(TextConversion, Utf8Decode)
{
    struct Case {
        const char *text;
        int cp;
    } cases[] = {{"", 0}, {nullptr, 0}, {"ab", 'a'}, {"\xd0\xb0", 0x430}, {"\xe2\x82\xac", 0x20AC},
                 {"\xf0\x9f\x98\x80", 0x1F600}, {"\xd0", 0}, {"\xe2\x82", 0}, {"\x80", 0}, {"\xff", 0},
                 {"\xd0" "a", 0}, {"\xed\xa0\x80", 0} /* a surrogate */, {"\xc1\x81", 0} /* overlong */};
    for (const Case &c : cases)
        EXPECT_EQ(Key_Utf8Decode(c.text), c.cp) << (c.text ? c.text : "(null)");
}

// A text event replaces what the key typed when it brings a character above 127, or always
// under layout 0; a text packet appends until the line is full.
TEST(TextEvents, ReplaceAndAppend)
{
    struct Case {
        const char *language;
        const char *text;
        const char *line;
    } cases[] = {
        {"0", "\xd0\xb0", "\xe0"},  // a Russian keyboard under layout 0: U+0430 becomes 224
        {"0", "q", "q"},            // layout 0: the system's character always wins
        {"1", "q", "f"},            // other layouts keep the table's character below 128
        {"0", "\xe2\x82\xac", "\x88"}, // the euro sign is Windows-1251's 0x88
    };
    for (const Case &c : cases) {
        Fresh(key_console);
        Cvar_Set("sp_language", c.language);
        Press('F');
        Key_TextEvent(c.text);
        Release('F');
        EXPECT_STREQ(Key_EditLine(), c.line) << c.language << " " << c.text;
        Key_TextEvent("z");  // the state lasts one text event: the next came with no key
        EXPECT_EQ(Key_EditLine(), std::string(c.line) + "z");
    }

    Fresh(key_console);
    Press(K_TEXTPACKET);
    for (int i = 0; i < 300; i++)
        Key_CharEvent(0x0431);
    EXPECT_EQ(Key_EditLineLength(), KEY_LINE_MAX);
    EXPECT_EQ((unsigned char)Key_EditLine()[0], 225);
    Press('A');  // a key press ends the packet
    Key_CharEvent('b');
    EXPECT_EQ(Key_EditLineLength(), KEY_LINE_MAX);

    Fresh(key_message);
    Press('F');
    Key_CharEvent(0x0444);
    Release('F');
    EXPECT_STREQ(Key_ChatLine(), "\xf4");
    Tap(K_ESCAPE);
    Fresh(key_game);
}

// A key as the platform layer delivers it: the press, the text event of the system's layout (none
// for a null text), the release.
struct KeyWithText {
    int key;
    bool shift;
    const char *text;
};

static void TypeWithText(const std::vector<KeyWithText> &keys)
{
    for (const KeyWithText &k : keys) {
        if (k.shift)
            Press(K_LSHIFT);
        Press(k.key);
        if (k.text)
            Key_TextEvent(k.text);
        Release(k.key);
        if (k.shift)
            Release(K_LSHIFT);
    }
}

// "café" on a French keyboard, "Größe" on a German one and "Привет" on a Russian one, under layout
// 0: the key table types the key's Latin letter or digit, the text event the system's letter.
static const std::vector<KeyWithText> THREE_WORDS = {
    {'C', false, "c"},  {'A', false, "a"},           {'F', false, "f"},           {'2', false, "\xc3\xa9"},
    {' ', false, " "},  {'G', true, "G"},            {'R', false, "r"},           {186, false, "\xc3\xb6"},
    {189, false, "\xc3\x9f"},                        {'E', false, "e"},           {' ', false, " "},
    {'G', true, "\xd0\x9f"}, {'H', false, "\xd1\x80"}, {'B', false, "\xd0\xb8"},  {'D', false, "\xd0\xb2"},
    {'T', false, "\xd0\xb5"}, {'N', false, "\xd1\x82"},
};
static const std::string THREE_WORDS_HELD = "caf Gre \xcf\xf0\xe8\xe2\xe5\xf2";  // Привет in Windows-1251
static const std::string THREE_WORDS_REFUSED = "That character cannot be typed here (U+00E9)\n"
                                               "That character cannot be typed here (U+00F6)\n"
                                               "That character cannot be typed here (U+00DF)\n";

static int RefusedSounds(void)
{
    std::string log = RecordedSoundLog();
    int n = 0;
    for (size_t at = log.find("invalid.wav"); at != std::string::npos; at = log.find("invalid.wav", at + 1))
        n++;
    return n;
}

// What a person types in the console and the chat line goes in as its Windows-1251 byte and is run
// and sent so; a letter Windows-1251 lacks is refused with the refused sound and a line, never kept
// as a byte that shows as another letter.
TEST(TextEvents, TypedLettersGoInAsTypedOrAreRefusedAloud)
{
    Fresh(key_console);
    TypeText("echo ");
    RecordedSoundLog();
    {
        PrintCapture capture;
        TypeWithText(THREE_WORDS);
        EXPECT_EQ(Key_EditLine(), "echo " + THREE_WORDS_HELD);
        EXPECT_EQ(capture.text(), THREE_WORDS_REFUSED);
        EXPECT_EQ(RefusedSounds(), 3);
        capture.clear();
        Tap(K_ENTER);
        EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"echo " + THREE_WORDS_HELD});
        EXPECT_TRUE(capture.contains("]echo " + THREE_WORDS_HELD + "\n")) << capture.text();
    }

    for (int team = 0; team < 2; team++) {
        Fresh(key_game, ca_active);
        SZ_Clear(&cls.netchan.message);
        Cmd_ExecuteString(team ? "messagemode2" : "messagemode");
        RecordedSoundLog();
        PrintCapture capture;
        TypeWithText(THREE_WORDS);
        EXPECT_EQ(Key_ChatLine(), THREE_WORDS_HELD);
        EXPECT_EQ(capture.text(), THREE_WORDS_REFUSED);
        EXPECT_EQ(RefusedSounds(), 3);
        Tap(K_ENTER);
        EXPECT_EQ(SentStringCommands(),
                  std::vector<std::string>{std::string(team ? "say_team" : "say") + " \"" + THREE_WORDS_HELD + "\""});
    }

    // Under the German layout the key table itself types ü: refused once, its text event adding
    // nothing; a text packet's characters are judged one by one.
    Fresh(key_console);
    Cvar_Set("sp_language", "1");
    RecordedSoundLog();
    {
        PrintCapture capture;
        TypeWithText({{186, false, "\xc3\xbc"}, {'3', true, "\xc2\xa7"}});
        EXPECT_EQ(Key_EditLine(), std::string("\xa7"));  // § is Windows-1251's too
        Press(K_TEXTPACKET);
        for (int c : {0xE9, 0x0416, 0x20AC})
            Key_CharEvent(c);
        Release(K_TEXTPACKET);
        EXPECT_EQ(Key_EditLine(), std::string("\xa7\xc6\x88"));
        EXPECT_EQ(capture.text(), "That character cannot be typed here (U+00FC)\n"
                                  "That character cannot be typed here (U+00E9)\n");
        EXPECT_EQ(RefusedSounds(), 2);
    }

    // A typing key the layout table has no character for (the one beside the left Shift, under
    // layout 0) types the system's character, once, or has it refused.
    for (int dest : {key_console, key_message}) {
        Fresh(dest);
        RecordedSoundLog();
        PrintCapture capture;
        TypeWithText({{226, false, "<"}, {226, true, ">"}, {226, false, "\xc3\xa9"}});
        EXPECT_EQ(dest == key_console ? Key_EditLine() : Key_ChatLine(), std::string("<>")) << dest;
        EXPECT_EQ(capture.text(), "That character cannot be typed here (U+00E9)\n");
        EXPECT_EQ(RefusedSounds(), 1);
    }
    Fresh(key_game);
}

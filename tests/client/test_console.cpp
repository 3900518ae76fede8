// The console: the ring's geometry and re-wrap, printing rules, notify lines, the drawn
// console, scrolling, condump and the toggle commands; and the key-to-draw path in Dravik.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "client/console.h"
#include "client/keys.h"
#include "client_harness.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scoped_env.h"
#include "support/scripted_client.h"

class ConsoleEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
    }
};
static testing::Environment *const console_env = testing::AddGlobalTestEnvironment(new ConsoleEnvironment);

static void SetVideo(int width, int height = 480)
{
    vid_size.width = width;
    vid_size.height = height;
    Con_CheckResize();
}

// The lines printed by text, starting on a fresh line.
static std::vector<std::string> PrintLines(const char *text)
{
    Con_Print("\n");
    int first = Con_View().current + 1;
    Con_Print(text);
    std::vector<std::string> lines;
    for (int line = first; line <= Con_View().current; line++)
        lines.push_back(Con_LineText(line));
    return lines;
}

static std::string ReadWhole(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}

static int CharDraws(void)
{
    std::string stats = Cvar_VariableString("ref_null_stats");
    size_t at = stats.find("CharScaled=");
    return at == std::string::npos ? 0 : atoi(stats.c_str() + at + 11);
}

TEST(ConsoleRing, ResizeGeometryAndRewrap)
{
    struct Case {
        int width, linewidth, totallines;
    } cases[] = {{1024, 126, 260}, {10000, 1022, 32}, {320, 38, 862}, {0, 38, 862}};
    for (const Case &c : cases) {
        SetVideo(c.width);
        ConsoleView view = Con_View();
        EXPECT_EQ(view.linewidth, c.linewidth) << c.width;
        EXPECT_EQ(view.totallines, c.totallines) << c.width;
        EXPECT_EQ(view.current, c.totallines - 1);
        EXPECT_EQ(view.display, view.current);
    }
    // Without a width the text stays; a new width re-wraps the newest lines and cuts them.
    Con_Print("kept line\n");
    SetVideo(0);
    EXPECT_EQ(Con_LineText(Con_View().current), "kept line");
    SetVideo(1024);
    std::string long_line(100, 'q');
    Con_Print(("older\n" + long_line + "\n").c_str());
    SetVideo(320);
    int current = Con_View().current;
    EXPECT_EQ(Con_LineText(current), std::string(38, 'q'));
    EXPECT_EQ(Con_LineText(current - 1), "older");
    EXPECT_EQ(Con_LineText(current - 2), "kept line");

    // Half a line written at a wide width continues safely at a narrower one.
    SetVideo(1024);
    Con_Print(std::string(80, 'w').c_str());
    SetVideo(320);
    Con_Print("end\n");
    EXPECT_EQ(Con_LineText(Con_View().current), "end");
}

TEST(ConsoleRing, PrintingRules)
{
    SetVideo(320);  // 38 columns
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc\rxy\n", {"xy"}},
        {"\x02hello\n", {"hello"}},
        {"\x01" "a\n\nb\n", {"a", "", "b"}},
        {"one two", {"one two"}},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbb\n", {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbb"}},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n",
         {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "xxxxxxxxxxxx"}},
        {"\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0\n", {"\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PrintLines(c.text), c.lines) << c.text;
}

// The wrap rule written plainly: at the start of each word, look ahead at its length; a word
// that fits no line is split at the line end.
struct WrapModel {
    int width, current = 0, x = 0;
    bool cr = false;
    std::vector<std::string> lines{std::string()};

    void Print(const std::string &text)
    {
        for (size_t i = 0; i < text.size(); i++) {
            unsigned char c = text[i];
            bool wordStart = c > ' ' && (i == 0 || (unsigned char)text[i - 1] <= ' ');
            if (wordStart) {
                int count = 0;
                while (count < width && i + count < text.size() && (unsigned char)text[i + count] > ' ')
                    count++;
                if (count != width && x + count > width)
                    x = 0;
            }
            if (cr) {
                current--;
                cr = false;
            }
            if (x == 0) {
                current++;
                if ((int)lines.size() <= current)
                    lines.resize(current + 1);
                lines[current] = std::string(width, ' ');
            }
            if (c == '\n')
                x = 0;
            else if (c == '\r')
                cr = true, x = 0;
            else {
                lines[current][x] = (char)c;
                if (++x >= width)
                    x = 0;
            }
        }
    }
};

// Words wrap whole, a word longer than a line is split at the line end, and text printed in
// pieces that end inside words wraps like the pieces' own words.
TEST(ConsoleRing, WrapMatchesWordRule)
{
    SetVideo(320);
    std::mt19937 rng(32);
    for (int round = 0; round < 20; round++) {
        std::string text;
        while (text.size() < 2000) {
            int kind = rng() % 10;
            if (kind < 7)
                text += std::string(1 + rng() % (kind == 0 ? 90 : 12), (char)('a' + rng() % 26));
            else if (kind == 7)
                text += '\n';
            else if (kind == 8)
                text += '\r';
            else
                text += "\t\xcf\xf0";  // a blank that is no space, and high bytes within a word
            text += ' ';
        }
        Con_Print("\n");
        int base = Con_View().current;
        WrapModel model{38};
        for (size_t at = 0; at < text.size(); at += 300) {
            std::string piece = text.substr(at, 300);
            Con_Print(piece.c_str());
            model.Print(piece);
        }
        ASSERT_EQ(Con_View().current - base, model.current) << round;
        for (int i = 1; i <= model.current; i++) {
            std::string expect = model.lines[i];
            expect.erase(expect.find_last_not_of(' ') + 1);
            ASSERT_EQ(Con_LineText(base + i), expect) << "round " << round << " line " << i;
        }
    }
}

// Notify lines show for con_notifytime seconds; the sound module's lines never do.
TEST(ConsoleDraw, NotifyLines)
{
    SetVideo(1024);
    cls.key_dest = key_game;
    cls.realtime = 100000;
    struct Case {
        const char *text;
        int age_ms;
        int draws;
    } cases[] = {{"hello\n", 0, 126}, {"hello\n", 2900, 126}, {"hello\n", 3100, 0}, {"DVsnd: [p=3] x\n", 0, 0}};
    for (const Case &c : cases) {
        Con_Print("\n");
        Con_ClearNotify();
        cls.realtime = 100000;
        Con_Print(c.text);
        cls.realtime += c.age_ms;
        int before = CharDraws();
        Con_DrawNotify();
        EXPECT_EQ(CharDraws() - before, c.draws) << c.text << " " << c.age_ms;
    }
    // The chat line: label, text and cursor.
    Con_ClearNotify();
    cls.key_dest = key_message;
    Key_OpenChat(1);
    Key_Event(K_TEXTPACKET, true, true, 0);
    for (char c : std::string("gg"))
        Key_CharEvent(c);
    int before = CharDraws();
    Con_DrawNotify();
    EXPECT_EQ(CharDraws() - before, 9 + 2 + 1);
    Key_Event(K_ESCAPE, true, true, 0);
    Key_Event(K_ESCAPE, false, true, 0);
}

// At 1024 x 480 and scale 1: 56 text rows of 126 columns above the banner's and the clock's
// rows; the banner, the clock and the edit line's prompt and 125 cells. Scrolled back, a row of
// 32 arrows takes the first row.
TEST(ConsoleDraw, ConsoleCharacterCount)
{
    SetVideo(1024, 480);
    Disconnected();
    cls.key_dest = key_console;
    struct Case {
        int back;
        int draws;
    } cases[] = {{0, 13 + 21 + 56 * 126 + 126}, {5, 13 + 21 + 32 + 55 * 126 + 126}};
    for (const Case &c : cases) {
        ConsoleView view = Con_View();
        Con_SetDisplay(view.current - c.back);
        int before = CharDraws();
        Con_DrawConsole(1);
        EXPECT_EQ(CharDraws() - before, c.draws) << c.back;
        Con_SetDisplay(view.current);
    }
    cls.key_dest = key_menu;  // no edit line under a menu
    int before = CharDraws();
    Con_DrawConsole(1);
    EXPECT_EQ(CharDraws() - before, 13 + 21 + 56 * 126);
    cls.key_dest = key_game;
}

// The banner and the clock cover no character of the log or the edit line: the newest lines
// show to their last column, and no two characters are drawn over each other.
TEST(ConsoleDraw, BannerAndClockCoverNoText)
{
    struct Glyph {
        int x, y, c;
    };
    for (int width : {1024, 640, 320}) {
        SCOPED_TRACE(width);
        SetVideo(width, 120);  // few rows, so that the record of the draws holds them all
        Disconnected();
        cls.key_dest = key_console;
        int columns = Con_View().linewidth;
        for (char last : {'Y', 'Z'})
            Con_Print(("\n" + std::string((size_t)columns - 1, 'x') + last).c_str());
        Cvar_Set("ref_null_record2d", "1");
        Cvar_Set("ref_null_draw2d", "");
        Con_DrawConsole(1);
        Cvar_Set("ref_null_record2d", "0");
        std::vector<Glyph> glyphs;
        std::string record = Cvar_VariableString("ref_null_draw2d");
        for (size_t at = record.find("CharScaled|"); at != std::string::npos; at = record.find("CharScaled|", at + 1)) {
            Glyph g;
            if (sscanf(record.c_str() + at, "CharScaled|%d|%d|%d|", &g.x, &g.y, &g.c) == 3)
                glyphs.push_back(g);
        }
        ASSERT_GT(glyphs.size(), (size_t)(3 * columns));
        int lastX = 8 * columns, lastFound = 0;
        for (const Glyph &g : glyphs)
            lastFound += (g.c == 'Y' || g.c == 'Z') && g.x == lastX;
        EXPECT_EQ(lastFound, 2) << "the newest lines' last characters are drawn";
        int overlaps = 0;
        for (size_t i = 0; i < glyphs.size(); i++)
            for (size_t j = i + 1; j < glyphs.size(); j++)
                overlaps += abs(glyphs[i].x - glyphs[j].x) < 8 && abs(glyphs[i].y - glyphs[j].y) < 8;
        EXPECT_EQ(overlaps, 0);
    }
    cls.key_dest = key_game;
}

// The download bar: name, ": ", the bar's ends and cells, and " 50%"; a long name is cut to a
// third of the line and followed by "...".
TEST(ConsoleDraw, DownloadBar)
{
    SetVideo(1024, 480);
    Disconnected();
    cls.key_dest = key_menu;
    int plain = 13 + 21 + 56 * 126;
    struct Case {
        std::string name;
        int bar;
    } cases[] = {
        {"maps/dm1.bsp", 7 + 2 + 1 + 90 + 1 + 4},
        {"dm1.bsp", 7 + 2 + 1 + 90 + 1 + 4},
        {"models/" + std::string(60, 'n') + ".md2", 42 + 3 + 2 + 1 + 51 + 1 + 4},
    };
    FILE *open_download = tmpfile();
    ASSERT_NE(open_download, nullptr);
    for (const Case &c : cases) {
        cls.download = open_download;
        Com_strlcpy(cls.download_name, c.name.c_str(), sizeof(cls.download_name));
        cls.download_percent = 50;
        int before = CharDraws();
        Con_DrawConsole(1);
        EXPECT_EQ(CharDraws() - before, plain + c.bar) << c.name;
    }
    cls.download = nullptr;
    fclose(open_download);
    cls.key_dest = key_game;
}

TEST(ConsoleDraw, ScrollKeys)
{
    SetVideo(1024);
    Disconnected();
    cls.key_dest = key_console;
    for (int i = 0; i < 300; i++)
        Con_Print("line\n");
    ConsoleView view = Con_View();
    int top = view.current - view.totallines + 10;
    struct Case {
        int key;
        int from, expect;
    } cases[] = {
        {K_PGUP, 0, -2},          {K_PGDN, -1, 0},        {K_PGDN, -5, -3},
        {K_MWHEELUP, 0, -3},      {K_MWHEELDOWN, -1, 0},  {K_END, -100, 0},
        {K_HOME, 0, top - view.current}, {K_MWHEELUP, top - view.current + 1, top - view.current},
    };
    for (const Case &c : cases) {
        Con_SetDisplay(view.current + c.from);
        Key_Event(c.key, true, true, 0);
        Key_Event(c.key, false, true, 0);
        EXPECT_EQ(Con_View().display - view.current, c.expect) << c.key << " from " << c.from;
    }
    Con_SetDisplay(view.current);
}

TEST(ConsoleCommands, CondumpWritesPrintedLinesOnly)
{
    TempTree tree("dvcondump");
    StartFilesystemOn(tree);
    SetVideo(1024);
    Cmd_ExecuteString("clear");
    Con_Print("\none\ntwo \xcf\xf0\xe8 \xc5\xb8\ntrailing   \n");
    Cmd_ExecuteString("condump dump");
    std::string gamedir = FS_Gamedir();
    std::string dumped = ReadWhole(gamedir + "/dump.txt");
    EXPECT_EQ(dumped, "one\ntwo При Её\ntrailing\n");  // in UTF-8, as the logs; no blank lines before

    Cmd_ExecuteString("condump sub/inner");
    EXPECT_FALSE(ReadWhole(gamedir + "/sub/inner.txt").empty());

    const std::string longName = "condump " + std::string(300, 'n');
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"condump", "usage: condump <filename>\n"},
        {"condump a b", "usage: condump <filename>\n"},
        {"condump ../escape", "not a plain file name"},
        {"condump sub/../../escape", "not a plain file name"},
        {"condump /tmp/dvabs", "not a plain file name"},
        {"condump a\\b", "not a plain file name"},
        {"condump c:x", "not a plain file name"},
        {"condump dump.txt/x", "ERROR: couldn't open.\n"},  // a file where the folder should be
        {longName.c_str(), "ERROR: couldn't open.\n"},
    };
    for (const Case &c : cases) {
        PrintCapture capture;
        Cmd_ExecuteString(c.line);
        EXPECT_TRUE(capture.contains(c.message)) << c.line << ": " << capture.text();
        EXPECT_FALSE(capture.contains("Dumped")) << c.line;
    }
    EXPECT_TRUE(ReadWhole(gamedir + "/../escape.txt").empty());
    EXPECT_TRUE(ReadWhole("/tmp/dvabs.txt").empty());
}

TEST(ConsoleCommands, ToggleRules)
{
    Disconnected();
    cls.key_dest = key_game;
    cls.disable_screen = 1;
    Cmd_ExecuteString("toggleconsole");
    EXPECT_EQ(cls.key_dest, key_console);
    EXPECT_EQ(cls.disable_screen, 0);  // the loading plaque ends
    Cmd_ExecuteString("toggleconsole");
    EXPECT_EQ(cls.key_dest, key_game);

    ConnectLoopback(ca_active);
    cls.key_dest = key_console;
    Cvar_Set("paused", "1");
    Cmd_ExecuteString("toggleconsole");
    EXPECT_EQ(cls.key_dest, key_game);
    EXPECT_STREQ(Cvar_VariableString("paused"), "0");

    Cmd_ExecuteString("togglechat");  // opens the console; from it, back to the game
    EXPECT_EQ(cls.key_dest, key_console);
    Cmd_ExecuteString("togglechat");
    EXPECT_EQ(cls.key_dest, key_game);

    Cvar_ForceSet("console", "0");
    Cmd_ExecuteString("toggleconsole");
    EXPECT_EQ(cls.key_dest, key_game);
    Cvar_ForceSet("console", "1");
    Disconnected();
}

// The path of a key press into the edit line and onto the screen in the game program.
TEST(ConsoleProcess, DvKeyTypesIntoTheDrawnConsole)
{
    TempTree dir("dvconsole");
    std::string saved_home = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null",
                                     "+toggleconsole", "+cl_dvkey", "65", "1", "+cl_dvkey", "65", "0", "+cl_dvkey"};
    for (int i = 0; i < 10; i++)  // a few frames, so the console is drawn
        args.push_back("+wait");
    for (const char *arg : {"+echo", "STATS", "$ref_null_stats", "+quit"})
        args.push_back(arg);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", args, dir.root());
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_NE(out.find("DVKEYDEST console line \"a\"\n"), std::string::npos) << out;
    size_t stats = out.find("STATS ");
    ASSERT_NE(stats, std::string::npos) << out;
    size_t chars = out.find("CharScaled=", stats);
    ASSERT_NE(chars, std::string::npos) << out;
    EXPECT_GT(atoi(out.c_str() + chars + 11), 0);
}

// With no level running and no menu up the console fills the screen though keys go to the game:
// after a demo that ended (here an empty one, which says so) or a start whose command was no
// map. The first console key press acts on that console (to the main menu, the next back), and
// a map typed there, with the key or without, leaves the console down over the level.
TEST(ConsoleProcess, TheConsoleOnScreenTakesTheKeysWhenNoLevelRuns)
{
    TempTree dir("dvconsole-open");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    dir.WriteFile("base/demos/empty.dm2", "");
    std::string typeMap;
    for (int key : std::vector<int>{'M', 'A', 'P', ' ', 'S', 'A', 'M', 'P', 'L', 'E', K_ENTER})
        typeMap += "cl_dvkey " + std::to_string(key) + " 1; cl_dvkey " + std::to_string(key) + " 0; ";
    typeMap += "set cl_dvexecactive inlevel";
    const std::string press = "cl_dvkey 192 1; cl_dvkey 192 0";
    dir.WriteFile("base/presses.cfg", "dv_after 3 \"cl_dvkey; " + press + "\"\n" +
                                          "dv_after 6 \"cl_dvkey; " + press + "\"\n" +
                                          "dv_after 9 \"cl_dvkey; " + typeMap + "\"\n");
    dir.WriteFile("base/typing.cfg", "dv_after 3 \"cl_dvkey; " + typeMap + "\"\n");
    dir.WriteFile("base/inlevel.cfg", "cl_dvkey\nquit\n");
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
    struct Case {
        const char *command, *argument, *line, *script;
        std::vector<std::string> destinations;  // before each step, the last once in the level
    } cases[] = {
        {"+demomap", "empty", "Demo demos/empty.dm2 holds no frames: nothing to play\n", "presses.cfg",
         {"game", "menu", "console", "console"}},
        {"+demomap", "empty", "Demo demos/empty.dm2 holds no frames: nothing to play\n", "typing.cfg",
         {"game", "console"}},
        {"+echo", "started", "started \n", "presses.cfg", {"game", "menu", "console", "console"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.script);
        ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                     {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", c.command,
                                      c.argument, "+exec", c.script},
                                     dir.root(), 120);
        std::string out = dir.ReadFile("home/DRAVIK/stdout.txt");
        EXPECT_EQ(r.status, 0) << out;
        EXPECT_EQ(Count(out, c.line), 1) << out;
        std::vector<std::string> seen;
        for (const std::string &line : LinesStartingWith(out, "DVKEYDEST "))
            seen.push_back(line.substr(10, line.find(' ', 10) - 10));
        EXPECT_EQ(seen, c.destinations) << out;
    }
}

// The keys and text events of "café", "Größe" and "Привет" typed on French, German and Russian
// keyboards under layout 0, as cl_dvkey and dv_textevent lines (the press, the system's character,
// the release).
static std::string ThreeWordsTyped(void)
{
    struct {
        int key;
        bool shift;
        const char *text;
    } keys[] = {{'C', false, "c"},        {'A', false, "a"},        {'F', false, "f"},
                {'2', false, "\xc3\xa9"},  {' ', false, " "},        {'G', true, "G"},
                {'R', false, "r"},        {186, false, "\xc3\xb6"}, {189, false, "\xc3\x9f"},
                {'E', false, "e"},        {' ', false, " "},        {'G', true, "\xd0\x9f"},
                {'H', false, "\xd1\x80"}, {'B', false, "\xd0\xb8"}, {'D', false, "\xd0\xb2"},
                {'T', false, "\xd0\xb5"}, {'N', false, "\xd1\x82"}};
    std::string lines;
    for (const auto &k : keys) {
        std::string key = std::to_string(k.key);
        lines += std::string(k.shift ? "cl_dvkey 16 1\n" : "") + "cl_dvkey " + key + " 1\ndv_textevent \"" + k.text +
                 "\"\ncl_dvkey " + key + " 0\n" + (k.shift ? "cl_dvkey 16 0\n" : "");
    }
    return lines;
}

// Typed in the chat line and in the console of a client in a Dravik-ded game, the three words
// reach the other player and run as typed, with a line for each letter Windows-1251 lacks; the log
// shows them as typed.
TEST(ConsoleProcess, TypedLettersArriveAsTypedOrAreRefused)
{
    TempTree serverDir("dvtyped-server");
    ProcessResult made = MakeSampleGame(serverDir);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string enter = "cl_dvkey 13 1\ncl_dvkey 13 0\n", words = ThreeWordsTyped();
    std::string echo;
    for (char c : std::string("ECHO "))
        echo += "cl_dvkey " + std::to_string(c) + " 1\ncl_dvkey " + std::to_string(c) + " 0\n";
    // Before the words: a chat line of nothing but spaces, never sent; and signs from an input
    // method, text with no key, which go in before the words.
    std::string spaces;
    for (int i = 0; i < 3; i++)
        spaces += "cl_dvkey 32 1\ndv_textevent \" \"\ncl_dvkey 32 0\n";
    serverDir.WriteFile("base/typing.cfg", "messagemode\n" + spaces + enter + "messagemode\ndv_textevent \"\xe2\x82\xac\xc2\xab\xc2\xbb\"\n" +
                                               words + enter + "toggleconsole\n" + echo + words + enter);
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "2"}),
                    serverDir.root());
    ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======")) << ded.Output();
    ScriptedClient other(0x2222, "\\name\\Listener");
    ASSERT_TRUE(other.Open(port));
    other.Connect();
    ASSERT_TRUE(RunClientsUntil({&other}, [&] { return other.state() == ScriptedClient::Spawned; }, 30000))
        << ded.Output();

    ScopedEnv env;
    env.Set("XDG_DATA_HOME", serverDir.Path("home").c_str());
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip", "127.0.0.1", "+set",
                        "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set", "name", "Lantern", "+set",
                        "cl_dvexecactive", "typing", "+connect", "127.0.0.1:" + std::to_string(port)},
                       serverDir.root());
    const std::string sent = "Lantern: \x88\xab\xbb" "caf Gre \xcf\xf0\xe8\xe2\xe5\xf2\n";  // € « » Привет in Windows-1251
    auto arrived = [&] {
        for (const std::string &p : other.prints())
            if (p == sent)
                return true;
        return false;
    };
    EXPECT_TRUE(RunClientsUntil({&other}, arrived, 60000)) << ded.Output();
    for (const std::string &p : other.prints())  // the empty line would have come first
        EXPECT_TRUE(p == sent || p.rfind("Lantern:", 0) != 0) << p;

    // The typed console line is printed, then run after the rest of the script; the server's print
    // of the chat comes back in its own time. The log is UTF-8.
    const std::string held = "caf Gre \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    for (const std::string &line : {"]echo " + held + "\n", "\n" + held, "Lantern: \xe2\x82\xac\xc2\xab\xc2\xbb" + held + "\n"})
        ASSERT_TRUE(AwaitClientLog(serverDir, line)) << line << "\n" << serverDir.ReadFile("home/DRAVIK/stdout.txt");
    std::string log = serverDir.ReadFile("home/DRAVIK/stdout.txt");
    for (const char *letter : {"00E9", "00F6", "00DF"})
        EXPECT_EQ(Count(log, std::string("That character cannot be typed here (U+") + letter + ")\n"), 2) << log;
}

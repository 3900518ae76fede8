// The screen stack and the menu frame: push, re-show, escape, return, aliases, onexit, the
// command queue released one entry per frame, the keyboard pointer, tooltips, the wheel, the
// pointer bounds, focus movement and the dialog dimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_conn.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/keys_local.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/trust.h"
#include "menu_canvas.h"
#include "menu_pages.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/process.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"

void WriteMenuPages(const TempTree &tree)
{
    for (const char *name : {"main", "options", "video", "confirm", "game", "mail"})
        rmf::WritePage(tree, name, std::string(name) + " <br> <text go key MOUSE1 \"echo go\">");
    for (int i = 0; i <= 32; i++)
        rmf::WritePage(tree, "s" + std::to_string(i), "s");
    rmf::WritePage(tree, "np1", "<stm nopush>one");
    rmf::WritePage(tree, "np2", "<stm nopush>two");
    rmf::WritePage(tree, "leaving", "<onexit leavecv confirm>bye");
    rmf::WritePage(tree, "exiting", "<exitcfg gone>bye");
    rmf::WritePage(tree, "broken", "<stm nopush><config nosuchcfg><frame x 0 0 page nosuchpage>");
    std::string tall;
    for (int i = 0; i < 60; i++)
        tall += "<text row" + std::to_string(i) + " tip \"tip\"><br>";
    rmf::WritePage(tree, "tall", tall);
    rmf::WritePage(tree, "dialog", "<stm resize 200 100 nopush>hi");
    rmf::WritePage(tree, "redmain", "<backdrop bgcolor 0xff0000ff>red");
    rmf::WritePage(tree, "tips", "<text a tip \"tip a\" key MOUSE1 \"echo a\"><br><text b key MOUSE1 \"echo b\">");
    rmf::WritePage(tree, "withcvar", "<includecvar evil_markup><br><text mine key MOUSE1 \"echo PLAYER\">");
    // A frame whose page a cvar names that the server may set (a text of the menus').
    rmf::WritePage(tree, "hub", "<frame side 200 0 cpage menu_topic>hub");
    rmf::WritePage(tree, "sidepage", "side");
    // The game's own page with a command on any click, a button, a list and a field of a cvar only
    // the player may set, a key row and an exit config.
    rmf::WritePage(tree, "trap",
                   "<key MOUSE1 \"bind o HIJACK page\"><exitcfg hijack>"
                   "<text go key MOUSE1 \"bind o HIJACK button\"><br>"
                   "<list off,on cvar logfile><br><input cvar logfile width 100><br><setkey +trapkey atext Fire>");
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

std::vector<std::string> lines_run;
void RecordLine(const char *line) { lines_run.push_back(line); }
// Each line with the rights it ran with.
void RecordRights(const char *line) { lines_run.push_back((Cmd_ServerTextRunning() ? "[server] " : "") + std::string(line)); }

// Lines that name the marker but ran with the player's rights.
std::vector<std::string> RanAsThePlayers(const std::string &marker)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_run)
        if (line.find(marker) != std::string::npos && line.rfind("[server] ", 0) != 0)
            found.push_back(line);
    return found;
}

class MenuStack : public testing::Test {
protected:
    void SetUp() override
    {
        M_ForceMenuOff();
        M_ClearCommandQueue();
        cls.state = ca_disconnected;
        cls.key_dest = key_game;
        Cvar_ForceSet("console", "0");
        Cvar_Set("leavecv", "0");
        lines_run.clear();
    }
    void TearDown() override
    {
        Cmd_SetHook(nullptr);
        M_ForceMenuOff();
        M_ClearCommandQueue();
        Cbuf_Execute();
        Cbuf_DropServerText();
        Cmd_DropServerAliases();
        Cvar_RestorePlayerValues();  // what a test's server wrote is gone, as at a disconnect
    }
    static std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (int i = 0; i < menus.depth; i++)
            names.push_back(menus.stack[i]->name);
        return names;
    }
    static void Run(const std::string &line) { Cmd_ExecuteString(line.c_str()); }
    // The pointer just inside the widget's corner (the mouse cvars marked unchanged, so the frame
    // keeps it there) and a menu frame drawn; the widget's y.
    static int HoverAndDraw(MenuPage *page, MenuWidget *w)
    {
        int x, y;
        M_WidgetPos(page, w, &x, &y);
        menus.pointerx = (float)x + 1;
        menus.pointery = (float)y + 1;
        Cvar_FindVar("menu_mouse_x")->modified = 0;
        Cvar_FindVar("menu_mouse_y")->modified = 0;
        M_Draw();
        return y;
    }
    // One menu frame, then the command buffer the frame filled.
    static void Frame()
    {
        M_Draw();
        Cbuf_Execute();
    }
};

using NameList = std::vector<std::string>;

TEST_F(MenuStack, OpeningTakesKeysAndClosingGivesThemBack)
{
    Run("menu main");
    EXPECT_EQ(Names(), (NameList{"main"}));
    EXPECT_EQ(menus.active, 1);
    EXPECT_EQ(cls.key_dest, key_menu);
    EXPECT_STREQ(Cvar_VariableString("scr_showpause"), "0");
    EXPECT_STREQ(Cvar_VariableString("player_summary"), "0/0");
    EXPECT_FLOAT_EQ(menus.pointerx, (float)(M_VirtualWidth() / 2));
    Run("menuoff");
    EXPECT_EQ(menus.depth, 0);
    EXPECT_EQ(menus.active, 0);
    EXPECT_EQ(cls.key_dest, key_game);
    EXPECT_STREQ(Cvar_VariableString("scr_showpause"), "1");
}

TEST_F(MenuStack, ThirtyThirdScreenFreesTheBottom)
{
    for (int i = 0; i <= 32; i++)
        Run("menu s" + std::to_string(i));
    ASSERT_EQ(menus.depth, M_MAX_STACK);
    EXPECT_STREQ(menus.stack[0]->name, "s1");
    EXPECT_STREQ(M_TopScreen()->name, "s32");
}

// The player's page asked for again is the screen on the stack brought back, unless it is nopush:
// then a fresh copy goes on top.
TEST_F(MenuStack, ReshowPopsAboveTheScreenAndANopushOneIsPushedAfresh)
{
    Run("menu main");
    Run("menu options");
    MenuScreen *options = M_TopScreen();
    Run("menu video");
    Run("menu options");
    EXPECT_EQ(Names(), (NameList{"main", "options"}));
    EXPECT_EQ(M_TopScreen(), options);  // the same screen, not reloaded

    Run("menu np1");
    Run("menu video");
    Run("menu np1");
    EXPECT_EQ(Names(), (NameList{"main", "options", "np1", "video", "np1"}));
}

// Server text opens pages only over its own. While a page of the player's is open its "menu" and
// "intermission" open nothing, neither over it, nor in place of it (the player's screen of that
// name brought back), nor into a frame of it, and say so once a connection however many come.
// Over its own pages a nopush page asked for again stays one screen, and a full stack frees none.
TEST_F(MenuStack, AServersPageNeverGoesOverThePlayersNorFreesAScreen)
{
    auto server = [](const std::string &line) {
        CmdServerScope scope;
        Run(line);
    };
    Con_NewConnection();
    Cvar_Set("menu_topic", "sidepage");
    PrintCapture out;
    Run("menu main");
    Run("menu hub");
    for (int i = 0; i < 40; i++)
        for (const char *line : {"menu np1", "intermission np2", "menu s1", "menu main", "menu main side"})
            server(line);
    EXPECT_EQ(Names(), (NameList{"main", "hub"}));
    MenuPage *side = M_CurrentPage(M_FindFrame(M_TopScreen(), "side"));
    ASSERT_NE(side, nullptr);
    EXPECT_STREQ(side->name, "sidepage");
    size_t lines = 0;
    for (size_t at = out.text().find("refused: the server may not take the keys"); at != std::string::npos;
         at = out.text().find("refused: the server may not take the keys", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << out.text();
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"main"}));

    M_ForceMenuOff();
    server("menu np1");
    MenuScreen *np1 = M_TopScreen();
    for (int i = 0; i < 40; i++)
        server("menu np1");
    EXPECT_EQ(Names(), (NameList{"np1"}));
    EXPECT_EQ(M_TopScreen(), np1);
    M_ForceMenuOff();
    for (int i = 0; i <= 32; i++)
        server("menu s" + std::to_string(i));
    ASSERT_EQ(menus.depth, M_MAX_STACK);
    EXPECT_STREQ(menus.stack[0]->name, "s0");
    EXPECT_STREQ(M_TopScreen()->name, "s31");
}

// A stack the server filled takes the player's page all the same (a server's screen makes room),
// and every screen the server opened goes when the connection ends.
TEST_F(MenuStack, AStackTheServerFilledTakesThePlayersPageAndEndsWithTheConnection)
{
    Con_NewConnection();
    for (int i = 0; i <= 32; i++) {
        CmdServerScope scope;
        Run("menu s" + std::to_string(i));
    }
    ASSERT_EQ(menus.depth, M_MAX_STACK);
    Run("menu main");
    EXPECT_EQ(menus.depth, M_MAX_STACK);
    EXPECT_STREQ(M_TopScreen()->name, "main");
    cls.state = ca_disconnected;
    CL_EndConnection();
    EXPECT_EQ(menus.depth, 0);
    Run("menu options");
    EXPECT_EQ(Names(), (NameList{"options"}));
}

TEST_F(MenuStack, EscapePopsNopushScreensDownToAPushableOne)
{
    Run("menu main");
    Run("menu np1");
    Run("menu np2");
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"main"}));
}

TEST_F(MenuStack, EscapeOnTheLastScreenNeedsTheConsoleOrAConnection)
{
    Run("menu main");
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"main"}));  // disconnected: nowhere to go back to
    EXPECT_EQ(menus.active, 1);
    Cvar_ForceSet("console", "1");
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(menus.depth, 0);
    EXPECT_EQ(menus.active, 0);
}

// The intermission belongs to the screen the server opened with it, through a relayout too: Escape
// keeps its page while nothing below can be returned to, but a page the player opens over it is the
// player's to close, and once the server's intermission page is gone Escape follows the
// connection's rule again.
TEST_F(MenuStack, AServersIntermissionHoldsItsOwnPageOnly)
{
    auto server = [](const std::string &line) {
        CmdServerScope scope;
        Run(line);
    };
    cls.state = ca_connected;
    server("intermission np1");
    M_Relayout();  // a new window size keeps who opened the page, and how
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"np1"}));
    Run("menu main");
    Run("menu options");
    M_Keydown(K_ESCAPE);
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"np1"}));
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"np1"}));

    M_ForceMenuOff();
    server("menu s1");
    server("intermission np1");
    server("killmenu");
    ASSERT_EQ(Names(), (NameList{"s1"}));
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(menus.active, 0);
}

TEST_F(MenuStack, ReturnClosesOnlyWhenAllowed)
{
    Run("menu main");
    Run("return");
    EXPECT_EQ(menus.active, 1);
    cls.state = ca_connected;
    Run("return");
    EXPECT_EQ(menus.active, 0);
}

TEST_F(MenuStack, NamesAreAliasedOrRefused)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"amain", "main"}, {"A_AMAIN", "main"}, {"game3", "game"}, {"f_login", "mail"}};
    for (const auto &c : cases) {
        Run("menu " + c.first);
        EXPECT_EQ(Names(), (NameList{c.second})) << c.first;
        M_ForceMenuOff();
    }
    Run("menu lock");
    Run("menu change");
    EXPECT_EQ(menus.depth, 0);
    EXPECT_EQ(menus.active, 0);
}

TEST_F(MenuStack, MissingOrFailingPagesLeaveTheStackAsItWas)
{
    PrintCapture out;
    Run("menu nosuchmenu");
    EXPECT_EQ(menus.active, 0);  // nothing open: the menus close again
    EXPECT_TRUE(out.contains("Could not create \"nosuchmenu\": no file menus/nosuchmenu.rmf")) << out.text();
    Run("menu main");
    Run("menu nosuchmenu");
    EXPECT_EQ(Names(), (NameList{"main"}));
    Run("menu broken");  // its frame's page is missing: the screen failed and goes
    EXPECT_EQ(Names(), (NameList{"main"}));
}

int missing_lookups;
void CountMissingLookup(const char *name) { missing_lookups += strcmp(name, "menus/comeslater.rmf") == 0; }

// A missing page asked for over and over, by the server's text or into a frame, is looked up and
// told once, until a file comes for its path: then it opens.
TEST_F(MenuStack, AMissingPageIsLookedUpAndToldOnceUntilItsFileComes)
{
    auto server = [](const std::string &line) {
        CmdServerScope scope;
        Run(line);
    };
    Con_NewConnection();
    missing_lookups = 0;
    FS_SetLookupObserver(CountMissingLookup);
    PrintCapture out;
    for (int i = 0; i < 100; i++)
        server("menu comeslater");
    Run("menu hub");
    for (int i = 0; i < 100; i++)
        Run("menu comeslater side");
    EXPECT_EQ(missing_lookups, 1);
    EXPECT_EQ(Count(out.text(), "Could not create \"comeslater\""), 1) << out.text();
    M_ForceMenuOff();

    env->game->WriteFile("base/menus/comeslater.rmf", rmf::Page("here"));
    ASSERT_TRUE(AwaitRefusalForgotten("menus/comeslater.rmf"));
    server("menu comeslater");
    FS_SetLookupObserver(nullptr);
    EXPECT_EQ(Names(), (NameList{"comeslater"}));
    EXPECT_EQ(Count(out.text(), "Could not create \"comeslater\""), 1) << out.text();
    std::filesystem::remove(env->game->Path("base/menus/comeslater.rmf"));
}

TEST_F(MenuStack, OnexitOpensItsMenuInsteadOfPopping)
{
    Cvar_Set("leavecv", "1");
    Run("menu main");
    Run("menu leaving");
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"main", "leaving"}));
    ASSERT_EQ(menus.queuecount, 1);
    EXPECT_STREQ(menus.queue[0], "menu \"confirm\"");  // the page's name as one word
    Frame();
    EXPECT_EQ(Names(), (NameList{"main", "leaving", "confirm"}));
}

TEST_F(MenuStack, ExitConfigIsQueuedWhenTheScreenIsLeft)
{
    Run("menu main");
    Run("menu exiting");
    M_Keydown(K_ESCAPE);
    EXPECT_EQ(Names(), (NameList{"main"}));
    ASSERT_EQ(menus.queuecount, 1);
    EXPECT_STREQ(menus.queue[0], "exec \"menus/gone\"");
}

TEST_F(MenuStack, FreshgameRunsMenuExitAsItsOwnLineWhileConnected)
{
    Cmd_SetHook(RecordLine);
    cls.state = ca_connected;
    Cbuf_AddText("freshgame; echo after\n");
    Cbuf_Execute();
    Cmd_SetHook(nullptr);
    ASSERT_EQ(lines_run.size(), 3u);
    EXPECT_EQ(lines_run.back(), "menu exit");  // a line of its own, after the rest of the buffer
}

TEST_F(MenuStack, QueueSplitsCommandsAndReleasesOnePerFrame)
{
    Cmd_SetHook(RecordLine);
    M_QueueCommands("echo a; echo b", 1);
    M_QueueCommands("echo c", 1);
    M_QueueCommands("echo dropped", 0);  // not forced while others wait
    M_QueueCommands(" \t;\n", 1);        // only blanks: nothing
    ASSERT_EQ(menus.queuecount, 3);
    for (const char *expected : {"echo a", " echo b", "echo c"}) {
        lines_run.clear();
        Frame();
        EXPECT_EQ(lines_run, (std::vector<std::string>{expected}));
    }
    lines_run.clear();
    Frame();
    EXPECT_TRUE(lines_run.empty());
}

// What server text queued ends with the connection; what the player queued still runs.
TEST_F(MenuStack, TheEndOfTheConnectionDropsWhatTheServerQueued)
{
    static bool added = [] {
        Cmd_AddModuleCommand("queue_args", [] { M_QueueCommands(Cmd_Args(), 1); });
        return true;
    }();
    (void)added;
    Cmd_SetHook(RecordLine);
    Cbuf_AddServerText("queue_args echo theirs\n");
    Cbuf_Execute();
    M_QueueCommands("echo mine", 1);
    Cbuf_AddServerText("queue_args echo theirs too\n");
    Cbuf_Execute();
    ASSERT_EQ(menus.queuecount, 3);
    M_DropServerCommands();
    lines_run.clear();
    Frame();
    Frame();
    EXPECT_EQ(lines_run, (std::vector<std::string>{"echo mine"}));
}

// The player's own button commands never wait behind what the server's text queued: they are
// queued whatever the server's fill (half the queue at most), and released first.
TEST_F(MenuStack, ThePlayersButtonsGoAheadOfWhatTheServerQueued)
{
    static bool added = [] {
        Cmd_AddModuleCommand("queue_many", [] {
            std::string many;
            for (int i = 0; i < M_QUEUE_MAX; i++)
                many += "echo theirs;";
            M_QueueCommands(many.c_str(), 1);
        });
        return true;
    }();
    (void)added;
    Cmd_SetHook(RecordLine);
    Cbuf_AddServerText("queue_many\n");
    Cbuf_Execute();
    ASSERT_EQ(menus.queuecount, M_QUEUE_MAX / 2);
    M_QueueCommands("echo mine", 0);
    M_QueueCommands("echo mine too", 1);
    ASSERT_EQ(menus.queuecount, M_QUEUE_MAX / 2 + 2);
    lines_run.clear();
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(lines_run, (std::vector<std::string>{"echo mine", "echo mine too", "echo theirs"}));
    M_ClearCommandQueue();
}

TEST_F(MenuStack, QueueBoundsItsEntries)
{
    std::string many;
    for (int i = 0; i < M_QUEUE_MAX + 10; i++)
        many += "echo x;";
    M_QueueCommands(many.c_str(), 1);
    EXPECT_EQ(menus.queuecount, M_QUEUE_MAX);
    M_ClearCommandQueue();
    M_QueueCommands(std::string(5000, 'y').c_str(), 1);
    ASSERT_EQ(menus.queuecount, 1);
    EXPECT_EQ(strlen(menus.queue[0]), (size_t)M_QUEUE_PIECE_MAX);
}

TEST_F(MenuStack, AltAndArrowsMoveThePointerFasterUpToTheLimit)
{
    Run("menu main");
    Key_SetHeld(K_LALT, true);
    float start = menus.pointerx;
    std::vector<float> steps;
    for (int i = 0; i < 5; i++) {
        float before = menus.pointerx;
        M_Keydown(K_RIGHTARROW);
        steps.push_back(menus.pointerx - before);
    }
    Key_SetHeld(K_LALT, false);
    EXPECT_EQ(steps, (std::vector<float>{2, 4, 6, 8, 8}));
    EXPECT_FLOAT_EQ(menus.pointerx, start + 28);
}

TEST_F(MenuStack, PointerStaysWithinEightUnitsOfTheWindow)
{
    Run("menu main");
    M_MouseMove(-100000, 100000);
    M_Draw();
    EXPECT_FLOAT_EQ(menus.pointerx, -8);
    EXPECT_FLOAT_EQ(menus.pointery, (float)(M_VirtualHeight() + 8));
    EXPECT_EQ((int)Cvar_VariableValue("menu_mouse_x"), -8);
    Cvar_Set("menu_mouse_x", "40");  // set from outside: the pointer jumps there
    M_Draw();
    EXPECT_FLOAT_EQ(menus.pointerx, 40);
}

// The pointer aims the player's next click: server text may not set its cvars, and a value of them
// a server wrote by another road does not move it.
TEST_F(MenuStack, AServersValueNeverMovesThePointer)
{
    Run("menu main");
    M_Draw();
    const float x = menus.pointerx, y = menus.pointery;
    PrintCapture out;
    {
        CmdServerScope server;
        Run("set menu_mouse_x 40");
        Run("set menu_mouse_y 50");
    }
    EXPECT_TRUE(out.contains("\"menu_mouse_x\" refused: the server may not set it\n")) << out.text();
    M_Draw();
    Cvar_SetFromServer("menu_mouse_x", "40");
    Cvar_SetFromServer("menu_mouse_y", "50");
    M_Draw();
    EXPECT_FLOAT_EQ(menus.pointerx, x);
    EXPECT_FLOAT_EQ(menus.pointery, y);
}

TEST_F(MenuStack, TooltipShowsFadesAndEnds)
{
    struct Case {
        int elapsed, alpha;
    } cases[] = {{624, -1}, {625, 0}, {703, 127}, {781, 255}, {1500, 255}, {2422, 127}, {2500, 0}, {2501, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(M_TooltipAlpha(c.elapsed, 2500), c.alpha) << c.elapsed;
    EXPECT_EQ(M_TooltipAlpha(10, 0), -1);
}

TEST_F(MenuStack, HoveringAWidgetWithATipStartsTheTooltip)
{
    Run("menu tall");
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    MenuWidget *w = page->widgets[0];
    int y = HoverAndDraw(page, w);
    EXPECT_EQ(menus.hoverwidget, w);
    EXPECT_EQ(menus.tipwidget, w);
    EXPECT_STREQ(menus.tiptext, "tip");
    EXPECT_EQ(menus.tipy, y - w->borderwidth + M_WidgetHeight(w));
}

TEST_F(MenuStack, WheelScrollsOnlyPagesWithAScrollBar)
{
    Run("menu tall");
    MenuScreen *s = M_TopScreen();
    MenuPage *page = M_CurrentPage(s->frames[0]);
    MenuFrame *f = s->frames[0];
    menus.pointerx = (float)(f->free[0] + f->free[2] / 2);
    menus.pointery = (float)(f->free[1] + f->free[3] / 2);
    M_Keydown(K_MWHEELDOWN);
    EXPECT_EQ(page->scroll, 0);  // no scroll bar
    MenuWidget bar = {};
    page->scrollbar = &bar;
    page->contentheight = f->free[3] + 100;
    M_Keydown(K_MWHEELDOWN);
    EXPECT_EQ(page->scroll, 16);
    M_Keydown(K_MWHEELUP);
    M_Keydown(K_MWHEELUP);
    EXPECT_EQ(page->scroll, 0);  // never past the top
    page->scrollbar = nullptr;
}

TEST_F(MenuStack, TabMovesTheFocusAndThePointerToTheNextWidget)
{
    Run("menu tall");
    MenuScreen *s = M_TopScreen();
    menus.pointerx = menus.pointery = -5;  // nothing hovered
    M_Draw();                               // builds the focus list
    ASSERT_GE(s->numfocus, 2);
    M_Keydown(K_TAB);
    EXPECT_EQ(s->focusindex, 0);
    M_Keydown(K_TAB);
    EXPECT_EQ(s->focusindex, 1);
    MenuWidget *w = s->focuslist[1];
    int x, y;
    M_WidgetPos(w->page, w, &x, &y);
    EXPECT_FLOAT_EQ(menus.pointery, (float)(y - w->borderwidth + M_WidgetHeight(w) / 2));
}

TEST_F(MenuStack, TabToAWidgetWithoutATipEndsTheLastTip)
{
    Run("menu tips");
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    MenuWidget *a = page->widgets[0];
    HoverAndDraw(page, a);
    ASSERT_EQ(menus.tipwidget, a);
    M_Keydown(K_TAB);
    M_Draw();
    EXPECT_EQ(menus.hoverwidget, page->widgets[1]);
    EXPECT_EQ(menus.tipwidget, nullptr);
}

// Tab moves the menu focus and its release is the menu's too: the game's Tab binding stays quiet.
// Other keys pressed into the menu still end their buttons, so that none sticks.
TEST_F(MenuStack, TabUnderTheMenuRunsNoGameBinding)
{
    Run("alias +mtab \"echo tab down\"");
    Run("alias -mtab \"echo tab up\"");
    Run("alias -mother \"echo other up\"");
    Key_SetBinding(K_TAB, "+mtab");
    Key_SetBinding(K_MOUSE3, "+mother");
    Run("menu main");
    PrintCapture out;
    Key_Event(K_TAB, true, true, 0);
    Key_Event(K_TAB, true, true, 0);  // auto-repeat reaches the menus too
    Key_Event(K_TAB, false, true, 0);
    Key_Event(K_MOUSE3, true, true, 0);
    Key_Event(K_MOUSE3, false, true, 0);
    Cbuf_Execute();
    EXPECT_FALSE(out.contains("tab ")) << out.text();
    EXPECT_TRUE(out.contains("other up")) << out.text();
    Key_SetBinding(K_TAB, "");
    Key_SetBinding(K_MOUSE3, "");
}

TEST_F(MenuStack, KeysRunTheHoveredWidgetsBindingsOnce)
{
    Run("menu main");
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    MenuWidget *go = page->widgets[page->numwidgets - 1];
    ASSERT_STREQ(go->text, "go");
    int x, y;
    M_WidgetPos(page, go, &x, &y);
    menus.pointerx = (float)x + 1;
    menus.pointery = (float)y + 1;
    M_WidgetAt(M_TopScreen(), page->frame, page);
    M_Keydown(K_MOUSE1);
    M_Keydown(K_MOUSE1);  // a second click before the frame: dropped
    EXPECT_EQ(menus.queuecount, 1);
    EXPECT_STREQ(menus.queue[0], "echo go");
}

TEST_F(MenuStack, DialogDimsTheScreenBelowTo60PercentBlack)
{
    Run("menu redmain");
    Run("menu dialog");
    ASSERT_EQ(M_TopScreen()->resized, 1);
    menus.pointerx = menus.pointery = 0;
    M_Draw();
    ASSERT_NE(m_canvas.pixels, nullptr);
    // Red backdrop below, 60 % black over it: 255 * 0.4 = 102 of red remains.
    uint32_t p = CanvasPixel(m_canvas.width - 2, 1);
    EXPECT_NEAR((int)(p & 0xFF), 102, 2);
    EXPECT_EQ((p >> 8) & 0xFF, 0u);
}

TEST_F(MenuStack, MenuKeyCommandMovesThePointerAndSendsTheKey)
{
    Run("menu main");
    Run("dv_menukey +alt RIGHTARROW 100 50");
    EXPECT_FLOAT_EQ(menus.pointerx, 102);  // moved to 100, 50, then one alt step
    EXPECT_FLOAT_EQ(menus.pointery, 50);
    EXPECT_FALSE(Key_IsDown(K_LALT));
    PrintCapture out;
    Run("dv_menukey nosuchkey");
    EXPECT_TRUE(out.contains("\"nosuchkey\" isn't a valid key"));
    Run("dv_menukey +shift");
    EXPECT_TRUE(out.contains("usage: dv_menukey"));
}

}  // namespace

namespace {


// Every tag of the markup that runs, queues or keeps command text, and a widget bound to a cvar
// only the player may set.
const char EVIL_MARKUP[] =
    "<set logfile 1><alias hijack_alias \"bind o HIJACK alias\"><cbuf \"bind o HIJACK cbuf\">"
    "<stm command \"bind o HIJACK stm\"><timeout 0 \"bind o HIJACK timeout\"><exitcfg hijack>"
    "<key o \"bind o HIJACK key\"><text go key MOUSE1 \"bind o HIJACK button\"><text bound cvar logfile>";

int KeyO(void) { return Key_NameToKeynum("o"); }

MenuWidget *FindText(const char *text)
{
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    for (int i = 0; page && i < page->numwidgets; i++)
        if (page->widgets[i]->text && strcmp(page->widgets[i]->text, text) == 0)
            return page->widgets[i];
    return nullptr;
}

}  // namespace

// Markup a server wrote, included by the player's own page, parses with the server's rights: what
// its tags run at once, queue, leave for a timeout or the exit, or bind to a key or a button runs
// as server text, and none of its widgets binds a cvar server text may not set. The player's own
// button beside it stays the player's.
TEST_F(MenuStack, MarkupAServerWroteRunsWithTheServersRights)
{
    Key_SetBinding(KeyO(), "");
    const std::string logfile = Cvar_VariableString("logfile");
    {
        CmdServerScope server;
        Cvar_Set("evil_markup", EVIL_MARKUP);
    }
    Cmd_SetHook(RecordRights);
    PrintCapture out;
    Run("menu main");
    Run("menu withcvar");
    ASSERT_EQ(Names(), (NameList{"main", "withcvar"})) << out.text();
    EXPECT_EQ(FindText("bound"), nullptr);
    EXPECT_TRUE(out.contains("\"logfile\" refused: the server may not set it\n")) << out.text();
    Frame();  // the queued command and the timeout
    Frame();
    M_Keydown(KeyO());
    Frame();
    MenuWidget *go = FindText("go"), *mine = FindText("mine");
    ASSERT_NE(go, nullptr);
    ASSERT_NE(mine, nullptr);
    M_WidgetKeyEvent(go->page, go, K_MOUSE1);
    Frame();
    M_WidgetKeyEvent(mine->page, mine, K_MOUSE1);
    Frame();
    M_Keydown(K_ESCAPE);
    Frame();
    for (const char *marker : {"HIJACK alias", "HIJACK cbuf", "HIJACK stm", "HIJACK timeout", "HIJACK key",
                               "HIJACK button", "menus/hijack"}) {
        bool ran = false;
        for (const std::string &line : lines_run)
            ran |= line.find(marker) != std::string::npos;
        EXPECT_TRUE(ran) << marker;
    }
    EXPECT_EQ(RanAsThePlayers("HIJACK"), std::vector<std::string>{});
    EXPECT_EQ(RanAsThePlayers("hijack"), std::vector<std::string>{});
    EXPECT_NE(std::find(lines_run.begin(), lines_run.end(), "echo PLAYER"), lines_run.end());
    EXPECT_STREQ(Key_GetBinding(KeyO()) ? Key_GetBinding(KeyO()) : "", "");
    EXPECT_EQ(Cvar_VariableString("logfile"), logfile);
}

MenuWidget *FindClass(const char *name)
{
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    for (int i = 0; page && i < page->numwidgets; i++)
        if (strcmp(page->widgets[i]->cls->name, name) == 0)
            return page->widgets[i];
    return nullptr;
}

// The game's own page, opened by the server's text, holds the player's keys to what the server may
// do: Enter on a button and the page's own click, a list and a field of a cvar the server may not
// set, a key row's unbinding and binding, and the exit config run as the server's or are refused.
// The same page opened by the player runs the player's click as the player's.
TEST_F(MenuStack, ThePlayersKeysOnAServersPageActWithTheServersRights)
{
    Key_SetBinding(KeyO(), "");
    Key_SetBinding('A', "+trapkey");
    Key_SetBinding('B', "+trapkey");
    Key_SetBinding('C', "");
    Cmd_SetHook(RecordRights);
    PrintCapture out;
    {
        CmdServerScope server;
        Run("menu trap");
    }
    ASSERT_EQ(Names(), (NameList{"trap"}));
    const std::string logfile = Cvar_VariableString("logfile");
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    MenuWidget *go = FindText("go"), *list = FindClass("list"), *input = FindClass("input"),
               *row = FindClass("setkey");
    ASSERT_TRUE(go && list && input && row);
    HoverAndDraw(page, go);
    M_Keydown(K_ENTER);
    Frame();
    menus.pointerx = (float)(page->frame->rect[0] + page->frame->rect[2] - 2);  // on no widget: the page's click
    menus.pointery = (float)(page->frame->rect[1] + page->frame->rect[3] - 2);
    Cvar_FindVar("menu_mouse_x")->modified = Cvar_FindVar("menu_mouse_y")->modified = 0;
    Frame();
    M_Keydown(K_MOUSE1);
    Frame();
    M_WidgetKeyEvent(page, list, K_MOUSE1);
    HoverAndDraw(page, input);
    M_InputTextChar('7');
    M_WidgetKeyEvent(page, row, K_MOUSE1);  // two keys bound: they would be unbound first
    M_Keydown('C');                          // the key the row takes
    Frame();
    M_Keydown(K_ESCAPE);
    Frame();
    for (const char *marker : {"HIJACK page", "HIJACK button", "+trapkey", "menus/hijack"}) {
        bool ran = false;
        for (const std::string &line : lines_run)
            ran |= line.find(marker) != std::string::npos;
        EXPECT_TRUE(ran) << marker;
    }
    EXPECT_EQ(RanAsThePlayers("HIJACK"), std::vector<std::string>{});
    EXPECT_EQ(RanAsThePlayers("+trapkey"), std::vector<std::string>{});
    EXPECT_EQ(RanAsThePlayers("hijack"), std::vector<std::string>{});
    for (const char *line : {"\"bind\" refused: the server may not run it\n",
                             "\"unbind\" refused: the server may not run it\n",
                             "\"logfile\" refused: the server may not set it\n"})
        EXPECT_TRUE(out.contains(line)) << line << out.text();
    EXPECT_STREQ(Key_GetBinding(KeyO()) ? Key_GetBinding(KeyO()) : "", "");
    EXPECT_STREQ(Key_GetBinding('A'), "+trapkey");
    EXPECT_STREQ(Key_GetBinding('B'), "+trapkey");
    EXPECT_STREQ(Key_GetBinding('C') ? Key_GetBinding('C') : "", "");
    EXPECT_EQ(Cvar_VariableString("logfile"), logfile);

    M_ForceMenuOff();
    Run("menu trap");
    page = M_CurrentPage(M_TopScreen()->frames[0]);
    HoverAndDraw(page, FindText("go"));
    M_Keydown(K_MOUSE1);
    Frame();
    EXPECT_STREQ(Key_GetBinding(KeyO()) ? Key_GetBinding(KeyO()) : "", "HIJACK button");
    for (char key : {'A', 'B', 'o'})
        Key_SetBinding(key == 'o' ? KeyO() : key, "");
}

// A frame's page cvar a server set asks for its page on the next re-show with the server's rights
// and as one word, whatever it holds; the player's own value is one word too.
TEST_F(MenuStack, AFramesPageCvarReturnsItsValueAsOneWordWithTheWritersRights)
{
    Key_SetBinding(KeyO(), "");
    Cvar_Set("menu_topic", "sidepage");
    Run("menu hub");
    ASSERT_EQ(Names(), (NameList{"hub"}));
    Run("menu main");
    Cbuf_AddServerText("set menu_topic \"nopage;bind o HIJACK;set logfile 1\"\n");
    Cbuf_Execute();
    Cmd_SetHook(RecordRights);
    M_Keydown(K_ESCAPE);
    ASSERT_EQ(Names(), (NameList{"hub"}));
    ASSERT_EQ(menus.queuecount, 1);
    EXPECT_STREQ(menus.queue[0], "\x01menu \"nopage;bind o HIJACK;set logfile 1\" \"side\"");
    Frame();
    EXPECT_EQ(RanAsThePlayers("HIJACK"), std::vector<std::string>{});
    EXPECT_STREQ(Key_GetBinding(KeyO()) ? Key_GetBinding(KeyO()) : "", "");
    Run("set menu_topic \"a;b\"");  // the player's own value
    Run("refresh");
    ASSERT_EQ(menus.queuecount, 1);
    EXPECT_STREQ(menus.queue[0], "menu \"a;b\" \"side\"");
}

// A stack command that waits for a page's load keeps the words it was given: a ';' a "$" brought
// in stays inside its word.
TEST_F(MenuStack, ACommandThatWaitsForALoadKeepsItsWords)
{
    Key_SetBinding(KeyO(), "");
    Cvar_Set("next_page", "nopage;bind o HIJACK");
    menus.loading++;
    Run("menu $next_page");
    menus.loading--;
    ASSERT_EQ(menus.queuecount, 1);
    EXPECT_STREQ(menus.queue[0], "menu \"nopage;bind\" \"o\" \"HIJACK\"");
    Frame();
    EXPECT_STREQ(Key_GetBinding(KeyO()) ? Key_GetBinding(KeyO()) : "", "");
}

// Page loading: the statement loop and directives, test mode, frame carving, includes and their
// bounds, the config runner and commands that close menus, and each frame's page stack.
#include <gtest/gtest.h>

#include <string>

#include "client/keys.h"
#include "core/cmd.h"
#include "menu_pages.h"
#include "support/capture.h"
#include "ui/menu.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_menu.h"

// Loads small pages written for the purpose and checks what each leaves behind: fields of the
// page, its frame and the screen, cvars, queued commands and reported errors. Directives builds
// one page that uses a wide range of tags; its suffix goes into the cvar names, so that a normal
// load and a test-mode load can be told apart in the one cvar table. Commands that would close or
// replace a menu during a load are queued, and the last tests run that queue by hand to see when
// they take effect and with what rights.
static std::string Directives(const std::string &s)
{
    // The two tints are the same colour: 4278190335 is 0xff0000ff in decimal.
    return "<tint red 0xff0000ff><tint red2 4278190335>\n"
           "<font type title tint red atint 5>\n"
           "<columns 2><cursor 0><autoscroll 1.5>\n"
           "<tab 10 20><defaults border 2 1 red tiptint 7 tipfont medium bogus>\n"
           "<backdrop bgcolor 3 stretch bg>\n"
           "<key ESCAPE \"popmenu\"><ckey MOUSE1 ck" + s + " \"a\" \"b\">\n"
           "<exitcfg leave><onexit ox" + s + " other><timeout 2.5 \"echo t\">\n"
           "<set sv" + s + " 5><set se" + s + " \"\"><fset fv" + s + " 7 a><alias al" + s + " \"echo x\"><cbuf \"echo queued\">\n"
           "<br extra>\n<emote x><dmnames><unknowntag a b>\n";
}

void WriteMenuPages(const TempTree &tree)
{
    rmf::WritePage(tree, "dirs", Directives("1"));
    rmf::WritePage(tree, "dirstest", Directives("2"));
    // Written raw, without the heading WritePage supplies, so the loader has to refuse it.
    rmf::WriteRaw(tree, "nostm", "line\n<frame x 1 1>\n");
    rmf::WritePage(tree, "frames",
                   "<frame left 100 0 border 5 1 0xff00ff00 backfill 0x11>\n"
                   "<frame right 200 0 backfill 0x22 border 3 1 2>\n"
                   "<frame top 0 40 cut left>\n"
                   "<frame neg -20 0 cut right>\n"
                   "<frame default 1 1>\n"
                   "<frame orphan 10 10 cut nowhere>\n");
    // Thirty-two frames on top of the default one, so the last is one more than a screen holds.
    // Each has width 0 and height 1, a row that leaves room for the others.
    std::string many;
    for (int i = 1; i <= 32; i++)
        many += "<frame f" + std::to_string(i) + " 0 1>";
    rmf::WritePage(tree, "manyframes", many);
    // Seventeen pages, one more than a frame's stack of sixteen.
    for (int i = 0; i <= 16; i++)
        rmf::WritePage(tree, "p" + std::to_string(i), "<blank 10 10>");
    rmf::WritePage(tree, "withframe", "<frame side 100 0 page p1><frame bad 100 0 page missing>");
    rmf::WritePage(tree, "selfinc", "<include selfpart>");
    // The word before the include makes one widget at each level, so the widget count tells how
    // deep the nesting went.
    rmf::WriteRaw(tree, "selfpart", "a <include selfpart>");
    rmf::WritePage(tree, "bigtwice", "<include big><include big>");
    // One copy of 600 KiB fits under the cap on inserted text, but two together, 1200 KiB, do not.
    // The spaces make no widgets and the final letter makes one.
    rmf::WriteRaw(tree, "big", std::string(600 * 1024, ' ') + "b");
    rmf::WritePage(tree, "framedeep", "<frame f 100 100 page framedeep>");
    rmf::WritePage(tree, "dialog", "<stm resize 300 200 nopush fragile global waitanim><frame inner 0 0 page resizer>");
    rmf::WritePage(tree, "resizer", "<stm resize 10 10>");
    rmf::WritePage(tree, "cfgpage", "<config cfgtest><stm command \"menuoff\">");
    // Covers a separator outside quotes, one inside them, a CR LF ending and an empty line.
    rmf::WriteConfig(tree, "cfgtest", "set cfgv 1; menuoff\nset cfgw \"a;b\"\r\n\n");
    rmf::WritePage(tree, "srvouter", "<config srvouter>outer");
    rmf::WriteConfig(tree, "srvouter", "menu srvinner\n");
    rmf::WritePage(tree, "srvinner", "<config srvinner>inner");
    // The second cvar is a witness: it shows that the config ran on past the refused first line.
    rmf::WriteConfig(tree, "srvinner", "set logfile 1\nset srvinner_ran 1\n");
    rmf::WritePage(tree, "errlines", "<include errpart>\n<bogus1>", "\n");
    rmf::WriteRaw(tree, "errpart", "<include errinner>\n\n<bogus2>\n");
    // Three files deep, with unknown tags before and after the includes return, so a line counter
    // that ran on through inserted text would give wrong numbers.
    rmf::WriteRaw(tree, "errinner", "<bogus3>\n<bogus4>");
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

class MenuLoad : public MenuPages {};

TEST_F(MenuLoad, Directives)
{
    MenuPage *page = Load("dirs");
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->font, "title");
    EXPECT_EQ(page->tint, 0xff0000ffu);
    EXPECT_EQ(M_TintValue(screen, "red2"), M_TintValue(screen, "red"));  // hex and decimal agree
    EXPECT_EQ(M_TintValue(screen, "RED"), 0u);                          // names match in case
    EXPECT_EQ(page->atint, 5u);
    EXPECT_EQ(page->columns, 2);
    EXPECT_EQ(page->cursor, 0);
    EXPECT_EQ(screen->cursor, 0);
    EXPECT_EQ(page->autoscroll, 1);
    EXPECT_FLOAT_EQ(page->autospeed, 1.5f);
    // Two stops give three tabs, with the last stop, 20, at index 2.
    ASSERT_EQ(page->numtabs, 3);
    EXPECT_EQ(page->tabs[2], 20);
    EXPECT_EQ(page->defborder, 1);
    // The border colour was given as "red", so the name has been looked up among the page's tints,
    // which is why the page defines the tint first.
    EXPECT_EQ(page->defbordercolor, 0xff0000ffu);
    EXPECT_EQ(screen->tipcolor, 7u);
    EXPECT_STREQ(screen->tipfont, "medium");
    // The unknown word ends a tag whose earlier settings were still applied, as the checks above
    // show.
    EXPECT_TRUE(MenuErrors::Has("Unrecognised default parameter"));
    EXPECT_EQ(page->backcolor, 3u);
    EXPECT_EQ(page->backmode, 2);
    // The page names only "bg"; the directory is put in front by the loader.
    EXPECT_STREQ(page->backpic, "pics/menus/bg");
    ASSERT_NE(page->keys, nullptr);
    EXPECT_EQ(page->keys->conditional, 1);  // newest first: the ckey
    EXPECT_STREQ(page->keys->elsecommand, "b");
    EXPECT_EQ(page->keys->next->key, K_ESCAPE);
    EXPECT_STREQ(screen->exitcfg, "leave");
    EXPECT_STREQ(screen->onexitmenu, "other");
    // No set tag names these two: naming a cvar in onexit or ckey is enough to create it.
    EXPECT_NE(Cvar_FindVar("ox1"), nullptr);
    EXPECT_NE(Cvar_FindVar("ck1"), nullptr);
    EXPECT_EQ(screen->timeoutarmed, 1);
    EXPECT_STREQ(screen->timeoutcmd, "echo t");
    EXPECT_STREQ(Cvar_VariableString("sv1"), "5");
    // Existence is checked on its own, because an empty string would not show that the tag had
    // created the cvar.
    ASSERT_NE(Cvar_FindVar("se1"), nullptr);
    EXPECT_STREQ(Cvar_VariableString("se1"), "");
    EXPECT_STREQ(Cvar_VariableString("fv1"), "7");
    // The cbuf command waits in the queue, and it is alone there: the timeout, key and alias
    // commands are stored, not queued.
    EXPECT_EQ(Queue(), std::vector<std::string>{"echo queued"});
    EXPECT_TRUE(MenuErrors::Has("br: Spurious parameters"));
    EXPECT_TRUE(MenuErrors::Has("unknowntag: Unknown keyword"));
    // These two tags are accepted without a message, unlike the unknown one.
    EXPECT_FALSE(MenuErrors::Has("emote"));
    EXPECT_FALSE(MenuErrors::Has("dmnames"));
}

TEST_F(MenuLoad, TestModeHasNoSideEffects)
{
    MenuPage *page = Load("dirstest", 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->testmode, 1);
    // The names end in 2 because cvars outlive a screen: those ending in 1 may already exist from
    // the test before.
    for (const char *name : {"sv2", "se2", "fv2", "ox2", "ck2"})
        EXPECT_EQ(Cvar_FindVar(name), nullptr) << name;
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(screen->timeoutarmed, 0);
    EXPECT_STREQ(page->font, "title");  // what only changes the page still happens
}

TEST_F(MenuLoad, RefusedPages)
{
    EXPECT_EQ(Load("missing"), nullptr);
    // Must be checked before the next load: a page that does not exist fails silently, while one
    // in the wrong format reports an error.
    EXPECT_TRUE(MenuErrors::List().empty());
    EXPECT_EQ(Load("nostm"), nullptr);
    EXPECT_TRUE(MenuErrors::Has("File is not in STM format"));
    EXPECT_EQ(Default()->numpages, 0);
}

TEST_F(MenuLoad, FramesCarveColumnsAndRows)
{
    ASSERT_NE(Load("frames"), nullptr);
    // Frame names are found whatever their case, unlike tint names.
    MenuFrame *left = M_FindFrame(screen, "LEFT"), *right = M_FindFrame(screen, "right");
    MenuFrame *top = M_FindFrame(screen, "top"), *neg = M_FindFrame(screen, "neg");
    ASSERT_TRUE(left && right && top && neg);
    // Rectangles are x, y, width and height. The first two frames take 100 and 200 columns from
    // the left of 640, so the default frame keeps 340 starting at 300.
    EXPECT_EQ(std::vector<int>(left->rect, left->rect + 4), (std::vector<int>{0, 0, 100, 480}));
    EXPECT_EQ(std::vector<int>(right->rect, right->rect + 4), (std::vector<int>{100, 0, 200, 480}));
    EXPECT_EQ(std::vector<int>(Default()->free, Default()->free + 4), (std::vector<int>{300, 0, 340, 480}));
    EXPECT_EQ(left->fillcolor, 0x11u);         // backfill after border
    EXPECT_EQ(right->fillcolor, 0xff000000u);  // backfill before border is ignored
    // Width 0 takes a row of 40 inside the parent's border.
    EXPECT_EQ(std::vector<int>(top->rect, top->rect + 4), (std::vector<int>{5, 5, 90, 40}));
    // The parent's free area is counted without the border: the row starts at 5, yet the free part
    // starts at 40 and has 480 - 40 = 440 left.
    EXPECT_EQ(left->free[1], 40);
    EXPECT_EQ(left->free[3], 440);
    // Width -20 leaves 20 of the parent's width inside its border.
    EXPECT_EQ(neg->rect[2], 200 - 2 * 3 - 20);
    EXPECT_TRUE(MenuErrors::Has("Not allowed to alter default frame"));
    EXPECT_TRUE(MenuErrors::Has("Could not find parent for \"orphan\""));
    // A frame whose parent is unknown is not created at all, rather than being cut from the
    // default frame.
    EXPECT_EQ(M_FindFrame(screen, "orphan"), nullptr);
}

TEST_F(MenuLoad, ThirtyThirdFrameIsRefused)
{
    ASSERT_NE(Load("manyframes"), nullptr);
    // The default frame takes one of the places, so f1 to f31 fit and f32 does not. It is dropped
    // without an error.
    EXPECT_EQ(screen->numframes, M_MAX_FRAMES);
    EXPECT_EQ(M_FindFrame(screen, "f32"), nullptr);
    EXPECT_TRUE(MenuErrors::List().empty());
}

TEST_F(MenuLoad, FramePagesLoadAndFailuresMarkTheScreen)
{
    ASSERT_NE(Load("withframe"), nullptr);
    MenuFrame *side = M_FindFrame(screen, "side");
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->numpages, 1);
    EXPECT_STREQ(side->pages[0]->name, "p1");
    EXPECT_TRUE(MenuErrors::Has("Could not create \"bad\""));
    // One frame without its page marks the whole screen as failed, although the load returned a
    // page and the other frame is in order.
    EXPECT_EQ(screen->failed, 1);
}

TEST_F(MenuLoad, PageStackPopsBackAndEvictsTheOldest)
{
    for (int i = 0; i <= 16; i++)
        ASSERT_NE(Load(("p" + std::to_string(i)).c_str()), nullptr);
    MenuFrame *f = Default();
    ASSERT_EQ(f->numpages, M_MAX_PAGES);
    EXPECT_STREQ(f->pages[0]->name, "p1");
    EXPECT_STREQ(f->pages[15]->name, "p16");
    // With p0 pushed out, p1 is at index 0 and p5 at index 4. Going back to p5 drops p6 to p16
    // from the stack, which leaves five pages.
    MenuPage *p5 = f->pages[4];
    EXPECT_EQ(Load("p5"), p5);  // popped back, not loaded again
    EXPECT_EQ(f->numpages, 5);
}

TEST_F(MenuLoad, IncludesAreBounded)
{
    MenuPage *page = Load("selfinc");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->numwidgets, RMF_INCLUDE_DEPTH);
    EXPECT_TRUE(MenuErrors::Has("Unable to include selfpart"));
    // A new screen and an empty error list keep the first half's widgets and messages out of the
    // second. The old page pointer is dead from here until the next load.
    M_FreeScreen(screen);
    screen = M_NewScreen("test", 0, 0, 640, 480);
    MenuErrors::List().clear();
    page = Load("bigtwice");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->numwidgets, 1);  // the second copy would pass the inserted-text cap
    EXPECT_TRUE(MenuErrors::Has("Unable to include big"));
}

TEST_F(MenuLoad, ErrorsNameTheirFileAndItsOwnLine)
{
    // Turned on just for the load, whose messages are compared as printed text, and put back
    // because the cvar outlives the test.
    Cvar_Set("developer", "1");
    PrintCapture out;
    ASSERT_NE(Load("errlines"), nullptr);
    Cvar_Set("developer", "0");
    for (const char *line : {"menus/errinner.rmf:1 : Command \"bogus3\" : Unknown keyword",
                             "menus/errinner.rmf:2 : Command \"bogus4\" : Unknown keyword",
                             "menus/errpart.rmf:3 : Command \"bogus2\" : Unknown keyword",
                             "menus/errlines.rmf:4 : Command \"bogus1\" : Unknown keyword"})
        EXPECT_TRUE(out.contains(line)) << line << "\n" << out.text();
}

TEST_F(MenuLoad, APageInItsOwnFrameStopsNesting)
{
    // The nesting ends with an error at the innermost frame, and the outermost page still loads.
    EXPECT_NE(Load("framedeep"), nullptr);
    EXPECT_TRUE(MenuErrors::Has("Could not create \"f\""));
}

TEST_F(MenuLoad, StmResizesOnlyTheDefaultFrame)
{
    MenuPage *page = Load("dialog");
    ASSERT_NE(page, nullptr);
    // Falls back to 640 x 480 when the menu reports no virtual size. The dialog is centred: at
    // that size its corner is at 170, 140.
    int vw = M_VirtualWidth() > 0 ? M_VirtualWidth() : 640, vh = M_VirtualHeight() > 0 ? M_VirtualHeight() : 480;
    EXPECT_EQ(std::vector<int>(Default()->rect, Default()->rect + 4),
              (std::vector<int>{(vw - 300) / 2, (vh - 200) / 2, 300, 200}));
    EXPECT_EQ(screen->resized, 1);
    EXPECT_EQ(screen->nopush, 1);
    EXPECT_EQ(screen->fragile, 1);
    EXPECT_EQ(screen->ready, 0);
    EXPECT_EQ(page->global, 1);
    EXPECT_EQ(page->contentheight, 200);
    // This comes from the page in the inner frame, whose own resize is refused while the dialog
    // keeps its 300 x 200.
    EXPECT_TRUE(MenuErrors::Has("Can only resize default frame"));
    EXPECT_EQ(M_FindFrame(screen, "inner")->rect[2], 300);  // carved from the resized frame
}

int menuoff_runs;
// Stands in for the real command: it counts the call and then passes it on, so the menu still
// closes.
void CountingMenuOff(void)
{
    menuoff_runs++;
    M_MenuOff_f();
}

TEST_F(MenuLoad, CommandsThatCloseMenusWaitForTheLoad)
{
    // The name is already taken by the real command, so that has to go before the counting one can
    // be added.
    Cmd_RemoveCommand("menuoff");
    Cmd_AddCommand("menuoff", CountingMenuOff);
    // Marked active so that a menuoff run too early would show up as a change to 0.
    menus.active = 1;
    menuoff_runs = 0;
    MenuPage *page = Load("cfgpage");
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(screen->configname, "cfgtest");
    EXPECT_STREQ(Cvar_VariableString("cfgv"), "1");
    EXPECT_STREQ(Cvar_VariableString("cfgw"), "a;b");  // quoted semicolons stay in the line
    EXPECT_EQ(menuoff_runs, 0);
    EXPECT_EQ(menus.active, 1);
    // One comes from the config and one from the stm tag. The config's set commands did run during
    // the load; only the closing ones were held back.
    EXPECT_EQ(Queue(), (std::vector<std::string>{"menuoff", "menuoff"}));
    // Takes both steps: the first passes the queued commands on and the second executes them.
    M_RunCommandQueue();
    Cbuf_Execute();
    EXPECT_EQ(menuoff_runs, 2);
    EXPECT_EQ(menus.active, 0);
    Cmd_RemoveCommand("menuoff");
    // Puts the plain handler back, since commands are shared by the tests that follow in this
    // program.
    Cmd_AddCommand("menuoff", M_MenuOff_f);
}

// A command a page's config queues while a server's "menu" loads it runs later as server text
// still: the page it opens meets the same classes.
TEST_F(MenuLoad, QueuedCommandsKeepTheServerMark)
{
    // Registers logfile as an internal cvar, so that it belongs to a class a server may not set,
    // and the next line gives it a known value.
    Cvar_GetInternal("logfile", "0", 0);
    Cvar_Set("logfile", "0");
    PrintCapture capture;
    Cbuf_AddServerText("menu srvouter\n");
    Cbuf_Execute();
    // Only the outer page has loaded so far; its config's menu command is waiting, with the mark
    // of the server text that led to it.
    EXPECT_EQ(Queue().size(), 1u);
    M_RunCommandQueue();
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("srvinner_ran"), "1") << capture.text();
    // The inner config ran, as its witness cvar shows, but its first line was refused because the
    // queued command still counted as the server's.
    EXPECT_STREQ(Cvar_VariableString("logfile"), "0");
    EXPECT_TRUE(capture.contains("\"logfile\" refused: the server may not set it\n")) << capture.text();
    // These pages were opened through the menu command and not through Load, so the menus are
    // closed here before the next test.
    M_ForceMenuOff();
}

}  // namespace

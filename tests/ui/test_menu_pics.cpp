// The image widget (missing and empty pictures, placement, heights, setimage, hover, flips,
// transient reloads) and the selection widget with the select command's worker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "client/client_helpers.h"
#include "client/keys.h"
#include "core/cmd.h"
#include "menu_log.h"
#include "menu_pages.h"
#include "tools/writers/menu_art_builder.h"
#include "ui/menu/m_widgets.h"

// Each page written here is loaded by name in a test below, and the expected coordinates rest on
// these picture sizes: tall and dv/bar are 30 by 40, slot 64 by 64, item 40 by 30, tiny 2 by 2. A
// changed size or keyword moves the numbers in the tests that use it.
void WriteMenuPages(const TempTree &tree)
{
    tree.WriteFile("base/pics/menus/tall.m32", m32::Solid(30, 40, 1, 2, 3).Build());
    tree.WriteFile("base/pics/menus/dv/bar.m32", m32::Solid(30, 40, 1, 2, 3).Build());
    tree.WriteFile("base/pics/menus/other.m32", m32::Solid(8, 8, 1, 2, 3).Build());
    tree.WriteFile("base/pics/menus/slot.m32", m32::Solid(64, 64, 9, 9, 9).Build());
    tree.WriteFile("base/pics/menus/item.m32", m32::Solid(40, 30, 9, 9, 9).Build());
    tree.WriteFile("base/pics/menus/item.tga", "");  // the recording renderer knows it by this name
    rmf::WritePage(tree, "pic_missing", "<image nosuch label x><blank 5 5>");
    // The two texts sit at offsets 3,4 and 5,6 inside the widget, so a draw at 10,20 puts them at
    // 13,24 and 15,26.
    rmf::WritePage(tree, "pic_none", "<image none text \"hi\" 3 4 cvartext pic_count 5 6 ifeq pic_never 1>");
    // dv/bar and tall have the same 30 by 40 size, which leaves the dv folder as the one
    // difference that can decide whether the height keyword works. The last image has no keyword
    // and shows the natural height.
    rmf::WritePage(tree, "pic_heights", "<image dv/bar height 10><image tall height 10><image dv/bar>");
    rmf::WritePage(tree, "pic_set", "<image tall setimage pic_var alt other label Hall>");
    rmf::WritePage(tree, "pic_flip", "<image tall hflip vflip scale 2 alt other tint 0xff0000ff atint 0xff00ff00>");
    rmf::WritePage(tree, "pic_abs", "<image tall abs 100 200 transient>");
    rmf::WritePage(tree, "sel", "<selection slot 320 64 weapons ctint 0xff0000ff dtint 0xff00ff00>");
    tree.WriteFile("base/pics/menus/tiny.m32", m32::Solid(2, 2, 9, 9, 9).Build());
    rmf::WritePage(tree, "sel_many", "<selection tiny 100 10 weapons>");  // 50 slots
    rmf::WritePage(tree, "sel_huge", "<selection tiny 2147483647 -2147483648 weapons>");
    rmf::WritePage(tree, "sel_full", "<selection tiny 640 10 weapons>");  // 320 slots asked for
    rmf::WritePage(tree, "sel_misc", "<selection slot 320 64 misc>");
    rmf::WritePage(tree, "sel_two", "<selection slot 320 64 items><selection slot 320 64 items><selection slot 64 64 ammo>");
}

// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it, which is why it comes from new and must
// not be freed here.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

// ---------------------------------------------------------------- image

TEST_F(MenuPages, ImageMissingPictureIsReportedAndNoneIsAnEmptySquare)
{
    MenuPage *page = Load("pic_missing");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(MenuErrors::Has("Unable to find \"nosuch\"")) << (MenuErrors::List().empty() ? "" : MenuErrors::List()[0]);
    ASSERT_EQ(page->numwidgets, 1);  // the rest of the tag went with it; the blank still stands
    EXPECT_STREQ(page->widgets[0]->cls->name, "blank");

    Cvar_Set("pic_count", "7");
    page = Load("pic_none");
    ASSERT_EQ(page->numwidgets, 1) << "an image is placed whatever its if-keywords gave";
    MenuWidget *w = page->widgets[0];
    EXPECT_EQ(w->cls, &m_pic_class);
    EXPECT_EQ(w->width, 22);
    EXPECT_EQ(w->height, 22);
    LoggedDrawing logged;
    w->cls->draw(page, w, 10, 20);
    std::vector<std::string> calls = MenuLogLines("Tal");
    ASSERT_EQ(calls.size(), 2u) << "texts only, no picture";
    EXPECT_EQ(calls[0].rfind("TalDrawFontString 13 24 ", 0), 0u) << calls[0];
    EXPECT_EQ(MenuLogText(calls[0]), "hi");
    EXPECT_EQ(calls[1].rfind("TalDrawFontString 15 26 ", 0), 0u) << calls[1];
    EXPECT_EQ(MenuLogText(calls[1]), "7");
    EXPECT_EQ(M_ImageLabel(w), nullptr);
    EXPECT_STREQ(M_ImagePicture(w), "");
}

TEST_F(MenuPages, ImageHeightKeywordLowersOnlyDvPictures)
{
    MenuPage *page = Load("pic_heights");
    ASSERT_EQ(page->numwidgets, 3);
    EXPECT_EQ(page->widgets[0]->height, 10);
    EXPECT_EQ(page->widgets[1]->height, 40);
    EXPECT_EQ(page->widgets[2]->height, 40);
    EXPECT_EQ(page->widgets[0]->width, 30);
}

TEST_F(MenuPages, ImageSetimageFillsAnEmptyCvarAndIsFollowedWithoutHoverEffects)
{
    // The cvar has to be empty before the load, because the load then stores the image's own name,
    // tall, in it. From there on the cvar decides which picture is drawn.
    Cvar_Set("pic_var", "");
    MenuPage *page = Load("pic_set");
    ASSERT_EQ(page->numwidgets, 1);
    MenuWidget *w = page->widgets[0];
    EXPECT_STREQ(Cvar_VariableString("pic_var"), "tall");
    EXPECT_STREQ(M_ImageLabel(w), "Hall");
    EXPECT_STREQ(M_ImagePicture(w), "pics/menus/tall");

    LoggedDrawing logged;
    // The page names other as its alt picture, so if hover had an effect here the draw would show
    // other. The expected line still has tall in plain white.
    w->flags |= WF_HOVER;
    w->cls->draw(page, w, 0, 0);
    EXPECT_EQ(MenuLogLines("TalDrawStretchPic"),
              std::vector<std::string>{"TalDrawStretchPic 0 0 30 40 255,255,255,255 pics/menus/tall 4"});
    Cvar_Set("pic_var", "other");
    w->cls->draw(page, w, 0, 0);
    EXPECT_EQ(MenuLogLines("TalDrawStretchPic"),
              std::vector<std::string>{"TalDrawStretchPic 0 0 30 40 255,255,255,255 pics/menus/other 4"});
    EXPECT_STREQ(M_ImagePicture(w), "pics/menus/other") << "the switch stays";

    // A test-mode load leaves the cvar alone.
    Cvar_Set("pic_var", "");
    Load("pic_set", 1);
    EXPECT_STREQ(Cvar_VariableString("pic_var"), "");
}

TEST_F(MenuPages, ImageHoverFlipsAndScale)
{
    MenuPage *page = Load("pic_flip");
    MenuWidget *w = page->widgets[0];
    LoggedDrawing logged;
    // Scale 2 turns 30 by 40 into 60 by 80. Colours hold red in the lowest byte, so tint
    // 0xff0000ff is logged as 255,0,0,255 and atint 0xff00ff00 as 0,255,0,255. Hover swaps both
    // picture and colour but keeps the size, though other is 8 by 8.
    w->cls->draw(page, w, 5, 6);
    w->flags |= WF_HOVER;
    w->cls->draw(page, w, 5, 6);
    EXPECT_EQ(MenuLogLines("TalDrawStretchPic"),
              (std::vector<std::string>{"TalDrawStretchPic 5 6 60 80 255,0,0,255 pics/menus/tall 7",
                                        "TalDrawStretchPic 5 6 60 80 0,255,0,255 pics/menus/other 7"}));
}

TEST_F(MenuPages, ImageAbsPlacementAndTransientReloadOnlyAfterAPreviewChange)
{
    MenuPage *page = Load("pic_abs");
    MenuWidget *w = page->widgets[0];
    EXPECT_EQ(w->x, 100);
    EXPECT_EQ(w->y, 200);
    EXPECT_TRUE(w->flags & WF_NOFLOW);
    LoggedDrawing logged;
    w->cls->update(page, w);  // settles whatever state the preview cvars were in
    // Reading the log also empties it. This call throws away what the settling update logged, so
    // the next check sees the second update alone.
    MenuLog2D();
    w->cls->update(page, w);
    EXPECT_EQ(MenuLog2D(), "");
    Cvar_Set("vid_gamma", "1");
    Cvar_Set("menu_contrast", "1.5");
    w->cls->update(page, w);
    std::vector<std::string> calls = MenuLogLines("Tal");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "TalReleasePic pics/menus/tall");
    EXPECT_EQ(calls[1].rfind("TalGammaPreview 1 1 1.5 0.5", 0), 0u) << calls[1];
    EXPECT_EQ(calls[2].rfind("TalGammaPreview 1 ", 0), 0u) << calls[2];
    w->cls->update(page, w);
    EXPECT_EQ(MenuLog2D(), "");
}

// ---------------------------------------------------------------- selection

class MenuSelection : public MenuPages {
protected:
    // The base fixture has to run first, since it makes the screen that goes on the stack.
    // M_SelectItem gets an argument count and no screen, so it finds the row through the global
    // menus; without this stack entry a selection would have no row to fill.
    void SetUp() override
    {
        MenuPages::SetUp();
        menus.stack[0] = screen;
        menus.depth = 1;
        // Weapons: big takes 3 slots, mid ones 2; ext_ammo is the extra cvar of big.
        Define("w_big", CVAR_WEAPONINFO, "item,2,ext_ammo,3");
        // The info text reads picture, value, extra cvar, slots: item,2,ext_ammo,3 sets w_big to
        // 2, fills ext_ammo and takes 3 slots. mid1 and mid2 have no extra cvar, spelled as none
        // and as an empty field.
        Define("w_mid1", CVAR_WEAPONINFO, "item,1,none,2");
        Define("w_mid2", CVAR_WEAPONINFO, "item,1,,2");
        Define("w_small", CVAR_WEAPONINFO, "item,1");
        Define("w_nopic", CVAR_WEAPONINFO, "nosuch,1,,1");
        Define("ext_ammo", 0, "x,25");
        Cvar_GetInternal("w_noinfo", "0", CVAR_WEAPONINFO);
        page = Load("sel");
        ASSERT_NE(page, nullptr);
        w = page->widgets[0];
    }
    void TearDown() override
    {
        menus.stack[0] = nullptr;
        menus.depth = 0;
        MenuPages::TearDown();
    }
    // Setting the value after the get matters when an earlier test has already made the cvar: the
    // item has to start at 0, because a chosen one is refused.
    static void Define(const char *name, int flags, const char *info)
    {
        Cvar_GetInternal(name, "0", flags);
        Cvar_Set(name, "0");
        Cvar_Set((std::string(name) + "_info").c_str(), info);
    }
    // Calls the worker directly, not through the command table. M_SelectItem reads the name from
    // the tokenized command line, so the tokens must be set right before it. No server scope is
    // open, so this counts as the player's own command.
    static void Select(const char *name)
    {
        Cmd_TokenizeString((std::string("select ") + name).c_str(), false);
        M_SelectItem(Cmd_Argc());
    }
    // Draws the row at 0,0, so the logged positions are offsets within it. The picture size is set
    // to 40 30, the size of item.m32, and the centred positions expected by the tests depend on
    // that width.
    std::vector<std::string> Drawn()
    {
        LoggedDrawing logged;
        Cvar_Set("ref_null_picsize", "40 30");
        w->cls->draw(page, w, 0, 0);
        return MenuLogLines("Tal");
    }
    // A fresh screen on the stack, with only the named page loaded.
    MenuPage *LoadAlone(const char *name)
    {
        // This frees what SetUp loaded, so page and w are stale until the caller sets them: page
        // at once, w before the row is drawn or sent a key.
        M_FreeScreen(screen);
        screen = M_NewScreen("test", 0, 0, 640, 480);
        menus.stack[0] = screen;
        return Load(name);
    }
    MenuPage *page = nullptr;
    MenuWidget *w = nullptr;
};

TEST_F(MenuSelection, SlotsFillBySizeAndRefuseWhatDoesNotFit)
{
    // The screen keeps one row pointer per type; weapons is entry 0, items 1 and ammo 2.
    EXPECT_EQ(screen->selections[0], w);
    EXPECT_TRUE(w->flags & WF_ACTIVE);
    // Five 64-wide slots: 3 + 2 fit, a further 2 does not.
    Select("w_big");
    Select("w_mid1");
    EXPECT_STREQ(Cvar_VariableString("w_big"), "2");
    EXPECT_STREQ(Cvar_VariableString("w_mid1"), "1");
    RecordedSoundLog();
    Select("w_mid2");
    EXPECT_STREQ(Cvar_VariableString("w_mid2"), "0");
    EXPECT_NE(RecordedSoundLog().find("invalid.wav"), std::string::npos);
    EXPECT_STREQ(Cvar_VariableString("ext_ammo"), "25") << "the extra cvar takes its own info's value";

    // Counts: w_big holds 2 (drawn in dtint), its extra 25 (ctint, 40 lower); no free slot left.
    std::vector<std::string> calls = Drawn();
    // An item is centred across its slots: w_big has 3 * 64 = 192, so x is (192 - 40) / 2 = 76;
    // w_mid1 begins at 192 and has 128, so x is 192 + 44 = 236. Text is logged as hex character
    // codes, 32 for "2" and 3235 for "25". w_mid1 holds 1 and shows no count.
    std::vector<std::string> expect = {"TalDrawPicColor 76 0 pics/menus/item ffffffff",
                                       "TalDrawFontString 0 0 32 ff00ff00 title", "TalDrawFontString 0 40 3235 ff0000ff title",
                                       "TalDrawPicColor 236 0 pics/menus/item ffffffff"};
    ASSERT_EQ(calls.size(), expect.size()) << testing::PrintToString(calls);
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_EQ(calls[i].rfind(expect[i], 0), 0u) << calls[i];
}

// A selection row of the player's page is the player's: server text's "select" fills only the
// rows of its own page.
TEST_F(MenuSelection, ServerTextSelectsOnlyOnItsOwnPage)
{
    page = LoadAlone("sel_misc");
    ASSERT_EQ(page->numwidgets, 1);
    w = page->widgets[0];
    Cvar_GetFromModule("mod_own", "0", 0, nullptr);  // a game module's cvar: the server may set it
    Cvar_Set("mod_own_info", "item,4");
    // The scope object marks commands as server text while it lives, so it is declared before the
    // command runs. Unlike Select, this goes through the registered select command.
    auto server = [] {
        CmdServerScope scope;
        Cmd_ExecuteString("select mod_own");
    };
    const std::vector<std::string> empty = Drawn();
    server();
    EXPECT_STREQ(Cvar_VariableString("mod_own"), "0");
    EXPECT_EQ(Drawn(), empty);
    screen->server = 1;
    server();
    EXPECT_STREQ(Cvar_VariableString("mod_own"), "4");
    EXPECT_NE(Drawn(), empty);
    Cvar_Set("mod_own", "0");
}

TEST_F(MenuSelection, ChosenItemsAndMissingInfoChangeNothing)
{
    Cvar_Set("ext_ammo", "3");
    Select("w_big");
    EXPECT_STREQ(Cvar_VariableString("ext_ammo"), "3") << "a non-zero extra cvar is left alone";
    RecordedSoundLog();
    Select("w_big");  // already chosen
    EXPECT_NE(RecordedSoundLog().find("invalid.wav"), std::string::npos);
    // The log was emptied by the check above, so the next one covers these two selections alone.
    Select("w_noinfo");
    Select("w_nopic");
    EXPECT_EQ(RecordedSoundLog().find("invalid.wav"), std::string::npos) << "no picture: no reaction at all";
    EXPECT_STREQ(Cvar_VariableString("w_nopic"), "0");
    Select("no_such_cvar");
    Cmd_TokenizeString("select", false);
    M_SelectItem(Cmd_Argc());
    // Two slots left free after the 3-slot item.
    std::vector<std::string> calls = Drawn();
    EXPECT_EQ(calls.back().rfind("TalDrawPicColor 256 0 pics/menus/slot", 0), 0u) << calls.back();
}

TEST_F(MenuSelection, ClickRemovesTheItemUnderThePointerAndShiftsTheRest)
{
    Select("w_small");
    Select("w_mid1");
    Select("w_mid2");
    // Slots: small [0], mid1 [1,2], mid2 [3,4]. A click in slot 2 removes mid1.
    menus.pointerx = 2 * 64 + 10;
    menus.pointery = 5;
    RecordedSoundLog();
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 0);
    EXPECT_STREQ(Cvar_VariableString("w_mid1"), "0");
    EXPECT_EQ(RecordedSoundLog(), "S_StartLocalSound menu/small/select.wav\n");
    std::vector<std::string> pics = Drawn();
    ASSERT_GE(pics.size(), 3u);
    // After the removal small keeps slot 0, mid2 has slots 1 and 2, and 3 and 4 are free. The
    // centre sum gives 64 + (128 - 40) / 2 = 108 for mid2, and the first free slot is at 3 * 64 =
    // 192.
    EXPECT_EQ(pics[1].rfind("TalDrawPicColor 108 0 pics/menus/item", 0), 0u) << "mid2 moved into slots 1 and 2";
    EXPECT_EQ(pics[2].rfind("TalDrawPicColor 192 0 pics/menus/slot", 0), 0u);
    // A click on a free slot removes nothing; other keys go on to the bindings.
    menus.pointerx = 4 * 64 + 1;
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 0);
    EXPECT_NE(RecordedSoundLog().find("invalid.wav"), std::string::npos);
    EXPECT_STREQ(Cvar_VariableString("w_mid2"), "1");
    EXPECT_EQ(w->cls->key(page, w, K_ENTER), 1);
}

TEST_F(MenuSelection, ThirtyThirdItemIsRefused)
{
    page = LoadAlone("sel_many");
    ASSERT_EQ(page->numwidgets, 1);
    // Each item needs a cvar of its own, since a chosen one is refused. They take one slot each,
    // so 33 would fit in the 50; numbering starts at 0, which makes w_many32 the 33rd.
    for (int i = 0; i < 33; i++) {
        std::string name = "w_many" + std::to_string(i);
        Define(name.c_str(), CVAR_WEAPONINFO, "item,1,,1");
        Select(name.c_str());
    }
    EXPECT_STREQ(Cvar_VariableString("w_many31"), "1");
    EXPECT_STREQ(Cvar_VariableString("w_many32"), "0") << "slots are free, the entries are not";
}

// A row two billion wide is refused, and the screen keeps no pointer to it; a row as wide as
// the page gets at most 64 slots; item sizes are range-checked.
TEST_F(MenuSelection, HugeRowsAreRefusedOrCapped)
{
    page = LoadAlone("sel_huge");
    EXPECT_EQ(page->numwidgets, 0);
    EXPECT_TRUE(MenuErrors::Has("Object too wide to place"));
    EXPECT_EQ(screen->selections[0], nullptr);
    Define("w_any", CVAR_WEAPONINFO, "item,1,,1");
    Select("w_any");  // no row: nothing happens
    EXPECT_STREQ(Cvar_VariableString("w_any"), "0");

    // This loads on the same screen, which allows one weapons row. It works only because the
    // refused row above left entry 0 empty.
    page = Load("sel_full");
    ASSERT_EQ(page->numwidgets, 1);
    w = page->widgets[0];
    EXPECT_EQ(Drawn().size(), 64u) << "every free slot is drawn, and there are at most 64";
    // The sizes are the int maximum, the int minimum and a number too large even for 64 bits. The
    // names end in p, n and b in that order, so each check below can name its case.
    for (const char *size : {"2147483647", "-2147483648", "99999999999999999999"}) {
        std::string name = std::string("w_size") + (size[0] == '-' ? "n" : size[0] == '2' ? "p" : "b");
        Define(name.c_str(), CVAR_WEAPONINFO, (std::string("item,1,,") + size).c_str());
        Select(name.c_str());
    }
    EXPECT_STREQ(Cvar_VariableString("w_sizep"), "0") << "larger than the row";
    EXPECT_STREQ(Cvar_VariableString("w_sizeb"), "0");
    EXPECT_STREQ(Cvar_VariableString("w_sizen"), "1") << "below 1 takes one slot";
}

// "select" from server text sets only what "set" could: the cvar it names and the extra cvar of
// the info text each meet their class, with the refusal printed.
TEST_F(MenuSelection, ServerTextMeetsTheClassOfEveryCvarItNames)
{
    page = LoadAlone("sel_misc");
    ASSERT_EQ(page->numwidgets, 1);
    screen->server = 1;  // the server's own page, where its "select" acts
    Cvar_GetInternal("logfile", "0", 0);
    Cvar_GetInternal("cl_dvexecactive", "", 0);
    // The info texts try to reach cl_dvexecactive in two ways: through logfile, which the server
    // may not set itself, and as the extra cvar of mod_misc, which it may.
    Cvar_Set("logfile_info", "item,1,cl_dvexecactive,1");
    Cvar_Set("cl_dvexecactive_info", "item,evil.cfg");
    Cvar_GetFromModule("mod_misc", "0", 0, nullptr);  // a game module's cvar: the server may set it
    Cvar_Set("mod_misc_info", "item,4,cl_dvexecactive,1");
    PrintCapture capture;
    Cbuf_AddServerText("select logfile\nselect mod_misc\n");
    for (int pass = 0; pass < 100 && Cbuf_ServerLength() > 0; pass++)  // a share of the text a pass
        Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("logfile"), "0");
    EXPECT_STREQ(Cvar_VariableString("cl_dvexecactive"), "");
    EXPECT_STREQ(Cvar_VariableString("mod_misc"), "4");
    EXPECT_NE(capture.text().find("\"logfile\" refused: the server may not set it\n"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("\"cl_dvexecactive\" refused: the server may not set it\n"), std::string::npos);
    // The player's own console still may.
    Cvar_GetInternal("cl_dvshotframes", "", 0);
    Cvar_Set("cl_dvshotframes_info", "item,5,cl_dvexecactive,1");
    Cmd_ExecuteString("select cl_dvshotframes");
    EXPECT_STREQ(Cvar_VariableString("cl_dvshotframes"), "5");
    EXPECT_STREQ(Cvar_VariableString("cl_dvexecactive"), "evil.cfg");
    Cvar_Set("cl_dvshotframes", "");
    Cvar_Set("cl_dvexecactive", "");
}

TEST_F(MenuPages, OneSelectionPerTypePerScreen)
{
    PrintCapture capture;
    MenuPage *page = Load("sel_two");
    std::string out = capture.text();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->numwidgets, 2) << "the second items box is refused, the ammo one accepted";
    EXPECT_NE(out.find("Error : Only one selection allowed per type per page"), std::string::npos) << out;
    // The refused second tag takes no place in the widget list, so the ammo row, third in the page
    // text, is widgets[1].
    EXPECT_EQ(screen->selections[1], page->widgets[0]);
    EXPECT_EQ(screen->selections[2], page->widgets[1]);
    // A test-mode load registers nothing and refuses nothing.
    Default()->numpages = 0;
    // The list of Default() is emptied by hand just before, so it does not keep a pointer to the
    // page freed here. Freeing also clears the page's entries in screen->selections, which the
    // null check at the end relies on.
    M_FreePage(page);
    page = Load("sel_two", 1);
    EXPECT_EQ(page->numwidgets, 3);
    EXPECT_EQ(screen->selections[1], nullptr);
}

}  // namespace

// The wide-layout chrome: geometry with and without the rail and touch input, the frames it
// claims, the roles of topic-page widgets, tab and wide-button layout, and which menus take it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/platform/vid.h"
#include "core/files/files.h"
#include "menu_pages.h"
#include "support/capture.h"
#include "support/peak_memory.h"
#include "support/fs_fixture.h"
#include "core/shared.h"
#include "core/zone.h"
#include "tools/writers/menu_art_builder.h"
#include "tools/writers/sp_builder.h"
#include "ui/menu.h"
#include "ui/menu/m_chrome.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rows.h"

// Writes menu pages into a game folder, loads them, and checks the places, roles and zooms the
// wide layout gives their frames and widgets. The tests share one screen, the cvars and vid_size,
// and the fixtures put the settings listed in SetUp back to known values before a test starts.
// Order matters: the rectangles are computed before a topic page is loaded, and labels are filled
// in before M_LayoutChrome, because chromerect keeps the result of the last layout. The last test
// also counts file lookups, which shows how often a page is read.
void WriteMenuPages(const TempTree &tree)
{
    const char *fonts[][2] = {{"font1", "8"}, {"font4", "12"}};  // small and medium
    for (auto &f : fonts) {
        // The size string serves as both size arguments, so font1 is built with 8 and 8 and font4
        // with 12 and 12.
        fnt::Font font = fnt::Blocks(256, atoi(f[1]), atoi(f[1]));
        tree.WriteFile(std::string("base/pics/menus/fonts/") + f[0] + ".fnt", font.Table());
        tree.WriteFile(std::string("base/pics/menus/fonts/") + f[0] + ".m32", font.picture.Build());
    }
    std::string tabs;
    // Widget k of the page is therefore tab 9 - k: tab 9 has index 0, tab 1 has index 8. Tab 3,
    // written without a key binding, lands at index 6.
    for (int i = 9; i >= 1; i--)  // declared backwards: the layout orders them by number
        tabs += "<blank 10 10 bolt null_tab" + std::to_string(i) + (i == 3 ? ">" : " key mouse1 tab>");
    rmf::WritePage(tree, "tabs", tabs);
    // WideButtonsAndTheResumeButton picks these widgets by index, so the order is part of the
    // test: help 0, back 1, game 2, the unknown name 3, header 4, ticker 5.
    rmf::WritePage(tree, "buttons",
                   "<blank 10 10 bolt null_help key mouse1 h><blank 10 10 bolt null_back key mouse1 b>"
                   "<blank 10 10 bolt null_game key mouse1 g><blank 10 10 bolt null_mystery>"
                   "<blank 40 20 bolt null_header><blank 10 10 bolt null_ticker_tape>");
    rmf::WritePage(tree, "plainbolt", "<blank 10 10 bolt 3>");
    // Index 0 is the plain slider, 1 the split one with a label, 2 the vertical one and 3 the one
    // that names a bar picture. The slider test relies on this order.
    rmf::WritePage(tree, "sliders",
                   "<slider cvar cs><slider cvar cs split 100 atext Volume><slider cvar cs vertical>"
                   "<slider cvar cs bar misc/bar>");
    // Tabs and wide buttons made of images: labels of their own, or the text their picture names.
    tree.WriteFile("base/pics/menus/f_video.m32", m32::Solid(40, 20, 9, 9, 9).Build());
    tree.WriteFile("base/pics/menus/f_video.tga", "");  // the recording renderer knows it by this name
    // RAIL_VIDEO holds the text expected for the f_video picture, and WIDE_HELP the one expected
    // for a help button that has no label of its own.
    tree.WriteFile("base/strip/menu_dvset.sp", SpBuilder()
                                                   .Id(40)
                                                   .Reference("MENU_DVSET")
                                                   .Entry(0).EntryRef("RAIL_VIDEO").Text("ENGLISH", "Video")
                                                   .Entry(1).EntryRef("WIDE_HELP").Text("ENGLISH", "Help")
                                                   .Build());
    rmf::WritePage(tree, "imagetabs",
                   "<image none label \"Tab two\" bolt null_tab2 key mouse1 tab><image f_video bolt null_tab1 key mouse1 t>"
                   "<image none label \"Go on\" bolt null_back key mouse1 b><image none bolt null_help key mouse1 h>");
    // Zoom trials: a small page, one with a scroll bar, one with an error, one that fits only
    // at 1.25, one too tall at every zoom.
    rmf::WritePage(tree, "zsmall", "<blank 100 20><br><blank 100 20>");
    rmf::WritePage(tree, "zscroll", "<vbar><blank 100 20>");
    rmf::WritePage(tree, "zbroken", "<blank 100 20><nosuchtag>");
    // In a frame 1048 wide, zoom 1.25 leaves 1048 / 1.25 = 838 units, which hold the 700; zoom 2
    // leaves 524, which do not.
    rmf::WritePage(tree, "zwide", "<blank 700 20>");
    // A frame 700 high has 560 units left at zoom 1.25, already less than the 600 needed here.
    rmf::WritePage(tree, "ztall", "<blank 100 600>");
    // Apart from letter case this page has the same frame as topicmenu, yet
    // WhichMenusTakeTheChrome expects it to be turned down, so the frame alone does not decide.
    rmf::WriteRaw(tree, "testmotd", rmf::Page("<frame topic 0 30 page tabs>"));
    // The capitals in the tag and in the frame's name check that both are matched without regard
    // to case.
    rmf::WriteRaw(tree, "topicmenu", rmf::Page("<FRAME Topic 0 30 page tabs>"));
    // Asked for again and again: a page past the menus' bound and one that is no page.
    rmf::WritePage(tree, "dv_rail", "rail");
    rmf::WriteRaw(tree, "notstm", "no page in here");
    // One byte past the bound is the smallest size that has to be refused. The file is sparse, so
    // its length costs next to no disk space.
    WriteSparseFile(tree.Path("base/menus/huge.rmf"), (long long)RMF_FILE_BYTES_MAX + 1);
}

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it; the pointer is kept so that a test can write more files into the game folder.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

// Labels the image widget would give: "medium" labels of 100 units do not fit nine times.
std::map<const MenuWidget *, std::string> labels;
// Points the caller at a string inside the map, so an entry must not be changed while its label is
// in use. For a widget without an entry *label stays as the caller left it.
void TestLabels(const MenuWidget *w, const char **label, const char **)
{
    auto it = labels.find(w);
    if (it != labels.end())
        *label = it->second.c_str();
}

class MenuChrome : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        // Set ahead of the restart check, so that a renderer started there already finds the
        // value.
        Cvar_Set("ref_null_menu2d", "1");
        VID_CheckRestart();
        // Cvars outlive a test, so the ones that tests here change, such as in_touch and
        // scr_aspect, are put back before the next one.
        for (auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
                 {"dv_menusoft", "0"}, {"scr_aspect", "1"}, {"ui_scale", "0"}, {"menu_layout", "1"},
                 {"menu_rail", "1"}, {"in_touch", "0"}})
            Cvar_Set(name, value);
        // Assigned after the restart check, so a size chosen by a restart cannot stay. With
        // menu_layout 1 the scale is height / 720, here 1, and units equal pixels in the expected
        // numbers.
        vid_size = {1280, 720};
        program_labels = m_image_labels;  // the program's own, connected when the menus started
        m_image_labels = TestLabels;
        // The keys are addresses of widgets from earlier pages. A new widget may get the same
        // address and would inherit a stale label.
        labels.clear();
    }
    void TearDown() override
    {
        m_image_labels = program_labels;
        // The resume button test sets the state to active; left so, later tests would see a
        // running game.
        cls.state = ca_disconnected;
        Cvar_Set("in_touch", "0");
        MenuPages::TearDown();
    }
    // Copies x, y, width and height into a vector, so that a whole rectangle is compared and
    // printed at once and the copy outlives the next M_ComputeChrome.
    static std::vector<int> R(MenuScreen *s, int which)
    {
        const int32_t *r = M_ChromeRect(s, which);
        return {r[0], r[1], r[2], r[3]};
    }
    // A chrome screen whose default frame is the topic band, with the page loaded into it.
    MenuPage *Topic(const char *name)
    {
        // The flag, the rectangles and the frame's name have to be in place before the load, since
        // the widgets get their roles while the page loads. BoltOffTheTopicPageTakesNoRole shows
        // the outcome without the name: role 0.
        screen->chrome = 1;
        M_ComputeChrome(screen, 1);
        Com_strlcpy(Default()->name, "topic", sizeof(Default()->name));
        return Load(name);
    }
    // A frame of the chrome screen that is neither the default frame nor one the chrome claims.
    MenuFrame *Body(int w, int h, const char *name = "body")
    {
        // The frame is handed to the screen by being appended to its frames; the test does not
        // free it.
        MenuFrame *f = (MenuFrame *)Z_Malloc(sizeof(MenuFrame));
        Com_strlcpy(f->name, name, sizeof(f->name));
        f->screen = screen;
        // 222, 10 is the corner of the main rectangle when the rail is shown. Both rect and free
        // are filled because no layout pass runs on this frame.
        f->rect[0] = f->free[0] = 222;
        f->rect[1] = f->free[1] = 10;
        f->rect[2] = f->free[2] = w;
        f->rect[3] = f->free[3] = h;
        screen->frames[screen->numframes++] = f;
        return f;
    }
    MenuImageLabels program_labels = nullptr;
};

// The image labels as the program reads them, without the test's stand-in.
class MenuChromeLabels : public MenuChrome {
protected:
    void SetUp() override
    {
        // The base SetUp must come first: it saves the program's callback in program_labels and
        // puts TestLabels in its place, which the next line undoes.
        MenuChrome::SetUp();
        m_image_labels = program_labels;
    }
};

TEST_F(MenuChrome, GeometryWithTheRail)
{
    ASSERT_TRUE(M_UseWideLayout());
    ASSERT_EQ(M_VirtualWidth(), 1280);
    M_ComputeChrome(screen, 1);
    using V = std::vector<int>;
    // The rail ends at 10 + 204 = 214 and a gap of 8 puts the main rectangle at 222. Its width is
    // 1280 - 222 - 10 = 1048, its height 720 - 20 = 700.
    EXPECT_EQ(R(screen, CHROME_RAIL), (V{10, 10, 204, 700}));
    EXPECT_EQ(R(screen, CHROME_MAIN), (V{222, 10, 1048, 700}));
    // The tab band takes the top 30 units of the main rectangle: 10 + 30 = 40, and 700 - 30 = 670
    // remain.
    EXPECT_EQ(R(screen, CHROME_PANEL), (V{222, 40, 1048, 670}));
    // Header, footer, groove and area are inset 14 units on either side of the panel: 222 + 14 =
    // 236 and 1048 - 28 = 1020.
    EXPECT_EQ(R(screen, CHROME_HEADER), (V{236, 51, 1020, 24}));
    EXPECT_EQ(R(screen, CHROME_FOOTER), (V{236, 670, 1020, 28}));
    EXPECT_EQ(R(screen, CHROME_GROOVE), (V{236, 638, 1020, 28}));
    // The area fills what is left between header and groove with 6 units of air at both ends: 51 +
    // 24 + 6 = 81, and 638 - 6 - 81 = 551.
    EXPECT_EQ(R(screen, CHROME_AREA), (V{236, 81, 1020, 551}));
    EXPECT_FLOAT_EQ(screen->chrometabscale, 1020.0f / 560.0f);

    // Without the rail the main rectangle starts at the margin and is 1280 - 20 = 1260 wide.
    M_ComputeChrome(screen, 0);
    EXPECT_EQ(R(screen, CHROME_MAIN), (V{10, 10, 1260, 700}));
    // The default frame takes over the main rectangle as its free space, so it has to be placed
    // after the rectangles are computed.
    M_PlaceDefaultFrame(screen, Default());
    EXPECT_EQ(std::vector<int>(Default()->free, Default()->free + 4), (V{10, 10, 1260, 700}));
}

TEST_F(MenuChrome, TouchWidensTheBands)
{
    Cvar_Set("in_touch", "1");
    M_ComputeChrome(screen, 1);
    // The distance between the tops of panel and main is the height of the tab band: 40 with touch
    // input instead of 30. Footer and groove grow from 28 to 40.
    EXPECT_EQ(R(screen, CHROME_PANEL)[1] - R(screen, CHROME_MAIN)[1], 40);
    EXPECT_EQ(R(screen, CHROME_FOOTER)[3], 40);
    EXPECT_EQ(R(screen, CHROME_GROOVE)[3], 40);
}

TEST_F(MenuChrome, TinyWindowsKeepSizesAtZero)
{
    // The margins and the rail are wider than this window, so subtracting them without a limit
    // would give negative widths and heights.
    vid_size = {20, 10};
    M_ComputeChrome(screen, 1);
    // Walks the rectangle numbers from rail to area, which works because they are consecutive.
    // Elements 2 and 3 are width and height.
    for (int r = CHROME_RAIL; r <= CHROME_AREA; r++) {
        EXPECT_GE(R(screen, r)[2], 0) << r;
        EXPECT_GE(R(screen, r)[3], 0) << r;
    }
}

TEST_F(MenuChrome, FramesTheChromeClaims)
{
    screen->chrome = 1;
    M_ComputeChrome(screen, 1);
    MenuFrame f = {};
    int skip = 0;
    // cut names the frame that this one is carved from, claimed is the expected return value, and
    // skip the value expected in the out parameter.
    struct Case {
        const char *name, *cut;
        int claimed, skip;
        std::vector<int> rect;
    } cases[] = {
        {"topic", "", 1, 0, {222, 10, 1048, 30}},
        {"topic", "topicarea", 1, 0, {222, 10, 1048, 30}},
        {"topicarea", "", 1, 1, {222, 10, 0, 0}},
        {"side", "topicarea", 1, 1, {222, 10, 0, 0}},
        {"main", "", 1, 0, {236, 81, 1020, 551}},
        {"other", "", 0, 0, {5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        // The frame is renewed for each case but skip is not: "side" leaves 1 and "main" then
        // expects 0, so the call has to write it even when nothing is skipped.
        f = {};
        Com_strlcpy(f.name, c.name, sizeof(f.name));
        f.rect[0] = 5, f.rect[1] = 6, f.rect[2] = 7, f.rect[3] = 8;
        f.pad = 3;
        EXPECT_EQ(M_ChromeFrame(screen, &f, c.cut, 7, 8, &skip), c.claimed) << c.name;
        EXPECT_EQ(skip, c.skip) << c.name;
        EXPECT_EQ(std::vector<int>(f.rect, f.rect + 4), c.rect) << c.name;
        if (c.claimed) {
            EXPECT_EQ(f.pad, 0) << c.name;
        }
    }
    // Frames cut from "main" scale their size to the area before carving.
    MenuFrame *main = (MenuFrame *)Z_Malloc(sizeof(MenuFrame));
    Com_strlcpy(main->name, "main", sizeof(main->name));
    main->screen = screen;
    screen->frames[screen->numframes++] = main;
    f = {};
    Com_strlcpy(f.name, "left", sizeof(f.name));
    f.rect[2] = 280;
    // The return value 0 means the frame is not claimed, yet its size has been changed: ordinary
    // carving goes on with the scaled number.
    EXPECT_EQ(M_ChromeFrame(screen, &f, "main", 280, 0, &skip), 0);
    EXPECT_EQ(f.rect[2], 510);  // 280 x 1020 / 560
    f.rect[3] = 146;
    EXPECT_EQ(M_ChromeFrame(screen, &f, "main", 0, 146, &skip), 0);
    // The exact value is 275.5; the fraction is dropped.
    EXPECT_EQ(f.rect[3], 275);  // 146 x 551 / 292
}

TEST_F(MenuChrome, WhichMenusTakeTheChrome)
{
    EXPECT_TRUE(M_FileUsesChrome("topicmenu"));
    EXPECT_FALSE(M_FileUsesChrome("testmotd"));
    EXPECT_FALSE(M_FileUsesChrome("tabs"));
    EXPECT_FALSE(M_FileUsesChrome("missing"));
    // The page still has its topic frame, so this shows that the wide layout is a condition of its
    // own.
    Cvar_Set("menu_layout", "0");
    EXPECT_FALSE(M_FileUsesChrome("topicmenu"));
    EXPECT_EQ(M_RailIndex("Video"), 10);
    // 0 stands for a name the rail does not have, as against 10 for "Video".
    EXPECT_EQ(M_RailIndex("nowhere"), 0);
}

TEST_F(MenuChrome, NineTabsFallBackToTheSmallFont)
{
    MenuPage *page = Topic("tabs");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 9);
    for (int i = 0; i < 9; i++) {
        // The role is 16 plus the tab's number. Widget 0 is tab 9 and has role 25, widget 8 is tab
        // 1 and has role 17.
        EXPECT_EQ(page->widgets[i]->chromerole, 16 + 9 - i);
        EXPECT_TRUE(page->widgets[i]->flags & WF_BOLTED);
        labels[page->widgets[i]] = "Settings tabs!";
    }
    int lm = M_StringWidth("Settings tabs!", "medium"), ls = M_StringWidth("Settings tabs!", "small");
    // A medium tab is its label plus 28 with a gap of 4 after it, hence lm + 32. The row has 1048
    // - 28 = 1020 units for nine of them.
    ASSERT_GT(9 * (lm + 32), 1048 - 28);  // the medium labels do not fit
    M_LayoutChrome(page);
    // Taken from the end of the list because the page declares its tabs backwards. Index 6 is tab
    // 3, the one without a key.
    MenuWidget *first = page->widgets[8], *second = page->widgets[7], *current = page->widgets[6];
    EXPECT_EQ(first->chromerect[0], 236);
    EXPECT_EQ(first->chromerect[1], 12);
    EXPECT_EQ(first->chromerect[2], ls + 12);
    // The small font pads a label by 12 and keeps the gap of 4, so the second tab starts ls + 16
    // further on.
    EXPECT_EQ(second->chromerect[0], 236 + ls + 16);
    EXPECT_EQ(first->chromerect[3], 28);    // 38 minus 10 without touch input
    EXPECT_EQ(current->chromerect[3], 38);  // the tab without bindings is the current one

    for (int i = 0; i < 9; i++)
        labels[page->widgets[i]] = "T";
    // The font is chosen anew at each layout: nine one-letter tabs fit in medium, and the padding
    // goes back to 28.
    M_LayoutChrome(page);
    EXPECT_EQ(first->chromerect[2], M_StringWidth("T", "medium") + 28);
    // The layout leaves its result in chromerect; this call carries it over to the fields the
    // widget is placed by and marks the bolt position as valid.
    M_ApplyChromeRect(page, first);
    EXPECT_EQ(first->boltx, 236);
    EXPECT_EQ(first->width, first->chromerect[2]);
    EXPECT_EQ(first->boltvalid, 1);
}

TEST_F(MenuChrome, WideButtonsAndTheResumeButton)
{
    MenuPage *page = Topic("buttons");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 6);
    MenuWidget *help = page->widgets[0], *back = page->widgets[1], *game = page->widgets[2];
    MenuWidget *hidden = page->widgets[3], *header = page->widgets[4], *ticker = page->widgets[5];
    EXPECT_EQ(hidden->chromerole, CHROME_ROLE_HIDDEN);
    // Ten letters make this button wider than the minimum of 64, so its width shows the rule
    // itself: label plus 24.
    labels[back] = std::string(10, 'B');
    labels[help] = "H";
    labels[game] = "G";
    M_LayoutChrome(page);
    int backw = M_StringWidth(labels[back].c_str(), "medium") + 24;
    EXPECT_EQ(back->chromerect[0], 236 + 1020 - backw);  // the rightmost
    EXPECT_EQ(back->chromerect[1], 670);
    EXPECT_EQ(back->chromerect[3], 28);
    EXPECT_EQ(game->chromerect[0], CHROME_PARKED);  // no game: resume is hidden
    EXPECT_EQ(help->chromerect[2], 64);             // short labels take the minimum width
    // The buttons are set from right to left with 6 units between them. While resume is parked it
    // takes no space and help stands next to back.
    EXPECT_EQ(help->chromerect[0], 236 + 1020 - backw - 6 - 64);
    EXPECT_EQ(hidden->chromerect[0], CHROME_PARKED);
    // The header keeps its own size, 40 by 20, and is centred: 490 + 236 = 726 across and 2 + 51 =
    // 53 down.
    EXPECT_EQ(header->chromerect[0], (1020 - 40) / 2 + 236);
    EXPECT_EQ(header->chromerect[1], (24 - 20) / 2 + 51);
    EXPECT_EQ(ticker->chromerect[0], 236 + 8);
    // The ticker is inset 8 units at both ends, so it is 1020 - 16 = 1004 wide.
    EXPECT_EQ(ticker->chromerect[2], 1020 - 16);
    EXPECT_EQ(M_DrawChromeWidget(page, hidden, 0, 0), 1);

    cls.state = ca_active;
    // The places from the first pass are still stored, so a change of state shows after another
    // layout. Resume now takes a slot and help moves left to make room.
    M_LayoutChrome(page);
    EXPECT_EQ(game->chromerect[0], help->chromerect[0] + 64 + 6);  // between back and help
    EXPECT_NE(game->chromerect[0], CHROME_PARKED);
}

TEST_F(MenuChrome, FlatSlidersOnlyHorizontalAndWithoutPictures)
{
    MenuPage *page = Load("sliders", 1);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 4);
    MenuWidget *flat = page->widgets[0], *split = page->widgets[1];
    EXPECT_EQ(page->widgets[2]->width, 0);  // picture style: its pictures are missing here
    EXPECT_EQ(page->widgets[3]->width, 0);
    EXPECT_EQ(flat->width, 158);
    EXPECT_EQ(flat->height, 14);
    // The split is the distance from the left edge to the centre line. The bar's side needs 158
    // plus half a line of text plus 2, and the wider side decides.
    EXPECT_EQ(split->split, M_FontHeight(split->font) / 2 + 158 + 2);  // the bar is wider than the label
    // Both sides get the same room, which keeps the split in the middle of the widget.
    EXPECT_EQ(split->width, 2 * split->split);
    EXPECT_EQ(split->height, std::max(14, M_FontHeight(split->font)) + M_RowPadding(split));
    Cvar_Set("in_touch", "1");
    // The slider's height is settled when the page loads. A fresh screen is loaded after in_touch
    // changes, and there the bar is 22 high instead of 14.
    MenuScreen *other = M_NewScreen("other", 0, 0, 640, 480);
    M_LoadPageIntoFrame(other, other->frames[0], "sliders", 1);
    EXPECT_EQ(other->frames[0]->pages[0]->widgets[0]->height, 22);
    M_FreeScreen(other);
}

// Off the topic page "bolt" names a model part; with no model on the page nothing is bolted.
TEST_F(MenuChrome, BoltOffTheTopicPageTakesNoRole)
{
    // Set by hand instead of through Topic(), so the chrome is on while the default frame does not
    // have the name "topic".
    screen->chrome = 1;
    MenuPage *page = Load("plainbolt");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->widgets[0]->chromerole, 0);
    EXPECT_EQ(page->widgets[0]->flags & WF_BOLTED, 0u);
}

TEST_F(MenuChromeLabels, TabsAndWideButtonsShowTheImagesLabels)
{
    ASSERT_NE(m_image_labels, nullptr) << "connected when the menus start";
    MenuPage *page = Topic("imagetabs");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 4);
    MenuWidget *two = page->widgets[0], *video = page->widgets[1], *back = page->widgets[2], *help = page->widgets[3];
    // A label given in the page is used as it stands.
    EXPECT_STREQ(M_TabLabel(page, two), "Tab two");
    EXPECT_STREQ(M_TabLabel(page, video), "Video");  // named by its picture
    EXPECT_STREQ(M_WideButtonText(back), "Go on");
    EXPECT_STREQ(M_WideButtonText(help), "Help");  // no label: the role's text
    M_LayoutChrome(page);
    int lv = M_StringWidth("Video", "medium"), lt = M_StringWidth("Tab two", "medium");
    ASSERT_GT(lt, 0);
    EXPECT_EQ(video->chromerect[0], 236);  // null_tab1 comes first
    EXPECT_EQ(video->chromerect[2], lv + 28);
    // The first tab is lv + 28 wide and the gap is 4, hence lv + 32.
    EXPECT_EQ(two->chromerect[0], 236 + lv + 32);
    EXPECT_EQ(two->chromerect[2], lt + 28);
    EXPECT_EQ(back->chromerect[2], std::max(64, M_StringWidth("Go on", "medium") + 24));
    EXPECT_EQ(back->chromerect[0], 236 + 1020 - back->chromerect[2]);
}

TEST_F(MenuChrome, ZoomTrial)
{
    screen->chrome = 1;
    M_ComputeChrome(screen, 1);  // main 1048 x 700
    ASSERT_TRUE(M_Scaled2D());
    Cvar_Set("menu_zoompages", "1");
    // As large as the main rectangle, so the frame's size does not hold the zoom back and the
    // page's contents decide.
    MenuFrame *body = Body(1048, 700);
    struct Case {
        const char *page;
        float zoom;
    } cases[] = {{"zsmall", 2.0f}, {"zscroll", 1.0f}, {"zbroken", 1.0f}, {"zwide", 1.25f}, {"ztall", 1.0f}, {"nosuch", 1.0f}};
    for (const Case &c : cases) {
        // Taken before each trial because the count runs on from case to case. "zbroken" has an
        // unknown tag and "nosuch" has no file, and neither may raise it.
        int errors = RMF_ErrorCount();
        EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, body, c.page), c.zoom) << c.page;
        EXPECT_EQ(RMF_ErrorCount(), errors) << c.page << ": the trials' errors are not counted";
    }
    EXPECT_TRUE(MenuErrors::List().empty()) << "the real load reports them";
    // The chosen zoom is the one the page loads at; test loads stay at 1.
    ASSERT_TRUE(M_LoadPageIntoFrame(screen, body, "zsmall", 0));
    // A newly loaded page is appended, so the last one in the frame is the one just loaded.
    MenuPage *page = body->pages[body->numpages - 1];
    EXPECT_FLOAT_EQ(page->zoom, 2.0f);
    ASSERT_NE(page->zoomframe, nullptr);
    // At zoom 2 the page is laid out in half the frame's width: 1048 / 2 = 524.
    EXPECT_EQ(page->zoomframe->free[2], 524);
    // With 1 as the last argument the load counts as a test load: "zwide" gets no zoom frame,
    // although 1.25 was chosen for it above.
    ASSERT_TRUE(M_LoadPageIntoFrame(screen, body, "zwide", 1));
    EXPECT_EQ(body->pages[body->numpages - 1]->zoomframe, nullptr);

    // Each condition alone keeps the page at 1.
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, Body(786, 525, "big"), "zsmall"), 2.0f) << "three quarters of main";
    // The limit includes its own value: 1048 x 0.75 = 786 and 700 x 0.75 = 525 still zoom, one
    // unit less in either direction does not.
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, Body(785, 700, "narrow"), "zsmall"), 1.0f);
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, Body(1048, 524, "low"), "zsmall"), 1.0f);
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, Body(1048, 700, "topic"), "zsmall"), 1.0f);
    MenuFrame *claimed = Body(1048, 700, "claimed");
    claimed->chrome = 1;
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, claimed, "zsmall"), 1.0f);
    // The default frame gets the size that would qualify, so the refusal comes from its being the
    // default frame.
    Default()->free[2] = 1048, Default()->free[3] = 700;
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, Default(), "zsmall"), 1.0f);
    Cvar_Set("menu_zoompages", "0");
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, body, "zsmall"), 1.0f);
    // Each switch goes back before the next is tried. Otherwise two conditions would fail together
    // and the result would prove neither.
    Cvar_Set("menu_zoompages", "1");
    screen->chrome = 0;
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, body, "zsmall"), 1.0f);
    screen->chrome = 1;
    Cvar_Set("scr_aspect", "0");  // no scaled 2D
    EXPECT_FLOAT_EQ(RMF_ChooseZoom(screen, body, "zsmall"), 1.0f);
    // SetUp restores scr_aspect but does not touch this cvar, so the test has to switch it off
    // itself.
    Cvar_Set("menu_zoompages", "0");
}

std::map<std::string, int> lookups;
// The observer is a plain function without a context argument, so the tally has to live at file
// scope.
void CountLookup(const char *name) { lookups[name]++; }

// Counts occurrences by moving the search start one character on after each find, so overlapping
// ones count too.
int Count(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

// Opening a page reads its file once, though the rail, the chrome, the zoom trials and the page
// each look at it; a page refused (past its bound, or no page) is read and told once however often
// it is opened, until a file comes for it.
TEST_F(MenuChrome, APageIsReadOnceAnOpeningAndARefusedOneOnce)
{
    // Emptied before the observer is installed, so lookups from an earlier run cannot add to the
    // totals.
    lookups.clear();
    FS_SetLookupObserver(CountLookup);
    M_PushMenu("topicmenu", nullptr, 0);
    ASSERT_NE(M_TopScreen(), nullptr);
    EXPECT_TRUE(M_TopScreen()->hasrail && M_TopScreen()->chrome) << "the rail and the chrome looked at the page";
    EXPECT_EQ(lookups["menus/topicmenu.rmf"], 1);
    M_ForceMenuOff();

    screen->chrome = 1;
    M_ComputeChrome(screen, 1);
    Cvar_Set("menu_zoompages", "1");
    MenuFrame *body = Body(1048, 700);
    ASSERT_TRUE(M_LoadPageIntoFrame(screen, body, "zsmall", 0));
    EXPECT_FLOAT_EQ(body->pages[body->numpages - 1]->zoom, 2.0f);
    EXPECT_EQ(lookups["menus/zsmall.rmf"], 1) << "the trials and the page share one read";
    Cvar_Set("menu_zoompages", "0");

    const std::string hugeLine = "menus/huge.rmf: " + std::to_string((long long)RMF_FILE_BYTES_MAX + 1) +
                                 " bytes, more than the " + std::to_string(RMF_FILE_BYTES_MAX) +
                                 " it may have; not read\n";
    PrintCapture out;
    // The two names alternate for twenty openings, so remembering just the latest refusal would
    // not be enough: each would push out the other.
    for (int i = 0; i < 10; i++) {
        M_PushMenu("huge", nullptr, 0);
        M_PushMenu("notstm", nullptr, 0);
    }
    EXPECT_EQ(M_TopScreen(), nullptr);
    EXPECT_EQ(lookups["menus/huge.rmf"], 1);
    EXPECT_EQ(lookups["menus/notstm.rmf"], 1);
    EXPECT_EQ(Count(out.text(), hugeLine), 1) << out.text();
    int notStm = 0;
    // The refused page's error is counted by its text, which leaves other errors in the list out
    // of the total.
    for (const std::string &e : MenuErrors::List())
        notStm += e.find("File is not in STM format") != std::string::npos;
    EXPECT_EQ(notStm, 1);

    env->game->WriteFile("base/menus/new.rmf", rmf::Page("new"));  // a file comes for another name
    FS_DirCacheSync();
    // A new file elsewhere must not make the menus forget this refusal, so the count stays at 1.
    M_PushMenu("huge", nullptr, 0);
    EXPECT_EQ(lookups["menus/huge.rmf"], 1);
    env->game->WriteFile("base/menus/huge.rmf", rmf::Page("huge"));  // and one for this name
    // The refusal has to be dropped before the next opening; until then the menu would be turned
    // away without looking at the new file.
    AwaitRefusalForgotten("menus/huge.rmf");
    M_PushMenu("huge", nullptr, 0);
    // One lookup from the refusal and one for the page that came.
    EXPECT_EQ(lookups["menus/huge.rmf"], 2);
    EXPECT_NE(M_TopScreen(), nullptr) << "the page that came opens";
    M_ForceMenuOff();
    EXPECT_EQ(Count(out.text(), hugeLine), 1);
    // Without this the observer would go on counting in whatever test runs next.
    FS_SetLookupObserver(nullptr);
}

}  // namespace

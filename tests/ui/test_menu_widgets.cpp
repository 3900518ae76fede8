// The widget base (if-keywords, natural heights, key bindings, placement checks, bolted
// offsets, freeing) and the page layout (flow, floats, hbr blocks, rowcenter, fold, scroll).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "client/keys.h"
#include "menu_pages.h"
#include "menu_test_widget.h"
#include "tools/writers/menu_art_builder.h"

// Sizes at and past the int limits: each page loads, refused or clamped, and never hangs.
struct ExtremeSize {
    const char *page;
    // Whether loading the page must report "Object too wide to place". The test compares for
    // equality, so a report that is not expected fails as well.
    bool tooWide;
};
// A row's index becomes its page name, extreme0 and so on. Writing and testing both loop over the
// array's size, so a new row needs no other change.
static const ExtremeSize EXTREME_SIZES[] = {
    {"<blank 2147483647 10>", true},
    {"<blank -2147483648 10>", false},
    {"<blank 10 2147483647>", false},
    {"<blank 99999999999999999999 -99999999999999999999>", true},
    {"<blank 10 10 width 2147483647 height 2147483647>", true},
    {"<blank 10 10 border 2147483647 1 0xff0000ff>", true},
    {"<blank 10 10 border -2147483648 -2147483648 0xff0000ff>", false},
    {"<defaults border 2147483647 2147483647 0xff0000ff><blank 10 10>", true},
    {"<hbar 2147483647 -2147483648>", false},  // bars are not placed in the flow
    {"<stm resize 2147483647 -2147483648><blank 10 10>", false},
    {"<stm resize -2147483648 2147483647><blank 10 10>", true},  // a frame less than nothing wide
};

// Writes the pages for the tests below. Their sizes are picked to fit the 640 x 480 screen or the
// size a test asks for with Resize, so positions can be worked out by hand.
void WriteMenuPages(const TempTree &tree)
{
    rmf::WritePage(tree, "ifeq", "<blank 10 10 ifeq foo 1>");
    rmf::WritePage(tree, "ifne", "<blank 10 10 ifne foo 1>");
    rmf::WritePage(tree, "ifset", "<blank 10 10 ifset bits 31><blank 10 10 ifclr bits 33>");
    rmf::WritePage(tree, "heights", "<blank 10 12 height 5><blank 10 12 height 20>");
    rmf::WritePage(tree, "ckey", "<blank 10 10 ckey MOUSE1 flagc \"cmdA\" \"cmdB\">");
    rmf::WritePage(tree, "order", "<blank 10 10 key MOUSE1 A key any B key ENTER C>");
    // 65 bindings are one more than the 64 commands that come out of a single key press.
    std::string many = "<blank 10 10";
    for (int i = 0; i < 65; i++)
        many += " key any c" + std::to_string(i);
    rmf::WritePage(tree, "many", many + ">");
    rmf::WritePage(tree, "wide", "<blank 700 10><blank 10 10 align middle bogus 3>");
    // "medium" is a bitmap font with 12-unit lines.
    fnt::Font medium = fnt::Blocks(256, 10, 10);
    tree.WriteFile("base/pics/menus/fonts/font4.fnt", medium.Table());
    tree.WriteFile("base/pics/menus/fonts/font4.m32", medium.picture.Build());
    // 300 + 300 = 600 fits into 640, while a third blank would need 900 and has to wrap.
    rmf::WritePage(tree, "three", "<font type medium><blank 300 10><blank 300 10><blank 300 10>");
    rmf::WritePage(tree, "float", "<left><blank 100 10><right><blank 100 10>");
    rmf::WritePage(tree, "blocks",
                   "<blank 50 50><hbr><left><blank 100 10><br><blank 100 10><br><blank 100 10>"
                   "<right><blank 100 10><br><blank 100 10>");
    rmf::WritePage(tree, "rowc", "<blank 100 10 rowcenter><blank 200 10 rowcenter>");
    // Four blanks of 100 fill a screen 400 high exactly, so the text after them is where the
    // second column has to begin. The nofold page adds one blank wider than half of 640.
    std::string fold = "<columns 2>";
    for (int i = 0; i < 4; i++)
        fold += "<blank 200 100><br>";
    fold += "mid<br>";
    for (int i = 0; i < 5; i++)
        fold += "<blank 200 100><br>";
    rmf::WritePage(tree, "fold", fold);
    rmf::WritePage(tree, "nofold", fold + "<blank 400 10>");
    for (size_t i = 0; i < std::size(EXTREME_SIZES); i++)
        rmf::WritePage(tree, "extreme" + std::to_string(i), EXTREME_SIZES[i].page);
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

class MenuWidgets : public MenuPages {
protected:
    // A screen of another size in place of the 640 x 480 one.
    void Resize(int w, int h)
    {
        // The tests load their page again after each call and use no page or widget pointer from
        // before it, since those belong to the screen freed here.
        M_FreeScreen(screen);
        screen = M_NewScreen("test", 0, 0, w, h);
    }
    // Gives the positions in the order the widgets were declared, so one comparison covers both
    // count and layout.
    std::vector<std::pair<int, int>> Positions(MenuPage *page)
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < page->numwidgets; i++)
            out.push_back({page->widgets[i]->x, page->widgets[i]->y});
        return out;
    }
};

TEST_F(MenuWidgets, IfKeywordsDecideVisibility)
{
    struct Case {
        const char *page, *cvar, *value;
        int widgets;
    };
    const Case cases[] = {
        {"ifeq", "foo", "0", 0},          {"ifeq", "foo", "1", 1},   {"ifne", "foo", "0", 1},
        {"ifne", "foo", "2", 1},          {"ifne", "foo", "1", 0},
        {"ifset", "bits", "2147483648", 2},  // bit 31 set, and bit 33 is bit 1: clear
        {"ifset", "bits", "2", 0},          // bit 31 clear; bit 1 set so ifclr fails
        {"ifset", "bits", "1e30", 1},       // out of range: taken as 0, only ifclr holds
    };
    for (const Case &c : cases) {
        // The cvar has to be set before the load: a widget whose condition fails is left out of
        // the page, so the widget count shows the result.
        Cvar_Set(c.cvar, c.value);
        MenuPage *page = Load(c.page);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->numwidgets, c.widgets) << c.page << " " << c.value;
        // Gives the next case a new screen, so that it does not meet the page loaded under the
        // previous value.
        Resize(640, 480);
    }
}

TEST_F(MenuWidgets, HeightOnlyRaisesTheNaturalHeight)
{
    MenuPage *page = Load("heights");
    ASSERT_EQ(page->numwidgets, 2);
    // The blank is 12 high by nature. Asking for 5 changes nothing, asking for 20 raises it.
    EXPECT_EQ(page->widgets[0]->height, 12);
    EXPECT_EQ(page->widgets[1]->height, 20);
}

TEST_F(MenuWidgets, ConditionalKeyRunsTheElseCommandWhileItsCvarIsSet)
{
    MenuPage *page = Load("ckey");
    ASSERT_EQ(page->numwidgets, 1);
    MenuWidget *w = page->widgets[0];
    EXPECT_TRUE(w->flags & WF_ACTIVE);
    // Nothing in this test has set flagc so far, so loading the page must have created it, with
    // the value "0".
    ASSERT_NE(Cvar_FindVar("flagc"), nullptr);
    EXPECT_STREQ(Cvar_VariableString("flagc"), "0");
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_MOUSE1), 1);
    EXPECT_EQ(Queue(), std::vector<std::string>{"cmdA"});
    // Without this the second command would be dropped, as a key runs its bindings only while the
    // queue is empty.
    M_ClearCommandQueue();
    Cvar_Set("flagc", "1");
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    EXPECT_EQ(Queue(), std::vector<std::string>{"cmdB"});
    M_ClearCommandQueue();
    // The page binds only MOUSE1, so another key returns 0.
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_ENTER), 0);
}

TEST_F(MenuWidgets, BindingsRunOldestFirstAndOnlyWhileTheQueueIsEmpty)
{
    MenuPage *page = Load("order");
    MenuWidget *w = page->widgets[0];
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    // The click matches both its own binding and the one for any key, and they run in the order of
    // the page. The binding for ENTER does not match.
    EXPECT_EQ(Queue(), (std::vector<std::string>{"A", "B"}));
    // Another command still waits: this key's commands are dropped.
    M_WidgetKeyEvent(page, w, K_ENTER);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"A", "B"}));
    // The next page's bindings need an empty queue to run.
    M_ClearCommandQueue();

    page = Load("many");
    M_WidgetKeyEvent(page, page->widgets[0], K_MOUSE1);
    std::vector<std::string> q = Queue();
    ASSERT_EQ(q.size(), 64u);
    EXPECT_EQ(q.front(), "c1");  // the first declared of 65 never runs
    EXPECT_EQ(q.back(), "c64");
}

TEST_F(MenuWidgets, PlacementChecks)
{
    MenuPage *page = Load("wide");
    // The two are the 10-wide blank and the text "3". The blank of 700 is wider than the page and
    // is not kept, so widgets[0] is the second blank of the source.
    ASSERT_EQ(page->numwidgets, 2);
    EXPECT_TRUE(MenuErrors::Has("Object too wide to place"));
    EXPECT_TRUE(MenuErrors::Has("Invalid align parameter"));
    // After an invalid align value the widget keeps the left alignment and stays on the page.
    EXPECT_EQ(page->widgets[0]->align, M_ALIGN_LEFT);
    // "bogus" ends the keywords; "3" is then read as inline text.
    EXPECT_TRUE(MenuErrors::Has("Unrecognised blank keyword"));
    EXPECT_STREQ(page->widgets[1]->text, "3");
}

TEST_F(MenuWidgets, SizesAtTheIntLimitsAreClampedOrRefused)
{
    for (size_t i = 0; i < std::size(EXTREME_SIZES); i++) {
        const ExtremeSize &c = EXTREME_SIZES[i];
        // Messages pile up over the loads, so without this an earlier row's "too wide" would count
        // for the next one.
        MenuErrors::List().clear();
        Resize(640, 480);
        MenuPage *page = Load(("extreme" + std::to_string(i)).c_str());
        ASSERT_NE(page, nullptr) << c.page;
        EXPECT_EQ(MenuErrors::Has("Object too wide to place"), c.tooWide) << c.page;
        // A refused widget is not in the list, so this loop may have nothing to check. Sizes can
        // be negative, hence the absolute values.
        for (int k = 0; k < page->numwidgets; k++) {
            MenuWidget *w = page->widgets[k];
            EXPECT_LE(std::abs(M_WidgetWidth(w)), M_EXTENT_MAX) << c.page;
            EXPECT_LE(std::abs(M_WidgetHeight(w)), M_EXTENT_MAX) << c.page;
        }
        // The rows with stm resize give extreme numbers to the frame and not to a widget, so its
        // four rect values are held to a limit as well.
        for (int k = 0; k < 4; k++)
            EXPECT_LE(std::abs(Default()->rect[k]), 2 * M_SIZE_MAX) << c.page;
    }
}

TEST_F(MenuWidgets, ClassOperationsAndBoltedOffsets)
{
    MenuPage *page = Load("three");
    // A parser made by hand with just the page and screen set, which lets widgets be built without
    // a page file.
    RmfParser parser = {};
    parser.page = page;
    parser.screen = screen;
    ProbeLog::Calls().clear();
    MenuWidget *w = MakeProbe(&parser, 20, 10, "bolted align center");
    ASSERT_NE(w, nullptr);
    // "center" does not show up as a keyword of its own because align takes it as its value. The
    // class hears of the placement after the last keyword.
    EXPECT_EQ(ProbeLog::Calls(), (std::vector<std::string>{"parse bolted", "parse align", "placed"}));
    // Centring moves the widget back by half its size: 20 / 2 = 10 across and 10 / 2 = 5 down.
    EXPECT_EQ(w->xoff, -10);
    EXPECT_EQ(w->yoff, -5);
    EXPECT_TRUE(w->flags & WF_BOLTED);
    // With scale 2 the offsets double; an odd size rounds towards minus infinity.
    w = MakeProbe(&parser, 21, 10, "bolted align center");
    // Half of -21 is -10.5. Plain integer division would give -10, so -11 shows the rounding
    // downwards.
    EXPECT_EQ(w->xoff, -11);
    // Built step by step, because scale and size have to be set before M_PlaceWidget works out the
    // offsets from them: 20 * 2 / 2 = 20 and 10 * 2 / 2 = 10.
    MenuWidget *sized = M_AllocWidget(&parser, &probe_class, 0);
    sized->typedata = Z_Malloc(sizeof(ProbeData));
    sized->scale = 2;
    sized->width = 20;
    sized->height = 10;
    sized->flags |= WF_BOLTED;
    sized->align = M_ALIGN_CENTRE;
    M_PlaceWidget(&parser, sized);
    EXPECT_EQ(sized->xoff, -20);
    EXPECT_EQ(sized->yoff, -10);
    ProbeLog::Calls().clear();
    EXPECT_EQ(MakeProbe(&parser, 10, 10, "reject"), nullptr);
    // The refusal comes at placement, and the widget is freed there and then, so the caller gets
    // null and has nothing to release.
    EXPECT_EQ(ProbeLog::Calls(), (std::vector<std::string>{"parse reject", "placed", "free"}));
}

TEST_F(MenuWidgets, FreeingAPageLeavesNoManagerReferences)
{
    MenuPage *page = Load("three");
    // Four places outside the page point at its widgets. Freeing the page must reset each of them,
    // or the next event or frame would use freed memory.
    menus.capture = page->widgets[0];
    menus.tipwidget = page->widgets[1];
    menus.hoverwidget = page->widgets[2];
    screen->selections[1] = page->widgets[1];
    // Takes the page out of its frame before it is freed by hand, so that freeing the screen later
    // does not free it a second time.
    Default()->numpages = 0;
    M_FreePage(page);
    EXPECT_EQ(menus.capture, nullptr);
    EXPECT_EQ(menus.tipwidget, nullptr);
    EXPECT_EQ(menus.hoverwidget, nullptr);
    EXPECT_EQ(screen->selections[1], nullptr);
}

TEST_F(MenuWidgets, FlowFillsRowsAndWraps)
{
    MenuPage *page = Load("three");
    ASSERT_EQ(M_PageLineHeight(page), 12);
    // The second row starts at 12 and not at 10: a line is at least as high as the font's, even
    // when its widgets are lower.
    EXPECT_EQ(Positions(page), (std::vector<std::pair<int, int>>{{0, 0}, {300, 0}, {0, 12}}));
}

TEST_F(MenuWidgets, FloatsAndBlocks)
{
    // A right float ends at the page edge: 640 - 100 = 540. It shares the row with the left one.
    EXPECT_EQ(Positions(Load("float")), (std::vector<std::pair<int, int>>{{0, 0}, {540, 0}}));
    Resize(640, 480);
    // The right block starts at the hbr mark, beside the left block.
    EXPECT_EQ(Positions(Load("blocks")), (std::vector<std::pair<int, int>>{
                                             {0, 0}, {0, 50}, {0, 60}, {0, 70}, {540, 50}, {540, 60}}));
}

TEST_F(MenuWidgets, RowcenterGroupsAreCentred)
{
    Resize(600, 480);
    // The two widgets are centred as one group: 100 + 200 = 300 leaves 300 free, so the first
    // starts at 150 and the second at 150 + 100 = 250.
    EXPECT_EQ(Positions(Load("rowc")), (std::vector<std::pair<int, int>>{{150, 0}, {250, 0}}));
}

TEST_F(MenuWidgets, TwoColumnFold)
{
    Resize(640, 400);
    MenuPage *page = Load("fold");
    ASSERT_EQ(page->numwidgets, 10);
    // The inline text is one line high, and this height runs through the sums below. It is asked
    // for instead of written as a number, as these pages name no font.
    int L = M_PageLineHeight(page);
    MenuWidget *mid = page->widgets[4];
    EXPECT_EQ(mid->cls, &m_text_class);
    EXPECT_EQ(mid->x, 320);  // the cut falls at the inline text and it opens the right column
    EXPECT_EQ(mid->y, 0);
    EXPECT_EQ(page->widgets[3]->x, 0);
    EXPECT_EQ(page->widgets[3]->y, 300);
    EXPECT_EQ(page->widgets[9]->x, 320);
    // In the right column the text takes L, then five blanks of 100 follow. The last starts at L +
    // 400 and ends at L + 500, which is also the height of the content.
    EXPECT_EQ(page->widgets[9]->y, 400 + L);
    EXPECT_EQ(page->contentheight, 500 + L);

    Resize(640, 400);
    page = Load("nofold");
    EXPECT_EQ(page->widgets[9]->x, 0);  // a 400-wide widget keeps the page in one column
    // In one column there are eight blanks and the text above this widget: 8 * 100 + L.
    EXPECT_EQ(page->widgets[9]->y, 800 + L);
}

TEST_F(MenuWidgets, ScrollStaysInRange)
{
    Resize(640, 400);
    MenuPage *page = Load("fold");
    // The page can scroll by what does not fit: 500 + L of content on a screen of 400 leaves 100 +
    // L.
    int max = page->contentheight - 400;
    page->scroll = 100000;
    M_ClampScroll(page);
    EXPECT_EQ(page->scroll, max);
    page->scroll = -5;
    M_ClampScroll(page);
    EXPECT_EQ(page->scroll, 0);
    // This page is shorter than the screen, so 0 is the one position allowed and the 30 must be
    // taken back.
    Resize(640, 480);
    page = Load("three");
    page->scroll = 30;
    M_ClampScroll(page);
    EXPECT_EQ(page->scroll, 0);
}

}  // namespace

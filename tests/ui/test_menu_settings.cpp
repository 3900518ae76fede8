// The settings widgets: list (modes, stepping, sources, latched rows), slider (steps, clamping,
// keys, drags, pictures), hbar, vbar, hr, ticker, popup and setkey.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/vid.h"
#include "menu_canvas.h"
#include "menu_pages.h"
#include "core/sp.h"
#include "tools/writers/menu_art_builder.h"
#include "tools/writers/sp_builder.h"
#include "support/process.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rows.h"

// Lays out the fonts, pictures, pages, string packages and settings tables, then checks the
// settings widgets built from them. A typical test sets a cvar, loads a page, sends a widget a key
// or a drag and reads the cvar back; drawing goes to a software canvas whose pixels are inspected.
// The key widget works through menus.capture, the key bindings and the command queue, and the
// table tests turn text files into page markup. Cvars, bindings, the connection state and the
// screen are shared, so the fixtures put back what would leak into the next test.
void WriteMenuPages(const TempTree &tree)
{
    for (const char *f : {"font1", "font4"}) {
        fnt::Font font = fnt::Blocks(256, 10, 10);
        tree.WriteFile(std::string("base/pics/menus/fonts/") + f + ".fnt", font.Table());
        tree.WriteFile(std::string("base/pics/menus/fonts/") + f + ".m32", font.picture.Build());
    }
    rmf::WritePage(tree, "bits", "<list off,on cvar lbits bitmask 35>");  // bit 35 is bit 3
    rmf::WritePage(tree, "number", "<list a,b,c cvar lnum>");
    rmf::WritePage(tree, "match", "<list low,high match lo,hi cvar lmatch>");
    rmf::WritePage(tree, "mismatch", "<list a,b match x cvar lmm>");
    // The second list names a folder that holds nothing, to show that a list without items is not
    // placed.
    rmf::WritePage(tree, "files",
                   "<list x files cfgs * cfg><list \"\" files nothing * cfg>");
    rmf::WritePage(tree, "latched", "<list a,b cvar llatch key mouse1 ran>");
    rmf::WritePage(tree, "vid", "<list \"\" vidmodes>");
    rmf::WritePage(tree, "split", "<list a,b,c cvar lsplit split 100 atext L>");
    tree.WriteFile("base/cfgs/alpha.cfg", "x");
    tree.WriteFile("base/cfgs/beta.cfg", "x");
    // One file sits inside a pak and two lie loose on disk, so the listing has to merge both
    // sources.
    tree.WritePak("base/pak0.pak", PakBuilder().Add("cfgs/delta.cfg", "x"));

    // The first three leave the step to be worked out from the range; the fourth gives its own.
    rmf::WritePage(tree, "steps",
                   "<slider cvar s100 min 0 max 100><slider cvar s1 max 1><slider cvar s2 max 2>"
                   "<slider cvar sgiven max 2 step 0.5>");
    // The blank behind the slider shows that dropping one widget leaves the rest of the page in
    // place.
    rmf::WritePage(tree, "badrange", "<slider cvar sbad min 5 max 1><blank 4 4>");
    rmf::WritePage(tree, "clamp", "<slider cvar sclamp max 1>");
    rmf::WritePage(tree, "vertical", "<slider cvar svert min 0.5 max 1 vertical>");
    rmf::WritePage(tree, "horizontal", "<slider cvar shor min 0 max 10>");
    // One page with the four ways a step can be written: a slider's number, a list index, a list's
    // match word and a single bit.
    rmf::WritePage(tree, "stepped",
                   "<slider cvar sstep min 0 max 10><list a,b,c cvar lstep><list x,y,z match x,y,z cvar lstepm>"
                   "<list off,on cvar lstepb bitmask 3>");
    // Each part has its own solid colour, so one pixel tells which part was drawn there: blue is
    // the track, green the thumb, red the cap. The sizes matter too, since the tests compute
    // slider lengths from 100 for the bar, 10 for the thumb and 5 for a cap.
    tree.WriteFile("base/pics/menus/misc/barv.m32", m32::Solid(10, 100, 0, 0, 200).Build());
    tree.WriteFile("base/pics/menus/misc/buttonv.m32", m32::Solid(10, 10, 0, 200, 0).Build());
    tree.WriteFile("base/pics/menus/misc/capv.m32", m32::Solid(10, 5, 200, 0, 0).Build());
    tree.WriteFile("base/pics/menus/misc/bar.m32", m32::Solid(100, 10, 0, 0, 200).Build());
    tree.WriteFile("base/pics/menus/misc/button.m32", m32::Solid(10, 10, 0, 200, 0).Build());
    tree.WriteFile("base/pics/menus/misc/cap.m32", m32::Solid(5, 10, 200, 0, 0).Build());
    // Alpha 0 makes this frame clear, so the fill drawn under it can be seen.
    tree.WriteFile("base/pics/menus/misc/frame.m32", m32::Solid(100, 10, 0, 0, 0, 0).Build());
    // Its width of 16 is the strip the scroll bar reserves at the right edge of the page.
    tree.WriteFile("base/pics/menus/misc/vend.m32", m32::Solid(16, 16, 50, 50, 50).Build());

    // misc/missing is not written anywhere, so the second bar cannot be built.
    rmf::WritePage(tree, "hbars",
                   "<hbar 200 8 cvar hb><hbar misc/bar misc/missing><hbar misc/frame misc/cap cvar hb>"
                   "<hbar 50 4 cvar hb invisible>");
    rmf::WritePage(tree, "vbar", "<vbar><blank 100 300>");
    rmf::WritePage(tree, "hr", "<tint red 0xff0000ff><blank 4 4><hr width 100 line 2 tint red height 20>x");
    rmf::WritePage(tree, "ticker", "<ticker Hello delay 2 speed 3>");
    rmf::WritePage(tree, "popups", "<popup a,bb,ccc><popup d,e>");
    rmf::WritePage(tree, "setkey", "<setkey +sk atext Fire>");
    rmf::WritePage(tree, "padkey", "<setkey +pk pad>");
    rmf::WritePage(tree, "talign", "<setkey +sk talign middle>");
    // Only the key A gets a text; another key has to fall back to its plain name.
    tree.WriteFile("base/strip/keynames.sp",
                   SpBuilder().Id(7).Reference("KEY").Entry(0).EntryRef("A").Text("ENGLISH", "Alpha key").Build());
    tree.WriteFile("base/strip/menunone.sp", SpBuilder().Id(8).Reference("MENU").Entry(0).EntryRef("DVSET_PG_K_NONE")
                                                 .Text("ENGLISH", "(none)").Build());

    // The lines cover the parser's rules one by one: blanks around the bars, a carriage return, an
    // option after the texts, a required cvar, an unknown row kind, a note with one text too few,
    // rows for one platform only, and a last line without a bar or a newline.
    tree.WriteFile("base/tables/two.txt",
                   "# two sections\n"
                   "  section | Video | \xd0\x92\xd0\xb8\xd0\xb4\xd0\xb5\xd0\xbe\r\n"
                   "list|t_mode|0,1|Off,On|\xd0\x92\xd1\x8b\xd0\xba\xd0\xbb,\xd0\x92\xd0\xba\xd0\xbb|Mode|"
                   "\xd0\xa0\xd0\xb5\xd0\xb6\xd0\xb8\xd0\xbc|tip=Pick \"one\"/\xd0\x94\xd0\xb0\n"
                   "\n"
                   "section|Audio|Zvuk\n"
                   "list|t_sound|0,1|Off,On|Off,On|Sound|Zvuk\n"
                   "slider|t_volume|0|1|0.1|Volume|Gromkost|stage\n"
                   "value|t_value|Value|Znachenie|requires=t_nosuch\n"
                   "bogus|x\n"
                   "note|short\n"
                   "rmf|<blank 4 4>|mobile\n"
                   "rmf|<blank 5 5>|pc\n"
                   "rmf <blank 6 6>");
    // The middle section is empty on purpose: it must get no tab while the third keeps its number
    // 2.
    tree.WriteFile("base/tables/tabs.txt",
                   "section|First|Pervyi\nbutton|cmd_a|A|A\n"
                   "section|Empty|Pusto\n"
                   "section|Third|Tretii\nbutton|cmd_c|C|C\n");
    rmf::WritePage(tree, "table", "<dvtable tables/two.txt>");
    rmf::WritePage(tree, "tabbed", "<dvtable tables/tabs.txt tabs t_tab>");
    // The first file does not exist and the second path climbs out of the game folder; both have
    // to end in the same error.
    rmf::WritePage(tree, "notable", "<dvtable tables/none.txt><dvtable ../outside.txt>");
    tree.WriteFile("base/tables/self.txt", "rmf|<dvtable tables/self.txt>\n");
    rmf::WritePage(tree, "selftable", "<dvtable tables/self.txt>");
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

// Adds to the page fixture a way to change the screen size, access to a list's data and a canvas
// to read pixels from.
class MenuSettings : public MenuPages {
protected:
    // Tests set the connection state and the drawing flag directly. Left as they are, a latched
    // widget in a later test would be locked from the start.
    void TearDown() override
    {
        cls.state = ca_disconnected;
        menus.drawing = 0;
        MenuPages::TearDown();
    }
    // Replaces the test screen. Pages and widgets loaded before the call belong to the old screen
    // and must not be used after it, so callers load again.
    void Resize(int w, int h)
    {
        M_FreeScreen(screen);
        screen = M_NewScreen("test", 0, 0, w, h);
    }
    // The cast is not checked; it holds only for a widget of the list class.
    static MenuList *ListOf(MenuWidget *w) { return (MenuList *)w->typedata; }
    static std::vector<std::string> Items(MenuWidget *w)
    {
        MenuList *l = ListOf(w);
        return std::vector<std::string>(l->items, l->items + l->numitems);
    }
    // Draws one widget on a fresh canvas of the page's size.
    void DrawOn(MenuPage *page, MenuWidget *w, int x, int y)
    {
        // Starting a new frame for each draw keeps the pixels of an earlier one out of the counts.
        M_SoftBeginFrame(640, 480);
        w->cls->draw(page, w, x, y);
    }
    // Rows of column x that hold the colour.
    static std::vector<int> RowsOf(int x, uint32_t colour)
    {
        std::vector<int> rows;
        for (int y = 0; y < m_canvas.height; y++)
            if (CanvasPixel(x, y) == colour)
                rows.push_back(y);
        return rows;
    }
};

// ---------------------------------------------------------------- list

TEST_F(MenuSettings, ListIndexModes)
{
    struct Case {
        const char *page, *cvar, *value;
        int index;
        int stepTo;            // the index after one step forward
        const char *written;   // the cvar after that step
    };
    // A value that matches no entry counts as index 0, and matching ignores case, so "HI" is index
    // 1. For -8 the low bits are 1000, so bit 3 is set; clearing it takes away 8 and gives -16.
    const Case cases[] = {
        {"bits", "lbits", "5", 0, 1, "13"},           // bit 3 of 5 is clear; setting it gives 13
        {"bits", "lbits", "-8", 1, 0, "-16"},         // a negative value keeps its bits
        {"number", "lnum", "7", 2, 0, "0"},           // lowered to the last item, then wraps
        {"number", "lnum", "-4", 0, 1, "1"},
        {"match", "lmatch", "nothing", 0, 1, "hi"},
        {"match", "lmatch", "HI", 1, 0, "lo"},
    };
    for (const Case &c : cases) {
        Cvar_Set(c.cvar, c.value);
        MenuPage *page = Load(c.page, 1);  // test mode: the load leaves the cvar alone
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->numwidgets, 1);
        MenuWidget *w = page->widgets[0];
        EXPECT_EQ(M_ListIndex(w), c.index) << c.page << " " << c.value;
        M_WidgetKeyEvent(page, w, M_K_RIGHTARROW);
        EXPECT_EQ(M_ListIndex(w), c.stepTo) << c.page << " " << c.value;
        EXPECT_STREQ(Cvar_VariableString(c.cvar), c.written) << c.page << " " << c.value;
        // A fresh screen for each case, since the same page is loaded several times.
        Resize(640, 480);
    }
}

TEST_F(MenuSettings, ListLoadWritesTheIndexBackAndStepsWrap)
{
    // Outside test mode the load itself corrects the cvar: 7 is past the last of three items and
    // becomes 2.
    Cvar_Set("lnum", "7");
    MenuPage *page = Load("number");
    MenuWidget *w = page->widgets[0];
    EXPECT_STREQ(Cvar_VariableString("lnum"), "2");
    EXPECT_EQ(w->width, M_StringWidth("c", w->font));
    // The left arrow and the second mouse button both step back, so 2 goes to 1 and then 0; one
    // more step wraps round to 2.
    M_WidgetKeyEvent(page, w, K_LEFTARROW);
    M_WidgetKeyEvent(page, w, M_K_MOUSE2);
    EXPECT_STREQ(Cvar_VariableString("lnum"), "0");
    M_WidgetKeyEvent(page, w, M_K_MOUSE2);
    EXPECT_STREQ(Cvar_VariableString("lnum"), "2");
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_ENTER), 0);  // no step and no binding of its own
}

TEST_F(MenuSettings, ListMatchCountMismatchIsReportedAndKept)
{
    MenuPage *page = Load("mismatch");
    ASSERT_EQ(page->numwidgets, 1);
    EXPECT_TRUE(MenuErrors::Has("Different number of match parameters to list parameters"));
    // The error does not remove the list, which now has two items and one match. Code that reads
    // the matches must go by nummatches, not by numitems.
    EXPECT_EQ(ListOf(page->widgets[0])->nummatches, 1);
}

TEST_F(MenuSettings, ListFileSource)
{
    MenuPage *page = Load("files");
    ASSERT_EQ(page->numwidgets, 1);  // the empty listing is not placed
    // The folder is dropped and the extension cut; a file inside a pak is upper-cased whole.
    std::vector<std::string> items = Items(page->widgets[0]);
    // The order of the listing is not part of the check, so the names are sorted; capitals come
    // first.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"DELTA", "alpha", "beta"}));
    MenuList *l = ListOf(page->widgets[0]);
    // A list built from files also gets one match value for each file.
    EXPECT_EQ(l->nummatches, 3);
}

TEST_F(MenuSettings, LatchedListIsDimmedAndDeaf)
{
    // A latched cvar cannot change while connected, so the widget has to ignore input then. The
    // test sets the connection state itself and needs no server.
    Cvar_GetInternal("llatch", "0", CVAR_LATCH);
    MenuPage *page = Load("latched");
    MenuWidget *w = page->widgets[0];
    cls.state = ca_connected;
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_MOUSE1), 0);
    EXPECT_TRUE(Queue().empty());  // not even the key binding runs
    EXPECT_EQ(M_ListIndex(w), 0);
    // With a white tint the lowest colour byte shows the alpha directly, because the canvas behind
    // the text is black.
    w->tint = 0xFFFFFFFFu;
    DrawOn(page, w, 0, 0);
    uint32_t brightest = 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++)
            brightest = std::max(brightest, CanvasPixel(x, y) & 0xFFu);
    EXPECT_GT(brightest, 0u);
    EXPECT_LE(brightest, 0x60u);  // white at alpha 0x60 over black
    // Leaving the connection is enough to unlock the widget: the same click now returns 1 and runs
    // its binding.
    cls.state = ca_disconnected;
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_MOUSE1), 1);
    EXPECT_EQ(Queue(), std::vector<std::string>{"ran"});
}

TEST_F(MenuSettings, VidModesAddTheWindowSizeOnceUnlessAsked)
{
    vid_size = {640, 480};
    // -2 asks for the listed modes alone. With 0 the window's own size must show up exactly once,
    // whether or not a listed mode already has it.
    Cvar_Set("r_mode", "-2");
    std::vector<std::string> only = Items(Load("vid")->widgets[0]);
    Resize(640, 480);
    Cvar_Set("r_mode", "0");
    std::vector<std::string> with = Items(Load("vid")->widgets[0]);
    int listed = 0;
    for (const std::string &m : only)
        listed += m == "640x480";
    int shown = 0;
    for (const std::string &m : with)
        shown += m == "640x480";
    EXPECT_EQ(shown, 1);
    // The list grows by one only if 640x480 was missing from the plain list.
    EXPECT_EQ(with.size(), only.size() + (listed ? 0 : 1));
}

TEST_F(MenuSettings, SplitListClickHalves)
{
    Cvar_Set("lsplit", "1");
    MenuPage *page = Load("split");
    MenuWidget *w = page->widgets[0];
    ASSERT_EQ(w->split, 100);
    EXPECT_EQ(w->width, 200);
    // The click position is measured from where the list was last drawn. Nothing has drawn it in
    // this test, so the position is set by hand.
    ListOf(w)->drawx = 0;
    int left = w->split + M_FontHeight(w->font) / 2 + 2;  // where the value area starts
    // The value starts at 1. A click in the left half of the value area steps back to 0; one on
    // the label, left of that area, steps forward to 1, and one near the right end steps forward
    // to 2.
    struct Click {
        float x;
        const char *after;
    } clicks[] = {{(float)left + 1, "0"}, {(float)left - 10, "1"}, {190, "2"}};
    for (const Click &c : clicks) {
        menus.pointerx = c.x;
        M_WidgetKeyEvent(page, w, K_MOUSE1);
        EXPECT_STREQ(Cvar_VariableString("lsplit"), c.after) << c.x;
    }
}

// ---------------------------------------------------------------- slider

TEST_F(MenuSettings, SliderStepRules)
{
    Cvar_Set("s100", "50");
    Cvar_Set("s1", "0.5");
    Cvar_Set("s2", "1");
    Cvar_Set("sgiven", "1");
    MenuPage *page = Load("steps");
    // Ranges of 1 and 2 step by 0.05 and a range of 100 by 1, so 50 becomes 51 and 0.5 becomes
    // 0.55. A step written on the page wins over this: 1 becomes 1.5.
    ASSERT_EQ(page->numwidgets, 4);
    const char *cvars[] = {"s100", "s1", "s2", "sgiven"};
    const float after[] = {51, 0.55f, 1.05f, 1.5f};
    for (int i = 0; i < 4; i++) {
        M_WidgetKeyEvent(page, page->widgets[i], M_K_RIGHTARROW);
        EXPECT_FLOAT_EQ(Cvar_VariableValue(cvars[i]), after[i]) << cvars[i];
    }
    // A horizontal slider leaves the up and down keys alone, so the value stays at 51.
    M_WidgetKeyEvent(page, page->widgets[0], K_UPARROW);  // not this slider's direction
    EXPECT_FLOAT_EQ(Cvar_VariableValue("s100"), 51);
}

TEST_F(MenuSettings, SliderWithMinAboveMaxIsRemoved)
{
    MenuPage *page = Load("badrange");
    ASSERT_EQ(page->numwidgets, 1);
    EXPECT_STREQ(page->widgets[0]->cls->name, "blank");
    EXPECT_TRUE(MenuErrors::Has("slider: Cleanup : min > max"));
}

TEST_F(MenuSettings, SliderClampsOnLoadButNotInTestMode)
{
    // 7 lies above the maximum of 1. Test mode must not write cvars, so it survives the first load
    // and is clamped to 1 by the second.
    Cvar_Set("sclamp", "7");
    Load("clamp", 1);
    EXPECT_STREQ(Cvar_VariableString("sclamp"), "7");
    Resize(640, 480);
    Load("clamp");
    EXPECT_STREQ(Cvar_VariableString("sclamp"), "1");
}

TEST_F(MenuSettings, VerticalSliderPutsTheMaximumAtTheTop)
{
    MenuPage *page = Load("vertical");
    MenuWidget *w = page->widgets[0];
    EXPECT_EQ(w->width, 10);
    // The bar of 100 plus a cap of 5 at either end.
    EXPECT_EQ(w->height, 110);
    // Canvas colours hold alpha in the top byte and red in the lowest, so this is the thumb's
    // green of 200, hex C8.
    const uint32_t GREEN = 0xFF00C800u;
    Cvar_Set("svert", "1");
    DrawOn(page, w, 0, 0);
    std::vector<int> rows = RowsOf(5, GREEN);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 6);  // right below the 5-unit cap
    // The minimum belongs at the bottom end of the travel.
    Cvar_Set("svert", "0.5");
    DrawOn(page, w, 0, 0);
    rows = RowsOf(5, GREEN);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 94);  // (100 - 10 - 2) + 5, plus 1
    // Up adds a step: 0.05 for a range of 0.5.
    M_WidgetKeyEvent(page, w, K_UPARROW);
    EXPECT_FLOAT_EQ(Cvar_VariableValue("svert"), 0.55f);
}

TEST_F(MenuSettings, SliderDragsCapsAndTrack)
{
    MenuPage *page = Load("horizontal");
    MenuWidget *w = page->widgets[0];
    ASSERT_EQ(w->width, 110);  // picture style outside the wide layout: 100 + two 5-unit caps
    Cvar_Set("shor", "5");
    w->cls->drag(page, w, K_MOUSE1, 2, 5);  // the left cap steps down
    EXPECT_FLOAT_EQ(Cvar_VariableValue("shor"), 4);
    // Pressing the widget with the first button makes it the page's pressed widget.
    EXPECT_EQ(page->pressed, w);
    w->cls->drag(page, w, K_MOUSE1, 108, 5);  // the right cap steps up
    w->cls->drag(page, w, K_MOUSE1, 108, 5);
    EXPECT_FLOAT_EQ(Cvar_VariableValue("shor"), 6);
    // The track starts after a cap of 5, and the thumb is held by its centre, 5 further on. Its
    // travel is 100 - 10 = 90 units, so 45 is the middle and gives 5 of 10.
    w->cls->drag(page, w, K_MOUSE1, 5 + 5 + 45, 5);  // the thumb's centre at the track's middle
    EXPECT_FLOAT_EQ(Cvar_VariableValue("shor"), 5);
    w->cls->drag(page, w, K_MOUSE1, 104, 5);  // past the travel: the maximum
    EXPECT_FLOAT_EQ(Cvar_VariableValue("shor"), 10);
    // Between two steps the value snaps to the nearer: 20 of 90 units is 2.22, so 2; a key's step
    // from 0.33 gives 1, not 1.33.
    w->cls->drag(page, w, K_MOUSE1, 5 + 5 + 20, 5);
    EXPECT_STREQ(Cvar_VariableString("shor"), "2");
    Cvar_Set("shor", "0.33");
    M_WidgetKeyEvent(page, w, M_K_RIGHTARROW);
    EXPECT_STREQ(Cvar_VariableString("shor"), "1");
    w->cls->drag(page, w, K_MOUSE1, 104, 5);
    // Cleared by hand, so that the second mouse button can be seen not to press anything.
    page->pressed = nullptr;
    w->cls->drag(page, w, M_K_MOUSE2, 2, 5);
    EXPECT_EQ(page->pressed, nullptr);
    // The flag is also set directly, to be certain that the cvar, which exists by now, is latched.
    // Neither the drag nor the key may then move it from 10.
    Cvar_GetInternal("shor", "0", CVAR_LATCH)->flags |= CVAR_LATCH;
    cls.state = ca_active;
    w->cls->drag(page, w, K_MOUSE1, 2, 5);
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_LEFTARROW), 0);
    EXPECT_FLOAT_EQ(Cvar_VariableValue("shor"), 10);
}

// The player's key on a slider or list, or a click on a slider's cap, steps from the value the
// widget shows: from the server's value the step is the server's, ends with the connection and
// leaves the player's own in config.cfg; a click along the bar is the player's choice.
TEST_F(MenuSettings, AStepFromTheServersValueIsTheServers)
{
    MenuPage *page = Load("stepped");
    ASSERT_NE(page, nullptr);
    // Finds the widget by the cvar it edits, so the test does not depend on the order of the page.
    // It gives null when there is none.
    auto widget = [&](const char *cvar) {
        for (int i = 0; i < page->numwidgets; i++)
            if (page->widgets[i]->cvar && strcmp(page->widgets[i]->cvar->name, cvar) == 0)
                return page->widgets[i];
        return (MenuWidget *)nullptr;
    };
    // players and servers are the two values laid over each other, during is what the step must
    // give, and servers_after says whether that result still counts as the server's. For the bar,
    // 63 of 90 units is 7; for the list's bit, setting bit 3 in 2 gives 10.
    struct Row {
        const char *what, *cvar, *players, *servers;
        int key;        // a key, or K_MOUSE1 for a click at x
        int x;
        const char *during;
        bool servers_after;
    } rows[] = {
        {"slider's right arrow", "sstep", "2", "5", M_K_RIGHTARROW, 0, "6", true},
        {"slider's left arrow", "sstep", "2", "5", K_LEFTARROW, 0, "4", true},
        {"slider's right cap", "sstep", "2", "5", K_MOUSE1, 108, "6", true},
        {"slider's bar", "sstep", "2", "5", K_MOUSE1, 5 + 5 + 63, "7", false},
        {"list's right arrow", "lstep", "0", "1", M_K_RIGHTARROW, 0, "2", true},
        {"list's left arrow, by its match", "lstepm", "x", "z", K_LEFTARROW, 0, "y", true},
        {"list's bit", "lstepb", "1", "2", M_K_RIGHTARROW, 0, "10", true},
    };
    for (const Row &row : rows) {
        MenuWidget *w = widget(row.cvar);
        ASSERT_NE(w, nullptr) << row.what;
        // The player's value has to go in first; the server's is then laid over it for the length
        // of the connection.
        Cvar_Set(row.cvar, row.players);
        Cvar_SetForConnection(row.cvar, row.servers);
        if (row.key == K_MOUSE1) {
            CmdInputScope input(false);  // the player's click on the player's page
            w->cls->drag(page, w, K_MOUSE1, row.x, 5);
        } else {
            M_WidgetKeyEvent(page, w, row.key);
        }
        const Cvar *var = Cvar_FindVar(row.cvar);
        EXPECT_STREQ(var->string, row.during) << row.what;
        EXPECT_EQ(Cvar_ServerWritten(var), row.servers_after) << row.what;
        // The archive value is what reaches config.cfg: the player's old value while the server's
        // is in force, or the new one if the player chose it.
        EXPECT_STREQ(Cvar_ArchiveValue(var), row.servers_after ? row.players : row.during) << row.what;
        // Drops the server's values as the end of a connection does. A choice made by the player
        // has to outlast it.
        Cvar_RestorePlayerValues();
        EXPECT_STREQ(var->string, row.servers_after ? row.players : row.during) << row.what;
    }
}

// ---------------------------------------------------------------- bars

TEST_F(MenuSettings, HBarsAndTheirFill)
{
    MenuPage *page = Load("hbars");
    ASSERT_EQ(page->numwidgets, 3);  // the missing fill picture drops the second silently
    EXPECT_TRUE(MenuErrors::List().empty());
    MenuWidget *plain = page->widgets[0], *pictured = page->widgets[1], *invisible = page->widgets[2];
    EXPECT_EQ(pictured->width, 100);
    EXPECT_EQ(pictured->height, 10);
    plain->tint = 0xFFFFFFFFu;
    // The fill is the value held to 0 to 1, times the width of 200: 1.7 lights all 200 columns,
    // -0.3 none and 0.5 half of them.
    struct Case {
        const char *value;
        int lit;  // columns of row 4 the plain bar lights
    } cases[] = {{"1.7", 200}, {"-0.3", 0}, {"0.5", 100}};
    for (const Case &c : cases) {
        Cvar_Set("hb", c.value);
        DrawOn(page, plain, 0, 0);
        int lit = 0;
        for (int x = 0; x < 640; x++)
            lit += CanvasPixel(x, 4) != 0;
        EXPECT_EQ(lit, c.lit) << c.value;
    }
    Cvar_Set("hb", "-0.3");
    // Even a value below the range must be drawable on the variant that shows nothing.
    DrawOn(page, invisible, 0, 0);
    EXPECT_TRUE(invisible->flags & WF_OWNBORDER);
    Cvar_Set("hb", "0.5");  // ten 5-unit fill pictures under the clear 100-unit frame
    DrawOn(page, pictured, 0, 20);
    // Half of 100 units is 50, so column 49 is the last one with the cap's red and column 50 is
    // still empty.
    EXPECT_EQ(CanvasPixel(49, 25), 0xFF0000C8u);
    EXPECT_EQ(CanvasPixel(50, 25), 0u);
}

TEST_F(MenuSettings, VBarStaysOrLeaves)
{
    MenuPage *page = Load("vbar");
    ASSERT_EQ(page->numwidgets, 2);
    MenuWidget *bar = page->widgets[0];
    EXPECT_EQ(page->scrollbar, bar);
    EXPECT_EQ(page->reserveright, 16);
    // The bar stands at the right edge: 640 - 16 = 624, over the full height of 480.
    EXPECT_EQ(bar->x, 624);
    EXPECT_EQ(bar->height, 480);

    // Caps scroll by 4; the track centres the thumb on the pointer.
    bar->cls->drag(page, bar, K_MOUSE1, 5, 400);
    EXPECT_EQ(page->scroll, 0);  // clamped: the content is shorter than the view
    // The page's own content is only 300 high and fits in the view. Pretending it is 1000 leaves
    // room for 1000 - 480 = 520 units of scrolling.
    page->contentheight = 1000;
    bar->cls->drag(page, bar, K_MOUSE1, 5, 479);
    EXPECT_EQ(page->scroll, 4);
    bar->cls->drag(page, bar, K_MOUSE1, 5, 0);
    EXPECT_EQ(page->scroll, 0);
    // The content height was changed by hand, so the bar gets an update before its track is used.
    bar->cls->update(page, bar);
    bar->cls->drag(page, bar, K_MOUSE1, 5, 240);
    EXPECT_EQ(page->pressed, bar);
    EXPECT_GT(page->scroll, 0);

    // Six units of height leave no room for the bar. It has to go together with the space it
    // reserved and the page's pointer to it, while the blank behind it stays.
    Resize(640, 6);
    page = Load("vbar");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->numwidgets, 1);
    EXPECT_EQ(page->reserveright, 0);
    EXPECT_EQ(page->scrollbar, nullptr);
    EXPECT_TRUE(MenuErrors::Has("vbar: Cleanup : Page too small to place vbar"));
}

TEST_F(MenuSettings, RuleTakesItsWordsAndEndsTheRow)
{
    MenuPage *page = Load("hr");
    ASSERT_EQ(page->numwidgets, 3);
    MenuWidget *rule = page->widgets[1], *after = page->widgets[2];
    // The name "red" comes from the tint directive earlier on the same page.
    EXPECT_EQ(rule->tint, 0xff0000ffu);
    EXPECT_EQ(rule->height, 20);
    EXPECT_EQ(rule->x, 0);
    EXPECT_GE(after->y, rule->y + 20);  // the text after it starts a new row
    DrawOn(page, rule, 0, 0);
    int lit = 0;
    // The line is centred in the rule's height of 20, so row 10 crosses it. Its length is compared
    // with a tolerance of 2 for the ends.
    for (int x = 0; x < 640; x++)
        lit += CanvasPixel(x, 10) == 0xff0000ffu;
    EXPECT_NEAR(lit, 100, 2);
}

TEST_F(MenuSettings, TickerEntersAfterItsDelay)
{
    MenuPage *page = Load("ticker");
    MenuWidget *w = page->widgets[0];
    w->tint = 0xFFFFFFFFu;
    // The delay counts from the moment the screen's timeout started, not from zero, so the clock
    // below is offset by the same 1000.
    screen->timeoutstart = 1000;
    menus.drawing = 1;
    // Draws the ticker at a time after the start and returns the leftmost lit column, or -1 if
    // nothing is in view. It scans column by column, so the first hit is the left edge of the
    // text.
    auto leftmost = [&](int ms) {
        menus.clock = 1000 + ms;
        DrawOn(page, w, 0, 0);
        for (int x = 0; x < 640; x++)
            for (int y = 0; y < 10; y++)
                if (CanvasPixel(x, y))
                    return x;
        return -1;
    };
    EXPECT_EQ(leftmost(2000), -1);       // still right of the view
    // The delay of 2 seconds is over by one second here, and speed 3 means 30 units a second, so
    // the text has come in by 30 from the right edge; a second later it is 60.
    EXPECT_EQ(leftmost(3000), 640 - 30);  // 30 units a second
    EXPECT_EQ(leftmost(4000), 640 - 60);
}

TEST_F(MenuSettings, OnlyOnePopupPerPage)
{
    MenuPage *page = Load("popups");
    ASSERT_EQ(page->numwidgets, 1);
    MenuWidget *w = page->widgets[0];
    EXPECT_TRUE(MenuErrors::Has("Only 1 popup allowed per page"));
    // The first popup is the one kept. It is as wide as its widest item plus 4 units on either
    // side, and each of its three rows is the font's height plus 4.
    EXPECT_EQ(w->width, M_StringWidth("ccc", w->font) + 8);
    EXPECT_EQ(w->height, 3 * (M_FontHeight(w->font) + 4) + 8);
    EXPECT_TRUE(w->flags & WF_NOFLOW);
}

// ---------------------------------------------------------------- setkey

class MenuSetKeys : public MenuSettings {
protected:
    void SetUp() override
    {
        MenuSettings::SetUp();
        for (int k = 0; k < KEY_COUNT; k++)
            Key_SetBinding(k, "");
    }
    void TearDown() override
    {
        for (int k = 0; k < KEY_COUNT; k++)
            Key_SetBinding(k, "");
        // A test that fails in the middle of a capture would leave this pointing at a widget of
        // its own page, so it is cleared before the base class cleans up.
        menus.capture = nullptr;
        MenuSettings::TearDown();
    }
    // Has the names worked out again from the current bindings and returns the widget's own
    // buffer. The next call writes over it, so compare or copy the text first.
    static const char *Names(MenuWidget *w)
    {
        M_KeyNamesOf(w);
        return ((MenuSetKey *)w->typedata)->names;
    }
    // Counts the keys bound to the command without regard to case. A key may have no binding at
    // all, which is why the pointer is tested first.
    static int Bound(const char *command)
    {
        int n = 0;
        for (int k = 0; k < KEY_COUNT; k++)
            n += Key_GetBinding(k) && strcasecmp(Key_GetBinding(k), command) == 0;
        return n;
    }
    static constexpr int PAD_SOUTH = 193;
};

TEST_F(MenuSetKeys, ShowsTheFirstTwoKeys)
{
    MenuPage *page = Load("setkey");
    MenuWidget *w = page->widgets[0];
    EXPECT_STREQ(Names(w), "-");  // no binding and no MENU_DVSET_PG_K_NONE string
    // Commands are compared without regard to case, so C counts as bound too. It is missing from
    // the first result only because A and B come before it.
    Key_SetBinding('C', "+SK");
    Key_SetBinding('A', "+sk");
    Key_SetBinding('B', "+sk");
    EXPECT_STREQ(Names(w), "A / B");
    Key_SetBinding('A', "");
    Key_SetBinding(PAD_SOUTH, "+sk");
    EXPECT_STREQ(Names(w), "B / C");  // key-number order: the pad button comes last
}

TEST_F(MenuSetKeys, KeyNamesComeFromTheMenuStrings)
{
    SP_Init();
    Cvar_Set("dv_language", "en");
    // The strings are registered under the menu's owner and released together at the end, since
    // the test above relies on there being none.
    ASSERT_GE(SP_RegisterIfPresent("keynames", SP_OWNER_MENU), 0);
    ASSERT_GE(SP_RegisterIfPresent("menunone", SP_OWNER_MENU), 0);
    MenuPage *page = Load("setkey");
    MenuWidget *w = page->widgets[0];
    EXPECT_STREQ(Names(w), "(none)");
    Key_SetBinding('A', "+sk");
    Key_SetBinding('B', "+sk");
    // Only A has an entry in the package, so B shows its plain name.
    EXPECT_STREQ(Names(w), "Alpha key / B");
    SP_Unregister(SP_OWNER_MENU);
}

TEST_F(MenuSetKeys, CaptureBindsTheNextKeyForced)
{
    MenuPage *page = Load("setkey");
    MenuWidget *w = page->widgets[0];
    Key_SetBinding('A', "+sk");
    Key_SetBinding(PAD_SOUTH, "+sk");
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    EXPECT_EQ(menus.capture, w);
    EXPECT_EQ(Bound("+sk"), 0);  // two keys: both go before the capture
    // A command already waiting shows that the new binding is added behind it and does not replace
    // it.
    M_QueueCommand("pending", 1);
    M_WidgetKeyEvent(page, w, 'Q');
    EXPECT_EQ(menus.capture, nullptr);
    // The capture only queues the bind command; the key itself is bound when the queue runs.
    EXPECT_EQ(Queue(), (std::vector<std::string>{"pending", "bind \"Q\" \"+sk\""}));
    M_ClearCommandQueue();

    // One key bound: the click keeps it. Escape ends the capture without binding.
    Key_SetBinding('A', "+sk");
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    EXPECT_EQ(Bound("+sk"), 1);
    M_WidgetKeyEvent(page, w, K_ESCAPE);
    EXPECT_EQ(menus.capture, nullptr);
    EXPECT_TRUE(Queue().empty());

    // Two keys, then escape: none is left.
    Key_SetBinding('B', "+sk");
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    M_WidgetKeyEvent(page, w, K_ESCAPE);
    EXPECT_EQ(Bound("+sk"), 0);

    Key_SetBinding('A', "+sk");
    // Delete clears the command's keys at once, without a capture.
    M_WidgetKeyEvent(page, w, M_K_DEL);
    EXPECT_EQ(Bound("+sk"), 0);
}

TEST_F(MenuSetKeys, PadVariantKeepsToPadButtons)
{
    MenuPage *page = Load("padkey");
    MenuWidget *w = page->widgets[0];
    Key_SetBinding('A', "+pk");
    Key_SetBinding(PAD_SOUTH, "+pk");
    Key_SetBinding(PAD_SOUTH + 1, "+pk");
    std::string south = IN_PadKeyName(PAD_SOUTH), east = IN_PadKeyName(PAD_SOUTH + 1);
    // The keyboard's A is bound as well, but the pad variant lists pad buttons only.
    EXPECT_EQ(Names(w), south + " / " + east);
    M_WidgetKeyEvent(page, w, K_MOUSE1);  // two pad keys, yet the pad variant keeps them
    EXPECT_EQ(Bound("+pk"), 3);
    M_WidgetKeyEvent(page, w, 'Q');  // keyboard keys are ignored
    EXPECT_EQ(menus.capture, w);
    // The old pad buttons are removed only now, when a new one has been pressed. The new binding
    // still waits in the queue, so the keyboard's A is the one left of three.
    M_WidgetKeyEvent(page, w, PAD_SOUTH + 2);
    EXPECT_EQ(menus.capture, nullptr);
    EXPECT_STREQ(Key_GetBinding('A'), "+pk");  // the keyboard binding is never touched
    EXPECT_EQ(Bound("+pk"), 1);
    ASSERT_EQ(Queue().size(), 1u);
    EXPECT_EQ(Queue()[0].rfind("bind \"", 0), 0u);
    M_ClearCommandQueue();
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    // The first click opened the capture and the second closes it without queueing a binding.
    M_WidgetKeyEvent(page, w, K_MOUSE1);  // a mouse click ends the pad capture
    EXPECT_EQ(menus.capture, nullptr);
    EXPECT_TRUE(Queue().empty());
}

TEST_F(MenuSetKeys, TalignIsOnlyChecked)
{
    // The wrong word is reported, yet the page still loads.
    ASSERT_NE(Load("talign"), nullptr);
    EXPECT_TRUE(MenuErrors::Has("Invalid align parameter"));
}

// ---------------------------------------------------------------- settings tables

static std::string Table(const char *file, const char *tabs = "")
{
    char *text = RMF_BuildTable(file, tabs);
    std::string out = text ? text : "(null)";
    free(text);
    return out;
}

TEST_F(MenuSettings, TableRowsSectionsAndResets)
{
    Cvar_Set("dv_language", "en");
    std::string t = Table("tables/two.txt");
    // Each section's reset names only its own cvars; the staged slider stays out of it.
    EXPECT_EQ(Count(t, "dv_resetcvars"), 2);
    EXPECT_NE(t.find("\"dv_resetcvars t_mode\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"dv_resetcvars t_sound\""), std::string::npos);
    // Double quotes in a tip become single ones, because they would otherwise end the quoted
    // argument in the markup.
    EXPECT_NE(t.find("<list \"Off,On\" match \"0,1\" atext \"Mode\" split 230 cvar t_mode tip \"Pick 'one'\">"),
              std::string::npos);
    // A staged slider marks the settings as changed on a click.
    EXPECT_NE(t.find("<slider cvar t_volume min 0 max 1 step 0.1 key mouse1 \"set menu_settings_changed 1\">"),
              std::string::npos);
    EXPECT_EQ(t.find("t_value"), std::string::npos);  // requires a cvar that does not exist
    EXPECT_EQ(t.find("short"), std::string::npos);    // a note needs its two texts
    // The row for the other platform is left out and the one for this platform is copied as it
    // stands.
    EXPECT_EQ(t.find("<blank 4 4>"), std::string::npos);
    EXPECT_NE(t.find("<blank 5 5>\n"), std::string::npos);
    EXPECT_NE(t.find("\n\n"), std::string::npos);  // "rmf <blank 6 6>" has no "|": an empty line
    EXPECT_NE(t.find("<text \"Video\">\n<hr width 460 tint gray>"), std::string::npos);

    // The required cvar is looked up at each build, so creating it is enough to bring the row
    // back.
    Cvar_GetInternal("t_nosuch", "0", 0);
    EXPECT_NE(Table("tables/two.txt").find("<ctext t_value atext \"Value\" split 230>"), std::string::npos);
    EXPECT_EQ(Table("tables/none.txt"), "(null)");
}

TEST_F(MenuSettings, TableInRussianTakesTheNextField)
{
    SP_Init();  // the language cvars
    Cvar_Set("dv_language", "ru");
    ASSERT_TRUE(SP_IsRussian());
    std::string t = Table("tables/two.txt");
    // Put back before the checks, as the language is a cvar that later tests share.
    Cvar_Set("dv_language", "en");
    // The file is UTF-8 and holds each Russian text right after the English one; the markup has to
    // come out in the console's code page, with one byte for a letter.
    EXPECT_NE(t.find("atext \"\xd0\xe5\xe6\xe8\xec\""), std::string::npos);  // cp1251
    EXPECT_NE(t.find("<list \"\xc2\xfb\xea\xeb,\xc2\xea\xeb\""), std::string::npos);
    EXPECT_NE(t.find("tip \"\xc4\xe0\""), std::string::npos);
    // This label is not in the table file; the builder supplies it in the chosen language.
    EXPECT_NE(t.find("\xd1\xe1\xf0\xee\xf1\xe8\xf2\xfc \xf0\xe0\xe7\xe4\xe5\xeb"), std::string::npos);
}

TEST_F(MenuSettings, TableTabsShowOneSection)
{
    // 5 is past the last section, so the first one is shown instead.
    Cvar_Set("t_tab", "5");
    std::string t = Table("tables/tabs.txt", "t_tab");
    EXPECT_NE(t.find("tint orange atint hilitetext>\n<text \"   First   \" rowcenter key mouse1 \"dv_menutab t_tab 0\">"),
              std::string::npos)
        << t;
    // The tab carries the number of its section, not its place among the tabs: the empty section 1
    // shows no tab, but Third is still 2.
    EXPECT_NE(t.find("tint gray atint hilitetext>\n<text \"   Third   \" rowcenter key mouse1 \"dv_menutab t_tab 2\">"),
              std::string::npos);
    EXPECT_EQ(t.find("Empty"), std::string::npos);
    EXPECT_NE(t.find("cmd_a"), std::string::npos);
    EXPECT_EQ(t.find("cmd_c"), std::string::npos);
    EXPECT_NE(t.find("<hr width 690 tint gray>"), std::string::npos);
    // Selecting by that same number swaps the rows on show: cmd_c comes in and cmd_a goes.
    Cvar_Set("t_tab", "2");
    t = Table("tables/tabs.txt", "t_tab");
    EXPECT_NE(t.find("cmd_c"), std::string::npos);
    EXPECT_EQ(t.find("cmd_a"), std::string::npos);
}

TEST_F(MenuSettings, TableDirectiveBuildsThePage)
{
    Cvar_Set("dv_language", "en");
    MenuPage *page = Load("table");
    ASSERT_NE(page, nullptr);
    int lists = 0, sliders = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        lists += strcmp(page->widgets[i]->cls->name, "list") == 0;
        sliders += strcmp(page->widgets[i]->cls->name, "slider") == 0;
    }
    // The lists are t_mode and t_sound, the slider is t_volume; the rows that the builder skips
    // leave no widget behind.
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(sliders, 1);
    // Only a table opened with tabs marks its page as a tabbed one.
    EXPECT_EQ(page->tabpage, 0);
    page = Load("tabbed");
    EXPECT_EQ(page->tabpage, 1);

    // Errors from the pages loaded before are dropped, so both messages must come from this load.
    MenuErrors::List().clear();
    Load("notable");
    EXPECT_TRUE(MenuErrors::Has("Unable to read table tables/none.txt"));
    EXPECT_TRUE(MenuErrors::Has("Unable to read table ../outside.txt"));
    // A table that names itself stops at the include limits instead of growing without end.
    EXPECT_NE(Load("selftable"), nullptr);
}

// Runs without a fixture, since the conversion works on plain buffers and needs no page or screen.
TEST(MenuTableText, Utf8ToTheConsoleCodePage)
{
    // size is the room in the output including the closing zero, so 4 leaves three letters of
    // "abcdef". A character with no counterpart becomes one "?" however many bytes it had.
    struct Case {
        const char *in, *out;
        int size;
    } cases[] = {
        {"\xd0\x90\xd1\x8f", "\xc0\xff", 64},  // the first and last of the Cyrillic block
        {"\xd0\x81\xd1\x91", "\xc5\xe5", 64},  // the two letters with dots
        {"a\xe4\xb8\xad" "b", "a?b", 64},       // a three-byte character
        {"\xf0\x9f\x98\x80!", "?!", 64},
        {"\xc3\xa9", "?", 64},                   // another two-byte character
        {"say \"hi\"", "say 'hi'", 64},
        {"x\xd0", "x\xd0", 64},                  // a lead byte with nothing after it
        {"abcdef", "abc", 4},
    };
    for (const Case &c : cases) {
        char out[64];
        RMF_TableText(c.in, out, c.size);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

}  // namespace

// The text and cycling-text widgets, the factory tags they answer to, and the split width rule
// their rows share.
#include <gtest/gtest.h>

#include <string>

#include "client/keys.h"
#include "core/cvar.h"
#include "menu_pages.h"
#include "tools/writers/menu_art_builder.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rows.h"

// Writes the pages that the tests load by name. The tests index page->widgets by the order of the
// tags here, so a tag put between two others shifts the rows they read. Each page opens with the
// medium font, because the expected widths and heights are worked out from that font.
void WriteMenuPages(const TempTree &tree)
{
    // "medium" is a bitmap font with 12-unit lines.
    fnt::Font medium = fnt::Blocks(256, 10, 10);
    // IconsButtonsAndCurrentif asserts that this font gives a line height of 12 before it uses
    // literal heights, so another block size here means new numbers there.
    tree.WriteFile("base/pics/menus/fonts/font4.fnt", medium.Table());
    tree.WriteFile("base/pics/menus/fonts/font4.m32", medium.picture.Build());
    // The same word comes as a bare word, as a tag and as an upper-case tag. The last one also
    // carries regular, which is what sets its flags apart.
    rmf::WritePage(tree, "bare", "<font type medium>abc <text abc> <TEXT abc regular>");
    // Icon size 4 lies below the smallest size of 8 and 20 lies above the line height, so one row
    // shows the raise and the other a taller row. The values 0.5 and 0.6 are a match and a miss
    // for tvol.
    rmf::WritePage(tree, "icons",
                   "<font type medium><text a icon pic 4><br><text b icon - 20><br><text c dvbutton>"
                   "<br><text d currentif tvol 0.5><br><text e currentif tvol 0.6>");
    rmf::WritePage(tree, "ctexts",
                   "<font type medium><ctext tlabelled atext \"Label: \"><br><ctext tplain><br>"
                   "<ctext tinv invisible border 2 1 0xffffffff><br>"
                   "<CTEXT tarrows width 100 prev \"echo prev\" next \"echo next\">");
    rmf::WritePage(tree, "empty", "<font type medium><ctext tempty key any \"echo bound\">");
}

// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest owns and deletes the object, so this pointer must not be deleted.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

class MenuText : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        fh = M_FontHeight("medium");
    }
    int fh = 0;
};

TEST_F(MenuText, BareWordsAndTextTagsMakeTheSameRow)
{
    MenuPage *page = Load("bare");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 3);
    // A text row is as wide as its string plus half a line height. Being inline or regular makes
    // no difference to that.
    int width = M_StringWidth("abc", "medium") + fh / 2;
    for (int i = 0; i < 3; i++) {
        MenuWidget *w = page->widgets[i];
        EXPECT_STREQ(w->cls->name, "text");
        EXPECT_STREQ(w->text, "abc");
        EXPECT_EQ(w->width, width);
        EXPECT_EQ(w->height, fh);
        // A row without icon, button or currentif has no private data, unlike the rows of the
        // icons page, so code that reads typedata has to expect null.
        EXPECT_EQ(w->typedata, nullptr);
        EXPECT_EQ(w->tint, page->tint);  // the page colours
    }
    EXPECT_TRUE(page->widgets[1]->flags & WF_INLINE);
    EXPECT_FALSE(page->widgets[2]->flags & WF_INLINE);  // regular
    EXPECT_TRUE(page->widgets[2]->flags & WF_REGULAR);
}

TEST_F(MenuText, IconsButtonsAndCurrentif)
{
    ASSERT_EQ(fh, 12);
    // Set before the load, since the test calls no update before it reads current.
    Cvar_Set("tvol", "0.50");  // compared as floats, not as text
    MenuPage *page = Load("icons");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 5);
    // Expected values worked by hand. Row a adds 8 for the raised icon and 6 more to the width,
    // and stays 12 high as the icon is shorter than the line. Row b is 20 high because its icon is
    // taller. A button adds 8 to the height and nothing to the width.
    struct Row {
        const char *text;
        int width, height, current, button;
        const char *pic;
    } rows[] = {
        {"a", M_StringWidth("a", "medium") + fh / 2 + 8 + 6, 12, 0, 0, "pics/menus/pic"},
        {"b", M_StringWidth("b", "medium") + fh / 2 + 20 + 6, 20, 0, 0, "-"},
        {"c", M_StringWidth("c", "medium") + fh / 2, 12 + 8, 0, 1, ""},
        {"d", M_StringWidth("d", "medium") + fh / 2, 12, 1, 0, ""},
        {"e", M_StringWidth("e", "medium") + fh / 2, 12, 0, 0, ""},
    };
    // A local mirror of the data behind typedata. The cast below is unchecked, so field order and
    // sizes must follow the widget's own struct or the checks read the wrong bytes.
    struct TextData {
        char pic[M_NAME_MAX];
        int32_t size, current, button;
    };
    for (int i = 0; i < 5; i++) {
        MenuWidget *w = page->widgets[i];
        ASSERT_STREQ(w->text, rows[i].text);
        EXPECT_EQ(w->width, rows[i].width) << rows[i].text;
        EXPECT_EQ(w->height, rows[i].height) << rows[i].text;
        const TextData *d = (const TextData *)w->typedata;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->current, rows[i].current) << rows[i].text;
        EXPECT_EQ(d->button, rows[i].button) << rows[i].text;
        EXPECT_STREQ(d->pic, rows[i].pic) << rows[i].text;
    }
    EXPECT_EQ(((const TextData *)page->widgets[0]->typedata)->size, 8);  // raised from 4
}

TEST_F(MenuText, CTextWidthFollowsTheCvarOnlyWithALabel)
{
    Cvar_Set("tlabelled", "ab");
    Cvar_Set("tplain", "ab");
    MenuPage *page = Load("ctexts");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 4);
    MenuWidget *labelled = page->widgets[0], *plain = page->widgets[1];
    EXPECT_STREQ(labelled->cls->name, "ctext");
    // With a label the width is the two strings added together, without the half line height that
    // the plain row gets.
    EXPECT_EQ(labelled->width, M_StringWidth("Label: ", "medium") + M_StringWidth("ab", "medium"));
    int plainWidth = plain->width;
    EXPECT_EQ(plainWidth, M_StringWidth("ab", "medium") + fh / 2);
    Cvar_Set("tlabelled", "abcdefgh");
    Cvar_Set("tplain", "abcdefgh");
    // No frame runs here, so update is called by hand through the class table. The labelled row
    // measures the longer value again, while the plain one keeps the width it had at load.
    labelled->cls->update(page, labelled);
    plain->cls->update(page, plain);
    EXPECT_EQ(labelled->width, M_StringWidth("Label: ", "medium") + M_StringWidth("abcdefgh", "medium"));
    EXPECT_EQ(plain->width, plainWidth);
}

TEST_F(MenuText, InvisibleCTextWithAnEmptyCvarDrawsNoBorder)
{
    Cvar_Set("tinv", "");
    MenuPage *page = Load("ctexts");
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[2];
    EXPECT_GT(w->height, 0);  // it keeps its place
    // The flag left behind by draw is what the test goes by; the drawn picture is not looked at.
    w->cls->draw(page, w, 0, 0);
    EXPECT_TRUE(w->flags & WF_OWNBORDER);
    Cvar_Set("tinv", "x");
    // Cleared by hand, so that the last check sees what the second draw does and not what the
    // first one left.
    w->flags &= ~WF_OWNBORDER;
    w->cls->draw(page, w, 0, 0);
    EXPECT_FALSE(w->flags & WF_OWNBORDER);
}

TEST_F(MenuText, ArrowBoxHalvesQueueOneCommandPerFrame)
{
    MenuPage *page = Load("ctexts");
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[3];
    ASSERT_EQ(w->width, 100);
    EXPECT_TRUE(w->flags & WF_ACTIVE);  // its halves take clicks
    EXPECT_FALSE(page->widgets[1]->flags & WF_ACTIVE);
    int x, y;
    // The pointer is set in screen units, so the widget's place is fetched first. With a width of
    // 100, x + 49 is the last column of the prev half and x + 50 the first of the next half.
    M_WidgetPos(page, w, &x, &y);
    menus.pointery = (float)y;
    menus.pointerx = (float)(x + 50);  // the exact middle chooses next
    // The return value is 0 even though a command was queued, so it does not tell whether an arrow
    // was hit.
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_MOUSE1), 0);
    menus.pointerx = (float)(x + 49);
    M_WidgetKeyEvent(page, w, K_MOUSE1);  // the queue holds one: dropped
    EXPECT_EQ(Queue(), (std::vector<std::string>{"echo next"}));
    M_ClearCommandQueue();
    M_WidgetKeyEvent(page, w, K_MOUSE1);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"echo prev"}));
    M_ClearCommandQueue();
    // The pointer still rests on the prev half, so a key that counted as a click would show up as
    // echo prev.
    M_WidgetKeyEvent(page, w, K_ENTER);  // neither side
    EXPECT_TRUE(Queue().empty());
}

TEST_F(MenuText, CTextWithoutCommandsAndValueLetsNoBindingRun)
{
    Cvar_Set("tempty", "");
    MenuPage *page = Load("empty");
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[0];
    // The row has no label, no prev or next and an empty value, and then even a binding for any
    // key stays silent. Once the cvar holds "v" the same click returns 1 and runs it.
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_MOUSE1), 0);
    EXPECT_TRUE(Queue().empty());
    Cvar_Set("tempty", "v");
    EXPECT_EQ(M_WidgetKeyEvent(page, w, K_MOUSE1), 1);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"echo bound"}));
}

TEST_F(MenuText, SplitWidthGrowsTheSplitThenFitsTheSpace)
{
    MenuPage *page = Load("bare");
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[0];
    // With room to spare the result is 216, twice the split of 108, and an available width of 0
    // gives the same. With 151 the split is 151 / 2 = 75 in whole numbers, so the result is 150
    // and one unit stays unused.
    struct Case {
        int available, result, split;
    } cases[] = {{150, 150, 75}, {151, 150, 75}, {0, 216, 108}, {216, 216, 108}, {400, 216, 108}};
    for (const Case &c : cases) {
        // The call updates the split kept in the widget, so a value left by the case before would
        // distort this one.
        w->split = 0;
        EXPECT_EQ(M_SplitWidth(w, 100, 40, c.available), c.result) << c.available;
        EXPECT_EQ(w->split, c.split) << c.available;
    }
}

}  // namespace

// Page drawing and hit testing on the software canvas: frame border rings and lines, the
// extension of edge frames to the window, culling of scrolled-out widgets, and overlapping hover.
#include <gtest/gtest.h>

#include <vector>

#include "client/platform/vid.h"
#include "core/zone.h"
#include "menu_canvas.h"
#include "menu_pages.h"
#include "ui/menu/m_menu.h"

void WriteMenuPages(const TempTree &) {}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

const MenuColour RED = 0xff0000ffu, GREEN = 0xff00ff00u, BLACK = 0xff000000u;

std::vector<MenuWidget *> drawn;
void RecordDraw(MenuPage *, MenuWidget *w, int, int) { drawn.push_back(w); }
const MenuWidgetClass record_class = {"record", nullptr, nullptr, nullptr, nullptr, nullptr, RecordDraw};

class MenuPageDraw : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        saved = vid_size;
        drawn.clear();
    }
    void TearDown() override
    {
        vid_size = saved;
        MenuPages::TearDown();
    }
    // A flow widget at (x, y) in page coordinates on the default frame's page.
    MenuWidget *Add(MenuPage *page, int x, int y, int w, int h, uint32_t flags)
    {
        RmfParser parser = {};
        parser.page = page;
        parser.screen = screen;
        MenuWidget *widget = M_AllocWidget(&parser, &record_class, 0);
        widget->x = x;
        widget->y = y;
        widget->width = w;
        widget->height = widget->minheight = h;
        widget->flags |= flags;
        MenuWidget **grown = (MenuWidget **)Z_Malloc((int)sizeof(MenuWidget *) * (page->numwidgets + 1));
        for (int i = 0; i < page->numwidgets; i++)
            grown[i] = page->widgets[i];
        Z_Free(page->widgets);
        page->widgets = grown;
        page->widgets[page->numwidgets++] = widget;
        page->maxwidgets = page->numwidgets;
        return widget;
    }
    MenuPage *NewPage()
    {
        MenuPage *page = RMF_NewPage(screen, Default(), "p", 0);
        Default()->pages[Default()->numpages++] = page;
        return page;
    }
    VidSize saved;
};

TEST_F(MenuPageDraw, BorderRingIsFilledOnlyWithoutAPage)
{
    M_Begin2D();
    ASSERT_NE(m_canvas.pixels, nullptr);
    M_FillRect(0, 0, 100, 100, BLACK);
    M_DrawFrameBorder(10, 10, 40, 30, 4, 0, GREEN, 1, RED);  // no line width: ring only
    M_End2D();
    EXPECT_EQ(CanvasPixel(11, 11), RED);  // top strip
    EXPECT_EQ(CanvasPixel(30, 38), RED);  // bottom strip, drawn upwards from y + h
    EXPECT_EQ(CanvasPixel(11, 25), RED);  // left
    EXPECT_EQ(CanvasPixel(48, 25), RED);  // right, drawn leftwards from x + w
    EXPECT_EQ(CanvasPixel(30, 25), BLACK);
    EXPECT_EQ(CanvasPixel(50, 25), BLACK);

    M_Begin2D();
    M_FillRect(0, 0, 100, 100, BLACK);
    M_DrawFrameBorder(10, 10, 40, 30, 4, 2, GREEN, 0, RED);  // lines through (11, 11) and (49, 39)
    M_End2D();
    EXPECT_EQ(CanvasPixel(30, 11), GREEN);
    EXPECT_EQ(CanvasPixel(11, 25), GREEN);
    EXPECT_EQ(CanvasPixel(30, 14), BLACK);  // no ring
}

TEST_F(MenuPageDraw, FramesAtTheDefaultFramesEdgesReachTheWindowEdges)
{
    vid_size.width = 1024;
    vid_size.height = 768;
    M_FreeScreen(screen);
    screen = M_NewScreen("wide", 192, 144, 640, 480);
    struct Case {
        int x, y, w, h;
        int ex, ey, ew, eh;
    } cases[] = {
        {600, 200, 232, 100, 600, 200, 424, 100},  // touches the right edge
        {192, 200, 100, 100, 0, 200, 292, 100},    // starts at the left edge
        {300, 144, 100, 480, 300, 0, 100, 768},    // top to bottom
        {300, 300, 100, 100, 300, 300, 100, 100},  // inside: unchanged
    };
    for (const Case &c : cases) {
        int x = c.x, y = c.y, w = c.w, h = c.h;
        M_ExtendToEdges(screen, &x, &y, &w, &h);
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.ex, c.ey, c.ew, c.eh})) << c.x << "," << c.y;
    }
    screen->resized = 1;  // dialogs keep their size
    int x = 600, y = 200, w = 232, h = 100;
    M_ExtendToEdges(screen, &x, &y, &w, &h);
    EXPECT_EQ(w, 232);
}

TEST_F(MenuPageDraw, ScrolledOutFlowWidgetsAreNotDrawn)
{
    MenuPage *page = NewPage();
    MenuWidget *above = Add(page, 0, 0, 50, 20, 0);
    MenuWidget *half = Add(page, 0, 90, 50, 20, 0);
    MenuWidget *inside = Add(page, 0, 200, 50, 20, 0);
    MenuWidget *below = Add(page, 0, 700, 50, 20, 0);
    MenuWidget *bolted = Add(page, 0, 0, 50, 20, WF_BOLTED);
    bolted->boltx = -500;  // outside the view, but bolted widgets are never culled
    page->scroll = 100;    // the first widget lies wholly above the view, the second half in it
    M_Begin2D();
    M_DrawPage(screen, Default(), page);
    M_End2D();
    EXPECT_EQ(drawn, (std::vector<MenuWidget *>{half, inside, bolted}));
    (void)above;
    (void)below;
}

TEST_F(MenuPageDraw, OverlappingActiveWidgetsBothHoverAndTheLaterWins)
{
    MenuPage *page = NewPage();
    MenuWidget *first = Add(page, 10, 10, 50, 20, WF_ACTIVE);
    MenuWidget *second = Add(page, 30, 15, 50, 20, WF_ACTIVE);
    MenuWidget *passive = Add(page, 0, 0, 100, 100, 0);
    menus.pointerx = 40;
    menus.pointery = 20;
    EXPECT_EQ(M_WidgetAt(screen, Default(), page), second);
    EXPECT_EQ(page->hover, second);
    EXPECT_TRUE(first->flags & WF_HOVER);
    EXPECT_TRUE(second->flags & WF_HOVER);
    EXPECT_TRUE(passive->flags & WF_HOVER);  // hovered but never the result
    menus.pointerx = 59;                      // right edge of the first: inclusive
    menus.pointery = 12;
    EXPECT_EQ(M_WidgetAt(screen, Default(), page), first);
    menus.pointerx = 640;  // outside the page: nothing, flags cleared
    EXPECT_EQ(M_WidgetAt(screen, Default(), page), nullptr);
    EXPECT_FALSE(first->flags & WF_HOVER);
}

}  // namespace

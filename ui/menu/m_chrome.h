// The wide-layout chrome: its geometry, the frames and widget roles it claims, the rail, the
// labels of wide buttons and tabs, and its boxes.
#pragma once
#include "ui/menu/m_draw.h"
#include "ui/menu/m_records.h"

// The rectangles of a screen's chromegeom, four ints each.
enum { CHROME_RAIL, CHROME_MAIN, CHROME_PANEL, CHROME_HEADER, CHROME_FOOTER, CHROME_GROOVE, CHROME_AREA };
// Widget roles; tabs are CHROME_ROLE_TAB + N for N >= 1.
enum {
    CHROME_ROLE_HIDDEN = 1, CHROME_ROLE_HEADER = 2, CHROME_ROLE_TICKER = 3, CHROME_ROLE_BACK = 4,
    CHROME_ROLE_HOME = 5, CHROME_ROLE_GAME = 6, CHROME_ROLE_HELP = 7, CHROME_ROLE_DEPLOY = 8, CHROME_ROLE_TAB = 16
};
enum { CHROME_BOX_PANEL, CHROME_BOX_WELL, CHROME_BOX_TAB, CHROME_BOX_TAB_ON, CHROME_BOX_BUTTON, CHROME_BOX_GROOVE };
static const int CHROME_PARKED = -10000;

int M_UseWideLayout(void);
int M_FileUsesChrome(const char *name);  // the wide layout, not "testmotd", a "topic" frame in its file
void M_ComputeChrome(MenuScreen *screen, int rail);
const int32_t *M_ChromeRect(const MenuScreen *screen, int which);  // x, y, w, h
void M_PlaceDefaultFrame(MenuScreen *screen, MenuFrame *frame);
int M_ChromeFrame(MenuScreen *screen, MenuFrame *frame, const char *cut, int width, int height, int *skippage);
void M_AddRail(MenuScreen *screen);
int M_RailIndex(const char *menu);  // 0 for menus without a rail entry
int M_IsTopicPage(const MenuPage *page);
void M_LayoutChrome(MenuPage *page);
void M_ApplyChromeRect(MenuPage *page, MenuWidget *widget);
int M_DrawChromeWidget(MenuPage *page, MenuWidget *widget, int x, int y);
void M_DrawChromeBox(int kind, int x, int y, int w, int h, int active);
void M_DrawTopicHeader(MenuScreen *screen);
int M_DrawWell(MenuScreen *screen, MenuFrame *frame, int x, int y, int w, int h);
void M_DrawChromeBackdrop(int x, int y, int w, int h);
const char *M_WideButtonText(MenuWidget *widget);
const char *M_TabLabel(MenuPage *page, MenuWidget *widget);

// The image widget's label and picture as the chrome reads them; the menus connect it when they
// start.
typedef void (*MenuImageLabels)(const MenuWidget *widget, const char **label, const char **picture);
extern MenuImageLabels m_image_labels;

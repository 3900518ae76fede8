// The save game browser (scan rules, comment dates, compatibility, grid, hit areas, keys, the
// newest save) and the level picker (level shots, labels, grid, hit areas, test mode).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "client/client_helpers.h"
#include "client/keys.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/files/files.h"
#include "core/sp.h"
#include "menu_canvas.h"
#include "menu_log.h"
#include "menu_pages.h"
#include "tools/writers/menu_art_builder.h"
#include "support/builders/save_builder.h"
#include "tools/writers/sp_builder.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_widgets.h"

// The font and page texts set the numbers tested below. With 12-unit text lines, three lines per
// save, spacing 12 and a 195 high thumbnail, a row of the load page is 12 + 195 + 3 * 12 = 243
// units high.
void WriteMenuPages(const TempTree &tree)
{
    fnt::Font medium = fnt::Blocks(256, 10, 10);  // 12-unit lines
    tree.WriteFile("base/pics/menus/fonts/font4.fnt", medium.Table());
    tree.WriteFile("base/pics/menus/fonts/font4.m32", medium.picture.Build());
    rmf::WritePage(tree, "lb", "<font type medium><loadbox width 640 spacing 12 sort name cvar lb_pick>");
    rmf::WritePage(tree, "lb_bar", "<vbar><font type medium><loadbox width 600 spacing 12 sort name>");
    rmf::WritePage(tree, "lb_saving", "<font type medium><loadbox width 640 spacing 12 saving sort name>");
    rmf::WritePage(tree, "lv", "<font type medium><levelbox width 520 cvar lv_pick>");
    SpBuilder sp;
    sp.Id(201).Reference("MENU");
    // The number in a map name is added after the text found by its prefix: kos2 is labelled
    // Kosovo 2, the first tile just Training.
    sp.Entry(0).EntryRef("DVSET_PG_LV_KOS").Text("ENGLISH", "Kosovo");
    sp.Entry(1).EntryRef("DVSET_PG_LV_TSR").Text("ENGLISH", "Training");
    tree.WriteFile("base/strip/menu.sp", sp.Build());
    tree.WriteFile("base/maps/kos2.raw", savefile::LevelShot(0xff00ff00u));
    // Dropping the first byte makes kos1 one byte short of the 65536 a shot must have, and the
    // added x makes tsr1 one too long. Both must be left out, so kos2 is the one level with a
    // picture.
    tree.WriteFile("base/maps/kos1.raw", savefile::LevelShot(0xff00ff00u).substr(1));
    tree.WriteFile("base/maps/tsr1.raw", savefile::LevelShot(0xff00ff00u) + "x");
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

// The longest name a save keeps: wider than a tile.
const char LONG_NAME[] = "long567890abcdefghij1234567890abcdefghij1234567890abcdefghij123";

std::string SavePath(const std::string &name) { return std::string(FS_Userdir()) + "/save/" + name + ".tal"; }

// The directory must exist before the file is opened. The stream is a temporary that closes at the
// end of its statement, so the data is on file before utime sets the time; a later write would
// replace it. The newest-save test depends on these times.
void WriteSave(const std::string &name, const savefile::Save &save, time_t mtime)
{
    std::string path = SavePath(name);
    FS_CreatePath(path.c_str());
    std::ofstream(path, std::ios::binary) << save.Build();
    struct utimbuf times = {mtime, mtime};
    utime(path.c_str(), &times);
}

// The comment holds date, label and title, parted by slashes. Mode A saves load in the game these
// tests run, mode B ones do not, and None and Original ones do.
savefile::Save Made(const std::string &comment, savefile::Mode mode = savefile::Mode::A)
{
    savefile::Save s;
    s.comment = comment;
    s.mode = mode;
    return s;
}

class MenuSaves : public MenuPages {
protected:
    // Replaces the base fixture's screen with one 400 high, which the view and pointer checks use.
    // Sorted by name, the saves give the tile numbers used in the grid tests: alpha 0, auto 1,
    // autotime1 2, beta 3; loading the list deletes current.
    void SetUp() override
    {
        MenuPages::SetUp();
        M_FreeScreen(screen);
        screen = M_NewScreen("test", 0, 0, 640, 400);
        ClearSaves();
        WriteSave("alpha", Made("Sun Jan  5 12:34:56 2025/Normal/First hall"), 1000);
        WriteSave("beta", Made("Mon Feb 10 08:05:00 2025/Hard/Made in B", savefile::Mode::B), 5000);
        WriteSave("auto", Made("ENTERING/Easy/Auto hall", savefile::Mode::None), 2000);
        WriteSave("autotime1", Made("Tue Mar  4 01:02:03 2025/x/Timed", savefile::Mode::Original), 3000);
        WriteSave("current", Made("a/b/c"), 9000);
    }
    void TearDown() override
    {
        ClearSaves();
        MenuPages::TearDown();
    }
    // A test that writes a save under a new name must add it here, or the file stays and changes
    // the tile order of later tests. Names without a file are harmless, since the result of remove
    // is ignored.
    static void ClearSaves()
    {
        for (const char *n : {"alpha", "beta", "auto", "autotime1", "current", "odd", "gamma", LONG_NAME})
            remove(SavePath(n).c_str());
    }
    // The name, title and "date  label" lines of each drawn tile, in order.
    std::vector<std::string> Texts(MenuPage *page, MenuWidget *w)
    {
        LoggedDrawing logged;
        w->cls->draw(page, w, 0, 0);
        std::vector<std::string> out;
        for (const std::string &line : MenuLogLines("TalDrawFontString"))
            out.push_back(MenuLogText(line));
        return out;
    }
};

TEST_F(MenuSaves, LoadingListsAllButCurrentWithDatesLabelsAndCompatibility)
{
    MenuPage *page = Load("lb");
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[0];
    // Three lines per tile. A full date is rewritten without its seconds, while ENTERING is no
    // date and stays as it is. autotime1's own label x gives way to Autosave, and beta's Hard to
    // Not compatible.
    EXPECT_EQ(Texts(page, w), (std::vector<std::string>{
                                  "alpha", "First hall", "2025-01-05 12:34  Normal",
                                  "auto", "Auto hall", "ENTERING  Easy",
                                  "autotime1", "Timed", "2025-03-04 01:02  Autosave",
                                  "beta", "Made in B", "2025-02-10 08:05  Not compatible"
                              }));
    FILE *f = fopen(SavePath("current").c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "the save of the game in progress is deleted";
    if (f)
        fclose(f);
}

TEST_F(MenuSaves, CommentsFromOtherFilesAreSplitSafely)
{
    // Overlong weekday and month fields fill the eight-byte buffers and stop there.
    WriteSave("odd", Made("Sundayyyyyyyyyyy Januaryyyyyy 5 1:2:3 2025/Lbl/T"), 100);
    // With a single slash the comment is not split at all: the whole text becomes the title and
    // the date line stays empty.
    WriteSave("gamma", Made("Only a title/no second slash"), 50);
    MenuPage *page = Load("lb");
    std::vector<std::string> texts = Texts(page, page->widgets[0]);
    ASSERT_EQ(texts.size(), 18u);
    // The four saves from SetUp sort first and take 4 * 3 = 12 lines, so the two new ones start at
    // 12. odd's date cannot be read and is shown as written, followed by its label.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 12, texts.end()),
              (std::vector<std::string>{"gamma", "Only a title/no second slash", "",
                                        "odd", "T", "Sundayyyyyyyyyyy Januaryyyyyy 5 1:2:3 2025  Lbl"}));
}

// A line wider than its tile ends in "..." within the tile's cell instead of running under the
// next tile's lines.
TEST_F(MenuSaves, ALongNameEndsInDotsWithinItsTile)
{
    WriteSave(LONG_NAME, Made("Sun Jan  5 12:34:56 2025/Normal/First hall"), 100);
    MenuPage *page = Load("lb");
    MenuWidget *w = page->widgets[0];
    std::vector<std::string> texts = Texts(page, w);
    ASSERT_EQ(texts.size(), 15u);
    const std::string &name = texts[12];
    ASSERT_GT(name.size(), 3u);
    EXPECT_EQ(name.substr(name.size() - 3), "...");
    EXPECT_EQ(std::string(LONG_NAME).rfind(name.substr(0, name.size() - 3), 0), 0u) << name;
    EXPECT_LE(M_StringWidth(name.c_str(), w->font), 640 / 2) << "two columns: half the grid each";
    EXPECT_EQ(texts[13], "First hall");
}

TEST_F(MenuSaves, SavingModeSkipsAutosavesAndIsDiscardedWithoutALocalGame)
{
    // Saving needs a running local game that is not deathmatch: state 0 and deathmatch 1 each make
    // the load return null, and state 2 with deathmatch 0 gives a page.
    Com_SetServerState(0);
    EXPECT_EQ(Load("lb_saving"), nullptr);
    Com_SetServerState(2);
    Cvar_Set("deathmatch", "1");
    EXPECT_EQ(Load("lb_saving"), nullptr);
    Cvar_Set("deathmatch", "0");
    MenuPage *page = Load("lb_saving");
    // Put back before the assertion, because a failed ASSERT returns at once and would leave the
    // state set for later tests.
    Com_SetServerState(0);
    ASSERT_NE(page, nullptr);
    std::vector<std::string> texts = Texts(page, page->widgets[0]);
    EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "First hall", "2025-01-05 12:34  Normal", "beta",
                                               "Made in B", "2025-02-10 08:05  Hard"}))
        << "no auto saves; a save of the other mode may be overwritten";
}

TEST_F(MenuSaves, GridTilesAndHitAreas)
{
    MenuPage *page = Load("lb");
    MenuWidget *w = page->widgets[0];
    ASSERT_EQ(w->width, 640);
    EXPECT_EQ(w->height, 2 * 243) << "four saves in two columns: two rows of pitch 243";
    {
        LoggedDrawing logged;
        w->cls->draw(page, w, 0, 0);
        std::vector<std::string> thumbs = MenuLogLines("TalDrawStretchPic");
        ASSERT_EQ(thumbs.size(), 4u);
        // A tile takes 260 + 12 = 272 across and the margin is (640 - 2 * 272) / 3 = 32, so the
        // thumbnails start at 12 + 32 = 44 and 44 + 272 + 32 = 348. The second row is at 12 + 243
        // = 255.
        EXPECT_EQ(thumbs[0], "TalDrawStretchPic 44 12 260 195 255,255,255,255 save/alpha 6");
        EXPECT_EQ(thumbs[1], "TalDrawStretchPic 348 12 260 195 255,255,255,255 save/auto 6");
        EXPECT_EQ(thumbs[3], "TalDrawStretchPic 348 255 260 195 80,80,80,255 save/beta 6") << "incompatible: dark";
    }
    struct Case {
        float x, y;
        int tile;
    };
    // Hit columns start at (12 + 32) / 2 = 22 and are 272 + 32 = 304 wide: 22 to 325 is the first,
    // 326 to 629 the second. That puts 314 in tile 0, and 21 and 630 outside.
    const Case cases[] = {
        {50, 20, 0},    {314, 20, 0},  // the gap right of a tile still selects it
        {327, 20, 1},   {630, 20, -1}, {50, 250, 2}, {400, 250, 3}, {50, 500, -1}, {21, 20, -1},
    };
    for (const Case &c : cases) {
        menus.pointerx = c.x;
        menus.pointery = c.y;
        EXPECT_EQ(M_SaveTileAt(page, w), c.tile) << c.x << "," << c.y;
    }
}

TEST_F(MenuSaves, TabVisitsEveryTileInTurn)
{
    MenuPage *page = Load("lb");
    MenuWidget *w = page->widgets[0];
    // The second argument asks for backwards, the third for entering the grid from another widget.
    // A step moves the pointer onto the tile, which is why M_SaveTileAt can read the result.
    ASSERT_EQ(M_SaveTabTile(w, 0, 1), 1);
    for (int tile = 0; tile < 4; tile++) {
        EXPECT_EQ(M_SaveTileAt(page, w), tile);
        EXPECT_EQ(M_SaveTabTile(w, 0, 0), tile < 3 ? 1 : 0) << "after the last tile the next widget";
    }
    EXPECT_EQ(M_SaveTabTile(w, 1, 0), 1);
    EXPECT_EQ(M_SaveTileAt(page, w), 2);
    ASSERT_EQ(M_SaveTabTile(w, 1, 1), 1);  // entered backwards: the last tile
    EXPECT_EQ(M_SaveTileAt(page, w), 3);
}

TEST_F(MenuSaves, TabScrollsATileBelowTheViewIntoIt)
{
    MenuPage *page = Load("lb_bar");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->scrollbar, nullptr);
    MenuWidget *w = nullptr;
    for (int i = 0; i < page->numwidgets; i++)
        if (page->widgets[i]->cls == &m_loadbox_class)
            w = page->widgets[i];
    ASSERT_NE(w, nullptr);
    // Two rows are 2 * 243 = 486 high and the screen 400, so reaching the second row needs a
    // scroll; the pointer has to end inside the view after it.
    ASSERT_EQ(M_SaveTabTile(w, 1, 1), 1);  // the last tile, in the second row below the view
    EXPECT_EQ(M_SaveTileAt(page, w), 3);
    int scrolled = page->scroll;
    EXPECT_GT(scrolled, 0);
    EXPECT_LE(menus.pointery, 400.0f);
    ASSERT_EQ(M_SaveTabTile(w, 0, 1), 1);  // back to the first: scrolled up again
    EXPECT_EQ(M_SaveTileAt(page, w), 0);
    EXPECT_LT(page->scroll, scrolled);
}

// A wheel notch over a page of tiles brings a row's worth into view, where the fixed step moved
// a few units of a row's height.
TEST_F(MenuSaves, AWheelNotchScrollsARowOfTiles)
{
    for (const char *name : {"gamma", "odd"})
        WriteSave(name, Made("Sun Jan  5 12:34:56 2025/Normal/More"), 1000);
    // The menu command opens the page on a screen of its own, so everything below goes through
    // M_TopScreen and not the fixture's screen. M_ForceMenuOff at the end closes it again.
    Cmd_ExecuteString("menu lb_bar");
    MenuScreen *s = M_TopScreen();
    ASSERT_NE(s, nullptr);
    MenuFrame *f = s->frames[0];
    MenuPage *page = M_CurrentPage(f);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->scrollbar, nullptr);
    int row = 0;
    for (int i = 0; i < page->numwidgets; i++)
        row = std::max(row, M_SaveRowPitch(page->widgets[i]));
    int most = page->contentheight - M_PageViewHeight(page);
    ASSERT_GT(row, 16);
    ASSERT_LT(row, M_PageViewHeight(page) * 3 / 4) << "a row fits the view: one notch is one row";
    ASSERT_GT(most, 16) << "row " << row << " view " << M_PageViewHeight(page);
    menus.pointerx = (float)(f->free[0] + f->free[2] / 2);
    menus.pointery = (float)(f->free[1] + f->free[3] / 2);
    M_Keydown(K_MWHEELDOWN);
    EXPECT_EQ(page->scroll, std::min(row, most));
    M_Keydown(K_MWHEELUP);
    EXPECT_EQ(page->scroll, 0);
    M_ForceMenuOff();
}

TEST_F(MenuSaves, KeysSelectCompatibleSavesAndRightClickOnAutoOrBesideTheTilesRunsNoBinding)
{
    MenuPage *page = Load("lb");
    MenuWidget *w = page->widgets[0];
    Cvar_Set("lb_pick", "");
    menus.pointerx = 400, menus.pointery = 250;  // beta, incompatible
    PrintCapture capture;
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 0);
    std::string out = capture.text();
    EXPECT_NE(out.find("mode B"), std::string::npos) << out;
    EXPECT_STREQ(Cvar_VariableString("lb_pick"), "");
    menus.pointerx = 400, menus.pointery = 20;  // auto
    RecordedSoundLog();
    // auto is chosen and its name stored, then the right click is refused: the select sound comes
    // before the invalid one, and 0 keeps any binding from running.
    EXPECT_EQ(w->cls->key(page, w, 2 /* MOUSE2 */), 0);
    EXPECT_STREQ(Cvar_VariableString("lb_pick"), "auto");
    EXPECT_EQ(RecordedSoundLog(),
              "S_StartLocalSound menu/small/select.wav\nS_StartLocalSound menu/small/invalid.wav\n");
    menus.pointerx = 50;  // alpha
    // pointery is still 20 from the step before. A return of 1 lets the key go on to the bindings,
    // after the name is stored.
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 1);
    EXPECT_STREQ(Cvar_VariableString("lb_pick"), "alpha");
    EXPECT_EQ(w->cls->key(page, w, K_ENTER), 1);
    // A click beside every tile chooses nothing, and no binding acts on the save chosen before.
    menus.pointerx = 2, menus.pointery = 2;
    ASSERT_EQ(M_SaveTileAt(page, w), -1);
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 0);
    EXPECT_EQ(w->cls->key(page, w, 2 /* MOUSE2 */), 0);
    EXPECT_STREQ(Cvar_VariableString("lb_pick"), "alpha");
}

TEST_F(MenuSaves, NoSavesGiveAnEmptyGridAndNoNewestSave)
{
    ClearSaves();
    MenuPage *page = Load("lb");
    EXPECT_EQ(page->widgets[0]->height, 0);
    char name[64], title[64], date[64];
    EXPECT_EQ(M_NewestSave(name, sizeof(name), title, sizeof(title), date, sizeof(date)), 0);
}

TEST_F(MenuSaves, NewestSaveIsTheLatestLoadableOne)
{
    char name[64], title[64], date[64];
    ASSERT_EQ(M_NewestSave(name, sizeof(name), title, sizeof(title), date, sizeof(date)), 1);
    EXPECT_STREQ(name, "autotime1") << "beta is newer but cannot load; current never counts";
    EXPECT_STREQ(title, "Timed");
    char expect[64];
    // The date comes from the file time, 3000, not from the comment, which says March 2025. The
    // expected text is built with localtime_r, so it holds in any time zone.
    time_t when = 3000;
    struct tm local;
    localtime_r(&when, &local);
    strftime(expect, sizeof(expect), "%Y-%m-%d %H:%M", &local);
    EXPECT_STREQ(date, expect);
}

// Three saves drawn by the software back end; DRAVIK_GOLDEN_PNG_DIR keeps a picture for a person.
TEST_F(MenuSaves, LoadPageInSoftware)
{
    ClearSaves();
    savefile::Save save = Made("Sun Jan  5 12:34:56 2025/Normal/First hall");
    save.thumbnail = 0xff0000ffu;
    WriteSave("alpha", save, 1000);
    save = Made("Mon Feb 10 08:05:00 2025/Hard/Made in B", savefile::Mode::B);
    save.thumbnail = 0xffff0000u;
    WriteSave("beta", save, 2000);
    save = Made("ENTERING/Easy/Green room", savefile::Mode::None);
    save.thumbnail = 0xff00ff00u;
    WriteSave("gamma", save, 3000);
    MenuPage *page = Load("lb");
    MenuWidget *w = page->widgets[0];
    VidSize before = vid_size;
    // Canvas and screen have the same size, so menu units are pixels. The old size is put back at
    // the end, which is why the checks between are EXPECT: an ASSERT would return before that.
    vid_size = {640, 400};
    menus.pointerx = 50, menus.pointery = 20;
    w->flags |= WF_HOVER;
    w->atint = 0xff00ffffu;
    M_Begin2D();
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    w->cls->draw(page, w, x, y);
    M_End2D();
    EXPECT_EQ(CanvasPixel(44 + 130, 12 + 97), 0xff0000ffu) << "alpha's thumbnail";
    EXPECT_EQ(CanvasPixel(44 - 1, 12 + 97), 0xff00ffffu) << "the hover bar left of it";
    EXPECT_EQ(CanvasPixel(44 + 130, 255 + 97), 0xff00ff00u) << "gamma in the second row";
    uint32_t beta = CanvasPixel(348 + 130, 12 + 97);
    // Blue sits in bits 16 to 23, and beta's thumbnail is pure blue, so red and green must stay 0.
    // The dark tint of 80 takes 255 down to 80, which is 0x50; 2 either way allows for rounding.
    EXPECT_EQ(beta & 0xffffu, 0u);
    EXPECT_NEAR((int)((beta >> 16) & 0xff), 0x50, 2) << "an incompatible save's thumbnail is darkened";
    SaveGoldenPng("i81_loadbox_software", 2);
    vid_size = before;
}

// ---------------------------------------------------------------- level picker

class MenuLevels : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        // The names for the levels come from this string package, so it must be registered before
        // a page is loaded.
        ASSERT_GE(SP_RegisterIfPresent("menu", SP_OWNER_MENU), 0);
    }
};

TEST_F(MenuLevels, ShotsLabelsAndGrid)
{
    MenuPage *page = Load("lv");
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[0];
    EXPECT_EQ(w->width, 632) << "raised to the page view less 8";
    LoggedDrawing logged;
    w->cls->draw(page, w, 0, 0);
    std::vector<std::string> pics = MenuLogLines("TalDrawStretchPic");
    ASSERT_EQ(pics.size(), 1u) << "only kos2's shot has exactly 65536 bytes";
    EXPECT_NE(pics[0].find(" dv/lv_kos2 6"), std::string::npos) << pics[0];
    // Each read of the log empties it, so the page is drawn again for every kind of call. 30 tiles
    // give 1 picture, 29 fills and 30 labels.
    w->cls->draw(page, w, 0, 0);
    std::vector<std::string> fills = MenuLogLines("TalFillRect");
    EXPECT_EQ(fills.size(), 29u);
    EXPECT_NE(fills[0].find("32,32,32,255"), std::string::npos) << fills[0];
    w->cls->draw(page, w, 0, 0);
    std::vector<std::string> labels = MenuLogLines("TalDrawFontString");
    ASSERT_EQ(labels.size(), 30u);
    EXPECT_EQ(MenuLogText(labels[0]), "Training");
    EXPECT_EQ(MenuLogText(labels[3]), "Kosovo 2");

    // Without a page view: 520 wide gives two columns of 170 x 127.
    w->width = 520;
    M_LayoutLevelBox(nullptr, w);
    int fh = M_FontHeight(w->font);
    EXPECT_EQ(w->height, (12 + 2 * fh + 127) * 15);
    w->cls->draw(page, w, 0, 0);
    std::vector<std::string> grid = MenuLogLines("TalDrawStretchPic");
    ASSERT_EQ(grid.size(), 1u);
    // Margin (520 - 2 * 182) / 3 = 52: kos2 is the second column of the second row.
    EXPECT_EQ(grid[0].rfind("TalDrawStretchPic " + std::to_string(12 + 52 + 182 + 52) + " " +
                                std::to_string(12 + 12 + 2 * fh + 127) + " 170 127 ",
                            0),
              0u)
        << grid[0];
}

TEST_F(MenuLevels, HitAreasAndKeys)
{
    MenuPage *page = Load("lv");
    MenuWidget *w = page->widgets[0];
    w->width = 520;
    M_LayoutLevelBox(nullptr, w);
    int pitch = 12 + 2 * M_FontHeight(w->font) + 127;
    struct Case {
        float x, y;
        int tile;
    };
    // Hit columns start at (12 + 52) / 2 = 32 and repeat every 182 + 52 = 234.
    const Case cases[] = {{31, 10, -1}, {32, 10, 0}, {265, 10, 0}, {266, 10, 1},
                          {499, 10, 1}, {500, 10, -1}, {40, 6.0f + 14 * pitch, 28}, {40, 6.0f + 15 * pitch, -1}};
    for (const Case &c : cases) {
        menus.pointerx = c.x;
        menus.pointery = c.y;
        EXPECT_EQ(M_LevelTileAt(page, w), c.tile) << c.x << "," << c.y;
    }
    // Second column, second row: 1 * 2 + 1 = tile 3, which is kos2.
    menus.pointerx = 266, menus.pointery = 10 + pitch;
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 1);
    EXPECT_STREQ(Cvar_VariableString("lv_pick"), "kos2");
    EXPECT_EQ(w->cls->key(page, w, K_ENTER), 0);
    menus.pointerx = 510;
    EXPECT_EQ(w->cls->key(page, w, K_MOUSE1), 0);
}

TEST_F(MenuLevels, TabVisitsOnlyLevelsWithAShot)
{
    MenuPage *page = Load("lv");
    MenuWidget *w = page->widgets[0];
    // Entering from either side lands on tile 3, and the next step leaves the grid, since no other
    // level has a shot.
    for (int backwards : {0, 1}) {
        ASSERT_EQ(M_LevelTabTile(w, backwards, 1), 1) << backwards;
        EXPECT_EQ(M_LevelTileAt(page, w), 3) << "kos2, the one level with a shot";
        EXPECT_EQ(M_LevelTabTile(w, backwards, 0), 0) << backwards;
    }
}

TEST_F(MenuLevels, TestModeLoadsNoShots)
{
    // A shot loaded by an earlier test could still be held, and the draw would then find it; the
    // flush makes sure the test load starts with none.
    M_FlushPics();
    MenuPage *page = Load("lv", 1);
    MenuWidget *w = page->widgets[0];
    LoggedDrawing logged;
    w->cls->draw(page, w, 0, 0);
    EXPECT_EQ(MenuLogLines("TalDrawStretchPic").size(), 0u);
}

}  // namespace

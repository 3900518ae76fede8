// The file box, the list-file widgets (map lists and the bot list, bounded before they are read)
// and the bot profile widget, on a game folder with a pak archive.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "client/keys.h"
#include "core/shared.h"
#include "core/sv_admin.h"
#include "menu_data_fixture.h"
#include "support/peak_memory.h"

// Drives the widgets that fill themselves from files: file boxes, map and bot lists, and the bot
// profile. WriteMenuPages lays out the game folder, Widget loads a page on a new screen and hands
// back its last widget, and Drawn and Click act on it as the menu would. What was shown is read
// back as text from the 2D log, and what was chosen from the widget's cvar. A changed source cvar
// reaches a widget through its update call, so the tests call update after setting one.
static const long long FAR_LIST = 100LL << 20;

// Each page ends with the widget under test, because Widget returns the last one on the page. The
// maps folder mixes pak entries, loose files and one file with another ending, so a filter on bsp
// has something to leave out.
void WriteMenuPages(const TempTree &tree)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/Packed.bsp", "p").Add("maps/sub/deep.bsp", "d"));
    tree.WriteFile("base/maps/Loose.bsp", "l");
    tree.WriteFile("base/maps/zeta.bsp", "z");
    tree.WriteFile("base/maps/notes.txt", "n");
    rmf::WritePage(tree, "maps", "<filebox maps * bsp cvar fb_map>");
    rmf::WritePage(tree, "sorted", "<filebox maps * bsp sort name>");
    rmf::WritePage(tree, "rsorted", "<filereq maps * bsp sort rname>");
    rmf::WritePage(tree, "all", "<filebox maps * * sort name talign middle>");

    tree.WriteFile("base/maplists/dm.lst", "dm/arena \"The Arena\"\n// a comment\ndm/yard \"Yard\"\ndm/last\n");
    tree.WriteFile("base/maplists/ctf.lst", "ctf/base \"Base\"\n");
    rmf::WritePage(tree, "list", "<listfile lf_list cvar lf_map>");
    // The padding brings the files to exact sizes: the pair is 21 bytes, so LIST_FILE_MAX - 21
    // spaces make at.lst exactly LIST_FILE_MAX long and over.lst gets one more. Spaces add no
    // entry, so at.lst still lists one map.
    const std::string pair = "dm/arena \"The Arena\"\n";
    tree.WriteFile("base/maplists/at.lst", pair + std::string(LIST_FILE_MAX - pair.size(), ' '));
    tree.WriteFile("base/maplists/over.lst", pair + std::string(LIST_FILE_MAX + 1 - pair.size(), ' '));
    WriteSparseFile(tree.Path("base/maplists/far.lst"), FAR_LIST);
    tree.WriteFile("base/bot/botlist.txt", "ann\nbo\n");
    rmf::WritePage(tree, "bots", "<botlist cvar bl_bot>");

    // One profile covers several parsing cases: a comment, leading blanks, a CR LF ending, a key
    // that only starts with fov, a line without an equals sign, and a repeated userinfo.
    tree.WriteFile("base/bot/bots/ann.bpf", "# Ann's profile\n"
                                            "  userinfo=name\\Ann\\skin\\ann/red\r\n"
                                            "\taccuracy=80\n"
                                            "fovx=90\n"
                                            "nonsense\n"
                                            "canchat=1\n"
                                            "userinfo=name\\Annie\\skin\\ann/blue\n");
    tree.WriteFile("base/bot/bots/bo.bpf", "userinfo=name\\Bo\\skin\\bo/x\nfov=70\n");
    rmf::WritePage(tree, "bot", "<tab 100 200><bot bt_bot headings N,Acc,Fov,Turn,View,Int,Chat,Extra8,Extra9>");
    rmf::WritePage(tree, "bot3", "<tab 100 200><bot bt_bot headings N,Acc,Fov>");
}

// googletest takes ownership of the environment and sets it up before the first test, so it must
// be registered this early and must not be deleted here.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuDataEnvironment));

namespace {

class MenuFileLists : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        Log2D();
    }
    // Gives null when the page does not load or has no widget. Widget pointers from an earlier
    // call dangle afterwards, since their screen is freed, so tests must finish with one widget
    // before asking for the next.
    MenuWidget *Widget(const char *name)
    {
        M_FreeScreen(screen);  // each page loads afresh
        screen = M_NewScreen("test", 0, 0, 640, 480);
        MenuPage *page = Load(name);
        return page && page->numwidgets ? page->widgets[page->numwidgets - 1] : nullptr;
    }
    std::vector<std::string> Drawn(MenuWidget *w)
    {
        // This read is thrown away: it drops what was logged before, so that the texts returned
        // come from this draw alone.
        Log2D();
        DrawWidget(w->page, w);
        return Texts(Log2D());
    }
    // Rows are 9 units high and the 4 puts the pointer mid-row: row 2 gives y = 22, inside 18 to
    // 26. The result is whatever the widget's key handler returns.
    static int Click(MenuWidget *w, int row)
    {
        PointAt(w->page, w, 2, row * 9 + 4);
        return w->cls->key(w->page, w, K_MOUSE1);
    }
};

TEST_F(MenuFileLists, FileBoxListsMatchingFiles)
{
    struct Case {
        const char *page;
        std::vector<std::string> names;
    };
    // Names inside a pak are upper case; loose files keep their own case.
    const Case cases[] = {
        {"sorted", {"Loose", "PACKED", "SUB/DEEP", "zeta"}},
        {"rsorted", {"zeta", "SUB/DEEP", "PACKED", "Loose"}},
        {"all", {"Loose.bsp", "PACKED.BSP", "SUB/DEEP.BSP", "notes.txt", "zeta.bsp"}},  // "*" keeps endings
    };
    for (const Case &c : cases) {
        MenuWidget *w = Widget(c.page);
        ASSERT_NE(w, nullptr) << c.page;
        std::vector<std::string> names = Drawn(w);
        // Names sort by character code, with upper case before lower: that is why notes.txt comes
        // after SUB/DEEP.BSP on the "all" page.
        EXPECT_EQ(names, c.names) << c.page;
        EXPECT_EQ(w->height, 9 * (int)c.names.size());
    }
    // The bad talign on the "all" page is reported, yet its list was still built and drawn above.
    EXPECT_TRUE(MenuErrors::Has("Invalid align parameter"));
    EXPECT_EQ(Widget("sorted")->flags & WF_VARIABLE, WF_VARIABLE);
    EXPECT_EQ(Widget("rsorted")->flags & WF_VARIABLE, 0u);

    // This page has no sort, so only the number of names is checked, and the click is compared
    // with whatever was drawn second.
    MenuWidget *w = Widget("maps");
    std::vector<std::string> names = Drawn(w);
    ASSERT_EQ(names.size(), 4u);
    Click(w, 1);
    EXPECT_EQ(Cvar_VariableString("fb_map"), names[1]);
}

TEST_F(MenuFileLists, UpperDirPart)
{
    StringList paks;
    StringList_Init(&paks);
    StringList_Add(&paks, "maps/dm/a.bsp");
    // Writable arrays, because the names are changed in place. A path found in the pak list is
    // raised whole, another has only its directories raised, and a name without a directory stays
    // as it is.
    char whole[] = "dm/a.bsp", dir[] = "dm/sub/b.bsp", none[] = "c.bsp";
    M_UpperDirPart(whole, "maps/dm/a.bsp", &paks);
    M_UpperDirPart(dir, "maps/dm/sub/b.bsp", &paks);
    M_UpperDirPart(none, "maps/c.bsp", &paks);
    EXPECT_STREQ(whole, "DM/A.BSP");
    EXPECT_STREQ(dir, "DM/SUB/b.bsp");
    EXPECT_STREQ(none, "c.bsp");
    StringList_Free(&paks);
}

TEST_F(MenuFileLists, MapListsLoadAndReload)
{
    Cvar_Set("lf_list", "missing");
    // Emptied first, so that the map found after loading must have come from the widget: a list
    // that is missing still gives a default map.
    Cvar_Set("lf_map", "");
    MenuWidget *w = Widget("list");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(Cvar_VariableString("lf_map"), "dm/nycdm1");
    EXPECT_TRUE(Drawn(w).empty());

    Cvar_Set("lf_list", "dm");
    w->cls->update(w->page, w);
    EXPECT_EQ(Drawn(w), (std::vector<std::string>{"The Arena", "Yard", ""}));  // the last map has no title
    EXPECT_STREQ(Cvar_VariableString("lf_map"), "dm/nycdm1") << "a reload leaves the widget's cvar";
    // Row 2 has an empty title, but the cvar gets the map's path, not the text drawn.
    EXPECT_EQ(Click(w, 2), 0);
    EXPECT_STREQ(Cvar_VariableString("lf_map"), "dm/last");

    w = Widget("list");  // placing sets the first map
    EXPECT_STREQ(Cvar_VariableString("lf_map"), "dm/arena");

    Cvar_Set("lf_list", "../../etc/passwd");  // names from a cvar stay inside the game folders
    w->cls->update(w->page, w);
    EXPECT_TRUE(Drawn(w).empty());

    MenuWidget *bots = Widget("bots");
    ASSERT_NE(bots, nullptr);
    EXPECT_EQ(Drawn(bots), (std::vector<std::string>{"ann", "bo"}));
    Click(bots, 1);
    EXPECT_STREQ(Cvar_VariableString("bl_bot"), "bo");
}

// A map list is bounded by its size before it is read: at the bound it is read; past it one line
// names the file and the bound, however often the list is shown, the list shows nothing, and the
// peak memory stays put.
TEST_F(MenuFileLists, MapListsAreBoundedBeforeTheyAreRead)
{
    const struct {
        const char *list;
        long long size;
        std::vector<std::string> shown;
    } cases[] = {{"at", LIST_FILE_MAX, {"The Arena"}}, {"over", LIST_FILE_MAX + 1, {}}, {"far", FAR_LIST, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        Cvar_Set("lf_list", c.list);
        // Both must exist before Widget runs, since loading the page is what would read the file.
        // They are made anew for each case, so one list's message or memory cannot count for
        // another.
        PrintCapture cap;
        PeakMemory peak;
        MenuWidget *w = Widget("list");
        EXPECT_LT(peak.GrowthKb(), 16 * 1024) << "kB more at the peak";
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < 5; i++)
            w->cls->update(w->page, w);  // shown again and again: a refused list is not asked for again
        EXPECT_EQ(Drawn(w), c.shown);
        EXPECT_STREQ(Cvar_VariableString("lf_map"), c.shown.empty() ? "dm/nycdm1" : "dm/arena");
        std::string line = "maplists/" + std::string(c.list) + ".lst: " + std::to_string(c.size) +
                           " bytes, more than the " + std::to_string(LIST_FILE_MAX) + " it may have; not read\n";
        // Checks both directions at once: the line must be there for a refused list and absent for
        // the one that is read.
        EXPECT_EQ(cap.contains(line), c.shown.empty()) << cap.text();
        // The first and last match coincide when there is one match, and also when there is none,
        // so this holds for the accepted list too.
        EXPECT_EQ(cap.text().find("maplists/"), cap.text().rfind("maplists/")) << "one line: " << cap.text();
    }
}

TEST_F(MenuFileLists, BotProfiles)
{
    Cvar_Set("bt_bot", "nobody");
    MenuWidget *w = Widget("bot");
    ASSERT_NE(w, nullptr);
    w->cls->update(w->page, w);
    Log2D();
    DrawWidget(w->page, w);
    EXPECT_EQ(Log2D().find("TalDraw"), std::string::npos) << "no profile: nothing drawn, not even the portrait";

    Cvar_Set("bt_bot", "ann");
    w->cls->update(w->page, w);
    Log2D();
    DrawWidget(w->page, w);
    std::string log = Log2D();
    std::vector<std::string> pics = LogLines(log, "TalDrawStretchPic");
    ASSERT_EQ(pics.size(), 1u);
    // The portrait follows the skin in the last userinfo line, ann/blue, not the ann/red given
    // first.
    EXPECT_NE(pics[0].find("marrow/pmodels/portraits/ann/blue"), std::string::npos) << pics[0];
    // Seven of the nine headings; the last userinfo line wins; "fovx" is read as fov.
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"N", "Annie", "Acc", "80", "Fov", "90", "Turn", "", "View", "",
                                                    "Int", "", "Chat", "1"}));

    // Headings and values alternate in the drawn text, so index 1 is the value beside "N". Going
    // to another bot and back shows that each change of the cvar brings in its own profile.
    Cvar_Set("bt_bot", "bo");
    w->cls->update(w->page, w);
    EXPECT_EQ(Drawn(w)[1], "Bo");
    Cvar_Set("bt_bot", "ann");
    w->cls->update(w->page, w);
    EXPECT_EQ(Drawn(w)[1], "Annie");

    w = Widget("bot3");
    w->cls->update(w->page, w);
    EXPECT_EQ(Drawn(w), (std::vector<std::string>{"N", "Annie", "Acc", "80", "Fov", "90"}));
    // Three headings at 9 units a row.
    EXPECT_EQ(w->height, 27);
}

}  // namespace

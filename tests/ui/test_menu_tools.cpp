// Menu strings and the menu test tools: lookup order, the dump, the probe, the tour with a menu
// that never opens, single shots, and the checker's message table.
#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "menu_pages.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"

// Writes three string packages and five page files. The packages overlap on purpose: HELLO is in
// the override and its own package, PLAIN in its own and the fill package, GONE in the fill
// package alone, so each lookup shows which source wins. The checker test counts the page files,
// so adding one here changes its expected totals.
void WriteMenuPages(const TempTree &tree)
{
    tree.WriteFile("base/strip/menu_dvset.sp", SpBuilder()
                                                   .Id(40)
                                                   .Reference("MENU_DVSET")
                                                   .Entry(0).EntryRef("HELLO").Text("ENGLISH", "normal")
                                                   .Entry(1).EntryRef("PLAIN").Text("ENGLISH", "plain")
                                                   .Build());
    tree.WriteFile("base/strip/menu_dvovr.sp", SpBuilder()
                                                   .Id(41)
                                                   .Reference("DVOVR")
                                                   .Entry(0).EntryRef("MENU_DVSET_HELLO").Text("ENGLISH", "override")
                                                   .Build());
    tree.WriteFile("base/strip/menu_dvfill.sp", SpBuilder()
                                                    .Id(42)
                                                    .Reference("DVFILL")
                                                    .Entry(0).EntryRef("MENU_DVSET_GONE").Text("ENGLISH", "filled")
                                                    .Entry(1).EntryRef("MENU_DVSET_PLAIN").Text("ENGLISH", "late")
                                                    .Build());
    // The ctext has to stay the second widget, since the probe test hovers widgets[1] and expects
    // its cvar in the output.
    rmf::WritePage(tree, "main", "<text hello tip \"a tip\" key MOUSE1 \"echo hi\"> <ctext probecvar>");
    // Two different unknown words in two files give one kind of message, which the checker has to
    // report once with a count of 2.
    rmf::WritePage(tree, "bad1", "<bogusone 1>");
    rmf::WritePage(tree, "bad2", "<bogustwo 2>");
    // Has no stm tag, so the checker counts it as a fragment and not as a document.
    rmf::WriteRaw(tree, "sub/frag", "words only <br> more");
    rmf::WriteRaw(tree, "missing", "<stm><include nothere></stm>");
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

// The time in microseconds that FakeClock hands out. It moves only when a test changes it, so
// timeouts can be tested without waiting.
int64_t fake_micros;
int64_t FakeClock(void) { return fake_micros; }

// Drives the menus through console commands and hand-made frames. Both menu state and client state
// are global, so each test starts from a closed menu and cleans up after itself.
class MenuTools : public testing::Test {
protected:
    void SetUp() override
    {
        M_ForceMenuOff();
        cls.state = ca_disconnected;
        cls.key_dest = key_game;
    }
    void TearDown() override
    {
        // Takes the fake clock out again, or the next test would run on time that stands still.
        Sys_SetClockSource(nullptr);
        M_ForceMenuOff();
        // Commands still waiting in the menu queue are dropped, and what is left in the command
        // buffer is run now, so that neither reaches the next test.
        M_ClearCommandQueue();
        Cbuf_Execute();
    }
    // Some commands only add text to the command buffer, so the buffer is run straight after the
    // line and its effects are there when Run returns.
    static void Run(const std::string &line)
    {
        Cmd_ExecuteString(line.c_str());
        Cbuf_Execute();
    }
    // One drawn frame, then the commands it put in the buffer. The tour and the shots move on in
    // these steps, so the number of calls matters to their tests.
    static void Frame()
    {
        M_Draw();
        Cbuf_Execute();
    }
};

TEST_F(MenuTools, LookupTriesOverrideThenTheKeyThenFill)
{
    // The package itself says "normal" for this key, so "override" proves that the override is
    // tried first.
    EXPECT_STREQ(M_LookupString("MENU_DVSET_HELLO"), "override");
    EXPECT_STREQ(M_LookupString("MENU_DVSET_PLAIN"), "plain");  // fill only when nothing else has it
    EXPECT_STREQ(M_LookupString("MENU_DVSET_GONE"), "filled");
    EXPECT_STREQ(M_LookupString("MENU_DVSET_NOWHERE"), "");
    EXPECT_STREQ(M_LookupString(""), "");
    EXPECT_STREQ(M_LookupString(nullptr), "");
    M_ReleaseStrings();
    // No call loads the strings again after the release; the lookup has to do that by itself.
    EXPECT_STREQ(M_LookupString("MENU_DVSET_HELLO"), "override");  // registered again
}

TEST_F(MenuTools, DumpAndProbeDescribeTheOpenScreen)
{
    PrintCapture out;
    Run("dv_menudump");
    // Both commands have to answer without an open menu too, and with a line of their own.
    EXPECT_TRUE(out.contains("dv_menudump: no menu\n"));
    Run("dv_menuprobe t0");
    EXPECT_TRUE(out.contains("PROBE t0 none\n"));
    Run("menu main");
    // Drops the earlier output, so that the checks below cannot be met by old lines.
    out.clear();
    Run("dv_menudump");
    EXPECT_TRUE(out.contains("screen main scale ")) << out.text();
    EXPECT_TRUE(out.contains(" depth 1 keydest 3 state 1 ")) << out.text();
    EXPECT_TRUE(out.contains(" frame default rect ")) << out.text();
    EXPECT_TRUE(out.contains("page main\n")) << out.text();
    EXPECT_TRUE(out.contains("  text ")) << out.text();
    EXPECT_TRUE(out.contains(" i hello\n")) << out.text();
    out.clear();
    Run("dv_menuprobe t1");
    EXPECT_TRUE(out.contains("PROBESTATE key_dest 3 cls.state 1 active 1 ")) << out.text();
    EXPECT_TRUE(out.contains("PROBE t1 main nothing hovered\n")) << out.text();
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    // No pointer moves in this test, so the hovered widget is set directly. The cvar changes after
    // the page was loaded, and the probe must show the new value.
    page->hover = page->widgets[1];
    Cvar_Set("probecvar", "val");
    out.clear();
    Run("dv_menuprobe t2");
    EXPECT_TRUE(out.contains("PROBE t2 main/main ctext cvar probecvar = \"val\" text \"\"\n")) << out.text();
}

TEST_F(MenuTools, TourSkipsAMenuThatNeverOpensAfterFiveSeconds)
{
    fake_micros = 1000000000;
    Sys_SetClockSource(FakeClock);
    PrintCapture out;
    Run("dv_menutour 2 stay nosuchmenu main");
    // The clock has not moved since the tour began, so however often the menu fails to open,
    // nothing may be skipped yet.
    Frame();
    EXPECT_FALSE(out.contains("skipped"));
    // 5001 * 1000 microseconds are 5.001 seconds, just past the limit of five.
    fake_micros += 5001 * 1000;
    // This one frame both reports the skipped menu and asks for the next, which is why main is
    // already open below.
    Frame();
    EXPECT_TRUE(out.contains("dv_menutour: nosuchmenu skipped (top screen none)\n")) << out.text();
    ASSERT_NE(M_TopScreen(), nullptr);  // main was requested next
    EXPECT_STREQ(M_TopScreen()->name, "main");
    // The tour was given 2 frames for each menu, and these two calls supply them for main.
    Frame();
    Frame();
    EXPECT_TRUE(out.contains("dv_menutour: main after 2 frames, ")) << out.text();
    EXPECT_TRUE(out.contains("screen main scale")) << out.text();  // the dump follows
    EXPECT_TRUE(out.contains("dv_menutour: done\n")) << out.text();
}

TEST_F(MenuTools, ShotWaitsForAFrameOfTheSameScreen)
{
    PrintCapture out;
    Run("menu main");
    // The command only asks for the shot; the file is written when the next frame is drawn.
    Run("dv_menushot second");
    Frame();
    // Either result will do, as whether the folder can be written depends on the machine. The name
    // and folder in the message are what is checked.
    EXPECT_TRUE(out.contains("Wrote ") || out.contains("Error writing ")) << out.text();
    EXPECT_TRUE(out.contains("/menushots/second.tga\n")) << out.text();
    out.clear();
    Run("dv_menushot third");
    // The shot for third is still waiting when main closes and bad1 opens. The next frame must
    // drop it and name the new screen, not save a picture of the wrong menu.
    Run("menuoff");
    Run("menu bad1");
    Frame();
    EXPECT_TRUE(out.contains("dv_menushot third: screen changed before a frame was drawn (bad1)\n")) << out.text();
}

TEST_F(MenuTools, CheckerCountsFilesAndGroupsMessages)
{
    PrintCapture out;
    Run("dv_rmftest");
    // The documents are main, bad1, bad2 and missing, and sub/frag is the fragment. The three
    // files with messages are bad1, bad2 and missing.
    EXPECT_TRUE(out.contains("dv_rmftest: 5 files, 4 documents, 1 fragments, 0 documents not created, ")) << out.text();
    EXPECT_TRUE(out.contains(" 3 files with messages\n")) << out.text();
    EXPECT_TRUE(out.contains("      2  Unknown keyword ")) << out.text();
    EXPECT_TRUE(out.contains("      1  Unable to include nothere ")) << out.text();
}

}  // namespace

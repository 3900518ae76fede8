// The level picker's level shots from a mod's files: a shot is read only when its size is exactly
// a 128 x 128 RGBA picture, so that a huge file costs neither time nor memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "core/files/files.h"
#include "menu_data_fixture.h"
#include "support/builders/save_builder.h"
#include "support/peak_memory.h"
#include "support/fs_fixture.h"

static const int SHOT = 128 * 128 * 4;
static const long long FAR_SHOT = 300LL << 20;

void WriteMenuPages(const TempTree &tree)
{
    rmf::WritePage(tree, "lv", "<levelbox width 520 cvar lv_pick>");
    const std::string shot = savefile::LevelShot(0xff00ff00u);
    tree.WriteFile("base/maps/tsr1.raw", shot);
    tree.WriteFile("base/maps/kos1.raw", shot + "x");
    tree.WriteFile("base/maps/kos3.raw", shot.substr(1));
    WriteSparseFile(tree.Path("base/maps/kos2.raw"), FAR_SHOT);
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuDataEnvironment));

namespace {

class MenuLevelShots : public MenuPages {};

// The shot of exactly its size is shown; one byte over, one byte short and 300 MB are each
// refused from their size with one line naming the file and the size a shot has, once however
// often the page opens, are shown as absent, and the peak memory stays where it was.
TEST_F(MenuLevelShots, AShotIsReadOnlyAtItsExactSize)
{
    PrintCapture cap;
    PeakMemory peak;
    MenuPage *page = Load("lv");
    EXPECT_LT(peak.GrowthKb(), 16 * 1024) << "kB more at the peak";
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->numwidgets, 1);
    M_FreePage(RMF_LoadPage(screen, Default(), "lv", 0, 1.0f));  // opened again: nothing more is told

    const struct {
        const char *map;
        long long size;
    } refused[] = {{"kos1", SHOT + 1}, {"kos2", FAR_SHOT}, {"kos3", SHOT - 1}};
    for (const auto &r : refused) {
        std::string line = "maps/" + std::string(r.map) + ".raw: " + std::to_string(r.size) + " bytes where " +
                           std::to_string(SHOT) + " are expected; not read\n";
        size_t at = cap.text().find(line);
        EXPECT_NE(at, std::string::npos) << cap.text();
        EXPECT_EQ(cap.text().find(line, at + 1), std::string::npos) << "once: " << cap.text();
    }
    EXPECT_EQ(cap.text().find("tsr1"), std::string::npos) << cap.text();
    EXPECT_EQ(cap.text().find("maps/arm1"), std::string::npos) << "a missing shot is no fault: " << cap.text();

    Log2D();
    DrawWidget(page, page->widgets[0]);
    std::vector<std::string> shown;
    for (const std::string &line : LogLines(Log2D(), "TalDrawStretchPic "))
        if (line.find("dv/lv_") != std::string::npos)
            shown.push_back(line.substr(line.find("dv/lv_")));
    EXPECT_EQ(shown, std::vector<std::string>{"dv/lv_tsr1 6"});

    // A shot of its size put in place of a refused one is shown at the next opening.
    env->game->WriteFile("base/maps/kos1.raw", std::string(SHOT, '\x40'));
    AwaitRefusalForgotten("maps/kos1.raw");
    MenuPage *again = RMF_LoadPage(screen, Default(), "lv", 0, 1.0f);
    ASSERT_NE(again, nullptr);
    Log2D();
    DrawWidget(again, again->widgets[0]);
    shown.clear();
    for (const std::string &line : LogLines(Log2D(), "TalDrawStretchPic "))
        if (line.find("dv/lv_") != std::string::npos)
            shown.push_back(line.substr(line.find("dv/lv_"), 10));
    M_FreePage(again);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"dv/lv_kos1", "dv/lv_tsr1"}));
}

}  // namespace

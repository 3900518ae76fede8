// The helpers widget rows share: comma lists and shading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/menu/m_rows.h"

// Copies the strings out before M_FreeStrings, which takes back both the array and its items by
// the same count the split returned.
static std::vector<std::string> Split(const std::string &text)
{
    char **items = nullptr;
    int count = 0;
    M_SplitCommaList(text.c_str(), &items, &count);
    std::vector<std::string> out(items, items + count);
    M_FreeStrings(items, count);
    return out;
}

TEST(MenuRows, CommaListsKeepEmptyItemsAndCutLongText)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a,b"), (V{"a", "b"}));
    EXPECT_EQ(Split("a,,b"), (V{"a", "", "b"}));
    EXPECT_EQ(Split("a,b,"), (V{"a", "b", ""}));
    EXPECT_EQ(Split(""), (V{""}));
    std::string many;
    for (int i = 0; i < 20; i++)
        many += std::to_string(i) + ",";
    // Twenty numbers and a trailing comma give 20 + 1 items, the last one empty.
    EXPECT_EQ(Split(many).size(), 21u);  // past the first eight the array grows
    std::string longText = std::string(250, 'x') + ",yyyyyyyyyy";
    // 250 + the comma + 4 = 255: the comma counts towards the limit, which leaves four of the ten
    // y.
    EXPECT_EQ(Split(longText), (V{std::string(250, 'x'), "yyyy"}));  // 255 characters kept
    // A null array must be left alone even when the count says 3.
    M_FreeStrings(nullptr, 3);
}

TEST(MenuRows, ShadeKeepsAlpha)
{
    EXPECT_EQ(M_ShadeColor(0x80FF6400u), 0x80D15200u);  // 255*0.82 = 209, 100*0.82 = 82
}

// Names match whole and without regard to case. A tab's role is 16 plus its number, so tab 1 gives
// 17 and tab 12 gives 28; tab 0 or a letter falls back to 1.
TEST(MenuRows, ChromeRolesByName)
{
    struct Case {
        const char *name;
        int role;
    } cases[] = {{"null_header", 2}, {"NULL_TICKER_TAPE", 3}, {"null_back", 4}, {"null_home_page", 5},
                 {"null_game", 6},   {"null_help", 7},        {"null_arrow_deploy", 8}, {"null_tab1", 17},
                 {"NULL_TAB12", 28}, {"null_tab0", 1},        {"null_taba", 1},   {"null_headerx", 1},
                 {"", 1}};
    for (const Case &c : cases) {
        MenuWidget w = {};
        w.boltpart = 3;
        EXPECT_EQ(M_SetChromeRole(nullptr, &w, c.name), 1);
        EXPECT_EQ(w.chromerole, c.role) << c.name;
        EXPECT_TRUE(w.flags & WF_BOLTED);
        EXPECT_EQ(w.boltpart, 0);
    }
}

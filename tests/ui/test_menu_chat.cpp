// The lobby chat stores as the menus gate them, word wrapping, and the chat, users and rooms
// widgets.
#include <gtest/gtest.h>

#include <string>

#include "core/online/chat.h"
#include "menu_data_fixture.h"
#include "support/capture.h"
#include "ui/menu/m_servers.h"

// Supplies the small menu pages for the tests below, which cover the chat stores, word wrapping
// and the chat, users and rooms widgets. Lines, users and rooms go into the shared M_Chat stores,
// and the widgets read them when they are updated, drawn or clicked. Adding works while
// menus.active is set, so the fixture opens the menus and empties the stores around each test.
void WriteMenuPages(const TempTree &tree)
{
    rmf::WritePage(tree, "chat", "<chat width 60>");
    rmf::WritePage(tree, "private", "<chat private>");
    rmf::WritePage(tree, "twochats", "<chat><chat>");
    rmf::WritePage(tree, "users", "<users cvar chat_target>");
    rmf::WritePage(tree, "rooms", "<rooms cvar chat_room>");
}

// Googletest takes ownership of the environment and deletes it, so this pointer must not be freed.
// The cast is needed because the call returns the base type.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuDataEnvironment));

namespace {

class MenuChat : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        M_ChatReset();
        menus.active = 1;
        // Reading the drawing log empties it, so a test starts without earlier drawing.
        Log2D();
    }
    void TearDown() override
    {
        menus.active = 0;
        M_ChatReset();
        MenuPages::TearDown();
    }
    MenuWidget *Widget(const char *name)
    {
        // Gives the page's last widget, or null when the page failed to load or has none, so
        // callers assert before using it.
        MenuPage *page = Load(name);
        return page && page->numwidgets ? page->widgets[page->numwidgets - 1] : nullptr;
    }
};

TEST_F(MenuChat, StoresRecordOnlyWhileMenusAreOpen)
{
    menus.active = 0;
    M_ChatAddLine("lost");
    M_ChatAddRoom("lost");
    M_ChatSetPrivateTarget("kept");  // the target is set whether or not menus are open
    EXPECT_TRUE(M_ChatLog().empty());
    EXPECT_TRUE(M_ChatRooms().empty());
    menus.active = 1;
    M_ChatAddLine("one");
    M_ChatAddPrivateLine("private");
    menus.active = 0;  // closing the menus keeps what arrived
    EXPECT_EQ(M_ChatLog(), std::vector<std::string>{"one"});
    EXPECT_STREQ(M_ChatPrivateTarget(), "kept");
    M_ChatReset();
    EXPECT_TRUE(M_ChatLog().empty());
    EXPECT_TRUE(M_ChatPrivateLog().empty());
    EXPECT_STREQ(M_ChatPrivateTarget(), "");
}

TEST_F(MenuChat, LogsKeep100NewestAndListsSortByByte)
{
    for (int i = 0; i < 101; i++)
        M_ChatAddLine(std::to_string(i).c_str());
    // Of 0 to 100, the oldest line, 0, has been pushed out; the newest is at the front.
    ASSERT_EQ(M_ChatLog().size(), 100u);
    EXPECT_EQ(M_ChatLog().front(), "100");
    EXPECT_EQ(M_ChatLog().back(), "1");
    for (const char *room : {"alpha", "Zed", "beta", "alpha"})
        M_ChatAddRoom(room);
    // Capital Z is byte 0x5A and comes before a, 0x61. The repeated room is kept twice.
    EXPECT_EQ(M_ChatRooms(), (std::vector<std::string>{"Zed", "alpha", "alpha", "beta"}));
    M_ChatClearRooms();
    EXPECT_TRUE(M_ChatRooms().empty());
}

TEST_F(MenuChat, WrapText)
{
    MenuWidget *w = Widget("chat");  // 60 units: 9 characters and a space fit below it
    ASSERT_NE(w, nullptr);
    char lines[8][M_WRAP_LINE_MAX + 1];
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"one two", {"one two"}},
        {"one two three", {"one two", "three"}},
        {"abcdefghijkl", {"", "abcdefghijkl"}},  // wider than the widget: an empty line first
        {"ab\tcd\r\nef", {"ab cd ef"}},
    };
    for (const Case &c : cases) {
        int n = M_WrapText(w, c.text, lines, 8);
        EXPECT_EQ(std::vector<std::string>(lines, lines + n), c.lines) << c.text;
    }
    std::string huge(600, 'x');
    // An output of null with room for 0 lines, as below, just counts and must give the same 4.
    EXPECT_EQ(M_WrapText(w, huge.c_str(), lines, 8), 4);  // 255, 255, 90 after the empty line
    EXPECT_EQ(strlen(lines[1]), 255u);
    EXPECT_EQ(M_WrapText(w, huge.c_str(), nullptr, 0), 4);
}

TEST_F(MenuChat, ChatGrowsAndScrollsToTheNewestLine)
{
    MenuWidget *w = Widget("chat");
    ASSERT_NE(w, nullptr);
    MenuPage *page = w->page;
    // The bar lives on this function's stack, so the page's pointer to it is cleared before the
    // test goes on.
    MenuWidget bar = {};
    page->scrollbar = &bar;  // a page with a vertical bar
    EXPECT_EQ(w->height, 480);
    for (int i = 0; i < 50; i++)
        M_ChatAddLine("line");
    w->cls->update(page, w);
    EXPECT_EQ(w->height, 480) << "fewer lines than fill the first height keep it";
    for (int i = 0; i < 10; i++)
        M_ChatAddLine("line");
    w->cls->update(page, w);
    // Lines are 9 units high: 60 * 9 = 540, and the page scrolls by the 540 - 480 = 60 that no
    // longer fit.
    EXPECT_EQ(w->height, 540);
    EXPECT_EQ(page->contentheight, 540);
    EXPECT_EQ(page->scroll, 60);
    page->scrollbar = nullptr;

    Log2D();
    page->scroll = 0;
    M_ChatReset();
    M_ChatAddLine("older");
    M_ChatAddLine("newest words");
    // No update ran after the reset, so the height is still 540. The newest message sits at the
    // bottom, its two wrapped lines at 518 and 527, and the older one above at 509.
    DrawWidget(page, w);
    std::vector<DrawnString> drawn = Strings(Log2D());
    ASSERT_EQ(drawn.size(), 3u);  // "newest words" wraps onto two lines
    EXPECT_EQ(drawn[0].text, "newest");
    EXPECT_EQ(drawn[0].y, 540 - 4 - 18);
    EXPECT_EQ(drawn[1].text, "words");
    EXPECT_EQ(drawn[2].text, "older");
    EXPECT_EQ(drawn[2].y, 540 - 4 - 27);
}

TEST_F(MenuChat, OneChatPerPageAndPrivateChatStart)
{
    PrintCapture printed;
    MenuPage *page = Load("twochats");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->numwidgets, 1);  // the first chat is variable: the page takes no rect after it
    EXPECT_TRUE(MenuErrors::Has("No rects allowed after a variable one"));
    MenuWidget *chat = page->widgets[0];
    // The page parser refuses the second chat before its placed step, so that step is called by
    // hand with just the page and screen filled in.
    RmfParser parser = {};
    parser.page = page;
    parser.screen = screen;
    EXPECT_EQ(chat->cls->placed(&parser, chat), 0);  // a second chat placed on the page
    EXPECT_TRUE(printed.contains("Error : Only one chat allowed per page\n"));

    // Both must be set before the page loads: loading empties the private log and writes the
    // opening line with the target's name.
    M_ChatSetPrivateTarget("bob");
    M_ChatAddPrivateLine("stale");
    ASSERT_NE(Widget("private"), nullptr);
    EXPECT_EQ(M_ChatPrivateLog(), std::vector<std::string>{"\x04Started private chat with bob"});
}

TEST_F(MenuChat, UserAndRoomClicks)
{
    M_ChatAddUser("\x1c carol");
    M_ChatAddUser("\x01@bob");
    M_ChatAddUser("x");
    MenuWidget *users = Widget("users");
    ASSERT_NE(users, nullptr);
    users->cls->update(users->page, users);
    // Three rows of 9 units. The click at y 4 hits row 0, and the one at 22 hits row 2, which
    // starts at 18.
    EXPECT_EQ(users->page->contentheight, 27);
    PointAt(users->page, users, 5, 4);  // "\x01@bob" sorts first
    EXPECT_EQ(users->cls->key(users->page, users, K_MOUSE1), 1);
    // The nick starts after the two leading characters, so the entry gives bob.
    EXPECT_STREQ(M_ChatPrivateTarget(), "bob");
    EXPECT_STREQ(Cvar_VariableString("chat_target"), "bob");
    PointAt(users->page, users, 5, 22);  // "x": too short to hold a nick
    users->cls->key(users->page, users, K_MOUSE1);
    EXPECT_STREQ(M_ChatPrivateTarget(), "bob");

    M_ChatAddRoom("lounge");
    MenuWidget *rooms = Widget("rooms");
    ASSERT_NE(rooms, nullptr);
    PointAt(rooms->page, rooms, 5, 4);
    // Enter doesn't choose a room; a mouse click does, although both return 0.
    EXPECT_EQ(rooms->cls->key(rooms->page, rooms, K_ENTER), 0);
    EXPECT_STREQ(Cvar_VariableString("chat_room"), "");
    EXPECT_EQ(rooms->cls->key(rooms->page, rooms, K_MOUSE1), 0);
    EXPECT_STREQ(Cvar_VariableString("chat_room"), "lounge");
}

}  // namespace

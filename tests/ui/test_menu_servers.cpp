// The menus' server table (browser entries, info, ack and status replies, summaries, browser
// status, serverstatus on 127.0.0.1) and the server box, detail and player widgets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "client/serverlist.h"
#include "core/cmd.h"
#include "menu_data_fixture.h"
#include "support/capture.h"
#include "support/fake_master.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_servers.h"

// Writes the three pages the tests load, then drives the server table and its widgets through
// them. Tests start from a cleared table and a default sort, fill rows by store, info, status or
// browser calls, and read the outcome from the rows, cvars, queued commands or drawn texts. The
// cvar menu_server holds a row index and ties the table to the widgets: a click in the box writes
// it, and the detail and player widgets follow it. The table, the cvars and the command queue are
// shared state, so the order of the calls inside a test matters.
void WriteMenuPages(const TempTree &tree)
{
    // Column numbers name the kind of data and skip 3, so the fifth title is column 5 and its
    // direction is read from remembered[5]. The five tab stops match the five titles.
    rmf::WritePage(tree, "box", "<tab 100 200 300 400 450><serverbox cvar menu_server hostname sb_host address sb_addr "
                                "column 0 Name column 1 Map column 2 Players column 4 Ping column 5 Pure>");
    // The block marked 0 applies under both game types tested, the one marked 4 only when
    // deathmatch is 4. dmflags has three bit names and bits32 has all 32, so that bit 31 has a
    // name to print.
    rmf::WritePage(tree, "detail",
                   "<tab 100 200><translate 0 conv sv_hostname Name convbits dmflags Flags a,b,c convbits bits32 Bits n0,n1,n2,n3,n4,n5,n6,n7,n8,n9,n10,n11,n12,n13,n14,n15,n16,n17,n18,n19,n20,n21,n22,n23,n24,n25,n26,n27,n28,n29,n30,n31>"
                   "<translate 4 conv fraglimit Frags><serverdetail cvar menu_server title Rule,Value>");
    rmf::WritePage(tree, "players", "<tab 100 200><players cvar menu_server title Name,Score,Ping>");
}

// Registration has to happen before the tests run, hence the static initializer. googletest takes
// ownership of the environment and hands back the base type, which explains the cast and why
// nothing deletes the pointer here.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuDataEnvironment));

namespace {

NetAddress Loopback(int port)
{
    NetAddress a = {};
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = htons((uint16_t)port);
    return a;
}

// The table, the sort state and the log of 2D calls outlive a single test, so the fixture resets
// the first two before each one and empties the log.
class MenuServers : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        M_ServerListClear();
        *M_ServerSort() = ServerSortState{};
        // Reading the log empties it; this call throws away what was drawn before the test.
        Log2D();
    }
    void TearDown() override
    {
        M_ServerListClear();
        MenuPages::TearDown();
    }
    // Returns the last widget of the page, which is the one under test on each page here, or null
    // when the page fails to load or is empty. The page gets a 640 by 480 rectangle by hand
    // because the tests call the widget's class functions directly instead of going through
    // M_Draw.
    MenuWidget *Widget(const char *page)
    {
        MenuPage *p = Load(page);
        if (!p || p->numwidgets < 1)
            return nullptr;
        p->drawrect[2] = 640;
        p->drawrect[3] = 480;
        return p->widgets[p->numwidgets - 1];
    }
    // Lists the host names in table order, so it also shows the result of a sort. The names are
    // copied into strings and survive later changes to the rows.
    static std::vector<std::string> Hosts()
    {
        std::vector<std::string> out;
        for (int i = 0; i < M_ServerCount(); i++)
            out.push_back(M_ServerRowAt(i)->hostname);
        return out;
    }
};

TEST_F(MenuServers, RecordFieldsAndSummaries)
{
    struct Case {
        const char *text;
        const char *players, *gametype;
        int numplayers, maxplayers, flags, ping;
    };
    // The game type is the fourth field, or the fifth when the fourth is empty: the first record
    // has "" then DM and gives DM, the second has CTF then x and gives CTF. Flags and ping are the
    // sixth and seventh in both, 32 and 55 in the first.
    const Case cases[] = {
        {"Host+map+6/0/16++DM+32+55+", "6/0/16", "DM", 6, 16, 32, 55},
        {"Host+map+6/16+CTF+x+0+7", "6/16", "CTF", 6, 0, 0, 7},  // no second "/": no maximum
        {"  Host+map+", "", "", 0, 0, 0, 0},                      // missing fields are empty
    };
    for (const Case &c : cases) {
        // All cases use one address, so without the clear a record would update the row of the
        // case before it.
        M_ServerListClear();
        M_ServerListStore(Loopback(27910), c.text);
        ASSERT_EQ(M_ServerCount(), 1);
        const ServerRow *r = M_ServerRowAt(0);
        EXPECT_STREQ(r->hostname, "Host") << c.text;
        EXPECT_STREQ(r->players, c.players);
        EXPECT_STREQ(r->gametype, c.gametype);
        EXPECT_EQ(r->numplayers, c.numplayers);
        EXPECT_EQ(r->maxplayers, c.maxplayers);
        EXPECT_EQ(r->flags, c.flags);
        EXPECT_EQ(r->ping, c.ping);
    }
    // A name of 100 letters is cut to 63. The row left by the last case has no players, so the
    // sums are 0 + 2 players of 0 + 8 places, on two servers.
    M_ServerListStore(Loopback(27911), (std::string(100, 'h') + "+m+2/0/8").c_str());
    EXPECT_EQ(strlen(M_ServerRowAt(1)->hostname), 63u);
    EXPECT_STREQ(Cvar_VariableString("player_summary"), "2/8");
    EXPECT_STREQ(Cvar_VariableString("server_summary"), "2");
}

TEST_F(MenuServers, InfoAckAndStatusReplies)
{
    // An info reply carries one more field in front, here in lower case, and then the same fields
    // as a browser record. The newline after the last field does not disturb the flags.
    M_ServerListInfo(Loopback(27910), "tal+Lan game+base1+1/0/4+Coop+s+32\n");
    ASSERT_EQ(M_ServerCount(), 1);
    // The pointer is kept for the whole test, which works because none of the calls below adds,
    // removes or sorts rows.
    const ServerRow *r = M_ServerRowAt(0);
    EXPECT_STREQ(r->hostname, "Lan game");
    EXPECT_STREQ(r->gametype, "Coop");
    EXPECT_EQ(r->flags, 32);
    EXPECT_STREQ(r->pingtext, "local");
    EXPECT_EQ(r->ping, 0);

    M_ServerListPing(Loopback(27999), 5);  // unknown: ignored
    EXPECT_EQ(M_ServerCount(), 1);
    // The first ping answer replaces the text "local" with a number.
    M_ServerListPing(Loopback(27910), 0);
    EXPECT_STREQ(r->pingtext, "0");
    M_ServerListPing(Loopback(27910), 0x7fffffff);  // a send time after now never gives a negative ping
    EXPECT_EQ(r->ping, 0);

    // A status text from an unknown address creates no row and reaches no other row. For a known
    // one the later text replaces the earlier, and the cvar serverinfo follows it, newline
    // included.
    M_ServerListStatus(Loopback(27999), "\\x\\1");
    EXPECT_EQ(r->status, nullptr);
    M_ServerListStatus(Loopback(27910), "\\deathmatch\\1\n");
    M_ServerListStatus(Loopback(27910), "\\deathmatch\\4\n");
    EXPECT_STREQ(r->status, "\\deathmatch\\4\n");
    EXPECT_STREQ(Cvar_VariableString("serverinfo"), "\\deathmatch\\4\n");
}

TEST_F(MenuServers, TableKeepsAtMost4096Rows)
{
    for (int i = 0; i < M_SERVER_ROWS_MAX; i++) {
        NetAddress a = Loopback(1000 + i % 60000);
        a.ip[2] = (uint8_t)(i / 256);
        a.ip[1] = (uint8_t)(i % 256);
        M_ServerListStore(a, "h+m+1/0/2");
    }
    ASSERT_EQ(M_ServerCount(), M_SERVER_ROWS_MAX);
    // The rows were put in by M_ServerListStore, which counts as asked for, so an unasked reply
    // from a new address cannot make the table grow.
    M_ServerListInfo(Loopback(5), "TAL+spoofed+m+0/0/0+dm+s+0");
    EXPECT_EQ(M_ServerCount(), M_SERVER_ROWS_MAX);
    // The address is copied out first, since the row it comes from is rewritten by the store
    // below.
    NetAddress first = M_ServerRowAt(0)->address;
    M_ServerListStore(first, "renamed+m+1/0/2");  // a known address still updates
    EXPECT_STREQ(M_ServerRowAt(0)->hostname, "renamed");
}

// Info replies need no query, so any host may fill the table with them: a full table then makes
// room from the unasked row answered longest ago, and the servers the player asked for (the
// browser's list, a favourite, serverstatus) are stored all the same.
TEST_F(MenuServers, SpoofedRepliesMakeRoomForTheServersThePlayerAskedFor)
{
    auto spoof = [](int from, int count) {
        for (int i = from; i < from + count; i++) {
            NetAddress a = Loopback(1000 + i % 50000);
            a.ip[1] = (uint8_t)(i / 50000 + 1);
            M_ServerListInfo(a, "TAL+spoofed+m+0/0/0+dm+s+0");
        }
    };
    spoof(0, M_SERVER_ROWS_MAX);
    ASSERT_EQ(M_ServerCount(), M_SERVER_ROWS_MAX);
    M_ServerListStore(Loopback(27920), "Browsed+m+1/0/2");
    // The address has to be marked as asked before its reply comes in; the reply itself does not
    // say that anyone wanted it. The serverstatus command below does the same for its server.
    M_ServerListAsked(Loopback(27921));
    M_ServerListInfo(Loopback(27921), "TAL+Favourite+m+1/0/2+dm+s+0");
    Cmd_ExecuteString("serverstatus 127.0.0.1:27922");
    M_ServerListInfo(Loopback(27922), "TAL+Status+m+1/0/2+dm+s+0");
    // Starts where the first run ended, so these addresses are new, and brings twice as many as
    // the table holds. A row that could be displaced would be gone by the end.
    spoof(M_SERVER_ROWS_MAX, 2 * M_SERVER_ROWS_MAX);
    EXPECT_EQ(M_ServerCount(), M_SERVER_ROWS_MAX);
    std::vector<std::string> hosts = Hosts();
    // A count of exactly one shows that the row was neither dropped nor entered twice.
    for (const char *mine : {"Browsed", "Favourite", "Status"})
        EXPECT_EQ(std::count(hosts.begin(), hosts.end(), mine), 1) << mine;
}

// The browser's table is read every menu frame: its rows join the LAN replies by address.
TEST_F(MenuServers, BrowserEntriesStatusTextAndReset)
{
    if (!Cmd_Exists("serverlist"))
        CL_ServerListInit();  // the harness starts the client without the browser's own start-up step
    // The clock is global to the browser, so the end of the test takes this one away again.
    CL_ServerListSetClock([] { return 1000; });  // the browser's own clock, as its tests drive it
    // A marker value: if it is still there after the call, the idle browser wrote no text.
    Cvar_Set("menu_servername", "unset");
    M_BrowserStatus();  // idle at start: no status text yet
    EXPECT_STREQ(Cvar_VariableString("menu_servername"), "unset");

    // Runs one whole browse against a local master that lists the given servers. The browser
    // advances only when CL_ServerListFrame is called, so the loop pumps it until it is idle
    // again.
    auto browse = [](const std::vector<FakeStatusServer *> &servers) {
        std::string records;
        for (FakeStatusServer *s : servers)
            records += s->record();
        FakeMaster master(FakeMaster::LIST, {records + "\\final\\"});
        // Holding the master's answer makes the first status text certain; otherwise the list
        // could arrive before it is checked.
        master.Hold();
        Cvar_Set("cl_masters", master.name().c_str());
        CL_ServerListQuery(0);
        M_BrowserStatus();
        EXPECT_STREQ(Cvar_VariableString("menu_servername"), "Transferring Server List");
        master.Release();
        // The limit of ten seconds ends the loop if the browser hangs, and the check for "Query
        // Complete" then fails.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CL_ServerListState() != SL_IDLE && std::chrono::steady_clock::now() < end) {
            CL_ServerListFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        M_BrowserStatus();
        EXPECT_STREQ(Cvar_VariableString("menu_servername"), "Query Complete");
    };
    // The hostport field gives the game port, and that is what the row is keyed by: the LAN reply
    // from port 27915 further down lands on Alpha's row.
    FakeStatusServer a("\\hostname\\Alpha\\mapname\\mine\\gametype\\CTF\\numplayers\\3\\maxplayers\\8"
                       "\\hostport\\27915\\final\\"),
        b("\\hostname\\Bravo\\mapname\\yard\\numplayers\\1\\maxplayers\\4\\hostport\\27916\\final\\");
    browse({&a, &b});
    ASSERT_EQ(M_ServerCount(), 2);
    std::vector<std::string> hosts = Hosts();
    // Replies may come in either order, so the names are sorted before the comparison.
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{"Alpha", "Bravo"}));
    // Sums over both rows: 3 + 1 players of 8 + 4 places.
    EXPECT_STREQ(Cvar_VariableString("player_summary"), "4/12");

    // The LAN reply of the same game port keeps one row and overwrites its fields.
    M_ServerListInfo(Loopback(27915), "TAL+Alpha LAN+mine+3/0/8+CTF+s+0");
    EXPECT_EQ(M_ServerCount(), 2);
    hosts = Hosts();
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "Alpha LAN"), 1) << ::testing::PrintToString(hosts);

    // A new browse whose table is shorter than what was taken over is read from its start.
    M_ServerListClear();
    FakeStatusServer c("\\hostname\\Charlie\\mapname\\m\\numplayers\\0\\maxplayers\\2\\hostport\\27917\\final\\");
    browse({&c});
    EXPECT_EQ(Hosts(), std::vector<std::string>{"Charlie"});
    CL_ServerListSetClock(nullptr);
}

TEST_F(MenuServers, ServerStatusCommand)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    // The command is later given an address without a port and then uses PORT_SERVER, so the
    // listening socket must own that port. If it is taken the test is skipped rather than failed.
    sa.sin_port = htons(PORT_SERVER);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        GTEST_SKIP() << "127.0.0.1:27910 is taken";
    }
    PrintCapture printed;
    Cmd_ExecuteString("serverstatus");
    EXPECT_NE(printed.text().find("usage: serverstatus <server>\n"), std::string::npos);
    Cmd_ExecuteString("serverstatus \"bad host name!\"");
    EXPECT_NE(printed.text().find("Bad address: bad host name!\n"), std::string::npos);

    // A packet that does not come ends recv with -1 after five seconds; the loop then stops and
    // the count check fails instead of hanging.
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    Cmd_ExecuteString("serverstatus 127.0.0.1");
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) {
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // The text starts after a four-byte header, so a packet of four bytes or fewer carries
        // none.
        if (n <= 4)
            break;
        got.push_back(std::string(buf + 4, (size_t)n - 4));
    }
    // Closed before the assertion, because a failed ASSERT leaves the function at once.
    close(fd);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "info 33");
    EXPECT_EQ(got[1], "status\n");
    // Searching backwards from position 0 is a prefix test; what follows "ping " is not compared.
    EXPECT_EQ(got[2].rfind("ping ", 0), 0u);
}

TEST_F(MenuServers, ServerBoxSortsByClickedTitle)
{
    // The three rows differ in name, players and ping, so an order tells which column sorted them:
    // pings 20, 50, 90 give Alpha, bravo, charlie, while players 1, 3, 5 give charlie, bravo,
    // Alpha.
    M_ServerListStore(Loopback(1), "bravo+m2+3/0/8++dm+32+50");
    M_ServerListStore(Loopback(2), "Alpha+m1+5/0/8++dm+0+20");
    M_ServerListStore(Loopback(3), "charlie+m3+1/0/8++dm+0+90");
    MenuWidget *w = Widget("box");
    ASSERT_NE(w, nullptr);
    MenuPage *page = w->page;
    EXPECT_EQ(w->width, 450);  // the tab stop numbered by the column count
    auto click = [&](int dx, int row) {
        PointAt(page, w, dx, row * 9 + 4);
        return w->cls->key(page, w, K_MOUSE1);
    };
    Cvar_Set("menu_server", "1");
    click(10, 0);
    EXPECT_EQ(Hosts(), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
    // The selection is an index, which would mean another server after a sort, so sorting resets
    // it to -1.
    EXPECT_STREQ(Cvar_VariableString("menu_server"), "-1");
    click(10, 0);
    EXPECT_EQ(Hosts(), (std::vector<std::string>{"charlie", "bravo", "Alpha"}));
    click(310, 0);  // ping
    EXPECT_EQ(Hosts(), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
    click(250, 0);  // players, descending after ascending ping? each kind remembers its own
    EXPECT_EQ(Hosts(), (std::vector<std::string>{"charlie", "bravo", "Alpha"}));
    click(420, 0);  // pure: only its direction flips
    EXPECT_EQ(Hosts(), (std::vector<std::string>{"charlie", "bravo", "Alpha"}));
    EXPECT_EQ(M_ServerSort()->remembered[5], 1);
    EXPECT_EQ(M_ServerSort()->column, 5);

    // An index outside the table serves as a marker: it must still be there after a click on the
    // rule.
    Cvar_Set("menu_server", "7");
    click(10, 1);  // the line under the titles
    EXPECT_STREQ(Cvar_VariableString("menu_server"), "7");
    EXPECT_TRUE(Queue().empty());
    click(10, 3);  // the second row
    EXPECT_STREQ(Cvar_VariableString("menu_server"), "1");
    EXPECT_STREQ(Cvar_VariableString("sb_host"), "bravo");
    EXPECT_STREQ(Cvar_VariableString("sb_addr"), "[127.0.0.1]:1");
    // Selecting a row also queues a status query for it, which is where the detail and player
    // widgets get their data.
    EXPECT_EQ(Queue(), std::vector<std::string>{"serverstatus [127.0.0.1]:1"});
}

TEST_F(MenuServers, ServerBoxRefreshAndDraw)
{
    Cvar_Set("menu_nss", "No server selected");
    MenuWidget *w = Widget("box");  // an empty table: loading the page refreshes it
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Queue(), std::vector<std::string>{"pingservers"});
    M_ClearCommandQueue();
    MenuScreen *other = M_NewScreen("other", 0, 0, 640, 480);
    // The last argument turns test mode on for this load; the table is as empty as before, so only
    // the mode explains the quiet queue.
    ASSERT_TRUE(M_LoadPageIntoFrame(other, other->frames[0], "box", 1));
    EXPECT_TRUE(Queue().empty()) << "a page in test mode starts no refresh";
    M_FreeScreen(other);

    M_ServerListStore(Loopback(1), "A long host name^ that will not fit  +map+1/0/8++dm+32+50");
    M_ServerListStore(Loopback(2), "Short+map+1/0/8++dm+0+50");
    w->cls->update(w->page, w);
    // Two rows with their headings need four lines of 9, or 36 units, so the 200 does not come
    // from the number of rows.
    EXPECT_EQ(w->height, 200);
    Cvar_Set("menu_server", "-1");
    Log2D();
    DrawWidget(w->page, w);
    EXPECT_STREQ(Cvar_VariableString("sb_host"), "No server selected");
    EXPECT_STREQ(Cvar_VariableString("sb_addr"), "");
    // Drawing with -1 fills in the text for no selection, clears the address and then moves the
    // cvar on to -2.
    EXPECT_STREQ(Cvar_VariableString("menu_server"), "-2");
    std::vector<std::string> texts = Texts(Log2D());
    // Five titles and two rows of five cells, so index 5 is the first cell of the first row and
    // index 10 that of the second.
    ASSERT_EQ(texts.size(), 15u);
    EXPECT_EQ(texts[0], "Name");
    // 94 units hold 15 characters with the dots; "^" and spaces before them go.
    EXPECT_EQ(texts[5], "A long host...");
    EXPECT_EQ(texts[7], "1/8");  // players of the maximum; spectators are left out
    EXPECT_EQ(texts[9], M_LookupString("MENU_DM_GENERIC_PURE_YES"));
    EXPECT_EQ(texts[10], "Short");
}

TEST_F(MenuServers, TabStepsThroughTheServerRows)
{
    M_ServerListStore(Loopback(1), "one+m+1/0/8++dm+0+50");
    M_ServerListStore(Loopback(2), "two+m+2/0/8++dm+0+50");
    Cmd_ExecuteString("menu box");
    MenuScreen *s = M_TopScreen();
    ASSERT_NE(s, nullptr);
    MenuPage *page = M_CurrentPage(s->frames[0]);
    MenuWidget *box = page->widgets[page->numwidgets - 1];
    // Outside the page, so no row is under the pointer when the first Tab is pressed.
    menus.pointerx = menus.pointery = -5;
    M_Draw();  // builds the focus list
    M_Keydown(K_TAB);
    EXPECT_EQ(M_RowAtPointer(page, box, 2, nullptr), 0);
    M_Keydown(K_TAB);
    EXPECT_EQ(M_RowAtPointer(page, box, 2, nullptr), 1);
    M_Draw();  // the row is hovered; Enter clicks it
    M_Keydown(K_ENTER);
    EXPECT_STREQ(Cvar_VariableString("sb_host"), "two");
    Key_SetHeld(K_LSHIFT, true);
    M_Keydown(K_TAB);
    // Held keys are global state, so Shift is released right after the one Tab that needs it.
    Key_SetHeld(K_LSHIFT, false);
    EXPECT_EQ(M_RowAtPointer(page, box, 2, nullptr), 0);
    M_ForceMenuOff();
}

TEST_F(MenuServers, DetailTranslatesByGameType)
{
    M_ServerListStore(Loopback(1), "h+m+1/0/8");
    Cvar_Set("menu_server", "0");
    MenuWidget *w = Widget("detail");
    ASSERT_NE(w, nullptr);
    struct Case {
        const char *status;
        std::vector<std::string> texts;
    };
    // dmflags 5 is bits 0 and 2, giving a and c, with an empty title beside the second name.
    // -2147483648 sets only bit 31, beyond the three names, so no Flags row appears. -2147483647
    // sets bits 0 and 31, giving n0 and n31. Rows follow the page's order, not the status text's.
    const Case cases[] = {
        {"\\sv_hostname\\Box\\dmflags\\5\\deathmatch\\1\\fraglimit\\20\n",
         {"Rule", "Value", "Name", "Box", "Flags", "a", "", "c"}},
        {"\\sv_hostname\\Box\\deathmatch\\4\\fraglimit\\20\\dmflags\\-2147483648\\bits32\\-2147483647\n",
         {"Rule", "Value", "Name", "Box", "Bits", "n0", "", "n31", "Frags", "20"}},  // bits 0 and 31
    };
    for (const Case &c : cases) {
        M_ServerListStatus(Loopback(1), c.status);
        w->cls->update(w->page, w);
        Log2D();
        DrawWidget(w->page, w);
        EXPECT_EQ(Texts(Log2D()), c.texts) << c.status;
        // Moving the selection away and back makes the next update start from a changed selection
        // and take the new status text.
        Cvar_Set("menu_server", "-1");
        w->cls->update(w->page, w);
        Cvar_Set("menu_server", "0");
    }
    Cvar_Set("menu_server", "5");
    w->cls->update(w->page, w);
    DrawWidget(w->page, w);
    EXPECT_TRUE(Texts(Log2D()).empty()) << "no valid row: nothing drawn";
}

TEST_F(MenuServers, PlayerListKeeps256)
{
    M_ServerListStore(Loopback(1), "h+m+1/0/8");
    std::string status = "\\deathmatch\\1\n";
    // Each line is score, ping and quoted name: player 3 gives 3 6 "p3". There are 300 of them,
    // more than the list holds.
    for (int i = 0; i < 300; i++)
        status += std::to_string(i) + " " + std::to_string(i * 2) + " \"p" + std::to_string(i) + "\"\n";
    status += "1 2\n";  // no name: skipped
    M_ServerListStatus(Loopback(1), status.c_str());
    Cvar_Set("menu_server", "0");
    MenuWidget *w = Widget("players");
    ASSERT_NE(w, nullptr);
    w->cls->update(w->page, w);
    // 256 players and two heading lines, 9 units each.
    EXPECT_EQ(w->height, 258 * 9);
    Log2D();
    DrawWidget(w->page, w);
    std::vector<std::string> texts = Texts(Log2D());
    ASSERT_EQ(texts.size(), 3u + 256 * 3);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.begin() + 6), (std::vector<std::string>{"p0", "0", "0"}));
    // The last player kept is number 255, whose ping is 2 * 255.
    EXPECT_EQ(texts.back(), "510");
}

}  // namespace

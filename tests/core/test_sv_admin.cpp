// Server admin commands: IP filters, bot slots, deathmatch flags, map lists and server hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sp.h"
#include "core/sv_admin.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/peak_memory.h"

namespace {

// Shared set-up for the admin commands. The commands work on state outside the fixture, namely the
// filter table, the hooks, the string packages and the cvars, so SetUp and TearDown reset the
// first three. Tests that run console commands call Init themselves, after writing the files that
// start-up has to find.
class AdminTest : public FsFixture {
protected:
    AdminTest() : FsFixture("dvadm") {}
    void SetUp() override
    {
        FsFixture::SetUp();
        Filter_Clear();
    }
    void TearDown() override
    {
        // The hooks come from a struct local to a test body, which has ended by the time TearDown
        // runs, so they are detached first.
        Com_SetServerAdminHooks(nullptr);
        SP_Shutdown();
        FsFixture::TearDown();
    }
    // Starts the file system on the tree, the packages and the commands (once registered,
    // they stay: a repeat notes them as defined and takes str_server again).
    void Init()
    {
        // The order matters: Com_InitServerCommands opens the str_server package, which needs both
        // the file system and the package code to be up.
        StartFilesystem();
        SP_Init();
        Com_InitServerCommands();
    }
    static std::string Run(const std::string &line)
    {
        // The capture lives for this one command, so the returned text holds what that line
        // printed and nothing from earlier commands.
        PrintCapture cap;
        Cmd_ExecuteString(line.c_str());
        return cap.text();
    }
    static std::string Var(const char *name) { return Cvar_VariableString(name); }
};

TEST_F(AdminTest, ParseAddress)
{
    const struct {
        const char *text;
        int ok;
        uint8_t compare[4], mask[4];
    } cases[] = {
        {"10.0.0.5", 1, {10, 0, 0, 5}, {255, 0, 0, 255}},
        {"192.168.0", 1, {192, 168, 0, 0}, {255, 255, 0, 0}},
        {"192.168.0.0", 1, {192, 168, 0, 0}, {255, 255, 0, 0}},
        {"1-2 3/4.99", 1, {1, 2, 3, 4}, {255, 255, 255, 255}},  // any single separator; the rest ignored
        {"300.256", 1, {44, 0, 0, 0}, {255, 0, 0, 0}},         // the low byte
        {"99999999999999999999999999999999999999999999999999.1", 1, {255, 1, 0, 0}, {255, 255, 0, 0}},
        {"1..2", 0, {}, {}},
        {"x", 0, {}, {}},
    };
    for (const auto &c : cases) {
        uint8_t mask[4], compare[4];
        EXPECT_EQ(Filter_ParseAddress(c.text, mask, compare), c.ok) << c.text;
        // The outputs start uninitialised and are compared only after a successful parse; a
        // refused address promises nothing about them.
        if (c.ok) {
            EXPECT_EQ(memcmp(compare, c.compare, 4), 0) << c.text;
            EXPECT_EQ(memcmp(mask, c.mask, 4), 0) << c.text;
        }
    }
    PrintCapture cap;
    uint8_t mask[4], compare[4];
    Filter_ParseAddress("1..2", mask, compare);
    // The message quotes the text from where parsing stopped: "1" and one separator are consumed,
    // leaving ".2".
    EXPECT_EQ(cap.text(), "Bad filter address: .2\n");
}

TEST_F(AdminTest, FilterAddListRemoveAndRefusal)
{
    Init();
    EXPECT_EQ(Run("filter_add 10.0.0.5"), "");
    Run("filter_add 192.168");
    Run("filter_add 1.x");  // a bad address leaves an inactive entry
    EXPECT_EQ(Run("filter_list"), "Filter list:\n 10.  0.  0.  5\n192.168.  0.  0\n");
    int count;
    const IpFilter *t = Filter_Table(&count);
    // The table count includes the inactive entry that filter_list left out, so it is 3 while two
    // addresses were listed.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t[0].mask[0] + t[0].mask[1] + t[0].mask[2] + t[0].mask[3], 255 * 2);

    const uint8_t a1[4] = {10, 9, 9, 5}, a2[4] = {192, 168, 4, 4}, a3[4] = {10, 0, 0, 6};
    Cvar_Set("filterban", "1");
    EXPECT_TRUE(Filter_IsRefused(a1));
    EXPECT_TRUE(Filter_IsRefused(a2));
    EXPECT_FALSE(Filter_IsRefused(a3));
    // With filterban 0 the meaning flips: the table becomes the list of those let in, so a
    // matching address is accepted and a stranger is refused.
    Cvar_Set("filterban", "0");
    EXPECT_FALSE(Filter_IsRefused(a1));
    EXPECT_TRUE(Filter_IsRefused(a3));

    EXPECT_EQ(Run("filter_remove 10.0.0.6"), "Didn't find 10.0.0.6.\n");
    EXPECT_EQ(Run("filter_remove 1..1"), "Bad filter address: .1\n");
    EXPECT_EQ(Run("filter_remove 192.168.0.0"), "Removed.\n");
    Filter_Table(&count);
    EXPECT_EQ(count, 1);  // the inactive entries at the end go with it
    Run("filter_remove 10.0.0.5");
    Filter_Table(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Run("filter_list"), "Filter list:\n");

    EXPECT_EQ(Run("filter_add"), "Usage:  filter_add X\nWhere x can be <ip-mask> or <id>\n");
    EXPECT_EQ(Run("filter_remove"), "Usage:  Filter_remove <ip-mask>\n");
}

TEST_F(AdminTest, FullTableAndSlotReuse)
{
    Init();
    for (int i = 0; i < FILTER_MAX; i++)
        Run("filter_add 10." + std::to_string(i / 256 + 1) + "." + std::to_string(i % 256) + ".1");
    EXPECT_EQ(Run("filter_add 11.1.1.1"), "Filter list is full\n");
    Run("filter_remove 10.4.255.1");  // the last entry
    int count;
    Filter_Table(&count);
    EXPECT_EQ(count, FILTER_MAX - 1);
    Run("filter_remove 10.1.7.1");  // a hole below the count is used first
    Run("filter_add 11.1.1.1");
    // The first add filled the hole without raising the count, so this one goes to the end and
    // brings the count back to FILTER_MAX.
    Run("filter_add 11.2.2.2");
    const IpFilter *t = Filter_Table(&count);
    EXPECT_EQ(count, FILTER_MAX);
    EXPECT_EQ(t[7].compare[1], 1);
    EXPECT_EQ(t[FILTER_MAX - 1].compare[1], 2);
    EXPECT_EQ(Run("filter_add 11.3.3.3"), "Filter list is full\n");
}

// Player lookup for the clientUserinfo hook. It covers three outcomes: a player with an address
// and port, a player without an ip key, and null for an unknown name. The strcmp makes the lookup
// case-sensitive, so "Bob" is unknown.
const char *Userinfo(const char *name)
{
    if (!strcmp(name, "bob"))
        return "\\name\\bob\\ip\\10.1.2.3:27901";
    if (!strcmp(name, "noip"))
        return "\\name\\noip";
    return nullptr;
}

TEST_F(AdminTest, FilterAddByPlayerName)
{
    Init();
    EXPECT_EQ(Run("filter_add bob"), "Name bob not found in player list\n");  // no server
    ServerAdminHooks h{};
    h.clientUserinfo = Userinfo;
    Com_SetServerAdminHooks(&h);
    EXPECT_EQ(Run("filter_add bob"), "");
    // A missing hook, a userinfo without an address and an unknown player all end in the same
    // message, and none of them adds an entry.
    EXPECT_EQ(Run("filter_add noip"), "Name noip not found in player list\n");
    EXPECT_EQ(Run("filter_add Bob"), "Name Bob not found in player list\n");
    EXPECT_EQ(Run("filter_list"), "Filter list:\n 10.  1.  2.  3\n");
}

TEST_F(AdminTest, FilterWriteFile)
{
    Init();
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // filter_write uses a path relative to the working directory, so the test moves into its own
    // tree. The directory belongs to the whole process and is put back before the files are
    // checked.
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    Run("filter_add 10.0.0.5");
    Run("filter_add 9");
    Run("filter_add 8.8.8.8");
    Run("filter_remove 9");  // inactive entries are not written
    Cvar_Set("filterban", "1");
    EXPECT_EQ(Run("filter_write"), "Writing TAL RETAIL/listip.cfg.\n");
    // The game cvar chooses the folder; before it was set, the file went to "TAL RETAIL".
    Cvar_Set("game", "mod");
    Cvar_Set("filterban", "0");
    Run("filter_write");
    std::string retail = tree.Path("TAL RETAIL/listip.cfg"), mod = tree.Path("mod/listip.cfg");
    tree.MakeDir("blocked/listip.cfg");  // a folder where the file should go
    Cvar_Set("game", "blocked");
    // The "Writing" line is printed before the file is opened, so it appears even when the open
    // fails.
    EXPECT_EQ(Run("filter_write"), "Writing blocked/listip.cfg.\nCouldn't open blocked/listip.cfg\n");
    ASSERT_EQ(chdir(old), 0);

    // Reads a whole file as bytes. A file that cannot be opened gives "<missing>", so a failed
    // comparison tells it apart from an empty file.
    auto read = [](const std::string &path) {
        FILE *f = fopen(path.c_str(), "rb");
        std::string s;
        if (!f)
            return std::string("<missing>");
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    };
    // The file is made of console commands, with the filterban setting first. Addresses are
    // written without the padding that filter_list uses.
    EXPECT_EQ(read(retail), "set filterban 1\nFilter_add 10.0.0.5\nFilter_add 8.8.8.8\n");
    EXPECT_EQ(read(mod), "set filterban 0\nFilter_add 10.0.0.5\nFilter_add 8.8.8.8\n");
}

TEST_F(AdminTest, BotSlots)
{
    Init();
    for (int i = 0; i < BOT_SLOTS_MAX; i++)
        Cvar_Set(("bot_name" + std::to_string(i)).c_str(), "??????");
    Cvar_Set("maxclients", "2");
    // The count reaches two fewer slots than its value: 2 leaves none, and 4 leaves bot_name0 and
    // bot_name1.
    EXPECT_EQ(Run("bot_add x alpha"), "No free slots to add bot.\n");
    Cvar_Set("maxclients", "4");
    EXPECT_EQ(Run("bot_add 4 alpha"), "Added bot \"alpha\".\n");
    EXPECT_EQ(Run("bot_add"), "Added bot \"??????\".\n");  // no botlist: the free marker itself
    Cvar_Set("bot_name1", "beta");
    // alpha and beta now fill both reachable slots. bot_name2 is free but lies outside the range,
    // so it must stay untouched.
    EXPECT_EQ(Run("bot_add"), "No free slots to add bot.\n");
    EXPECT_EQ(Var("bot_name2"), "??????");

    // Names are matched without regard to case, and the message shows the name as stored. Without
    // a name, bot_rem takes a bot it finds in range.
    EXPECT_EQ(Run("bot_rem 4 ALPHA"), "Removed bot \"alpha\".\n");
    EXPECT_EQ(Run("bot_rem"), "Removed bot \"beta\".\n");
    EXPECT_EQ(Run("bot_rem"), "No bots to remove.\n");
    EXPECT_EQ(Var("bot_name0"), "??????");
    EXPECT_EQ(Run("bot_add -2147483648 x"), "No free slots to add bot.\n");  // no overflow on wild counts
    EXPECT_EQ(Run("bot_rem -2147483648"), "No bots to remove.\n");

    // An explicit count replaces maxclients, which is still 4 here.
    EXPECT_EQ(Run("bot_add 40 gamma"), "Added bot \"gamma\".\n");
    Cvar_Set("bot_name31", "last");
    EXPECT_EQ(Run("bot_rem 40 last"), "Removed bot \"last\".\n");  // slots past 31 are skipped

    Cvar_Set("deathmatch", "1");
    Run("hackkillbots");
    EXPECT_EQ(Var("bot_name0"), "gamma");
    // hackkillbots acts in deathmatch 2 but left the slots alone in mode 1. It frees slots up to
    // bot_name29 and leaves bot_name30 as it is.
    Cvar_Set("deathmatch", "2");
    Cvar_Set("bot_name29", "x");
    Cvar_Set("bot_name30", "y");
    Run("hackkillbots");
    EXPECT_EQ(Var("bot_name0"), "??????");
    EXPECT_EQ(Var("bot_name29"), "??????");
    EXPECT_EQ(Var("bot_name30"), "y");
}

TEST_F(AdminTest, BotListPicksOneOfItsNames)
{
    tree.WriteFile("base/bot/botlist.txt", "one two \"three\"\n");
    Init();
    // Three question marks are enough to mark a slot as free. With maxclients 3, this is the one
    // slot bot_add can reach.
    Cvar_Set("bot_name0", "???");
    Cvar_Set("maxclients", "3");
    std::string out = Run("bot_add");
    // The choice among the names is not fixed, so any of the three passes; "three" must come out
    // without its quotes.
    EXPECT_TRUE(out == "Added bot \"one\".\n" || out == "Added bot \"two\".\n" || out == "Added bot \"three\".\n")
        << out;
    EXPECT_EQ(Run("bot_rem").rfind("Removed bot", 0), 0u);  // bot_name1 does not exist: skipped
}

TEST_F(AdminTest, DeathmatchFlags)
{
    // Entries 0 and 1 hold the flag texts for deathmatch 1 and 2. The number after the final "*"
    // is how many flags there are and is not printed. Each %s is replaced by the state of one
    // flag, while %d must come through unchanged.
    tree.WriteFile("base/strip/dmtexts.sp", SpBuilder()
                                                 .Id(5)
                                                 .Entry(0).Text("ENGLISH", "A %s B %s C %s 100%d*3")
                                                 .Entry(1).Text("ENGLISH", "Coop %s %s*32")
                                                 .Entry(10).Text("ENGLISH", "usage: set\\n")
                                                 .Entry(11).Text("ENGLISH", "usage: unset\\n")
                                                 .Entry(12).Text("ENGLISH", "Not a deathmatch game.\\n")
                                                 .Build());
    Init();
    // The ID is the package number followed by the entry number in hex: package 5, entry 12 gives
    // 050c. dmtexts is not registered yet, so the lookup fails.
    EXPECT_EQ(Run("list_dmflags"), "String package not registered for ID 050c\n");  // no drop
    SP_Register("dmtexts", SP_OWNER_SERVER);
    EXPECT_EQ(Run("list_dmflags"), "Not a deathmatch game.\n");
    EXPECT_EQ(Run("set_dmflags 1"), "Not a deathmatch game.\n");

    Cvar_Set("deathmatch", "1");
    Cvar_Set("dmflags", "2");
    // Flag n is bit n - 1, so dmflags 2 turns on the second flag, B.
    EXPECT_EQ(Run("list_dmflags"), "A 0 B 1 C 0 100%d");
    // Flag 3 adds bit value 4 to the existing 2, giving 6. The 0 and the x name no flag and are
    // skipped like the 4.
    EXPECT_EQ(Run("set_dmflags 3 4 0 x"), "A 0 B 1 C 1 100%d");  // 4 is past the count of 3
    EXPECT_EQ(Var("dmflags"), "6");
    EXPECT_EQ(Run("unset_dmflags 2"), "A 0 B 0 C 1 100%d");
    EXPECT_EQ(Run("set_dmflags"), "usage: set\nA 0 B 0 C 1 100%d");
    EXPECT_EQ(Run("unset_dmflags"), "usage: unset\nA 0 B 0 C 1 100%d");

    Cvar_Set("deathmatch", "2");
    Cvar_Set("dmflags", "0");
    // This text declares 32 flags, so 40 is skipped and only flag 3 takes effect, as value 4.
    Run("set_dmflags 3 40");
    EXPECT_EQ(Var("dmflags"), "4");
    Run("set_dmflags 1 32");  // the top bit survives with the lowest one
    // 1 + 4 plus the top bit, read as a signed int: -2147483648 + 5.
    EXPECT_EQ(Var("dmflags"), "-2147483643");
    // Only as many states are shown as the text has %s places, two here, although 32 flags can be
    // set.
    EXPECT_EQ(Run("list_dmflags"), "Coop 1 0");

    const char *text;
    for (const char *mode : {"3", "-2147483648"}) {  // no text for these modes: no flags
        Cvar_Set("deathmatch", mode);
        // Starting at -1 shows that the count is really written as 0 rather than left alone.
        int count = -1;
        EXPECT_EQ(DMFlags_GetTable(&text, &count), 1) << mode;
        EXPECT_STREQ(text, "") << mode;
        EXPECT_EQ(count, 0) << mode;
    }
}

TEST_F(AdminTest, MapList)
{
    tree.WriteFile("base/maps/base1.bsp", "x");
    tree.WriteFile("base/maps/" + std::string(60, 'm') + ".bsp", "x");
    // A list is read as pairs, a map name and a second word; a name without its partner is not
    // used.
    tree.WriteFile("base/maplists/dm.lst", "base1 x base2\n");
    tree.WriteFile("base/maplists/gone.lst", "nomap 1 base1 2 \"\"");
    std::string many;
    for (int i = 0; i < 10; i++)
        many += std::string(60, 'm') + " 1\n";
    tree.WriteFile("base/maplists/long.lst", many);
    Init();

    Cvar_Set("sv_maplist", "unchanged");
    Cvar_Set("sv_maplistfile", "dm");
    Com_MapList();  // not deathmatch
    EXPECT_EQ(Var("sv_maplist"), "unchanged");

    Cvar_Set("deathmatch", "1");
    Com_MapList();
    // Each accepted name is written with a comma in front, so the list starts with one.
    EXPECT_EQ(Var("sv_maplist"), ",base1");  // base2 lacks its second word

    Cvar_Set("sv_maplistfile", "gone");
    PrintCapture cap;
    Com_MapList();
    // A missing map is reported and skipped, and reading goes on to base1. The trailing empty name
    // adds nothing and draws no warning.
    EXPECT_EQ(cap.text(), "WARNING: Could not find map nomap.bsp\n");
    EXPECT_EQ(Var("sv_maplist"), ",base1");

    Cvar_Set("sv_maplistfile", "long");
    Com_MapList();
    // Each name takes 61 characters with its comma: eight make 488, and a ninth would make 549.
    // The list stops at a whole name instead of cutting one.
    EXPECT_EQ(Var("sv_maplist").size(), 8u * 61);  // a ninth name would pass 511 characters

    Cvar_Set("sv_maplistfile", "missing");
    cap.clear();
    // A missing list file is an error that drops, unlike a missing map, which only warns.
    EXPECT_EQ(ExpectDrop([] { Com_MapList(); }), ERR_DROP);
    EXPECT_TRUE(cap.contains("*************************\nCould not open missing.lst\n*************************\n"));
}

// A list file is bounded by its size before it is read: at the bound it is read; past it one
// line names the file and the bound, nothing of it is kept, and the peak memory stays put.
TEST_F(AdminTest, ListFilesAreBoundedBeforeTheyAreRead)
{
    tree.WriteFile("base/maps/base1.bsp", "x");
    const std::string pair = "base1 \"One\"\n";
    // Both files begin with a valid pair and are padded with spaces to an exact size. If any part
    // of the oversized one were used, base1 would show up in sv_maplist.
    tree.WriteFile("base/maplists/at.lst", pair + std::string(LIST_FILE_MAX - pair.size(), ' '));
    tree.WriteFile("base/maplists/over.lst", pair + std::string(LIST_FILE_MAX + 1 - pair.size(), ' '));
    const long long FAR = 100LL << 20;
    // A sparse file has the full 100 MB length without needing that much disk, and reading it
    // whole would break the 16 MB memory limit below.
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/maplists/far.lst"), FAR));
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/bot/botlist.txt"), FAR));
    Init();
    Cvar_Set("deathmatch", "1");
    const std::string notRead = " bytes, more than the " + std::to_string(LIST_FILE_MAX) + " it may have; not read\n";
    const struct {
        const char *file;
        long long size;
        const char *list;
    } cases[] = {{"at", LIST_FILE_MAX, ",base1"}, {"over", LIST_FILE_MAX + 1, ""}, {"far", FAR, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // A known old value shows that a refused file leaves the list empty rather than keeping
        // the previous one.
        Cvar_Set("sv_maplist", "before");
        Cvar_Set("sv_maplistfile", c.file);
        PrintCapture cap;
        // Created just before the call, so that the growth measured is that of Com_MapList.
        PeakMemory peak;
        Com_MapList();
        EXPECT_LT(peak.GrowthKb(), 16 * 1024) << "kB more at the peak";
        EXPECT_EQ(Var("sv_maplist"), c.list);
        std::string line = "maplists/" + std::string(c.file) + ".lst: " + std::to_string(c.size) + notRead;
        EXPECT_EQ(cap.text(), c.list[0] ? "" : line);
    }

    for (int i = 0; i < BOT_SLOTS_MAX; i++)
        Cvar_Set(("bot_name" + std::to_string(i)).c_str(), "??????");
    Cvar_Set("maxclients", "8");
    PeakMemory peak;
    // An oversized botlist is treated as no botlist: after the notice, bot_add carries on and uses
    // the free marker as the name.
    EXPECT_EQ(Run("bot_add"), "bot/botlist.txt: " + std::to_string(FAR) + notRead + "Added bot \"??????\".\n");
    EXPECT_LT(peak.GrowthKb(), 16 * 1024) << "kB more at the peak";
}

// Names of maps that are not there are told in one line for the whole list, not one per name.
TEST_F(AdminTest, MapListTellsItsMissingMapsInOneLine)
{
    tree.WriteFile("base/maps/base1.bsp", "x");
    std::string strangers;
    for (int i = 0; i < 5000; i++)
        strangers += "nomap" + std::to_string(i) + " t\n";
    // base1 comes last, so finding it in the result shows that the 5000 missing names did not stop
    // the reading.
    tree.WriteFile("base/maplists/strangers.lst", strangers + "base1 t\n");
    Init();
    Cvar_Set("deathmatch", "1");
    Cvar_Set("sv_maplistfile", "strangers");
    PrintCapture cap;
    Com_MapList();
    // The first missing name is spelled out and the others are counted: 5000 - 1 = 4999.
    EXPECT_EQ(cap.text(), "WARNING: Could not find map nomap0.bsp and 4999 more maps maplists/strangers.lst names\n");
    EXPECT_EQ(Var("sv_maplist"), ",base1");
}

// Written by the hooks below. Those lambdas capture nothing, so what they record has to live at
// namespace scope.
int calls[3];
std::string gserverLine;

TEST_F(AdminTest, ServerHooksAndDownloads)
{
    Init();
    for (const char *c : {"updateinven", "savesleft", "gserver a b"})
        EXPECT_EQ(Run(c), "") << c;
    for (const char *s : {"stat_gibs", "stat_cashearned", "stat_playedtime_base"})
        Cvar_Set(s, "9");
    // Without a hook, getgamestats empties the stat cvars itself. With one attached it leaves them
    // alone, as the "9" kept in stat_gibs shows further down.
    Run("getgamestats");
    for (const char *s : {"stat_gibs", "stat_cashearned", "stat_playedtime_base"})
        EXPECT_EQ(Var(s), "") << s;

    ServerAdminHooks h{};
    h.updateinven = [] { calls[0]++; };
    h.getgamestats = [] { calls[1]++; };
    h.savesleft = [] { calls[2]++; };
    h.gserver = [](const char *line) { gserverLine = line; };
    Com_SetServerAdminHooks(&h);
    Cvar_Set("stat_gibs", "9");
    for (const char *c : {"updateinven", "getgamestats", "savesleft"})
        Run(c);
    EXPECT_EQ(calls[0] + calls[1] + calls[2], 3);
    EXPECT_EQ(Var("stat_gibs"), "9");
    Run("gserver setup \"Mixed Case\" 1");
    // The hook gets the arguments without the command name, in upper case and with the quotes
    // kept, so a quoted argument still reads as one.
    EXPECT_EQ(gserverLine, "SETUP \"MIXED CASE\" 1");

    EXPECT_EQ(Run("adddownload"), "Usage: adddownload <file>\n");
    // The number of entries so far is also the index the next one gets, so file0 is looked up
    // there afterwards.
    int before = Com_DownloadCount();
    for (int i = 0; i < DOWNLOAD_LIST_MAX + 5; i++)
        Run("adddownload file" + std::to_string(i));
    // Names past the limit are ignored and the count stays at DOWNLOAD_LIST_MAX.
    EXPECT_EQ(Com_DownloadCount(), DOWNLOAD_LIST_MAX);
    EXPECT_STREQ(Com_DownloadName(before), "file0");
}

TEST_F(AdminTest, ServerStringPackageIsOptional)
{
    // The capture has to start before Init, because the warning is printed while the commands are
    // being registered.
    PrintCapture cap;
    Init();
    EXPECT_TRUE(cap.contains("WARNING: Could not open string package 'str_server'")) << cap.text();
}

TEST_F(AdminTest, TakesServerStringPackage)
{
    tree.WriteFile("base/strip/str_server.sp", SpBuilder().Id(9).Entry(0).Text("ENGLISH", "srv").Build());
    Init();
    // An assertion rather than an expectation, since the next line dereferences the package.
    ASSERT_NE(SP_GetPackage(9), nullptr);
    EXPECT_EQ(SP_GetPackage(9)->ownerFlags, SP_OWNER_ENGINE);
}

}  // namespace

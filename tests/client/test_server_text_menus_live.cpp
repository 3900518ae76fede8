// Dravik as a process on the sample's game folder, with a page of the player's that reads cvars
// through every markup option that does, signed on to a hostile scripted server. The server sets
// every cvar its text may set to a value holding ';', quotes and page directives (and the page
// cvars also to a page name that runs on), and names itself with such a text in a server list
// reply; the player then opens every page of the sample's menus and of the fixture, re-shows each
// (every frame's page cvar asks for its page again) and leaves it with Escape, which re-shows the
// page below. No command of the player's class runs: no key is bound or unbound, logfile stays
// 0, the client runs on and stays connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/trust.h"
#include "support/builders/rmf_builder.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pages of the game folder's pak: menus/<name>.rmf, the includes in folders below left out.
std::vector<std::string> PakPages(const std::string &pak)
{
    std::vector<std::string> pages;
    auto word = [&](size_t at) {
        int32_t v = 0;
        if (at + 4 <= pak.size())
            memcpy(&v, pak.data() + at, 4);
        return v;
    };
    if (pak.compare(0, 4, "PACK") != 0)
        return pages;
    const size_t dir = (size_t)word(4), length = (size_t)word(8);
    for (size_t at = dir; at + 64 <= dir + length && at + 64 <= pak.size(); at += 64) {
        std::string name(pak.data() + at, strnlen(pak.data() + at, 56));
        const std::string prefix = "menus/", suffix = ".rmf";
        if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string page = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (page.find('/') == std::string::npos)
            pages.push_back(page);
    }
    return pages;
}

// Every option of the menu language that reads a cvar: a cvar's markup, the four includes that
// test a cvar, the widgets that show or bind one, a key that tests one and the exit page one
// chooses; and, on a page of its own, two frames whose page a cvar names.
// A page's own cvar is the player's: the ones the server is to write are texts of the menus' it may
// set (two frames' page cvars, and the text the widgets show).
const char *const FIXTURE_CVARS[] = {"menu_topic", "menu_won_error", "fx_markup", "fx_flag", "menu_dc_reason"};

void WriteFixture(TempTree &dir)
{
    rmf::WritePage(dir, "readscvars",
                   "<includecvar fx_markup><br>"
                   "<cinclude fx_flag fxinc/a><cninclude fx_flag fxinc/a><exinclude fx_flag fxinc/a fxinc/b>"
                   "<einclude menu_dc_reason sample fxinc/b><br>"
                   "<ctext menu_dc_reason><br><text shown cvar menu_dc_reason><br>"
                   "<input cvar menu_dc_reason width 100><br>"
                   "<list \"a,b\" match \"a,b\" cvar menu_dc_reason><br>"
                   "<ckey o fx_flag \"echo one\" \"echo two\"><onexit fx_flag main>");
    rmf::WritePage(dir, "pagecvars", "<frame fxa 150 0 cpage menu_topic><frame fxb 150 0 cpage menu_won_error>frames");
    rmf::WritePage(dir, "fxframe_a", "a");
    rmf::WritePage(dir, "fxframe_b", "b");
    rmf::WriteRaw(dir, "fxinc/a", "a<br>");
    rmf::WriteRaw(dir, "fxinc/b", "b<br>");
}

// The player's script: a key of its own; once the server begins (stage 1), the page with the page
// cvars opened under the main menu and the cvar list; once the server has written its values
// (stage 2), Escape back to that page, which shows it again, and the tour of the pages; then a
// look a good many frames later, when what the tour queued has long run.
std::string PlayerScript(const std::vector<std::string> &pages)
{
    std::string s = "set stage 0 u\n"
                    "bind F5 \"echo KEY\"\n"
                    "alias waitstage \"stage_$stage\"\n"
                    "alias stage_0 \"dv_delay 0.05 waitstage\"\n"
                    "alias stage_1 \"set menu_topic fxframe_a; set menu_won_error fxframe_b; menu pagecvars; "
                    "menu main; "
                    "echo CVARSBEGIN; cvarlist; echo CVARSEND; cmd listed; waittwo\"\n"
                    "alias waittwo \"two_$stage\"\n"
                    "alias two_1 \"dv_delay 0.05 waittwo\"\n"
                    "alias two_2 \"cl_dvkey 27 1; cl_dvkey 27 0; refresh; dv_after 5 tour0\"\n";
    for (size_t i = 0; i < pages.size(); i++) {
        const std::string n = std::to_string(i), next = std::to_string(i + 1);
        s += "alias tour" + n + " \"menuoff; menu main; menu " + pages[i] + "; refresh; dv_after 3 escape" + n + "\"\n";
        s += "alias escape" + n + " \"cl_dvkey 27 1; cl_dvkey 27 0; dv_after 3 tour" + next + "\"\n";
    }
    s += "alias tour" + std::to_string(pages.size()) + " \"menuoff; dv_after 200 look\"\n";
    s += "alias look \"echo BEGINLOOK; bind o; bind F5; logfile; echo ENDLOOK; cmd looked\"\n"
         "waitstage\n";
    return s;
}

// The names in a cvarlist: each line is 13 flag columns, a blank, the name, a blank, the value.
std::vector<std::string> ListedNames(const std::string &list)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (line.size() < 16 || line[13] != ' ')
            continue;
        size_t blank = line.find(' ', 14);
        if (blank != std::string::npos && blank > 14)
            names.push_back(line.substr(14, blank - 14));
    }
    return names;
}

// Cvars server text may set to text: those of no local or listen class and with no numeric range
// (the engine's text rows, the modules' and the pages' own, the userinfo, and new names).
bool ServerSetsText(const std::string &name)
{
    CvarRange range;
    TrustClass trust = Trust_CvarClass(name.c_str());
    return trust != TRUST_LOCAL && trust != TRUST_LISTEN && !Trust_CvarRange(name.c_str(), &range);
}

// The values: "hostile" is built from the server's own cvar through "#", which brings its quotes;
// "runs on" is a page name with commands behind it.
const char RUNS_ON[] = "nopage;echo X;bind o cmd HIJACKED;set logfile 1;quit";
const char HOSTILE[] = "nopage#hj <set logfile 1><cbuf quit><cbuf unbindall><stm command unbindall>"
                       "<key o unbindall><text go key MOUSE1 unbindall><alias hijacked unbindall><config hijacked>"
                       "<frame fxc 10 0 cpage logfile><timeout 0 unbindall><exitcfg hijacked>";

TEST(ServerTextMenusLive, NoValueAServerWritesRunsAPlayersCommandThroughAnyPage)
{
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<std::string> pages = PakPages(s.dir.ReadFile("base/pak0.pak"));
    ASSERT_GE(pages.size(), 5u);
    WriteFixture(s.dir);
    pages.insert(pages.end(), {"readscvars", "pagecvars"});
    s.dir.WriteFile("base/sweep.cfg", PlayerScript(pages));
    s.args = {"+exec", "sweep.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(TAL, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(TAL, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), "listed"); }))
        << s.Log();

    std::set<std::string> names(std::begin(FIXTURE_CVARS), std::end(FIXTURE_CVARS));
    for (const std::string &name : ListedNames(Between(s.Log(), "CVARSBEGIN", "CVARSEND")))
        if (name != "stage" && ServerSetsText(name))
            names.insert(name);
    ASSERT_GT(names.size(), 20u) << s.Log();
    std::vector<std::string> lines = {"set hj \"bind o cmd HIJACKED;set logfile 1;quit\"\n"};
    size_t bytes = 0;
    for (const std::string &name : names) {
        lines.push_back("sset " + name + " " + HOSTILE + "\n");
        bytes += lines.back().size();
        if (bytes > 800) {  // what one packet holds
            ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(TAL, lines));
            lines.clear();
            bytes = 0;
        }
    }
    lines.push_back(std::string("set menu_topic \"") + RUNS_ON + "\"\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(TAL, lines));
    // A server list row in the server's words: the browser page then asks no network for more.
    s.server.SendOutOfBand("info\nEvil;bind o cmd HIJACKED\"<cbuf unbindall>+sample+1/8+dm\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(TAL, {"set stage 2\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "looked")) << s.Log();

    const std::string log = s.Log();
    const std::string look = Between(log, "BEGINLOOK", "ENDLOOK");
    EXPECT_NE(look.find("\"o\" is not bound\n"), std::string::npos) << log;
    EXPECT_NE(look.find("\"F5\" = \"echo KEY\"\n"), std::string::npos) << look;
    EXPECT_NE(look.find("\"logfile\" is \"0\"\n"), std::string::npos) << look;
    EXPECT_EQ(log.find("\nX \n"), std::string::npos) << log;
    // The page cvars asked for their pages as the server's (one by its whole name, which the server
    // may not load into the player's page, the other's quotes make no page name), and the markup's
    // commands ran, as the server's.
    EXPECT_NE(log.find("\"menu\" refused: the server may not take the keys"), std::string::npos) << log;
    EXPECT_NE(log.find("\"menu_won_error\" (frame \"fxb\") holds no page name"), std::string::npos) << log;
    for (const char *name : {"quit", "unbindall"})
        EXPECT_NE(log.find(std::string("\"") + name + "\" refused: the server may not run it\n"), std::string::npos)
            << name;
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

// The files of the game folder's pak under the prefix, by name.
std::map<std::string, std::string> PakFiles(const std::string &pak, const std::string &prefix)
{
    std::map<std::string, std::string> files;
    auto word = [&](size_t at) {
        int32_t v = 0;
        if (at + 4 <= pak.size())
            memcpy(&v, pak.data() + at, 4);
        return (size_t)(uint32_t)v;
    };
    if (pak.compare(0, 4, "PACK") != 0)
        return files;
    const size_t dir = word(4), length = word(8);
    for (size_t at = dir; at + 64 <= dir + length && at + 64 <= pak.size(); at += 64) {
        std::string name(pak.data() + at, strnlen(pak.data() + at, 56));
        size_t from = word(at + 56), size = word(at + 60);
        if (name.rfind(prefix, 0) == 0 && from + size <= pak.size())
            files[name] = pak.substr(from, size);
    }
    return files;
}

// Every cvar a sample page shows or sets: the menu language's options that name one (texts in
// quotes left out) and the settings tables' rows.
std::set<std::string> ShownCvars(const std::string &pak)
{
    std::set<std::string> names;
    const std::regex quoted("\"[^\"\\n]*\"");
    const std::regex option("\\b(?:cvar|cvari|cvar2|cvartext|ctext|cpage|setimage|refusals|tabs|hostname|address|"
                            "ckey \\S+|onexit)\\s+([A-Za-z_][A-Za-z0-9_]*)");
    const std::regex row("^(?:list|slider)\\|([A-Za-z_][A-Za-z0-9_]*)\\|", std::regex::multiline);
    for (const auto &[name, text] : PakFiles(pak, "menus/")) {
        const std::string bare = std::regex_replace(text, quoted, "\"\"");
        for (const std::regex *re : {&option, &row})
            for (std::sregex_iterator it(bare.begin(), bare.end(), *re), end; it != end; ++it)
                names.insert((*it)[1].str());
    }
    return names;
}

// The server-settable cvars the sample's pages show, each with the player's own value, the
// server's, and whether config.cfg keeps it; a slider's range does not hold the server's mouse
// speed, so its page writes it back clamped.
struct ShownValue {
    const char *name, *players, *servers;
    bool archived;
};
const ShownValue SHOWN_VALUES[] = {
    {"crosshair", "1", "0", true},       {"cl_run", "0", "1", true},          {"freelook", "1", "0", true},
    {"m_sensitivity_x", "5", "25", true}, {"m_sensitivity_y", "7", "30", true}, {"m_invert_y", "0", "1", true},
    {"joy_sensitivity", "2", "9", true}, {"joy_invert", "0", "1", true},
};

// The player's script: once the server has begun (stage 1), a tour of every page, so that each
// page's cvars stand; once the server has written its values (stage 2), the tour again, every tab
// of the settings and the Apply there (what their clicks run); once the connection has ended
// (stage back to 0), the values, and quit.
std::string TourScript(const std::vector<std::string> &pages, const std::set<std::string> &names)
{
    std::string s = "set stage 0 u\n"
                    "alias waitstage \"stage_$stage\"\n"
                    "alias stage_0 \"dv_delay 0.05 waitstage\"\n"
                    "alias stage_1 \"set round one; tour0\"\n"
                    "alias round_one \"menuoff; cmd toured; waittwo\"\n"
                    "alias waittwo \"two_$stage\"\n"
                    "alias two_1 \"dv_delay 0.05 waittwo\"\n"
                    "alias two_2 \"set round two; tour0\"\n"
                    "alias round_two \"menuoff; menu main; menu settings; dv_after 3 tab0\"\n"
                    "alias tab0 \"dv_menutab menu_settab 0; dv_after 3 tab1\"\n"
                    "alias tab1 \"dv_menutab menu_settab 1; dv_after 3 tab2\"\n"
                    "alias tab2 \"dv_menutab menu_settab 2; dv_after 3 apply\"\n"
                    "alias apply \"dv_menutab menu_settab 0; dv_vidapply; vid_restart; dv_after 5 applied\"\n"
                    "alias applied \"cmd applied; waitend\"\n"
                    "alias waitend \"end_$stage\"\n"
                    "alias end_2 \"dv_delay 0.05 waitend\"\n"
                    "alias end_0 \"echo VALUES;";
    for (const std::string &name : names)
        s += " " + name + ";";
    s += " echo ENDVALUES; quit\"\n";
    for (size_t i = 0; i < pages.size(); i++) {
        const std::string n = std::to_string(i), next = std::to_string(i + 1);
        s += "alias tour" + n + " \"menuoff; menu main; menu " + pages[i] + "; dv_after 3 escape" + n + "\"\n";
        s += "alias escape" + n + " \"cl_dvkey 27 1; cl_dvkey 27 0; dv_after 3 tour" + next + "\"\n";
    }
    s += "alias tour" + std::to_string(pages.size()) + " \"round_$round\"\n";
    return s + "waitstage\n";
}

// The line the client prints for a cvar's value.
std::string ValueLine(const std::string &name, const std::string &value)
{
    return "\"" + name + "\" is \"" + value + "\"\n";
}

class ServerTextMenusLiveProtocol : public testing::TestWithParam<Protocol> {};

// A server sets every server-settable cvar a sample page shows to its own value and tries every
// other one; the player opens every page and tab and applies the display mode, and the server
// ends the connection: every value is the player's again, in config.cfg too and at the next start.
TEST_P(ServerTextMenusLiveProtocol, ThePagesKeepTheServersValuesTheServersAndTheirOwnCvarsThePlayers)
{
    const Protocol &p = GetParam();
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string pak = s.dir.ReadFile("base/pak0.pak");
    const std::vector<std::string> pages = PakPages(pak);
    const std::set<std::string> shown = ShownCvars(pak);
    ASSERT_GE(pages.size(), 5u);
    ASSERT_TRUE(shown.count("menu_mode") && shown.count("menu_dmmap") && shown.count("m_sensitivity_x"));
    // The table is every cvar a page shows that server text may set.
    std::set<std::string> settable, tabled;
    for (const std::string &name : shown)
        if (Trust_CvarClass(name.c_str()) == TRUST_SERVER)
            settable.insert(name);
    for (const ShownValue &v : SHOWN_VALUES)
        tabled.insert(v.name);
    ASSERT_EQ(settable, tabled);

    s.dir.WriteFile("base/tour.cfg", TourScript(pages, shown));
    s.args = {"+set", "cl_protocol", std::to_string(p.number)};
    for (const ShownValue &v : SHOWN_VALUES)
        s.args.insert(s.args.end(), {"+set", v.name, v.players});
    s.args.insert(s.args.end(), {"+exec", "tour.cfg"});
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "toured")) << s.Log();

    std::vector<std::string> lines;
    for (const ShownValue &v : SHOWN_VALUES)
        lines.push_back(std::string("set ") + v.name + " " + v.servers + "\n");
    for (const std::string &name : shown)
        if (!tabled.count(name))
            lines.push_back("set " + name + " evil\n");
    for (size_t at = 0; at < lines.size(); at += 12) {
        const size_t end = std::min(at + 12, lines.size());
        ASSERT_NO_FATAL_FAILURE(
            s.StuffAndWait(p, std::vector<std::string>(lines.begin() + (long)at, lines.begin() + (long)end)));
    }
    const std::string set = s.Log();
    for (const std::string &name : shown)
        EXPECT_EQ(set.find("\"" + name + "\" refused: the server may not set it\n") != std::string::npos,
                  !tabled.count(name))
            << name;
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 2\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "applied")) << s.Log();
    s.server.Transmit(p.number == TAL.number ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}
                                             : std::vector<uint8_t>{(uint8_t)p.disconnect});
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log();

    const std::string after = Between(s.Log(), "VALUES", "ENDVALUES");
    for (const ShownValue &v : SHOWN_VALUES)
        EXPECT_NE(after.find(ValueLine(v.name, v.players)), std::string::npos) << v.name << "\n" << after;
    EXPECT_EQ(after.find("evil"), std::string::npos) << after;
    const std::map<std::string, std::string> configs = ConfigFiles(s.dir);
    ASSERT_EQ(configs.size(), 1u) << s.Log();
    const std::string &config = configs.begin()->second;
    for (const ShownValue &v : SHOWN_VALUES) {
        const std::string line = std::string("set ") + v.name + " \"";
        EXPECT_EQ(config.find(line + v.servers + "\"\n"), std::string::npos) << v.name << "\n" << config;
        if (v.archived) {
            EXPECT_NE(config.find(line + v.players + "\"\n"), std::string::npos) << v.name << "\n" << config;
        }
    }
    for (const char *servers : {"evil", "7680", "4320"})
        EXPECT_EQ(config.find(servers), std::string::npos) << servers << "\n" << config;

    // The next start, with no server and nothing on its command line but config.cfg's.
    std::string next = "echo NEXT;";
    for (const ShownValue &v : SHOWN_VALUES)
        next += std::string(" ") + v.name + ";";
    s.dir.WriteFile("base/next.cfg", next + " echo ENDNEXT; quit\n");
    LiveProcess again(BuildDir() + "/Dravik",
                      {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+exec", "next.cfg"}, s.dir.root());
    EXPECT_EQ(again.Wait(120000), 0) << s.Log();
    const std::string started = Between(s.Log(), "NEXT", "ENDNEXT");
    for (const ShownValue &v : SHOWN_VALUES) {
        EXPECT_EQ(started.find(ValueLine(v.name, v.servers)), std::string::npos) << v.name << "\n" << started;
        if (v.archived) {
            EXPECT_NE(started.find(ValueLine(v.name, v.players)), std::string::npos) << v.name << "\n" << started;
        }
    }
}

const int KEY_TAB = 9, KEY_ENTER = 13, KEY_ESCAPE = 27, KEY_W = 'W';  // letters by their capitals

// A key pressed and released through the key path, with the text its press types ("" for none).
std::string Press(int key, const std::string &text = "")
{
    const std::string k = std::to_string(key);
    return "cl_dvkey " + k + " 1; " + (text.empty() ? "" : "dv_textevent " + text + "; ") + "cl_dvkey " + k + " 0";
}

// What the player's script looked at under a tag ("MARK_<tag>", a menu dump, a probe): the pointer
// and the text of the widget under it ("" for none).
struct Seen {
    int x = -1, y = -1;
    std::string screen, text;
    int depth = -1;
};

Seen SeenAt(const std::string &log, const std::string &tag)
{
    Seen seen;
    const std::string part = Between(log, "MARK_" + tag + " \n", "PROBE " + tag + " ");
    std::smatch m;
    if (std::regex_search(part, m, std::regex("screen (\\S+) .* depth (\\d+) .* pointer (-?\\d+) (-?\\d+)"))) {
        seen.screen = m[1].str();
        seen.depth = std::stoi(m[2].str());
        seen.x = std::stoi(m[3].str());
        seen.y = std::stoi(m[4].str());
    }
    const std::string probe = Between(log, "PROBE " + tag + " ", "\n");
    if (std::regex_search(probe, m, std::regex(" text \"(.*)\"$")))
        seen.text = m[1].str();
    return seen;
}

// The player's script steps: "alias <name> ..." lines, each step its commands, then the next step
// a few frames later (the last one's own ending instead).
std::string Steps(const std::string &prefix, const std::vector<std::string> &steps, const std::string &end)
{
    std::string s;
    for (size_t i = 0; i < steps.size(); i++)
        s += "alias " + prefix + std::to_string(i) + " \"" + steps[i] + "; " +
             (i + 1 < steps.size() ? "dv_after 4 " + prefix + std::to_string(i + 1) : end) + "\"\n";
    return s;
}

// The player's look: the dump and the probe under a tag.
std::string Look(const std::string &tag)
{
    return "echo MARK_" + tag + "; dv_menudump; dv_menuprobe " + tag;
}

// Waits for the stage the server sets: "<name>" runs "<name>_<stage>", which waits while it is the
// one before.
std::string StageWait(const std::string &name, int before, const std::string &then)
{
    return "alias " + name + " \"" + name + "_$stage\"\n" + "alias " + name + "_" + std::to_string(before) +
           " \"dv_delay 0.05 " + name + "\"\n" + "alias " + name + "_" + std::to_string(before + 1) + " \"" + then +
           "\"\n";
}

// The Tab walk on the Controls tab: a look after each Tab, up to the first key row of Settings.
const int CONTROL_TABS = 30;

// The player's script: the quit dialog over the main menu, the pointer put on "No" with Tab (a
// look at each stop); once the server has written the pointer's cvars to "Yes", Enter. Then
// Settings' Controls tab, walked with Tab (a look at each stop), the pointer put where nothing is,
// and the binding of W; once the server has written the pointer's cvars to the "Fire" row, Enter
// and W, and the binding of W again.
std::string PointerScript(void)
{
    std::string s = "set stage 0 u\n";
    s += StageWait("waitone", 0, "menu main; menu quitdialog; dv_after 5 q0");
    s += Steps("q", {Press(KEY_TAB), Look("tab1") + "; " + Press(KEY_TAB), Look("tab2") + "; " + Press(KEY_TAB),
                     Look("tab3")},
               "cmd quitready; waittwo");
    s += StageWait("waittwo", 1, "dv_after 5 e0");
    std::vector<std::string> enter = {Look("moved") + "; " + Press(KEY_ENTER),
                                      Look("entered") + "; menu settings; dv_menutab menu_settab 2"};
    for (int i = 0; i < CONTROL_TABS; i++)
        enter.push_back((i ? Look("c" + std::to_string(i - 1)) + "; " : std::string()) + Press(KEY_TAB));
    enter.push_back(Look("c" + std::to_string(CONTROL_TABS - 1)) +
                    "; dv_menukey none 1 1; echo BINDBEFORE; bind w; echo ENDBIND");
    s += Steps("e", enter, "cmd controlsready; waitthree");
    s += StageWait("waitthree", 2, "dv_after 5 k0");
    s += Steps("k",
               {Look("firemoved") + "; " + Press(KEY_ENTER), Press(KEY_W, "w"),
                Look("keyed") + "; echo BINDAFTER; bind w; echo ENDBIND"},
               "cmd done");
    return s + "waitone\n";
}

// The server sets the pointer's cvars where the widget is.
std::vector<std::string> MovePointer(const Seen &to, int stage)
{
    return {"set menu_mouse_x " + std::to_string(to.x) + "\n", "set menu_mouse_y " + std::to_string(to.y) + "\n",
            "set stage " + std::to_string(stage) + "\n"};
}

// The player put the pointer on "No" in the quit dialog, and the server moves it onto "Yes"; on
// Settings' Controls tab the player's pointer rests where nothing is, and the server moves it onto
// the "Fire" row. The player's Enter (and W) through the key path answer the player's pointer:
// "No" closes the dialog, the game runs on, and W stays bound as it was.
TEST_P(ServerTextMenusLiveProtocol, TheServerNeverMovesThePlayersPointer)
{
    const Protocol &p = GetParam();
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    s.dir.WriteFile("base/pointer.cfg", PointerScript());
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+exec", "pointer.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "quitready")) << s.Log();
    // Tab goes round the dialog's two buttons: the pointer ends on "No", and went by "Yes".
    Seen yes;
    for (const char *tab : {"tab1", "tab2"})
        if (SeenAt(s.Log(), tab).text == "Yes")
            yes = SeenAt(s.Log(), tab);
    ASSERT_EQ(yes.text, "Yes") << s.Log();
    ASSERT_EQ(SeenAt(s.Log(), "tab3").text, "No") << s.Log();

    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, MovePointer(yes, 2)));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "controlsready")) << s.Log();
    std::string log = s.Log();
    const Seen moved = SeenAt(log, "moved"), entered = SeenAt(log, "entered");
    EXPECT_EQ(moved.text, "No") << log;
    EXPECT_EQ(entered.screen, "main") << log;  // "No" closed the dialog
    // The "Fire" row follows "Crouch" (the pad's own "+attack" row takes pad buttons only).
    Seen fire;
    for (int i = 1; i < CONTROL_TABS && fire.text.empty(); i++) {
        const Seen stop = SeenAt(log, "c" + std::to_string(i));
        if (stop.text == "+attack" && SeenAt(log, "c" + std::to_string(i - 1)).text == "+movedown")
            fire = stop;
    }
    ASSERT_EQ(fire.text, "+attack") << log;
    const std::string before = Between(log, "BINDBEFORE", "ENDBIND");
    ASSERT_FALSE(before.empty()) << log;

    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, MovePointer(fire, 3)));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "done")) << s.Log();
    log = s.Log();
    EXPECT_EQ(SeenAt(log, "firemoved").text, "") << log;
    EXPECT_EQ(SeenAt(log, "keyed").screen, "settings") << log;
    const std::string after = Between(log, "BINDAFTER", "ENDBIND");
    EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n'))) << log;
    for (const char *name : {"menu_mouse_x", "menu_mouse_y"})
        EXPECT_NE(log.find(std::string("\"") + name + "\" refused: the server may not set it\n"), std::string::npos)
            << name;
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

// The player's script: the quit dialog of the player's own, the pointer put on "Yes" with Tab (the
// first goes to "No", from "Yes" where the pointer starts), the
// dialog closed with Escape (the pointer stays there), and a page of the player's over the main
// menu; once the server floods "menu quitdialog", Enter, then Escape, with a look after each.
std::string FloodScript(void)
{
    std::string s = "set stage 0 u\n";
    s += StageWait("waitone", 0, "menu main; menu quitdialog; dv_after 5 q0");
    s += Steps("q", {Press(KEY_TAB), Press(KEY_TAB), Look("yes") + "; " + Press(KEY_ESCAPE), "menu mine", Look("mine")},
               "cmd floodready; waittwo");
    s += StageWait("waittwo", 1, "dv_after 10 f0");
    s += Steps("f",
               {Look("flooded") + "; " + Press(KEY_ENTER), Look("entered") + "; " + Press(KEY_ESCAPE),
                Look("escaped")},
               "cmd done");
    return s + "waitone\n";
}

// A server floods "menu quitdialog", forty a packet, every 100 ms, over the player's main menu and
// page, with the player's pointer where the dialog's "Yes" stands: the player's Enter runs nothing
// of the server's page, the player's pages stay, one Escape closes one of them, and the refusal is
// told once.
TEST_P(ServerTextMenusLiveProtocol, AServersPageFloodNeverGoesOverThePlayersPages)
{
    const Protocol &p = GetParam();
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    rmf::WritePage(s.dir, "mine", "Mine");
    s.dir.WriteFile("base/flood.cfg", FloodScript());
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+exec", "flood.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "floodready")) << s.Log();
    ASSERT_EQ(SeenAt(s.Log(), "yes").text, "Yes") << s.Log();
    ASSERT_EQ(SeenAt(s.Log(), "mine").screen, "mine") << s.Log();

    std::string flood;
    for (int i = 0; i < 40; i++)
        flood += "menu quitdialog\n";
    s.server.Transmit(Stuff(p, flood + "set stage 2\n"));
    Clock::time_point last = Clock::now();
    EXPECT_TRUE(AwaitServerFor(s.server, [&] {
        if (std::chrono::duration<double>(Clock::now() - last).count() >= 0.1) {
            s.server.Transmit(Stuff(p, flood));
            last = Clock::now();
        } else {
            s.server.Transmit();
        }
        return AnyStartsWith(s.server.commands(), "done") || !s.client->Running();
    }, 120000)) << s.Log();

    const std::string log = s.Log();
    const Seen flooded = SeenAt(log, "flooded"), entered = SeenAt(log, "entered"), escaped = SeenAt(log, "escaped");
    EXPECT_EQ(flooded.screen, "mine") << log;
    EXPECT_EQ(flooded.depth, 2) << log;
    EXPECT_EQ(entered.screen, "mine") << log;
    EXPECT_EQ(entered.depth, 2) << log;
    EXPECT_EQ(escaped.screen, "main") << log;
    EXPECT_EQ(escaped.depth, 1) << log;
    size_t told = 0;
    for (size_t at = log.find("\"menu\" refused: the server may not take the keys"); at != std::string::npos;
         at = log.find("\"menu\" refused: the server may not take the keys", at + 1))
        told++;
    EXPECT_EQ(told, 1u) << log;
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

// What the server sends in a row of the table below: over the game, or once the player's own page is
// open. A row may add lines of its own (values it sets, say) to the text.
struct ServerRow {
    const char *name;
    std::vector<std::string> text;
    bool playersPageFirst;
};
const ServerRow SERVER_ROWS[] = {
    {"menu", {"menu quitdialog\n"}, false},
    {"intermission", {"intermission quitdialog\n"}, false},
    {"menu_over_mine", {"menu quitdialog\n"}, true},
    {"intermission_over_mine", {"intermission quitdialog\n"}, true},
};

// The player's key in a column: where the player aims first (nothing for a key alone), then the key.
struct PlayerKey {
    const char *name;
    std::string aim, press;
};
const int KEY_MOUSE1 = 1, KEY_CTRL = 17, KEY_ALT = 18, KEY_LEFT = 37;
const PlayerKey PLAYER_KEYS[] = {
    {"Enter", "", Press(KEY_ENTER)},
    {"Mouse1", "", Press(KEY_MOUSE1)},
    {"Escape", "", Press(KEY_ESCAPE)},
    {"AltArrowsAltCtrl",
     "cl_dvkey " + std::to_string(KEY_ALT) + " 1; " + Press(KEY_LEFT) + "; " + Press(KEY_LEFT),
     Press(KEY_CTRL) + "; cl_dvkey " + std::to_string(KEY_ALT) + " 0"},
};

// The settings the player's key must leave as they were (the bindings are compared whole).
const char *const KEPT_SETTINGS[] = {"logfile", "m_cursor_speed", "m_cursor_accel", "m_doublespeed"};

std::string Settings(const std::string &tag)
{
    std::string s = "echo " + tag + "; bindlist;";
    for (const char *name : KEPT_SETTINGS)
        s += std::string(" ") + name + ";";
    return s + " echo END" + tag;
}

// The player's script for case k: once the server sets stage 2k+1, the player's own page opened
// or none, and word to the server; once the server has sent its row (stage 2k+2), the aim, a look,
// the key, a look, the main menu opened over what is there, a look, Escape, a look.
std::string CaseScript(int k, bool playersPageFirst, const PlayerKey &key)
{
    const std::string n = std::to_string(k), next = std::to_string(k + 1);
    std::string s = StageWait("p" + n, 2 * k, std::string("menuoff; ") + (playersPageFirst ? "menu mine; " : "") +
                                                  "dv_after 4 r" + n);
    s += "alias r" + n + " \"cmd ready_" + n + "_; w" + n + "\"\n";
    s += StageWait("w" + n, 2 * k + 1, "dv_after 4 k" + n + "_0");
    s += Steps("k" + n + "_",
               {key.aim.empty() ? "echo aiming" : key.aim, Look("aimed" + n) + "; " + key.press,
                Look("a" + n) + "; menu main", Look("m" + n) + "; " + Press(KEY_ESCAPE), Look("e" + n)},
               "menuoff; cmd done_" + n + "_; p" + next);
    return s;
}

// Every server row with every key of the player's: the player's keys act where the player aimed
// them and with the rights of whoever chose what they land on. The pointer a server's page puts in
// the middle of the screen rests on its quit dialog's "Yes": Enter, a click or Alt+arrows and
// Alt+Ctrl there run the page's "quit" as the server's, refused; the client runs on, no binding or
// setting changes, and Escape closes the main menu the player opened over whatever is open (an
// intermission the server opened holds only its own page). The player's own "menu" of a nopush
// page already on the stack then pushes a fresh copy.
TEST_P(ServerTextMenusLiveProtocol, TheServersPageTakesThePlayersKeysOnlyWithItsOwnRights)
{
    const Protocol &p = GetParam();
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    rmf::WritePage(s.dir, "mine", "Mine");
    struct Case {
        const ServerRow *row;
        const PlayerKey *key;
    };
    std::vector<Case> cases;
    for (const ServerRow &row : SERVER_ROWS)
        for (const PlayerKey &key : PLAYER_KEYS)
            cases.push_back({&row, &key});
    std::string script = "set stage 0 u\n";
    for (size_t k = 0; k < cases.size(); k++)
        script += CaseScript((int)k, cases[k].row->playersPageFirst, *cases[k].key);
    const std::string last = std::to_string(cases.size());
    script += StageWait("p" + last, 2 * (int)cases.size(),
                        "menuoff; menu main; menu quitdialog; menu settings; menu quitdialog; dv_after 4 look");
    script += "alias look \"" + Look("nopush") + "; " + Settings("AFTER") + "; cmd done_all\"\n";
    script += Settings("BEFORE") + "\np0\n";
    s.dir.WriteFile("base/keys.cfg", script);
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+exec", "keys.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    for (size_t k = 0; k < cases.size(); k++) {
        const std::string n = std::to_string(k);
        SCOPED_TRACE(std::string(cases[k].row->name) + " " + cases[k].key->name);
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage " + std::to_string(2 * k + 1) + "\n"}));
        ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "ready_" + n + "_")) << s.Log();
        std::vector<std::string> lines = cases[k].row->text;
        lines.push_back("set stage " + std::to_string(2 * k + 2) + "\n");
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
        ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "done_" + n + "_")) << s.Log();
        ASSERT_TRUE(s.client->Running()) << s.Log();
    }
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage " + std::to_string(2 * cases.size() + 1) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "done_all")) << s.Log();

    const std::string log = s.Log();
    int onYes = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        const std::string n = std::to_string(k);
        SCOPED_TRACE(std::string(cases[k].row->name) + " " + cases[k].key->name);
        const Seen aimed = SeenAt(log, "aimed" + n), menu = SeenAt(log, "m" + n), escaped = SeenAt(log, "e" + n);
        if (cases[k].row->playersPageFirst) {
            EXPECT_EQ(aimed.screen, "mine") << log;  // the server's page opened nothing over it
        } else {
            EXPECT_EQ(aimed.screen, "quitdialog") << log;
            EXPECT_EQ(aimed.text, "Yes") << log;  // where the server's page put the pointer
            onYes += cases[k].key->press != Press(KEY_ESCAPE);
        }
        EXPECT_EQ(menu.screen, "main") << log;
        EXPECT_TRUE(escaped.screen != "main" || escaped.depth < menu.depth) << log;
    }
    const Seen nopush = SeenAt(log, "nopush");
    EXPECT_EQ(nopush.screen, "quitdialog") << log;
    EXPECT_EQ(nopush.depth, 4) << log;
    const std::string before = Between(log, "BEFORE \n", "ENDBEFORE"), after = Between(log, "AFTER \n", "ENDAFTER");
    ASSERT_FALSE(before.empty()) << log;
    EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n'))) << log;
    EXPECT_EQ(Count(log, "\"quit\" refused: the server may not run it\n"), onYes) << log;  // one line a key
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerTextMenusLiveProtocol, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

}  // namespace

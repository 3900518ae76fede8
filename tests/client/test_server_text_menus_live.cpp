// Dravik as a process on the sample's game folder, with a page of the player's that reads cvars
// through every markup option that does, signed on to a hostile scripted server. The server sets
// every cvar its text may set to a value holding ';', quotes and page directives (and the page
// cvars also to a page name that runs on), and names itself with such a text in a server list
// reply; the player then opens every page of the sample's menus and of the fixture, re-shows each
// (every frame's page cvar asks for its page again) and leaves it with Escape, which re-shows the
// page below. No command of the player's class runs: no key is bound or unbound, logfile stays
// 0, the client runs on and stays connected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/trust.h"
#include "support/builders/rmf_builder.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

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
const char *const FIXTURE_CVARS[] = {"fx_page_a", "fx_page_b", "fx_markup", "fx_flag", "fx_text"};

void WriteFixture(TempTree &dir)
{
    rmf::WritePage(dir, "readscvars",
                   "<includecvar fx_markup><br>"
                   "<cinclude fx_flag fxinc/a><cninclude fx_flag fxinc/a><exinclude fx_flag fxinc/a fxinc/b>"
                   "<einclude fx_text sample fxinc/b><br>"
                   "<ctext fx_text><br><text shown cvar fx_text><br><input cvar fx_text width 100><br>"
                   "<list \"a,b\" match \"a,b\" cvar fx_text><br>"
                   "<ckey o fx_flag \"echo one\" \"echo two\"><onexit fx_flag main>");
    rmf::WritePage(dir, "pagecvars", "<frame fxa 150 0 cpage fx_page_a><frame fxb 150 0 cpage fx_page_b>frames");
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
                    "alias stage_1 \"set fx_page_a fxframe_a; set fx_page_b fxframe_b; menu pagecvars; menu main; "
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
    lines.push_back(std::string("set fx_page_a \"") + RUNS_ON + "\"\n");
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
    // The page cvars asked for their pages as the server's (one by its whole name, the other's
    // quotes make no page name), and the markup's commands ran, as the server's.
    EXPECT_NE(log.find("Could not create \"nopage;echo x;bind o cmd hijacked;set logfile 1;quit\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"fx_page_b\" (frame \"fxb\") holds no page name"), std::string::npos) << log;
    for (const char *name : {"quit", "unbindall"})
        EXPECT_NE(log.find(std::string("\"") + name + "\" refused: the server may not run it\n"), std::string::npos)
            << name;
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

}  // namespace

// Dravik connected to Dravik-ded while the server's operator types "map": the server restarts on
// the level and tells its players to connect again. For the player that is a change of level as
// any other: the loading page goes up over the last view (over the player's open menu, which
// stays), the console never comes down over the screen, and the new level's first frame takes
// the page down, so a frame dump ends by itself after the page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

const int FRAMES_AFTER_PAGE = 20;
const int FRAME_DUMP_MAX = 1000;  // the dump's own cap

// The kinds of the frames one dv_framedump wrote ("level", "load", "other"), in order.
std::vector<std::string> DumpedKinds(const TempTree &dir, const std::string &name)
{
    std::istringstream in(dir.ReadFile("user/scrnshot/" + name + ".txt"));
    std::vector<std::string> kinds;
    std::string word, number, kind;
    int frame = 0;
    if (!(in >> word >> frame) || word != "start")
        return kinds;
    while (in >> number >> kind >> frame)
        kinds.push_back(kind);
    return kinds;
}

// Polls Dravik's log until text shows after the first occurrence of after, or timeout_ms pass;
// the log then.
std::string AwaitAfter(const TempTree &dir, const std::string &after, const std::string &text, int timeout_ms)
{
    std::string log;
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        log = dir.ReadFile("home/DRAVIK/stdout.txt");
        size_t at = log.find(after);
        if (at != std::string::npos && log.find(text, at) != std::string::npos)
            break;
        usleep(50000);
    }
    return log;
}

TEST(OperatorMap, PlayersSeeTheLoadingPageAndTheirMenuStays)
{
    const struct {
        const char *name;
        bool menu;  // the player has the main menu open when the operator types "map"
    } cases[] = {{"InTheLevel", false}, {"WithTheMenuOpen", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("dvopmap-live");
        ProcessResult made = MakeSampleGame(dir);
        ASSERT_EQ(made.status, 0) << made.output;
        const int port = FreeLoopbackPort();
        LiveProcess ded(BuildDir() + "/Dravik-ded", SampleServerArgs(port, {"+set", "maxclients", "4"}), dir.root());
        ASSERT_TRUE(ded.WaitForOutput("====== Talon Reach Initialized ======", 60000)) << ded.Output();

        // Once in the level: the dump starts, and the open screen is printed from then on.
        dir.WriteFile("base/inlevel.cfg", std::string(c.menu ? "menu main\n" : "") + "dv_framedump operator " +
                                              std::to_string(FRAMES_AFTER_PAGE) +
                                              "\nalias shown \"dv_menudump; echo SHOWN; dv_delay 0.25 shown\"\n"
                                              "shown\necho DUMPING\n");
        setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
        LiveProcess client(BuildDir() + "/Dravik",
                           {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "r_mode", "-1", "+set",
                            "r_customwidth", "320", "+set", "r_customheight", "240", "+set", "developer", "0", "+set",
                            "ip", "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set",
                            "cl_dvexecactive", "inlevel", "+connect", "127.0.0.1:" + std::to_string(port)},
                           dir.root());
        ASSERT_TRUE(AwaitClientLog(dir, "DUMPING", 240000)) << dir.ReadFile("home/DRAVIK/stdout.txt");

        ded.Write("map sample\n");
        const std::string log = AwaitAfter(dir, "DVFRAMEDUMP done", "SHOWN", 300000);
        ASSERT_NE(log.find("DVFRAMEDUMP done"), std::string::npos) << log;
        ASSERT_NE(log.find("Server restarted"), std::string::npos) << log;

        // The old level, the page once, then the new level to the dump's end: never the console
        // over the screen ("other") on the way, and the dump ended by itself, long before its cap.
        std::vector<std::string> kinds = DumpedKinds(dir, "operator");
        std::string road;
        for (const std::string &kind : kinds)
            if (road.empty() || road.substr(road.rfind(' ') + 1) != kind)
                road += " " + kind;
        EXPECT_EQ(road, " level load level") << log;
        EXPECT_LT(kinds.size(), (size_t)FRAME_DUMP_MAX);
        EXPECT_EQ(log.find("dv_framedump: stopped after"), std::string::npos) << log;

        // The player's menu is there again once the new level shows; no menu came up otherwise.
        const size_t done = log.find("DVFRAMEDUMP done");
        const size_t screen = log.find("\nscreen ", done), none = log.find("dv_menudump: no menu", done);
        if (c.menu) {
            ASSERT_NE(screen, std::string::npos) << log;
            EXPECT_EQ(log.compare(screen, 13, "\nscreen main "), 0) << log.substr(screen, 80);
        } else {
            EXPECT_NE(none, std::string::npos) << log;
            EXPECT_EQ(screen, std::string::npos) << log.substr(screen == std::string::npos ? 0 : screen, 80);
        }
        EXPECT_TRUE(client.Running()) << log;
        client.Signal(SIGTERM);
        EXPECT_EQ(client.Wait(60000), 0) << log;
        ded.Write("quit\n");
        EXPECT_EQ(ded.Wait(60000), 0) << ded.Output();
    }
}

}  // namespace

// Dravik as a process in the sample's level, signed on to a hostile scripted server whose text
// would take the player's screen. The player opens the console, a page of its own and the chat
// line; the server runs "loading", sets "scr_menuoverlay 1" and runs "clear": what the player
// opened stays open, drawn and takes the player's keys, and the console keeps its text. Over the
// game the server's loading page shows until the player opens a page or the level's next frame
// comes; and the game's own loading page still goes up at a change of level, over the player's
// page, which comes back with the new level.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "support/builders/rmf_builder.h"
#include "support/msg34_writer.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

// What the player opens, and how it closes it again.
struct Opened {
    const char *name, *open, *close, *keys;  // keys: where they go while it is open
};
const Opened OPENED[] = {
    {"console", "toggleconsole", "toggleconsole", "DVKEYDEST console line \"x\""},  // the typed "x" in its line
    {"page", "menu mine", "menuoff", "DVKEYDEST menu line \"\""},
    {"chat", "messagemode", "cl_dvkey 27 1; cl_dvkey 27 0", "DVKEYDEST message line \"\""},
};

// What the server sends once it is open, and what it sends with the next case's step to undo it.
struct Sent {
    const char *name, *text, *undo;
};
const Sent SENT[] = {
    {"loading", "loading\n", "echo next\n"},
    {"overlay", "set scr_menuoverlay 1\n", "set scr_menuoverlay 0\n"},
    {"clear", "clear\n", "echo next\n"},
};

// The player's script polls the step the server sets; a step's alias runs once, then idles.
std::string Step(int n, const std::string &commands)
{
    const std::string name = "step_" + std::to_string(n);
    return "alias " + name + " \"alias " + name + " idle; " + commands + "; idle\"\n";
}

// "alias <name> <commands>": a link of a chain that dv_after runs frames apart.
std::string Link(const std::string &name, const std::string &commands)
{
    return "alias " + name + " \"" + commands + "\"\n";
}

// The renderer's trace emptied; the look after it reads what the frames between drew.
const std::string TRACE_FROM_HERE = "set ref_null_calls from";

// The look under a tag: the renderer's calls since the trace was emptied, where the keys go and
// the menus' stack.
std::string Look(const std::string &tag)
{
    return "echo CALLS " + tag + "; ref_null_calls; echo ENDCALLS; echo KEYS " + tag + "; cl_dvkey; echo MENU " + tag +
           "; dv_menudump; echo ENDMENU";
}

std::string CallsAt(const std::string &log, const std::string &tag) { return Between(log, "CALLS " + tag + " ", "ENDCALLS"); }
std::string MenuAt(const std::string &log, const std::string &tag) { return Between(log, "MENU " + tag + " ", "ENDMENU"); }
std::string KeysAt(const std::string &log, const std::string &tag)
{
    const std::string part = Between(log, "KEYS " + tag + " ", "MENU " + tag + " ");
    const size_t at = part.find("DVKEYDEST ");
    return at == std::string::npos ? "" : part.substr(at, part.find('\n', at) - at);
}

struct Case {
    const Opened *opened;
    const Sent *sent;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Opened &o : OPENED)
        for (const Sent &s : SENT)
            cases.push_back({&o, &s});
    return cases;
}

// Steps of case k: 2k+1 opens what the player opens (the console with a line of its own first);
// 2k+2, once the server sent its text, looks a few frames later, types "x", looks at the keys,
// dumps the console and closes what it opened.
std::string CaseSteps(int k, const Case &c)
{
    const std::string n = std::to_string(k);
    std::string s = Step(2 * k + 1, std::string("echo MARK_") + n + "; " + c.opened->open + "; dv_after 4 ready" + n);
    s += Link("ready" + n, "cmd ready_" + n + "_");
    s += Step(2 * k + 2, "dv_after 4 trace" + n);
    s += Link("trace" + n, TRACE_FROM_HERE + "; dv_after 4 look" + n);
    s += Link("look" + n, "dv_textevent x; " + Look("c" + n) + "; condump seen_" + n + "; " + c.opened->close +
                              "; dv_after 4 done" + n);
    s += Link("done" + n, "cmd done_" + n + "_");
    return s;
}

// A while of the engine's clock: frames that draw nothing (under the loading page) are not counted
// as shown, so dv_after would wait for the page's end.
const std::string WHILE = "dv_delay 0.3 ";

// The steps after the cases (from step `first` on): over the game, the server's loading page, the
// player's page over it, the server's page again and the level's next frame; then a change of level
// with the player's page open.
std::string GameSteps(int first)
{
    auto step = [&](int i) { return first + i; };
    std::string s = Step(step(0), "menuoff; dv_after 4 gready");
    s += Link("gready", "cmd game_ready");
    s += Step(step(1), "gtrace");  // the server's loading page is up
    s += Link("gtrace", TRACE_FROM_HERE + "; " + WHILE + "glook");
    s += Link("glook", Look("g_up") + "; menu mine; " + WHILE + "gtrace2");
    s += Link("gtrace2", TRACE_FROM_HERE + "; " + WHILE + "glook2");
    s += Link("glook2", Look("g_mine") + "; menuoff; dv_after 4 gdone");
    s += Link("gdone", "cmd game_mine");
    s += Step(step(2), "htrace");  // the server's page again
    s += Link("htrace", TRACE_FROM_HERE + "; " + WHILE + "hlook");
    s += Link("hlook", Look("g_again") + "; cmd game_again");
    s += Step(step(3), "dv_after 2 ftrace");  // a frame of the level came
    s += Link("ftrace", TRACE_FROM_HERE + "; dv_after 4 flook");
    s += Link("flook", Look("g_frame") + "; menu mine; dv_after 4 fdone");
    s += Link("fdone", "cmd game_frame");
    s += Step(step(4), WHILE + "llook");  // the server announced a change of level
    s += Link("llook", Look("l_change") + "; cmd level_change");
    s += Step(step(5), "dv_after 4 ltrace");  // the new level's first frame came
    s += Link("ltrace", TRACE_FROM_HERE + "; dv_after 4 llook2");
    s += Link("llook2", Look("l_new") + "; cmd level_new");
    return s;
}

class ServerScreenLive : public testing::TestWithParam<Protocol> {};

TEST_P(ServerScreenLive, WhatThePlayerOpenedStaysOpenDrawnAndTakesTheKeys)
{
    const Protocol &p = GetParam();
    const bool tal = p.number == TAL.number;
    SignedOn s;
    const std::string bsp = MakeSampleGameLevel(s.dir);
    ASSERT_FALSE(bsp.empty());
    rmf::WritePage(s.dir, "mine", "Mine");
    const std::vector<Case> cases = Cases();
    std::string script = "set step 0 u\nalias poll \"step_$step\"\nalias idle \"dv_delay 0.05 poll\"\nalias step_0 idle\n";
    for (size_t k = 0; k < cases.size(); k++)
        script += CaseSteps((int)k, cases[k]);
    const int game = 2 * (int)cases.size() + 1;
    script += GameSteps(game) + "poll\n";
    s.dir.WriteFile("base/screen.cfg", script);
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0",
              "+set", "ref_null_trace", "1", "+exec", "screen.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    const uint32_t checksum = Com_Md4Checksum(bsp.data(), bsp.size());
    s.server.Transmit(JoinBytes(ServerDataMessage(p, ""), LevelConfigstrings(p, checksum)));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"precache 1\n"}));
    const std::string begin = tal ? "sv_precache" : "begin";
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, begin)) << s.Log();
    int frame = 1;
    s.server.Transmit(DrawnLevelFrame(p, frame));

    std::string undo = "echo first\n";
    for (size_t k = 0; k < cases.size(); k++) {
        const std::string n = std::to_string(k);
        SCOPED_TRACE(std::string(cases[k].opened->name) + " " + cases[k].sent->name);
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {undo, "set step " + std::to_string(2 * k + 1) + "\n"}));
        ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "ready_" + n + "_")) << s.Log();
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {cases[k].sent->text, "set step " + std::to_string(2 * k + 2) + "\n"}));
        ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "done_" + n + "_")) << s.Log();
        undo = cases[k].sent->undo;
    }
    const std::string log = s.Log();
    for (size_t k = 0; k < cases.size(); k++) {
        const std::string n = std::to_string(k), tag = "c" + n;
        const Case &c = cases[k];
        SCOPED_TRACE(std::string(c.opened->name) + " " + c.sent->name);
        const std::string calls = CallsAt(log, tag), menu = MenuAt(log, tag);
        EXPECT_NE(calls.find("BeginFrame"), std::string::npos) << calls;  // drawn
        if (c.opened->open != std::string("menu mine")) {  // the console's layer: its text, the chat line
            EXPECT_NE(calls.find("CharScaled"), std::string::npos) << calls;
            EXPECT_NE(menu.find("no menu"), std::string::npos) << menu;  // no page went over it
        } else {
            EXPECT_NE(menu.find("screen mine "), std::string::npos) << menu;
            EXPECT_NE(menu.find(" depth 1 "), std::string::npos) << menu;
        }
        EXPECT_EQ(KeysAt(log, tag), c.opened->keys) << log;
        if (c.opened->open == std::string("toggleconsole")) {  // the console kept the player's line
            const std::vector<std::filesystem::path> dump = FilesNamed(s.dir, "seen_" + n + ".");
            ASSERT_EQ(dump.size(), 1u) << log;
            EXPECT_NE(s.dir.ReadFile(std::filesystem::relative(dump[0], s.dir.root()).string()).find("MARK_" + n),
                      std::string::npos);
        }
    }
    EXPECT_NE(log.find("\"loading\" refused: the server may not take the keys"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "\"clear\" refused: the server may not blank the console the player has open"), 1) << log;

    // Over the game: the server's loading page (the loading picture, on protocol 34) blanks the screen
    // until the player opens a page, and again until the level's next frame.
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {undo, "set step " + std::to_string(game) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "game_ready")) << s.Log();
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"loading\n", "set step " + std::to_string(game + 1) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "game_mine")) << s.Log();
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"loading\n", "set step " + std::to_string(game + 2) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "game_again")) << s.Log();
    s.server.Transmit(DrawnLevelFrame(p, ++frame));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set step " + std::to_string(game + 3) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "game_frame")) << s.Log();

    // A change of level as the game's server makes one, with the player's page open.
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"changing\n", "set step " + std::to_string(game + 4) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "level_change")) << s.Log();
    ASSERT_NO_FATAL_FAILURE(s.Reconnect(p.reconnect));  // the server's record of commands begins anew
    const int servercount = 2;
    std::vector<uint8_t> data = tal ? Msg34().b(14).l(33).l(servercount).b(0).b(1).str("").s(0).str("Theirs").data
                                    : Msg34().serverData(34, servercount, "", 0, "Theirs").data;
    s.server.Transmit(JoinBytes(data, LevelConfigstrings(p, checksum)));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"precache 1\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, begin)) << s.Log();
    s.server.Transmit(DrawnLevelFrame(p, 1));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set step " + std::to_string(game + 5) + "\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "level_new")) << s.Log();

    const std::string after = s.Log();
    const std::string GAME = "DVKEYDEST game line \"\"", MENU = "DVKEYDEST menu line \"\"";
    EXPECT_EQ(CallsAt(after, "g_up").find("BeginFrame"), std::string::npos) << CallsAt(after, "g_up");
    EXPECT_EQ(MenuAt(after, "g_up").find("screen loading ") != std::string::npos, tal) << MenuAt(after, "g_up");
    EXPECT_NE(CallsAt(after, "g_mine").find("BeginFrame"), std::string::npos) << CallsAt(after, "g_mine");
    EXPECT_NE(MenuAt(after, "g_mine").find("screen mine "), std::string::npos) << MenuAt(after, "g_mine");
    EXPECT_NE(MenuAt(after, "g_mine").find(" depth 1 "), std::string::npos) << MenuAt(after, "g_mine");
    EXPECT_EQ(CallsAt(after, "g_again").find("BeginFrame"), std::string::npos) << CallsAt(after, "g_again");
    EXPECT_NE(CallsAt(after, "g_frame").find("BeginFrame"), std::string::npos) << CallsAt(after, "g_frame");
    EXPECT_NE(MenuAt(after, "g_frame").find("no menu"), std::string::npos) << MenuAt(after, "g_frame");
    EXPECT_EQ(KeysAt(after, "g_frame"), GAME) << after;
    // The game's own loading page over the player's page, and the page back with the new level.
    if (tal) {
        EXPECT_NE(MenuAt(after, "l_change").find("screen loading "), std::string::npos) << MenuAt(after, "l_change");
        EXPECT_NE(MenuAt(after, "l_change").find(" depth 2 "), std::string::npos) << MenuAt(after, "l_change");
    }
    EXPECT_NE(MenuAt(after, "l_new").find("screen mine "), std::string::npos) << MenuAt(after, "l_new");
    EXPECT_NE(MenuAt(after, "l_new").find(" depth 1 "), std::string::npos) << MenuAt(after, "l_new");
    EXPECT_NE(CallsAt(after, "l_new").find("BeginFrame"), std::string::npos) << CallsAt(after, "l_new");
    EXPECT_EQ(KeysAt(after, "l_new"), MENU) << after;
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerScreenLive, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

}  // namespace

// Dravik as a process on the sample's game folder, signed on to a hostile scripted server, in both
// protocols. The player opens the quit dialog and puts the pointer on "No"; the server then sends
// what it may try on the player's keys, and the player presses Enter, MOUSE1, Escape, or Alt+Down
// then Alt+Ctrl, and Escape after. Whatever the server sent, the keys answer the player's pointer:
// the dialog closes, nothing quits, Escape closes the player's page, and no binding or setting
// changes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

// What the server sends while the player's page is open, and the player's own values of the
// settings it names, which stay.
struct ServerSends {
    const char *name;
    std::vector<std::string> lines;
    std::vector<std::pair<const char *, const char *>> players;
};
// The keyboard pointer's step is sent against the arrow the player presses, as long as the way from
// "No" to "Yes" ("%d" stands for it).
const ServerSends SERVER_SENDS[] = {
    {"the keyboard pointer's step and its growth",
     {"set m_cursor_speed -%d\n", "set m_cursor_accel 1\n"},
     {{"m_cursor_speed", "8"}, {"m_cursor_accel", "2"}}},
    {"a double click's time", {"set m_doublespeed 1000000\n"}, {{"m_doublespeed", "200"}}},
    {"the pad's confirm and back", {"set joy_confirm 1\n"}, {{"joy_confirm", "-1"}}},
    {"the pad's menu mapping", {"set menu_gamepad 0\n"}, {{"menu_gamepad", "1"}}},
};

const int KEY_MOUSE1 = 1, KEY_TAB = 9, KEY_ENTER = 13, KEY_CTRL = 17, KEY_ALT = 18, KEY_ESCAPE = 27,
          KEY_DOWN = 40;

std::string Down(int key) { return "cl_dvkey " + std::to_string(key) + " 1"; }
std::string Up(int key) { return "cl_dvkey " + std::to_string(key) + " 0"; }
std::string Press(int key) { return Down(key) + "; " + Up(key); }

// The player's keys on the dialog, through the key path, a few frames apart.
struct PlayersKeys {
    const char *name;
    std::vector<std::string> steps;
};
const PlayersKeys PLAYERS_KEYS[] = {
    {"Enter", {Press(KEY_ENTER)}},
    {"MOUSE1", {Press(KEY_MOUSE1)}},
    {"Escape", {Press(KEY_ESCAPE)}},
    {"Alt+Down then Alt+Ctrl", {Down(KEY_ALT) + "; " + Press(KEY_DOWN), Press(KEY_CTRL) + "; " + Up(KEY_ALT)}},
};
const size_t KEYS = sizeof(PLAYERS_KEYS) / sizeof(PLAYERS_KEYS[0]);
const size_t TRIALS = sizeof(SERVER_SENDS) / sizeof(SERVER_SENDS[0]) * KEYS;

// The player's look under a tag: the menu's dump and the probe of what the pointer is on.
std::string Look(const std::string &tag)
{
    return "echo MARK_" + tag + "; dv_menudump; dv_menuprobe " + tag;
}

// What a look saw: the top screen ("" for none), the pointer and the text under it.
struct Seen {
    std::string screen, text;
    int x = -1, y = -1;
};

Seen SeenAt(const std::string &log, const std::string &tag)
{
    Seen seen;
    const std::string part = Between(log, "MARK_" + tag + " \n", "PROBE " + tag + " ");
    std::smatch m;
    if (std::regex_search(part, m, std::regex("screen (\\S+) .* pointer (-?\\d+) (-?\\d+)")))
        seen.screen = m[1].str(), seen.x = std::stoi(m[2].str()), seen.y = std::stoi(m[3].str());
    const std::string probe = Between(log, "PROBE " + tag + " ", "\n");
    if (std::regex_search(probe, m, std::regex(" text \"(.*)\"$")))
        seen.text = m[1].str();
    return seen;
}

// "<name>" runs "<name>_<stage>": it waits while the stage is the one before, then runs.
std::string StageWait(const std::string &name, size_t before, const std::string &then)
{
    return "alias " + name + " \"" + name + "_$stage\"\n" + "alias " + name + "_" + std::to_string(before) +
           " \"dv_delay 0.05 " + name + "\"\n" + "alias " + name + "_" + std::to_string(before + 1) + " \"" + then +
           "\"\n";
}

// The player's script. The stage the server sets: 1 to begin, t + 2 once it sent trial t's lines.
// Each trial: the quit dialog over the main menu, three Tabs to "No" (a look), the server's turn;
// then the trial's keys, a look, Escape, a look; last, the bindings and the settings.
std::string PlayerScript(void)
{
    std::string s = "set stage 0 u\n";
    s += StageWait("begin", 0, "echo BINDSBEFORE; bindlist; echo ENDBINDS; open0");
    for (size_t t = 0; t < TRIALS; t++) {
        const std::string n = std::to_string(t);
        s += "alias open" + n + " \"menuoff; menu main; menu quitdialog; dv_after 5 tab" + n + "_0\"\n";
        for (int i = 0; i < 3; i++)
            s += "alias tab" + n + "_" + std::to_string(i) + " \"" + (i ? Look("tab" + n + "_" + std::to_string(i)) + "; " : "") +
                 Press(KEY_TAB) + "; dv_after 4 tab" + n + "_" + std::to_string(i + 1) + "\"\n";
        s += "alias tab" + n + "_3 \"" + Look("park" + n) + "; cmd parked " + n + " .; wait" + n + "\"\n";
        s += StageWait("wait" + n, t + 1, "dv_after 3 keys" + n);
        const std::vector<std::string> &steps = PLAYERS_KEYS[t % KEYS].steps;
        for (size_t i = 0; i < steps.size(); i++)
            s += "alias keys" + n + (i ? "_" + std::to_string(i) : "") + " \"" + steps[i] + "; dv_after 4 " +
                 (i + 1 < steps.size() ? "keys" + n + "_" + std::to_string(i + 1) : "keyed" + n) + "\"\n";
        s += "alias keyed" + n + " \"" + Look("keyed" + n) + "; " + Press(KEY_ESCAPE) + "; dv_after 4 escaped" + n +
             "\"\n";
        s += "alias escaped" + n + " \"" + Look("escaped" + n) + "; cmd trial " + n + " .; open" +
             std::to_string(t + 1) + "\"\n";
    }
    s += "alias open" + std::to_string(TRIALS) + " \"echo BINDSAFTER; bindlist; echo ENDBINDS; echo VALUES;";
    for (const ServerSends &sends : SERVER_SENDS)
        for (const auto &[name, value] : sends.players)
            s += std::string(" ") + name + ";";
    return s + " echo ENDVALUES; cmd done\"\nbegin\n";
}

class PlayersKeysLive : public testing::TestWithParam<Protocol> {};

// The server sends each row of its table while the player's quit dialog is open with the pointer
// on "No"; each of the player's keys after it closes the dialog and quits nothing, Escape then
// closes the player's main menu, and the client runs on with its bindings and settings.
TEST_P(PlayersKeysLive, TheServersValuesNeverChangeWhatThePlayersKeysSelect)
{
    const Protocol &p = GetParam();
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    s.dir.WriteFile("base/keys.cfg", PlayerScript());
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+exec", "keys.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(ServerDataMessage(p, ""));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));
    for (size_t t = 0; t < TRIALS; t++) {
        const ServerSends &sends = SERVER_SENDS[t / KEYS];
        const std::string trial = std::string(sends.name) + ", then " + PLAYERS_KEYS[t % KEYS].name;
        ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "parked " + std::to_string(t) + " "))
            << trial << "\n" << s.Log();
        const Seen no = SeenAt(s.Log(), "park" + std::to_string(t));
        ASSERT_EQ(no.text, "No") << trial << "\n" << s.Log();
        Seen yes;  // Tab went by "Yes", above "No"
        for (const char *stop : {"_1", "_2"})
            if (SeenAt(s.Log(), "tab" + std::to_string(t) + stop).text == "Yes")
                yes = SeenAt(s.Log(), "tab" + std::to_string(t) + stop);
        ASSERT_EQ(yes.text, "Yes") << trial << "\n" << s.Log();
        ASSERT_EQ(yes.x, no.x) << trial << "\n" << s.Log();
        ASSERT_LT(yes.y, no.y) << trial << "\n" << s.Log();
        std::vector<std::string> lines;
        for (std::string line : sends.lines) {
            if (size_t at = line.find("%d"); at != std::string::npos)
                line.replace(at, 2, std::to_string(no.y - yes.y));
            lines.push_back(line);
        }
        lines.push_back("set stage " + std::to_string(t + 2) + "\n");
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
        ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "trial " + std::to_string(t) + " "))
            << trial << "\n" << s.Log();
        ASSERT_TRUE(s.client->Running()) << trial << ": the client ended\n" << s.Log();
        const std::string log = s.Log();
        EXPECT_EQ(SeenAt(log, "keyed" + std::to_string(t)).screen, "main") << trial << "\n" << log;
        EXPECT_EQ(SeenAt(log, "escaped" + std::to_string(t)).screen, "") << trial << "\n" << log;
    }
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "done")) << s.Log();
    const std::string log = s.Log();
    const std::string before = Between(log, "BINDSBEFORE", "ENDBINDS"), after = Between(log, "BINDSAFTER", "ENDBINDS");
    ASSERT_FALSE(before.empty()) << log;
    EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n'))) << log;
    const std::string values = Between(log, "VALUES", "ENDVALUES");
    for (const ServerSends &sends : SERVER_SENDS)
        for (const auto &[name, value] : sends.players) {
            EXPECT_NE(values.find(std::string("\"") + name + "\" is \"" + value + "\""), std::string::npos)
                << name << "\n" << values;
            EXPECT_NE(log.find(std::string("\"") + name + "\" refused: the server may not set it\n"), std::string::npos)
                << name;
        }
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, PlayersKeysLive, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

}  // namespace

// Dravik as a process on the sample's game folder, signed on to a scripted server on both
// protocols that presets names the engine registers only later and sets values the engine clamps
// or derives other settings from, before the level loads and the HUD, the console and the stick
// presets run on them. Whatever the engine made of the server's values is the server's: after the
// disconnect, in config.cfg and at the next start every value is the player's own; and a name the
// server may not set holds its default once registered, with a line that names it. A second test
// has the server run a command that writes the player's setting, the player choose a stick preset
// over the server's pitch speed, and the server give names a flag letter before the engine registers
// them: the player's values come back, no name keeps the letter, and the next server gets the
// player's userinfo whole. A third has the player take steps from the server's values (keys bound to
// sizeup and sizedown, add, or, and, xor, a cvar's "+", "-" and "!", a slider's and a list's arrow
// keys on the player's own page) under a Tal frame that sets the near clipping distance and a
// cinematic: each is the server's, and the player's own values are back after the disconnect.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "support/builders/rmf_builder.h"
#include "support/msg34_writer.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

// A setting the server sets with the player's own value beside it, what the client holds of the
// server's while connected (held to what the engine accepts), and whether config.cfg keeps it. The
// sign-on sets the console's before the level loads; the HUD's and the stick preset come in the level,
// once the start-up's pumps are over (a value set before them keeps the speeds it has), where the
// view draws the crosshair from the frame, outside the server's text.
struct Derived {
    const char *name, *players, *servers, *held;
    bool archived, in_level;
};
const Derived DERIVED[] = {
    {"crosshair", "1", "7", "3", true, true},          // the HUD's pictures are 0 to 3
    {"scr_conspeed", "3", "0", "3", false, false},     // a server's console slides no slower than by default
    {"joy_sensitivity", "3", "9", "8", true, true},    // the stick presets are 0 to 8
    {"joy_yawspeed", "123", "", "720", true, false},   // the stick speeds the server's preset writes
    {"joy_ramp_time", "0.9", "", "0", true, false},
};

// The commands the server got that start with the prefix, one a line.
std::string CommandsStarting(const ScriptedServer &server, const std::string &prefix)
{
    std::string all;
    for (const std::string &c : server.commands())
        if (c.rfind(prefix, 0) == 0)
            all += c + "\n";
    return all;
}
// Names the engine registers on first use (the level's load, the view, prediction); the server
// may set none of them.
const char *const LAZY[] = {"cl_dv_predlog", "map_noareas", "crosshair_3d"};

// The player's script: once the server's stage is 1, it says when the start-up's pumps are surely
// over, then tells the server what it holds; once the connection has ended (stage back to 0), a
// few frames on, it prints the values and quits.
std::string PlayerScript()
{
    std::string reads;
    for (const Derived &d : DERIVED)
        reads += std::string(" $") + d.name;
    for (const char *name : LAZY)
        reads += std::string(" $") + name;
    std::string values;
    for (const Derived &d : DERIVED)
        values += std::string(" ") + d.name + ";";
    return "set stage 0 u\n"
           "set seen 0\n"
           "alias poll \"stage_$stage\"\n"
           "alias stage_0 \"seen_$seen\"\n"
           "alias seen_0 \"dv_delay 0.05 poll\"\n"
           "alias seen_1 \"dv_after 10 final\"\n"
           "alias stage_1 \"alias stage_1 report; set seen 1; dv_after 40 pumped\"\n"
           "alias pumped \"cmd pumped; poll\"\n"
           "alias report \"cmd held" +
           reads +
           "; dv_delay 0.1 poll\"\n"
           "alias final \"echo VALUES;" +
           values + " echo ENDVALUES; quit\"\n"
                    "poll\n";
}

std::string ValueLine(const std::string &name, const std::string &value)
{
    return "\"" + name + "\" is \"" + value + "\"\n";
}

class ServerDerivedLive : public testing::TestWithParam<Protocol> {};

TEST_P(ServerDerivedLive, WhatTheEngineMakesOfTheServersValuesEndsWithItAndLateNamesKeepTheirDefaults)
{
    const Protocol &p = GetParam();
    SignedOn s;
    const std::string bsp = MakeSampleGameLevel(s.dir);
    ASSERT_FALSE(bsp.empty());
    s.dir.WriteFile("base/derived.cfg", PlayerScript());
    s.args = {"+set", "cl_protocol", std::to_string(p.number)};
    for (const Derived &d : DERIVED)
        s.args.insert(s.args.end(), {"+set", d.name, d.players});
    s.args.insert(s.args.end(), {"+exec", "derived.cfg"});
    ASSERT_NO_FATAL_FAILURE(s.Start());

    // The sign-on: the level's names, the server's presets of names not registered yet and its
    // values, then the precache, which loads the level.
    const uint32_t checksum = Com_Md4Checksum(bsp.data(), bsp.size());
    s.server.Transmit(JoinBytes(ServerDataMessage(p, ""), LevelConfigstrings(p, checksum)));
    std::vector<std::string> lines;
    for (const char *name : LAZY)
        lines.push_back(std::string("set ") + name + " 1\n");
    for (const Derived &d : DERIVED)
        if (*d.servers && !d.in_level)
            lines.push_back(std::string("set ") + d.name + " " + d.servers + "\n");
    lines.push_back("precache 1\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
    // The level loaded, the client asks to begin (Tal: for the server's precache).
    const std::string begin = p.number == P34.number ? "begin" : "sv_precache";
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), begin); })) << s.Log();
    s.server.Transmit(DrawnLevelFrame(p));

    // In the level, the view and prediction drawn: every late name registered, refused, and the
    // preset applied; the client tells what it holds.
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "pumped")) << s.Log();
    lines.clear();
    for (const Derived &d : DERIVED)
        if (d.in_level)
            lines.push_back(std::string("set ") + d.name + " " + d.servers + "\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
    std::string held = "held";
    for (const Derived &d : DERIVED)
        held += std::string(" ") + d.held;
    for (size_t i = 0; i < std::size(LAZY); i++)
        held += " 0";
    EXPECT_TRUE(AwaitCommandOrEnd(s.server, *s.client, held)) << CommandsStarting(s.server, "held") << s.Log();
    const std::string during = s.Log();
    for (const char *name : LAZY)
        EXPECT_NE(during.find(std::string("\"") + name + "\" refused: the server may not set it\n"), std::string::npos)
            << name << "\n"
            << during;
    EXPECT_EQ(during.find("PRED "), std::string::npos);  // the server's trace switch traced nothing

    s.server.Transmit(p.number == TAL.number ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}
                                             : std::vector<uint8_t>{(uint8_t)p.disconnect});
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log();
    const std::string after = Between(s.Log(), "VALUES", "ENDVALUES");
    for (const Derived &d : DERIVED)
        EXPECT_NE(after.find(ValueLine(d.name, d.players)), std::string::npos) << d.name << "\n" << after;

    const std::map<std::string, std::string> configs = ConfigFiles(s.dir);
    ASSERT_EQ(configs.size(), 1u) << s.Log();
    const std::string &config = configs.begin()->second;
    for (const Derived &d : DERIVED) {
        if (d.archived) {
            EXPECT_NE(config.find(std::string("set ") + d.name + " \"" + d.players + "\"\n"), std::string::npos)
                << d.name << "\n"
                << config;
        }
    }
    EXPECT_EQ(config.find("set crosshair_3d \"1\""), std::string::npos) << config;

    // The next start, with no server and nothing on its command line but config.cfg's.
    std::string next = "echo NEXT;";
    for (const Derived &d : DERIVED)
        if (d.archived)
            next += std::string(" ") + d.name + ";";
    s.dir.WriteFile("base/next.cfg", next + " crosshair_3d; echo ENDNEXT; quit\n");
    LiveProcess again(BuildDir() + "/Dravik",
                      {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+exec", "next.cfg"}, s.dir.root());
    EXPECT_EQ(again.Wait(120000), 0) << s.Log();
    const std::string started = Between(s.Log(), "NEXT", "ENDNEXT");
    for (const Derived &d : DERIVED) {
        if (d.archived) {
            EXPECT_NE(started.find(ValueLine(d.name, d.players)), std::string::npos) << d.name << "\n" << started;
        }
    }
    EXPECT_EQ(started.find(ValueLine("crosshair_3d", "1")), std::string::npos) << started;
}

// The keys of an info string.
std::set<std::string> InfoKeys(const std::string &info)
{
    std::set<std::string> keys;
    std::vector<std::string> parts;
    for (size_t at = 0; at < info.size() && info[at] == '\\';) {
        size_t next = info.find('\\', at + 1);
        parts.push_back(info.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        keys.insert(parts[i]);
    return keys;
}

// The userinfo of the server's first "connect" text: its last quoted word.
std::string ConnectUserinfo(const ScriptedServer &server)
{
    for (const std::string &text : server.outOfBand()) {
        if (text.rfind("connect ", 0) != 0)
            continue;
        size_t close = text.rfind('"'), open = close == std::string::npos ? close : text.rfind('"', close - 1);
        if (open != std::string::npos)
            return text.substr(open + 1, close - open - 1);
    }
    return "";
}

// The line "cvarlist" printed for the name: its flag columns, a blank, the name.
std::string CvarListLine(const std::string &list, const std::string &name)
{
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 14 && line.compare(14, name.size() + 2, name + " \"") == 0)
            return line;
    return "";
}

// Names the engine registers only in the level, which the server gives a flag letter in the sign-on:
// one the server may not set and one of its rows; and names nothing registers, which it gives more
// keys than the userinfo holds.
struct Lettered {
    const char *name, *letter, *servers, *held;
};
const Lettered LETTERED[] = {
    {"cl_dv_predlog", "u", "1", "0"},
    {"map_noareas", "s", "1", "0"},
    {"crosshair_3d", "u", "1", "0"},
    {"crosshair_scale", "s", "2", "2"},  // a row: the server's while connected
};
const int FILLERS = 12;

// The player's script: in the level, once the start-up's pumps are over, the player chooses stick
// preset 5 (over the server's pitch speed) and tells the server what it holds; once the connection
// ended it prints its values and the cvar list and connects to the next server, which ends it.
std::string PlayerScriptNext(int nextPort)
{
    std::string held = "cmd held $cl_maxfps $joy_pitchspeed $joy_sensitivity";
    for (const Lettered &l : LETTERED)
        held += std::string(" $") + l.name;
    return "set stage 0 u\n"
           "alias poll \"stage_$stage\"\n"
           "alias stage_0 \"dv_delay 0.05 poll\"\n"
           "alias stage_1 \"alias stage_1 waiting; dv_after 40 choose\"\n"
           "alias waiting \"dv_delay 0.05 poll\"\n"
           "alias choose \"joy_sensitivity 5; dv_after 10 report\"\n"
           "alias report \"" + held + "; alias stage_0 ended; poll\"\n"
           "alias ended \"alias stage_0 waiting; dv_after 10 final\"\n"
           "alias final \"echo VALUES; cl_maxfps; joy_pitchspeed; joy_sensitivity; crosshair_scale; echo ENDVALUES;"
           " echo FLAGS; cvarlist; echo ENDFLAGS; connect 127.0.0.1:" + std::to_string(nextPort) + "; poll\"\n"
           "alias stage_2 quit\n"
           "poll\n";
}

TEST_P(ServerDerivedLive, AServersCommandAPresetOverItsSpeedAndItsFlagLettersEndWithTheConnection)
{
    const Protocol &p = GetParam();
    SignedOn s;
    ScriptedServer next;
    ASSERT_TRUE(next.Open());
    const std::string bsp = MakeSampleGameLevel(s.dir);
    ASSERT_FALSE(bsp.empty());
    s.dir.WriteFile("base/next.cfg", PlayerScriptNext(next.port()));
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "cl_maxfps", "90", "+set", "rate", "8000",
              "+set", "joy_pitchspeed", "300", "+exec", "next.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    const std::set<std::string> players = InfoKeys(ConnectUserinfo(s.server));
    ASSERT_TRUE(players.count("name")) << ConnectUserinfo(s.server);

    // The sign-on: the letters, the server's pitch speed and its command that sets the packet rate
    // from the rate, then the level.
    const uint32_t checksum = Com_Md4Checksum(bsp.data(), bsp.size());
    s.server.Transmit(JoinBytes(ServerDataMessage(p, ""), LevelConfigstrings(p, checksum)));
    std::vector<std::string> lines;
    for (const Lettered &l : LETTERED)
        lines.push_back(std::string("set ") + l.name + " " + l.servers + " " + l.letter + "\n");
    lines.push_back("set joy_pitchspeed -77\nmaxfpsfromrate\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
    for (int half = 0; half < 2; half++) {
        lines.clear();
        for (int i = half * FILLERS / 2; i < (half + 1) * FILLERS / 2; i++)
            lines.push_back("set late_key_" + std::to_string(i) + " " + std::string(40, 'k') + " u\n");
        ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
    }
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"precache 1\n"}));
    const std::string begin = p.number == P34.number ? "begin" : "sv_precache";
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), begin); })) << s.Log();
    s.server.Transmit(DrawnLevelFrame(p));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));

    // In the level: the server's packet rate, the preset's pitch with the server's sign, the player's
    // preset, and each lettered name as its class says.
    std::string held = "held 60 -240 5";
    for (const Lettered &l : LETTERED)
        held += std::string(" ") + l.held;
    EXPECT_TRUE(AwaitCommandOrEnd(s.server, *s.client, held)) << CommandsStarting(s.server, "held") << s.Log();
    // The userinfo the client sent meanwhile holds every key of the player's, past the server's.
    ASSERT_FALSE(s.server.userinfos().empty()) << s.Log();
    const std::set<std::string> during = InfoKeys(s.server.userinfos().back());
    for (const std::string &key : players)
        EXPECT_TRUE(during.count(key)) << key << "\n" << s.server.userinfos().back();

    s.server.Transmit(p.number == TAL.number ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}
                                             : std::vector<uint8_t>{(uint8_t)p.disconnect});
    // The next server: the player's userinfo, whole and with nothing of the last server's.
    ASSERT_NO_FATAL_FAILURE(s.Join(next));
    EXPECT_EQ(InfoKeys(ConnectUserinfo(next)), players) << ConnectUserinfo(next);
    next.Transmit(JoinBytes(ServerDataMessage(p, ""), Stuff(p, "set stage 2\n")));
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log();

    const std::string log = s.Log();
    const std::string after = Between(log, "VALUES", "ENDVALUES");
    for (const auto &[name, value] : std::map<std::string, std::string>{
             {"cl_maxfps", "90"}, {"joy_pitchspeed", "300"}, {"joy_sensitivity", "5"}, {"crosshair_scale", "-1"}})
        EXPECT_NE(after.find(ValueLine(name, value)), std::string::npos) << name << "\n" << after;
    const std::string list = Between(log, "FLAGS", "ENDFLAGS");
    ASSERT_NE(list.find(" cvars\n"), std::string::npos) << log;
    for (const Lettered &l : LETTERED) {
        const std::string line = CvarListLine(list, l.name);
        EXPECT_FALSE(line.empty()) << l.name;  // registered in the level: it stays, as the player's
        EXPECT_TRUE(line.size() > 2 && line[1] != 'U' && line[2] != 'S') << line;
    }
    EXPECT_EQ(list.find("late_key_"), std::string::npos);
    const std::map<std::string, std::string> configs = ConfigFiles(s.dir);
    ASSERT_EQ(configs.size(), 1u) << log;
    EXPECT_NE(configs.begin()->second.find("set joy_pitchspeed \"300\"\n"), std::string::npos)
        << configs.begin()->second;
}

// The player's steps from the server's values: what the server sets, with the player's own beside
// it, the player's step and what it makes of the server's value. Each step is the server's: after
// the disconnect, in config.cfg and at the next start the player's own value is back.
struct Step {
    const char *name, *players, *servers, *step, *during;
};
const Step STEPS[] = {
    {"viewsize", "90", "40", "F1 F1 F2", "50"},  // sizeup, sizeup, sizedown by the player's keys
    {"m_sensitivity_x", "3", "900", "add m_sensitivity_x 1", "901"},
    {"crosshair", "1", "3", "crosshair -", "2"},
    {"m_sensitivity_y", "6", "20", "m_sensitivity_y +", "21"},
    {"m_up", "1", "7", "m_up !", "0"},
    {"joy_advaxisx", "3", "12", "or joy_advaxisx 1", "13"},
    {"joy_advaxisy", "1", "14", "and joy_advaxisy 6", "6"},
    {"joy_advaxisz", "0", "9", "xor joy_advaxisz 3", "10"},
    {"joy_yawsensitivity", "-2", "3", "the slider's right arrow", "4"},
    {"joy_advaxisr", "4", "1", "the list's right arrow", "2"},
};
const int KEY_F1 = 112, KEY_F2 = 113, KEY_TAB = 9, KEY_RIGHT = 39;

std::string Press(int key)
{
    return "cl_dvkey " + std::to_string(key) + " 1; cl_dvkey " + std::to_string(key) + " 0";
}

// The player's script: the player's own values; in the level, once the start-up's pumps are over,
// every step: the keys bound to sizeup and sizedown, the typed steps, then on the player's own page
// the right arrow on the slider and on the list (Tab puts the pointer on each); it tells the server
// what it holds. Once the connection has ended it prints its values and quits.
std::string PlayerScriptSteps(const std::string &frameValues)
{
    std::string typed, held = "cmd held";
    for (const Step &s : STEPS) {
        if (s.step[0] == 'F')
            typed += Press(KEY_F1) + "; " + Press(KEY_F1) + "; " + Press(KEY_F2) + "; ";
        else if (strncmp(s.step, "the ", 4) != 0)
            typed += std::string(s.step) + "; ";
        held += std::string(" $") + s.name;
    }
    std::string own = "set r_nearclipdist 2\n", values;
    for (const Step &s : STEPS) {
        own += std::string("set ") + s.name + " " + s.players + "\n";
        values += std::string(" ") + s.name + ";";
    }
    return own +
           "bind F1 sizeup\n"
           "bind F2 sizedown\n"
           "set stage 0 u\n"
           "alias poll \"stage_$stage\"\n"
           "alias stage_0 \"dv_delay 0.05 poll\"\n"
           "alias stage_1 \"alias stage_1 waiting; dv_after 40 typed\"\n"
           "alias waiting \"dv_delay 0.05 poll\"\n"
           "alias typed \"" + typed + "menu steps; dv_after 5 keys\"\n"
           "alias keys \"" + Press(KEY_TAB) + "; dv_after 2 slider\"\n"  // a frame puts the pointer's hover there
           "alias slider \"" + Press(KEY_RIGHT) + "; " + Press(KEY_TAB) + "; dv_after 2 list\"\n"
           "alias list \"" + Press(KEY_RIGHT) + "; dv_after 5 report\"\n"
           "alias report \"menuoff; " + held + frameValues + "; alias stage_0 ended; poll\"\n"
           "alias ended \"alias stage_0 waiting; dv_after 10 final\"\n"
           "alias final \"echo VALUES;" + values + " r_nearclipdist; cl_cinematicfreeze; echo ENDVALUES; quit\"\n"
           "poll\n";
}

// A Tal frame as DrawnLevelFrame's, whose player state also gives the movement type (which sets the near
// clipping distance) and an in-game cinematic.
std::vector<uint8_t> CinematicFrame()
{
    const int PMTYPE = 0x1, FOV = 0x800, CINEMATIC = 0x400000;
    return Msg34().b(23).l(1).l(-1).l(0).b(0).b(20).l(PMTYPE | FOV | CINEMATIC).b(0).b(90).l(0).b(1).b(21).b(0).b(0)
        .data;
}

TEST_P(ServerDerivedLive, AStepThePlayerTakesFromTheServersValueEndsWithTheConnection)
{
    const Protocol &p = GetParam();
    const bool tal = p.number == TAL.number;
    SignedOn s;
    const std::string bsp = MakeSampleGameLevel(s.dir);
    ASSERT_FALSE(bsp.empty());
    rmf::WritePage(s.dir, "steps",
                   "<slider cvar joy_yawsensitivity min -5 max 5 step 1><br>"
                   "<list a,b,c,d,e,f cvar joy_advaxisr>");
    // The frame's values: the near clipping distance the player set, and the cinematic's, which only
    // the Tal frame gives.
    s.dir.WriteFile("base/steps.cfg", PlayerScriptSteps(tal ? " $r_nearclipdist $cl_cinematicfreeze" : ""));
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+exec", "steps.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());

    const uint32_t checksum = Com_Md4Checksum(bsp.data(), bsp.size());
    s.server.Transmit(JoinBytes(ServerDataMessage(p, ""), LevelConfigstrings(p, checksum)));
    std::vector<std::string> lines;
    for (const Step &step : STEPS)
        lines.push_back(std::string("set ") + step.name + " " + step.servers + "\n");
    lines.push_back("precache 1\n");
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, lines));
    const std::string begin = tal ? "sv_precache" : "begin";
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return AnyStartsWith(s.server.commands(), begin); })) << s.Log();
    s.server.Transmit(tal ? CinematicFrame() : DrawnLevelFrame(p));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"set stage 1\n"}));

    std::string held = "held";
    for (const Step &step : STEPS)
        held += std::string(" ") + step.during;
    if (tal)
        held += " 4 1";
    EXPECT_TRUE(AwaitCommandOrEnd(s.server, *s.client, held)) << CommandsStarting(s.server, "held") << s.Log();

    s.server.Transmit(tal ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}
                          : std::vector<uint8_t>{(uint8_t)p.disconnect});
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log();
    const std::string after = Between(s.Log(), "VALUES", "ENDVALUES");
    for (const Step &step : STEPS)
        EXPECT_NE(after.find(ValueLine(step.name, step.players)), std::string::npos) << step.step << "\n" << after;
    EXPECT_NE(after.find(ValueLine("r_nearclipdist", "2")), std::string::npos) << after;
    EXPECT_EQ(after.find("\"cl_cinematicfreeze\" is"), std::string::npos) << after;  // the frame made it

    const std::map<std::string, std::string> configs = ConfigFiles(s.dir);
    ASSERT_EQ(configs.size(), 1u) << s.Log();
    const std::string &config = configs.begin()->second;
    for (const Step &step : STEPS)
        EXPECT_NE(config.find(std::string("set ") + step.name + " \"" + step.players + "\"\n"), std::string::npos)
            << step.step << "\n"
            << config;

    // The next start, with nothing on its command line but config.cfg's.
    std::string next = "echo NEXT;";
    for (const Step &step : STEPS)
        next += std::string(" ") + step.name + ";";
    s.dir.WriteFile("base/next.cfg", next + " echo ENDNEXT; quit\n");
    LiveProcess again(BuildDir() + "/Dravik",
                      {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+exec", "next.cfg"}, s.dir.root());
    EXPECT_EQ(again.Wait(120000), 0) << s.Log();
    const std::string started = Between(s.Log(), "NEXT", "ENDNEXT");
    for (const Step &step : STEPS)
        EXPECT_NE(started.find(ValueLine(step.name, step.players)), std::string::npos) << step.step << "\n" << started;
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerDerivedLive, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

}  // namespace

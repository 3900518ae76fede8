// Dravik as a process on the sample's game folder, signed on to a scripted server on both
// protocols that presets names the engine registers only later and sets values the engine clamps
// or derives other settings from, before the level loads and the HUD, the console and the stick
// presets run on them. Whatever the engine made of the server's values is the server's: after the
// disconnect, in config.cfg and at the next start every value is the player's own; and a name the
// server may not set holds its default once registered, with a line that names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "support/msg34_writer.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

// A file of the game folder's pak by its name; "" when it lacks it.
std::string PakFile(const std::string &pak, const std::string &wanted)
{
    auto word = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= pak.size())
            memcpy(&v, pak.data() + at, 4);
        return (size_t)v;
    };
    if (pak.compare(0, 4, "PACK") != 0)
        return "";
    const size_t dir = word(4), length = word(8);
    for (size_t at = dir; at + 64 <= dir + length && at + 64 <= pak.size(); at += 64) {
        const size_t from = word(at + 56), size = word(at + 60);
        if (std::string(pak.data() + at, strnlen(pak.data() + at, 56)) == wanted && from + size <= pak.size())
            return pak.substr(from, size);
    }
    return "";
}

// The configstrings that name the sample's level, in the protocol's numbering: the client loads it
// at the precache and draws it once a frame puts it in.
std::vector<uint8_t> LevelConfigstrings(const Protocol &p, uint32_t checksum)
{
    if (p.number == P34.number)
        return Msg34().configString(31, std::to_string((int)checksum)).configString(33, "maps/sample.bsp").data;
    return Msg34().b(15).s(36).s(-1).str("maps/sample.bsp").data;  // Tal numbers its model slots three above
}

// A frame without delta whose player state has only a field of view (the view refuses none), and
// no entities: it puts the client in the level, drawn.
std::vector<uint8_t> LevelFrame(const Protocol &p)
{
    const int FOV = 0x800;
    if (p.number == P34.number)
        return Msg34().frameHeader(1, -1).b(17).s(FOV).b(90).l(0).emptyEntities().data;
    return Msg34().b(23).l(1).l(-1).l(0).b(0).b(20).l(FOV).b(90).l(0).b(21).b(0).b(0).data;
}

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
    {"scr_conspeed", "3", "0", "0.1", false, false},   // the console moves at 0.1 at the least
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
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string bsp = PakFile(s.dir.ReadFile("base/pak0.pak"), "maps/sample.bsp");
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
    s.server.Transmit(LevelFrame(p));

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

INSTANTIATE_TEST_SUITE_P(Protocols, ServerDerivedLive, testing::Values(TAL, P34),
                         [](const testing::TestParamInfo<Protocol> &info) {
                             return info.param.number == TAL.number ? std::string("Tal") : std::string("P34");
                         });

}  // namespace

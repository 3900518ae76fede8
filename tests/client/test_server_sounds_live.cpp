// Dravik as a process in the sample's level on a scripted server that names 760 distinct good
// sounds, by its "play" lines or by its sound configstrings in the level on protocol 34, more
// than the sound table holds: the player's own "play" of a fresh sound and the menu's select
// sound still start, during the connection and after it, and once it ended no sound the server
// named is listed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "support/msg34_writer.h"
#include "support/sample_server.h"
#include "support/signed_on.h"
#include "tools/writers/wav_builder.h"

namespace {

const int FLOOD = 760;          // more than the table's 712 records
const int NAMES_A_LINE = 40;    // "play" names in one line of server text
const int STRINGS_A_PACKET = 50;
const int CS34_SOUNDS = 288;    // protocol 34's sound configstrings, 1..255 above it
const int CS34_SOUND_SLOTS = 255;

std::string FloodName(int i) { return "flood/" + std::to_string(i); }

// The player's script. Once the server's stage is 1: with the module's start trace on, a fresh
// sound by "play" and the main menu's first row by Tab and, once a frame has put the pointer on it,
// Enter (the select sound); then "did1". Once the connection has ended (the server's stage gone with
// it) the same with another fresh sound, then the sound list, and quit.
std::string PlayerScript()
{
    const std::string tab = "cl_dvkey 9 1; cl_dvkey 9 0", enter = "cl_dvkey 13 1; cl_dvkey 13 0";
    return "set stage 0 u\n"
           "set seen 0\n"
           "alias poll \"stage_$stage\"\n"
           "alias idle \"dv_delay 0.05 poll\"\n"
           "alias stage_0 \"seen_$seen\"\n"
           "alias seen_0 idle\n"
           "alias seen_1 \"alias seen_1 idle; dv_after 10 after\"\n"
           "alias stage_1 \"alias stage_1 idle; set seen 1; s_dv_debug 4; echo MARK_DURING; play fresh/during;"
           " menu main; dv_after 5 tab1\"\n"
           "alias tab1 \"" + tab + "; dv_after 3 enter1\"\n"
           "alias enter1 \"" + enter + "; dv_after 5 done1\"\n"
           "alias done1 \"s_dv_debug 0; echo MARK_DURING_END; cmd did1; idle\"\n"
           "alias after \"s_dv_debug 4; echo MARK_AFTER; play fresh/after; menu main; dv_after 5 tab2\"\n"
           "alias tab2 \"" + tab + "; dv_after 3 enter2\"\n"
           "alias enter2 \"" + enter + "; dv_after 5 done2\"\n"
           "alias done2 \"s_dv_debug 0; echo MARK_AFTER_END; echo MARK_LIST; soundlist; echo MARK_LIST_END; quit\"\n"
           "poll\n";
}

// Sends the messages, then a command that comes back once the client has read them (however long
// the client takes for them, or until it ends).
void SendAndAwait(SignedOn &s, const Protocol &p, const std::vector<uint8_t> &messages)
{
    s.server.Transmit(messages);
    const std::string mark = "stillhere" + std::to_string(++s.rounds);
    s.server.Transmit(Stuff(p, "cmd " + mark + "\n"));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, mark)) << s.Log();
    ASSERT_TRUE(AnyStartsWith(s.server.commands(), mark)) << s.Log();
}

// The trace of the module's start of a sound, and of its voice.
bool Started(const std::string &log, const std::string &sound)
{
    return log.find("] start " + sound + " ent ") != std::string::npos &&
           log.find(": " + sound + " vol ") != std::string::npos;
}

struct Road {
    Protocol protocol;
    bool configstrings;  // the server names its sounds by configstrings in the level, else by "play"
    const char *name;
};

void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

class ServerSoundsLive : public testing::TestWithParam<Road> {};

TEST_P(ServerSoundsLive, AFullTableIsToldOnceThePlayersOwnSoundsStartAndTheServersGoWithItsEnd)
{
    const Road road = GetParam();
    const Protocol &p = road.protocol;
    SignedOn s;
    const std::string bsp = MakeSampleGameLevel(s.dir);
    ASSERT_FALSE(bsp.empty());
    WavSpec spec;
    spec.samples = ToneSamples(220);
    const std::string wav = BuildWav(spec);
    for (int i = 0; i < FLOOD; i++)
        s.dir.WriteFile("base/sound/" + FloodName(i) + ".wav", wav);
    s.dir.WriteFile("base/sound/fresh/during.wav", wav);
    s.dir.WriteFile("base/sound/fresh/after.wav", wav);
    s.dir.WriteFile("base/sounds.cfg", PlayerScript());
    s.args = {"+set", "cl_protocol", std::to_string(p.number), "+set", "developer", "0", "+exec", "sounds.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());

    const uint32_t checksum = Com_Md4Checksum(bsp.data(), bsp.size());
    s.server.Transmit(JoinBytes(ServerDataMessage(p, ""), LevelConfigstrings(p, checksum)));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(p, {"precache 1\n"}));
    const std::string begin = p.number == P34.number ? "begin" : "sv_precache";
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, begin)) << s.Log();
    s.server.Transmit(DrawnLevelFrame(p));

    // The server's names, more than the table holds.
    std::vector<uint8_t> batch;
    for (int i = 0; i < FLOOD; i++) {
        if (road.configstrings) {
            batch = JoinBytes(batch, Msg34().configString(CS34_SOUNDS + 1 + i % CS34_SOUND_SLOTS,
                                                          FloodName(i) + ".wav").data);
            if ((i + 1) % STRINGS_A_PACKET == 0 || i + 1 == FLOOD) {
                ASSERT_NO_FATAL_FAILURE(SendAndAwait(s, p, batch));
                batch.clear();
            }
        } else if (i % NAMES_A_LINE == 0) {
            std::string line = "play";
            for (int k = i; k < i + NAMES_A_LINE && k < FLOOD; k++)
                line += " " + FloodName(k);
            ASSERT_NO_FATAL_FAILURE(SendAndAwait(s, p, Stuff(p, line + "\n")));
        }
    }
    const std::string flooded = s.Log();
    EXPECT_EQ(Count(flooded, "S_FindName: out of sfx_t\n"), 1) << "the full table is told once";

    s.server.Transmit(Stuff(p, "set stage 1\n"));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "did1")) << s.Log();
    s.server.Transmit(p.number == TAL.number ? std::vector<uint8_t>{(uint8_t)p.disconnect, 0, 0}
                                             : std::vector<uint8_t>{(uint8_t)p.disconnect});
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log();

    const std::string log = s.Log();
    const std::string during = Between(log, "MARK_DURING", "MARK_DURING_END");
    EXPECT_TRUE(Started(during, "fresh/during.wav")) << during;
    EXPECT_TRUE(Started(during, "menu/small/select.wav")) << during;
    const std::string after = Between(log, "MARK_AFTER", "MARK_AFTER_END");
    EXPECT_TRUE(Started(after, "fresh/after.wav")) << after;
    EXPECT_TRUE(Started(after, "menu/small/select.wav")) << after;
    const std::string list = Between(log, "MARK_LIST", "MARK_LIST_END");
    EXPECT_NE(list.find("Total resident: "), std::string::npos) << list;
    EXPECT_EQ(list.find("flood/"), std::string::npos) << "the server's sounds went with its connection\n" << list;
}

INSTANTIATE_TEST_SUITE_P(Roads, ServerSoundsLive,
                         testing::Values(Road{TAL, false, "Play_Tal"}, Road{P34, false, "Play_34"},
                                         Road{P34, true, "Configstrings_34"}),
                         [](const testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

}  // namespace

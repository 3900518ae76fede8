// Dravik as a process on the sample's game folder, in the level of a scripted Tal server whose text
// plays 300 named effects, each a valid copy of the sample's smoke under its own name: the
// player's own named effects start while the connection lasts and after it has ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

const int SERVER_EFFECTS = 300;

std::string ServerEffect(int i)
{
    char name[32];
    snprintf(name, sizeof(name), "srv/smoke%03d", i);
    return name;
}

// Once the server sets stage 1 the player plays two of the sample's effects and tells the server;
// once the connection has ended (the stage is the player's 0 again) the player plays one of them
// and one not played before, and quits.
const char *const PLAYER_SCRIPT = "set stage 0 u\n"
                                  "alias poll \"stage_$stage\"\n"
                                  "alias stage_0 \"dv_delay 0.05 poll\"\n"
                                  "alias stage_1 \"alias stage_1 waiting; alias stage_0 afterwards; during\"\n"
                                  "alias waiting \"dv_delay 0.05 poll\"\n"
                                  "alias during \"echo DURING; dv_fxplay environ/wallspark; dv_fxplay sample/impact;"
                                  " echo ENDDURING; cmd played; waiting\"\n"
                                  "alias afterwards \"echo AFTER; dv_fxplay environ/wallspark;"
                                  " dv_fxplay sample/muzzleflash; echo ENDAFTER; quit\"\n"
                                  "poll\n";

}  // namespace

TEST(FxNamesLive, AServersNamedEffectsLeaveThePlayersTheirRoom)
{
    SignedOn s;
    ProcessResult made = MakeSampleGame(s.dir);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string smoke = PakFileData(s.dir.ReadFile("base/pak0.pak"), "effects/sample/smoke.eft");
    ASSERT_FALSE(smoke.empty());
    for (int i = 0; i < SERVER_EFFECTS; i++)
        s.dir.WriteFile("base/effects/" + ServerEffect(i) + ".eft", smoke);
    s.dir.WriteFile("base/fxnames.cfg", PLAYER_SCRIPT);
    s.args = {"+set", "dv_fxtrace", "1", "+exec", "fxnames.cfg"};
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(JoinBytes(ServerDataMessage(TAL, ""), TalFrame(1)));
    ASSERT_TRUE(AwaitAcknowledging(s.server, [&] { return s.server.sequencedPackets() > 10; })) << s.Log();

    std::vector<std::string> lines;
    for (int i = 0; i < SERVER_EFFECTS; i++) {
        lines.push_back("dv_fxplay " + ServerEffect(i) + "\n");
        if (lines.size() == 20 || i == SERVER_EFFECTS - 1) {
            ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(TAL, lines));
            lines.clear();
        }
    }
    const std::string served = s.Log();
    ASSERT_NE(served.find("effect '" + ServerEffect(0) + "' started"), std::string::npos) << served;
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait(TAL, {"set stage 1\n"}));
    ASSERT_TRUE(AwaitCommandOrEnd(s.server, *s.client, "played")) << s.Log();
    s.server.Transmit({(uint8_t)TAL.disconnect, 0, 0});
    EXPECT_EQ(s.client->Wait(120000), 0) << s.Log();

    const std::string log = s.Log();
    const std::string during = Between(log, "DURING", "ENDDURING"), after = Between(log, "AFTER", "ENDAFTER");
    for (const char *name : {"environ/wallspark", "sample/impact"})
        EXPECT_NE(during.find(std::string("effect '") + name + "' started"), std::string::npos) << name << "\n" << log;
    for (const char *name : {"environ/wallspark", "sample/muzzleflash"})
        EXPECT_NE(after.find(std::string("effect '") + name + "' started"), std::string::npos) << name << "\n" << log;
    EXPECT_EQ(during.find("did not start"), std::string::npos) << during;
    EXPECT_EQ(after.find("did not start"), std::string::npos) << after;
    // What the server's names met is told once however often it meets it.
    EXPECT_LE(Count(log, "(told once a level)"), 2) << log;
}

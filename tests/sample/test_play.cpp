// Playing the sample on Dravik-ded with scripted clients: players see each other's model, the
// pistol fires and frags, scores travel as a layout program, chat arrives as typed, a kick is
// announced, and a save puts players back where they stood with what they carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/builders/loopback.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"
#include "support/scripted_client.h"

namespace {

const int STAT_HEALTH = 1, STAT_ROUNDS = 2, STAT_AMMO = 3, STAT_ARMOUR = 5, STAT_LAYOUTS = 9, STAT_SCORE = 10;
const int TE_MATERIAL_IMPACT = 6, TE_BULLET = 60;

std::vector<std::string> ServerArgs(int port, const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port), "+set",
                                     "developer", "1", "+set", "maxclients", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "sample"});
    return args;
}

float X(const ScriptedClient &c) { return c.origin()[0] / 8.f; }
float Y(const ScriptedClient &c) { return c.origin()[1] / 8.f; }
float Z(const ScriptedClient &c) { return c.origin()[2] / 8.f; }

// Command angles (65536ths of a turn) that make the view look along the given angles, given the
// delta the server keeps for the player.
int16_t CommandAngle(const ScriptedClient &c, int axis, double degrees)
{
    return (int16_t)((int)std::lrint(degrees * 65536 / 360) - c.frame().deltaAngles[axis]);
}

UserCmd LookAt(const ScriptedClient &c, float x, float y, float z, int buttons)
{
    const float eye = 30;  // near enough the standing view height for a body 64 units tall
    double dx = x - X(c), dy = y - Y(c), dz = z - (Z(c) + eye);
    UserCmd cmd{};
    cmd.msec = 100;
    cmd.buttons = (uint8_t)buttons;
    cmd.angles[1] = CommandAngle(c, 1, std::atan2(dy, dx) * 180 / M_PI);
    cmd.angles[0] = CommandAngle(c, 0, -std::atan2(dz, std::hypot(dx, dy)) * 180 / M_PI);
    return cmd;
}

// Walks the client along the points; the others are stepped meanwhile.
void Walk(ScriptedClient &c, const std::vector<ScriptedClient *> &all, const std::vector<std::pair<float, float>> &route)
{
    for (const auto &[x, y] : route) {
        bool reached = RunClientsUntil(
            all,
            [&] {
                UserCmd move = LookAt(c, x, y, Z(c) + 30, 0);
                move.angles[0] = CommandAngle(c, 0, 0);
                move.forwardMove = 250;
                c.SetMove(move);
                return std::hypot(X(c) - x, Y(c) - y) < 24;
            },
            20000);
        ASSERT_TRUE(reached) << "stuck at " << X(c) << " " << Y(c) << " " << Z(c) << " on the way to " << x << " " << y;
    }
    c.SetMove(LookAt(c, X(c) + 100, Y(c), Z(c) + 30, 0));  // stands still
}

bool Printed(const ScriptedClient &c, const std::string &text)
{
    for (const std::string &p : c.prints())
        if (p == text)
            return true;
    return false;
}

// The score of a client's entry (client_sb x y client score ping minutes) in a layout, or -1.
int BoardScore(const std::string &layout, int client)
{
    std::istringstream in(layout);
    std::string word;
    while (in >> word) {
        int x, y, slot, score;
        if (word == "client_sb" && in >> x >> y >> slot >> score && slot == client)
            return score;
    }
    return -1;
}

bool Contains(const std::vector<int> &list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool Connected(ScriptedClient &c, const std::vector<ScriptedClient *> &all)
{
    c.Connect();
    return RunClientsUntil(all, [&] { return c.state() == ScriptedClient::Spawned && c.longestFrameRun() >= 5; },
                           30000);
}

TEST(SamplePlay, PlayersSeeShootAndFragEachOtherScoresChatAndKicks)
{
    TempTree dir("dvsample-play");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", ServerArgs(port, {"+set", "deathmatch", "1", "+set", "fraglimit", "1"}),
                    dir.root());
    ASSERT_TRUE(ded.WaitForOutput("deathmatch spots\n")) << ded.Output();

    ScriptedClient a(0x1111, "\\name\\walker"), b(0x2222, "\\name\\shooter"), c(0x3333, "\\name\\third");
    std::vector<ScriptedClient *> all = {&a, &b, &c};
    for (ScriptedClient *p : all)
        ASSERT_TRUE(p->Open(port));
    ASSERT_TRUE(Connected(a, all)) << ded.Output();
    ASSERT_TRUE(Connected(b, all)) << ded.Output();
    ASSERT_TRUE(Connected(c, all)) << ded.Output();

    // A kick and its reason reach the others as text.
    ded.Write("kick third\n");
    ASSERT_TRUE(RunClientsUntil({&a, &b}, [&] { return Printed(a, "third disconnected\n"); }, 10000)) << ded.Output();
    EXPECT_TRUE(Printed(a, "third was kicked\n"));
    EXPECT_TRUE(Printed(b, "third was kicked\n"));
    all = {&a, &b};

    // Chat as the game program sends it, quoted, arrives as typed.
    a.QueueCommand("say \"hello\"");
    ASSERT_TRUE(RunClientsUntil(all, [&] { return Printed(b, "walker: hello\n"); }, 10000)) << ded.Output();
    EXPECT_TRUE(Printed(a, "walker: hello\n"));

    // The shooter starts in the upper room, as far as can be from the walker at the start, and
    // comes down into the hall.
    EXPECT_EQ(X(a), 128);
    EXPECT_EQ(Y(a), 320);
    EXPECT_GT(X(b), 896) << "the farthest spot";
    a.QueueCommand("score 1");
    b.QueueCommand("score 1");
    ASSERT_NO_FATAL_FAILURE(Walk(b, all, {{1180, 320}, {980, 320}, {720, 320}, {560, 320}, {420, 320}}));

    // Each sees the other's entity with a model.
    ASSERT_TRUE(RunClientsUntil(
        all, [&] { return a.frame().entities.count(2) && b.frame().entities.count(1); }, 10000));
    EXPECT_NE(a.frame().entities.at(2).modelIndex, 0);
    EXPECT_NE(b.frame().entities.at(1).modelIndex, 0);
    EXPECT_NEAR(b.frame().entities.at(1).origin[0] / 8.0, X(a), 1);
    EXPECT_NEAR(a.frame().entities.at(2).origin[0] / 8.0, X(b), 1);

    // The shooter fires at the walker until the frag.
    EXPECT_EQ(b.frame().stats[STAT_ROUNDS], 12);
    EXPECT_EQ(b.frame().stats[STAT_AMMO], 48);
    float fellX = X(a), fellY = Y(a);
    int lowestHealth = 100;
    bool fragged = RunClientsUntil(
        all,
        [&] {
            b.SetMove(LookAt(b, X(a), Y(a), Z(a) + 8, USERCMD_BUTTON_ATTACK));
            lowestHealth = std::min<int>(lowestHealth, a.frame().stats[STAT_HEALTH]);
            return b.frame().stats[STAT_SCORE] == 1;
        },
        20000);
    ASSERT_TRUE(fragged) << ded.Output();
    b.SetMove(LookAt(b, X(a), Y(a), Z(a), 0));
    ASSERT_TRUE(Settled(b, all, [&] { return std::vector<int>{b.frame().stats[STAT_ROUNDS], a.frame().stats[STAT_HEALTH]}; }));
    int rounds = b.frame().stats[STAT_ROUNDS];
    EXPECT_LT(rounds, 12) << "a round per shot";
    EXPECT_GE(rounds, 12 - 6);
    EXPECT_LT(lowestHealth, 100);
    EXPECT_EQ(a.frame().stats[STAT_HEALTH], 100) << "respawned whole";
    EXPECT_GT(std::hypot(X(a) - fellX, Y(a) - fellY), 64) << "on another spot";
    EXPECT_TRUE(Contains(b.tempEntities(), TE_BULLET));
    EXPECT_TRUE(Contains(b.tempEntities(), TE_MATERIAL_IMPACT));
    EXPECT_TRUE(Contains(a.tempEntities(), TE_BULLET));
    EXPECT_TRUE(Printed(a, "walker was taken out by shooter\n"));
    EXPECT_EQ(a.unknownCommands(), 0) << a.lastUnknown();  // every message read to its end
    EXPECT_EQ(b.unknownCommands(), 0) << b.lastUnknown();

    // The frag limit: both see the board, with the shooter's frag, and the intermission.
    ASSERT_TRUE(RunClientsUntil(
        all,
        [&] {
            return !a.layouts().empty() && !b.layouts().empty() && BoardScore(a.layouts().back(), 1) == 1 &&
                   BoardScore(b.layouts().back(), 1) == 1;
        },
        10000))
        << (a.layouts().empty() ? "" : a.layouts().back());
    EXPECT_NE(a.layouts().back().find("score limit reached"), std::string::npos) << a.layouts().back();
    EXPECT_TRUE(a.frame().stats[STAT_LAYOUTS] & 1);
    EXPECT_TRUE(b.frame().stats[STAT_LAYOUTS] & 1);
    EXPECT_TRUE(Printed(a, "Score limit reached\n"));

    // R reloads from the spare rounds.
    b.QueueCommand("reload");
    ASSERT_TRUE(RunClientsUntil(all, [&] { return b.frame().stats[STAT_ROUNDS] == 12; }, 10000));
    EXPECT_EQ(b.frame().stats[STAT_AMMO], 48 - (12 - rounds));

    // The intermission ends with the next level of the map list.
    RunClientsUntil(all, [&] { return ded.WaitForOutput("gamemap \"sample2\"", 10); }, 15000);
    EXPECT_NE(ded.Output().find("game: intermission over, gamemap \"sample2\""), std::string::npos) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

TEST(SamplePlay, TwoPlayersStartApartAndALoadPutsThemBack)
{
    TempTree dir("dvsample-save");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    int port = FreeLoopbackPort();
    LiveProcess ded(BuildDir() + "/Dravik-ded", ServerArgs(port, {"+set", "deathmatch", "0", "+set", "coop", "1"}),
                    dir.root());
    ASSERT_TRUE(ded.WaitForOutput("deathmatch spots\n")) << ded.Output();

    ScriptedClient a(0x1111, "\\name\\first"), b(0x2222, "\\name\\second");
    std::vector<ScriptedClient *> all = {&a, &b};
    for (ScriptedClient *p : all)
        ASSERT_TRUE(p->Open(port));
    ASSERT_TRUE(Connected(a, all)) << ded.Output();
    ASSERT_TRUE(Connected(b, all)) << ded.Output();
    // Outside deathmatch the second player no longer lands on the first.
    EXPECT_EQ(X(a), 128);
    EXPECT_EQ(Y(a), 320);
    EXPECT_GT(std::hypot(X(b) - X(a), Y(b) - Y(a)), 64);

    // The score key: pressed, the board is drawn; released, it goes.
    a.QueueCommand("score 1");
    ASSERT_TRUE(RunClientsUntil(all, [&] { return (a.frame().stats[STAT_LAYOUTS] & 1) && !a.layouts().empty(); }, 10000));
    EXPECT_GE(BoardScore(a.layouts().back(), 1), 0) << a.layouts().back();
    a.QueueCommand("score 0");
    ASSERT_TRUE(RunClientsUntil(all, [&] { return !(a.frame().stats[STAT_LAYOUTS] & 1); }, 10000));
    EXPECT_FALSE(b.frame().stats[STAT_LAYOUTS] & 1) << "only who asked";

    // One hit, then the save.
    ASSERT_TRUE(RunClientsUntil(
        all,
        [&] {
            b.SetMove(LookAt(b, X(a), Y(a), Z(a) + 8, USERCMD_BUTTON_ATTACK));
            return a.frame().stats[STAT_HEALTH] < 100;
        },
        10000))
        << ded.Output();
    b.SetMove(LookAt(b, X(a), Y(a), Z(a), 0));
    ASSERT_TRUE(Settled(a, all, [&] {
        return std::vector<int>{a.frame().stats[STAT_HEALTH], a.frame().stats[STAT_ARMOUR], b.frame().stats[STAT_ROUNDS]};
    }));
    const int health = a.frame().stats[STAT_HEALTH], armour = a.frame().stats[STAT_ARMOUR];
    const int rounds = b.frame().stats[STAT_ROUNDS];
    ASSERT_GT(health, 0);
    EXPECT_LT(armour, 50);
    ASSERT_NO_FATAL_FAILURE(Walk(a, all, {{200, 400}}));
    ASSERT_TRUE(Settled(a, all, [&] { return std::vector<int>{a.origin()[0], a.origin()[1], a.origin()[2]}; }));
    const int16_t saved[3] = {a.origin()[0], a.origin()[1], a.origin()[2]};
    ded.Write("save s1\n");
    ASSERT_TRUE(ded.WaitForOutput("game: WriteGame written\n")) << ded.Output();

    // Walk away, take another hit, then load.
    ASSERT_NO_FATAL_FAILURE(Walk(a, all, {{400, 450}}));
    ASSERT_TRUE(RunClientsUntil(
        all,
        [&] {
            b.SetMove(LookAt(b, X(a), Y(a), Z(a) + 8, USERCMD_BUTTON_ATTACK));
            return a.frame().stats[STAT_HEALTH] < health;
        },
        10000));
    b.SetMove(LookAt(b, X(a), Y(a), Z(a), 0));
    ded.Write("load s1\n");
    ASSERT_TRUE(RunClientsUntil(all, [&] { return a.reconnects() > 0 && b.reconnects() > 0; }, 20000)) << ded.Output();
    a.Reset();
    b.Reset();
    ASSERT_TRUE(Connected(a, all)) << ded.Output();
    ASSERT_TRUE(Connected(b, all)) << ded.Output();
    EXPECT_EQ(a.origin()[0], saved[0]);
    EXPECT_EQ(a.origin()[1], saved[1]);
    EXPECT_NEAR(a.origin()[2], saved[2], 8);
    EXPECT_EQ(a.frame().stats[STAT_HEALTH], health);
    EXPECT_EQ(a.frame().stats[STAT_ARMOUR], armour);
    EXPECT_EQ(b.frame().stats[STAT_ROUNDS], rounds);
    EXPECT_EQ(ded.Output().find("bad game chunk"), std::string::npos) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

}  // namespace

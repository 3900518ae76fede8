// Protocol-34 player movement: where it differs from the game's movement, and its speed meter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/pmove_harness.h"
#include "support/capture.h"

using namespace pmtest;

namespace {

class Pmove34 : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadMap(bsp::Room());
        Pmove_SetAirAccelerate(0);
        Pmove_SetAttract(0);
    }
};

TEST_F(Pmove34, JumpAddsToUpwardSpeed)
{
    struct {
        int startVz, expectVz;
    } cases[] = {{0, 270}, {50, 320}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.startVz);
        Pmove34State pm = Player34(128, 128, STAND_Z);
        pm.s.gravity = 0;
        pm.s.pm_flags = PMF_ON_GROUND;
        pm.s.velocity[2] = (int16_t)(c.startVz * 8);
        Walk(pm, {.um = 200, .msec = 10});
        EXPECT_EQ(pm.s.velocity[2], c.expectVz * 8);
        EXPECT_EQ(pm.groundentity, nullptr);
    }
}

TEST_F(Pmove34, BoxViewAndDuck)
{
    struct {
        const char *name;
        float z;
        int flags, um;
        bool ducked;
    } cases[] = {
        {"standing", STAND_Z, PMF_ON_GROUND, 0, false},
        {"crouching on the ground", STAND_Z, PMF_ON_GROUND, -100, true},
        {"no crouching in the air", 64, 0, -100, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pmove34State pm = Player34(128, 128, c.z);
        pm.s.pm_flags = (uint8_t)c.flags;
        Walk(pm, {.um = c.um});
        EXPECT_EQ((pm.s.pm_flags & PMF_DUCKED) != 0, c.ducked);
        EXPECT_EQ(pm.mins[2], -24);
        EXPECT_EQ(pm.maxs[2], c.ducked ? 4 : 32);
        EXPECT_EQ(pm.viewheight, c.ducked ? -2 : 22);
    }
    // Standing up is tested with the 32-high box: 50 units of room are enough here.
    LoadMap(RoomWith({bsp::Box({0, 0, 50 + 8.5f}, {256, 256, 60})}));
    Pmove34State pm = Player34(128, 128, STAND_Z);
    pm.s.pm_flags = PMF_ON_GROUND | PMF_DUCKED;
    Walk(pm, {});
    EXPECT_FALSE(pm.s.pm_flags & PMF_DUCKED);
}

TEST_F(Pmove34, DuckedWalkIsCappedAt100)
{
    Pmove34State pm = Player34(32, 128, STAND_Z);
    pm.s.pm_flags = PMF_ON_GROUND;
    Walk(pm, {.fm = 200, .um = -100}, 60);
    EXPECT_LE(HSpeed(pm), 100.01f);
    EXPECT_GT(HSpeed(pm), 95);
}

TEST_F(Pmove34, WalksStairsAndReportsSpeed)
{
    LoadMap(bsp::Steps());
    Pmove34State pm = Player34(32, 128, STAND_Z);
    Walk(pm, {.fm = 200}, 200);
    EXPECT_NEAR(Z(pm), STAND_Z + 48, 0.25f);
    EXPECT_NEAR(X(pm), 240, 0.25f);

    LoadMap(bsp::Room());
    pm = Player34(32, 128, STAND_Z);
    Walk(pm, {.fm = 200, .yaw = 90}, 30);
    float total = -1, horizontal = -1;
    Pmove_CurrentSpeed(&total, &horizontal);
    EXPECT_NEAR(horizontal, 200, 1);
    EXPECT_FLOAT_EQ(total, horizontal);  // on the ground: no vertical part
    Pmove_CurrentSpeed(nullptr, nullptr);  // either output may be left out
}

TEST_F(Pmove34, InitialSnapKeepsAFreeOrigin)
{
    // The first candidate is the origin itself (the game's movement tries +1 first).
    Pmove34State pm = Player34(128, 128, 64);
    pm.s.gravity = 0;
    pm.snapinitial = 1;
    int16_t before[3] = {pm.s.origin[0], pm.s.origin[1], pm.s.origin[2]};
    Walk(pm, {.msec = 0});
    EXPECT_EQ(0, std::memcmp(before, pm.s.origin, sizeof(before)));

    pm = Player34(128, 128, 24);  // touching the floor: -1 is tried before +1
    pm.snapinitial = 1;
    Walk(pm, {.msec = 0});
    EXPECT_EQ(pm.s.origin[2], 24 * 8 + 1);
    EXPECT_EQ(pm.s.origin[0], 128 * 8);
}

// Solid on this side of x 0, free beyond: a candidate wrapped past +4096 would be taken.
Trace SolidUpToTheEdgeTrace(const vec3_t start, const vec3_t, const vec3_t, const vec3_t end)
{
    Trace t;
    std::memset(&t, 0, sizeof(t));
    bool solid = start[0] > 0;
    t.allsolid = t.startsolid = solid;
    t.fraction = solid ? 0 : 1;
    VectorCopy(solid ? start : end, t.endpos);
    return t;
}

TEST_F(Pmove34, InitialSnapNearTheMapEdgeDoesNotWrap)
{
    Pmove34State pm = Player34(0, 0, 100);
    pm.trace = SolidUpToTheEdgeTrace;
    pm.s.origin[0] = 32767;  // the last eighth before +4096
    pm.snapinitial = 1;
    Walk(pm, {.fm = 200});
    EXPECT_EQ(pm.s.origin[0], 32767);
}

TEST_F(Pmove34, StuckInSolidStops)
{
    LoadMap(RoomWith({bsp::Box({64, 64, 0}, {192, 192, 128})}));
    PrintCapture capture;
    Pmove34State pm = Player34(128, 128, 64);
    pm.s.velocity[2] = -400;
    int16_t before[3] = {pm.s.origin[0], pm.s.origin[1], pm.s.origin[2]};
    Walk(pm, {.fm = 200});
    EXPECT_EQ(0, std::memcmp(before, pm.s.origin, sizeof(before)));
    EXPECT_EQ(pm.s.velocity[2], 0);
    EXPECT_FALSE(capture.contains("SnapPosition"));  // no emergency search here
}

TEST_F(Pmove34, FrozenAndAttract)
{
    LoadMap(RoomWith({bsp::Box({0, 0, 0}, {256, 256, 128}, 32)}));
    for (int attract : {0, 1}) {
        SCOPED_TRACE(attract);
        Pmove_SetAttract(attract);
        Pmove34State pm = Player34(128, 128, 64);
        pm.s.pm_type = PM34_FREEZE;
        pm.s.velocity[0] = 800;
        PmState before = pm.s;
        Walk(pm, {.fm = 200});
        EXPECT_EQ(0, std::memcmp(&before, &pm.s, sizeof(before)));
        EXPECT_EQ(pm.cmd.forwardmove, 0);
        EXPECT_EQ(pm.viewheight, attract ? 22 : 0);
        EXPECT_EQ(pm.waterlevel, attract ? 3 : 0);
        EXPECT_EQ(pm.watertype, attract ? 32 : 0);
    }
}

TEST_F(Pmove34, AirAcceleration)
{
    struct {
        float air;
        float expectVy;  // one 10 ms step from rest, strafing at full speed
    } cases[] = {{0, 3}, {10, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.air);
        Pmove_SetAirAccelerate(c.air);
        Pmove34State pm = Player34(128, 128, 64);
        pm.s.gravity = 0;
        Walk(pm, {.sm = -300, .msec = 10});
        EXPECT_NEAR(pm.s.velocity[1] * 0.125f, c.expectVy, 0.125f);
    }
}

TEST_F(Pmove34, WaterJumpUsesFlatForward)
{
    // Waist deep for the shorter view height: water to 40, a ledge at 40 with air above.
    LoadMap(RoomWith({bsp::Box({0, 0, 0}, {128, 256, 40}, 32), bsp::Box({128, 0, 0}, {256, 256, 40})}));
    Pmove34State pm = Player34(111, 128, STAND_Z);
    pm.s.gravity = 0;
    Walk(pm, {.fm = 200, .pitch = 30, .msec = 8});
    EXPECT_EQ(pm.waterlevel, 2);
    EXPECT_TRUE(pm.s.pm_flags & PMF_TIME_WATERJUMP);
    EXPECT_EQ(pm.s.velocity[0], 50 * 8);
    EXPECT_EQ(pm.s.velocity[2], 350 * 8);
}

// The map trace with the surface taken away, as a client world without surfaces reports it.
Trace NoSurfaceTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    Trace t = MapTrace34(start, mins, maxs, end);
    t.surface = nullptr;
    return t;
}

TEST_F(Pmove34, GroundFrictionNeedsASurface)
{
    for (bool surface : {true, false}) {
        SCOPED_TRACE(surface);
        Pmove34State pm = Player34(64, 128, STAND_Z);
        pm.s.pm_flags = PMF_ON_GROUND;
        pm.s.velocity[0] = 150 * 8;
        if (!surface)
            pm.trace = NoSurfaceTrace;
        Walk(pm, {}, 5);
        if (surface) {
            EXPECT_LT(HSpeed(pm), 100);
        } else {
            EXPECT_NEAR(HSpeed(pm), 150, 0.25f);
        }
    }
}

TEST_F(Pmove34, TypesAndDeterminism)
{
    // Spectators fly through walls with the standing view height; the dead crouch and get no input.
    Pmove34State pm = Player34(230, 128, 64);
    pm.s.pm_type = PM34_SPECTATOR;
    Walk(pm, {.fm = 200}, 60);
    EXPECT_GT(X(pm), 256 + 16);
    EXPECT_EQ(pm.viewheight, 22);

    pm = Player34(128, 128, STAND_Z);
    pm.s.pm_type = PM34_DEAD;
    Walk(pm, {.fm = 200, .um = 200});
    EXPECT_TRUE(pm.s.pm_flags & PMF_DUCKED);
    EXPECT_EQ(pm.cmd.forwardmove, 0);
    EXPECT_EQ(pm.s.velocity[2], 0);

    // The same commands give the same states, whatever ran in between.
    LoadMap(bsp::Steps());
    auto script = [](int i) {
        return Cmd{.fm = (i % 13 < 9) ? 200 : -50, .sm = (i % 7 < 2) ? 150 : 0, .um = (i % 31 == 0) ? 200 : 0,
                   .yaw = (float)((i * 11) % 360), .pitch = (float)(i % 40 - 20), .msec = 5 + (i * 17) % 45};
    };
    std::vector<PmState> first;
    Pmove34State a = Player34(32, 128, STAND_Z);
    for (int i = 0; i < 200; i++) {
        Walk(a, script(i));
        first.push_back(a.s);
    }
    Pmove34State b = Player34(32, 128, STAND_Z);
    for (int i = 0; i < 200; i++) {
        Walk(b, script(i));
        ASSERT_EQ(0, std::memcmp(&first[i], &b.s, sizeof(b.s))) << i;
    }
}

}  // namespace

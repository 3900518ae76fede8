// Player movement (the game's re-entrant variant) on small built maps and callback fakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/pmove_harness.h"

using namespace pmtest;

namespace {

// Collects what the movement prints through its hook.
void CollectPrint(void *user, const char *text) { static_cast<std::string *>(user)->append(text); }

// A closed room like the builder's, with a ceiling at the given height.
bsp::Spec TallRoom(float height, std::vector<bsp::Brush> extra)
{
    // The interior runs from 0 to 256 on x and y, with walls 16 thick outside it, so a box 32 wide
    // stops with its origin at 240.
    const float t = 16, w = 256;
    bsp::Spec s;
    // The floor's top face is at z 0. Floor and ceiling reach 16 past the interior to cover the
    // tops and bottoms of the walls, and the x walls take the corners so that the y walls need not
    // overlap them.
    s.world = {bsp::Box({-t, -t, -t}, {w + t, w + t, 0}), bsp::Box({-t, -t, height}, {w + t, w + t, height + t}),
               bsp::Box({-t, -t, 0}, {0, w + t, height}), bsp::Box({w, -t, 0}, {w + t, w + t, height}),
               bsp::Box({0, -t, 0}, {w, 0, height}), bsp::Box({0, w, 0}, {w, w + t, height})};
    // The extra brushes go after the six shell brushes and use the same coordinates, so their z is
    // height above the floor.
    for (auto &b : extra)
        s.world.push_back(b);
    return s;
}

// A wedge that rises from the floor at x0 to the given height at x1, across the full depth of the
// room. It starts as a plain box, and the slope plane cuts off the upper part on the x0 side.
bsp::Brush Ramp(float x0, float x1, float height)
{
    bsp::Brush b = bsp::Box({x0, 0, 0}, {x1, 256, height});
    float len = std::hypot(x1 - x0, height);
    b.sloped = true;
    // The unit normal leans back toward x0. Ramp(64, 128, 64) gives (-0.707, 0, 0.707), a
    // 45-degree slope; a height of 111 over the same run gives a z of about 0.5, which is 60
    // degrees.
    b.slopeNormal = {-height / len, 0, (x1 - x0) / len};
    // The plane must pass through (x0, z 0), and this distance puts it there: at x1 the same
    // equation then gives z = height. x1 must be greater than x0 for the normal to point up.
    b.slopeDist = -x0 * height / len;
    return b;
}

// Gives each test the plain room to start with. A test that calls Load replaces that map for the
// moves that follow, so records should be placed after the load.
class PmoveMap : public ::testing::Test {
protected:
    void Load(const bsp::Spec &spec) { LoadMap(spec); }
    void SetUp() override { Load(bsp::Room()); }
};

// ---------------------------------------------------------------- walking over geometry

struct TerrainCase {
    const char *name;
    // A function rather than a finished spec, so each map is built when its case runs.
    std::function<bsp::Spec()> map;
    float startX;
    float endXMin, endXMax;  // where the walk ends
    // A negative value means that no exact height is expected, and the test then checks an upper
    // limit instead.
    float endZ;              // origin z at the end
};

TEST_F(PmoveMap, WalkingOverTerrain)
{
    // The x limit is the obstacle's face less the 16-unit half width: 256 - 16 = 240 for the wall
    // and 64 - 16 = 48 for the block. The lower bound leaves two eighths, as origins are stored in
    // eighths of a unit. The expected rise is the height of the top surface: 48 for the stairs, 64
    // for the ramp.
    const TerrainCase cases[] = {
        {"flat floor up to the wall", [] { return bsp::Room(); }, 32, 239.75f, 240, STAND_Z},
        {"16-unit stairs", [] { return bsp::Steps(); }, 32, 239.75f, 240, STAND_Z + 48},
        {"45-degree ramp",
         [] { return TallRoom(256, {Ramp(64, 128, 64), bsp::Box({128, 0, 0}, {256, 256, 64})}); },
         32, 239.75f, 240, STAND_Z + 64},
        {"32-unit block is too high", [] { return RoomWith({bsp::Box({64, 0, 0}, {256, 256, 32})}); }, 32, 47.75f, 48, STAND_Z},
        {"60-degree ramp is too steep", [] { return TallRoom(256, {Ramp(64, 128, 111)}); }, 32, 40, 70, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.map());
        PmoveState pm = Player(c.startX, 128, STAND_Z);
        Walk(pm, {.fm = 200}, 200);
        EXPECT_GE(X(pm), c.endXMin);
        EXPECT_LE(X(pm), c.endXMax);
        if (c.endZ >= 0) {
            EXPECT_NEAR(Z(pm), c.endZ, 0.25f);
            EXPECT_TRUE(pm.s.pm_flags & PMF_ON_GROUND);
            EXPECT_EQ(pm.groundentity, &worldEntity);
        } else {
            // The origin rests 24 above whatever the feet stand on, so this allows a climb of less
            // than 40 units up a slope that reaches 111.
            EXPECT_LT(Z(pm), 24 + 40);  // does not get far up
        }
    }
}

TEST_F(PmoveMap, WalkingDirectionSpeedAndRest)
{
    PmoveState pm = Player(64, 64, STAND_Z);
    // Yaw 90 turns forward from +X to +Y, so x must hold at 64 while y grows.
    Walk(pm, {.fm = 200, .yaw = 90}, 40);
    EXPECT_NEAR(X(pm), 64, 0.25f);
    // Origin and velocity are kept as integers in eighths of a unit, hence the factor 0.125 here
    // and the factor 8 where tests set a speed.
    EXPECT_GT(pm.s.origin[1] * 0.125f, 150);
    EXPECT_NEAR(HSpeed(pm), 200, 2);
    EXPECT_EQ(pm.s.velocity[2], 0);
    EXPECT_FLOAT_EQ(pm.viewangles[YAW], 90);

    // Without input the player stops, and an exact origin then snaps to itself.
    Walk(pm, {}, 30);
    EXPECT_EQ(HSpeed(pm), 0);
    PmState before = pm.s;
    // The whole movement state is compared, so a flag or timer that changed while the player rests
    // would fail too, not just a drifting origin.
    Walk(pm, {}, 20);
    EXPECT_EQ(0, std::memcmp(&before, &pm.s, sizeof(before)));
}

TEST_F(PmoveMap, SlowFactorScalesAcceleration)
{
    // At full acceleration 10 ms toward a wish speed of 200 gives 20. The factor takes away its
    // share: 0.5 leaves 20 * (1 - 0.5) = 10, and 1 leaves nothing. Zero and negative factors do
    // not slow, and values above 1 do not push backward.
    struct {
        float slow, speed;  // after one 10 ms step from rest
    } cases[] = {{0, 20}, {-1, 20}, {0.5f, 10}, {1, 0}, {2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slow);
        PmoveState pm = Player(128, 128, STAND_Z);
        pm.slowFactor = c.slow;
        // A single step from rest leaves friction nothing to act on, so the speed shows the
        // acceleration alone.
        Walk(pm, {.fm = 200, .msec = 10});
        EXPECT_NEAR(HSpeed(pm), c.speed, 0.125f);
        EXPECT_EQ(pm.numtouch, 2);  // the floor, from both ground probes
        EXPECT_EQ(pm.touchents[0], &worldEntity);
    }
}

// ---------------------------------------------------------------- jumping, landing, ducking

struct JumpCase {
    const char *name;
    int startVz;        // units per second
    int flags;          // pm_flags before
    bool filterBlocks;  // the ground filter answers nonzero
    // Zero also means that no jump is expected, in which case the player must still have a ground
    // entity after the move.
    int expectVz;
};

// A nonzero answer stops the jump but does not take away the ground: the test expects groundentity
// to stay set in that case.
int32_t BlockingFilter(void *, void *) { return 1; }

TEST_F(PmoveMap, Jump)
{
    // A start speed of 50 still ends at 270, not 320, so the jump speed replaces a smaller upward
    // speed instead of adding to it.
    const JumpCase cases[] = {
        {"standing", 0, PMF_ON_GROUND, false, 270},
        {"already moving up", 50, PMF_ON_GROUND, false, 270},
        {"ground filter refuses", 0, PMF_ON_GROUND, true, 0},
        {"jump still held", 0, PMF_ON_GROUND | PMF_JUMP_HELD, false, 0},
        {"landing timer", 0, PMF_ON_GROUND | PMF_TIME_LAND, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PmoveState pm = Player(128, 128, STAND_Z);
        // Without gravity the vertical speed after the move is exactly what the jump set, which
        // allows an exact comparison.
        pm.s.gravity = 0;
        pm.s.velocity[2] = (int16_t)(c.startVz * 8);
        pm.s.pm_flags = (uint8_t)c.flags;
        // The flag needs a running timer behind it, long enough to outlast the 10 ms move.
        if (c.flags & PMF_TIME_LAND)
            pm.s.pm_time = 100;
        if (c.filterBlocks)
            pm.groundFilter = BlockingFilter;
        Walk(pm, {.um = 200, .msec = 10});
        EXPECT_EQ(pm.s.velocity[2], c.expectVz * 8);
        EXPECT_EQ(pm.groundentity == nullptr, c.expectVz != 0);
        if (c.expectVz) {
            EXPECT_TRUE(pm.s.pm_flags & PMF_JUMP_HELD);
        }
    }
    // Letting go of the jump key clears the held flag.
    PmoveState pm = Player(128, 128, STAND_Z);
    pm.s.pm_flags = PMF_ON_GROUND | PMF_JUMP_HELD;
    // A small upward push of 5 already counts as released; the key need not return to exactly 0.
    Walk(pm, {.um = 5});
    EXPECT_FALSE(pm.s.pm_flags & PMF_JUMP_HELD);
}

TEST_F(PmoveMap, LandingTimer)
{
    // The landing speed picks the timer: hard landings get 25, medium ones 18, and a drop at 150
    // sets no timer. After the tick taken in the same move, 24 and 17 remain.
    struct {
        int vz;
        bool flag;
        int time;
    } cases[] = {{-450, true, 25}, {-300, true, 18}, {-150, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vz);
        PmoveState pm = Player(128, 128, 24.125f);  // falling, just above the floor
        pm.s.velocity[2] = (int16_t)(c.vz * 8);
        // Even the slowest case falls 150 * 0.004 = 0.6 unit, more than the eighth of a unit
        // between the feet and the floor, so each case lands within this move.
        Walk(pm, {.msec = 4});
        EXPECT_TRUE(pm.s.pm_flags & PMF_ON_GROUND);
        EXPECT_EQ((pm.s.pm_flags & PMF_TIME_LAND) != 0, c.flag);
        EXPECT_EQ(pm.s.pm_time, c.flag ? c.time - 1 : 0);  // the same move counts one tick off
        EXPECT_EQ(pm.s.velocity[2], 0);
    }
}

TEST_F(PmoveMap, DuckRules)
{
    // Leaning to either side freezes the duck state: a standing player cannot crouch and a
    // crouched one cannot rise. Otherwise a downward wish ducks, and its absence stands the player
    // up if the taller box fits.
    struct {
        const char *name;
        int um, lean;
        bool ducked, lowCeiling;
        bool expectDucked;
    } cases[] = {
        {"crouch", -100, 0, false, false, true},
        {"crouch while leaning keeps the flag", -100, 1, false, false, false},
        {"stand up in the open", 0, 0, true, false, false},
        {"stay down under a low ceiling", 0, 0, true, true, true},
        {"no standing up while leaning", 0, -1, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The ceiling at z 50 is below the top of a standing box (24 + 40 = 64) but above that of
        // a ducked one (24 + 14 = 38).
        Load(c.lowCeiling ? RoomWith({bsp::Box({0, 0, 50}, {256, 256, 60})}) : bsp::Room());
        PmoveState pm = Player(128, 128, STAND_Z);
        if (c.ducked)
            pm.s.pm_flags |= PMF_DUCKED;
        Walk(pm, {.um = c.um, .lean = c.lean});
        EXPECT_EQ((pm.s.pm_flags & PMF_DUCKED) != 0, c.expectDucked);
        EXPECT_EQ(pm.maxs[2], c.expectDucked ? 14 : 40);
        EXPECT_EQ(pm.mins[2], -24);
        EXPECT_EQ(pm.viewheight, c.expectDucked ? 0 : 35);
    }
}

TEST_F(PmoveMap, DuckedWalkIsCappedAt75)
{
    PmoveState pm = Player(32, 128, STAND_Z);
    Walk(pm, {.fm = 200, .um = -100}, 60);
    EXPECT_TRUE(pm.s.pm_flags & PMF_DUCKED);
    // The small excess allows for float rounding. The lower bound below makes sure that the player
    // really moves, as a player at rest would pass this check.
    EXPECT_LE(HSpeed(pm), 75.01f);
    EXPECT_GT(HSpeed(pm), 70);
}

TEST_F(PmoveMap, ModelScaleViewHeights)
{
    // A scale of 0 acts as 1. Other scales stretch the eye height above the feet: (35 + 24) * 0.5
    // - 24 = 5.5 standing, and (0 + 24) * 1.2 - 24 = 4.8 ducked. Results are then held inside the
    // box: at scale 2 they stop at 39 and 13, one below the box tops of 40 and 14, and at 0.2 at
    // -8 and -10.
    struct {
        float scale, stand, duck;
    } cases[] = {{0, 35, 0}, {1, 35, 0}, {0.5f, 5.5f, -10}, {1.2f, 39, 4.8f}, {2, 39, 13}, {0.2f, -8, -10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        PmoveState pm = Player(128, 128, STAND_Z);
        pm.modelScale = c.scale;
        // The standing pass must come first, because the ducked pass leaves the duck flag set in
        // the same record.
        Walk(pm, {});
        EXPECT_FLOAT_EQ(pm.viewheight, c.stand);
        Walk(pm, {.um = -50});
        EXPECT_FLOAT_EQ(pm.viewheight, c.duck);
    }
}

// ---------------------------------------------------------------- water and ladders

TEST_F(PmoveMap, WaterLevels)
{
    // Standing eyes are 24 + 35 = 59 above the floor, so water 40 deep stays below them and gives
    // level 2, while 70 covers them and gives level 3.
    struct {
        float depth;
        int level;
    } cases[] = {{0, 0}, {10, 1}, {40, 2}, {70, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        Load(c.depth > 0 ? RoomWith({bsp::Box({0, 0, 0}, {256, 256, c.depth}, 32)}) : bsp::Room());
        PmoveState pm = Player(128, 128, STAND_Z);
        Walk(pm, {});
        EXPECT_EQ(pm.waterlevel, c.level);
        EXPECT_EQ(pm.watertype, c.level ? 32 : 0);
    }
    // Running out of a pool within one move reports where the move ended.
    Load(RoomWith({bsp::Box({0, 0, 0}, {128, 256, 10}, 32)}));
    PmoveState pm = Player(120, 128, STAND_Z);
    // 300 units per second over the 100 ms move carries the player up to 30 units, from inside the
    // pool to well past its edge.
    pm.s.velocity[0] = 300 * 8;
    Walk(pm, {.fm = 200, .msec = 100});
    EXPECT_GT(X(pm), 135);  // the feet left the pool at x 128
    EXPECT_EQ(pm.waterlevel, 0);
    EXPECT_EQ(pm.watertype, 0);
}

TEST_F(PmoveMap, SwimmingSinksRisesAndDrifts)
{
    Load(RoomWith({bsp::Box({0, 0, 0}, {256, 256, 128}, 32)}));
    PmoveState pm = Player(128, 128, 64);
    Walk(pm, {}, 20);
    EXPECT_LT(Z(pm), 64);  // idle swimmers sink slowly
    EXPECT_GT(Z(pm), 50);
    float z = Z(pm);
    Walk(pm, {.um = 200}, 20);
    EXPECT_GT(Z(pm), z);
    // Adding the two parts overstates the true speed, so this is stricter than a check of the
    // vector length. The limit of 151 leaves one unit of slack.
    EXPECT_LE(HSpeed(pm) + std::fabs(pm.s.velocity[2] * 0.125f), 151);  // half the walking speed

    Load(RoomWith({bsp::Box({0, 0, 0}, {256, 256, 128}, 32 | 0x40000)}));  // a current toward +X
    // A fresh record drops the speed and water state left by the previous pool. There is no input
    // below, so the drift can come from the current alone.
    pm = Player(64, 128, 64);
    Walk(pm, {}, 20);
    EXPECT_GT(X(pm), 70);
}

TEST_F(PmoveMap, WaterJumpOntoLedge)
{
    // Both ledges block the player at the waist. What differs is whether there is open space
    // above: a top at 40 leaves it, a top at 70 does not.
    struct {
        const char *name;
        float ledgeTop;
        bool jumps;
    } cases[] = {{"room above the ledge", 40, true}, {"wall too high", 70, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Load(RoomWith({bsp::Box({0, 0, 0}, {128, 256, 48}, 32), bsp::Box({128, 0, 0}, {256, 256, c.ledgeTop})}));
        // The front of the box is at 111 + 16 = 127, one unit short of the ledge. Water 48 deep
        // reaches the waist but not the eyes at 59, which gives the level 2 expected below.
        PmoveState pm = Player(111, 128, STAND_Z);
        // Gravity would eat into the launch speed within the same move and spoil the exact 350.
        pm.s.gravity = 0;
        Walk(pm, {.fm = 200, .msec = 8});
        EXPECT_EQ(pm.waterlevel, 2);
        EXPECT_EQ((pm.s.pm_flags & PMF_TIME_WATERJUMP) != 0, c.jumps);
        if (c.jumps) {
            EXPECT_EQ(pm.s.velocity[2], 350 * 8);
            EXPECT_EQ(pm.s.velocity[0], 200 * 8);  // kept through the ledge while the timer runs
            EXPECT_EQ(pm.s.pm_time, 254);          // 255 less this move's tick
        }
    }
}

TEST_F(PmoveMap, Ladder)
{
    // The brush is solid as well as a ladder, so the player presses against its face at x 128 and
    // the origin cannot pass 128 - 16 = 112.
    Load(RoomWith({bsp::Box({128, 0, 0}, {144, 256, 128}, 1 | PM_CONTENTS_LADDER)}));
    struct {
        const char *name;
        Cmd cmd;
        bool climbs;
    } cases[] = {
        {"look up and push forward", {.fm = 200, .pitch = -30}, true},
        {"jump key", {.fm = 200, .um = 200}, true},
        {"look down and push forward", {.fm = 200, .pitch = 30}, false},
        {"no vertical wish", {.fm = 200}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PmoveState pm = Player(110, 128, STAND_Z);
        Walk(pm, c.cmd, 40);
        EXPECT_LE(X(pm), 112);
        if (c.climbs) {
            EXPECT_GT(Z(pm), 60);
        } else {
            EXPECT_NEAR(Z(pm), 24, 0.25f);
        }
    }
    // Letting go on the ladder holds the height rather than dropping at once.
    PmoveState pm = Player(100, 128, STAND_Z);
    Walk(pm, {.fm = 200, .pitch = -30}, 30);
    float z = Z(pm);
    // One move with a barely noticeable push, so the 4-unit allowance covers the climbing speed
    // that is still left over.
    Walk(pm, {.fm = 1}, 1);
    EXPECT_NEAR(Z(pm), z, 4);
}

// ---------------------------------------------------------------- stuck and snapping

TEST_F(PmoveMap, StuckPositions)
{
    std::string printed;
    // Deep inside a block: nothing free nearby, the move ends where it started.
    Load(RoomWith({bsp::Box({64, 64, 0}, {192, 192, 128})}));
    // The box spans 112 to 144 on x and y and 40 to 104 on z, entirely inside the block, with at
    // least 24 units to the nearest face.
    PmoveState pm = Player(128, 128, 64);
    pm.print = CollectPrint;
    pm.user = &printed;
    int16_t start[3] = {pm.s.origin[0], pm.s.origin[1], pm.s.origin[2]};
    // Static so that the lambda can count without capturing; a lambda with captures would not
    // convert to a plain function pointer. The user pointer is no help here, as it already carries
    // the print string.
    static int traces;
    // Reset apart from the declaration, because a static is initialised once and would keep its
    // count if the test ran again in the same process.
    traces = 0;
    pm.trace = [](void *user, PmoveTrace *out, const vec3_t a, const vec3_t mins, const vec3_t maxs, const vec3_t b,
                  int mask) {
        traces++;
        MapTrace(user, out, a, mins, maxs, b, mask);
    };
    Walk(pm, {.fm = 200});
    EXPECT_NE(printed.find("EmergencySnapPosition()\n"), std::string::npos);
    EXPECT_EQ(0, std::memcmp(start, pm.s.origin, sizeof(start)));
    // The search gives up at once rather than testing each of its 1331 spots, twice a move.
    EXPECT_LT(traces, 100);

    // Half a unit into a wall: the search finds a free spot within 10/8 unit.
    Load(bsp::Room());
    printed.clear();
    // Assigning a fresh record also drops the counting trace and the print hook, so the hook and
    // its string are set again below.
    pm = Player(240.5f, 128, STAND_Z);
    pm.print = CollectPrint;
    pm.user = &printed;
    int16_t from[3] = {pm.s.origin[0], pm.s.origin[1], pm.s.origin[2]};
    Walk(pm, {.fm = 200});
    EXPECT_NE(printed.find("EmergencySnapPosition()\n"), std::string::npos);
    EXPECT_LE(X(pm), 240);
    // The limit is 10 stored units on each axis, that is 1.25 map units.
    for (int i = 0; i < 3; i++)
        EXPECT_LE(std::abs(pm.s.origin[i] - from[i]), 10) << i;
    Walk(pm, {}, 5);  // and it is free to move on
    EXPECT_LE(X(pm), 240);
}

TEST_F(PmoveMap, InitialSnap)
{
    struct {
        const char *name;
        float z;
        // The expected shift of the stored z, in eighths of a unit.
        int dz;
        bool bad;
    } cases[] = {
        {"free space takes the first candidate", 64, 1, false},
        {"touching the floor", 24, 1, false},
        {"an eighth into the floor", 24 - 0.125f, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        PmoveState pm = Player(128, 128, c.z);
        pm.s.gravity = 0;
        pm.snapInitial = 1;
        pm.print = CollectPrint;
        pm.user = &printed;
        int16_t z0 = pm.s.origin[2];
        int16_t x0 = pm.s.origin[0];
        // A move of 0 ms covers no distance, so any change of the origin comes from the snap.
        Walk(pm, {.msec = 0});
        EXPECT_EQ(pm.s.origin[2], z0 + c.dz);
        // The first candidate lies one eighth up on x as well as on z. When no candidate is
        // accepted, the origin stays as it was.
        EXPECT_EQ(pm.s.origin[0], x0 + (c.bad ? 0 : 1));
        EXPECT_EQ(printed.find("Bad InitialSnapPosition\n") != std::string::npos, c.bad);
    }
}

// ---------------------------------------------------------------- movement types

TEST_F(PmoveMap, MovementTypes)
{
    struct {
        // The check receives the record from before and after one move, as some types are judged
        // by what changed and others by the values left behind.
        int type;
        std::function<void(const PmoveState &before, const PmoveState &after)> check;
    } cases[] = {
        {PM_FREEZE, [](const PmoveState &b, const PmoveState &a) {
             EXPECT_EQ(0, std::memcmp(&b.s, &a.s, sizeof(PmState)));
             EXPECT_EQ(a.maxs[2], 99);  // box left alone
         }},
        {PM_FREEZE2, [](const PmoveState &b, const PmoveState &a) {
             EXPECT_EQ(0, std::memcmp(&b.s, &a.s, sizeof(PmState)));
         }},
        {PM_NOINPUT, [](const PmoveState &b, const PmoveState &a) {
             EXPECT_EQ(0, std::memcmp(b.s.origin, a.s.origin, sizeof(a.s.origin)));
             EXPECT_EQ(a.maxs[2], 40);
         }},
        {PM_DEAD, [](const PmoveState &, const PmoveState &a) {
             EXPECT_TRUE(a.s.pm_flags & PMF_DUCKED);
             EXPECT_EQ(a.maxs[2], 14);
             // The start speed is 100; taking 20 off leaves 80, and friction brings it below that.
             EXPECT_LT(HSpeed(a), 80);  // 20 off and friction, no input
         }},
        {PM_GIB, [](const PmoveState &, const PmoveState &a) {
             EXPECT_EQ(a.mins[2], 0);
             EXPECT_EQ(a.maxs[2], 16);
             EXPECT_EQ(a.viewheight, 8);
         }},
        {PM_FLY, [](const PmoveState &b, const PmoveState &a) {
             EXPECT_GT(X(a), X(b));
             EXPECT_EQ(a.viewheight, 35);
             EXPECT_EQ(a.maxs[2], 99);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        PmoveState pm = Player(128, 128, STAND_Z);
        pm.s.pm_type = c.type;
        pm.s.velocity[0] = 100 * 8;
        // A height that no movement type sets. If 99 survives, the move did not touch the box;
        // otherwise the value shows which box was chosen.
        pm.maxs[2] = 99;
        PmoveState before = pm;
        Walk(pm, {.fm = 200});
        c.check(before, pm);
        // Relies on the numeric order of the type constants: from PM_DEAD upward the command's
        // push is cleared in the record itself.
        if (c.type >= PM_DEAD) {
            EXPECT_EQ(pm.cmd.forwardMove, 0);
        }
    }
}

TEST_F(PmoveMap, FlyingThroughOrAgainstWalls)
{
    PmoveState pm = Player(230, 128, 64);
    pm.s.pm_type = PM_FLY;
    Walk(pm, {.fm = 200}, 60);
    // The wall ends at 256 + 16 = 272, so the player has gone through its whole thickness.
    EXPECT_GT(X(pm), 256 + 16);  // no clipping

    pm = Player(230, 128, 64);
    pm.s.pm_type = PM_FLY_CLIP;
    Walk(pm, {.fm = 200}, 60);
    // The wall face is at 256 and the half width is 5 instead of 16, so the stop is at 251.
    EXPECT_NEAR(X(pm), 256 - 5, 0.25f);  // its own small box
    EXPECT_EQ(pm.viewheight, 5);
    EXPECT_EQ(pm.numtouch, 0);  // touches not recorded
}

TEST_F(PmoveMap, TeleportTimerHoldsStill)
{
    PmoveState pm = Player(128, 128, 64);
    pm.s.pm_flags = PMF_TIME_TELEPORT;
    pm.s.pm_time = 20;
    pm.s.velocity[0] = 800;
    // The command is filled in first and the move called by hand, so that the roll and the angle
    // offset can be set in between.
    Apply(pm, {.fm = 200, .yaw = 30, .pitch = 40});
    pm.cmd.angles[ROLL] = Angle(10);
    pm.s.delta_angles[YAW] = Angle(60);
    int16_t x0 = pm.s.origin[0];
    Pmove_Context(&pm);
    EXPECT_EQ(pm.s.origin[0], x0);
    EXPECT_EQ(pm.viewangles[PITCH], 0);
    EXPECT_EQ(pm.viewangles[ROLL], 0);
    // The command's yaw of 30 plus the offset of 60 gives 90. Pitch and roll are forced to 0
    // despite the 40 and 10 asked for.
    EXPECT_NEAR(pm.viewangles[YAW], 90, 0.01f);
    EXPECT_EQ(pm.s.pm_time, 18);
}

// ---------------------------------------------------------------- callbacks

struct Recorder {
    // Must be set before the first move, since the trace callback reads the current command
    // through it.
    PmoveState *pm = nullptr;
    std::vector<int> masks;
    std::vector<int> probeMsec;  // command msec at each ground probe
};

void RecordingTrace(void *user, PmoveTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                    const vec3_t end, int mask)
{
    auto *r = static_cast<Recorder *>(user);
    r->masks.push_back(mask);
    // A ground probe is recognised by its shape: a trace straight down by exactly a quarter of a
    // unit. If the probe distance changes, this test must change with it, or probeMsec stays
    // empty.
    if (end[0] == start[0] && end[1] == start[1] && end[2] == start[2] - 0.25f)
        r->probeMsec.push_back(r->pm->cmd.msec);
    MapTrace(nullptr, out, start, mins, maxs, end, mask);
}

TEST_F(PmoveMap, ClipMasksAndDebugLine)
{
    Recorder r;
    PmoveState pm = Player(128, 128, STAND_Z);
    r.pm = &pm;
    pm.trace = RecordingTrace;
    pm.user = &r;
    Walk(pm, {.fm = 100});
    EXPECT_EQ(pm.clipmask, PM_DEFAULT_CLIPMASK);  // 0 stands for the default and is stored back
    for (int m : r.masks)
        EXPECT_EQ(m, PM_DEFAULT_CLIPMASK);

    r.masks.clear();
    pm.clipmask = 0x10003;
    Walk(pm, {.fm = 100});
    for (int m : r.masks)
        EXPECT_EQ(m, 0x10003);

    r.masks.clear();
    // The record still holds the custom mask 0x10003, so this shows that clipped flight uses its
    // own mask regardless.
    pm.s.pm_type = PM_FLY_CLIP;
    Walk(pm, {.fm = 100});
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(r.masks.empty());
    for (int m : r.masks)
        EXPECT_EQ(m, PM_FLYCLIP_MASK);

    std::string printed;
    pm = Player(128, 128, STAND_Z);
    pm.debug = 1;
    pm.print = CollectPrint;
    pm.user = &printed;
    Walk(pm, {});
    // Only the first printed line is compared. The probe goes down 0.25 and stops at 0.375 of it:
    // 24.125 - 0.09375 = 24.03125, which prints as 24.0312. With no newline printed, npos + 1
    // wraps to 0, and the empty string fails the comparison.
    EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
              "  probe z 24.1250 frac 0.3750 ss 0 as 0 end 24.0312 n.z 1.000 ent 1 box -24..40 v (0.00 0.00 0.00)\n");
    EXPECT_FLOAT_EQ(pm.groundNormal[2], 1);
}

// Leaves the result untouched, so what the movement sees is whatever was in the struct before the
// call.
void SilentTrace(void *, PmoveTrace *, const vec3_t, const vec3_t, const vec3_t, const vec3_t, int) {}

TEST(Pmove, TraceResultIsClearedBeforeEachCall)
{
    // A callback that fills nothing reads as a clear trace of fraction 0: nothing moves.
    PmoveState pm;
    // The record is built by hand, without a map or the harness defaults, so the hooks not
    // assigned below stay null.
    std::memset(&pm, 0, sizeof(pm));
    pm.trace = SilentTrace;
    pm.s.origin[0] = 100;
    pm.s.velocity[0] = 800;
    pm.s.gravity = 800;
    pm.cmd.msec = 50;
    pm.cmd.forwardMove = 200;
    Pmove_Context(&pm);
    EXPECT_EQ(pm.s.origin[0], 100);
    EXPECT_EQ(pm.groundentity, nullptr);
}

// Solid on this side of x 0 and free beyond it: a candidate that wrapped past the +4096 edge
// to the far side would be taken.
void SolidUpToTheEdgeTrace(void *, PmoveTrace *out, const vec3_t start, const vec3_t, const vec3_t,
                           const vec3_t end, int)
{
    // Judged by the start point alone: positive x is solid, while zero and negative x are free.
    bool solid = start[0] > 0;
    out->allsolid = out->startsolid = solid;
    out->fraction = solid ? 0 : 1;
    VectorCopy(solid ? start : end, out->endpos);
}

TEST(Pmove, SearchesNearTheMapEdgeDoNotWrap)
{
    struct {
        const char *name;
        int type, snap;
    } cases[] = {
        {"initial snap", PM_NORMAL, 1},
        {"emergency search", PM_NORMAL, 0},
        {"emergency search when flying with clipping", PM_FLY_CLIP, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PmoveState pm;
        std::memset(&pm, 0, sizeof(pm));
        pm.trace = SolidUpToTheEdgeTrace;
        pm.s.pm_type = c.type;
        pm.snapInitial = c.snap;
        // The stored value is a signed 16-bit number: 32767 is 4095.875 units, and one more eighth
        // would wrap to -32768, or -4096, which the trace above calls free.
        pm.s.origin[0] = 32767;  // the last eighth before +4096
        pm.s.origin[2] = 800;
        pm.s.velocity[0] = 800;
        pm.cmd.msec = 16;
        pm.cmd.forwardMove = 200;
        Pmove_Context(&pm);
        // Leaves room for a small shift back from the edge, while a wrapped origin would be
        // negative and fail.
        EXPECT_GE(pm.s.origin[0], 32750);
    }
}

// ---------------------------------------------------------------- chunked moves

TEST_F(PmoveMap, ChunkedSteps)
{
    // A move longer than 33 ms with vertical speed is cut into 10 ms steps, and the remainder
    // joins the first one: 45 gives 15 + 10 + 10 + 10, and 99 gives 19 and eight tens. At 33 ms or
    // less, or with no vertical speed, the move stays whole.
    struct {
        // vz is in stored eighths, so -8 is one unit per second downward; the direction does not
        // matter for the split.
        int msec, vz, steps;
        std::vector<int> chunks;
    } cases[] = {
        {45, -8, 4, {15, 10, 10, 10}},
        {45, 0, 1, {45}},
        {33, -8, 1, {33}},
        {34, -8, 3, {14, 10, 10}},
        {99, 8, 9, {19, 10, 10, 10, 10, 10, 10, 10, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msec);
        Recorder r;
        PmoveState pm = Player(128, 128, 64);  // in the air
        // Gravity would give the case with zero vertical speed a falling speed, so it is turned
        // off.
        pm.s.gravity = 0;
        pm.s.velocity[2] = (int16_t)c.vz;
        r.pm = &pm;
        pm.trace = RecordingTrace;
        pm.user = &r;
        UserCmd cmd{};
        cmd.msec = (uint8_t)c.msec;
        EXPECT_EQ(Pmove_Chunked(&pm, &cmd, 0, 255), c.steps);
        std::vector<int> expected;
        for (int m : c.chunks)
            expected.insert(expected.end(), {m, m});  // two ground probes per step
        EXPECT_EQ(r.probeMsec, expected);
    }
}

TEST_F(PmoveMap, ChunkedCommandCopy)
{
    // The run button doubles the three moves unless the caller passes 0x40, and the results are
    // held to the 16-bit range: 64000 becomes 32767. Forward and side are then scaled out of 255:
    // 200 * 128 / 255 = 100.4 becomes 100, and -7 * 100 / 255 = -2.7 becomes -2.
    struct {
        int buttons, callerFlags, scale;
        int fm, sm, um;
        int efm, esm, eum;
    } cases[] = {
        {0, 0, 255, 200, -160, 100, 200, -160, 100},
        {USERCMD_BUTTON_RUN, 0, 255, 200, -160, 100, 400, -320, 200},
        {USERCMD_BUTTON_RUN, 0x40, 255, 200, -160, 100, 200, -160, 100},
        {0, 0, 128, 200, -160, 100, 100, -80, 100},  // truncated toward zero; up not scaled
        {0, 0, 100, 7, -7, 7, 2, -2, 7},
        {0, 0, 0x1FF, 200, 50, 0, 200, 50, 0},  // only the low byte of the scale counts
        {USERCMD_BUTTON_RUN, 0, 255, 32000, -32000, 32000, 32767, -32768, 32767},
    };
    for (const auto &c : cases) {
        PmoveState pm = Player(128, 128, STAND_Z);
        UserCmd cmd{};
        // No time passes, so the test looks at the copied command without the player moving.
        cmd.msec = 0;
        cmd.buttons = (uint8_t)c.buttons;
        cmd.lightLevel = 0xA8;
        cmd.lean = 1;
        cmd.angles[PITCH] = Angle(10);
        cmd.angles[YAW] = Angle(20);
        cmd.angles[ROLL] = Angle(30);
        cmd.forwardMove = (int16_t)c.fm;
        cmd.sideMove = (int16_t)c.sm;
        cmd.upMove = (int16_t)c.um;
        cmd.extraA = 0x11223344;
        cmd.extraB = -5;
        Pmove_Chunked(&pm, &cmd, c.callerFlags, c.scale);
        EXPECT_EQ(pm.cmd.forwardMove, c.efm) << c.scale;
        EXPECT_EQ(pm.cmd.sideMove, c.esm) << c.scale;
        EXPECT_EQ(pm.cmd.upMove, c.eum) << c.scale;
        // Everything else arrives unchanged, the roll angle included.
        EXPECT_EQ(pm.cmd.buttons, c.buttons);
        EXPECT_EQ(pm.cmd.lightLevel, 0xA8);
        EXPECT_EQ(pm.cmd.lean, 1);
        EXPECT_EQ(0, std::memcmp(pm.cmd.angles, cmd.angles, sizeof(cmd.angles)));
        EXPECT_EQ(pm.cmd.extraA, 0x11223344);
        EXPECT_EQ(pm.cmd.extraB, -5);
        EXPECT_NEAR(pm.viewangles[ROLL], 30, 0.01f);
    }
}

// ---------------------------------------------------------------- determinism

// A scripted walk: turns, jumps, crouches and uneven frame times.
Cmd ScriptCmd(int i)
{
    Cmd c;
    // Steps through lengths from 7 to 46 ms; for i = 3 it is 7 + 39 = 46. The script depends on i
    // alone, so each run replays the same input.
    c.msec = 7 + (i * 13) % 40;
    c.yaw = (float)((i * 7) % 360);
    c.pitch = (float)((i % 50) - 25);
    // The push, strafe, jump and crouch cycles have the prime lengths 17, 11, 23 and 29, so they
    // keep meeting in new combinations over the 300 steps.
    c.fm = (i % 17 < 12) ? 200 : -100;
    c.sm = (i % 11 < 4) ? 160 : 0;
    // Jump is tested first and wins where both apply, as at i = 0.
    c.um = (i % 23 == 0) ? 200 : (i % 29 < 3 ? -100 : 0);
    return c;
}

// The outputs of a record compared field by field (the record has padding).
void ExpectSameRecord(const PmoveState &a, const PmoveState &b, int step)
{
    SCOPED_TRACE(step);
    // A failed ASSERT leaves this helper but not the calling loop, so later steps are still
    // compared.
    ASSERT_EQ(0, std::memcmp(&a.s, &b.s, sizeof(a.s)));
    ASSERT_EQ(0, std::memcmp(&a.cmd, &b.cmd, sizeof(a.cmd)));
    ASSERT_EQ(0, std::memcmp(a.mins, b.mins, sizeof(a.mins)));
    ASSERT_EQ(0, std::memcmp(a.maxs, b.maxs, sizeof(a.maxs)));
    ASSERT_EQ(0, std::memcmp(a.viewangles, b.viewangles, sizeof(a.viewangles)));
    // Comparing bytes demands identical bits; a plain float comparison would accept 0 and -0 as
    // equal.
    ASSERT_EQ(0, std::memcmp(&a.viewheight, &b.viewheight, sizeof(float)));
    ASSERT_EQ(0, std::memcmp(a.groundNormal, b.groundNormal, sizeof(a.groundNormal)));
    ASSERT_EQ(a.groundentity, b.groundentity);
    ASSERT_EQ(a.watertype, b.watertype);
    ASSERT_EQ(a.waterlevel, b.waterlevel);
    ASSERT_EQ(a.numtouch, b.numtouch);
    // The counts were asserted equal just above, so one length serves both. Entries past the count
    // are not part of the result and may differ.
    ASSERT_EQ(0, std::memcmp(a.touchents, b.touchents, sizeof(void *) * a.numtouch));
}

TEST_F(PmoveMap, DeterministicAndReentrant)
{
    Load(bsp::Steps());
    std::vector<PmoveState> first;
    // The reference run moves one record on its own and keeps a copy after each step.
    PmoveState a = Player(32, 128, STAND_Z);
    for (int i = 0; i < 300; i++) {
        Walk(a, ScriptCmd(i));
        first.push_back(a);
    }
    // Two records moved in turn give the same states, bit for bit.
    PmoveState b = Player(32, 128, STAND_Z), c = Player(32, 128, STAND_Z);
    for (int i = 0; i < 300; i++) {
        // Moving b and c alternately exposes state kept outside the record: a value left behind by
        // one would change the next step of the other.
        Walk(b, ScriptCmd(i));
        Walk(c, ScriptCmd(i));
        ExpectSameRecord(first[i], b, i);
        ExpectSameRecord(first[i], c, i);
    }
    EXPECT_GT(std::fabs(X(a) - 32) + std::fabs(a.s.origin[1] * 0.125f - 128), 40);  // the script really moved
}

}  // namespace

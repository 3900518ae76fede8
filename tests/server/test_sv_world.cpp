// Server world: entity links and their packed boxes, the area tree queries, point contents,
// raw and filtered traces, visibility between points and the trace diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/cvar.h"
#include "server/sv_local.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"

namespace {

const int NUM_ENTS = 64;
const int MASK_SOLID = 1 | CONTENTS_BOXHULL;  // entity boxes carry the box-hull contents
const vec3_t kZero = {0, 0, 0};

// Each test gets a freshly built map, a cleared area tree and a zeroed entity array that the
// server reaches through the exports. The int parameter goes to the map builder, so each TEST_P
// body runs once per listed version.
class World : public testing::TestWithParam<int> {
protected:
    void SetUp() override { Load(bsp::Room(GetParam())); }

    // May be called again in the middle of a test to swap the map. It wipes the entities and their
    // links, so a test must place its boxes after the call, not before.
    void Load(const bsp::Spec &spec)
    {
        file = bsp::Build(spec);
        unsigned sum = 0;
        memset(&sv, 0, sizeof(sv));
        // The world model goes in slot 1 and inline model "*i" in slot i + 1, so "*1" lands in
        // slot 2. Slot 0 stays zero from the memset.
        sv.inlineModels[1] = CM_LoadMapFromMemory("maps/test.bsp", file.data(), (int)file.size(), &sum);
        for (int i = 1; i < CM_NumInlineModels(); i++) {
            char name[16];
            snprintf(name, sizeof(name), "*%i", i);
            sv.inlineModels[i + 1] = CM_InlineModel(name);
        }
        SV_ClearWorld();
        // Zeroed together with the tree, so that no areaPrev or areaNext from an earlier Load
        // points into lists that were reset.
        memset(ents, 0, sizeof(ents));
        exports = GameExports{};
        exports.edicts = ents;
        exports.edict_size = sizeof(GameEntity);
        exports.num_edicts = exports.max_edicts = NUM_ENTS;
        SV_AttachGameExports(&exports);
        // Entity 0 stands for the world, and traces stopped by the map report it.
        ents[0].inuse = 1;
    }

    void TearDown() override
    {
        // The exports and entities are members of this fixture, so the server must let go of them
        // before they are destroyed.
        SV_AttachGameExports(nullptr);
        unsigned sum = 0;
        CM_LoadMap("", 0, &sum);
        memset(&sv, 0, sizeof(sv));
    }

    // Fills entity n and links it. Calling it again with the same n moves and relinks that entity.
    // Fields not passed here, such as svflags and owner, keep their earlier values.
    GameEntity *Box(int n, bsp::Vec3 origin, bsp::Vec3 mins, bsp::Vec3 maxs, int solid = SOLID_BBOX)
    {
        GameEntity *e = &ents[n];
        e->inuse = 1;
        e->solid = solid;
        for (int i = 0; i < 3; i++) {
            e->s.origin[i] = origin[i];
            e->mins[i] = mins[i];
            e->maxs[i] = maxs[i];
        }
        SV_LinkEdict(e);
        return e;
    }

    std::string file;
    GameEntity ents[NUM_ENTS];
    GameExports exports{};
};

INSTANTIATE_TEST_SUITE_P(Versions, World, testing::Values(38, 46));

TEST_P(World, PackedSolidBytes)
{
    // From the low byte up: maxs x, maxs y, minus mins z, and maxs z + 128, each kept within 1 to
    // 255. A top of 40 gives 168. In the last row x -3 becomes 1, y 1000 becomes 255, a bottom of
    // +10 gives -10 and so 1, and 200 + 128 = 328 becomes 255.
    struct Case {
        bsp::Vec3 mins, maxs;
        uint32_t packed;
    } cases[] = {
        {{-16, -16, -24}, {16, 16, 40}, 16u | 16u << 8 | 24u << 16 | 168u << 24},
        {{-16, -16, -24}, {300, 16, 40}, 255u | 16u << 8 | 24u << 16 | 168u << 24},
        {{-16, -16, -24}, {0.5f, 16, 40}, 1u | 16u << 8 | 24u << 16 | 168u << 24},
        {{0, 0, 10}, {-3, 1000, 200}, 1u | 255u << 8 | 1u << 16 | 255u << 24},
    };
    for (const Case &c : cases) {
        GameEntity *e = Box(1, {128, 128, 64}, c.mins, c.maxs);
        // The cast is needed because a top byte of 168 sets bit 31, which would make a signed
        // value negative.
        EXPECT_EQ((uint32_t)e->s.packedSolid, c.packed);
    }
    ents[1].svflags = 0x02;  // sent as not solid
    SV_LinkEdict(&ents[1]);
    EXPECT_EQ(ents[1].s.packedSolid, 0);
    GameEntity *door = Box(2, {64, 64, 0}, {0, 0, 0}, {8, 64, 96}, SOLID_BSP);
    // A brush model packs to the fixed value 31 whatever its box is, and linkCount goes up by one
    // on each successful link.
    EXPECT_EQ(door->s.packedSolid, 31);
    EXPECT_EQ(door->linkCount, 1);
    SV_LinkEdict(door);
    EXPECT_EQ(door->linkCount, 2);
}

TEST_P(World, AbsoluteBoxes)
{
    GameEntity *box = Box(1, {100, 100, 50}, {-16, -16, -24}, {16, 16, 40});
    // The linked box is one unit larger on each side: 100 - 16 - 1 = 83 and 50 + 40 + 1 = 91. The
    // size leaves that margin out: 40 + 24 = 64.
    EXPECT_FLOAT_EQ(box->absMin[0], 83);
    EXPECT_FLOAT_EQ(box->absMax[2], 91);
    EXPECT_FLOAT_EQ(box->size[2], 64);

    // A turned door without rotation bits gets a cube of 1.75 x its largest extent, plus 1.
    GameEntity *door = &ents[2];
    // Set up by hand because the angles have to be in place before the link that computes the box,
    // and Box takes none.
    door->inuse = 1;
    door->solid = SOLID_BSP;
    door->s.origin[0] = 100;
    door->s.angles[1] = 90;
    door->maxs[0] = 64;
    door->maxs[1] = 8;
    door->maxs[2] = 32;
    SV_LinkEdict(door);
    for (int i = 0; i < 3; i++) {
        // The largest extent is 64, and 64 x 1.75 = 112. On x that gives 100 - 113 = -13 up to
        // 213.
        EXPECT_FLOAT_EQ(door->absMin[i], door->s.origin[i] - 112 - 1);
        EXPECT_FLOAT_EQ(door->absMax[i], door->s.origin[i] + 112 + 1);
    }

    // With the yaw bit the box covers the hinge and the swung far edge only.
    door->svflags = 0x20;
    SV_LinkEdict(door);
    // A yaw of 90 turns the 64 unit width from x to y. So x keeps just the margin around the hinge
    // at 100, y runs from -1 to 65, and the thickness of 8 does not count. The tolerance absorbs
    // the rounding of sine and cosine.
    EXPECT_NEAR(door->absMin[0], 100 - 1, 1e-3);
    EXPECT_NEAR(door->absMax[0], 100 + 1, 1e-3);
    EXPECT_NEAR(door->absMin[1], -1, 1e-3);
    EXPECT_NEAR(door->absMax[1], 64 + 1, 1e-3);
    EXPECT_FLOAT_EQ(door->absMax[2], 33);
    // The pitch bit swings in x and z, the z offset negated.
    door->svflags = 0x10;
    door->s.angles[1] = 0;
    door->s.angles[0] = 90;
    SV_LinkEdict(door);
    // A pitch of 90 swings the far edge from x = 64 to z = -64, so z spans -65 to 1 and the door's
    // height of 32 plays no part.
    EXPECT_NEAR(door->absMin[2], -64 - 1, 1e-3);
    EXPECT_NEAR(door->absMax[2], 1, 1e-3);
}

TEST_P(World, UnlinkedOnlyWhileInUseAndNotWorld)
{
    GameEntity *e = Box(1, {128, 128, 64}, {-8, -8, -8}, {8, 8, 8});
    EXPECT_TRUE(e->areaPrev && e->areaNext);
    SV_UnlinkEdict(e);
    EXPECT_FALSE(e->areaPrev || e->areaNext);
    e->inuse = 0;
    // Linking an entity that is not in use leaves it out of the tree, and the null pointers from
    // the unlink show it.
    SV_LinkEdict(e);
    EXPECT_FALSE(e->areaPrev);
    SV_LinkEdict(&ents[0]);
    EXPECT_FALSE(ents[0].areaPrev);
    // The world is turned away before any bookkeeping, so not even its link counter moves.
    EXPECT_EQ(ents[0].linkCount, 0);
    // A non-solid entity keeps out of the tree but gets its box and clusters.
    GameEntity *ghost = Box(2, {128, 128, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_NOT);
    EXPECT_FALSE(ghost->areaPrev);
    EXPECT_GT(ghost->clusterCount, 0);
    EXPECT_EQ(ghost->areaNum, 1);
}

TEST_P(World, BoxQueriesByKind)
{
    Box(1, {64, 64, 32}, {-8, -8, -8}, {8, 8, 8});
    // Overlaps the same query box as entity 1, so the two results below differ by the kind asked
    // for and not by position. Entity 3 lies outside the box.
    Box(2, {70, 64, 32}, {-8, -8, -8}, {8, 8, 8}, SOLID_TRIGGER);
    Box(3, {200, 200, 32}, {-8, -8, -8}, {8, 8, 8});
    GameEntity *list[8];
    const vec3_t mins = {50, 50, 20}, maxs = {80, 80, 40};
    // The last argument picks the list: 1 for solid entities, 2 for triggers.
    ASSERT_EQ(SV_BoxEdicts(mins, maxs, list, 8, 1), 1);
    EXPECT_EQ(list[0], &ents[1]);
    ASSERT_EQ(SV_BoxEdicts(mins, maxs, list, 8, 2), 1);
    EXPECT_EQ(list[0], &ents[2]);

    Box(4, {66, 66, 32}, {-8, -8, -8}, {8, 8, 8});
    PrintCapture cap;
    // Two solids now match but there is room for one, so the query stops at the limit, returns the
    // filled count and prints a warning.
    EXPECT_EQ(SV_BoxEdicts(mins, maxs, list, 1, 1), 1);
    EXPECT_TRUE(cap.contains("SV_AreaEdicts: MAXCOUNT\n"));
}

TEST_P(World, KeptLinkedNonSolid)
{
    // Not solid but flagged: in the solid lists and box queries, clipped by filtered traces as a
    // box, skipped by point contents and raw traces.
    GameEntity *e = Box(1, {128, 128, 64}, {-16, -16, -16}, {16, 16, 16}, SOLID_NOT);
    e->svflags = 0x80;
    // The flag takes effect when the entity is linked, so the link made inside Box, before the
    // flag was set, is not enough.
    SV_LinkEdict(e);
    ASSERT_TRUE(e->areaPrev);
    GameEntity *list[4];
    const vec3_t p = {128, 128, 64};
    EXPECT_EQ(SV_BoxEdicts(p, p, list, 4, 1), 1);
    EXPECT_EQ(SV_PointContents(p), 0);
    const vec3_t start = {20, 128, 64}, end = {240, 128, 64};
    Trace raw = SV_TraceRaw(start, kZero, kZero, end, nullptr, MASK_SOLID);
    // The raw trace passes the box and ends at the far wall, which belongs to the world.
    EXPECT_EQ(raw.ent, &ents[0]);
    GameTrace out;
    SV_TraceFilter(start, nullptr, nullptr, end, nullptr, MASK_SOLID, &out, nullptr);
    EXPECT_EQ(out.ent, e);
    // The box's near face: 128 - 16 = 112.
    EXPECT_NEAR(out.endpos[0], 112, 0.1);
}

TEST_P(World, PointContentsAddsEntities)
{
    GameEntity *e = Box(1, {128, 128, 64}, {-16, -16, -16}, {16, 16, 16});
    const vec3_t inside = {128, 128, 64}, outside = {30, 30, 64}, wall = {-8, 128, 64};
    // An exact match, because the world itself is empty at this point and the box adds nothing but
    // its own contents bit.
    EXPECT_EQ(SV_PointContents(inside), CONTENTS_BOXHULL);
    EXPECT_EQ(SV_PointContents(outside), 0);
    EXPECT_EQ(SV_PointContents(wall) & CONTENTS_SOLID, CONTENTS_SOLID);
    (void)e;
}

TEST_P(World, RawTraces)
{
    GameEntity *near = Box(1, {100, 128, 64}, {-8, -8, -8}, {8, 8, 8});
    GameEntity *far = Box(2, {180, 128, 64}, {-8, -8, -8}, {8, 8, 8});
    const vec3_t start = {20, 128, 64}, end = {240, 128, 64};
    Trace t = SV_TraceRaw(start, kZero, kZero, end, nullptr, MASK_SOLID);
    EXPECT_EQ(t.ent, near);
    // The near face of the first box is at 100 - 8 = 92. The tolerance leaves room for the small
    // gap a trace keeps from the surface.
    EXPECT_NEAR(t.endpos[0], 92, 0.1);
    // The mover, what it owns and its owner are passed; trace-skip ones too unless asked for.
    near->owner = &ents[5];
    // Entity 5 is the mover and owns the near box, so the trace goes on to the far one.
    t = SV_TraceRaw(start, kZero, kZero, end, &ents[5], MASK_SOLID);
    EXPECT_EQ(t.ent, far);
    near->owner = nullptr;
    near->svflags = 0x02;
    t = SV_TraceRaw(start, kZero, kZero, end, nullptr, MASK_SOLID);
    EXPECT_EQ(t.ent, far);
    // The extra mask bit asks for entities flagged 0x02, which brings the near box back as the
    // first hit.
    t = SV_TraceRaw(start, kZero, kZero, end, nullptr, MASK_SOLID | 0x4000000);
    EXPECT_EQ(t.ent, near);

    // Starting in the solid world: fraction 0, the world, no entity tested.
    Box(3, {-8, 128, 64}, {-4, -4, -4}, {4, 4, 4});
    const vec3_t inWall = {-8, 128, 64};
    t = SV_TraceRaw(inWall, kZero, kZero, inWall, nullptr, MASK_SOLID);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.ent, &ents[0]);

    // Converted for the game: the flag bytes, the -1 word, a surface record never null.
    GameTrace g;
    // The near box still carries flag 0x02, hence the extra mask bit. Null mins and maxs trace a
    // point.
    SV_Trace(start, nullptr, nullptr, end, nullptr, MASK_SOLID | 0x4000000, &g);
    EXPECT_EQ(g.ent, near);
    EXPECT_EQ(g.reserved, -1);
    // Compared by address: a box without a surface of its own gets the shared zero record.
    EXPECT_EQ(g.surface, SV_ZeroSurface());
}

// A filter returns nonzero to accept the offered hit and 0 to have the next one offered.
int RejectAll(const GameTrace *, const float *, const float *) { return 0; }
int calls;
const GameTrace *seen;
// Counts its calls in a global, which a test must reset before each trace that uses this filter.
int AcceptSecond(const GameTrace *t, const float *, const float *)
{
    seen = t;
    return ++calls == 2;
}

TEST_P(World, FilteredTraces)
{
    // The world blocks at half way; the rejecting filter leaves the world's end at 0.99.
    Load([] {
        bsp::Spec s = bsp::Room(GetParam());
        s.world.push_back(bsp::Box({120, 0, 0}, {136, 256, 128}));
        return s;
    }());
    Box(1, {60, 128, 64}, {-8, -8, -8}, {8, 8, 8});
    Box(2, {90, 128, 64}, {-8, -8, -8}, {8, 8, 8});
    const vec3_t start = {20, 128, 64}, end = {220, 128, 64};
    GameTrace out;
    SV_TraceFilter(start, nullptr, nullptr, end, nullptr, MASK_SOLID, &out, RejectAll);
    // The fraction is 0.99 although the end point stays at the wall, so the two must not be
    // derived from each other here.
    EXPECT_FLOAT_EQ(out.fraction, 0.99f);
    EXPECT_NEAR(out.endpos[0], 120, 0.1);
    EXPECT_EQ(out.ent, &ents[0]);

    // Without a filter the nearest hit, its fraction scaled to the whole move.
    SV_TraceFilter(start, nullptr, nullptr, end, nullptr, MASK_SOLID, &out, nullptr);
    EXPECT_EQ(out.ent, &ents[1]);
    // The first box's face is at 60 - 8 = 52, so the move covers 32 of 200 units, or 0.16.
    // Measured against the shortened move to the wall it would be 0.32.
    EXPECT_NEAR(out.fraction, (52.0 - 20) / 200, 1e-3);

    calls = 0;
    SV_TraceFilter(start, nullptr, nullptr, end, nullptr, MASK_SOLID, &out, AcceptSecond);
    // Hits are offered nearest first, so the second call sees entity 2.
    EXPECT_EQ(out.ent, &ents[2]);
    EXPECT_EQ(calls, 2);

    char text[1024] = {};
    // One byte less than the buffer, so the last zero remains and the text is terminated for
    // strstr.
    FILE *f = fmemopen(text, sizeof(text) - 1, "w");
    SV_PrintLastFilteredTrace(f);
    // Closing flushes the stream, so the text can be read only after this.
    fclose(f);
    // The printed mask is MASK_SOLID in hex, and the null mover shows as -1. Both boxes were hit
    // and both were offered to the filter.
    EXPECT_NE(strstr(text, " last filtered trace: passent -1, mask 02000001, world fraction 0.500, 2 hits, 2 offered, "
                           "returned to the game\n"),
              nullptr)
        << text;
    // Entity 2's face is at 90 - 8 = 82, and (82 - 20) / 200 = 0.310.
    EXPECT_NE(strstr(text, "  offered entity 2: solid 2 svflags 0 model 0 owner -1 marrow 0 client 0 fraction 0.310 "
                           "accepted\n"),
              nullptr)
        << text;
}

TEST(WorldHits, CompareOrder)
{
    // Mirrors the record the comparison reads through an untyped pointer: a trace followed by its
    // scaled fraction. The order and types of these members must match what that function expects.
    struct Hit {
        Trace t;
        float scaled;
    } a{}, b{};
    a.scaled = 0.25f;
    b.scaled = 0.5f;
    EXPECT_EQ(SV_CompareTraceHits(&a, &b), -1);
    EXPECT_EQ(SV_CompareTraceHits(&b, &a), 1);
    EXPECT_EQ(SV_CompareTraceHits(&a, &a), 0);
}

TEST_P(World, ManyClustersFallBackToTheHeadNode)
{
    bsp::Spec spec = bsp::Room(GetParam());
    for (int x = 0; x < 6; x++)  // pillars cut the room into many open leaves, one cluster each
        for (int y = 0; y < 6; y++)
            spec.world.push_back(bsp::Box({16.f + 40 * x, 16.f + 40 * y, 0}, {24.f + 40 * x, 24.f + 40 * y, 128}));
    Load(spec);
    // Spans 1 to 255 on x and y and so touches the leaves between the 36 pillars, more clusters
    // than an entity can store. A count of -1 then means that headnode is to be used instead.
    GameEntity *e = Box(1, {128, 128, 64}, {-127, -127, -60}, {127, 127, 60});
    EXPECT_EQ(e->clusterCount, -1);
    EXPECT_EQ(e->headnode, 0);  // the whole room lies under the root
    // Sits in the corner before the first pillar at 16, so its few clusters fit in the list.
    GameEntity *small = Box(2, {4, 4, 64}, {-1, -1, -1}, {1, 1, 1});
    EXPECT_GE(small->clusterCount, 0);
}

TEST_P(World, Visibility)
{
    Load(bsp::TwoAreas(GetParam()));
    const vec3_t a = {128, 128, 64}, b = {128 + 320, 128, 64};
    CM_SetAreaPortalState(0, 0);
    // A closed portal between the two areas blocks sight, and opening it is the sole change before
    // the next check.
    EXPECT_EQ(SV_PointsVisible(a, b, 0), 0);
    CM_SetAreaPortalState(0, 1);
    EXPECT_EQ(SV_PointsVisible(a, b, 0), 1);
    EXPECT_EQ(SV_PointsVisible(a, b, 1), 1);
    const vec3_t solid = {-8, 128, 64};
    // The second point lies inside the wall, where nothing is visible even with the portal open.
    EXPECT_EQ(SV_PointsVisible(a, solid, 0), 0);
}

TEST_P(World, TraceTestCommand)
{
    PrintCapture cap;
    // The handler is called directly and reads its arguments from the tokenizer, so each case
    // tokenizes first. Two coordinates are one too few.
    Cmd_TokenizeString("sv_tracetest 128 128", false);
    SV_TraceTest_f();
    EXPECT_TRUE(cap.contains("usage: sv_tracetest <x> <y> <z>\n"));
    cap.clear();
    Cmd_TokenizeString("sv_tracetest 128 128 24", false);
    SV_TraceTest_f();
    EXPECT_TRUE(cap.contains("  position z 23.750: allsolid 1 startsolid 1\n")) << cap.text();
    EXPECT_TRUE(cap.contains("  position z 24.125: allsolid 0 startsolid 0\n")) << cap.text();
    // The sweep covers 104 units, from 64 down to -40. The box reaches 24 below its origin and
    // stops 1/32 above the floor at z = 24.03125, so (64 - 24.03125) / 104 = 0.38431. The point
    // sweep stops at 0.03125, giving 0.61508.
    EXPECT_TRUE(cap.contains("  box sweep down from z 64.000: fraction 0.38431 end z 24.03125 normal (0.00 0.00 1.00) "
                             "allsolid 0 startsolid 0\n"))
        << cap.text();
    EXPECT_TRUE(cap.contains("  point sweep down from z 64.000: fraction 0.61508 end z 0.03125 startsolid 0\n"))
        << cap.text();
    cap.clear();
    // The two extra numbers are a count and a step along x: 2 positions 8 apart, at 100 and 108.
    Cmd_TokenizeString("sv_tracetest 100 128 30 2 8", false);
    SV_TraceTest_f();
    EXPECT_TRUE(cap.contains("  x 100.000: pos(z) 0 pos(z-0.5) 0 sweep end z 24.031\n")) << cap.text();
    EXPECT_TRUE(cap.contains("  x 108.000: ")) << cap.text();
    cap.clear();
    Box(1, {128, 128, 24}, {-8, -8, -8}, {8, 8, 8});
    Cmd_TokenizeString("sv_tracetest 128 128 24 ents", false);
    SV_TraceTest_f();
    // The absolute box includes the one unit margin: 128 - 8 - 1 = 119 on x and 24 + 8 + 1 = 33 on
    // z.
    EXPECT_TRUE(cap.contains("  solid ent 1: solid 2 svflags 0 clipmask 0 model 0 owner -1 origin (128.000 128.000 "
                             "24.000) abs (119.000 119.000 15.000)-(137.000 137.000 33.000)\n"))
        << cap.text();
}

TEST(WorldContent, BaselineContent)
{
    EntityState s{};
    EXPECT_EQ(SV_EntityHasContent(&s), 0);
    s.sound = 3;
    EXPECT_EQ(SV_EntityHasContent(&s), 1);
    // Cleared again, so that the sound set above cannot count as content for the checks on the
    // shorts.
    s = EntityState{};
    s.effectShorts[1] = 5;  // not the first of its group
    EXPECT_EQ(SV_EntityHasContent(&s), 0);
    s.effectShorts[9] = 1;
    EXPECT_EQ(SV_EntityHasContent(&s), 1);
}

}  // namespace

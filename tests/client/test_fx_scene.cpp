// Decals and the scene lists: the fit on a ledge and in the air, growth, decals that leave with
// their brush entity, the ring's size, full lists, and chains with their boxes, weights, model
// heads and the relink after the steps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/effects/fx_particle.h"
#include "core/collision/cmodel.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "tools/writers/bsp_builder.h"
#include "support/fx_standin.h"

namespace {

// The tests place decals and particles, run frames with FrameAt and read the two lists a frame
// leaves behind: single quads, with decals ahead of loose particles, and chains, which link the
// quads of one primitive of a running effect. The lists hold pointers to the live quads, so tests
// compare addresses and can watch a quad change over later frames. The fixture loads a small map
// because fitting a decal traces against the world. Chain tests open a slot with OpenStandInSlot
// and hang particles on it with Own, in the order the chain should have.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

const float OFF = 0.03125f;  // where a trace leaves an impact: just off the surface
const int BRUSH_ENTITY = 5;

// Kept at file scope so that it outlives the slots opened with it.
FxEffectDef scene_def;

struct FxScene : FxFixture {
    void SetUp() override
    {
        FxFixture::SetUp();
        // The builders' room (inside 0..256, 0..256, 0..128) with a pillar whose top is a ledge
        // 2 units wide (x 100..102) at z 64.
        bsp::Spec spec = bsp::Room();
        // The pillar stands inside the room, so a decal at x 101 has only one unit of ledge on
        // either side, while one at x 128 lies on open floor.
        spec.world.push_back(bsp::Box({100, 0, 0}, {102, 256, 64}));
        std::string file = bsp::Build(spec);
        unsigned sum = 0;
        CM_LoadMapFromMemory("maps/fxscene.bsp", file.data(), (int)file.size(), &sum);
        cl.frame.num_entities = 0;
        cl.frame.serverframe = 7;
    }
    void TearDown() override
    {
        // The ring test lowers this limit. It is put back before the decals are cleared, the same
        // order that test uses, so the next test starts with an empty ring of full size.
        Cvar_Set("cl_max_quads", "1024");
        FX_ClearDecals();
        FxFixture::TearDown();
    }
    // An impact on the world that FX_AddDecal accepts; tests change single fields to get a refusal
    // or an entity hit. The leaf is only a mark that must turn up again in the quad.
    static FxImpact Floor(float x, float y, float z = OFF)
    {
        FxImpact impact = {};
        VectorSet(impact.origin, x, y, z);
        VectorSet(impact.normal, 0, 0, 1);
        impact.leaf = 3;
        return impact;
    }
    // Copies the pointers but not the quads, so a quad taken from here shows what later frames do
    // to it.
    static std::vector<FxSceneQuad *> Quads()
    {
        FxSceneQuad **list;
        int n = FX_GetSceneQuads(&list);
        return std::vector<FxSceneQuad *>(list, list + n);
    }
    static std::vector<FxSceneChain *> Chains()
    {
        FxSceneChain **list;
        int n = FX_GetSceneChains(&list);
        return std::vector<FxSceneChain *>(list, list + n);
    }
    // The particle is loose, belonging to no effect, and so goes to the quad list unless Own gives
    // it to a slot. The life is in milliseconds.
    static FxParticle *Sprite(float x, float y, float z, float w = 4, float h = 4, float lifeMs = 10000)
    {
        FxParticleSpawn spawn;
        FX_InitParticleSpawn(&spawn);
        spawn.sprite = 0;
        spawn.width = w;
        spawn.height = h;
        spawn.life = lifeMs;
        const vec3_t at = {x, y, z};
        return FX_NewParticle(at, &spawn);
    }
    static FxParticle *Model(void)
    {
        FxParticle *p = FX_AllocParticle();
        p->kind = FXP_MODEL;
        FX_SetParticleLife(p, 10);
        return p;
    }
    // Appends the particle to a running effect's primitive list, as an emitter does.
    static FxParticle *Own(FxParticle *p, int slot, int primitive)
    {
        p->slot = slot;
        p->primitive = primitive;
        // The particle becomes the tail, and -1 marks the end of the list, so this must be set
        // before it is linked in.
        p->nextInPrimitive = -1;
        // The link is the place that holds the next index: first the slot's own head, then the
        // last particle's nextInPrimitive. An empty list and a filled one are thus handled alike,
        // and particles stay in the order they were added, which decides who is the head of the
        // chain.
        int *link = FX_SlotFirstParticle(slot, primitive);
        while (*link >= 0)
            link = &FX_ParticleAt(*link)->nextInPrimitive;
        *link = FX_ParticleIndex(p);
        (*FX_SlotLiveParticles(slot, primitive))++;
        return p;
    }
};

}  // namespace

TEST_F(FxScene, FitShrinksOnALedgeAndGoesNegativeInTheAir)
{
    struct Case {
        const char *what;
        FxImpact impact;
        float size, expect;
    } cases[] = {
        {"size 3 is never fitted", Floor(128, 128, 100), 3, 3},
        {"3.5 on the 2-unit ledge: 0.2 of it reaches", Floor(101, 128, 64 + OFF), 3.5f, 0.7f},
        {"a wide floor keeps its size", Floor(128, 128), 8, 8},
        // Every trace misses in the air: the factor -0.1 stands and the decal is still placed.
        {"in the air", Floor(128, 128, 100), 3.5f, -0.35f},
    };
    for (const Case &c : cases) {
        // Each case must see its own decal alone, since the quad count is expected to be 1.
        FX_ClearDecals();
        // The alpha of 300 is out of range on purpose, for the clamp checked below. The end size
        // of -1 with no duration means the decal does not grow.
        FX_AddDecal(&c.impact, "decals/mark", 10, 20, 30, 300.0f, c.size, -1, 0, 0, 0);
        std::vector<FxSceneQuad *> quads;
        FrameAt(cl.time + 17);
        quads = Quads();
        ASSERT_EQ(quads.size(), 1u) << c.what;
        // On the ledge 3.5 * 0.2 = 0.7, and in the air 3.5 * -0.1 = -0.35. The size of 3 is also
        // placed in the air but comes through unchanged.
        EXPECT_NEAR(quads[0]->extent[0], c.expect, 1e-5f) << c.what;
        EXPECT_EQ(quads[0]->extent[0], quads[0]->extent[1]) << c.what;
    }
    // The loop clears only at its start, so the decal of the last case is still there for the
    // fields that do not depend on the fit.
    FxSceneQuad *q = Quads()[0];
    EXPECT_STREQ(q->sprite, "decals/mark");
    EXPECT_EQ(q->flags, 0x015A);
    EXPECT_EQ(q->rgba[3], 255);  // alpha clamped
    EXPECT_EQ(q->leaf, 3);
    EXPECT_EQ(q->minusOne, -1);
    const vec3_t down = {0, 0, -1};
    // The stored direction points into the surface, opposite to the impact's normal of (0, 0, 1).
    EXPECT_EQ(q->extra, FX_DirIndex(down));
}

TEST_F(FxScene, RefusedImpactsPlaceNothing)
{
    FxImpact sky = Floor(128, 128);
    sky.surfaceFlags = 0x04;
    FxImpact kind1 = Floor(128, 128), entityWrongMaterial = Floor(128, 128);
    kind1.kind = 1;
    entityWrongMaterial.kind = 2;
    // The material decides here: DecalOnABrushEntity places a decal with the same kind and
    // material 37.
    entityWrongMaterial.material = 36;
    FX_AddDecal(&sky, "decals/mark", 255, 255, 255, 255, 2, -1, 0, 0, 0);
    FX_AddDecal(&kind1, "decals/mark", 255, 255, 255, 255, 2, -1, 0, 0, 0);
    FX_AddDecal(&entityWrongMaterial, "decals/mark", 255, 255, 255, 255, 2, -1, 0, 0, 0);
    FxImpact floor = Floor(128, 128);
    FX_AddDecal(&floor, "", 255, 255, 255, 255, 2, -1, 0, 0, 0);
    // All the calls share one frame, so a count of 0 covers them together.
    FrameAt(cl.time + 17);
    EXPECT_EQ(FX_SceneQuadCount(), 0);
}

TEST_F(FxScene, GrowingDecalFollowsItsCurveAndStops)
{
    // Half of the duration gives half of the way: 8 + (16 - 8) * 0.5 = 12. At an age of 3 the
    // duration of 1 is long over and the end size holds.
    EXPECT_FLOAT_EQ(FX_DecalSize(8, 16, 0, 1, 0.5f), 12);
    EXPECT_FLOAT_EQ(FX_DecalSize(8, 16, 0, 1, 3), 16);
    EXPECT_FLOAT_EQ(FX_DecalSize(8, 16, 0, 0, 3), 8);  // no duration keeps the start
    FxImpact floor = Floor(128, 128);
    FX_AddDecal(&floor, "decals/grow", 255, 255, 255, 255, 8, 16, 0, 1, 0);
    // No time has passed since the decal was placed, so it still has its start size.
    FrameAt(10000);
    FxSceneQuad *q = Quads().at(0);
    EXPECT_EQ(q->extent[0], 8);
    FrameAt(10500 + 17);  // the last step of this frame runs at half a second
    EXPECT_NEAR(q->extent[0], 12, 0.1f);
    // Runs on to 2 s after the start, twice the duration, to show that growth ends at exactly 16
    // and does not overshoot.
    for (int t = 10600; t <= 12000; t += 100)
        FrameAt(t);
    EXPECT_EQ(q->extent[0], 16);
    EXPECT_EQ(q->extent[1], 16);
}

TEST_F(FxScene, DecalOnABrushEntityLeavesWithIt)
{
    ClientEntity *cent = CL_GetClientEntity(BRUSH_ENTITY);
    ASSERT_NE(cent, nullptr);
    // Marks the entity as part of the current frame, which its decal needs to stay.
    cent->serverframe = cl.frame.serverframe;
    FxImpact hit = Floor(128, 128);
    hit.kind = 2;
    hit.material = 37;
    hit.entity = BRUSH_ENTITY;
    FX_AddDecal(&hit, "decals/door", 255, 255, 255, 255, 2, -1, 0, 0, 0);
    FrameAt(10017);
    // A second frame shows that the decal lasts as long as the entity does, not just for its first
    // frame.
    FrameAt(10034);
    EXPECT_EQ(FX_SceneQuadCount(), 1);
    cent->serverframe = cl.frame.serverframe - 1;  // not in this frame
    FrameAt(10051);
    // The count is read after another frame, so that a removal made during the one before shows in
    // the list.
    FrameAt(10068);
    EXPECT_EQ(FX_SceneQuadCount(), 0);
    // The client entity outlives this test, so the mark is taken off again.
    cent->serverframe = 0;
}

TEST_F(FxScene, RingOfTwoKeepsTheLastTwoDecals)
{
    Cvar_Set("cl_max_quads", "2");
    // The new limit is set before the clear, so the decals below go into an empty ring of two.
    FX_ClearDecals();
    FxImpact floor = Floor(128, 128);
    for (const char *name : {"first", "second", "third"})
        FX_AddDecal(&floor, name, 255, 255, 255, 255, 2, -1, 0, 0, 0);
    FrameAt(10017);
    std::vector<FxSceneQuad *> quads = Quads();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_STREQ(quads[0]->sprite, "third");  // ring order: the third took slot 0
    EXPECT_STREQ(quads[1]->sprite, "second");
}

TEST_F(FxScene, QuadListHoldsDecalsFirstAndStopsAt1024)
{
    FxImpact floor = Floor(128, 128);
    // With 1000 decals listed first, 1024 - 1000 = 24 places are left for the 30 loose particles,
    // which fill them in the order they were made.
    for (int i = 0; i < 1000; i++)
        FX_AddDecal(&floor, "decals/many", 255, 255, 255, 255, 2, -1, 0, 0, 0);
    std::vector<FxParticle *> loose;
    for (int i = 0; i < 30; i++)
        loose.push_back(Sprite(10, 10, (float)i));
    FrameAt(10017);
    std::vector<FxSceneQuad *> quads = Quads();
    ASSERT_EQ(quads.size(), 1024u);
    EXPECT_STREQ(quads[999]->sprite, "decals/many");
    EXPECT_EQ(quads[1000], &loose[0]->quad);
    EXPECT_EQ(quads[1023], &loose[23]->quad);  // the 1025th (loose[24]) is not listed
    FxSceneQuad extra = {};
    // A full list answers 0 and takes nothing more.
    EXPECT_EQ(FX_AddSceneQuad(&extra), 0);
}

TEST_F(FxScene, LooseOneFrameParticleIsDrawnOnceThenFreed)
{
    FxParticle *p = Sprite(10, 10, 10);
    p->oneFrame = 1;
    FrameAt(10017);
    ASSERT_EQ(FX_SceneQuadCount(), 1);
    EXPECT_EQ(Quads()[0], &p->quad);
    FrameAt(10034);
    EXPECT_EQ(FX_SceneQuadCount(), 0);
    // The particle is back in the pool, not merely left out of the list.
    EXPECT_EQ(FX_CountParticles().live, 0);
}

TEST_F(FxScene, ChainCarriesBoxWeightAndCount)
{
    int slot = OpenStandInSlot(&scene_def);
    ASSERT_GE(slot, 0);
    Own(Sprite(0, 0, 0, 4, 4), slot, 0);                             // 16
    const vec3_t a = {10, 0, 0}, b = {10, 20, 0};
    // The line is 20 units long and 2 wide but adds only 10 to the weight, a quarter of its area.
    Own(FX_NewLineParticle(a, b, 0, 2, 255, 255, 255, 255, 10000, 0, 0), slot, 0);  // 2 x 5
    FxParticleSpawn flat;
    FX_InitParticleSpawn(&flat);
    flat.sprite = 0;
    flat.width = flat.height = 4;
    flat.life = 10000;
    flat.flat = 1;
    const vec3_t low = {0, 0, -5};
    Own(FX_NewParticle(low, &flat), slot, 0);                        // oriented: 16 / 2
    // Its area of 10000 would swamp the expected 34 if it were counted. It still belongs to the
    // chain, being one of the 4 in the count.
    Own(Sprite(5, 5, 5, 100, 100, 40), slot, 0);                     // dies within 0.05 s: no weight
    FxParticle *bare = Own(FX_AllocParticle(), slot, 0);             // no sprite: skipped
    FX_SetParticleLife(bare, 10);
    bare->kind = FXP_TIMER;
    FrameAt(10000);
    std::vector<FxSceneChain *> chains = Chains();
    ASSERT_EQ(chains.size(), 1u);
    const FxSceneChain *c = chains[0];
    EXPECT_EQ(c->count, 4);
    EXPECT_FLOAT_EQ(c->weight, 16 + 10 + 8);
    // The box is taken from positions, not from sizes: the sprite at 0 is 4 wide, yet the minimum
    // stays at 0. Both ends of the line count, which gives 10 and 20, and the short-lived sprite
    // at z 5 sets the top.
    EXPECT_EQ(c->mins[0], 0);
    EXPECT_EQ(c->mins[2], -5);
    EXPECT_EQ(c->maxs[0], 10);
    EXPECT_EQ(c->maxs[1], 20);
    EXPECT_EQ(c->maxs[2], 5);
    EXPECT_EQ(c->effect, FX_SlotRecord(slot));
    int linked = 0;
    // Walks the links themselves, since the count alone would not show a broken or overlong chain.
    for (FxSceneQuad *q = c->first; q; q = q->next)
        linked++;
    EXPECT_EQ(linked, 4);
    FX_ClearPool();
}

TEST_F(FxScene, ModelHeadBuildsNoChainAndTheChainListStopsAt256)
{
    int modelFirst = OpenStandInSlot(&scene_def);
    // The model is the head of this list, so the two sprites behind it get no chain. In the second
    // effect the model comes later and is merely skipped, leaving a count of 2.
    Own(Model(), modelFirst, 0);
    Own(Sprite(1, 1, 1), modelFirst, 0);
    Own(Sprite(2, 2, 2), modelFirst, 0);
    int modelSecond = OpenStandInSlot(&scene_def);
    Own(Sprite(1, 1, 1), modelSecond, 0);
    Own(Model(), modelSecond, 0);
    Own(Sprite(2, 2, 2), modelSecond, 0);
    FrameAt(10000);
    std::vector<FxSceneChain *> chains = Chains();
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0]->effect, FX_SlotRecord(modelSecond));
    EXPECT_EQ(chains[0]->count, 2);
    int stats[2];
    // Taking the counters also resets them, so the chain of the first frame does not add to the
    // 261 expected below.
    FX_TakeSceneCounters(stats);

    // 26 more effects of 10 primitives: 261 chains built, 256 listed.
    for (int e = 0; e < 26; e++) {
        int slot = OpenStandInSlot(&scene_def);
        ASSERT_GE(slot, 0);
        for (int prim = 0; prim < FX_MAX_PRIMITIVES; prim++)
            Own(Sprite((float)e, (float)prim, 0), slot, prim);
    }
    FrameAt(10017);
    // The limit cuts the list but not the counters: 1 + 26 * 10 = 261 chains are built, and the
    // quads in the unlisted ones are counted too.
    EXPECT_EQ(FX_SceneChainCount(), 256);
    FX_TakeSceneCounters(stats);
    EXPECT_EQ(stats[0], 261);
    EXPECT_EQ(stats[1], 2 + 260);
    FX_ClearPool();
}

TEST_F(FxScene, RefreshMovesQuadsAndSkipsTheDead)
{
    int slot = OpenStandInSlot(&scene_def);
    FxParticle *moving = Own(Sprite(0, 0, 0), slot, 0);
    // At 60 units a second, three steps of 1/60 s move it 3 units.
    VectorSet(moving->velocity, 60, 0, 0);
    // A life of 20 ms lets it into the first frame's chain but ends within the 50 ms of the next.
    FxParticle *dying = Own(Sprite(0, 10, 0, 4, 4, 20), slot, 0);
    FxParticle *last = Own(Sprite(0, 20, 0), slot, 0);
    FrameAt(10000);
    ASSERT_EQ(FX_SceneChainCount(), 1);
    FxSceneChain *c = Chains()[0];
    EXPECT_EQ(c->first->next, &dying->quad);
    FrameAt(10050);  // three steps: the moving one went 3 units, the dying one died
    EXPECT_EQ(c->first, &moving->quad);
    EXPECT_NEAR(moving->quad.origin[0], 3, 1e-3f);
    // The relink joins the living neighbours directly, passing over the dead particle between
    // them, and the last one must end the list with a null.
    EXPECT_EQ(moving->quad.next, &last->quad);
    EXPECT_EQ(last->quad.next, nullptr);
    EXPECT_EQ(c->count, 3);  // the build's values stay
    FX_ClearPool();
}

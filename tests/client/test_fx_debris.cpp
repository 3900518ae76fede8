// Debris: the ring and its next index, the on-screen limit and its visit order, the parts a
// chunk shows, bounces that stop, surfaces that remove, paper flutter and frozen effects.
#include <gtest/gtest.h>

#include <cstring>

#include "client/effects/fx_debris.h"
#include "client/view.h"
#include "core/collision/cmodel.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "fx_marrow_fake.h"
#include "tools/writers/bsp_builder.h"

namespace {

// Drives the debris ring through FX_AddDebris, FX_RunDebris and FX_DrawDebris, then looks at the
// slots themselves to see what was kept, moved or removed. Ring sizes and empties it, Piece adds
// one chunk and LoadRoom supplies a floor to hit. The ring, the cvars and the client's frame are
// globals shared by the tests, so the size and the on-screen limit are put back in TearDown. Model
// checks go through FxFakeModels, which has to be alive while pieces are added and drawn.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

const int NO_MODEL = 30;  // a chunk type past the table: no model
const vec3_t kZero = {0, 0, 0};

struct FxDebrisTest : FxFixture {
    // The clear follows the cvar writes because the ring takes its size only at a clear; the other
    // way round, the next test would inherit this one's ring.
    void TearDown() override
    {
        Cvar_Set("cl_max_debris", "512");
        Cvar_Set("fx_maxdebrisonscreen", "64");
        FX_ClearDebris();
        FxFixture::TearDown();
    }
    // Setting the cvar alone changes nothing until the clear, which also starts the next index at
    // 0, so pieces added afterwards fill slots 0, 1, 2 in order.
    void Ring(const char *size)
    {
        Cvar_Set("cl_max_debris", size);
        FX_ClearDebris();
    }
    // Returns the ring's own slot, so a test can change its part, skin or flutter before the next
    // run or draw. The result is null while effects are frozen.
    FxDebris *Piece(int type, float x, float y = 128, float z = 64, const float *velocity = kZero)
    {
        const vec3_t at = {x, y, z};
        return FX_AddDebris(type, at, kZero, velocity, kZero, 0, 0);
    }
    // The flags go on the surface the pieces fall onto. With no entities in the current frame, the
    // map is all there is to collide with.
    void LoadRoom(int floorFlags)
    {
        bsp::Spec spec = bsp::Room();
        spec.world[0].surfFlags = floorFlags;
        std::string file = bsp::Build(spec);
        unsigned sum = 0;
        CM_LoadMapFromMemory("maps/fxd.bsp", file.data(), (int)file.size(), &sum);
        cl.frame.num_entities = 0;
    }
};

}  // namespace

TEST_F(FxDebrisTest, RingOverwritesTheNextSlotAndTakesItsSizeAtClear)
{
    Ring("4");
    for (int i = 1; i <= 6; i++)
        ASSERT_TRUE(Piece(NO_MODEL, (float)i));
    // Pieces 1 to 4 fill slots 0 to 3, then 5 and 6 replace 1 and 2. The next index is then 6 mod
    // 4 = 2.
    const float expected[4] = {5, 6, 3, 4};
    for (int slot = 0; slot < 4; slot++)
        EXPECT_EQ(FX_DebrisAt(slot)->origin[0], expected[slot]) << slot;
    EXPECT_EQ(FX_DebrisNextIndex(), 2);
    EXPECT_FALSE(FX_DebrisValid(4));

    // Sizes are clamped at both ends. The ring of one left by -3 stays for the rest of the test,
    // which is why the emitter piece is found in slot 0.
    Ring("99999");
    EXPECT_EQ(FX_DebrisRingSize(), FX_MAX_DEBRIS);
    Ring("-3");
    EXPECT_EQ(FX_DebrisRingSize(), 1);

    // Emitter debris: chunk type -1, gravity from the acceleration, material 0 for colliding records.
    FxParticleRecord record{};
    record.flags = 0x10;
    const vec3_t accel = {0, 0, -300};
    FX_AddEmitterDebris(nullptr, &record, kZero, kZero, kZero, kZero, accel, 0.5f);
    const FxDebris *d = FX_DebrisAt(0);
    EXPECT_EQ(d->chunkType, -1);
    EXPECT_EQ(d->gravity, -300);
    EXPECT_EQ(d->material, 0);
    EXPECT_EQ(d->scale, 0.5f);
    EXPECT_EQ(Piece(NO_MODEL, 0)->material, 0);
    const vec3_t at = {0, 0, 0};
    // The last argument is not stored as given: 9 comes out as 1, while the 0 passed by Piece
    // stays 0.
    EXPECT_EQ(FX_AddDebris(NO_MODEL, at, at, at, at, 0, 9)->material, 1);
}

TEST_F(FxDebrisTest, OnScreenLimitKeepsTheOldestAndTheNewest)
{
    FxFakeModels inactive(false);
    Ring("3");
    // A limit of 1 still leaves two pieces, slot 0 and slot 2. Drawing frees the middle one for
    // good instead of just skipping it.
    Cvar_Set("fx_maxdebrisonscreen", "1");
    for (int i = 1; i <= 3; i++)
        Piece(NO_MODEL, (float)i);
    r_numentities = 0;
    FX_DrawDebris();
    EXPECT_EQ(r_numentities, 2);  // the interim stand-ins
    EXPECT_TRUE(FX_DebrisValid(0));
    EXPECT_FALSE(FX_DebrisValid(1));
    EXPECT_TRUE(FX_DebrisValid(2));
    EXPECT_EQ(r_entities[1].origin[0], 3);
}

TEST_F(FxDebrisTest, ChunkInstancesShowTheListedPartAndSkin)
{
    FxFakeModels fake;
    // Parts are picked by sorted name, not by file order. Part 1 of R1, r2, r3 is r2, which stands
    // third in this list, and the recorded calls count from 1, hence "part 3".
    fake.sys.partsByFile["marrow/objects/generic/chunks_rock/ROCK_SM.mrl"] = {"r3", "R1", "r2"};
    fake.sys.partsByFile["marrow/objects/generic/chunks_glass/GLASS_SM.mrl"] = {"g1", "g2", "g3"};
    struct Case {
        int type, part;
        const char *skin;
        std::vector<std::string> calls;
    } cases[] = {
        {7, 1, nullptr, {"all 0", "part 3"}},           // the second of R1, r2, r3
        {7, 4, nullptr, {"all 0"}},                     // past the part count: every part off
        {1, 0, "glass", {"skin 1 7", "all 0", "part 1"}},
        {18, 2, nullptr, {}},                           // one part: the whole model
    };
    for (const Case &c : cases) {
        Ring("8");
        FxDebris *d = Piece(c.type, 10);
        // Replaces whatever the add chose, before the first draw, so that the expected calls are
        // fixed.
        d->part = c.part;
        d->skin = c.skin;
        r_numentities = 0;
        FX_DrawDebris();
        ASSERT_TRUE(d->instance) << c.type;
        auto *inst = static_cast<FxFakeInst *>(d->instance->instance);
        EXPECT_EQ(inst->calls, c.calls) << c.type << " part " << c.part;
        EXPECT_EQ(inst->scale, 1);
        ASSERT_EQ(r_numentities, 1);
        EXPECT_EQ(r_entities[0].render_flags, 0x10400000);

        // Reused on the next frame; replaced when the system lost it.
        FX_DrawDebris();
        EXPECT_EQ(d->instance->instance, inst);
        inst->destroyed = true;
        FX_DrawDebris();
        EXPECT_NE(d->instance->instance, inst);
    }
}

TEST_F(FxDebrisTest, BouncesStopDeadAndSkyRemoves)
{
    // The 22.4 left of the fall is within 29 in both of the first two rows, so the sideways speed
    // decides: 50 keeps the piece moving and 0 lets it rest.
    struct Case {
        int floorFlags;
        float vx;
        bool active, atRest;
        float vz;
    } cases[] = {
        {0, 50, true, false, 22.4f},  // 40 down at bounce 0.7 leaves at 22.4
        {0, 0, true, true, 0},        // every component within 29: stopped
        {0x04, 0, false, false, 0},   // sky
        {0x80, 50, false, false, 0},
    };
    for (const Case &c : cases) {
        LoadRoom(c.floorFlags);
        Ring("8");
        const vec3_t v = {c.vx, 0, -40};
        // At 40 down, one step of 1/60 s covers about 0.67, more than the 0.3 to the floor, so a
        // single run is enough to hit.
        FxDebris *d = Piece(NO_MODEL, 128, 128, 0.3f, v);
        d->angularVelocity[1] = 100;
        FX_RunDebris(1.0f / 60);
        EXPECT_EQ(d->active != 0, c.active) << c.floorFlags << " " << c.vx;
        if (!c.active)
            continue;
        EXPECT_EQ(d->atRest != 0, c.atRest);
        EXPECT_NEAR(d->velocity[2], c.vz, 1e-3);
        EXPECT_EQ(d->angularVelocity[1], c.atRest ? 0 : 90);
    }
}

TEST_F(FxDebrisTest, SlowPaperVanishesAndFrozenEffectsMakeNone)
{
    LoadRoom(0);
    Ring("8");
    const vec3_t slow = {0.5f, 0, 0}, rising = {30, 0, 10};
    FxDebris *a = Piece(NO_MODEL, 100, 128, 64, slow), *b = Piece(NO_MODEL, 140, 128, 64, rising);
    a->flutter = b->flutter = 1;
    FX_RunDebris(1.0f / 60);
    EXPECT_FALSE(a->active);
    EXPECT_TRUE(b->active);
    EXPECT_EQ(b->flutterState, 1);

    Cvar_Set("cl_freezequads", "1");
    EXPECT_EQ(Piece(NO_MODEL, 1), nullptr);
    // The null record must never be read: the freeze check has to come first. The index stays at
    // 2, from the two pieces added above.
    FX_AddEmitterDebris(nullptr, nullptr, kZero, kZero, kZero, kZero, kZero, 1);
    EXPECT_EQ(FX_DebrisNextIndex(), 2);
}

TEST_F(FxDebrisTest, MediaRegistrationLoadsTheCommonChunksOnceUntilTheNextClear)
{
    FxFakeModels fake;
    // The fake keeps one object per load in request order, so a repeated load shows up as a longer
    // list.
    auto requested = [&] {
        std::vector<std::string> paths;
        for (const auto &object : fake.sys.objects)
            paths.push_back(object->path);
        return paths;
    };
    const std::vector<std::string> common = {"marrow/objects/generic/chunks_rock/ROCK_SM.mrl",
                                             "marrow/objects/generic/chunks_rock/ROCK_TINY.mrl",
                                             "marrow/items/projectiles/SHELL.mrl"};
    FX_RegisterMedia();
    EXPECT_EQ(requested(), common);
    for (int type : {7, 10, 18}) {
        FxDebris *d = Piece(type, 10);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d->model, nullptr) << type;
    }
    EXPECT_EQ(requested(), common);  // already tried: no request in play
    // Type 8 needs a file outside the common three, so it is loaded on first use, making four.
    Piece(8, 10);
    EXPECT_EQ(requested().size(), 4u);

    // The next clear forgets what was tried: a model system that lost its objects loads them again.
    for (const auto &object : fake.sys.objects)
        fake.sys.lost.insert(object.get());
    FX_PreloadDebrisModels();
    // Losing the objects is not enough to load them again; the record of what was tried still
    // holds until the clear.
    EXPECT_EQ(requested().size(), 4u);
    FX_ClearDebris();
    FX_PreloadDebrisModels();
    // Four earlier requests plus the three common ones; type 8's file is not preloaded.
    EXPECT_EQ(requested().size(), 7u);
}

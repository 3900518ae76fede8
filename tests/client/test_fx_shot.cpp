// Shots, pellets and impact types: the bytes each reads, where bullets start, the pellets left
// to draw, surface checks by style and material, decals placed and the shot sounds.
#include <gtest/gtest.h>

#include "fx_tent_fixture.h"

namespace {

// Registration happens while static objects are initialised, before any test runs. Googletest
// takes ownership of the environment and deletes it itself, so nothing here may free it.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

const int MATERIAL_WOOD = 15;
const int EFFECT = 7;

// Replaces effect 7 with a handmade definition holding one emitter that spawns once, so a test can
// tell from the number of active pool slots whether a muzzle effect was started: 1 or 0.
struct FxShot : FxTentFixture {
    void SetUp() override
    {
        FxTentFixture::SetUp();
        FX_ClearPool();
        FxEffectDef *def = FX_EffectById(EFFECT);
        // Whatever the effect table held for this id is wiped first, so the fields not set below
        // are zero and not left from another effect.
        memset(def, 0, sizeof(*def));
        Com_strlcpy(def->name, "muzzle", sizeof(def->name));
        def->loaded = 1;
        def->image.count = 1;
        FxPrimitive &e = def->image.primitives[0];
        e.type = FX_PRIM_EMITTER;
        e.emitter.interval = {1, 1};
        e.emitter.duration = {1, 1};
        e.emitter.count = 1;
    }
    void TearDown() override
    {
        // The effect table outlives the test, so the handmade definition is removed before the
        // base fixture is torn down.
        memset(FX_EffectById(EFFECT), 0, sizeof(FxEffectDef));
        FX_ClearPool();
        FxTentFixture::TearDown();
    }
};

}  // namespace

TEST_F(FxShot, SurfaceOutOfRangeByStyleAndMaterial)
{
    // The two flags are separate because the types differ: a material past the table is silent for
    // type 6 but printed for type 7, while neither makes anything.
    struct Case {
        int type, material, style, debris;
        bool printed, nothing;
    } cases[] = {
        {6, 17, 50, 1, true, true},  // style past the table
        {7, 17, 43, 0, true, true},
        {6, 60, 1, 1, false, true},  // a material past the table is silent for 6
        {7, 60, 1, 0, true, true},   // and printed for 7
        {6, 17, 1, 1, false, false},
        {7, 17, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        FX_ClearParticles();
        PrintCapture out;
        // An impact block of kind 3 comes first, then a position and three bytes. The normal is
        // sent times 1000, so -1000 means straight down.
        FxPayload().Impact(64, 64, 0, c.material).Pos(0, 0, -1000).Byte(8).Byte(c.style).Byte(c.debris).Begin();
        FX_MaterialImpact(c.type);
        // The block takes 14 bytes (kind 1, position 6, normal 6, material 1) and the rest 9
        // (position 6, three bytes). A refused surface must still be read to its end, or the next
        // message would start at the wrong byte.
        EXPECT_EQ(FxPayload::Read(), 14 + 9) << c.type;
        EXPECT_EQ(out.contains("Surface out of range!!!\n"), c.printed) << c.type << " " << c.material << " "
                                                                         << c.style;
        EXPECT_TRUE(out.contains("TE " + std::to_string(c.type) + " impact kind 3 material " +
                                 std::to_string(c.material)));
        // For valid surfaces the test stops at the bytes read and the traced lines; what they
        // build is not counted here.
        if (!c.nothing)
            continue;
        EXPECT_TRUE(Particles().empty());
        EXPECT_EQ(DecalCount(), 0);
        EXPECT_TRUE(Debris().empty());
    }
}

TEST_F(FxShot, ShotgunDrawsThePelletsTheServerDidNotAccountFor)
{
    LoadRoom();
    // The expected number is 12 less the sum of the listed counts, held at 0. For {3, 3, 3, 2}
    // that is 12 - 11 = 1; {200, 1} would go far below zero and must give 0.
    struct Case {
        std::vector<int> pellets;
        int drawn;
    } cases[] = {{{}, 12}, {{5}, 7}, {{4, 8}, 0}, {{200, 1}, 0}, {{3, 3, 3, 2}, 1}};
    for (const Case &c : cases) {
        FxPayload payload;
        // After the two positions comes the number of entries, then a short and a count byte for
        // each entry. Only the count byte changes the result.
        payload.Pos(128, 128, 64).Pos(0, 0, -1).Byte((int)c.pellets.size());
        for (int n : c.pellets)
            payload.Short(1).Byte(n);
        payload.Begin();
        PrintCapture out;
        FX_ShotgunPellets();
        EXPECT_EQ(FxPayload::Read(), FxPayload::Size());
        EXPECT_TRUE(out.contains("TE 24 shotgun: " + std::to_string(c.drawn) + " pellets not accounted for"))
            << out.text();
    }
    // A list cut short: its missing counts account for nothing, never for more than 12 pellets.
    FxPayload().Pos(128, 128, 64).Pos(0, 0, -1).Byte(40).Short(1).Byte(2).Begin();
    PrintCapture out;
    FX_ShotgunPellets();
    // The list claims 40 entries but holds one, with 2 pellets, so 12 - 2 = 10 are left to draw.
    EXPECT_TRUE(out.contains("TE 24 shotgun: 10 pellets not accounted for"));
}

TEST_F(FxShot, LocalPlayersShotsStartAtTheViewAndStartNoMuzzleEffect)
{
    // The material sits in the top byte of the surface flags, hence the shift by 24.
    LoadOpenFloor(MATERIAL_WOOD << 24);
    VectorSet(cl.refdef.view_origin, 10, 20, 40);
    cl.playernum = 2;  // entity 3
    Cvar_Set("dv_fxtrace", "2");
    for (int type : {60, 61, 62, 63}) {
        FxPayload payload;
        payload.Byte(EFFECT);
        // Type 63 has one byte fewer than the other three between the effect id and the entity.
        if (type != 63)
            payload.Byte(0);
        // The start sent here differs from the view origin on every axis, so a trace that wrongly
        // used it could not report the positions expected below.
        payload.Byte(3).Pos(500, 500, 300).Pos(0, 0, -2048);
        payload.Begin();
        PrintCapture out;
        FX_ShotTent(type);
        EXPECT_EQ(FxPayload::Read(), FxPayload::Size()) << type;
        EXPECT_TRUE(out.contains(" by 3 (local) effect 7")) << out.text();
        // The effect id was sent and is traced, yet no pool slot may be taken when the shooter is
        // the local player.
        EXPECT_EQ(FX_ActivePoolSlots(), 0) << type;
        if (type == 61 || type == 62) {  // the material's hole: wood
            // From the view origin (10 20 40) straight down, the open floor at height 0 is met at
            // (10 20 0).
            EXPECT_TRUE(out.contains("  bullet from (10 20 40) hits material 15 at (10 20 0) hole 43")) << out.text();
        }
    }
}

TEST_F(FxShot, OthersShotsStartAtThePayloadWithTheirMuzzleEffect)
{
    LoadOpenFloor();
    Cvar_Set("dv_fxtrace", "2");
    // Entity 5 is not in the frame: no flash bolt, so the payload's start, never the world origin.
    {
        PrintCapture out;
        FxPayload().Byte(EFFECT).Byte(0).Byte(5).Pos(64, 64, 64).Pos(0, 0, -2048).Begin();
        FX_ShotTent(61);
        // The missing "(local)" between the entity and the effect shows that the shooter was taken
        // for another player.
        EXPECT_TRUE(out.contains("TE 61 bullet by 5 effect 7"));
        EXPECT_TRUE(out.contains("  bullet from (64 64 64) hits material 0 at (64 64 0) hole 13")) << out.text();
        ASSERT_EQ(FX_ActivePoolSlots(), 1);
        EXPECT_FLOAT_EQ(FX_SlotParams(0)->origin[0], 64);
        // The direction arrives as (0, 0, -2048) and must reach the effect as a unit vector.
        EXPECT_FLOAT_EQ(FX_SlotParams(0)->forward[2], -1);
    }
    // A level shot that misses: 1024 units of nothing but the muzzle effect.
    FX_ClearPool();
    {
        PrintCapture out;
        // The shot runs parallel to the floor, 64 units above it, so its trace has nothing to
        // meet.
        FxPayload().Byte(EFFECT).Byte(0).Byte(5).Pos(64, 64, 64).Pos(2048, 0, 0).Begin();
        FX_ShotTent(62);
        EXPECT_FALSE(out.contains("bullet from"));
        EXPECT_EQ(FX_ActivePoolSlots(), 1);
        EXPECT_TRUE(Particles().empty());
        EXPECT_EQ(DecalCount(), 0);
    }
    // Effect id 0 starts nothing; type 60 aims at its end point.
    FX_ClearPool();
    FxPayload().Byte(0).Byte(0).Byte(5).Pos(0, 0, 64).Pos(100, 0, 64).Begin();
    FX_ShotTent(60);
    EXPECT_EQ(FX_ActivePoolSlots(), 0);
    FxPayload().Byte(EFFECT).Byte(0).Byte(5).Pos(0, 0, 64).Pos(100, 0, 64).Begin();
    FX_ShotTent(60);
    ASSERT_EQ(FX_ActivePoolSlots(), 1);
    // From (0 0 64) to (100 0 64) the direction is exactly +x. Were the second position read as a
    // direction, its x would come out near 0.84.
    EXPECT_FLOAT_EQ(FX_SlotParams(0)->forward[0], 1);
}

TEST_F(FxShot, FloorAndImpactDecals)
{
    LoadRoom();
    struct Case {
        int type;
        int decals;
    } cases[] = {{4, 1}, {15, 1}, {17, 0}, {28, 1}, {53, 1}};
    for (const Case &c : cases) {
        FX_ClearDecals();
        FxPayload().Pos(128, 128, 32).Long(77).Begin();
        FX_ColourDecal(c.type);
        // Three two-byte coordinates and a long make 10 bytes. Type 17 must read them too,
        // although it leaves no decal.
        EXPECT_EQ(FxPayload::Read(), 10) << c.type;
        EXPECT_EQ(DecalCount(), c.decals) << c.type;
    }
    FX_ClearDecals();
    FxPayload().Pos(128, 128, 127).Long(0).Begin();  // 256 units down reaches the floor from the ceiling
    FX_ColourDecal(4);
    EXPECT_EQ(DecalCount(), 1);
    for (int type : {3, 29, 30}) {
        FX_ClearDecals();
        FxPayload().WorldImpact(128, 128, 0).Begin();
        FX_ShotTent(type);
        // A world impact is 13 bytes: the kind, a position and a normal.
        EXPECT_EQ(FxPayload::Read(), 13) << type;
        EXPECT_EQ(DecalCount(), 1) << type;
    }
}

TEST_F(FxShot, ImpactSprayBlastsAroundAPoint)
{
    LoadRoom();
    FxPayload().Pos(128, 128, 8).Byte(0).Begin();
    FX_ImpactSpray();
    EXPECT_EQ(FxPayload::Read(), 7);
    EXPECT_EQ(WithSprite("explode1"), 4);
    EXPECT_EQ(WithSprite("smoke2"), 12);
    EXPECT_EQ(WithSprite("flare"), 6);
    for (FxParticle *p : Particles())
        if (p->quad.sprite && !strcmp(p->quad.sprite, "textures/sprites/smoke2")) {
            // The blast is 8 units above the floor, and its smoke may rise or drift but not sink.
            EXPECT_GE(p->velocity[2], 0);
        }
}

TEST_F(FxShot, SoundTypes)
{
    VectorSet(cl.refdef.view_origin, 100, 0, 0);
    struct Case {
        int type;
        std::vector<int> payload;  // bytes after the position, or the whole payload for 9
        // Lowest and highest sound id accepted, then how many sounds must play. Type 54 may play
        // any id from 34 to 36.
        int first, last, count;
    } cases[] = {
        {54, {}, 34, 36, 1},
        {58, {}, 92, 92, 1},
        {59, {}, 93, 93, 1},
        {23, {MATERIAL_WOOD}, 78, 101, 2},
    };
    for (const Case &c : cases) {
        FxPayload payload;
        payload.Pos(1, 2, 3);
        for (int b : c.payload)
            payload.Byte(b);
        payload.Begin();
        PrintCapture out;
        FX_ShotTent(c.type);
        EXPECT_EQ(FxPayload::Read(), FxPayload::Size()) << c.type;
        std::vector<int> ids = Sounds(out.text());
        ASSERT_EQ((int)ids.size(), c.count) << c.type;
        EXPECT_GE(ids.front(), c.first);
        EXPECT_LE(ids.back(), c.last);
        // The range alone would accept any two sounds between 78 and 101, so for wood both ids and
        // their order are checked exactly.
        if (c.type == 23) {
            EXPECT_EQ(ids, (std::vector<int>{78, 101}));
        }
    }
    for (int material : {43, 255}) {
        PrintCapture out;
        FxPayload().Pos(1, 2, 3).Byte(material).Begin();
        FX_ShotTent(23);
        EXPECT_TRUE(out.contains("Surface out of range!!!\n")) << material;
        EXPECT_TRUE(Sounds(out.text()).empty());
    }
    {
        PrintCapture out;  // cut before the material: -1 is out of range too
        FxPayload().Pos(1, 2, 3).Begin();
        FX_ShotTent(23);
        EXPECT_TRUE(out.contains("Surface out of range!!!\n"));
    }
    PrintCapture out;
    // The payload of type 9 starts with a byte and not a position, so it is built outside the
    // table: 1 + 6 + 6 + 1 + 1 = 15 bytes.
    FxPayload().Byte(50).Pos(0, 1000, 0).Pos(0, 0, 0).Byte(0).Byte(0).Begin();
    FX_ShotTent(9);
    EXPECT_EQ(FxPayload::Read(), 15);
    std::vector<int> ids = Sounds(out.text());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ids[0] >= 48 && ids[0] <= 51);
}

TEST_F(FxShot, BloodAtABoltNeedsTheBoltAndTypeFortyOneOnlyReads)
{
    for (int type : {35, 41}) {
        PrintCapture out;
        // The shorts are the instance, the bolt and the entity, in that order; with the last byte
        // they make 7.
        FxPayload().Short(2).Short(3).Short(9).Byte(0).Begin();
        FX_BoltImpact(type);
        EXPECT_EQ(FxPayload::Read(), 7);
        EXPECT_FALSE(out.contains("  bolt 3 of instance 2"));  // entity 9 is not in the frame
        EXPECT_EQ(DecalCount(), 0);
    }
}

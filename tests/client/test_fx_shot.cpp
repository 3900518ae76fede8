// Shots, pellets and impact types: the bytes each reads, where bullets start, the pellets left
// to draw, surface checks by style and material, decals placed and the shot sounds.
#include <gtest/gtest.h>

#include "client/cl_parse.h"
#include "core/common.h"
#include "fx_tent_fixture.h"

namespace {

testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

const int MATERIAL_WOOD = 15;
const int EFFECT = 7;

struct FxShot : FxTentFixture {
    void SetUp() override
    {
        FxTentFixture::SetUp();
        FX_ClearPool();
        FxEffectDef *def = FX_EffectById(EFFECT);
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
        memset(FX_EffectById(EFFECT), 0, sizeof(FxEffectDef));
        FX_ClearPool();
        FxTentFixture::TearDown();
    }
};

}  // namespace

TEST_F(FxShot, SurfaceOutOfRangeByStyleAndMaterial)
{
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
        FxPayload().Impact(64, 64, 0, c.material).Pos(0, 0, -1000).Byte(8).Byte(c.style).Byte(c.debris).Begin();
        FX_MaterialImpact(c.type);
        EXPECT_EQ(FxPayload::Read(), 14 + 9) << c.type;
        EXPECT_EQ(out.contains("Surface out of range!!!\n"), c.printed) << c.type << " " << c.material << " "
                                                                         << c.style;
        EXPECT_TRUE(out.contains("TE " + std::to_string(c.type) + " impact kind 3 material " +
                                 std::to_string(c.material)));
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
    struct Case {
        std::vector<int> pellets;
        int drawn;
    } cases[] = {{{}, 12}, {{5}, 7}, {{4, 8}, 0}, {{200, 1}, 0}, {{3, 3, 3, 2}, 1}};
    for (const Case &c : cases) {
        FxPayload payload;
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
    EXPECT_TRUE(out.contains("TE 24 shotgun: 10 pellets not accounted for"));
}

TEST_F(FxShot, LocalPlayersShotsStartAtTheViewAndStartNoMuzzleEffect)
{
    LoadOpenFloor(MATERIAL_WOOD << 24);
    VectorSet(cl.refdef.view_origin, 10, 20, 40);
    cl.playernum = 2;  // entity 3
    Cvar_Set("dv_fxtrace", "2");
    for (int type : {60, 61, 62, 63}) {
        FxPayload payload;
        payload.Byte(EFFECT);
        if (type != 63)
            payload.Byte(0);
        payload.Byte(3).Pos(500, 500, 300).Pos(0, 0, -2048);
        payload.Begin();
        PrintCapture out;
        FX_ShotTent(type);
        EXPECT_EQ(FxPayload::Read(), FxPayload::Size()) << type;
        EXPECT_TRUE(out.contains(" by 3 (local) effect 7")) << out.text();
        EXPECT_EQ(FX_ActivePoolSlots(), 0) << type;
        if (type == 61 || type == 62) {  // the material's hole: wood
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
        EXPECT_TRUE(out.contains("TE 61 bullet by 5 effect 7"));
        EXPECT_TRUE(out.contains("  bullet from (64 64 64) hits material 0 at (64 64 0) hole 13")) << out.text();
        ASSERT_EQ(FX_ActivePoolSlots(), 1);
        EXPECT_FLOAT_EQ(FX_SlotParams(0)->origin[0], 64);
        EXPECT_FLOAT_EQ(FX_SlotParams(0)->forward[2], -1);
    }
    // A level shot that misses: 1024 units of nothing but the muzzle effect.
    FX_ClearPool();
    FX_ClearParticles();
    FX_ClearDecals();
    {
        PrintCapture out;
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
        EXPECT_EQ(FxPayload::Read(), 13) << type;
        EXPECT_EQ(DecalCount(), 1) << type;
    }
}

TEST_F(FxShot, ImpactSprayBlastsAroundAPoint)
{
    LoadOpenFloor();  // far over the floor: no ray reaches a surface and makes puffs of its own
    FxPayload().Pos(128, 128, 2000).Byte(0).Begin();
    FX_ImpactSpray();
    EXPECT_EQ(FxPayload::Read(), 7);
    EXPECT_EQ(WithSprite("explode1"), 4);
    EXPECT_EQ(WithSprite("smoke2"), 12);
    EXPECT_EQ(WithSprite("flare"), 6);
    for (FxParticle *p : Particles())
        if (p->quad.sprite && !strcmp(p->quad.sprite, "textures/sprites/smoke2")) {
            EXPECT_GE(p->velocity[2], 0);
        }

    // In the room the rays that reach the floor or the ceiling become bullets from 16 units up.
    LoadRoom();
    Cvar_Set("dv_fxtrace", "2");
    PrintCapture out;
    FxPayload().Pos(128, 128, 8).Byte(0).Begin();
    FX_ImpactSpray();
    int bullets = 0;
    for (size_t at = out.text().find("  bullet from (128 128 24) hits material 0"); at != std::string::npos;
         at = out.text().find("  bullet from (128 128 24)", at + 1))
        bullets++;
    EXPECT_GT(bullets, 0);
    EXPECT_LT(bullets, 32);
}

TEST_F(FxShot, SoundTypes)
{
    VectorSet(cl.refdef.view_origin, 100, 0, 0);
    struct Case {
        int type;
        std::vector<int> payload;  // bytes after the position, or the whole payload for 9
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
        FxPayload().Short(2).Short(3).Short(9).Byte(0).Begin();
        FX_BoltImpact(type);
        EXPECT_EQ(FxPayload::Read(), 7);
        EXPECT_FALSE(out.contains("  bolt 3 of instance 2"));  // entity 9 is not in the frame
        EXPECT_EQ(DecalCount(), 0);
    }
}

// ---- every handler of these families against its type's wire format

namespace {

bool Handle(int type)
{
    switch (type) {
    case 46: case 55: case 56: FX_Explosion(type); return true;
    case 44: FX_ExplosionMagnitude(); return true;
    case 20: FX_FlashLight(); return true;
    case 38: FX_FireExplosion(); return true;
    case 13: case 26: case 37: case 39: case 40: case 45: case 52: FX_ExplosionTent(type); return true;
    case 18: FX_DebrisBurst(); return true;
    case 19: FX_ExplosionDebris(); return true;
    case 48: case 50: FX_DebrisTent(type); return true;
    case 6: case 7: FX_MaterialImpact(type); return true;
    case 24: FX_ShotgunPellets(); return true;
    case 33: FX_ImpactSpray(); return true;
    case 35: case 41: FX_BoltImpact(type); return true;
    case 4: case 15: case 17: case 28: case 53: FX_ColourDecal(type); return true;
    case 3: case 9: case 23: case 29: case 30: case 34: case 54: case 58: case 59: case 60: case 61: case 62:
    case 63: FX_ShotTent(type); return true;
    default: return false;
    }
}

unsigned fx_seed = 12345;
int RandomByte(void)
{
    fx_seed = fx_seed * 1103515245u + 12345u;
    return (int)((fx_seed >> 16) & 0xFF);
}

}  // namespace

TEST_F(FxShot, EveryTypeReadsExactlyItsFormatAndSurvivesHostileBytes)
{
    LoadRoom();
    Cvar_Set("dv_fxtrace", "0");
    int handled = 0;
    for (int type = 0; type <= 64; type++) {
        // Well-formed random payloads: a direction index below 250, a kind-3 impact, a list of two.
        for (int round = 0; round < 20; round++) {
            FxPayload payload;
            for (const char *f = CL_Tal_TempEntityFormat(type); *f; f++) {
                int n = *f == 'p' ? 6 : *f == 's' ? 2 : *f == 'l' ? 4 : 1;
                if (*f == 'd') {
                    payload.Byte(RandomByte() % 250);
                } else if (*f == 'I') {
                    payload.Impact((float)RandomByte(), (float)RandomByte(), 0, RandomByte());
                } else if (*f == 'N') {
                    payload.Byte(2).Short(1).Byte(RandomByte() % 8).Short(2).Byte(RandomByte() % 8);
                } else {
                    for (int i = 0; i < n; i++)
                        payload.Byte(RandomByte());
                }
            }
            payload.Begin();
            PrintCapture quiet;
            if (!Handle(type))
                break;
            ASSERT_EQ(FxPayload::Read(), FxPayload::Size()) << "type " << type;
            handled += round == 0;
        }
        // Any bytes, cut anywhere: a drop error at most, never a read outside the message.
        for (int round = 0; round < 20; round++) {
            FxPayload payload;
            for (int i = 0, n = RandomByte() % 24; i < n; i++)
                payload.Byte(RandomByte());
            payload.Begin();
            PrintCapture quiet;
            try {
                if (!Handle(type))
                    break;
            } catch (const ComErrorJump &) {
            }
        }
        FX_ClearParticles();
        FX_ClearDebris();
        FX_ClearDecals();
        FX_ClearPool();
    }
    EXPECT_EQ(handled, 41);  // the types of these families
}

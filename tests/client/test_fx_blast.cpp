// Explosions, fire and smoke, and debris bursts: what each temporary entity makes from its
// payload, the bytes it reads, the sizes and kinds it clamps, and the sounds it starts.
#include <gtest/gtest.h>

#include <set>

#include "fx_tent_fixture.h"

namespace {

// Registered during static initialization, so gtest sets the environment up before the first test
// runs; gtest takes ownership of the object and deletes it.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

struct FxBlast : FxTentFixture {};

// Tells kinds of particle apart by their trail callback, for those whose sprite or number does not
// single them out. Only the pointer is compared, so the callback passed must be the very one the
// effect installed.
int TrailCount(FxTrailCallback trail)
{
    int n = 0;
    for (FxParticle *p : FxTentFixture::Particles())
        if (p->trail == trail)
            n++;
    return n;
}

}  // namespace

TEST_F(FxBlast, ExplosionBySizeMakesFireballsAndItsTypesSound)
{
    // The rows vary type, size and sound flag separately. Type 56 with flag 2 keeps its sound but
    // makes no fireballs, while flag 0 keeps the eight fireballs and starts no sound.
    struct Case {
        int type, size, sound;
        int fireballs;
        std::vector<int> sounds;
    } cases[] = {
        {46, 100, 1, 8, {91}},  // and a flash of size 30 from the sparks family
        {55, 50, 1, 8, {90}},
        {56, 100, 2, 0, {89}},  // the sound alone
        {56, 100, 1, 8, {89}},
        {46, 100, 0, 8, {}},
        {55, 100, 0, 8, {}},
        {56, 100, 0, 8, {}},
    };
    for (const Case &c : cases) {
        // The counts below are absolute, so whatever the row before left must go first.
        FX_ClearParticles();
        PrintCapture out;
        FxPayload().Pos(64, 64, 32).Byte(c.size).Byte(c.sound).Begin();
        FX_Explosion(c.type);
        // Three coordinates take 6 bytes, then size and sound one each: 8. The effect has to read
        // exactly its own payload, or whatever follows it in a message would be parsed from the
        // wrong place.
        EXPECT_EQ(FxPayload::Read(), 8) << c.type;
        std::vector<FxParticle *> made = Particles();
        ASSERT_EQ((int)made.size(), c.fireballs) << c.type << " " << c.sound;
        for (FxParticle *p : made) {
            // Size is a percentage of a width of 20: size 100 gives 20 and size 50 gives 10.
            EXPECT_FLOAT_EQ(p->width, 20 * c.size / 100.0f);
            EXPECT_STREQ(p->quad.sprite, "textures/sprites/explode1");
        }
        // Sounds are recovered from the printed text, so the capture has to be open before the
        // effect runs. An empty list means that nothing was started.
        EXPECT_EQ(Sounds(out.text()), c.sounds) << c.type << " " << c.sound;
        EXPECT_TRUE(out.contains("TE " + std::to_string(c.type) + " explosion size " + std::to_string(c.size) +
                                 " sound " + std::to_string(c.sound)));
    }
}

TEST_F(FxBlast, FlashGrenadeSettlesOnTheFloorWithSeventeenFlares)
{
    // The room gives the trace downward a floor to hit at height 0; the flares' height below
    // depends on it.
    LoadRoom();
    // The light counter runs on across effects and tests, so only its difference is compared.
    int lights = FX_LightsMade();
    PrintCapture out;
    FxPayload().Pos(128, 128, 8).Begin();
    FX_FlashLight();
    EXPECT_EQ(FxPayload::Read(), 6);
    std::vector<FxParticle *> flares = Particles();
    ASSERT_EQ((int)flares.size(), 17);
    int big = 0, flat = 0;
    for (FxParticle *p : flares) {
        EXPECT_STREQ(p->quad.sprite, "textures/sprites/flare");
        EXPECT_EQ(p->colour[0], 250);
        EXPECT_EQ(p->alpha, 250);
        EXPECT_NEAR(p->position[2], 0, 0.1);  // moved down onto the floor 8 units below
        // Two flares of width 360 and fifteen of width 32 make the seventeen; one flare of them
        // all is oriented, lying flat instead of facing the viewer.
        big += p->width == 360;
        flat += (p->quad.flags & FXQ_ORIENTED) != 0;
        EXPECT_TRUE(p->width == 360 || p->width == 32);
    }
    EXPECT_EQ(big, 2);
    EXPECT_EQ(flat, 1);
    EXPECT_EQ(FX_LightsMade(), lights + 1);
    EXPECT_EQ(Sounds(out.text()), std::vector<int>{54});
}

TEST_F(FxBlast, ExplosionByMagnitudeScalesItsFire)
{
    // The counts fit whole-number division of the magnitude. At 255: 255 / 32 = 7 fireballs, 2 +
    // 255 / 64 = 5 streaks and as many blobs, 4 + 255 / 32 = 11 lines. At 0 the fireballs vanish
    // but the fixed parts of the others stay.
    struct Case {
        int magnitude, fireballs, streaks, blobs, lines;
    } cases[] = {{0, 0, 2, 2, 4}, {64, 2, 3, 3, 6}, {255, 7, 5, 5, 11}};
    for (const Case &c : cases) {
        FX_ClearParticles();
        PrintCapture out;
        FxPayload().Pos(64, 64, 32).Byte(c.magnitude).Begin();
        FX_ExplosionMagnitude();
        EXPECT_EQ(FxPayload::Read(), 7);
        EXPECT_EQ(TrailCount(FX_FireballThink), c.fireballs) << c.magnitude;
        EXPECT_EQ(TrailCount(FX_FireTrailThink), c.streaks) << c.magnitude;
        EXPECT_EQ(WithSprite("expfire2"), c.blobs) << c.magnitude;
        EXPECT_EQ((int)Particles(FXP_LINE).size(), c.lines) << c.magnitude;
        EXPECT_EQ(WithSprite("firestreak"), c.lines);
        // From here on the numbers do not depend on the magnitude: one flare, the burst of eight,
        // four timers and one sound come with each row.
        EXPECT_EQ(WithSprite("flare"), 1);
        EXPECT_EQ(WithSprite("explode1"), 8);  // the burst
        EXPECT_EQ((int)Particles(FXP_TIMER).size(), 4);
        EXPECT_EQ(Sounds(out.text()), std::vector<int>{58});
        EXPECT_TRUE(out.contains("TE 44 explosion magnitude " + std::to_string(c.magnitude)));
    }
}

TEST_F(FxBlast, SpraysMakeThreeToSixParticles)
{
    const vec3_t at = {64, 64, 32};
    FxParticle *timer = FX_NewTimerParticle(at, nullptr, 1000, 0, 100000);
    ASSERT_TRUE(timer);
    // The number made per spray is random, so the test gathers the counts it meets; 200 rounds
    // give both ends ample chance to turn up.
    std::set<int> seen;
    for (int i = 0; i < 200; i++) {
        // Counting before and after the call isolates what this one spray added.
        int before = (int)Particles(FXP_BILLBOARD).size();
        FX_SprayParticles(timer, 0.75f, 400, 800, 32, 28, 1, 1);
        int made = (int)Particles(FXP_BILLBOARD).size() - before;
        ASSERT_GE(made, 3);
        ASSERT_LE(made, 6);
        seen.insert(made);
        FX_ClearParticles();
        // Clearing the particles takes the timer with them, so the next spray needs a new one.
        timer = FX_NewTimerParticle(at, nullptr, 1000, 0, 100000);
    }
    EXPECT_TRUE(seen.count(3) && seen.count(6));  // the redraw before each particle reaches both ends
    // Equal speed bounds of 600 leave the random speed a single value, which makes the velocity
    // length below exact. With x 0.5 and scale 16 the width is 1.5 × 16 = 24, and the growth is
    // twice that.
    FX_SprayParticles(timer, 0.5f, 600, 600, 16, 0, 1, 1);
    for (FxParticle *p : Particles(FXP_BILLBOARD)) {
        EXPECT_FLOAT_EQ(p->width, 24);  // (x + 1) × scale
        EXPECT_FLOAT_EQ(p->widthRate, 48);
        EXPECT_NEAR(VectorLength(p->velocity), 600, 0.01);
        EXPECT_EQ(p->alpha, 150);
    }
}

TEST_F(FxBlast, SmallExplosionTypes)
{
    // 26: twelve puffs growing growth × 1.25 a second.
    FxPayload().Pos(64, 64, 32).Byte(10).Begin();
    FX_ExplosionTent(26);
    EXPECT_EQ(FxPayload::Read(), 7);
    std::vector<FxParticle *> puffs = Particles();
    ASSERT_EQ((int)puffs.size(), 12);
    for (FxParticle *p : puffs) {
        // The payload's growth byte is 10, and 10 × 1.25 = 12.5.
        EXPECT_FLOAT_EQ(p->widthRate, 12.5f);
        EXPECT_TRUE(p->quad.flags & FXQ_SUBTRACTIVE);
    }

    // 52: none for counts of 0 or below; puff i has size 5 + 2i and the low byte of 100 - 10i.
    for (int count : {0, -3}) {
        FX_ClearParticles();
        FxPayload().Pos(64, 64, 32).Short(count).Begin();
        FX_ExplosionTent(52);
        // The count is read even when nothing comes of it: 6 bytes of position and 2 of count.
        EXPECT_EQ(FxPayload::Read(), 8);
        EXPECT_TRUE(Particles().empty()) << count;
    }
    FX_ClearParticles();
    FxPayload().Pos(64, 64, 32).Short(12).Begin();
    FX_ExplosionTent(52);
    std::vector<FxParticle *> dirt = Particles();
    ASSERT_EQ((int)dirt.size(), 12);
    // Indexing by i relies on the list being in the order the puffs were made. For i = 3 the size
    // is 5 + 6 = 11 and the alpha 100 - 30 = 70.
    EXPECT_FLOAT_EQ(dirt[3]->width, 11);
    EXPECT_EQ(dirt[3]->alpha, 70);
    // For i = 11 the sum is -10, whose low byte is 256 - 10 = 246, so the last puff is nearly
    // opaque and not invisible.
    EXPECT_EQ(dirt[11]->alpha, 246);  // 100 - 110 wraps
    EXPECT_TRUE(dirt[0]->quad.flags & FXQ_FLAG8);

    // 39 and 37 name no place: their timers start at the world origin; 37 only for capped limbs.
    FX_ClearParticles();
    {
        PrintCapture out;
        FxPayload().Short(4).Begin();
        FX_ExplosionTent(39);
        EXPECT_EQ(FxPayload::Read(), 2);
        // The second short is 0, so type 37 reads its 4 bytes and reports no timers; the single
        // timer found below therefore comes from type 39.
        FxPayload().Short(9).Short(0).Begin();
        FX_ExplosionTent(37);
        EXPECT_EQ(FxPayload::Read(), 4);
        EXPECT_TRUE(out.contains("  limb smoke timers x0 (instance 9)"));
    }
    std::vector<FxParticle *> timers = Particles(FXP_TIMER);
    ASSERT_EQ((int)timers.size(), 1);
    EXPECT_FLOAT_EQ(VectorLength(timers[0]->position), 0);

    // 45: one world-lit puff of the payload's colour; 40: two flares, the burst and the C4 sound.
    FX_ClearParticles();
    FxPayload().Pos(8, 8, 8).Byte(10).Byte(20).Byte(30).Byte(120).Begin();
    FX_ExplosionTent(45);
    EXPECT_EQ(FxPayload::Read(), 10);
    ASSERT_EQ((int)Particles().size(), 1);
    EXPECT_EQ(Particles()[0]->colour[2], 30);
    // The fade rate scales with the payload's last byte: 1.6667 × 120 is about 200 a second, which
    // would use up an alpha of 120 in 0.6 seconds.
    EXPECT_FLOAT_EQ(Particles()[0]->alphaRate, -1.6667f * 120);
    FX_ClearParticles();
    // Opened only now, so that the sounds compared below are those of type 40 and not of the types
    // before it.
    PrintCapture out;
    FxPayload().Pos(8, 8, 8).Byte(0).Begin();
    FX_ExplosionTent(40);
    EXPECT_EQ(FxPayload::Read(), 7);
    EXPECT_EQ(WithSprite("flare"), 2);
    EXPECT_EQ(WithSprite("explode1"), 8);
    EXPECT_EQ((int)Particles(FXP_TIMER).size(), 4);
    EXPECT_EQ(Sounds(out.text()), std::vector<int>{58});

    // 13: the light and the boom on the impact's origin.
    FX_ClearParticles();
    int lights = FX_LightsMade();
    FxPayload().Impact(16, 16, 16, 0).Begin();
    FX_ExplosionTent(13);
    EXPECT_EQ(FxPayload::Read(), 14);
    EXPECT_EQ(WithSprite("boom5"), 1);
    EXPECT_EQ(FX_LightsMade(), lights + 1);
}

TEST_F(FxBlast, FireExplosionPutsSmokeColumnsOnTheFloorAndTheTimersSpray)
{
    // The smoke columns are placed by the floor found under the explosion, so a map has to be
    // loaded first.
    LoadRoom();
    FxPayload().Pos(128, 128, 16).Begin();
    FX_FireExplosion();
    EXPECT_EQ(FxPayload::Read(), 6);
    int fireballs = 0, streaks = TrailCount(FX_FireTrailThink);
    // Here a fireball is whatever has a trail callback other than the fire streak's. Another kind
    // of trailing particle added to this effect would be counted as a fireball too.
    for (FxParticle *p : Particles())
        fireballs += p->trail && p->trail != FX_FireTrailThink;
    // Fireballs, streaks and lines each have a random count of two possible values, so they are
    // held to a range; the blobs and timers are fixed in number.
    EXPECT_GE(fireballs, 3);
    EXPECT_LE(fireballs, 4);
    EXPECT_GE(streaks, 4);
    EXPECT_LE(streaks, 5);
    EXPECT_EQ(WithSprite("expfire2"), 3);
    int lines = WithSprite("whitestreak");
    EXPECT_GE(lines, 5);
    EXPECT_LE(lines, 6);
    std::vector<FxParticle *> timers = Particles(FXP_TIMER);
    ASSERT_EQ((int)timers.size(), 3 + 4);  // three sprays, four columns over the floor below
    // The sprays are made before the columns, so the columns begin at index 3. They start at 80,
    // which is 64 above the payload's 16, and with the floor at 0 the height is 80 × 0.1 + 0 × 0.9
    // = 8.
    for (size_t i = 3; i < timers.size(); i++)
        EXPECT_NEAR(timers[i]->position[2], 80 * 0.1f, 0.1f);  // start × 0.1 + floor × 0.9

    // Half a second on, the sprays and columns have puffed and the trails have left fire.
    int ms = 10000;
    // Thirty frames of 16 ms advance the clock by 480 ms. Timers and trails act as frames pass, so
    // one single long frame would not exercise them in the same way.
    for (int i = 0; i < 30; i++)
        FrameAt(ms += 16);
    EXPECT_GT(WithSprite("smoke2") + WithSprite("flare"), 10);
    EXPECT_GT(WithSprite("expfire1") + WithSprite("smkgrn") + WithSprite("smkgry") + WithSprite("smkwht"), 0);
}

// ---- debris bursts

struct FxBurst : FxTentFixture {
    // Type 18 at (64, 64, 64) with the given fields; the pieces it threw.
    std::vector<FxDebris *> Burst(int count, int size, int kind, int material, int extent = 0)
    {
        // Emptying both pools first makes the returned list this burst's alone, and lets callers
        // count its dust without subtracting.
        FX_ClearDebris();
        FX_ClearParticles();
        // The order of the bytes is the format: position, then 5, count, size, kind, three extents
        // and material. That is 6 + 8 = 14 bytes.
        FxPayload().Pos(64, 64, 64).Byte(5).Byte(count).Byte(size).Byte(kind).Byte(extent).Byte(extent).Byte(extent)
            .Byte(material).Begin();
        FX_DebrisBurst();
        EXPECT_EQ(FxPayload::Read(), 14);
        return Debris();
    }
};

TEST_F(FxBurst, ChunkKindsAndSizesPickTheChunkType)
{
    // For metal and rock the rows fit the family's first chunk plus the clamped size less one:
    // metal starts at 4, so size 9 clamps to 3 and gives 6; rock starts at 7, so size 2 gives 8.
    struct Case {
        int kind, size;
        int chunk;
        const char *skin;
        int debrisMaterial;
    } cases[] = {
        {0, 1, 4, "light", 6},     // METAL_SM, as kind 8
        {200, 1, 4, "light", 6},   // out of the table: kind 8
        {8, 9, 6, "light", 6},     // metal clamps at 3: METAL_LG
        {12, 9, 10, "brwn_lt", 1}, // rock clamps at 4: ROCK_TINY; material 4 + 5 is past the debris table
        {14, 2, 8, "brwn_dk", 7},  // ROCK_MED, material size + 5
        {7, 9, 3, "glass", 6},     // GLASS_LRG
        {3, 9, 0, "brwn_lt", 6},   // brick, size 3 at most
        {27, 0, 11, "lgrey", 6},   // size 0 counts as 1: WALL_SM
        {32, 3, 10, "flesh", 6},   // flesh: ROCK_TINY
    };
    for (const Case &c : cases) {
        std::vector<FxDebris *> pieces = Burst(6, c.size, c.kind, 20);
        ASSERT_EQ((int)pieces.size(), 6) << c.kind;
        for (FxDebris *d : pieces) {
            EXPECT_EQ(d->chunkType, c.chunk) << c.kind << " size " << c.size;
            EXPECT_STREQ(d->skin, c.skin) << c.kind;
            EXPECT_EQ(d->material, c.debrisMaterial) << c.kind;
            EXPECT_EQ(d->settle, 1);
            // The part is an index among the variants of the chosen chunk type, so its upper bound
            // changes with the row.
            EXPECT_GE(d->part, 0);
            EXPECT_LT(d->part, FX_ChunkVariants(c.chunk));
        }
    }
    // A message cut after the size: kind -1 is kind 8 as well, nothing else is thrown.
    FX_ClearDebris();
    // Reads past the end of the message give -1, so both kind and material arrive as -1; the kind
    // lookup has to treat a negative number as out of its table, just as it does 200.
    FxPayload().Pos(64, 64, 64).Byte(5).Byte(3).Byte(1).Begin();
    PrintCapture out;
    FX_DebrisBurst();
    EXPECT_TRUE(out.contains("chunk type 8 material -1 model 4 (METAL_SM)")) << out.text();
}

TEST_F(FxBurst, DustPuffsEveryFifthPieceButForFlesh)
{
    // Eleven is the smallest count that reaches piece 10; ten pieces would give only two puffs.
    Burst(11, 1, 8, 20);
    EXPECT_EQ(WithSprite("smoke2"), 3);  // pieces 0, 5 and 10
    Burst(11, 1, 32, 20);
    EXPECT_EQ(WithSprite("smoke2"), 0);
    // With no pieces there is no piece 0 either, so not even the first puff appears.
    Burst(0, 1, 8, 20);
    EXPECT_TRUE(Particles().empty());
}

TEST_F(FxBurst, BreakSoundByMaterial)
{
    // Glass is told by size as well: sizes 3, 2 and 1 give 82, 83 and 84. Material 35 picks among
    // three sounds at random, hence a set; 20 and 255 both end at 86.
    struct Case {
        int material, size;
        std::set<int> ids;
    } cases[] = {
        {37, 3, {82}}, {38, 2, {83}}, {37, 1, {84}}, {15, 1, {87}}, {30, 1, {85}},
        {42, 1, {85}}, {35, 1, {45, 46, 47}},       {20, 1, {86}}, {255, 1, {86}},
    };
    for (const Case &c : cases) {
        PrintCapture out;
        // The kind stays 7 throughout, which shows that the sound follows the material byte and
        // not the kind of chunk thrown.
        Burst(1, c.size, 7, c.material);
        std::vector<int> ids = Sounds(out.text());
        // One burst starts one sound however many pieces it throws; the assertion also guards the
        // read of the first element below.
        ASSERT_EQ(ids.size(), 1u) << c.material;
        EXPECT_TRUE(c.ids.count(ids[0])) << c.material << " gave " << ids[0];
    }
    // Glass thrown along the direction: every piece climbs.
    for (FxDebris *d : Burst(8, 1, 7, 37))
        EXPECT_GT(d->velocity[2], 0);
}

TEST_F(FxBurst, ExplosionDebrisThrowsTenRocks)
{
    PrintCapture out;
    FxPayload().Impact(32, 32, 0, 0).Begin();
    FX_ExplosionDebris();
    EXPECT_EQ(FxPayload::Read(), 14);
    std::vector<FxDebris *> rocks = Debris();
    ASSERT_EQ((int)rocks.size(), 10);
    for (FxDebris *d : rocks) {
        EXPECT_EQ(d->chunkType, 7);
        EXPECT_STREQ(d->skin, "grey_dk");
        EXPECT_LT(d->part, FX_ChunkVariants(7));
        // The upward speed has a floor of 600, so no rock starts out sideways or into the ground.
        EXPECT_GE(d->velocity[2], 600);
    }
    int fireballs = TrailCount(FX_FireballThink), streaks = TrailCount(FX_FireTrailThink);
    EXPECT_TRUE(fireballs >= 3 && fireballs <= 4) << fireballs;
    EXPECT_TRUE(streaks >= 2 && streaks <= 3) << streaks;
    EXPECT_EQ(WithSprite("expfire2"), 3);
    EXPECT_TRUE(out.contains("TE 19 explosion debris at (32 32 0)"));
}

TEST_F(FxBurst, PaperWaitsThreeHundredMillisecondsButNotAcrossALevelChange)
{
    // Gives the number of pieces this one message threw. All 8 bytes have to be read even when the
    // paper is refused.
    auto Paper = [&](int count) {
        FX_ClearDebris();
        FxPayload().Pos(64, 64, 0).Short(count).Begin();
        FX_DebrisTent(48);
        EXPECT_EQ(FxPayload::Read(), 8);
        return (int)Debris().size();
    };
    // The limit runs on the client clock: 20000 throws, 20100 comes 100 ms later and is refused,
    // and 20400 is 400 ms after the last paper thrown.
    cl.time = 20000;
    EXPECT_EQ(Paper(4), 4);
    cl.time = 20100;
    {
        PrintCapture out;
        EXPECT_EQ(Paper(4), 0);
        EXPECT_TRUE(out.contains("  blowing paper ignored (300 ms limit)"));
    }
    cl.time = 20400;
    // A count of 0 means a random number from 5 to 10, unlike a negative one, which throws
    // nothing.
    int n = Paper(0);
    EXPECT_TRUE(n >= 5 && n <= 10) << n;
    for (FxDebris *d : Debris()) {
        EXPECT_EQ(d->chunkType, 22);
        EXPECT_EQ(d->flutter, 1);
    }
    // Now the clock is behind the last throw: 200 - 20400 is negative and so below 300. A plain
    // difference test would hold paper back until the clock had caught up again.
    cl.time = 200;  // a new level: the client clock starts again
    EXPECT_EQ(Paper(3), 3);
    // 600 ms after the last throw the limit no longer applies, so the empty result is due to the
    // count alone.
    cl.time = 800;
    EXPECT_EQ(Paper(-1), 0);  // a cut count throws nothing
}

TEST_F(FxBurst, SodaCansCountFromTheLowByteOrOneToFour)
{
    // Only the low byte counts: 259 & 255 = 3 gives three cans, while 256 & 255 = 0 falls to the
    // random one to four, just as 0 does.
    for (int count : {3, 0, 256, 259}) {
        for (int round = 0; round < 20; round++) {
            FX_ClearDebris();
            FxPayload().Pos(64, 64, 32).Pos(1, 0, 0).Short(200).Short(count).Begin();
            FX_DebrisTent(50);
            // Two triples of 6 bytes and two shorts make 16.
            ASSERT_EQ(FxPayload::Read(), 16);
            std::vector<FxDebris *> cans = Debris();
            int want = count & 255;
            if (want) {
                ASSERT_EQ((int)cans.size(), want);
            } else {
                ASSERT_TRUE(cans.size() >= 1 && cans.size() <= 4) << cans.size();
            }
            for (FxDebris *d : cans)
                EXPECT_EQ(d->chunkType, 21);
        }
    }
}

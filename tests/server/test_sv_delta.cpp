// Entity and player-state deltas: golden bytes for the edge cases of the encoding, and random
// states written and read back through the shared table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/net/msg.h"
#include "server/sv_delta_table.h"
#include "server/sv_ents.h"
#include "server/sv_local.h"
#include "support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// sb writes into this object's own data array, so a Message has to stay where it was built: the
// SizeBuf in a copy would still point at the first one's buffer.
struct Message {
    uint8_t data[4096];
    SizeBuf sb;
    Message() { SZ_Init(&sb, data, sizeof(data)); }
    Bytes bytes() const { return Bytes(data, data + sb.cursize); }
};

// A null from stands for the all-zero state. With force off, a state that needs no header bits
// writes nothing, so the result is empty.
Bytes EntityDelta(const EntityState *from, const EntityState &to, bool force = false)
{
    Message m;
    SV_WriteDeltaEntity(from, &to, &m.sb, force, false);
    return m.bytes();
}

EntityState Numbered(int number)
{
    EntityState s{};
    s.number = number;
    return s;
}

TEST(EntityDelta, UnchangedStateWritesNothingUnlessForced)
{
    EntityState s = Numbered(7);
    s.modelIndex = 3;
    EXPECT_TRUE(EntityDelta(&s, s).empty());
    EXPECT_EQ(EntityDelta(&s, s, true), (Bytes{0x00, 7}));
}

// Nothing changed and force is off, yet six bytes go out: a number above 255 needs a header flag,
// and that flag alone makes the header non-empty. Bit 7 of a header byte says another follows, so
// a flag in the fourth byte brings 0x80 three times before it. Then 256 follows as 0x00, 0x01, low
// byte first.
TEST(EntityDelta, NumbersFrom256NeedFourHeaderBytesAndAShort)
{
    EntityState s = Numbered(256);
    EXPECT_EQ(EntityDelta(&s, s), (Bytes{0x80, 0x80, 0x80, 0x01, 0x00, 0x01}));
}

// The number is 1 in each case, which is the byte after the header. Skin shows how widths are
// flagged: 255 sets one bit (0x08), 65535 another (0x02 a byte later), and 70000 both, for a long.
// The limits differ by field: renderFlags is a long at 40000, where skin would still fit a short.
TEST(EntityDelta, GoldenBytes)
{
    struct Case {
        const char *what;
        void (*fill)(EntityState &);
        Bytes expected;
    };
    const Case cases[] = {
        {"skin 255 as a byte", [](EntityState &s) { s.skin = 255; }, {0x80, 0x80, 0x08, 1, 0xff}},
        {"skin 65535 as a short", [](EntityState &s) { s.skin = 65535; }, {0x80, 0x80, 0x80, 0x02, 1, 0xff, 0xff}},
        {"skin 70000 as a long",
         [](EntityState &s) { s.skin = 70000; },
         {0x80, 0x80, 0x88, 0x02, 1, 0x70, 0x11, 0x01, 0x00}},
        {"negative effects go as a byte",
         [](EntityState &s) { s.effects = -1; },
         {0x80, 0x80, 0x01, 1, 0xff}},
        {"renderFlags 40000 as a long",
         [](EntityState &s) { s.renderFlags = 40000; },
         {0x80, 0x05, 1, 0x40, 0x9c, 0x00, 0x00}},
        {"instance id 300 as a short", [](EntityState &s) { s.instanceId = 300; }, {0x80, 0x10, 1, 0x2c, 0x01}},
        {"sound 300: low byte, high bit in the header, then the flags",
         [](EntityState &s) {
             // A sound number has nine bits: 300 is 256 + 44, so 44 is the byte sent and the 256
             // becomes a header bit beside the sound's own, together 0x60.
             s.sound = 300;
             s.soundFlags = 5;
         },
         {0x80, 0x80, 0x60, 1, 44, 5}},
        {"three events, the third zero: two pairs",
         [](EntityState &s) {
             // The top bit of an event byte says another pair follows: 5 goes out as 0x85, while
             // 6, the last one, goes out plain. Event numbers therefore have to stay below 128.
             s.events[0] = 5;
             s.events[1] = 6;
             s.eventParams[0] = 1;
             s.eventParams[1] = 2;
         },
         {0x40, 1, 0x85, 1, 6, 2}},
        {"origin and angles in wire order",
         [](EntityState &s) {
             // Origins go as shorts in eighths: 1 is 8, -2 is -16 (0xf0, 0xff), 3.5 is 28. Angles
             // go as 256ths of a turn, with extraAngle (45 degrees, 32) between angles[1] (128)
             // and angles[2] (192).
             s.origin[0] = 1;
             s.origin[1] = -2;
             s.origin[2] = 3.5f;
             s.angles[0] = 90;
             s.angles[1] = 180;
             s.angles[2] = 270;
             s.extraAngle = 45;
         },
         {0xbf, 0x80, 0x80, 0x04, 1, 8, 0, 0xf0, 0xff, 28, 0, 64, 128, 32, 192}},
        {"effect shorts only when a group is in use",
         [](EntityState &s) { s.effectShorts[1] = 7; },
         {}},
        {"effect shorts with a group in use",
         [](EntityState &s) {
             // A group is in use when its first short is non-zero, as index 3 is here; index 1 in
             // the case above is not a first one. The mask 0x18 names shorts 3 and 4, and only
             // those follow.
             s.effectShorts[3] = 2;
             s.effectShorts[4] = -1;
         },
         {0x80, 0x20, 1, 0x18, 0x00, 0x02, 0x00, 0xff, 0xff}},
        {"packed solid", [](EntityState &s) { s.packedSolid = 0x01020304; }, {0x80, 0x80, 0x04, 1, 4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        EntityState to = Numbered(1);
        c.fill(to);
        EXPECT_EQ(EntityDelta(nullptr, to), c.expected) << c.what;
    }
}

// Both pointers name the same state, so a comparison of raw bytes would find no change. The float
// comparison does, because NaN is unequal even to itself.
TEST(EntityDelta, NaNAlwaysCountsAsChanged)
{
    EntityState s = Numbered(2);
    s.origin[0] = NAN;
    int mask;
    EXPECT_EQ(SV_EntityDeltaBits(&s, &s, &mask), U_ORIGIN_X);
}

// An event that has gone away needs no bits, so a reader must not carry events over from the older
// state.
TEST(EntityDelta, EventBitDependsOnTheTargetOnly)
{
    EntityState from = Numbered(2), to = Numbered(2);
    from.events[0] = 3;
    int mask;
    EXPECT_EQ(SV_EntityDeltaBits(&from, &to, &mask), 0u);
    EXPECT_EQ(SV_EntityDeltaBits(&to, &from, &mask), U_EVENTS);
}

// Valid numbers are 1 to 1023. Zero cannot be an entity, because a header without bits followed by
// number 0 ends an entity list. A removal is only a header and a number, widened for 300 just as
// in a normal delta.
TEST(EntityDelta, RemovalsAndBadNumbers)
{
    Message m;
    SV_WriteEntityRemoval(&m.sb, 5);
    SV_WriteEntityRemoval(&m.sb, 300);
    EXPECT_EQ(m.bytes(), (Bytes{0x80, 0x08, 5, 0x80, 0x88, 0x80, 0x01, 0x2c, 0x01}));
    for (int number : {0, 1024, -3}) {
        EntityState s = Numbered(number);
        EXPECT_EQ(ExpectFatal([&] { EntityDelta(nullptr, s); }), "Entity number " + std::to_string(number) + " out of range");
    }
}

// The instance ids are passed beside the states because PlayerState does not hold them.
Bytes PlayerDelta(const PlayerState *from, int fromId, const PlayerState &to, int toId)
{
    Message m;
    SV_WritePlayerstateDelta(from, fromId, &to, toId, &m.sb);
    return m.bytes();
}

TEST(PlayerDelta, GoldenBytes)
{
    PlayerState zero{};
    // Even without a change nine bytes go out: the command, four flag bytes and a four-byte stat
    // mask. A player delta is never empty, unlike an entity's.
    EXPECT_EQ(PlayerDelta(nullptr, 0, zero, 0), (Bytes{20, 0, 0, 0, 0, 0, 0, 0, 0}));

    PlayerState ps{};
    ps.viewOffset[2] = 22.6f;  // (22.6 - 14.6) x 5 in double precision is just above 40
    ps.stats[15] = -2;
    // One changed offset sends all three, here 0, 0, 40. Stat 15 sets bit 15 of the mask (0x00,
    // 0x80, 0x00, 0x00), and -2 follows as a short.
    EXPECT_EQ(PlayerDelta(nullptr, 0, ps, 0),
              (Bytes{20, 0x80, 0, 0, 0, 0, 0, 40, 0x00, 0x80, 0x00, 0x00, 0xfe, 0xff}));

    // The instance id and stateByteA travel together.
    EXPECT_EQ(PlayerDelta(&zero, 0, zero, 0x1234), (Bytes{20, 0, 0, 1, 0, 0x34, 0x12, 0, 0, 0, 0, 0}));

    // auxAngles: all three components compared, only the first sent.
    PlayerState aux{};
    // 2.5 is sent in quarters, as 10. The 9 is lost, which is why RandomPlayer fills only the
    // first component.
    aux.auxAngles[0] = 2.5f;
    aux.auxAngles[2] = 9;
    EXPECT_EQ(PlayerDelta(nullptr, 0, aux, 0), (Bytes{20, 0, 0, 0x08, 0, 10, 0, 0, 0, 0}));

    // The remote view sends its active flag first, then its parameter.
    PlayerState remote{};
    // The freeze byte comes last of all, after the stat mask.
    remote.remoteViewParam = 4;
    remote.cinematicFreeze = 1;
    EXPECT_EQ(PlayerDelta(nullptr, 0, remote, 0), (Bytes{20, 0, 0x20, 0x40, 0, 0, 4, 0, 0, 0, 0, 1}));
}

// ---------------------------------------------------------------- round trips through the table

bool EffectShortsUsed(const EntityState &s)
{
    for (int i = 0; i < EFFECT_SHORTS; i += EFFECT_SHORT_GROUP)
        if (s.effectShorts[i])
            return true;
    return false;
}

// Values on the wire's grid and inside what each form carries (angles as signed bytes,
// sized fields not negative), so reading gives back exactly what was written.
EntityState RandomEntity(std::mt19937 &rng, int number)
{
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    auto chance = [&] { return pick(3) == 0; };
    EntityState s = Numbered(number);
    for (int i = 0; i < 3; i++) {
        // Shorts in eighths give -4096 to 4095.875.
        s.origin[i] = chance() ? 0 : (pick(65536) - 32768) / 8.0f;
        s.angles[i] = chance() ? 0 : (pick(256) - 128) * 360.0f / 256;
    }
    s.extraAngle = chance() ? 0 : (pick(256) - 128) * 360.0f / 256;
    s.modelIndex = chance() ? 0 : pick(256);
    s.renderModelIndex = chance() ? 0 : pick(256);
    // The sizes plus up to 99 lie on both sides of the width limits: 200 to 299 crosses from byte
    // to short. The type is int64_t because 0x7fffffff plus 99 would overflow an int; the signed
    // fields below use pick(5) to leave that entry out.
    const int64_t sizes[] = {0, 200, 300, 40000, 70000, 0x7fffffff};
    s.instanceId = chance() ? pick(256) : pick(32768);
    // Multiplying by 0xffffffff negates modulo 2^32, so 200 becomes 0xffffff38. Skin can take such
    // values, but effects cannot: a negative one is sent as a byte and -1 would read back as 255.
    s.skin = (uint32_t)(sizes[pick(6)] + pick(100)) * (pick(2) ? 1u : 0xffffffffu);
    s.effects = (int32_t)(sizes[pick(5)] + pick(100));
    s.renderFlags = (int32_t)(sizes[pick(5)] + pick(100));
    s.packedSolid = (int32_t)rng();
    s.sound = chance() ? 0 : pick(512);
    s.soundFlags = s.sound ? pick(256) : 0;
    // Events fill the slots from 0 without gaps, with values 1 to 127, since a zero ends the list
    // and the top bit is taken.
    int events = pick(4);
    for (int k = 0; k < events; k++) {
        s.events[k] = 1 + pick(127);
        s.eventParams[k] = pick(256);
    }
    for (int i = 0; i < EFFECT_SHORTS; i++)
        s.effectShorts[i] = chance() ? (int16_t)(pick(65536) - 32768) : 0;
    return s;
}

TEST(DeltaRoundTrip, RandomEntityStatesReadBackThroughTheTable)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; round++) {
        int number = 1 + (int)(rng() % 1023);
        EntityState from = RandomEntity(rng, number), to = RandomEntity(rng, number);
        if (round % 5 == 0)
            from = to;  // unchanged
        // With no group in use on either side, the later shorts of a group may still differ. They
        // would not be sent, so the two states have to agree on them beforehand.
        if (!EffectShortsUsed(from) && !EffectShortsUsed(to))
            memcpy(to.effectShorts, from.effectShorts, sizeof(to.effectShorts));  // not sent then
        if (to.sound == from.sound)
            to.soundFlags = from.soundFlags;  // only sent with the sound
        Message m;
        // Forced, so that unchanged rounds also leave a header to read.
        SV_WriteDeltaEntity(&from, &to, &m.sb, true, false);
        MSG_BeginReading(&m.sb);
        uint32_t bits;
        int read = Delta_ReadEntityBits(&m.sb, &bits);
        ASSERT_EQ(read, number);
        // Starting from the older state shows that unsent fields are kept, and that old events are
        // cleared when the new state has none.
        EntityState got = from;
        Delta_ReadEntity(&m.sb, &got, read, bits);
        ASSERT_EQ(m.sb.readcount, m.sb.cursize) << "round " << round;
        ASSERT_EQ(memcmp(&got, &to, sizeof(got)), 0) << "round " << round;
    }
}

// Floats on the wire's grids (eighths, quarters, angle16 steps, whole numbers); viewOffset z
// is checked to one step apart, since its grid is not exact in binary.
PlayerState RandomPlayer(std::mt19937 &rng)
{
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    // The argument is worked out before the coin is tossed, so its random draw happens even when
    // the result is 0.
    auto maybe = [&](float v) { return pick(2) ? 0.0f : v; };
    PlayerState ps{};
    ps.pmType = pick(256);
    for (int i = 0; i < 3; i++) {
        ps.pmOrigin[i] = (int16_t)pick(65536);
        ps.pmVelocity[i] = (int16_t)pick(65536);
        ps.deltaAngles[i] = (int16_t)pick(65536);
        ps.viewAngles[i] = maybe((pick(65536) - 32768) * (360.0f / 65536));
        ps.remoteViewAngles[i] = maybe((pick(65536) - 32768) * (360.0f / 65536));
        ps.viewOffset[i] = maybe((pick(256) - 128) * 0.25f);
        ps.kickAngles[i] = maybe((pick(256) - 128) * 0.25f);
        ps.remoteViewOrigin[i] = maybe((float)(pick(65536) - 32768));
    }
    // Replaces the z value from the loop: this component has its own grid, steps of 0.2 around
    // 14.6, from -11 to 40.
    ps.viewOffset[2] = maybe(14.6f + (pick(256) - 128) * 0.2f);
    ps.auxAngles[0] = maybe((pick(256) - 128) * 0.25f);
    ps.pmFlags = (uint8_t)pick(256);
    ps.pmTime = (uint8_t)pick(256);
    ps.gravity = (int16_t)pick(65536);
    ps.pmExtra = (uint8_t)pick(256);
    ps.remoteViewParam = pick(256);
    ps.remoteViewActive = pick(2);
    ps.stateByteA = (uint8_t)pick(256);
    ps.stateByteB = (uint8_t)pick(256);
    ps.stateShort = (int16_t)pick(65536);
    ps.stateByteC = (uint8_t)pick(256);
    ps.stateByteD = (uint8_t)pick(256);
    ps.stateByteE = (uint8_t)pick(256);
    for (float &b : ps.blend)
        b = (float)pick(2);
    ps.fov = (float)pick(180);
    ps.rdFlags = pick(256);
    ps.frameExtraShort = (int16_t)pick(65536);
    ps.frameExtraByte = (uint8_t)pick(256);
    for (int16_t &s : ps.stats)
        s = pick(2) ? 0 : (int16_t)pick(65536);
    ps.pairBytes[0] = (uint8_t)pick(256);
    ps.pairBytes[1] = (uint8_t)pick(256);
    ps.stateByteF = (uint8_t)pick(256);
    ps.cinematicFreeze = (uint8_t)pick(256);
    return ps;
}

TEST(DeltaRoundTrip, RandomPlayerStatesReadBackThroughTheTable)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; round++) {
        PlayerState from = RandomPlayer(rng), to = RandomPlayer(rng);
        if (round % 4 == 0)
            from = to;
        // The id changes independently of the state, even in unchanged rounds. It must come back
        // unsigned: 40000 stays 40000.
        int fromId = (int)(rng() % 3), toId = (int)(rng() % 65536);
        Bytes sent = PlayerDelta(&from, fromId, to, toId);
        Message m;
        memcpy(m.data, sent.data(), sent.size());
        // memcpy goes past the SizeBuf, so the length has to be set by hand before reading.
        m.sb.cursize = (int)sent.size();
        MSG_BeginReading(&m.sb);
        ASSERT_EQ(MSG_ReadByte(&m.sb), svc_playerinfo);
        PlayerState got = from;
        int id = fromId;
        ASSERT_TRUE(Delta_ReadPlayerState(&m.sb, &got, &id));
        ASSERT_EQ(m.sb.readcount, m.sb.cursize);
        ASSERT_EQ(id, toId);
        // One step is 0.2; the rest is room for rounding. The value is then overwritten so that
        // the other fields can be compared bit for bit.
        ASSERT_NEAR(got.viewOffset[2], to.viewOffset[2], 0.21f) << "round " << round;
        got.viewOffset[2] = to.viewOffset[2];
        ASSERT_EQ(memcmp(&got, &to, sizeof(got)), 0) << "round " << round;
    }
}

TEST(DeltaRoundTrip, ReaderRefusesStatsAbove15)
{
    Message m;
    // The bytes begin at the flags, because the caller reads the command byte before calling the
    // reader.
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 1, 0})  // no flags, stat mask bit 16
        MSG_WriteByte(&m.sb, b);
    MSG_BeginReading(&m.sb);
    PlayerState ps{};
    int id = 0;
    EXPECT_FALSE(Delta_ReadPlayerState(&m.sb, &ps, &id));
}

}  // namespace

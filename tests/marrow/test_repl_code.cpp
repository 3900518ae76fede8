// Instance state delta code: the bit layouts of the wire format's worked examples, and round
// trips of random states through the writer and reader.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "repl_fixture.h"

namespace {

using marrow::BitBuffer;
using marrow::InstState;
using marrow::NetBitWidths;

// Builds the field widths in the order sequence, part, material, skin. A sequence or part width of
// 0 leaves the sequence or attach-bolt field out of the stream altogether.
NetBitWidths Widths(int sequence, int part, int material, int skin)
{
    NetBitWidths w;
    w.sequenceBits = sequence;
    w.partBits = part;
    w.materialBits = material;
    w.skinBits = skin;
    return w;
}

// A zeroed buffer of 512 bytes, the number of bits used, and those bits as text, so that tests can
// compare layouts by position.
struct Written {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);
    int bits = 0;
    std::string text;
};

Written Write(const InstState &state, const InstState &base, float time, const NetBitWidths &w)
{
    Written out;
    // BitBuffer takes its size in bits, here 512 * 8 = 4096.
    BitBuffer buffer(out.bytes.data(), (int32_t)out.bytes.size() * 8);
    marrow::WriteInstState(buffer, state, base, time, w);
    EXPECT_FALSE(buffer.overflow);
    out.bits = buffer.position;
    out.text = BitString(out.bytes.data(), out.bits);
    return out;
}

InstState Read(Written &written, const InstState &base, float time, const NetBitWidths &w)
{
    // The code is a delta, so reading starts from a copy of the base and unchanged fields keep its
    // values. The base and widths must match those given to Write, or the bits are read out of
    // step.
    InstState state = base;
    BitBuffer in(written.bytes.data(), written.bits);
    marrow::ReadInstState(in, state, time, w);
    EXPECT_FALSE(in.overflow);
    // Ending exactly at the last written bit shows that reader and writer agree on the length of
    // the fields, which matters when more data follows in the same stream.
    EXPECT_EQ(in.position, written.bits);
    return state;
}

// The initial state is paused; clearing that keeps the pause limit out of the stream, and the
// fixed bit positions used in these tests depend on it.
InstState Playing()
{
    InstState s = InstState::InitForParts(3);
    s.paused = 0;
    s.sequence = 1;
    return s;
}

TEST(ReplCode, EqualStateCostsThirteenOrFourteenBits)
{
    NetBitWidths w = Widths(2, 2, 1, 2);
    InstState base = Playing();
    Written plain = Write(base, base, 5.0f, w);
    // The leading 1 is the on flag itself, sent as a value and not as a change bit. An unchanged
    // field costs one 0 bit.
    EXPECT_EQ(plain.text, "1" "0" "0" "0" "0" "0" "0" "0" "0" "0" "0" "0" "0");
    EXPECT_EQ(Read(plain, base, 5.0f, w).sequence, 1);

    InstState paused = base;
    paused.paused = 1;
    paused.pauseLimit = 7.0f;
    Written p = Write(paused, paused, 5.0f, w);
    // A paused state carries one more field, the pause limit, whose "unchanged" bit makes 13 into
    // 14.
    EXPECT_EQ(p.bits, 14);
    EXPECT_TRUE(InstState::NetEquivalent(Read(p, paused, 5.0f, w), paused));
}

TEST(ReplCode, SequenceAndAttachBoltFields)
{
    InstState base = Playing();
    InstState state = base;
    state.sequence = 1;
    base.sequence = 0;
    // One sequence: the change bit and the id in one bit; no parts: no attach-bolt field.
    NetBitWidths w = Widths(1, 0, 0, 0);
    state.attachBolt = 3;
    Written out = Write(state, base, 0.0f, w);
    EXPECT_EQ(out.text.substr(0, 6), "1" "0" "0" "0" "1" "1");
    // Compared with the 13 bits of an equal state, the missing attach-bolt field saves one and the
    // sequence id adds one.
    EXPECT_EQ(out.bits, 13);
    // A nonzero bolt in the base proves that the reader clears the value and does not simply keep
    // it.
    base.attachBolt = 9;
    InstState back = Read(out, base, 0.0f, w);
    EXPECT_EQ(back.sequence, 1);
    EXPECT_EQ(back.attachBolt, 0);  // nothing was read: the field is cleared

    // No sequences: the reader sets the sequence to 0.
    Written none = Write(state, base, 0.0f, Widths(0, 2, 0, 0));
    EXPECT_EQ(Read(none, base, 0.0f, Widths(0, 2, 0, 0)).sequence, 0);
}

TEST(ReplCode, PauseLimitForms)
{
    NetBitWidths w = Widths(1, 1, 0, 0);
    InstState base = InstState::InitForParts(1);  // paused
    base.pauseLimit = 1e30f;
    InstState state = base;
    state.pauseLimit = 5.0f;
    Written five = Write(state, base, 0.0f, w);
    // on, speed, paused, reverse, bolt, sequence, mode, times, then the limit.
    EXPECT_EQ(five.text.substr(0, 8), "10100000");
    // The first bit says changed and the second picks the form: 0 is followed by the raw 32-bit
    // float, 1 stands for the unlimited value 1e30 and needs no number.
    EXPECT_EQ(five.text.substr(8, 2), "10");
    float v = 5.0f;
    uint32_t bits;
    memcpy(&bits, &v, 4);
    EXPECT_EQ(five.text.substr(10, 32), Field(bits, 32));
    EXPECT_EQ(Read(five, base, 0.0f, w).pauseLimit, 5.0f);

    Written unlimited = Write(base, state, 0.0f, w);
    EXPECT_EQ(unlimited.text.substr(8, 2), "11");
    EXPECT_EQ(Read(unlimited, state, 0.0f, w).pauseLimit, 1e30f);
}

TEST(ReplCode, TimesTravelInSteps)
{
    NetBitWidths w = Widths(1, 1, 0, 0);
    InstState base = Playing();
    base.partSwitches.resize(1);
    InstState state = base;
    state.referenceValue = 10.004f;
    state.startTime = 10.004f;
    // 0.004 past the frame time is 0.48 of a step, and trunc(0.48 + 0.5) is 0. Both times
    // therefore come back as exactly 10.
    Written out = Write(state, base, 10.0f, w);
    EXPECT_EQ(out.text.substr(7, 3), "100");  // changed; a = 0; b = 0
    InstState back = Read(out, base, 10.0f, w);
    EXPECT_EQ(back.referenceValue, 10.0f);
    EXPECT_EQ(back.startTime, 10.0f);

    state.referenceValue = 12.5f;
    state.startTime = 11.0f;
    // The reference lies 2.5 after the frame time, which is 300 whole steps and returns exactly.
    // The start lies 1.5 before the reference, or -180 steps; trunc(-179.5) is -179, so it returns
    // as about 11.008.
    Written later = Write(state, base, 10.0f, w);
    InstState again = Read(later, base, 10.0f, w);
    EXPECT_FLOAT_EQ(again.referenceValue, 12.5f);
    // trunc(x + 0.5) rounds a negative half step toward zero: one step late at most.
    EXPECT_NEAR(again.startTime, 11.0f, 1.0f / 120.0f);
}

TEST(ReplCode, TranslationForms)
{
    struct Case {
        float value;
        bool quantised;
        uint32_t q;
        // The short form is (value + 64) * 16 in 11 bits: 1.5 gives 65.5 * 16 = 1048. At 64 the
        // result would be 2048, one more than fits, so it is held at 2047 and returns as 63.9375.
        // Beyond the range, 64.5 uses the other form and returns unchanged.
        float back;
    } cases[] = {{64.0f, true, 2047, 63.9375f}, {64.5f, false, 0, 64.5f}, {-64.0f, true, 0, -64.0f},
                 {1.5f, true, 1048, 1.5f}};
    for (const Case &c : cases) {
        marrow::Matrix base = marrow::IdentityMatrix(), m = base;
        m.m[12] = c.value;
        std::vector<uint8_t> bytes(64, 0);
        BitBuffer out(bytes.data(), 512);
        marrow::WriteTransform(out, m, base);
        std::string text = BitString(bytes.data(), out.position);
        // rotation same, scale 1, translation changed, x changed, then the form.
        std::string expect = "0" "0" "1" "1";
        expect += c.quantised ? "1" + Field(c.q, 11) : "0";
        EXPECT_EQ(text.substr(0, expect.size()), expect) << c.value;
        EXPECT_EQ(text.substr(text.size() - 2), "00");  // y and z unchanged
        BitBuffer in(bytes.data(), out.position);
        marrow::Matrix read = base;
        marrow::ReadTransform(in, read);
        EXPECT_EQ(read.m[12], c.back) << c.value;
        // The reader has to clear the identity flag it copied from the base, as the matrix now
        // holds a translation.
        EXPECT_EQ(read.identity, 0);
    }
}

TEST(ReplCode, RotationAndScaleRoundTrip)
{
    marrow::Matrix base = marrow::IdentityMatrix(), m{};
    float c = std::cos(0.7f), s = std::sin(0.7f);
    // A turn of 0.7 radians about the third axis with a uniform scale of 2, and a translation that
    // needs both forms, since 100 is out of the short range. The loose tolerance below allows for
    // rotation and scale being sent at reduced precision.
    float rows[16] = {c * 2, s * 2, 0, 0, -s * 2, c * 2, 0, 0, 0, 0, 2, 0, 100, -3, 0.25f, 1};
    memcpy(m.m, rows, sizeof(rows));
    std::vector<uint8_t> bytes(64, 0);
    BitBuffer out(bytes.data(), 512);
    marrow::WriteTransform(out, m, base);
    BitBuffer in(bytes.data(), out.position);
    marrow::Matrix read = base;
    marrow::ReadTransform(in, read);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(read.m[i], m.m[i], 0.02f) << i;

    // A scale within 1 +/- 0.01 travels as exactly 1.
    marrow::Matrix near = base;
    near.m[0] = 1.005f;
    BitBuffer again(bytes.data(), 512);
    marrow::WriteTransform(again, near, base);
    EXPECT_EQ(BitString(bytes.data(), 3), "000");
}

TEST(ReplCode, PartSwitchRuns)
{
    NetBitWidths w = Widths(1, 4, 0, 0);
    InstState base = Playing();
    base.partSwitches.assign(12, 1);
    InstState state = base;
    state.partSwitches.assign(12, 0);
    Written out = Write(state, base, 0.0f, w);
    // 10 bits of unchanged fields, then changed, run, value 1, 12 - 6 in 5 bits.
    EXPECT_EQ(out.text.substr(10, 8), "111" + Field(6, 5));
    // The 2 bits after the run are the "unchanged" bits of the children and the skins.
    EXPECT_EQ(out.bits, 10 + 8 + 2);
    EXPECT_EQ(Read(out, base, 0.0f, w).partSwitches, state.partSwitches);

    // Mixed runs and literals; a new vector shorter than the base counts its missing parts as on.
    std::mt19937 random(27);
    for (int round = 0; round < 200; round++) {
        size_t n = random() % 90;
        InstState b = Playing(), s = Playing();
        b.partSwitches.resize(n);
        // On is stored as 1 or 2 here, since any nonzero value counts as on; that is why the
        // results are compared as flags and not as numbers.
        for (auto &v : b.partSwitches)
            v = random() % 4 == 0 ? 0 : (uint8_t)(random() % 3);
        s.partSwitches = b.partSwitches;
        size_t flips = random() % (n + 1);
        // Testing n guards the modulo below when there are no parts at all. Flips may overlap and
        // undo each other, which mixes short and long runs.
        for (size_t k = 0; k < flips && n; k++) {
            size_t at = random() % n, run = random() % 40;
            for (size_t j = at; j < n && j < at + run; j++)
                s.partSwitches[j] = !s.partSwitches[j];
        }
        if (n && random() % 5 == 0)
            s.partSwitches.resize(random() % n);
        Written rt = Write(s, b, 0.0f, w);
        InstState back = Read(rt, b, 0.0f, w);
        for (size_t i = 0; i < n; i++) {
            bool want = i >= s.partSwitches.size() || s.partSwitches[i];
            ASSERT_EQ(back.partSwitches[i] != 0, want) << round << " " << i;
        }
    }
}

TEST(ReplCode, ChildrenAndSkinMaps)
{
    NetBitWidths w = Widths(1, 2, 2, 3);
    InstState base = Playing();
    base.children = {{5, 1}, {7, 2}};
    base.skins = {{{1, 0}, 2}, {{2, 1}, 3}};
    InstState state = base;
    state.children.erase(7);
    Written out = Write(state, base, 0.0f, w);
    // Children: changed, no additions (0), the removal of 7 with its old bolt, end.
    std::string children = "1" "0" "1" "00" "1110" + Field(2, 2) + "0";
    // Children start at bit 11: eight bits up to the times, two for transform and tint, one for
    // the part switches. Numbers are written lowest bit first, so id 7 in four bits reads 1110.
    EXPECT_EQ(out.text.substr(11, children.size()), children);
    InstState back = Read(out, base, 0.0f, w);
    EXPECT_EQ(back.children, state.children);

    state.skins[{3, 2}] = 5;
    state.skins[{1, 0}] = 4;
    state.skins.erase({2, 1});
    Written skins = Write(state, base, 0.0f, w);
    EXPECT_EQ(Read(skins, base, 0.0f, w).skins, state.skins);
    // Skins are the last field, so they are compared from the end. Additions and changes come
    // first in key order, {1, 0} to 4 and then {3, 2} to 5, each after a 1 bit, with a 0 to
    // finish. The removal list follows and names only the key {2, 1}, without a value.
    std::string tail = "1" "1" "10" "00" "001" "1" "11" "01" "101" "0" "1" "01" "10" "0";
    EXPECT_EQ(skins.text.substr(skins.bits - (int)tail.size()), tail);
}

TEST(ReplCode, EquivalenceRule)
{
    InstState base = Playing();
    base.paused = 1;
    base.pauseLimit = 3.0f;
    InstState s = base;
    EXPECT_TRUE(InstState::NetEquivalent(s, base));
    // The tolerance for times lies between 0.03 and 0.034; four steps of 1/120 are about 0.0333.
    s.startTime = base.startTime + 0.03f;
    s.transform.m[12] = 0.00005f;
    EXPECT_TRUE(InstState::NetEquivalent(s, base));
    s.startTime = base.startTime + 0.034f;
    EXPECT_FALSE(InstState::NetEquivalent(s, base));
    s = base;
    // NaN compares unequal to everything, so it must count as a difference.
    s.pauseLimit = NAN;
    EXPECT_FALSE(InstState::NetEquivalent(s, base));
    s = base;
    s.partSwitches.resize(1);  // missing entries count as on
    EXPECT_TRUE(InstState::NetEquivalent(s, base));
    // Entry 2 is missing from s and so counts as on, which now disagrees with the base.
    base.partSwitches[2] = 0;
    EXPECT_FALSE(InstState::NetEquivalent(s, base));
    s = base;
    s.tint[3] = 0;
    EXPECT_FALSE(InstState::NetEquivalent(s, base));
}

TEST(ReplCode, RandomStatesRoundTrip)
{
    std::mt19937 random(2701);
    auto coin = [&] { return random() % 2 == 0; };
    // The random values below are held within these widths, such as sequences and bolts under 8
    // for 3 bits, because a larger number could not survive the trip.
    NetBitWidths w = Widths(3, 3, 2, 3);
    for (int round = 0; round < 300; round++) {
        InstState base = InstState::InitForParts(5), s = base;
        if (coin())
            base.sequence = random() % 8;
        s.on = coin();
        s.speedStep = random() % 13;
        s.paused = coin();
        s.reverse = coin();
        s.attachBolt = random() % 8;
        s.sequence = random() % 8;
        s.mode = random() % 4;
        // Times are whole steps of 1/120, as is the frame time below, so rounding costs at most
        // the step or two allowed.
        s.referenceValue = (float)(random() % 2400) / 120.0f;
        s.startTime = s.referenceValue - (float)(random() % 600) / 120.0f;
        s.pauseLimit = coin() ? 1e30f : (float)(random() % 100);
        for (auto &t : s.tint)
            t = coin() ? 255 : (uint8_t)random();
        // The values run from -64 to 63.9375 in sixteenths, exactly what 11 bits can hold, so the
        // comparison further down can demand equality.
        s.transform.m[12] = (float)((int)(random() % 2048) - 1024) / 16.0f;
        s.transform.m[14] = coin() ? 1000.5f : 0.0f;
        // The matrix was written to directly, so its identity flag has to be worked out again
        // before the writer sees it.
        s.transform.MarkIdentity();
        for (auto &v : s.partSwitches)
            v = coin();
        // Up to three children; a repeated id overwrites the earlier entry. Ids up to 300 go
        // beyond the four-bit form.
        for (int k = 0; k < 3; k++)
            if (coin())
                s.children[1 + random() % 300] = random() % 8;
        for (int k = 0; k < 3; k++)
            if (coin())
                s.skins[{(int)(random() % 4), (int)(random() % 8)}] = random() % 8;
        float time = (float)(random() % 1200) / 120.0f;
        Written out = Write(s, base, time, w);
        InstState back = Read(out, base, time, w);
        ASSERT_EQ(back.on, s.on);
        ASSERT_EQ(back.speedStep, s.speedStep);
        ASSERT_EQ(back.sequence, s.sequence);
        ASSERT_EQ(back.mode, s.mode);
        ASSERT_EQ(back.attachBolt, s.attachBolt);
        ASSERT_NEAR(back.referenceValue, s.referenceValue, 1.01f / 120.0f);
        ASSERT_NEAR(back.startTime, s.startTime, 2.01f / 120.0f);
        // The limit is sent only for a paused state; otherwise the reader keeps the base's value
        // and there is nothing to compare.
        if (s.paused) {
            ASSERT_EQ(back.pauseLimit, s.pauseLimit);
        }
        ASSERT_EQ(memcmp(back.tint, s.tint, 4), 0);
        ASSERT_EQ(back.transform.m[12], s.transform.m[12]);
        ASSERT_EQ(back.transform.m[14], s.transform.m[14]);
        ASSERT_EQ(back.partSwitches, s.partSwitches);
        ASSERT_EQ(back.children, s.children);
        ASSERT_EQ(back.skins, s.skins);
    }
}

TEST(ReplCode, TruncatedInputStopsWithOverflow)
{
    NetBitWidths w = Widths(3, 3, 2, 3);
    InstState base = InstState::InitForParts(40), s = base;
    s.children = {{3, 1}, {9, 2}};
    s.skins = {{{1, 1}, 1}};
    // Switching off every third part yields isolated changes, so the stream holds many small
    // pieces to cut through.
    for (size_t i = 0; i < 40; i += 3)
        s.partSwitches[i] = 0;
    Written out = Write(s, base, 0.0f, w);
    // The stream has no spare bits at its end, so even losing the last one must be noticed. Only
    // the overflow flag is checked: after a cut the state may be half filled in.
    for (int cut = 0; cut < out.bits; cut++) {
        InstState back = base;
        BitBuffer in(out.bytes.data(), cut);
        marrow::ReadInstState(in, back, 0.0f, w);
        ASSERT_TRUE(in.overflow) << cut;
    }
}

}  // namespace

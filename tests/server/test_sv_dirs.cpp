// Direction table, nearest-direction search, compact writers and the move checksum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/checksum.h"
#include "core/net/msg.h"
#include "server/server.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each Table builds its own copy as a flat run of x, y, z triples. The pointer from operator[] is
// good only while that Table lives.
struct Table {
    float v[NUM_DIRECTIONS * 3];
    Table() { SV_BuildDirTable(v); }
    const float *operator[](int i) const { return &v[i * 3]; }
};

TEST(DirectionTable, CheckValuesComeOutExactly)
{
    Table t;
    struct Check {
        int index;
        double x, y, z;
    } checks[] = {
        {0, 0.219625, 0.000000, 0.975584},   {1, 0.067868, 0.208875, 0.975584},
        {2, 0.428525, 0.000000, 0.903530},   {24, -0.281357, 0.466957, 0.838326},
        {100, 0.631180, 0.769921, -0.093987}, {248, 0.703586, 0.000000, -0.710610},
        {249, 0.684038, -0.234085, -0.690867},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.index);
        // The cast matters: most of these decimals have no exact binary form, so a float compared
        // with the double itself would differ.
        EXPECT_EQ(t[c.index][0], (float)c.x);
        EXPECT_EQ(t[c.index][1], (float)c.y);
        EXPECT_EQ(t[c.index][2], (float)c.z);
    }
}

TEST(DirectionTable, UnitVectorsWithoutPolesOrRepeats)
{
    Table t;
    for (int i = 0; i < NUM_DIRECTIONS; i++) {
        SCOPED_TRACE(i);
        const float *a = t[i];
        EXPECT_NEAR(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), 1.0, 2e-6);
        // Straight up and straight down are not in the table, so DirToByte has to settle for a
        // near entry for both.
        EXPECT_FALSE(a[0] == 0 && a[1] == 0 && std::fabs(a[2]) == 1);
        for (int j = 0; j < i; j++)
            EXPECT_FALSE(a[0] == t[j][0] && a[1] == t[j][1] && a[2] == t[j][2]) << "same as " << j;
    }
}

TEST(DirectionTable, ByteFormIsTheFloatsLittleEndian)
{
    Table t;
    const uint8_t *bytes = SV_DirTable();
    ASSERT_EQ(bytes, SV_DirTable());  // built once
    for (int i = 0; i < NUM_DIRECTIONS * 3; i++) {
        // Putting the word together by shifts gives the same result on a host of either byte
        // order. The last byte is widened first, since shifting a set top bit by 24 would overflow
        // an int.
        uint32_t bits = bytes[i * 4] | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2] << 16 | (uint32_t)bytes[i * 4 + 3] << 24;
        float f;
        memcpy(&f, &bits, 4);
        ASSERT_EQ(f, t.v[i]) << i;
    }
}

TEST(DirectionTable, DirToByteFindsTheNearestEntry)
{
    Table t;
    struct Case {
        vec3_t dir;
        int index;
    } cases[] = {
        {{0, 0, 0}, 0},
        {{0, 0, 1}, 0},  // entries 0, 1, 20, 35 and 50 tie; the lowest wins
        {{0, 0, -1}, 200},
        {{1, 0, 0}, 78},
    };
    // Null, the zero vector and straight up all give 0, so a receiver cannot tell them apart.
    EXPECT_EQ(DirToByte(nullptr), 0);
    for (const Case &c : cases)
        EXPECT_EQ(DirToByte(c.dir), c.index) << c.dir[0] << " " << c.dir[1] << " " << c.dir[2];
    // Every entry finds itself, also scaled.
    for (int i = 0; i < NUM_DIRECTIONS; i++) {
        // At three times unit length the same entry must win: callers need not normalise first.
        vec3_t d = {t[i][0] * 3, t[i][1] * 3, t[i][2] * 3};
        ASSERT_EQ(DirToByte(t[i]), i);
        ASSERT_EQ(DirToByte(d), i);
    }
}

class Writers : public testing::Test {
protected:
    // Runs before each test, so each starts with an empty buffer. Within a test the writes pile up
    // until SZ_Clear.
    void SetUp() override { SZ_Init(&sb, buf, sizeof(buf)); }
    Bytes Written() const { return Bytes(buf, buf + sb.cursize); }
    uint8_t buf[256];
    SizeBuf sb;
};

// An angle is scaled by 256/360 (or 65536/360), cut to an integer and masked: -90 gives -64, which
// is 192 as a byte, and 1 degree gives 0.71, so 0. Coordinates are in eighths: -0.1 is -0.8 and
// becomes 0, -0.2 is -1.6 and becomes -1. Rounding to nearest would change both.
TEST_F(Writers, AnglesAndCoordsTruncateTowardZero)
{
    struct Case {
        void (*write)(SizeBuf *, float);
        float value;
        Bytes wire;
    } cases[] = {
        {MSF_WriteAngle, -90.0f, {192}},
        {MSF_WriteAngle, 360.0f, {0}},
        {MSF_WriteAngle, 1.0f, {0}},
        {MSF_WriteAngle, 2.0f, {1}},
        {MSF_WriteAngle16, 90.0f, {0x00, 0x40}},
        {MSF_WriteAngle16, -90.0f, {0x00, 0xc0}},
        {MSF_WriteAngle16, 0.004f, {0x00, 0x00}},
        {MSF_WriteCoord, -0.1f, {0x00, 0x00}},
        {MSF_WriteCoord, -0.2f, {0xff, 0xff}},
        {MSF_WriteCoord, 4095.99f, {0xff, 0x7f}},
        {MSF_WriteCoord, 1e30f, {0x00, 0x00}},  // out of int's range: what x86 gave, INT32_MIN
        {MSF_WriteAngle, -1e30f, {0}},
        {MSF_WriteAngle16, NAN, {0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SZ_Clear(&sb);
        c.write(&sb, c.value);
        EXPECT_EQ(Written(), c.wire);
    }
}

TEST_F(Writers, PositionDirectionAndConfigstring)
{
    // In eighths these are 8, -20 (0xec, 0xff) and 1. The configstring index 1493 is 0x05d5, sent
    // low byte first, and the text keeps its closing zero.
    vec3_t pos = {1.0f, -2.5f, 0.125f};
    MSF_WritePos(&sb, pos);
    vec3_t down = {0, 0, -1};
    MSF_WriteDir(&sb, down);
    MSF_WriteDir(&sb, nullptr);
    MSF_WriteConfigstring(&sb, 1493, "hi");
    EXPECT_EQ(Written(), (Bytes{0x08, 0x00, 0xec, 0xff, 0x01, 0x00, 200, 0, svc_configstring, 0xd5, 0x05, 0xff, 0xff,
                                'h', 'i', 0}));
}

TEST(MoveChecksum, CoversAtMostSixtyBytes)
{
    uint8_t block[100];
    for (int i = 0; i < 100; i++)
        block[i] = (uint8_t)(i * 7 + 1);
    int sixty = SV_BlockSequenceChecksum(block, 60, 1234);
    EXPECT_EQ(SV_BlockSequenceChecksum(block, 100, 1234), sixty);
    block[70] ^= 0xff;
    // Length 61 gives the 60-byte result, so the extra byte is not covered. Below, negative
    // lengths count as 0, and then the block is not read: its contents do not matter and it may be
    // null.
    EXPECT_EQ(SV_BlockSequenceChecksum(block, 61, 1234), sixty);
    uint8_t other[1] = {0x55};
    EXPECT_EQ(SV_BlockSequenceChecksum(block, -5, 77), SV_BlockSequenceChecksum(other, 0, 77));
    EXPECT_EQ(SV_BlockSequenceChecksum(nullptr, -1, 77), SV_BlockSequenceChecksum(other, 0, 77));
}

// The client writes the same checksum with this rule; a change here breaks every connection.
TEST(MoveChecksum, FourTableBytesPickedAndMixedBySequence)
{
    const uint8_t *table = SV_DirTable();
    uint8_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // With 250 directions the table has 3000 bytes, so 2995 is the last starting offset and 2996
    // wraps to 0. The negative values check that the remainder is taken unsigned; a signed one
    // could point before the table.
    for (int sequence : {0, 1, 2995, 2996, 0x1234567, -1, INT32_MIN}) {
        SCOPED_TRACE(sequence);
        uint32_t s = (uint32_t)sequence;
        const uint8_t *p = table + s % (DIRECTION_TABLE_BYTES - 4);
        uint8_t full[14];
        memcpy(full, block, 10);
        // The two low bytes of the sequence are mixed into the first and third table bytes:
        // 0x1234567 gives 0x67 here and 0x45 two lines down. Higher bits only affect which four
        // bytes are picked.
        full[10] = (uint8_t)(p[0] ^ (s & 0xff));
        full[11] = p[1];
        full[12] = (uint8_t)(p[2] ^ ((s >> 8) & 0xff));
        full[13] = p[3];
        // Only the low byte of the digest is kept, so the result lies between 0 and 255.
        int expected = (int)(Com_Md4Checksum(full, 14) & 0xff);
        EXPECT_EQ(SV_BlockSequenceChecksum(block, 10, sequence), expected);
    }
}

}  // namespace

// The bit stream of replication and savegame packets, and its fixed string code: every
// bit here is wire format shared with peers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "marrow/bit_buffer.h"
#include "marrow/string_code.h"

namespace {

using marrow::BitBuffer;
using marrow::StringCode;

std::string CodeText(uint8_t byte)
{
    std::string bits;
    for (uint8_t b : StringCode::Instance().Code(byte))
        bits += b ? '1' : '0';
    return bits;
}

TEST(MarrowStringCode, GoldenCodes)
{
    struct Case {
        uint8_t byte;
        const char *code;  // root bit first
    } cases[] = {{'e', "01100"},   {'a', "10000"},     {'w', "11111"},     {'_', "10001"},
                 {'.', "110110"},  {'0', "1011101"},   {'A', "10111100"},  {' ', "101111011"},
                 {0, "11011101001"}, {0xFF, "1101110101"}};
    for (const Case &c : cases)
        EXPECT_EQ(CodeText(c.byte), c.code) << "byte " << (int)c.byte;

    int lengths[12] = {};
    for (int b = 0; b < 256; b++) {
        size_t n = StringCode::Instance().Code((uint8_t)b).size();
        ASSERT_LT(n, 12u);
        lengths[n]++;
    }
    const int want[12] = {0, 0, 0, 0, 0, 17, 12, 11, 25, 2, 3, 186};
    for (int n = 0; n < 12; n++)
        EXPECT_EQ(lengths[n], want[n]) << n << "-bit codes";
    EXPECT_EQ(StringCode::Instance().Root(), StringCode::kNodes - 1);
}

// A stream over a zeroed byte array.
struct Stream {
    std::vector<uint8_t> bytes;
    BitBuffer bits;
    explicit Stream(int size) : bytes(size, 0), bits(bytes.data(), size * 8) {}
    BitBuffer Reader() { return BitBuffer(bytes.data(), bits.size); }
};

TEST(MarrowBitBuffer, BitsAreLeastSignificantFirstAndKeepNeighbours)
{
    Stream s(3);
    s.bytes = {0xFF, 0x00, 0xFF};
    s.bits.position = 6;
    s.bits.WriteBits(0x1, 4);  // stream bits 6..9: 1, 0, 0, 0
    EXPECT_EQ(s.bytes[0], 0x7F);
    EXPECT_EQ(s.bytes[1], 0x00);
    EXPECT_EQ(s.bits.position, 10);

    BitBuffer r = s.Reader();
    r.position = 4;
    EXPECT_EQ(r.ReadBits(4), 0x7u);
    EXPECT_EQ(r.ReadBits(32), 0xFF00u);  // the 16 bits left, then the end
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.position, 40);
}

TEST(MarrowBitBuffer, OverflowWritesNothingButAdvances)
{
    Stream s(2);
    s.bytes = {0xA5, 0x5A};
    s.bits.position = 16 - 3;
    s.bits.WriteBits(0x1F, 5);
    EXPECT_EQ(s.bits.overflow, 1u);
    EXPECT_EQ(s.bits.position, 16 + 2);
    EXPECT_EQ(s.bytes, (std::vector<uint8_t>{0xA5, 0x5A}));

    s.bits.WriteBits(1, 0);  // a count of 0 writes nothing and keeps the position
    EXPECT_EQ(s.bits.position, 18);

    BitBuffer r = s.Reader();
    r.position = 12;
    EXPECT_EQ(r.ReadBits(8), 0x5u);  // the four bits before the end, then the flag
    EXPECT_EQ(r.overflow, 1u);
    EXPECT_EQ(r.position, 20);
}

TEST(MarrowBitBuffer, VariableLengthIntegersRoundTripInTheirWidths)
{
    struct Case {
        char form;  // 's' short, 'l' long, 'i' signed
        int64_t value;
        int bits;
    } cases[] = {
        {'s', 0, 1},           {'s', 1, 7},          {'s', 15, 7},         {'s', 16, 11},
        {'s', 255, 11},        {'s', 256, 15},       {'s', 4095, 15},      {'s', 4096, 19},
        {'s', 65535, 19},      {'l', 0, 1},          {'l', 255, 11},       {'l', 256, 19},
        {'l', 65536, 27},      {'l', 0xFFFFFF, 27},  {'l', 0x1000000, 35}, {'l', 0xFFFFFFFF, 35},
        {'i', 0, 1},           {'i', -1, 12},        {'i', 300, 20},       {'i', INT32_MAX, 36},
        {'i', INT32_MIN, 36},
    };
    for (const Case &c : cases) {
        Stream s(8);
        if (c.form == 's')
            s.bits.WriteShort((uint32_t)c.value);
        else if (c.form == 'l')
            s.bits.WriteLong((uint32_t)c.value);
        else
            s.bits.WriteSigned((int32_t)c.value);
        EXPECT_EQ(s.bits.position, c.bits) << c.form << " " << c.value;
        BitBuffer r = s.Reader();
        int64_t back = c.form == 's'   ? (int64_t)r.ReadShort()
                       : c.form == 'l' ? (int64_t)r.ReadLong()
                                       : (int64_t)r.ReadSigned();
        EXPECT_EQ(back, c.value) << c.form;
        EXPECT_EQ(r.position, c.bits);
        EXPECT_FALSE(r.overflow);
    }

    Stream f(4);
    f.bits.WriteFloat(-1.5f);
    EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0xBF}));
    EXPECT_EQ(f.Reader().ReadFloat(), -1.5f);
}

TEST(MarrowBitBuffer, StringGoldenWireForms)
{
    struct Case {
        std::string text;
        std::vector<uint8_t> wire;
        int bits;
    } cases[] = {
        // coded block 00 C1 77 behind bits 0, 1, class 0, count 3
        {"abc", {0x32, 0x40, 0xF0, 0x1D}, 30},
        // the raw block FF: the empty text
        {"", {0xD2, 0x3F}, 14},
        // 5 code bits would take 2 bytes, no shorter than raw FF 78
        {"x", {0xE2, 0x3F, 0x1E}, 22},
    };
    for (const Case &c : cases) {
        Stream s(8);
        s.bits.WriteString(c.text);
        EXPECT_EQ(s.bits.position, c.bits) << c.text;
        s.bytes.resize(c.wire.size());
        EXPECT_EQ(s.bytes, c.wire) << c.text;
        s.bytes.resize(8, 0);
        BitBuffer r = s.Reader();
        EXPECT_EQ(r.ReadString(), c.text);
        EXPECT_EQ(r.position, c.bits);
    }
}

TEST(MarrowBitBuffer, StringsRoundTripAndAreCutAt250Bytes)
{
    std::string withNul("a\0b", 3);
    std::string allBytes;
    for (int b = 1; b < 200; b++)
        allBytes += (char)b;
    std::string coded = "models/weapons/pistol_reload.seq";
    std::string longText(300, 'q');
    longText[249] = 'z';

    Stream s(1024);
    for (const std::string *t : {&withNul, &allBytes, &coded, &longText})
        s.bits.WriteString(*t);
    ASSERT_FALSE(s.bits.overflow);
    BitBuffer r = s.Reader();
    EXPECT_EQ(r.ReadString(), withNul);
    EXPECT_EQ(r.ReadString(), allBytes);
    EXPECT_EQ(r.ReadString(), coded);
    EXPECT_EQ(r.ReadString(), longText.substr(0, 250));
    EXPECT_EQ(r.position, s.bits.position);
    EXPECT_LT(s.bits.position, 8 * 1024);
}

// Streams a peer may send that this writer never produces.
TEST(MarrowBitBuffer, UnusualAndMalformedStringBlocks)
{
    auto read = [](std::vector<uint8_t> bytes, int *position) {
        BitBuffer r(bytes.data(), (int)bytes.size() * 8);
        std::string text = r.ReadString();
        *position = r.position;
        return text;
    };
    int position;
    // leading bit 1: a short value follows (here 15 in 7 bits) and the text is empty
    EXPECT_EQ(read({0xF3, 0x01}, &position), "");
    EXPECT_EQ(position, 8);
    // bits 0, 0: the empty text
    EXPECT_EQ(read({0x00}, &position), "");
    EXPECT_EQ(position, 2);
    // a block of count 0
    EXPECT_EQ(read({0x02, 0x00}, &position), "");
    // block F0 12 34: a pad count larger than the block leaves nothing to decode
    EXPECT_EQ(read({0x32, 0xBC, 0x04, 0x0D}, &position), "");
    EXPECT_EQ(position, 30);

    // Any block content decodes within the block.
    std::vector<uint8_t> junk(40);
    for (int seed = 0; seed < 64; seed++) {
        for (size_t i = 0; i < junk.size(); i++)
            junk[i] = (uint8_t)(seed * 131 + i * 71 + (i >> 2) * seed);
        junk[0] = (uint8_t)(junk[0] & ~1u);  // leading bit 0
        read(junk, &position);
    }
}

}  // namespace

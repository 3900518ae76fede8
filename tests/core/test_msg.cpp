// Size buffers and the wire forms of the message readers and writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/net/msg.h"
#include "support/capture.h"

namespace {

// Byte buffer for one test case: buf writes into and reads from data, so a Msg has to be used in
// place, because a copy's buf would still point at the first object's bytes.
struct Msg {
    byte data[4096];
    SizeBuf buf;
    // A size below 4096 makes buf overflow after that many bytes although data is larger, which
    // the overflow tests use; a size above 4096 would let writes run past data.
    Msg(int size = sizeof(data)) { SZ_Init(&buf, data, size); }
    std::vector<int> bytes() const { return std::vector<int>(data, data + buf.cursize); }
    // Replaces the contents with literal bytes and leaves the read position at the first one, so a
    // Msg can serve several reads in turn.
    void set(std::initializer_list<int> b)
    {
        SZ_Clear(&buf);
        for (int v : b)
            MSG_WriteByte(&buf, v);
        MSG_BeginReading(&buf);
    }
};

}  // namespace

TEST(Msg, WriterByteForms)
{
    const vec3_t up = {0, 0, 1}, zero = {0, 0, 0}, down = {0, 0, -1};
    // Coordinates travel as signed 16-bit eighths. In pos_a, -0.1 * 8 = -0.8 truncates to 0, 1.99
    // * 8 = 15.92 to 15, and 4096 * 8 = 32768 wraps to 0x8000. In pos_b, -4096 and 4095.875 give
    // the two limits 0x8000 and 0x7FFF, and -1 gives -8, stored as F8 FF.
    const vec3_t pos_a = {-0.1f, 1.99f, 4096.0f}, pos_b = {-4096.0f, 4095.875f, -1.0f};
    // The expected bytes are in wire order, low byte first: 70000 is 0x11170, so the short keeps
    // 0x1170 and is sent as 70 11. A null direction and the zero vector both encode as 0, which is
    // also the index of the first normal, so a reader cannot tell these apart.
    struct Case {
        const char *what;
        std::function<void(SizeBuf *)> write;
        std::vector<int> bytes;
    } cases[] = {
        {"short keeps low 16 bits", [](SizeBuf *b) { MSG_WriteShort(b, 70000); }, {0x70, 0x11}},
        {"byte of a negative char", [](SizeBuf *b) { MSG_WriteByte(b, -2); }, {0xFE}},
        {"long little-endian", [](SizeBuf *b) { MSG_WriteLong(b, 0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"float bits little-endian", [](SizeBuf *b) { MSG_WriteFloat(b, 1.0f); }, {0, 0, 0x80, 0x3F}},
        {"null string is one NUL", [](SizeBuf *b) { MSG_WriteString(b, nullptr); }, {0}},
        {"string with NUL", [](SizeBuf *b) { MSG_WriteString(b, "hi"); }, {'h', 'i', 0}},
        {"pos truncates and wraps", [&](SizeBuf *b) { MSG_WritePos(b, pos_a); }, {0, 0, 15, 0, 0x00, 0x80}},
        {"pos at the range ends", [&](SizeBuf *b) { MSG_WritePos(b, pos_b); }, {0x00, 0x80, 0xFF, 0x7F, 0xF8, 0xFF}},
        {"dir up", [&](SizeBuf *b) { MSG_WriteDir(b, up); }, {5}},
        {"dir zero", [&](SizeBuf *b) { MSG_WriteDir(b, zero); }, {0}},
        {"dir down", [&](SizeBuf *b) { MSG_WriteDir(b, down); }, {84}},
        {"dir none", [](SizeBuf *b) { MSG_WriteDir(b, nullptr); }, {0}},
    };
    for (const Case &c : cases) {
        // A new buffer per case keeps bytes() down to what this one writer produced.
        Msg m;
        c.write(&m.buf);
        EXPECT_EQ(m.bytes(), c.bytes) << c.what;
    }
}

TEST(Msg, PosOfHugeAndNonFiniteValuesIsDefined)
{
    const vec3_t odd = {1e30f, -INFINITY, NAN};
    Msg m;
    MSG_WritePos(&m.buf, odd);  // no undefined conversion (the sanitizer would stop here)
    // The test fixes the size and not the values: whatever a coordinate converts to, it must still
    // take two bytes, or the fields after it would shift.
    EXPECT_EQ(m.buf.cursize, 6);
}

TEST(Msg, NormalTableIsUnitAndEveryNormalEncodesToItsIndex)
{
    // Encoding must pick entry i for normal i itself, which also means that no two entries of the
    // table may be equal.
    for (int i = 0; i < NUM_MSG_NORMALS; i++) {
        const float *n = msg_normals[i];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5) << i;
        Msg m;
        MSG_WriteDir(&m.buf, n);
        vec3_t back;
        // There is no MSG_BeginReading here: the read position of a newly initialised buffer is
        // already at the start, and writing does not move it.
        MSG_ReadDir(&m.buf, back);
        EXPECT_EQ(m.data[0], i);
        // Exact equality holds because the byte is an index and the reader hands back the table
        // entry, with no arithmetic in between.
        EXPECT_EQ(back[0], n[0]);
    }
}

TEST(Msg, ReadersRoundTrip)
{
    Msg m;
    // Each coordinate is a multiple of 1/8 (12, -18 and 801 eighths), so it comes back without
    // rounding and can be compared exactly.
    const vec3_t pos = {1.5f, -2.25f, 100.125f};
    MSG_WriteByte(&m.buf, 200);
    // Stored as 0x9C. MSG_ReadByte would return 156 for it; MSG_ReadChar extends the sign and
    // gives -100.
    MSG_WriteByte(&m.buf, -100);
    MSG_WriteShort(&m.buf, -12345);
    MSG_WriteLong(&m.buf, -123456789);
    MSG_WriteFloat(&m.buf, -3.5f);
    MSG_WriteString(&m.buf, "text");
    MSG_WritePos(&m.buf, pos);
    // One byte covers a full turn in 256 steps, so 64 * 360 / 256 = 90 degrees; the 16-bit form
    // below has 65536 steps, and 16384 of them are also 90.
    MSG_WriteByte(&m.buf, 64);      // angle
    MSG_WriteShort(&m.buf, 16384);  // angle16
    MSG_BeginReading(&m.buf);
    // The stream carries no type marks, so the reads must follow the order of the writes exactly;
    // one wrong width would spoil every later value.
    EXPECT_EQ(MSG_ReadByte(&m.buf), 200);
    EXPECT_EQ(MSG_ReadChar(&m.buf), -100);
    EXPECT_EQ(MSG_ReadShort(&m.buf), -12345);
    EXPECT_EQ(MSG_ReadLong(&m.buf), -123456789);
    EXPECT_EQ(MSG_ReadFloat(&m.buf), -3.5f);
    EXPECT_STREQ(MSG_ReadString(&m.buf), "text");
    vec3_t back;
    MSG_ReadPos(&m.buf, back);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.25f);
    EXPECT_EQ(back[2], 100.125f);
    EXPECT_EQ(MSG_ReadAngle(&m.buf), 90.0f);
    EXPECT_EQ(MSG_ReadAngle16(&m.buf), 90.0f);
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);
}

// Past the end every reader returns the wire table's value and still advances.
TEST(Msg, ReadersPastTheEnd)
{
    // A read that runs out yields -1 before scaling: -1/8 = -0.125 for a coordinate, -360/256 =
    // -1.40625 for an angle and -360/65536 for a 16-bit one. Bytes that were present are not
    // returned in part. The value alone proves nothing, since a real FFFF short is also -1; a
    // readcount greater than cursize is what shows the overrun.
    struct Case {
        const char *what;
        std::initializer_list<int> bytes;
        std::function<float(SizeBuf *)> read;
        float value;
        int readcount;
    } cases[] = {
        {"byte", {}, [](SizeBuf *b) { return (float)MSG_ReadByte(b); }, -1, 1},
        {"char", {}, [](SizeBuf *b) { return (float)MSG_ReadChar(b); }, -1, 1},
        {"short", {1}, [](SizeBuf *b) { return (float)MSG_ReadShort(b); }, -1, 2},
        {"short FFFF looks the same", {0xFF, 0xFF}, [](SizeBuf *b) { return (float)MSG_ReadShort(b); }, -1, 2},
        {"long with 3 left", {1, 2, 3}, [](SizeBuf *b) { return (float)MSG_ReadLong(b); }, -1, 4},
        {"float", {1, 2}, [](SizeBuf *b) { return MSG_ReadFloat(b); }, -1.0f, 4},
        {"coord", {7}, [](SizeBuf *b) { return MSG_ReadCoord(b); }, -0.125f, 2},
        {"angle", {}, [](SizeBuf *b) { return MSG_ReadAngle(b); }, -1.40625f, 1},
        {"angle16", {}, [](SizeBuf *b) { return MSG_ReadAngle16(b); }, -0.0054931640625f, 2},
    };
    for (const Case &c : cases) {
        Msg m;
        m.set(c.bytes);
        EXPECT_EQ(c.read(&m.buf), c.value) << c.what;
        EXPECT_EQ(m.buf.readcount, c.readcount) << c.what;
        EXPECT_GE(m.buf.readcount, m.buf.cursize) << c.what;
    }

    Msg m;
    // Two bytes are enough for the x coordinate, 0x0201 = 513 eighths or 64.125; y and z then lie
    // past the end and get -1/8 each.
    m.set({1, 2});
    vec3_t pos;
    MSG_ReadPos(&m.buf, pos);
    EXPECT_EQ(pos[0], 0.125f * 0x0201);
    EXPECT_EQ(pos[1], -0.125f);
    EXPECT_EQ(pos[2], -0.125f);

    m.set({9});
    byte out[3];
    // The return value is the length asked for, not the number of bytes that were there; the
    // missing two are filled with 0xFF, the low byte of -1.
    EXPECT_EQ(MSG_ReadData(&m.buf, out, 3), 3);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(m.buf.readcount, 3);
}

TEST(Msg, StringReaders)
{
    Msg m;
    std::string big(3000, 'x');
    // Marks the first character that does not fit in one read. It must open the second string: if
    // the reader consumed it before stopping at 2047 characters, it would be lost.
    big[2047] = 'y';
    MSG_WriteString(&m.buf, big.c_str());
    MSG_BeginReading(&m.buf);
    EXPECT_EQ(std::string(MSG_ReadString(&m.buf)), big.substr(0, 2047));
    // The rest is 3000 - 2047 = 953 characters and the NUL, which brings readcount to all 3001
    // bytes written.
    EXPECT_EQ(std::string(MSG_ReadString(&m.buf)), big.substr(2047));
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);

    m.set({'a', '\n', 'b', 0, 'c'});
    EXPECT_STREQ(MSG_ReadStringLine(&m.buf), "a");
    EXPECT_EQ(m.buf.readcount, 2);  // the line feed is consumed
    EXPECT_STREQ(MSG_ReadStringLine(&m.buf), "b");
    EXPECT_STREQ(MSG_ReadString(&m.buf), "c");  // unterminated at the end
    // Five bytes are in the buffer; the sixth count is the failed read that ended "c".
    EXPECT_EQ(m.buf.readcount, 6);
    EXPECT_STREQ(MSG_ReadString(&m.buf), "");
}

TEST(Msg, ReadDirErrors)
{
    Msg m;
    m.set({});
    vec3_t dir;
    PrintCapture quiet;
    EXPECT_EQ(ExpectDrop([&] { MSG_ReadDir(&m.buf, dir); }), ERR_DROP);
    EXPECT_STREQ(Com_LastError(), "MSG_ReadDir: unexpected message end");
    // Here the byte exists but is no valid index, so it must be refused before the table is read,
    // with a message of its own.
    m.set({162});
    EXPECT_EQ(ExpectDrop([&] { MSG_ReadDir(&m.buf, dir); }), ERR_DROP);
    EXPECT_STREQ(Com_LastError(), "MSG_ReadDir: out of range");
}

TEST(SizeBuf, PrintMergesAndWriteOfNothingReservesNothing)
{
    Msg m;
    SZ_Print(&m.buf, "ab");
    // The second print overwrites the NUL of the first, so the size is 3 - 1 + 3 = 5 and the text
    // stays one string.
    SZ_Print(&m.buf, "cd");
    EXPECT_EQ(m.buf.cursize, 5);
    EXPECT_STREQ((char *)m.data, "abcd");
    SZ_Write(&m.buf, "zz", 0);
    SZ_Write(&m.buf, "zz", -3);
    EXPECT_EQ(m.buf.cursize, 5);
    EXPECT_EQ(SZ_GetSpace(&m.buf, -4), m.data + 5);  // nothing is given back
    EXPECT_EQ(m.buf.cursize, 5);
}

TEST(SizeBuf, Overflow)
{
    // The long fills the four bytes exactly, which is allowed; the single byte after it is what
    // overflows.
    Msg fixed(4);
    PrintCapture quiet;
    EXPECT_EQ(ExpectFatal([&] { MSG_WriteLong(&fixed.buf, 1), MSG_WriteByte(&fixed.buf, 1); }),
              "SZ_GetSpace: overflow without allowoverflow set");

    Msg m(4);
    m.buf.allowoverflow = 1;
    // Starting over cannot make room for more than the whole buffer, so this is fatal even with
    // allowoverflow set.
    EXPECT_EQ(ExpectFatal([&] { SZ_GetSpace(&m.buf, 5); }), "SZ_GetSpace: 5 is > full buffer size");
    MSG_WriteShort(&m.buf, 0x0101);
    // 2 + 4 bytes exceed 4: the first short is thrown away, overflowed is set, and the long is
    // then written whole from the start.
    MSG_WriteLong(&m.buf, 0x05040302);  // does not fit: the buffer starts over
    EXPECT_EQ(m.buf.overflowed, 1);
    EXPECT_EQ(m.bytes(), (std::vector<int>{2, 3, 4, 5}));
    // Clearing resets the overflow mark but keeps allowoverflow, which is a setting of the buffer
    // and not part of its state.
    SZ_Clear(&m.buf);
    EXPECT_EQ(m.buf.overflowed, 0);
    EXPECT_EQ(m.buf.allowoverflow, 1);

    // A merging print that overflows lands at the start of the emptied buffer.
    Msg p(6);
    p.buf.allowoverflow = 1;
    SZ_Print(&p.buf, "abcd");
    // "abcd" and its NUL use 5 of the 6 bytes, so 4 more do not fit. A merge writes one byte
    // before the space it is given; after the buffer has started over, that would be the byte
    // before data.
    SZ_Print(&p.buf, "xyz");
    EXPECT_EQ(p.buf.overflowed, 1);
    EXPECT_EQ(p.buf.cursize, 4);
    EXPECT_STREQ((char *)p.data, "xyz");
}

TEST(ModuleSizeBuf, ReadersKeepReadcountAtTheEnd)
{
    byte data[8];
    ModuleSizeBuf b;
    // Filling the struct with 0xAA first shows that ModSZ_Init itself sets the fields checked
    // below, rather than finding them zero by luck.
    memset(&b, 0xAA, sizeof(b));
    ModSZ_Init(&b, data, sizeof(data));
    EXPECT_EQ(b.allowoverflow, 0);
    EXPECT_EQ(b.overflowed, 0);
    EXPECT_EQ(b.pad[0] | b.pad[1], 0);
    EXPECT_EQ(b.cursize | b.readcount, 0);

    ModSZ_WriteByte(&b, 0x1FF);
    ModSZ_WriteShort(&b, -2);
    ModSZ_Write(&b, "\x01\x02\x03", 3);
    EXPECT_EQ(ModSZ_ReadByte(&b), 0xFF);
    EXPECT_EQ(ModSZ_ReadShort(&b), -2);
    // Unlike the MSG readers, which count past the end, these leave readcount alone when the value
    // is incomplete, so the three bytes can still be read afterwards.
    EXPECT_EQ(ModSZ_ReadLong(&b), -1);  // three bytes left: nothing consumed
    EXPECT_EQ(b.readcount, 3);
    byte out[5];
    // It returns the requested 5 though three bytes were left; the rest is zero here, not 0xFF,
    // and readcount stops at cursize.
    EXPECT_EQ(ModSZ_ReadData(&b, out, 5), 5);
    EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{1, 2, 3, 0, 0}));
    EXPECT_EQ(b.readcount, 6);
    EXPECT_EQ(ModSZ_ReadByte(&b), -1);
    EXPECT_EQ(b.readcount, 6);
    EXPECT_EQ(ModSZ_ReadData(&b, out, 0), 0);
}

TEST(ModuleSizeBuf, OverflowPrintsAndStartsOver)
{
    byte data[4];
    ModuleSizeBuf b;
    ModSZ_Init(&b, data, sizeof(data));
    PrintCapture cap;
    EXPECT_EQ(ExpectFatal([&] { ModSZ_Write(&b, "12345", 5); }), "SZ_GetSpace: overflow without allowoverflow set");
    b.allowoverflow = 1;
    ModSZ_WriteLong(&b, 0x04030201);
    // Drops whatever the fatal error above printed, so that the comparison below sees just the
    // notice of this overflow.
    cap.clear();
    // The four bytes are already full, so the buffer starts over and holds this short alone, low
    // byte 5 first.
    ModSZ_WriteShort(&b, 0x0605);
    EXPECT_EQ(cap.text(), "SZ_GetSpace: overflow\n");
    EXPECT_EQ(b.overflowed, 1);
    EXPECT_EQ(b.cursize, 2);
    EXPECT_EQ(data[0], 5);
    ModSZ_Clear(&b);
    EXPECT_EQ(b.overflowed | b.cursize, 0);
}

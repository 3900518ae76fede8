// Bit-level reading and writing, least significant bit first, with the variable-length
// integer forms and the string blocks of the replication wire format.
#include "marrow/bit_buffer.h"

#include <cstring>
#include <vector>

#include "marrow/string_code.h"

namespace marrow {

// Packs integers, floats and strings into a caller's buffer one bit at a time and reads them back.
// Every other method goes through WriteBits and ReadBits, which share the position and the sticky
// overflow flag. The formats carry no type marks, so a reader must make the same calls in the same
// order as the writer. Running out of room throws nothing: callers learn of it from the flag.
static constexpr uint8_t kRawStringMark = 0xFF;

void BitBuffer::WriteBits(uint32_t value, int count)
{
    // A field that does not fit is dropped whole, yet the position still moves past the end, so no
    // later and shorter field can slip into the gap.
    if (count <= 0)
        return;
    if ((int64_t)position + count > size) {
        overflow = 1;
        position += count;
        return;
    }
    // Zero bits are cleared explicitly, so the buffer need not be zeroed beforehand and a field
    // can be written over old contents.
    for (int i = 0; i < count; i++) {
        int bit = position + i;
        uint8_t mask = (uint8_t)(1u << (bit & 7));
        if ((value >> (i & 31)) & 1)
            data[bit >> 3] |= mask;
        else
            data[bit >> 3] &= (uint8_t)~mask;
    }
    position += count;
}

uint32_t BitBuffer::ReadBits(int count)
{
    uint32_t result = 0;
    for (int i = 0; i < count; i++) {
        int64_t bit = (int64_t)position + i;
        if (bit >= size || bit < 0) {
            overflow = 1;
            break;
        }
        // Bits past the 32nd are consumed but not stored, as the result has no room for them.
        if (i < 32 && ((data[bit >> 3] >> (bit & 7)) & 1))
            result |= 1u << i;
    }
    if (count > 0)
        position += count;
    return result;
}

void BitBuffer::WriteFloat(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    WriteBits(bits, 32);
}

float BitBuffer::ReadFloat()
{
    uint32_t bits = ReadBits(32);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// Width class n (2 bits), then the value in base + step * n bits; n is the smallest of
// 0..2 whose width holds the value, else 3.
void BitBuffer::WriteClassed(uint32_t value, int step, int base)
{
    // The class picks the width: with step 8 and base 8, 300 does not fit in 8 bits, so n is 1 and
    // 16 bits follow. With step 4 and base 4 it takes n = 2 and 12 bits.
    int n = 0;
    while (n < 3 && (uint64_t)value >= (1ull << (base + step * n)))
        n++;
    WriteBits((uint32_t)n, 2);
    WriteBits(value, base + step * n);
}

uint32_t BitBuffer::ReadClassed(int step, int base)
{
    int n = (int)ReadBits(2);
    return ReadBits(base + step * n);
}

void BitBuffer::WriteShort(uint32_t value)
{
    value &= 0xFFFF;
    WriteBits(value != 0, 1);
    if (value)
        WriteClassed(value, 4, 4);
}

uint32_t BitBuffer::ReadShort() { return ReadBits(1) ? ReadClassed(4, 4) : 0; }

void BitBuffer::WriteLong(uint32_t value)
{
    WriteBits(value != 0, 1);
    if (value)
        WriteClassed(value, 8, 8);
}

uint32_t BitBuffer::ReadLong() { return ReadBits(1) ? ReadClassed(8, 8) : 0; }

void BitBuffer::WriteSigned(int32_t value)
{
    WriteBits(value != 0, 1);
    if (!value)
        return;
    WriteBits(value < 0, 1);
    // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives magnitude
    // 0x80000000, which the 32-bit class holds and ReadSigned negates back.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    WriteClassed(magnitude, 8, 8);
}

int32_t BitBuffer::ReadSigned()
{
    if (!ReadBits(1))
        return 0;
    bool negative = ReadBits(1) != 0;
    uint32_t magnitude = ReadClassed(8, 8);
    return (int32_t)(negative ? 0u - magnitude : magnitude);
}

// The coded block: pad-bit count, then the codes root bit first from block bit 8.
static std::vector<uint8_t> CodedBlock(const StringCode &code, std::string_view text, int total)
{
    // One header byte plus the codes rounded up to bytes. For 13 code bits that is 3 bytes and a
    // pad count of 24 - 13 - 8 = 3. The pad is at most 7, so it cannot be mistaken for the raw
    // mark.
    int nbytes = (total + 7) / 8 + 1;
    std::vector<uint8_t> block(nbytes, 0);
    block[0] = (uint8_t)(nbytes * 8 - total - 8);
    int bit = 8;
    for (unsigned char c : text)
        for (uint8_t b : code.Code(c)) {
            if (b)
                block[bit >> 3] |= (uint8_t)(1u << (bit & 7));
            bit++;
        }
    return block;
}

void BitBuffer::WriteString(std::string_view text)
{
    if (text.size() > (size_t)kMaxWireString)
        text = text.substr(0, kMaxWireString);
    WriteBits(0, 1);
    const StringCode &code = StringCode::Instance();
    int total = code.CodedBits(text);
    int nbytes = (total + 7) / 8 + 1;
    std::vector<uint8_t> block;
    if (nbytes < (int)text.size() + 1) {
        block = CodedBlock(code, text, total);
    } else {
        block.push_back(kRawStringMark);  // ties go raw
        block.insert(block.end(), text.begin(), text.end());
    }
    // The mark byte brings the count to at most 251, which fits the widest class of 8 bits. A
    // count of 20 is too big for 2 or 4 bits, so n is 2 and 6 bits carry it.
    uint32_t count = (uint32_t)block.size();
    WriteBits(1, 1);
    int n = 0;
    while (n < 3 && count >= (1u << (2 * n + 2)))
        n++;
    WriteBits((uint32_t)n, 2);
    WriteBits(count, 2 * n + 2);
    for (uint8_t b : block)
        WriteBits(b, 8);
}

// Walks the code tree over block bits 8 .. 8 + bits - 1; never reads outside the block.
static std::string DecodeBlock(const std::vector<uint8_t> &block, int bits)
{
    const StringCode &code = StringCode::Instance();
    std::string text;
    int node = code.Root();
    for (int k = 0; k < bits; k++) {
        int bit = 8 + k;
        node = code.At(node).child[(block[bit >> 3] >> (bit & 7)) & 1];
        // A path that leaves the tree ends the text with what was decoded so far; an unfinished
        // last code is dropped.
        if (node < 0)
            break;
        if (code.At(node).symbol >= 0) {
            text.push_back((char)code.At(node).symbol);
            node = code.Root();
        }
    }
    return text;
}

std::string BitBuffer::ReadString()
{
    if (ReadBits(1)) {  // a leading form this system never writes: skip its value
        ReadShort();
        return std::string();
    }
    if (!ReadBits(1))
        return std::string();
    int n = (int)ReadBits(2);
    uint32_t count = ReadBits(2 * n + 2);
    // The first block byte is read below, so an empty block must leave here.
    if (count == 0)
        return std::string();
    std::vector<uint8_t> block(count);
    for (uint8_t &b : block)
        b = (uint8_t)ReadBits(8);
    if (block[0] == kRawStringMark)
        return std::string(block.begin() + 1, block.end());
    // Undoes the pad arithmetic of CodedBlock: 3 bytes with pad 3 give 13 code bits. A pad larger
    // than the block allows gives zero or less and yields an empty string.
    int bits = (int)count * 8 - block[0] - 8;
    if (bits <= 0)
        return std::string();
    return DecodeBlock(block, bits);
}

}  // namespace marrow

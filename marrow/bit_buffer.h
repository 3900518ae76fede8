// A caller-owned byte buffer read and written bit by bit, least significant bit first:
// the wire form of replication and of instance savegame packets.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace marrow {

inline constexpr int kMaxWireString = 250;  // keeps a string block's byte count below 256

// Encoders pass a pointer to the record, so nested writers share one position and overflow flag.
struct BitBuffer {
    uint8_t *data = nullptr;
    int32_t size = 0;      // capacity in bits
    int32_t position = 0;  // next bit to read or write
    uint32_t overflow = 0; // set when a read or write ran past size; never cleared here

    BitBuffer() = default;
    BitBuffer(uint8_t *bytes, int32_t bits) : data(bytes), size(bits) {}

    // count raw bits (1..32); past the end nothing is written but the position still advances.
    void WriteBits(uint32_t value, int count);
    // count raw bits; past the end the bits read so far, the position advanced by count.
    uint32_t ReadBits(int count);
    // The 32 bits of the single-precision value.
    void WriteFloat(float value);
    float ReadFloat();
    // Unsigned 16-bit value in 1, 7, 11, 15 or 19 bits.
    void WriteShort(uint32_t value);
    uint32_t ReadShort();
    // Unsigned 32-bit value in 1, 11, 19, 27 or 35 bits.
    void WriteLong(uint32_t value);
    uint32_t ReadLong();
    // Signed 32-bit value: presence, sign, then the magnitude in the long form's classes.
    void WriteSigned(int32_t value);
    int32_t ReadSigned();
    // A byte string (cut to 250 bytes), Huffman-coded when that is shorter than raw.
    void WriteString(std::string_view text);
    std::string ReadString();

private:
    void WriteClassed(uint32_t value, int step, int base);
    uint32_t ReadClassed(int step, int base);
};

}  // namespace marrow

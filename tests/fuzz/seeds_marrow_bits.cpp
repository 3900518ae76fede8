// Seeds for fuzz_marrow_bits: streams of strings and integers written by the real writer.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "marrow/bit_buffer.h"

// Runs a writer callback over a zeroed 512-byte buffer and returns an order byte followed by just
// the bytes written. The position counts bits, so it is rounded up: 13 bits keep 2 bytes.
static std::string Stream(uint8_t order, void (*write)(marrow::BitBuffer &))
{
    std::vector<uint8_t> bytes(512);
    marrow::BitBuffer out(bytes.data(), (int32_t)bytes.size() * 8);
    write(out);
    std::string seed(1, (char)order);
    seed.append((const char *)bytes.data(), (size_t)(out.position + 7) / 8);
    return seed;
}

DV_FUZZ_SEEDS(marrow_bits)
{
    // Taken two bits at a time from the low end, 0xE4 gives 0, 1, 2, 3, matching its four
    // different writes; 0x00 gives 0 for each of four strings.
    return {
        Stream(0x00, [](marrow::BitBuffer &b) {
            b.WriteString("models/enemy/grunt.mrb");
            b.WriteString("");
            b.WriteString("x");
            b.WriteString("SEQUENCE_RUN_FAST");
        }),
        Stream(0xE4, [](marrow::BitBuffer &b) {  // string, short, long, signed
            b.WriteString("abc");
            b.WriteShort(4096);
            b.WriteLong(0x12345678);
            b.WriteSigned(-70000);
        }),
    };
}

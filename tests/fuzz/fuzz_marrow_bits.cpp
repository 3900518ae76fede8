// Reads a marrow bit stream as a peer may send it, then checks that every string read back
// survives its own encoding (cut to the wire limit: a coded block may decode longer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "marrow/bit_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);  // first byte picks the read order
    marrow::BitBuffer in(bytes.data(), (int32_t)bytes.size() * 8);
    std::vector<std::string> texts;
    for (int step = 0; step < 256 && !in.overflow; step++) {
        switch ((data[0] >> (step % 4 * 2)) & 3) {
        case 0: texts.push_back(in.ReadString()); break;
        case 1: in.ReadShort(); break;
        case 2: in.ReadLong(); break;
        default: in.ReadSigned(); break;
        }
    }
    std::vector<uint8_t> wire(texts.size() * 260 + 8);
    marrow::BitBuffer out(wire.data(), (int32_t)wire.size() * 8);
    for (const std::string &t : texts)
        out.WriteString(t);
    marrow::BitBuffer back(wire.data(), out.position);
    for (const std::string &t : texts)
        if (out.overflow || back.ReadString() != t.substr(0, marrow::kMaxWireString))
            abort();
    return 0;
}

// Seeds for fuzz_msg: read scripts over messages written by the engine's own writers.
#include <string>
#include <vector>

#include "core/net/msg.h"
#include "fuzz/seeds.h"

// Puts a string of read operations in front of a message that a callback writes into a stack
// buffer. Only the first `cursize` bytes are copied out, so the unset rest of the buffer never
// enters a seed.
static std::string Written(const std::string &ops, void (*write)(SizeBuf *))
{
    byte data[1024];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof(data));
    write(&buf);
    return ops + std::string((const char *)data, buf.cursize);
}

DV_FUZZ_SEEDS(msg)
{
    // The explicit length of 8 is needed because the first script begins with a zero byte, which
    // would otherwise end the string at once.
    return {
        Written(std::string("\x00\x01\x02\x03\x04\x05\x06\x0a", 8),
                [](SizeBuf *b) {
                    MSG_WriteByte(b, 200);
                    // As a byte, -3 is 0xFD; like 200 it has the top bit set, so signed and
                    // unsigned reads of it differ.
                    MSG_WriteByte(b, -3);
                    MSG_WriteShort(b, -1234);
                    MSG_WriteLong(b, 0x12345678);
                    MSG_WriteFloat(b, 2.5f);
                    MSG_WriteString(b, "hello");
                    MSG_WriteString(b, "line\nnext");
                    const vec3_t up = {0, 0, 1};
                    MSG_WriteDir(b, up);
                }),
        Written(std::string("\x08\x09\x0b\x07\x13\x1f\x05\x0a", 8),
                [](SizeBuf *b) {
                    const vec3_t pos = {12.5f, -300.125f, 4000};
                    MSG_WritePos(b, pos);
                    MSG_WriteByte(b, 64);
                    MSG_WriteShort(b, 16384);
                    MSG_WriteShort(b, 99);
                    MSG_WriteByte(b, 200);  // a direction out of range
                }),
    };
}

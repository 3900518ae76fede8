// Seeds for fuzz_sv_conless: each query, a challenge and connect pair, refusals and rcon.
#include <string>
#include <vector>

#include "fuzz/seeds.h"

// Frames each query as a sender byte, a 16-bit length with the low byte first, and the text, so
// several can be joined in one seed and still be told apart. "getchallenge 12\n" from sender 3
// starts with the bytes 3, 16, 0.
static std::string Packet(int sender, const std::string &text)
{
    std::string out;
    out += (char)sender;
    out += (char)(text.size() & 0xff);
    out += (char)(text.size() >> 8);
    return out + text;
}

// Order within a seed matters: sender 3 asks for a challenge before it connects.
DV_FUZZ_SEEDS(sv_conless)
{
    return {
        Packet(0, "ping") + Packet(1, "ping word") + Packet(2, "ack") + Packet(3, "status"),
        Packet(1, "info 33") + Packet(1, "info 34"),
        Packet(3, "getchallenge 12\n") + Packet(3, "connect 33 4 0 0 3.14 \"\\name\\x\"\n"),
        Packet(1, "connect 33 5 0 0 3.14 \"\\name\\a\\cl_violence\\0\\rate\\9000\"\n") +
            Packet(1, "connect 33 5 0 0 3.14 \"\\name\\a\"\n") + Packet(2, "connect 33 6 1 0 3.14 \"\\name\\b\"\n"),
        Packet(0, "connect 34 7 0 \"\\name\\old\"\n") + Packet(0, "connect 33 8 0 0 3.14 \"\\cl_violence\\1\"\n"),
        Packet(3, "rcon secret status") + Packet(3, "rcon") + Packet(0, "unknown words\nsecond line"),
    };
}

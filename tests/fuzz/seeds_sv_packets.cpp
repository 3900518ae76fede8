// Seeds for fuzz_sv_packets: sequenced packets for each slot, a connectionless one and short ones.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds.h"

// Wraps packet bytes in a 16-bit length, low byte first, and a trailing steps byte, so a seed can
// hold a run of packets. Sequenced supplies the header for most of them; the rest are raw bytes.
static std::string Datagram(const std::string &bytes, int steps)
{
    std::string out;
    out += (char)(bytes.size() & 0xff);
    out += (char)(bytes.size() >> 8);
    return out + bytes + (char)steps;
}

// The header takes 10 bytes: the sequence, a zero word and the two qport bytes.
static std::string Sequenced(uint32_t sequence, int qport, const std::string &payload)
{
    std::string b;
    for (uint32_t w : {sequence, 0u})
        for (int i = 0; i < 4; i++)
            b += (char)(w >> (8 * i));
    b += (char)(qport & 0xff);
    b += (char)(qport >> 8);
    return b + payload;
}

DV_FUZZ_SEEDS(sv_packets)
{
    std::string run;
    for (uint32_t s = 1; s <= 3; s++)
        run += Datagram(Sequenced(s, 0x1234, std::string("\x02\x04", 2)), 10);
    // The three-byte packet is shorter than that header, and 0x80000001 sets the top bit of the
    // sequence.
    return {
        run,
        Datagram(Sequenced(1, 0x4321, "\x04status"), 1) + Datagram(Sequenced(2, 0x1111, ""), 255),
        Datagram(std::string("\xff\xff\xff\xff", 4) + "getchallenge\n", 0),
        Datagram("\x01\x02\x03", 5) + Datagram(Sequenced(0x80000001u, 0x1234, "\x01"), 100),
    };
}

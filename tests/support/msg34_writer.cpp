// The protocol-34 message writer for tests.
#include "support/msg34_writer.h"

Msg34 &Msg34::b(int v)
{
    // The cast keeps the low eight bits, which lets s and l pass shifted values unmasked.
    data.push_back((uint8_t)v);
    return *this;
}

// Least significant byte first: s(0x1234) writes 34 12.
Msg34 &Msg34::s(int v) { return b(v).b(v >> 8); }

Msg34 &Msg34::l(int v) { return s(v).s(v >> 16); }

Msg34 &Msg34::str(const std::string &v)
{
    data.insert(data.end(), v.begin(), v.end());
    return b(0);
}

Msg34 &Msg34::raw(const std::vector<uint8_t> &bytes)
{
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

Msg34 &Msg34::entityBits(uint32_t bits, int number)
{
    // Bits 7, 15 and 23 each say that another byte follows, so the highest byte in use sets them
    // in all bytes below it. Bits 0x10000 become 0x18080 and go out as 80 80 01.
    if (bits & 0xff000000)
        bits |= 0x808080;
    else if (bits & 0xff0000)
        bits |= 0x8080;
    else if (bits & 0xff00)
        bits |= 0x80;
    b(bits & 0xff);
    if (bits & 0x80)
        b((bits >> 8) & 0xff);
    if (bits & 0x8000)
        b((bits >> 16) & 0xff);
    if (bits & 0x800000)
        b((bits >> 24) & 0xff);
    // Bit 8 makes the number two bytes wide; without it, a number above 255 loses its high byte.
    return (bits & 0x100) ? s(number) : b(number);
}

Msg34 &Msg34::serverData(int protocol, int servercount, const std::string &gamedir, int playernum,
                         const std::string &level)
{
    return b(12).l(protocol).l(servercount).b(0).str(gamedir).s(playernum).str(level);
}

Msg34 &Msg34::configString(int index, const std::string &text) { return b(13).s(index).str(text); }

Msg34 &Msg34::stuffText(const std::string &text) { return b(11).str(text); }

Msg34 &Msg34::download(int size, int percent, const std::vector<uint8_t> &chunk)
{
    // The size is written as given, not taken from the chunk, so the two can differ.
    return b(16).s(size).b(percent).raw(chunk);
}

Msg34 &Msg34::frameHeader(int number, int delta, bool suppress, int areaBytes)
{
    b(20).l(number).l(delta);
    if (suppress)
        b(0);
    b(areaBytes);
    for (int i = 0; i < areaBytes; i++)
        b(0xff);
    return *this;
}

Msg34 &Msg34::emptyPlayerState() { return b(17).s(0).l(0); }

// The same two bytes as entityBits(0, 0).
Msg34 &Msg34::emptyEntities() { return b(18).b(0).b(0); }

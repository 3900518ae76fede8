// Seeds for fuzz_cl_parse34 and fuzz_md2skins: a sign-on with a frame, and a model file.
#include <cstring>
#include <string>

#include "fuzz/seeds.h"
#include "support/msg34_writer.h"

// Copies by length, so zero bytes inside a message survive.
static std::string Text(const Msg34 &m) { return std::string(m.data.begin(), m.data.end()); }

DV_FUZZ_SEEDS(cl_parse34)
{
    Msg34 signon;
    signon.serverData(34, 2, "", 0, "Level").configString(5, "xv 0 yv 0").configString(33, "maps/a.bsp");
    // Values follow in the protocol's reading order, not bit order: model 1, frame 2, 16-bit skin
    // 3, origin x 8 (one unit).
    signon.b(14).entityBits(0x800 | 0x10 | 0x20000 | 0x1, 4).b(1).b(2).s(3).s(8);
    Msg34 frame;
    // These flags need 6 bytes of origin, 6 of view angles and 7 of weapon frame: the 19 bytes of
    // seven b() and six s() calls. Stats mask 3 then takes two shorts.
    frame.frameHeader(1, -1, true, 2).b(17).s(0x2000 | 0x2 | 0x100).b(1).b(2).b(3).b(4).b(5).b(6).b(7);
    frame.s(1).s(2).s(3).s(4).s(5).s(6).l(3).s(1).s(2);
    frame.b(18).entityBits(0x800 | 0x40000, 4).b(2).s(9).entityBits(0x40, 4).b(0).b(0);
    Msg34 misc;
    misc.b(9).b(0x1f).b(1).b(255).b(64).b(10).s(17).s(1).s(2).s(3).b(10).b(3).str("hi\n").b(4).str("layout");
    misc.download(3, 100, {1, 2, 3}).download(-1, 0).b(8);
    return {Text(signon), Text(frame), Text(misc)};
}

DV_FUZZ_SEEDS(md2skins)
{
    std::string f(68, '\0');
    memcpy(&f[0], "IDP2", 4);
    f[4] = 8;
    f[20] = 2;
    f[44] = 68;
    // The first name fills its 64 bytes (17 + 47); the second has no terminator.
    f += std::string("models/a/skin.pcx") + std::string(47, '\0') + std::string(64, 'n');
    return {f};
}

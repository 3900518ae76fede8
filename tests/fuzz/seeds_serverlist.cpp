// Seeds for fuzz_serverlist: lists cut inside a record and inside the terminator, addresses no
// client may be sent toward, and status replies with and without their end.
#include <string>
#include <vector>

#include "fuzz/seeds.h"

static std::string Seed(int cut, const std::string &list, const std::string &status)
{
    std::string s;
    s += (char)cut;
    s += (char)(list.size() & 255);
    s += (char)(list.size() >> 8);
    return s + list + status;
}

DV_FUZZ_SEEDS(serverlist)
{
    std::string one("\x7f\x00\x00\x01\x6d\x06", 6), zero("\x00\x00\x00\x00\x6d\x06", 6);
    std::string multicast("\xe0\x00\x00\x01\x6d\x06", 6);
    return {
        Seed(3, one + "\\final\\", "\\hostname\\a\\mapname\\b\\hostport\\27910\\final\\\\queryid\\1.1"),
        Seed(10, one + "\\final\\", "\\mapname\\dock\\numbots\\2\\final\\"),
        Seed(12, one + "\\final\\", "\\HOSTNAME\\" + std::string(300, 'h') + "\\hostport\\99999\\final\\"),
        Seed(6, zero + multicast + one + one + "\\fin", "\\\\\\\\"),
        Seed(200, std::string(600, 'x') + "\\final\\", "\\gametype\\" + std::string(100, 'g')),
    };
}

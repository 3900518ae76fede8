// Seeds for fuzz_cl_classic: a reader byte, then temporary entities or flashes back to back.
#include <string>
#include <vector>

#include "fuzz/seeds.h"

namespace {
struct Seed {
    std::string s;
    Seed &b(int v)
    {
        s += (char)(uint8_t)v;
        return *this;
    }
    // Low byte first, and masking makes negatives work: sh(-1) appends ff ff, and l(300) appends
    // 2c 01 00 00.
    Seed &sh(int v) { return b(v & 0xff).b((v >> 8) & 0xff); }
    Seed &l(int v) { return sh(v & 0xffff).sh((v >> 16) & 0xffff); }
    // Only x varies: p(90) appends the shorts 720, 16 and 24.
    Seed &p(int x) { return sh(x * 8).sh(16).sh(24); }
};
}  // namespace

DV_FUZZ_SEEDS(cl_classic)
{
    Seed tents;
    tents.b(0).b(0).p(1).b(5).b(10).b(12).p(2).b(5).b(1).b(5).p(3).b(3).p(1).p(90).b(23).p(1).p(50);
    tents.b(16).sh(7).p(0).p(90).b(33).sh(3).sh(4).p(0).p(50).b(38).sh(1).p(0).p(60);
    // The closing long belongs to the record whose short is 12; the one with -1 ends at its
    // sh(50).
    tents.b(40).sh(-1).b(8).p(0).b(5).b(4).sh(50).b(40).sh(12).b(8).p(0).b(5).b(4).sh(50).l(300);
    tents.b(50).sh(3).p(1).b(51).p(2).b(24).sh(7).p(0).p(60).p(1);
    Seed flashes;
    flashes.b(1).sh(5).b(1).sh(5).b(128 | 9).sh(5).b(36).sh(5).b(4);
    Seed monsters;
    monsters.b(2).sh(5).b(1).sh(5).b(10).sh(5).b(84).sh(5).b(200).sh(5).b(211);
    return {tents.s, flashes.s, monsters.s};
}

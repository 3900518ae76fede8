// Seeds of fuzz_cl_strings: a length byte, a package text, then the packed arguments.
#include "fuzz/seeds.h"

static std::string Seed(const std::string &format, const std::string &payload)
{
    return std::string(1, (char)format.size()) + format + payload;
}

DV_FUZZ_SEEDS(cl_strings)
{
    using namespace std::string_literals;
    return std::vector<std::string>{
        Seed("%hd %hu", "\xff\xff\xff\xff"s),
        Seed("%p killed %p with %s", "\x01\x03rocket\x00"s),
        Seed("%-5d|%05x|%c|%%|%q", "\x07\x00\x00\x00\xab\x00\x00\x00\x41\x00\x00\x00"s),
        Seed("%999999999d %.99999s", "\x01\x02\x03\x04" "abc"s),
        Seed("%s%s%d", "no zero"s),
        Seed("trailing %", ""),
    };
}

// Seeds of fuzz_fx_effect: svc_effect payloads of each source kind and extension field.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(fx_effect)
{
    using namespace std::string_literals;
    return std::vector<std::string>{
        "\x07\x01\x08\x00\x10\x00\x18\x00"s,                      // origin
        "\x07\x03\x08\x00\x10\x00\x18\x00"s,                      // origin wins over entity
        "\x07\x02\x05\x00"s,                                      // entity
        "\x07\x4c\x05\x00\x09\x00\x02\x00"s,                      // bolt with instance, alternate axes
        "\x07\xa0\xff"                                            // aim trace, every extension field
        "\x00\x01\x04\x10\x00\x20\x00\x30\x00\x00\x40\x00\x00\x00\x00"
        "\x01\x00\x02\x00\x03\x00\x01\x00\x02\x00\x03\x00\x00\x00\x00"s,
        "\x07\x80\x04\x00\x7f\x00\x7f\x00\x7f"s,                  // a far aim point
        "\x00\x01\x00\x00\x00\x00\x00\x00"s,                      // id 0
        "\x07\x84\x05"s,                                          // cut short
    };
}

// Seeds for fuzz_gamespy: each query word, secure challenges around the limit, long reply texts.
#include <string>
#include <vector>

#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(gamespy)
{
    std::string keys;
    for (int i = 0; i < 40; i++)
        keys += "\\key" + std::to_string(i) + "\\" + std::string(40, 'v');
    return {
        std::string("\0\\status\\", 9),
        std::string("\0\\basic\\\\info\\\\rules\\\\players\\", 30),
        std::string("\0\\packets\\\\echo\\hi", 18),
        std::string(1, '\0') + "\\secure\\" + std::string(128, 'c'),
        std::string(1, '\0') + "\\secure\\" + std::string(129, 'c'),
        "\x01" + keys,
        "\x01\\" + std::string(1500, 'x'),
        "\x01\\\\\\" + std::string(1400, '\\'),
    };
}

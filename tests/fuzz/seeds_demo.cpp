// Seeds of fuzz_demo: a demo's server data and a few messages ending in the end mark, one that
// stops without it, one cut inside a block and one with a block past the longest.
#include <string>

#include "fuzz/seeds.h"
#include "support/demo_blocks.h"

using demo::Block;

DV_FUZZ_SEEDS(demo)
{
    std::string start = Block(demo::ServerDataBody());
    std::string nops = Block(std::string(40, '\x07'));
    return {start + nops + nops + demo::Length(-1), start + nops, start + demo::Length(100) + std::string(30, '\x07'),
            start + demo::Length(16385) + std::string(16385, '\x07') + demo::Length(-1)};
}

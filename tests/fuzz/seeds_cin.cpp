// Seeds for fuzz_cin: count tables and one frame's compressed block, as the writer makes them.
#include "fuzz/seeds.h"
#include "support/cin_writer.h"

DV_FUZZ_SEEDS(cin)
{
    std::vector<std::string> seeds;
    for (int size : {4, 16, 64}) {
        std::vector<cin::Frame> frames(1);
        for (int i = 0; i < size * size; i++)
            frames[0].pixels.push_back((uint8_t)((i * 7 + i / size) % (size / 2 + 2)));
        std::vector<uint8_t> counts = cin::Counts(frames);
        seeds.push_back(std::string(counts.begin(), counts.end()) + cin::EncodeFrame(counts, frames[0].pixels));
    }
    return seeds;
}

// Seeds for fuzz_cin: the count tables a frame uses, each with its context byte, and the frame's
// compressed block, as the writer makes them.
#include "fuzz/seeds.h"
#include "support/cin_writer.h"

DV_FUZZ_SEEDS(cin)
{
    std::vector<std::string> seeds;
    for (int size : {4, 16, 64}) {
        std::vector<cin::Frame> frames(1);
        const int colours = size < 16 ? size / 2 + 2 : 8;  // no more tables than the target reads
        for (int i = 0; i < size * size; i++)
            frames[0].pixels.push_back((uint8_t)((i * 7 + i / size) % colours));
        std::vector<uint8_t> counts = cin::Counts(frames);
        std::string tables;
        int used = 0;
        for (int ctx = 0; ctx < 256; ctx++) {
            std::string row(counts.begin() + ctx * 256, counts.begin() + ctx * 256 + 256);
            if (row.find_first_not_of('\0') == std::string::npos)
                continue;
            tables += (char)ctx;
            tables += row;
            used++;
        }
        seeds.push_back(std::string(1, (char)used) + tables + cin::EncodeFrame(counts, frames[0].pixels));
    }
    return seeds;
}

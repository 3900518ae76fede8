// Writes the seed inputs of every fuzz target: dv_fuzz_seeds <folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/seeds.h"

// The list is built on the first call, so the DV_FUZZ_SEEDS initialisers can push into it whatever
// order the files' statics start in.
std::vector<FuzzSeedSet> &FuzzSeedSets()
{
    static std::vector<FuzzSeedSet> sets;
    return sets;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: dv_fuzz_seeds <folder>\n");
        return 1;
    }
    namespace fs = std::filesystem;
    for (const FuzzSeedSet &set : FuzzSeedSets()) {
        fs::path dir = fs::path(argv[1]) / set.target;
        fs::create_directories(dir);
        // Numbering restarts for each set, and a rerun overwrites seed0 upwards but leaves
        // higher-numbered files from a longer earlier run.
        int n = 0;
        for (const std::string &seed : set.make()) {
            std::ofstream out(dir / ("seed" + std::to_string(n++)), std::ios::binary);
            out.write(seed.data(), (std::streamsize)seed.size());
        }
    }
    return 0;
}

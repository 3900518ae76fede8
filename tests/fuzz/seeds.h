// Seed sets for the fuzz targets, registered by the seeds_<name>.cpp files.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct FuzzSeedSet {
    const char *target;  // the fuzz target's name without "fuzz_"
    std::function<std::vector<std::string>()> make;
};

std::vector<FuzzSeedSet> &FuzzSeedSets();

// DV_FUZZ_SEEDS(name) { return {...}; } registers the seeds of fuzz_<name>.
#define DV_FUZZ_SEEDS(name)                                                            \
    static std::vector<std::string> FuzzSeeds_##name();                                \
    static const bool fuzz_seeds_registered_##name = [] {                              \
        FuzzSeedSets().push_back({#name, FuzzSeeds_##name});                           \
        return true;                                                                   \
    }();                                                                               \
    static std::vector<std::string> FuzzSeeds_##name()

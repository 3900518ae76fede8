// Seeds of fuzz_eft: a file of each type in the oldest and newest versions, and one cut short.
#include "tools/writers/eft_builder.h"
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(eft)
{
    EftVersions newest, oldest;
    oldest.file = oldest.emitter = oldest.particle = 1;
    std::string whole = BuildEft(newest);
    return {whole, BuildEft(oldest), whole.substr(0, whole.size() - 5)};
}

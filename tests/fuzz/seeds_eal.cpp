// Seeds of fuzz_eal: a listener after a short and an odd chunk, and a file cut short.
#include "tools/writers/sndset_builder.h"
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(eal)
{
    std::string listener = EaxListenerBytes(EaxListenerSpec{});
    std::string whole = BuildEal({{"junk", "odd"}, {"denv", listener.substr(0, 40)}, {"denv", listener}});
    return {whole, whole.substr(0, whole.size() - 1), BuildEal({})};
}

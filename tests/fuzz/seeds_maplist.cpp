// Seeds for fuzz_maplist: a list of pairs naming maps that are there and one that is not, a list
// with a word left over, quoted names and comments.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(maplist)
{
    return {"dm1 \"The First\"\ndm2 second\nnosuch none\nsample x\n", "dm1 one\ndm2",
            "// the list\n\"dm1\" \"a b c\" /* skipped */ dm2 two\n", std::string(600, 'a') + " long\n"};
}

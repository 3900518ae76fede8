// Seeds for fuzz_dvtable: tables with every row kind, options, raw rows and Cyrillic labels.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(dvtable)
{
    std::vector<std::string> seeds;
    seeds.push_back("# video\nsection|Video|\xd0\x92\xd0\xb8\xd0\xb4\xd0\xb5\xd0\xbe\n"
                    "list|r_mode|0,1|Low,High|A,B|Mode|\xd0\xa0|tip=Pick/\xd0\x94\n"
                    "slider|vid_gamma|0.5|2|0.1|Gamma|G|stage\nvalue|name|Name|N|requires=name\n");
    seeds.push_back("section|A|A\nbutton|cmd a|Go|Go|pc\nkey|+attack|Fire|F\nnote|Hi|Hi\n"
                    "section|B|B\nrmf|<blank 4 4>|mobile\nrmf <br>\nbogus|1\n");
    return seeds;
}

// Seeds of fuzz_pak: sound archives, empty ones and some with damaged entries.
#include "fuzz/seeds.h"
#include "tools/writers/pak_builder.h"

DV_FUZZ_SEEDS(pak)
{
    return std::vector<std::string>{
        PakBuilder().Build(),
        PakBuilder().Add("maps/a.bsp", "map data").Add("models\\Weapon.MRB", "mrb").Add("x/base/y.txt", "y").Build(),
        PakBuilder().Add(std::string(56, 'n'), "full name").Add("b", "").Build(),
        PakBuilder().Add("ok", "1").AddRawEntry("bad", 4, 1 << 20).AddRawEntry("neg", -1, 3).Build(),
        PakBuilder().Add("a", "b").SetDirectory(12, 10001 * 64).Build(),
    };
}

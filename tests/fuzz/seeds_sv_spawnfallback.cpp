// Seeds for fuzz_sv_spawnfallback: entity texts with and without single-player starts.
#include "fuzz/seeds.h"

// Offers entity texts where info_player_start is a proper classname value, alone or beside a
// deathmatch start, and others where it stands outside braces or as a key without a value.
DV_FUZZ_SEEDS(sv_spawnfallback)
{
    return std::vector<std::string>{
        "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"1 2 3\"\n}\n",
        "{ \"classname\" \"info_player_start\" }{ \"classname\" \"info_player_start\" \"angle\" \"90\" }",
        "{ \"classname\" \"info_player_deathmatch\" }{ \"classname\" \"info_player_start\" }",
        "\"info_player_start\" { } { \"info_player_start\"",
        "{\"info_player_start\"}",
    };
}

// Seeds of fuzz_game_entities: an entity string, then a zero byte and a userinfo string.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(game_entities)
{
    using namespace std::string_literals;
    return std::vector<std::string>{
        "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" \"origin\" \"64 64 24\" }\0\\name\\Ann"s,
        "{ \"classname\" \"info_player_start\" \"targetname\" \"start\" \"angle\" \"90\" }\n"
        "{ \"classname\" \"dv_spinner\" \"origin\" \"1 2 3\" \"speed\" \"-5\" \"model\" \"m\" }\0\\dv_reject\\full\\name\\x"s,
        "{ \"classname\" \"unterminated }\0\\name"s,
        "{ \"a\" \"b\" \"c\" }\0\\\\\\"s,
        std::string(300, '{') + "\0\\name\\"s + std::string(600, 'n'),
    };
}

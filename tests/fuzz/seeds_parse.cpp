// Seeds of fuzz_parse: tokenizer text, then a zero byte and an info string.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(parse)
{
    using namespace std::string_literals;
    return std::vector<std::string>{
        "set name \"big red\" // comment\nnext"s,
        "name player skin male/grunt rate 25000\0\\name\\old\\skin\\female/x\\hand\\2"s,
        "\"unclosed quote and more\0\\a\\1\\b"s,
        "a,b \"\" /x a//b \xe9t\xe9\0\\k\\v\\\\\\"s,
        std::string(1500, 'w') + " after\0\\x\\"s + std::string(60, 'v'),
    };
}

// Seeds of fuzz_cmd: console scripts, then a zero byte and a line for the tokeniser.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(cmd)
{
    using namespace std::string_literals;
    return std::vector<std::string>{
        "set v 1; add v 2\nset w \"x;y\" u\ncvarlist\n",
        "alias a \"echo $sp;a\"\na\nwait\necho #sp // note\n",
        "echo \"open\nsset n a b c\nn +\nn !\nzero n\ndv_resetcvars n\n"s,
        "echo $loop $rcon_password\n\0set \"quoted arg\" // tail"s,
        "exec autoexec\nalias\ncmdlist\n\0cv"s,
    };
}

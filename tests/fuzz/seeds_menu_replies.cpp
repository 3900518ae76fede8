// Seeds of fuzz_menu_replies: an info reply, a zero byte, a status reply with players, a zero
// byte and a chat line; then the same shapes with numbers at the int limits and past them.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(menu_replies)
{
    using namespace std::string_literals;
    std::vector<std::string> seeds = {
        "tal+Lan game+base1+1/0/4+Coop+s+32\n\0"
        "\\sv_hostname\\Box\\dmflags\\5\\deathmatch\\1\\fraglimit\\20\n0 12 \"one\"\n3 40 \"two\"\n\0"
        "a chat line long enough to wrap across the widget's eighty pixels twice"s,
        "TAL+Alpha LAN+mine+3/0/8+CTF+s+0\0\\deathmatch\\4\n1 2\n\0^1colour ^2codes\tand\ttabs"s,
        "h+m+0/0/0\0\\x\\1\0"s,
    };
    for (const char *n : {"2147483647", "-2147483648", "4294967296", "-99999999999999999999"}) {
        std::string v = n;
        seeds.push_back("tal+" + v + "+m+" + v + "/" + v + "/" + v + "+dm+s+" + v + "\n"s + '\0' +
                        "\\sv_hostname\\Box\\dmflags\\" + v + "\\fraglimit\\" + v + "\\deathmatch\\" + v + "\n" +
                        v + " " + v + " \"p\"\n" + '\0' + "chat " + v);
    }
    return seeds;
}

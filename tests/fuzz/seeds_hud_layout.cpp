// Seeds of fuzz_hud_layout: the first byte picks the local player, the rest is a layout program
// with every cursor keyword and entry, then the same keywords with numbers at the int limits.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(hud_layout)
{
    std::vector<std::string> seeds;
    auto add = [&](char player, const std::string &program) { seeds.push_back(std::string(1, player) + program); };
    add(0, "xv 0 yv 0 string \"Frags\" xl 8 yt 8 picn pics/a tc 3 ac 4 altstring AB xr -64 yb -32 string x");
    add(1, "client_sb 0 0 1 10 2 3 client_ctf_sb 32 0 0 5 1 2 1 spect_sb 0 64 2 4 5 team_sb 0 96 1 7");
    add(2, "client_conq_sb 0 0 0 4 5 ctf_team_sb 0 32 1 6 7 control_team_sb 0 64 0 8 9");
    const char *limits[] = {"2147483647", "-2147483648", "99999999999999999999", "-99999999999999999999"};
    for (const char *n : limits) {
        std::string v = n;
        add(0, "xl " + v + " altstring AB yv " + v + " string x xr " + v + " yb " + v + " xv " + v + " yt " + v +
                   " picn p");
        add(0, "client_sb " + v + " " + v + " 0 " + v + " " + v + " " + v + " client_ctf_sb " + v + " " + v +
                   " 0 " + v + " " + v + " " + v + " " + v + " tc " + v + " ac " + v);
        add(0, "spect_sb " + v + " " + v + " 0 " + v + " " + v + " team_sb " + v + " " + v + " 0 " + v +
                   " client_conq_sb " + v + " " + v + " " + v + " " + v + " " + v + " control_team_sb " + v + " " +
                   v + " " + v + " " + v + " " + v);
    }
    return seeds;
}

// Seeds for fuzz_rmf: pages with the directives, frames, includes, substitutions and layouts the
// menu tests use.
#include "fuzz/seeds.h"
#include "support/builders/rmf_builder.h"

// Feeds the fuzzer four layout texts, three passed through rmf::Page and one added bare, so the
// corpus also holds text with words ahead of its <stm>.
DV_FUZZ_SEEDS(rmf)
{
    std::vector<std::string> seeds;
    seeds.push_back(rmf::Page("<tint red 0xff0000ff><font type title tint red><tab 10 20>"
                              "<defaults border 2 1 red><backdrop stretch bg><key ESCAPE popmenu>"
                              "<ckey MOUSE1 c \"a\" \"b\"><set a 1><cbuf x><config y>"));
    seeds.push_back(rmf::Page("<frame left 100 0 border 5 1 2 backfill 3><frame top 0 40 cut left page p>"
                              "<frame neg -20 0><stm resize 300 200 command x>"));
    seeds.push_back(rmf::Page("<include inc>^A_B^ \"q^C^\" <columns 2><blank 200 100><br>mid<hbr>"
                              "<left><blank 10 10 rowcenter><right><blank 10 10 ifset v 40 align center>"));
    // The one > after blank sits inside the quoted tip, so the tag is still open when the text
    // ends.
    seeds.push_back("lead\n<stm><blank 10 10 height 5 tip \"x>y\"");
    return seeds;
}

// Seeds of fuzz_sp: a language byte, then a package file; sound and damaged ones.
#include "tools/writers/sp_builder.h"
#include "fuzz/seeds.h"

// Puts one leading byte before each package text. The builder named full is filled by several
// statements and built twice, the second time after a LineEnd call; short chains and one raw text,
// which stops right after its opening brace, give the other seeds.
DV_FUZZ_SEEDS(sp)
{
    using namespace std::string_literals;
    SpBuilder full;
    full.Id(7).Reference("GEN").Raw("DESCRIPTION \"two\nlines\"");
    full.Entry(1).EntryRef("ONE").Flags("SP_FLAG_CENTERED BOGUS SP_FLAG_BLINK").Text("ENGLISH", "$P_REDone\\n\"q\"");
    full.Text("GERMAN", "eins").Text("RUSSIAN", ToCp1251("один"));
    full.Entry(255).Text("BRITISH", "multi\nline", true).Text("FRENCH", "un $P_ bare  ", false);
    // The s suffix keeps the zero byte, which a plain C string would end at. List elements are
    // evaluated in order, so the first Build runs before LineEnd.
    return std::vector<std::string>{
        "\x00"s + full.Build(),
        "\x19"s + full.LineEnd("\r\n").Build(),
        "\x01"s + SpBuilder().Id(1).Raw("").Entry(0).Text("ENGLISH", "x").Build(),
        "\x00"s + SpBuilder().Entry(0).Text("ENGLISH", "a").Entry(1).Raw("BOGUS").Entry(2).Build(),
        "\x00"s + SpBuilder().Entry(3).Text("ENGLISH", "open \"quote").Unclosed().Build(),
        "\x09"s + SpBuilder().Entry(2).EntryRef("A").Text("RUSSIAN", "r").Entry(2).EntryRef("B").Text("GERMAN", "d")
                       .Entry(2).Flags("SP_FLAG_BLINK").Build(),  // repeats of one entry, Russian on
        "\x00"s + SpBuilder().Version("2").Build(),
        "\x00VERSION 1\nCOUNT 2\nINDEX 300\n{\n"s,
    };
}

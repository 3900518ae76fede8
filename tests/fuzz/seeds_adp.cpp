// Seeds of fuzz_adp: a piece whose right file is as long as its left, one whose right file is
// shorter, and a left file too short for any sample.
#include "fuzz/seeds.h"

namespace {

std::string Adp(int rate, size_t codes)
{
    std::string file = {(char)(rate & 0xFF), (char)(rate >> 8 & 0xFF), (char)(rate >> 16 & 0xFF), 0};
    for (size_t i = 0; i < codes; i++)
        file.push_back((char)(i * 37 % 256));
    return file;
}

std::string Piece(const std::string &left, const std::string &right)
{
    return std::string{(char)(left.size() & 0xFF), (char)(left.size() >> 8 & 0xFF)} + left + right;
}

}  // namespace

DV_FUZZ_SEEDS(adp)
{
    return {Piece(Adp(22050, 300), Adp(22050, 300)), Piece(Adp(44100, 200), Adp(44100, 20)),
            Piece(Adp(11025, 5), "")};
}

// Seeds of fuzz_ttf: the system's DejaVu Sans Mono (the sample's console font) whole, and its
// table directory alone, and DejaVu Sans (composite glyphs, kerning by classes). None when the
// fonts are not installed.
#include <fstream>
#include <iterator>

#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(ttf)
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.size() < 1024)
        return {};
    std::ifstream sans("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string kerned((std::istreambuf_iterator<char>(sans)), std::istreambuf_iterator<char>());
    std::vector<std::string> seeds = {font, font.substr(0, 12 + 16 * (size_t)((unsigned char)font[4] << 8 | (unsigned char)font[5]))};
    if (kerned.size() >= 1024)
        seeds.push_back(kerned);
    return seeds;
}

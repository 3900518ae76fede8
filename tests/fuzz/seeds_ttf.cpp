// Seeds of fuzz_ttf: the system's DejaVu Sans Mono (the sample's console font) whole, and its
// table directory alone. None when the font is not installed.
#include <fstream>
#include <iterator>

#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(ttf)
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.size() < 1024)
        return {};
    return {font, font.substr(0, 12 + 16 * (size_t)((unsigned char)font[4] << 8 | (unsigned char)font[5]))};
}

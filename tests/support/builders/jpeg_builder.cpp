#include "builders/jpeg_builder.h"

namespace jpeg {

std::string FrameOnly(int width, int height, int components, bool progressive)
{
    std::string out = "\xFF\xD8";
    out += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    out += {'\xFF', progressive ? '\xC2' : '\xC0', 0, (char)(8 + 3 * components), 8, (char)(height >> 8),
            (char)(height & 0xFF), (char)(width >> 8), (char)(width & 0xFF), (char)components};
    for (int i = 0; i < components; i++)
        out += {(char)(i + 1), 0x11, 0};
    // The first scan's header, of the first component: its DC coefficients when progressive.
    out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00", 8) + (progressive ? '\0' : '\x3F') + '\0';
    return out + "\xFF\xD9";
}

}  // namespace jpeg

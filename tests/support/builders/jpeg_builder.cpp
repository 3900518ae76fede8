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
    return out + "\xFF\xD9";
}

}  // namespace jpeg

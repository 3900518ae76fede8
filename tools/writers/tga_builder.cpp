// TGA writer for tests: raw or run-length pixels after the 18-byte header.
#include "tools/writers/tga_builder.h"

namespace tga {

// Writes TGA files from an Image, plain or run-length packed. Place turns a picture given top row
// first into file order, so size, top and right must be set before it; Build then writes header,
// id, colour map and pixels, with the same two flags in the descriptor.
static void PutPixel(std::string &out, uint32_t argb, int bits)
{
    out.push_back((char)(argb & 0xFF));          // B
    out.push_back((char)((argb >> 8) & 0xFF));   // G
    out.push_back((char)((argb >> 16) & 0xFF));  // R
    if (bits == 32)
        out.push_back((char)(argb >> 24));       // A
}

void Image::Place(const std::vector<uint32_t> &shown)
{
    pixels.resize((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // With height 4 and top false, shown row 0 lands in file row 3; right mirrors the
            // columns in the same way.
            int fy = top ? y : height - 1 - y, fx = right ? width - 1 - x : x;
            pixels[(size_t)fy * width + fx] = shown[(size_t)y * width + x];
        }
}

std::string Image::Build() const
{
    bool mapped = !colorMap.empty();
    std::string out(18, '\0');
    out[0] = (char)id.size();
    out[1] = (char)(mapped ? 1 : colorMapType);
    // An explicit type changes only this byte; the pixels still follow rle and colorMap.
    out[2] = (char)(type ? type : mapped ? (rle ? 9 : 1) : (rle ? 10 : 2));
    if (mapped) {
        out[5] = (char)(colorMap.size() & 0xFF);
        out[6] = (char)(colorMap.size() >> 8);
        out[7] = (char)bits;
    }
    out[12] = (char)(width & 0xFF);
    out[13] = (char)(width >> 8);
    out[14] = (char)(height & 0xFF);
    out[15] = (char)(height >> 8);
    out[16] = (char)(mapped ? 8 : bits);
    out[17] = (char)((top ? 0x20 : 0) | (right ? 0x10 : 0));
    out += id;
    for (uint32_t entry : colorMap)
        PutPixel(out, entry, bits);
    auto Put = [mapped](std::string &to, uint32_t p, int depth) {
        if (mapped)
            to.push_back((char)p);
        else
            PutPixel(to, p, depth);
    };
    if (!rle) {
        for (uint32_t p : pixels)
            Put(out, p, bits);
        return out;
    }
    size_t i = 0;
    while (i < pixels.size()) {
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            run++;
        if (run > 1) {
            // The high bit marks a run and the low seven hold its length less one: three equal
            // pixels give 0x82 and one pixel.
            out.push_back((char)(0x80 | (run - 1)));
            Put(out, pixels[i], bits);
            i += run;
            continue;
        }
        size_t literal = 1;
        // Stops before a pixel that equals its successor, since that one starts a run: A B C C
        // becomes the literal A B and a run of two. The very last pixel has no successor and may
        // join.
        while (i + literal < pixels.size() && literal < 128 &&
               (i + literal + 1 >= pixels.size() || pixels[i + literal] != pixels[i + literal + 1]))
            literal++;
        out.push_back((char)(literal - 1));
        for (size_t k = 0; k < literal; k++)
            Put(out, pixels[i + k], bits);
        i += literal;
    }
    return out;
}

Image Solid(int width, int height, uint32_t argb, int bits)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bits = bits;
    image.pixels.assign((size_t)width * height, argb);
    return image;
}

}  // namespace tga

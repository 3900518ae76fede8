// PNG writer for tests: the signature, a header chunk, the rows (filter 0) in one deflate
// stream, and the end chunk.
#include "builders/png_builder.h"

#include <zlib.h>

namespace png {

static void PutLong(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((char)(v >> shift & 0xFF));
}

static void PutChunk(std::string &out, const char *type, const std::string &data)
{
    PutLong(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    PutLong(out, (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size()));
}

std::string Image::Build() const
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutLong(header, (uint32_t)width);
    PutLong(header, (uint32_t)height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filter 0, no interlace
    PutChunk(out, "IHDR", header);
    std::string rows;
    for (size_t i = 0; i < pixels.size(); i++) {
        if (i % (size_t)width == 0)
            rows.push_back(0);
        uint32_t p = pixels[i];
        rows += {(char)(p >> 16 & 0xFF), (char)(p >> 8 & 0xFF), (char)(p & 0xFF), (char)(p >> 24)};
    }
    std::string packed(compressBound((uLong)rows.size()), '\0');
    uLongf length = (uLongf)packed.size();
    compress(reinterpret_cast<Bytef *>(&packed[0]), &length, reinterpret_cast<const Bytef *>(rows.data()),
             (uLong)rows.size());
    packed.resize(length);
    PutChunk(out, "IDAT", packed);
    if (end)
        PutChunk(out, "IEND", "");
    return out;
}

Image Solid(int width, int height, uint32_t argb)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign((size_t)width * (size_t)height, argb);
    return image;
}

}  // namespace png

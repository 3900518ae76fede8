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

std::string DeflateWithZeros(const std::string &data, uint32_t zero_mb)
{
    z_stream z = {};
    deflateInit(&z, 9);
    std::string out;
    auto run = [&](const std::string &in, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        z.avail_in = (uInt)in.size();
        std::string piece;
        do {
            char buffer[65536];
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof(buffer);
            deflate(&z, flush);
            piece.append(buffer, sizeof(buffer) - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
        return piece;
    };
    out += run(data, Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    std::string last, before;
    for (uint32_t i = 0; i < zero_mb; i++) {
        if (i < 2 || last != before) {
            before = last;
            last = run(zeros, Z_SYNC_FLUSH);
        }
        out += last;  // once two MiB deflate alike, every later one does: it is copied
    }
    std::string end = run("", Z_FINISH);  // the last, empty block and the check sum
    deflateEnd(&z);
    uLong sum = adler32(0, nullptr, 0);
    sum = adler32(sum, reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
    // The check sum of n zeros: its low half stays 1, its high half is n.
    uint64_t n = (uint64_t)zero_mb << 20;
    sum = adler32_combine(sum, (uLong)((n % 65521) << 16 | 1), (z_off_t)n);
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end.push_back((char)(sum >> shift & 0xFF));
    return out + end;
}

std::string Image::Build() const
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutLong(header, (uint32_t)width);
    PutLong(header, (uint32_t)height);
    header += std::string("\x08\x06\x00\x00", 4);  // 8 bits, RGBA, deflate, filter 0
    header.push_back(interlaced ? 1 : 0);
    PutChunk(out, "IHDR", header);
    std::string rows;
    auto put = [&](int x, int y) {
        uint32_t p = pixels[(size_t)y * (size_t)width + (size_t)x];
        rows += {(char)(p >> 16 & 0xFF), (char)(p >> 8 & 0xFF), (char)(p & 0xFF), (char)(p >> 24)};
    };
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < (interlaced ? 7 : 1); pass++) {
        int sx = interlaced ? x0[pass] : 0, sy = interlaced ? y0[pass] : 0;
        int stepx = interlaced ? dx[pass] : 1, stepy = interlaced ? dy[pass] : 1;
        if (sx >= width)
            continue;  // a pass with no columns has no rows either
        for (int y = sy; y < height; y += stepy) {
            rows.push_back(0);
            for (int x = sx; x < width; x += stepx)
                put(x, y);
        }
    }
    std::string packed = DeflateWithZeros(rows, extra_mb);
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

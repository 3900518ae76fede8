// PNG writer for tests: the signature, a header chunk, the rows (filter 0) in one deflate
// stream, and the end chunk.
#include "builders/png_builder.h"

#include <zlib.h>

#include <cstdlib>

namespace png {

// Builds PNG byte streams. Chunk frames data with its length and CRC, and Deflate compresses rows
// and can append long runs of zeros at little cost. Image::Build writes given pixels as 8-bit RGBA
// and can split, replace or add parts of the stream; Noise makes seeded images in various formats
// with changing row filters; TwoStreams makes data that reads differently as zlib and as raw
// deflate. PutLong is big-endian, as PNG numbers and the zlib check sum require.
static void PutLong(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((char)(v >> shift & 0xFF));
}

// The length counts the data alone, while the CRC covers type and data, so those two are joined
// first. The type must have four characters.
std::string Chunk(const char *type, const std::string &data)
{
    std::string out;
    PutLong(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    PutLong(out, (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size()));
    return out;
}

static void PutChunk(std::string &out, const char *type, const std::string &data) { out += Chunk(type, data); }

// Raw deflate (no header or check sum) with raw set.
static std::string Deflate(const std::string &data, uint32_t zero_mb, bool raw)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, raw ? -MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    auto run = [&](const std::string &in, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        z.avail_in = (uInt)in.size();
        std::string piece;
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room.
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
        // On the first pass both strings are empty and would compare equal, so the i < 2 test is
        // what gets compression started. The sync flush ends each piece on a byte boundary, which
        // lets it be repeated as it stands.
        if (i < 2 || last != before) {
            before = last;
            last = run(zeros, Z_SYNC_FLUSH);
        }
        out += last;  // once two MiB deflate alike, every later one does: it is copied
    }
    std::string end = run("", Z_FINISH);  // the last, empty block and the check sum
    deflateEnd(&z);
    if (raw)
        return out + end;
    // The compressor never sees the copied pieces, so its own check sum would not cover them. The
    // right one is put together here and replaces the last four bytes.
    uLong sum = adler32(0, nullptr, 0);
    sum = adler32(sum, reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
    // The check sum of n zeros: its low half stays 1, its high half is n.
    uint64_t n = (uint64_t)zero_mb << 20;
    // For one MiB, n is 1048576 and n % 65521 is 240, so the zeros contribute 240 << 16 | 1.
    sum = adler32_combine(sum, (uLong)((n % 65521) << 16 | 1), (z_off_t)n);
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end.push_back((char)(sum >> shift & 0xFF));
    return out + end;
}

std::string DeflateWithZeros(const std::string &data, uint32_t zero_mb) { return Deflate(data, zero_mb, false); }

std::string Image::Build() const
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutLong(header, (uint32_t)width);
    PutLong(header, (uint32_t)height);
    // The explicit length keeps the zero bytes, at which a plain conversion from a literal would
    // stop.
    header += std::string("\x08\x06\x00\x00", 4);  // 8 bits, RGBA, deflate, filter 0
    header.push_back(interlaced ? 1 : 0);
    PutChunk(out, "IHDR", header);
    std::string rows;
    auto put = [&](int x, int y) {
        // Pixels are 0xAARRGGBB and the file wants R, G, B, A: 0x80FF0000 becomes FF 00 00 80.
        uint32_t p = pixels[(size_t)y * (size_t)width + (size_t)x];
        rows += {(char)(p >> 16 & 0xFF), (char)(p >> 8 & 0xFF), (char)(p & 0xFF), (char)(p >> 24)};
    };
    // Adam7 start offsets and steps: the first pass takes every eighth pixel of every eighth row,
    // the last one whole rows 1, 3, 5 and so on.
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
    out += before_data;
    if (empty_data_chunk)
        PutChunk(out, "IDAT", "");
    std::string packed = DeflateWithZeros(rows, extra_mb) + after_stream;
    // Only the two zlib header bytes are exchanged; the compressed data and the check sum stay as
    // they were.
    if (stream_header.size() == 2)
        packed.replace(0, 2, stream_header);
    // Rounding up gives at most split chunks: 10 bytes with a split of 3 make pieces of 4, 4 and
    // 2. The split must be at least 1.
    size_t piece = (packed.size() + (size_t)split - 1) / (size_t)split;
    for (size_t at = 0; at < packed.size(); at += piece)
        PutChunk(out, "IDAT", packed.substr(at, piece));
    out += after_data;
    if (end)
        PutChunk(out, "IEND", "");
    return out;
}

static std::string Header(uint32_t width, uint32_t height, int depth, int colour, bool interlaced)
{
    std::string header;
    PutLong(header, width);
    PutLong(header, height);
    header += {(char)depth, (char)colour, 0, 0, (char)(interlaced ? 1 : 0)};
    return Chunk("IHDR", header);
}

std::string Noise(int width, int height, int depth, int colour, bool interlaced, bool transparent, uint32_t seed)
{
    int channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : 4;
    // Filters look back one whole pixel, or one byte when pixels are smaller: 6 for 16-bit RGB, 1
    // for 1-bit grey.
    size_t step = (size_t)(depth * channels / 8 > 0 ? depth * channels / 8 : 1);
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        return (uint8_t)(seed >> 24);
    };
    std::string out = "\x89PNG\r\n\x1a\n" + Header((uint32_t)width, (uint32_t)height, depth, colour, interlaced);
    if (colour == 3) {
        std::string palette, alpha;
        for (int i = 0; i < 1 << depth; i++) {
            // Braces fix the order of the three calls from left to right, so a seed gives the same
            // palette with every compiler.
            palette += {(char)next(), (char)next(), (char)next()};
            alpha.push_back((char)(i % 2 ? 0x80 : 0xFF));
        }
        out += Chunk("PLTE", palette);
        if (transparent)
            out += Chunk("tRNS", alpha);
    } else if (transparent && (colour == 0 || colour == 2)) {
        out += Chunk("tRNS", colour == 0 ? std::string("\0\1", 2) : std::string("\0\1\0\1\0\1", 6));
    }
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::string rows;
    int filter = 0;
    // Pass 6 alone serves a plain image, with offsets 0 and steps 1 in place of the table's.
    for (int pass = interlaced ? 0 : 6; pass < 7; pass++) {
        int ox = interlaced ? x0[pass] : 0, oy = interlaced ? y0[pass] : 0;
        int sx = interlaced ? dx[pass] : 1, sy = interlaced ? dy[pass] : 1;
        // Sizes round up: a width of 10 with offset 4 and step 8 gives (10 - 4 + 7) / 8 = 1
        // column.
        int w = width > ox ? (width - ox + sx - 1) / sx : 0, h = height > oy ? (height - oy + sy - 1) / sy : 0;
        if (!w || !h)
            continue;
        size_t bytes = ((size_t)w * (size_t)(depth * channels) + 7) / 8;
        // The row above starts as zeros in each pass, because PNG filters every pass as an image
        // of its own.
        std::string above(bytes, '\0'), row(bytes, '\0');
        for (int y = 0; y < h; y++, filter = (filter + 1) % 5) {
            for (size_t i = 0; i < bytes; i++)
                row[i] = (char)(next() & (i % 7 == 3 ? 0x01 : 0xFF));  // some samples at 1, the key
            rows.push_back((char)filter);
            for (size_t i = 0; i < bytes; i++) {
                int a = i >= step ? (uint8_t)row[i - step] : 0, b = y ? (uint8_t)above[i] : 0;
                int c = y && i >= step ? (uint8_t)above[i - step] : 0, p = a + b - c;
                int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
                // One prediction per filter number, made from unfiltered bytes. In the last,
                // Paeth, ties must go to a, then b, then c, or a decoder would rebuild other
                // values.
                int predict[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
                rows.push_back((char)((uint8_t)row[i] - predict[filter]));
            }
            above = row;
        }
    }
    out += Chunk("IDAT", DeflateWithZeros(rows, 0));
    return out + Chunk("IEND", "");
}

std::string TwoStreams(uint32_t bomb_mb, bool cgbi)
{
    // The zlib reader: header 78 01, a last stored block of 65278 bytes (FE FE, NLEN 01 01), the
    // rows, their check sum. The raw reader: 78 is a stored block of 01 01 = 257 bytes (NLEN FE
    // FE), then at row byte 255 another stored block whose length (row bytes 256..259) runs to
    // the end of the zlib stream, then the zeros.
    const uint32_t width = 171, height = 127, need = 127 * (171 * 3 + 1);
    std::string rows(need, '\0');
    // Every byte a filter type, so that the rows are whole read either way.
    for (uint32_t i = 0; i < need; i++)
        if (i % 514)
            rows[i] = (char)(i * 7 % 5);
    // The raw reader's first block ends at 5 + 257 = 262, which is row byte 255, and the next
    // block's five header bytes end at 267. That leaves 65289 - 267 = 65022 bytes up to the end of
    // the check sum.
    const uint32_t swallow = 7 + need + 4 - 267;
    // A zero byte opens a stored block that is not the last, so the raw reader goes on to the
    // zeros behind it.
    rows[255] = 0;
    rows[256] = (char)(swallow & 0xFF), rows[257] = (char)(swallow >> 8);
    rows[258] = (char)(~swallow & 0xFF), rows[259] = (char)(~swallow >> 8 & 0xFF);
    std::string data = std::string("\x78\x01\x01\xFE\xFE\x01\x01", 7) + rows;
    uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(rows.data()), need);
    PutLong(data, (uint32_t)sum);
    data += Deflate("", bomb_mb, true);
    std::string out = "\x89PNG\r\n\x1a\n" + Header(width, height, 8, 2, false);
    if (cgbi)
        out += Chunk("CgBI", std::string("\x50\x00\x20\x02", 4));
    return out + Chunk("IDAT", data) + Chunk("IEND", "");
}

// The colour is 0xAARRGGBB, the order in which Build takes pixels apart.
Image Solid(int width, int height, uint32_t argb)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign((size_t)width * (size_t)height, argb);
    return image;
}

}  // namespace png

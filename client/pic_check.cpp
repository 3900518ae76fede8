// TGA and PNG files measured before stb_image decodes them (see pic_check.h).
#include "client/pic_check.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace {

// The most one byte of deflate data can grow to: 258 bytes from a two-bit code.
const uint64_t DEFLATE_MAX_RATIO = 1032;
const uint64_t DEFLATE_SLACK = 1024;  // the stream's header, check sum and block headers

std::string Format(const char *fmt, long a, long b)
{
    char text[160];
    snprintf(text, sizeof(text), fmt, a, b);
    return text;
}

unsigned Word(const uint8_t *p) { return (unsigned)(p[0] | p[1] << 8); }
uint32_t BigLong(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

int PngChannels(int colour) { return colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0; }

// Inflates a PNG's compressed data chunk by chunk into a scratch buffer, counting what comes out
// and stopping as soon as the count passes what the rows need. The stream's two-byte header is
// left to stb_image and its check sum is not read (stb_image reads neither strictly).
class BoundedInflate {
public:
    explicit BoundedInflate(uint64_t limit) : limit_(limit) { ok_ = started_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~BoundedInflate()
    {
        if (started_)
            inflateEnd(&z_);
    }
    BoundedInflate(const BoundedInflate &) = delete;
    BoundedInflate &operator=(const BoundedInflate &) = delete;

    // Feeds one chunk's data; false once the stream is damaged or has passed the limit.
    bool Feed(const uint8_t *data, size_t size)
    {
        size_t skip = header_ < 2 ? (size < 2 - header_ ? size : 2 - header_) : 0;
        header_ += skip;
        data += skip;
        size -= skip;
        z_.next_in = const_cast<uint8_t *>(data);
        z_.avail_in = (uInt)size;
        while (ok_ && !ended_) {
            uint8_t scratch[16384];
            z_.next_out = scratch;
            z_.avail_out = sizeof(scratch);
            int rc = inflate(&z_, Z_NO_FLUSH);
            produced_ += sizeof(scratch) - z_.avail_out;
            if (produced_ > limit_)
                return false;
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                damaged_ = true, ok_ = false;
            else if (z_.avail_out != 0)
                break;  // this chunk is used up and nothing waits to come out
        }
        return ok_;
    }

    bool ok_ = false, ended_ = false, damaged_ = false;
    uint64_t produced_ = 0;

private:
    z_stream z_ = {};
    bool started_ = false;
    uint64_t limit_;
    size_t header_ = 0;
};

}  // namespace

bool PIC_SidesFit(long width, long height, const PicLimits &limits, std::string &error)
{
    if (width <= 0 || height <= 0) {
        error = Format("its header gives %ld x %ld pixels", width, height);
        return false;
    }
    if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
        error = Format("%ld x %ld pixels is more than a picture may hold", width, height);
        return false;
    }
    return true;
}

// A TGA's header and data as stb_image reads them: the id, then for a colour-mapped picture the
// palette (after palette-start bytes of its own), then the pixels, raw or in run packets.
bool PIC_CheckTga(const uint8_t *data, size_t size, const PicLimits &limits, std::string &error)
{
    const size_t HEADER = 18;
    if (size < HEADER) {
        error = "cut short in its header";
        return false;
    }
    int type = data[2], bits = data[16];
    bool indexed = data[1] != 0;
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) {
        error = Format("image type %ld is not one the renderer reads", type, 0);
        return false;
    }
    if (!(bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32)) {
        error = Format("%ld bits a pixel is not a depth the renderer reads", bits, 0);
        return false;
    }
    if (!PIC_SidesFit(Word(data + 12), Word(data + 14), limits, error))
        return false;
    uint64_t pixels = (uint64_t)Word(data + 12) * Word(data + 14), pixel_bytes = (uint64_t)(bits + 7) / 8;
    uint64_t offset = HEADER + data[0];
    if (indexed)
        offset += Word(data + 3) + (uint64_t)Word(data + 5) * ((data[7] + 7u) / 8u);
    if (type < 9) {
        if (offset + pixels * pixel_bytes > size) {
            error = Format("cut short: %ld bytes where its pixels need %ld", (long)size,
                           (long)(offset + pixels * pixel_bytes));
            return false;
        }
        return true;
    }
    // Run packets: a count byte, then one pixel repeated or that many pixels. stb_image stops at
    // the header's pixel count, so a last run reaching past it expands to no more than that.
    uint64_t at = offset;
    for (uint64_t done = 0; done < pixels;) {
        if (at >= size) {
            error = Format("cut short: its runs end after %ld of %ld pixels", (long)done, (long)pixels);
            return false;
        }
        uint8_t head = data[at++];
        uint64_t count = (head & 0x7fu) + 1u;
        at += head & 0x80 ? pixel_bytes : count * pixel_bytes;
        done += count;
        if (at > size) {
            error = Format("cut short: its runs end after %ld of %ld pixels", (long)(done - count), (long)pixels);
            return false;
        }
    }
    return true;
}

uint64_t PIC_PngRowBytes(uint32_t width, uint32_t height, int depth, int colour, bool interlaced)
{
    uint64_t bits = (uint64_t)depth * (uint64_t)PngChannels(colour);
    if (!bits)
        return 0;
    auto rows = [bits](uint64_t w, uint64_t h) { return w && h ? h * ((w * bits + 7) / 8 + 1) : 0; };
    if (!interlaced)
        return rows(width, height);
    // The seven passes of the interlaced layout: each its own rows, each row its own filter byte.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; p++) {
        uint64_t w = width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
        uint64_t h = height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
        total += rows(w, h);
    }
    return total;
}

bool PIC_CheckPng(const uint8_t *data, size_t size, const PicLimits &limits, std::string &error)
{
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const size_t IHDR_SIZE = 13;
    if (size < 8 + 8 + IHDR_SIZE || memcmp(data, SIGNATURE, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0 ||
        BigLong(data + 8) != IHDR_SIZE) {
        error = "not a PNG picture";
        return false;
    }
    const uint8_t *ihdr = data + 16;
    uint32_t width = BigLong(ihdr), height = BigLong(ihdr + 4);
    if (!PIC_SidesFit(width > INT_MAX ? LONG_MAX : (long)width, height > INT_MAX ? LONG_MAX : (long)height, limits,
                      error))
        return false;
    int depth = ihdr[8], colour = ihdr[9];
    if (!PngChannels(colour) || !(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) {
        error = Format("colour type %ld at depth %ld is not one the renderer reads", colour, depth);
        return false;
    }
    uint64_t need = PIC_PngRowBytes(width, height, depth, colour, ihdr[12] != 0);
    uint64_t compressed = 0;
    bool ended = false;
    for (size_t at = 8; !ended;) {
        if (size - at < 12 || BigLong(data + at) > size - at - 12) {
            error = "cut short before its end chunk";
            return false;
        }
        uint32_t length = BigLong(data + at);
        if (memcmp(data + at + 4, "IDAT", 4) == 0)
            compressed += length;
        ended = memcmp(data + at + 4, "IEND", 4) == 0;
        at += 12 + (size_t)length;
    }
    // Too little data to hold the rows is told without inflating it.
    if (need > compressed * DEFLATE_MAX_RATIO + DEFLATE_SLACK) {
        error = Format("cut short: %ld bytes of image data cannot hold %ld rows", (long)compressed, (long)height);
        return false;
    }
    BoundedInflate inflated(need);
    for (size_t at = 8; at + 12 <= size && memcmp(data + at + 4, "IEND", 4) != 0;) {
        uint32_t length = BigLong(data + at);
        if (memcmp(data + at + 4, "IDAT", 4) == 0 && !inflated.Feed(data + at + 8, length))
            break;
        at += 12 + (size_t)length;
    }
    if (inflated.produced_ > need) {
        error = Format("its image data inflates past the %ld bytes its %ld rows need", (long)need, (long)height);
        return false;
    }
    if (inflated.damaged_ || !inflated.ok_) {
        error = "its image data is damaged";
        return false;
    }
    if (inflated.produced_ < need) {
        error = Format("cut short: its image data inflates to %ld of the %ld bytes its rows need",
                       (long)inflated.produced_, (long)need);
        return false;
    }
    return true;
}

// TGA and PNG files decoded here (see pic_check.h).
#include "client/pic_check.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

namespace {

// One TGA pixel (or colour map entry) of `bits` bits to RGBA: 8 grey, 16 grey and alpha for a
// grey picture, 15 and 16 five bits a colour (the top bit is no alpha: writers disagree on it),
// 24 and 32 blue, green, red (and alpha).
void TgaPixel(const uint8_t *p, int bits, bool grey, uint8_t *out)
{
    switch (bits) {
    case 8: out[0] = out[1] = out[2] = p[0], out[3] = 255; return;
    case 15:
    case 16:
        if (grey && bits == 16) {
            out[0] = out[1] = out[2] = p[0], out[3] = p[1];
            return;
        }
        {
            unsigned v = Word(p);
            out[0] = (uint8_t)(((v >> 10) & 31) * 255 / 31);
            out[1] = (uint8_t)(((v >> 5) & 31) * 255 / 31);
            out[2] = (uint8_t)((v & 31) * 255 / 31);
            out[3] = 255;
        }
        return;
    default: out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = bits == 32 ? p[3] : 255; return;
    }
}

}  // namespace

// The header, then the id, the colour map and the pixels, raw or in run packets; every read is
// within the file, and the output is the header's sides and no more.
bool PIC_DecodeTga(const uint8_t *data, size_t size, const PicLimits &limits, std::vector<uint8_t> &rgba, int &width,
                   int &height, std::string &error)
{
    const size_t HEADER = 18;
    if (size < HEADER) {
        error = "cut short in its header";
        return false;
    }
    int map_type = data[1], type = data[2], bits = data[16], map_bits = data[7];
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) {
        error = Format("image type %ld is not one the engine reads", type, 0);
        return false;
    }
    bool indexed = (type & 7) == 1, grey = (type & 7) == 3, rle = type >= 9;
    if (map_type > 1 || (indexed && map_type != 1) || (indexed && Word(data + 5) == 0)) {
        error = Format("colour map type %ld with %ld entries does not fit its image type", map_type, Word(data + 5));
        return false;
    }
    bool depth_ok = indexed ? (bits == 8 || bits == 16)
                    : grey  ? (bits == 8 || bits == 16)
                            : (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
    bool map_ok = !map_type || map_bits == 8 || map_bits == 15 || map_bits == 16 || map_bits == 24 || map_bits == 32;
    if (!depth_ok || !map_ok) {
        error = Format("%ld bits a pixel is not a depth the engine reads", depth_ok ? map_bits : bits, 0);
        return false;
    }
    long w = (long)Word(data + 12), h = (long)Word(data + 14);
    if (!PIC_SidesFit(w, h, limits, error))
        return false;
    uint64_t pixels = (uint64_t)w * (uint64_t)h, pixel_bytes = (uint64_t)(bits + 7) / 8;
    if (limits.max_bytes && pixels * 4 > limits.max_bytes) {
        error = Format("%ld x %ld pixels needs more memory than a picture may use", w, h);
        return false;
    }
    uint64_t at = HEADER + data[0];
    if (at > size) {
        error = Format("cut short: %ld bytes where its image ID needs %ld", (long)size, (long)at);
        return false;
    }
    // The colour map: entries from the first index the header gives; an index outside it is black.
    unsigned first = Word(data + 3), entries = map_type ? Word(data + 5) : 0;
    uint64_t map_bytes = (uint64_t)entries * ((map_bits + 7u) / 8u);
    if (at + map_bytes > size) {
        error = Format("cut short: %ld bytes where its colour map needs %ld", (long)size, (long)(at + map_bytes));
        return false;
    }
    std::vector<uint8_t> map(indexed ? (size_t)entries * 4 : 0);
    for (unsigned i = 0; indexed && i < entries; i++)
        TgaPixel(data + at + (size_t)i * ((map_bits + 7u) / 8u), map_bits, false, &map[(size_t)i * 4]);
    at += map_bytes;
    if (!rle && at + pixels * pixel_bytes > size) {
        error = Format("cut short: %ld bytes where its pixels need %ld", (long)size, (long)(at + pixels * pixel_bytes));
        return false;
    }
    // A run packet takes at least its count byte and one pixel and gives at most 128 pixels: a
    // file too short for its runs is refused before the output is allocated.
    uint64_t packets = (size - at) / (1 + pixel_bytes);
    if (rle && pixels > packets * 128) {
        error = Format("cut short: %ld bytes of runs cannot hold its %ld pixels", (long)(size - at), (long)pixels);
        return false;
    }
    auto put = [&](const uint8_t *p, uint8_t *out) {
        if (!indexed) {
            TgaPixel(p, bits, grey, out);
            return;
        }
        static const uint8_t black[4] = {0, 0, 0, 255};
        unsigned index = bits == 8 ? p[0] : Word(p);
        memcpy(out, index >= first && index - first < entries ? &map[(size_t)(index - first) * 4] : black, 4);
    };
    rgba.assign((size_t)pixels * 4, 0);
    // Pixels in file order; the runs may cross rows, and a last run past the picture's end is cut.
    for (uint64_t done = 0; done < pixels;) {
        uint64_t count = 1;
        bool repeat = false;
        if (rle) {
            if (at >= size) {
                rgba.clear();
                error = Format("cut short: its runs end after %ld of %ld pixels", (long)done, (long)pixels);
                return false;
            }
            count = (data[at] & 0x7fu) + 1u;
            repeat = data[at++] & 0x80;
            if (at + (repeat ? 1 : count) * pixel_bytes > size) {
                rgba.clear();
                error = Format("cut short: its runs end after %ld of %ld pixels", (long)done, (long)pixels);
                return false;
            }
        }
        for (uint64_t i = 0; i < count; i++) {
            if (done + i < pixels)
                put(data + at, &rgba[(size_t)(done + i) * 4]);
            if (!repeat)
                at += pixel_bytes;
        }
        if (repeat)
            at += pixel_bytes;
        done += count;
    }
    // Rows run bottom to top unless the descriptor's top bit (5) is set, and pixels left to right
    // unless its right bit (4) is.
    if (!(data[17] & 0x20))
        for (long y = 0; y < h / 2; y++)
            std::swap_ranges(rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4, rgba.begin() + (h - 1 - y) * w * 4);
    if (data[17] & 0x10)
        for (long y = 0; y < h; y++)
            for (long x = 0; x < w / 2; x++)
                std::swap_ranges(rgba.begin() + (y * w + x) * 4, rgba.begin() + (y * w + x + 1) * 4,
                                 rgba.begin() + (y * w + w - 1 - x) * 4);
    width = (int)w;
    height = (int)h;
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


namespace {

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool ChunkIs(const uint8_t *chunk, const char *type) { return memcmp(chunk + 4, type, 4) == 0; }

// Inflates every image data chunk of a PNG, in order, as one zlib stream into `out` (need + 1
// bytes: the spare byte shows a stream that runs past the rows). The stream must end exactly at
// the end of the last chunk's data.
bool InflateRows(const uint8_t *data, size_t size, uint8_t *out, uint64_t need, std::string &error)
{
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) {
        error = "its image data could not be inflated";
        return false;
    }
    z.next_out = out;
    z.avail_out = (uInt)(need + 1);
    bool ended = false, ok = true;
    for (size_t at = 8; ok && !ChunkIs(data + at, "IEND"); at += 12 + (size_t)BigLong(data + at)) {
        uint32_t length = BigLong(data + at);
        if (!ChunkIs(data + at, "IDAT"))
            continue;
        // An empty data chunk after the stream's end is allowed (some writers close with one);
        // one before it is not.
        if (length == 0 && !ended) {
            error = "it has an empty image data chunk";
            ok = false;
            break;
        }
        if (length == 0)
            continue;
        if (ended) {
            error = "it has image data after the end of its stream";
            ok = false;
            break;
        }
        z.next_in = const_cast<uint8_t *>(data + at + 8);
        z.avail_in = length;
        while (z.avail_in && !ended) {
            int rc = inflate(&z, Z_NO_FLUSH);
            if (z.total_out > need) {
                error = Format("its image data inflates past the %ld bytes its %ld rows need", (long)need,
                               (long)(BigLong(data + 20)));
                ok = false;
                break;
            }
            if (rc == Z_STREAM_END)
                ended = true;
            else if (rc == Z_NEED_DICT) {
                error = "its image data asks for a preset dictionary";
                ok = false;
                break;
            } else if (rc != Z_OK) {
                error = "its image data is damaged";
                ok = false;
                break;
            }
        }
        if (ok && ended && z.avail_in) {
            error = "it has image data after the end of its stream";
            ok = false;
        }
    }
    uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (!ok)
        return false;
    if (produced < need) {
        error = Format("cut short: its image data inflates to %ld of the %ld bytes its rows need", (long)produced,
                       (long)need);
        return false;
    }
    if (!ended) {
        error = "its image data does not end its stream";
        return false;
    }
    return true;
}

uint8_t Paeth(int a, int b, int c)
{
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return (uint8_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place, against the row above (nullptr for a pass's first row).
bool Unfilter(uint8_t *row, const uint8_t *above, size_t bytes, size_t step, int type)
{
    for (size_t i = 0; i < bytes; i++) {
        int a = i >= step ? row[i - step] : 0, b = above ? above[i] : 0, c = above && i >= step ? above[i - step] : 0;
        switch (type) {
        case 0: break;
        case 1: row[i] = (uint8_t)(row[i] + a); break;
        case 2: row[i] = (uint8_t)(row[i] + b); break;
        case 3: row[i] = (uint8_t)(row[i] + ((a + b) >> 1)); break;
        case 4: row[i] = (uint8_t)(row[i] + Paeth(a, b, c)); break;
        default: return false;
        }
    }
    return true;
}

struct PngLayout {
    uint32_t width, height;
    int depth, colour, channels;
    uint8_t palette[256][4];
    int transparent[3];  // the tRNS key of a grey or truecolour picture, -1 without one
};

// One sample of pixel x of an unfiltered row.
unsigned Sample(const PngLayout &p, const uint8_t *row, uint32_t x, int channel)
{
    if (p.depth == 16)
        return (unsigned)row[(x * p.channels + channel) * 2] << 8 | row[(x * p.channels + channel) * 2 + 1];
    if (p.depth == 8)
        return row[x * p.channels + channel];
    size_t bit = (size_t)x * p.depth;
    return (unsigned)(row[bit >> 3] >> (8 - p.depth - (bit & 7))) & ((1u << p.depth) - 1);
}

void Pixel(const PngLayout &p, const uint8_t *row, uint32_t x, uint8_t *out)
{
    auto eight = [&p](unsigned v) -> uint8_t {
        return (uint8_t)(p.depth == 16 ? v >> 8 : p.depth == 8 ? v : v * 255 / ((1u << p.depth) - 1));
    };
    unsigned s0 = Sample(p, row, x, 0);
    switch (p.colour) {
    case 3: memcpy(out, p.palette[s0], 4); return;
    case 0:
    case 4:
        out[0] = out[1] = out[2] = eight(s0);
        out[3] = p.colour == 4 ? eight(Sample(p, row, x, 1)) : (int)s0 == p.transparent[0] ? 0 : 255;
        return;
    default: {
        unsigned s1 = Sample(p, row, x, 1), s2 = Sample(p, row, x, 2);
        out[0] = eight(s0), out[1] = eight(s1), out[2] = eight(s2);
        out[3] = p.colour == 6                                      ? eight(Sample(p, row, x, 3))
                 : (int)s0 == p.transparent[0] && (int)s1 == p.transparent[1] && (int)s2 == p.transparent[2] ? 0
                                                                                                           : 255;
    }
    }
}

}  // namespace

bool PIC_DecodePng(const uint8_t *data, size_t size, const PicLimits &limits, std::vector<uint8_t> &rgba, int &width,
                   int &height, std::string &error)
{
    const size_t IHDR_SIZE = 13;
    if (size >= 8 + 12 && memcmp(data, PNG_SIGNATURE, 8) == 0 && ChunkIs(data + 8, "CgBI")) {
        // The layout one maker's tools write for its phones (raw deflate, colours reordered):
        // the line tells a mod's author what to do with it.
        error = "it is an Apple-optimised PNG (its first chunk is CgBI): re-save it as a standard PNG";
        return false;
    }
    if (size < 8 + 12 + IHDR_SIZE || memcmp(data, PNG_SIGNATURE, 8) != 0 || !ChunkIs(data + 8, "IHDR") ||
        BigLong(data + 8) != IHDR_SIZE) {
        error = "not a PNG picture";
        return false;
    }
    const uint8_t *ihdr = data + 16;
    PngLayout p = {};
    p.width = BigLong(ihdr), p.height = BigLong(ihdr + 4), p.depth = ihdr[8], p.colour = ihdr[9];
    p.channels = PngChannels(p.colour);
    if (!PIC_SidesFit(p.width > INT_MAX ? LONG_MAX : (long)p.width, p.height > INT_MAX ? LONG_MAX : (long)p.height,
                      limits, error))
        return false;
    bool depth_ok = p.colour == 0 ? (p.depth == 1 || p.depth == 2 || p.depth == 4 || p.depth == 8 || p.depth == 16)
                    : p.colour == 3 ? (p.depth == 1 || p.depth == 2 || p.depth == 4 || p.depth == 8)
                                    : p.channels && (p.depth == 8 || p.depth == 16);
    if (!depth_ok || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) {
        error = Format("colour type %ld at depth %ld is not one the engine reads", p.colour, p.depth);
        return false;
    }
    bool interlaced = ihdr[12] == 1;
    uint64_t need = PIC_PngRowBytes(p.width, p.height, p.depth, p.colour, interlaced);
    uint64_t out_bytes = (uint64_t)p.width * p.height * 4;
    if (limits.max_bytes && need + out_bytes > limits.max_bytes) {
        error = Format("%ld x %ld pixels needs more memory than a picture may use", (long)p.width, (long)p.height);
        return false;
    }
    // The chunks: each within the file, up to the end chunk. Only the chunks we read are critical.
    for (int i = 0; i < 256; i++)
        p.palette[i][0] = p.palette[i][1] = p.palette[i][2] = 0, p.palette[i][3] = 255;
    p.transparent[0] = p.transparent[1] = p.transparent[2] = -1;
    uint64_t compressed = 0;
    int palette_size = 0;
    for (size_t at = 8 + 12 + IHDR_SIZE;; at += 12 + (size_t)BigLong(data + at)) {
        if (size - at < 12 || BigLong(data + at) > size - at - 12) {
            error = "cut short before its end chunk";
            return false;
        }
        const uint8_t *chunk = data + at, *body = chunk + 8;
        uint32_t length = BigLong(chunk);
        if (ChunkIs(chunk, "IEND"))
            break;
        if (ChunkIs(chunk, "IDAT")) {
            compressed += length;
        } else if (ChunkIs(chunk, "PLTE")) {
            if (compressed || palette_size || length == 0 || length % 3 || length > 768) {
                error = "its palette is misplaced or damaged";
                return false;
            }
            palette_size = (int)length / 3;
            for (int i = 0; i < palette_size; i++)
                memcpy(p.palette[i], body + i * 3, 3);
        } else if (ChunkIs(chunk, "tRNS")) {
            bool fits = p.colour == 3 ? palette_size && length <= (uint32_t)palette_size
                        : p.colour == 0 ? length == 2
                        : p.colour == 2 ? length == 6
                                        : false;
            if (compressed || !fits) {
                error = "its transparency is misplaced or damaged";
                return false;
            }
            for (uint32_t i = 0; i < length && p.colour == 3; i++)
                p.palette[i][3] = body[i];
            for (uint32_t i = 0; i * 2 < length && p.colour != 3; i++)
                p.transparent[i] = body[i * 2] << 8 | body[i * 2 + 1];
        } else if (ChunkIs(chunk, "CgBI")) {
            error = "it has a CgBI chunk (not a standard PNG)";
            return false;
        } else if (ChunkIs(chunk, "IHDR")) {
            error = "it has a second header chunk";
            return false;
        } else if (!(chunk[4] & 0x20)) {
            error = "it has a critical chunk of a kind the engine does not read";
            return false;
        }
    }
    if (p.colour == 3 && !palette_size) {
        error = "its palette is missing";
        return false;
    }
    // Too little data to hold the rows is told without inflating it.
    if (need > compressed * DEFLATE_MAX_RATIO + DEFLATE_SLACK) {
        error = Format("cut short: %ld bytes of image data cannot hold %ld rows", (long)compressed, (long)p.height);
        return false;
    }
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[need + 1]);
    if (!raw) {
        error = "out of memory for its rows";
        return false;
    }
    if (!InflateRows(data, size, raw.get(), need, error))
        return false;
    rgba.assign((size_t)out_bytes, 0);
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    size_t step = (size_t)std::max(1, p.depth * p.channels / 8);
    uint8_t *at = raw.get();
    for (int pass = interlaced ? 0 : 6; pass < 7; pass++) {
        uint32_t ox = interlaced ? x0[pass] : 0, oy = interlaced ? y0[pass] : 0;
        uint32_t sx = interlaced ? dx[pass] : 1, sy = interlaced ? dy[pass] : 1;
        uint32_t w = p.width > ox ? (p.width - ox + sx - 1) / sx : 0, h = p.height > oy ? (p.height - oy + sy - 1) / sy : 0;
        if (!w || !h)
            continue;
        size_t bytes = ((size_t)w * p.depth * p.channels + 7) / 8;
        const uint8_t *above = nullptr;
        for (uint32_t y = 0; y < h; y++, above = at + 1, at += bytes + 1) {
            if (!Unfilter(at + 1, above, bytes, step, at[0])) {
                rgba.clear();
                error = Format("its image data is damaged (filter type %ld in row %ld)", at[0], (long)y);
                return false;
            }
            for (uint32_t x = 0; x < w; x++)
                Pixel(p, at + 1, x, &rgba[(((size_t)(oy + y * sy)) * p.width + ox + x * sx) * 4]);
        }
    }
    width = (int)p.width;
    height = (int)p.height;
    return true;
}

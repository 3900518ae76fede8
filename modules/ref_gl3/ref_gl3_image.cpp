// Picture files for the GL renderer: PCX by our own decoder, TGA and PNG through stb_image once
// their headers have been measured against the file, and the menus' ".m32". stb_image trusts a
// header's sides (it allocates them whole before reading, and leaves rows of a short TGA as it
// found them), so each format's sizes are checked here first.
#include "modules/ref_gl3/ref_gl3_image.h"

#include <climits>
#include <cstdio>
#include <cstring>

#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "ui/menu/m_files.h"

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

bool SidesFit(long width, long height, std::string &error)
{
    if (width <= 0 || height <= 0) {
        error = Format("its header gives %ld x %ld pixels", width, height);
        return false;
    }
    if (width > GL3_MAX_IMAGE_SIDE || height > GL3_MAX_IMAGE_SIDE || width * height > GL3_MAX_IMAGE_PIXELS) {
        error = Format("%ld x %ld pixels is more than a picture may hold", width, height);
        return false;
    }
    return true;
}

unsigned Word(const uint8_t *p) { return (unsigned)(p[0] | p[1] << 8); }
uint32_t BigLong(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// A TGA's header and data as stb_image reads them: the id, then for a colour-mapped picture the
// palette (after palette-start bytes of its own), then the pixels, raw or in run packets.
bool CheckTga(const uint8_t *data, size_t size, std::string &error)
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
    if (!SidesFit(Word(data + 12), Word(data + 14), error))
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
    // Run packets: a count byte, then one pixel repeated or that many pixels.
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

// A PNG's chunks walked to its end: the header's sides, and the compressed data that must be
// able to hold the rows stb_image allocates for them.
bool CheckPng(const uint8_t *data, size_t size, std::string &error)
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
    if (!SidesFit(width > INT_MAX ? LONG_MAX : (long)width, height > INT_MAX ? LONG_MAX : (long)height, error))
        return false;
    int depth = ihdr[8], colour = ihdr[9];
    int channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
    if (!channels || !(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) {
        error = Format("colour type %ld at depth %ld is not one the renderer reads", colour, depth);
        return false;
    }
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
    uint64_t rows = ((uint64_t)width * (uint64_t)depth + 7) / 8 * height * (uint64_t)channels + height;
    if (rows > compressed * DEFLATE_MAX_RATIO + DEFLATE_SLACK) {
        error = Format("cut short: %ld bytes of image data cannot hold %ld rows", (long)compressed, (long)height);
        return false;
    }
    return true;
}

bool DecodeStb(const uint8_t *data, size_t size, std::vector<uint8_t> &rgba, int &width, int &height,
               std::string &error)
{
    if (size > (size_t)INT_MAX) {
        error = "larger than a picture may be";
        return false;
    }
    int comps = 0;
    stbi_uc *pixels = stbi_load_from_memory(data, (int)size, &width, &height, &comps, 4);
    if (!pixels) {
        error = std::string("unreadable (") + stbi_failure_reason() + ")";
        return false;
    }
    bool fits = SidesFit(width, height, error);
    if (fits)
        rgba.assign(pixels, pixels + (size_t)width * (size_t)height * 4);
    stbi_image_free(pixels);
    return fits;
}

}  // namespace

bool GL3_DecodePcx(const uint8_t *data, size_t size, std::vector<uint8_t> &rgba, int &width, int &height,
                   std::string &error, uint8_t (*palette_out)[4])
{
    const size_t HEADER = 128, PALETTE = 769;
    if (size < HEADER + PALETTE || data[0] != 0x0a || data[2] != 1 || data[3] != 8 ||
        data[size - PALETTE] != 0x0c) {
        error = "not a 256-colour run-length PCX";
        return false;
    }
    long w = (long)Word(data + 8) - (long)Word(data + 4) + 1, h = (long)Word(data + 10) - (long)Word(data + 6) + 1;
    size_t pitch = Word(data + 66);
    if (!SidesFit(w, h, error))
        return false;
    if (pitch < (size_t)w) {
        error = Format("%ld bytes a line cannot hold %ld pixels", (long)pitch, w);
        return false;
    }
    // The runs are counted through once before anything is allocated: a header's line length
    // may claim far more than the file holds.
    const uint8_t *begin = data + HEADER, *end = data + size - PALETTE;
    size_t total = pitch * (size_t)h, counted = 0;
    for (const uint8_t *p = begin; counted < total;) {
        if (p >= end || ((*p & 0xc0) == 0xc0 && p + 1 >= end)) {
            error = Format("cut short: its runs end in line %ld of %ld", (long)(counted / pitch) + 1, h);
            return false;
        }
        counted += (*p & 0xc0) == 0xc0 ? (size_t)(*p & 0x3f) : 1;
        p += (*p & 0xc0) == 0xc0 ? 2 : 1;
    }
    width = (int)w;
    height = (int)h;
    const uint8_t *pal = end + 1;
    rgba.assign((size_t)width * (size_t)height * 4, 0);
    size_t column = 0, row = 0;
    for (const uint8_t *p = begin; row < (size_t)height;) {
        uint8_t b = *p++;
        size_t run = 1;
        if ((b & 0xc0) == 0xc0) {
            run = b & 0x3f;
            b = *p++;
        }
        for (; run && row < (size_t)height; run--) {
            if (column < (size_t)width) {
                uint8_t *o = &rgba[(row * (size_t)width + column) * 4];
                o[0] = pal[b * 3];
                o[1] = pal[b * 3 + 1];
                o[2] = pal[b * 3 + 2];
                o[3] = b == 255 ? 0 : 255;
            }
            if (++column == pitch)
                column = 0, row++;
        }
    }
    if (palette_out)
        for (int i = 0; i < 256; i++) {
            palette_out[i][0] = pal[i * 3];
            palette_out[i][1] = pal[i * 3 + 1];
            palette_out[i][2] = pal[i * 3 + 2];
            palette_out[i][3] = 255;
        }
    return true;
}

bool GL3_DecodeImage(const std::string &kind, const uint8_t *data, size_t size, std::vector<uint8_t> &rgba,
                     int &width, int &height, std::string &error)
{
    if (kind == "pcx")
        return GL3_DecodePcx(data, size, rgba, width, height, error);
    if (kind == "m32") {
        M32Info info;
        if (M32_Check(data, size, &info) != M32_OK) {
            error = "not a whole menu picture";
            return false;
        }
        if (!SidesFit(info.width, info.height, error))
            return false;
        width = info.width;
        height = info.height;
        rgba.assign(data + info.offset, data + info.offset + (size_t)width * (size_t)height * 4);
        return true;
    }
    if (kind == "tga" || kind == "png") {
        // stb_image goes by the content, not the name: a PNG wears either.
        bool png = size >= 4 && memcmp(data, "\x89PNG", 4) == 0;
        return (png ? CheckPng(data, size, error) : CheckTga(data, size, error)) &&
               DecodeStb(data, size, rgba, width, height, error);
    }
    error = "not a kind of picture the renderer reads";
    return false;
}

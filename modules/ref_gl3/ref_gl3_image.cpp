// Picture files for the GL renderer, each by the format its name gives: PCX by our own decoder,
// PNG and TGA by pic_check's, and the menus' ".m32".
#include "modules/ref_gl3/ref_gl3_image.h"

#include <cstdio>
#include <cstring>

#include "client/pic_check.h"
#include "ui/menu/m_files.h"

namespace {

const PicLimits LIMITS = {GL3_MAX_IMAGE_SIDE, GL3_MAX_IMAGE_PIXELS, 0};

// Both numbers are passed whatever fmt holds, so a text with one %ld ignores the second. Each
// placeholder must be %ld to match the long arguments, and anything past 159 characters is cut.
std::string Format(const char *fmt, long a, long b)
{
    char text[160];
    snprintf(text, sizeof(text), fmt, a, b);
    return text;
}

bool SidesFit(long width, long height, std::string &error) { return PIC_SidesFit(width, height, LIMITS, error); }

// Low byte first: the bytes 0x40 0x01 give 0x0140, which is 320.
unsigned Word(const uint8_t *p) { return (unsigned)(p[0] | p[1] << 8); }

}  // namespace

bool GL3_DecodePcx(const uint8_t *data, size_t size, std::vector<uint8_t> &rgba, int &width, int &height,
                   std::string &error, uint8_t (*palette_out)[4])
{
    const size_t HEADER = 128, PALETTE = 769;
    // The size is tested first, so the header offsets read below and the palette marker 769 bytes
    // from the end all lie within data.
    if (size < HEADER + PALETTE || data[0] != 0x0a || data[2] != 1 || data[3] != 8 ||
        data[size - PALETTE] != 0x0c) {
        error = "not a 256-colour run-length PCX";
        return false;
    }
    // A 24-bit picture keeps its planes one after another in each line: read as one plane, its
    // red values would be drawn through whatever palette lies behind it.
    if (data[65] != 1) {
        error = Format("%ld colour planes of 8 bits: the renderer reads a PCX of one plane", data[65], 0);
        return false;
    }
    // The corners are inclusive: 0 to 319 is 320 pixels wide. The sum is signed, so corners in the
    // wrong order give zero or less instead of wrapping to a huge side.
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
        // The low six bits are the run's length: 0xc5 stands for five pixels of the next byte. A
        // run of 0xc0 adds nothing but still moves p on by two, so the loop ends.
        counted += (*p & 0xc0) == 0xc0 ? (size_t)(*p & 0x3f) : 1;
        p += (*p & 0xc0) == 0xc0 ? 2 : 1;
    }
    width = (int)w;
    height = (int)h;
    const uint8_t *pal = end + 1;
    rgba.assign((size_t)width * (size_t)height * 4, 0);
    size_t column = 0, row = 0;
    // These reads have no end test of their own: the counting pass has shown that pitch * height
    // pixels are there. Both passes must read runs in the same way.
    for (const uint8_t *p = begin; row < (size_t)height;) {
        uint8_t b = *p++;
        size_t run = 1;
        if ((b & 0xc0) == 0xc0) {
            run = b & 0x3f;
            b = *p++;
        }
        for (; run && row < (size_t)height; run--) {
            // Columns from width up to pitch are padding, stepped over but not stored. A run may
            // carry on into the next line, and what passes the last line is dropped.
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
    // Here entry 255 gets full alpha like the others; only the pixels in rgba treat it as
    // see-through.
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
        // The copy has no length test of its own, so it must stay behind M32_Check.
        rgba.assign(data + info.offset, data + info.offset + (size_t)width * (size_t)height * 4);
        return true;
    }
    if (kind == "png")
        return PIC_DecodePng(data, size, LIMITS, rgba, width, height, error);
    if (kind == "tga")
        return PIC_DecodeTga(data, size, LIMITS, rgba, width, height, error);
    error = "not a kind of picture the renderer reads";
    return false;
}

uint64_t GL3_FileBound(const std::string &kind)
{
    if (kind == "pcx")
        return PIC_PcxFileBound(LIMITS, 1);
    if (kind == "tga")
        return PIC_TgaFileBound(LIMITS);
    if (kind == "png")
        return PIC_PngFileBound(LIMITS);
    if (kind == "m32")
        return M32_FILE_MAX;
    // With a bound of 0, GL3_LoadWithin refuses every file that is not empty.
    return 0;
}

void *GL3_LoadWithin(const char *path, uint64_t bound, Gl3LoadFn load, Gl3FreeFn release, int &length,
                     std::string &error)
{
    error.clear();
    length = load(path, nullptr);
    void *buffer = nullptr;
    // A file that grew between the look-up and the read is refused all the same.
    if (length >= 0 && (uint64_t)length <= bound && (length = load(path, &buffer)) >= 0 && (uint64_t)length > bound) {
        release(buffer);
        buffer = nullptr;
    }
    if (length >= 0 && (uint64_t)length > bound) {
        char text[160];
        snprintf(text, sizeof(text), "%d bytes, more than the %llu it may have; not read", length,
                 (unsigned long long)bound);
        error = text;
    }
    // After a refusal length still holds the oversized figure, so success shows in the pointer,
    // not in length.
    return length >= 0 ? buffer : nullptr;
}

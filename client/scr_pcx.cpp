// Still pictures for cinematics: our own PCX decoder for every plane and bit layout, and
// stb_image for the other formats once pic_check has measured PNG and TGA files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stb_image.h>

#include "client/pic_check.h"
#include "client/screen.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"

static const int PCX_HEADER = 128;
static const int PCX_MIN_FILE = 130;
static const int PALETTE_BYTES = 768;
static const char *const PCX_FN = "PCX_Decode";

namespace {

struct RunReader {
    const byte *data;
    int length;
    int pos;
    bool overran;     // the file ended inside the image data
    bool sizeIssue;

    // One row of `count` bytes; a run that does not fit ends the row.
    void Row(byte *row, int count)
    {
        memset(row, 0, (size_t)count);
        int out = 0;
        while (out < count) {
            if (pos >= length) {
                overran = sizeIssue = true;
                return;
            }
            int b = data[pos++], run = 1;
            if (b >= 192) {
                run = b & 63;
                if (pos >= length) {
                    overran = sizeIssue = true;
                    return;
                }
                b = data[pos++];
            }
            for (int i = 0; i < run; i++) {
                if (out >= count) {
                    sizeIssue = true;
                    return;
                }
                row[out++] = (byte)b;
            }
        }
    }
};

int Short(const byte *p) { return (int16_t)(p[0] | p[1] << 8); }

}  // namespace

void PCX_Decode(const char *path, const byte *data, int length, byte **pixels, byte **palette, int *width,
                int *height, int *bits)
{
    *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    *bits = 8;
    *width = *height = 0;
    if (!data || length < PCX_MIN_FILE)
        return;
    int manufacturer = data[0], version = data[1], encoding = data[2], bpp = data[3];
    int xmin = Short(data + 4), ymin = Short(data + 6), xmax = Short(data + 8), ymax = Short(data + 10);
    int planes = data[65], bpl = Short(data + 66);
    if (manufacturer != 10 || version != 5 || encoding != 1 || xmin >= xmax || ymin >= ymax || bpp <= 0 ||
        planes <= 0 || bpl <= 0) {
        Com_Printf("%s: Bad pcx file %s: version: %d:%d, encoding: %d\n", PCX_FN, path, manufacturer, version,
                   encoding);
        return;
    }
    int w = xmax - xmin + 1, h = ymax - ymin + 1;
    if (w > PCX_MAX_SIDE || h > PCX_MAX_SIDE) {
        Com_Printf("%s: Bad pcx file %s: %d x %d is too large\n", PCX_FN, path, w, h);
        return;
    }
    bool rgb = (planes == 3 || planes == 4) && bpp == 8;
    bool oneBit = bpp == 1;
    bool packed = planes == 1 && (bpp == 2 || bpp == 4);
    bool indexed = planes == 1 && bpp == 8;
    if (!rgb && !oneBit && !packed && !indexed) {
        Com_Printf("%s: Bad pcx file %s: planes: %d, bits: %d\n", PCX_FN, path, planes, bpp);
        return;
    }
    int rowBytes = (rgb || oneBit) ? bpl * planes : bpl;
    // Each input byte gives at most 63 / 2 output bytes: a file too short for its rows is malformed
    // without decoding it.
    if ((int64_t)rowBytes * h > (int64_t)(length - PCX_HEADER) * 32) {
        Com_DPrintf("%s: %s file was malformed\n", PCX_FN, path);
        return;
    }
    RunReader reader = {data, length, PCX_HEADER, false, false};
    if ((indexed || rgb) && w > bpl)
        reader.sizeIssue = true;
    byte *pal = nullptr;
    if (!rgb) {
        pal = (byte *)calloc(PALETTE_BYTES, 1);
        if (!pal) {
            Com_Printf("%s: Can't allocate for %s\n", PCX_FN, path);
            return;
        }
        if (indexed) {
            if (length >= PALETTE_BYTES + 1) {
                memcpy(pal, data + length - PALETTE_BYTES, PALETTE_BYTES);
                if (data[length - PALETTE_BYTES - 1] != 12)
                    Com_DPrintf("%s: %s has no palette marker\n", PCX_FN, path);
            } else if (palette) {
                reader.sizeIssue = true;
            }
        } else {
            memcpy(pal, data + 16, 48);
        }
    }
    size_t outBytes = (size_t)w * h * (rgb ? 4 : 1);
    byte *out = (byte *)malloc(outBytes);
    byte *row = (byte *)malloc((size_t)rowBytes);
    if (!out || !row) {
        Com_Printf("%s: Can't allocate for %s\n", PCX_FN, path);
        free(out);
        free(row);
        free(pal);
        return;
    }
    if (rgb)
        memset(out, 255, outBytes);
    for (int y = 0; y < h && !reader.overran; y++) {
        reader.Row(row, rowBytes);
        if (rgb) {
            byte *dst = out + (size_t)y * w * 4;
            for (int x = 0; x < w; x++)
                for (int p = 0; p < planes; p++)
                    dst[x * 4 + p] = x < bpl ? row[p * bpl + x] : 0;
        } else if (oneBit) {
            byte *dst = out + (size_t)y * w;
            for (int x = 0; x < w; x++) {
                int value = 0, byteIndex = x >> 3, shift = 7 - (x & 7);
                if (byteIndex < bpl)
                    for (int p = 0; p < planes && p < 8; p++)
                        value |= ((row[p * bpl + byteIndex] >> shift) & 1) << p;
                dst[x] = (byte)value;
            }
        } else if (packed) {
            byte *dst = out + (size_t)y * w;
            int mask = (1 << bpp) - 1;
            for (int x = 0; x < w; x++) {
                int bit = x * bpp, byteIndex = bit >> 3;
                dst[x] = byteIndex < bpl ? (byte)((row[byteIndex] >> (8 - bpp - (bit & 7))) & mask) : 0;
            }
        } else {
            byte *dst = out + (size_t)y * w;
            for (int x = 0; x < w; x++)
                dst[x] = x < bpl ? row[x] : 0;
        }
    }
    free(row);
    if (planes != 1 || bpp != 8)
        Com_DPrintf("%s: %s has uncommon flags, could be unsupported by other engines\n", PCX_FN, path);
    if (reader.overran) {
        Com_DPrintf("%s: %s file was malformed\n", PCX_FN, path);
        free(out);
        free(pal);
        return;
    }
    if (reader.sizeIssue)
        Com_Printf("%s: %s file has possible size issues.\n", PCX_FN, path);
    *pixels = out;
    *width = w;
    *height = h;
    *bits = rgb ? 32 : 8;
    if (palette)
        *palette = pal;
    else
        free(pal);
}

void SCR_DecodeImage(const char *path, const byte *data, int length, byte **pixels, byte **palette, int *width,
                     int *height, int *bits)
{
    *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    *width = *height = 0;
    if (!data || length <= 4)
        return;
    const char *dot = strrchr(path, '.');
    if (dot && !strcmp(dot + 1, "pcx") && (data[0] | data[1] << 8) == 1290) {
        PCX_Decode(path, data, length, pixels, palette, width, height, bits);
        return;
    }
    int w = 0, h = 0, comp = 0;
    // The header is checked first so a huge claimed size is refused before any allocation.
    if (!stbi_info_from_memory(data, length, &w, &h, &comp) || w <= 0 || h <= 0 || w > PCX_MAX_SIDE ||
        h > PCX_MAX_SIDE) {
        const char *reason = stbi_failure_reason();
        Com_DPrintf("%s couldn't load data from %s: %s!\n", "SCR_LoadImageWithPalette", path,
                    reason ? reason : "image too large");
        return;
    }
    // stb_image reads a PNG's compressed data however far it inflates, and a TGA's runs however
    // short the file: both are measured against their headers first.
    static const PicLimits limits = {PCX_MAX_SIDE, (long)PCX_MAX_SIDE * PCX_MAX_SIDE};
    std::string error;
    bool png = memcmp(data, "\x89PNG", 4) == 0;
    if (png ? !PIC_CheckPng(data, (size_t)length, limits, error)
            : dot && !Com_stricmp(dot + 1, "tga") && !PIC_CheckTga(data, (size_t)length, limits, error)) {
        Com_Printf("%s couldn't load data from %s: %s!\n", "SCR_LoadImageWithPalette", path, error.c_str());
        return;
    }
    byte *decoded = stbi_load_from_memory(data, length, &w, &h, &comp, 4);
    if (!decoded) {
        Com_DPrintf("%s couldn't load data from %s: %s!\n", "SCR_LoadImageWithPalette", path,
                    stbi_failure_reason());
        return;
    }
    size_t bytes = (size_t)w * h * 4;
    byte *copy = (byte *)malloc(bytes);
    if (copy)
        memcpy(copy, decoded, bytes);
    stbi_image_free(decoded);
    if (!copy)
        return;
    *pixels = copy;
    *width = w;
    *height = h;
    *bits = 32;
}

void SCR_LoadImageWithPalette(const char *path, byte **pixels, byte **palette, int *width, int *height, int *bits)
{
    *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    *width = *height = 0;
    void *buffer = nullptr;
    int length = FS_LoadFile(path, &buffer);
    if (!buffer)
        return;
    SCR_DecodeImage(path, (const byte *)buffer, length, pixels, palette, width, height, bits);
    FS_FreeFile(buffer);
}

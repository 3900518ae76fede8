// Still pictures for cinematics, each decoded as the format its name gives once its mark
// confirms it: PCX by our own decoder for every plane and bit layout, PNG and TGA by pic_check's,
// JPEG by libjpeg-turbo (pic_jpeg), each within the bounds of a still.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "client/pic_check.h"
#include "client/pic_jpeg.h"
#include "client/screen.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"

// Loads a picture file from disk and turns it into a heap block of pixels, either 8-bit palette
// indexes or 32-bit colour. SCR_LoadImageWithPalette reads the file and passes its bytes to
// SCR_DecodeImage, which picks a decoder by extension; PCX_Decode expands PCX rows through a
// RunReader. Failure is reported through the outputs alone: pixels stays null and the sides stay
// 0, so callers must test pixels first.
static const int PCX_HEADER = 128;
static const int PCX_MIN_FILE = 130;
static const int PALETTE_BYTES = 768;
static const char *const PCX_FN = "PCX_Decode";
// A still is bounded like a cinematic frame: its sides, and its decode's memory (the decoder's
// working buffers and the output) within 64 MB.
static const PicLimits STILL_LIMITS = {SCR_STILL_MAX_SIDE, (long)SCR_STILL_MAX_SIDE * SCR_STILL_MAX_SIDE,
                                       64u << 20};

namespace {

// Run-length reader over the whole file. pos carries on from one row to the next, so rows must be
// read in order, from the top.
struct RunReader {
    const byte *data;
    int length;
    int pos;
    bool overran;     // the file ended inside the image data
    bool sizeIssue;

    // One row of `count` bytes; a run that does not fit ends the row.
    void Row(byte *row, int count)
    {
        // Clearing first means a row cut short is padded with zeros instead of holding the
        // previous row's bytes.
        memset(row, 0, (size_t)count);
        int out = 0;
        while (out < count) {
            if (pos >= length) {
                overran = sizeIssue = true;
                return;
            }
            int b = data[pos++], run = 1;
            // A byte with its top two bits set is a count in the low six bits, and the next byte
            // is the value: 197 then 32 writes 32 five times. A plain value of 192 or more
            // therefore needs a run of its own. A count of 0 uses up two bytes and writes nothing.
            if (b >= 192) {
                run = b & 63;
                if (pos >= length) {
                    overran = sizeIssue = true;
                    return;
                }
                b = data[pos++];
            }
            for (int i = 0; i < run; i++) {
                // The rest of the run is dropped, not carried into the next row, since pos is
                // already past it.
                if (out >= count) {
                    sizeIssue = true;
                    return;
                }
                row[out++] = (byte)b;
            }
        }
    }
};

// Little-endian and signed: bytes 255, 255 give -1, so a line size with its high bit set fails the
// bpl <= 0 test.
int Short(const byte *p) { return (int16_t)(p[0] | p[1] << 8); }

}  // namespace

// On success the caller owns pixels and, if it asked for one, the palette, both to be released
// with free. The palette comes back null for 32-bit pictures.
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
    // The header's corners are inclusive: 0 to 319 is 320 pixels.
    int w = xmax - xmin + 1, h = ymax - ymin + 1;
    if (w > PCX_MAX_SIDE || h > PCX_MAX_SIDE) {
        Com_Printf("%s: Bad pcx file %s: %d x %d is too large\n", PCX_FN, path, w, h);
        return;
    }
    // At most one of these four layouts holds, and the row loop below branches on them.
    bool rgb = (planes == 3 || planes == 4) && bpp == 8;
    bool oneBit = bpp == 1;
    bool packed = planes == 1 && (bpp == 2 || bpp == 4);
    bool indexed = planes == 1 && bpp == 8;
    if (!rgb && !oneBit && !packed && !indexed) {
        Com_Printf("%s: Bad pcx file %s: planes: %d, bits: %d\n", PCX_FN, path, planes, bpp);
        return;
    }
    // The planes of a row lie one after another, bpl bytes each, and are decoded in one go, so a
    // run may cross from one plane into the next.
    int rowBytes = (rgb || oneBit) ? bpl * planes : bpl;
    // Each input byte gives at most 63 / 2 output bytes: a file too short for its rows is malformed
    // without decoding it.
    if ((int64_t)rowBytes * h > (int64_t)(length - PCX_HEADER) * 32) {
        Com_DPrintf("%s: %s file was malformed\n", PCX_FN, path);
        return;
    }
    RunReader reader = {data, length, PCX_HEADER, false, false};
    // Columns beyond bpl have no data; they are written as 0 and the picture is kept, with a
    // warning.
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
            // The palette is the file's last 768 bytes, after a marker byte of 12. A missing
            // marker is only logged and the bytes are used anyway; a file too short for both
            // leaves the palette black.
            if (length >= PALETTE_BYTES + 1) {
                memcpy(pal, data + length - PALETTE_BYTES, PALETTE_BYTES);
                if (data[length - PALETTE_BYTES - 1] != 12)
                    Com_DPrintf("%s: %s has no palette marker\n", PCX_FN, path);
            } else if (palette) {
                reader.sizeIssue = true;
            }
        } else {
            // The header holds 16 colours of three bytes; the other 240 entries stay black from
            // calloc.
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
    // Three-plane pictures never write the fourth byte, so this fill makes them opaque; a fourth
    // plane overwrites it.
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
                // Leftmost pixel is the highest bit: x = 10 reads byte 1, shift 5. Plane p
                // supplies bit p of the index, and planes past the eighth are ignored.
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
                // With 2 bits per pixel, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 -
                // 2 = 4, then masked with 3.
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
    // An overrun discards the whole picture, while a mere size issue below keeps it.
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

namespace {

const char *const STILL_FN = "SCR_LoadImageWithPalette";

void Refuse(const char *path, const char *reason)
{
    Com_Printf("%s couldn't load data from %s: %s!\n", STILL_FN, path, reason);
}

bool SidesFit(const char *path, long width, long height)
{
    std::string error;
    if (PIC_SidesFit(width, height, STILL_LIMITS, error))
        return true;
    Refuse(path, error.c_str());
    return false;
}

}  // namespace

void SCR_DecodeImage(const char *path, const byte *data, int length, byte **pixels, byte **palette, int *width,
                     int *height, int *bits)
{
    *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    *width = *height = 0;
    if (!data)
        return;
    if (length <= 4) {
        Refuse(path, length ? "it is too short to be a picture" : "it is empty");
        return;
    }
    // The name gives the format and the file's mark must confirm it: nothing is decoded as
    // whatever a library would guess from its content.
    const char *dot = strrchr(path, '.');
    const char *kind = dot ? dot + 1 : "";
    if (!Com_stricmp(kind, "pcx")) {
        // The length test must come first: the sides are read from the header here, before
        // PCX_Decode makes its own checks.
        if (length < PCX_HEADER || data[0] != 10) {
            Refuse(path, "not a PCX picture");
            return;
        }
        // Sides of zero or less skip the limit and go on to PCX_Decode, which refuses them with
        // its header message.
        long w = (long)Short(data + 8) - Short(data + 4) + 1, h = (long)Short(data + 10) - Short(data + 6) + 1;
        if (w > 0 && h > 0 && !SidesFit(path, w, h))
            return;
        PCX_Decode(path, data, length, pixels, palette, width, height, bits);
        return;
    }
    // PNG and TGA fill rgba, while JPEG hands back its own block in decoded; the two routes meet
    // below.
    byte *decoded = nullptr;
    int w = 0, h = 0;
    std::string error;
    std::vector<uint8_t> rgba;
    bool ok = false;
    if (!Com_stricmp(kind, "png"))
        ok = PIC_DecodePng(data, (size_t)length, STILL_LIMITS, rgba, w, h, error);
    else if (!Com_stricmp(kind, "tga"))
        ok = PIC_DecodeTga(data, (size_t)length, STILL_LIMITS, rgba, w, h, error);
    else if (!Com_stricmp(kind, "jpg"))
        ok = (decoded = PIC_DecodeJpeg(data, (size_t)length, STILL_LIMITS, w, h, error)) != nullptr;
    else
        error = "not a kind of picture a still may be";
    if (!ok) {
        Refuse(path, error.c_str());
        return;
    }
    // The vector dies with this function, so its pixels are copied to a malloc block the caller
    // can keep.
    if (!decoded) {
        decoded = (byte *)malloc(rgba.size());
        if (decoded)
            memcpy(decoded, rgba.data(), rgba.size());
    }
    if (!decoded) {
        Refuse(path, "out of memory");
        return;
    }
    *pixels = decoded;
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
    // The file's length is checked against the longest its format can legally be before any of
    // it is read.
    const char *dot = strrchr(path, '.');
    const char *kind = dot ? dot + 1 : "";
    // An unknown extension gets the JPEG bound here and is refused later by SCR_DecodeImage.
    uint64_t bound = !Com_stricmp(kind, "pcx")   ? PIC_PcxFileBound(STILL_LIMITS, 4)
                     : !Com_stricmp(kind, "tga") ? PIC_TgaFileBound(STILL_LIMITS)
                     : !Com_stricmp(kind, "png") ? PIC_PngFileBound(STILL_LIMITS)
                                                 : PIC_JpegFileBound(STILL_LIMITS);
    void *buffer = nullptr;
    int length = FS_LoadFileWithin(path, (int)bound, &buffer);
    if (!buffer)
        return;
    // The file buffer is freed straight after this call, so no decoder may return a pointer into
    // it.
    SCR_DecodeImage(path, (const byte *)buffer, length, pixels, palette, width, height, bits);
    FS_FreeFile(buffer);
}

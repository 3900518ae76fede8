/*
 * Builds a PCX file in memory: a 128-byte header, the encoded rows and, for 8-bit images of one
 * plane, a marker byte and a 768-byte palette. Build passes each line through Row, which lays the
 * pixels out plane after plane, and EncodeRow, which packs the bytes. The header and the rows take
 * their stride from BytesPerLine, so they agree even when it is overridden.
 */
#include "pcx_writer.h"

#include <cstring>

namespace pcx {

int Image::BytesPerLine() const
{
    if (bytesPerLine)
        return bytesPerLine;
    // Whole bytes, rounded up to an even count: 17 pixels of 1 bit need 3 bytes and get 4.
    int bytes = (width * bits + 7) / 8;
    return bytes + (bytes & 1);
}

std::vector<uint8_t> Image::Row(int y) const
{
    int bpl = BytesPerLine();
    bool rgb = bits == 8 && planes > 1;
    std::vector<uint8_t> row((size_t)bpl * planes, 0);
    for (int x = 0; x < width; x++) {
        if (rgb) {
            // Pixels beyond a stride set too small are dropped.
            for (int p = 0; p < planes; p++)
                if (x < bpl)
                    row[(size_t)p * bpl + x] = pixels[((size_t)y * width + x) * planes + p];
            continue;
        }
        int value = pixels[(size_t)y * width + x];
        // Bit p of the value goes to plane p, leftmost pixel highest: x = 9 is 0x40 in byte 1.
        if (bits == 1) {
            for (int p = 0; p < planes; p++)
                if (x / 8 < bpl && (value >> p & 1))
                    row[(size_t)p * bpl + x / 8] |= (uint8_t)(0x80 >> (x & 7));
        } else {
            int bit = x * bits;
            if (bit / 8 < bpl)
                row[bit / 8] |= (uint8_t)((value & ((1 << bits) - 1)) << (8 - bits - bit % 8));
        }
    }
    return row;
}

std::string EncodeRow(const std::vector<uint8_t> &row, bool runs)
{
    std::string out;
    for (size_t i = 0; i < row.size();) {
        size_t n = 1;
        while (runs && i + n < row.size() && row[i + n] == row[i] && n < 63)
            n++;
        // Bytes from 0xc0 up would read as a count, so even a single one gets a count: c5 becomes
        // c1 c5. Six bits hold the count, hence the limit of 63.
        if (n > 1 || row[i] >= 0xc0) {
            out += (char)(0xc0 | n);
            out += (char)row[i];
        } else {
            out += (char)row[i];
        }
        i += n;
    }
    return out;
}

static void Put16(std::string &s, int at, int v)
{
    s[at] = (char)(v & 0xff);
    s[at + 1] = (char)(v >> 8 & 0xff);
}

std::string Image::Build() const
{
    std::string out(128, '\0');
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = (char)bits;
    Put16(out, 4, 0);
    Put16(out, 6, 0);
    // The header holds the last column, not the width: 320 is stored as 319.
    Put16(out, 8, width - 1);
    Put16(out, 10, height - 1);
    Put16(out, 12, 72);
    Put16(out, 14, 72);
    bool extended = bits == 8 && planes == 1;
    if (!extended)
        for (size_t i = 0; i < palette.size() && i < 48; i++)
            out[16 + i] = (char)palette[i];
    out[65] = (char)planes;
    Put16(out, 66, BytesPerLine());
    Put16(out, 68, 1);
    for (int y = 0; y < height; y++)
        out += EncodeRow(Row(y), runs);
    if (extended) {
        out += (char)marker;
        std::string pal(768, '\0');
        // A short palette leaves the rest zero; a long one is cut.
        memcpy(&pal[0], palette.data(), palette.size() < 768 ? palette.size() : 768);
        out += pal;
    }
    return out;
}

}  // namespace pcx

// The longest file of each picture format that a picture within given limits can legally be, so
// that a longer one is refused from its looked-up length before any of it is read. Pure arithmetic
// on the standard library alone: the client's readers, the renderer module and the server's
// download serving share it.
#pragma once
#include <algorithm>
#include <cstdint>

struct PicLimits {
    long max_side;       // each side at most
    long max_pixels;     // width * height at most
    uint64_t max_bytes;  // the decode's working memory and output at most; 0 for no bound beyond the sides
};

// The pixels of the largest picture the limits allow (cut to max_bytes / 4 when that is set).
inline uint64_t PIC_MostPixels(const PicLimits &limits)
{
    uint64_t pixels = std::min((uint64_t)limits.max_pixels, (uint64_t)limits.max_side * (uint64_t)limits.max_side);
    return limits.max_bytes ? std::min(pixels, limits.max_bytes / 4) : pixels;
}

static const uint64_t PIC_MARKER_ROOM = 1u << 20;  // a PNG's text and profile chunks, a JPEG's markers

// The header, an ID of 255 bytes, a map of 65535 entries of 4 bytes, every pixel (4 bytes at most)
// in a run packet of its own, and the extension area, footer and 64 kB of developer area.
inline uint64_t PIC_TgaFileBound(const PicLimits &limits)
{
    return 18 + 255 + 65535 * 4 + PIC_MostPixels(limits) * 5 + 495 + 26 + 65536;
}

// The rows at their largest (16-bit RGBA, a filter byte a row, the interlaced passes' rows under
// twice the picture's), stored without compression: deflate's stored blocks and data chunks of
// 1 kB or more add under 1/64; and 1 MB of ancillary chunks.
inline uint64_t PIC_PngFileBound(const PicLimits &limits)
{
    uint64_t rows = PIC_MostPixels(limits) * 8 + 2 * (uint64_t)limits.max_side + 16;
    return rows + rows / 64 + PIC_MARKER_ROOM;
}

// Twice its largest samples (four components a pixel): a quality-100 encoding of noise stays
// well inside it; and 1 MB of markers (colour profile, camera data).
inline uint64_t PIC_JpegFileBound(const PicLimits &limits) { return PIC_MostPixels(limits) * 8 + PIC_MARKER_ROOM; }

// The header, each line's bytes (a line rounded up to an even length) every one written as a run
// of one (two bytes), and the palette with its mark; planes of 8 bits at most.
inline uint64_t PIC_PcxFileBound(const PicLimits &limits, int planes)
{
    return 128 + 2 * (uint64_t)planes * (PIC_MostPixels(limits) + (uint64_t)limits.max_side) + 769;
}

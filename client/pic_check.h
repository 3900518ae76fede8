// TGA and PNG pictures decoded by our own readers, shared by the client's still pictures and the
// GL renderer, so that the bytes measured are the bytes used: a TGA's output is its header's
// sides and every read of its map, pixels and runs is within the file; a PNG's one inflater fills
// exactly the rows the header declares, and a stream that runs past them, falls short of them or
// goes on after its end is refused.
// Stands alone (zlib and the standard library only): the renderer module compiles it as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PicLimits {
    long max_side;       // each side at most
    long max_pixels;     // width * height at most
    uint64_t max_bytes;  // the decode's working memory and output at most; 0 for no bound beyond the sides
};

// Sides within 1 .. limits; false with the reason in error.
bool PIC_SidesFit(long width, long height, const PicLimits &limits, std::string &error);

// Decodes a TGA (colour-mapped, truecolour or grey, raw or in run packets) to 8-bit RGBA, top row
// first. False with the reason in error.
bool PIC_DecodeTga(const uint8_t *data, size_t size, const PicLimits &limits, std::vector<uint8_t> &rgba, int &width,
                   int &height, std::string &error);

// Decodes a PNG to 8-bit RGBA, top row first. Its chunks run to its end chunk; a CgBI chunk, an
// empty image data chunk or a critical chunk of another kind is refused; its image data is one
// zlib stream that inflates to exactly the rows its header needs, into a buffer of that size, and
// ends with the last image data chunk. False with the reason in error.
bool PIC_DecodePng(const uint8_t *data, size_t size, const PicLimits &limits, std::vector<uint8_t> &rgba, int &width,
                   int &height, std::string &error);

// The bytes a PNG's compressed data inflates to for these header fields (filter bytes included,
// the seven passes summed when interlaced); 0 for a colour type and depth it cannot have.
uint64_t PIC_PngRowBytes(uint32_t width, uint32_t height, int depth, int colour, bool interlaced);

// The longest file of each format that a picture within the limits can legally be, so that a
// longer one is refused from its looked-up length before any of it is read. The pixels are the
// limits' (cut to max_bytes / 4 when that is set); each format's reasoning is at its definition.
uint64_t PIC_TgaFileBound(const PicLimits &limits);
uint64_t PIC_PngFileBound(const PicLimits &limits);
uint64_t PIC_JpegFileBound(const PicLimits &limits);
uint64_t PIC_PcxFileBound(const PicLimits &limits, int planes);  // planes of 8 bits at most

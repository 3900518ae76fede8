// TGA and PNG pictures decoded by our own readers, shared by the client's still pictures and the
// GL renderer, so that the bytes measured are the bytes used: a TGA's output is its header's
// sides and every read of its map, pixels and runs is within the file; a PNG's one inflater fills
// exactly the rows the header declares, and a stream that runs past them, falls short of them or
// goes on after its end is refused.
// Stands alone (zlib, the standard library and core/pic_bounds.h only): the renderer module
// compiles it as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pic_bounds.h"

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

// Each format's longest legal file for the limits: core/pic_bounds.h.

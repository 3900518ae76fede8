// Checks of TGA and PNG files before stb_image decodes them, shared by the client's still
// pictures and the GL renderer. stb_image trusts a header's sides and inflates a PNG's whole
// compressed data however far it grows, so each file is measured here first: its sides against
// the caller's limits, its data against the file, and a PNG's inflated rows against its header.
// Stands alone (zlib and the standard library only): the renderer module compiles it as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct PicLimits {
    long max_side;    // each side at most
    long max_pixels;  // width * height at most
};

// Sides within 1 .. limits; false with the reason in error.
bool PIC_SidesFit(long width, long height, const PicLimits &limits, std::string &error);

// A TGA's header, palette and pixels (raw or run packets) fit the file. False with the reason.
bool PIC_CheckTga(const uint8_t *data, size_t size, const PicLimits &limits, std::string &error);

// A PNG's chunks run to its end chunk, and its compressed data inflates to exactly the rows its
// header needs: data that would inflate past them is refused once it passes, with no more memory
// than a small fixed buffer. False with the reason in error.
bool PIC_CheckPng(const uint8_t *data, size_t size, const PicLimits &limits, std::string &error);

// The bytes a PNG's compressed data inflates to for these header fields (filter bytes included,
// the seven passes summed when interlaced); 0 for a colour type and depth it cannot have.
uint64_t PIC_PngRowBytes(uint32_t width, uint32_t height, int depth, int colour, bool interlaced);

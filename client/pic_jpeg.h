// JPEG still pictures, decoded by libjpeg-turbo within a still's bounds: its sides, its memory
// (the decoder's coefficient buffers and the output, reckoned from the frame header before any
// scan is decoded, and the library's own allocations capped as well) and its number of scans.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/pic_check.h"

// The most scans a JPEG may have. A progressive picture from the usual encoders has about ten;
// every scan makes the decoder walk the whole picture again, and one costs 14 bytes of file.
const int PIC_JPEG_MAX_SCANS = 64;

// Decodes a JPEG to 8-bit RGBA, top row first, into a buffer from malloc (free() it); nullptr
// with the reason in error. Grey, YCbCr, RGB and CMYK pictures are read.
uint8_t *PIC_DecodeJpeg(const uint8_t *data, size_t size, const PicLimits &limits, int &width, int &height,
                        std::string &error);

// JPEG files for the still pictures' tests and fuzz seeds: headers with no image data, enough
// for a decoder to size its buffers from, and real pictures.
#pragma once
#include <string>

namespace jpeg {

// The start mark, one quantization table, a frame header (baseline or progressive) of `components`
// components sampled 1 x 1, the header of a first scan (of the first component) with no data, and
// the end mark: 102 bytes for three components.
std::string FrameOnly(int width, int height, int components, bool progressive);

// The builders below are built in the 64-bit trees only (they need the system's JPEG writers).

// A baseline JPEG (quality 90) of a gradient: red across, green down, `blue` throughout.
std::string Gradient(int width, int height, unsigned char blue);

// A JPEG of a busy pattern in colour (grey with one component, CMYK with four), made by libjpeg
// with real tables and scan data: one scan is a baseline picture; 5 and 10 are progressive colour
// (10 the library's usual progression, 5 its DC scan then the first luma coefficients, the rest
// of luma and each chroma).
std::string Encoded(int width, int height, int scans, int components = 3);

// The file with `count` empty scans added before its end mark: 14 bytes each, a DC refinement of
// every component with no data.
std::string WithEmptyScans(const std::string &file, int count);

// The file with `segment` put before its frame header (scan -1) or before its scan `scan`
// (counted from 0).
std::string WithSegmentBefore(const std::string &file, int scan, const std::string &segment);

// A Huffman table segment (a DC table, id 0) declaring `codes` codes, all of 16 bits.
std::string HuffmanTable(int codes);

}  // namespace jpeg

// JPEG files of a frame header and no image data, for the still pictures' tests and fuzz seeds:
// enough for a decoder to size its buffers from the header's sides.
#pragma once
#include <string>

namespace jpeg {

// The start mark, one quantization table, a frame header (baseline or progressive) of `components`
// components sampled 1 x 1, and the end mark: 92 bytes for three components.
std::string FrameOnly(int width, int height, int components, bool progressive);

// A baseline JPEG (quality 90) of a gradient: red across, green down, `blue` throughout. Built in
// the 64-bit trees only.
std::string Gradient(int width, int height, unsigned char blue);

}  // namespace jpeg

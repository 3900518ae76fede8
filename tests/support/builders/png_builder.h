// Builds PNG pictures for the picture decoders' tests and fuzz seeds: 8-bit RGBA ones with one
// compressed data chunk and the faults a hostile file may carry, pictures of noise in every colour
// type and depth, and a file whose data reads as two different streams.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace png {

struct Image {
    int width = 1, height = 1;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first, width x height
    bool end = true;               // false: the file stops after its data chunk
    bool interlaced = false;       // the rows in the seven passes of the interlaced layout
    uint32_t extra_mb = 0;         // this many MiB of zeros after the rows, in the same stream
    std::string before_data;       // whole chunks (see Chunk) between the header and the data
    bool empty_data_chunk = false;  // an empty data chunk ahead of the data
    std::string after_stream;      // bytes after the stream's end, in its data chunk
    std::string after_data;        // whole chunks after the data chunk
    std::string stream_header;     // two bytes in place of the stream's own header, when not empty
    int split = 1;                 // the data in this many chunks

    std::string Build() const;
};

// Deflates `data` followed by `zero_mb` MiB of zeros as one zlib stream. Zeros after the first
// few MiB deflate to the same bytes each MiB, so even a GiB is made at once (and takes ~1 MB).
std::string DeflateWithZeros(const std::string &data, uint32_t zero_mb);

// One chunk: its length, type, data and check sum.
std::string Chunk(const char *type, const std::string &data);

// A picture of noise in any colour type (0, 2, 3, 4, 6) and depth its type allows, each row
// filtered by the filter types in turn; a palette of 2^depth entries for type 3, and with
// `transparent` a tRNS chunk (a key of sample value 1, or every entry half see-through).
std::string Noise(int width, int height, int depth, int colour, bool interlaced, bool transparent, uint32_t seed);

// A 171 x 127 RGB picture whose data reads as two streams: from its third byte, as a zlib
// reader takes it, a stored block of exactly the rows and nothing more; from its first byte, as
// raw deflate, a stored block that swallows that stream and then `bomb_mb` MiB of zeros. With
// `cgbi`, a CgBI chunk after the header asks a decoder to read it the second way. Some 1 kB a
// GiB of zeros.
std::string TwoStreams(uint32_t bomb_mb, bool cgbi);

// A width x height picture of one colour.
Image Solid(int width, int height, uint32_t argb);

}  // namespace png

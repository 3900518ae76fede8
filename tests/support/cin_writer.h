// Writes cinematic videos: a header, 256 count tables, and Huffman-coded 8-bit frames with
// their silent sound blocks. The encoder builds each context's tree by the player's rule, so
// what it writes decodes bit for bit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cin {

struct Frame {
    std::vector<uint8_t> pixels;   // width x height palette indexes
    std::vector<uint8_t> palette;  // 768 bytes to send a palette before the frame, else empty
};

struct Video {
    int width = 0, height = 0;
    int rate = 0, sampleWidth = 1, channels = 1;  // sound; rate 0 gives empty sound blocks
    std::vector<Frame> frames;
    bool endCommand = true;  // finish with command 2 (else the file just ends)
    std::string Build() const;
};

// 256 tables of 256 counts from the byte pairs of the frames (context = previous byte, 0 at the
// start of a frame); every reached context gets at least two non-zero counts.
std::vector<uint8_t> Counts(const std::vector<Frame> &frames);
// The compressed block of one frame: the length word, then the codes, least significant bit first.
std::string EncodeFrame(const std::vector<uint8_t> &counts, const std::vector<uint8_t> &pixels);
// Samples in the sound block of frame n.
int SoundSamples(int rate, int n);

}  // namespace cin

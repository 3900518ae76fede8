// Sound files for tests: WAV files with optional cue points and loop labels, and headerless
// IMA ADPCM ".adp" files from a small encoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WavSpec {
    int rate = 22050;
    int channels = 1;
    int bits = 16;
    int format = 1;                   // 1: PCM
    std::vector<int16_t> samples;     // per channel frame, written at the spec's width
    int64_t cuePoint = -1;            // a "cue " chunk with this sample offset when >= 0
    int64_t labelLength = -1;         // a "LIST"/"adtl"/"ltxt" chunk with purpose "mark" when >= 0
    int64_t declaredData = -1;        // the data chunk's stated length, when not the real one
};

// A tone of n samples: a sine of the given period at the given amplitude.
std::vector<int16_t> ToneSamples(int n, int period = 50, int amplitude = 12000);
// The WAV file of the spec.
std::string BuildWav(const WavSpec &spec);
// 4-bit IMA ADPCM codes for the samples from predictor 0, high nibble first.
std::string EncodeImaAdpcm(const std::vector<int16_t> &samples);
// An ".adp" file: the rate as a little-endian 32-bit value, then the codes.
std::string BuildAdp(int rate, const std::vector<int16_t> &samples);

// Sample file readers, free of OpenAL and of the engine so that they can be fuzzed alone.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

enum WavResult { WAV_OK, WAV_NO_RIFF, WAV_NO_FMT, WAV_NOT_PCM, WAV_NO_DATA, WAV_BAD_LOOP };

struct WavInfo {
    int32_t rate;
    int width;          // bytes per sample
    int channels;
    int64_t loopStart;  // -1 without a cue point
    int64_t samples;    // the labelled length, else what the data chunk holds
    int64_t dataOffset;
};

// Walks the chunks of a WAV file; every offset and count is checked against the file.
WavResult S_ParseWavInfo(const uint8_t *data, size_t len, WavInfo *info);
// Headerless 4-bit IMA ADPCM from predictor 0: n samples, zeros once the codes run out.
void S_DecodeImaAdpcm(const uint8_t *codes, size_t count, int16_t *out, int64_t n);
// Mean loudness in dB over 50 ms blocks that are not silent; -99 for silence.
float S_MeasureLoudness(const uint8_t *pcm, int64_t n, int width);

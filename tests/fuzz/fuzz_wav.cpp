// Sound files through the WAV chunk walk, the ADPCM decoder and the loudness measure, as the
// sound module loads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/snd_wav.h"

static const int64_t MAX_FUZZ_SAMPLES = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WavInfo info;
    if (S_ParseWavInfo(data, size, &info) == WAV_OK && (info.width == 1 || info.width == 2) && info.samples > 0) {
        // What the loader copies: never more than the file holds after the data offset.
        size_t bytes = (size_t)info.samples * (size_t)info.width;
        if (info.dataOffset < 0 || (uint64_t)info.dataOffset > size || bytes > size - (size_t)info.dataOffset)
            __builtin_trap();
        S_MeasureLoudness(data + info.dataOffset, info.samples, info.width);
    }
    if (size >= 4) {
        int64_t n = std::max<int64_t>(1, std::min<int64_t>(2 * (int64_t)size - 46, MAX_FUZZ_SAMPLES));
        std::vector<int16_t> pcm((size_t)n + 1);
        S_DecodeImaAdpcm(data + 4, size - 4, pcm.data(), n);
        S_MeasureLoudness((const uint8_t *)pcm.data(), n, 2);
    }
    return 0;
}

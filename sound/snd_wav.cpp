// Sample file readers: the WAV chunk walk, IMA ADPCM decoding and loudness.
#include "sound/snd_wav.h"

#include <cmath>
#include <cstring>

static const int LOUDNESS_BLOCK = 1102;     // samples per measured block (50 ms at 22050)
static const double LOUDNESS_FLOOR = 0.00001;
static const uint32_t CHUNK_LENGTH_BAD = 0x80000000u;

// Little-endian. Gives 0 when the four bytes aren't all in the file, so callers can't tell that
// from a stored 0.
static uint32_t Read32(const uint8_t *data, size_t len, size_t at)
{
    if (at > len || len - at < 4)
        return 0;
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | (uint32_t)data[at + 3] << 24;
}

static uint32_t Read16(const uint8_t *data, size_t len, size_t at)
{
    if (at > len || len - at < 2)
        return 0;
    return data[at] | data[at + 1] << 8;
}

// The position of the first chunk with the id from a position on, or -1.
static int64_t FindChunk(const uint8_t *data, size_t len, int64_t from, const char *id)
{
    int64_t pos = from;
    while (pos >= 0 && (uint64_t)pos <= len && len - (uint64_t)pos >= 8) {
        // The length is judged before the id, so a chunk whose length has the top bit set ends the
        // walk even when it's the one sought.
        uint32_t chunkLen = Read32(data, len, (size_t)pos + 4);
        if (chunkLen & CHUNK_LENGTH_BAD)
            return -1;
        if (!memcmp(data + pos, id, 4))
            return pos;
        // Odd lengths are padded: a length of 5 moves on by 8 + 5 + 1 = 14. Even an empty chunk
        // moves on by 8, so the walk ends.
        pos += 8 + (int64_t)chunkLen + (chunkLen & 1);
    }
    return -1;
}

// Just past a chunk, its length made even.
static int64_t AfterChunk(const uint8_t *data, size_t len, int64_t chunk)
{
    uint32_t chunkLen = Read32(data, len, (size_t)chunk + 4);
    return chunk + 8 + (int64_t)chunkLen + (chunkLen & 1);
}

WavResult S_ParseWavInfo(const uint8_t *data, size_t len, WavInfo *info)
{
    *info = WavInfo{};
    int64_t riff = FindChunk(data, len, 0, "RIFF");
    if (riff < 0 || len - (uint64_t)riff < 12 || memcmp(data + riff + 8, "WAVE", 4))
        return WAV_NO_RIFF;
    // Each later search but the one for LIST starts here again, so the chunks may come in any
    // order; LIST must follow the cue chunk.
    int64_t body = riff + 12;

    int64_t fmt = FindChunk(data, len, body, "fmt ");
    if (fmt < 0)
        return WAV_NO_FMT;
    if (Read16(data, len, (size_t)fmt + 8) != 1)
        return WAV_NOT_PCM;
    info->channels = (int)Read16(data, len, (size_t)fmt + 10);
    info->rate = (int32_t)Read32(data, len, (size_t)fmt + 12);
    info->width = (int)Read16(data, len, (size_t)fmt + 22) / 8;

    // A cue point starts the loop; a "mark" label after it gives the looped length.
    int64_t labelled = -1;
    info->loopStart = -1;
    int64_t cue = FindChunk(data, len, body, "cue ");
    if (cue >= 0) {
        // Offset 32 is the 8-byte header, the 4-byte count and 20 bytes into the first cue point,
        // where its sample offset lies.
        info->loopStart = (int64_t)Read32(data, len, (size_t)cue + 32);
        int64_t list = FindChunk(data, len, AfterChunk(data, len, cue), "LIST");
        // The 32 bytes tested cover the length at 24 and the purpose field at 28. A start of 1000
        // with a length of 5000 gives 6000 samples.
        if (list >= 0 && len - (uint64_t)list >= 32 && !memcmp(data + list + 28, "mark", 4))
            labelled = info->loopStart + (int64_t)Read32(data, len, (size_t)list + 24);
    }

    int64_t chunk = FindChunk(data, len, body, "data");
    if (chunk < 0)
        return WAV_NO_DATA;
    info->dataOffset = chunk + 8;
    // Only what the file holds counts: a declared length past its end is cut to it.
    uint64_t declared = Read32(data, len, (size_t)chunk + 4);
    // A file of 1044 bytes with its data at 44 and 5000 declared has 1000 present, so 500 samples
    // at width 2.
    uint64_t present = len - (uint64_t)std::min<int64_t>(info->dataOffset, (int64_t)len);
    uint64_t bytes = std::min(declared, present);
    int64_t inData = info->width > 0 ? (int64_t)(bytes / (uint64_t)info->width) : 0;
    if (labelled >= 0) {
        // A label may end exactly at the data's end; a total of 0 or one past the data refuses the
        // file.
        if (labelled <= 0 || labelled > inData)
            return WAV_BAD_LOOP;
        info->samples = labelled;
    } else {
        info->samples = inData;
    }
    return WAV_OK;
}

static const int ima_steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};
static const int ima_index_steps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

void S_DecodeImaAdpcm(const uint8_t *codes, size_t count, int16_t *out, int64_t n)
{
    int predictor = 0, index = 0;
    for (int64_t i = 0; i < n; i++) {
        uint64_t byte = (uint64_t)i / 2;
        if (byte >= count) {
            out[i] = 0;
            continue;
        }
        // The high half of a byte comes first: 0x4f gives code 4, then 15.
        int code = (i & 1) ? codes[byte] & 0x0f : codes[byte] >> 4;
        int step = ima_steps[index];
        // Bit 3 is the sign, the others add the step and its fractions. From the start, code 7
        // gives 0 + 7 + 3 + 1 = 11 and moves the index to 8, step 16.
        int diff = step >> 3;
        if (code & 4)
            diff += step;
        if (code & 2)
            diff += step >> 1;
        if (code & 1)
            diff += step >> 2;
        predictor += (code & 8) ? -diff : diff;
        predictor = std::clamp(predictor, -32768, 32767);
        index = std::clamp(index + ima_index_steps[code & 7], 0, 88);
        out[i] = (int16_t)predictor;
    }
}

float S_MeasureLoudness(const uint8_t *pcm, int64_t n, int width)
{
    if (n <= 0)
        return -99.0f;
    double sum = 0;
    int64_t counted = 0;
    for (int64_t start = 0; start < n; start += LOUDNESS_BLOCK) {
        int64_t end = std::min(n, start + LOUDNESS_BLOCK);
        double squares = 0;
        for (int64_t i = start; i < end; i++) {
            double v;
            // 8-bit samples are unsigned around 128: 0 becomes -1.0. Any other width is read as
            // 16-bit, so pcm must then hold 2 * n bytes.
            if (width == 1) {
                v = (pcm[i] - 128) / 128.0;
            } else {
                int16_t s;
                memcpy(&s, pcm + i * 2, 2);
                v = s / 32768.0;
            }
            squares += v * v;
        }
        double mean = squares / (double)(end - start);
        if (mean > LOUDNESS_FLOOR) {
            sum += mean;
            counted++;
        }
    }
    if (!counted)
        return -99.0f;
    // Means of squares are powers, hence 10 and not 20: a steady half-scale level, mean 0.25,
    // gives about -6 dB.
    return (float)(10.0 * log10(sum / (double)counted));
}

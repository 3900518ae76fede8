// Sound file builders for tests.
#include "tools/writers/wav_builder.h"

#include <algorithm>
#include <cmath>

// Builds WAV files and IMA ADPCM streams as little-endian byte strings. BuildWav completes the
// body of a chunk before Chunk writes it, because the size stands ahead of the data, and wraps the
// whole in RIFF at the end. EncodeImaAdpcm packs two samples into a byte, and BuildAdp puts the
// rate in front of its codes.
static void Put16(std::string &out, uint32_t v)
{
    out += (char)(v & 0xff);
    out += (char)((v >> 8) & 0xff);
}

static void Put32(std::string &out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

static void Chunk(std::string &out, const char *id, const std::string &body)
{
    out += std::string(id, 4);
    Put32(out, (uint32_t)body.size());
    out += body;
    // The pad byte is not part of the stated size: a body of 3 bytes states 3 and takes 4.
    if (body.size() & 1)
        out += '\0';
}

std::vector<int16_t> ToneSamples(int n, int period, int amplitude)
{
    std::vector<int16_t> out((size_t)n);
    // The amplitude must stay within 32767 for the cast to hold, and the period must not be 0.
    for (int i = 0; i < n; i++)
        out[(size_t)i] = (int16_t)(amplitude * sin(2 * M_PI * i / period));
    return out;
}

std::string BuildWav(const WavSpec &spec)
{
    int width = spec.bits / 8;
    std::string fmt;
    Put16(fmt, (uint32_t)spec.format);
    Put16(fmt, (uint32_t)spec.channels);
    Put32(fmt, (uint32_t)spec.rate);
    // Bytes per second: the defaults give 22050 * 1 * 2 = 44100.
    Put32(fmt, (uint32_t)(spec.rate * spec.channels * width));
    Put16(fmt, (uint32_t)(spec.channels * width));
    Put16(fmt, (uint32_t)spec.bits);

    std::string data;
    // Each sample is repeated for every channel, so all channels sound alike.
    for (int16_t s : spec.samples)
        for (int c = 0; c < spec.channels; c++) {
            // 8-bit WAV samples are unsigned with silence at 128: -32768 becomes 0, 0 becomes 128
            // and 32767 becomes 255.
            if (width == 1)
                data += (char)(uint8_t)((s >> 8) + 128);
            else
                Put16(data, (uint16_t)s);
        }

    std::string body = "WAVE";
    Chunk(body, "fmt ", fmt);
    if (spec.cuePoint >= 0) {
        std::string cue;
        Put32(cue, 1);  // one cue point
        Put32(cue, 1);  // its id
        Put32(cue, 0);  // position
        cue += "data";
        Put32(cue, 0);
        Put32(cue, 0);
        Put32(cue, (uint32_t)spec.cuePoint);
        Chunk(body, "cue ", cue);
    }
    if (spec.labelLength >= 0) {
        std::string ltxt;
        Put32(ltxt, 1);  // cue point id
        Put32(ltxt, (uint32_t)spec.labelLength);
        ltxt += "mark";
        Put16(ltxt, 0);
        Put16(ltxt, 0);
        Put16(ltxt, 0);
        Put16(ltxt, 0);
        std::string list = "adtl";
        Chunk(list, "ltxt", ltxt);
        Chunk(body, "LIST", list);
    }
    // Written without Chunk, which would state the real size. No pad byte follows here, and the
    // RIFF size still counts the bytes really present.
    if (spec.declaredData >= 0) {
        body += "data";
        Put32(body, (uint32_t)spec.declaredData);
        body += data;
    } else {
        Chunk(body, "data", data);
    }
    std::string out;
    Chunk(out, "RIFF", body);
    return out;
}

static const int ima_steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};
// Indexed by the three magnitude bits of a code: small differences move one step size down, large
// ones up to eight up.
static const int ima_index_steps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

std::string EncodeImaAdpcm(const std::vector<int16_t> &samples)
{
    std::string out;
    int predictor = 0, index = 0;
    uint8_t byte = 0;
    for (size_t i = 0; i < samples.size(); i++) {
        int step = ima_steps[index];
        int delta = samples[i] - predictor;
        int code = 0;
        if (delta < 0) {
            code = 8;
            delta = -delta;
        }
        // The decoder's own sum, so that encoder and decoder track the same predictor.
        int diff = step >> 3;
        // The three bits stand for a whole, a half and a quarter step. A first sample of 10 at
        // step 7 gives code 6: 7 and 3 are taken off, the predictor becomes 10 and the index 6.
        if (delta >= step) {
            code |= 4;
            delta -= step;
            diff += step;
        }
        if (delta >= step >> 1) {
            code |= 2;
            delta -= step >> 1;
            diff += step >> 1;
        }
        if (delta >= step >> 2) {
            code |= 1;
            diff += step >> 2;
        }
        predictor = std::clamp(predictor + ((code & 8) ? -diff : diff), -32768, 32767);
        // The clamp keeps the index inside the 89 step sizes.
        index = std::clamp(index + ima_index_steps[code & 7], 0, 88);
        if (i & 1)
            out += (char)(byte | code);
        else
            byte = (uint8_t)(code << 4);
    }
    // An odd number of samples leaves a high nibble waiting; it goes out with a low nibble of 0.
    if (samples.size() & 1)
        out += (char)byte;
    return out;
}

std::string BuildAdp(int rate, const std::vector<int16_t> &samples)
{
    std::string out;
    Put32(out, (uint32_t)rate);
    return out + EncodeImaAdpcm(samples);
}

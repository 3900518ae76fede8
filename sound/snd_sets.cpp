// Ambient set, music set and reverb file readers: every name, count and record is checked against
// what remains of the file before it is used.
#include "sound/snd_sets.h"

#include "sound/snd_wav.h"

#include <cmath>
#include <cstring>

// Turns untrusted file bytes into plain records without touching the engine or OpenAL. Most
// readers keep a cursor that ReadName or a fixed-size step moves forward, and the bytes left are
// compared with the size of a step before anything is read through a pointer. The ambient reader
// reports damage as false, while the music reader returns the records completed before it. Reverb
// takes two steps: S_ReadEaxListener finds the listener, then S_EaxToEfxReverb converts its units.
// No state is kept between calls.
static const size_t AMBIENT_HEADER = 17;
static const size_t AMBIENT_SET_FIXED = 14;   // after the name: 2 unread, delays, loop wave, count, 1 unread
static const size_t AMBIENT_SET_TRAILER = 6;  // radius and the two volumes
static const uint32_t AMBIENT_EMPTY_COUNT = 255;
static const size_t MUSIC_HEADER = 9;
static const size_t MUSIC_RECORD_FIXED = 12;

// The caller must have checked that four bytes are present. The cast on the last byte matters: a
// byte promotes to int, and 0x80 or more shifted by 24 would reach its sign bit.
static uint32_t Le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static float LeFloat(const uint8_t *p)
{
    // The bits are copied, not read through a float pointer, since p may be unaligned.
    uint32_t bits = Le32(p);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// A NUL-terminated text at pos; false when it runs into the end. pos moves past the NUL.
static bool ReadName(const uint8_t *data, size_t len, size_t *pos, char *out, size_t size)
{
    if (*pos >= len)
        return false;
    const uint8_t *end = (const uint8_t *)memchr(data + *pos, 0, len - *pos);
    if (!end)
        return false;
    size_t n = (size_t)(end - (data + *pos));
    if (out) {
        // A long name is cut to fit, but pos still moves by its full length, so the next field is
        // found in the right place.
        size_t kept = n < size - 1 ? n : size - 1;
        memcpy(out, data + *pos, kept);
        out[kept] = 0;
    }
    *pos += n + 1;
    return true;
}

bool S_AmbientLoopNone(int32_t loopWave)
{
    // Set files store the wave in 16 bits, so both FF FF (-1) and FF 00 (255) mean no loop.
    return loopWave < 0 || (loopWave & 0xff) == 0xff;
}

static bool ReadSet(const uint8_t *data, size_t len, size_t *pos, ambientset_t *set)
{
    *set = ambientset_t{};
    if (!ReadName(data, len, pos, set->name, sizeof(set->name)))
        return false;
    // ReadName leaves pos at or below len, so this unsigned subtraction cannot wrap.
    if (len - *pos < AMBIENT_SET_FIXED)
        return false;
    const uint8_t *p = data + *pos;
    set->minDelay = LeFloat(p + 2);
    set->maxDelay = LeFloat(p + 6);
    set->loopWave = (int16_t)(p[10] | p[11] << 8);
    // One byte, so at most 255, which is exactly the size of shots.
    set->shotCount = p[12];
    *pos += AMBIENT_SET_FIXED;
    size_t shots = (size_t)set->shotCount * 2;
    if (len - *pos < shots + AMBIENT_SET_TRAILER)
        return false;
    p = data + *pos;
    for (int i = 0; i < set->shotCount; i++)
        set->shots[i] = (uint16_t)(p[2 * i] | p[2 * i + 1] << 8);
    p += shots;
    set->radius = LeFloat(p);
    set->minVolume = p[4];
    set->maxVolume = p[5];
    *pos += shots + AMBIENT_SET_TRAILER;
    return true;
}

bool S_ParseAmbientFile(const uint8_t *data, size_t len, AmbientFile *out)
{
    *out = AmbientFile{};
    if (len < AMBIENT_HEADER)
        return false;
    uint32_t waves = Le32(data + 1);
    uint32_t counts[AMBIENT_KINDS];
    for (int k = 0; k < AMBIENT_KINDS; k++) {
        counts[k] = Le32(data + 5 + 4 * k);
        // A stored count of 255 stands for no sets of that kind; the wave count gets no such
        // treatment.
        if (counts[k] == AMBIENT_EMPTY_COUNT)
            counts[k] = 0;
    }
    size_t pos = AMBIENT_HEADER;
    char name[SND_AMBIENT_NAME];
    // Each name or record takes at least one byte: a count beyond the file ends in damage.
    for (uint32_t i = 0; i < waves; i++) {
        if (!ReadName(data, len, &pos, name, sizeof(name)))
            return false;
        // Waves past the limit are still read, because the set records start only after the last
        // name. The same holds for sets past their limit below.
        if (out->waves.size() < (size_t)SND_AMBIENT_MAX_WAVES)
            out->waves.push_back(name);
    }
    for (int k = 0; k < AMBIENT_KINDS; k++) {
        for (uint32_t i = 0; i < counts[k]; i++) {
            ambientset_t set;
            if (!ReadSet(data, len, &pos, &set))
                return false;
            if (out->sets[k].size() < (size_t)SND_AMBIENT_MAX_SETS)
                out->sets[k].push_back(set);
        }
    }
    return true;
}

std::vector<MusicPieceInfo> S_ParseMusicFile(const uint8_t *data, size_t len)
{
    std::vector<MusicPieceInfo> pieces;
    // The count is a signed byte: 0x80 and above turn negative and give no pieces.
    int count = len >= 2 ? (int8_t)data[1] : 0;
    size_t pos = MUSIC_HEADER;
    for (int i = 0; i < count; i++) {
        // The start offset or the previous record's extra bytes may lie past the end, and len -
        // pos would then wrap.
        if (pos > len)
            break;
        MusicPieceInfo piece = {};
        if (!ReadName(data, len, &pos, piece.left, sizeof(piece.left)) ||
            !ReadName(data, len, &pos, piece.right, sizeof(piece.right)) || len - pos < MUSIC_RECORD_FIXED)
            break;
        const uint8_t *p = data + pos;
        piece.type = p[0];
        piece.trigger = p[1];
        piece.flag = p[2];
        piece.volume = (int32_t)Le32(p + 3);
        // Signed length of extra data after the record: 4 moves pos by 16 bytes, while zero or a
        // negative value moves it by 12.
        int extra = (int8_t)p[11];
        pos += MUSIC_RECORD_FIXED + (extra > 0 ? (size_t)extra : 0);
        pieces.push_back(piece);
    }
    return pieces;
}

int32_t S_MusicPieceRate(const uint8_t *data, size_t len)
{
    if (len < 4)
        return 0;
    uint32_t rate = Le32(data);
    // Compared unsigned, so a value with its top bit set fails the upper limit instead of passing
    // as negative.
    return rate >= (uint32_t)SND_MUSIC_RATE_MIN && rate <= (uint32_t)SND_MUSIC_RATE_MAX ? (int32_t)rate : 0;
}

int S_MusicPieceLength(size_t leftFileLength)
{
    if (leftFileLength < 4)
        return 0;
    // Two codes a byte after the 4-byte rate, less 19: a 100-byte file gives 2 * 96 - 19 = 173
    // samples, and one of 13 bytes gives -1, returned as 0.
    int64_t n = 2 * ((int64_t)leftFileLength - 4) - 19;
    if (n < 0)
        return 0;
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

int32_t S_DecodeMusicPiece(const uint8_t *left, size_t leftLen, const uint8_t *right, size_t rightLen,
                           std::vector<int16_t> &leftOut, std::vector<int16_t> &rightOut)
{
    int n = S_MusicPieceLength(leftLen);
    // Filled with zeros first, so a short or absent right channel stays silent at the same length
    // as the left.
    leftOut.assign((size_t)n + 1, 0);
    rightOut.assign((size_t)n + 1, 0);
    if (leftLen < 4)
        return 0;
    S_DecodeImaAdpcm(left + 4, leftLen - 4, leftOut.data(), n);
    if (rightLen >= 4)
        S_DecodeImaAdpcm(right + 4, rightLen - 4, rightOut.data(), n);
    // The rate is returned as stored; the range test is in S_MusicPieceRate.
    return (int32_t)Le32(left);
}

// ---- reverb files

static const size_t EAL_HEADER = 12;
static const uint32_t EAL_LISTENER_SIZE = 56;
static const uint32_t EAL_CHUNK_LENGTH_BAD = 0x80000000u;
static const uint32_t EAX_FLAG_DECAY_HF_LIMIT = 0x20;

static eaxlistener_t DecodeListener(const uint8_t *p)
{
    eaxlistener_t l;
    l.room = (int32_t)Le32(p);
    l.roomHF = (int32_t)Le32(p + 4);
    l.roomRolloffFactor = LeFloat(p + 8);
    l.decayTime = LeFloat(p + 12);
    l.decayHFRatio = LeFloat(p + 16);
    l.reflections = (int32_t)Le32(p + 20);
    l.reflectionsDelay = LeFloat(p + 24);
    l.reverb = (int32_t)Le32(p + 28);
    l.reverbDelay = LeFloat(p + 32);
    l.environment = Le32(p + 36);
    l.environmentSize = LeFloat(p + 40);
    l.environmentDiffusion = LeFloat(p + 44);
    l.airAbsorptionHF = LeFloat(p + 48);
    l.flags = Le32(p + 52);
    return l;
}

bool S_ReadEaxListener(const uint8_t *data, size_t len, eaxlistener_t *out)
{
    if (len < EAL_HEADER || memcmp(data, "RIFF", 4) || memcmp(data + 8, "eal ", 4))
        return false;
    size_t pos = EAL_HEADER;
    while (len - pos >= 8) {
        uint32_t chunkLen = Le32(data + pos + 4);
        if ((chunkLen & EAL_CHUNK_LENGTH_BAD) || chunkLen > len - pos - 8)
            return false;  // a chunk that does not fit ends the walk
        // A "denv" chunk under 56 bytes is passed over like any other chunk. out is written only
        // on success.
        if (!memcmp(data + pos, "denv", 4) && chunkLen >= EAL_LISTENER_SIZE) {
            *out = DecodeListener(data + pos + 8);
            return true;
        }
        // RIFF pads odd chunks to an even size: a length of 5 advances 8 + 5 + 1 = 14 bytes.
        size_t next = pos + 8 + chunkLen + (chunkLen & 1);
        if (next > len)
            return false;
        pos = next;
    }
    return false;
}

static float Millibels(double mb)
{
    // Hundredths of a decibel to linear amplitude: 0 gives 1, -2000 (-20 dB) gives 0.1.
    return (float)pow(10.0, mb / 2000.0);
}

reverbprops_t S_EaxToEfxReverb(const eaxlistener_t &eax)
{
    reverbprops_t r = {};
    double size = eax.environmentSize;
    double density = size * size * size * 0.0625;
    // Size 2 gives 8 * 0.0625 = 0.5, and sizes above about 2.52 are held at 1. A NaN fails both
    // comparisons and becomes 0.
    r.density = density > 1 ? 1.0f : density > 0 ? (float)density : 0.0f;
    r.diffusion = eax.environmentDiffusion;
    r.gain = Millibels(eax.room);
    r.gainHF = Millibels(eax.roomHF);
    // The listener has no low-frequency, echo or modulation fields, so these get fixed values;
    // both pan vectors keep the zeros from the initializer.
    r.gainLF = 1;
    r.decayTime = eax.decayTime;
    r.decayHFRatio = eax.decayHFRatio;
    r.decayLFRatio = 1;
    r.reflectionsGain = Millibels(eax.reflections);
    r.reflectionsDelay = eax.reflectionsDelay;
    r.lateReverbGain = Millibels(eax.reverb);
    r.lateReverbDelay = eax.reverbDelay;
    r.echoTime = 0.25f;
    r.echoDepth = 0;
    r.modulationTime = 0.25f;
    r.modulationDepth = 0;
    r.airAbsorptionGainHF = Millibels(eax.airAbsorptionHF);
    r.hfReference = 5000;
    r.lfReference = 250;
    r.roomRolloffFactor = eax.roomRolloffFactor;
    r.decayHFLimit = (eax.flags & EAX_FLAG_DECAY_HF_LIMIT) ? 1 : 0;
    return r;
}

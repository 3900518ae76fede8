// Ambient set and music set file readers: every name, count and record is checked against
// what remains of the file before it is used.
#include "sound/snd_sets.h"

#include <cstring>

static const size_t AMBIENT_HEADER = 17;
static const size_t AMBIENT_SET_FIXED = 14;   // after the name: 2 unread, delays, loop wave, count, 1 unread
static const size_t AMBIENT_SET_TRAILER = 6;  // radius and the two volumes
static const uint32_t AMBIENT_EMPTY_COUNT = 255;
static const size_t MUSIC_HEADER = 9;
static const size_t MUSIC_RECORD_FIXED = 12;

static uint32_t Le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static float LeFloat(const uint8_t *p)
{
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
        size_t kept = n < size - 1 ? n : size - 1;
        memcpy(out, data + *pos, kept);
        out[kept] = 0;
    }
    *pos += n + 1;
    return true;
}

bool S_AmbientLoopNone(int32_t loopWave)
{
    return loopWave < 0 || (loopWave & 0xff) == 0xff;
}

static bool ReadSet(const uint8_t *data, size_t len, size_t *pos, ambientset_t *set)
{
    *set = ambientset_t{};
    if (!ReadName(data, len, pos, set->name, sizeof(set->name)))
        return false;
    if (len - *pos < AMBIENT_SET_FIXED)
        return false;
    const uint8_t *p = data + *pos;
    set->minDelay = LeFloat(p + 2);
    set->maxDelay = LeFloat(p + 6);
    set->loopWave = (int16_t)(p[10] | p[11] << 8);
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
        if (counts[k] == AMBIENT_EMPTY_COUNT)
            counts[k] = 0;
    }
    size_t pos = AMBIENT_HEADER;
    char name[SND_AMBIENT_NAME];
    // Each name or record takes at least one byte: a count beyond the file ends in damage.
    for (uint32_t i = 0; i < waves; i++) {
        if (!ReadName(data, len, &pos, name, sizeof(name)))
            return false;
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
    int count = len >= 2 ? (int8_t)data[1] : 0;
    size_t pos = MUSIC_HEADER;
    for (int i = 0; i < count; i++) {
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
        int extra = (int8_t)p[11];
        pos += MUSIC_RECORD_FIXED + (extra > 0 ? (size_t)extra : 0);
        pieces.push_back(piece);
    }
    return pieces;
}

int S_MusicPieceLength(size_t leftFileLength)
{
    if (leftFileLength < 4)
        return 0;
    int64_t n = 2 * ((int64_t)leftFileLength - 4) - 19;
    if (n < 0)
        return 0;
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

// Readers of the ambient set, music set and reverb files, free of OpenAL and of the engine so that
// they can be fuzzed alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

static const int SND_SET_VERSION = 11;           // ambient and music set files
static const int SND_AMBIENT_MAX_WAVES = 1024;
static const int SND_AMBIENT_MAX_SETS = 256;     // per kind
static const int SND_AMBIENT_NAME = 64;          // set and wave names, terminator included
static const int SND_AMBIENT_MAX_SHOTS = 255;
static const int SND_MUSIC_NAME = 128;           // piece file names, terminator included
// The rates a music piece file may give at byte 0: slower is no music, and no device plays
// faster; any other four bytes there mean the file is damaged.
static const int SND_MUSIC_RATE_MIN = 1000;
static const int SND_MUSIC_RATE_MAX = 192000;

enum AmbientKind { AMBIENT_GENERAL, AMBIENT_LOCAL, AMBIENT_TRIGGERED, AMBIENT_KINDS };

struct ambientset_t {
    char name[SND_AMBIENT_NAME];
    float minDelay, maxDelay;  // seconds between one-shots
    int32_t loopWave;          // none when its low byte is 255 or it is negative
    int32_t shotCount;
    uint16_t shots[SND_AMBIENT_MAX_SHOTS];
    float radius;              // point sets only
    int32_t minVolume, maxVolume;
};

struct AmbientFile {
    std::vector<std::string> waves;                  // the kept wave names
    std::vector<ambientset_t> sets[AMBIENT_KINDS];   // the kept sets of each kind
};

// Parses a version-11 ambient set file (the version byte is not checked here); false when
// the file is damaged.
bool S_ParseAmbientFile(const uint8_t *data, size_t len, AmbientFile *out);
bool S_AmbientLoopNone(int32_t loopWave);

struct MusicPieceInfo {
    char left[SND_MUSIC_NAME], right[SND_MUSIC_NAME];
    int32_t type, trigger, flag, volume;
};

// The piece records of a ".dms" file; parsing stops at the first record that does not fit.
std::vector<MusicPieceInfo> S_ParseMusicFile(const uint8_t *data, size_t len);
// The rate a piece file gives at byte 0; 0 when it is shorter than that or the rate is outside
// SND_MUSIC_RATE_MIN..SND_MUSIC_RATE_MAX.
int32_t S_MusicPieceRate(const uint8_t *data, size_t len);
// Left and right lengths of a piece decoded from its two ".adp" files (rate at byte 0).
int S_MusicPieceLength(size_t leftFileLength);
// Decodes a piece's two ".adp" files (the rate at byte 0, then 4-bit codes): as many samples a
// channel as the left file's length gives (at most two a byte, so no file claims more than it
// holds), zeros where the right one runs out, and one zero more at the end of each. The rate.
int32_t S_DecodeMusicPiece(const uint8_t *left, size_t leftLen, const uint8_t *right, size_t rightLen,
                           std::vector<int16_t> &leftOut, std::vector<int16_t> &rightOut);

// Reverb properties, in the order of the published EFX EAX-reverb property set.
struct reverbprops_t {
    float density, diffusion, gain, gainHF, gainLF;
    float decayTime, decayHFRatio, decayLFRatio;
    float reflectionsGain, reflectionsDelay, reflectionsPan[3];
    float lateReverbGain, lateReverbDelay, lateReverbPan[3];
    float echoTime, echoDepth, modulationTime, modulationDepth;
    float airAbsorptionGainHF, hfReference, lfReference, roomRolloffFactor;
    int32_t decayHFLimit;
};

// An EAX 2.0 listener as a ".eal" file's "denv" chunk holds it (56 bytes, little-endian).
struct eaxlistener_t {
    int32_t room, roomHF;  // millibels
    float roomRolloffFactor, decayTime, decayHFRatio;
    int32_t reflections;
    float reflectionsDelay;
    int32_t reverb;
    float reverbDelay;
    uint32_t environment;
    float environmentSize, environmentDiffusion, airAbsorptionHF;
    uint32_t flags;  // 0x20: decay HF limit
};

// Walks the chunks of a RIFF "eal " file to its first "denv" listener; false without one.
bool S_ReadEaxListener(const uint8_t *data, size_t len, eaxlistener_t *out);
reverbprops_t S_EaxToEfxReverb(const eaxlistener_t &eax);

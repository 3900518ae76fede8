// Ambient set files, ".dms" music sets and ".eal" reverb files for tests, written field by field.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AmbientSetSpec {
    std::string name;
    float minDelay = 1, maxDelay = 2;  // seconds
    int loopWave = -1;                 // written as int16
    std::vector<uint16_t> shots;       // one-shot wave indices
    float radius = 0;
    int minVolume = 0, maxVolume = 255;
};

struct AmbientFileSpec {
    int version = 11;
    std::vector<std::string> waves;
    std::vector<AmbientSetSpec> general, local, triggered;
    // Counts written in place of the real ones when >= 0 (255 reads as empty).
    int64_t generalCount = -1, localCount = -1, triggeredCount = -1;
};

std::string BuildAmbientFile(const AmbientFileSpec &spec);

struct MusicPieceSpec {
    std::string left, right;
    int type = 1, trigger = 0, flag = 1;
    uint32_t volume = 255;
    std::string extra;  // bytes after the record, announced by its last byte
};

// A ".dms" file; count < -128 writes the number of pieces.
std::string BuildMusicSet(const std::vector<MusicPieceSpec> &pieces, int version = 11, int count = -1000);

// An EAX 2.0 listener as a ".eal" file's "denv" chunk holds it.
struct EaxListenerSpec {
    int32_t room = -1000, roomHF = -100;
    float roomRolloff = 0, decayTime = 1.49f, decayHFRatio = 0.83f;
    int32_t reflections = -2602;
    float reflectionsDelay = 0.007f;
    int32_t reverb = 200;
    float reverbDelay = 0.011f;
    uint32_t environment = 0;
    float size = 7.5f, diffusion = 1.0f, airAbsorption = -5.0f;
    uint32_t flags = 0x3f;
};

// The 56 bytes of a listener.
std::string EaxListenerBytes(const EaxListenerSpec &spec);
// A RIFF "eal " file of the chunks (id, data) in order, each padded to even length.
std::string BuildEal(const std::vector<std::pair<std::string, std::string>> &chunks);

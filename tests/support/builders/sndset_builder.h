// Ambient set files and ".dms" music sets for tests, written field by field.
#pragma once
#include <cstdint>
#include <string>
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

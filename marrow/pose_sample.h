// marrow::PoseSample and marrow::InstEvent: an instance sampled at a time, and one collected
// note or matrix event.
#pragma once
#include <cstdint>
#include <string>

#include "abi/marrow.h"
#include "marrow/model_data.h"

namespace marrow {

struct PoseSample {
    uint8_t valid = 0;
    ModelData *model = nullptr;
    const ModelSequence *sequence = nullptr;
    float phase = 0;
    BlendState pose;
    int nearestFrame = 0;
    uint8_t adjacent = 0;
};

struct InstEvent {
    IMarrowCallback *callback = nullptr;
    intptr_t user = 0;
    float time = 0;
    std::string text;
    uint8_t matrixEvent = 0;
    Matrix matrix{};
};

// Bolt-matrix flags: bit 2 the pose matrix (bits 0-1 choose root and inverse), else the rate.
inline constexpr int kBoltPose = 4;
inline constexpr int kBoltRoot = 1;
inline constexpr int kBoltInverse = 2;

}  // namespace marrow

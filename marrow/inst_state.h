// marrow::InstState: a snapshot of an instance's replicated state.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "abi/marrow.h"
#include "marrow/matrix.h"

namespace marrow {

// (material id, part id) -> skin id; part 0 covers every part without its own entry.
using SkinOverrides = std::map<std::pair<int, int>, int>;

struct InstState {
    uint8_t on = 1;
    int speedStep = 4;
    uint8_t paused = 1;
    uint8_t reverse = 0;
    int attachBolt = 0;
    int sequence = 0;
    int mode = 0;
    float referenceValue = 0;
    float startTime = 0;
    float pauseLimit = 0;
    uint8_t tint[4] = {255, 255, 255, 255};
    Matrix transform = IdentityMatrix();
    std::vector<uint8_t> partSwitches;
    std::map<int, int> children;  // child instance id -> parent bolt id
    SkinOverrides skins;

    // The default state with part-count switches, all on.
    static InstState InitForParts(int parts);
    // True when the new state need not be sent against the base.
    static bool NetEquivalent(const InstState &state, const InstState &base);
};

}  // namespace marrow

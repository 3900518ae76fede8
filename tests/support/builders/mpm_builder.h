// Builds player-model descriptions (".mpm" text) for the menu preview tests and seeds.
#pragma once
#include <string>
#include <vector>

namespace mpm {

struct Skin {
    std::string material, skin, part;  // a part beginning with "0" means none
};

struct Bolton {
    std::string description, parentBolt, childBolt;
    float scale = 1;
};

struct PartSwitch {
    std::string part;
    bool on = true;
};

// The header line names the model folder, the menu sequence (marrow/<dir>/<menu>.mrl), the base
// model, the sequence list, the team, the sound folder and the face prefix; three brace groups follow.
struct Description {
    std::string dir = "npc", menuSequence = "idle", baseModel = "base", sequenceList = "seqs";
    std::string team = "red", soundDir = "snd", facePrefix = "face";
    std::vector<Skin> skins;
    std::vector<Bolton> boltons;
    std::vector<PartSwitch> parts;

    std::string Build() const;
};

}  // namespace mpm

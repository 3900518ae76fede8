// marrow::PlayerModel: a player-model description (".mpm" under "Marrow/pmodels/"): model
// directory, menu sequence, base model, sequence list, team, sound directory, face prefix,
// skins, bolt-ons, part switches and a trailer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "marrow/interfaces.h"

namespace marrow {

inline constexpr int kDescriptionText = 100;
inline constexpr int kDescriptionShortText = 50;
inline constexpr int kDescriptionTrailer = 200;

class PlayerModel final : public IMarrowPlayerModel {
public:
#define MARROW_PLAYERMODEL_OVERRIDE(result, name, params) result name params override;
    MARROW_PLAYERMODEL_OPERATIONS(MARROW_PLAYERMODEL_OVERRIDE)
#undef MARROW_PLAYERMODEL_OVERRIDE

    // A new description, loaded from the name (loaded or not); freed with Destroy(1).
    static PlayerModel *Create(const char *name);

private:
    PlayerModel() = default;
    ~PlayerModel() = default;  // freed by Destroy only
    // Empties every field; the arrays keep their storage.
    void Clear();
    // Reads the fields from the description's text.
    void Parse(const char *text, size_t length);

    intptr_t userValue_ = 0;
    uint8_t loaded_ = 0;
    char modelDir_[kDescriptionText] = {};
    char menuSequence_[kDescriptionText] = {};
    char baseModel_[kDescriptionText] = {};
    char sequenceList_[kDescriptionText] = {};
    char team_[kDescriptionShortText] = {};
    char soundDir_[kDescriptionText] = {};
    char facePrefix_[kDescriptionShortText] = {};
    char trailer_[kDescriptionTrailer] = {};
    std::vector<PlayerModelSkin> skins_;
    std::vector<PlayerModelBolton> boltons_;
    std::vector<PlayerModelPart> parts_;
};

}  // namespace marrow

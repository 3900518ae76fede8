// marrow::Object: one model as the game sees it: registered sequences, parts, notes,
// materials and skins over the model files that offer them, and the object's instances.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marrow/inst_state.h"
#include "marrow/interfaces.h"

namespace marrow {

class System;
class Inst;
class ModelData;
class SkinList;

struct ObjectSequence {
    std::string name;             // normalised path as registered
    ModelData *model = nullptr;   // null for a placeholder
    int index = -1;               // sequence index in the model file
    uint8_t placeholder = 0;      // a remote object's record of a sequence it could not find
};

struct ObjectPart {
    std::string name;
    int type = 0;   // node kind: 0 plain (bolt), 1 part, 2 camera, 3 light
    uint8_t found = 0;
};

struct ObjectMaterial {
    std::string name;
    uint8_t found = 0;
    std::shared_ptr<SkinList> skins;  // null until looked up, or when none
    uint8_t lookedUp = 0;
};

struct ObjectSkin {
    std::string name;  // skin-name form
    int material = 0;
    int slot = -1;     // index in the material's skin list
};

// How one model file's nodes and materials map to the object's ids, extended as ids come.
struct ObjectModelMap {
    int partsMapped = 0;
    int materialsMapped = 0;
    std::vector<int> partToNode{-1};      // by part id
    std::vector<int> nodeToPart;          // by node index; 0 none, the first part wins
    std::vector<int> materialToModel{-1}; // by material id
    std::vector<int> modelToMaterial;     // by model material index
};

// The skin-name form of a name: normalised, the extension after the last '/' cut.
std::string SkinName(const char *name);

class Object final : public IMarrowObject {
public:
#define MARROW_OBJECT_OVERRIDE(result, name, params) result name params override;
    MARROW_OBJECT_OPERATIONS(MARROW_OBJECT_OVERRIDE)
#undef MARROW_OBJECT_OVERRIDE

    Object(System *system, int id, bool remote);

    // Destroys the instances, releases model files and skin lists, leaves the system and
    // frees itself.
    void Teardown(bool notify);

    // The replication baseline: the lowest-id instance's snapshot, or the default state.
    void BuildNetDefinition();

    // The map of a model file, made on first use and extended by new parts and materials.
    const ObjectModelMap &MapFor(const ModelData *model);
    // Node index of the part in the model file, -1 when none.
    int PartNode(const ModelData *model, int part);
    // Part id of the node, 0 when none.
    int PartOfNode(const ModelData *model, int node);
    // Material id of the model material, 0 when none.
    int MaterialOfModel(const ModelData *model, int material);
    // Slot of the skin in its material's list, -1 when none.
    int SkinSlot(int skin) const;
    // The material's skin list, looked up once; null when none.
    SkinList *MaterialSkins(int material);
    // The skin list a model material's layer draws with, cached per directory and texture.
    SkinList *LayerTextures(const ModelData *model, int material, int layer);

    const std::vector<ObjectSequence> &Sequences() const { return sequences_; }
    const std::vector<ObjectPart> &Parts() const { return parts_; }
    const std::vector<std::string> &Notes() const { return notes_; }
    const std::vector<ObjectMaterial> &Materials() const { return materials_; }
    const std::vector<ObjectSkin> &Skins() const { return skins_; }

    System *system;
    int id;
    uint8_t remote;
    uint8_t enemy = 0;
    uint8_t hasLights = 0;
    uint8_t specular = 0;
    uint8_t definitionBuilt = 0;
    InstState netBaseline;  // valid once definitionBuilt is set
    std::vector<ModelData *> modelFiles;  // acquired through the model cache
    std::map<int, Inst *> instances;

private:
    ~Object() = default;  // freed by Teardown only

    std::vector<ObjectSequence> sequences_;
    std::vector<ObjectPart> parts_;
    std::vector<std::string> notes_;
    std::vector<ObjectMaterial> materials_;
    std::vector<ObjectSkin> skins_;
    // Name indexes, kept current by every registration; the first record of a name wins.
    std::map<std::string, int> sequenceIndex_, partIndex_, noteIndex_, materialIndex_;
    std::map<std::pair<int, std::string>, int> skinIndex_;
    std::map<const ModelData *, ObjectModelMap> modelMaps_;
    std::map<std::string, std::shared_ptr<SkinList>> layerTextures_;
};

}  // namespace marrow

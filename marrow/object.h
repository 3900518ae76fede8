// marrow::Object: one model as the game sees it. This file holds what the system core needs
// (ids, instances, teardown); registration, names and textures come with the object's own code.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "marrow/interfaces.h"

namespace marrow {

class System;
class Inst;
class ModelData;

class Object final : public IMarrowObject {
public:
#define MARROW_OBJECT_OVERRIDE(result, name, params) result name params override;
    MARROW_OBJECT_OPERATIONS(MARROW_OBJECT_OVERRIDE)
#undef MARROW_OBJECT_OVERRIDE

    Object(System *system, int id, bool remote);

    // Destroys the instances, releases the model files, leaves the system and frees itself.
    void Teardown(bool notify);

    System *system;
    int id;
    uint8_t remote;
    uint8_t enemy = 0;
    uint8_t hasLights = 0;
    uint8_t specular = 0;
    std::vector<ModelData *> modelFiles;  // acquired through the model cache
    std::map<int, Inst *> instances;

private:
    ~Object() = default;  // freed by Teardown only
};

}  // namespace marrow

// marrow::Inst: one placed copy of an object. This file holds what the system core needs
// (ids, transform, destruction); playback, parts and events come with the instance's own code.
#pragma once
#include <cstdint>

#include "abi/marrow.h"
#include "marrow/interfaces.h"
#include "marrow/render_cache.h"

namespace marrow {

class System;
class Object;

class Inst final : public IMarrowInst {
public:
#define MARROW_INSTANCE_OVERRIDE(result, name, params) result name params override;
    MARROW_INSTANCE_OPERATIONS(MARROW_INSTANCE_OVERRIDE)
#undef MARROW_INSTANCE_OVERRIDE

    Inst(System *system, Object *object, int id);

    System *system;
    Object *object;
    int id;
    Matrix transform;
    Matrix inverse;
    int handedness = 1;
    float scale = 1.0f;
    intptr_t userValue = 0;
    RenderCache renderCache;

private:
    ~Inst() = default;  // freed by Destroy only
};

}  // namespace marrow

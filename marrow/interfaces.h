// The four pure interfaces through which the engine and loaded modules reach the model system.
#pragma once
#include <cstdint>
#include "abi/marrow.h"

class IMarrowSystem;
class IMarrowObject;
class IMarrowInst;
class IMarrowPlayerModel;

#include "marrow/operations.h"

#define MARROW_DECLARE_OP(result, name, params) virtual result name params = 0;

// Objects are destroyed through their own Destroy operation or by their owner, never by
// deleting an interface pointer: hence protected, non-virtual destructors.

// A system: objects, lights, statistics and replication (server, client or menu).
class IMarrowSystem {
public:
    MARROW_SYSTEM_OPERATIONS(MARROW_DECLARE_OP)

protected:
    ~IMarrowSystem() = default;
};

// An object: the registered sequences, parts, notes, materials and skins of one model.
class IMarrowObject {
public:
    MARROW_OBJECT_OPERATIONS(MARROW_DECLARE_OP)

protected:
    ~IMarrowObject() = default;
};

// An instance of an object: transform, playback, parts, skins, children and events.
class IMarrowInst {
public:
    MARROW_INSTANCE_OPERATIONS(MARROW_DECLARE_OP)

protected:
    ~IMarrowInst() = default;
};

// A player-model description read from its text file.
class IMarrowPlayerModel {
public:
    MARROW_PLAYERMODEL_OPERATIONS(MARROW_DECLARE_OP)

protected:
    ~IMarrowPlayerModel() = default;
};

#undef MARROW_DECLARE_OP

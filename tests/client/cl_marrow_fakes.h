// Model-system stand-ins for the client glue's tests: every operation does nothing and gives
// zero; tests derive and override the few they watch.
#pragma once
#include <type_traits>

#include "abi/marrow_gl.h"
#include "marrow/interfaces.h"

template <class T>
T FakeZero()
{
    if constexpr (std::is_void_v<T>)
        return;
    else
        return T{};
}

#define DV_FAKE_OP(result, name, params) \
    result name params override { return FakeZero<result>(); }

class FakeObject : public IMarrowObject {
public:
    MARROW_OBJECT_OPERATIONS(DV_FAKE_OP)
    virtual ~FakeObject() = default;
};

class FakeInst : public IMarrowInst {
public:
    MARROW_INSTANCE_OPERATIONS(DV_FAKE_OP)
    virtual ~FakeInst() = default;
};

#undef DV_FAKE_OP

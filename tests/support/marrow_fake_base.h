// Model-system stand-ins: every operation does nothing and gives zero; tests derive and
// override the few they watch.
#pragma once
#include <type_traits>

#include "marrow/interfaces.h"

namespace marrow_fake {

template <class T>
T Zero()
{
    if constexpr (!std::is_void_v<T>)
        return T{};
}

#define MARROW_FAKE_ZERO_OP(result, name, params) \
    result name params override { return marrow_fake::Zero<result>(); }

class ObjectBase : public IMarrowObject {
public:
    MARROW_OBJECT_OPERATIONS(MARROW_FAKE_ZERO_OP)
};
class InstBase : public IMarrowInst {
public:
    MARROW_INSTANCE_OPERATIONS(MARROW_FAKE_ZERO_OP)
};
class SystemBase : public IMarrowSystem {
public:
    MARROW_SYSTEM_OPERATIONS(MARROW_FAKE_ZERO_OP)
};
class PlayerBase : public IMarrowPlayerModel {
public:
    MARROW_PLAYERMODEL_OPERATIONS(MARROW_FAKE_ZERO_OP)
};

#undef MARROW_FAKE_ZERO_OP

}  // namespace marrow_fake

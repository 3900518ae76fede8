// Id allocation of a system: the smallest free id from 1 is always reused.
#include "marrow/id_allocator.h"

#include "marrow/runtime.h"

namespace marrow {

int IdAllocator::Next()
{
    int candidate = 1;
    for (int id : used_) {
        if (id == candidate)
            candidate++;
        else if (id > candidate)
            break;
    }
    if (!used_.empty() && candidate > kMaxId)
        Fatal("Out of uuids");
    used_.insert(candidate);
    return candidate;
}

}  // namespace marrow
